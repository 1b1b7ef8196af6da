// Exclusive and shared use between processes: open-mode locks, record
// locks and the append lock seen by another process, and opens the system
// refuses for writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <thread>

#include "platform/rdd/locks.h"
#include "platform/rdd/table.h"
#include "rdd_fixture.h"

namespace {

using rdd::AccessMode;
using rdd::Driver;
using rdd::ShareMode;
using rddtest::Child;

const rdd::OpenOptions kShared{Driver::Dbf, ShareMode::Shared, AccessMode::ReadWrite};
const rdd::OpenOptions kExclusive{Driver::Dbf, ShareMode::Exclusive, AccessMode::ReadWrite};

class Locks : public rddtest::EngineTest {
protected:
    // A table of n records whose ID holds the record number. withCdxFlag
    // sets the structural-index flag (the high lock offsets).
    std::string table(int n, bool withCdxFlag = false)
    {
        std::string path = makeTable("shared", {{"ID", 'N', 6, 0}, {"WHO", 'C', 1, 0}});
        auto t = rdd::Table::open(path, {});
        for (int i = 1; i <= n; ++i) {
            EXPECT_TRUE(t->append());
            EXPECT_TRUE(t->fieldPut("ID", double(i)));
        }
        t->close();
        if (withCdxFlag) {
            std::string b = rddtest::readBytes(path);
            b[28] = 0x01;
            rddtest::writeBytes(path, b);
        }
        return path;
    }
};

TEST_F(Locks, ExclusiveHoldKeepsOtherProcessesOut)
{
    std::string path = table(3);
    Child child([&](Child& c) {
        auto t = rdd::Table::open(path, kExclusive);
        c.send(t ? 'o' : 'x');
        c.receive();  // hold until told
        t.reset();
        c.send('c');
        c.receive();
        return 0;
    });
    ASSERT_EQ(child.receive(), 'o');
    for (const rdd::OpenOptions& o : {kExclusive, kShared, rdd::OpenOptions{Driver::Dbf, ShareMode::Shared, AccessMode::ReadOnly}}) {
        EXPECT_FALSE(rdd::Table::open(path, o));
        EXPECT_TRUE(xbase::netErr());
    }
    EXPECT_TRUE(errors().empty());
    child.send('g');
    ASSERT_EQ(child.receive(), 'c');
    EXPECT_TRUE(rdd::Table::open(path, kExclusive));
    EXPECT_FALSE(xbase::netErr());
    child.send('q');
    EXPECT_EQ(child.wait(), 0);
}

class RecordLocks : public Locks, public ::testing::WithParamInterface<bool> {};

TEST_P(RecordLocks, SeenByTheOtherProcess)
{
    const bool cdxFlag = GetParam();
    std::string path = table(8, cdxFlag);
    auto t = rdd::Table::open(path, kShared);
    ASSERT_TRUE(t);
    const rdd::DbfHeader& h = t->header();
    auto offset = [&](uint32_t n) {
        return cdxFlag ? 0x7FFFFFFEull - n : 0x40000000ull + h.schema.headerLength + (n - 1ull) * h.schema.recordLength;
    };
    EXPECT_EQ(rdd::recordLockOffset(h, 5), offset(5));
    EXPECT_EQ(rdd::appendLockOffset(h), cdxFlag ? 0x7FFFFFFEull : 0x40000000ull);

    Child child([&](Child& c) {
        auto u = rdd::Table::open(path, kShared);
        if (!u || !u->goTo(5) || !u->rLock()) return 1;
        c.send('L');
        c.receive();
        if (!u->fieldPut("ID", 555.0)) return 2;
        u->unlock();  // writes record 5 and lets it go
        c.send('U');
        c.receive();
        c.send(u->rLock() ? '1' : '0');  // the parent holds 5 now
        c.receive();
        c.send(u->rLock() ? '1' : '0');  // and has let it go
        c.receive();
        return 0;
    });
    ASSERT_EQ(child.receive(), 'L');
    int fd = ::open(path.c_str(), O_RDWR);
    EXPECT_TRUE(rdd::byteLockedElsewhere(fd, offset(5)));
    EXPECT_FALSE(rdd::byteLockedElsewhere(fd, offset(4)));
    EXPECT_FALSE(rdd::byteLockedElsewhere(fd, offset(6)));
    ASSERT_TRUE(t->goTo(6));
    EXPECT_TRUE(t->rLock());
    EXPECT_TRUE(rdd::byteLockedElsewhere(fd, offset(6)));
    ASSERT_TRUE(t->goTo(5));
    EXPECT_FALSE(t->rLock());  // refused; the lock on 6 went before the attempt
    EXPECT_FALSE(xbase::netErr());
    EXPECT_FALSE(rdd::byteLockedElsewhere(fd, offset(6)));

    child.send('n');
    ASSERT_EQ(child.receive(), 'U');
    EXPECT_EQ(rddtest::show(t->fieldGet("ID")), "N:5");  // read before the other's write
    EXPECT_TRUE(t->rLock());                               // granted: the record is read again
    EXPECT_EQ(rddtest::show(t->fieldGet("ID")), "N:555");
    child.send('n');
    EXPECT_EQ(child.receive(), '0');
    t->unlock();
    EXPECT_FALSE(rdd::byteLockedElsewhere(fd, offset(5)));
    child.send('n');
    EXPECT_EQ(child.receive(), '1');
    child.send('q');
    EXPECT_EQ(child.wait(), 0);
    ::close(fd);
    EXPECT_TRUE(errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Schemes, RecordLocks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StructuralIndexFlag" : "PlainTable"; });

TEST_F(Locks, AppendLockSeenByTheOtherProcess)
{
    std::string path = table(3);
    auto t = rdd::Table::open(path, kShared);
    ASSERT_TRUE(t);
    const uint64_t appendByte = rdd::appendLockOffset(t->header());
    // Another program is in the middle of an append: it holds the append byte.
    Child holder([&](Child& c) {
        int fd = ::open(path.c_str(), O_RDWR);
        if (!rdd::lockByte(fd, appendByte, true)) return 1;
        c.send('A');
        c.receive();
        rdd::unlockByte(fd, appendByte);
        c.send('R');
        c.receive();
        return 0;
    });
    ASSERT_EQ(holder.receive(), 'A');
    const std::string before = rddtest::readBytes(path);
    EXPECT_FALSE(t->append());
    EXPECT_TRUE(xbase::netErr());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(rddtest::readBytes(path), before);  // nothing written
    EXPECT_EQ(t->recCount(), 3u);
    holder.send('r');
    ASSERT_EQ(holder.receive(), 'R');

    // Now the append goes through; the new record stays locked, the append
    // byte is free again.
    ASSERT_TRUE(t->append());
    EXPECT_FALSE(xbase::netErr());
    EXPECT_EQ(t->recNo(), 4u);
    EXPECT_EQ(rddtest::readBytes(path).size(), before.size() + t->schema().recordLength);
    int fd = ::open(path.c_str(), O_RDWR);
    EXPECT_TRUE(rdd::byteLockedElsewhere(fd, rdd::recordLockOffset(t->header(), 4)));
    EXPECT_FALSE(rdd::byteLockedElsewhere(fd, appendByte));
    ::close(fd);
    holder.send('q');
    EXPECT_EQ(holder.wait(), 0);
}

// Two processes appending to one shared table at the same time: every
// record lands, none overwrites another.
TEST_F(Locks, ConcurrentSharedAppends)
{
    std::string path = table(0);
    const int each = 300;
    auto appendAll = [&](char who) {
        auto t = rdd::Table::open(path, kShared);
        if (!t) return false;
        for (int i = 1; i <= each; ++i) {
            while (!t->append()) {
                if (!xbase::netErr()) return false;
                std::this_thread::yield();
            }
            if (!t->fieldPut("WHO", std::string(1, who)) || !t->fieldPut("ID", double(i))) return false;
            t->unlock();
        }
        return true;
    };
    Child child([&](Child& c) {
        c.receive();
        return appendAll('C') ? 0 : 1;
    });
    child.send('g');
    EXPECT_TRUE(appendAll('P'));
    EXPECT_EQ(child.wait(), 0);

    auto t = rdd::Table::open(path, {});
    ASSERT_EQ(t->recCount(), uint32_t(2 * each));
    int next[2] = {1, 1};
    for (t->goTop(); !t->eof(); t->skip()) {
        const xbase::Value v = t->fieldGet("WHO");
        const std::string who = rddtest::show(v).substr(2);
        ASSERT_TRUE(who == "P" || who == "C") << "record " << t->recNo() << " is blank";
        int& n = next[who == "C"];
        EXPECT_EQ(std::get<double>(t->fieldGet("ID")), n) << "record " << t->recNo();
        ++n;
    }
    EXPECT_EQ(next[0], each + 1);
    EXPECT_EQ(next[1], each + 1);
}

// Opens for writing that the system refuses (as root, permissions do not:
// an immutable file and a read-only mount do) set the network-error flag
// and raise nothing; a read-only open still works.
TEST_F(Locks, WriteRefusedBySystemSetsNetErr)
{
    std::string path = table(2);
    {
        int fd = ::open(path.c_str(), O_RDONLY);
        int flags = 0;
        bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (immutable) {
            EXPECT_FALSE(rdd::Table::open(path, kExclusive)) << "immutable file";
            EXPECT_TRUE(xbase::netErr());
            EXPECT_TRUE(errors().empty());
            EXPECT_TRUE(rdd::Table::open(path, {Driver::Dbf, ShareMode::Exclusive, AccessMode::ReadOnly}));
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
        if (!immutable) std::cout << "[ note ] immutable files are not available here\n";
    }
    // A read-only bind mount of the folder, in a mount namespace of a child.
    Child child([&](Child&) {
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        const std::string d = dir_.path();
        if (::mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
        if (::mount(nullptr, d.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 77;
        xbase::setNetErr(false);
        if (rdd::Table::open(path, kExclusive)) return 1;
        if (!xbase::netErr()) return 2;
        if (!rdd::Table::open(path, {Driver::Dbf, ShareMode::Exclusive, AccessMode::ReadOnly})) return 3;
        return 0;
    });
    int code = child.wait();
    if (code == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code, 0) << "1: opened for writing, 2: no netErr, 3: read-only open failed, 1xx: an error was raised";
}

}  // namespace
