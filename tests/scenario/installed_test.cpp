// The program as installed: by `cmake --install` into a scratch root, or the
// package unpacked into NOCTEL_INSTALLED_ROOT. The installed make_demo
// writes a demo directory, and the installed program starts on it, finding
// its control library through its install path (else its first box says
// it could not load it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "program.h"
#include "support/scratch_dir.h"

namespace scenario {

namespace {

namespace fs = std::filesystem;

TEST(Installed, ProgramStartsOnADemoDirectoryAndEndsWithSalir)
{
    const testsupport::ScratchDir dir("installed");
    const std::string& scratch = dir.path();
    const char* given = std::getenv("NOCTEL_INSTALLED_ROOT");
    std::string root = given && *given ? given : "";
    if (root.empty()) {
        root = scratch + "/root";
        ASSERT_EQ(run({NOCTEL_CMAKE, "--install", NOCTEL_BUILD_DIR, "--prefix", root + "/usr"}, {}, true), 0);
    }
    const std::string usr = root + "/usr";
    EXPECT_TRUE(fs::is_regular_file(usr + "/lib/noctel/BWCC32.DLL"));
    EXPECT_TRUE(fs::is_regular_file(usr + "/bin/dbfcheck"));
    EXPECT_TRUE(fs::is_regular_file(usr + "/share/applications/noctel.desktop"));
    EXPECT_TRUE(fs::is_regular_file(usr + "/share/icons/hicolor/scalable/apps/noctel.svg"));

    const std::string demo = scratch + "/demo";
    ASSERT_EQ(run({usr + "/bin/make_demo", demo}, {"QT_QPA_PLATFORM=offscreen"}), 0);
    EXPECT_EQ(run({usr + "/bin/dbfcheck", demo + "/emp01/qzd_vou.dbf"}, {}, true), 0);
    {
        Display display(1920, 1080);
        ASSERT_TRUE(display.ok());
        Program p(display, demo, usr + "/bin/noctel");
        ASSERT_TRUE(p.waitForPixel(103, 253, 0x00CE00, 20000)) << "the panel did not come up";
        EXPECT_TRUE(p.boxes().empty()) << p.boxes().front();
        p.click(270, 420);  // Salir
        EXPECT_EQ(p.wait(15000), 0);
    }
}

}  // namespace

}  // namespace scenario
