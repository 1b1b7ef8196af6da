// Writing through the spreadsheet server: the voucher template's calls,
// what the grid export needs, and showing a never-saved workbook.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>

#include "ole_test_util.h"

using namespace ole;
using namespace oletest;

namespace {

// Holds the 37 header texts with their padding spaces; the width check uses strlen of each entry,
// so the trailing spaces count toward the expected width.
const char* const kHeaders[37] = {
    "Origen", "Num.Voucher", "Fecha    ", "Cuenta   ", "Monto Debe", "Monto Haber", "Moneda S/D ",
    "T.Cambio", "Doc", "Num.Doc     ", "Fec.Doc     ", "Fec.Ven    ", "Cod.Prov.Clie", "C.Costo",
    "Presupuesto", "F.Efectivo", "Glosa     ", "Libro C/V/R", "Mto.Neto 1", "Mto.Neto 2", "Mto.Neto 3",
    "Mto.Neto 4", "Mto.Neto 5", "Mto.IGV   ", "Ref.Doc", "Ref.Num.Doc", "Ref.Fecha", "D.Numero", "D.Fecha",
    "RUC        ", "R.Social", "Tipo", "Tip.Doc.Iden", "Medio de Pago", "Apellido 1   ", "Apellido 2   ",
    "Nombre       "};

// Turns a 1-based column number into letters by bijective base 26. For 28: (28-1)%26 = 1 gives
// 'B', then c = 27/26 = 1 gives 'A', so the result is "AB". 26 gives "Z", and 0 or less gives "".
std::string letters(int c) {
    std::string s;
    for (; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// Writes a POSIX path in the template's drive-letter form: "/x/vou" becomes "C:\x\vou". The tests
// count on the server resolving it back to the scratch folder.
std::string dosPath(const fs::path& p) {
    std::string s = "C:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// The column widths a sheet part declares, by column number.
std::map<int, double> columnWidths(const std::string& sheetXml) {
    std::map<int, double> out;
    // Matches only when min, max and width appear in that order. A col element with its attributes
    // in another order is skipped, and its columns are then missing from the map.
    std::regex col("<col min=\"(\\d+)\" max=\"(\\d+)\" width=\"([0-9.]+)\"");
    for (auto it = std::sregex_iterator(sheetXml.begin(), sheetXml.end(), col); it != std::sregex_iterator(); ++it)
        for (int c = std::stoi((*it)[1]); c <= std::stoi((*it)[2]); ++c) out[c] = std::stod((*it)[3]);
    return out;
}

// command -v exits 0 only when soffice is on the PATH.
bool haveSoffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

// LibreOffice's CSV of the first sheet of path ("" when it fails).
std::string libreOfficeCsv(const ScratchDir& dir, const std::string& path) {
    // The profile lives in the scratch folder, so the conversion uses its own LibreOffice profile.
    // The filter's 44 and 34 are the ASCII codes of comma and double quote, which the expected
    // line at 300 is built with. A failed or hung conversion (timeout 120) yields "".
    std::string out = dir.file("lo-out");
    std::string cmd = "timeout 120 soffice --headless -env:UserInstallation=file://" + dir.file("lo-profile") +
                      " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir '" + out + "' '" + path +
                      "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return "";
    return readFile(out + "/" + fs::path(path).stem().string() + ".csv");
}

// Members are built in declaration order, so each test gets its own scratch folder, an error trap
// and a fresh server.
struct WriteTest : ::testing::Test {
    ScratchDir dir;
    ErrorTrap trap;
    OleAuto app = newExcel();
};

// The template's calls, in the template's order and spelling.
TEST_F(WriteTest, VoucherTemplateWritesHeadersAndWidths) {
    OleAuto book = app.getObject("WORKBOOKS").callObject("ADD");
    OleAuto sheet = book.getObject("WORKSHEETS", {1});
    for (int c = 1; c <= 37; ++c) sheet.getObject("RANGE", {letters(c) + "1"}).put("VALUE", Variant(kHeaders[c - 1]));
    for (int c = 1; c <= 37; ++c) {
        OleAuto column = sheet.getObject("COLUMNS", {c});
        if (c == 29) column.put("COLUMNWIDTH", Variant(40));
        else column.call("AUTOFIT");
    }
    // The path has no extension. The checks below expect the server to add ".xlsx" and to leave no
    // file named plain "vou".
    book.call("SAVEAS", {Variant(dosPath(fs::path(dir.path()) / "vou"))});
    app.put("VISIBLE", Variant(true));
    app.call("QUIT");

    std::string path = dir.file("vou.xlsx");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir.file("vou")));

    // Column widths as stored: fitted columns as wide as their header in
    // characters, column 29 at 40 (the file format adds its fixed padding).
    std::map<int, double> widths = columnWidths(zipEntry(path, "xl/worksheets/sheet1.xml"));
    for (int c = 1; c <= 37; ++c) {
        SCOPED_TRACE(c);
        // Fitted columns are expected as wide as their header in characters. "Fecha    " has 9
        // characters, so 9 + 0.7109375 = 9.7109375.
        double want = c == 29 ? 40 : static_cast<double>(std::strlen(kHeaders[c - 1]));
        ASSERT_TRUE(widths.count(c));
        EXPECT_NEAR(widths[c], want + 0.7109375, 1e-6);
    }

    // Read back by the server: exactly the 37 headers in row 1 and nothing else.
    OleAuto app2 = newExcel();
    // A second server instance reads the saved file, so the values come from disk and not from the
    // first instance's memory.
    OleAuto back = openActiveSheet(app2, dosPath(fs::path(dir.path()) / "vou"));
    EXPECT_EQ(usedRows(back), 1);
    EXPECT_EQ(back.getObject("USEDRANGE").getObject("COLUMNS").get("COUNT").integer(), 37);
    for (int c = 1; c <= 37; ++c) EXPECT_EQ(cell(back, 1, c), Variant(kHeaders[c - 1])) << c;

    // And by LibreOffice, blanks at the ends included.
    if (!haveSoffice()) GTEST_SKIP() << "LibreOffice is not installed";
    std::string csv = libreOfficeCsv(dir, path);
    ASSERT_FALSE(csv.empty());
    std::string want;
    // Builds "\"Origen\",\"Num.Voucher\",..." with every field quoted and its spaces kept. Only
    // the first CSV line is compared.
    for (int c = 0; c < 37; ++c) want += (c ? ",\"" : "\"") + std::string(kHeaders[c]) + "\"";
    EXPECT_EQ(csv.substr(0, csv.find('\n')), want);
}

// What the grid export does: text-formatted columns, rows pasted from the
// clipboard text, bold, a medium line, fitted columns, the first row frozen.
TEST_F(WriteTest, ExportLikeWorkbook) {
    // Holds two rows ended by CRLF, each with a trailing tab. The first row carries a UTF-8
    // two-byte letter that the check at 348 expects back as a single byte.
    std::string clipboard = "001\t2.50\tA\xC3\xB1o\t\r\n002\t-3\t \"q\"\t\r\n";
    // Both hooks capture locals by reference, so they are reset at 337-338 before those locals go
    // out of scope.
    setClipboardTextHook([&] { return std::optional<std::string>(clipboard); });
    std::vector<std::string> shown;
    setShowWorkbookHook([&](const std::string& p) { shown.push_back(p); });
    ::setenv("TEMP", dir.path().c_str(), 1);

    app.put("SCREENUPDATING", Variant(false));
    OleAuto book = app.getObject("WORKBOOKS").callObject("ADD");
    OleAuto sheet = app.getObject("ACTIVESHEET");
    const char* headers[] = {"Codigo", "Monto", "Nombre"};
    for (int c = 1; c <= 3; ++c) {
        sheet.getObject("CELLS", {1, c}).put("VALUE", Variant(headers[c - 1]));
        // "@" sets the column to text, which keeps the pasted "001" and "2.50" as text, as checked
        // at 346-347.
        sheet.getObject("COLUMNS", {c}).put("NUMBERFORMAT", Variant("@"));
    }
    OleAuto header = sheet.getObject("RANGE", {Variant("A1:C1")});
    // Together with 328 and 330, this produces the medium bottom and top lines and the centred
    // alignment that the styles checks at 360-362 look for.
    header.getObject("BORDERS", {9}).put("WEIGHT", Variant(-4138));
    sheet.getObject("RANGE", {Variant("A2")}).call("SELECT");
    // PASTE with no destination pastes at the selection (A2), so the clipboard rows land in rows 2
    // and 3.
    sheet.call("PASTE");
    sheet.getObject("ROWS", {1}).getObject("FONT").put("BOLD", Variant(true));
    // Row 4 gets only formatting. The used-rows check at 350 still expects 3, so formatted but
    // empty cells do not count as used.
    OleAuto below = sheet.getObject("RANGE", {Variant("A4:C4")});
    below.getObject("FONT").put("BOLD", Variant(true));
    below.getObject("BORDERS", {8}).put("WEIGHT", Variant(-4138));
    sheet.getObject("COLUMNS").call("AUTOFIT");
    sheet.getObject("CELLS").put("VERTICALALIGNMENT", Variant(-4108));
    sheet.getObject("RANGE", {Variant("A1")}).call("SELECT");
    OleAuto window = app.getObject("ACTIVEWINDOW");
    // SPLITROW then FREEZEPANES yields the frozen pane with ySplit 1 and top-left A2 that is
    // checked at 353.
    window.put("SPLITROW", Variant(1));
    window.put("FREEZEPANES", Variant(true));
    app.put("SCREENUPDATING", Variant(true));
    // Making the never-saved workbook visible calls the show hook once with a file under TEMP,
    // which points at the scratch folder.
    app.put("VISIBLE", Variant(true));
    setClipboardTextHook(nullptr);
    setShowWorkbookHook(nullptr);
    ::unsetenv("TEMP");

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(fs::path(shown[0]).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(fs::path(shown[0]).extension(), ".xlsx");

    // The pasted texts kept as text in the text-formatted columns.
    EXPECT_EQ(cell(sheet, 2, 1), Variant("001"));
    EXPECT_EQ(cell(sheet, 2, 2), Variant("2.50"));
    EXPECT_EQ(cell(sheet, 2, 3), Variant("A\xA4o"));
    EXPECT_EQ(cell(sheet, 3, 3), Variant(" \"q\""));
    EXPECT_EQ(usedRows(sheet), 3);

    std::string xml = zipEntry(shown[0], "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
              std::string::npos) << xml;
    std::map<int, double> widths = columnWidths(xml);
    // Column 1 holds "Codigo", "001" and "002". The widest is 6 characters, giving 6.7109375.
    EXPECT_NEAR(widths[1], 6 + 0.7109375, 1e-6);  // "Codigo"
    // Bold on the whole of row 1 is stored as a row format.
    EXPECT_NE(xml.find("customFormat=\"1\""), std::string::npos) << "row 1 carries its bold format";
    std::string styles = zipEntry(shown[0], "xl/styles.xml");
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
    EXPECT_NE(styles.find("<bottom style=\"medium\">"), std::string::npos);
    EXPECT_NE(styles.find("<top style=\"medium\">"), std::string::npos);
    EXPECT_NE(styles.find("vertical=\"center\""), std::string::npos);

    // The shown file reads back with the same values.
    OleAuto back = openActiveSheet(newExcel(), shown[0]);
    EXPECT_EQ(cell(back, 3, 1), Variant("002"));
    EXPECT_EQ(cell(back, 1, 3), Variant("Nombre"));
}

// A workbook made visible unsaved is written to TEMP, else TMP, each only
// when it names a folder that exists, else to the system's folder: a TEMP
// naming a missing folder must not end the program.
TEST_F(WriteTest, UnsavedWorkbookGoesToTheFirstExistingTemporaryFolder) {
    // Names a folder inside the scratch folder that is never created.
    const std::string missing = dir.file("missing");
    struct Case {
        std::optional<std::string> temp, tmp;
        std::string folder;
    };
    // Each case sets TEMP and TMP and gives the expected folder. A trailing slash must still give
    // the bare folder, a missing TEMP falls to TMP, an empty TEMP also falls to TMP, and with both
    // missing the file goes to /tmp.
    const Case cases[] = {
        {dir.path() + "/", std::nullopt, dir.path()},
        {missing, dir.path(), dir.path()},
        {std::string(), dir.path(), dir.path()},
        {missing, missing + "2", "/tmp"},
    };
    // Returns nullopt for an unset variable, so put can unset it again when restoring.
    auto env = [](const char* var) {
        const char* v = std::getenv(var);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto put = [](const char* var, const std::optional<std::string>& value) {
        if (value) ::setenv(var, value->c_str(), 1);
        else ::unsetenv(var);
    };
    const std::optional<std::string> oldTemp = env("TEMP"), oldTmp = env("TMP");
    std::vector<std::string> shown;
    setShowWorkbookHook([&](const std::string& p) { shown.push_back(p); });
    for (const Case& c : cases) {
        put("TEMP", c.temp);
        put("TMP", c.tmp);
        shown.clear();
        // A fresh server per case makes each ADD a new unsaved workbook, so VISIBLE shows exactly
        // one file.
        OleAuto excel = newExcel();
        excel.getObject("WORKBOOKS").callObject("ADD");
        excel.put("VISIBLE", Variant(true));
        ASSERT_EQ(shown.size(), 1u) << c.folder;
        EXPECT_EQ(fs::path(shown[0]).parent_path().string(), c.folder);
        EXPECT_TRUE(fs::exists(shown[0]));
        // Removing each shown file stops the cases from leaving files in the scratch folder or
        // /tmp.
        fs::remove(shown[0]);
    }
    setShowWorkbookHook(nullptr);
    put("TEMP", oldTemp);
    put("TMP", oldTmp);
}

// Outside text-formatted cells a pasted field that is a plain number
// becomes a number; Visible on a saved workbook shows nothing new.
TEST_F(WriteTest, PasteInfersNumbersAndSavedWorkbookIsNotShownAgain) {
    // Holds LF-only rows. The second row ends in a tab, so its second field is empty.
    setClipboardTextHook([] { return std::optional<std::string>("1.5\tx\n-2\t\n"); });
    int shown = 0;
    setShowWorkbookHook([&](const std::string&) { ++shown; });
    OleAuto book = app.getObject("WORKBOOKS").callObject("ADD");
    OleAuto sheet = book.getObject("ACTIVESHEET");
    // Pastes at B2, so the two rows fill B2:C3. With no text format, "1.5" and "-2" become
    // doubles, "x" stays text, and the empty field leaves C3 empty.
    sheet.call("PASTE", {sheet.get("RANGE", {Variant("B2")})});
    EXPECT_EQ(cell(sheet, 2, 2), Variant(1.5));
    EXPECT_EQ(cell(sheet, 2, 3), Variant("x"));
    EXPECT_EQ(cell(sheet, 3, 2), Variant(-2.0));
    EXPECT_TRUE(cell(sheet, 3, 3).isEmpty());
    book.call("SAVEAS", {Variant(dir.file("pasted"))});
    // The workbook already has a file, so VISIBLE must not call the show hook.
    app.put("VISIBLE", Variant(true));
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(fs::exists(dir.file("pasted.xlsx")));
    setClipboardTextHook(nullptr);
    setShowWorkbookHook(nullptr);
}

TEST_F(WriteTest, ValuesOfEveryKindSurviveSaveAndOpen) {
    OleAuto book = app.getObject("WORKBOOKS").callObject("ADD");
    OleAuto sheet = book.getObject("WORKSHEETS", {1});
    // Covers a double, a single-byte text, a boolean, a leap-day date, a date-time on that day,
    // and an int64.
    const Variant values[] = {Variant(12.25), Variant("texto \xA4"), Variant(true),
                              Variant(xbase::Date::fromYmd(2024, 2, 29)),
                              Variant(xbase::DateTime{xbase::Date::fromYmd(2024, 2, 29).julian(), 3600000}),
                              Variant(int64_t{7})};
    for (int i = 0; i < 6; ++i) sheet.getObject("CELLS", {i + 1, 1}).put("VALUE", values[i]);
    book.call("SAVEAS", {Variant(dir.file("kinds.xlsx"))});
    // Opens by the name without extension, although the file was saved as kinds.xlsx.
    OleAuto back = openActiveSheet(newExcel(), dir.file("kinds"));
    for (int i = 0; i < 6; ++i) {
        // Only the int64 changes kind on the round trip. It comes back as the double 7.0, and
        // every other value comes back equal.
        Variant want = i == 5 ? Variant(7.0) : values[i];
        EXPECT_EQ(cell(back, i + 1, 1), want) << i;
    }
    // An array fills a range and reads back as one.
    OleAuto range = sheet.getObject("RANGE", {Variant("C1:D2")});
    // Holds a 2 by 2 array of four items. The reads below find item 1 still "b" and the empty
    // Variant left as an empty cell.
    range.put("VALUE", Variant(VariantArray{2, 2, {Variant(1), Variant("b"), Variant(), Variant(false)}}));
    Variant got = range.get("VALUE");
    ASSERT_TRUE(got.isArray());
    EXPECT_EQ(got.array()->items[1], Variant("b"));
    EXPECT_TRUE(got.array()->items[2].isEmpty());
}

TEST_F(WriteTest, EachChangeIsSeenByTheNextRead) {
    // Reads along a row, changes in between: a cell put, replaced, cleared,
    // a row inserted before and after the one being read.
    OleAuto book = app.getObject("WORKBOOKS").callObject("ADD");
    OleAuto sheet = book.getObject("WORKSHEETS", {1});
    auto put = [&](int r, int c, const Variant& v) { sheet.getObject("CELLS", {r, c}).put("VALUE", v); };
    put(5, 2, Variant(1.0));
    put(5, 4, Variant("d"));
    EXPECT_EQ(cell(sheet, 5, 2), Variant(1.0));
    EXPECT_TRUE(cell(sheet, 5, 3).isEmpty());
    put(5, 3, Variant("c"));
    EXPECT_EQ(cell(sheet, 5, 3), Variant("c"));
    put(5, 2, Variant(2.0));
    EXPECT_EQ(cell(sheet, 5, 2), Variant(2.0));
    // Writes to the rows above and below row 5 between reads of row 5. The later reads show that
    // row 5's cells are unchanged by them.
    put(4, 9, Variant(4.0));
    put(6, 1, Variant(6.0));
    EXPECT_EQ(cell(sheet, 5, 4), Variant("d"));
    // A column past any written cell reads as an empty Variant, not an error.
    EXPECT_EQ(cell(sheet, 5, 30), Variant());
    // Putting an empty Variant clears the cell and leaves its neighbours, as 477 checks.
    put(5, 4, Variant());
    EXPECT_TRUE(cell(sheet, 5, 4).isEmpty());
    EXPECT_EQ(cell(sheet, 5, 3), Variant("c"));
    EXPECT_EQ(cell(sheet, 4, 9), Variant(4.0));
    EXPECT_EQ(cell(sheet, 6, 1), Variant(6.0));
    sheet.getObject("RANGE", {Variant("C5")}).call("CLEARCONTENTS");
    EXPECT_TRUE(cell(sheet, 5, 3).isEmpty());
    EXPECT_EQ(cell(sheet, 5, 2), Variant(2.0));
}

// Each bad call is caught by the trap as a returned error. Subcode 1007 covers an out-of-range
// row, a bad reference, a missing sheet and an unsaveable path. 1009 is an unknown method, 1008 an
// unknown property, and 1006 a value of the wrong kind, reported on a put as "_" plus the name.
TEST_F(WriteTest, BadCallsRaiseWinoleErrors) {
    OleAuto book = app.getObject("WORKBOOKS").callObject("ADD");
    OleAuto sheet = book.getObject("WORKSHEETS", {1});
    auto e = trap.run([&] { sheet.get("CELLS", {0, 1}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1007);
    EXPECT_EQ(e->fileName, "Excel.Application");
    e = trap.run([&] { sheet.get("RANGE", {Variant("A0")}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1007);
    e = trap.run([&] { book.get("WORKSHEETS", {2}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1007);
    e = trap.run([&] { sheet.call("AUTOFITX"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1009);
    EXPECT_EQ(e->description, "No exported method");
    e = trap.run([&] { sheet.getObject("CELLS", {1, 1}).put("VALUEX", Variant(1)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1008);
    e = trap.run([&] { sheet.getObject("CELLS", {1, 1}).put("COLUMNWIDTH", Variant("wide")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1006);
    EXPECT_EQ(e->operation, "_COLUMNWIDTH");
    e = trap.run([&] { book.call("SAVEAS", {Variant(dir.file("no/such/folder/x"))}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1007);
    EXPECT_NE(e->description.find("cannot be saved"), std::string::npos);
}

}  // namespace
