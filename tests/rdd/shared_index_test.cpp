// Two processes on one shared table with a compound index, taking turns at
// appends and changes: each sees the other's changes in every tag, and the
// index's change counter goes up with every locked update.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/rdd/cdx/dbf_source.h"
#include "platform/rdd/index.h"
#include "platform/rdd/table.h"
#include "rdd_fixture.h"

namespace {

using rdd::AccessMode;
using rdd::Driver;
using rdd::ShareMode;
using rddtest::Child;

class SharedIndex : public rddtest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        dbf_ = makeTable("shared", {{"CODE", 'C', 10, 0}, {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}});
        cdx_ = dbf_.substr(0, dbf_.size() - 4) + ".cdx";
        std::unique_ptr<rdd::cdx::DbfSource> src;
        ASSERT_TRUE(rdd::cdx::DbfSource::open(dbf_, src));
        ASSERT_TRUE(rdd::createCdx(cdx_, *src,
                                   {{"CODE", "code", "", false, false, false},
                                    {"NAME", "UPPER(name) + code", "", false, false, false},
                                    {"AMOUNT", "amount", "", false, false, false}}));
    }

    uint32_t counter() const
    {
        std::string b = rddtest::readBytes(cdx_);
        return (uint32_t(uint8_t(b[8])) << 24) | (uint32_t(uint8_t(b[9])) << 16) | (uint32_t(uint8_t(b[10])) << 8) | uint8_t(b[11]);
    }

    std::string dbf_, cdx_;
};

// One turn of process `who` (0 or 1): an append, or a change of a record
// the process picks by number; every turn changes a key of every tag.
bool turn(rdd::Table& t, int who, int i)
{
    const std::string code = (who ? "B" : "A") + std::to_string(i);
    const std::string name = std::string(1, char('a' + (i * 7 + who) % 26)) + "name " + std::to_string(i % 17);
    if (i % 3 != 2 || t.recCount() == 0) {
        if (!t.append()) return false;
    } else {
        // Seek a record of the other process's through the index first, so
        // that its pages are read now and must be read again later.
        t.setOrder(1);
        t.seek(xbase::Value(std::string(who ? "A" : "B")));
        if (!t.goTo(1 + static_cast<uint32_t>(i * 31) % t.recCount()) || !t.rLock()) return false;
    }
    bool ok = t.fieldPut("CODE", code) && t.fieldPut("NAME", name) && t.fieldPut("AMOUNT", double(i * 13 % 1000) + who / 4.0);
    t.unlock();
    return ok;
}

// Every record found through every tag: a seek of its key and a walk over
// the records of that key.
std::string everyRecordInEveryTag(rdd::Table& t)
{
    uint32_t count = t.recCount();
    for (int order = 1; order <= 3; ++order) {
        for (uint32_t r = 1; r <= count; ++r) {
            t.setOrder(0);
            t.goTo(r);
            xbase::Value key;
            if (order == 1) key = t.fieldGet("CODE");
            else if (order == 2) key = t.fieldGet("NAME");  // a prefix of the key: the walk checks the record
            else key = t.fieldGet("AMOUNT");
            std::string code = std::get<std::string>(t.fieldGet("CODE"));
            t.setOrder(order);
            if (order == 2) {
                std::string up = std::get<std::string>(key);
                for (char& c : up)
                    if (c >= 'a' && c <= 'z') c = char(c - 32);
                key = up;
            }
            bool found = false;
            for (t.seek(key); !t.eof() && !found; t.skip()) {
                found = t.recNo() == r;
                if (!found && order == 1 && std::get<std::string>(t.fieldGet("CODE")) != code) break;
            }
            if (!found) return "record " + std::to_string(r) + " is not found through tag " + std::to_string(order);
        }
    }
    return "";
}

TEST_F(SharedIndex, TwoProcessesTakingTurnsSeeEveryRecordInEveryTag)
{
    const int turns = 300;
    const rdd::OpenOptions shared{Driver::DbfCdx, ShareMode::Shared, AccessMode::ReadWrite};
    const uint32_t before = counter();
    Child other([&](Child& c) {
        auto t = rdd::Table::open(dbf_, shared);
        if (!t || t->indexCount() != 1) return 1;
        for (int i = 0; i < turns; ++i) {
            if (c.receive() != 'g') return 2;
            if (!turn(*t, 1, i)) return 3;
            c.send('g');
        }
        if (c.receive() != 'c') return 4;
        std::string why = everyRecordInEveryTag(*t);
        c.send(why.empty() ? 'y' : 'n');
        t->close();
        return why.empty() ? 0 : 5;
    });
    auto t = rdd::Table::open(dbf_, shared);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->indexCount(), 1);
    for (int i = 0; i < turns; ++i) {
        ASSERT_TRUE(turn(*t, 0, i)) << "turn " << i;
        other.send('g');
        ASSERT_EQ(other.receive(), 'g') << "the other process stopped at turn " << i << ": " << other.wait();
    }
    // Every turn was one locked update of the index.
    EXPECT_EQ(counter() - before, uint32_t(2 * turns));
    EXPECT_EQ(everyRecordInEveryTag(*t), "");
    other.send('c');
    EXPECT_EQ(other.receive(), 'y') << "the other process's view misses a record";
    EXPECT_EQ(other.wait(), 0);
    t->close();
    std::unique_ptr<rdd::cdx::DbfSource> src;
    ASSERT_TRUE(rdd::cdx::DbfSource::open(dbf_, src));
    EXPECT_EQ(src->recordCount(), uint32_t(2 * (turns - turns / 3)));
    rdd::IntegrityReport r;
    ASSERT_TRUE(rdd::checkIntegrity(cdx_, *src, r));
    for (const auto& p : r.fileProblems) ADD_FAILURE() << p;
    for (const auto& tag : r.tags)
        for (const auto& p : tag.problems) ADD_FAILURE() << tag.name << ": " << p;
}

}  // namespace
