// Resource libraries and resources by type and name.
//
// The program takes images by name from its current resource library, a
// shared library that exports one lookup function:
//
//     extern "C" const unsigned char* NoctelResource(const char* type,
//                                                    const char* name,
//                                                    unsigned* size);
//
// It is called with the type ("BITMAP", "RCDATA", ...) and the name in
// capital letters, and returns the resource's bytes (valid while the library
// is loaded) with *size set, or nullptr when it holds no such resource. A
// "BITMAP" resource is a device-independent bitmap, with or without the BMP
// file header; "RCDATA" is raw image file data.
//
// When no resource library is current, the program's own compiled-in
// resources serve (registerResource()). A lookup stays within the one module
// it is asked about. Names and types match without regard to case.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/os/library.h"

namespace os {

// The name of the entry a resource library exports.
inline constexpr const char* kResourceLookupEntry = "NoctelResource";
using ResourceLookup = const unsigned char* (*)(const char* type, const char* name, unsigned* size);

// Makes fileName the current resource library. Each name is loaded at most
// once and held until the program ends. Returns the library's handle; when
// it does not load, returns 0 and no resource library is current (no message).
// A later call replaces the current library without unloading the earlier.
HMODULE SETRESOURCES(std::string_view fileName);

// The current resource library's handle, or ownModule() when there is none.
HMODULE GETRESOURCES();

struct Resource {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

// The resource (type, name) of module: a loaded library is asked through its
// lookup entry (a library without one holds nothing); ownModule() answers
// from the compiled-in resources. Empty when not found.
Resource findResource(HMODULE module, std::string_view type, std::string_view name);

// findResource(GETRESOURCES(), type, name).
Resource findResource(std::string_view type, std::string_view name);

// Adds a compiled-in resource of the program. data must stay valid for the
// whole run (static arrays). A second registration of the same type and name
// replaces the first.
void registerResource(std::string_view type, std::string_view name, const unsigned char* data, std::size_t size);

}  // namespace os
