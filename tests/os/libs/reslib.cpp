// A resource library for the tests: one bitmap "REPORT" and raw data "LOGO".
#include <cstring>

namespace {
const unsigned char kReport[] = {'B', 'M', 1, 2, 3};
const unsigned char kLogo[] = {0x89, 'P', 'N', 'G'};
}  // namespace

// Looks a resource up by exact, case-sensitive type and name; on a match it sets *size and returns
// bytes that live for the whole program, otherwise it returns nullptr and leaves *size untouched.
extern "C" __attribute__((visibility("default"))) const unsigned char* NoctelResource(const char* type,
                                                                                      const char* name,
                                                                                      unsigned* size)
{
    if (std::strcmp(type, "BITMAP") == 0 && std::strcmp(name, "REPORT") == 0) {
        *size = sizeof kReport;
        return kReport;
    }
    if (std::strcmp(type, "RCDATA") == 0 && std::strcmp(name, "LOGO") == 0) {
        *size = sizeof kLogo;
        return kLogo;
    }
    return nullptr;
}
