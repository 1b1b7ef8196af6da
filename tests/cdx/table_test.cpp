// The driver under the real table: the posting's pattern (seek a party by
// its code in the first tag, append it when absent, write its fields) on a
// table with three tags, and a table whose index cannot be kept.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/cdx/dbf_source.h"
#include "platform/rdd/create.h"
#include "platform/rdd/table.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"

namespace rdd::cdx {
namespace {

using namespace cdxtest;

class UnderTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = xbase::settings();
        xbase::settings().deletedHidden = true;
        previous_ = xbase::setErrorHandler(&handler_);
    }
    void TearDown() override
    {
        xbase::setErrorHandler(previous_);
        xbase::settings() = saved_;
    }

    std::string code(int i)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", 20000000 + i * 7);
        return buf;
    }

    TempDir dir;
    xbase::ScriptedErrorHandler handler_;
    xbase::ErrorHandler* previous_ = nullptr;
    xbase::Settings saved_;
};

TEST_F(UnderTable, PostingPartiesKeepsEveryTagTrue)
{
    const std::string dbf = dir.file("qzd_pc.dbf"), cdx = dir.file("qzd_pc.cdx");
    ASSERT_TRUE(createTable(dbf, {{"RUT", 'C', 11, 0}, {"CODIGO", 'C', 11, 0}, {"RS", 'C', 40, 0}, {"TIPO", 'C', 1, 0}}));
    {
        std::unique_ptr<DbfSource> src;
        ASSERT_TRUE(DbfSource::open(dbf, src));
        ASSERT_TRUE(createCdx(cdx, *src,
                              {{"RUT", "rut", "", false, false, false},
                               {"RS", "UPPER(rs)", "", false, false, false},
                               {"TIPO", "tipo + rut", "!DELETED()", false, false, false}}));
    }
    OpenOptions o;
    o.driver = Driver::DbfCdx;
    o.share = ShareMode::Exclusive;
    for (int pass = 0; pass < 2; ++pass) {
        std::unique_ptr<Table> t = Table::open(dbf, o);
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->ordListAdd(cdx));
        ASSERT_EQ(t->order(), 1);
        for (int row = 0; row < 300; ++row) {
            // Codes repeat: a party added by one row is found by the next.
            std::string rut = code(row % 170);
            rut.resize(11, ' ');
            if (!t->seek(rut)) {
                ASSERT_TRUE(t->append());
            }
            ASSERT_TRUE(t->fieldPut("RUT", rut));
            ASSERT_TRUE(t->fieldPut("CODIGO", std::string("2") + std::to_string(row)));
            ASSERT_TRUE(t->fieldPut("RS", std::string(row % 3 ? "Comercial " : "industrias ") + std::to_string(row)));
            ASSERT_TRUE(t->fieldPut("TIPO", std::string(row % 2 ? "C" : "P")));
            if (row % 50 == 49) {
                ASSERT_TRUE(t->deleteRecord());
            }
        }
        t->close();
        EXPECT_TRUE(handler_.seen.empty()) << handler_.seen.front().description;
        std::unique_ptr<DbfSource> src;
        ASSERT_TRUE(DbfSource::open(dbf, src));
        EXPECT_GT(src->recordCount(), 170u);  // deleted parties are not found again: they come back as new records
        EXPECT_TRUE(agrees(cdx, *src));
        EXPECT_FALSE(fs::exists(CdxIndex::markPath(cdx)));
    }
}

TEST_F(UnderTable, AnIndexThatCannotBeKeptStopsTheWriteBeforeAnyByteChanges)
{
    const std::string dbf = copyIn(corpusDir() + "/xsharp/test10k/TEST10K.DBF", dir);
    const std::string cdx = copyIn(corpusDir() + "/xsharp/test10k/TEST10K.CDX", dir);
    const std::string dbfBytes = readBytes(dbf), cdxBytes = readBytes(cdx);
    OpenOptions o;
    o.driver = Driver::DbfCdx;
    o.share = ShareMode::Exclusive;
    std::unique_ptr<Table> t = Table::open(dbf, o);
    ASSERT_TRUE(t);
    // Tag CITY holds "MacLeod" (record 22) where byte order does not put
    // it: the open reads no leaf, the change of that record finds out when
    // it reads the page, before the table or the index is written.
    ASSERT_TRUE(t->goTo(22));
    EXPECT_TRUE(t->fieldPut("CITY", std::string("Changed")));
    t->goTo(5);
    ASSERT_FALSE(handler_.seen.empty());
    std::string line = handler_.seen.front().description + " " + handler_.seen.front().operation;
    EXPECT_NE(line.find("CITY"), std::string::npos) << line;
    t->goTo(22);
    EXPECT_NE(std::get<std::string>(t->fieldGet("CITY")).substr(0, 7), "Changed");
    // From then on the table takes no change.
    EXPECT_FALSE(t->append());
    EXPECT_FALSE(t->fieldPut("FIRST", std::string("changed")));
    t->close();
    EXPECT_EQ(readBytes(dbf), dbfBytes);
    EXPECT_EQ(readBytes(cdx), cdxBytes);
}

}  // namespace
}  // namespace rdd::cdx
