// The import's conversions of one cell: text by the column's rule, then the
// value its store rule makes of it.
#include <gtest/gtest.h>

#include "platform/xbase/settings.h"
#include "u_vou/cell_text.h"
#include "u_vou/columns.h"

namespace {

using ole::Variant;
using xbase::Date;

// Throwing on an unknown field makes a misspelt case fail loudly instead of reading a missing
// column.
const u_vou::SheetColumn& col(std::string_view field)
{
    for (const auto& c : u_vou::kColumns)
        if (c.field == field) return c;
    throw std::runtime_error("no column");
}

// field picks the column and its rules. text is what cellText must give. stored is what
// storedValue makes of that text: a string, a number or a Date, depending on the column.
struct Case {
    const char* name;
    const char* field;
    Variant cell;
    std::string text;
    xbase::Value stored;
};

class CellText : public ::testing::TestWithParam<Case> {
protected:
    // Day-first dates with a four-digit century, so "05/03/2014" means 5 March 2014, as the date
    // cases expect.
    void SetUp() override
    {
        saved_ = xbase::settings();
        xbase::setDateFormatBritish();
        xbase::setCentury(true);
    }
    void TearDown() override { xbase::settings() = saved_; }
    xbase::Settings saved_;
};

TEST_P(CellText, TextAndStoredValue)
{
    const Case& c = GetParam();
    // The stored value is made from the returned text, not from the cell, so the two steps are
    // tested as a chain.
    const std::string text = u_vou::cellText(c.cell, col(c.field));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(u_vou::storedValue(text, col(c.field)), c.stored);
}

const Date k5March2014 = Date::fromYmd(2014, 3, 5);

// Origin numbers are rounded and padded to two characters (5.6 gives "06"; 123 is cut to "12").
// Text in number columns is read up to the first character that cannot continue a number, so
// "1,250.50" gives 1 and "$150" gives 0. Text decimals are rounded as written:
// "7.1249999999999999" gives 7.12, not 7.13. A two-digit year 14 gives 1914, and a missing year
// gives 1900.
INSTANTIATE_TEST_SUITE_P(
    Columns, CellText,
    ::testing::Values(
        Case{"OriginNumberPadded", "T", Variant(5.0), "05", std::string("05")},
        Case{"OriginZero", "T", Variant(0.0), "00", std::string("00")},
        Case{"OriginRoundsUp", "T", Variant(5.6), "06", std::string("06")},
        Case{"OriginNegative", "T", Variant(-5.0), "-5", std::string("-5")},
        Case{"OriginCutToTwo", "T", Variant(123.0), "12", std::string("12")},
        Case{"OriginTextNotPadded", "T", Variant("5"), "5", std::string("5")},
        Case{"OriginErrorCode", "T", Variant::error(-2146826246), "-2", std::string("-2")},
        Case{"VoucherHalfUp", "VOU", Variant(12.5), "13", 13.0},
        Case{"VoucherHalfAwayFromZero", "VOU", Variant(-2.5), "-3", -3.0},
        Case{"RateSevenDecimals", "TC", Variant(3.5), "3.5000000", 3.5},
        Case{"DebitTwoDecimals", "DEBE", Variant(150.0), "150.00", 150.0},
        Case{"DebitRoundsHalfUp", "DEBE", Variant(2.675), "2.68", 2.68},
        Case{"DebitTextStopsAtComma", "DEBE", Variant("1,250.50"), "1,250.50", 1.0},
        Case{"DebitDecimalComma", "DEBE", Variant("12,50"), "12,50", 12.0},
        Case{"DebitTextRoundsInDecimal", "DEBE", Variant("7.1249999999999999"), "7.1249999999999999", 7.12},
        Case{"RateTextRoundsInDecimal", "TC", Variant("3.27272724999999999"), "3.27272724999999999", 3.2727272},
        Case{"VoucherTextRoundsInDecimal", "VOU", Variant("12.4999999999999999"), "12.4999999999999999", 12.0},
        Case{"DebitCurrencySign", "DEBE", Variant("$150"), "$150", 0.0},
        Case{"PaymentNumberCut", "MPAGO", Variant(12.0), "12.00", std::string("12.00")},
        Case{"CurrencyUpperCased", "MONEDA", Variant("s"), "s", std::string("S")},
        Case{"TaxNumberInFull", "RUC", Variant(20123456789.0), "20123456789", std::string("20123456789")},
        Case{"DateCell", "FECHA", Variant(k5March2014), "05/03/2014", k5March2014},
        Case{"DateTimeCellIsBlank", "FECHA", Variant(xbase::DateTime{k5March2014.julian(), 37800000}), " ", Date()},
        Case{"DateTextDayFirst", "FECHA", Variant("05/03/2014"), "05/03/2014", k5March2014},
        Case{"DateTextShortDay", "FECHA", Variant("5/03/2014"), "5/03/2014", k5March2014},
        Case{"DateTextTwoDigitYear", "FECHA", Variant("05/03/14"), "05/03/14", Date::fromYmd(1914, 3, 5)},
        Case{"DateTextNoYear", "FECHA", Variant("05/03"), "05/03", Date::fromYmd(1900, 3, 5)},
        Case{"DateTextNoSuchDay", "FECHA", Variant("31/02/2014"), "31/02/2014", Date()},
        Case{"DateTextWithTime", "FECHA", Variant("05/03/2014 10:30"), "05/03/2014 10:30", k5March2014},
        Case{"DateTextIsoIsNoDate", "FECHA", Variant("2014-03-05"), "2014-03-05", Date()},
        Case{"DateAsPlainNumber", "FECHA", Variant(41703.0), "41703.00", Date()},
        Case{"LogicalInText", "GLOSA", Variant(true), " ", std::string(" ")},
        Case{"LogicalInNumber", "DEBE", Variant(false), " ", 0.0},
        Case{"SharedTextTrimmed", "GLOSA",
             Variant(std::make_shared<const std::string>("  Compra de mercaderia del mes  ")),
             "Compra de mercaderia del mes", std::string("Compra de mercaderia del mes")},
        Case{"TextTrimmedLeadingBreaks", "GLOSA", Variant("\t\n pago \n  "), "pago \n", std::string("pago \n")},
        Case{"UpperCaseLeavesAccents", "CODIGO", Variant("abc\xa4"), "abc\xa4", std::string("ABC\xa4")},
        Case{"EmptyText", "T", Variant(""), "", std::string("")}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Takes the fourth and fifth characters, or fewer when the text is shorter: "05/03/2014" gives
// "03", "1/2/" gives "/", and " " gives "".
TEST(MonthOfText, CharactersFourAndFive)
{
    EXPECT_EQ(u_vou::monthOfText("05/03/2014"), "03");
    EXPECT_EQ(u_vou::monthOfText("5/03/2014"), "3/");
    EXPECT_EQ(u_vou::monthOfText("41703.00"), "03");
    EXPECT_EQ(u_vou::monthOfText("1/2/"), "/");
    EXPECT_EQ(u_vou::monthOfText(" "), "");
}

TEST(Columns, WorkTableRecordLength)
{
    // Starts at 1 for the record's deletion flag, then adds each field's width.
    int length = 1;
    for (const auto& f : u_vou::kWorkTable) length += f.width;
    EXPECT_EQ(length, 454);
    EXPECT_EQ(u_vou::columnLetter(1), "A");
    EXPECT_EQ(u_vou::columnLetter(26), "Z");
    // Letters continue past Z in base 26: 29 is 26 + 3, which gives "AC".
    EXPECT_EQ(u_vou::columnLetter(29), "AC");
    EXPECT_EQ(u_vou::columnLetter(37), "AK");
}

}  // namespace
