// bench_import: imports a generated voucher workbook and posts it into
// generated books, and prints the time and peak memory of the reading and of
// the posting separately.
//
//   bench_import [--rows N] [--lines M] [--parties P] [--dir DIR]
//
// Defaults: 100,000 sheet rows posted into books of 1,000,000 voucher lines
// and 100,000 parties. Run it once with --lines 10000 and once with the
// default to compare the posting's time per row.
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "books.h"
#include "headless.h"
#include "platform/rdd/create.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/date.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"
#include "u_vou/columns.h"
#include "u_vou/i_vou.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakKb()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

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
    std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string partyCode(long i)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "P%010ld", i);
    return buf;
}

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
        a.fieldPut("MESV", std::string(i % 12 < 9 ? "0" : "") + std::to_string(1 + i % 12));
        a.fieldPut("T", std::string("05"));
        a.fieldPut("VOU", double(i % 9999));
        a.fieldPut("CUENTA", std::string(i % 2 ? "421201" : "601101"));
        a.fieldPut("RUT", partyCode(i % (parties ? parties : 1)));
        a.fieldPut("FECHA", xbase::Date::fromYmd(2013, 1 + i % 12, 1 + i % 28));
    }
    rdd::closeAlias("gen");
    if (!rdd::useArea("books\\qzd_pc", "gen", plain)) return false;
    for (long i = 0; i < parties; ++i) {
        rdd::currentArea().append();
        rdd::currentArea().fieldPut("RUT", partyCode(i));
        rdd::currentArea().fieldPut("RS", "Parte " + std::to_string(i));
    }
    rdd::closeAlias("gen");
    std::string error;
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
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt("vou.xlsx", &options);
    if (!wb) return false;
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    for (int c = 0; c < u_vou::kSheetColumns; ++c)
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c),
                               std::string(u_vou::kColumns[static_cast<size_t>(c)].header).c_str(), nullptr);
    for (long i = 0; i < rows; ++i) {
        const lxw_row_t r = static_cast<lxw_row_t>(i + 1);
        lxw_datetime when = {2014, static_cast<int>(1 + i % 12), static_cast<int>(1 + i % 28), 0, 0, 0};
        worksheet_write_string(ws, r, 0, i % 10 == 0 ? "00" : "05", nullptr);
        worksheet_write_number(ws, r, 1, double(1 + i % 9999), nullptr);
        worksheet_write_datetime(ws, r, 2, &when, date);
        worksheet_write_string(ws, r, 3, i % 2 ? "421201" : "601101", nullptr);
        worksheet_write_number(ws, r, 4, i % 2 ? 0 : 100.5 + i, nullptr);
        worksheet_write_number(ws, r, 5, i % 2 ? 100.5 + i : 0, nullptr);
        worksheet_write_string(ws, r, 6, "S", nullptr);
        worksheet_write_number(ws, r, 7, 3.365, nullptr);
        worksheet_write_string(ws, r, 8, "01", nullptr);
        worksheet_write_string(ws, r, 9, ("F001-" + std::to_string(i)).c_str(), nullptr);
        // Half the rows name a known party, half a new one (repeated now and then).
        const std::string party = i % 2 ? partyCode((i * 7919) % (parties ? parties : 1)) : "N" + std::to_string(i / 3);
        worksheet_write_string(ws, r, 12, party.c_str(), nullptr);
        worksheet_write_string(ws, r, 16, "Compra de mercaderia", nullptr);
        worksheet_write_number(ws, r, 18, 85.17 + i, nullptr);
        worksheet_write_number(ws, r, 23, 15.33, nullptr);
        worksheet_write_string(ws, r, 29, "20123456789", nullptr);
        worksheet_write_string(ws, r, 30, ("Razon social " + std::to_string(i % 1000)).c_str(), nullptr);
    }
    return workbook_close(wb) == LXW_NO_ERROR;
}

}  // namespace

int main(int argc, char** argv)
{
    long rows = 100000, lines = 1000000, parties = 100000;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--lines")) lines = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--parties")) parties = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    }
    if (dir.empty()) {
        char tmpl[] = "/tmp/bench_import_XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    demo::startHeadless(argv);

    auto start = Clock::now();
    if (!makeBooks(lines, parties) || !makeWorkbook(rows, parties)) {
        std::fprintf(stderr, "bench_import: cannot prepare %s\n", dir.c_str());
        return 1;
    }
    std::printf("prepared %ld sheet rows, books of %ld lines and %ld parties in %.1f s (%s)\n", rows, lines, parties,
                seconds(start), dir.c_str());

    if (!demo::openBooks("books")) return 1;

    const long baseKb = currentKb();
    resetPeak();
    start = Clock::now();
    if (!u_vou::readWorkbook()) return 1;
    const double readSeconds = seconds(start);
    const long readPeak = peakKb();
    const uint32_t read = rdd::findAlias("vouxls")->recCount();

    resetPeak();
    start = Clock::now();
    u_vou::postWorkTable();
    rdd::closeAll();
    const double postSeconds = seconds(start);
    const long postPeak = peakKb();

    std::printf("reading: %u rows in %.2f s, %.0f rows/s, %.2f us/row, peak RSS %ld KiB (%+ld KiB over the start)\n", read,
                readSeconds, read / readSeconds, 1e6 * readSeconds / read, readPeak, readPeak - baseKb);
    std::printf("posting: %u rows in %.2f s, %.0f rows/s, %.2f us/row, peak RSS %ld KiB (%+ld KiB over the start)\n", read,
                postSeconds, read / postSeconds, 1e6 * postSeconds / read, postPeak, postPeak - baseKb);
    return 0;
}
