// Damaged indexes: one structural byte changed gives a Corruption status on
// open or at first use, never a crash, a loop or a write to the file.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fixture.h"
#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/cdx/node.h"

namespace rdd::cdx {
namespace {

using namespace cdxtest;

// Fixture that builds a 3000-record table with a CODE tag and an N tag, writes a sound index to
// good.cdx and keeps its bytes in memory. It also records the page offsets of the CODE tag's root,
// first leaf and second leaf, which the damage cases change in place.
class Damaged : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = MemTable::make({{"CODE", 'C', 10, 0}, {"N", 'N', 6, 0}});
        for (int i = 0; i < 3000; ++i) {
            char code[16];
            // Codes step by 3, so i=1500 gives "k0004500" and i=2999 gives "k0008997". These are
            // the middle and last keys that use() seeks.
            std::snprintf(code, sizeof code, "k%07d", i * 3);
            // N cycles through 0..49, so each value of the N tag is shared by 60 records and its
            // leaves are full of duplicates.
            table.records.push_back(table.row({{"CODE", code}, {"N", std::to_string(i % 50)}}));
        }
        good = dir.file("good.cdx");
        ASSERT_TRUE(createCdx(good, table, {{"CODE", "code", "", false, false, false}, {"N", "n", "", false, false, false}}));
        bytes = readBytes(good);
        // The CODE tag: header at 0x600, root right after it.
        root = 0xA00;
        Node r;
        ASSERT_TRUE(decodeNode(at(root), root, 10, 0x20, bytes.size(), r));
        // The interior-page cases need a root that is not a leaf; 3000 ten-byte keys cannot fit on
        // one page, so the tree has at least two levels.
        ASSERT_FALSE(r.isLeaf()) << "the tag should be at least two levels deep";
        interior = root;
        Node n = r;
        // Descends through the first child at each level. n is overwritten by each decode, so the
        // loop ends with leaf holding the leftmost leaf in key order.
        while (!n.isLeaf()) {
            lastChildOfRoot = r.children.back();
            leaf = n.children[0];
            ASSERT_TRUE(decodeNode(at(leaf), leaf, 10, 0x20, bytes.size(), n));
        }
        // The first leaf's right link; the sibling cases point links at it or past it.
        secondLeaf = n.right;
    }

    // Writes through this pointer change only the in-memory copy. Damage reaches disk only when a
    // case writes bytes to a separate file.
    uint8_t* at(uint32_t off) { return reinterpret_cast<uint8_t*>(bytes.data()) + off; }

    // Opens the damaged copy, uses it every way a table would, and returns
    // the first failure.
    Status use(const std::string& path, bool readOnly)
    {
        std::unique_ptr<IndexFile> ix;
        Status s = openCdx(path, table, readOnly, ix);
        if (!s) return s;
        for (int t = 0; t < ix->tagCount(); ++t) {
            auto c = ix->cursor(t);
            size_t n = 0;
            // n carries over from the forward walk to the backward walk. The caps of 100000 and
            // 200000 stop a chain of links that loops. A sound tag gives n = 6000.
            for (uint32_t r = c->first(); r && n < 100000; r = c->next()) ++n;
            if (!c->status()) return c->status();
            for (uint32_t r = c->last(); r && n < 200000; r = c->prev()) ++n;
            if (!c->status()) return c->status();
            if (n >= 100000) return Status::ok();  // endless: the test fails on the count
            if (ix->tagName(t) == "N") {
                // The N tag is numeric, so it is sought by number. The CODE tag is sought at its
                // first, middle and last keys and at "zzz", which lies past every key.
                c->seek(3.0);
                if (!c->status()) return c->status();
                continue;
            }
            for (const char* k : {"k0000000", "k0004500", "k0008997", "zzz"}) {
                c->seek(std::string(k));
                if (!c->status()) return c->status();
            }
        }
        // The write pass touches both ends of the tree. "zzzzzzzz" sorts after every "k" code.
        // Record 1501 holds "k0004500", and its change to "a" moves that key before "k0000000".
        // The flush makes any deferred write fail here rather than on close.
        if (readOnly) return Status::ok();
        std::string rec = table.row({{"CODE", "zzzzzzzz"}, {"N", "77"}});
        if (!(s = ix->updateRecord(table.recordCount() + 1, nullptr, rec))) return s;
        std::string old = table.records[1500];
        std::string changed = table.row({{"CODE", "a"}, {"N", "1"}});
        if (!(s = ix->updateRecord(1501, &old, changed))) return s;
        return ix->flush();
    }

    TempDir dir;
    MemTable table;
    std::string good, bytes;
    // Page offsets found in SetUp and used by the damage cases.
    uint32_t root = 0, interior = 0, leaf = 0, secondLeaf = 0, lastChildOfRoot = 0;
};

TEST_F(Damaged, OneChangedByteGivesACorruptionError)
{
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    // Offsets in the leaf header used below: +2 key count, +4 left link, +8 right link, +12 free
    // bytes, byte 20 record-number bits, byte 23 entry width. Interior entries start at +12 and
    // are 18 bytes each: a 10-byte key, then two big-endian words, the second at +14 being the
    // child. With n=3 keys, the last child lies at 12 + 2*18 + 14 = 62.
    const Case cases[] = {
        {"leaf key count beyond the page", [&] { putLE16(at(leaf) + 2, 400); }},
        {"leaf key count one too many", [&] { putLE16(at(leaf) + 2, getLE16(at(leaf) + 2) + 1); }},
        {"leaf free-byte count", [&] { putLE16(at(leaf) + 12, getLE16(at(leaf) + 12) + 1); }},
        {"leaf entry width", [&] { at(leaf)[23] = 9; }},
        {"leaf record bits", [&] { at(leaf)[20] = 40; }},
        {"leaf trailing count beyond the key", [&] { at(leaf)[24 + at(leaf)[23] - 1] |= 0xF0; }},
        {"leaf attributes", [&] { at(leaf)[0] = 0x82; }},
        {"leaf right sibling outside the file", [&] { putLE32(at(leaf) + 8, size + 0x10000); }},
        {"leaf right sibling off the page grid", [&] { putLE32(at(leaf) + 8, secondLeaf + 3); }},
        {"leaf right sibling is itself", [&] { putLE32(at(leaf) + 8, leaf); }},
        {"leaf right sibling skips one", [&] { putLE32(at(leaf) + 8, getLE32(at(secondLeaf) + 8)); }},
        {"second leaf points back to a stranger", [&] { putLE32(at(secondLeaf) + 4, root); }},
        {"interior key count beyond capacity", [&] { putLE16(at(interior) + 2, 200); }},
        {"interior key count zero", [&] { putLE16(at(interior) + 2, 0); }},
        {"interior child outside the file", [&] { putBE32(at(interior) + 12 + 10 + 4, size + 0x200000); }},
        {"interior last child outside the file",
         [&] {
             // Reads the live key count so that the last entry is damaged, not the first.
             uint16_t n = getLE16(at(interior) + 2);
             putBE32(at(interior) + 12 + (n - 1) * 18 + 14, 0x7FFFFE00);
         }},
        {"interior child is the root", [&] { putBE32(at(interior) + 12 + 14, root); }},
        {"tag key length zero", [&] { putLE16(at(0x600) + 12, 0); }},
        {"tag key length too long", [&] { putLE16(at(0x600) + 12, 300); }},
        {"tag root outside the file", [&] { putLE32(at(0x600), size + 512); }},
        {"tag expression length past the header", [&] { putLE16(at(0x600) + 510, 600); }},
        {"directory root outside the file", [&] { putLE32(at(0), size * 2); }},
        {"directory leaf key count", [&] { putLE16(at(0x400) + 2, 300); }},
        {"directory entry points outside the file",
         [&] {
             // The first directory entry's record number is the header offset.
             at(0x400)[24] = 0xFF;
             at(0x400)[25] = 0xFF;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages the good bytes, writes them to bad.cdx, and restores them so that the
        // next case starts from a sound copy.
        std::string saved = bytes;
        c.damage();
        std::string path = dir.file("bad.cdx");
        writeBytes(path, bytes);
        bytes = saved;
        // The read-only pass goes first, and the file is read afterwards. This lets a failed
        // read-write pass be checked against exactly what it found.
        Status ro = use(path, true);
        std::string before = readBytes(path);
        Status rw = use(path, false);
        // Some damage shows only when the index is written, so a failure in either pass is enough;
        // only two clean passes fail the case.
        EXPECT_FALSE(ro.isOk() && rw.isOk()) << "no error at all";
        for (const Status* s : {&ro, &rw}) {
            if (s->isOk()) continue;
            // Every failure must be Corruption and must name the damaged file.
            EXPECT_EQ(s->code(), Status::Code::Corruption) << s->message();
            EXPECT_NE(s->message().find("bad.cdx"), std::string::npos) << s->message();
        }
        if (!rw.isOk()) {
            // A read-write pass that fails must not have changed the file.
            EXPECT_EQ(readBytes(path), before) << rw.message();
        }
        // A mark left behind would make the next open rebuild from the table instead of reading
        // the next case's damaged bytes.
        fs::remove(CdxIndex::markPath(path));
    }
}

TEST_F(Damaged, LinksThatRunInALoopEndTheWalk)
{
    // A ring of consistent links: the last leaf's right goes back to the
    // first, whose left goes to the last.
    Node n;
    uint32_t last = leaf;
    // Follows right links from the first leaf until kNoPage, so that last ends as the rightmost
    // leaf.
    for (uint32_t off = leaf; off != kNoPage;) {
        ASSERT_TRUE(decodeNode(at(off), off, 10, 0x20, bytes.size(), n));
        last = off;
        off = n.right;
    }
    // The right link of the last leaf and the left link of the first leaf now name each other.
    putLE32(at(last) + 8, leaf);
    putLE32(at(leaf) + 4, last);
    std::string path = dir.file("ring.cdx");
    writeBytes(path, bytes);
    std::unique_ptr<IndexFile> ix;
    ASSERT_TRUE(openCdx(path, table, true, ix));
    auto c = ix->cursor(0);
    size_t steps = 0;
    // Without the cap, a cursor that followed the ring would never end.
    for (uint32_t r = c->first(); r && steps < 1000000; r = c->next()) ++steps;
    EXPECT_LT(steps, 1000000u);
    EXPECT_EQ(c->status().code(), Status::Code::Corruption) << c->status().message();
    // Opening for writing reads no leaf; a change at the first leaf, whose
    // left neighbour is now the last, is refused before anything is written.
    ASSERT_TRUE(openCdx(path, table, false, ix));
    // "a" sorts before every "k" code, so its key belongs in the first leaf, whose left link was
    // damaged.
    table.records.push_back(table.row({{"CODE", "a"}, {"N", "1"}}));
    EXPECT_FALSE(ix->updateRecord(table.recordCount(), nullptr, table.records.back()));
    // After the refusal, the index reports that it can no longer be maintained.
    EXPECT_FALSE(ix->canMaintain());
    ix.reset();
    // Neither the refused change nor closing the index wrote the file or left a mark.
    EXPECT_EQ(readBytes(path), bytes);
    EXPECT_FALSE(fs::exists(CdxIndex::markPath(path)));
}

TEST_F(Damaged, RandomDamageGivesErrorsNotCrashes)
{
    // The fixed seed makes the same 150 damaged files on every run.
    std::mt19937 rng(2024);
    const std::string saved = bytes;
    int errors = 0;
    for (int round = 0; round < 150; ++round) {
        bytes = saved;
        int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f) {
            // Flips start at 1024, which leaves the bytes before 0x400 untouched and keeps offsets
            // inside the file.
            size_t off = 1024 + rng() % (bytes.size() - 1024);
            bytes[off] = static_cast<char>(bytes[off] ^ (1 << (rng() % 8)));
        }
        std::string path = dir.file("random.cdx");
        writeBytes(path, bytes);
        for (bool ro : {true, false}) {
            Status s = use(path, ro);
            if (!s) {
                ++errors;
                // Random bits may land in keys or tag expressions, so a wider set of error codes
                // is accepted there.
                EXPECT_TRUE(s.code() == Status::Code::Corruption || s.code() == Status::Code::NotFound ||
                            s.code() == Status::Code::InvalidArgument || s.code() == Status::Code::Unsupported)
                    << s.message();
            }
        }
        fs::remove(CdxIndex::markPath(path));
    }
    bytes = saved;
    // Each round runs two passes, giving 300 uses; more than 50 must fail.
    EXPECT_GT(errors, 50);
}

TEST_F(Damaged, ATruncatedFileIsCorruptNotACrash)
{
    // Lengths: empty, shorter than the first header, ending at 0x400, ending at 0x600 before the
    // CODE tag header, half the file, and one page short.
    for (size_t keep : {size_t(0), size_t(100), size_t(1024), size_t(1536), bytes.size() / 2, bytes.size() - 512}) {
        SCOPED_TRACE(keep);
        std::string path = dir.file("short.cdx");
        writeBytes(path, bytes.substr(0, keep));
        Status ro = use(path, true);
        EXPECT_FALSE(ro);
        EXPECT_EQ(ro.code(), Status::Code::Corruption) << ro.message();
    }
}

}  // namespace
}  // namespace rdd::cdx
