// Helpers of the CDX driver tests: a scratch folder, copies of the corpus,
// and an in-memory table that plays the table's part (its records are the
// truth the index must agree with).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rdd/cdx/dbf_source.h"
#include "platform/rdd/dbf.h"
#include "platform/rdd/index.h"
#include "platform/rdd/record.h"
#include "support/scratch_dir.h"

namespace cdxtest {

namespace fs = std::filesystem;

inline std::string corpusDir() { return std::string(NOCTEL_TEST_CORPUS) + "/xbase"; }

// The fixtures kept in the repository (tests/corpus).
inline std::string repoCorpusDir() { return NOCTEL_TEST_CORPUS; }

using TempDir = testsupport::ScratchDir;

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies a corpus file into dir (writable).
inline std::string copyIn(const std::string& from, const TempDir& dir)
{
    std::string to = dir.file(fs::path(from).filename().string());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return to;
}

// A table held in memory.
class MemTable : public rdd::RecordSource {
public:
    static MemTable fromDbf(const std::string& path)
    {
        std::unique_ptr<rdd::cdx::DbfSource> src;
        rdd::Status s = rdd::cdx::DbfSource::open(path, src);
        if (!s) throw std::runtime_error(s.message());
        MemTable t;
        t.schema_ = src->schema();
        for (uint32_t r = 1; r <= src->recordCount(); ++r) {
            std::string rec;
            if (!(s = src->readRecord(r, rec))) throw std::runtime_error(s.message());
            t.records.push_back(rec);
        }
        return t;
    }

    static MemTable make(const std::vector<rdd::FieldSpec>& fields)
    {
        rdd::DbfHeader h;
        rdd::Status s = rdd::buildDbfHeader(fields, h);
        if (!s) throw std::runtime_error(s.message());
        MemTable t;
        t.schema_ = h.schema;
        return t;
    }

    const rdd::TableSchema& schema() const override { return schema_; }
    uint32_t recordCount() const override { return static_cast<uint32_t>(records.size()); }
    rdd::Status readRecord(uint32_t recno, std::string& bytes) override
    {
        if (recno == 0 || recno > records.size()) return rdd::Status::invalidArgument("no record " + std::to_string(recno));
        bytes = records[recno - 1];
        return rdd::Status::ok();
    }

    std::string blank() const { return std::string(schema_.recordLength, ' '); }

    const rdd::FieldDesc& field(const std::string& name) const
    {
        for (const auto& f : schema_.fields)
            if (f.name == name) return f;
        throw std::runtime_error("no field " + name);
    }

    // Stores text the way the table stores it: C left-aligned, N right-
    // aligned, D as YYYYMMDD, L as T/F, I as a little-endian integer.
    void put(std::string& rec, const std::string& name, const std::string& text) const
    {
        const rdd::FieldDesc& f = field(name);
        std::string v;
        switch (f.type) {
        case 'N': case 'F':
            v = std::string(f.length > text.size() ? f.length - text.size() : 0, ' ') + text;
            break;
        case 'I': {
            int32_t i = std::stoi(text);
            v.assign(4, '\0');
            std::memcpy(v.data(), &i, 4);
            break;
        }
        default:
            v = text;
        }
        v.resize(f.length, ' ');
        rec.replace(f.offset, f.length, v);
    }

    std::string row(const std::vector<std::pair<std::string, std::string>>& values) const
    {
        std::string rec = blank();
        for (const auto& [n, v] : values) put(rec, n, v);
        return rec;
    }

    std::vector<std::string> records;

private:
    rdd::TableSchema schema_;
};

inline std::string reportText(const rdd::IntegrityReport& r)
{
    std::string out;
    for (const auto& p : r.fileProblems) out += "file: " + p + "\n";
    for (const auto& t : r.tags)
        for (const auto& p : t.problems) out += t.name + ": " + p + "\n";
    return out;
}

// Checks the index at path against table; fails the test with the report.
inline ::testing::AssertionResult agrees(const std::string& path, rdd::RecordSource& table)
{
    rdd::IntegrityReport r;
    rdd::Status s = rdd::checkIntegrity(path, table, r);
    if (!s) return ::testing::AssertionFailure() << s.message();
    if (!r.ok()) return ::testing::AssertionFailure() << reportText(r);
    return ::testing::AssertionSuccess();
}

}  // namespace cdxtest
