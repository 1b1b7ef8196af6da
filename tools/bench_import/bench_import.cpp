// bench_import: imports a generated voucher workbook and posts it into
// generated books, and prints the time and peak memory of the reading and of
// the posting separately.
//
//   bench_import [--rows N] [--lines M] [--parties P] [--dir DIR] [--workbook FILE]
//
// --workbook imports FILE (its active sheet) instead of a generated one, and
// measures in the same run the parse floor: expat alone parsing that
// sheet's XML held in memory (the least any reader must do), with the
// whole import + posting as a multiple of it.
//
// Defaults: 100,000 sheet rows posted into books of 1,000,000 voucher lines
// and 100,000 parties. Run it once with --lines 10000 and once with the
// default to compare the posting's time per row.
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <expat.h>

#include <algorithm>

#include "books.h"
#include "headless.h"
#include "platform/ole/automation.h"
#include "platform/ole/reader.h"
#include "platform/ole/xlsx_parts.h"
#include "platform/rdd/create.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/date.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"
#include "u_vou/columns.h"
#include "u_vou/i_vou.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the peak resident size in kB. It reads VmHWM from /proc/self/status, starting right
// after the six-character label; atol skips the padding and stops at " kB". If no such line is
// found, it falls back to getrusage's ru_maxrss, which on Linux is also in kB.
long peakKb()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Parses VmRSS, the resident size now, in the same way. It returns 0 when the file or the line is
// missing, and the "over the start" figures then equal the raw peak.
long currentKb()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Resets the peak resident size so each phase reports its own peak.
void resetPeak()
{
    // On Linux, writing 5 to clear_refs resets VmHWM to the current resident size, so the next
    // peakKb reports only the following phase. The temporary stream is flushed and closed at the
    // end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The process's processor time: steadier than the clock on a busy machine.
double cpuNow()
{
    // CLOCK_PROCESS_CPUTIME_ID counts processor time over all threads of this process; nanoseconds
    // are added as a fraction of a second.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

std::string partyCode(long i)
{
    char buf[24];
    // "P" plus the number padded with zeros to ten digits, e.g. 42 gives "P0000000042". The fixed
    // width makes the codes sort as text in numeric order.
    std::snprintf(buf, sizeof buf, "P%010ld", i);
    return buf;
}

// Creates books/qzd_vou and books/qzd_pc and fills each through an exclusive area under the alias
// "gen". It builds the index files once, after all records are in, and returns false at the first
// failure; it prints a message only for index errors.
bool makeBooks(long lines, long parties)
{
    std::filesystem::create_directories("books");
    if (!rdd::createTable("books\\qzd_vou", demo::voucherFields())) return false;
    if (!rdd::createTable("books\\qzd_pc", demo::partyFields())) return false;
    const rdd::OpenOptions plain{rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite};
    if (!rdd::useArea("books\\qzd_vou", "gen", plain)) return false;
    for (long i = 0; i < lines; ++i) {
        rdd::WorkArea& a = rdd::currentArea();
        a.append();
        // MESV is the month as two digits: i%12 from 0 to 8 gives "01" to "09", and 9 to 11 give
        // "10" to "12".
        a.fieldPut("MESV", std::string(i % 12 < 9 ? "0" : "") + std::to_string(1 + i % 12));
        a.fieldPut("T", std::string("05"));
        a.fieldPut("VOU", double(i % 9999));
        a.fieldPut("CUENTA", std::string(i % 2 ? "421201" : "601101"));
        // parties ? parties : 1 keeps the modulo off zero when --parties is 0; each line then
        // names P0000000000.
        a.fieldPut("RUT", partyCode(i % (parties ? parties : 1)));
        // Days run from 1 to 28, which are valid in every month.
        a.fieldPut("FECHA", xbase::Date::fromYmd(2013, 1 + i % 12, 1 + i % 28));
    }
    // Closing "gen" frees the alias so that the party table can be opened under the same name.
    rdd::closeAlias("gen");
    if (!rdd::useArea("books\\qzd_pc", "gen", plain)) return false;
    for (long i = 0; i < parties; ++i) {
        rdd::currentArea().append();
        rdd::currentArea().fieldPut("RUT", partyCode(i));
        rdd::currentArea().fieldPut("RS", "Parte " + std::to_string(i));
    }
    rdd::closeAlias("gen");
    std::string error;
    // Both calls share error, and || stops at the first failure, so error holds that call's
    // message.
    if (!demo::writeIndex("books/qzd_vou.dbf", demo::voucherTags(), error) ||
        !demo::writeIndex("books/qzd_pc.dbf", demo::partyTags(), error)) {
        std::fprintf(stderr, "bench_import: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool makeWorkbook(long rows, long parties)
{
    lxw_workbook_options options = {};
    // In constant_memory mode libxlsxwriter writes each row out as it goes, so cells must be
    // written row by row in order, as this loop does, and memory stays flat however many rows
    // there are.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt("vou.xlsx", &options);
    if (!wb) return false;
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    for (int c = 0; c < u_vou::kSheetColumns; ++c)
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c),
                               std::string(u_vou::kColumns[static_cast<size_t>(c)].header).c_str(), nullptr);
    // Row and column numbers are 0-based; row 0 is the header, and columns that are never written
    // stay empty.
    for (long i = 0; i < rows; ++i) {
        const lxw_row_t r = static_cast<lxw_row_t>(i + 1);
        lxw_datetime when = {2014, static_cast<int>(1 + i % 12), static_cast<int>(1 + i % 28), 0, 0, 0};
        // Every tenth row gets type "00", the rest "05".
        worksheet_write_string(ws, r, 0, i % 10 == 0 ? "00" : "05", nullptr);
        worksheet_write_number(ws, r, 1, double(1 + i % 9999), nullptr);
        worksheet_write_datetime(ws, r, 2, &when, date);
        worksheet_write_string(ws, r, 3, i % 2 ? "421201" : "601101", nullptr);
        // Even rows put the amount in column 4 and odd rows in column 5, with 0 in the other; e.g.
        // i=0 gets 100.5 in column 4 and 0 in column 5.
        worksheet_write_number(ws, r, 4, i % 2 ? 0 : 100.5 + i, nullptr);
        worksheet_write_number(ws, r, 5, i % 2 ? 100.5 + i : 0, nullptr);
        worksheet_write_string(ws, r, 6, "S", nullptr);
        worksheet_write_number(ws, r, 7, 3.365, nullptr);
        worksheet_write_string(ws, r, 8, "01", nullptr);
        worksheet_write_string(ws, r, 9, ("F001-" + std::to_string(i)).c_str(), nullptr);
        // Half the rows name a known party, half a new one (repeated now and then).
        const std::string party = i % 2 ? partyCode((i * 7919) % (parties ? parties : 1)) : "N" + std::to_string(i / 3);
        // Odd i pick a code already in the books, spread over the range: i=1 with 100000 parties
        // gives P0000007919. Even i give "N" plus i/3, and since i/3 repeats (i=0 and i=2 both
        // give N0), some new parties recur.
        worksheet_write_string(ws, r, 12, party.c_str(), nullptr);
        worksheet_write_string(ws, r, 16, "Compra de mercaderia", nullptr);
        worksheet_write_number(ws, r, 18, 85.17 + i, nullptr);
        worksheet_write_number(ws, r, 23, 15.33, nullptr);
        worksheet_write_string(ws, r, 29, "20123456789", nullptr);
        worksheet_write_string(ws, r, 30, ("Razon social " + std::to_string(i % 1000)).c_str(), nullptr);
    }
    // workbook_close writes the file and frees wb; its status is the only check on the whole
    // write.
    return workbook_close(wb) == LXW_NO_ERROR;
}

// The active sheet's XML of the xlsx workbook at path.
std::string activeSheetXml(const std::string& path)
{
    using namespace ole::xl::xlsx;
    // The workbook part is found through the package's root relationships, falling back to
    // xl/workbook.xml.
    Package pkg(path, ole::xl::readLimits());
    std::string workbookPart = "xl/workbook.xml";
    for (const auto& [id, rel] : readRels(pkg, ""))
        if (rel.type == "officedocument") workbookPart = rel.target;
    WorkbookHandler wbh;
    parsePart(pkg, workbookPart, wbh);
    const auto rels = readRels(pkg, workbookPart);
    std::string part;
    size_t tab = 0;
    for (const SheetEntry& e : wbh.sheets) {
        auto it = rels.find(e.relId);
        // part.empty() takes the first worksheet as a fallback, and a later worksheet replaces it
        // only when its position equals activeTab. tab counts every sheet entry, including those
        // whose relationship is not a worksheet.
        if (it != rels.end() && it->second.type == "worksheet" && (part.empty() || tab == wbh.activeTab))
            part = it->second.target;
        ++tab;
    }
    std::string xml;
    pkg.read(part, [&](const char* data, size_t n) {
        // Chunks that arrive with null data are skipped; the rest are appended in order.
        if (data) xml.append(data, n);
    });
    return xml;
}

// Seconds (of the clock and of the processor) expat takes to parse xml
// with no handlers, the best of three.
double parseFloor(const std::string& xml, double& cpu)
{
    // Returns -1 if expat rejects the XML, which main treats as an error. Otherwise it returns the
    // least wall time of three parses and sets cpu to the least processor time; the two minima may
    // come from different runs.
    double best = 1e300;
    cpu = 1e300;
    for (int i = 0; i < 3; ++i) {
        XML_Parser p = XML_ParserCreate(nullptr);
        const auto start = Clock::now();
        const double cpuStart = cpuNow();
        // The final flag set to 1 passes the whole document in one call, with no handlers, so only
        // expat's own parsing is timed.
        const bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
        best = std::min(best, seconds(start));
        cpu = std::min(cpu, cpuNow() - cpuStart);
        XML_ParserFree(p);
        if (!ok) return -1;
    }
    return best;
}

// The server's share of the reading: the sheet read cell by cell as the
// import reads it (each filled cell asked twice), nothing stored.
double serverReading(const std::string& path, double& cpu)
{
    // Starts the automation server, opens the workbook and takes the used range's row count. It
    // then reads from row 2 (row 1 holds the headers) across kSheetColumns, fetching each
    // non-empty value a second time; nothing is kept. It returns wall seconds and sets cpu to this
    // process's processor seconds.
    const auto start = Clock::now();
    const double cpuStart = cpuNow();
    ole::OleAuto excel = ole::OleAuto::create("Excel.Application");
    excel.getObject("WORKBOOKS").call("OPEN", {ole::Variant(path)});
    ole::OleAuto sheet = excel.getObject("ActiveSheet");
    const int rows = static_cast<int>(sheet.getObject("USEDRANGE").getObject("ROWS").get("COUNT").integer());
    for (int r = 2; r <= rows; ++r)
        for (int c = 1; c <= u_vou::kSheetColumns; ++c)
            if (!sheet.getObject("CELLS", {r, c}).get("VALUE").isEmpty()) sheet.getObject("CELLS", {r, c}).get("VALUE");
    excel.call("QUIT");
    cpu = cpuNow() - cpuStart;
    return seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
    long rows = 100000, lines = 1000000, parties = 100000;
    std::string dir, workbook;
    // Options are read in pairs, so a flag with no value at the end is ignored, and an unknown
    // flag is skipped together with its value; atol turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--lines")) lines = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--parties")) parties = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--workbook")) workbook = std::filesystem::absolute(argv[i + 1]).string();
    }
    if (dir.empty()) {
        char tmpl[] = "/tmp/bench_import_XXXXXX";
        // mkdtemp replaces XXXXXX with a unique suffix and creates the folder; nothing removes it
        // at the end.
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    std::filesystem::create_directories(dir);
    // From here on, books and vou.xlsx are relative to dir.
    std::filesystem::current_path(dir);
    demo::startHeadless(argv);

    auto start = Clock::now();
    std::error_code ec;
    const bool given = !workbook.empty();
    // A given workbook is copied to the fixed name vou.xlsx, the same name makeWorkbook writes.
    if (given && !std::filesystem::copy_file(workbook, "vou.xlsx", std::filesystem::copy_options::overwrite_existing, ec)) {
        std::fprintf(stderr, "bench_import: cannot copy %s\n", workbook.c_str());
        return 1;
    }
    // The books are always generated; the workbook only when none is given.
    if (!makeBooks(lines, parties) || (!given && !makeWorkbook(rows, parties))) {
        std::fprintf(stderr, "bench_import: cannot prepare %s\n", dir.c_str());
        return 1;
    }
    if (given) std::printf("workbook %s\n", workbook.c_str());
    // rows is the option's value even when a workbook is given; the count actually imported is
    // read, taken below.
    std::printf("prepared %ld sheet rows, books of %ld lines and %ld parties in %.1f s (%s)\n", rows, lines, parties,
                seconds(start), dir.c_str());

    if (!demo::openBooks("books")) return 1;

    // The base is taken after the books are open, so the "over the start" deltas count only the
    // growth during reading or posting.
    const long baseKb = currentKb();
    resetPeak();
    start = Clock::now();
    double cpuStart = cpuNow();
    if (!u_vou::readWorkbook()) return 1;
    const double readSeconds = seconds(start);
    const double readCpu = cpuNow() - cpuStart;
    const long readPeak = peakKb();
    // The rows read are counted in the vouxls area that readWorkbook filled, and both phases
    // divide by this same count.
    const uint32_t read = rdd::findAlias("vouxls")->recCount();

    resetPeak();
    start = Clock::now();
    cpuStart = cpuNow();
    u_vou::postWorkTable();
    // closeAll is inside the timed section, so closing the tables counts toward posting.
    rdd::closeAll();
    const double postSeconds = seconds(start);
    const double postCpu = cpuNow() - cpuStart;
    const long postPeak = peakKb();

    std::printf("reading: %u rows in %.2f s, %.0f rows/s, %.2f us/row, peak RSS %ld KiB (%+ld KiB over the start)\n", read,
                readSeconds, read / readSeconds, 1e6 * readSeconds / read, readPeak, readPeak - baseKb);
    std::printf("posting: %u rows in %.2f s, %.0f rows/s, %.2f us/row, peak RSS %ld KiB (%+ld KiB over the start)\n", read,
                postSeconds, read / postSeconds, 1e6 * postSeconds / read, postPeak, postPeak - baseKb);
    if (given) {
        const std::string xml = activeSheetXml("vou.xlsx");
        double floorCpu = 0;
        const double floor = parseFloor(xml, floorCpu);
        if (floor <= 0) {
            std::fprintf(stderr, "bench_import: expat cannot parse the sheet's XML\n");
            return 1;
        }
        double serverCpu = 0;
        const double server = serverReading(std::filesystem::absolute("vou.xlsx").string(), serverCpu);
        // whole covers only import and posting; the last percentage compares the server run's
        // processor time with the import's.
        const double whole = readSeconds + postSeconds, wholeCpu = readCpu + postCpu;
        std::printf("parse floor: expat alone parses the sheet's %.1f MB of XML in %.3f s (processor %.3f s)\n",
                    xml.size() / 1e6, floor, floorCpu);
        std::printf("import + posting: %.2f x the floor (reading %.2f x, posting %.2f x; reading is %.0f%% of the whole)\n",
                    whole / floor, readSeconds / floor, postSeconds / floor, 100 * readSeconds / whole);
        std::printf("  in processor time: %.2f x (reading %.2f x, posting %.2f x)\n", wholeCpu / floorCpu,
                    readCpu / floorCpu, postCpu / floorCpu);
        std::printf("spreadsheet server alone (open, used range, every cell as the import asks): %.2f s, %.2f x the floor "
                    "(processor %.2f x), %.0f%% of the whole\n",
                    server, server / floor, serverCpu / floorCpu, 100 * serverCpu / wholeCpu);
    }
    return 0;
}
