/*
 * Gives each test a fresh scratch directory holding the demo company "emp01", with the global
 * xbase settings and error handler swapped out in SetUp and put back in TearDown. Message boxes
 * are recorded in boxes_ and answered "OK", and errors go to the scripted handler errors_. A test
 * writes vou.xlsx with writeWorkbook, opens the books, runs the code under test, then reads the
 * results back by alias through column, value and count. The free helpers text, number and date
 * unwrap a Value and return a fixed placeholder when it holds another alternative, so a wrong type
 * shows up as a failed comparison and not as an exception.
 */
#include "fixture.h"

#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "books.h"
#include "headless.h"
#include "platform/gui/application.h"
#include "platform/gui/boxhook.h"
#include "platform/ole/spreadsheet.h"
#include "platform/rdd/index.h"
#include "platform/rdd/table.h"
#include "platform/rdd/workarea.h"
#include "u_vou/columns.h"
#include "support/qt_app.h"

namespace testing_u_vou {

std::string text(const xbase::Value& v)
{
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return "<not text>";
}

double number(const xbase::Value& v)
{
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return -999999;
}

xbase::Date date(const xbase::Value& v)
{
    if (const auto* d = std::get_if<xbase::Date>(&v)) return *d;
    return xbase::Date::fromYmd(1, 1, 1);
}

void StartDir::SetUp()
{
    testsupport::startQt("u_vou_tests");
    // The scratch directory is held in an optional so TearDown can destroy it at a chosen moment.
    // dir_ keeps its path for tests that build shell commands or child-process arguments.
    scratch_.emplace("u_vou", testsupport::ScratchDir::Enter);
    dir_ = scratch_->path();

    // The settings are copied before any of them change, and the previous handler is kept, so
    // TearDown can restore both exactly.
    savedSettings_ = xbase::settings();
    xbase::setDateFormatBritish();
    xbase::settings().deletedHidden = true;
    xbase::setCentury(true);
    savedHandler_ = xbase::setErrorHandler(&errors_);

    ole::registerSpreadsheetServer();
    // Every box is recorded and answered "OK" at once, so no dialog blocks a test.
    gui::testing::setBoxHook([this](const gui::testing::BoxInfo& b) {
        boxes_.push_back({b.kind, b.caption, b.text});
        return std::string("OK");
    });

    std::string error;
    // A failed ASSERT inside SetUp ends the test before its body runs; error carries the reason
    // from writeCompany.
    ASSERT_TRUE(demo::writeCompany("emp01", "Comercial Demo SAC", true, error)) << error;
}

void StartDir::TearDown()
{
    // Tables are closed first and the scratch directory is destroyed last, so no table file is
    // still open when its directory goes; the other steps undo SetUp in reverse order.
    rdd::closeAll(true);
    gui::testing::setBoxHook(nullptr);
    xbase::setErrorHandler(savedHandler_);
    xbase::settings() = savedSettings_;
    scratch_.reset();
}

void StartDir::writeWorkbook(const std::vector<SheetRow>& rows, bool headerRow)
{
    // The relative name resolves in the scratch directory that SetUp entered; tests later remove
    // it as dir_ + "/vou.xlsx".
    lxw_workbook* wb = workbook_new("vou.xlsx");
    ASSERT_NE(wb, nullptr);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* dateFormat = workbook_add_format(wb);
    format_set_num_format(dateFormat, "dd/mm/yyyy");
    lxw_format* dateTimeFormat = workbook_add_format(wb);
    format_set_num_format(dateTimeFormat, "dd/mm/yyyy hh:mm");
    // Headers go to sheet row 1 (index 0). Data always starts at sheet row 2, so with headerRow
    // false row 1 is left empty and not closed up.
    if (headerRow)
        for (int c = 0; c < u_vou::kSheetColumns; ++c)
            worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c),
                                   std::string(u_vou::kColumns[static_cast<size_t>(c)].header).c_str(), nullptr);
    for (size_t r = 0; r < rows.size(); ++r) {
        const lxw_row_t row = static_cast<lxw_row_t>(r + 1);
        // Only the cells a row holds are written; an Empty cell matches none of the branches and
        // stays blank.
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const lxw_col_t col = static_cast<lxw_col_t>(c);
            const Cell& cell = rows[r][c];
            if (const auto* d = std::get_if<double>(&cell)) {
                worksheet_write_number(ws, row, col, *d, nullptr);
            } else if (const auto* s = std::get_if<std::string>(&cell)) {
                worksheet_write_string(ws, row, col, s->c_str(), nullptr);
            } else if (const auto* dc = std::get_if<DateCell>(&cell)) {
                // A date cell gets a zero time and the day-month-year format, so it reads back as
                // a date.
                lxw_datetime when = {dc->y, dc->m, dc->d, 0, 0, 0};
                worksheet_write_datetime(ws, row, col, &when, dateFormat);
            } else if (const auto* dt = std::get_if<DateTimeCell>(&cell)) {
                lxw_datetime when = {dt->y, dt->m, dt->d, dt->hh, dt->mm, 0};
                worksheet_write_datetime(ws, row, col, &when, dateTimeFormat);
            } else if (const auto* b = std::get_if<bool>(&cell)) {
                worksheet_write_boolean(ws, row, col, *b ? 1 : 0, nullptr);
            } else if (std::holds_alternative<EmptyTextFormula>(cell)) {
                // This formula is written together with an empty-string result, unlike the Formula
                // branch below, which passes no result.
                worksheet_write_formula_str(ws, row, col, "=\"\"", nullptr, "");
            } else if (const auto* f = std::get_if<Formula>(&cell)) {
                worksheet_write_formula(ws, row, col, f->text, nullptr);
            }
        }
    }
    // Closing the workbook is what writes the file, so a save failure is only caught here.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

void StartDir::openBooks()
{
    ASSERT_TRUE(demo::openBooks("emp01"));
}

void StartDir::closeAndCheckIndexes()
{
    // All tables are closed first so each one can be reopened exclusively. It is reopened with the
    // plain Dbf driver, read-only, and its .cdx file is checked against it; every tag problem and
    // file problem becomes a separate failure.
    rdd::closeAll();
    for (const char* name : {"emp01/qzd_vou", "emp01/qzd_pc"}) {
        auto table = rdd::Table::open(std::string(name) + ".dbf",
                                      {rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadOnly});
        ASSERT_TRUE(table) << name;
        rdd::IntegrityReport report;
        ASSERT_TRUE(rdd::checkIntegrity(std::string(name) + ".cdx", *table, report)) << name;
        for (const auto& tag : report.tags)
            for (const auto& p : tag.problems) ADD_FAILURE() << name << " tag " << tag.name << ": " << p;
        for (const auto& p : report.fileProblems) ADD_FAILURE() << name << ": " << p;
    }
}

// Order 0 makes the walk follow record numbers and not an index, so the results line up with the
// order in which records were appended. An unknown alias yields an empty vector.
std::vector<xbase::Value> StartDir::column(const std::string& alias, const std::string& field)
{
    std::vector<xbase::Value> out;
    rdd::WorkArea* area = rdd::findAlias(alias);
    if (!area) return out;
    rdd::Table* t = area->table();
    t->setOrder(0);
    for (t->goTop(); !t->eof(); t->skip()) out.push_back(t->fieldGet(field));
    return out;
}

// This moves the work area's record pointer. An unknown alias gives Nil, which text, number and
// date turn into their placeholders.
xbase::Value StartDir::value(const std::string& alias, uint32_t recno, const std::string& field)
{
    rdd::WorkArea* area = rdd::findAlias(alias);
    if (!area) return xbase::Nil{};
    area->goTo(recno);
    return area->fieldGet(field);
}

// An alias that is not open counts as 0 records.
uint32_t StartDir::count(const std::string& alias)
{
    rdd::WorkArea* area = rdd::findAlias(alias);
    return area ? area->recCount() : 0;
}

}  // namespace testing_u_vou
