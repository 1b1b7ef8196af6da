// xls files put together record by record: BIFF8 and BIFF5 workbooks in a
// compound document of our own making, bare BIFF2-4 streams, formulas
// without results, code pages, and hostile compound documents, each read
// through the spreadsheet server as the import reads them.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "ole_test_util.h"
#include "platform/ole/reader.h"
#include "platform/xbase/text.h"

using namespace ole;
using namespace oletest;

namespace {

// ---- building records ----------------------------------------------------------

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Low half first, so le32(0x00010002) gives the bytes 02 00 01 00.
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string f64(double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}
// The length counts only the data, not the 4 header bytes, which is why the offset sums below add
// 4 per record.
std::string rec(unsigned type, const std::string& data) { return le16(type) + le16(static_cast<unsigned>(data.size())) + data; }
// Rows and columns count from 0, so rcx(0, 0) is what the tests read as at(1, 1); xf 15 is the
// last of the 16 formats workbookStream writes.
std::string rcx(unsigned row, unsigned col, unsigned xf = 15) { return le16(row) + le16(col) + le16(xf); }
// A BIFF8 text with a 16-bit count, 8-bit characters.
std::string text8(const std::string& latin1) { return le16(static_cast<unsigned>(latin1.size())) + '\0' + latin1; }
std::string number(unsigned row, unsigned col, double v, unsigned xf = 15) { return rec(0x0203, rcx(row, col, xf) + f64(v)); }
// A FORMULA whose result is "a text follows" (type 0), a logical (1), an
// error (2) or the empty text (3).
// rgce: the formula's tokens (by default the number 1).
std::string formulaSpecial(unsigned row, unsigned col, unsigned kind, unsigned value = 0,
                           const std::string& rgce = std::string("\x1E\x01\x00", 3)) {
    // The 8-byte result field: kind in byte 0, value in byte 2, and 0xFFFF in the last two bytes,
    // which marks the field as holding no double.
    std::string result = std::string(1, static_cast<char>(kind)) + '\0' + static_cast<char>(value) + std::string(3, '\0') +
                         le16(0xFFFF);
    // Then 16-bit flags, 4 zero bytes, the token length and the tokens: 6 + 8 + 2 + 4 + 2 + 3 = 25
    // data bytes with the default tokens.
    return rec(0x0006, rcx(row, col) + result + le16(0) + le32(0) + le16(static_cast<unsigned>(rgce.size())) + rgce);
}

// A whole BIFF5/8 workbook stream: globals (with `globals` records added),
// then one worksheet per entry of `sheets` (its cell records).
std::string workbookStream(int version, const std::vector<std::string>& sheets, const std::string& globals = "",
                           unsigned activeTab = 0) {
    const unsigned vers = version == 8 ? 0x0600 : 0x0500;
    // dt is 0x0005 for the globals and 0x0010 for a worksheet; the BOF data is 16 bytes for BIFF8
    // and 8 for BIFF5.
    auto bof = [&](unsigned dt) { return rec(0x0809, le16(vers) + le16(dt) + std::string(version == 8 ? 12 : 4, '\0')); };
    // Data bytes 10 and 11 of the record after the caller's globals carry activeTab, the sheet
    // that opens first.
    std::string head = bof(0x0005) + globals +
                       rec(0x003D, std::string(10, '\0') + le16(activeTab) + std::string(6, '\0'));
    // 16 cell formats (the last the default for cells), all General.
    for (int i = 0; i < 16; ++i) head += rec(0x00E0, le16(0) + le16(0) + std::string(version == 8 ? 16 : 12, '\0'));
    // Bound-sheet sizes are summed first because each of those records holds its sheet's offset
    // and all of them come before the sheets.
    std::vector<std::string> names;
    size_t boundBytes = 0;
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string name = "S" + std::to_string(i + 1);
        names.push_back(name);
        // Header 4, offset 4, two zero bytes, the length byte, in BIFF8 an option byte, then the
        // name: "S1" in BIFF8 takes 14 bytes.
        boundBytes += 4 + 6 + 1 + (version == 8 ? 1 : 0) + name.size();
    }
    // The extra 4 is the globals' empty EOF record, so pos is the stream offset of the first
    // sheet's BOF.
    uint32_t pos = static_cast<uint32_t>(head.size() + boundBytes + 4);
    std::string bounds, bodies;
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string body = bof(0x0010) + sheets[i] + rec(0x000A, "");
        std::string nm = version == 8 ? std::string(1, static_cast<char>(names[i].size())) + '\0' + names[i]
                                      : std::string(1, static_cast<char>(names[i].size())) + names[i];
        bounds += rec(0x0085, le32(pos) + '\0' + '\0' + nm);
        pos += static_cast<uint32_t>(body.size());
        bodies += body;
    }
    return head + bounds + rec(0x000A, "") + bodies;
}

// A version 3 compound document holding `stream` as `name`: the header,
// the FAT sectors, one directory sector, then the stream (padded to the
// mini-stream cutoff, so the FAT serves it). Tests edit the parts before
// bytes() puts them together.
struct Cfb {
    std::string header;
    std::vector<uint32_t> fat;
    uint32_t fatSectors = 1, dirSector = 1;
    std::string directory;
    std::string data;
    // Pads the FAT with 0xFF bytes, free entries, to the fatSectors × 512 bytes the header
    // declares.
    std::string bytes() const {
        std::string f;
        for (uint32_t v : fat) f += le32(v);
        f.resize(size_t{fatSectors} * 512, '\xFF');
        return header + f + directory + data;
    }
    void set32(size_t at, uint32_t v) { header.replace(at, 4, le32(v)); }
};

// Sectors 0 to fatSectors - 1 hold the FAT, the next one the directory, the rest the stream;
// sector n starts at file byte 512 × (n + 1), after the header.
Cfb compoundDocument(std::string stream, const char* name = "Workbook") {
    if (stream.size() < 4096) stream.resize(4096, '\0');
    stream.resize((stream.size() + 511) / 512 * 512, '\0');
    const uint32_t streamSectors = static_cast<uint32_t>(stream.size() / 512);
    // Each FAT sector holds 128 entries and must cover the FAT sectors, the directory and the
    // stream: 8 stream sectors need one (128 ≥ 10), the 240 of the hostile test two (256 ≥ 243).
    Cfb c;
    while (c.fatSectors * 128 < c.fatSectors + 1 + streamSectors) ++c.fatSectors;
    c.dirSector = c.fatSectors;
    // After the signature and class id: version fields, sector shift 9 (512-byte sectors), mini
    // shift 6; then the FAT sector count at 0x2C, directory start at 0x30, the 4096 cutoff at
    // 0x38, and an empty DIFAT, start at 0x44 and count at 0x48.
    c.header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0') + le16(0x3E) + le16(3) +
               le16(0xFFFE) + le16(9) + le16(6) + std::string(6, '\0') + le32(0) + le32(c.fatSectors) +
               le32(c.dirSector) + le32(0) + le32(4096) + le32(0xFFFFFFFE) + le32(0) + le32(0xFFFFFFFE) + le32(0);
    // From 0x4C the header lists FAT sectors 0 to fatSectors - 1 and fills the rest of its 109
    // slots with 0xFFFFFFFF.
    for (uint32_t i = 0; i < c.fatSectors; ++i) c.header += le32(i);
    while (c.header.size() < 512) c.header += le32(0xFFFFFFFF);
    c.fat.assign(c.fatSectors, 0xFFFFFFFD);
    c.fat.push_back(0xFFFFFFFE);  // the directory
    const uint32_t first = c.dirSector + 1;
    // With one FAT sector the 8 stream sectors are 2 to 9: fat[2] = 3 and so on up to fat[9],
    // which ends the chain.
    for (uint32_t i = 0; i < streamSectors; ++i) c.fat.push_back(i + 1 < streamSectors ? first + i + 1 : 0xFFFFFFFE);
    // Names are widened byte by byte to UTF-16; the length field counts bytes with the terminator
    // ("Workbook" gives 18), and the start sector and size follow from 0x74.
    auto entry = [](const std::string& n, int type, uint32_t child, uint32_t start, uint32_t size) {
        std::string e;
        for (char ch : n) e += le16(static_cast<unsigned char>(ch));
        e += le16(0);
        e.resize(64, '\0');
        e += le16(static_cast<unsigned>((n.size() + 1) * 2)) + static_cast<char>(type) + '\x01' + le32(0xFFFFFFFF) +
             le32(0xFFFFFFFF) + le32(child);
        e.resize(0x74, '\0');
        return e + le32(start) + le32(size) + le32(0);
    };
    // Entry 1, the stream, is the root's child; entries are 128 bytes, so the stream's size field
    // sits at 128 + 0x78.
    c.directory = entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) +
                  entry(name, 2, 0xFFFFFFFF, first, static_cast<uint32_t>(stream.size()));
    c.directory.resize(512, '\0');
    c.data = stream;
    return c;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct XlsTest : ::testing::Test {
    ScratchDir dir;
    ErrorTrap trap;
    OleAuto app = newExcel();
    OleAuto sheet;

    // Opens bytes as `name`; returns the error's description ("" when it opened).
    std::string open(const std::string& bytes, const std::string& name = "vou.xls") {
        writeBytes(dir.file(name), bytes);
        auto e = trap.run([&] { sheet = openActiveSheet(app, dir.file(name)); });
        if (!e) return "";
        // Any failure must be the import's WINOLE error 1007; only its text differs between cases.
        EXPECT_EQ(e->subsystem, "WINOLE");
        EXPECT_EQ(e->subCode, 1007);
        return e->description;
    }
    Variant at(int r, int c) { return cell(sheet, r, c); }
};

// ---- cells and workbooks ----------------------------------------------------------

TEST_F(XlsTest, Biff8CellRecords) {
    // Index 0 is the empty text and index 1 "uno"; the 0x00FD records below pick one by a 32-bit
    // index.
    const std::string sst = rec(0x00FC, le32(3) + le32(2) + text8("") + text8("uno"));
    // RK flags sit in the low 2 bits, 2 for an integer and 1 for divide by 100, so (12345 << 2) |
    // 3 reads 123.45; the multi-value record gives row 2, first column 0, an xf and RK per cell,
    // then last column 1. A6's text comes in the 0x0207 record after another record.
    const std::string cells =
        rec(0x00FD, rcx(0, 0) + le32(1)) +                                       // A1 "uno"
        rec(0x00FD, rcx(0, 1) + le32(0)) +                                       // B1 ""
        number(1, 0, 2.5) +                                                       // A2
        rec(0x027E, rcx(1, 1) + le32((12345u << 2) | 2 | 1)) +                     // B2 RK 123.45
        rec(0x00BD, le16(2) + le16(0) + le16(15) + le32(7u << 2 | 2) + le16(15) + le32(8u << 2 | 2) + le16(1)) +  // A3, B3
        rec(0x0205, rcx(3, 0) + '\x01' + '\0') +                                 // A4 TRUE
        rec(0x0205, rcx(3, 1) + '\x07' + '\x01') +                               // B4 #DIV/0!
        rec(0x0204, rcx(4, 0) + text8("label")) +                                // A5 LABEL
        formulaSpecial(5, 0, 0) + rec(0x04BC, std::string(10, '\0')) + rec(0x0207, text8("fx")) +  // A6 "fx"
        formulaSpecial(5, 1, 1, 1) + formulaSpecial(5, 2, 2, 0x2A) +                                 // B6, C6
        formulaSpecial(5, 3, 3, 0, std::string("\x17\x00\x00", 3)) +                                  // D6 =""
        rec(0x0201, rcx(8, 5));                                                   // F9 blank
    ASSERT_EQ(open(compoundDocument(workbookStream(8, {cells}, sst)).bytes()), "");
    const std::pair<std::pair<int, int>, Variant> expect[] = {
        {{1, 1}, Variant("uno")}, {{1, 2}, Variant("")}, {{2, 1}, Variant(2.5)}, {{2, 2}, Variant(123.45)},
        {{3, 1}, Variant(7.0)}, {{3, 2}, Variant(8.0)}, {{4, 1}, Variant(true)},
        {{4, 2}, Variant::error(-2146826281)}, {{5, 1}, Variant("label")}, {{6, 1}, Variant("fx")},
        {{6, 2}, Variant(true)}, {{6, 3}, Variant::error(-2146826246)}, {{6, 4}, Variant("")}, {{7, 1}, Variant()},
    };
    for (const auto& [rc, v] : expect) EXPECT_EQ(at(rc.first, rc.second), v) << rc.first << "," << rc.second;
    // The formatted blank counts in the used range.
    EXPECT_EQ(usedRows(sheet), 9);
}

TEST_F(XlsTest, ActiveSheetAndSheetsOfAWorkbook) {
    const std::string s1 = number(0, 0, 1), s2 = number(0, 0, 2), s3 = number(0, 0, 3);
    // activeTab 1 makes S2, holding 2, the sheet that opens in both versions; BIFF5 names its
    // stream Book.
    for (int version : {8, 5}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(open(compoundDocument(workbookStream(version, {s1, s2, s3}, "", 1), version == 8 ? "Workbook" : "Book").bytes()), "");
        EXPECT_EQ(sheet.get("NAME").text(), "S2");
        EXPECT_EQ(at(1, 1), Variant(2.0));
        app.getObject("ACTIVEWORKBOOK").call("CLOSE");
    }
}

// BIFF5 texts are bytes in the workbook's code page.
TEST_F(XlsTest, Biff5CodePages) {
    struct Case {
        unsigned codePage;
        std::string bytes;
        const char* utf8;
    };
    const Case cases[] = {
        {1252, "Compa\xF1\xED" "a \x80", "Compañía €"},
        {437, "Compa\xA4\xA1" "a", "Compañía"},
        {850, "A\xA5o", "AÑo"},
        {10000, "A\x96o", "Año"},
        {1251, "\xC4\xE0", "Да"},
        {0, "caf\xE9", "café"},  // no code page: Windows Latin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        // Code page 0 writes no code page record, so that case checks the default.
        const std::string globals = c.codePage ? rec(0x0042, le16(c.codePage)) : "";
        // A BIFF5 label: 16-bit length, then the raw bytes with no option byte, unlike text8.
        const std::string label = rec(0x0204, rcx(0, 0) + le16(static_cast<unsigned>(c.bytes.size())) + c.bytes);
        ASSERT_EQ(open(compoundDocument(workbookStream(5, {label}, globals), "Book").bytes()), "");
        EXPECT_EQ(at(1, 1), Variant::textFromUtf8(c.utf8));
        app.getObject("ACTIVEWORKBOOK").call("CLOSE");
    }
}

// Bare BIFF2, BIFF3 and BIFF4 streams: one sheet of numbers, texts and
// logical values.
TEST_F(XlsTest, OldBiffStreams) {
    const std::string attr("\0\0\0", 3);
    // BOF with version 2 and type 0x10, then 1.5 as a double in A1, 42 as a 16-bit integer in B1,
    // "abc" with a one-byte length in A2 and boolean 1 in B2.
    const std::string biff2 = rec(0x0009, le16(2) + le16(0x10)) + rec(0x0003, le16(0) + le16(0) + attr + f64(1.5)) +
                              rec(0x0002, le16(0) + le16(1) + attr + le16(42)) +
                              rec(0x0004, le16(1) + le16(0) + attr + "\x03" "abc") +
                              rec(0x0005, le16(1) + le16(1) + attr + std::string("\x01\x00", 2)) + rec(0x000A, "");
    // BIFF3 and BIFF4 differ only in BOF and formula types; 42 is an integer RK, the label has a
    // 16-bit length and no option byte, and A3's formula stores result 9 with no tokens.
    auto biff34 = [&](unsigned bof, unsigned formula) {
        return rec(bof, le16(0) + le16(0x10) + le16(0)) + number(0, 0, 1.5) + rec(0x027E, rcx(0, 1) + le32(42u << 2 | 2)) +
               rec(0x0204, rcx(1, 0) + le16(3) + "abc") + rec(0x0205, rcx(1, 1) + std::string("\x01\x00", 2)) +
               rec(formula, rcx(2, 0) + f64(9) + le16(0) + le16(0)) + rec(0x000A, "");
    };
    const std::pair<const char*, std::string> files[] = {
        {"two.xls", biff2}, {"three.xls", biff34(0x0209, 0x0206)}, {"four.xls", biff34(0x0409, 0x0406)}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        ASSERT_EQ(open(bytes, name), "");
        EXPECT_EQ(at(1, 1), Variant(1.5));
        EXPECT_EQ(at(1, 2), Variant(42.0));
        EXPECT_EQ(at(2, 1), Variant("abc"));
        EXPECT_EQ(at(2, 2), Variant(true));
        if (std::string(name) != "two.xls") {
            EXPECT_EQ(at(3, 1), Variant(9.0));
        }
        app.getObject("ACTIVEWORKBOOK").call("CLOSE");
    }
}

// A formula whose text result was never stored ends the reading with the
// message the import shows, naming the first such cell.
TEST_F(XlsTest, FormulasWithoutResults) {
    const std::string msg = " holds formulas whose results were never computed: cell ";
    const std::string ref = "\x44" + le16(0) + le16(0xC000);                         // A1
    const std::string area = "\x25" + le16(0) + le16(1) + le16(0xC000) + le16(0xC001);  // A1:B2
    struct Case {
        const char* name;
        std::string cells;
        const char* cell;  // nullptr: reads
    };
    // Kind 0 promises a 0x0207 text next; without it reading stops at that cell, E2 (row 1, column
    // 4), the first one if there are two. Kind 3, the empty text, is refused only when the tokens
    // cannot give text, as with +, > or SUM.
    const Case cases[] = {
        {"another cell follows", number(0, 0, 1) + formulaSpecial(1, 4, 0) + number(1, 5, 2), "E2"},
        {"the sheet ends", formulaSpecial(1, 4, 0), "E2"},
        {"the first of two", formulaSpecial(1, 4, 0) + number(2, 0, 1) + formulaSpecial(4, 1, 0), "E2"},
        {"its text follows a shared formula", formulaSpecial(1, 4, 0) + rec(0x04BC, std::string(10, '\0')) +
                                                  rec(0x0207, text8("ok")), nullptr},
        // Libraries store every formula's result as the empty text; a formula
        // that cannot give a text shows it was never computed.
        {"empty text from A1+1", formulaSpecial(1, 4, 3, 0, ref + std::string("\x1E\x01\x00\x03", 4)), "E2"},
        {"empty text from A1>1", formulaSpecial(1, 4, 3, 0, ref + std::string("\x1E\x01\x00\x0D", 4)), "E2"},
        {"empty text from SUM(A1:B2)", formulaSpecial(1, 4, 3, 0, area + std::string("\x42\x01\x04\x00", 4)), "E2"},
        {"empty text from SUM(A1) as attr", formulaSpecial(1, 4, 3, 0, ref + std::string("\x19\x10\x00\x00", 4)), "E2"},
        {"empty text from A1&\"\"", formulaSpecial(1, 4, 3, 0, ref + std::string("\x17\x00\x00\x08", 4)), nullptr},
        {"empty text from IF(A1,\"\",1)", formulaSpecial(1, 4, 3, 0, ref + std::string("\x17\x00\x00\x1E\x01\x00\x42\x03\x01\x00", 10)),
         nullptr},
        {"empty text from a reference", formulaSpecial(1, 4, 3, 0, ref), nullptr},
        {"empty text from tokens not understood", formulaSpecial(1, 4, 3, 0, std::string("\x18\x01\x03", 3)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err = open(compoundDocument(workbookStream(8, {c.cells})).bytes(), "vou.xls");
        if (c.cell) {
            const std::string want = std::string("vou.xls") + msg + c.cell + "; open it in a spreadsheet program and save it";
            // rfind(want, 0) == 0 is a prefix test, so the message may carry more text after "save
            // it".
            EXPECT_EQ(err.rfind(want, 0), 0u) << err;
        } else {
            EXPECT_EQ(err, "");
            app.getObject("ACTIVEWORKBOOK").call("CLOSE");
        }
    }
}

// The reader's limits hold for xls: cells and text bytes are counted.
TEST_F(XlsTest, LimitsOnCellsAndTexts) {
    // Limits are process-wide, so each case lowers one and restores the saved set right after
    // open, before its check.
    const ole::xl::ReadLimits saved = ole::xl::readLimits();
    struct Case {
        const char* name;
        std::function<void(ole::xl::ReadLimits&)> limit;
        std::string cells;
        const char* expect;
    };
    // Two labels of 600 bytes, 1200 text bytes in all: over a 1000-byte text limit, and as one
    // stream padded to at least 4096 bytes over a 1000-byte entry limit.
    const std::string labels = rec(0x0204, rcx(0, 0) + text8(std::string(600, 'a'))) +
                               rec(0x0204, rcx(1, 0) + text8(std::string(600, 'b')));
    const Case cases[] = {
        {"cells", [](auto& l) { l.maxCells = 3; }, number(0, 0, 1) + number(0, 1, 2) + number(0, 2, 3) + number(0, 3, 4),
         "too many cells"},
        {"texts", [](auto& l) { l.maxStringBytes = 1000; }, labels, "texts are too large"},
        {"file", [](auto& l) { l.maxEntryBytes = 1000; }, labels, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ole::xl::ReadLimits small = saved;
        c.limit(small);
        ole::xl::setReadLimits(small);
        std::string err = open(compoundDocument(workbookStream(8, {c.cells})).bytes());
        ole::xl::setReadLimits(saved);
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    }
    EXPECT_EQ(open(compoundDocument(workbookStream(8, {labels})).bytes()), "");
}

// ---- hostile files -----------------------------------------------------------------

// Opens path in a child process and returns its peak memory in MB; the
// child's answer (the error text, or "" when it read) goes to `answer`.
long peakMegabytesOfRead(const std::string& path, std::string& answer) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    // The read runs in a forked child, so its peak memory is measured apart from the test's and a
    // crash ends only the child.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            auto wb = ole::xl::readWorkbook(path);
            out = "";
        } catch (const std::exception& e) {
            out = e.what();
        }
        // The child sends the error text, or nothing on success, and leaves by _exit, skipping
        // exit handlers and buffered output copied from the parent; status 2 means the pipe took
        // less than the whole text.
        ssize_t n = ::write(fds[1], out.data(), out.size());
        ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 2);
    }
    ::close(fds[1]);
    // The parent closed its write end, so the read ends when the child exits; reading before wait4
    // keeps a long message from filling the pipe and blocking the child.
    answer.clear();
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reading child did not end by itself";
    // wait4 fills ru with the child's usage, whose ru_maxrss Linux gives in kilobytes: 307200
    // becomes 300.
    return ru.ru_maxrss / 1024;
}

TEST(XlsHostileTest, ClearErrorOrCorrectReadWithinMemory) {
    const std::string oneCell = workbookStream(8, {number(0, 0, 7)});
    // Uses oneCell unless another stream is given; the case edits the parts before they are
    // joined.
    auto withCfb = [&](std::function<void(Cfb&)> edit, std::string stream = "") {
        Cfb c = compoundDocument(stream.empty() ? oneCell : stream);
        edit(c);
        return c.bytes();
    };
    // 50,000 cells all showing one text of 30,000 characters, whose
    // characters run on over three CONTINUE records.
    std::string many;
    for (unsigned i = 0; i < 50000; ++i) many += rec(0x00FD, rcx(i, 0) + le32(0));
    const std::string big(30000, 'x');
    // One distinct text of 30,000 8-bit characters: 8000 in the SST, then three 0x003C records,
    // each opening with its own option byte, carry 8000, 8000 and 6000. A copy per cell would take
    // 50,000 × 30,000 = 1.5 billion bytes, well above the 512 MB allowed.
    const std::string sstRec = rec(0x00FC, le32(50000) + le32(1) + le16(30000) + '\0' + big.substr(0, 8000)) +
                               rec(0x003C, '\0' + big.substr(8000, 8000)) + rec(0x003C, '\0' + big.substr(16000, 8000)) +
                               rec(0x003C, '\0' + big.substr(24000));
    // A stream of 240 sectors, so that the FAT may count 240 sectors.
    std::string wide = oneCell;
    wide.resize(240 * 512, '\0');
    const std::string emptySheet = workbookStream(8, {""});
    struct Case {
        const char* name;
        std::string bytes;
        const char* expect;  // part of the error text; "" reads
    };
    // For oneCell the FAT is sector 0, the directory sector 1 and the stream sectors 2 to 9, so
    // fat[3] = 2 makes the chain 2, 3, 2, fat[1] = 1 points the directory at itself, and 900000
    // lies far past sector 9. Cutting 24 bytes from emptySheet drops its whole sheet, a 20-byte
    // BOF and a 4-byte EOF, leaving padding where its bound record points.
    const Case cases[] = {
        {"DIFAT chain that loops", withCfb([](Cfb& c) {
             // More FAT sectors than the header and one DIFAT sector list;
             // the DIFAT sector (the directory's) names itself as the next.
             c.set32(0x2C, 240);
             // The header lists 109 FAT sectors and a DIFAT sector 127 more, 236 in all, so 240
             // FAT sectors need a second DIFAT sector, reached through the link in the last 4
             // bytes of the first.
             c.set32(0x44, c.dirSector);
             c.set32(0x48, 3);
             c.directory.replace(508, 4, le32(c.dirSector));
         }, wide), "DIFAT chain that loops"},
        {"DIFAT count 0 with a chain", withCfb([](Cfb& c) { c.set32(0x44, c.dirSector); }), ""},
        {"huge FAT sector count", withCfb([](Cfb& c) { c.set32(0x2C, 0x7FFFFFFF); }), "more FAT sectors than the file has"},
        {"huge DIFAT sector count", withCfb([](Cfb& c) { c.set32(0x48, 0x40000000); }), "more DIFAT sectors"},
        {"FAT chain that loops", withCfb([](Cfb& c) { c.fat[3] = 2; }), "chain loops"},
        {"directory chain that loops", withCfb([](Cfb& c) { c.fat[1] = 1; }), "chain loops"},
        {"stream larger than the file", withCfb([](Cfb& c) { c.directory.replace(128 + 0x78, 4, le32(0x7FFFFFF0)); }),
         "larger than the file"},
        {"FAT entry past the file", withCfb([](Cfb& c) { c.fat[3] = 900000; }), "leaves its table"},
        {"no workbook stream", compoundDocument(oneCell, "WordDocument").bytes(), "no workbook stream"},
        {"SST counting four billion texts", compoundDocument(workbookStream(8, {""}, rec(0x00FC, le32(1) + le32(0xFFFFFFFF)))).bytes(),
         "counts more texts"},
        {"cell naming a text that is not there", compoundDocument(workbookStream(8, {rec(0x00FD, rcx(0, 0) + le32(5))})).bytes(),
         "shared text that does not exist"},
        {"sheet cut inside a record", compoundDocument(oneCell.substr(0, oneCell.size() - 10)).bytes(), "cut short"},
        {"sheet not where the globals say", compoundDocument(emptySheet.substr(0, emptySheet.size() - 24)).bytes(),
         "not where the workbook says"},
        {"one text in 50,000 cells", compoundDocument(workbookStream(8, {many}, sstRec)).bytes(), ""},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("hostile.xls");
        writeBytes(path, c.bytes);
        std::string answer;
        long mb = peakMegabytesOfRead(path, answer);
        EXPECT_LT(mb, 512);
        if (*c.expect == 0)
            EXPECT_EQ(answer, "");
        else
            EXPECT_NE(answer.find(c.expect), std::string::npos) << answer;
    }
}

}  // namespace
