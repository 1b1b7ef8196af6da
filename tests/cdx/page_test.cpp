// Pages byte by byte: leaves of real files decoded and written back the
// way their writer wrote them, and an index built by the engine read back
// page by page.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "fixture.h"
#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/cdx/key.h"
#include "platform/rdd/cdx/node.h"

namespace rdd::cdx {
namespace {

using namespace cdxtest;

const uint8_t* page(const std::string& file, uint32_t offset) { return reinterpret_cast<const uint8_t*>(file.data()) + offset; }

TEST(Pages, DecodesARealLeaf)
{
    // calls.CDX, tag CALL_ID: one root leaf of 16 integer keys, entries of
    // two bytes (10 bits record number, 3 + 3 bits counts).
    std::string file = readBytes(corpusDir() + "/infused-dbf/foxprodb/calls.CDX");
    Node n;
    ASSERT_TRUE(decodeNode(page(file, 0xA00), 0xA00, 4, 0x00, file.size(), n));
    EXPECT_TRUE(n.isLeaf());
    EXPECT_TRUE(n.isRoot());
    ASSERT_EQ(n.count(), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.key(i)), 4), encodeInteger(static_cast<int32_t>(i + 1)));
        EXPECT_EQ(n.recnos[i], i + 1);
    }
    // The tag directory: names blank-filled to 10, header offsets as
    // record numbers, "CONTACT_ID" sharing its first letter with "CALL_ID".
    Node dir;
    ASSERT_TRUE(decodeNode(page(file, 0x400), 0x400, 10, 0x20, file.size(), dir));
    ASSERT_EQ(dir.count(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir.key(0)), 10), "CALL_ID   ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir.key(1)), 10), "CONTACT_ID");
    EXPECT_EQ(dir.recnos[0], 0x600u);
    EXPECT_EQ(dir.recnos[1], 0x1200u);
}

// Every leaf the accounting product's own engine wrote comes out of our
// encoder byte for byte (attribute bits aside) whenever we choose the same
// entry layout: same trailing and duplicate counts, same packing.
TEST(Pages, WritesLeavesAsTheProductDoes)
{
    const char* sets[][2] = {
        {"infused-dbf/foxprodb/calls.dbf", "infused-dbf/foxprodb/calls.CDX"},
        {"infused-dbf/foxprodb/setup.dbf", "infused-dbf/foxprodb/setup.CDX"},
        {"infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", "infused-dbf/foxprodb/FOXPRO-DB-TEST.DCX"},
        {"xsharp/vfp-northwind/orders.dbf", "xsharp/vfp-northwind/orders.cdx"},
        {"xsharp/vfp-northwind/orderdetails.dbf", "xsharp/vfp-northwind/orderdetails.cdx"},
        {"xsharp/vfp-northwind/employees.dbf", "xsharp/vfp-northwind/employees.cdx"},
        {"xsharp/vfp-northwind/northwind.dbc", "xsharp/vfp-northwind/northwind.dcx"},
    };
    int compared = 0;
    for (auto& set : sets) {
        std::string path = corpusDir() + "/" + set[1];
        std::string file = readBytes(path);
        MemTable table = MemTable::fromDbf(corpusDir() + "/" + set[0]);
        std::unique_ptr<CdxIndex> ix;
        ASSERT_TRUE(CdxIndex::open(path, table, true, false, ix));
        for (auto& tag : ix->tags()) {
            if (!tag->key) continue;
            TreePos p;
            ASSERT_TRUE(tag->tree->first(p));
            std::set<uint32_t> leaves;
            while (p.valid()) {
                leaves.insert(p.leaf);
                ASSERT_TRUE(tag->tree->next(p));
            }
            for (uint32_t off : leaves) {
                Node n;
                ASSERT_TRUE(decodeNode(page(file, off), off, tag->def.keyLength, tag->tree->fill(), file.size(), n));
                uint8_t out[kPageSize];
                encodeNode(n, out);
                const uint8_t* in = page(file, off);
                if (std::memcmp(out + 20, in + 20, 4) != 0) continue;  // another entry layout
                // The gap between entries and keys may hold old bytes.
                size_t entriesEnd = 24 + n.count() * in[23];
                size_t keysStart = entriesEnd + getLE16(in + 12);
                EXPECT_EQ(std::memcmp(out + 2, in + 2, entriesEnd - 2), 0) << set[1] << " " << tag->def.name << " " << pageName(off);
                EXPECT_EQ(std::memcmp(out + keysStart, in + keysStart, kPageSize - keysStart), 0)
                    << set[1] << " " << tag->def.name << " " << pageName(off);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 20);
}

class BuiltIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = MemTable::make({{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"DAY", 'D', 8, 0}});
        for (int i = 0; i < 3000; ++i) {
            char name[32], amount[32];
            std::snprintf(name, sizeof name, "name%05d", (i * 7919) % 3000);
            std::snprintf(amount, sizeof amount, "%.2f", (i % 100) - 50.25);
            char day[16];
            std::snprintf(day, sizeof day, "2020%02d%02d", 1 + i % 12, 1 + i % 28);
            table.records.push_back(table.row({{"NAME", name}, {"AMOUNT", amount}, {"DAY", day}}));
        }
        path = dir.file("built.cdx");
        Status s = createCdx(path, table,
                             {{"NAME", "UPPER(name)", "", false, false, false},
                              {"AMOUNT", "amount", "amount > 0", false, false, false},
                              {"DAY", "day", "", false, true, false}});
        ASSERT_TRUE(s) << s.message();
        file = readBytes(path);
    }

    // The leaves of the tree under root, left to right, by following the
    // first child down and then the right siblings.
    std::vector<Node> leaves(uint32_t root, int keyLength, uint8_t fill)
    {
        Node n;
        EXPECT_TRUE(decodeNode(page(file, root), root, keyLength, fill, file.size(), n));
        EXPECT_TRUE(n.isRoot());
        while (!n.isLeaf()) {
            uint32_t c = n.children[0];
            EXPECT_TRUE(decodeNode(page(file, c), c, keyLength, fill, file.size(), n));
        }
        std::vector<Node> out{n};
        while (out.back().right != kNoPage) {
            uint32_t r = out.back().right;
            Node next;
            EXPECT_TRUE(decodeNode(page(file, r), r, keyLength, fill, file.size(), next));
            EXPECT_EQ(next.left, out.back().offset);
            out.push_back(next);
        }
        return out;
    }

    TempDir dir;
    MemTable table;
    std::string path, file;
};

TEST_F(BuiltIndex, HeaderDirectoryAndTagsSitWhereTheProductPutsThem)
{
    const uint8_t* h = page(file, 0);
    EXPECT_EQ(getLE32(h), 0x400u);           // the directory's root
    EXPECT_EQ(getLE16(h + 12), 10);          // tag names as keys
    EXPECT_EQ(h[14], 0xE0);                  // compact, compound, directory
    EXPECT_EQ(h[15], 0x01);
    Node dir;
    ASSERT_TRUE(decodeNode(page(file, 0x400), 0x400, 10, 0x20, file.size(), dir));
    ASSERT_EQ(dir.count(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir.key(0)), 10), "AMOUNT    ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir.key(1)), 10), "DAY       ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir.key(2)), 10), "NAME      ");
    // Headers follow in creation order: NAME first, its root right after it.
    uint32_t nameHeader = dir.recnos[2], amountHeader = dir.recnos[0], dayHeader = dir.recnos[1];
    EXPECT_EQ(nameHeader, 0x600u);
    EXPECT_LT(nameHeader, amountHeader);
    EXPECT_LT(amountHeader, dayHeader);
    const uint8_t* t = page(file, nameHeader);
    EXPECT_EQ(getLE32(t), nameHeader + 0x400);
    EXPECT_EQ(getLE16(t + 12), 20);
    EXPECT_EQ(t[14], 0x60);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 512)), "UPPER(name)");
    EXPECT_EQ(getLE16(t + 510), 12);  // with its NUL
    const uint8_t* a = page(file, amountHeader);
    EXPECT_EQ(a[14], 0x68);  // FOR clause
    EXPECT_EQ(getLE16(a + 12), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a + 512 + getLE16(a + 504))), "amount > 0");
    EXPECT_EQ(getLE16(page(file, dayHeader) + 502), 1);  // descending
}

TEST_F(BuiltIndex, LeavesArePackedAndHoldTheSortedKeys)
{
    uint32_t nameRoot = getLE32(page(file, 0x600));
    std::vector<Node> ls = leaves(nameRoot, 20, 0x20);
    ASSERT_GT(ls.size(), 10u);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (size_t i = 0; i < ls.size(); ++i) {
        const uint8_t* p = page(file, ls[i].offset);
        if (i + 1 < ls.size()) {
            EXPECT_LT(getLE16(p + 12), 24) << "leaf " << i << " is not packed";
        }
        EXPECT_FALSE(ls[i].isRoot());
        for (size_t k = 0; k < ls[i].count(); ++k)
            got.emplace_back(std::string(reinterpret_cast<const char*>(ls[i].key(k)), 20), ls[i].recnos[k]);
    }
    ASSERT_EQ(got.size(), 3000u);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
    EXPECT_EQ(got[0].first, "NAME00000           ");

    // The FOR clause admits positive amounts only.
    uint32_t amountHeader = 0;
    Node dir;
    ASSERT_TRUE(decodeNode(page(file, 0x400), 0x400, 10, 0x20, file.size(), dir));
    amountHeader = dir.recnos[0];
    size_t admitted = 0;
    for (const Node& l : leaves(getLE32(page(file, amountHeader)), 8, 0x00)) {
        for (size_t k = 0; k < l.count(); ++k) EXPECT_GT(decodeDouble(l.key(k)), 0.0);
        admitted += l.count();
    }
    EXPECT_EQ(admitted, 30u * 49u);  // 0.75 .. 48.75: 49 of every hundred
}

TEST_F(BuiltIndex, DescendingTagsWalkBackwards)
{
    std::unique_ptr<IndexFile> ix;
    ASSERT_TRUE(openCdx(path, table, true, ix));
    ASSERT_EQ(ix->tagName(2), "DAY");
    auto c = ix->cursor(2);
    std::string prev = "99999999";
    uint32_t prevRec = 0;
    int n = 0;
    for (uint32_t r = c->first(); r; r = c->next(), ++n) {
        std::string day = table.records[r - 1].substr(31, 8);
        EXPECT_LE(day, prev);
        if (day == prev) {
            EXPECT_LT(r, prevRec);  // equal keys in descending record order
        }
        prev = day;
        prevRec = r;
    }
    EXPECT_EQ(n, 3000);
    // The seek finds the first record of the key in walk order.
    uint32_t r = c->seek(xbase::Date::fromYmd(2020, 3, 3));
    ASSERT_NE(r, 0u);
    EXPECT_EQ(table.records[r - 1].substr(31, 8), "20200303");
    uint32_t after = c->next();
    ASSERT_NE(after, 0u);
    EXPECT_TRUE(table.records[after - 1].substr(31, 8) < "20200303" || after < r);
}

}  // namespace
}  // namespace rdd::cdx

// The leaf size kept up to date by inserts and erases must equal a fresh
// measurement after every step: keys sharing prefixes, all-fill keys,
// record numbers that widen the entries and the widest one erased again.
namespace rdd::cdx {

TEST(Pages, TrackedLeafSizeFollowsEveryInsertAndErase)
{
    std::mt19937 rng(7);
    const char* pool[] = {"AB      ", "ABC     ", "ABCD    ", "        ", "ABCDEFGH", "B       ", "ABCE    ", "A       "};
    Node n;
    n.attr = kAttrLeaf;
    n.keyLength = 8;
    n.fill = ' ';
    auto fresh = [&] { return leafBytes(n.keys.data(), n.recnos.data(), n.count(), n.keyLength, n.fill); };
    for (int step = 0; step < 3000; ++step) {
        bool grow = n.count() < 5 || (n.count() < 60 && rng() % 3 != 0);
        if (grow) {
            const char* k = pool[rng() % 8];
            uint32_t rec = rng() % 10 == 0 ? 1u + rng() % 0xFFFFFFu : 1u + rng() % 200u;
            n.insert(rng() % (n.count() + 1), reinterpret_cast<const uint8_t*>(k), rec);
        } else {
            // Now and then the entry with the largest record number.
            size_t i = rng() % n.count();
            if (rng() % 4 == 0) i = static_cast<size_t>(std::max_element(n.recnos.begin(), n.recnos.end()) - n.recnos.begin());
            n.erase(i);
        }
        ASSERT_EQ(n.leafSize(), fresh()) << "step " << step;
    }
}

}  // namespace rdd::cdx
