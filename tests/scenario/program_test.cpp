// The running program under its own X server: the tile panel as it comes up,
// an import through the "Agregar" tile, and the start-up refusals.
#include <gtest/gtest.h>

#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/rdd/table.h"
#include "platform/xbase/date.h"
#include "platform/xbase/settings.h"
#include "program.h"
#include "support/scratch_dir.h"

namespace scenario {

namespace {

namespace fs = std::filesystem;

// One tile to probe: a caption for failure messages, its top-left corner on the screen and the
// pane colour expected inside it.
struct Tile {
    const char* caption;
    int x, y;
    unsigned rgb;
};

// The colour around and between the tiles.
const unsigned kNavy = 0x000080;

// A demo start directory of its own for each test.
class Scenario : public ::testing::Test {
protected:
    // Each test gets a fresh scratch directory with a demo built by make_demo on the offscreen
    // platform; a failed ASSERT here stops the test before its body runs.
    void SetUp() override
    {
        scratch_.emplace("scenario");
        dir_ = scratch_->path();
        ASSERT_EQ(run({binDir() + "/make_demo", dir_}, {"QT_QPA_PLATFORM=offscreen"}), 0);
        // Screenshots go under the working directory, so they outlive the scratch directory.
        fs::create_directories(artefacts());
    }
    // Resetting the optional destroys the ScratchDir before the next test's SetUp makes another.
    void TearDown() override { scratch_.reset(); }
    static std::string artefacts() { return fs::current_path().string() + "/artefacts"; }

    // Every tile is large (228 x 110): its pane colour fills its corners.
    void expectTiles(Program& p, const std::vector<Tile>& tiles, const std::string& shotName)
    {
        QImage shot = p.screenshot(artefacts() + "/" + shotName);
        ASSERT_FALSE(shot.isNull());
        for (const Tile& t : tiles) {
            // The two inside probes sit 3 px within a 228 x 110 tile and the two outside ones 3 px
            // beyond its left and right edges; for Empresa at x 100 that is x 103 and 324 inside,
            // 97 and 331 outside, which pins both the width and the gaps.
            EXPECT_EQ(pixel(shot, t.x + 3, t.y + 3), t.rgb) << t.caption << " top-left";
            EXPECT_EQ(pixel(shot, t.x + 224, t.y + 106), t.rgb) << t.caption << " bottom-right";
            EXPECT_EQ(pixel(shot, t.x - 3, t.y + 3), kNavy) << t.caption << " left of it";
            EXPECT_EQ(pixel(shot, t.x + 231, t.y + 3), kNavy) << t.caption << " right of it";
        }
    }

    // Optional so the scratch directory is made in SetUp and ended in TearDown, not when the
    // fixture is built.
    std::optional<testsupport::ScratchDir> scratch_;
    std::string dir_;
};

// On a 1080-line screen the second group stacks in one column at x 360, one row every 118 px (250,
// 368, 486, 604): a 110 px tile and an 8 px gap.
const std::vector<Tile> kTiles1080 = {
    {"Empresa", 100, 250, 0x00CE00}, {"Voucher", 360, 250, 0xD5B101}, {"Agregar", 360, 368, 0x7B8CDF},
    {"Revisar", 360, 486, 0x18984E}, {"Guia de Uso", 360, 604, 0x800080},
};

TEST_F(Scenario, PanelOnFullHdScreenAndSalirEndsWithZero)
{
    Display display(1920, 1080);
    ASSERT_TRUE(display.ok());
    Program p(display, dir_);
    // The Empresa colour at (103, 253) is the sign that the panel is drawn.
    ASSERT_TRUE(p.waitForPixel(103, 253, 0x00CE00, 20000)) << "the panel did not come up";
    expectTiles(p, kTiles1080, "panel-1920x1080.png");
    QImage shot = p.screenshot();
    // Below Empresa, in the 368 row, the probes at x 103 and 221 land on the smaller WEB and Salir
    // tiles.
    EXPECT_EQ(pixel(shot, 103, 371), 0x7B8CDFu) << "WEB";
    EXPECT_EQ(pixel(shot, 221, 371), 0xFFA042u) << "Salir";
    // y 725 lies below Guia de Uso, whose tile ends at 604 + 110 = 714.
    EXPECT_EQ(pixel(shot, 363, 725), kNavy) << "the spacer shows the pane colour";
    EXPECT_EQ(pixel(shot, 600, 300), kNavy);
    EXPECT_TRUE(p.boxes().empty()) << p.boxes().front();
    p.click(270, 420);  // Salir
    EXPECT_EQ(p.wait(15000), 0);
}

TEST_F(Scenario, PanelOnSmallScreenLaysGroupTwoInTwoColumns)
{
    Display display(1366, 768);
    ASSERT_TRUE(display.ok());
    Program p(display, dir_);
    ASSERT_TRUE(p.waitForPixel(103, 253, 0x00CE00, 20000));
    // On 1366 x 768 Agregar moves beside Voucher at 360 + 236 = 596, and Revisar and Guia de Uso
    // take the 368 row.
    expectTiles(p,
                {{"Empresa", 100, 250, 0x00CE00},
                 {"Voucher", 360, 250, 0xD5B101},
                 {"Agregar", 596, 250, 0x7B8CDF},
                 {"Revisar", 360, 368, 0x18984E},
                 {"Guia de Uso", 596, 368, 0x800080}},
                "panel-1366x768.png");
    p.wheel(700, 600, true, 7);  // slides by the whole range, 260
    // After the slide Voucher's left edge lies where Empresa's was: 360 - 260 = 100.
    EXPECT_TRUE(p.waitForPixel(100 + 3, 253, 0xD5B101, 5000)) << "Voucher slid to x 100";
    p.screenshot(artefacts() + "/panel-1366x768-slid.png");
    // A click in the corner, away from every tile, must not end the program.
    p.click(10, 10);
    EXPECT_TRUE(p.running());
}

TEST_F(Scenario, FirstCompanyInUseStopsWithTheMessage)
{
    const std::string plan = dir_ + "/emp01/qzd_plan.dbf";
    int fd = ::open(plan.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // An exclusive non-blocking flock stands for another program using the first company's plan;
    // the descriptor stays open until the program has exited.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    Display display(1920, 1080);
    Program p(display, dir_);
    EXPECT_EQ(p.wait(20000), 0);
    close(fd);
    const auto boxes = p.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // rfind(..., 0) == 0 is a starts-with test; a box log line holds the kind, title and text
    // separated by tabs.
    EXPECT_EQ(boxes[0].rfind("MSGALERT\tLos Usuarios salir de Quenzal...\t"
                             "Este APP debe trabajar en forma exclusiva con los datos de la Empresa\t",
                             0),
              0u)
        << boxes[0];
}

TEST_F(Scenario, WithoutControlLibraryOneMessageThenThePanel)
{
    const std::string lone = dir_ + "/lone";
    fs::create_directories(lone);
    // The copy in a folder of its own cannot reach the control library the built one finds, so one
    // alert comes before the panel.
    fs::copy_file(binDir() + "/noctel", lone + "/noctel");
    Display display(1920, 1080);
    Program p(display, dir_, lone + "/noctel");
    ASSERT_TRUE(p.waitForPixel(103, 253, 0x00CE00, 20000));
    const auto boxes = p.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("MSGALERT\tAlert\tError code: 0 loading BWCC32.DLL\t", 0), 0u) << boxes[0];
    p.click(270, 420);
    EXPECT_EQ(p.wait(15000), 0);
}

TEST_F(Scenario, WithoutImageLibraryOneMessagePerPngTile)
{
    Display display(1920, 1080);
    // The image library is pointed at a file that does not exist; the test expects one alert for
    // each of the five tiles drawn from a png.
    Program p(display, dir_, {}, {"NOCTEL_FREEIMAGE=/nonexistent/libfreeimage.so"});
    ASSERT_TRUE(p.waitForPixel(103, 253, 0x00CE00, 20000));
    int cannotLoad = 0;
    for (const auto& b : p.boxes())
        if (b.rfind("MSGALERT\tAlert\tCannot load FreeImage.dll\t", 0) == 0) ++cannotLoad;
    EXPECT_EQ(cannotLoad, 5);
    p.screenshot(artefacts() + "/panel-without-freeimage.png");
}

// ---- The import through the tile, checked field by field afterwards. ----

struct Row {
    // One spreadsheet row as written into the workbook and expected in the books afterwards.
    std::string origin;
    int number;
    int y, m, d;
    std::string account;
    double debit, credit;
    std::string party, name, glosa;
    double net[5];
};

std::vector<Row> makeRows(int n)
{
    const char* known[] = {"20100001000", "20100001001", "20100001003"};  // the last one is marked deleted
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) {
        Row r;
        // Row i with i % 10 == 0 is an opening "00" in January, i % 10 == 1 a closing "95" in
        // December, and the rest "05" in month 1 + i % 12; i = 7 gives "05", month 8, day 8.
        r.origin = i % 10 == 0 ? "00" : i % 10 == 1 ? "95" : "05";
        // Three rows per voucher number: rows 0 to 2 are voucher 1.
        r.number = 1 + i / 3;
        r.y = 2014;
        r.m = i % 10 == 0 ? 1 : i % 10 == 1 ? 12 : 1 + i % 12;
        r.d = 1 + i % 28;
        r.account = i % 2 ? "421201" : "601101";
        // Even rows debit 601101 and odd rows credit 421201, each with 100 + 1.25 i, so row 3
        // credits 103.75.
        r.debit = i % 2 ? 0 : 100 + i * 1.25;
        r.credit = i % 2 ? 100 + i * 1.25 : 0;
        // Every fourth row takes a known code by i % 3 (row 0 the first, row 4 the second, row 8
        // the third); all others use one of N0 to N36.
        r.party = i % 4 == 0 ? known[i % 3] : "N" + std::to_string(i % 37);
        // Every 13th row has no name, and its name cell is left empty.
        r.name = i % 13 == 0 ? "" : "Razon " + std::to_string(i);
        r.glosa = "Linea " + std::to_string(i);
        for (int k = 0; k < 5; ++k) r.net[k] = i + k + 0.5;
        rows.push_back(r);
    }
    return rows;
}

void writeWorkbook(const std::string& path, const std::vector<Row>& rows)
{
    // Dates get a dd/mm/yyyy number format, so the date column holds spreadsheet dates rather than
    // text.
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    // Row 0 holds only a header in column A; data starts at row 1.
    worksheet_write_string(ws, 0, 0, "Origen", nullptr);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const lxw_row_t row = static_cast<lxw_row_t>(i + 1);
        lxw_datetime when = {r.y, r.m, r.d, 0, 0, 0};
        worksheet_write_string(ws, row, 0, r.origin.c_str(), nullptr);
        worksheet_write_number(ws, row, 1, r.number, nullptr);
        worksheet_write_datetime(ws, row, 2, &when, date);
        worksheet_write_string(ws, row, 3, r.account.c_str(), nullptr);
        worksheet_write_number(ws, row, 4, r.debit, nullptr);
        worksheet_write_number(ws, row, 5, r.credit, nullptr);
        // Column layout: B number, C date, D account, E and F debit and credit, M party, Q glosa,
        // S to W the five nets, AD "RUC" plus party, AE name.
        worksheet_write_string(ws, row, 12, r.party.c_str(), nullptr);
        worksheet_write_string(ws, row, 16, r.glosa.c_str(), nullptr);
        for (int k = 0; k < 5; ++k) worksheet_write_number(ws, row, static_cast<lxw_col_t>(18 + k), r.net[k], nullptr);
        worksheet_write_string(ws, row, 29, ("RUC" + r.party).c_str(), nullptr);
        if (!r.name.empty()) worksheet_write_string(ws, row, 30, r.name.c_str(), nullptr);
    }
    // Closing writes the file to disk and frees the workbook.
    workbook_close(wb);
}

// Right-pads with spaces and cuts to n, as fixed-width character fields store text; pad("601101",
// 10) is "601101    ".
std::string pad(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

std::string textField(rdd::Table& t, const char* name)
{
    const auto v = t.fieldGet(name);
    // A value of another type gives a marker text, so the failed comparison shows it.
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return "<not text>";
}

double numberField(rdd::Table& t, const char* name)
{
    const auto v = t.fieldGet(name);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    // A marker no expected amount can equal.
    return -1e99;
}

TEST_F(Scenario, AgregarPostsEveryRowAndKeepsTheIndexesTrue)
{
    const std::vector<Row> rows = makeRows(300);
    // Any vou.xlsx in the demo is removed before the rows are written.
    fs::remove(dir_ + "/vou.xlsx");
    writeWorkbook(dir_ + "/vou.xlsx", rows);
    // The counts are taken in their own scope so both tables are closed before the program starts.
    uint32_t linesBefore = 0, partiesBefore = 0;
    {
        auto vou = rdd::Table::open(dir_ + "/emp01/qzd_vou.dbf", {});
        auto pc = rdd::Table::open(dir_ + "/emp01/qzd_pc.dbf", {});
        ASSERT_TRUE(vou && pc);
        linesBefore = vou->recCount();
        partiesBefore = pc->recCount();
    }

    Display display(1920, 1080);
    Program p(display, dir_);
    // Waits for the Agregar tile's colour before clicking it.
    ASSERT_TRUE(p.waitForPixel(363, 371, 0x7B8CDF, 20000));
    p.click(470, 420);  // Agregar
    ASSERT_TRUE(p.waitForBox(" Proceso Terminado", 60000));
    p.click(270, 420);  // Salir
    ASSERT_EQ(p.wait(15000), 0);
    // No box line may begin with ERROR.
    for (const auto& b : p.boxes()) EXPECT_NE(b.rfind("ERROR", 0), 0u) << b;

    // Deleted records are made visible so the party scan sees them and skips them itself; the old
    // settings are put back afterwards.
    xbase::Settings saved = xbase::settings();
    xbase::settings().deletedHidden = false;
    auto vou = rdd::Table::open(dir_ + "/emp01/qzd_vou.dbf", {});
    ASSERT_TRUE(vou);
    ASSERT_EQ(vou->recCount(), linesBefore + rows.size());
    std::map<std::string, const Row*> lastRowOfParty;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // The import appends in row order, so row i is record linesBefore + 1 + i.
        ASSERT_TRUE(vou->goTo(static_cast<uint32_t>(linesBefore + 1 + i)));
        char month[3];
        std::snprintf(month, sizeof month, "%02d", r.m);
        // January openings go to period 00, December closings to 13, all other rows to their
        // two-digit month: row 10 gives "00", row 11 "13", row 5 "06".
        const std::string period = r.origin == "00" && r.m == 1 ? "00" : r.origin == "95" && r.m == 12 ? "13" : month;
        EXPECT_EQ(textField(*vou, "MESV"), period) << "row " << i;
        EXPECT_EQ(textField(*vou, "T"), r.origin);
        EXPECT_EQ(numberField(*vou, "VOU"), r.number);
        EXPECT_EQ(vou->fieldGet("FECHA"), xbase::Value(xbase::Date::fromYmd(r.y, r.m, r.d)));
        EXPECT_EQ(textField(*vou, "CUENTA"), pad(r.account, 10));
        EXPECT_DOUBLE_EQ(numberField(*vou, "DEBE"), r.debit);
        EXPECT_DOUBLE_EQ(numberField(*vou, "HABER"), r.credit);
        EXPECT_EQ(textField(*vou, "RUT"), pad(r.party, 11));
        EXPECT_EQ(textField(*vou, "GLOSA"), pad(r.glosa, 30));
        // The five spreadsheet nets land in these fields in this order; NETO4 receives none and
        // must stay 0.
        const char* nets[5] = {"NETO", "NETO6", "NETO3", "NETO2", "NETO7"};
        for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(numberField(*vou, nets[k]), r.net[k]) << nets[k];
        EXPECT_EQ(numberField(*vou, "NETO4"), 0);
        EXPECT_EQ(textField(*vou, "AUSER"), "APP");
        EXPECT_EQ(vou->fieldGet("AFECHA"), xbase::Value(xbase::Date::today()));
        // Keyed by the padded code, the map ends up holding each party's last row, whose name the
        // party table must carry.
        lastRowOfParty[pad(r.party, 11)] = &r;
    }

    auto pc = rdd::Table::open(dir_ + "/emp01/qzd_pc.dbf", {});
    ASSERT_TRUE(pc);
    // Counts the undeleted records of each code; each must appear once.
    std::map<std::string, int> live;
    for (uint32_t rec = 1; rec <= pc->recCount(); ++rec) {
        ASSERT_TRUE(pc->goTo(rec));
        if (pc->deleted()) continue;
        const std::string code = textField(*pc, "RUT");
        ++live[code];
        auto it = lastRowOfParty.find(code);
        if (it == lastRowOfParty.end()) continue;
        EXPECT_EQ(textField(*pc, "RS"), pad(it->second->name, 40)) << code;
        EXPECT_EQ(textField(*pc, "CODIGO"), pad("RUC" + it->second->party, 11)) << code;
    }
    for (const auto& [code, n] : live) EXPECT_EQ(n, 1) << code;
    for (const auto& [code, row] : lastRowOfParty) EXPECT_EQ(live.count(code), 1u) << code;
    // N0 to N36 give the 37 new codes.
    EXPECT_EQ(pc->recCount(), partiesBefore + 37 + 1);  // the new codes and the deleted party again
    // Settings are restored and both tables closed before dbfcheck reads the files.
    xbase::settings() = saved;
    vou.reset();
    pc.reset();

    EXPECT_EQ(run({binDir() + "/dbfcheck", dir_ + "/emp01/qzd_vou.dbf"}), 0);
    EXPECT_EQ(run({binDir() + "/dbfcheck", dir_ + "/emp01/qzd_pc.dbf"}), 0);
}

// ---- Books that cannot be opened: the user is told, and nothing is half posted. ----

// Every file of a folder with its bytes.
std::map<std::string, std::string> filesOf(const std::string& dir)
{
    std::map<std::string, std::string> out;
    // Bytes are read in binary and keyed by file name, so comparing two snapshots catches any
    // changed, added or removed file.
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

uint32_t records(const std::string& table)
{
    auto t = rdd::Table::open(table, {});
    // A table that cannot be opened counts as zero records.
    return t ? t->recCount() : 0;
}

// The variable carries fifteen comma-separated Default entries.
const char* const kEveryErrorDefault = "NOCTEL_TEST_ERRORANSWER=Default,Default,Default,Default,Default,Default,"
                                       "Default,Default,Default,Default,Default,Default,Default,Default,Default";
const char* const kNoBooks = "No hay datos de Empresa abiertos: primero elegir una Empresa";
// The area of the company name, compared as an image.
const QRect kNameLabel(100, 100, 500, 40);
// Screen points of the tiles clicked below.
const int kAgregar[2] = {470, 420}, kRevisar[2] = {470, 540}, kEmpresa[2] = {200, 300}, kSalir[2] = {270, 420};

class Books : public Scenario {
protected:
    // Another program holding a file of the books.
    void hold(const std::string& file)
    {
        int fd = ::open((dir_ + "/" + file).c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << file;
        // The descriptor is kept in held_, so the lock lasts until TearDown.
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << file;
        held_.push_back(fd);
    }
    void TearDown() override
    {
        // The locks are released before the scratch directory goes.
        for (int fd : held_) close(fd);
        Scenario::TearDown();
    }
    // The panel shows navy at (1000, 600), where the picker shows 0x7B8CDF.
    static bool panelUp(Program& p) { return p.waitForPixel(1000, 600, kNavy, 20000); }
    // Opens the company picker and picks the company `moves` rows below
    // (negative: above) the highlighted one.
    static void pick(Program& p, int moves)
    {
        p.click(kEmpresa[0], kEmpresa[1]);
        ASSERT_TRUE(p.waitForPixel(1000, 600, 0x7B8CDF, 10000)) << "the picker did not come up";
        for (int i = 0; i < std::abs(moves); ++i) p.key(moves > 0 ? "Down" : "Up");
        p.key("Return");
        ASSERT_TRUE(panelUp(p)) << "the picker did not close";
    }
    static void click(Program& p, const int at[2]) { p.click(at[0], at[1]); }

    std::vector<int> held_;
};

TEST_F(Books, ChosenCompanysPartiesHeldFallsBackAndPostsEveryRowIntoTheFirst)
{
    // Picking the second company needs its parties table, which is held, so the switch must fail
    // and fall back to the first company.
    hold("emp02/qzd_pc.dbf");
    // A snapshot of the second company's bytes, compared at the end.
    const auto chosen = filesOf(dir_ + "/emp02");
    const uint32_t linesBefore = records(dir_ + "/emp01/qzd_vou.dbf");
    Display display(1920, 1080);
    Program p(display, dir_, {}, {kEveryErrorDefault});
    ASSERT_TRUE(panelUp(p));
    const QImage firstName = p.screenshot().copy(kNameLabel);
    pick(p, 1);
    ASSERT_TRUE(p.waitForBox("No se pudo abrir la tabla qzd_pc de la Empresa", 5000));
    // After the fall-back the name area matches the first company's pixel for pixel.
    EXPECT_EQ(p.screenshot(artefacts() + "/switch-parties-held.png").copy(kNameLabel), firstName)
        << "the first company's name, alone";

    click(p, kAgregar);
    ASSERT_TRUE(p.waitForBox(" Proceso Terminado", 60000));
    click(p, kRevisar);
    // 0xF1F4F5 at (1000, 900) is the sign that the review window is up.
    ASSERT_TRUE(p.waitForPixel(1000, 900, 0xF1F4F5, 10000)) << "the review window did not come up";
    const auto names = p.windowNames();
    EXPECT_GE(names.size(), 2u) << "the main window and the review window";
    // xprop must print both names empty for every window.
    for (const std::string& n : names) EXPECT_EQ(n, "WM_NAME(STRING) = \n_NET_WM_NAME(UTF8_STRING) = \n");
    p.screenshot(artefacts() + "/review-window.png");
    p.click(140, 30);  // the review window's "Salir"
    ASSERT_TRUE(panelUp(p));
    click(p, kSalir);
    ASSERT_EQ(p.wait(15000), 0);
    for (const auto& b : p.boxes()) EXPECT_NE(b.rfind("ERROR", 0), 0u) << b;

    EXPECT_EQ(filesOf(dir_ + "/emp02"), chosen) << "the chosen company's books are untouched";
    // The work table vouxls.dbf holds the imported rows, so its record count is what the first
    // company must have gained.
    EXPECT_EQ(records(dir_ + "/emp01/qzd_vou.dbf"), linesBefore + records(dir_ + "/vouxls.dbf"))
        << "every row was posted into the first company";
    EXPECT_EQ(run({binDir() + "/dbfcheck", dir_ + "/emp01/qzd_vou.dbf"}), 0);
    EXPECT_EQ(run({binDir() + "/dbfcheck", dir_ + "/emp01/qzd_pc.dbf"}), 0);
}

// The first company's voucher lines held at start-up, and later a switch to a
// company in use that falls back to it: no books are open, the user is told
// each time, and the tiles that work on books write nothing.
TEST_F(Books, WithoutAnyCompanysBooksNothingIsWritten)
{
    // The first company's voucher lines and the second company's plan are both held.
    hold("emp01/qzd_vou.dbf");
    hold("emp02/qzd_plan.dbf");
    const auto first = filesOf(dir_ + "/emp01"), second = filesOf(dir_ + "/emp02");
    // \\n is a backslash and an n in the expected log text, not a line break.
    const std::string none = "No se pudo abrir la tabla qzd_vou de la primera Empresa;\\nno hay datos de ninguna "
                             "Empresa abiertos";
    Display display(1920, 1080);
    Program p(display, dir_, {}, {kEveryErrorDefault});
    ASSERT_TRUE(panelUp(p));
    // The same message is expected once at start-up and a second time after the fall-back.
    EXPECT_EQ(p.boxCount(none), 1u) << "told at start-up";
    click(p, kAgregar);
    ASSERT_TRUE(p.waitForBoxes(kNoBooks, 1, 5000));

    pick(p, 1);
    ASSERT_TRUE(p.waitForBoxes(none, 2, 5000)) << "told at the fall-back";
    // The held plan of the second company produces its exclusive-use message once.
    EXPECT_EQ(p.boxCount("Este APP debe trabajar en forma exclusiva"), 1u);
    click(p, kAgregar);
    ASSERT_TRUE(p.waitForBoxes(kNoBooks, 2, 5000));
    click(p, kRevisar);
    ASSERT_TRUE(p.waitForBoxes(kNoBooks, 3, 5000));
    p.screenshot(artefacts() + "/no-books.png");
    click(p, kSalir);
    ASSERT_EQ(p.wait(15000), 0);

    EXPECT_EQ(p.boxCount("Proceso Terminado"), 0u);
    for (const auto& b : p.boxes()) EXPECT_NE(b.rfind("ERROR", 0), 0u) << b;
    EXPECT_EQ(filesOf(dir_ + "/emp01"), first);
    EXPECT_EQ(filesOf(dir_ + "/emp02"), second);
    // Not even the work table may be created.
    EXPECT_FALSE(fs::exists(dir_ + "/vouxls.dbf")) << "not even the work table";
}

TEST_F(Books, AfterTwoSwitchesOnlyTheCurrentNameCanBeRead)
{
    Display display(1920, 1080);
    Program p(display, dir_);
    ASSERT_TRUE(panelUp(p));
    const QImage firstName = p.screenshot().copy(kNameLabel);
    pick(p, 1);
    const QImage secondName = p.screenshot(artefacts() + "/one-switch.png").copy(kNameLabel);
    // The second company's name must differ, or the return below would prove nothing.
    EXPECT_NE(secondName, firstName);
    pick(p, -1);
    EXPECT_EQ(p.screenshot(artefacts() + "/two-switches.png").copy(kNameLabel), firstName)
        << "back at the first company, its name alone";
    EXPECT_TRUE(p.boxes().empty());
}

// The export writes its workbook to the temporary folder, TMP when TEMP names
// a missing one; with no program to show it the user is told where it is.
TEST_F(Books, ExportWithoutTempFolderOrViewerSaysWhereTheWorkbookIs)
{
    // TEMP names a missing folder, TMP an existing one, and PATH an empty folder, so no program to
    // show the workbook can be found.
    const std::string tmp = dir_ + "/tmp", nobin = dir_ + "/nobin";
    fs::create_directories(tmp);
    fs::create_directories(nobin);
    Display display(1920, 1080);
    Program p(display, dir_, {}, {"TEMP=" + dir_ + "/missing", "TMP=" + tmp, "PATH=" + nobin});
    ASSERT_TRUE(panelUp(p));
    click(p, kAgregar);
    ASSERT_TRUE(p.waitForBox(" Proceso Terminado", 60000));
    click(p, kRevisar);
    ASSERT_TRUE(p.waitForPixel(1000, 900, 0xF1F4F5, 10000));
    // The review window's Excel button.
    p.click(84, 30);  // "Excel"
    ASSERT_TRUE(p.waitForBox("No se pudo mostrar el libro de Excel: quedo grabado en " + tmp + "/", 20000));
    EXPECT_TRUE(p.running());
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(tmp)) written.push_back(e.path());
    // Exactly one file, an .xlsx, must be written, and one box must name its full path.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].extension(), ".xlsx");
    EXPECT_EQ(p.boxCount(written[0].string()), 1u);
    p.click(140, 30);
    ASSERT_TRUE(panelUp(p));
    click(p, kSalir);
    EXPECT_EQ(p.wait(15000), 0);
}

// Every record of a table, one line each: the fields in order, the clock's
// stamps left out.
std::vector<std::string> recordLines(const std::string& path)
{
    std::vector<std::string> out;
    auto t = rdd::Table::open(path, {});
    // A failure becomes a single marker line, so the comparison of two books shows it.
    if (!t) return {"<cannot open " + path + ">"};
    for (uint32_t rec = 1; rec <= t->recCount(); ++rec) {
        if (!t->goTo(rec)) return {"<cannot read " + path + ">"};
        // A leading * marks a deleted record, a space a live one.
        std::string line = t->deleted() ? "*" : " ";
        for (int f = 0; f < t->fieldCount(); ++f) {
            const std::string name = t->fieldName(f);
            if (name == "AFECHA" || name == "AHORA") continue;
            const xbase::Value v = t->fieldGetAt(f);
            // Text as it is, numbers through to_string, dates through dtos, booleans as T or F,
            // anything else as ?.
            if (const auto* s = std::get_if<std::string>(&v)) line += "|" + *s;
            else if (const auto* d = std::get_if<double>(&v)) line += "|" + std::to_string(*d);
            else if (const auto* day = std::get_if<xbase::Date>(&v)) line += "|" + xbase::dtos(*day);
            else if (const auto* b = std::get_if<bool>(&v)) line += *b ? "|T" : "|F";
            else line += "|?";
        }
        out.push_back(line);
    }
    return out;
}

struct BookLines {
    std::vector<std::string> lines, parties;
};

// A demo start directory at start whose first company lives in the folder
// companyDir (its name on this system) and is named via (code page 437) in
// the company table: "Voucher" writes the template, then "Agregar" imports
// the rows; the books afterwards.
BookLines importFrom(const std::string& start, const std::string& companyDir, const std::string& via)
{
    BookLines books;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(run({binDir() + "/make_demo", start}, {"QT_QPA_PLATFORM=offscreen"}), 0);
    if (companyDir != "emp01") {
        // The folder is renamed and the first record of empresa.dbf is given via in its VIA field,
        // so the company is found under the new name.
        fs::rename(start + "/emp01", start + "/" + companyDir);
        auto emp = rdd::Table::open(start + "/empresa.dbf", {});
        EXPECT_TRUE(emp && emp->goTo(1) && emp->fieldPut("VIA", via));
    }
    fs::remove(start + "/vou.xlsx");
    {
        Display display(1920, 1080);
        Program p(display, start);
        EXPECT_TRUE(p.waitForPixel(363, 371, 0x7B8CDF, 20000));
        p.click(470, 300);  // Voucher
        // The Voucher tile writes the template and asks the shell to open it with excel.exe; the
        // call is logged, not made.
        EXPECT_TRUE(p.waitForShellCall("excel.exe", 30000));
        EXPECT_TRUE(fs::is_regular_file(start + "/vou.xlsx")) << "no template in " << start;
        fs::remove(start + "/vou.xlsx");
        // The template is replaced by 40 generated rows before Agregar.
        writeWorkbook(start + "/vou.xlsx", makeRows(40));
        p.click(470, 420);  // Agregar
        EXPECT_TRUE(p.waitForBox(" Proceso Terminado", 60000));
        p.click(270, 420);  // Salir
        EXPECT_EQ(p.wait(15000), 0);
        for (const auto& b : p.boxes()) EXPECT_NE(b.rfind("ERROR", 0), 0u) << b;
    }
    books.lines = recordLines(start + "/" + companyDir + "/qzd_vou.dbf");
    books.parties = recordLines(start + "/" + companyDir + "/qzd_pc.dbf");
    EXPECT_EQ(run({binDir() + "/dbfcheck", start + "/" + companyDir + "/qzd_vou.dbf"}), 0);
    return books;
}

TEST(ScenarioNames, ImportFromNonAsciiFoldersGivesTheSameBooks)
{
    BookLines ascii, spanish;
    {
        const testsupport::ScratchDir dir("scenario");
        // file() gives a path inside the scratch directory; the demo is made there by importFrom.
        ascii = importFrom(dir.file("plain"), "emp01", "emp01");
        // via holds the name as the company table stores it (code page 437), while the folder name
        // uses this system's encoding.
        spanish = importFrom(dir.file("Compañía 2014"), "Año 2015", "A\xA4o 2015");
    }
    // More than 40 lines: the demo's own lines plus the 40 imported.
    EXPECT_GT(ascii.lines.size(), 40u);
    EXPECT_EQ(spanish.lines, ascii.lines);
    EXPECT_EQ(spanish.parties, ascii.parties);
}


}  // namespace

}  // namespace scenario
