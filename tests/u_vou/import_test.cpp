// The import of the voucher workbook into the work table and the posting of
// its rows into the company's voucher lines and parties.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "fixture.h"
#include "platform/rdd/workarea.h"
#include "u_vou/columns.h"
#include "u_vou/i_vou.h"

namespace testing_u_vou {

namespace {

using xbase::Date;

// A voucher row: origin, number, date, account, debit, credit and the party.
SheetRow voucherRow(Cell origin, double number, Cell when, const std::string& party, const std::string& name,
                    double debit = 100.0)
{
    // All 37 cells start Empty, so a column not set here stays blank. The index is the column
    // letter counted from A, e.g. row[18] is S.
    SheetRow row(37, Empty{});
    row[0] = origin;
    row[1] = number;
    row[2] = when;
    row[3] = std::string("601101");
    row[4] = debit;
    row[5] = 0.0;
    row[6] = std::string("s");
    row[7] = 3.365;
    row[12] = party;
    row[16] = std::string("Compra de mercaderia");
    row[18] = 11.0;  // S: NETO
    row[19] = 12.0;  // T: NETO2
    row[20] = 13.0;  // U: NETO3
    row[21] = 14.0;  // V: NETO4
    row[22] = 15.0;  // W: NETO5
    row[29] = std::string("20999999999");
    row[30] = name;
    row[31] = std::string("P");
    row[32] = std::string("6");
    row[33] = 1.0;
    row[34] = std::string("Quispe");
    row[35] = std::string("Mamani");
    row[36] = std::string("Rosa");
    return row;
}

class Import : public StartDir {};

TEST_F(Import, WithoutWorkbookOnlyTheMessage)
{
    openBooks();
    u_vou::I_VOU();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Primero ingresar data en Excel");
    EXPECT_EQ(boxes_[0].caption, "Alert");
    EXPECT_EQ(rdd::findAlias("vouxls"), nullptr);
}

// Expected trace: "Fin" is kept, cut to "Fi"; 5.0 becomes "05"; the ="" formula gives two blanks
// and does not stop the reading; "  FINAL" ends it, so the last "05" row is never read.
TEST_F(Import, StopRulesOfTheFirstColumn)
{
    writeWorkbook({
        voucherRow(std::string("Fin"), 1, DateCell{2014, 3, 5}, "A1", "Uno"),
        voucherRow(5.0, 2, DateCell{2014, 3, 5}, "A2", "Dos"),
        voucherRow(EmptyTextFormula{}, 3, DateCell{2014, 3, 5}, "A3", "Tres"),
        voucherRow(std::string("  FINAL"), 4, DateCell{2014, 3, 5}, "A4", "Cuatro"),
        voucherRow(std::string("05"), 5, DateCell{2014, 3, 5}, "A5", "Cinco"),
    });
    openBooks();
    u_vou::I_VOU();
    EXPECT_EQ(count("vouxls"), 3u);
    const auto origins = column("vouxls", "T");
    ASSERT_EQ(origins.size(), 3u);
    EXPECT_EQ(text(origins[0]), "Fi");
    EXPECT_EQ(text(origins[1]), "05");
    EXPECT_EQ(text(origins[2]), "  ");
    // The end message comes even when the reading stopped early.
    EXPECT_EQ(boxes_.back().text, " Proceso Terminado");
    EXPECT_EQ(boxes_.back().caption, " ");
}

// Row 3 is blank in column A though B holds 99, and the reading ends there, so the row after it is
// never imported.
TEST_F(Import, EmptyFirstCellEndsTheReading)
{
    SheetRow gap(37, Empty{});
    gap[1] = 99.0;
    writeWorkbook({voucherRow(std::string("05"), 1, DateCell{2014, 3, 5}, "A1", "Uno"), gap,
                   voucherRow(std::string("05"), 3, DateCell{2014, 3, 5}, "A3", "Tres")});
    openBooks();
    u_vou::I_VOU();
    EXPECT_EQ(count("vouxls"), 1u);
}

// With row 1 empty, the used range has 9 rows. The reader is expected to treat that count as the
// last row number, so it stops at row 9 and leaves row 10 unread.
TEST_F(Import, UsedRangeStartingAtRowTwoCountsItsRows)
{
    std::vector<SheetRow> rows;
    for (int i = 0; i < 9; ++i) rows.push_back(voucherRow(std::string("05"), i + 1, DateCell{2014, 3, 5}, "A", "N"));
    writeWorkbook(rows, false);  // rows 2 to 10, row 1 empty: the used range has 9 rows
    openBooks();
    u_vou::I_VOU();
    EXPECT_EQ(count("vouxls"), 8u);  // rows 2 to 9
}

// A header row alone creates an empty work table, posts no voucher lines, and still shows the end
// message.
TEST_F(Import, HeaderOnlyPostsNothing)
{
    writeWorkbook({});
    openBooks();
    const uint32_t lines = count("vou");
    u_vou::I_VOU();
    EXPECT_EQ(count("vouxls"), 0u);
    EXPECT_EQ(count("vou"), lines);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().text, " Proceso Terminado");
}

TEST_F(Import, CellsArriveByTheirColumnsRules)
{
    // Expected conversions: 5.6 becomes "06" and 12.5 becomes 13; the text date "5/03/2014" is
    // read the British way; "1,250.50" yields only 1.0; "s" becomes "S"; the code is upper-cased
    // and padded to 11 characters; the description loses its leading tab and blank and is cut to
    // 30 characters; 20123456789 arrives as its digits; and 12 becomes "12.".
    SheetRow row = voucherRow(5.6, 12.5, std::string("5/03/2014"), "ab1", std::string("Razon"));
    row[4] = std::string("1,250.50");
    row[10] = DateTimeCell{2014, 3, 5, 10, 30};
    row[11] = true;
    row[16] = std::string("\t Descripcion mas larga que treinta caracteres");
    row[29] = 20123456789.0;
    row[33] = 12.0;
    writeWorkbook({row});
    openBooks();
    u_vou::I_VOU();
    ASSERT_EQ(count("vouxls"), 1u);
    EXPECT_EQ(text(value("vouxls", 1, "T")), "06");
    EXPECT_EQ(number(value("vouxls", 1, "VOU")), 13.0);
    EXPECT_EQ(date(value("vouxls", 1, "FECHA")), Date::fromYmd(2014, 3, 5));
    EXPECT_EQ(text(value("vouxls", 1, "MESV")), "3/");
    EXPECT_EQ(number(value("vouxls", 1, "DEBE")), 1.0);
    EXPECT_EQ(text(value("vouxls", 1, "MONEDA")), "S");
    EXPECT_DOUBLE_EQ(number(value("vouxls", 1, "TC")), 3.365);
    // FECHAD and FECHAV stay empty dates, although column K holds a date-time and column L a
    // boolean.
    EXPECT_EQ(date(value("vouxls", 1, "FECHAD")), Date());
    EXPECT_EQ(date(value("vouxls", 1, "FECHAV")), Date());
    EXPECT_EQ(text(value("vouxls", 1, "CODIGO")), "AB1        ");
    EXPECT_EQ(text(value("vouxls", 1, "GLOSA")), "Descripcion mas larga que trei");
    EXPECT_EQ(text(value("vouxls", 1, "RUC")), "20123456789");
    EXPECT_EQ(text(value("vouxls", 1, "MPAGO")), "12.");
    EXPECT_EQ(text(value("vouxls", 1, "APE2")), "Mamani              ");
    EXPECT_EQ(text(value("vouxls", 1, "NOMBRE")), "Rosa                ");
}

TEST_F(Import, TooWideVoucherNumberLeavesAsterisksAndGoesOn)
{
    // A five-digit voucher number does not fit the VOU field, which raises "Data width error".
    writeWorkbook({voucherRow(std::string("05"), 10000, DateCell{2014, 3, 5}, "A1", "Uno")});
    openBooks();
    // Each raised error takes the next queued answer. Default lets the import carry on, as the
    // later CUENTA check shows.
    errors_.answers = {xbase::ScriptedErrorHandler::Answer::Default, xbase::ScriptedErrorHandler::Answer::Default};
    u_vou::I_VOU();
    ASSERT_FALSE(errors_.seen.empty());
    EXPECT_EQ(errors_.seen[0].description, "Data width error");
    EXPECT_EQ(errors_.seen[0].operation, "VOU");
    ASSERT_EQ(count("vouxls"), 1u);
    EXPECT_EQ(text(value("vouxls", 1, "CUENTA")), "601101    ");  // the columns after it were read
}

// The posting: voucher lines with their period and stamps, parties added or
// rewritten through the parties' index, every tag kept true.
TEST_F(Import, PostingWritesLinesAndParties)
{
    // Periods expected: "00" with 15 Jan gives "00"; "95" with 31 Dec gives "13"; "95" with 30 Nov
    // gives "11"; "00" with 1 Dec gives "12"; "0 " with 2 Jan gives "01".
    writeWorkbook({
        voucherRow(std::string("00"), 1, DateCell{2014, 1, 15}, "20100001000", "Andina Nueva"),  // known party
        voucherRow(std::string("95"), 2, DateCell{2014, 12, 31}, "NUEVO1", "Primero"),            // new party
        voucherRow(std::string("95"), 3, DateCell{2014, 11, 30}, "nuevo1", "Segundo"),            // same code again
        voucherRow(std::string("00"), 4, DateCell{2014, 12, 1}, "20100001001", ""),                // blanks RS
        voucherRow(std::string("0 "), 5, DateCell{2014, 1, 2}, "20100001003", "Reabierto"),       // deleted party
    });
    openBooks();
    const uint32_t linesBefore = count("vou");
    const uint32_t partiesBefore = count("pc");
    u_vou::I_VOU();

    ASSERT_EQ(count("vou"), linesBefore + 5);
    const std::vector<std::string> periods = {"00", "13", "11", "12", "01"};
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t rec = linesBefore + 1 + i;
        EXPECT_EQ(text(value("vou", rec, "MESV")), periods[i]) << "row " << i;
        EXPECT_EQ(number(value("vou", rec, "VOU")), i + 1.0);
        // Columns S to W do not land in fields of matching names: S goes to NETO, T to NETO6, U to
        // NETO3, V to NETO2 and W to NETO7, while NETO4 and NETO5 stay zero.
        EXPECT_EQ(number(value("vou", rec, "NETO")), 11.0);
        EXPECT_EQ(number(value("vou", rec, "NETO6")), 12.0);
        EXPECT_EQ(number(value("vou", rec, "NETO3")), 13.0);
        EXPECT_EQ(number(value("vou", rec, "NETO2")), 14.0);
        EXPECT_EQ(number(value("vou", rec, "NETO7")), 15.0);
        EXPECT_EQ(number(value("vou", rec, "NETO4")), 0.0);
        EXPECT_EQ(number(value("vou", rec, "NETO5")), 0.0);
        // Column AH holds 1.0 here and comes out as "1.0"; compare 12 giving "12." in the test
        // above.
        EXPECT_EQ(text(value("vou", rec, "MPAGO")), "1.0");
        // Each posted line carries today's date, the user "APP" and a time of the form hh:mm:ss.
        EXPECT_EQ(date(value("vou", rec, "AFECHA")), Date::today());
        EXPECT_EQ(text(value("vou", rec, "AUSER")), "APP");
        const std::string time = text(value("vou", rec, "AHORA"));
        EXPECT_EQ(time.size(), 8u);
        EXPECT_EQ(time[2], ':');
        EXPECT_EQ(time[5], ':');
    }
    EXPECT_EQ(text(value("vou", linesBefore + 2, "RUT")), "NUEVO1     ");

    // NUEVO1 and the deleted 20100001003 are added, once each.
    EXPECT_EQ(count("pc"), partiesBefore + 2);
    EXPECT_EQ(text(value("pc", partiesBefore + 1, "RUT")), "NUEVO1     ");
    EXPECT_EQ(text(value("pc", partiesBefore + 1, "RS")).substr(0, 7), "Segundo");
    EXPECT_EQ(text(value("pc", partiesBefore + 1, "CODIGO")), "20999999999");
    EXPECT_EQ(text(value("pc", partiesBefore + 1, "NOM1")).substr(0, 4), "Rosa");
    EXPECT_EQ(text(value("pc", partiesBefore + 2, "RUT")), "20100001003");
    // The first party record is expected to take row 1's new name while keeping its other fields;
    // the second has RS blanked, because row 4 gave an empty name.
    EXPECT_EQ(text(value("pc", 1, "RS")).substr(0, 12), "Andina Nueva");
    EXPECT_EQ(text(value("pc", 1, "DIRECCION")).substr(0, 12), "Av. Arequipa");  // other fields kept
    EXPECT_EQ(text(value("pc", 2, "RS")), std::string(40, ' '));

    // Closing the tables and checking every tag proves the appends and rewrites kept both indexes
    // in step.
    closeAndCheckIndexes();
}

// The work table is rebuilt on each run and so holds 2 records, not 4. The voucher lines are
// appended again, but the second run finds both parties and adds none.
TEST_F(Import, SameWorkbookTwiceDoublesLinesNotParties)
{
    writeWorkbook({voucherRow(std::string("05"), 1, DateCell{2014, 3, 5}, "NUEVO1", "Uno"),
                   voucherRow(std::string("05"), 2, DateCell{2014, 3, 6}, "NUEVO2", "Dos")});
    openBooks();
    const uint32_t lines = count("vou");
    const uint32_t parties = count("pc");
    u_vou::I_VOU();
    u_vou::I_VOU();
    EXPECT_EQ(count("vouxls"), 2u);
    EXPECT_EQ(count("vou"), lines + 4);
    EXPECT_EQ(count("pc"), parties + 2);
    closeAndCheckIndexes();
}

// The file is named vou.xlsx but its content is not a workbook. The counts taken afterwards show
// that the exiting child appended nothing.
TEST_F(Import, BrokenWorkbookEndsTheProgramBeforeAnyPosting)
{
    { std::ofstream("vou.xlsx") << "PK\x03\x04 not really a workbook"; }
    openBooks();
    const uint32_t lines = count("vou");
    const uint32_t parties = count("pc");
    EXPECT_EXIT(
        {
            xbase::setErrorHandler(nullptr);
            u_vou::I_VOU();
        },
        ::testing::ExitedWithCode(1), "WINOLE/1007  The workbook \"vou.xlsx\" cannot be opened");
    EXPECT_EQ(count("vou"), lines);
    EXPECT_EQ(count("pc"), parties);
}

// A company switch that could not open the books leaves neither table open;
// a half-open pair must not be posted into either.
TEST_F(Import, WithoutBothBooksOpenNothingIsReadOrWritten)
{
    writeWorkbook({voucherRow(std::string("05"), 1, DateCell{2014, 3, 5}, "20100001000", "Uno")});
    // The vou alias is closed on the first pass and pc on the second. Each time, the refusal must
    // come before the work table is made or any book is touched.
    for (const char* closed : {"vou", "pc"}) {
        SCOPED_TRACE(closed);
        boxes_.clear();
        openBooks();
        const uint32_t lines = count("vou");
        const uint32_t parties = count("pc");
        rdd::closeAlias(closed);
        u_vou::I_VOU();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, "No hay datos de Empresa abiertos: primero elegir una Empresa");
        EXPECT_TRUE(errors_.seen.empty());
        EXPECT_EQ(rdd::findAlias("vouxls"), nullptr) << "the work table is not made";
        // The work table's file is checked on disk as well as its alias, so a table made and then
        // closed would also fail.
        EXPECT_FALSE(std::ifstream("vouxls.dbf").good());
        rdd::closeAll();
        // The books are reopened from disk, so the counts compare what the files actually hold.
        openBooks();
        EXPECT_EQ(count("vou"), lines);
        EXPECT_EQ(count("pc"), parties);
        rdd::closeAll();
    }
}

// Every field of every work-table record, as text.
std::string workTableText(const std::function<std::vector<xbase::Value>(const std::string&)>& column)
{
    // Fields follow kWorkTable order, each value in brackets. Any value that is neither text nor a
    // number goes through date(), so an empty date and a set date give different julian numbers.
    std::string out;
    for (const auto& f : u_vou::kWorkTable) {
        out += std::string(f.name) + ":";
        for (const xbase::Value& v : column(std::string(f.name))) {
            if (std::holds_alternative<std::string>(v)) out += "[" + text(v) + "]";
            else if (std::holds_alternative<double>(v)) out += "[" + std::to_string(number(v)) + "]";
            else out += "[" + std::to_string(date(v).julian()) + "]";
        }
        out += "\n";
    }
    return out;
}

TEST_F(Import, XlsMadeByLibreOfficeFillsTheWorkTableAsItsXlsx)
{
    // The conversion needs the soffice program, so the test is skipped without it.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
    writeWorkbook({
        voucherRow(std::string("05"), 1, DateCell{2014, 3, 5}, "A1", "Compañía"),
        voucherRow(5.0, 2, DateCell{2014, 12, 31}, "20999999999", "Año €uro", 1234.565),
        voucherRow(std::string("95"), 3, DateTimeCell{2014, 12, 31, 10, 30}, "A3", "Tres", -7.125),
    });
    openBooks();
    u_vou::I_VOU();
    auto column = [&](const std::string& f) { return this->column("vouxls", f); };
    const std::string fromXlsx = workTableText(column);
    ASSERT_EQ(count("vouxls"), 3u);
    const uint32_t lines = count("vou");
    // A profile kept inside the scratch directory keeps the conversion away from any user profile;
    // timeout bounds the run at 300 seconds.
    const std::string cmd = "cd '" + dir_ + "' && timeout 300 soffice --headless -env:UserInstallation=file://" + dir_ +
                            "/lo-profile --convert-to xls vou.xlsx >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // With vou.xlsx removed, the second import can only read the converted vou.xls, and its work
    // table must match the first import's text exactly.
    ASSERT_EQ(std::remove((dir_ + "/vou.xlsx").c_str()), 0);
    u_vou::I_VOU();
    EXPECT_EQ(workTableText(column), fromXlsx);
    EXPECT_EQ(count("vou"), lines + 3);  // the second import posted its three rows too
}

// The reading stops at the first formula without a result, before anything
// is posted, rather than reading it as an empty cell.
TEST_F(Import, FormulaWithoutResultEndsTheProgramBeforeAnyPosting)
{
    // This is the workbook's second data row, so it sits on sheet row 3; row[4] is column E, which
    // gives the "cell E3" in the message.
    SheetRow withFormula = voucherRow(std::string("05"), 2, DateCell{2014, 3, 5}, "A2", "Dos");
    withFormula[4] = Formula{"=100+1"};
    writeWorkbook({voucherRow(std::string("05"), 1, DateCell{2014, 3, 5}, "A1", "Uno"), withFormula});
    openBooks();
    const uint32_t lines = count("vou");
    const uint32_t parties = count("pc");
    EXPECT_EXIT(
        {
            xbase::setErrorHandler(nullptr);
            u_vou::I_VOU();
        },
        ::testing::ExitedWithCode(1),
        "WINOLE/1007  vou.xlsx holds formulas whose results were never computed: cell E3; open it in a "
        "spreadsheet program and save it");
    EXPECT_EQ(count("vou"), lines);
    EXPECT_EQ(count("pc"), parties);
}

// Each case gives the origin, the date text, the month and the period expected. A blank date with
// a blank month gives a blank period.
TEST(Period, RulesInOrder)
{
    struct Row {
        const char *origin, *date, *month, *period;
    } rows[] = {
        {"00", "15/01/2014", "01", "00"}, {"00", "15/02/2014", "02", "02"}, {"00", "  /  /    ", "  ", "  "},
        {"95", "31/12/2014", "12", "13"}, {"95", "30/11/2014", "11", "11"}, {"00", "01/12/2014", "12", "12"},
        {"0 ", "15/01/2014", "01", "01"},
    };
    for (const Row& r : rows) EXPECT_EQ(u_vou::periodOf(r.origin, r.date, r.month), r.period) << r.origin << " " << r.date;
}

}  // namespace

}  // namespace testing_u_vou
