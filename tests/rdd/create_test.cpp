// Creating tables: the 38-field work table, read back by an independent
// reader; replacing a file; the create errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/rdd/create.h"
#include "platform/rdd/table.h"
#include "platform/xbase/date.h"
#include "rdd_fixture.h"

namespace {

namespace fs = std::filesystem;
using rddtest::show;

// The work table of the import, field by field.
const std::vector<rdd::FieldSpec> kWorkTable = {
    {"MESV", 'C', 2, 0},    {"T", 'C', 2, 0},       {"VOU", 'N', 4, 0},     {"FECHA", 'D', 8, 0},
    {"CUENTA", 'C', 10, 0}, {"DEBE", 'N', 17, 2},   {"HABER", 'N', 17, 2},  {"MONEDA", 'C', 1, 0},
    {"TC", 'N', 12, 7},     {"DOC", 'C', 2, 0},     {"NUMERO", 'C', 20, 0}, {"FECHAD", 'D', 8, 0},
    {"FECHAV", 'D', 8, 0},  {"CODIGO", 'C', 11, 0}, {"CC", 'C', 10, 0},     {"PRE", 'C', 10, 0},
    {"FE", 'C', 4, 0},      {"GLOSA", 'C', 30, 0},  {"TL", 'C', 1, 0},      {"NETO", 'N', 17, 2},
    {"NETO2", 'N', 17, 2},  {"NETO3", 'N', 17, 2},  {"NETO4", 'N', 17, 2},  {"NETO5", 'N', 17, 2},
    {"IGV", 'N', 17, 2},    {"RDOC", 'C', 2, 0},    {"RNUM", 'C', 20, 0},   {"RFEC", 'D', 8, 0},
    {"SNUM", 'C', 20, 0},   {"SFEC", 'D', 8, 0},    {"RUC", 'C', 11, 0},    {"RS", 'C', 40, 0},
    {"TIPO", 'C', 1, 0},    {"TDOCI", 'C', 1, 0},   {"MPAGO", 'C', 3, 0},   {"APE1", 'C', 20, 0},
    {"APE2", 'C', 20, 0},   {"NOMBRE", 'C', 20, 0},
};

// A value for every field of row r: text "R<r><name>" cut to the width,
// numbers with all their decimals, dates in March 2014.
xbase::Value rowValue(int r, const rdd::FieldSpec& f)
{
    // Each type gets a value that is easy to recognise in another reader's output. For row 1, VOU
    // is 107, TC is 4.1234567, DEBE and the other 17,2 numbers are -1234566.75, and GLOSA is
    // "R1GLOSA". Row 2 gives 207, 5.1234567 and -2469134. Text is cut but not padded, so TL (width
    // 1) gets "R" and MESV gets "R1", and the CSV cells are compared against this unpadded text.
    switch (f.type) {
    case 'N':
        // Width 4 picks out VOU alone and decimals 7 picks out TC alone; every other number is a
        // 17,2 amount, whose .25 and .5 parts survive two decimals exactly.
        if (f.width == 4) return double(100 * r + 7);
        if (f.decimals == 7) return 3.1234567 + r;
        return -1234567.25 * r + 0.5;
    case 'D':
        // The day is the row plus the length of the name, so dates differ across fields: FECHA in
        // row 1 is March 6, and the largest, row 2 with a six-letter name, is March 8.
        return xbase::Date::fromYmd(2014, 3, r + static_cast<int>(f.name.size()));
    default:
        return (std::string("R") + std::to_string(r) + f.name).substr(0, static_cast<size_t>(f.width));
    }
}

// Fixture for the tests below; makeTable, dir_, errors(), clearErrors() and handler_ come from
// rddtest::EngineTest.
class Create : public rddtest::EngineTest {};

TEST_F(Create, WorkTableLayout)
{
    std::string path = makeTable("vouxls", kWorkTable);
    // 32 bytes of table header, 32 per field descriptor, one terminating byte, and one end-of-file
    // mark with no records after it: 32 + 1216 + 1 + 1 = 1250.
    EXPECT_EQ(rddtest::readBytes(path).size(), 32u + 38 * 32 + 1 + 1);  // header and end mark
    auto t = rdd::Table::open(path, {});
    ASSERT_TRUE(t);
    const rdd::TableSchema& s = t->schema();
    // 0x03 is the dBASE III version byte for a table without a memo file.
    EXPECT_EQ(s.version, 0x03);
    // The widths sum to 453 (261 for text, 152 for numbers, 40 for five dates), plus one byte for
    // the deletion flag.
    EXPECT_EQ(s.recordLength, 454);
    EXPECT_EQ(s.headerLength, 32 + 38 * 32 + 1);
    EXPECT_EQ(t->recCount(), 0u);
    ASSERT_EQ(s.fields.size(), kWorkTable.size());
    for (size_t i = 0; i < kWorkTable.size(); ++i) {
        EXPECT_EQ(s.fields[i].name, kWorkTable[i].name);
        EXPECT_EQ(s.fields[i].type, kWorkTable[i].type);
        EXPECT_EQ(s.fields[i].length, kWorkTable[i].width);
        EXPECT_EQ(s.fields[i].decimals, kWorkTable[i].decimals);
    }
    // A blank record: blank text, blank numbers (zero), empty dates.
    ASSERT_TRUE(t->append());
    // The deletion flag is blank as well, so the whole record is spaces.
    EXPECT_EQ(t->recordBytes(), std::string(454, ' '));
    EXPECT_EQ(show(t->fieldGet("VOU")), "N:0");
    EXPECT_EQ(show(t->fieldGet("FECHA")), "D:");
    EXPECT_EQ(show(t->fieldGet("GLOSA")), "C:" + std::string(30, ' '));
}

TEST_F(Create, ReplacesAnExistingFile)
{
    std::string path = makeTable("vouxls", kWorkTable);
    {
        // The block ends the table's lifetime before createTable replaces the file; the row
        // written here makes the zero recCount afterwards show that the old contents are gone.
        auto t = rdd::Table::open(path, {});
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->append());
        ASSERT_TRUE(t->fieldPut("GLOSA", std::string("old row")));
    }
    // A lower-case type and name are accepted, and the date's declared width 0 becomes 8. The
    // reopened schema shows the name upper-cased and a record of 1 + 5 + 8 = 14 bytes.
    ASSERT_TRUE(rdd::createTable(path, {{"name", 'c', 5, 0}, {"when", 'D', 0, 0}}));
    auto t = rdd::Table::open(path, {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->recCount(), 0u);
    ASSERT_EQ(t->fieldCount(), 2);
    EXPECT_EQ(t->fieldName(0), "NAME");
    EXPECT_EQ(t->schema().fields[1].length, 8);
    EXPECT_EQ(t->schema().recordLength, 14);
}

// LibreOffice reads the table we wrote: names, types, widths and values.
TEST_F(Create, WorkTableReadByLibreOffice)
{
    // std::system returns nonzero when the shell's command -v finds no soffice; both skips keep
    // the test from failing on machines without LibreOffice's dBASE support.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "soffice is not installed";
    if (!fs::exists("/usr/lib/libreoffice/program/libdbaselo.so"))
        GTEST_SKIP() << "LibreOffice's dBASE driver (libreoffice-base-drivers) is not installed";
    std::string path = makeTable("vouxls", kWorkTable);
    {
        auto t = rdd::Table::open(path, {});
        ASSERT_TRUE(t);
        // Two full rows from rowValue and a third holding only RS, so the output should have a
        // header plus three data rows.
        for (int r = 1; r <= 2; ++r) {
            ASSERT_TRUE(t->append());
            for (const auto& f : kWorkTable) ASSERT_TRUE(t->fieldPut(f.name, rowValue(r, f))) << f.name;
        }
        ASSERT_TRUE(t->append());  // a third, blank row
        ASSERT_TRUE(t->fieldPut("RS", std::string("Pe\xA4" "a y C\x87" "a")));  // code page 437: n tilde, c cedilla
        // Closed explicitly so everything written reaches the file before another process reads
        // it.
        t->close();
    }
    std::string out = dir_.file("out");
    fs::create_directories(out);
    // A throwaway LibreOffice profile under the temporary folder keeps the conversion away from
    // the user's own profile; in the filter options, 44 and 34 are the character codes of the
    // comma and double quote that the parser below splits on.
    std::string cmd = "cd '" + dir_.path() + "' && soffice -env:UserInstallation=file://" + dir_.file("lo-profile") +
                      " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" + out + "' '" +
                      path + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The output is named after the input file, vouxls.dbf giving vouxls.csv.
    std::string csv = rddtest::readBytes(out + "/vouxls.csv");
    ASSERT_FALSE(csv.empty());

    // Rows of comma-separated cells, quotes around cells with commas.
    std::vector<std::vector<std::string>> rows;
    {
        std::vector<std::string> row;
        std::string cell;
        bool quoted = false;
        // A minimal CSV reader. Inside quotes, a doubled quote is one literal quote, and commas
        // and line ends are kept. Outside quotes, a comma ends the cell, a newline ends the row,
        // and carriage returns are dropped. Header cells such as "DEBE,N,17,2" arrive quoted
        // because they hold commas.
        for (size_t i = 0; i < csv.size(); ++i) {
            char c = csv[i];
            if (quoted) {
                if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') cell += csv[++i];
                else if (c == '"') quoted = false;
                else cell += c;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                row.push_back(cell);
                cell.clear();
            } else if (c == '\n') {
                row.push_back(cell);
                rows.push_back(row);
                row.clear();
                cell.clear();
            } else if (c != '\r') {
                cell += c;
            }
        }
    }
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(rows[0].size(), kWorkTable.size());
    for (size_t i = 0; i < kWorkTable.size(); ++i) {
        const auto& f = kWorkTable[i];
        // The heading each column gets is the name and type, then the width except for dates, then
        // decimals only for numbers, e.g. "FECHA,D", "GLOSA,C,30", "TC,N,12,7".
        std::string head = f.name + "," + f.type;
        if (f.type != 'D') head += "," + std::to_string(f.width);
        if (f.type == 'N') head += "," + std::to_string(f.decimals);
        EXPECT_EQ(rows[0][i], head);
        for (int r = 1; r <= 2; ++r) {
            const std::string& got = rows[static_cast<size_t>(r)][i];
            xbase::Value want = rowValue(r, f);
            if (f.type == 'N') {
                // 1e-7 is the last place TC keeps; the 17,2 amounts are exact in binary.
                EXPECT_NEAR(std::strtod(got.c_str(), nullptr), std::get<double>(want), 1e-7) << f.name;
            } else if (f.type == 'D') {
                xbase::Date d = std::get<xbase::Date>(want);
                // The date as the locale writes it: month first, or ISO.
                char us[16], us2[16], iso[16];
                // Row 1's FECHA, March 6 2014, passes as 03/06/2014, 03/06/14 or 2014-03-06.
                std::snprintf(us, sizeof us, "%02d/%02d/%04d", d.month(), d.day(), d.year());
                std::snprintf(us2, sizeof us2, "%02d/%02d/%02d", d.month(), d.day(), d.year() % 100);
                std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", d.year(), d.month(), d.day());
                EXPECT_TRUE(got == us || got == us2 || got == iso) << f.name << ": " << got;
            } else {
                EXPECT_EQ(got, std::get<std::string>(want)) << f.name;
            }
        }
    }
    // Column 31 is RS; the code page 437 bytes written above come back as the UTF-8 encoding of
    // the same two letters.
    EXPECT_EQ(rows[3][31], "Pe\xC3\xB1" "a y C\xC3\xA7" "a");  // as UTF-8
    // The blank row's two-wide MESV comes out as an empty cell, not as two spaces.
    EXPECT_EQ(rows[3][0], "");
}

// A handler that runs a step of the test before it answers.
class CallbackHandler : public xbase::ErrorHandler {
public:
    // Must be set before the handler is installed; each error raised is passed to it and its
    // answer returned unchanged.
    std::function<xbase::ErrorAnswer(const xbase::RuntimeError&)> f;
    xbase::ErrorAnswer handle(const xbase::RuntimeError& e) override { return f(e); }
};

TEST_F(Create, CreateErrorAllowsRetryAndDefault)
{
    // The folder is missing: "Create error" with the OS code; Retry after
    // the folder appears succeeds.
    std::string path = dir_.file("later/vouxls.dbf");
    CallbackHandler h;
    std::vector<xbase::RuntimeError> seen;
    // The first call makes the missing folder and asks for a retry, so the second attempt at
    // creating the file can succeed.
    h.f = [&](const xbase::RuntimeError& e) {
        seen.push_back(e);
        fs::create_directories(dir_.file("later"));
        return xbase::ErrorAnswer::Retry;
    };
    xbase::setErrorHandler(&h);
    EXPECT_TRUE(rdd::createTable(path, kWorkTable));
    // Restored before any ASSERT can return early, so the global handler never keeps pointing at
    // the local h once it goes out of scope.
    xbase::setErrorHandler(&handler_);
    // One call only: the retried create succeeded without raising again.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].description, "Create error");
    EXPECT_EQ(seen[0].genCode, xbase::EG_CREATE);
    EXPECT_EQ(seen[0].osCode, ENOENT);
    EXPECT_EQ(seen[0].fileName, path);
    EXPECT_TRUE(seen[0].canRetry);
    EXPECT_TRUE(seen[0].canDefault);
    EXPECT_TRUE(rddtest::readBytes(path).size() > 0);

    // The file is held open by another open: Default gives up and leaves it.
    auto held = rdd::Table::open(path, {});
    ASSERT_TRUE(held);
    const std::string before = rddtest::readBytes(path);
    // held stays open through the byte comparison, so the refused create is the only thing that
    // could have changed the file.
    EXPECT_FALSE(rdd::createTable(path, {{"X", 'C', 1, 0}}));
    EXPECT_EQ(errors(), std::vector<std::string>{"Create error"});
    EXPECT_EQ(rddtest::readBytes(path), before);
}

TEST_F(Create, FieldListsThatCannotBeStored)
{
    // An eleven-letter name, an empty one or one with a blank is refused. Names clash without
    // regard to case, so "A" and "a" count as the same. Text of width 0 or 255, a memo field, a
    // number 21 wide, and width 4 carrying 3 decimals are refused too.
    struct Case {
        const char* name;
        std::vector<rdd::FieldSpec> fields;
    } cases[] = {
        {"no fields", {}},
        {"name too long", {{"ELEVENCHARS", 'C', 1, 0}}},
        {"empty name", {{"", 'C', 1, 0}}},
        {"name with a blank", {{"A B", 'C', 1, 0}}},
        {"name twice", {{"A", 'C', 1, 0}, {"a", 'N', 2, 0}}},
        {"memo type", {{"M", 'M', 10, 0}}},
        {"text too wide", {{"A", 'C', 255, 0}}},
        {"text of width 0", {{"A", 'C', 0, 0}}},
        {"number too wide", {{"A", 'N', 21, 0}}},
        {"decimals do not fit", {{"A", 'N', 4, 3}}},
    };
    for (const Case& c : cases) {
        // Errors are cleared per case, so each case must raise exactly one Argument error of its
        // own.
        clearErrors();
        // Every case uses the same path; since none may create it, the existence check stays
        // meaningful for each one.
        std::string path = dir_.file("bad.dbf");
        EXPECT_FALSE(rdd::createTable(path, c.fields)) << c.name;
        EXPECT_EQ(errors(), std::vector<std::string>{"Argument error"}) << c.name;
        EXPECT_FALSE(fs::exists(path)) << c.name;
    }
}

}  // namespace
