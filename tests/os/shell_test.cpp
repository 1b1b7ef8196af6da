/*
 * Tests how ShellExecute picks a program and its arguments. PATH is set to a scratch bin folder
 * that holds only chosen fake programs, and a hook captures each ShellCall instead of starting
 * anything. One test has calls recorded to a log named by an environment variable, and one lets a
 * call really start a detached process and reads what it wrote. The last test checks that
 * GetActiveWindow answers from an installed provider.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "os_fixture.h"
#include "platform/os/shell.h"

namespace {

class ShellExecuteTest : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        // The hook captures this, so every ShellExecute in a test appends its call here instead of
        // starting a process.
        os::setShellHook([this](const os::ShellCall& c) { calls.push_back(c); });
    }
    void TearDown() override
    {
        // Cleared before the fixture dies, since the hook still points at this fixture's calls.
        os::setShellHook({});
        ScratchDir::TearDown();
    }
    // Makes bin/<name> for each name and puts only bin on PATH.
    std::unique_ptr<EnvVar> onlyPrograms(std::initializer_list<const char*> names)
    {
        for (const char* n : names) program("bin", n, "#!/bin/sh\nexit 0\n");
        // Created even when no names are given, so PATH names an existing folder.
        std::filesystem::create_directories(dir_ + "/bin");
        return std::make_unique<EnvVar>("PATH", dir_ + "/bin");
    }
    std::vector<os::ShellCall> calls;
};

TEST_F(ShellExecuteTest, WebAddressesAndDocumentsGoToTheOpener)
{
    auto path = onlyPrograms({"xdg-open"});
    touch("GUIA01.PDF");
    const std::string opener = dir_ + "/bin/xdg-open";
    struct Case {
        const char* what;
        const char* file;
        int result;
        std::vector<std::string> argv;
    } cases[] = {
        {"web address", "https://www.noctel.example/", os::kShellExecuteOk, {opener, "https://www.noctel.example/"}},
        {"www address", "www.noctel.example", os::kShellExecuteOk, {opener, "www.noctel.example"}},
        {"document found without regard to case", "guia01.pdf", os::kShellExecuteOk, {opener, dir_ + "/GUIA01.PDF"}},
        {"missing document", "missing.pdf", os::SE_ERR_FNF, {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_EQ(os::ShellExecute(0, "open", c.file, "", "", 1), c.result) << c.what;
        // Every call reaches the hook once, even for a missing document, whose call carries an
        // empty argv.
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(calls[0].argv, c.argv) << c.what;
        EXPECT_EQ(calls[0].file, c.file);
        EXPECT_EQ(calls[0].showCmd, 1);
    }
    // A verb other than open, here print on a document that exists, is answered with
    // SE_ERR_NOASSOC.
    EXPECT_EQ(os::ShellExecute(0, "print", "guia01.pdf", "", "", 1), os::SE_ERR_NOASSOC);
}

TEST_F(ShellExecuteTest, ExcelStartsTheSpreadsheetProgramOnTheWorkbook)
{
    struct Case {
        const char* what;
        std::vector<const char*> programs;
        std::vector<const char*> files;
        std::vector<std::string> argv;  // programs in the scratch folder's bin/; "@" the scratch folder
    } cases[] = {
        {"localc on vou.xlsx", {"localc", "soffice", "xdg-open"}, {"vou.xlsx", "vou.xls"}, {"localc", "@/vou.xlsx"}},
        {"soffice on vou.xls", {"soffice", "xdg-open"}, {"vou.xls"}, {"soffice", "--calc", "@/vou.xls"}},
        {"opener on VOU.XLSX", {"xdg-open"}, {"VOU.XLSX"}, {"xdg-open", "@/VOU.XLSX"}},
        {"no workbook yet", {"localc"}, {}, {"localc", "@/vou"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir_ + "/bin");
        // Programs and workbooks are removed before each case so that one case's files cannot sway
        // the next one's choice.
        for (const char* f : {"vou.xlsx", "vou.xls", "VOU.XLSX"}) std::filesystem::remove(dir_ + "/" + f);
        for (const char* f : c.files) touch(f);
        std::unique_ptr<EnvVar> path;
        for (const char* p : c.programs) program("bin", p, "#!/bin/sh\n");
        path = std::make_unique<EnvVar>("PATH", dir_ + "/bin");
        calls.clear();
        // The cases show the order: localc before soffice --calc before the opener, and vou.xlsx
        // before vou.xls, found without regard to case. With no workbook, the bare name is passed
        // on.
        EXPECT_EQ(os::ShellExecute(0x10010, "open", "excel.exe", "vou", "", 1), os::kShellExecuteOk) << c.what;
        ASSERT_EQ(calls.size(), 1u);
        std::vector<std::string> want = c.argv;
        want[0] = dir_ + "/bin/" + want[0];
        // Expands the placeholders: the program becomes its full path in bin, and a leading @
        // becomes the scratch folder.
        if (want.back()[0] == '@') want.back() = dir_ + want.back().substr(1);
        EXPECT_EQ(calls[0].argv, want) << c.what;
        EXPECT_EQ(calls[0].owner, 0x10010u);
    }
}

TEST_F(ShellExecuteTest, TheEnvironmentLogRecordsInsteadOfStarting)
{
    os::setShellHook({});
    auto path = onlyPrograms({"xdg-open"});
    EnvVar log("NOCTEL_TEST_SHELLLOG", dir_ + "/shell.log");
    touch("guia01.pdf");
    EXPECT_EQ(os::ShellExecute(0, "open", "guia01.pdf", "", "", 1), os::kShellExecuteOk);
    EXPECT_EQ(os::ShellExecute(0, "open", "nothere.pdf", "", "", 1), os::SE_ERR_FNF);
    std::ifstream in(dir_ + "/shell.log");
    std::stringstream all;
    all << in.rdbuf();
    // Each line holds the verb, file, parameters, folder, show command and result code,
    // tab-separated, then the command run. The missing file's line has 2 as its code and no
    // command.
    EXPECT_EQ(all.str(), "ShellExecute\topen\tguia01.pdf\t\t\t1\t42\t" + dir_ + "/bin/xdg-open " + dir_ + "/guia01.pdf\n"
                         "ShellExecute\topen\tnothere.pdf\t\t\t1\t2\t\n");
}

// The one test that really starts something: a fake opener records its
// arguments and its working directory, started detached in the given folder.
TEST_F(ShellExecuteTest, StartsDetachedWithoutAShell)
{
    os::setShellHook({});
    const std::string out = dir_ + "/started.txt";
    // The fake opener writes to a temporary name and then renames it, so the file polled for below
    // appears only once both lines are in it.
    program("bin", "xdg-open", "#!/bin/sh\npwd > " + out + ".tmp\necho \"$@\" >> " + out + ".tmp\nmv " + out +
                                   ".tmp " + out + "\n");
    EnvVar path("PATH", dir_ + "/bin:/usr/bin:/bin");
    touch("docs/manual; rm -rf x.pdf");  // a name a shell would split
    EXPECT_EQ(os::ShellExecute(0, "open", "manual; rm -rf x.pdf", "", "docs", 1), os::kShellExecuteOk);
    // Polls for up to 5 seconds (500 times 10 ms), since the opener runs detached.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::string cwd, args;
    std::getline(in, cwd);
    std::getline(in, args);
    EXPECT_EQ(cwd, dir_ + "/docs");
    EXPECT_EQ(args, dir_ + "/docs/manual; rm -rf x.pdf");

    // A program that cannot be executed is reported.
    program("bin", "xdg-open", "#!/nonexistent/interpreter\n");
    // The script's interpreter does not exist, so starting it fails and SE_ERR_OOM comes back.
    EXPECT_EQ(os::ShellExecute(0, "open", "https://example.invalid/", "", "", 0), os::SE_ERR_OOM);
}

TEST(ActiveWindow, ComesFromTheProvider)
{
    EXPECT_EQ(os::GetActiveWindow(), 0u);
    os::setActiveWindowProvider([] { return os::HWND(0x4242); });
    EXPECT_EQ(os::GetActiveWindow(), 0x4242u);
    os::setActiveWindowProvider({});
    EXPECT_EQ(os::GetActiveWindow(), 0u);
}

}  // namespace
