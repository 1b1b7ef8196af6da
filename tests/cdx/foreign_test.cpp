// Indexes written by another engine whose leaves let a duplicate count
// reach into the previous key's trailing blanks: pages our own encoding
// cannot hold in 512 bytes. Whatever the engine does next to them or to
// them, every page it writes decodes to exactly the keys it should hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "fixture.h"
#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/cdx/node.h"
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

struct Open {
    TempDir dir;
    std::string dbf, cdx;
    MemTable table;
    std::unique_ptr<CdxIndex> ix;

    explicit Open(const std::string& set)
    {
        dbf = copyIn(foreignSet(set + ".dbf"), dir);
        cdx = copyIn(foreignSet(set + ".cdx"), dir);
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

TEST(Foreign, ASplitNextToAForeignPageKeepsItsBytesAndChangingItReencodesIntoPagesThatFit)
{
    Open o("appended");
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
    // its left link moved to the new neighbour.
    const std::string after = readBytes(o.cdx).substr(page, kPageSize);
    std::string expect = before;
    uint8_t link[4];
    putLE32(link, left->right);
    expect.replace(4, 4, reinterpret_cast<const char*>(link), 4);
    EXPECT_EQ(after, expect);
    EXPECT_TRUE(agrees(o.cdx, o.table));

    // Now into the foreign page itself, and out of another one (QTY <= 0
    // leaves the FOR clause): each is re-encoded our way across as many
    // pages as that takes, and every page decodes back exactly.
    Node* p;
    ASSERT_TRUE(o.ix->pager().node(page, kl, tag.tree->fill(), p));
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
    const std::string dbf = copyIn(foreignSet(std::string(set) + ".dbf"), dir);
    const std::string cdx = copyIn(foreignSet(std::string(set) + ".cdx"), dir);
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
            if (shared) ASSERT_TRUE(t->rLock());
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
                         ::testing::Combine(::testing::Values("appended", "vfp_bulk"),
                                            ::testing::Values(ShareMode::Exclusive, ShareMode::Shared)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == ShareMode::Shared ? "Shared" : "Exclusive");
                         });

}  // namespace
}  // namespace rdd::cdx
