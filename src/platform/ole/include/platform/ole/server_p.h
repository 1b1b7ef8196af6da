// Internals of the spreadsheet server: the state its objects share, the
// helpers they convert arguments and values with, and the factories of the
// objects (application.cpp, workbook.cpp, sheet.cpp, range.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ole/automation.h"
#include "platform/ole/model.h"
#include "platform/ole/spreadsheet.h"

namespace ole::srv {

using namespace xl;
namespace fs = std::filesystem;

// The exception source of every failure the server reports.
inline constexpr const char* kSource = "Excel.Application";
inline constexpr double kDefaultColumnWidth = 8.43;
// The most cells one Value call reads or fills at once.
inline constexpr uint64_t kMaxArrayCells = 4'000'000;
// The most text bytes one Value call reads at once.
inline constexpr uint64_t kMaxArrayTextBytes = 256ull << 20;

// ---- shared state

struct Book {
    std::unique_ptr<Workbook> wb;
    bool shown = false;  // written to a temporary file and shown

    // How the workbook's texts reach cell values (see cellValue()): by
    // wb->strings index, one of TextForm; and the code page 437 form of the
    // texts converted last, in a slot by index, so that a cell asked twice
    // or a text many rows repeat is converted once without keeping them all.
    enum TextForm : uint8_t { Unseen, Ascii, Converted };
    std::vector<uint8_t> textForms;
    struct ConvertedText {
        uint64_t index = 0;
        std::shared_ptr<const std::string> cp437;
    };
    std::array<ConvertedText, 256> converted;
};

struct App {
    std::vector<std::shared_ptr<Book>> books;
    std::shared_ptr<Book> active;
    bool visible = false;
    bool screenUpdating = true;
    bool displayAlerts = true;
    int windowState = -4143;  // xlNormal
    int untitled = 0;

    Sheet* activeSheet() const {
        if (!active || active->wb->sheets.empty()) return nullptr;
        return active->wb->sheets[active->wb->activeSheet].get();
    }
    void activate(const std::shared_ptr<Book>& b) { active = b; }
    void remove(const std::shared_ptr<Book>& b) {
        books.erase(std::remove(books.begin(), books.end(), b), books.end());
        if (active == b) active = books.empty() ? nullptr : books.back();
    }
};

struct SheetRef {
    std::shared_ptr<App> app;
    std::shared_ptr<Book> book;
    size_t index;
    Sheet& sheet() const { return *book->wb->sheets[index]; }
};

enum class RangeMode { Cells, Rows, Columns };

// ---- the objects
std::shared_ptr<Dispatch> makeWorkbooks(std::shared_ptr<App> app);
std::shared_ptr<Dispatch> makeWorkbook(std::shared_ptr<App> app, std::shared_ptr<Book> book);
std::shared_ptr<Dispatch> makeSheets(std::shared_ptr<App> app, std::shared_ptr<Book> book);
std::shared_ptr<Dispatch> makeSheet(SheetRef ref);
std::shared_ptr<Dispatch> makeRange(SheetRef ref, Rect r, RangeMode mode = RangeMode::Cells);
// The range of one cell, in `spare` when no one else holds that object any
// more (reading a sheet cell by cell asks for one after another).
std::shared_ptr<Dispatch> cellRange(const SheetRef& ref, uint32_t row, uint32_t col,
                                    std::shared_ptr<Dispatch>& spare);
// The cells of a range object given as an argument; false for anything else.
bool rangeRect(const Variant& v, Rect& out);

// The hooks the program sets (application.cpp).
ClipboardTextHook clipboardHook();
ShowWorkbookHook showHook();

// ---- helpers (values.cpp)
std::string upper(std::string_view s);
// Whether a member name is `upperName` (given in capitals), without regard
// to case and without building a string: the cell-by-cell path asks often.
inline bool named(std::string_view member, std::string_view upperName) {
    if (member.size() != upperName.size()) return false;
    for (size_t i = 0; i < member.size(); ++i) {
        char c = member[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upperName[i]) return false;
    }
    return true;
}
// A sheet that could not be read as far as a call needed: the error with the
// file's name and the reason.
InvokeResult readFailed(const Workbook& wb, const std::exception& e);
// Runs a call that may read wb's sheets further; a sheet that turns out
// damaged on the way fails the call (readFailed).
template <typename F>
InvokeResult reading(const Workbook& wb, F&& call) {
    try {
        return call();
    } catch (const WorkbookError& e) {
        return readFailed(wb, e);
    } catch (const std::bad_alloc& e) {
        return readFailed(wb, e);
    }
}
InvokeResult notFound();
InvokeResult badCount();
InvokeResult badType();
// An exception with the text (UTF-8) and the server as its source.
InvokeResult failWith(const std::string& utf8Text);

// Argument conversions; false when the value is of no fitting kind.
bool toInt(const Variant& v, int64_t& out);
// The same for a row or column number, given as a whole number by almost
// every caller.
inline bool toIndex(const Variant& v, int64_t& out) {
    if (v.kind() == Variant::Kind::Integer) {
        out = v.integer();
        return true;
    }
    return v.isNumber() && toInt(v, out);
}
bool toBool(const Variant& v, bool& out);
bool toDouble(const Variant& v, double& out);

// Column letters ("A", "AK") to a number; 0 when not letters or too far.
uint32_t columnOfLetters(std::string_view s);
std::string lettersOfColumn(uint32_t c);
// "A1", "A1:C3", "A:C", "1:3" to a rectangle.
bool parseAddress(std::string_view addr, Rect& out);
std::string addressOf(const Rect& r);
// A field of pasted text that is a plain decimal number.
bool parsePlainNumber(const std::string& s, double& out);

// A cell's value as delivered (no value for nullptr). A text of the
// workbook's table is not copied when long: the value shares it (ASCII
// texts where the workbook keeps them, others in their converted form).
Variant cellValue(const std::shared_ptr<Book>& book, const Cell* c);
// Stores v at (row, col); returns an error text or "".
std::string storeValue(Workbook& wb, Sheet& sh, uint32_t row, uint32_t col, const Variant& v);
// Writes a never-saved workbook to a new file in the temporary folder.
std::string saveToTemp(const Workbook& wb);
bool hasExtension(const fs::path& p);
// Whether the last component of a DOS path has an extension.
bool dosHasExtension(const std::string& dosPath);

}  // namespace ole::srv
