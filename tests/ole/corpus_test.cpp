// Every workbook of the shared corpus, read through the spreadsheet server:
// none may crash the reader, the broken ones must fail with a clear error,
// and the values of each active sheet are compared with what LibreOffice
// exports as CSV for the same file. The differences that are expected are
// listed below and explained in CORPUS.md.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>

#include "ole_test_util.h"
#include "platform/xbase/text.h"

using namespace ole;
using namespace oletest;

namespace {

fs::path corpusDir() {
    // NOCTEL_TEST_CORPUS comes from the build; the workbooks sit in its spreadsheets folder.
    return fs::path(NOCTEL_TEST_CORPUS) / "spreadsheets";
}

// A directory error ends the scan quietly with what was found so far; the "at least 50 files"
// check then catches a missing corpus. The result is sorted so the test order is stable.
std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(corpusDir(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The extension check is case-sensitive: a file ending in ".XLS" is skipped.
        std::string ext = it->path().extension().string();
        if (ext == ".xlsx" || ext == ".xls") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The path below corpusDir is the key into kUnreadable and kKnownDifferences.
std::string relName(const fs::path& p) { return fs::relative(p, corpusDir()).string(); }

// Files that cannot be read, and a part of the error text each gives.
const std::map<std::string, std::string> kUnreadable = {
    {"calamine/too_small.xls", "is not a workbook"},
    {"calamine/pass_protected.xlsx", "no workbook stream"},
    {"exceldatareader/EmptyZipFile.xlsx", "no workbook part"},
    {"exceldatareader/Test_Issue_12556_corrupt.xls", "cannot be opened"},
    {"exceldatareader/Test_git_issue_242_xor_pwd_password.xls", "protected by a password"},
};

// Files whose values differ from LibreOffice's, with the reason (CORPUS.md).
const std::map<std::string, std::string> kKnownDifferences = {
    {"calamine/date.xlsx", "elapsed-time cell: a date-time here, a duration text there"},
    {"calamine/date_1904.xlsx", "elapsed-time cell: a date-time here, a duration text there"},
    {"calamine/date_1904.xls", "elapsed-time cell: a date-time here, a duration text there"},
    {"calamine/errors.xlsx", "LibreOffice recalculates the formulas; the cached errors are read"},
    {"calamine/has_x000D_.xlsx", "LibreOffice drops the carriage return that _x000D_ stands for"},
    {"calamine/inlineStr_with_value.xlsx", "LibreOffice ignores an inline text that follows a <v>"},
    {"exceldatareader/Uncalculated.xls", "the stale cached result is read; LibreOffice recalculates"},
    {"exceldatareader/roo_1904_base.xls", "TODAY(): the cached day is read; LibreOffice recalculates"},
    {"exceldatareader/Test_git_issue_466_biff3.xls", "cached #NAME? and #REF!; LibreOffice recalculates to Err:508"},
    {"xlrd/namesdemo.xls", "TODAY() and a name LibreOffice cannot resolve: cached results are read"},
    {"exceldatareader/Test_git_issue_283_TimeSpan.xls", "elapsed-time cells"},
    {"exceldatareader/as3xls_BIFF2.xls", "LibreOffice ignores the 1904 date system of a BIFF2 file"},
};

struct Sheet {
    std::string name;  // UTF-8
    // The last used row and column, counted from A1, not the size of the used range.
    int rows = 0, cols = 0;
    // cells[0][0] is A1; leading empty rows and columns are included.
    std::vector<std::vector<Variant>> cells;  // from A1
};

// Reads the active sheet from A1 to the end of its used range.
std::optional<Sheet> readActive(const std::string& path, std::string& error) {
    // Any error raised while reading is caught and turned into the error text.
    ErrorTrap trap;
    Sheet s;
    auto e = trap.run([&] {
        OleAuto app = newExcel();
        OleAuto sheet = openActiveSheet(app, path);
        OleAuto used = sheet.getObject("USEDRANGE");
        // The server's text is in code page 437; the name is turned into UTF-8 to match
        // LibreOffice's file names.
        s.name = xbase::cp437ToUtf8(sheet.get("NAME").text());
        // A used range that starts at row 3 and has 5 rows ends at row 7, which is how many rows
        // are read from row 1.
        s.rows = static_cast<int>(used.get("ROW").integer() + used.getObject("ROWS").get("COUNT").integer() - 1);
        s.cols = static_cast<int>(used.get("COLUMN").integer() + used.getObject("COLUMNS").get("COUNT").integer() - 1);
        // Grids that are mostly styled emptiness are read up to the values.
        int rows = std::min(s.rows, 2000), cols = std::min(s.cols, 300);
        // Rows and columns here are 1-based, as cell() takes them.
        for (int r = 1; r <= rows; ++r) {
            std::vector<Variant> line;
            for (int c = 1; c <= cols; ++c) line.push_back(cell(sheet, r, c));
            s.cells.push_back(std::move(line));
        }
        app.call("QUIT");
    });
    // A failed read gives no sheet, only the description, which the tests match against
    // kUnreadable.
    if (e) {
        error = e->description;
        return std::nullopt;
    }
    return s;
}

std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    // Starts with one open row, so the first field has a row to go into.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one quote character.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"' && field.empty() && !wasQuoted) {
            // A quote opens quoting only at the start of a field. After a quoted field has closed,
            // another quote is kept as a literal character.
            quoted = wasQuoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
            // A comma ends the field and resets wasQuoted for the next one.
            wasQuoted = false;
        } else if (c == '\n') {
            rows.back().push_back(field);
            field.clear();
            wasQuoted = false;
            // A newline ends the field and the row, and opens the next row.
            rows.emplace_back();
        } else if (c != '\r' || quoted) {
            // A carriage return outside quotes is dropped, so CRLF line ends read like LF.
            field += c;
        }
    }
    // A text ending in a newline leaves an empty last row, which is dropped: "a,b\n" gives one row
    // {a, b}. An empty text gives no rows at all.
    if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
    else rows.pop_back();
    return rows;
}

const char* errorText(int32_t code) {
    // Only the low 16 bits decide: any code whose low half is 2007 gives "#DIV/0!", and an
    // unlisted one gives "#?".
    switch (static_cast<uint32_t>(code) & 0xFFFF) {
    case 2000: return "#NULL!";
    case 2007: return "#DIV/0!";
    case 2015: return "#VALUE!";
    case 2023: return "#REF!";
    case 2029: return "#NAME?";
    case 2036: return "#NUM!";
    case 2042: return "#N/A";
    default: return "#?";
    }
}

// Whether LibreOffice's text for a cell says the same as the value read.
bool sameValue(const Variant& v, const std::string& csv) {
    switch (v.kind()) {
    case Variant::Kind::Empty:
    // An empty or null cell matches only an empty CSV field.
    case Variant::Kind::Null: return csv.empty();
    // Compared in code page 437: the CSV's UTF-8 is converted first, so characters with no 437
    // byte must have been turned into the same "?".
    case Variant::Kind::Text: return v.text() == xbase::cp437FromUtf8(csv);
    case Variant::Kind::Logical:
        // A logical matches either the 1/0 or the TRUE/FALSE spelling.
        return csv == (v.logical() ? "1" : "0") || csv == (v.logical() ? "TRUE" : "FALSE");
    case Variant::Kind::Error: return csv == errorText(v.errorCode());
    case Variant::Kind::Integer:
    case Variant::Kind::Double: {
        // A percent format shows the number a hundred times over.
        const bool percent = !csv.empty() && csv.back() == '%';
        const std::string digits = percent ? csv.substr(0, csv.size() - 1) : csv;
        char* end = nullptr;
        double d = std::strtod(digits.c_str(), &end);
        // Any leftover character fails the match, so a "1,234" or "$5" field never equals a
        // number.
        if (digits.empty() || *end) return false;
        if (percent) d /= 100;
        double x = v.number();
        // The tolerance is relative, with a floor of 1.0: for x = 0.125 the two may differ by at
        // most 1e-9.
        return std::fabs(d - x) <= 1e-9 * std::max(1.0, std::fabs(x));
    }
    case Variant::Kind::Date:
    case Variant::Kind::DateTime: {
        // The CSV shows the cell's own format: each number in it must be a
        // part of the value's date or time.
        xbase::Date d = v.date();
        xbase::DateTime t = v.dateTime();
        // Seconds are rounded to the nearest: 45 500 ms past the minute gives 46.
        int h = t.millis / 3600000, mi = t.millis / 60000 % 60, se = (t.millis + 500) / 1000 % 60;
        // Each number in the CSV must be one of these parts. For 2023-03-15 13:05 they are 2023,
        // 3, 15, 23, 13, 5, 0 and 1, so both "15/03/2023 13:05" and "15 March 2023" pass. Hour 0
        // and hour 12 both allow 12.
        std::set<int> parts = {d.year(), d.month(), d.day(), d.year() % 100, h, mi, se, h % 12 == 0 ? 12 : h % 12};
        std::regex num("\\d+");
        bool any = false;
        for (auto it = std::sregex_iterator(csv.begin(), csv.end(), num); it != std::sregex_iterator(); ++it) {
            any = true;
            if (!parts.count(std::stoi(it->str()))) return false;
        }
        // A field with no digits at all does not match a date.
        return any;
    }
    default: return false;
    }
}

// The cells where a sheet read through the server and LibreOffice's CSV
// of it disagree (the first five).
std::vector<std::string> differences(const Sheet& sheet, const fs::path& csvPath) {
    // CSV rows are 0-based here, while sheet.cells[0] is row 1, so both index the same cell.
    auto csv = parseCsv(readFile(csvPath.string()));
    std::vector<std::string> diffs;
    // The larger of the two row counts is compared, capped at the 2000 rows readActive reads.
    int rows = std::max<int>(static_cast<int>(sheet.cells.size()), static_cast<int>(csv.size()));
    rows = std::min(rows, 2000);
    for (int r = 0; r < rows; ++r) {
        int cols = std::max<int>(r < static_cast<int>(sheet.cells.size()) ? static_cast<int>(sheet.cells[r].size()) : 0,
                                 r < static_cast<int>(csv.size()) ? static_cast<int>(csv[r].size()) : 0);
        cols = std::min(cols, 300);
        for (int c = 0; c < cols; ++c) {
            // A cell missing on either side counts as Empty or "", so extra values on one side
            // show up as differences.
            Variant v = r < static_cast<int>(sheet.cells.size()) && c < static_cast<int>(sheet.cells[r].size())
                            ? sheet.cells[r][c] : Variant();
            std::string t = r < static_cast<int>(csv.size()) && c < static_cast<int>(csv[r].size()) ? csv[r][c] : "";
            // Only the first five differences are kept; the rest of the sheet is still compared.
            if (!sameValue(v, t) && diffs.size() < 5)
                diffs.push_back("R" + std::to_string(r + 1) + "C" + std::to_string(c + 1) + ": " + v.debugString() +
                                " vs \"" + t + "\"");
        }
    }
    return diffs;
}

// LibreOffice's CSV export: every sheet, raw values, into outDir.
std::string csvCommand(const ScratchDir& dir, const std::string& outDir) {
    // A profile inside the scratch directory keeps LibreOffice from using or changing the user's
    // own profile. The returned text ends with the output folder's closing quote, which
    // ValuesMatchLibreOffice relies on.
    return "timeout 600 soffice --headless -env:UserInstallation=file://" + dir.file("profile") +
           " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'"
           " --outdir '" + outDir + "'";
}

TEST(CorpusTest, EveryFileReadsOrFailsClearly) {
    std::vector<fs::path> files = corpusFiles();
    // Fewer than 50 files means the corpus was not found, rather than a pass over nothing.
    ASSERT_GE(files.size(), 50u) << "corpus not found under " << corpusDir();
    for (const fs::path& f : files) {
        SCOPED_TRACE(relName(f));
        std::string error;
        auto sheet = readActive(f.string(), error);
        auto bad = kUnreadable.find(relName(f));
        if (bad != kUnreadable.end()) {
            // A listed file must fail, and its error must contain the listed fragment.
            EXPECT_FALSE(sheet);
            EXPECT_NE(error.find(bad->second), std::string::npos) << error;
        } else {
            EXPECT_TRUE(sheet) << error;
        }
    }
}

TEST(CorpusTest, ValuesMatchLibreOffice) {
    // The comparison needs the soffice command; without it the test is skipped, not failed.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
    ScratchDir dir;
    std::string cmd = csvCommand(dir, dir.file("csv"));
    std::vector<fs::path> files;
    // Files listed as unreadable have no values to compare.
    for (const fs::path& f : corpusFiles())
        if (!kUnreadable.count(relName(f))) files.push_back(f);
    // Files of the same stem in different folders are converted apart.
    std::map<std::string, std::vector<fs::path>> byFolder;
    // Groups files by folder so each group converts into its own csv/<folder> directory.
    for (const fs::path& f : files) byFolder[f.parent_path().string()].push_back(f);
    for (const auto& [folder, list] : byFolder) {
        // Drops the closing quote of the output folder and appends "/<folder>'". For example,
        // '/tmp/x/csv' becomes '/tmp/x/csv/calamine'.
        std::string c = cmd.substr(0, cmd.size() - 1) + "/" + fs::path(folder).filename().string() + "'";
        for (const fs::path& f : list) c += " '" + f.string() + "'";
        c += " >/dev/null 2>&1";
        // The conversion must exit 0 for every folder.
        ASSERT_EQ(std::system(c.c_str()), 0) << c;
    }
    std::set<std::string> differing;
    for (const fs::path& f : files) {
        std::string rel = relName(f);
        SCOPED_TRACE(rel);
        std::string error;
        auto sheet = readActive(f.string(), error);
        ASSERT_TRUE(sheet) << error;
        // LibreOffice names each sheet's CSV "<stem>-<sheet name>.csv" inside the folder's own
        // output directory.
        fs::path csvPath = fs::path(dir.path()) / "csv" / f.parent_path().filename() /
                           (f.stem().string() + "-" + sheet->name + ".csv");
        if (!fs::exists(csvPath)) {
            // A sheet without a name of its own (a bare BIFF stream) gets
            // LibreOffice's default name: take the file's only CSV.
            std::vector<fs::path> found;
            for (auto& e : fs::directory_iterator(csvPath.parent_path()))
                if (e.path().filename().string().rfind(f.stem().string() + "-", 0) == 0) found.push_back(e.path());
            // A CSV is picked only if exactly one matches; otherwise the file counts as missing
            // below.
            if (found.size() == 1) csvPath = found[0];
        }
        if (!fs::exists(csvPath)) {
            ADD_FAILURE() << "LibreOffice wrote no " << csvPath;
            continue;
        }
        std::vector<std::string> diffs = differences(*sheet, csvPath);
        // Every differing file is noted, listed or not, for the check at the end.
        if (!diffs.empty()) differing.insert(rel);
        if (!diffs.empty() && !kKnownDifferences.count(rel)) {
            std::string all;
            for (auto& d : diffs) all += "\n  " + d;
            ADD_FAILURE() << rel << " differs from LibreOffice:" << all;
        }
    }
    // Each listed difference must still occur, so an entry that no longer applies fails here.
    for (const auto& [rel, reason] : kKnownDifferences)
        EXPECT_TRUE(differing.count(rel)) << rel << " now matches LibreOffice; drop it from the list";
}

}  // namespace

namespace {

// Single cells of the corpus whose kind and value the import depends on.
TEST(CorpusTest, SpotChecks) {
    // d makes a date variant from year, month and day.
    auto d = [](int y, int m, int day) { return Variant(xbase::Date::fromYmd(y, m, day)); };
    struct Row {
        const char* file;
        const char* sheetName;  // the active sheet
        int row, col;
        Variant expected;
    };
    // A row or column of 0 means only the active sheet's name is checked.
    const Row rows[] = {
        {"exceldatareader/TestMultiSheet.xlsx", "Sheet3", 1, 1, Variant(3.0)},
        {"exceldatareader/TestMultiSheet.xls", "Sheet3", 1, 1, Variant(3.0)},
        {"exceldatareader/Test_git_issue_642.xlsx", "List6", 0, 0, Variant()},
        {"xlrd/namesdemo.xls", "Sheet3", 0, 0, Variant()},
        {"calamine/date_1904.xlsx", "Sheet1", 1, 1, d(2021, 1, 1)},
        {"calamine/date_1904.xls", "Sheet1", 1, 1, d(2021, 1, 1)},
        {"exceldatareader/as3xls_BIFF2.xls", "as3xls_BIFF2", 1, 2, Variant("Hi")},
        {"exceldatareader/as3xls_BIFF2.xls", "as3xls_BIFF2", 2, 3, d(2007, 2, 22)},
        {"exceldatareader/as3xls_BIFF5.xls", "Sheet1", 2, 3, d(2007, 2, 22)},
        {"calamine/date.xlsx", "Sheet1", 2, 1, d(2021, 1, 2)},
        {"exceldatareader/Test_git_Issue_649_Date1904_Parsings.xlsx", "Sheet1", 12, 13, d(2023, 9, 1)},
        {"exceldatareader/Test_num_double_date_bool_string.xls", "Sheet1", 21, 4, Variant(true)},
        {"exceldatareader/Test_num_double_date_bool_string.xlsx", "Sheet1", 21, 4, Variant(true)},
        {"exceldatareader/Test_git_issue_329_error.xls", "Sheet1", 1, 1, Variant::error(-2146826281)},
        {"exceldatareader/Test_git_issue_329_error.xlsx", "Sheet1", 1, 2, Variant::error(-2146826246)},
        {"calamine/empty_shared_string.xlsx", "Sheet1", 2, 1, Variant("")},
        {"calamine/rph.xlsx", "Sheet1", 1, 1, Variant::textFromUtf8("課きく　毛こ")},
        {"exceldatareader/Test_Issue_7433_IllegalOleAutDate.xlsx", "Sheet1", 1, 1, Variant(3.1010119560823098E+17)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        ErrorTrap trap;
        OleAuto app = newExcel();
        OleAuto sheet;
        // openActiveSheet runs inside the trap, so a file that cannot be opened fails the
        // assertion below instead of raising.
        auto e = trap.run([&] { sheet = openActiveSheet(app, (corpusDir() / r.file).string()); });
        ASSERT_FALSE(e) << e->description;
        EXPECT_EQ(xbase::cp437ToUtf8(sheet.get("NAME").text()), r.sheetName);
        if (r.row == 0) continue;
        Variant v = cell(sheet, r.row, r.col);
        // Equality covers both the value and its kind: a date must be a date and a number a
        // number.
        EXPECT_EQ(v, r.expected) << v.debugString() << " vs " << r.expected.debugString();
    }
}

}  // namespace

namespace {

// A workbook of the project's own, made into .xls by LibreOffice: the
// server reads the same values that LibreOffice's CSV of that .xls holds.
std::map<std::string, std::string> threeSheets(const std::string& dosRows, const std::string& shared,
                                               const std::string& workbookPr) {
    // The s attribute of a cell is a 0-based index into this list. For example, s="5" picks the
    // sixth entry, custom format 166 (dd/mm/yyyy hh:mm).
    const std::string xfs =
        "<xf numFmtId=\"4\"/><xf numFmtId=\"10\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"14\"/>"
        "<xf numFmtId=\"166\"/><xf numFmtId=\"167\"/><xf numFmtId=\"11\"/><xf numFmtId=\"9\"/>";
    const std::string fmts =
        "<numFmt numFmtId=\"164\" formatCode=\"&quot;$&quot;#,##0.00\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"#,##0.00\\ [$€-C0A]\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"dd/mm/yyyy hh:mm\"/>"
        "<numFmt numFmtId=\"167\" formatCode=\"d mmmm yyyy\"/>";
    // activeTab="1" makes the second sheet of the list, Dos, the active one.
    auto parts = xlsxParts(dosRows, shared, xfs, fmts, workbookPr + "<bookViews><workbookView activeTab=\"1\"/></bookViews>");
    std::string& wbXml = parts["xl/workbook.xml"];
    // Replaces everything from "<sheets>" up to, but not including, "</sheets>", so the closing
    // tag stays. Dos keeps rId1, so the rows given to xlsxParts sit on the middle, active sheet.
    wbXml.replace(wbXml.find("<sheets>"), wbXml.find("</sheets>") - wbXml.find("<sheets>"),
                  "<sheets><sheet name=\"Uno\" sheetId=\"1\" r:id=\"rId4\"/><sheet name=\"Dos\" sheetId=\"2\" r:id=\"rId1\"/>"
                  "<sheet name=\"Tres\" sheetId=\"3\" r:id=\"rId5\"/>");
    std::string& rels = parts["xl/_rels/workbook.xml.rels"];
    const std::string ws = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
    // The two new relations go just before the closing tag, next to the existing ones.
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rId4\" Type=\"" + ws + "\" Target=\"worksheets/uno.xml\"/>"
                "<Relationship Id=\"rId5\" Type=\"" + ws + "\" Target=\"worksheets/tres.xml\"/>");
    const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    // The content types are rebuilt from scratch so they cover the two extra worksheets.
    std::string types = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "sheet.main+xml\"/>"
                        "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + ct + "styles+xml\"/>";
    // The shared-strings part is declared only when there is shared text.
    if (!shared.empty()) types += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + ct + "sharedStrings+xml\"/>";
    for (const char* name : {"sheet1", "uno", "tres"})
        types += std::string("<Override PartName=\"/xl/worksheets/") + name + ".xml\" ContentType=\"" + ct + "worksheet+xml\"/>";
    parts["[Content_Types].xml"] = types + "</Types>";
    // Uno and Tres hold only their own name in A1.
    for (const char* name : {"uno", "tres"})
        parts[std::string("xl/worksheets/") + name + ".xml"] =
            std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kMainNs +
            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + name + "</t></is></c></row></sheetData></worksheet>";
    return parts;
}

TEST(CorpusTest, XlsMadeByLibreOfficeMatchesItsCsv) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
    ScratchDir dir;
    // Shared text 0 is empty, 1 is 20 000 letters long, and 2 mixes characters that have a code
    // page 437 byte (ñ) with one that has none (€).
    const std::string shared = "<si><t></t></si><si><t>" + std::string(20000, 'a') + "</t></si><si><t>Compañía ñ €</t></si>";
    const std::string rows =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>1234.5</v></c><c r=\"B2\" s=\"2\"><v>0.125</v></c><c r=\"C2\" s=\"3\"><v>-1234.56</v></c>"
        "<c r=\"D2\" s=\"4\"><v>99.99</v></c><c r=\"E2\" s=\"8\"><v>1.5E-7</v></c><c r=\"F2\" s=\"9\"><v>0.33</v></c>"
        "<c r=\"G2\"><v>42</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" s=\"5\"><v>45000</v></c><c r=\"B3\" s=\"6\"><v>45000.5</v></c><c r=\"C3\" s=\"7\"><v>45292</v></c></row>"
        "<row r=\"4\"><c r=\"A4\"><f>1+1</f><v>2</v></c><c r=\"B4\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"
        "<c r=\"C4\" t=\"b\"><f>TRUE()</f><v>1</v></c><c r=\"D4\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
        "<c r=\"E4\" t=\"str\"><f>\"\"</f><v></v></c><c r=\"F4\"><f>A2*2</f><v>2469</v></c></row>";
    writeZip(dir.file("book1900.xlsx"), threeSheets(rows, shared, ""));
    writeZip(dir.file("book1904.xlsx"),
             threeSheets("<row r=\"1\"><c r=\"A1\" s=\"5\"><v>42735</v></c><c r=\"B1\" s=\"6\"><v>42735.25</v></c></row>", "",
                         "<workbookPr date1904=\"1\"/>"));
    const std::string profile = " -env:UserInstallation=file://" + dir.file("profile");
    // The .xlsx books are first made into .xls by LibreOffice, so the server and the CSV then both
    // read the same .xls.
    std::string toXls = "timeout 600 soffice --headless" + profile + " --convert-to xls --outdir '" + dir.file("xls") +
                        "' '" + dir.file("book1900.xlsx") + "' '" + dir.file("book1904.xlsx") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(toXls.c_str()), 0);
    std::string toCsv = csvCommand(dir, dir.file("csv")) + " '" + dir.file("xls/book1900.xls") + "' '" +
                        dir.file("xls/book1904.xls") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(toCsv.c_str()), 0);
    for (const char* stem : {"book1900", "book1904"}) {
        SCOPED_TRACE(stem);
        std::string error;
        auto sheet = readActive(dir.file(std::string("xls/") + stem + ".xls"), error);
        ASSERT_TRUE(sheet) << error;
        // activeTab makes Dos the sheet that both the server and the CSV file name refer to.
        EXPECT_EQ(sheet->name, "Dos");
        std::string all;
        for (const auto& d : differences(*sheet, fs::path(dir.path()) / "csv" / (std::string(stem) + "-Dos.csv"))) all += "\n  " + d;
        // Comparing the joined differences with "" prints every one of them on failure.
        EXPECT_EQ(all, "");
    }
    // What a CSV cannot tell: an empty text result is a text (LibreOffice
    // drops an empty shared text on import, so the formula makes one), the
    // long text is whole, dates are dates in either date system.
    ErrorTrap trap;
    OleAuto app = newExcel();
    OleAuto s = openActiveSheet(app, dir.file("xls/book1900.xls"));
    // B1 is shared text 1, which must arrive whole at 20 000 characters.
    EXPECT_EQ(cell(s, 1, 2), Variant(std::string(20000, 'a')));
    // € has no code page 437 byte, so both sides hold "?" in its place.
    EXPECT_EQ(cell(s, 1, 3), Variant::textFromUtf8("Compañía ñ €"));
    // A3 holds 45000 with format 166, which is 2023-03-15 in the 1900 system.
    EXPECT_EQ(cell(s, 3, 1), Variant(xbase::Date::fromYmd(2023, 3, 15)));
    // E4's formula gives an empty text, which must stay a text and not become an empty cell.
    EXPECT_EQ(cell(s, 4, 5), Variant(""));
    // The same server opens the second workbook, whose dates count from 1904.
    s = openActiveSheet(app, dir.file("xls/book1904.xls"));
    EXPECT_EQ(cell(s, 1, 1), Variant(xbase::Date::fromYmd(2021, 1, 1)));
}

}  // namespace
