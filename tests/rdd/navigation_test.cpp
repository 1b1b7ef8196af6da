// Moves over a table with deleted records, shown and hidden.
#include <gtest/gtest.h>

#include "platform/rdd/table.h"
#include "rdd_fixture.h"

namespace {

class Navigation : public rddtest::EngineTest {
protected:
    // A table of records 1..n whose ID field holds the record number; the
    // records in `deleted` are marked deleted.
    std::unique_ptr<rdd::Table> table(int n, std::vector<int> deleted)
    {
        std::string path = makeTable("nav" + std::to_string(n), {{"ID", 'N', 5, 0}});
        auto t = rdd::Table::open(path, {});
        for (int i = 1; i <= n; ++i) {
            EXPECT_TRUE(t->append());
            EXPECT_TRUE(t->fieldPut("ID", double(i)));
            for (int d : deleted) {
                if (d == i) {
                    EXPECT_TRUE(t->deleteRecord());
                }
            }
        }
        t->close();
        return rdd::Table::open(path, {});
    }
};

// One move and where it leaves the table.
struct Step {
    const char* move;  // "top", "bottom", "skip", "back", "skip3", "back2", "goto<n>", "skip0"
    uint32_t recno;
    bool eof;
    bool bof;
};

void run(rdd::Table& t, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        std::string m = s.move;
        if (m == "top") t.goTop();
        else if (m == "bottom") t.goBottom();
        else if (m == "skip") t.skip(1);
        else if (m == "back") t.skip(-1);
        else if (m == "skip3") t.skip(3);
        else if (m == "back2") t.skip(-2);
        else if (m == "skip0") t.skip(0);
        else if (m.rfind("goto", 0) == 0) t.goTo(static_cast<uint32_t>(std::stoul(m.substr(4))));
        EXPECT_EQ(t.recNo(), s.recno) << m;
        EXPECT_EQ(t.eof(), s.eof) << m;
        EXPECT_EQ(t.bof(), s.bof) << m;
        if (!t.eof()) {
            EXPECT_EQ(rddtest::show(t.fieldGet("ID")), "N:" + std::to_string(s.recno)) << m;
        }
    }
}

TEST_F(Navigation, DeletedRecordsShown)
{
    auto t = table(6, {2, 3, 6});
    EXPECT_EQ(t->recNo(), 1u);  // an open stands on the first record
    run(*t, {{"skip", 2, false, false},
             {"skip3", 5, false, false},
             {"skip", 6, false, false},
             {"skip", 7, true, false},
             {"skip", 7, true, false},
             {"back", 6, false, false},
             {"top", 1, false, false},
             {"back", 1, false, true},
             {"bottom", 6, false, false}});
    t->goTo(2);
    EXPECT_TRUE(t->deleted());
}

TEST_F(Navigation, DeletedRecordsHidden)
{
    xbase::settings().deletedHidden = true;
    auto t = table(6, {2, 3, 6});
    run(*t, {{"top", 1, false, false},
             {"skip", 4, false, false},
             {"skip", 5, false, false},
             {"skip", 7, true, false},   // 6 is deleted: the end
             {"back", 5, false, false},  // back from the end: the last visible
             {"back2", 1, false, false},
             {"back", 1, false, true},   // before the first: stays on it, bof
             {"skip3", 7, true, false},
             {"bottom", 5, false, false},
             {"goto2", 2, false, false}, // a move by number lands on a deleted record
             {"skip", 4, false, false},
             {"goto3", 3, false, false},
             {"back", 1, false, false},
             {"goto0", 7, true, false},
             {"goto99", 7, true, false},
             {"skip0", 7, true, false}});
}

TEST_F(Navigation, NothingVisible)
{
    xbase::settings().deletedHidden = true;
    auto t = table(3, {1, 2, 3});
    EXPECT_TRUE(t->eof());
    EXPECT_TRUE(t->bof());
    run(*t, {{"top", 4, true, true}, {"bottom", 4, true, true}, {"skip", 4, true, false}, {"back", 4, true, true}});
    auto empty = table(0, {});
    EXPECT_EQ(empty->recCount(), 0u);
    run(*empty, {{"top", 1, true, true}, {"skip", 1, true, false}, {"back", 1, true, true}, {"goto1", 1, true, false}});
}

TEST_F(Navigation, FirstVisibleIsTheStart)
{
    xbase::settings().deletedHidden = true;
    auto t = table(4, {1, 2});
    EXPECT_EQ(t->recNo(), 3u);  // the open passes over the deleted first records
    run(*t, {{"back", 3, false, true}, {"top", 3, false, false}, {"skip", 4, false, false}});
    t->goTo(4);
    ASSERT_TRUE(t->recall() == true);
    ASSERT_TRUE(t->deleteRecord());
    t->goTop();  // the change is written when the record is left
    EXPECT_EQ(t->recNo(), 3u);
    t->skip();
    EXPECT_TRUE(t->eof());
}

}  // namespace
