// "BWCC32.DLL": this system's own stand-in for the control library that the
// program loads at start-up and registers with. It draws no controls; its
// registration entry records that it was called, so the call can be checked.
// It is also a valid (empty) resource library.
#include <atomic>
#include <cstdint>

namespace {
std::atomic<std::uint32_t> g_calls{0};
std::atomic<std::uint32_t> g_lastModule{0};
}  // namespace

extern "C" {

// Registers the caller's module. Always succeeds: returns 1.
__attribute__((visibility("default"))) std::uint32_t BWCCRegister(std::uint32_t module)
{
    g_lastModule = module;
    ++g_calls;
    return 1;
}

// How often BWCCRegister was called in this process.
__attribute__((visibility("default"))) std::uint32_t BWCCRegisterCount() { return g_calls; }

// The module handle of the last BWCCRegister call (0 before the first).
__attribute__((visibility("default"))) std::uint32_t BWCCLastModule() { return g_lastModule; }

// The resource lookup entry: this library holds no resources.
__attribute__((visibility("default"))) const unsigned char* NoctelResource(const char*, const char*, unsigned* size)
{
    if (size) *size = 0;
    return nullptr;
}

}  // extern "C"
