// The company switch: its two tests with their fall-backs, the working
// opens with their orders, the company name and the label on the panel.
#include <gtest/gtest.h>

#include <QWidget>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include "books.h"
#include "platform/gui/application.h"
#include "platform/gui/boxhook.h"
#include "platform/gui/metropanel.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/say.h"
#include "platform/gui/say_p.h"
#include "platform/gui/window.h"
#include "platform/rdd/create.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"
#include "shell/globals.h"
#include "shell/rutafiles.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The box text shown when the chosen company's chart table is held elsewhere; the fall-back cases
// compare box texts against it exactly.
const char* const kInUse = "Este APP debe trabajar en forma exclusiva con los datos de la Empresa";
// The box text for a company that fails the version check; here it is the "old" company, written
// with false as the last argument of writeCompany.
const char* const kVersion = "Este APP debe trabajar con base de datos del Quenzal 1415";

// One message box as the hook caught it, kept in the order the boxes were raised.
struct Box {
    std::string caption, text;
};

class Switch : public ::testing::Test {
protected:
    // Qt is started before the box hook is set and before any widget exists. The scratch folder is
    // entered so that the relative company folders "first", "second" and "old" resolve inside it.
    // The settings are copied before they are changed so that TearDown can put them back.
    void SetUp() override
    {
        testsupport::startQt("shell_tests");
        scratch_.emplace("switch", testsupport::ScratchDir::Enter);
        dir_ = scratch_->path();
        saved_ = xbase::settings();
        xbase::setDateFormatBritish();
        xbase::settings().deletedHidden = true;
        xbase::setCentury(true);
        // Errors go to the scripted handler so that tests can read them from errors_.seen; the
        // previous handler is kept so it can be restored.
        handler_ = xbase::setErrorHandler(&errors_);
        // The hook answers every box with "OK", so no dialog waits for a user, and it records each
        // box for the assertions.
        gui::testing::setBoxHook([this](const gui::testing::BoxInfo& b) {
            boxes_.push_back({b.caption, b.text});
            return std::string("OK");
        });
        std::string error;
        // The name is written with surrounding spaces, so the trim test has something to trim. An
        // ASSERT here ends the test, and error carries the reason.
        ASSERT_TRUE(demo::writeCompany("first", "  Primera SAC ", true, error)) << error;
        ASSERT_TRUE(demo::writeCompany("second", "Segunda EIRL", true, error)) << error;
        ASSERT_TRUE(demo::writeCompany("old", "Antigua SA", false, error)) << error;
        // Each test starts with "first" as the current company, and that is the folder the
        // fall-back cases expect the tables to come from.
        shell::MXRUTA = "first";
    }
    // Tables are closed and held descriptors released before the scratch folder goes. Resetting
    // scratch_ last returns to the previous directory and then deletes the company folders.
    void TearDown() override
    {
        rdd::closeAll(true);
        // Closing a descriptor releases the flock taken in hold.
        for (int fd : held_) close(fd);
        gui::testing::setBoxHook(nullptr);
        xbase::setErrorHandler(handler_);
        xbase::settings() = saved_;
        scratch_.reset();
    }
    // Another program holding one of the company's tables.
    void holdPlan(const std::string& company) { hold(company + "/qzd_plan.dbf"); }
    // The path is relative to the scratch folder. LOCK_NB makes an already locked file fail the
    // assertion rather than block the test. The descriptor is kept until TearDown, because closing
    // it would drop the lock.
    void hold(const std::string& file)
    {
        int fd = ::open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        held_.push_back(fd);
    }
    // Gives the name of the folder that holds the table open under alias, e.g.
    // "second/qzd_plan.dbf" gives "second". It gives "" when the alias is not open or has no
    // table, which the all-or-none cases rely on.
    std::string openedFrom(const char* alias)
    {
        rdd::WorkArea* a = rdd::findAlias(alias);
        if (!a || !a->table()) return "";
        return fs::path(a->table()->path()).parent_path().filename().string();
    }

    std::optional<testsupport::ScratchDir> scratch_;
    std::string dir_;
    xbase::Settings saved_;
    xbase::ScriptedErrorHandler errors_;
    xbase::ErrorHandler* handler_ = nullptr;
    std::vector<Box> boxes_;
    std::vector<int> held_;
};

TEST_F(Switch, OpensTheFourTablesWithTheirOrdersAndTakesTheName)
{
    // The padded name must still reach "second". A null panel means no label is added.
    shell::RUTAFILES("  second  ", nullptr);
    EXPECT_TRUE(boxes_.empty());
    for (const char* alias : {"plan", "pc", "vou", "var"}) EXPECT_EQ(openedFrom(alias), "second") << alias;
    EXPECT_EQ(shell::NOMCIA, "Segunda EIRL");
    // pc stands on the first record of its first tag (RUT): the lowest code.
    rdd::WorkArea* pc = rdd::findAlias("pc");
    ASSERT_TRUE(pc);
    // Order 1 on pc is its first tag, so the record it stands on is the lowest RUT. var stays at
    // order 0, record order.
    EXPECT_EQ(pc->table()->order(), 1);
    EXPECT_EQ(pc->fieldGet("RUT"), xbase::Value(std::string("20100001000")));
    EXPECT_EQ(rdd::findAlias("vou")->table()->order(), 1);
    EXPECT_EQ(rdd::findAlias("var")->table()->order(), 0);
    EXPECT_TRUE(errors_.seen.empty());
}

TEST_F(Switch, NameIsTrimmedAndAnEmptyVariablesTableGivesNoName)
{
    // The name stored with spaces, "  Primera SAC ", is read back trimmed.
    shell::RUTAFILES("first", nullptr);
    EXPECT_EQ(shell::NOMCIA, "Primera SAC");
    rdd::closeAll();
    // The rewritten variables table has the VAR1 field but no records, so there is no row to take
    // the name from.
    ASSERT_TRUE(rdd::createTable("second\\qzd_var", {{"VAR1", 'C', 40, 0}}));
    shell::RUTAFILES("second", nullptr);
    EXPECT_EQ(shell::NOMCIA, "");
}

// One fall-back case: the company to switch to, whether its chart is locked first, and the box
// texts expected in order.
struct FallBack {
    const char* name;
    const char* company;
    bool inUse;
    std::vector<std::string> messages;
};

class SwitchFallBack : public Switch, public ::testing::WithParamInterface<FallBack> {};

TEST_P(SwitchFallBack, FallsBackToTheFirstCompany)
{
    const FallBack& c = GetParam();
    if (c.inUse) holdPlan(c.company);
    shell::RUTAFILES(c.company, nullptr);
    ASSERT_EQ(boxes_.size(), c.messages.size());
    for (size_t i = 0; i < boxes_.size(); ++i) EXPECT_EQ(boxes_[i].text, c.messages[i]);
    // Captions are checked only for the first box and only for the two known texts.
    if (!boxes_.empty() && boxes_[0].text == kInUse) {
        EXPECT_EQ(boxes_[0].caption, "Los Usuarios salir de Quenzal...");
    }
    if (!boxes_.empty() && boxes_[0].text == kVersion) {
        EXPECT_EQ(boxes_[0].caption, "Alert");
    }
    for (const char* alias : {"plan", "pc", "vou", "var"}) EXPECT_EQ(openedFrom(alias), "first") << alias;
    EXPECT_EQ(shell::NOMCIA, "Primera SAC");
}

// The third case has a held chart and a missing index together. Only the in-use box is expected,
// so the version box does not follow the in-use one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchFallBack,
    ::testing::Values(FallBack{"InUse", "second", true, {kInUse}},
                      FallBack{"WithoutPlanIndex", "old", false, {kVersion}},
                      FallBack{"InUseAndWithoutPlanIndexShowsOnlyTheFirst", "old", true, {kInUse}}),
    [](const ::testing::TestParamInfo<FallBack>& i) { return std::string(i.param.name); });

// A working open that fails: the chosen company's table held by another
// program, or its index gone. No half-opened company is left: either all
// four tables come from the first company, or none is open at all.
struct FailedOpen {
    const char* name;
    const char* company;
    std::vector<std::string> held;  // files another program holds
    const char* removed;            // a file of the books that is gone, or ""
    std::vector<std::string> messages;
    const char* opened;  // where the four tables come from; "" for none
};

class SwitchFailedOpen : public Switch, public ::testing::WithParamInterface<FailedOpen> {};

// Holds and removes files as the case says, then switches. The box texts must match exactly and in
// order, and all four aliases must come from the same folder, or none may be open.
TEST_P(SwitchFailedOpen, OpensAllFourOrNone)
{
    const FailedOpen& c = GetParam();
    for (const std::string& f : c.held) hold(f);
    // An empty removed means nothing is deleted; the path is relative to the scratch folder.
    if (*c.removed) fs::remove(c.removed);
    shell::RUTAFILES(c.company, nullptr);
    std::vector<std::string> texts;
    for (const Box& b : boxes_) texts.push_back(b.text);
    EXPECT_EQ(texts, c.messages);
    for (const char* alias : {"plan", "pc", "vou", "var"}) EXPECT_EQ(openedFrom(alias), c.opened) << alias;
    // The name follows the outcome: "Primera SAC" when first's tables are open, "" when nothing
    // is.
    EXPECT_EQ(shell::NOMCIA, *c.opened ? "Primera SAC" : "");
    if (*c.opened) {
        EXPECT_EQ(rdd::findAlias("pc")->table()->order(), 1);
    }
}

// Follows a newline after the message about the first company, when the fall-back itself fails.
const char* const kNoBooks = "no hay datos de ninguna Empresa abiertos";

// A held table or a missing index in "second" gives one box and a fall-back to "first". When
// first's table fails as well, a second box adds kNoBooks and nothing stays open. A held chart
// gives the in-use box instead of the "No se pudo abrir" text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchFailedOpen,
    ::testing::Values(
        FailedOpen{"PartiesHeld", "second", {"second/qzd_pc.dbf"}, "",
                   {"No se pudo abrir la tabla qzd_pc de la Empresa"}, "first"},
        FailedOpen{"VoucherLinesHeld", "second", {"second/qzd_vou.dbf"}, "",
                   {"No se pudo abrir la tabla qzd_vou de la Empresa"}, "first"},
        FailedOpen{"VariablesHeld", "second", {"second/qzd_var.dbf"}, "",
                   {"No se pudo abrir la tabla qzd_var de la Empresa"}, "first"},
        FailedOpen{"PartiesIndexGone", "second", {}, "second/qzd_pc.cdx",
                   {"No se pudo abrir la tabla qzd_pc de la Empresa"}, "first"},
        FailedOpen{"FirstCompanysPartiesHeld", "first", {"first/qzd_pc.dbf"}, "",
                   {std::string("No se pudo abrir la tabla qzd_pc de la primera Empresa;\n") + kNoBooks}, ""},
        FailedOpen{"BothChartsHeld", "second", {"second/qzd_plan.dbf", "first/qzd_plan.dbf"}, "",
                   {kInUse, std::string("No se pudo abrir la tabla qzd_plan de la primera Empresa;\n") + kNoBooks},
                   ""},
        FailedOpen{"ChosenAndFirstVoucherLinesHeld", "second", {"second/qzd_vou.dbf", "first/qzd_vou.dbf"}, "",
                   {"No se pudo abrir la tabla qzd_vou de la Empresa",
                    std::string("No se pudo abrir la tabla qzd_vou de la primera Empresa;\n") + kNoBooks},
                   ""}),
    [](const ::testing::TestParamInfo<FailedOpen>& i) { return std::string(i.param.name); });

// A company directory holding a NUL names no folder: the in-use test's open
// is an "Open error" (not an open of the file before the NUL), the version
// check fails, and the switch falls back to the first company.
TEST_F(Switch, DirectoryWithANulIsNotAValidPath)
{
    // Building a std::string keeps the NUL and the "x" after it inside the name; a plain char
    // literal would end at the NUL.
    shell::RUTAFILES(std::string("second/qzd_vou.dbf") + '\0' + "x", nullptr);
    // Exactly one error is raised, from the in-use test's open; the version check then fails only
    // with a box.
    ASSERT_EQ(errors_.seen.size(), 1u);
    EXPECT_EQ(errors_.seen[0].description, "Open error");
    EXPECT_NE(errors_.seen[0].operation.find("not a valid file name"), std::string::npos) << errors_.seen[0].operation;
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, kVersion);
    for (const char* alias : {"plan", "pc", "vou", "var"}) EXPECT_EQ(openedFrom(alias), "first") << alias;
}

TEST_F(Switch, EverySwitchWithAPanelAddsOneLabel)
{
    gui::TWindow window("", 0, 8388608);
    gui::TMetroPanel* panel = gui::TMetroPanel::New(window, "NOCTEL 1415", 16777215, 8388608);
    window.show();
    // The third call repeats "second" to show that each call adds a new label and none is
    // replaced.
    shell::RUTAFILES("first", panel);
    shell::RUTAFILES("second", panel);
    shell::RUTAFILES("second", panel);
    std::vector<std::string> texts;
    for (QObject* child : gui::widgetOf(*panel)->children())
        if (auto* say = dynamic_cast<gui::SayWidget*>(child)) {
            texts.push_back(say->api()->text());
            EXPECT_EQ(say->api()->left(), 100);
            EXPECT_EQ(say->api()->top(), 100);
            EXPECT_EQ(say->api()->width(), 500);
            EXPECT_EQ(say->api()->height(), 40);
            EXPECT_TRUE(say->api()->isTransparent());
            EXPECT_EQ(say->api()->foreColour(), 16777215);
        }
    EXPECT_EQ(texts, (std::vector<std::string>{"Primera SAC", "Segunda EIRL", "Segunda EIRL"}));
}

}  // namespace
