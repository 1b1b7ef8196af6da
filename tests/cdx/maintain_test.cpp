// Keeping tags true: random appends and changes against the in-memory
// table, unique and candidate tags, cursors that live through changes,
// page splits down to two entries a page, freeing and reuse of pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "fixture.h"
#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/cdx/node.h"

namespace rdd::cdx {
namespace {

using namespace cdxtest;

// Keeps a MemTable and its open index in step. Every write goes to the table first and then to the
// index, and the table write is undone if the index refuses it.
class Harness {
public:
    // make builds record i and may look at the rows already added. The index is built once over
    // all of them and then opened for maintenance; any failure throws, which fails the test.
    Harness(std::vector<FieldSpec> fields, std::vector<TagSpec> tags, int records,
            const std::function<std::string(MemTable&, int)>& make)
        : table(MemTable::make(std::move(fields))), path(dir.file("t.cdx"))
    {
        for (int i = 0; i < records; ++i) table.records.push_back(make(table, i));
        Status s = createCdx(path, table, tags);
        if (!s) throw std::runtime_error(s.message());
        reopen();
    }

    void reopen()
    {
        // Drops the current index first so it is closed before the same path is opened again.
        index.reset();
        Status s = openCdx(path, table, false, index);
        if (!s) throw std::runtime_error(s.message());
    }

    Status append(const std::string& rec)
    {
        table.records.push_back(rec);
        // After the push, recordCount() is the new record's number. nullptr as the old image marks
        // an append.
        Status s = index->updateRecord(table.recordCount(), nullptr, rec);
        // Undoes the table write so the table still matches the index, which refused the record.
        if (!s) table.records.pop_back();
        return s;
    }

    Status change(uint32_t recno, const std::string& rec)
    {
        // Copies the old image before it is overwritten, because the index needs it to find and
        // remove the old keys.
        std::string old = table.records[recno - 1];
        table.records[recno - 1] = rec;
        Status s = index->updateRecord(recno, &old, rec);
        // Puts the old image back so the table matches the unchanged index.
        if (!s) table.records[recno - 1] = old;
        return s;
    }

    ::testing::AssertionResult agrees()
    {
        // Checks every tag against the table as it stands, so one call covers all the tags at
        // once.
        IntegrityReport r;
        Status s = checkIntegrity(*index, table, r);
        if (!s) return ::testing::AssertionFailure() << s.message();
        if (!r.ok()) return ::testing::AssertionFailure() << reportText(r);
        return ::testing::AssertionSuccess();
    }

    // Members initialise in declaration order, so dir must come before path, whose initialiser
    // calls dir.file(). index is declared last, so it is destroyed first and closes before the
    // directory goes.
    TempDir dir;
    MemTable table;
    std::string path;
    std::unique_ptr<IndexFile> index;
};

// snprintf truncates anything past 63 characters. Callers format at most a few digits.
std::string text(const char* fmt, int v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

TEST(Maintain, RandomAppendsAndChangesKeepEveryTagTrue)
{
    // A fixed seed makes every run perform the same operations.
    std::mt19937 rng(12345);
    auto make = [&](MemTable& t, int i) {
        return t.row({{"CODE", text("K%05d", static_cast<int>(rng() % 4000))},
                      {"AMOUNT", text("%d", static_cast<int>(rng() % 2000) - 1000)},
                      {"DAY", text("2019%02d15", 1 + i % 12)}});
    };
    // The fourth flag marks a unique tag, the fifth a descending one and the sixth a candidate, as
    // the later tests show. AMOUNT has a FOR clause that depends on both the value and the
    // deletion mark.
    Harness h({{"CODE", 'C', 8, 0}, {"AMOUNT", 'N', 8, 0}, {"DAY", 'D', 8, 0}},
              {{"CODE", "code", "", false, false, false},
               {"AMOUNT", "STR(amount, 8) + code", "amount >= 0 .AND. !DELETED()", false, false, false},
               {"DAY", "day", "", false, true, false}},
              500, make);
    ASSERT_TRUE(h.agrees());
    for (int round = 0; round < 6; ++round) {
        for (int op = 0; op < 400; ++op) {
            if (rng() % 3 == 0) {
                ASSERT_TRUE(h.append(make(h.table, op)));
            } else {
                uint32_t r = 1 + rng() % h.table.recordCount();
                std::string rec = make(h.table, op);
                // A '*' in the first byte marks the record deleted, so !DELETED() in the AMOUNT
                // filter must drop it from that tag.
                if (rng() % 4 == 0) rec[0] = '*';
                ASSERT_TRUE(h.change(r, rec));
            }
        }
        ASSERT_TRUE(h.agrees()) << "round " << round;
        // On odd rounds the index is flushed and reopened, to check that what was written to disk
        // is as true as the in-memory state.
        if (round % 2) {
            ASSERT_TRUE(h.index->flush());
            h.reopen();
            ASSERT_TRUE(h.agrees()) << "after reopen, round " << round;
        }
    }
}

TEST(Maintain, EmptiedPagesAreFreedAndReused)
{
    Harness h({{"CODE", 'C', 10, 0}}, {{"CODE", "code", "", false, false, false}}, 4000,
              [](MemTable& t, int i) { return t.row({{"CODE", text("A%08d", i)}}); });
    ASSERT_TRUE(h.index->flush());
    // The size after the initial build is the baseline for the growth bound below.
    uint64_t size0 = fs::file_size(h.path);
    // Move the lower half of the keys past the end: the leaves they leave
    // are freed, and the entries that follow take pages off the free list.
    for (uint32_t r = 1; r <= 2000; ++r) ASSERT_TRUE(h.change(r, h.table.row({{"CODE", text("Z%08d", static_cast<int>(r))}})));
    ASSERT_TRUE(h.agrees());
    ASSERT_TRUE(h.index->flush());
    // Moves the same records back to their original keys, refilling the low end from pages that
    // were freed.
    for (uint32_t r = 1; r <= 2000; ++r) ASSERT_TRUE(h.change(r, h.table.row({{"CODE", text("A%08d", static_cast<int>(r))}})));
    ASSERT_TRUE(h.index->flush());
    ASSERT_TRUE(h.agrees());
    // If freed pages were never reused, the two moves would roughly double the file.
    EXPECT_LT(fs::file_size(h.path), size0 * 2);
    // One key for all, then all different again.
    for (uint32_t r = 1; r <= 4000; ++r) ASSERT_TRUE(h.change(r, h.table.row({{"CODE", "B"}})));
    ASSERT_TRUE(h.agrees());
    ASSERT_TRUE(h.index->flush());
    // The baseline after all 4000 records have been squeezed onto one key.
    uint64_t size1 = fs::file_size(h.path);
    for (uint32_t r = 1; r <= 4000; ++r) ASSERT_TRUE(h.change(r, h.table.row({{"CODE", text("C%08d", static_cast<int>(r))}})));
    ASSERT_TRUE(h.index->flush());
    ASSERT_TRUE(h.agrees());
    // Spreading the keys out again may take at most 8 new pages, because the rest must come from
    // pages the single-key state freed.
    EXPECT_LE(fs::file_size(h.path), size1 + 8 * kPageSize);
}

TEST(Maintain, LongKeysSplitDownToTwoEntriesAPage)
{
    // 240-byte keys: two entries an interior page, one or two a leaf.
    Harness h({{"A", 'C', 120, 0}, {"B", 'C', 120, 0}}, {{"AB", "a + b", "", false, false, false}}, 0,
              [](MemTable& t, int) { return t.blank(); });
    // A separate fixed seed makes the appended keys reproducible.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::string a = text("%06d", static_cast<int>(rng() % 1000000));
        // A is 100 'x' characters plus 6 digits, padded to 120. All keys share a long prefix and
        // differ late, which makes the split code compare nearly full keys.
        ASSERT_TRUE(h.append(h.table.row({{"A", std::string(100, 'x') + a}, {"B", text("%d", i)}})));
        // Checks every 50 appends so that a broken split is caught near the step that caused it.
        if (i % 50 == 0) {
            ASSERT_TRUE(h.agrees());
        }
    }
    ASSERT_TRUE(h.agrees());
    // Every odd record moves to a key starting with "moved", which sorts before the 'x' keys. This
    // empties and rebalances pages across the whole tree.
    for (uint32_t r = 1; r <= 300; r += 2) ASSERT_TRUE(h.change(r, h.table.row({{"A", "moved"}, {"B", text("%d", static_cast<int>(r))}})));
    ASSERT_TRUE(h.agrees());
}

TEST(Maintain, UniqueTagsKeepTheFirstRecordOfEachKey)
{
    // Even i gives AAAA and odd i gives BBBB, so records 1, 3, 5 share one key and 2, 4, 6 the
    // other.
    Harness h({{"CODE", 'C', 4, 0}}, {{"CODE", "code", "", true, false, false}}, 6,
              [](MemTable& t, int i) { return t.row({{"CODE", i % 2 ? "BBBB" : "AAAA"}}); });
    // AAAA: records 1, 3, 5 (1 indexed); BBBB: 2, 4, 6 (2 indexed).
    ASSERT_TRUE(h.agrees());
    auto c = h.index->cursor(0);
    // seek returns a record number, and 0 means no match.
    EXPECT_EQ(c->seek(std::string("AAAA")), 1u);
    ASSERT_TRUE(h.change(1, h.table.row({{"CODE", "CCCC"}})));  // 3 now holds AAAA
    ASSERT_TRUE(h.agrees());
    // Once record 1 leaves AAAA, the lowest remaining record with that key (3) must take its
    // place.
    EXPECT_EQ(c->seek(std::string("AAAA")), 3u);
    ASSERT_TRUE(h.change(4, h.table.row({{"CODE", "AAAA"}})));  // 3 keeps it
    ASSERT_TRUE(h.change(6, h.table.row({{"CODE", "CCCC"}})));  // 1 keeps CCCC
    ASSERT_TRUE(h.change(2, h.table.row({{"CODE", "DDDD"}})));  // BBBB has no record left
    ASSERT_TRUE(h.agrees());
    // Records 2, 4 and 6 all left BBBB, so the key is gone from the tag.
    EXPECT_EQ(c->seek(std::string("BBBB")), 0u);
    ASSERT_TRUE(h.change(5, h.table.row({{"CODE", "BBBB"}})));
    ASSERT_TRUE(h.append(h.table.row({{"CODE", "BBBB"}})));
    ASSERT_TRUE(h.agrees());
    // Record 5 wins over the appended record 7 because it is the lower record number.
    EXPECT_EQ(c->seek(std::string("BBBB")), 5u);
    std::vector<uint32_t> walk;
    for (uint32_t r = c->first(); r; r = c->next()) walk.push_back(r);
    // The keys are now 1 CCCC, 2 DDDD, 3 AAAA, 4 AAAA, 5 BBBB, 6 CCCC, 7 BBBB. The first record of
    // each key in key order is 3, 5, 1, 2.
    EXPECT_EQ(walk, (std::vector<uint32_t>{3, 5, 1, 2}));
}

TEST(Maintain, CandidateTagsRefuseADuplicateBeforeWriting)
{
    // The IDs are 1 to 20, so record r holds ID r.
    Harness h({{"ID", 'N', 6, 0}, {"NAME", 'C', 10, 0}},
              {{"ID", "id", "", false, false, true}, {"NAME", "UPPER(name)", "", false, false, false}}, 20,
              [](MemTable& t, int i) { return t.row({{"ID", text("%d", i + 1)}, {"NAME", text("n%d", i)}}); });
    // Flushes before the snapshot so that a refused write can be shown to leave the file
    // byte-identical.
    ASSERT_TRUE(h.index->flush());
    const std::string bytes = readBytes(h.path);
    // ID 7 already belongs to record 7.
    Status s = h.append(h.table.row({{"ID", "7"}, {"NAME", "dup"}}));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.code(), Status::Code::InvalidArgument);
    EXPECT_NE(s.message().find("candidate"), std::string::npos) << s.message();
    // Record 3 asks for ID 4, which record 4 already holds.
    s = h.change(3, h.table.row({{"ID", "4"}, {"NAME", "x"}}));
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("record 4 already holds"), std::string::npos) << s.message();
    ASSERT_TRUE(h.agrees());
    ASSERT_TRUE(h.index->flush());
    // Identical bytes and no mark show that both refusals were decided before any page or mark was
    // written.
    EXPECT_EQ(readBytes(h.path), bytes);
    EXPECT_FALSE(fs::exists(CdxIndex::markPath(h.path)));
    // Swapping through a free value works.
    ASSERT_TRUE(h.change(3, h.table.row({{"ID", "99"}, {"NAME", "x"}})));
    ASSERT_TRUE(h.change(4, h.table.row({{"ID", "3"}, {"NAME", "y"}})));
    ASSERT_TRUE(h.agrees());
}

TEST(Maintain, AStaleOldKeyIsRefusedAndNothingChanges)
{
    Harness h({{"CODE", 'C', 6, 0}}, {{"CODE", "code", "", false, false, false}}, 10,
              [](MemTable& t, int i) { return t.row({{"CODE", text("c%d", i)}}); });
    // Record 2 actually holds "c1", so this old image matches no entry in the index.
    std::string wrongOld = h.table.row({{"CODE", "nope"}});
    // The call goes to the index directly, not through change(), so the table is never touched.
    Status s = h.index->updateRecord(2, &wrongOld, h.table.row({{"CODE", "new"}}));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.code(), Status::Code::Corruption);
    EXPECT_NE(s.message().find("rebuild"), std::string::npos) << s.message();
    // The failed update must leave every tag exactly as before.
    EXPECT_TRUE(h.agrees());
}

TEST(Maintain, CursorsGoOnFromTheirPlaceAfterChanges)
{
    Harness h({{"CODE", 'C', 6, 0}}, {{"CODE", "code", "", false, false, false}}, 2000,
              [](MemTable& t, int i) { return t.row({{"CODE", text("%05d", i * 2)}}); });
    auto c = h.index->cursor(0);
    ASSERT_EQ(c->seek(std::string("01000")), 501u);
    // Another record moves in right after the cursor, and the one after it
    // moves away: the walk sees the tag as it is now.
    ASSERT_TRUE(h.change(10, h.table.row({{"CODE", "01001"}})));
    // Record 502 held "01002" and now sorts last as "99999".
    ASSERT_TRUE(h.change(502, h.table.row({{"CODE", "99999"}})));
    // The next key after "01000" is now "01001" (record 10), then "01004" (record 503).
    EXPECT_EQ(c->next(), 10u);
    EXPECT_EQ(c->next(), 503u);
    EXPECT_EQ(c->prev(), 10u);
    // The record the cursor stands on changes its key.
    ASSERT_TRUE(h.change(10, h.table.row({{"CODE", "00000"}})));
    // The cursor stood on record 10 at "01001". It goes on from that key, not from record 10's new
    // place at the front.
    EXPECT_EQ(c->next(), 503u);
    // position() puts the cursor on a record, by its key.
    EXPECT_EQ(c->position(700, h.table.records[699]), 700u);
    EXPECT_EQ(c->next(), 701u);
    // Record 502's "99999" is the greatest key.
    EXPECT_EQ(c->last(), 502u);
    EXPECT_EQ(c->next(), 0u);
    // Past the end, next() keeps returning 0 rather than wrapping around.
    EXPECT_EQ(c->next(), 0u);
}

TEST(Maintain, EachWriteCycleBumpsTheChangeCounterOnce)
{
    Harness h({{"CODE", 'C', 6, 0}}, {{"CODE", "code", "", false, false, false}}, 10,
              [](MemTable& t, int i) { return t.row({{"CODE", text("c%d", i)}}); });
    auto counter = [&]() {
        std::string b = readBytes(h.path);
        // The counter is read straight from the file as a big-endian 32-bit value at byte 8, so
        // only flushed state counts.
        return getBE32(reinterpret_cast<const uint8_t*>(b.data()) + 8);
    };
    uint32_t c0 = counter();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(h.append(h.table.row({{"CODE", text("n%d", i)}})));
    // Unflushed changes leave the mark file on disk.
    EXPECT_TRUE(fs::exists(CdxIndex::markPath(h.path)));
    ASSERT_TRUE(h.index->flush());
    EXPECT_FALSE(fs::exists(CdxIndex::markPath(h.path)));
    // Five appends in one write cycle bump the counter once.
    EXPECT_EQ(counter(), c0 + 1);
    ASSERT_TRUE(h.index->flush());
    // A flush with nothing pending must not bump the counter.
    EXPECT_EQ(counter(), c0 + 1);
    ASSERT_TRUE(h.append(h.table.row({{"CODE", "more"}})));
    h.index.reset();  // closing flushes
    EXPECT_EQ(counter(), c0 + 2);
    EXPECT_FALSE(fs::exists(CdxIndex::markPath(h.path)));
}

TEST(Maintain, NullableKeysAreKeptAndSeekable)
{
    // A nullable character field: its key carries the null prefix.
    TableSchema schema;
    // The field starts at offset 1, after the deletion byte. _NullFlags is the one byte at offset
    // 6, which makes the record length 7.
    FieldDesc code{"CODE", 'C', 1, 5, 0, 0x02};
    FieldDesc flags{"_NullFlags", '0', 6, 1, 0, 0x05};
    schema.version = 0x30;
    schema.recordLength = 7;
    schema.fields = {code, flags};
    // A minimal record source over a vector. Record numbers are 1-based.
    struct Nullable : RecordSource {
        TableSchema s;
        std::vector<std::string> recs;
        const TableSchema& schema() const override { return s; }
        uint32_t recordCount() const override { return static_cast<uint32_t>(recs.size()); }
        Status readRecord(uint32_t r, std::string& b) override
        {
            b = recs[r - 1];
            return Status::ok();
        }
    } src;
    src.s = schema;
    // Each row is a blank deletion byte, the value padded or cut to 5 characters, and a flag byte
    // of 1 when the value is null.
    auto row = [](const std::string& v, bool null) { return " " + (v + "     ").substr(0, 5) + std::string(1, null ? '\x01' : '\0'); };
    // The values cycle v0 to v6, and every i divisible by 5 is null. Records 1, 6, 11 and so on
    // are null.
    for (int i = 0; i < 50; ++i) src.recs.push_back(row(text("v%d", i % 7), i % 5 == 0));
    TempDir dir;
    std::string path = dir.file("n.cdx");
    ASSERT_TRUE(createCdx(path, src, {{"CODE", "UPPER(code)", "", false, false, false}}));
    std::string file = readBytes(path);
    EXPECT_EQ(file[0x600 + 14], 0x62);  // nullable
    // The key length is the field's 5 bytes plus the one null-prefix byte.
    EXPECT_EQ(getLE16(reinterpret_cast<const uint8_t*>(file.data()) + 0x600 + 12), 6);
    std::unique_ptr<IndexFile> ix;
    ASSERT_TRUE(openCdx(path, src, false, ix));
    ASSERT_TRUE(ix->canMaintain());
    auto c = ix->cursor(0);
    EXPECT_EQ(c->first(), 1u);  // nulls sort first
    EXPECT_EQ(c->seek(xbase::Value(xbase::Nil{})), 1u);
    // Record 4 (i = 3) is the first non-null v3, and UPPER makes its key "V3".
    EXPECT_EQ(c->seek(std::string("V3")), 4u);
    std::string old = src.recs[3];
    src.recs[3] = row("zz", true);
    ASSERT_TRUE(ix->updateRecord(4, &old, src.recs[3]));
    // Record 11 also holds v3 but is null (i = 10), so record 18 (i = 17) is the next "V3".
    EXPECT_EQ(c->seek(std::string("V3")), 18u);
    src.recs.push_back(row("v3", false));
    ASSERT_TRUE(ix->updateRecord(51, nullptr, src.recs.back()));
    ASSERT_TRUE(ix->flush());
    IntegrityReport r;
    // Checks by path, reading the flushed file afresh rather than through the open index.
    ASSERT_TRUE(checkIntegrity(path, src, r));
    EXPECT_TRUE(r.ok()) << reportText(r);
}

}  // namespace
}  // namespace rdd::cdx
