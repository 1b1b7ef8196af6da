// The used range found by the quick byte scan and by the expat scan: equal
// on every worksheet of the corpus, and on hand-made sheets that either
// scan could get wrong; the quick scan gives up exactly where it must.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/ole/reader.h"
#include "platform/ole/xlsx_scan.h"

namespace fs = std::filesystem;
using namespace ole::xl;
using namespace ole::xl::xlsx;

namespace {

// The bytes of xml, handed out `step` at a time.
PartBytes bytesOf(const std::string& xml, size_t step) {
    auto pos = std::make_shared<size_t>(0);
    return [&xml, pos, step](char* buf, size_t n) {
        size_t k = std::min({n, step, xml.size() - *pos});
        std::memcpy(buf, xml.data() + *pos, k);
        *pos += k;
        return k;
    };
}

// The expat scan, or nullopt when it fails.
std::optional<SheetScan> slowScan(const std::string& xml) {
    uint64_t budget = ~uint64_t{0}, charged = 0;
    try {
        return expatScan(bytesOf(xml, 1 << 16), "sheet", budget, charged);
    } catch (const WorkbookError&) {
        return std::nullopt;
    }
}

std::optional<SheetScan> fastScan(const std::string& xml, size_t step = 1 << 16) {
    SheetScan out;
    if (!quickScan(bytesOf(xml, step), ~uint64_t{0}, readLimits().maxDepth, out)) return std::nullopt;
    return out;
}

std::string sheet(const std::string& data, const std::string& head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") {
    return head + "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + data +
           "</sheetData></worksheet>";
}

std::vector<std::pair<std::string, std::string>> corpusSheets() {
    std::vector<std::pair<std::string, std::string>> out;
    const fs::path root = fs::path(NOCTEL_TEST_CORPUS) / "spreadsheets";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".xlsx") continue;
        int err = 0;
        zip_t* za = zip_open(entry.path().c_str(), ZIP_RDONLY, &err);
        if (!za) continue;
        for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
            std::string name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
            if (name.find("worksheets/") == std::string::npos || !name.ends_with(".xml")) continue;
            zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
            if (!f) continue;
            std::string xml;
            char buf[4096];
            zip_int64_t n;
            while ((n = zip_fread(f, buf, sizeof buf)) > 0) xml.append(buf, static_cast<size_t>(n));
            zip_fclose(f);
            if (n == 0) out.emplace_back(fs::relative(entry.path(), root).string() + ":" + name, std::move(xml));
        }
        zip_discard(za);
    }
    return out;
}

}  // namespace

TEST(ScanTest, CorpusSheetsScanAlikeQuickly) {
    auto sheets = corpusSheets();
    ASSERT_GT(sheets.size(), 20u);
    for (const auto& [name, xml] : sheets) {
        SCOPED_TRACE(name);
        auto slow = slowScan(xml);
        ASSERT_TRUE(slow.has_value());
        // Every real sheet is plain enough for the quick scan, read in one
        // piece or cut anywhere.
        for (size_t step : {size_t{1} << 16, size_t{7}}) {
            auto quick = fastScan(xml, step);
            ASSERT_TRUE(quick.has_value()) << step;
            EXPECT_EQ(*quick, *slow) << step;
        }
    }
}

// Sheets that look alike to a careless scanner, and sheets the quick scan
// must leave to expat: for each, whether it answers, and when it does, that
// it answers as expat.
TEST(ScanTest, QuickScanAnswersAsExpatOrGivesUp) {
    struct Case {
        const char* name;
        std::string xml;
        bool quick;  // the quick scan answers
    };
    const std::string a1 = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    const Case cases[] = {
        {"a comment that hides cells", sheet(a1 + "<!-- <row r=\"9\"><c r=\"Z9\"><v>1</v></c></row> -->"), true},
        {"a cell inside CDATA", sheet("<row r=\"1\"><c r=\"A1\"><v><![CDATA[<c r=\"Q7\"><v>1</v></c>]]></v></c></row>"), true},
        {"processing instructions", sheet("<?keep me?>" + a1 + "<?x ?>"), true},
        {"references in texts", sheet("<row r=\"1\"><c r=\"B1\" t=\"str\"><f>&amp;&lt;&#65;&#x10FFFF;</f><v>x</v></c></row>"), true},
        {"only a style, no value", sheet("<row r=\"3\"><c r=\"D3\" s=\"2\"/><c r=\"E3\" s=\"0\"/></row>"), true},
        {"a style that is no number", sheet("<row r=\"3\"><c r=\"D3\" s=\"7x\"/></row>"), true},
        {"cells without references", sheet("<row><c><v>1</v></c><c t=\"inlineStr\"><is><t>a</t></is></c></row><row><c/><c><f>1</f></c></row>"), true},
        {"a formula's text result", sheet("<row r=\"2\"><c r=\"C2\" t=\"str\"><f>\"\"</f></c></row>"), true},
        {"prefixed names", sheet("<x:row r=\"2\"><x:c r=\"B2\"><x:v>1</x:v></x:c></x:row>"), true},
        {"a cell inside a cell", sheet("<row r=\"1\"><c r=\"A1\"><c r=\"C1\"><v>1</v></c><v>2</v></c></row>"), true},
        {"single quotes and spaces", sheet("<row r = '4' ><c r='B4'  t = 'n' ><v >1</v ></c ></row >"), true},
        {"a byte order mark", sheet(a1, "\xEF\xBB\xBF<?xml version='1.0' standalone='yes'?>"), true},
        {"no XML declaration", sheet(a1, ""), true},
        {"text beyond ASCII", sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80</t></is></c></row>"), true},
        {"an empty sheet", "<worksheet/>", true},
        // Left to expat: valid XML the quick scan does not follow ...
        {"a reference in an attribute", sheet("<row r=\"1\"><c r=\"&#65;1\"><v>1</v></c></row>"), false},
        {"a tab in a cell reference", sheet("<row r=\"1\"><c r=\"A1\t\"><v>1</v></c></row>"), false},
        {"a document type", "<!DOCTYPE worksheet>" + sheet(a1, ""), false},
        {"another encoding", sheet(a1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"), false},
        {"a name beyond ASCII", sheet("<row r=\"1\"><\xC3\xB1 r=\"B1\"/></row>"), false},
        {"rows out of order", sheet("<row r=\"5\"><c r=\"A5\"><v>1</v></c></row>" + a1), false},
        // ... and everything expat refuses.
        {"a repeated attribute", sheet("<row r=\"1\"><c r=\"A1\" r=\"B1\"><v>1</v></c></row>"), false},
        {"attributes run together", sheet("<row r=\"1\"><c r=\"A1\"s=\"1\"><v>1</v></c></row>"), false},
        {"an end tag that does not match", sheet("<row r=\"1\"><c r=\"A1\"><v>1</c></v></row>"), false},
        {"an unknown entity", sheet("<row r=\"1\"><c r=\"A1\"><v>&nbsp;</v></c></row>"), false},
        {"a character XML does not allow", sheet("<row r=\"1\"><c r=\"A1\"><v>&#1;</v></c></row>"), false},
        {"a control byte", sheet("<row r=\"1\"><c r=\"A1\"><v>\x01</v></c></row>"), false},
        {"a surrogate in UTF-8", sheet("<row r=\"1\"><c r=\"A1\"><v>\xED\xA0\x80</v></c></row>"), false},
        {"an overlong UTF-8 form", sheet("<row r=\"1\"><c r=\"A1\"><v>\xC0\xBC</v></c></row>"), false},
        {"]]> in a text", sheet("<row r=\"1\"><c r=\"A1\"><v>]]></v></c></row>"), false},
        {"-- inside a comment", sheet(a1 + "<!-- a -- b -->"), false},
        {"an XML declaration past the start", sheet(a1, " <?xml version=\"1.0\"?>"), false},
        {"a < in an attribute", sheet("<row r=\"1\"><c r=\"A<1\"><v>1</v></c></row>"), false},
        {"text after the root", sheet(a1) + "x", false},
        {"a second root", sheet(a1) + "<worksheet/>", false},
        {"cut short", sheet(a1).substr(0, 120), false},
        {"a row number out of range", sheet("<row r=\"1048577\"><c><v>1</v></c></row>"), false},
        {"a cell reference out of range", sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slow = slowScan(c.xml);
        for (size_t step : {size_t{1} << 16, size_t{1}, size_t{5}}) {
            auto quick = fastScan(c.xml, step);
            EXPECT_EQ(quick.has_value(), c.quick) << step;
            if (quick) {
                ASSERT_TRUE(slow.has_value());
                EXPECT_EQ(*quick, *slow) << step;
            }
        }
    }
    // What the hidden and the counted cells come to.
    auto comment = fastScan(cases[0].xml);
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->maxRow, 1u);
    EXPECT_EQ(comment->cells, 1u);
    auto nested = fastScan(cases[9].xml);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->maxCol, 1u);  // the inner cell ends the outer one
}

// The quick scan gives up past its bounds, so the expat scan can raise the
// error it raises there.
TEST(ScanTest, BoundsAreLeftToExpat) {
    std::string rows;
    for (int r = 1; r <= 5; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
    const std::string xml = sheet(rows);
    SheetScan out;
    EXPECT_TRUE(quickScan(bytesOf(xml, 1 << 16), 5, 256, out));
    EXPECT_FALSE(quickScan(bytesOf(xml, 1 << 16), 4, 256, out));
    EXPECT_TRUE(quickScan(bytesOf(xml, 1 << 16), 5, 5, out));
    EXPECT_FALSE(quickScan(bytesOf(xml, 1 << 16), 5, 4, out));
    // A text is read piece by piece, however long; a tag or a comment
    // longer than the scan keeps at once is not.
    const std::string longText = sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(2 << 20, 'x') +
                                       "&amp;</t></is></c></row>");
    EXPECT_TRUE(quickScan(bytesOf(longText, 1 << 16), 5, 256, out));
    EXPECT_EQ(out, slowScan(longText));
    const std::string longComment = sheet("<!--" + std::string(2 << 20, 'x') + "-->");
    EXPECT_FALSE(quickScan(bytesOf(longComment, 1 << 16), 5, 256, out));
    uint64_t budget = 3, charged = 1;
    EXPECT_THROW(expatScan(bytesOf(xml, 1 << 16), "sheet", budget, charged), WorkbookError);
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(charged, 4u);
}
