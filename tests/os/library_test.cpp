/*
 * Loads libraries through the os layer by DOS-style name and checks handles, reference counts and
 * symbol lookup. BWCC32.DLL is expected beside the executable, with a registration function and
 * two counters that record each call; NOENTRY.DLL and the non-library file come from the current
 * directory. Each load adds a reference that FreeLibrary drops, and a failed load gives handle 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/os/library.h"

namespace {

using Register = std::uint32_t (*)(std::uint32_t);
using Counter = std::uint32_t (*)();

// The registration code's test: the handle, read as a signed 32-bit number,
// is above 32 in absolute value.
bool usable(os::HMODULE h) { return std::abs(static_cast<long long>(static_cast<std::int32_t>(h))) > 32; }

TEST(Library, ControlLibraryLoadsFromTheProgramFolderAndRegisters)
{
    const os::HMODULE h = os::LoadLibraryA("BWCC32.DLL");
    ASSERT_TRUE(usable(h)) << os::lastLoadError();
    EXPECT_EQ(os::moduleFileName(h), os::executableDir() + "/BWCC32.DLL");

    auto reg = reinterpret_cast<Register>(os::GetProcAddress(h, "BWCCRegister"));
    auto count = reinterpret_cast<Counter>(os::GetProcAddress(h, "BWCCRegisterCount"));
    auto last = reinterpret_cast<Counter>(os::GetProcAddress(h, "BWCCLastModule"));
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(count, nullptr);
    ASSERT_NE(last, nullptr);
    // Read first, so the check holds whatever count earlier calls left.
    const std::uint32_t before = count();
    EXPECT_EQ(reg(os::ownModule()), 1u);
    EXPECT_EQ(count(), before + 1);
    EXPECT_EQ(last(), os::ownModule());

    EXPECT_TRUE(os::FreeLibrary(h));
    EXPECT_FALSE(os::FreeLibrary(h)) << "the last reference is gone";
}

TEST(Library, NamesAreFoundTheWindowsWay)
{
    const os::HMODULE h = os::LoadLibraryA("BWCC32.DLL");
    ASSERT_NE(h, 0u);
    struct Case {
        const char* what;
        const char* name;
    } cases[] = {
        {"lower case", "bwcc32.dll"},
        {"no extension", "BWCC32"},
        {"mixed case, no extension", "Bwcc32"},
    };
    for (const Case& c : cases) {
        const os::HMODULE again = os::LoadLibraryA(c.name);
        EXPECT_EQ(again, h) << c.what;
        // Freed only when loaded, so each extra reference is dropped and h keeps exactly one.
        if (again) os::FreeLibrary(again);
    }
    // A second load is one more reference to the same library.
    const os::HMODULE second = os::LoadLibraryA("BWCC32.DLL");
    EXPECT_EQ(second, h);
    EXPECT_TRUE(os::FreeLibrary(second));
    EXPECT_NE(os::GetProcAddress(h, "BWCCRegister"), nullptr) << "still loaded through the first reference";
    EXPECT_TRUE(os::FreeLibrary(h));
}

TEST(Library, FailuresGiveZeroAndNullptr)
{
    for (const char* name : {"NOSUCH.DLL", "C:\\nowhere\\lib.dll", "", "libs\\missing.dll"})
        EXPECT_EQ(os::LoadLibraryA(name), 0u) << name;
    // A file that is no library, found in the current directory.
    std::ofstream("notalib.dll") << "text";
    // The upper-case name finds the lower-case file, so this load fails on the content and must
    // leave an error text.
    EXPECT_EQ(os::LoadLibraryA("NOTALIB.DLL"), 0u);
    EXPECT_FALSE(os::lastLoadError().empty());
    std::remove("notalib.dll");

    const os::HMODULE h = os::LoadLibraryA("NOENTRY.DLL");  // in the current directory
    ASSERT_NE(h, 0u);
    EXPECT_EQ(os::GetProcAddress(h, "BWCCRegister"), nullptr);
    EXPECT_NE(os::GetProcAddress(h, "NoentryAnswer"), nullptr);
    EXPECT_TRUE(os::FreeLibrary(h));

    // 0x7777 is 30583 and would pass usable(), yet it names no loaded library, so lookup gives
    // nullptr and freeing fails.
    EXPECT_EQ(os::GetProcAddress(0x7777, "BWCCRegister"), nullptr);
    EXPECT_FALSE(os::FreeLibrary(0x7777));
    // The program's own module cannot be freed, yet it resolves malloc.
    EXPECT_FALSE(os::FreeLibrary(os::ownModule()));
    EXPECT_TRUE(usable(os::ownModule()));
    EXPECT_NE(os::GetProcAddress(os::ownModule(), "malloc"), nullptr);
}

}  // namespace
