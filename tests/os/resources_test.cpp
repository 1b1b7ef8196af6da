/*
 * Walks one process through the current resource library. Before any library is set, lookups
 * search the resources the program registered in its own module. Each SETRESOURCES call loads a
 * library by name and makes it current, and lookups that name no module then search only that
 * library.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/os/library.h"
#include "platform/os/resources.h"

namespace {

const unsigned char kOwnEnd2[] = {'B', 'M', 9};

std::string bytes(const os::Resource& r) { return r ? std::string(reinterpret_cast<const char*>(r.data), r.size) : "<none>"; }

// One process, one current resource library: the steps run in order, as
// start-up makes them.
TEST(Resources, CurrentLibraryFollowsTheCallsAndLookupsStayInIt)
{
    // Registered before any library is set, so the first lookup finds it in the program's own
    // module.
    os::registerResource("BITMAP", "END2", kOwnEnd2, sizeof kOwnEnd2);
    EXPECT_EQ(os::GETRESOURCES(), os::ownModule()) << "none set yet: the program's own module";
    EXPECT_EQ(bytes(os::findResource("bitmap", "end2")), "BM\t");

    const os::HMODULE bwcc = os::SETRESOURCES("BWCC32.DLL");
    ASSERT_NE(bwcc, 0u);
    EXPECT_EQ(os::GETRESOURCES(), bwcc);
    EXPECT_FALSE(os::findResource("BITMAP", "END2")) << "a library's lookup does not fall back to the program's";

    const os::HMODULE res = os::SETRESOURCES("RESLIB.DLL");
    ASSERT_NE(res, 0u);
    EXPECT_NE(res, bwcc);
    EXPECT_EQ(os::GETRESOURCES(), res);
    EXPECT_NE(os::GetProcAddress(bwcc, "BWCCRegister"), nullptr) << "the earlier library stays loaded";
    EXPECT_EQ(bytes(os::findResource("BITMAP", "report")), std::string("BM\x01\x02\x03", 5)) << "names match without regard to case";
    EXPECT_EQ(bytes(os::findResource("rcdata", "Logo")), "\x89PNG");
    EXPECT_FALSE(os::findResource("RCDATA", "REPORT"));
    EXPECT_EQ(bytes(os::findResource(bwcc, "BITMAP", "REPORT")), "<none>");

    EXPECT_EQ(os::SETRESOURCES("reslib.dll"), res) << "a name is loaded once";

    // A failed load returns 0 and makes the program's own module current again, which is why END2
    // is found below.
    EXPECT_EQ(os::SETRESOURCES("qmetro2.DLL"), 0u) << "a library that does not load: silently none";
    EXPECT_EQ(os::GETRESOURCES(), os::ownModule());
    EXPECT_EQ(bytes(os::findResource("BITMAP", "end2")), "BM\t");

    const os::HMODULE noentry = os::SETRESOURCES("NOENTRY.DLL");
    ASSERT_NE(noentry, 0u);
    EXPECT_FALSE(os::findResource("BITMAP", "REPORT")) << "a library without the lookup entry holds nothing";
}

}  // namespace
