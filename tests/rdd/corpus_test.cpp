// Tables written by other programs: every header variant opens, values
// read as those programs stored them, and a write of one field leaves
// every other byte of the file as it was.
#include <gtest/gtest.h>

#include "platform/rdd/table.h"
#include "rdd_fixture.h"

namespace {

using rddtest::show;

// Opens tables only through copies, so reads and writes never touch the corpus originals.
class Corpus : public rddtest::EngineTest {
protected:
    // A writable copy of a corpus file in the temporary folder.
    std::string copy(const std::string& rel)
    {
        // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as
        // the name.
        std::string name = rel.substr(rel.rfind('/') + 1);
        std::string to = dir_.file(name);
        rddtest::copyFile(rddtest::corpusFile(rel), to);
        return to;
    }
};

struct Expect {
    const char* field;
    const char* value;  // as show() writes it
};

struct CorpusCase {
    const char* name;
    const char* file;
    int version;
    uint32_t records;
    int fields;
    uint32_t recno;
    std::vector<Expect> values;
};

TEST_F(Corpus, EveryVersionOpensAndReads)
{
    // Each case gives the version byte from the header, the record and field counts, the record to
    // go to, and some fields' values in show()'s form. A recno of 0 stays where the open left it.
    const std::vector<CorpusCase> cases = {
        {"dBASE III", "infused-dbf/dbf-variants/dbase_03.dbf", 0x03, 14, 31, 1,
         {{"Point_ID", "C:0507121     "}, {"type", "C:CMP                 "}, {"DATE_VISIT", "D:20050712"},
          {"Max_PDOP", "N:5.2"}, {"Unfilt_Pos", "N:2"}}},
        {"dBASE III with memo", "infused-dbf/dbf-variants/dbase_83.dbf", 0x83, 67, 15, 1,
         {{"ID", "N:87"}, {"PRICE", "N:0"}, {"DESC", "Nil"}, {"TAXABLE", "L:T"}}},
        {"FoxPro 2 with memo", "infused-dbf/dbf-variants/dbase_f5.dbf", 0xF5, 975, 59, 1,
         {{"NF", "N:1"}, {"SEXE", "C:h"}, {"NOM", "C:joan-ramon          "}, {"DATN", "D:19510113"}}},
        {"Visual FoxPro", "infused-dbf/dbf-variants/dbase_30.dbf", 0x30, 34, 145, 1,
         {{"ACCESSNO", "C:1999.1         "}, {"ACQVALUE", "N:0"}, {"APPNOTES", "Nil"}, {"CATDATE", "D:19990305"}}},
        {"Visual FoxPro autoincrement, no end mark", "infused-dbf/dbf-variants/dbase_31.dbf", 0x31, 77, 11, 1,
         {{"PRODUCTID", "N:1"}, {"UNITPRICE", "N:18"}, {"DISCONTINU", "L:F"}, {"_NullFlags", "Nil"}}},
        {"Visual FoxPro varchar", "infused-dbf/dbf-variants/dbase_32.dbf", 0x32, 1, 2, 1, {{"NAME", "C:Bad Meets Evil"}}},
        {"Visual FoxPro datetime and currency", "go-dbase/expenses/expense reports.dbf", 0x30, 3, 9, 1,
         {{"EXPENSEREP", "N:1"}, {"DATESUBMIT", "T:2449778/0"}, {"ADVANCEAMO", "N:0"}, {"PAID", "L:F"}}},
        {"Visual FoxPro nulls", "xsharp/vfp-northwind/orders.dbf", 0x31, 830, 15, 1,
         {{"ORDERID", "N:10248"}, {"CUSTOMERID", "C:VINET"}, {"ORDERDATE", "D:19960704"}, {"FREIGHT", "N:32.38"},
          {"SHIPREGION", "Nil"}}},
        {"Visual FoxPro, empty", "xsharp/vfp-northwind/customercustomerdemo.dbf", 0x30, 0, 2, 0, {}},
        {"mixed-case structural index beside it", "xsharp/test10k/TEST10K.DBF", 0x03, 10000, 11, 10000,
         {{"FIRST", "C:Lori                "}, {"HIREDATE", "D:19811025"}, {"MARRIED", "L:F"}, {"AGE", "N:62"},
          {"SALARY", "N:436"}}},
        {"database container", "infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", 0x30, 58, 8, 0, {}},
    };
    for (const CorpusCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = rdd::Table::open(copy(c.file), {});
        ASSERT_TRUE(t);
        EXPECT_EQ(t->header().schema.version, c.version);
        EXPECT_EQ(t->recCount(), c.records);
        EXPECT_EQ(t->fieldCount(), c.fields);
        // An empty table stands at both its end and its beginning right after the open.
        if (c.records == 0) {
            EXPECT_TRUE(t->eof());
            EXPECT_TRUE(t->bof());
        }
        if (c.recno) {
            ASSERT_TRUE(t->goTo(c.recno));
        }
        // With recno 10000, the TEST10K values come from its last record.
        for (const Expect& e : c.values) EXPECT_EQ(show(t->fieldGet(e.field)), e.value) << e.field;
        // Every record reads (a walk to the end, one step at a time).
        uint32_t seen = 0;
        // Counts by single skips from the top, so the walk must reach eof after exactly recCount
        // records.
        for (t->goTop(); !t->eof(); t->skip()) ++seen;
        EXPECT_EQ(seen, c.records);
    }
    // No case may have reported an error through the fixture.
    EXPECT_TRUE(errors().empty());
}

// Only the written field's bytes and the header's date change; memo
// pointers, binary fields, null flags and everything else stay.
TEST_F(Corpus, WritingOneFieldKeepsEveryOtherByte)
{
    struct Case {
        const char* file;
        const char* field;
        uint32_t recno;
    } cases[] = {
        {"infused-dbf/dbf-variants/dbase_83.dbf", "CODE", 2},
        {"infused-dbf/dbf-variants/dbase_f5.dbf", "NOM", 975},
        {"infused-dbf/dbf-variants/dbase_30.dbf", "ACCESSNO", 1},
        {"infused-dbf/dbf-variants/dbase_31.dbf", "PRODUCTNAM", 77},
        {"go-dbase/expenses/expense reports.dbf", "EXPENSETYP", 3},
        {"xsharp/vfp-northwind/orders.dbf", "SHIPNAME", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = copy(c.file);
        const std::string before = rddtest::readBytes(path);
        uint64_t at = 0;
        size_t width = 0;
        {
            auto t = rdd::Table::open(path, {});
            ASSERT_TRUE(t);
            ASSERT_TRUE(t->goTo(c.recno));
            int f = t->header().schema.fieldIndex(c.field);
            ASSERT_GE(f, 0);
            const rdd::FieldDesc& d = t->header().schema.fields[static_cast<size_t>(f)];
            // The field's byte position inside record recno, taken from the header before the
            // write.
            at = rdd::recordOffset(t->header().schema, c.recno) + d.offset;
            width = d.length;
            ASSERT_TRUE(t->fieldPut(c.field, std::string("WRITTEN BY US")));
            t->close();
        }
        std::string after = rddtest::readBytes(path);
        ASSERT_EQ(after.size(), before.size());
        // The written text is 13 characters long, and fieldPut pads the rest of the field with
        // spaces.
        EXPECT_EQ(after.substr(at, 13), "WRITTEN BY US");
        EXPECT_EQ(after.substr(at + 13, width - 13), std::string(width - 13, ' '));
        std::string expect = before;
        // The expectation starts from the old bytes and takes from the new file only the field and
        // the update date, so a change to any other byte fails the comparison.
        expect.replace(at, width, after.substr(at, width));
        expect.replace(1, 3, after.substr(1, 3));  // the date of the last update
        EXPECT_TRUE(after == expect) << "bytes outside the field changed";
    }
    EXPECT_TRUE(errors().empty());
}

// Appending to a Visual FoxPro table: the autoincrement value is taken and
// advanced, the count grows, the end mark follows the new record, and no
// earlier byte changes.
TEST_F(Corpus, AppendToVisualFoxProTable)
{
    // This variant has an autoincrement PRODUCTID and no end mark after its 77 records.
    std::string path = copy("infused-dbf/dbf-variants/dbase_31.dbf");
    const std::string before = rddtest::readBytes(path);
    // The header and record lengths of this file, used below to find bytes in it.
    const size_t headerLen = 648, recLen = 95;
    {
        auto t = rdd::Table::open(path, {});
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->append());
        // The new record gets PRODUCTID 78 from the autoincrement, and UNITPRICE starts at 0.
        EXPECT_EQ(t->recNo(), 78u);
        EXPECT_EQ(show(t->fieldGet("PRODUCTID")), "N:78");
        EXPECT_EQ(show(t->fieldGet("UNITPRICE")), "N:0");
        ASSERT_TRUE(t->fieldPut("PRODUCTNAM", std::string("Noctel tea")));
        t->close();
    }
    std::string after = rddtest::readBytes(path);
    // 648 + 78 × 95 = 8058 bytes of header and records, plus one byte for the end mark the append
    // added.
    ASSERT_EQ(after.size(), headerLen + 78 * recLen + 1);
    EXPECT_EQ(after.back(), '\x1A');
    // The 77 earlier records are unchanged byte for byte.
    EXPECT_EQ(after.substr(headerLen, 77 * recLen), before.substr(headerLen, 77 * recLen));
    // The count is a little-endian number starting at byte 4, and 78 fits in that low byte.
    EXPECT_EQ(static_cast<uint8_t>(after[4]), 78);  // record count
    // PRODUCTID is the first field: next value at descriptor byte 19.
    EXPECT_EQ(static_cast<uint8_t>(after[32 + 19]), 79);

    // Reopening reads the appended record back from the file.
    auto t = rdd::Table::open(path, {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->recCount(), 78u);
    t->goBottom();
    EXPECT_EQ(show(t->fieldGet("PRODUCTID")), "N:78");
    // PRODUCTNAM is read back padded with spaces to 40 characters.
    EXPECT_EQ(show(t->fieldGet("PRODUCTNAM")), "C:Noctel tea" + std::string(30, ' '));
}

}  // namespace
