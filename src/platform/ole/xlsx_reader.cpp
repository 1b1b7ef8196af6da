// xlsx reading: the parts of the package are streamed out of the zip
// archive (libzip) into expat chunk by chunk, so a sheet never sits in
// memory as XML. Both the transitional and the strict namespaces are read:
// elements and attributes are matched by local name.
//
// Safety: a DOCTYPE (and so any entity declaration) ends the parse; every
// part's real uncompressed size is counted against the limits while it is
// read, whatever the archive claims; part names from relationships are
// resolved inside the package only.
#include <mutex>
#include <set>

#include "platform/ole/reader.h"
#include "platform/ole/xlsx_sheet.h"

namespace ole::xl {
namespace {

std::mutex gLimitsMutex;
ReadLimits gLimits;

}  // namespace

using namespace xlsx;

const ReadLimits& readLimits() { return gLimits; }

void setReadLimits(const ReadLimits& limits) {
    std::lock_guard lock(gLimitsMutex);
    gLimits = limits;
}

std::unique_ptr<Workbook> readXlsx(const std::string& path) {
    const ReadLimits& limits = gLimits;
    auto facts = std::make_shared<BookFacts>();
    facts->pkg = std::make_unique<Package>(path, limits);
    Package& pkg = *facts->pkg;
    auto wb = std::make_unique<Workbook>();

    // The workbook part, from the package relationships.
    std::string workbookPart;
    for (const auto& [id, rel] : readRels(pkg, ""))
        if (rel.type == "officedocument") workbookPart = rel.target;
    if (workbookPart.empty()) workbookPart = "xl/workbook.xml";
    WorkbookHandler wbh;
    if (!parsePart(pkg, workbookPart, wbh)) throw WorkbookError("it holds no workbook part");
    auto rels = readRels(pkg, workbookPart);

    facts->date1904 = wbh.date1904;
    facts->fullCalcOnLoad = wbh.fullCalcOnLoad;
    facts->stringBudget = limits.maxStringBytes;
    facts->cellBudget = limits.maxCells;
    // Each part once, however many relationships name it.
    std::set<std::string> read;
    for (const auto& [id, rel] : rels) {
        if (rel.type == "styles" && read.insert(rel.target).second) {
            StylesHandler sh;
            parsePart(pkg, rel.target, sh);
            facts->dateStyles = sh.dateStyles();
        }
    }
    for (const auto& [id, rel] : rels) {
        if (rel.type == "sharedstrings" && read.insert(rel.target).second) {
            SharedStringsHandler ssh(*wb, facts->shared, facts->stringBudget, limits.maxSharedStrings);
            parsePart(pkg, rel.target, ssh);
        }
    }

    // The sheets are read when their cells are asked for.
    size_t tab = 0;
    bool activeFound = false;
    for (const SheetEntry& e : wbh.sheets) {
        auto it = rels.find(e.relId);
        bool isWorksheet = it != rels.end() && it->second.type == "worksheet";
        if (isWorksheet) {
            if (!pkg.has(it->second.target))
                throw WorkbookError("the sheet \"" + e.name + "\" is missing from the package");
            auto sheet = std::make_unique<Sheet>();
            sheet->name = e.name;
            sheet->cells.setSource(streamedSheet(*wb, *sheet, facts, it->second.target));
            if (tab == wbh.activeTab) {
                wb->activeSheet = wb->sheets.size();
                activeFound = true;
            }
            wb->sheets.push_back(std::move(sheet));
        }
        ++tab;
    }
    if (wb->sheets.empty()) throw WorkbookError("it holds no worksheet");
    if (!activeFound) wb->activeSheet = 0;
    wb->strings.shrink_to_fit();
    return wb;
}

}  // namespace ole::xl
