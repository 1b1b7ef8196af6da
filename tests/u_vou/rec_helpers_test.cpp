// The retrying append and lock: the attempts they make, and their behaviour
// against another process holding the append lock or a record lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "fixture.h"
#include "platform/rdd/locks.h"
#include "platform/rdd/table.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/keyboard.h"
#include "u_vou/i_vou.h"
#include "u_vou/rec_helpers.h"

namespace testing_u_vou {

namespace {

struct Attempts {
    const char* name;
    double seconds;
    int attempts;
};

class RetryRule : public ::testing::TestWithParam<Attempts> {};

// Queued keys end the pauses at once, so the rule is counted without waiting.
TEST_P(RetryRule, AttemptsForGivenSeconds)
{
    xbase::keyboardClear();
    for (int i = 0; i < 40; ++i) xbase::keyboardPush(' ');
    int made = 0;
    EXPECT_FALSE(u_vou::retryFor(GetParam().seconds, [&] { ++made; return false; }));
    EXPECT_EQ(made, GetParam().attempts);
    xbase::keyboardClear();
}

INSTANTIATE_TEST_SUITE_P(Seconds, RetryRule,
                         ::testing::Values(Attempts{"Five", 5, 11}, Attempts{"Negative", -1, 1},
                                           Attempts{"OnePointTwo", 1.2, 4}, Attempts{"Half", 0.5, 2},
                                           Attempts{"Quarter", 0.25, 2}),
                         [](const ::testing::TestParamInfo<Attempts>& i) { return std::string(i.param.name); });

TEST(RetryRuleForever, ZeroKeepsTryingUntilSuccess)
{
    xbase::keyboardClear();
    for (int i = 0; i < 40; ++i) xbase::keyboardPush(' ');
    int made = 0;
    EXPECT_TRUE(u_vou::retryFor(0, [&] { return ++made == 25; }));
    EXPECT_EQ(made, 25);
    xbase::keyboardClear();
}

// A key queued by another thread ends a pause that would otherwise last
// far longer than the test's time-out.
TEST(RetryRulePause, KeyFromAnotherThreadEndsThePause)
{
    xbase::keyboardClear();
    std::thread typist([] { xbase::keyboardPush('x'); });
    EXPECT_EQ(xbase::inkey(3600), 'x');
    typist.join();
}

// The pauses of the record helpers, taken off the clock: each is recorded,
// and the one numbered `at` (from 1) runs `then` before it returns.
class Pauses {
public:
    Pauses()
    {
        xbase::keyboardClear();
        xbase::setKeyWait([this](double s) {
            seconds_.push_back(s);
            if (int(seconds_.size()) == at_ && then_) then_();
        });
    }
    ~Pauses() { xbase::setKeyWait({}); }
    void at(int n, std::function<void()> then)
    {
        at_ = n;
        then_ = std::move(then);
    }
    const std::vector<double>& seconds() const { return seconds_; }

private:
    std::vector<double> seconds_;
    int at_ = 0;
    std::function<void()> then_;
};

// A second process holding a byte lock of the table until release() (or
// the end of the test).
class OtherProcess {
public:
    OtherProcess(const std::string& path, bool appendLock, uint32_t recno)
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            auto t = rdd::Table::open(path, {rdd::Driver::Dbf, rdd::ShareMode::Shared, rdd::AccessMode::ReadWrite});
            if (!t) _exit(2);
            int fd = ::open(t->path().c_str(), O_RDWR);
            const uint64_t off =
                appendLock ? rdd::appendLockOffset(t->header()) : rdd::recordLockOffset(t->header(), recno);
            if (fd < 0 || !rdd::lockByte(fd, off, true)) _exit(2);
            if (write(ready[1], "x", 1) != 1) _exit(3);
            char c;
            while (read(hold[0], &c, 1) > 0) {}  // until the parent closes its end
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char c;
        if (read(ready[0], &c, 1) != 1) release();
        else holding_ = true;
        close(ready[0]);
    }
    ~OtherProcess() { release(); }
    bool holding() const { return holding_; }
    // Ends the other process; its locks are gone when this returns.
    int release()
    {
        if (hold_ >= 0) close(hold_);
        hold_ = -1;
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        holding_ = false;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool holding_ = false;
};

class SharedTable : public StartDir {
protected:
    void SetUp() override
    {
        StartDir::SetUp();
        ASSERT_TRUE(rdd::useArea("emp01\\qzd_var", "var",
                                 {rdd::Driver::Dbf, rdd::ShareMode::Shared, rdd::AccessMode::ReadWrite}));
    }
};

// Five seconds are ten half-second pauses between eleven attempts.
TEST_F(SharedTable, AddRecGivesUpAfterFiveSecondsOfAppendLock)
{
    const uint32_t before = count("var");
    OtherProcess other("emp01/qzd_var.dbf", true, 0);
    ASSERT_TRUE(other.holding());
    rdd::selectAlias("var");
    Pauses pauses;
    EXPECT_FALSE(u_vou::ADD_REC(5));
    EXPECT_EQ(pauses.seconds(), std::vector<double>(10, 0.5));
    EXPECT_TRUE(xbase::netErr());
    EXPECT_EQ(count("var"), before);
    EXPECT_EQ(other.release(), 0);
    EXPECT_TRUE(u_vou::ADD_REC(5));
    EXPECT_EQ(count("var"), before + 1);
}

// Zero seconds: the attempts go on until the other process lets go.
TEST_F(SharedTable, RecLockZeroWaitsForTheOtherProcess)
{
    rdd::selectAlias("var");
    rdd::currentArea().goTop();
    OtherProcess other("emp01/qzd_var.dbf", false, 1);
    ASSERT_TRUE(other.holding());
    EXPECT_FALSE(u_vou::REC_LOCK(-1));
    Pauses pauses;
    pauses.at(30, [&] { EXPECT_EQ(other.release(), 0); });
    EXPECT_TRUE(u_vou::REC_LOCK(0));
    EXPECT_EQ(pauses.seconds().size(), 30u);
}

TEST_F(StartDir, ExclusiveTablesSucceedAtOnce)
{
    openBooks();
    rdd::selectAlias("vou");
    EXPECT_TRUE(u_vou::ADD_REC(-1));
    EXPECT_TRUE(u_vou::REC_LOCK(-1));
}

// Books another user shares, with the voucher lines' append lock held past
// the retries: the row's line is passed over (the error answered Default),
// and the end message must not claim the posting was done.
TEST_F(StartDir, ARowPassedOverIsNotReportedAsPosted)
{
    SheetRow row(37, Empty{});
    row[0] = std::string("05");
    row[1] = 1.0;
    row[2] = DateCell{2014, 3, 5};
    row[12] = std::string("20100001000");
    writeWorkbook({row});
    for (const char* name : {"pc", "vou"}) {
        const std::string path = std::string("emp01\\qzd_") + name;
        ASSERT_TRUE(rdd::useArea(path, name, {rdd::Driver::DbfCdx, rdd::ShareMode::Shared, rdd::AccessMode::ReadWrite}));
        ASSERT_TRUE(rdd::currentArea().ordListAdd(path + ".cdx"));
    }
    const uint32_t lines = count("vou");
    ASSERT_TRUE(u_vou::readWorkbook());
    OtherProcess other("emp01/qzd_vou.dbf", true, 0);
    ASSERT_TRUE(other.holding());
    boxes_.clear();
    Pauses pauses;
    u_vou::postWorkTable();
    EXPECT_EQ(other.release(), 0);
    ASSERT_EQ(errors_.seen.size(), 1u);
    EXPECT_EQ(errors_.seen[0].description, "Append lock failed");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Proceso incompleto: 1 de 1 filas no se pasaron completas");
    EXPECT_EQ(count("vou"), lines);
}

}  // namespace

}  // namespace testing_u_vou
