/*
 * Chooses a reader for a workbook file from its first eight bytes. A zip signature goes to the
 * xlsx reader, and a compound-document signature or an opening BIFF BOF record goes to the xls
 * reader. A file that cannot be opened, or matches none of these, throws WorkbookError.
 * readFailureText turns a caught exception into a user message, with special wording for
 * uncomputed formulas and for running out of memory.
 */
#include "platform/ole/reader.h"

#include <cstdio>
#include <cstring>

namespace ole::xl {

std::unique_ptr<Workbook> readWorkbook(const std::string& path) {
    unsigned char head[8] = {};
    size_t n = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    } else {
        throw WorkbookError("the file cannot be read");
    }
    static const unsigned char kZip[] = {'P', 'K'};
    static const unsigned char kCfb[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (n >= 4 && std::memcmp(head, kZip, 2) == 0) return readXlsx(path);
    // The compound-document test needs all eight bytes; a shorter file falls through to the bare
    // BIFF test below.
    if (n == 8 && std::memcmp(head, kCfb, 8) == 0) return readXls(path);
    // A bare BIFF2 to BIFF4 stream starts with its BOF record.
    if (n >= 4 && head[0] == 0x09 && (head[1] == 0x00 || head[1] == 0x02 || head[1] == 0x04 || head[1] == 0x08))
        return readXls(path);
    throw WorkbookError("it is not a workbook");
}

std::string readFailureText(const std::string& fileName, const std::exception& e) {
    if (const auto* f = dynamic_cast<const UncomputedFormulas*>(&e))
        return fileName + " holds formulas whose results were never computed: cell " + f->cell() +
               "; open it in a spreadsheet program and save it";
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return "The workbook \"" + fileName + "\" cannot be read: out of memory";
    return "The workbook \"" + fileName + "\" cannot be read: " + e.what();
}

}  // namespace ole::xl
