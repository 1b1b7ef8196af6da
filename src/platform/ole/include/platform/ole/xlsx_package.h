// The zip package of an xlsx file: its parts by name, each streamed out of
// the archive with its real uncompressed size counted against the limits.
// Parts may be read on several threads at once: every use of the archive
// takes the package's lock.
#pragma once

#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ole/reader.h"
#include "platform/ole/xlsx_text.h"

namespace ole::xl::xlsx {

class Package {
public:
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
        if (n < 0 || static_cast<uint64_t>(n) > limits_.maxEntries)
            throw WorkbookError("the archive has too many entries");
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(za_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            if (!name) continue;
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

    bool has(const std::string& part) const { return index_.count(lower(part)) > 0; }

    // Streams one part through `sink(data, len)`, then `sink(nullptr, 0)`;
    // returns false when the package has no such part.
    template <typename Sink>
    bool read(const std::string& part, Sink&& sink);

private:
    friend class PartReader;
    const ReadLimits limits_;  // as they were at the opening
    std::mutex lock_;          // over za_, counted_ and total_
    zip_t* za_ = nullptr;
    std::unordered_map<std::string, zip_uint64_t> index_;
    // A part's bytes count once towards the total, however often it is read.
    std::unordered_map<std::string, uint64_t> counted_;
    uint64_t total_ = 0;
};

// One part read forward, its real size checked against the limits as it
// comes: too large, past the workbook's total, or expanding far beyond its
// compressed size (a zip bomb) throws WorkbookError, as does damaged data.
// Only the bytes past what an earlier reading of the part counted add to
// the workbook's total.
class PartReader {
public:
    // Throws when the part cannot be opened; check Package::has() first.
    PartReader(Package& pkg, const std::string& part);
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;
    // Up to n bytes into buf; 0 at the part's end.
    size_t read(void* buf, size_t n);

private:
    Package& pkg_;
    std::string part_;
    uint64_t* counted_ = nullptr;  // in pkg_.counted_
    zip_file_t* file_ = nullptr;
    uint64_t compressed_ = 0, got_ = 0;
};

// A part read ahead on a thread of its own, a chunk at a time, so that
// inflating the next chunk overlaps the work on the one before. read()
// hands the bytes out in order, and raises a failure of the reading where
// it happened. REQUIRES: `in` outlives this and is used by nothing else.
class ReadAhead {
public:
    explicit ReadAhead(PartReader& in);
    ~ReadAhead();  // stops the thread and waits for it
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Up to n bytes into buf; 0 at the part's end.
    size_t read(void* buf, size_t n);

private:
    struct Chunk {
        std::vector<char> data;
        size_t size = 0, taken = 0;
        std::exception_ptr error;
    };
    static constexpr size_t kChunks = 3;
    void run();

    PartReader& in_;
    std::mutex m_;
    std::condition_variable filled_, emptied_;
    Chunk chunks_[kChunks];
    size_t head_ = 0, tail_ = 0;  // chunks taken and filled, under m_
    bool stop_ = false;
    std::thread thread_;
};

template <typename Sink>
bool Package::read(const std::string& part, Sink&& sink) {
    if (!has(part)) return false;
    PartReader in(*this, part);
    std::vector<char> buf(1 << 16);
    while (size_t n = in.read(buf.data(), buf.size())) sink(buf.data(), n);
    sink(nullptr, 0);  // end of data
    return true;
}
}  // namespace ole::xl::xlsx
