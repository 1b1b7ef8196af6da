// What is left when a process dies in the middle of appending, or when a
// write fails: the table opens, counts only complete records, and every
// earlier record is intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/cdx/dbf_source.h"
#include "platform/rdd/file.h"
#include "platform/rdd/index.h"
#include "platform/rdd/table.h"
#include "platform/xbase/date.h"
#include "platform/xbase/wait.h"
#include "rdd_fixture.h"

namespace {

using rdd::AccessMode;
using rdd::Driver;
using rdd::ShareMode;
using rddtest::Child;
using rddtest::show;
namespace fs = std::filesystem;

const std::vector<rdd::FieldSpec> kFields = {
    {"ID", 'N', 8, 0}, {"TXT", 'C', 20, 0}, {"DAY", 'D', 8, 0}, {"CK", 'N', 10, 0}};

// The checkable pattern of record n.
void writePattern(rdd::Table& t, uint32_t n)
{
    t.fieldPut("ID", double(n));
    t.fieldPut("TXT", "REC" + std::to_string(n) + std::string(n % 17, '#'));
    t.fieldPut("DAY", xbase::Date::fromJulian(2451545 + static_cast<int32_t>(n)));
    t.fieldPut("CK", double((n * 7919u) % 1000003u));
}

bool hasPattern(rdd::Table& t, uint32_t n)
{
    std::string txt = "REC" + std::to_string(n) + std::string(n % 17, '#');
    txt.resize(20, ' ');
    return show(t.fieldGet("ID")) == "N:" + std::to_string(n) && show(t.fieldGet("TXT")) == "C:" + txt &&
           std::get<xbase::Date>(t.fieldGet("DAY")).julian() == 2451545 + static_cast<int32_t>(n) &&
           show(t.fieldGet("CK")) == "N:" + std::to_string((n * 7919u) % 1000003u) && !t.deleted();
}

bool blank(const rdd::Table& t) { return t.recordBytes() == std::string(t.schema().recordLength, ' '); }

// Checks every record of the table at path: 1..count carry their pattern.
// The last may be blank when lastMayBeBlank (it is then added to blanks),
// and so may those in blanks: a shared append writes the blank record
// first, so a process killed before it wrote the fields leaves one.
// Returns the count.
uint32_t verify(const std::string& path, bool lastMayBeBlank, std::vector<uint32_t>& blanks)
{
    auto t = rdd::Table::open(path, {});
    EXPECT_TRUE(t) << "the table does not open";
    if (!t) return 0;
    uint32_t count = t->recCount();
    EXPECT_GE(rddtest::readBytes(path).size(), t->schema().headerLength + uint64_t(count) * t->schema().recordLength);
    for (uint32_t n = 1; n <= count; ++n) {
        t->goTo(n);
        if (blank(*t)) {
            if (n == count && lastMayBeBlank) {
                blanks.push_back(n);
                break;
            }
            if (std::find(blanks.begin(), blanks.end(), n) != blanks.end()) continue;
        }
        if (!hasPattern(*t, n)) {
            ADD_FAILURE() << "record " << n << " of " << count << " is damaged";
            break;
        }
    }
    return count;
}

class Killed : public rddtest::EngineTest, public ::testing::WithParamInterface<ShareMode> {};

// A child appends 10,000 records and is killed with SIGKILL at 20 random
// moments; after each kill the table opens and counts the records written
// so far, each of them intact: shared, every record left (the one in flight
// at most); exclusive, every record whose block was written, and none
// beyond the records the file holds.
TEST_P(Killed, AppenderKilledAtRandomMoments)
{
    const bool shared = GetParam() == ShareMode::Shared;
    const uint32_t total = 10000;
    std::string path = makeTable("killed", kFields);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    auto appender = [&](Child& c) {
        auto t = rdd::Table::open(path, {Driver::Dbf, GetParam(), AccessMode::ReadWrite});
        if (!t) return 1;
        for (uint32_t n = t->recCount() + 1; n <= total; ++n) {
            if (!t->append()) return 2;
            writePattern(*t, n);
            if (shared) {
                t->unlock();  // written now
                c.sendWord(n);
            } else if (n % 50 == 0) {
                rdd::writeHeld();  // the previous records, left by the append, reach the file
                c.sendWord(n - 1);
            }
        }
        t->close();
        c.sendWord(total);
        return 0;
    };

    std::vector<uint32_t> blanks;
    uint32_t acked = 0;
    for (int kill = 0; kill < 20; ++kill) {
        Child child(appender);
        uint32_t target = acked + std::uniform_int_distribution<uint32_t>(1, 400)(rng);
        uint32_t w = 0;
        while (acked < target && child.receiveWord(w)) acked = w;
        // Let it run on for a moment of its own, then kill it.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(std::uniform_int_distribution<int>(0, 300)(rng));
        while (std::chrono::steady_clock::now() < until) {
        }
        child.kill();
        // A busy machine may let the child run to the end before the kill.
        const int rc = child.wait();
        EXPECT_TRUE(rc == 128 + SIGKILL || rc == 0) << rc;
        while (child.receiveWord(w)) acked = w;  // what it reported before it died
        uint32_t count = verify(path, shared, blanks);
        if (shared)
            ASSERT_TRUE(count == acked || count == acked + 1) << "count " << count << ", records reported " << acked;
        else
            ASSERT_GE(count, acked) << "records reported written are missing";
        acked = count;
        if (acked >= total) break;
    }
    Child last(appender);
    EXPECT_EQ(last.wait(), 0);
    EXPECT_EQ(verify(path, false, blanks), total);
}

INSTANTIATE_TEST_SUITE_P(Modes, Killed, ::testing::Values(ShareMode::Exclusive, ShareMode::Shared),
                         [](const auto& info) { return info.param == ShareMode::Shared ? "Shared" : "Exclusive"; });

// What row n of the posting carries: a party code of the full field width
// (a seek of a shorter text would find any code it begins), a name, an amount.
std::string party(uint32_t n)
{
    std::string d = std::to_string((n * 7919u) % 1500u);
    return "P" + std::string(7 - d.size(), '0') + d;
}
std::string name(uint32_t n) { return "Name " + std::to_string((n * 104729u) % 977u) + std::string(n % 13, 'x'); }
double amount(uint32_t n) { return double((n * 31u) % 100000u) / 100.0; }

// Books of two indexed tables: voucher lines, and parties added or
// rewritten as the lines name them (the posting's pattern).
class Books : public rddtest::EngineTest {
protected:
    static constexpr uint32_t kRows = 20000;

    void SetUp() override
    {
        EngineTest::SetUp();
        lines_ = makeTable("lines", {{"LINE", 'N', 8, 0}, {"PARTY", 'C', 8, 0}, {"AMOUNT", 'N', 12, 2}, {"NAME", 'C', 30, 0}});
        parties_ = makeTable("parties", {{"PARTY", 'C', 8, 0}, {"NAME", 'C', 30, 0}, {"TOTAL", 'N', 14, 2}, {"LINES", 'N', 8, 0}});
        index(lines_, {{"LINE", "STR(line, 8)", "", false, false, false},
                       {"PARTY", "party + STR(line, 8)", "", false, false, false},
                       {"NAME", "UPPER(name)", "", false, false, false}});
        index(parties_, {{"PARTY", "party", "", false, false, false},
                         {"NAME", "UPPER(name) + party", "", false, false, false},
                         {"TOTAL", "total", "", false, false, false}});
    }

    static std::string cdxOf(const std::string& dbf) { return dbf.substr(0, dbf.size() - 4) + ".cdx"; }

    static void index(const std::string& dbf, const std::vector<rdd::TagSpec>& tags)
    {
        std::unique_ptr<rdd::cdx::DbfSource> src;
        ASSERT_TRUE(rdd::cdx::DbfSource::open(dbf, src));
        ASSERT_TRUE(rdd::createCdx(cdxOf(dbf), *src, tags));
    }

    // The full-scan check of both tables' files as they lie (nothing opens
    // them for writing first, so nothing rebuilds); the lines table's count.
    uint32_t checkFiles()
    {
        uint32_t count = 0;
        for (const std::string& dbf : {lines_, parties_}) {
            std::unique_ptr<rdd::cdx::DbfSource> src;
            EXPECT_TRUE(rdd::cdx::DbfSource::open(dbf, src));
            if (!src) return 0;
            if (dbf == lines_) count = src->recordCount();
            rdd::IntegrityReport r;
            rdd::Status s = rdd::checkIntegrity(cdxOf(dbf), *src, r);
            EXPECT_TRUE(s) << s.message();
            for (const auto& p : r.fileProblems) ADD_FAILURE() << dbf << ": " << p;
            for (const auto& t : r.tags)
                for (const auto& p : t.problems) ADD_FAILURE() << dbf << " tag " << t.name << ": " << p;
        }
        return count;
    }

    std::string lines_, parties_;
};

// Where a run of the posting loop stops to be killed: after row `row` has
// reached `phase` (0: the line's fields are put, 1: its party is found and
// changed or appended too, 2: both records have been left, 3: the program
// then waits for the user). A row past the last stands for the end of the
// loop, every record left and the program waiting for the user. With
// `write` set, it stops instead right before the run's write number `write`
// to the file whose name ends in `file`, wherever that falls (inside a held
// block, as held blocks make every write).
struct Stop {
    uint32_t row;
    int phase;
    long write = 0;
    std::string file;
};

// Posts rows from the one after the last line in the table. At the stop it
// reports the row and waits to be killed.
int post(const std::string& lines, const std::string& parties, Stop stop, uint32_t rows, Child& c)
{
    const rdd::OpenOptions o{Driver::DbfCdx, ShareMode::Exclusive, AccessMode::ReadWrite};
    auto l = rdd::Table::open(lines, o);
    auto p = rdd::Table::open(parties, o);
    if (!l || !p || l->indexCount() != 1 || p->indexCount() != 1) return 1;
    auto halt = [&](uint32_t row) {
        c.sendWord(row);
        c.receive();  // the parent kills it here
        return 2;
    };
    uint32_t n = l->recCount() + 1;
    rdd::setHeldBlockLimits(64 * 1024, 128);  // many blocks in one run
    long writes = 0;
    if (stop.write) rdd::WriteFaults::probe([&](const std::string& path) {
        if (path.size() >= stop.file.size() && path.compare(path.size() - stop.file.size(), stop.file.size(), stop.file) == 0 &&
            ++writes == stop.write)
            halt(n);
    });
    for (; n <= rows; ++n) {
        const std::string who = party(n), nm = name(n);
        const double amt = amount(n);
        if (!l->append()) return 3;
        l->fieldPut("LINE", double(n));
        l->fieldPut("PARTY", who);
        l->fieldPut("AMOUNT", amt);
        l->fieldPut("NAME", nm);
        if (stop.row == n && stop.phase == 0) return halt(n);
        p->setOrder(1);
        if (p->seek(xbase::Value(who))) {
            p->fieldPut("TOTAL", std::get<double>(p->fieldGet("TOTAL")) + amt);
            p->fieldPut("LINES", std::get<double>(p->fieldGet("LINES")) + 1);
            if (n % 7 == 0) p->fieldPut("NAME", nm);
        } else {
            if (!p->append()) return 4;
            p->fieldPut("PARTY", who);
            p->fieldPut("NAME", nm);
            p->fieldPut("TOTAL", amt);
            p->fieldPut("LINES", 1.0);
        }
        if (stop.row == n && stop.phase == 1) return halt(n);
        l->skip(0);
        p->skip(0);
        if (stop.row == n && stop.phase == 2) return halt(n);
        if (stop.row == n && stop.phase == 3) {
            xbase::beforeUserWait();
            return halt(n);
        }
    }
    l->goTop();
    p->goTop();
    xbase::beforeUserWait();  // the end message
    return halt(rows + 1);
}

// The posting loop killed with SIGKILL at 20 moments while blocks are held:
// after each kill, and before anything opens the books again, both tables'
// indexes agree with the tables as the files lie; the lines table holds no
// row that was not left and loses none it held before; once the program
// has waited for the user it holds every row left. The next run (which
// rebuilds what the kill left marked) goes on where the last one stopped.
TEST_F(Books, PostingKilledAtTwentyMomentsLeavesFilesThatAgree)
{
    std::mt19937 rng(20261216);
    std::vector<Stop> stops;
    for (int i = 0; i < 19; ++i)
        stops.push_back({std::uniform_int_distribution<uint32_t>(1, kRows)(rng), std::uniform_int_distribution<int>(0, 3)(rng), 0, ""});
    std::sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.row < b.row; });
    stops.push_back({kRows + 1, 2, 0, ""});  // killed once the loop has ended
    uint32_t done = 0;
    for (const Stop& stop : stops) {
        if (stop.row <= done) continue;
        SCOPED_TRACE("killed at row " + std::to_string(stop.row) + ", phase " + std::to_string(stop.phase));
        Child child([&](Child& c) { return post(lines_, parties_, stop, kRows, c); });
        uint32_t reached = 0;
        ASSERT_TRUE(child.receiveWord(reached)) << "the loop ended with " << child.wait();
        ASSERT_EQ(reached, stop.row);
        child.kill();
        ASSERT_EQ(child.wait(), 128 + SIGKILL);
        EXPECT_TRUE(fs::exists(rdd::cdx::CdxIndex::markPath(cdxOf(lines_))));
        uint32_t count = checkFiles();
        // Phase 0 and 1 hold the row's line in the buffer; phase 2 has left it,
        // and phase 3 has written every block.
        uint32_t left = stop.row > kRows ? kRows : stop.phase >= 2 ? stop.row : stop.row - 1;
        if (stop.row > kRows || stop.phase == 3) {
            EXPECT_EQ(count, left);
        } else {
            EXPECT_LE(count, left);
            EXPECT_GE(count, done);
        }
        if (HasFailure()) return;
        done = count;
    }
    // Every row is in the books, each party's total adds up, and the open
    // that follows a kill rebuilt the indexes and removed the marks.
    auto l = rdd::Table::open(lines_, {Driver::DbfCdx, ShareMode::Exclusive, AccessMode::ReadWrite});
    auto p = rdd::Table::open(parties_, {Driver::DbfCdx, ShareMode::Exclusive, AccessMode::ReadWrite});
    ASSERT_TRUE(l && p);
    EXPECT_FALSE(fs::exists(rdd::cdx::CdxIndex::markPath(cdxOf(lines_))));
    ASSERT_EQ(l->recCount(), kRows);
    std::map<std::string, double> totals;
    l->setOrder(0);
    for (uint32_t n = 1; n <= kRows; ++n) {
        ASSERT_TRUE(l->goTo(n));
        ASSERT_EQ(show(l->fieldGet("LINE")), "N:" + std::to_string(n));
        totals[party(n)] += amount(n);
    }
    p->setOrder(1);
    for (const auto& [who, total] : totals) {
        ASSERT_TRUE(p->seek(xbase::Value(who))) << who;
        EXPECT_NEAR(std::get<double>(p->fieldGet("TOTAL")), total, 0.005) << who;
    }
    EXPECT_EQ(p->recCount(), totals.size());
    l->close();
    p->close();
    EXPECT_FALSE(fs::exists(rdd::cdx::CdxIndex::markPath(cdxOf(lines_))));
    checkFiles();
}

// The posting loop killed right before one of its writes, mostly while a
// held block is being written: the tables open, their headers count no
// more records than the files hold, every line counted is intact, and the
// open that follows (which rebuilds the marked indexes) leaves both tables'
// indexes true. Cross-table totals are not checked: a kill between the two
// tables' blocks parts them.
TEST_F(Books, PostingKilledWhileABlockIsWritten)
{
    std::mt19937 rng(1216);
    const char* files[] = {"lines.dbf", "lines.cdx", "parties.dbf", "parties.cdx"};
    uint32_t done = 0;
    for (int kill = 0; kill < 12; ++kill) {
        // Every file in turn; in a table an even write is a block's header,
        // an odd one its records.
        const std::string file = files[kill % 4];
        const long write = std::uniform_int_distribution<long>(1, 12)(rng);
        SCOPED_TRACE("killed before write " + std::to_string(write) + " to " + file);
        Child child([&](Child& c) { return post(lines_, parties_, {0, 0, write, file}, 8000, c); });
        uint32_t reached = 0;
        ASSERT_TRUE(child.receiveWord(reached)) << "the loop ended with " << child.wait();
        child.kill();
        ASSERT_EQ(child.wait(), 128 + SIGKILL);
        for (const std::string& dbf : {lines_, parties_}) {
            auto t = rdd::Table::open(dbf, {Driver::Dbf, ShareMode::Exclusive, AccessMode::ReadOnly});
            ASSERT_TRUE(t) << dbf << " does not open";
            // The count as the header stores it (the open would trim it to the file).
            const std::string bytes = rddtest::readBytes(dbf);
            uint32_t stored = 0;
            for (int i = 7; i >= 4; --i) stored = (stored << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
            EXPECT_GE(bytes.size(), t->schema().headerLength + uint64_t(stored) * t->schema().recordLength)
                << dbf << ": the header counts records the file does not hold";
            if (dbf != lines_) continue;
            const uint32_t count = t->recCount();
            EXPECT_GE(count, done);
            EXPECT_LE(count, reached);
            for (uint32_t n = 1; n <= count; ++n) {
                ASSERT_TRUE(t->goTo(n));
                ASSERT_EQ(show(t->fieldGet("LINE")), "N:" + std::to_string(n)) << "line " << n << " of " << count;
            }
            done = count;
        }
        for (const std::string& dbf : {lines_, parties_}) {
            auto t = rdd::Table::open(dbf, {Driver::DbfCdx, ShareMode::Exclusive, AccessMode::ReadWrite});
            ASSERT_TRUE(t && t->indexCount() == 1);
            t->close();
        }
        checkFiles();
        if (HasFailure()) return;
    }
}

// Every write of a field change and an append fails in turn (once, or from
// then on); whatever the answer, the table is sound afterwards.
class FailAtN : public rddtest::EngineTest, public ::testing::WithParamInterface<ShareMode> {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        path_ = makeTable("faults", kFields);
        auto t = rdd::Table::open(path_, {});
        for (uint32_t n = 1; n <= 3; ++n) {
            ASSERT_TRUE(t->append());
            writePattern(*t, n);
        }
        t->close();
        golden_ = rddtest::readBytes(path_);
    }

    // Changes record 2, appends record 4, closes.
    void work()
    {
        const bool shared = GetParam() == ShareMode::Shared;
        auto t = rdd::Table::open(path_, {Driver::Dbf, GetParam(), AccessMode::ReadWrite});
        ASSERT_TRUE(t);
        t->goTo(2);
        if (shared) {
            ASSERT_TRUE(t->rLock());
        }
        t->fieldPut("TXT", std::string("CHANGED"));
        if (t->append()) writePattern(*t, 4);
        if (shared) t->unlock();
        t->close();
    }

    // The state after work(): record 2 old or changed, record 4 absent or
    // complete (or blank on a shared table), the rest as before.
    void check(bool mustBeComplete)
    {
        auto t = rdd::Table::open(path_, {});
        ASSERT_TRUE(t) << "does not open";
        uint32_t count = t->recCount();
        ASSERT_TRUE(count == 3 || count == 4) << count;
        std::string now = rddtest::readBytes(path_);
        const size_t hl = t->schema().headerLength, rl = t->schema().recordLength;
        EXPECT_EQ(now.substr(hl, rl), golden_.substr(hl, rl)) << "record 1 damaged";
        EXPECT_EQ(now.substr(hl + 2 * rl, rl), golden_.substr(hl + 2 * rl, rl)) << "record 3 damaged";
        t->goTo(2);
        std::string changed = golden_.substr(hl + rl, rl);
        changed.replace(t->schema().fields[1].offset, 20, "CHANGED" + std::string(13, ' '));
        bool isChanged = t->recordBytes() == changed;
        EXPECT_TRUE(isChanged || t->recordBytes() == golden_.substr(hl + rl, rl)) << "record 2 damaged";
        bool appended = count == 4;
        if (appended) {
            t->goTo(4);
            bool complete = hasPattern(*t, 4);
            EXPECT_TRUE(complete || (GetParam() == ShareMode::Shared && blank(*t))) << "record 4 damaged";
            appended = complete;
        }
        if (mustBeComplete) {
            EXPECT_TRUE(isChanged);
            EXPECT_TRUE(appended);
        }
    }

    std::string path_, golden_;
};

TEST_P(FailAtN, WritesFailOneAfterAnother)
{
    for (bool persistent : {false, true}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE((persistent ? "failing from write " : "failing write ") + std::to_string(n));
            rddtest::writeBytes(path_, golden_);
            clearErrors();
            rdd::WriteFaults::arm(n, persistent);
            work();
            bool faulted = rdd::WriteFaults::count() >= n;
            rdd::WriteFaults::disarm();
            for (const auto& d : errors()) EXPECT_EQ(d, "Write error");
            EXPECT_EQ(!errors().empty(), faulted);
            clearErrors();
            check(!faulted);
            EXPECT_TRUE(errors().empty());
            if (!faulted) {
                EXPECT_GE(n, 3) << "the work made fewer writes than expected";
                break;
            }
            ASSERT_LT(n, 50);
        }
    }
}

TEST_P(FailAtN, RetryAfterAFailedWriteCompletesTheWork)
{
    for (long n = 1;; ++n) {
        SCOPED_TRACE("failing write " + std::to_string(n));
        rddtest::writeBytes(path_, golden_);
        clearErrors();
        rdd::WriteFaults::arm(n, false);
        answer(xbase::ScriptedErrorHandler::Answer::Retry);
        work();
        bool faulted = rdd::WriteFaults::count() >= n;
        rdd::WriteFaults::disarm();
        handler_.answers.clear();
        EXPECT_EQ(errors().size(), faulted ? 1u : 0u);
        check(true);
        if (!faulted) break;
        ASSERT_LT(n, 50);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FailAtN, ::testing::Values(ShareMode::Exclusive, ShareMode::Shared),
                         [](const auto& info) { return info.param == ShareMode::Shared ? "Shared" : "Exclusive"; });

}  // namespace
