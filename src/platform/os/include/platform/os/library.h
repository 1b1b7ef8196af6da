// Dynamic libraries with the Windows calls' roles, over dlopen.
//
// A module handle is a 32-bit value, as the program's registration code
// expects (it tests that the handle, read as a signed 32-bit number, is above
// 32 in absolute value). Loaded libraries get small handles from a table of
// this layer (0x1000 upwards); the program itself is ownModule().
//
// Library names are searched the Windows way, adapted to this system:
//  - a name with a path ("\", "/" or a drive) is resolved as a DOS path
//    (resolveFileName, filename.h) and loaded from there;
//  - a bare name without any "." gets ".DLL" appended; it is then looked for
//    in the executable's folder (without regard to case), then through the
//    dynamic loader's own search (the executable's RUNPATH, which is
//    $ORIGIN, LD_LIBRARY_PATH, the system folders), then in the current
//    directory (without regard to case).
// Everything here is safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

using HMODULE = std::uint32_t;
using FARPROC = void*;

// The handle of the program's own module ("the instance").
HMODULE ownModule();

// Loads the library fileName, or adds a reference to it when it is loaded
// already (the same handle comes back). Returns 0 when the library cannot be
// found or loaded; lastLoadError() then tells why.
HMODULE LoadLibraryA(std::string_view fileName);

// The address of the exported entry procName of module, or nullptr when the
// module is not loaded or has no such entry. ownModule() looks in the
// program and the libraries it was linked with.
FARPROC GetProcAddress(HMODULE module, std::string_view procName);

// Drops one reference; the library is unloaded with its last one. Returns
// false for a handle that is not loaded (and for ownModule(), which is never
// unloaded).
bool FreeLibrary(HMODULE module);

// The file the library was loaded from; empty for a handle not loaded.
std::string moduleFileName(HMODULE module);

// The dynamic loader's message for the last failed LoadLibraryA on this
// thread (empty when the name was not found at all).
std::string lastLoadError();

// The folder of the running executable (no trailing slash).
std::string executableDir();

}  // namespace os
