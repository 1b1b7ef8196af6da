// Indexes written by another engine whose leaves let a duplicate count
// reach into the previous key's trailing blanks: pages our own encoding
// cannot hold in 512 bytes. Whatever the engine does next to them or to
// them, every page it writes decodes to exactly the keys it should hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "fixture.h"
#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/cdx/node.h"
#include "platform/rdd/create.h"
#include "platform/rdd/table.h"
#include "platform/xbase/error.h"

namespace rdd::cdx {
namespace {

using namespace cdxtest;

std::string foreignSet(const std::string& name) { return repoCorpusDir() + "/xbase/another-engine/" + name; }

Tag& tagNamed(CdxIndex& ix, const std::string& name)
{
    for (auto& t : ix.tags())
        if (t->def.name == name) return *t;
    throw std::runtime_error("no tag " + name);
}

// The leaf level of a tag, left to right, as the pager holds it.
std::vector<Node> leafLevel(CdxIndex& ix, Tag& tag)
{
    std::vector<Node> out;
    TreePos p;
    if (!tag.tree->first(p) || !p.valid()) return out;
    Node* n;
    if (!ix.pager().node(p.leaf, tag.def.keyLength, tag.tree->fill(), n)) return out;
    while (n->left != kNoPage && ix.pager().node(n->left, tag.def.keyLength, tag.tree->fill(), n)) {
    }
    for (;;) {
        out.push_back(*n);
        if (n->right == kNoPage || !ix.pager().node(n->right, tag.def.keyLength, tag.tree->fill(), n)) break;
    }
    return out;
}

// Pages read in the other engine's encoding that ours cannot hold.
size_t foreignLeaves(const std::vector<Node>& level)
{
    size_t n = 0;
    for (const Node& l : level) n += !l.raw.empty();
    return n;
}

// Writes the leaf in the other engine's way: each key's duplicate count is
// the whole prefix it shares with the key before, trailing blanks of that
// key included. False when the entries do not fit.
bool encodeForeign(const Node& n, uint8_t* p)
{
    const int kl = n.keyLength;
    auto bits = [](uint32_t v) {
        int b = 0;
        for (; v; v >>= 1) ++b;
        return b;
    };
    const int kb = bits(static_cast<uint32_t>(kl));
    uint32_t maxRec = *std::max_element(n.recnos.begin(), n.recnos.end());
    int bytes = 1;
    while (bytes * 8 - 2 * kb < std::max(1, bits(maxRec))) ++bytes;
    const int rb = bytes * 8 - 2 * kb;
    std::memset(p, 0, kPageSize);
    putLE16(p, n.attr);
    putLE16(p + 2, static_cast<uint16_t>(n.count()));
    putLE32(p + 4, n.left);
    putLE32(p + 8, n.right);
    putLE32(p + 14, (1u << rb) - 1);
    p[18] = p[19] = static_cast<uint8_t>((1u << kb) - 1);
    p[20] = static_cast<uint8_t>(rb);
    p[21] = p[22] = static_cast<uint8_t>(kb);
    p[23] = static_cast<uint8_t>(bytes);
    int keyEnd = kPageSize;
    for (size_t i = 0; i < n.count(); ++i) {
        const uint8_t* k = n.key(i);
        int t = 0;
        while (t < kl && k[kl - 1 - t] == n.fill) ++t;
        int d = 0;
        if (i > 0)
            while (d < kl - t && k[d] == n.key(i - 1)[d]) ++d;
        int stored = kl - d - t;
        keyEnd -= stored;
        if (keyEnd < 24 + static_cast<int>(i + 1) * bytes) return false;
        std::memcpy(p + keyEnd, k + d, static_cast<size_t>(stored));
        uint64_t v = n.recnos[i] | (uint64_t(d) << rb) | (uint64_t(t) << (rb + kb));
        for (int b = 0; b < bytes; ++b) p[24 + i * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    putLE16(p + 12, static_cast<uint16_t>(keyEnd - 24 - static_cast<int>(n.count()) * bytes));
    return true;
}

// A table of our own whose NAMEUP tag is then packed the other engine's
// way: names in pairs, "N123" alone and "N123", blanks, "Z", so that a
// key shares almost all of the blanks of the key before it. The leaves are
// rewritten over the first leaf pages of the tag and the root takes them
// all (the pages left over stay unused, as other engines leave them).
void buildOwnSet(const std::string& dbf, const std::string& cdx)
{
    ASSERT_TRUE(createTable(dbf, {{"CODE", 'C', 11, 0}, {"NAME", 'C', 30, 0}, {"QTY", 'N', 4, 0}, {"AMOUNT", 'N', 12, 2}}));
    {
        std::unique_ptr<Table> t = Table::open(dbf, {Driver::Dbf, ShareMode::Exclusive, AccessMode::ReadWrite});
        ASSERT_TRUE(t);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(t->append());
            char base[8];
            std::snprintf(base, sizeof base, "N%03d", i / 2);
            t->fieldPut("CODE", "C" + std::to_string(i % 300));
            t->fieldPut("NAME", i % 2 ? std::string(base) + std::string(25, ' ') + "Z" : std::string(base));
            t->fieldPut("QTY", double(i % 9 == 0 ? -1 : 1 + i % 7));
            t->fieldPut("AMOUNT", double(i % 1000) / 4);
        }
        t->close();
    }
    MemTable table = MemTable::fromDbf(dbf);
    ASSERT_TRUE(createCdx(cdx, table, {{"CODE", "code", "", false, false, false}, {"NAMEUP", "UPPER(name)", "qty > 0", false, false, false}}));
    std::unique_ptr<CdxIndex> ix;
    ASSERT_TRUE(CdxIndex::open(cdx, table, true, false, ix));
    Tag& tag = tagNamed(*ix, "NAMEUP");
    std::vector<Node> level = leafLevel(*ix, tag);
    Node* root;
    ASSERT_TRUE(ix->pager().node(tag.def.root, tag.def.keyLength, tag.tree->fill(), root));
    ASSERT_FALSE(root->isLeaf());
    Node all = level[0];
    all.clearEntries();
    for (const Node& l : level) {
        all.keys.insert(all.keys.end(), l.keys.begin(), l.keys.end());
        all.recnos.insert(all.recnos.end(), l.recnos.begin(), l.recnos.end());
    }
    std::string bytes = readBytes(cdx);
    Node newRoot = *root;
    newRoot.clearEntries();
    std::vector<Node> packed;
    size_t from = 0;
    uint8_t page[kPageSize];
    while (from < all.count()) {
        Node n = all;
        n.clearEntries();
        size_t to = from;
        for (;;) {
            Node trial = n;
            trial.insert(trial.count(), all.key(to), all.recnos[to]);
            if (!encodeForeign(trial, page)) break;
            n = std::move(trial);
            if (++to == all.count()) break;
        }
        n.offset = level[packed.size()].offset;
        packed.push_back(std::move(n));
        from = to;
    }
    for (size_t i = 0; i < packed.size(); ++i) {
        Node& n = packed[i];
        n.attr = kAttrLeaf;
        n.left = i ? packed[i - 1].offset : kNoPage;
        n.right = i + 1 < packed.size() ? packed[i + 1].offset : kNoPage;
        ASSERT_TRUE(encodeForeign(n, page));
        bytes.replace(n.offset, kPageSize, reinterpret_cast<const char*>(page), kPageSize);
        newRoot.insert(i, n.key(n.count() - 1), n.recnos.back(), n.offset);
    }
    ASSERT_LE(static_cast<int>(newRoot.count()), interiorCapacity(tag.def.keyLength));
    ASSERT_TRUE(encodeNode(newRoot, page));
    bytes.replace(newRoot.offset, kPageSize, reinterpret_cast<const char*>(page), kPageSize);
    ix.reset();
    writeBytes(cdx, bytes);
}

// The test sets: the other engine's two, or our own built as above.
void prepareSet(const std::string& set, const TempDir& dir, std::string& dbf, std::string& cdx)
{
    if (set == "own") {
        dbf = dir.file("own.dbf");
        cdx = dir.file("own.cdx");
        buildOwnSet(dbf, cdx);
        return;
    }
    dbf = copyIn(foreignSet(set + ".dbf"), dir);
    cdx = copyIn(foreignSet(set + ".cdx"), dir);
}

struct Open {
    TempDir dir;
    std::string dbf, cdx;
    MemTable table;
    std::unique_ptr<CdxIndex> ix;

    explicit Open(const std::string& set)
    {
        prepareSet(set, dir, dbf, cdx);
        table = MemTable::fromDbf(dbf);
        Status s = CdxIndex::open(cdx, table, false, false, ix);
        if (!s) throw std::runtime_error(s.message());
    }
    // A new record with the fields of record `like` (so its keys sort next to that record's).
    Status appendLike(uint32_t like)
    {
        std::string rec = table.records[like - 1];
        table.records.push_back(rec);
        return ix->updateRecord(table.recordCount(), nullptr, rec);
    }
    Status change(uint32_t recno, const std::string& field, const std::string& text)
    {
        std::string old = table.records[recno - 1];
        table.put(table.records[recno - 1], field, text);
        return ix->updateRecord(recno, &old, table.records[recno - 1]);
    }
};

class ForeignPages : public ::testing::TestWithParam<const char*> {};

TEST_P(ForeignPages, ASplitNextToAForeignPageKeepsItsBytesAndChangingItReencodesIntoPagesThatFit)
{
    Open o(GetParam());
    Tag& tag = tagNamed(*o.ix, "NAMEUP");
    std::vector<Node> level = leafLevel(*o.ix, tag);
    ASSERT_GT(foreignLeaves(level), 0u) << "the set no longer shows the case";
    // A foreign page with a left neighbour.
    size_t at = 1;
    while (at < level.size() && level[at].raw.empty()) ++at;
    ASSERT_LT(at, level.size());
    const uint32_t page = level[at].offset, leftPage = level[at - 1].offset;
    const std::string before = readBytes(o.cdx).substr(page, kPageSize);

    // Entries just before the neighbour's last key, until the neighbour splits.
    const int kl = tag.def.keyLength;
    Node* left;
    for (int i = 0;; ++i) {
        ASSERT_LT(i, 500) << "the neighbour never split";
        ASSERT_TRUE(o.ix->pager().node(leftPage, kl, tag.tree->fill(), left));
        if (left->right != page) break;
        size_t k = left->count() - 2;
        while (k > 0 && std::memcmp(left->key(k), left->key(left->count() - 1), static_cast<size_t>(kl)) == 0) --k;
        ASSERT_TRUE(o.appendLike(left->recnos[k]));
    }
    // Written through at once: the foreign page, byte for byte, with only
    // its left link moved to its new neighbour (the last of the pages the
    // old one went to).
    Node* p;
    ASSERT_TRUE(o.ix->pager().node(page, kl, tag.tree->fill(), p));
    ASSERT_NE(p->left, leftPage);
    const std::string after = readBytes(o.cdx).substr(page, kPageSize);
    std::string expect = before;
    uint8_t link[4];
    putLE32(link, p->left);
    expect.replace(4, 4, reinterpret_cast<const char*>(link), 4);
    EXPECT_EQ(after, expect);
    EXPECT_TRUE(agrees(o.cdx, o.table));

    // Now into the foreign page itself, and out of another one (QTY <= 0
    // leaves the FOR clause): each is re-encoded our way across as many
    // pages as that takes, and every page decodes back exactly.
    ASSERT_TRUE(o.appendLike(p->recnos[1]));
    level = leafLevel(*o.ix, tag);
    size_t other = 0;
    while (other < level.size() && level[other].raw.empty()) ++other;
    ASSERT_LT(other, level.size());
    ASSERT_TRUE(o.change(level[other].recnos[level[other].count() / 2], "QTY", "-1"));
    EXPECT_TRUE(agrees(o.cdx, o.table));
    ASSERT_TRUE(o.ix->flush());
    EXPECT_TRUE(agrees(o.cdx, o.table));
}

INSTANTIATE_TEST_SUITE_P(Sets, ForeignPages, ::testing::Values("appended", "own"));

// Appends, changes (of names next to each other, and in and out of the FOR
// clause), deletes and recalls through the table, held exclusively and
// shared: the index stays true, checked on the files as they lie.
class ForeignThroughTable : public ::testing::TestWithParam<std::tuple<const char*, ShareMode>> {};

TEST_P(ForeignThroughTable, ThousandsOfChangesKeepEveryTagTrue)
{
    const auto [set, mode] = GetParam();
    xbase::ScriptedErrorHandler quiet;
    xbase::ErrorHandler* was = xbase::setErrorHandler(&quiet);
    TempDir dir;
    std::string dbf, cdx;
    prepareSet(set, dir, dbf, cdx);
    ASSERT_FALSE(HasFatalFailure());
    {
        // The set shows the case, and agrees with its table as it stands.
        MemTable table = MemTable::fromDbf(dbf);
        std::unique_ptr<CdxIndex> ix;
        ASSERT_TRUE(CdxIndex::open(cdx, table, true, false, ix));
        ASSERT_GT(foreignLeaves(leafLevel(*ix, tagNamed(*ix, "NAMEUP"))), 0u);
        ASSERT_TRUE(agrees(cdx, table));
    }
    {
        std::unique_ptr<Table> t = Table::open(dbf, {Driver::DbfCdx, mode, AccessMode::ReadWrite});
        ASSERT_TRUE(t);
        ASSERT_EQ(t->indexCount(), 1);
        const bool shared = mode == ShareMode::Shared;
        std::mt19937 rng(777);
        const uint32_t start = t->recCount();
        auto check = [&](int op) {
            std::unique_ptr<DbfSource> src;
            ASSERT_TRUE(DbfSource::open(dbf, src));
            EXPECT_TRUE(agrees(cdx, *src)) << "after " << op << " changes";
        };
        for (int op = 0; op < 3000; ++op) {
            uint32_t r = 1 + rng() % t->recCount();
            ASSERT_TRUE(t->goTo(r));
            if (shared) {
                ASSERT_TRUE(t->rLock());
            }
            std::string name = std::get<std::string>(t->fieldGet("NAME"));
            double qty = std::get<double>(t->fieldGet("QTY"));
            switch (rng() % 8) {
            case 0: case 1: case 2: {
                // Copies of the record, their names a little longer: a run
                // of keys into one page, which splits next to its neighbours.
                std::string code = std::get<std::string>(t->fieldGet("CODE"));
                size_t n = name.find_last_not_of(' ');
                std::string stem = name.substr(0, n == std::string::npos ? 0 : n + 1) + " ";
                for (int copies = 1 + static_cast<int>(rng() % 12); copies > 0; --copies) {
                    ASSERT_TRUE(t->append());
                    t->fieldPut("CODE", code);
                    t->fieldPut("NAME", stem + std::string(1, char('A' + rng() % 26)));
                    t->fieldPut("QTY", qty == 0 ? 1.0 : std::abs(qty));
                }
                break;
            }
            case 3: t->fieldPut("NAME", name.substr(0, rng() % 12)); break;
            case 4: t->fieldPut("QTY", -qty + (qty == 0 ? 1 : 0)); break;
            case 5: t->deleteRecord(); break;
            case 6: t->recall(); break;
            default: t->fieldPut("AMOUNT", double(rng() % 100000) / 100 - 300); break;
            }
            if (shared) t->unlock();
            if (op % 1000 == 999) {
                t->skip(0);
                check(op + 1);
            }
        }
        EXPECT_GT(t->recCount(), start);
        t->close();
    }
    std::unique_ptr<DbfSource> src;
    ASSERT_TRUE(DbfSource::open(dbf, src));
    EXPECT_TRUE(agrees(cdx, *src));
    EXPECT_FALSE(fs::exists(CdxIndex::markPath(cdx)));
    xbase::setErrorHandler(was);
}

INSTANTIATE_TEST_SUITE_P(Sets, ForeignThroughTable,
                         ::testing::Combine(::testing::Values("appended", "vfp_bulk", "own"),
                                            ::testing::Values(ShareMode::Exclusive, ShareMode::Shared)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == ShareMode::Shared ? "Shared" : "Exclusive");
                         });

}  // namespace
}  // namespace rdd::cdx
