// Opens the input as a table, read-only, and reads every field of every
// record (the first few thousand of a header that claims more).
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/rdd/table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Errors errors;
    const std::string path = fuzz::writeScratch("fuzz.dbf", data, size);
    try {
        auto t = rdd::Table::open(path, {rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadOnly});
        if (!t) return 0;
        const uint32_t n = std::min<uint32_t>(t->recCount(), 4096);
        for (uint32_t r = 1; r <= n; ++r) {
            t->goTo(r);
            for (int f = 0; f < t->fieldCount(); ++f) (void)t->fieldGetAt(f);
        }
        t->close(true);
    } catch (const fuzz::Quit&) {
    }
    return 0;
}
