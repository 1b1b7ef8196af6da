// The table with compound indexes: the structural index, the controlling
// order, seeks, and every write handed to the indexes. A small in-memory
// index stands in for the CDX driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/rdd/table.h"
#include "platform/rdd/workarea.h"
#include "rdd_fixture.h"

namespace {

using rdd::Status;
using rddtest::show;

// One tag: the text of one field as the key, entries in (key, recno) order.
struct FakeTag {
    std::string name;
    std::string field;
    std::vector<std::pair<std::string, uint32_t>> entries;
};

// What the table did to an index, in order.
struct Journal {
    std::vector<std::string> calls;
};

std::string keyOf(const rdd::TableSchema& s, const std::string& field, const std::string& record)
{
    const rdd::FieldDesc& f = s.fields[static_cast<size_t>(s.fieldIndex(field))];
    return record.substr(f.offset, f.length);
}

class FakeCursor : public rdd::TagCursor {
public:
    explicit FakeCursor(FakeTag& t) : tag_(t) {}
    uint32_t first() override { return at(0); }
    uint32_t last() override { return at(tag_.entries.size() - 1); }
    uint32_t next() override { return at(pos_ + 1); }
    uint32_t prev() override { return pos_ == 0 ? at(tag_.entries.size()) : at(pos_ - 1); }
    uint32_t position(uint32_t recno, const std::string& record) override
    {
        (void)record;
        for (size_t i = 0; i < tag_.entries.size(); ++i)
            if (tag_.entries[i].second == recno) return at(i);
        return at(tag_.entries.size());
    }
    uint32_t seek(const xbase::Value& key) override
    {
        key_ = std::get<std::string>(key);
        for (size_t i = 0; i < tag_.entries.size(); ++i)
            if (tag_.entries[i].first.compare(0, key_.size(), key_) == 0) return at(i);
        return at(tag_.entries.size());
    }
    bool atKey(const xbase::Value& key) override
    {
        const std::string& k = std::get<std::string>(key);
        return pos_ < tag_.entries.size() && tag_.entries[pos_].first.compare(0, k.size(), k) == 0;
    }

private:
    uint32_t at(size_t i)
    {
        pos_ = i;
        return i < tag_.entries.size() ? tag_.entries[i].second : 0;
    }
    FakeTag& tag_;
    size_t pos_ = 0;
    std::string key_;
};

class FakeIndex : public rdd::IndexFile {
public:
    FakeIndex(std::string path, rdd::RecordSource& src, std::vector<FakeTag> tags, Journal& j)
        : path_(std::move(path)), schema_(src.schema()), tags_(std::move(tags)), journal_(j)
    {
        for (uint32_t r = 1; r <= src.recordCount(); ++r) {
            std::string rec;
            if (src.readRecord(r, rec))
                for (auto& t : tags_) t.entries.emplace_back(keyOf(schema_, t.field, rec), r);
        }
        for (auto& t : tags_) std::sort(t.entries.begin(), t.entries.end());
    }
    const std::string& path() const override { return path_; }
    int tagCount() const override { return static_cast<int>(tags_.size()); }
    std::string tagName(int tag) const override { return tags_[static_cast<size_t>(tag)].name; }
    std::unique_ptr<rdd::TagCursor> cursor(int tag) override
    {
        return std::make_unique<FakeCursor>(tags_[static_cast<size_t>(tag)]);
    }
    Status canMaintain() const override { return maintain; }
    Status beginChange() override
    {
        journal_.calls.push_back("begin");
        return Status::ok();
    }
    Status updateRecord(uint32_t recno, const std::string* oldRecord, const std::string& newRecord) override
    {
        journal_.calls.push_back("update " + std::to_string(recno) + (oldRecord ? " " + keyOf(schema_, "RUT", *oldRecord) : " new") +
                                 " -> " + keyOf(schema_, "RUT", newRecord));
        if (!updateResult) return updateResult;
        for (auto& t : tags_) {
            auto& e = t.entries;
            e.erase(std::remove_if(e.begin(), e.end(), [&](const auto& p) { return p.second == recno; }), e.end());
            e.emplace_back(keyOf(schema_, t.field, newRecord), recno);
            std::sort(e.begin(), e.end());
        }
        return Status::ok();
    }
    Status flush() override
    {
        journal_.calls.push_back("flush");
        return Status::ok();
    }
    void abandon() override { journal_.calls.push_back("abandon"); }

    Status maintain;
    Status updateResult;

private:
    std::string path_;
    rdd::TableSchema schema_;
    std::vector<FakeTag> tags_;
    Journal& journal_;
};

class Indexes : public rddtest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Parties in record order: codes C, A, D, B, A2 (record 5 shares A's prefix).
        path_ = makeTable("qzd_pc", {{"RUT", 'C', 11, 0}, {"RS", 'C', 20, 0}});
        auto t = rdd::Table::open(path_, {});
        for (const char* code : {"C", "A", "D", "B", "A2"}) {
            ASSERT_TRUE(t->append());
            ASSERT_TRUE(t->fieldPut("RUT", std::string(code)));
            ASSERT_TRUE(t->fieldPut("RS", std::string("party ") + code));
        }
        t->close();
        rddtest::writeBytes(dir_.file("QZD_PC.CDX"), "stand-in");
        rddtest::writeBytes(dir_.file("other.cdx"), "stand-in");
        rdd::setIndexOpener([this](const std::string& p, rdd::RecordSource& src, bool, std::unique_ptr<rdd::IndexFile>& out) {
            opened_.push_back(p);
            if (!std::filesystem::exists(p)) return Status::notFound(p + ": no such file");
            auto idx = std::make_unique<FakeIndex>(p, src, std::vector<FakeTag>{{"RUT", "RUT", {}}, {"RS", "RS", {}}}, journal_);
            last_ = idx.get();
            out = std::move(idx);
            return Status::ok();
        });
    }
    std::unique_ptr<rdd::Table> openCdx()
    {
        return rdd::Table::open(path_, {rdd::Driver::DbfCdx, rdd::ShareMode::Default, rdd::AccessMode::ReadWrite});
    }
    // Record numbers visited from goTop to the end.
    static std::vector<uint32_t> walk(rdd::Table& t)
    {
        std::vector<uint32_t> out;
        for (t.goTop(); !t.eof(); t.skip()) out.push_back(t.recNo());
        return out;
    }
    std::string path_;
    std::vector<std::string> opened_;
    Journal journal_;
    FakeIndex* last_ = nullptr;
};

TEST_F(Indexes, StructuralIndexAndFirstTag)
{
    auto t = openCdx();
    ASSERT_TRUE(t);
    ASSERT_EQ(opened_, std::vector<std::string>{dir_.file("QZD_PC.CDX")});  // found without regard to case
    EXPECT_EQ(t->order(), 0);
    EXPECT_EQ(t->recNo(), 1u);
    EXPECT_EQ(t->orderCount(), 2);
    EXPECT_EQ(t->orderName(2), "RS");

    // The same file again: not opened a second time, but its first tag
    // becomes the controlling order and the table goes to its top.
    ASSERT_TRUE(t->ordListAdd(dir_.file("qzd_pc")));
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_EQ(t->order(), 1);
    EXPECT_EQ(t->recNo(), 2u);  // "A"
    // Another file: opened, the order stays.
    ASSERT_TRUE(t->ordListAdd(dir_.file("other")));
    EXPECT_EQ(opened_.size(), 2u);
    EXPECT_EQ(t->order(), 1);
    EXPECT_EQ(t->orderCount(), 4);
    EXPECT_TRUE(errors().empty());

    // Through the plain driver no index opens.
    t.reset();
    opened_.clear();
    t = rdd::Table::open(path_, {});
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(t->ordListAdd(dir_.file("qzd_pc")));
    EXPECT_EQ(errors(), std::vector<std::string>{"Operation not supported"});
}

TEST_F(Indexes, MovesFollowTheOrder)
{
    auto t = openCdx();
    ASSERT_TRUE(t->setOrder(1));
    EXPECT_EQ(walk(*t), (std::vector<uint32_t>{2, 5, 4, 1, 3}));  // A, A2, B, C, D
    t->goBottom();
    EXPECT_EQ(t->recNo(), 3u);
    t->skip(-2);
    EXPECT_EQ(t->recNo(), 4u);
    t->goTo(5);  // by number, then on in the order
    t->skip();
    EXPECT_EQ(t->recNo(), 4u);
    t->goTop();
    t->skip(-1);
    EXPECT_TRUE(t->bof());
    EXPECT_EQ(t->recNo(), 2u);
    // A changed key: the next move goes on from the record's new place.
    t->goTop();
    ASSERT_TRUE(t->fieldPut("RUT", std::string("BB")));
    t->skip();
    EXPECT_EQ(t->recNo(), 1u);  // C follows BB
    t->skip(-1);
    EXPECT_EQ(t->recNo(), 2u);
    EXPECT_EQ(walk(*t), (std::vector<uint32_t>{5, 4, 2, 1, 3}));
    ASSERT_TRUE(t->setOrder(0));
    EXPECT_EQ(walk(*t), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(t->setOrder(3));
    EXPECT_EQ(t->order(), 0);

    // Deleted records hidden in the order too.
    t->goTo(5);
    ASSERT_TRUE(t->deleteRecord());
    t->goTo(3);
    ASSERT_TRUE(t->deleteRecord());
    xbase::settings().deletedHidden = true;
    ASSERT_TRUE(t->setOrder(1));
    EXPECT_EQ(walk(*t), (std::vector<uint32_t>{4, 2, 1}));  // B, BB, C
    t->goBottom();
    EXPECT_EQ(t->recNo(), 1u);
}

TEST_F(Indexes, SeekIsExact)
{
    auto t = openCdx();
    EXPECT_FALSE(t->seek(std::string("A")));
    EXPECT_EQ(errors(), std::vector<std::string>{"Workarea not indexed"});
    ASSERT_TRUE(t->ordListAdd(dir_.file("qzd_pc")));
    struct Case {
        const char* key;
        bool found;
        uint32_t recno;
    } cases[] = {
        {"B          ", true, 4}, {"A", true, 2}, {"A2", true, 5}, {"E", false, 6}, {"AB", false, 6}, {"", true, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t->seek(std::string(c.key)), c.found) << c.key;
        EXPECT_EQ(t->found(), c.found) << c.key;
        EXPECT_EQ(t->eof(), !c.found) << c.key;
        EXPECT_EQ(t->recNo(), c.recno) << c.key;
    }
    // A deleted match is passed over while hidden, but only to an equal key.
    xbase::settings().deletedHidden = true;
    t->goTo(2);
    ASSERT_TRUE(t->deleteRecord());
    EXPECT_TRUE(t->seek(std::string("A")));
    EXPECT_EQ(t->recNo(), 5u);  // "A2" begins with "A"
    EXPECT_FALSE(t->seek(std::string("A ")));
    EXPECT_TRUE(t->eof());
    t->skip(0);
    EXPECT_FALSE(t->found());
}

// Writes reach every index when the table leaves the record: after the
// record is written, with the old record (none for an append), and the
// indexes are flushed at close.
TEST_F(Indexes, WritesKeepTheIndexUpToDate)
{
    auto t = openCdx();
    ASSERT_TRUE(t->ordListAdd(dir_.file("qzd_pc")));
    ASSERT_TRUE(t->seek(std::string("B")));
    ASSERT_TRUE(t->fieldPut("RUT", std::string("E")));
    ASSERT_TRUE(t->fieldPut("RS", std::string("renamed")));
    EXPECT_TRUE(journal_.calls.empty());  // nothing until the record is left
    ASSERT_TRUE(t->append());
    ASSERT_TRUE(t->fieldPut("RUT", std::string("AA")));
    // The new party is found by the next seek: the seek leaves the record.
    EXPECT_TRUE(t->seek(std::string("AA")));
    EXPECT_EQ(t->recNo(), 6u);
    EXPECT_TRUE(t->seek(std::string("E")));
    EXPECT_EQ(t->recNo(), 4u);
    EXPECT_FALSE(t->seek(std::string("B")));
    t->goTop();
    t->fieldPut("RS", std::string("same key"));  // a change outside the key: handed over too
    t->goTop();
    t->skip(0);  // nothing changed: nothing handed over
    t->close();
    EXPECT_EQ(journal_.calls, (std::vector<std::string>{
                                  "begin", "update 4 B           -> E          ",
                                  "begin", "update 6 new -> AA         ",
                                  "begin", "update 2 A           -> A          ",
                                  "flush"}));
    EXPECT_TRUE(errors().empty());
    auto u = rdd::Table::open(path_, {});
    u->goTo(4);
    EXPECT_EQ(show(u->fieldGet("RS")), "C:renamed" + std::string(13, ' '));
}

TEST_F(Indexes, AnIndexThatCannotBeMaintainedRefusesWrites)
{
    auto t = openCdx();
    ASSERT_TRUE(t->ordListAdd(dir_.file("qzd_pc")));
    last_->maintain = Status::unsupported("tag RUT: key expression CUSTOM(RUT) cannot be evaluated");
    const std::string before = rddtest::readBytes(path_);
    t->goTo(1);
    EXPECT_FALSE(t->fieldPut("RS", std::string("x")));
    EXPECT_FALSE(t->append());
    EXPECT_FALSE(t->deleteRecord());
    ASSERT_EQ(errors().size(), 3u);
    const xbase::RuntimeError& e = handler_.seen[0];
    EXPECT_NE(e.description.find("tag RUT"), std::string::npos) << e.description;
    EXPECT_EQ(e.fileName, dir_.file("QZD_PC.CDX"));
    EXPECT_FALSE(e.canRetry);
    EXPECT_TRUE(e.canDefault);
    EXPECT_EQ(t->recCount(), 5u);
    t->close();
    EXPECT_EQ(rddtest::readBytes(path_), before);
    EXPECT_EQ(journal_.calls, std::vector<std::string>{"flush"});
}

TEST_F(Indexes, AFailedIndexUpdateIsReportedAndStopsLaterWrites)
{
    auto t = openCdx();
    ASSERT_TRUE(t->ordListAdd(dir_.file("qzd_pc")));
    last_->updateResult = Status::ioError("index write failed", 5);
    t->goTo(1);
    ASSERT_TRUE(t->fieldPut("RS", std::string("x")));
    t->skip();
    ASSERT_EQ(errors(), std::vector<std::string>{"Write error"});
    EXPECT_EQ(handler_.seen[0].fileName, dir_.file("QZD_PC.CDX"));
    clearErrors();
    EXPECT_FALSE(t->fieldPut("RS", std::string("y")));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(handler_.seen[0].description.find("Index cannot be kept up to date"), std::string::npos);
}

TEST_F(Indexes, IndexOpenFailures)
{
    // The structural index fails to open: Default fails the table's open.
    std::filesystem::remove(dir_.file("QZD_PC.CDX"));
    rddtest::writeBytes(dir_.file("qzd_pc.cdx"), "x");
    rdd::setIndexOpener([](const std::string& p, rdd::RecordSource&, bool, std::unique_ptr<rdd::IndexFile>&) {
        return Status::corruption(p + ": not a compound index");
    });
    EXPECT_FALSE(openCdx());
    ASSERT_EQ(errors(), std::vector<std::string>{"Open error"});
    EXPECT_EQ(handler_.seen[0].fileName, dir_.file("qzd_pc.cdx"));
    EXPECT_FALSE(xbase::netErr());
    // The table itself was let go: it opens exclusively again.
    std::filesystem::remove(dir_.file("qzd_pc.cdx"));
    clearErrors();
    auto t = openCdx();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->indexCount(), 0);
    EXPECT_FALSE(t->ordListAdd(dir_.file("missing")));
    ASSERT_EQ(errors(), std::vector<std::string>{"Open error"});
    EXPECT_EQ(handler_.seen[0].fileName, dir_.file("missing.cdx"));
}

}  // namespace
