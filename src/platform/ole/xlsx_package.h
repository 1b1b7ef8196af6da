// The zip package of an xlsx file: its parts by name, each streamed out of
// the archive with its real uncompressed size counted against the limits.
#pragma once

#include <zip.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ole/reader.h"
#include "platform/ole/xlsx_text.h"

namespace ole::xl::xlsx {

// Package opens the archive read-only and indexes its entries by a normalized name. It owns za_,
// which is discarded on destruction, so it cannot be copied.
class Package {
public:
    // limits_ is a reference, so the ReadLimits passed in must outlive the Package.
    Package(const std::string& path, const ReadLimits& limits) : limits_(limits) {
        int err = 0;
        za_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
        if (!za_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            std::string msg = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw WorkbookError("it is not a readable zip archive (" + msg + ")");
        }
        zip_int64_t n = zip_get_num_entries(za_, 0);
        // libzip's negative error count is rejected together with a count over the limit, before
        // any names are read.
        if (n < 0 || static_cast<uint64_t>(n) > limits_.maxEntries)
            throw WorkbookError("the archive has too many entries");
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(za_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            if (!name) continue;
            // A key is the lowercased name with backslashes turned into slashes and leading
            // slashes removed, so "/XL\Workbook.xml" becomes "xl/workbook.xml". For duplicate
            // keys, emplace keeps the first entry.
            std::string key = lower(name);
            std::replace(key.begin(), key.end(), '\\', '/');
            while (!key.empty() && key.front() == '/') key.erase(0, 1);
            index_.emplace(key, static_cast<zip_uint64_t>(i));
        }
    }
    ~Package() {
        if (za_) zip_discard(za_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Only lower() is applied to the name looked up, so callers must already pass forward slashes
    // with no leading slash.
    bool has(const std::string& part) const { return index_.count(lower(part)) > 0; }

    // Streams one part through `sink(data, len)`; returns false when the
    // package has no such part.
    // again: a part read before, whose bytes were counted then.
    template <typename Sink>
    bool read(const std::string& part, Sink&& sink, bool again = false) {
        // The same checks are made as in PartReader's constructor. With again set, bytes are not
        // added to total_, but the per-part and ratio limits still apply.
        auto it = index_.find(lower(part));
        if (it == index_.end()) return false;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za_, it->second, 0, &st) != 0)
            throw WorkbookError("the part " + part + " cannot be read");
        if ((st.valid & ZIP_STAT_SIZE) && st.size > limits_.maxEntryBytes)
            throw WorkbookError("the part " + part + " is too large");
        uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        zip_file_t* f = zip_fopen_index(za_, it->second, 0);
        if (!f)
            throw WorkbookError("the part " + part + " cannot be read (" +
                                std::string(zip_strerror(za_)) + ")");
        // Closer closes the entry on every way out, including a throw from the sink or from a
        // limit check.
        struct Closer {
            zip_file_t* f;
            ~Closer() { zip_fclose(f); }
        } closer{f};
        std::vector<char> buf(1 << 16);
        uint64_t got = 0;
        for (;;) {
            zip_int64_t n = zip_fread(f, buf.data(), buf.size());
            if (n < 0)
                throw WorkbookError("the part " + part + " is damaged (" +
                                    std::string(zip_file_strerror(f)) + ")");
            if (n == 0) break;
            got += static_cast<uint64_t>(n);
            if (!again) total_ += static_cast<uint64_t>(n);
            if (got > limits_.maxEntryBytes) throw WorkbookError("the part " + part + " is too large");
            if (total_ > limits_.maxTotalBytes) throw WorkbookError("the workbook is too large");
            if (got > limits_.ratioFloor && got / std::max<uint64_t>(compressed, 1) > limits_.maxRatio)
                throw WorkbookError("the part " + part +
                                    " expands far beyond its compressed size (a zip bomb)");
            sink(buf.data(), static_cast<size_t>(n));
        }
        // The sink always gets a final (nullptr, 0) call, even for an empty part.
        sink(nullptr, 0);  // end of data
        return true;
    }

    // Opens a part read before for reading it again; nullptr when it cannot.
    zip_file_t* open(const std::string& part) {
        auto it = index_.find(lower(part));
        // The caller owns the returned handle and must zip_fclose it. No limit is checked on it.
        return it == index_.end() ? nullptr : zip_fopen_index(za_, it->second, 0);
    }

private:
    const ReadLimits& limits_;
    zip_t* za_ = nullptr;
    std::unordered_map<std::string, zip_uint64_t> index_;
    // total_ is the sum of uncompressed bytes counted across all parts read without again.
    uint64_t total_ = 0;
};
}  // namespace ole::xl::xlsx
