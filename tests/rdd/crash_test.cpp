// What is left when a process dies in the middle of appending, or when a
// write fails: the table opens, counts only complete records, and every
// earlier record is intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "platform/rdd/file.h"
#include "platform/rdd/table.h"
#include "platform/xbase/date.h"
#include "rdd_fixture.h"

namespace {

using rdd::AccessMode;
using rdd::Driver;
using rdd::ShareMode;
using rddtest::Child;
using rddtest::show;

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
// so far (the one in flight at most), each of them intact.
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
            if (shared) t->unlock();          // written now
            else if (n > 1) c.sendWord(n - 1);  // the append wrote the previous record
            if (shared) c.sendWord(n);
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
        EXPECT_EQ(child.wait(), 128 + SIGKILL);
        while (child.receiveWord(w)) acked = w;  // what it reported before it died
        uint32_t count = verify(path, shared, blanks);
        ASSERT_TRUE(count == acked || count == acked + 1) << "count " << count << ", records reported " << acked;
        acked = count;
        if (acked >= total) break;
    }
    Child last(appender);
    EXPECT_EQ(last.wait(), 0);
    EXPECT_EQ(verify(path, false, blanks), total);
}

INSTANTIATE_TEST_SUITE_P(Modes, Killed, ::testing::Values(ShareMode::Exclusive, ShareMode::Shared),
                         [](const auto& info) { return info.param == ShareMode::Shared ? "Shared" : "Exclusive"; });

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
