// Fail-at-N: every write of an append-and-change cycle made to fail, once
// and from then on; afterwards the index reopens (rebuilt where its mark
// says so) and agrees with the table.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/file.h"

namespace rdd::cdx {
namespace {

using namespace cdxtest;

std::string code(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "c%06d", i);
    return buf;
}

MemTable baseTable()
{
    MemTable t = MemTable::make({{"CODE", 'C', 8, 0}, {"AMOUNT", 'N', 8, 2}, {"DAY", 'D', 8, 0}});
    for (int i = 0; i < 600; ++i)
        t.records.push_back(t.row({{"CODE", code(i * 2)}, {"AMOUNT", std::to_string(i % 97) + ".50"}, {"DAY", "20210101"}}));
    return t;
}

const std::vector<TagSpec> kTags = {
    {"CODE", "code", "", false, false, true},
    {"AMOUNT", "STR(amount, 8, 2) + code", "", false, false, false},
    {"DAY", "DTOS(day) + code", "!DELETED()", false, true, false},
};

// What the table does for one write: mark the index, write its own file
// (here: the records in memory, which do not fail), hand the record over.
void write(IndexFile& ix, MemTable& t, uint32_t recno, const std::string& rec)
{
    if (!ix.beginChange()) return;  // the table writes nothing then
    const bool append = recno > t.recordCount();
    std::string old = append ? std::string() : t.records[recno - 1];
    if (append) t.records.push_back(rec);
    else t.records[recno - 1] = rec;
    if (!ix.updateRecord(recno, append ? nullptr : &old, rec)) ix.abandon();
}

// Appends and changes enough to split leaves and touch several pages.
void cycle(IndexFile& ix, MemTable& t)
{
    for (int i = 0; i < 25; ++i)
        write(ix, t, t.recordCount() + 1, t.row({{"CODE", code(5000 + i)}, {"AMOUNT", "1.25"}, {"DAY", "20220202"}}));
    for (uint32_t r = 3; r < 600; r += 40) {
        std::string rec = t.records[r - 1];
        t.put(rec, "CODE", code(static_cast<int>(r) * 2 + 1));
        t.put(rec, "AMOUNT", "9.75");
        if (r % 3 == 0) rec[0] = '*';
        write(ix, t, r, rec);
    }
    (void)ix.flush();
}

void faultLoop(bool persistent)
{
    bool completed = false;
    for (long n = 1; n < 500 && !completed; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + (persistent ? " and all after it" : " once"));
        TempDir dir;
        MemTable table = baseTable();
        std::string path = dir.file("t.cdx");
        ASSERT_TRUE(createCdx(path, table, kTags));
        {
            std::unique_ptr<IndexFile> ix;
            ASSERT_TRUE(openCdx(path, table, false, ix));
            WriteFaults::arm(n, persistent);
            cycle(*ix, table);
            ix.reset();  // closing writes what the failures left pending
            completed = WriteFaults::count() < n;
            WriteFaults::disarm();
        }
        std::unique_ptr<IndexFile> ix;
        Status s = openCdx(path, table, false, ix);
        ASSERT_TRUE(s) << s.message();
        EXPECT_FALSE(fs::exists(CdxIndex::markPath(path)));
        EXPECT_TRUE(ix->canMaintain());
        ix.reset();
        EXPECT_TRUE(agrees(path, table));
    }
    EXPECT_TRUE(completed) << "the cycle never ran without a failure";
}

TEST(Faults, EveryWriteFailingOnceLeavesAnIndexThatAgrees) { faultLoop(false); }
TEST(Faults, EveryWriteFailingForGoodLeavesAnIndexThatAgrees) { faultLoop(true); }

TEST(Faults, AMarkLeftBehindMakesTheNextOpenRebuild)
{
    TempDir dir;
    MemTable table = baseTable();
    std::string path = dir.file("t.cdx");
    ASSERT_TRUE(createCdx(path, table, kTags));
    // A process that died after writing its table but before its index.
    writeBytes(CdxIndex::markPath(path), "");
    table.records.push_back(table.row({{"CODE", "new"}, {"AMOUNT", "1"}, {"DAY", "20200101"}}));
    table.records[9][0] = '*';
    EXPECT_FALSE(agrees(path, table));
    const std::string bytes = readBytes(path);
    std::unique_ptr<IndexFile> ix;
    // A read-only open reads a copy rebuilt from the table and leaves the
    // file and its mark alone.
    Status s = openCdx(path, table, true, ix);
    ASSERT_TRUE(s) << s.message();
    auto c = ix->cursor(0);
    EXPECT_EQ(c->seek(std::string("new")), table.recordCount());
    uint32_t n = 0;
    for (uint32_t r = c->first(); r; r = c->next()) ++n;
    EXPECT_EQ(n, table.recordCount());
    ix.reset();
    EXPECT_EQ(readBytes(path), bytes);
    EXPECT_TRUE(fs::exists(CdxIndex::markPath(path)));
    // A read-write open rebuilds it in place.
    ASSERT_TRUE(openCdx(path, table, false, ix));
    EXPECT_FALSE(fs::exists(CdxIndex::markPath(path)));
    ASSERT_EQ(ix->tagCount(), 3);
    EXPECT_EQ(ix->tagName(0), "CODE");
    ix.reset();
    EXPECT_TRUE(agrees(path, table));
}

}  // namespace
}  // namespace rdd::cdx
