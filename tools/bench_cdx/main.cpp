// bench_cdx: times the CDX driver on large tables. Builds an index of
// 1,000,000 records with three tags, appends 100,000 records into tables
// of 10,000, 100,000 and 1,000,000 records, seeks 100,000 random keys, and
// prints the time per operation (the best of three runs for the appends)
// and the peak memory.
//
//   bench_cdx [folder]   (default: a new folder under /tmp, removed after)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/cdx/key.h"
#include "platform/rdd/dbf.h"
#include "platform/rdd/index.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records made from their number: CODE grows with it (appends land at the
// right end of that tag), AMOUNT is scattered (appends land anywhere),
// DAY grows slowly with runs of equal dates.
class Generated : public rdd::RecordSource {
public:
    Generated()
    {
        rdd::DbfHeader h;
        rdd::Status s = rdd::buildDbfHeader({{"CODE", 'C', 10, 0}, {"AMOUNT", 'N', 12, 2}, {"DAY", 'D', 8, 0}}, h);
        if (!s) {
            std::fprintf(stderr, "bench_cdx: %s\n", s.message().c_str());
            std::exit(1);
        }
        schema_ = h.schema;
    }
    const rdd::TableSchema& schema() const override { return schema_; }
    uint32_t recordCount() const override { return count; }
    rdd::Status readRecord(uint32_t recno, std::string& bytes) override
    {
        bytes = make(recno);
        return rdd::Status::ok();
    }
    static std::string code(uint32_t recno)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "C%09u", recno);
        return buf;
    }
    std::string make(uint32_t recno) const
    {
        char buf[64];
        uint32_t h = recno * 2654435761u;
        int day = 1 + static_cast<int>((recno / 2000) % 28), month = 1 + static_cast<int>((recno / 56000) % 12);
        std::snprintf(buf, sizeof buf, " %s%12.2f%04d%02d%02d", code(recno).c_str(), (h % 100000000u) / 100.0, 2000 + static_cast<int>(recno / 672000),
                      month, day);
        return buf;
    }
    uint32_t count = 0;

private:
    rdd::TableSchema schema_;
};

const std::vector<rdd::TagSpec> kTags = {
    {"CODE", "code", "", false, false, false},
    {"AMOUNT", "amount", "", false, false, false},
    {"DAY", "DTOS(day) + code", "", false, false, false},
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void fail(const rdd::Status& s)
{
    std::fprintf(stderr, "bench_cdx: %s\n", s.message().c_str());
    std::exit(1);
}

long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long residentKb();

// Appends `appends` records into a table of `base` records; returns the
// microseconds per appended record (three keys each), flush included.
// held: as a table held exclusively keeps its index, the changed pages in
// memory, written whenever 8192 are held (heldMb: the most memory the page
// cache took, held pages included).
double appendOnce(const std::string& path, uint32_t base, uint32_t appends, const std::vector<rdd::TagSpec>& tags,
                  bool held = false, double* heldMb = nullptr)
{
    Generated src;
    src.count = base;
    rdd::Status s = rdd::createCdx(path, src, tags);
    if (!s) fail(s);
    std::unique_ptr<rdd::IndexFile> ix;
    if (!(s = rdd::openCdx(path, src, false, ix))) fail(s);
    // The records are made before the clock starts: only the index is timed.
    std::vector<std::string> records;
    for (uint32_t i = 1; i <= appends; ++i) records.push_back(src.make(base + i));
    ix->holdWrites(held);
    auto* cdx = dynamic_cast<rdd::cdx::CdxIndex*>(ix.get());
    size_t most = 0;
    auto t0 = Clock::now();
    for (uint32_t i = 0; i < appends; ++i) {
        uint32_t r = ++src.count;
        if (!(s = ix->updateRecord(r, nullptr, records[i]))) fail(s);
        if (held && ix->heldPages() >= 8192) {
            most = std::max(most, cdx->cacheBytes());
            if (!(s = ix->writeHeld())) fail(s);
        }
    }
    most = std::max(most, cdx->cacheBytes());
    if (!(s = ix->flush())) fail(s);
    auto t1 = Clock::now();
    if (heldMb) *heldMb = most / 1048576.0;
    ix.reset();
    return seconds(t0, t1) * 1e6 / appends;
}

// Resident memory now (kB), from /proc/self/statm.
long residentKb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Opening an index of `base` records for writing, as the program opens
// its books: the best time of three opens, and the memory the open index holds.
void openCost(const std::string& path, uint32_t base, double& secs, double& mb)
{
    Generated src;
    src.count = base;
    rdd::Status s = rdd::createCdx(path, src, kTags);
    if (!s) fail(s);
    secs = 1e300;
    mb = 0;
    for (int i = 0; i < 3; ++i) {
        long before = residentKb();
        auto t0 = Clock::now();
        std::unique_ptr<rdd::IndexFile> ix;
        if (!(s = rdd::openCdx(path, src, false, ix))) fail(s);
        auto t1 = Clock::now();
        secs = std::min(secs, seconds(t0, t1));
        mb = std::max(mb, (residentKb() - before) / 1024.0);
    }
}

// The best of three runs: the machine may be busy with other work.
double appendRun(const std::string& path, uint32_t base, uint32_t appends, const std::vector<rdd::TagSpec>& tags = kTags)
{
    double best = 1e300;
    for (int i = 0; i < 3; ++i) best = std::min(best, appendOnce(path, base, appends, tags));
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    bool own = argc < 2;
    std::string dir = own ? (fs::temp_directory_path() / ("bench_cdx." + std::to_string(::getpid()))).string() : argv[1];
    fs::create_directories(dir);
    const std::string path = dir + "/bench.cdx";

    // Build.
    Generated src;
    src.count = 1000000;
    auto t0 = Clock::now();
    rdd::Status s = rdd::createCdx(path, src, kTags);
    if (!s) fail(s);
    auto t1 = Clock::now();
    std::printf("build: 1000000 records, 3 tags: %.2f s (%.2f us/record), file %.1f MB\n", seconds(t0, t1),
                seconds(t0, t1) * 1e6 / 1e6, fs::file_size(path) / 1048576.0);

    // Open for writing, at two sizes of books.
    double openSmall, openLarge, memSmall, memLarge;
    openCost(dir + "/open.cdx", 10000, openSmall, memSmall);
    openCost(path, 1000000, openLarge, memLarge);
    std::printf("open for writing: 10000 records %.2f ms, %.1f MB; 1000000 records %.2f ms, %.1f MB "
                "(must stay within 50 ms and 10 MB of the small one)\n",
                openSmall * 1e3, memSmall, openLarge * 1e3, memLarge);
    std::unique_ptr<rdd::IndexFile> ix;

    // Appends at three table sizes.
    double per[3];
    const uint32_t bases[3] = {10000, 100000, 1000000};
    for (int i = 0; i < 3; ++i) {
        per[i] = appendRun(dir + "/append.cdx", bases[i], 100000);
        std::printf("append: 100000 records into %7u: %.2f us/record, %.2f us/key\n", bases[i], per[i], per[i] / 3);
    }
    std::printf("append time per key, 1000000 vs 10000 records: %.2fx (must stay within 2x)\n", per[2] / per[0]);
    // Held in blocks, as under exclusive use (one run each: it also tells
    // the memory the held pages and the page cache take).
    double heldPer[2], heldMb[2];
    for (int i = 0; i < 2; ++i) {
        heldPer[i] = appendOnce(dir + "/held.cdx", i ? 1000000 : 10000, 100000, kTags, true, &heldMb[i]);
        std::printf("append held in blocks: 100000 records into %7u: %.2f us/record, %.2f us/key, page cache %.1f MB\n",
                    i ? 1000000 : 10000, heldPer[i], heldPer[i] / 3, heldMb[i]);
    }
    std::printf("append held in blocks, 1000000 vs 10000 records: %.2fx\n", heldPer[1] / heldPer[0]);
    // The same, one tag at a time: keys that land at the right end, and
    // keys scattered over the whole tag.
    for (int t = 0; t < 2; ++t) {
        std::vector<rdd::TagSpec> one{kTags[static_cast<size_t>(t)]};
        double small = appendRun(dir + "/one.cdx", 10000, 100000, one);
        double large = appendRun(dir + "/one.cdx", 1000000, 100000, one);
        std::printf("append, tag %s alone (%s): %.2f us/key into 10000, %.2f us/key into 1000000: %.2fx\n", kTags[static_cast<size_t>(t)].name.c_str(),
                    t == 0 ? "keys at the right end" : "keys anywhere", small, large, large / small);
    }

    // Seeks in the 1,100,000-record index left by the last run.
    src.count = 1100000;
    if (!(s = rdd::openCdx(dir + "/append.cdx", src, true, ix))) fail(s);
    auto codes = ix->cursor(0);
    auto amounts = ix->cursor(1);
    std::mt19937 rng(42);
    uint32_t found = 0;
    t0 = Clock::now();
    for (int i = 0; i < 100000; ++i) {
        uint32_t r = 1 + rng() % src.count;
        if (codes->seek(Generated::code(r)) == r) ++found;
    }
    t1 = Clock::now();
    std::printf("seek: 100000 random CODE keys: %.2f us/seek (%u found)\n", seconds(t0, t1) * 1e6 / 100000, found);
    t0 = Clock::now();
    for (int i = 0; i < 100000; ++i) {
        double v = (rng() % 100000000u) / 100.0;
        amounts->seek(v);
    }
    t1 = Clock::now();
    std::printf("seek: 100000 random AMOUNT keys: %.2f us/seek\n", seconds(t0, t1) * 1e6 / 100000);
    ix.reset();
    std::printf("peak memory (ru_maxrss): %.1f MB\n", peakKb() / 1024.0);
    if (own) fs::remove_all(dir);
    return found == 100000 ? 0 : 1;
}
