// The voucher template: written only when the start directory has no
// workbook, then the spreadsheet program started on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "platform/ole/automation.h"
#include "platform/ole/spreadsheet.h"
#include "platform/os/shell.h"
#include "u_vou/columns.h"
#include "u_vou/excel_vou.h"

namespace testing_u_vou {

namespace {

// Records every shell call made while a test runs, so a test can check that the spreadsheet
// program was asked to open exactly once, and with which arguments.
class Template : public StartDir {
protected:
    void SetUp() override
    {
        StartDir::SetUp();
        os::setShellHook([this](const os::ShellCall& c) { calls_.push_back(c); });
    }
    void TearDown() override
    {
        // The hook's lambda captures this fixture, so it is cleared before teardown goes on;
        // otherwise a later shell call would write into a destroyed vector.
        os::setShellHook(nullptr);
        StartDir::TearDown();
    }
    void expectSpreadsheetStarted()
    {
        // With ASSERT the helper stops on a wrong count, so calls_[0] below is only read when it
        // exists.
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].operation, "open");
        EXPECT_EQ(calls_[0].file, "excel.exe");
        EXPECT_EQ(calls_[0].parameters, "vou");
        EXPECT_EQ(calls_[0].directory, "");
        EXPECT_EQ(calls_[0].showCmd, 1);
    }
    std::vector<os::ShellCall> calls_;
};

TEST_F(Template, WrittenWithTheHeadersWhenNoWorkbookExists)
{
    u_vou::EXCEL_VOU();
    ASSERT_TRUE(std::filesystem::exists("vou.xlsx"));
    EXPECT_TRUE(errors_.seen.empty());
    expectSpreadsheetStarted();

    ole::OleAuto excel = ole::OleAuto::create("Excel.Application");
    excel.getObject("Workbooks").call("Open", {u_vou::workbookPath()});
    ole::OleAuto sheet = excel.getObject("ActiveSheet");
    // Cells are numbered from 1 but kColumns from 0; for example, sheet column 1 is checked
    // against kColumns[0].header.
    for (int c = 1; c <= u_vou::kSheetColumns; ++c)
        EXPECT_EQ(sheet.getObject("Cells", {1, c}).get("Value").text(),
                  std::string(u_vou::kColumns[static_cast<size_t>(c - 1)].header))
            << "column " << c;
    // The cell just past the last header, the first cell of row 2 and a used range of one row
    // together show that only the header row was written.
    EXPECT_TRUE(sheet.getObject("Cells", {1, 38}).get("Value").isEmpty());
    EXPECT_TRUE(sheet.getObject("Cells", {2, 1}).get("Value").isEmpty());
    EXPECT_EQ(sheet.getObject("UsedRange").getObject("Rows").get("Count").integer(), 1);
    excel.call("Quit");
}

TEST_F(Template, AnExistingWorkbookIsOnlyOpened)
{
    // Each extension is tried on its own: calls_ is cleared per pass, and the file is removed
    // afterwards, so the next pass sees only its own workbook. The unchanged first line shows no
    // template was written over the user's file.
    for (const char* existing : {"vou.xls", "vou.xlsx"}) {
        calls_.clear();
        { std::ofstream(existing) << "the user's own sheet"; }
        u_vou::EXCEL_VOU();
        expectSpreadsheetStarted();
        std::ifstream in(existing);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "the user's own sheet");
        std::filesystem::remove(existing);
    }
}

TEST_F(Template, WithoutTheSpreadsheetProgramTheErrorEndsTheProgram)
{
    // EXPECT_EXIT runs the block in a child process, so the plain handler and the unregistered
    // server affect only that child.
    EXPECT_EXIT(
        {
            xbase::setErrorHandler(nullptr);  // the plain handler: line, error.log, exit code 1
            ole::unregisterServer("Excel.Application");
            u_vou::EXCEL_VOU();
        },
        ::testing::ExitedWithCode(1), "Error TOleAuto/-1  CO_E_CLASSSTRING");
    // The file check sees what the child did on disk: the error came before any template was
    // written.
    EXPECT_FALSE(std::filesystem::exists("vou.xlsx"));
    EXPECT_TRUE(calls_.empty());
}

}  // namespace

}  // namespace testing_u_vou
