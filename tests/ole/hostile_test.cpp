// Damaged and hostile workbooks: each gives a WINOLE 1007 error from Open
// whose text says what is wrong, and nothing worse.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "ole_test_util.h"
#include "platform/ole/reader.h"

using namespace ole;
using namespace oletest;

namespace {

struct HostileTest : ::testing::Test {
    ScratchDir dir;
    ErrorTrap trap;
    OleAuto app = newExcel();

    // Opens path and reads its active sheet as the import does (the used
    // range, then cell by cell); returns the error's description ("" when
    // all of it read). What lies in a sheet is found while it is read.
    std::string openError(const std::string& path) {
        // The loop reads one row past the used range (rows + 1) and the first three columns of
        // each row. A sheet with one used row therefore reads six cells, A1:C2. An error raised
        // anywhere in the lambda is caught by trap.run and returned as e.
        auto e = trap.run([&] {
            app.getObject("WORKBOOKS").call("OPEN", {Variant(path)});
            OleAuto sheet = app.getObject("ACTIVESHEET");
            const int64_t rows = sheet.getObject("USEDRANGE").getObject("ROWS").get("COUNT").integer();
            for (int r = 1; r <= rows + 1; ++r)
                for (int c = 1; c <= 3; ++c) sheet.getObject("CELLS", {r, c}).get("VALUE");
        });
        // No error means the whole read succeeded, and callers get the empty description for that.
        if (!e) return "";
        EXPECT_EQ(e->subsystem, "WINOLE");
        EXPECT_EQ(e->subCode, 1007);
        EXPECT_EQ(e->osCode, hr::DISP_E_EXCEPTION);
        // Failures must come from a call that reads the file. If ROWS, COUNT or CELLS fails, this
        // check fails and prints the operation's name.
        const std::set<std::string> reading = {"OPEN", "USEDRANGE", "VALUE"};
        EXPECT_TRUE(reading.count(e->operation)) << e->operation;
        // The description is returned even when a check above failed, because EXPECT_* does not
        // stop the test, so the caller's text match still runs.
        return e->description;
    }
};


// Each case builds a broken file and gives a fragment that must appear in the description. The
// fragment is matched with find, so it need not be the whole text.
TEST_F(HostileTest, DamagedPackages) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* expect;  // part of the error text
    };
    const std::string good = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    const Case cases[] = {
        {"not a workbook", [](auto& p) { std::ofstream(p) << "Attachment not found!"; }, "is not a workbook"},
        {"truncated zip", [&](auto& p) {
             // A valid package is written and then overwritten with its first half. The division
             // truncates, so a 2,001-byte file keeps 1,000 bytes.
             writeZip(p, xlsxParts(good));
             std::string bytes = readFile(p);
             std::ofstream(p, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
         }, "zip archive"},
        {"empty zip", [](auto& p) { std::ofstream(p, std::ios::binary) << std::string("PK\x05\x06", 4) + std::string(18, '\0'); },
         "no workbook part"},
        {"no worksheet", [&](auto& p) {
             // Only the sheet part is dropped; every other part is written as usual.
             auto parts = xlsxParts(good);
             parts.erase("xl/worksheets/sheet1.xml");
             writeZip(p, parts);
         }, "missing from the package"},
        {"doctype with entities", [&](auto& p) {
             auto parts = xlsxParts(good);
             // The entity lol2 expands to three copies of lol. The expected text concerns the
             // declaration, not the expansion.
             parts["xl/worksheets/sheet1.xml"] =
                 "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]>"
                 "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&lol2;</t></is></c></row></sheetData></worksheet>";
             writeZip(p, parts);
         }, "document type declaration"},
        {"external entity", [&](auto& p) {
             auto parts = xlsxParts(good);
             // Here the SYSTEM entity sits in the shared-strings part rather than the sheet, so
             // the same refusal must hold for a second kind of part.
             parts["xl/sharedStrings.xml"] =
                 "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><sst><si><t>&x;</t></si></sst>";
             writeZip(p, parts);
         }, "document type declaration"},
        {"malformed XML", [&](auto& p) {
             auto parts = xlsxParts(good);
             // The row element is never closed, so the sheetData end tag does not match.
             parts["xl/worksheets/sheet1.xml"] = "<worksheet><sheetData><row></sheetData>";
             writeZip(p, parts);
         }, "not well-formed XML"},
        {"huge string", [&](auto& p) {
             // 40,000 characters of inline cell text exceed the 32,767 limit named in the expected
             // text.
             writeZip(p, xlsxParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(40000, 'x') +
                                   "</t></is></c></row>"));
         }, "longer than 32767 characters"},
        {"huge shared string", [&](auto& p) {
             // The same limit holds for text in the shared-strings part, here 33,000 characters.
             writeZip(p, xlsxParts(good, "<si><t>" + std::string(33000, 'y') + "</t></si>"));
         }, "longer than 32767 characters"},
        {"shared string index out of range", [&](auto& p) {
             // The cell asks for shared text 5, but only one shared text is given, so only index 0
             // exists.
             writeZip(p, xlsxParts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>", "<si><t>a</t></si>"));
         }, "shared text that does not exist"},
        {"cell beyond the grid", [&](auto& p) {
             // XFE is one column past XFD, the last of the grid's 16,384 columns.
             writeZip(p, xlsxParts("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"));
         }, "is not valid"},
        {"row beyond the grid", [&](auto& p) {
             // 1,048,577 is one past the last row, 1,048,576. The cell has no r attribute, so only
             // the row number is wrong.
             writeZip(p, xlsxParts("<row r=\"1048577\"><c><v>1</v></c></row>"));
         }, "out of range"},
        {"bad number", [&](auto& p) { writeZip(p, xlsxParts("<row r=\"1\"><c r=\"A1\"><v>1e</v></c></row>")); },
         "is not valid"},
        {"relationship out of the package", [&](auto& p) {
             auto parts = xlsxParts(good);
             // The worksheet relationship's target climbs with ../ above the package root, and the
             // reader must refuse to resolve it.
             parts["xl/_rels/workbook.xml.rels"] =
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"../../../../etc/passwd\"/>"
                 "</Relationships>";
             writeZip(p, parts);
         }, "outside the package"},
        {"deep nesting", [&](auto& p) {
             std::string deep;
             // There are 300 opening x tags followed by 300 closing ones. The XML is well-formed,
             // so depth is the only thing wrong.
             for (int i = 0; i < 300; ++i) deep += "<x>";
             for (int i = 0; i < 300; ++i) deep += "</x>";
             auto parts = xlsxParts(good);
             parts["xl/worksheets/sheet1.xml"] = "<worksheet>" + deep + "</worksheet>";
             writeZip(p, parts);
         }, "nested too deeply"},
        {"old BIFF stream cut inside a record", [](auto& p) {
             // Thirteen raw bytes are written with an explicit length, because the string holds
             // zero bytes that would otherwise end it early.
             std::ofstream(p, std::ios::binary) << std::string("\x09\x00\x04\x00\x00\x00\x10\x00\x03\x00\x0F\x00\x00", 13);
         }, "cut short"},
        {"damaged compound document", [](auto& p) {
             // Eight header bytes are followed by 600 bytes, all 0xFF.
             std::string s("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
             s += std::string(600, '\xFF');
             std::ofstream(p, std::ios::binary) << s;
         }, "cannot be opened"},
    };
    // i numbers the files bad0.xlsx, bad1.xlsx and so on, so no case reuses another case's file.
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("bad" + std::to_string(i++) + ".xlsx");
        c.make(path);
        std::string err = openError(path);
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
        // Every description must also carry "(0x800A03EC)", whatever the cause.
        EXPECT_NE(err.find("(0x800A03EC)"), std::string::npos) << err;
    }
}

TEST_F(HostileTest, ZipBombIsRefused) {
    // Lowered limits let a small bomb show the check: 8 MiB of blanks in a
    // part that compresses to a few KiB.
    xl::ReadLimits saved = xl::readLimits();
    xl::ReadLimits small = saved;
    // ratioFloor 1 << 20 is 1,048,576 and maxRatio is 100. The 8 << 20 blanks (8,388,608) are
    // eight times that floor.
    small.ratioFloor = 1 << 20;
    small.maxRatio = 100;
    xl::setReadLimits(small);
    auto parts = xlsxParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    // The blanks go just before <sheetData>, where whitespace leaves the sheet's meaning
    // unchanged, so only the part's size and compression differ from a normal sheet.
    parts["xl/worksheets/sheet1.xml"].insert(parts["xl/worksheets/sheet1.xml"].find("<sheetData>"),
                                             std::string(8 << 20, ' '));
    std::string path = dir.file("bomb.xlsx");
    writeZip(path, parts);
    std::string err = openError(path);
    // The reader's limits are global, so they are put back before the check; later tests then see
    // the normal limits even if this one fails.
    xl::setReadLimits(saved);
    EXPECT_NE(err.find("zip bomb"), std::string::npos) << err;
}

// Three limits are lowered one at a time. Each sub-case starts again from saved, so only one limit
// is small in each.
TEST_F(HostileTest, SizeLimits) {
    xl::ReadLimits saved = xl::readLimits();
    xl::ReadLimits small = saved;
    small.maxCells = 3;
    xl::setReadLimits(small);
    std::string path = dir.file("cells.xlsx");
    // Four cells against maxCells 3 is one cell too many.
    writeZip(path, xlsxParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c></row>"));
    std::string err = openError(path);
    EXPECT_NE(err.find("too many cells"), std::string::npos) << err;

    small = saved;
    small.maxEntryBytes = 1000;
    xl::setReadLimits(small);
    // 5,000 characters of text against maxEntryBytes 1,000 make the single sheet part too large.
    writeZip(path, xlsxParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(5000, 'z') + "</t></is></c></row>"));
    err = openError(path);
    EXPECT_NE(err.find("too large"), std::string::npos) << err;

    // The whole workbook's bytes, counted once for each part however often
    // it is read: here the quick scan gives the sheet up at its first cell,
    // and the scan that reads it instead counts the rest.
    small = saved;
    small.maxTotalBytes = 100000;
    xl::setReadLimits(small);
    // Row 1 writes its reference A1 with the character reference &#65;. Rows 2 to 3,000 add 36 to
    // 38 bytes each, well over 100,000 bytes in all.
    std::string rows = "<row r=\"1\"><c r=\"&#65;1\"><v>1</v></c></row>";
    for (int r = 2; r <= 3000; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c></row>";
    writeZip(path, xlsxParts(rows));
    // Only OPEN and USEDRANGE are called, so the total limit must trip while the used range is
    // found, not later cell by cell.
    auto e = trap.run([&] {
        app.getObject("WORKBOOKS").call("OPEN", {Variant(path)});
        app.getObject("ACTIVESHEET").getObject("USEDRANGE");
    });
    // The limits are restored before ASSERT_TRUE, which returns from the test when it fails.
    xl::setReadLimits(saved);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->operation, "USEDRANGE");
    EXPECT_NE(e->description.find("the workbook is too large"), std::string::npos) << e->description;
}

TEST_F(HostileTest, MissingWorkbookIsNamed) {
    // No such path exists. The description must say so and also name the path exactly as given,
    // backslashes included.
    std::string err = openError("C:\\no\\such\\dir\\vou");
    EXPECT_NE(err.find("cannot be found"), std::string::npos) << err;
    EXPECT_NE(err.find("C:\\no\\such\\dir\\vou"), std::string::npos) << err;
}

// Names that are no workbook file get their own words, never "cannot be
// found" or a reader's error number.
TEST_F(HostileTest, WorkbookNamesThatAreNoFile) {
    // mkfifo makes a named pipe called vou.xlsx, and opening it must be reported as not a regular
    // file.
    ASSERT_EQ(::mkfifo(dir.file("vou.xlsx").c_str(), 0644), 0);
    std::string err = openError(dir.file("vou.xlsx"));
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    // Only vou.xlsx exists in the scratch directory. The bare name vou must still give the same
    // text, not "cannot be found".
    err = openError(dir.file("vou"));
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    // std::string(1, '\0') keeps the NUL inside the name. The reader must refuse the name and keep
    // the NUL out of its description.
    err = openError(dir.file("x") + std::string(1, '\0') + "vou.xlsx");
    EXPECT_NE(err.find("not a valid file name"), std::string::npos) << err;
    EXPECT_EQ(err.find('\0'), std::string::npos);
}

// A failed Open leaves the application usable and the file as it was.
TEST_F(HostileTest, FailedOpenChangesNothing) {
    std::string path = dir.file("x.xlsx");
    // Plain text makes the open fail. Afterwards the file's bytes must be unchanged and no
    // workbook may be left open.
    std::ofstream(path) << "garbage";
    openError(path);
    EXPECT_EQ(readFile(path), "garbage");
    EXPECT_EQ(app.getObject("WORKBOOKS").get("COUNT").integer(), 0);
}

}  // namespace

namespace {

// Byte surgery on real workbooks: every truncation and every damaged byte
// must end in a clean open or a clear error, never a crash.
TEST(HostileSurgeryTest, DamagedCopiesOfRealWorkbooks) {
    fs::path corpus = fs::path(NOCTEL_TEST_CORPUS) / "spreadsheets";
    const char* files[] = {"exceldatareader/Test_num_double_date_bool_string.xls", "xlrd/formula_test_sjmachin.xls",
                           "calamine/issues.xlsx", "exceldatareader/Test_git_issue_466_biff3.xls"};
    ScratchDir dir;
    ErrorTrap trap;
    OleAuto app = newExcel();
    // A fixed seed and a wrapping 32-bit multiply-add step make every run damage the same bytes.
    // The seed carries on across files, so each file gets a different sequence.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        std::string good = readFile((corpus / name).string());
        ASSERT_FALSE(good.empty());
        // Each copy keeps its source's extension, cut.xls or cut.xlsx, and every round overwrites
        // that one file.
        std::string path = dir.file("cut" + fs::path(name).extension().string());
        // OLE_SURGERY_ROUNDS raises the count for a longer run by hand.
        const char* roundsVar = std::getenv("OLE_SURGERY_ROUNDS");
        // atoi gives 0 for a non-numeric value, which runs no rounds.
        const int rounds = roundsVar ? std::atoi(roundsVar) : 60;
        for (int i = 0; i < rounds; ++i) {
            std::string bad = good;
            // Even rounds truncate to a random length below the full size, which can be zero. Odd
            // rounds keep the size and overwrite eight random positions, each with bits 8 to 15 of
            // the next value.
            if (i % 2 == 0) {
                bad.resize(next() % good.size());
            } else {
                for (int k = 0; k < 8; ++k) bad[next() % bad.size()] = static_cast<char>(next() >> 8);
            }
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bad;
            auto e = trap.run([&] {
                OleAuto sheet = openActiveSheet(app, path);
                OleAuto used = sheet.getObject("USEDRANGE");
                int rows = static_cast<int>(used.getObject("ROWS").get("COUNT").integer());
                // It reads column A of at most 50 rows, then closes the workbook so the next round
                // starts with none open.
                for (int r = 1; r <= std::min(rows, 50); ++r) cell(sheet, r, 1);
                app.getObject("ACTIVEWORKBOOK").call("CLOSE");
            });
            // A clean read needs no check. An error only has to come from WINOLE.
            if (e) {
                EXPECT_EQ(e->subsystem, "WINOLE");
            }
        }
    }
}

}  // namespace

namespace {

// Eight damaged bytes that once crashed the xls reader: a clear error, and
// the application goes on.
TEST(HostileSurgeryTest, DamagedBytesOfAnXlsGiveAClearError) {
    fs::path corpus = fs::path(NOCTEL_TEST_CORPUS) / "spreadsheets";
    std::string bytes = readFile((corpus / "exceldatareader/Test_num_double_date_bool_string.xls").string());
    // The largest offset damaged below is 23,245, so the file must be longer than that for every
    // write to stay in bounds.
    ASSERT_GT(bytes.size(), 23245u);
    const std::pair<size_t, int> damage[] = {{23245, 188}, {6803, 131}, {18633, 58}, {3311, 85},
                                             {12421, 51},  {22283, 0},  {16897, 147}, {231, 80}};
    // Each pair gives an offset and the byte value written there.
    for (auto [at, v] : damage) bytes[at] = static_cast<char>(v);
    ScratchDir dir;
    std::ofstream(dir.file("crash.xls"), std::ios::binary) << bytes;
    ErrorTrap trap;
    OleAuto app = newExcel();
    // Only Open is called, so the damage must be found while opening.
    auto e = trap.run([&] { app.getObject("WORKBOOKS").call("OPEN", {Variant(dir.file("crash.xls"))}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1007);
    EXPECT_NE(e->description.find("cannot be opened: "), std::string::npos) << e->description;
    // The application is still there.
    EXPECT_EQ(app.getObject("WORKBOOKS").get("COUNT").integer(), 0);
}

}  // namespace

namespace {

// Entries whose names climb out of the archive, are absolute or use
// backslashes are never extracted: the workbook reads from its own parts.
TEST(HostileNamesTest, EntriesWithBadNamesAreHarmless) {
    ScratchDir dir;
    auto parts = xlsxParts("<row r=\"1\"><c r=\"A1\"><v>7</v></c></row>");
    // The three extra entries are one that climbs two levels, one with an absolute name and one
    // whose name uses backslashes.
    parts["../../escape.xml"] = "<x/>";
    parts["/etc/absolute.xml"] = "<x/>";
    parts["xl\\worksheets\\back.xml"] = "<x/>";
    std::string path = dir.file("names.xlsx");
    writeZip(path, parts);
    ErrorTrap trap;
    OleAuto app = newExcel();
    OleAuto sheet;
    auto e = trap.run([&] { sheet = openActiveSheet(app, path); });
    // If the extra entries break the open, the description is printed.
    ASSERT_FALSE(e) << e->description;
    EXPECT_EQ(cell(sheet, 1, 1), Variant(7.0));
    // ../../escape.xml resolved against the scratch directory lands two levels up, so that is
    // where an extracted copy would appear.
    EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path().parent_path() / "escape.xml"));
}

}  // namespace

namespace {

// Returns this process's peak resident size in kB from the VmHWM line of /proc/self/status, or 0
// when that line is absent. The +6 skips "VmHWM:", and atol skips the blanks and stops at " kB".
long peakKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    // Reserving the full size once keeps the appends from reallocating. n = 0 gives an empty
    // string.
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Shapes of file that once made the reader's memory grow without bound:
// each reads correctly or ends in a clear error, the process staying far
// under 512 MB.
TEST_F(HostileTest, ShapesWithinTheMemoryBound) {
    // 30,000 characters is under the 32,767 text limit, so the text itself is valid.
    const std::string bigText(30000, 'q');
    struct Case {
        const char* name;
        std::function<std::map<std::string, std::string>()> make;
        std::function<void(const OleAuto& sheet)> read;  // beyond openError's reading
        const char* expect;  // part of the error text; "" when it reads
    };
    const Case cases[] = {
        {"4,000 relationships naming one shared-strings part", [&] {
             // There are 100 shared texts of 2,000 characters each. A1 asks for index 99, the last
             // one, so it must read 2,000 characters even though 4,000 extra relationships name
             // the same part.
             auto parts = xlsxParts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row>",
                                    repeat("<si><t>" + std::string(2000, 's') + "</t></si>", 100));
             std::string rels;
             for (int i = 0; i < 4000; ++i)
                 rels += "<Relationship Id=\"rS" + std::to_string(i) +
                         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\""
                         " Target=\"sharedStrings.xml\"/>";
             std::string& r = parts["xl/_rels/workbook.xml.rels"];
             // The extra relationships go just before the closing tag, so the existing ones stay
             // in place.
             r.insert(r.find("</Relationships>"), rels);
             return parts;
         }, [](const OleAuto& sheet) { EXPECT_EQ(cell(sheet, 1, 1).text().size(), 2000u); }, ""},
        {"5 million empty shared strings",
         [] { return xlsxParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", repeat("<si/>", 5'000'000)); }, nullptr,
         "the part xl/sharedStrings.xml"},
        {"one long text in 50,000 cells, read as one range", [&] {
             // 1,000 rows of 50 cells each, none with an r attribute and all asking for shared
             // text 0. The range A1:AX1000 (AX is column 50) thus covers 50,000 copies of 30,000
             // characters, 1.5 billion in all.
             std::string rows;
             for (int r = 1; r <= 1000; ++r) {
                 rows += "<row r=\"" + std::to_string(r) + "\">";
                 for (int c = 0; c < 50; ++c) rows += "<c t=\"s\"><v>0</v></c>";
                 rows += "</row>";
             }
             return xlsxParts(rows, "<si><t>" + bigText + "</t></si>");
         }, [](const OleAuto& sheet) { sheet.getObject("RANGE", {Variant("A1:AX1000")}).get("VALUE"); },
         "too large to be read at once"},
        {"one cell given 200,000 times in a row",
         [] { return xlsxParts("<row r=\"1\">" + repeat("<c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c>", 200'000) + "</row>"); },
         nullptr, "repeats its cells too often"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing 5 to clear_refs resets the peak resident size, so peakKb measures this case
        // alone.
        std::ofstream("/proc/self/clear_refs") << "5";
        std::string path = dir.file("shape" + std::to_string(i++) + ".xlsx");
        writeZip(path, c.make());
        std::string err = openError(path);
        // read runs only when openError's reading succeeded and the case gives one. Its error then
        // replaces the empty description.
        if (err.empty() && c.read) {
            err = [&] {
                auto e = trap.run([&] { c.read(app.getObject("ACTIVESHEET")); });
                return e ? e->description : std::string();
            }();
        }
        // No case has a null expect. An empty string means the case must read without any error.
        if (*c.expect) EXPECT_NE(err.find(c.expect), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        // 512 × 1024 kB is 512 MiB.
        EXPECT_LT(peakKb(), 512 * 1024);
        // All workbooks are closed so the next case starts with none open.
        app.getObject("WORKBOOKS").call("CLOSE");
    }
}

// Bounds that real files do not reach, lowered to show each one holds.
TEST_F(HostileTest, SharedTextsAreBoundedByCount) {
    xl::ReadLimits saved = xl::readLimits();
    xl::ReadLimits small = saved;
    small.maxSharedStrings = 1000;
    xl::setReadLimits(small);
    std::string path = dir.file("many.xlsx");
    // 1,001 empty shared texts against a limit of 1,000 is one too many.
    writeZip(path, xlsxParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", repeat("<si/>", 1001)));
    std::string err = openError(path);
    // Restored before the check, so later tests see the normal limits.
    xl::setReadLimits(saved);
    EXPECT_NE(err.find("too many shared texts"), std::string::npos) << err;
}
