// Opens a table and its compound index and checks every tag against the
// table, as dbfcheck does. The input holds both files: the table's length
// (4 bytes, little-endian), the table, then the index.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "platform/rdd/cdx/dbf_source.h"
#include "platform/rdd/index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    uint32_t dbfSize = 0;
    for (int i = 3; i >= 0; --i) dbfSize = dbfSize << 8 | data[i];
    if (dbfSize > size - 4) return 0;
    fuzz::Errors errors;
    const std::string dbf = fuzz::writeScratch("fuzz.dbf", data + 4, dbfSize);
    const std::string cdx = fuzz::writeScratch("fuzz.cdx", data + 4 + dbfSize, size - 4 - dbfSize);
    try {
        std::unique_ptr<rdd::cdx::DbfSource> source;
        if (!rdd::cdx::DbfSource::open(dbf, source)) return 0;
        rdd::IntegrityReport report;
        (void)rdd::checkIntegrity(cdx, *source, report);
    } catch (const fuzz::Quit&) {
    }
    return 0;
}
