// make_demo DIR: writes a demo start directory for the program: the company
// table, three companies' books (one without "qzd_plan.cdx"), the tile
// images, the user guide and a filled voucher workbook "vou.xlsx".
#include <QGuiApplication>

#include <cstdio>
#include <filesystem>
#include <string>

#include "books.h"
#include "images.h"
#include "platform/xbase/settings.h"
#include "workbook.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_demo DIR [ROWS]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string dir = argv[1];
    const int rows = argc > 2 ? std::atoi(argv[2]) : 40;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    xbase::setDateFormatBritish();
    xbase::setCentury(true);

    std::string error;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const bool ok = demo::writeBooks(".", error) && demo::writeImages(".", error) && demo::writeGuide(".", error) &&
                    demo::writeVoucherWorkbook("vou.xlsx", rows, error);
    std::filesystem::current_path(old);
    if (!ok) {
        std::fprintf(stderr, "make_demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("demo start directory written to %s\n", dir.c_str());
    return 0;
}
