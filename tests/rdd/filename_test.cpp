/*
 * Tests how DOS-style file names, with backslashes, drive letters, any letter case and code page
 * 437 bytes, are turned into paths on this file system. The fixture builds a small tree whose
 * names differ in case from how the program spells them and makes it the current directory. It
 * resets the drive map before and after each test, so drive roots set by one test never reach
 * another. Relative cases therefore resolve against the temporary folder: resolveFileName matches
 * each existing component regardless of case and keeps the given spelling for components that do
 * not exist. The remaining tests cover drive mapping, fileExists, the default .dbf and .cdx
 * extensions, and names shown in messages.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/rdd/filename.h"
#include "rdd_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using rddtest::TempDir;

// A folder tree with names in the cases tables copied from Windows have.
class FileNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdd::resetDriveMap();
        fs::create_directories(dir_.file("Data/EMP1"));
        rddtest::writeBytes(dir_.file("Data/EMP1/QZD_PLAN.DBF"), "x");
        rddtest::writeBytes(dir_.file("Data/EMP1/qzd_plan.CDX"), "x");
        rddtest::writeBytes(dir_.file("vou.xlsx"), "x");
        // Saved so TearDown can put the process's current directory back for the tests that run
        // after this one.
        old_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override
    {
        fs::current_path(old_);
        rdd::resetDriveMap();
    }
    TempDir dir_;
    fs::path old_;
};

TEST_F(FileNames, ResolvesDosPaths)
{
    const std::string root = dir_.path();
    // D maps to the temporary folder. C is the current drive and has no mapping here, so "C:" with
    // an absolute path or "c:" with a relative one resolves like a name with no drive. The
    // unmapped Q only has its separators turned.
    rdd::setDriveRoot('D', root);
    struct Case {
        const char* name;
        std::string dos;
        std::string want;
    } cases[] = {
        {"relative, case differs", "data\\emp1\\qzd_plan.dbf", "Data/EMP1/QZD_PLAN.DBF"},
        {"relative, as spelled", "Data/EMP1/QZD_PLAN.DBF", "Data/EMP1/QZD_PLAN.DBF"},
        {"only the extension differs", "Data\\EMP1\\qzd_plan.cdx", "Data/EMP1/qzd_plan.CDX"},
        {"missing file keeps its spelling", "data\\emp1\\qzd_pc.dbf", "Data/EMP1/qzd_pc.dbf"},
        {"missing folder keeps the rest", "data\\nothere\\QZD_PLAN.DBF", "Data/nothere/QZD_PLAN.DBF"},
        {"dot components", ".\\data\\..\\vou.xlsx", "./Data/../vou.xlsx"},
        {"mapped drive, absolute", "d:\\DATA\\emp1\\Qzd_Plan.dbf", root + "/Data/EMP1/QZD_PLAN.DBF"},
        {"current drive, absolute", "C:" + root + "/data/EMP1/qzd_plan.dbf", root + "/Data/EMP1/QZD_PLAN.DBF"},
        {"current drive, relative", "c:data\\emp1\\qzd_plan.dbf", "Data/EMP1/QZD_PLAN.DBF"},
        {"unmapped drive", "Q:\\data\\x.dbf", "Q:/data/x.dbf"},
        {"root of the current drive", "\\qzd_plan.dbf", "/qzd_plan.dbf"},
    };
    for (const Case& c : cases) EXPECT_EQ(rdd::resolveFileName(c.dos), c.want) << c.name;
}

// Names from this system are UTF-8 and reach it unchanged; names the
// program writes are code page 437 ("\xA4" is "ñ") and reach it in UTF-8.
TEST_F(FileNames, SystemNamesStayAndProgramNamesMapFromCodePage437)
{
    // UTF-8 names created directly, as the system would; the cases mix them with code page 437
    // spellings of the same letters.
    fs::create_directories(dir_.file("Compañía 2014/Año 2015"));
    fs::create_directories(dir_.file("€uro"));
    rddtest::writeBytes(dir_.file("Compañía 2014/Año 2015/QZD_VOU.DBF"), "x");
    rddtest::writeBytes(dir_.file("€uro/vou.xlsx"), "x");
    struct Case {
        const char* name;
        std::string dos;
        std::string want;
    } cases[] = {
        {"system name as it is", "Compañía 2014\\Año 2015\\QZD_VOU.DBF", "Compañía 2014/Año 2015/QZD_VOU.DBF"},
        {"system start, program company", "Compañía 2014\\A\xA4o 2015\\qzd_vou.dbf",
         "Compañía 2014/Año 2015/QZD_VOU.DBF"},
        {"program text throughout", "Compa\xA4\xA1" "a 2014\\A\xA4O 2015\\qzd_vou.dbf",
         "Compañía 2014/Año 2015/QZD_VOU.DBF"},
        {"no code page 437 form", "€uro\\VOU.XLSX", "€uro/vou.xlsx"},
        {"new program name in UTF-8", "Compañía 2014\\A\xA4o 2015\\nuevo\xA4.dbf", "Compañía 2014/Año 2015/nuevoñ.dbf"},
        {"new system name as it is", "Compañía 2014\\Año 2016\\x.dbf", "Compañía 2014/Año 2016/x.dbf"},
    };
    for (const Case& c : cases) EXPECT_EQ(rdd::resolveFileName(c.dos), c.want) << c.name;
    // In messages: each component in UTF-8, control characters as "?".
    EXPECT_EQ(os::shownFileNameUtf8("C:\\Compañía 2014\\A\xA4o\0x/v\n"s), "C:\\Compañía 2014\\Año?x/v?");
}

TEST_F(FileNames, RootFollowsTheCurrentDriveMapping)
{
    rdd::setDriveRoot('C', dir_.path());
    EXPECT_EQ(rdd::resolveFileName("\\DATA\\emp1\\qzd_plan.dbf"), dir_.path() + "/Data/EMP1/QZD_PLAN.DBF");
    // E is given in lower case and reported upper. Its mapping to Data makes a root-relative name
    // resolve under that folder, while the drive-relative "e:emp1" stays relative to the current
    // directory, finds nothing there and keeps its spelling.
    rdd::setDriveRoot('E', dir_.path() + "/Data");
    rdd::setCurrentDrive('e');
    EXPECT_EQ(rdd::currentDrive(), 'E');
    EXPECT_EQ(rdd::resolveFileName("\\emp1\\QZD_PLAN.dbf"), dir_.path() + "/Data/EMP1/QZD_PLAN.DBF");
    EXPECT_EQ(rdd::resolveFileName("e:emp1"), "emp1");  // relative to the current directory
}

TEST_F(FileNames, ExistenceAndDefaultExtensions)
{
    // Matching ignores case, and a matched folder does not count as an existing file.
    EXPECT_TRUE(rdd::fileExists("DATA\\Emp1\\qzd_plan.cdx"));
    EXPECT_FALSE(rdd::fileExists("DATA\\Emp1\\qzd_pc.cdx"));
    EXPECT_FALSE(rdd::fileExists("data\\emp1"));  // a folder is not a file
    EXPECT_TRUE(rdd::fileExists("VOU.XLSX"));

    // The extension is added only when the last component has none: the dot in "data.v1" does not
    // count, and an existing ".CDX" keeps its case.
    EXPECT_EQ(rdd::tableFileName("\\qzd_plan"), "\\qzd_plan.dbf");
    EXPECT_EQ(rdd::tableFileName("data\\emp1\\qzd_plan"), "data\\emp1\\qzd_plan.dbf");
    EXPECT_EQ(rdd::tableFileName("vouxls.dbf"), "vouxls.dbf");
    EXPECT_EQ(rdd::tableFileName("data.v1\\empresa"), "data.v1\\empresa.dbf");
    EXPECT_EQ(rdd::indexFileName("d:\\x\\qzd_pc"), "d:\\x\\qzd_pc.cdx");
    EXPECT_EQ(rdd::indexFileName("qzd_pc.CDX"), "qzd_pc.CDX");
}

}  // namespace
