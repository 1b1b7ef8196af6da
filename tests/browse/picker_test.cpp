// The company picker (SELCOMPANY), run from the "Empresa" tile of the
// program's own start-up in a demo start directory.
#include <QDialog>
#include <QScrollBar>

#include "books.h"
#include "browse_support.h"
#include "images.h"
#include "platform/gui/colour.h"
#include "platform/gui/image.h"
#include "platform/gui/metrics.h"
#include "platform/gui/metropanel_p.h"
#include "platform/rdd/table.h"
#include "platform/xbase/text.h"
#include "shell/globals.h"
#include "shell/main.h"

namespace {

constexpr int kOdd = 15500883;
constexpr int kEven = 13395507;
constexpr int kFocus = 10040115;
constexpr int kNoFocus = 7934739;

class PickerTest : public brwtest::StartDir {
protected:
    void SetUp() override
    {
        brwtest::StartDir::SetUp();
        std::string error;
        ASSERT_TRUE(demo::writeBooks(".", error)) << error;
        ASSERT_TRUE(demo::writeImages(".", error)) << error;
        // More companies than the grid shows, one of them deleted (record 4).
        ASSERT_TRUE(rdd::useArea("empresa", "e", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
        rdd::WorkArea& e = rdd::currentArea();
        for (const char* name : {"Borrada SA", "Quinta SAC", "Sexta EIRL", "Septima SA"}) {
            ASSERT_TRUE(e.append());
            e.fieldPut("CODIGO", std::string("0") + char('0' + e.recNo()));
            e.fieldPut("NOMBRE", std::string(name));
            e.fieldPut("VIA", std::string(e.recNo() % 2 ? "emp01" : "emp02"));
        }
        e.goTo(4);
        e.deleteRecord();
        rdd::closeAlias("e");
    }

    // Runs the program; once its main window is up, presses the "Empresa"
    // tile once per entry of acts, each act running while its picker is up.
    void runProgram(const std::vector<std::function<void(QDialog*, gui::BrowseView*)>>& acts)
    {
        QTimer::singleShot(0, [&] {
            gui::TWindow* main = gui::Application::mainWindow();
            ASSERT_TRUE(main);
            auto* panel = gui::widgetOf(*main)->findChild<gui::MetroPanelWidget*>();
            ASSERT_TRUE(panel);
            gui::TMetroBtn* tile = nullptr;
            for (gui::TMetroBtn* b : panel->api()->buttons())
                if (b->caption() == "Empresa") tile = b;
            ASSERT_TRUE(tile);
            for (const auto& act : acts) {
                QTimer::singleShot(0, [&] {
                    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                    ASSERT_TRUE(dlg);
                    EXPECT_TRUE(brwtest::waitActive(dlg));
                    act(dlg, brwtest::gridOf(dlg));
                    // Whatever the act did, the picker must be gone afterwards.
                    if (dlg->isVisible()) {
                        ADD_FAILURE() << "the picker stayed open";
                        dlg->reject();
                    }
                });
                tile->click();
            }
            main->end();
        });
        shell::MAIN();
    }

    static std::string planDir()
    {
        rdd::WorkArea* plan = rdd::findAlias("plan");
        if (!plan || !plan->table()) return {};
        return std::filesystem::path(plan->table()->path()).parent_path().filename().string();
    }

    static int backOfRow(gui::BrowseView* v, int row)
    {
        const QImage img = v->viewport()->grab().toImage();
        return brwtest::rgbAt(img, img.width() - 3, v->rowViewportPosition(row) + 1);
    }
};

TEST_F(PickerTest, EnterSwitchesToTheHighlightedCompanyAndTheNextOpeningStartsThere)
{
    brwtest::BoxRecorder boxes;
    int firstKeyNo = 0, secondKeyNo = 0;
    std::string nameBetween;
    runProgram({
        [&](QDialog*, gui::BrowseView* v) {
            firstKeyNo = v->api()->keyNo();
            QTest::keyClick(v, Qt::Key_Down);
            QTest::keyClick(v, Qt::Key_Return);
        },
        [&](QDialog*, gui::BrowseView* v) {
            nameBetween = shell::NOMCIA;
            secondKeyNo = v->api()->keyNo();
            QTest::keyClick(v, Qt::Key_Escape);
        },
    });
    EXPECT_EQ(firstKeyNo, 1);   // the first company at the first opening
    EXPECT_EQ(secondKeyNo, 2);  // where the last picker left the pointer
    EXPECT_EQ(nameBetween, "Servicios Demo EIRL");
    EXPECT_EQ(shell::NOMCIA, "Servicios Demo EIRL");
    EXPECT_EQ(planDir(), "emp02");
    for (const auto& b : boxes.boxes) EXPECT_EQ(b.text.find("Quenzal"), std::string::npos) << b.text;
    EXPECT_TRUE(errors_.seen.empty());
}

TEST_F(PickerTest, EscClosesWithoutASwitch)
{
    brwtest::BoxRecorder boxes;
    std::string via;
    runProgram({[&](QDialog*, gui::BrowseView* v) {
        QTest::keyClick(v, Qt::Key_Down);
        QTest::keyClick(v, Qt::Key_Down);
        const int beeps = gui::testing::browseBeeps();
        QTest::keyClick(v, Qt::Key_E);  // no search by typing: a beep, no move
        EXPECT_EQ(gui::testing::browseBeeps(), beeps + 1);
        EXPECT_EQ(v->api()->keyNo(), 3);
        QTest::keyClick(v, Qt::Key_Escape);
    }});
    EXPECT_EQ(shell::NOMCIA, "Comercial Demo SAC");
    EXPECT_EQ(planDir(), "emp01");
    EXPECT_EQ(rdd::findAlias("emp")->recNo(), 3u);
    EXPECT_TRUE(errors_.seen.empty());
}

TEST_F(PickerTest, APressOnThePictureSwitchesLikeEnter)
{
    brwtest::BoxRecorder boxes;
    runProgram({[&](QDialog* dlg, gui::BrowseView* v) {
        // Positions 1..6 are records 1, 2, 3, 5, 6, 7: the fourth is record 5.
        for (int i = 0; i < 3; ++i) QTest::keyClick(v, Qt::Key_Down);
        EXPECT_EQ(rdd::findAlias("emp")->recNo(), 5u);
        QWidget* picture = dlg->childAt(240 + 10, 320 + 10);
        ASSERT_TRUE(picture);
        QTest::mousePress(picture, Qt::LeftButton, {}, QPoint(10, 10));
    }});
    EXPECT_EQ(planDir(), "emp01");  // record 5's VIA
    EXPECT_EQ(shell::NOMCIA, "Comercial Demo SAC");
    EXPECT_TRUE(errors_.seen.empty());
}

TEST_F(PickerTest, LooksAsDesignedAndDimsTheHighlightWhileTheSwitchSpeaks)
{
    int highlightDuringBox = 0;
    gui::BrowseView* grid = nullptr;
    std::vector<std::string> texts;
    gui::testing::setBoxHook(
        [&](const gui::testing::BoxInfo& info) {
            texts.push_back(info.text);
            // Without a window manager nothing hands the box the focus: do
            // what one would.
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->activateWindow();
                EXPECT_TRUE(QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }, 2000));
            }
            if (grid) highlightDuringBox = backOfRow(grid, 2);
            return std::string();
        },
        gui::testing::BoxMode::Shown);
    runProgram({[&](QDialog* dlg, gui::BrowseView* v) {
        grid = v;
        EXPECT_EQ(dlg->geometry(), QRect(0, 0, gui::GetSystemMetrics(gui::SM_CXFULLSCREEN),
                                         gui::GetSystemMetrics(gui::SM_CYFULLSCREEN) + 100));
        EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(v->geometry(), QRect(56, 98, 496, 200));
        EXPECT_FALSE(v->verticalHeader()->isVisible());
        EXPECT_FALSE(v->verticalScrollBar()->isVisible());
        EXPECT_FALSE(v->horizontalScrollBar()->isVisible());
        EXPECT_TRUE(v->hasFocus());
        EXPECT_EQ(v->api()->columnCount(), 4);  // every field of the company table
        EXPECT_EQ(v->api()->column(2)->header(), "VIA");
        QApplication::processEvents();

        // Odd and even positions, the highlight with the focus.
        EXPECT_EQ(backOfRow(v, 0), kFocus);
        EXPECT_EQ(backOfRow(v, 1), kEven);
        EXPECT_EQ(backOfRow(v, 2), kOdd);
        saveShot(dlg, "company_picker.png");
        const QImage shot = dlg->grab().toImage();
        EXPECT_EQ(brwtest::rgbAt(shot, 20, 20), 14650491);  // the dialog's background

        // Scrolled down, a company keeps its colour; the deleted record takes no place.
        for (int i = 0; i < 5; ++i) QTest::keyClick(v, Qt::Key_Down);
        EXPECT_EQ(rdd::findAlias("emp")->recNo(), 7u);
        QApplication::processEvents();
        EXPECT_EQ(backOfRow(v, 4), kOdd);   // record 6, position 5
        EXPECT_EQ(backOfRow(v, 3), kEven);  // record 5, position 4

        // Right and Left scroll the columns, which are wider than the grid.
        QTest::keyClick(v, Qt::Key_Right);
        EXPECT_GT(v->horizontalScrollBar()->value(), 0);
        QTest::keyClick(v, Qt::Key_Left);
        EXPECT_EQ(v->horizontalScrollBar()->value(), 0);

        // The third company has no "qzd_plan.cdx": the switch says so while
        // the picker is still up, and the highlight loses the focus colour.
        QTest::keyClick(v, Qt::Key_Home);
        QTest::keyClick(v, Qt::Key_Down);
        QTest::keyClick(v, Qt::Key_Down);
        QTest::keyClick(v, Qt::Key_Return);
    }});
    gui::testing::setBoxHook({});
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Este APP debe trabajar con base de datos del Quenzal 1415");
    EXPECT_EQ(highlightDuringBox, kNoFocus);
    EXPECT_EQ(planDir(), "emp01");  // the fall-back to the first company
}

}  // namespace
