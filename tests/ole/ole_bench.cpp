// ole_bench: the spreadsheet server's speed and memory on a large sheet.
// Pastes N rows of 37 columns (as the grid export does), saves them as
// xlsx, then opens the file and reads every cell through the client (as the
// import does). Prints time and peak memory of each phase.
//
//   ole_bench [--rows N] [--dir DIR]     (default 100000 rows, a temp dir)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ole/automation.h"
#include "platform/ole/spreadsheet.h"

namespace {

long peakKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    int rows = 100000;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    }
    if (dir.empty()) dir = (std::filesystem::temp_directory_path() / "ole-bench").string();
    std::filesystem::create_directories(dir);
    std::string text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 37; ++c) text += (c % 3 == 0 ? "Texto " + std::to_string(r) : std::to_string(r * 37 + c) + ".25") + "\t";
        text += "\r\n";
    }
    ole::setClipboardTextHook([&] { return std::optional<std::string>(text); });
    ole::registerSpreadsheetServer();

    resetPeak();
    auto t = Clock::now();
    {
        ole::OleAuto app = ole::OleAuto::create("Excel.Application");
        ole::OleAuto book = app.getObject("WORKBOOKS").callObject("ADD");
        ole::OleAuto sheet = book.getObject("ACTIVESHEET");
        sheet.call("PASTE", {sheet.get("RANGE", {"A2"})});
        sheet.getObject("COLUMNS").call("AUTOFIT");
        book.call("SAVEAS", {dir + "/bench"});
        app.call("QUIT");
    }
    std::printf("write: %d rows in %.2f s, peak RSS %ld KiB\n", rows, since(t), peakKb());
    text.clear();
    text.shrink_to_fit();

    resetPeak();
    t = Clock::now();
    long cells = 0;
    {
        ole::OleAuto app = ole::OleAuto::create("Excel.Application");
        app.getObject("WORKBOOKS").call("OPEN", {dir + "/bench"});
        ole::OleAuto sheet = app.getObject("ActiveSheet");
        int n = static_cast<int>(sheet.getObject("USEDRANGE").getObject("ROWS").get("COUNT").integer());
        std::printf("open: %.2f s, peak RSS %ld KiB\n", since(t), peakKb());
        for (int r = 2; r <= n + 1; ++r)
            for (int c = 1; c <= 37; ++c)
                if (!sheet.getObject("CELLS", {r, c}).get("VALUE").isEmpty()) ++cells;
        app.call("QUIT");
    }
    std::printf("read: %ld cells in %.2f s, peak RSS %ld KiB\n", cells, since(t), peakKb());
    return 0;
}
