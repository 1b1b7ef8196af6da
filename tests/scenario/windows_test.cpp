// Every window of the program painted, with and without a window manager:
// message boxes, the error dialog, the company picker, the review window with
// its button bar tooltip, the report preview, and the panel repainted where a
// closed window stood. Windows are found through the X server and judged by
// their pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <unistd.h>

#include "program.h"
#include "support/scratch_dir.h"

namespace scenario {

namespace {

namespace fs = std::filesystem;

struct Screen {
    Wm wm;
    int width, height;
};

std::string nameOf(const ::testing::TestParamInfo<Screen>& info)
{
    return std::string(info.param.wm == Wm::Openbox ? "Openbox" : "NoWm") + std::to_string(info.param.width) + "x" +
           std::to_string(info.param.height);
}

const unsigned kEmpresa = 0x00CE00;  // the Empresa tile's pane
const unsigned kDataBack = 0xF1F4F5;  // the review grid's rows
const unsigned kPickerBack = 0x7B8CDF;
const unsigned kPickerRows[] = {0x3366CC, 0x5386EC, 0x333399, 0x131379};

// What a part of the screen shows: its commonest colour and that colour's
// share, the dark pixels (text, lines) and the others (frames, faces, icons).
struct Look {
    unsigned dominant = 0;
    double share = 0;
    int dark = 0;
    int other = 0;
    double shareOf(std::initializer_list<unsigned> colours) const
    {
        int n = 0;
        for (unsigned c : colours) n += count.count(c) ? count.at(c) : 0;
        return total ? double(n) / total : 0;
    }
    std::map<unsigned, int> count;
    int total = 0;
};

Look look(const QImage& shot, int x, int y, int w, int h)
{
    Look l;
    for (int py = std::max(0, y); py < std::min(shot.height(), y + h); ++py)
        for (int px = std::max(0, x); px < std::min(shot.width(), x + w); ++px) {
            ++l.count[pixel(shot, px, py)];
            ++l.total;
        }
    for (const auto& [c, n] : l.count)
        if (n > l.share) {
            l.share = n;
            l.dominant = c;
        }
    l.share = l.total ? l.share / l.total : 0;
    for (const auto& [c, n] : l.count) {
        const bool dark = ((c >> 16) & 0xFF) < 96 && ((c >> 8) & 0xFF) < 96 && (c & 0xFF) < 96;
        if (dark) l.dark += n;
        else if (c != l.dominant) l.other += n;
    }
    return l;
}

bool light(unsigned c) { return ((c >> 16) & 0xFF) >= 0xC0 && ((c >> 8) & 0xFF) >= 0xC0 && (c & 0xFF) >= 0xC0; }

// A box as the kit draws one: a light face, dark text beside the icon, and a
// button (frame and caption) in its lower right part.
bool boxDrawn(const QImage& shot, const Window& w)
{
    const Look all = look(shot, w.x, w.y, w.width, w.height);
    const Look text = look(shot, w.x + 60, w.y + 4, w.width - 64, w.height * 55 / 100 - 4);
    const Look button = look(shot, w.x + w.width / 2, w.y + w.height * 55 / 100, w.width / 2 - 4,
                             w.height * 45 / 100 - 4);
    return light(all.dominant) && all.share > 0.5 && text.dark >= 10 && button.other >= 50 && button.dark >= 5;
}

// Within the client area of a window that fills the screen's available area
// (without a window manager, the whole screen; openbox leaves its title bar).
bool fillsScreen(const Window& w, const Screen& s)
{
    return w.x == 0 && w.x + w.width == s.width && w.y + w.height == s.height && w.y <= 40;
}

class Windows : public ::testing::TestWithParam<Screen> {
protected:
    void SetUp() override
    {
        scratch_.emplace("windows");
        dir_ = scratch_->path();
        ASSERT_EQ(run({binDir() + "/make_demo", dir_}, {"QT_QPA_PLATFORM=offscreen"}), 0);
        fs::create_directories(artefacts());
        display_ = std::make_unique<Display>(GetParam().width, GetParam().height, GetParam().wm);
        ASSERT_TRUE(display_->ok()) << "no X server (or no window manager on it)";
    }
    void TearDown() override
    {
        program_.reset();
        display_.reset();
        scratch_.reset();
    }
    static std::string artefacts() { return fs::current_path().string() + "/artefacts"; }
    std::string shotName(const std::string& what) const
    {
        return artefacts() + "/" + what + "-" + nameOf({GetParam(), 0}) + ".png";
    }

    // Starts the program with boxes shown for real (answered by keys here)
    // and waits for the panel; origin_ is its client area's top-left corner.
    void start(const std::vector<std::string>& env = {"NOCTEL_TEST_AUTOANSWER=0"})
    {
        program_ = std::make_unique<Program>(*display_, dir_, std::string(),
                                             env);
        QImage shot;
        const bool up = program_->waitForScreen([&](const QImage& s) { return findPanel(s); }, 20000, &shot);
        if (!up) shot.save(QString::fromStdString(shotName("no-panel")));
        ASSERT_TRUE(up) << "the panel did not come up";
        const auto main = program_->waitForWindow([](const Window&) { return true; }, 5000);
        ASSERT_TRUE(main);
        mainId_ = main->id;
        EXPECT_TRUE(fillsScreen(*main, GetParam()))
            << "main window at " << main->x << "," << main->y << " " << main->width << "x" << main->height;
    }

    // The Empresa tile stands at (100, 250) of the panel: its top-left pixel.
    bool findPanel(const QImage& s)
    {
        for (int y = 0; y < std::min(s.height(), 400); ++y)
            for (int x = 0; x < std::min(s.width(), 300); ++x)
                if (pixel(s, x, y) == kEmpresa) {
                    originX_ = x - 100;
                    originY_ = y - 250;
                    return true;
                }
        return false;
    }
    // The tiles of group two lie in two columns on a small screen, in one on a tall one.
    int agregarX() const { return px(GetParam().height < 1000 ? 700 : 470); }
    int agregarY() const { return py(GetParam().height < 1000 ? 300 : 420); }
    int revisarY() const { return py(GetParam().height < 1000 ? 420 : 540); }
    int px(int x) const { return originX_ + x; }
    int py(int y) const { return originY_ + y; }

    // A new window of the program other than those already known.
    std::optional<Window> waitForNew(const std::vector<std::string>& known, int timeoutMs = 20000)
    {
        return program_->waitForWindow(
            [&](const Window& w) { return std::find(known.begin(), known.end(), w.id) == known.end(); }, timeoutMs);
    }
    bool waitGone(const std::string& id)
    {
        for (int i = 0; i < 100; ++i) {
            bool there = false;
            for (const Window& w : program_->windows()) there = there || w.id == id;
            if (!there) return true;
            if (!program_->running()) return true;
            usleep(100 * 1000);
        }
        return false;
    }
    // A screenshot once two in a row agree (hover effects and the like done).
    QImage steadyScreen()
    {
        QImage before = program_->screenshot();
        QImage now;
        program_->waitForScreen(
            [&](const QImage& s) {
                const bool same = s == before;
                before = s;
                return same;
            },
            5000, &now);
        return now;
    }

    std::unique_ptr<Display> display_;
    std::unique_ptr<Program> program_;
    std::optional<testsupport::ScratchDir> scratch_;
    std::string dir_;
    std::string mainId_;
    int originX_ = 0, originY_ = 0;
};

TEST_P(Windows, MessageBoxDrawnAndPanelRepaintedWhereItStood)
{
    start();
    program_->hover(agregarX(), agregarY());
    const QImage before = steadyScreen();
    program_->click(agregarX(), agregarY());  // Agregar: the import ends with its message
    const auto box = waitForNew({mainId_}, 60000);
    ASSERT_TRUE(box) << "no box came up";
    QImage shot;
    EXPECT_TRUE(program_->waitForScreen([&](const QImage& s) { return boxDrawn(s, *box); }, 10000, &shot))
        << "box at " << box->x << "," << box->y << " " << box->width << "x" << box->height << " not drawn";
    shot.save(QString::fromStdString(shotName("box")));

    program_->key("Return");
    ASSERT_TRUE(waitGone(box->id)) << "Return did not close the box";
    // Where the box and its frame stood, the panel shows again as it was.
    const int fx = box->x - 12, fy = box->y - 40, fw = box->width + 24, fh = box->height + 52;
    auto restored = [&](const QImage& s) {
        for (int y = std::max(0, fy); y < std::min(s.height(), fy + fh); ++y)
            for (int x = std::max(0, fx); x < std::min(s.width(), fx + fw); ++x)
                if (pixel(s, x, y) != pixel(before, x, y)) return false;
        return true;
    };
    EXPECT_TRUE(program_->waitForScreen(restored, 10000, &shot)) << "the panel was not repainted under the box";
    shot.save(QString::fromStdString(shotName("box-closed")));
    program_->click(px(270), py(420));  // Salir
    EXPECT_EQ(program_->wait(15000), 0);
}

TEST_P(Windows, PickerDrawnAndPanelBackAfterIt)
{
    start();
    program_->click(px(200), py(300));  // Empresa
    const auto picker = waitForNew({mainId_});
    ASSERT_TRUE(picker) << "no picker came up";
    QImage shot;
    auto drawn = [&](const QImage& s) {
        const Look face = look(s, picker->x, picker->y, picker->width, picker->height);
        const Look grid = look(s, picker->x + 60, picker->y + 100, 480, 190);
        return face.dominant == kPickerBack &&
               grid.shareOf({kPickerRows[0], kPickerRows[1], kPickerRows[2], kPickerRows[3]}) > 0.5 &&
               grid.other + grid.dark > 200;
    };
    EXPECT_TRUE(program_->waitForScreen(drawn, 10000, &shot)) << "picker not drawn";
    shot.save(QString::fromStdString(shotName("picker")));
    program_->key("Return");  // the highlighted company: the first
    ASSERT_TRUE(waitGone(picker->id));
    EXPECT_TRUE(program_->waitForScreen(
        [&](const QImage& s) {
            return pixel(s, px(103), py(253)) == kEmpresa && pixel(s, px(600), py(200)) == 0x000080;
        },
        10000, &shot))
        << "the panel was not repainted after the picker";
    program_->click(px(270), py(420));
    EXPECT_EQ(program_->wait(15000), 0);
}

TEST_P(Windows, ReviewWindowTooltipAndReportPreviewDrawn)
{
    start({"NOCTEL_TEST_AUTOANSWER=1", "NOCTEL_TEST_PRINTER=" + dir_ + "/report.pdf"});
    program_->click(agregarX(), agregarY());  // Agregar
    ASSERT_TRUE(program_->waitForBox(" Proceso Terminado", 60000));
    program_->click(px(470), revisarY());  // Revisar
    const auto review = waitForNew({mainId_});
    ASSERT_TRUE(review) << "no review window came up";
    EXPECT_TRUE(fillsScreen(*review, GetParam()))
        << "review window at " << review->x << "," << review->y << " " << review->width << "x" << review->height;
    QImage shot;
    auto drawn = [&](const QImage& s) {
        const Look bar = look(s, review->x, review->y, 170, 60);
        const Look grid = look(s, review->x + 30, review->y + 120, review->width - 60, review->height - 200);
        return light(bar.dominant) && bar.other + bar.dark > 300 && grid.dominant == kDataBack && grid.dark > 500;
    };
    EXPECT_TRUE(program_->waitForScreen(drawn, 10000, &shot)) << "review window not drawn";
    shot.save(QString::fromStdString(shotName("review")));

    // The button bar's tooltip over "Reporte".
    program_->hover(review->x + 20, review->y + 100);
    program_->hover(review->x + 28, review->y + 35);
    const auto tip = waitForNew({mainId_, review->id}, 10000);
    ASSERT_TRUE(tip) << "no tooltip came up";
    EXPECT_TRUE(program_->waitForScreen(
        [&](const QImage& s) {
            const Look l = look(s, tip->x, tip->y, tip->width, tip->height);
            return light(l.dominant) && l.share > 0.5 && l.dark >= 10;
        },
        10000, &shot))
        << "tooltip not drawn";
    shot.save(QString::fromStdString(shotName("tooltip")));

    // The report: its preview fills the screen and shows the page.
    program_->click(review->x + 28, review->y + 35);
    const auto preview = program_->waitForWindow(
        [&](const Window& w) { return w.id != mainId_ && w.id != review->id && w.id != tip->id && w.width > 600; },
        30000);
    ASSERT_TRUE(preview) << "no preview came up";
    EXPECT_TRUE(fillsScreen(*preview, GetParam()))
        << "preview at " << preview->x << "," << preview->y << " " << preview->width << "x" << preview->height;
    EXPECT_TRUE(program_->waitForScreen(
        [&](const QImage& s) {
            const Look l = look(s, preview->x, preview->y, preview->width, preview->height);
            const Look page = look(s, preview->x + preview->width / 2 - 50, preview->y + preview->height / 2 - 50, 100, 100);
            return l.dominant != 0 && l.shareOf({0}) < 0.2 && page.shareOf({0xFFFFFF}) > 0.3;
        },
        10000, &shot))
        << "preview not drawn";
    shot.save(QString::fromStdString(shotName("preview")));
    program_->key("Escape", preview->id);
    ASSERT_TRUE(waitGone(preview->id));
    EXPECT_TRUE(program_->waitForScreen(drawn, 10000, &shot)) << "review window not repainted after the preview";

    program_->click(review->x + 140, review->y + 35);  // Salir of the bar
    ASSERT_TRUE(waitGone(review->id));
    EXPECT_TRUE(program_->waitForScreen([&](const QImage& s) { return pixel(s, px(103), py(253)) == kEmpresa; },
                                        10000))
        << "the panel was not repainted after the review window";
    EXPECT_TRUE(program_->running());
}

TEST_P(Windows, ErrorDialogDrawnAndQuitEndsTheProgram)
{
    std::ofstream(dir_ + "/vouxls.dbf") << "not a table";
    start();
    program_->click(px(470), revisarY());  // Revisar: the work table cannot be opened
    const auto box = waitForNew({mainId_});
    ASSERT_TRUE(box) << "no error dialog came up";
    QImage shot;
    EXPECT_TRUE(program_->waitForScreen([&](const QImage& s) { return boxDrawn(s, *box); }, 10000, &shot))
        << "error dialog at " << box->x << "," << box->y << " " << box->width << "x" << box->height << " not drawn";
    shot.save(QString::fromStdString(shotName("error")));
    program_->key("Return");  // Quit
    EXPECT_EQ(program_->wait(15000), 1);
}

TEST_P(Windows, PanelRepaintedAfterTheWindowIsRestoredResizedAndMaximizedAgain)
{
    start();
    const Screen& screen = GetParam();
    auto panelDrawn = [&](const Window& w) {
        return [&, w](const QImage& s) {
            const Look l = look(s, w.x, w.y, w.width, w.height);
            return l.dominant == 0x000080 && l.share > 0.5 && pixel(s, w.x + 103, w.y + 253) == kEmpresa;
        };
    };
    QImage shot;
    if (screen.wm == Wm::Openbox) {
        // A double click on the title bar: the manager restores the window
        // to the place and size it was made with.
        program_->hover(screen.width / 2, originY_ / 2);
        run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"}, {"DISPLAY=" + display_->name()});
        const auto restored = program_->waitForWindow(
            [&](const Window& w) { return w.id == mainId_ && w.width == 545 && w.height == 289; }, 10000);
        ASSERT_TRUE(restored) << "the window was not restored";
        EXPECT_TRUE(program_->waitForScreen(
            [&](const QImage& s) {
                const Look l = look(s, restored->x, restored->y, restored->width, restored->height);
                return l.dominant == 0x000080 && l.share > 0.5;
            },
            10000, &shot))
            << "restored window not drawn";
        shot.save(QString::fromStdString(shotName("restored")));
    }
    run({"xdotool", "windowsize", mainId_, "900", "600"}, {"DISPLAY=" + display_->name()});
    const auto resized = program_->waitForWindow(
        [&](const Window& w) { return w.id == mainId_ && w.width == 900 && w.height == 600; }, 10000);
    ASSERT_TRUE(resized) << "the window was not resized";
    EXPECT_TRUE(program_->waitForScreen(panelDrawn(*resized), 10000, &shot)) << "resized window not drawn";
    shot.save(QString::fromStdString(shotName("resized")));
    if (screen.wm == Wm::Openbox) {
        program_->hover(resized->x + 300, resized->y - originY_ / 2);
        run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"}, {"DISPLAY=" + display_->name()});
        const auto again = program_->waitForWindow(
            [&](const Window& w) { return w.id == mainId_ && fillsScreen(w, screen); }, 10000);
        ASSERT_TRUE(again) << "the window was not maximized again";
        EXPECT_TRUE(program_->waitForScreen(panelDrawn(*again), 10000, &shot)) << "maximized window not drawn";
    }
    program_->click(px(270), py(420));
    EXPECT_EQ(program_->wait(15000), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, Windows,
                         ::testing::Values(Screen{Wm::None, 1366, 768}, Screen{Wm::Openbox, 1366, 768},
                                           Screen{Wm::Openbox, 1920, 1080}),
                         nameOf);

}  // namespace

}  // namespace scenario
