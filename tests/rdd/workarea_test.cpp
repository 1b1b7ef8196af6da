// Work areas and aliases, and what opens do when they fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "platform/rdd/table.h"
#include "platform/rdd/workarea.h"
#include "rdd_fixture.h"

namespace {

namespace fs = std::filesystem;
using Answer = xbase::ScriptedErrorHandler::Answer;

// Two tables for area tests: QZD_PLAN, named in upper case and left empty, and qzd_var with one
// record.
class Areas : public rddtest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The file name is upper case so that the open at 230, given a lower-case name, shows that
        // files are found without regard to case.
        plan_ = makeTable("QZD_PLAN", {{"CUENTA", 'C', 10, 0}});
        var_ = makeTable("qzd_var", {{"VAR1", 'C', 40, 0}});
        // The local table t is destroyed when SetUp ends. The tests read this record back through
        // opens of their own.
        auto t = rdd::Table::open(var_, {});
        ASSERT_TRUE(t->append());
        // The value is 13 characters with its own leading and trailing blanks. In the 40-wide
        // field it reads back followed by 29 blanks.
        ASSERT_TRUE(t->fieldPut("VAR1", std::string("  Noctel SA  ")));
    }
    std::string plan_, var_;
};

TEST_F(Areas, OpenSelectAndClose)
{
    ASSERT_TRUE(rdd::useArea(dir_.file("qzd_plan"), "plan"));  // found without regard to case
    // Each useArea opens into the next free area and selects it. Aliases come back upper-cased.
    ASSERT_TRUE(rdd::useArea(var_, "var"));
    EXPECT_EQ(rdd::currentArea().alias(), "VAR");
    EXPECT_EQ(rddtest::show(rdd::currentArea().fieldGet("VAR1")), "C:  Noctel SA" + std::string(29, ' '));
    ASSERT_TRUE(rdd::selectAlias("Plan"));
    // plan, opened first, holds area 1.
    EXPECT_EQ(rdd::currentArea().number(), 1);
    EXPECT_TRUE(rdd::currentArea().eof());  // empty table

    rdd::closeAlias("nothing");  // no table under it: nothing happens
    EXPECT_TRUE(errors().empty());

    // Closing var frees area 2 and its alias, but leaves the current selection on PLAN.
    rdd::closeAlias("var");
    EXPECT_EQ(rdd::findAlias("VAR"), nullptr);
    EXPECT_EQ(rdd::currentArea().alias(), "PLAN");  // the selection stays
    // With an empty alias the alias is taken from the file name and upper-cased. The freed area 2
    // is reused.
    ASSERT_TRUE(rdd::useArea(var_, ""));             // the free area 2 again, alias from the name
    EXPECT_EQ(rdd::currentArea().number(), 2);
    EXPECT_EQ(rdd::currentArea().alias(), "QZD_VAR");

    // Aliases clash without regard to case: "qzd_var" collides with the open QZD_VAR, so the open
    // fails with "Alias already in use".
    EXPECT_FALSE(rdd::useArea(plan_, "qzd_var"));
    EXPECT_EQ(errors(), std::vector<std::string>{"Alias already in use"});
    // After closeAll area 1 is selected again and holds no table.
    rdd::closeAll();
    EXPECT_EQ(rdd::currentArea().number(), 1);
    EXPECT_FALSE(rdd::currentArea().used());
}

TEST_F(Areas, UnknownAlias)
{
    ASSERT_TRUE(rdd::useArea(plan_, "plan"));
    // Retry, then Default. The retried lookup fails once more, so the error is recorded twice.
    answer(Answer::Retry);
    answer(Answer::Default);
    EXPECT_FALSE(rdd::selectAlias("vou"));
    ASSERT_EQ(errors(), (std::vector<std::string>{"Alias does not exist", "Alias does not exist"}));
    const xbase::RuntimeError& e = handler_.seen[0];
    EXPECT_EQ(e.subsystem, "BASE");
    EXPECT_EQ(e.genCode, xbase::EG_NOALIAS);
    // The operation carries the alias as given, upper-cased.
    EXPECT_EQ(e.operation, "VOU");
    EXPECT_TRUE(e.canRetry);
    // The failed select leaves the earlier selection in place.
    EXPECT_EQ(rdd::currentArea().alias(), "PLAN");
}

// After a failed open the new, empty area is selected; the next move there
// raises "Workarea not in use", plain queries answer as an empty table.
TEST_F(Areas, FailedOpenLeavesAnEmptyAreaSelected)
{
    ASSERT_TRUE(rdd::useArea(plan_, "plan"));
    // The missing file raises "Open error" with the OS code ENOENT.
    EXPECT_FALSE(rdd::useArea(dir_.file("missing"), "emp"));
    ASSERT_EQ(errors(), std::vector<std::string>{"Open error"});
    const xbase::RuntimeError& e = handler_.seen[0];
    EXPECT_EQ(e.genCode, xbase::EG_OPEN);
    EXPECT_EQ(e.osCode, ENOENT);
    // The file name in the error has .dbf added to the name given without an extension.
    EXPECT_EQ(e.fileName, dir_.file("missing.dbf"));
    EXPECT_TRUE(e.canRetry);
    EXPECT_TRUE(e.canDefault);
    EXPECT_FALSE(xbase::netErr());  // Default: failed without the network-error flag

    clearErrors();
    // The failed open still took area 2 and selected it.
    rdd::WorkArea& a = rdd::currentArea();
    EXPECT_EQ(a.number(), 2);
    // Plain queries on the unused area answer as for an empty table and raise nothing.
    EXPECT_FALSE(a.used());
    EXPECT_TRUE(a.eof());
    EXPECT_EQ(a.recCount(), 0u);
    EXPECT_TRUE(errors().empty());
    // goTop, append and fieldGet each raise "Workarea not in use" once, which gives the three
    // recorded errors.
    a.goTop();
    EXPECT_FALSE(a.append());
    EXPECT_EQ(rddtest::show(a.fieldGet("VIA")), "Nil");
    EXPECT_EQ(errors(), (std::vector<std::string>{"Workarea not in use", "Workarea not in use", "Workarea not in use"}));
    EXPECT_EQ(handler_.seen[0].genCode, xbase::EG_NOTABLE);
}

TEST_F(Areas, OpenErrorRetry)
{
    // Retry after the file appeared opens it.
    struct Handler : xbase::ErrorHandler {
        std::string from, to;
        int calls = 0;
        // On its first call the handler copies the plan table to later.dbf and answers Retry. The
        // retried open then finds the file, so the handler is called only once.
        xbase::ErrorAnswer handle(const xbase::RuntimeError&) override
        {
            ++calls;
            fs::copy_file(from, to);
            return xbase::ErrorAnswer::Retry;
        }
    } h;
    h.from = plan_;
    h.to = dir_.file("later.dbf");
    // The fixture's scripted handler is set back at 317 so that later checks and tests use it
    // again.
    xbase::setErrorHandler(&h);
    EXPECT_TRUE(rdd::useArea(dir_.file("later"), "later"));
    EXPECT_EQ(h.calls, 1);
    xbase::setErrorHandler(&handler_);
}

// A table another open holds exclusively, in this process or another: the
// open fails with the network-error flag and no error.
TEST_F(Areas, ExclusiveAndSharedOpens)
{
    using rdd::ShareMode;
    struct Case {
        const char* name;
        ShareMode first;
        ShareMode second;
        bool opens;
    } cases[] = {
        {"exclusive twice", ShareMode::Exclusive, ShareMode::Exclusive, false},
        {"exclusive, then shared", ShareMode::Exclusive, ShareMode::Shared, false},
        {"shared, then exclusive", ShareMode::Shared, ShareMode::Exclusive, false},
        {"shared twice", ShareMode::Shared, ShareMode::Shared, true},
        {"default is exclusive", ShareMode::Default, ShareMode::Shared, false},
    };
    for (const Case& c : cases) {
        // The first open is held for the whole case while the second is attempted read-only. Both
        // tables are destroyed at the end of the iteration, so each case starts with the file
        // free.
        auto first = rdd::Table::open(plan_, {rdd::Driver::Dbf, c.first, rdd::AccessMode::ReadWrite});
        ASSERT_TRUE(first) << c.name;
        xbase::setNetErr(true);  // every open clears it first
        auto second = rdd::Table::open(plan_, {rdd::Driver::Dbf, c.second, rdd::AccessMode::ReadOnly});
        EXPECT_EQ(second != nullptr, c.opens) << c.name;
        // netErr is set exactly when the second open fails, and no runtime error is raised either
        // way.
        EXPECT_EQ(xbase::netErr(), !c.opens) << c.name;
        EXPECT_TRUE(errors().empty()) << c.name;
    }
    // With exclusiveDefault off, default opens are shared, so two default opens of the same file
    // both succeed.
    xbase::settings().exclusiveDefault = false;
    auto a = rdd::Table::open(plan_, {});
    auto b = rdd::Table::open(plan_, {});
    EXPECT_TRUE(a && b && a->shared());
}

// A path that names no table file: a NUL (a damaged company field) or a
// control character, a FIFO or a folder in a table's place. Each is an
// "Open error" naming what is wrong; none is cut short at the NUL into a
// path that exists, and the FIFO is not waited on.
TEST_F(Areas, PathsThatNameNoTableFileAreOpenErrors)
{
    // emp02 holds a real table, a FIFO named fifo.dbf and a folder named folder.dbf. A path cut at
    // its NUL would reach an existing folder or table instead of failing.
    fs::create_directories(dir_.file("emp02"));
    makeTable("emp02/qzd_plan", {{"CUENTA", 'C', 10, 0}});
    ASSERT_EQ(::mkfifo(dir_.file("emp02/fifo.dbf").c_str(), 0644), 0);
    fs::create_directories(dir_.file("emp02/folder.dbf"));
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir_.file("emp02") + std::string("\0\\x", 3) + "\\qzd_plan", "not a valid file name"},
        {dir_.file("emp02/qzd_plan") + std::string(1, '\0'), "not a valid file name"},
        {dir_.file("emp02\n/qzd_plan"), "not a valid file name"},
        {dir_.file("emp02/fifo"), "not a regular file"},
        {dir_.file("emp02/folder"), "not a regular file"},
    };
    for (const auto& c : cases) {
        clearErrors();
        // An explicit exclusive read-write open, under the alias "plan".
        EXPECT_FALSE(rdd::useArea(c.path, "plan", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite}))
            << c.reason;
        ASSERT_EQ(errors(), std::vector<std::string>{"Open error"}) << c.reason;
        const xbase::RuntimeError& e = handler_.seen[0];
        // The operation text names the reason, and the check at 379 makes sure no NUL from the
        // path reaches the message.
        EXPECT_NE(e.operation.find(c.reason), std::string::npos) << e.operation;
        EXPECT_EQ(e.operation.find('\0'), std::string::npos);
        EXPECT_FALSE(xbase::netErr());
        // Clears the alias before the next case; closing an alias with nothing under it does
        // nothing.
        rdd::closeAlias("plan");
    }
}

// Headers that do not add up: a clear "Open error", never a crash.
TEST_F(Areas, CorruptHeaders)
{
    const std::string good = rddtest::readBytes(var_);  // header 65, record 41, one record
    // Returns a copy of the good file with the given bytes written over it at the given offset.
    // The good file itself is left unchanged.
    auto patch = [&](size_t at, std::string bytes) {
        std::string b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty file", "", "shorter than a table header"},
        {"cut inside the header", good.substr(0, 20), "shorter than a table header"},
        {"unknown version", patch(0, "\x07"), "unknown version byte 0x07"},
        {"header length beyond the file", patch(8, std::string("\xFF\x7F", 2)), "beyond the end of the file"},
        {"header length too small", patch(8, std::string("\x20\x00", 2)), "leaves no room for a field"},
        {"record length larger than the fields", patch(10, std::string("\x40\x00", 2)), "record length is 64"},
        {"record length smaller than the fields", patch(10, std::string("\x10\x00", 2)), "extends beyond the record"},
        {"field of length 0", patch(32 + 16, std::string("\x00", 1)), "has length 0"},
        {"field without a name", patch(32, std::string("\x00", 1)), "has no name"},
        {"no terminator, descriptor cut", patch(64, "V").replace(8, 2, std::string("\x50\x00", 2)), "runs past the header"},
        {"bad type byte", patch(32 + 11, std::string("\x01", 1)), "invalid type byte"},
    };
    for (const Case& c : cases) {
        clearErrors();
        rddtest::writeBytes(dir_.file("bad.dbf"), c.bytes);
        EXPECT_FALSE(rdd::Table::open(dir_.file("bad.dbf"), {})) << c.name;
        ASSERT_EQ(errors(), std::vector<std::string>{"Open error"}) << c.name;
        EXPECT_NE(handler_.seen[0].operation.find(c.reason), std::string::npos)
            << c.name << ": " << handler_.seen[0].operation;
        EXPECT_FALSE(xbase::netErr());
        // A failed open must leave the file byte for byte as written.
        EXPECT_EQ(rddtest::readBytes(dir_.file("bad.dbf")), c.bytes) << "the file was changed: " << c.name;
    }
}

// The record count and the file size disagree.
TEST_F(Areas, CountAndSize)
{
    auto t = rdd::Table::open(var_, {});
    ASSERT_TRUE(t->append());
    ASSERT_TRUE(t->fieldPut("VAR1", std::string("second")));
    t->close();
    // 65 header bytes plus two 41-byte records plus one end-mark byte give the 148 asserted below.
    const std::string good = rddtest::readBytes(var_);  // 65 + 2 * 41 + 1
    ASSERT_EQ(good.size(), 148u);
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t count;
    } cases[] = {
        {"no end mark", good.substr(0, 147), 2},
        {"a record beyond the count", good.substr(0, 147) + std::string(41, 'x') + "\x1A", 2},
        {"half a record beyond the count", good.substr(0, 147) + std::string(20, 'x'), 2},
        {"count beyond the file: the whole records count", good.substr(0, 65 + 41 + 30), 1},
    };
    for (const Case& c : cases) {
        rddtest::writeBytes(dir_.file("t.dbf"), c.bytes);
        auto u = rdd::Table::open(dir_.file("t.dbf"), {});
        ASSERT_TRUE(u) << c.name;
        EXPECT_EQ(u->recCount(), c.count) << c.name;
        u->goBottom();
        EXPECT_EQ(u->recNo(), c.count) << c.name;
        // An append goes after the counted records and is counted.
        ASSERT_TRUE(u->append());
        ASSERT_TRUE(u->fieldPut("VAR1", std::string("new")));
        u->close();
        u = rdd::Table::open(dir_.file("t.dbf"), {});
        EXPECT_EQ(u->recCount(), c.count + 1) << c.name;
        u->goBottom();
        EXPECT_EQ(rddtest::show(u->fieldGet("VAR1")), "C:new" + std::string(37, ' ')) << c.name;
        u->goTop();
        EXPECT_EQ(rddtest::show(u->fieldGet("VAR1")), "C:  Noctel SA" + std::string(29, ' ')) << c.name;
    }
    EXPECT_TRUE(errors().empty());
}

}  // namespace
