// A read-only view of a DBF file's records, for the index tools (integrity
// check, rebuild) that work on a table without opening it as a work area.
#pragma once

#include <memory>
#include <string>

#include "platform/rdd/dbf.h"
#include "platform/rdd/file.h"
#include "platform/rdd/record.h"

namespace rdd::cdx {

class DbfSource : public RecordSource {
public:
    // Opens path read-only and reads its header; fails with the file's
    // IOError or the header's Corruption.
    static Status open(const std::string& path, std::unique_ptr<DbfSource>& out);

    const TableSchema& schema() const override { return header_.schema; }
    // The header's count, limited to the records the file holds whole.
    uint32_t recordCount() const override { return count_; }
    Status readRecord(uint32_t recno, std::string& bytes) override;
    const DbfHeader& header() const { return header_; }

private:
    DbfSource() = default;
    std::unique_ptr<File> file_;
    DbfHeader header_;
    uint32_t count_ = 0;
};

// The structural index of a table: the table's file name with ".cdx",
// matched without regard to case in its folder; empty when there is none.
std::string structuralIndexPath(const std::string& tablePath);

}  // namespace rdd::cdx
