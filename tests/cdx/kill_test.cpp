// A process killed at any moment while it appends and writes records
// through the table leaves an index that agrees with the table once it is
// opened again (rebuilt when its mark says so).
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/cdx/dbf_source.h"
#include "platform/rdd/create.h"
#include "platform/rdd/table.h"
#include "platform/xbase/error.h"

namespace rdd::cdx {
namespace {

using namespace cdxtest;

// Appends and rewrites records until killed.
// Once the first records are written it says so on started.
[[noreturn]] void writer(const std::string& dbf, const std::string& cdx, int seed, int started)
{
    xbase::ScriptedErrorHandler quiet;
    xbase::setErrorHandler(&quiet);
    OpenOptions o;
    o.driver = Driver::DbfCdx;
    o.share = ShareMode::Exclusive;
    std::unique_ptr<Table> t = Table::open(dbf, o);
    if (!t || !t->ordListAdd(cdx)) _exit(3);
    for (int i = 0;; ++i) {
        int n = (i * 7919 + seed) % 100000;
        if (i % 3 == 0 && t->recCount() > 0) {
            t->goTo(1 + static_cast<uint32_t>(n) % t->recCount());
        } else if (!t->append()) {
            _exit(4);
        }
        t->fieldPut("CODE", std::to_string(n));
        t->fieldPut("AMOUNT", static_cast<double>(n % 1000) / 4);
        if (i % 10 == 0) t->skip(1);  // leave the record: it is written and indexed
        if (i == 20 && (::write(started, "x", 1) != 1 || ::close(started) != 0)) _exit(5);
    }
}

TEST(Kill, AKilledWriterLeavesAnIndexThatAgreesAfterReopening)
{
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const std::string dbf = dir.file("k.dbf"), cdx = dir.file("k.cdx");
        ASSERT_TRUE(createTable(dbf, {{"CODE", 'C', 8, 0}, {"AMOUNT", 'N', 10, 2}}));
        {
            std::unique_ptr<DbfSource> src;
            ASSERT_TRUE(DbfSource::open(dbf, src));
            ASSERT_TRUE(createCdx(cdx, *src, {{"CODE", "code", "", false, false, false}, {"AMOUNT", "STR(amount, 10, 2) + code", "", false, false, false}}));
        }
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(started[0]);
            writer(dbf, cdx, round, started[1]);
        }
        ::close(started[1]);
        // Killed at a moment after it has begun writing, however slow the build.
        char c;
        ASSERT_EQ(::read(started[0], &c, 1), 1);
        ::close(started[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 37 * round));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped by itself: " << status;
        std::unique_ptr<DbfSource> src;
        ASSERT_TRUE(DbfSource::open(dbf, src));
        EXPECT_GT(src->recordCount(), 0u);
        // The writer never flushed: its mark is there, and the open rebuilds.
        EXPECT_TRUE(fs::exists(CdxIndex::markPath(cdx)));
        std::unique_ptr<IndexFile> ix;
        Status s = openCdx(cdx, *src, false, ix);
        ASSERT_TRUE(s) << s.message();
        ix.reset();
        EXPECT_FALSE(fs::exists(CdxIndex::markPath(cdx)));
        EXPECT_TRUE(agrees(cdx, *src));
    }
}

}  // namespace
}  // namespace rdd::cdx
