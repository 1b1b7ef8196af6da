// The real tables and compound indexes of the corpus: every index opens,
// every tag walks in the order its keys give, the indexes the engine can
// keep stay true through appends and changes, and the others are refused
// before a byte changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "fixture.h"
#include "platform/rdd/cdx/cdx_index.h"

namespace rdd::cdx {
namespace {

using namespace cdxtest;

// One corpus table and its compound index. A non-null refusedTag puts the set in the refused-index
// test; a null one puts it in the kept-index test. "stale keys" is kept yet has a disagreeing tag,
// so the kept test also covers indexes that are already wrong.
struct CorpusSet {
    const char* name;
    const char* dbf;  // relative to the corpus folder
    const char* cdx;
    const char* refusedTag;  // the tag canMaintain names; null when the set is kept
    std::vector<std::string> disagreeing;  // tags the integrity check finds wrong as shipped
};

const std::vector<CorpusSet>& corpusSets()
{
    // Built on the first call and shared by every test. The paths are joined onto corpusDir by
    // corpusPath.
    static const std::vector<CorpusSet> sets = {
        {"calls", "infused-dbf/foxprodb/calls.dbf", "infused-dbf/foxprodb/calls.CDX", nullptr, {}},
        {"setup", "infused-dbf/foxprodb/setup.dbf", "infused-dbf/foxprodb/setup.CDX", nullptr, {}},
        {"contacts", "infused-dbf/foxprodb/contacts.dbf", "infused-dbf/foxprodb/contacts.CDX", "TYPE_ID", {"TYPE_ID"}},
        {"types", "infused-dbf/foxprodb/types.dbf", "infused-dbf/foxprodb/types.CDX", "TYPE_ID", {"TYPE_ID"}},
        {"foxpro dbc", "infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", "infused-dbf/foxprodb/FOXPRO-DB-TEST.DCX", nullptr, {}},
        {"expenses dbc", "go-dbase/expenses/EXPENSES.DBC", "go-dbase/expenses/EXPENSES.DCX", nullptr, {}},
        {"employees (expenses)", "go-dbase/expenses/employees.dbf", "go-dbase/expenses/employees.CDX", "DEPARTMENT", {"DEPARTMENT"}},
        {"expense categories", "go-dbase/expenses/expense categories.dbf", "go-dbase/expenses/expense categories.CDX",
         "PRIMARYKEY", {"PRIMARYKEY"}},
        {"expense details", "go-dbase/expenses/expense details.dbf", "go-dbase/expenses/expense details.CDX", "PRIMARYKEY",
         {"PRIMARYKEY", "EXPREPID", "EXPENSECAT"}},
        {"expense reports", "go-dbase/expenses/expense reports.dbf", "go-dbase/expenses/expense reports.CDX", "PRIMARYKEY",
         {"PRIMARYKEY", "DATESUBMIT"}},
        {"northwind dbc", "xsharp/vfp-northwind/northwind.dbc", "xsharp/vfp-northwind/northwind.dcx", nullptr, {}},
        {"categories", "xsharp/vfp-northwind/categories.dbf", "xsharp/vfp-northwind/Categories.CDX", "CATEGORYNM",
         {"CATEGORYNM", "CATEGORYID"}},
        {"customercustomerdemo", "xsharp/vfp-northwind/customercustomerdemo.dbf", "xsharp/vfp-northwind/customercustomerdemo.cdx",
         "CUSTTYPEID", {"CUSTTYPEID"}},
        {"customerdemographics", "xsharp/vfp-northwind/customerdemographics.dbf", "xsharp/vfp-northwind/customerdemographics.cdx",
         "CUSTTYPEID", {"CUSTTYPEID"}},
        {"customers", "xsharp/vfp-northwind/customers.dbf", "xsharp/vfp-northwind/Customers.CDX", "COMPANYNAM",
         {"CUSTOMERID", "COMPANYNAM", "CITY", "POSTALCODE", "REGION"}},
        {"employees (northwind)", "xsharp/vfp-northwind/employees.dbf", "xsharp/vfp-northwind/employees.cdx", nullptr, {}},
        {"employeeterritories", "xsharp/vfp-northwind/employeeterritories.dbf", "xsharp/vfp-northwind/employeeterritories.cdx",
         "TERRITORYI", {"TERRITORYI"}},
        {"orderdetails", "xsharp/vfp-northwind/orderdetails.dbf", "xsharp/vfp-northwind/orderdetails.cdx", nullptr, {}},
        {"orders", "xsharp/vfp-northwind/orders.dbf", "xsharp/vfp-northwind/orders.cdx", "SHIPPEDDAT", {"SHIPPEDDAT"}},
        {"products", "xsharp/vfp-northwind/products.dbf", "xsharp/vfp-northwind/products.cdx", "PRODUCTNAM", {"PRODUCTNAM"}},
        {"region", "xsharp/vfp-northwind/region.dbf", "xsharp/vfp-northwind/region.cdx", nullptr, {}},
        {"shippers", "xsharp/vfp-northwind/shippers.dbf", "xsharp/vfp-northwind/shippers.cdx", nullptr, {}},
        {"suppliers", "xsharp/vfp-northwind/suppliers.dbf", "xsharp/vfp-northwind/suppliers.cdx", "COMPANYNAM", {"COMPANYNAM"}},
        {"territories", "xsharp/vfp-northwind/territories.dbf", "xsharp/vfp-northwind/territories.cdx", "TERRITORYI",
         {"TERRITORYI"}},
        {"test10k", "xsharp/test10k/TEST10K.DBF", "xsharp/test10k/TEST10K.CDX", "CITY", {"CITY", "FIRST", "LAST"}},
        {"stale keys", "xsharp/cdx-stale-keys/Corrupt3.DBF", "xsharp/cdx-stale-keys/Corrupt3.CDX", nullptr, {"UID"}},
    };
    return sets;
}

std::string corpusPath(const char* rel) { return corpusDir() + "/" + rel; }

// The record numbers of a tag in the order its keys give, from the table.
std::vector<uint32_t> expectedOrder(Tag& tag, MemTable& table)
{
    // One key per record, made by the tag itself. Records the tag does not admit are left out of
    // the order.
    std::vector<std::pair<std::string, uint32_t>> entries;
    for (uint32_t r = 1; r <= table.recordCount(); ++r) {
        bool admitted;
        std::string key;
        EXPECT_TRUE(tag.keyFor(table.records[r - 1], r, admitted, key));
        if (admitted) entries.emplace_back(key, r);
    }
    // A stable sort keeps records with equal keys in ascending record order, which is the order
    // the index is expected to hold them in.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> order;
    for (size_t i = 0; i < entries.size(); ++i) {
        // A unique tag keeps only the first record of each key. With A at record 2, A at 5 and B
        // at 3, a unique tag gives 2, 3 and any other tag gives 2, 5, 3.
        if (tag.unique() && i > 0 && entries[i].first == entries[i - 1].first) continue;
        order.push_back(entries[i].second);
    }
    // Descending reverses the whole list, ties included, so the example above becomes 3, 5, 2.
    if (tag.def.descending) std::reverse(order.begin(), order.end());
    return order;
}

std::vector<uint32_t> walk(TagCursor& c, bool forward)
{
    std::vector<uint32_t> out;
    // A record number of 0 ends the walk in either direction.
    for (uint32_t r = forward ? c.first() : c.last(); r; r = forward ? c.next() : c.prev()) out.push_back(r);
    // Checked after the loop, so a cursor failure that stops the walk early is not taken as a
    // normal end.
    EXPECT_TRUE(c.status()) << c.status().message();
    // The backward walk is reversed so that it compares directly with the forward one.
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
}

void checkOrders(CdxIndex& ix, MemTable& table, const CorpusSet& set)
{
    for (int t = 0; t < ix.tagCount(); ++t) {
        Tag& tag = *ix.tags()[static_cast<size_t>(t)];
        // Tags listed as disagreeing are still walked both ways but are never compared with the
        // table's key order.
        bool broken = std::find(set.disagreeing.begin(), set.disagreeing.end(), tag.def.name) != set.disagreeing.end();
        auto c = ix.cursor(t);
        std::vector<uint32_t> fwd = walk(*c, true), back = walk(*c, false);
        EXPECT_EQ(fwd, back) << set.name << " " << tag.def.name;
        // A tag with no key expression, or a known-broken one, only needs its two walks to agree.
        if (!tag.key || broken) continue;
        EXPECT_EQ(fwd, expectedOrder(tag, table)) << set.name << " " << tag.def.name;
    }
}

TEST(Corpus, EveryIndexOpensAndEveryTagWalksInKeyOrder)
{
    for (const CorpusSet& set : corpusSets()) {
        SCOPED_TRACE(set.name);
        MemTable table = MemTable::fromDbf(corpusPath(set.dbf));
        std::unique_ptr<CdxIndex> ix;
        // Every set must open, including those whose tags disagree or which the engine refuses to
        // maintain.
        Status s = CdxIndex::open(corpusPath(set.cdx), table, true, false, ix);
        ASSERT_TRUE(s) << s.message();
        EXPECT_GT(ix->tagCount(), 0);
        // Tag order is checked against header offsets below: each tag's offset must be strictly
        // greater than the previous one's.
        checkOrders(*ix, table, set);
        // The first tag is the one with the lowest header offset.
        for (int t = 1; t < ix->tagCount(); ++t)
            EXPECT_LT(ix->tags()[static_cast<size_t>(t - 1)]->def.header, ix->tags()[static_cast<size_t>(t)]->def.header);
    }
}

TEST(Corpus, TheIntegrityCheckFindsExactlyTheBrokenTags)
{
    for (const CorpusSet& set : corpusSets()) {
        SCOPED_TRACE(set.name);
        MemTable table = MemTable::fromDbf(corpusPath(set.dbf));
        IntegrityReport report;
        Status s = checkIntegrity(corpusPath(set.cdx), table, report);
        ASSERT_TRUE(s) << s.message();
        // No set may have a problem at file level. Only tag problems are expected.
        EXPECT_TRUE(report.fileProblems.empty()) << reportText(report);
        std::vector<std::string> failing;
        for (const TagReport& t : report.tags)
            if (!t.problems.empty()) failing.push_back(t.name);
        std::vector<std::string> want = set.disagreeing;
        // Both lists are sorted, so the order in which the report lists tags does not matter.
        std::sort(failing.begin(), failing.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(failing, want) << reportText(report);
    }
}

TEST(Corpus, StaleKeysAreReportedWithTheirRecords)
{
    MemTable table = MemTable::fromDbf(corpusPath("xsharp/cdx-stale-keys/Corrupt3.DBF"));
    IntegrityReport report;
    ASSERT_TRUE(checkIntegrity(corpusPath("xsharp/cdx-stale-keys/Corrupt3.CDX"), table, report));
    ASSERT_EQ(report.tags.size(), 2u);
    // The table has two tags, UID and one other, and the report may list either first.
    const TagReport& uid = report.tags[0].name == "UID" ? report.tags[0] : report.tags[1];
    // The UID tag holds two more entries than the table gives keys for. The report must name both
    // records whose entries no longer match.
    EXPECT_EQ(uid.entries, 1136u);
    EXPECT_EQ(uid.expected, 1134u);
    std::string text = reportText(report);
    EXPECT_NE(text.find("record 720 does not match"), std::string::npos) << text;
    EXPECT_NE(text.find("record 879 does not match"), std::string::npos) << text;
}

// New field values that no record of the corpus holds: i makes them
// different from each other, so candidate tags stay free of duplicates.
void mutate(const MemTable& table, std::string& rec, int i)
{
    // Holds the formatted text for character and date fields.
    char buf[64];
    for (const FieldDesc& f : table.schema().fields) {
        // Fields with flag bit 0x01 set get no new value. Of these, type '0' fields have the low
        // bit of their first byte flipped when i is a multiple of 3.
        if (f.flags & 0x01) {
            if (f.type == '0' && i % 3 == 0) rec[f.offset] = static_cast<char>(rec[f.offset] ^ 0x01);  // a null appears or goes
            continue;
        }
        std::string v;
        switch (f.type) {
        case 'C':
            // Long fields get "Q", a letter and seven digits; for i = 1 that is "Qb0000001".
            // Shorter fields get the last digits of 900000 + i, so a 4-character field gets
            // "0001".
            if (f.length >= 9) {
                std::snprintf(buf, sizeof buf, "Q%c%07d", 'a' + i % 26, i);
                v = buf;
            } else {
                v = std::to_string(900000 + i).substr(6 - std::min<int>(6, f.length));
            }
            break;
        case 'N':
            // Right-aligned in the field. For i = 30, 30 × 37 = 1110, which gives 110, shown as "
            // 110" in a 5-wide field. A field narrower than the text keeps only its leading
            // characters after the resize below.
            v = std::to_string((i * 37) % 1000);
            v = std::string(f.length > v.size() ? f.length - v.size() : 0, ' ') + v;
            break;
        case 'D':
            // Always a date in 2001, with day at most 28. For i = 13 it is "20010214".
            std::snprintf(buf, sizeof buf, "2001%02d%02d", 1 + i % 12, 1 + i % 28);
            v = buf;
            break;
        case 'L': v = i % 2 ? "T" : "F"; break;
        case 'I': {
            // 700000 + i is stored as four raw bytes in host byte order.
            int32_t n = 700000 + i;
            v.assign(4, '\0');
            std::memcpy(v.data(), &n, 4);
            break;
        }
        // Other field types are left as they were.
        default: continue;
        }
        v.resize(f.length, ' ');
        rec.replace(f.offset, f.length, v);
    }
    // Every fifth value of i also flips the record between deleted ('*') and not deleted.
    if (i % 5 == 0) rec[0] = rec[0] == '*' ? ' ' : '*';
}

// Each kept set gets 40 appended records, then a change to every third record. The changed index
// must then be as right as it was before, tag by tag, and still walk in key order.
TEST(Corpus, KeptIndexesStayTrueThroughAppendsAndChanges)
{
    for (const CorpusSet& set : corpusSets()) {
        if (set.refusedTag) continue;
        SCOPED_TRACE(set.name);
        TempDir dir;
        std::string cdx = copyIn(corpusPath(set.cdx), dir);
        MemTable table = MemTable::fromDbf(corpusPath(set.dbf));
        // Tags that fail the check before any change. These are the only tags allowed to fail
        // afterwards, and the only ones skipped in the order check.
        std::vector<std::string> before;
        {
            IntegrityReport r;
            ASSERT_TRUE(checkIntegrity(cdx, table, r));
            for (const TagReport& t : r.tags)
                if (!t.problems.empty()) before.push_back(t.name);
        }
        std::unique_ptr<IndexFile> ix;
        Status s = openCdx(cdx, table, false, ix);
        ASSERT_TRUE(s) << s.message();
        ASSERT_TRUE(ix->canMaintain()) << ix->canMaintain().message();
        const uint32_t original = table.recordCount();
        int i = 1;
        for (int a = 0; a < 40; ++a, ++i) {
            // The appends cycle through the existing records. An empty table appends blank records
            // instead.
            std::string rec = original ? table.records[static_cast<size_t>(a) % original] : table.blank();
            mutate(table, rec, i);
            table.records.push_back(rec);
            // A new record has no old image, hence the null pointer.
            s = ix->updateRecord(table.recordCount(), nullptr, rec);
            ASSERT_TRUE(s) << s.message();
        }
        // i keeps counting from the appends, so no changed value repeats an appended one.
        for (uint32_t r = 1; r <= table.recordCount(); r += 3, ++i) {
            std::string old = table.records[r - 1];
            std::string rec = old;
            mutate(table, rec, i);
            table.records[r - 1] = rec;
            // A table whose tag already disagrees cannot always be kept: the
            // refusal must then come before anything changed.
            s = ix->updateRecord(r, &old, rec);
            // A refusal is only accepted from an index that was already wrong, and must be
            // reported as corruption. Restoring the old record keeps table and index in agreement
            // for the final check.
            if (!s) {
                ASSERT_FALSE(before.empty()) << s.message();
                EXPECT_EQ(s.code(), Status::Code::Corruption) << s.message();
                table.records[r - 1] = old;
            }
        }
        // The index is flushed and released before the check reads the file from disk.
        ASSERT_TRUE(ix->flush());
        ix.reset();
        IntegrityReport r;
        ASSERT_TRUE(checkIntegrity(cdx, table, r));
        for (const TagReport& t : r.tags) {
            bool wasBroken = std::find(before.begin(), before.end(), t.name) != before.end();
            if (!wasBroken) {
                EXPECT_TRUE(t.problems.empty()) << t.name << ": " << reportText(r);
            }
        }
        // Reopens the index and checks it with the tags that failed at the start marked as
        // disagreeing.
        std::unique_ptr<CdxIndex> again;
        ASSERT_TRUE(CdxIndex::open(cdx, table, true, false, again));
        CorpusSet s2 = set;
        s2.disagreeing = before;
        checkOrders(*again, table, s2);
    }
}

// For each set the engine must refuse, and after the attempted change the index file must be
// byte-for-byte as it was copied, with no mark file left.
TEST(Corpus, IndexesThatCannotBeKeptAreRefusedBeforeAnythingChanges)
{
    for (const CorpusSet& set : corpusSets()) {
        if (!set.refusedTag) continue;
        SCOPED_TRACE(set.name);
        TempDir dir;
        std::string cdx = copyIn(corpusPath(set.cdx), dir);
        // Snapshot of the copied file, compared after every attempt below.
        const std::string bytes = readBytes(cdx);
        MemTable table = MemTable::fromDbf(corpusPath(set.dbf));
        std::unique_ptr<CdxIndex> ix;
        Status s = CdxIndex::open(cdx, table, false, false, ix);
        ASSERT_TRUE(s) << s.message();
        Status m = ix->canMaintain();
        // canMaintain may pass at open. The tag is then walked to find the first entry whose key
        // sorts below its predecessor's.
        if (m) {
            // Keys out of byte order show only when a change reads their
            // page: change the record that stands out of order.
            Tag* tag = nullptr;
            for (auto& t : ix->tags())
                if (t->def.name == set.refusedTag) tag = t.get();
            ASSERT_TRUE(tag);
            TreePos p;
            std::string prev, k;
            uint32_t r = 0, bad = 0;
            ASSERT_TRUE(tag->tree->first(p));
            while (p.valid() && !bad) {
                ASSERT_TRUE(tag->tree->entry(p, k, r));
                // This is std::string comparison, that is, byte order. bad holds the record of the
                // first such entry, and the walk stops there.
                if (!prev.empty() && k < prev) bad = r;
                prev = k;
                ASSERT_TRUE(tag->tree->next(p));
            }
            ASSERT_NE(bad, 0u) << "tag " << set.refusedTag << " is kept although nothing refuses it";
            std::string rec = table.records[bad - 1], changed = rec;
            mutate(table, changed, 1);
            m = ix->updateRecord(bad, &rec, changed);
            ASSERT_FALSE(m);
            // Once the page has been read, canMaintain must report the same refusal as the update.
            EXPECT_TRUE(ix->canMaintain().message() == m.message()) << ix->canMaintain().message();
        }
        ASSERT_FALSE(m);
        // The refusal must name the tag given in the set.
        EXPECT_NE(m.message().find(std::string("tag ") + set.refusedTag), std::string::npos) << m.message();
        EXPECT_FALSE(ix->beginChange());
        std::string rec = table.recordCount() ? table.records[0] : table.blank();
        std::string changed = rec;
        mutate(table, changed, 1);
        // Updating record 1 must also be refused, with a null old image when the table is empty.
        EXPECT_FALSE(ix->updateRecord(1, table.recordCount() ? &rec : nullptr, changed));
        // Flushing after refused changes still succeeds and must leave the bytes as they were.
        EXPECT_TRUE(ix->flush());
        ix.reset();
        EXPECT_EQ(readBytes(cdx), bytes);
        EXPECT_FALSE(fs::exists(CdxIndex::markPath(cdx)));
    }
}

TEST(Corpus, SeeksFindTheFirstRecordOfEachKey)
{
    // orders.cdx: CUSTOMERID is a nullable character tag, ORDERDATE a
    // nullable date tag, ORDERID an integer candidate tag.
    MemTable table = MemTable::fromDbf(corpusPath("xsharp/vfp-northwind/orders.dbf"));
    std::unique_ptr<CdxIndex> ix;
    ASSERT_TRUE(CdxIndex::open(corpusPath("xsharp/vfp-northwind/orders.cdx"), table, true, false, ix));
    auto tagNamed = [&](const std::string& n) {
        for (int t = 0; t < ix->tagCount(); ++t)
            if (ix->tagName(t) == n) return t;
        return -1;
    };
    auto cust = ix->cursor(tagNamed("CUSTOMERID"));
    // Character keys are compared against the record's bytes 5 to 9.
    uint32_t r = cust->seek(std::string("VINET"));
    ASSERT_NE(r, 0u);
    EXPECT_EQ(table.records[r - 1].substr(5, 5), "VINET");
    EXPECT_TRUE(cust->atKey(std::string("VINET")));
    // Any text that begins a stored key finds a record.
    EXPECT_NE(cust->seek(std::string("VIN")), 0u);  // a shorter text is a prefix
    EXPECT_EQ(cust->seek(std::string("ZZZZZ")), 0u);
    // A number given to a character tag finds nothing and leaves InvalidArgument in the cursor's
    // status.
    EXPECT_EQ(cust->seek(12.0), 0u);
    EXPECT_EQ(cust->status().code(), Status::Code::InvalidArgument);

    auto id = ix->cursor(tagNamed("ORDERID"));
    r = id->seek(10300.0);
    ASSERT_NE(r, 0u);
    int32_t v;
    // The order id is stored as four bytes from offset 1 of the record.
    std::memcpy(&v, &table.records[r - 1][1], 4);
    EXPECT_EQ(v, 10300);
    // In this table the next order id in key order is stored in the next record.
    EXPECT_EQ(id->next(), r + 1);
    // A key that is not a whole number matches no integer entry.
    EXPECT_EQ(id->seek(10300.5), 0u);

    auto date = ix->cursor(tagNamed("ORDERDATE"));
    r = date->seek(xbase::Date::fromYmd(1996, 7, 4));
    ASSERT_NE(r, 0u);
    // The date is stored as YYYYMMDD from offset 14 of the record.
    EXPECT_EQ(table.records[r - 1].substr(14, 8), "19960704");
}

}  // namespace
}  // namespace rdd::cdx
