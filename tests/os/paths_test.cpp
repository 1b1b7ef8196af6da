/*
 * Checks the os layer's DOS view of the working directory: with no drive mapped every folder is on
 * drive C below /, and with drive D mapped and current, folders under its root are reported on D
 * relative to that root. A DOS save path built from that view must resolve back to the same POSIX
 * folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "os_fixture.h"
#include "platform/os/paths.h"
#include "platform/os/filename.h"

namespace {

class CurrentDirectory : public ScratchDir {
protected:
    // The drive map is cleared before the scratch folder goes, so later tests never see D mapped
    // to a removed folder.
    void TearDown() override
    {
        os::resetDriveMap();
        ScratchDir::TearDown();
    }
    // The scratch folder in DOS form below "/".
    std::string dosScratch() const
    {
        // Drops the leading / and turns the slashes round: /tmp/x becomes tmp\x.
        std::string s = dir_.substr(1);
        for (char& c : s)
            if (c == '/') c = '\\';
        return s;
    }
};

TEST_F(CurrentDirectory, DriveAndDirectoryInDosForm)
{
    std::filesystem::create_directories(dir_ + "/sub/deeper");
    struct Case {
        const char* what;
        std::string cwd;
        char mapD;  // 'D': drive D maps to the scratch folder and is current
        std::string drive, dir;
    } cases[] = {
        {"root of C", "/", 0, "C", ""},
        {"a folder on C", dir_ + "/sub/deeper", 0, "C", dosScratch() + "\\sub\\deeper"},
        {"root of a mapped drive", dir_, 'D', "D", ""},
        {"below a mapped drive", dir_ + "/sub", 'D', "D", "sub"},
    };
    for (const Case& c : cases) {
        os::resetDriveMap();
        if (c.mapD) {
            os::setDriveRoot('D', dir_);
            os::setCurrentDrive('D');
        }
        ASSERT_EQ(::chdir(c.cwd.c_str()), 0);
        EXPECT_EQ(os::curDrive(), c.drive) << c.what;
        EXPECT_EQ(os::curDir(), c.dir) << c.what;
    }
    // Outside the current drive's root: the drive that holds it.
    os::resetDriveMap();
    os::setDriveRoot('D', dir_ + "/sub");
    os::setCurrentDrive('D');
    // The working folder is the parent of D's root, so it is reported on C with its full path.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    EXPECT_EQ(os::curDrive(), "C");
    EXPECT_EQ(os::curDir(), dosScratch());
}

TEST_F(CurrentDirectory, SavePathComesBackToTheSameFolder)
{
    std::filesystem::create_directories(dir_ + "/Books");
    ASSERT_EQ(::chdir((dir_ + "/Books").c_str()), 0);
    const std::string save = os::curDrive() + ":\\" + os::curDir() + "\\vou";
    EXPECT_EQ(os::resolveFileName(save), dir_ + "/Books/vou");
}

}  // namespace
