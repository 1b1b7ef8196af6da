// The retrying append and lock: the attempts they make, and their behaviour
// against another process holding the append lock or a record lock.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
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

TEST(RetryRulePause, KeyEndsThePauseAtOnce)
{
    xbase::keyboardClear();
    const auto start = std::chrono::steady_clock::now();
    std::thread typist([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        xbase::keyboardPush('x');
    });
    EXPECT_EQ(xbase::inkey(5), 'x');
    typist.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// A second process holding a byte lock of the table for holdMs, signalling
// through a pipe once it holds it.
pid_t holdLock(const std::string& path, bool appendLock, uint32_t recno, int holdMs)
{
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        auto t = rdd::Table::open(path, {rdd::Driver::Dbf, rdd::ShareMode::Shared, rdd::AccessMode::ReadWrite});
        int fd = ::open(t->path().c_str(), O_RDWR);
        const uint64_t off = appendLock ? rdd::appendLockOffset(t->header()) : rdd::recordLockOffset(t->header(), recno);
        if (!t || fd < 0 || !rdd::lockByte(fd, off, true)) _exit(2);
        if (write(ready[1], "x", 1) != 1) _exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        _exit(0);
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) pid = -1;
    close(ready[0]);
    return pid;
}

class SharedTable : public StartDir {
protected:
    void SetUp() override
    {
        StartDir::SetUp();
        ASSERT_TRUE(rdd::useArea("emp01\\qzd_var", "var",
                                 {rdd::Driver::Dbf, rdd::ShareMode::Shared, rdd::AccessMode::ReadWrite}));
    }
};

TEST_F(SharedTable, AddRecGivesUpAfterFiveSecondsOfAppendLock)
{
    const uint32_t before = count("var");
    pid_t other = holdLock("emp01/qzd_var.dbf", true, 0, 8000);
    ASSERT_GT(other, 0);
    rdd::selectAlias("var");
    xbase::keyboardClear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(u_vou::ADD_REC(5));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 4.8);
    EXPECT_LT(waited, 7.5);
    EXPECT_TRUE(xbase::netErr());
    EXPECT_EQ(count("var"), before);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_TRUE(u_vou::ADD_REC(5));
    EXPECT_EQ(count("var"), before + 1);
}

TEST_F(SharedTable, RecLockZeroWaitsForTheOtherProcess)
{
    rdd::selectAlias("var");
    rdd::currentArea().goTop();
    pid_t other = holdLock("emp01/qzd_var.dbf", false, 1, 1500);
    ASSERT_GT(other, 0);
    EXPECT_FALSE(u_vou::REC_LOCK(-1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(u_vou::REC_LOCK(0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    int status = 0;
    waitpid(other, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
    pid_t other = holdLock("emp01/qzd_vou.dbf", true, 0, 30000);
    ASSERT_GT(other, 0);
    xbase::keyboardClear();
    boxes_.clear();
    u_vou::postWorkTable();
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    ASSERT_EQ(errors_.seen.size(), 1u);
    EXPECT_EQ(errors_.seen[0].description, "Append lock failed");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Proceso incompleto: 1 de 1 filas no se pasaron completas");
    EXPECT_EQ(count("vou"), lines);
}

}  // namespace

}  // namespace testing_u_vou
