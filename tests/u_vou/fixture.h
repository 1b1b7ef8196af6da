// A start directory with a company's books and a voucher workbook, for the
// importer's and the posting's tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/xbase/date.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"
#include "platform/xbase/value.h"
#include "support/scratch_dir.h"

namespace testing_u_vou {

// One cell of a workbook row written by the tests.
struct Empty {};
struct DateCell {
    int y, m, d;
};
struct DateTimeCell {
    int y, m, d, hh, mm;
};
struct EmptyTextFormula {};
// A formula stored without its result, as libraries that cannot compute write it.
struct Formula {
    const char* text;
};
using Cell = std::variant<Empty, double, std::string, DateCell, DateTimeCell, bool, EmptyTextFormula, Formula>;
using SheetRow = std::vector<Cell>;  // from column A on

struct Box {
    std::string kind, caption, text;
};

class StartDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes vou.xlsx: the 37 headers in row 1 (unless headerRow is false,
    // leaving row 1 empty) and the rows from row 2 on.
    void writeWorkbook(const std::vector<SheetRow>& rows, bool headerRow = true);
    // Opens the company's books in "emp01" as the company switch does.
    void openBooks();
    // Closes every table and checks every tag of both indexes.
    void closeAndCheckIndexes();

    // The records of a table by alias, visible ones, as field -> value.
    std::vector<xbase::Value> column(const std::string& alias, const std::string& field);
    xbase::Value value(const std::string& alias, uint32_t recno, const std::string& field);
    uint32_t count(const std::string& alias);

    std::optional<testsupport::ScratchDir> scratch_;
    std::string dir_;
    xbase::Settings savedSettings_;
    xbase::ScriptedErrorHandler errors_;
    xbase::ErrorHandler* savedHandler_ = nullptr;
    std::vector<Box> boxes_;
};

std::string text(const xbase::Value& v);
double number(const xbase::Value& v);
xbase::Date date(const xbase::Value& v);

}  // namespace testing_u_vou
