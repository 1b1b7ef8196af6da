// Reading workbooks through the spreadsheet server: the kinds in which cell
// values arrive, dates in both date systems, the used range, and sheets
// made by libxlsxwriter and by hand.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <fstream>

#include "ole_test_util.h"
#include "platform/ole/xlsx_scan.h"
#include "platform/rdd/filename.h"

using namespace ole;
using namespace oletest;

namespace {

// In every test of this program, each used range the quick scan finds is
// found by the expat scan too, or the program aborts.
const bool kScansCrossChecked = [] {
    ole::xl::xlsx::setScanCrossCheck(true);
    return true;
}();

xbase::Date ymd(int y, int m, int d) { return xbase::Date::fromYmd(y, m, d); }
Variant dt(int y, int m, int d, int hh, int mm, int ss = 0) {
    return Variant(xbase::DateTime{ymd(y, m, d).julian(), ((hh * 60 + mm) * 60 + ss) * 1000});
}

struct ReadTest : ::testing::Test {
    ScratchDir dir;
    ErrorTrap trap;
    OleAuto app = newExcel();
};

// One workbook made by libxlsxwriter holds a cell per case in column B;
// each row is read back and compared.
TEST_F(ReadTest, CellKindsFromLibxlsxwriterWorkbook) {
    struct Case {
        const char* name;
        std::function<void(lxw_worksheet*, int row, lxw_format* date, lxw_format* dateTime)> write;
        Variant expected;
    };
    const Case cases[] = {
        {"whole number", [](auto* ws, int r, auto*, auto*) { worksheet_write_number(ws, r, 1, 42, nullptr); }, Variant(42.0)},
        {"fraction", [](auto* ws, int r, auto*, auto*) { worksheet_write_number(ws, r, 1, -2.675, nullptr); }, Variant(-2.675)},
        {"11-digit number", [](auto* ws, int r, auto*, auto*) { worksheet_write_number(ws, r, 1, 20512345678, nullptr); }, Variant(20512345678.0)},
        {"text with blanks, tab and line break",
         [](auto* ws, int r, auto*, auto*) { worksheet_write_string(ws, r, 1, "  a\tb\nc  ", nullptr); },
         Variant("  a\tb\nc  ")},
        {"n tilde and euro", [](auto* ws, int r, auto*, auto*) { worksheet_write_string(ws, r, 1, "A\xC3\xB1o \xE2\x82\xAC", nullptr); },
         Variant("A\xA4o ?")},
        {"date", [](auto* ws, int r, auto* d, auto*) {
             lxw_datetime v = {2014, 3, 5, 0, 0, 0};
             worksheet_write_datetime(ws, r, 1, &v, d);
         }, Variant(ymd(2014, 3, 5))},
        {"date with time", [](auto* ws, int r, auto*, auto* d) {
             lxw_datetime v = {2014, 3, 5, 10, 30, 0};
             worksheet_write_datetime(ws, r, 1, &v, d);
         }, dt(2014, 3, 5, 10, 30)},
        {"true", [](auto* ws, int r, auto*, auto*) { worksheet_write_boolean(ws, r, 1, 1, nullptr); }, Variant(true)},
        {"false", [](auto* ws, int r, auto*, auto*) { worksheet_write_boolean(ws, r, 1, 0, nullptr); }, Variant(false)},
        {"empty text formula", [](auto* ws, int r, auto*, auto*) { worksheet_write_formula_str(ws, r, 1, "=\"\"", nullptr, ""); }, Variant("")},
        {"number formula", [](auto* ws, int r, auto*, auto*) { worksheet_write_formula_num(ws, r, 1, "=1+2", nullptr, 3); }, Variant(3.0)},
        {"blank with format", [](auto* ws, int r, auto* d, auto*) { worksheet_write_blank(ws, r, 1, d); }, Variant()},
    };
    std::string path = dir.file("kinds.xlsx");
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_format* dateTime = workbook_add_format(wb);
    format_set_num_format(dateTime, "dd/mm/yyyy hh:mm");
    int row = 0;
    for (const Case& c : cases) {
        worksheet_write_string(ws, row, 0, c.name, nullptr);
        c.write(ws, row, date, dateTime);
        ++row;
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    OleAuto sheet = openActiveSheet(app, path);
    row = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant v = cell(sheet, row, 2);
        EXPECT_EQ(v, c.expected) << v.debugString() << " vs " << c.expected.debugString();
        ++row;
    }
    EXPECT_EQ(usedRows(sheet), static_cast<int>(std::size(cases)));
}

// Hand-made sheets for what libxlsxwriter does not write.
TEST_F(ReadTest, HandMadeCells) {
    struct Case {
        const char* name;
        std::string cellXml;  // the <c> element at B1
        Variant expected;
    };
    const Case cases[] = {
        {"#NULL!", "<c r=\"B1\" t=\"e\"><f>A1 A2</f><v>#NULL!</v></c>", Variant::error(-2146826288)},
        {"#DIV/0!", "<c r=\"B1\" t=\"e\"><v>#DIV/0!</v></c>", Variant::error(-2146826281)},
        {"#VALUE!", "<c r=\"B1\" t=\"e\"><v>#VALUE!</v></c>", Variant::error(-2146826273)},
        {"#REF!", "<c r=\"B1\" t=\"e\"><v>#REF!</v></c>", Variant::error(-2146826265)},
        {"#NAME?", "<c r=\"B1\" t=\"e\"><v>#NAME?</v></c>", Variant::error(-2146826259)},
        {"#NUM!", "<c r=\"B1\" t=\"e\"><v>#NUM!</v></c>", Variant::error(-2146826252)},
        {"#N/A", "<c r=\"B1\" t=\"e\"><v>#N/A</v></c>", Variant::error(-2146826246)},
        {"inline string", "<c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> x </t></is></c>", Variant(" x ")},
        {"inline rich text", "<c r=\"B1\" t=\"inlineStr\"><is><r><t>ab</t></r><r><rPr><b/></rPr><t>cd</t></r></is></c>", Variant("abcd")},
        {"formula text result", "<c r=\"B1\" t=\"str\"><f>A1</f><v>res</v></c>", Variant("res")},
        {"formula empty text, no value", "<c r=\"B1\" t=\"str\"><f>\"\"</f></c>", Variant("")},
        {"boolean formula", "<c r=\"B1\" t=\"b\"><f>TRUE()</f><v>1</v></c>", Variant(true)},
        {"shared string 0", "<c r=\"B1\" t=\"s\"><v>0</v></c>", Variant("plain")},
        {"shared rich text", "<c r=\"B1\" t=\"s\"><v>1</v></c>", Variant("onetwo")},
        {"shared text with phonetic run", "<c r=\"B1\" t=\"s\"><v>2</v></c>", Variant("base")},
        {"escaped CR and underscore", "<c r=\"B1\" t=\"s\"><v>3</v></c>", Variant("a\rb_x0041_")},
        {"empty shared string", "<c r=\"B1\" t=\"s\"><v>4</v></c>", Variant("")},
        {"ISO date cell", "<c r=\"B1\" t=\"d\"><v>2009-05-11</v></c>", Variant(ymd(2009, 5, 11))},
        {"ISO date-time cell", "<c r=\"B1\" t=\"d\"><v>2009-05-07T11:01:02</v></c>", dt(2009, 5, 7, 11, 1, 2)},
        {"custom date format", "<c r=\"B1\" s=\"1\"><v>41703</v></c>", Variant(ymd(2014, 3, 5))},
        {"quoted d is no date", "<c r=\"B1\" s=\"2\"><v>41703</v></c>", Variant(41703.0)},
        {"built-in 14", "<c r=\"B1\" s=\"3\"><v>41703.5</v></c>", dt(2014, 3, 5, 12, 0)},
        {"time only 45", "<c r=\"B1\" s=\"4\"><v>0.25</v></c>", dt(1899, 12, 30, 6, 0)},
        {"elapsed hours", "<c r=\"B1\" s=\"5\"><v>1.5</v></c>", dt(1900, 1, 1, 12, 0)},
        {"accounting format is no date", "<c r=\"B1\" s=\"6\"><v>12.5</v></c>", Variant(12.5)},
        {"1900: serial 59", "<c r=\"B1\" s=\"3\"><v>59</v></c>", Variant(ymd(1900, 2, 28))},
        {"1900: serial 60 (29 Feb 1900)", "<c r=\"B1\" s=\"3\"><v>60</v></c>", Variant(60.0)},
        {"1900: serial 61", "<c r=\"B1\" s=\"3\"><v>61</v></c>", Variant(ymd(1900, 3, 1))},
        {"1900: serial 1", "<c r=\"B1\" s=\"3\"><v>1</v></c>", Variant(ymd(1900, 1, 1))},
        {"time rounding to the millisecond", "<c r=\"B1\" s=\"3\"><v>41703.999999999</v></c>", Variant(ymd(2014, 3, 6))},
        {"negative date serial", "<c r=\"B1\" s=\"3\"><v>-1</v></c>", Variant(-1.0)},
    };
    const std::string shared =
        "<si><t>plain</t></si>"
        "<si><r><t>one</t></r><r><rPr><i/></rPr><t>two</t></r></si>"
        "<si><t>base</t><rPh sb=\"0\" eb=\"1\"><t>phon</t></rPh><phoneticPr fontId=\"1\"/></si>"
        "<si><t>a_x000D_b_x005F_x0041_</t></si>"
        "<si><t/></si>";
    const std::string xfs =
        "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"14\"/><xf numFmtId=\"45\"/>"
        "<xf numFmtId=\"166\"/><xf numFmtId=\"167\"/>";
    const std::string fmts =
        "<numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"0&quot; d&quot;\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"[h]:mm:ss\"/>"
        "<numFmt numFmtId=\"167\" formatCode=\"_-* #,##0.00\\ &quot;z&#322;&quot;_-;\\-* #,##0.00\\ &quot;z&#322;&quot;_-\"/>";
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("hand" + std::to_string(i++) + ".xlsx");
        writeZip(path, xlsxParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c>" + c.cellXml + "</row>", shared, xfs, fmts));
        OleAuto sheet = openActiveSheet(app, path);
        Variant v = cell(sheet, 1, 2);
        EXPECT_EQ(v, c.expected) << v.debugString() << " vs " << c.expected.debugString();
    }
}

TEST_F(ReadTest, Date1904System) {
    std::string path = dir.file("d1904.xlsx");
    writeZip(path, xlsxParts("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>42735</v></c><c r=\"B1\" s=\"1\"><v>0</v></c></row>",
                             "", "<xf numFmtId=\"14\"/>", "", "<workbookPr date1904=\"true\"/>"));
    OleAuto sheet = openActiveSheet(app, path);
    EXPECT_EQ(cell(sheet, 1, 1), Variant(ymd(2021, 1, 1)));
    EXPECT_EQ(cell(sheet, 1, 2), Variant(ymd(1904, 1, 1)));
}

// The used range starts at the first used row: rows 2..10 count 9 rows,
// and Cells() keeps absolute coordinates.
TEST_F(ReadTest, UsedRangeStartsAtFirstUsedRow) {
    std::string rows;
    for (int r = 2; r <= 10; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
                "</v></c></row>";
    // A styled empty cell further right widens the range but adds no row.
    rows.insert(rows.size() - 6, "<c r=\"D10\" s=\"1\"/>");
    std::string path = dir.file("row2.xlsx");
    writeZip(path, xlsxParts(rows, "", "<xf numFmtId=\"2\"/>"));
    OleAuto sheet = openActiveSheet(app, path);
    OleAuto used = sheet.getObject("USEDRANGE");
    EXPECT_EQ(used.getObject("ROWS").get("COUNT").integer(), 9);
    EXPECT_EQ(used.getObject("COLUMNS").get("COUNT").integer(), 4);
    EXPECT_EQ(used.get("ROW").integer(), 2);
    EXPECT_TRUE(cell(sheet, 1, 1).isEmpty());
    EXPECT_EQ(cell(sheet, 2, 1), Variant(2.0));
    EXPECT_EQ(cell(sheet, 10, 1), Variant(10.0));
    EXPECT_TRUE(cell(sheet, 10, 4).isEmpty());
}

TEST_F(ReadTest, EmptySheetHasOneUsedRow) {
    std::string path = dir.file("empty.xlsx");
    writeZip(path, xlsxParts(""));
    EXPECT_EQ(usedRows(openActiveSheet(app, path)), 1);
}

// Rows and cells without r attributes take their places from their order.
TEST_F(ReadTest, CellsWithoutReferences) {
    std::string path = dir.file("noref.xlsx");
    writeZip(path, xlsxParts("<row><c><v>1</v></c><c><v>2</v></c></row><row><c t=\"inlineStr\"><is><t>x</t></is></c>"
                             "<c r=\"C2\"><v>3</v></c><c><v>4</v></c></row>"));
    OleAuto sheet = openActiveSheet(app, path);
    EXPECT_EQ(cell(sheet, 1, 1), Variant(1.0));
    EXPECT_EQ(cell(sheet, 1, 2), Variant(2.0));
    EXPECT_EQ(cell(sheet, 2, 1), Variant("x"));
    EXPECT_EQ(cell(sheet, 2, 3), Variant(3.0));
    EXPECT_EQ(cell(sheet, 2, 4), Variant(4.0));
}

TEST_F(ReadTest, ActiveSheetIsTheWorkbooksActiveTab) {
    auto parts = xlsxParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    parts["xl/workbook.xml"] = std::string("<workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs +
                               "\"><bookViews><workbookView activeTab=\"1\"/></bookViews><sheets>"
                               "<sheet name=\"First\" sheetId=\"1\" r:id=\"rId1\"/>"
                               "<sheet name=\"Second\" sheetId=\"2\" r:id=\"rId9\"/></sheets></workbook>";
    parts["xl/_rels/workbook.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"/xl/worksheets/other.xml\"/>"
        "</Relationships>";
    parts["xl/worksheets/other.xml"] = std::string("<x:worksheet xmlns:x=\"") + kMainNs +
                                       "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    std::string path = dir.file("tabs.xlsx");
    writeZip(path, parts);
    OleAuto sheet = openActiveSheet(app, path);
    EXPECT_EQ(sheet.get("NAME").text(), "Second");
    EXPECT_EQ(cell(sheet, 1, 1), Variant(2.0));
    OleAuto first = app.getObject("ACTIVEWORKBOOK").getObject("WORKSHEETS", {1});
    EXPECT_EQ(cell(first, 1, 1), Variant(1.0));
}

// Open without extension: .xlsx first, then .xls; the name's case does not
// matter; a DOS path on the current drive maps to the root.
TEST_F(ReadTest, OpenResolvesDosPathAndExtension) {
    writeZip(dir.file("VOU.XLSX"), xlsxParts("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>"));
    std::string dos = "C:" + dir.path() + "/vou";
    for (char& c : dos)
        if (c == '/') c = '\\';
    OleAuto sheet = openActiveSheet(app, dos);
    EXPECT_EQ(cell(sheet, 1, 1), Variant(5.0));

    // At the root of a drive the path has two backslashes before vou.
    rdd::setDriveRoot('E', dir.path());
    rdd::setCurrentDrive('E');
    sheet = openActiveSheet(app, "E:\\\\vou");
    rdd::resetDriveMap();
    EXPECT_EQ(cell(sheet, 1, 1), Variant(5.0));
    // A drive that is not mapped names no file.
    auto e = trap.run([&] { openActiveSheet(app, "F:\\vou"); });
    ASSERT_TRUE(e);
    EXPECT_NE(e->description.find("cannot be found"), std::string::npos);
}

TEST_F(ReadTest, CellsReadInAnyOrderAndAfterChanges) {
    // Cells are served from the file as it is read forward; rows given out
    // of order are kept in memory instead. Either way every read order, a
    // whole-range read and a change with SaveAs see the same cells: the
    // last cell given for a position, own texts, columns out of order.
    const std::string row1 = "<row r=\"1\"><c r=\"B1\"><v>2</v></c><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>";
    const std::string row3 = "<row r=\"3\"><c r=\"A3\"><v>5</v></c><c r=\"C3\" t=\"str\"><f>x</f><v>t3</v></c>"
                             "<c r=\"A3\"><v>6</v></c></row>";
    const std::string row4 = "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>d</t></is></c><c r=\"B4\" t=\"s\"><v>0</v></c></row>";
    struct Probe { int row, col; Variant v; };
    const std::vector<Probe> probes = {
        {1, 1, Variant("a")}, {1, 2, Variant(2.0)}, {2, 1, Variant()}, {3, 1, Variant(6.0)},
        {3, 2, Variant()}, {3, 3, Variant("t3")}, {4, 1, Variant("d")}, {4, 2, Variant("sh")}, {9, 1, Variant()},
    };
    const std::pair<const char*, std::string> sheets[] = {{"in order", row1 + row3 + row4},
                                                          {"out of order", row4 + row1 + row3}};
    int i = 0;
    for (const auto& [name, data] : sheets) {
        SCOPED_TRACE(name);
        std::string path = dir.file("order" + std::to_string(i++) + ".xlsx");
        writeZip(path, xlsxParts(data, "<si><t>sh</t></si>"));
        OleAuto sheet = openActiveSheet(app, path);
        EXPECT_EQ(usedRows(sheet), 4);
        auto check = [&](const Probe& p) {
            EXPECT_EQ(cell(sheet, p.row, p.col), p.v) << p.row << "," << p.col;
        };
        for (const Probe& p : probes) check(p);
        for (auto it = probes.rbegin(); it != probes.rend(); ++it) check(*it);
        check(probes[6]);
        check(probes[0]);
        Variant all = sheet.getObject("RANGE", {"A1:C4"}).get("VALUE");
        ASSERT_TRUE(all.array());
        EXPECT_EQ(all.array()->items[0], Variant("a"));
        EXPECT_EQ(all.array()->items[2 * 3 + 2], Variant("t3"));
        EXPECT_EQ(all.array()->items[3 * 3 + 0], Variant("d"));
        sheet.getObject("CELLS", {2, 1}).put("VALUE", Variant("new"));
        for (const Probe& p : probes)
            if (p.row != 2) check(p);
        std::string saved = dir.file("saved" + std::to_string(i) + ".xlsx");
        app.getObject("ACTIVEWORKBOOK").call("SAVEAS", {Variant(saved)});
        OleAuto again = openActiveSheet(app, saved);
        EXPECT_EQ(cell(again, 2, 1), Variant("new"));
        EXPECT_EQ(cell(again, 3, 1), Variant(6.0));
        EXPECT_EQ(cell(again, 4, 1), Variant("d"));
        EXPECT_EQ(cell(again, 4, 2), Variant("sh"));
    }
}

TEST_F(ReadTest, SharedTextsReachEveryAskAndOutliveTheWorkbook) {
    // Texts of the workbook's table come short, long (shared, not copied),
    // and converted to code page 437; each is asked again and again, by
    // single cells and by a range, and the values stay whole after the
    // workbook is closed and the server has quit.
    const std::string longAscii = "Razon social de la empresa 123";
    const std::string shared = "<si><t>ab</t></si><si><t>" + longAscii +
                               "</t></si><si><t>A\xC3\xB1o contable de la compa\xC3\xB1\xC3\xAD" "a \xE2\x82\xAC</t></si>"
                               "<si><t>\xC3\xB1</t></si>";
    const Variant expected[] = {Variant("ab"), Variant(longAscii),
                                Variant("A\xA4o contable de la compa\xA4\xA1" "a ?"), Variant("\xA4")};
    std::string rows;
    for (int r = 1; r <= 3; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 4; ++c)
            rows += "<c r=\"" + std::string(1, char('A' + c)) + std::to_string(r) + "\" t=\"s\"><v>" +
                    std::to_string(c) + "</v></c>";
        rows += "</row>";
    }
    // Texts 4 to 259 take the places of texts converted before: row 4 asks
    // text 259 and text 3 in turns.
    std::string more;
    for (int i = 4; i < 260; ++i) more += "<si><t>\xC3\xB1" + std::to_string(i) + "</t></si>";
    rows += "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>259</v></c><c r=\"B4\" t=\"s\"><v>3</v></c>"
            "<c r=\"C4\" t=\"s\"><v>259</v></c></row>";
    std::string path = dir.file("texts.xlsx");
    writeZip(path, xlsxParts(rows, shared + more));
    std::vector<Variant> kept;
    {
        OleAuto sheet = openActiveSheet(app, path);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int ask = 0; ask < 2; ++ask) {
                    kept.push_back(cell(sheet, r, c));
                    EXPECT_EQ(kept.back(), expected[c - 1]) << r << "," << c;
                    EXPECT_TRUE(kept.back().isText());
                }
        for (int c : {1, 2, 3, 2, 1}) EXPECT_EQ(cell(sheet, 4, c), c == 2 ? expected[3] : Variant("\xA4" "259")) << c;
        Variant all = sheet.getObject("RANGE", {"A1:D3"}).get("VALUE");
        ASSERT_TRUE(all.array());
        for (size_t i = 0; i < all.array()->items.size(); ++i) EXPECT_EQ(all.array()->items[i], expected[i % 4]) << i;
        kept.push_back(all);
        app.getObject("ACTIVEWORKBOOK").call("CLOSE");
    }
    app.call("QUIT");
    app = OleAuto();
    for (size_t i = 0; i + 1 < kept.size(); ++i) EXPECT_EQ(kept[i], expected[i / 2 % 4]) << i;
    EXPECT_EQ(kept.back().array()->items[5], expected[1]);
}

TEST_F(ReadTest, StreamedRowsKeepEveryValue) {
    // 100,000 rows: read back the first, a middle and the last row.
    std::string path = dir.file("big.xlsx");
    lxw_workbook_options opt = {LXW_TRUE, nullptr, LXW_FALSE};
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &opt);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (int r = 0; r < 100000; ++r) {
        worksheet_write_number(ws, r, 0, r + 1, nullptr);
        worksheet_write_string(ws, r, 1, ("row " + std::to_string(r + 1)).c_str(), nullptr);
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    OleAuto sheet = openActiveSheet(app, path);
    EXPECT_EQ(usedRows(sheet), 100000);
    EXPECT_EQ(cell(sheet, 1, 1), Variant(1.0));
    EXPECT_EQ(cell(sheet, 50000, 2), Variant("row 50000"));
    EXPECT_EQ(cell(sheet, 100000, 1), Variant(100000.0));
    EXPECT_EQ(cell(sheet, 2, 2), Variant("row 2"));
    for (int r = 99990; r <= 100001; ++r)
        EXPECT_EQ(cell(sheet, r, 1), r <= 100000 ? Variant(double(r)) : Variant()) << r;
    // The rows are read ahead while the caller works; closing the workbook
    // or quitting while they are, or after only its used range was asked,
    // stops the reading.
    sheet = openActiveSheet(app, path);
    EXPECT_EQ(cell(sheet, 3, 2), Variant("row 3"));
    app.getObject("WORKBOOKS").call("CLOSE");
    sheet = openActiveSheet(app, path);
    EXPECT_EQ(usedRows(sheet), 100000);
    app.getObject("WORKBOOKS").call("CLOSE");
    sheet = openActiveSheet(app, path);
    EXPECT_EQ(cell(sheet, 70000, 2), Variant("row 70000"));
    EXPECT_EQ(cell(sheet, 10, 2), Variant("row 10"));  // an earlier row starts again
    app.call("QUIT");
}

// The process's threads, as the kernel counts them.
int threads() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

// Many sheets read at once (here twelve naming one part) keep only a few
// reader threads; a sheet whose thread was stopped reads from the start
// again when asked.
TEST_F(ReadTest, ManySheetsKeepFewReaderThreads) {
    std::string rows;
    for (int r = 1; r <= 20000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
                "</v></c></row>";
    auto parts = xlsxParts(rows);
    std::string sheets, rels;
    for (int i = 1; i <= 12; ++i) {
        sheets += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rS" +
                  std::to_string(i) + "\"/>";
        rels += "<Relationship Id=\"rS" + std::to_string(i) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\""
                " Target=\"worksheets/sheet1.xml\"/>";
    }
    std::string& wbXml = parts["xl/workbook.xml"];
    wbXml.replace(wbXml.find("<sheets>"), wbXml.find("</sheets>") - wbXml.find("<sheets>"), "<sheets>" + sheets);
    std::string& relXml = parts["xl/_rels/workbook.xml.rels"];
    relXml.insert(relXml.find("</Relationships>"), rels);
    std::string path = dir.file("sheets.xlsx");
    writeZip(path, parts);

    const int before = threads();
    app.getObject("WORKBOOKS").call("OPEN", {Variant(path)});
    {
        OleAuto all = app.getObject("ACTIVEWORKBOOK").getObject("WORKSHEETS");
        ASSERT_EQ(all.get("COUNT").integer(), 12);
        auto sheetAt = [&](int i) { return all.getObject("ITEM", {Variant(i)}); };
        for (int i = 1; i <= 12; ++i) {
            OleAuto sheet = sheetAt(i);
            EXPECT_EQ(usedRows(sheet), 20000);
            EXPECT_EQ(cell(sheet, 2, 1), Variant(2.0));
        }
        EXPECT_LE(threads() - before, 2 * 4);  // a thread reading rows and one inflating, per sheet
        EXPECT_EQ(cell(sheetAt(1), 3, 1), Variant(3.0));
        EXPECT_EQ(cell(sheetAt(12), 19999, 1), Variant(19999.0));
    }
    app.getObject("WORKBOOKS").call("CLOSE");
    EXPECT_EQ(threads(), before);  // closed, the workbook's threads are gone
}

}  // namespace

namespace {

// The error a call raised, "" when none.
std::string failureOf(ErrorTrap& trap, const std::function<void()>& f) {
    auto e = trap.run(f);
    if (!e) return "";
    EXPECT_EQ(e->subsystem, "WINOLE");
    EXPECT_EQ(e->subCode, 1007);
    return e->description;
}

}  // namespace

// A formula stored without its result is no empty cell: reading it fails
// with the file and the first such cell. An empty text result is a result;
// so is a stored number, unless the writer left every formula to be
// computed on opening and stored the 0 that libraries put in its place.
TEST_F(ReadTest, FormulasWithoutResults) {
    const std::string recompute = "<calcPr fullCalcOnLoad=\"1\"/>";
    struct Case {
        const char* name;
        std::string cellXml;  // at row 2
        std::string calcPr;
        const char* failingCell;  // nullptr: reads `expected`
        Variant expected;
    };
    const Case cases[] = {
        {"no value", "<c r=\"E2\"><f>A1+1</f></c>", "", "E2", Variant()},
        {"empty value", "<c r=\"C2\"><f>A1+1</f><v></v></c>", "", "C2", Variant()},
        {"shared formula", "<c r=\"D2\"><f t=\"shared\" si=\"0\"/></c>", "", "D2", Variant()},
        {"logical without value", "<c r=\"B2\" t=\"b\"><f>TRUE()</f></c>", "", "B2", Variant()},
        {"library's 0 when computing is left to opening", "<c r=\"E2\"><f>A1+1</f><v>0</v></c>", recompute, "E2",
         Variant()},
        {"0 computed", "<c r=\"A2\"><f>A1-A1</f><v>0</v></c>", "", nullptr, Variant(0.0)},
        {"result given when computing is left to opening", "<c r=\"A2\"><f>1+2</f><v>3</v></c>", recompute, nullptr,
         Variant(3.0)},
        {"empty text result", "<c r=\"A2\" t=\"str\"><f>\"\"</f><v></v></c>", recompute, nullptr, Variant("")},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("formula" + std::to_string(i++) + ".xlsx");
        auto parts = xlsxParts("<row r=\"1\"><c r=\"A1\"><v>7</v></c></row><row r=\"2\">" + c.cellXml + "</row>");
        if (!c.calcPr.empty()) {
            std::string& wbXml = parts["xl/workbook.xml"];
            wbXml.insert(wbXml.find("</workbook>"), c.calcPr);
        }
        writeZip(path, parts);
        OleAuto sheet = openActiveSheet(app, path);
        EXPECT_EQ(cell(sheet, 1, 1), Variant(7.0));  // the rows before it read
        Variant got;
        std::string err = failureOf(trap, [&] { got = cell(sheet, 2, 1); });
        if (c.failingCell) {
            EXPECT_EQ(err, fs::path(path).filename().string() + " holds formulas whose results were never computed: cell " +
                               c.failingCell + "; open it in a spreadsheet program and save it (0x800A03EC)");
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(got, c.expected);
        }
    }
}

// A sheet that turns out damaged past its first rows: the rows before the
// damage read as they are, and the damage raises the error with its reason
// instead of reading as the sheet's end.
TEST_F(ReadTest, DamagePastTheFirstRowsIsAnError) {
    std::string rows;
    for (int r = 1; r <= 3000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
                "</v></c><c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
    const std::string late = "<row r=\"3001\">";
    struct Case {
        const char* name;
        std::string sheetData;  // after the 3000 good rows
        bool truncate;          // the sheet's XML cut short instead
        const char* reason;
    };
    const Case cases[] = {
        {"bad number", late + "<c r=\"A3001\"><v>1x</v></c></row>", false, "the number \"1x\" is not valid"},
        {"shared text that is not there", late + "<c r=\"A3001\" t=\"s\"><v>9</v></c></row>", false,
         "a shared text that does not exist"},
        {"XML cut short", "", true, "not well-formed XML"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("damaged" + std::to_string(i++) + ".xlsx");
        auto parts = xlsxParts(rows + c.sheetData, "<si><t>s</t></si>");
        if (c.truncate) {
            std::string& xml = parts["xl/worksheets/sheet1.xml"];
            xml.resize(xml.size() - 40);
        }
        writeZip(path, parts);
        OleAuto sheet = openActiveSheet(app, path);
        EXPECT_EQ(cell(sheet, 5, 1), Variant(5.0));
        EXPECT_EQ(cell(sheet, 2999, 2), Variant("s"));
        std::string err = failureOf(trap, [&] { cell(sheet, 3005, 1); });
        EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // Read as one range it fails too, and leaves the cells readable as before.
        err = failureOf(trap, [&] { sheet.getObject("RANGE", {Variant("A1:B2")}).get("VALUE"); });
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(cell(sheet, 6, 1), Variant(6.0));
        EXPECT_NE(failureOf(trap, [&] { cell(sheet, 3005, 1); }).find(c.reason), std::string::npos);
        // Asked for its used range, the sheet fails the same way.
        OleAuto again = openActiveSheet(app, path);
        err = failureOf(trap, [&] { usedRows(again); if (!c.truncate) cell(again, 3001, 1); });
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

// Rows out of order: found before any cell was served, the sheet is read
// into memory and served right; found after, reading fails rather than
// serve rows that may be incomplete.
TEST_F(ReadTest, RowsOutOfOrderFoundLateFail) {
    std::string rows;
    for (int r = 1; r <= 5000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
                "</v></c></row>";
    rows += "<row r=\"7\"><c r=\"B7\"><v>77</v></c></row>";
    std::string path = dir.file("late.xlsx");
    writeZip(path, xlsxParts(rows));

    OleAuto sheet = openActiveSheet(app, path);
    EXPECT_EQ(usedRows(sheet), 5000);  // the used range reads it all first
    EXPECT_EQ(cell(sheet, 7, 2), Variant(77.0));

    sheet = openActiveSheet(app, path);
    EXPECT_EQ(cell(sheet, 1, 1), Variant(1.0));
    std::string err = failureOf(trap, [&] { cell(sheet, 4999, 1); });
    EXPECT_NE(err.find("out of order: row 7 follows row 5000"), std::string::npos) << err;
}
