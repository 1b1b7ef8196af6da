// Worksheet and Worksheets objects of the spreadsheet server.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/ole/reader.h"
#include "platform/ole/server_p.h"
#include "platform/xbase/text.h"

namespace ole::srv {
namespace {

class SheetObj : public Dispatch {
public:
    explicit SheetObj(SheetRef ref) : ref_(std::move(ref)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        // Every member call, the Cells fast path included, runs inside reading() on this sheet's
        // workbook. The fast path takes only a non-Put call with exactly two arguments that
        // toIndex accepts, each within 1..kMaxRows or 1..kMaxCols. These bounds are checked before
        // the cast to uint32_t, so the cast never truncates. Any other call is matched by its
        // upper-cased name in dispatch.
        return reading(*ref_.book->wb, [&] {
            // Cells(row, column) with numbers: the path a sheet is read by.
            int64_t r, c;
            if (kind != InvokeKind::Put && args.size() == 2 && named(member, "CELLS") && toIndex(args[0], r) &&
                toIndex(args[1], c) && r >= 1 && c >= 1 && r <= kMaxRows && c <= kMaxCols) {
                // spareCell_ is passed to cellRange on every fast-path call, together with the
                // 1-based row and column.
                result = Variant(cellRange(ref_, static_cast<uint32_t>(r), static_cast<uint32_t>(c), spareCell_));
                return InvokeResult::ok();
            }
            return dispatch(upper(member), kind, args, result);
        });
    }

private:
    // Put (property assignment) is accepted only for NAME. Every other member is served as a Get
    // or a method call.
    InvokeResult dispatch(const std::string& m, InvokeKind kind, const Args& args, Variant& result) {
        Sheet& sh = ref_.sheet();
        if (kind == InvokeKind::Put) {
            if (m == "NAME") {
                if (args.size() != 1) return badCount();
            const Variant& v = args[0];
                // A valid name is non-empty text of at most 31 units of the Variant's own text,
                // measured before conversion to UTF-8, and holds none of [ ] : * ? / \. Any other
                // value fails without touching the sheet.
                if (!v.isText() || v.text().empty() || v.text().size() > 31 ||
                    v.text().find_first_of("[]:*?/\\") != std::string::npos)
                    return failWith("That sheet name is not valid");
                sh.name = v.textToUtf8();
                return InvokeResult::ok();
            }
            return notFound();
        }
        if (m == "NAME") { result = Variant::textFromUtf8(sh.name); return InvokeResult::ok(); }
        // ref_.index is 0-based and the exposed Index is 1-based, so the first sheet reports 1.
        if (m == "INDEX") { result = Variant(static_cast<int64_t>(ref_.index + 1)); return InvokeResult::ok(); }
        if (m == "CELLS") {
            if (args.empty()) {
                result = Variant(makeRange(ref_, Rect{1, 1, kMaxRows, kMaxCols}));
                return InvokeResult::ok();
            }
            // A Cells call with arguments that the fast path in invoke refused goes to a
            // whole-sheet range's CELLS member as a Get. Such a call has the wrong argument count,
            // non-numeric indices or out-of-range indices, and that range member handles it.
            return forward("CELLS", args, result);
        }
        if (m == "RANGE") {
            if (args.empty() || args.size() > 2) return badCount();
            Rect r;
            if (!rectOf(args[0], r)) return failWith("The range address is not valid");
            if (args.size() == 2) {
                Rect r2;
                if (!rectOf(args[1], r2)) return failWith("The range address is not valid");
                // Two addresses give their bounding box. For example, "B5" and "D2" give rows 2..5
                // and columns 2..4, that is B2:D5.
                r = Rect{std::min(r.r1, r2.r1), std::min(r.c1, r2.c1), std::max(r.r2, r2.r2), std::max(r.c2, r2.c2)};
            }
            result = Variant(makeRange(ref_, r));
            return InvokeResult::ok();
        }
        if (m == "COLUMNS" || m == "ROWS") {
            bool rows = m == "ROWS";
            RangeMode mode = rows ? RangeMode::Rows : RangeMode::Columns;
            if (args.empty()) {
                result = Variant(makeRange(ref_, Rect{1, 1, kMaxRows, kMaxCols}, mode));
                return InvokeResult::ok();
            }
            Rect r{1, 1, kMaxRows, kMaxCols};
            int64_t i;
            if (args[0].isText()) {
                std::string a = args[0].text();
                // A lone part is doubled so parseAddress sees a pair. "C" becomes "C:C" for
                // Columns, and "3" becomes "3:3" for Rows.
                if (a.find(':') == std::string::npos) a += ":" + a;
                if (!parseAddress(a, r)) return failWith("The range address is not valid");
                // The parsed rectangle must span whole rows or whole columns to match the member.
                // So "A1", read as "A1:A1", fails for both.
                if (rows ? !r.wholeRows() : !r.wholeColumns()) return failWith("The range address is not valid");
            } else if (toInt(args[0], i)) {
                // A numeric index is 1-based and limited to the sheet's row or column count. It
                // narrows the whole-sheet rectangle to that single row or column.
                if (i < 1 || static_cast<uint64_t>(i) > (rows ? kMaxRows : kMaxCols))
                    return failWith("The index is outside the sheet");
                if (rows) r.r1 = r.r2 = static_cast<uint32_t>(i);
                else r.c1 = r.c2 = static_cast<uint32_t>(i);
            } else {
                return badType();
            }
            result = Variant(makeRange(ref_, r, mode));
            return InvokeResult::ok();
        }
        if (m == "USEDRANGE") { result = Variant(makeRange(ref_, sh.usedRange())); return InvokeResult::ok(); }
        if (m == "PASTE") return paste(args);
        if (m == "ACTIVATE" || m == "SELECT") {
            // Activate and Select do the same thing: they make this sheet the book's active sheet
            // and then make its book the application's active one.
            ref_.book->wb->activeSheet = ref_.index;
            ref_.app->activate(ref_.book);
            return InvokeResult::ok();
        }
        if (m == "PARENT") { result = Variant(makeWorkbook(ref_.app, ref_.book)); return InvokeResult::ok(); }
        return notFound();
    }

    bool rectOf(const Variant& v, Rect& r) {
        // Text is read as an address such as "A1:C3". Any other value must be a range object that
        // rangeRect can measure.
        if (v.isText()) return parseAddress(v.text(), r);
        return rangeRect(v, r);
    }

    InvokeResult forward(const char* member, const Args& args, Variant& result) {
        // Builds a whole-sheet range and calls the named member on it as a Get.
        return makeRange(ref_, Rect{1, 1, kMaxRows, kMaxCols})->invoke(member, InvokeKind::Get, args, result);
    }

    // Clipboard text, tab-separated and one line a row, into the cells from
    // the destination (or the selection) on. A field that reads as a plain
    // number becomes a number unless its cell is formatted as text ("@");
    // empty fields leave their cells alone.
    InvokeResult paste(const Args& args) {
        Sheet& sh = ref_.sheet();
        Workbook& wb = *ref_.book->wb;
        // The destination defaults to the sheet's selection. Only its top-left corner (r1, c1) is
        // used, because the pasted text decides the size.
        Rect dest = sh.selection;
        // An argument of the Empty kind counts as no argument.
        if (!args.empty() && !args[0].isEmpty() && !rectOf(args[0], dest)) return badType();
        std::optional<std::string> text;
        // With no hook installed, text stays nullopt and the paste fails.
        if (ClipboardTextHook hook = clipboardHook()) text = hook();
        if (!text) return failWith("Paste method of Worksheet class failed: the clipboard holds no text");
        uint32_t row = dest.r1;
        size_t pos = 0;
        const std::string& t = *text;
        while (pos < t.size()) {
            size_t eol = t.find_first_of("\r\n", pos);
            std::string line = t.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            pos = eol == std::string::npos ? t.size() : eol + 1;
            // Lines may end in "\r\n", "\r" or "\n", and a "\r\n" pair ends only one line. A final
            // line break adds no empty row, because the loop ends when pos reaches the text's end.
            if (eol != std::string::npos && t[eol] == '\r' && pos < t.size() && t[pos] == '\n') ++pos;
            // The fit checks run while writing, so rows and cells written before a failure stay
            // written.
            if (row > kMaxRows) return failWith("The pasted text does not fit on the sheet");
            uint32_t col = dest.c1;
            size_t fs = 0;
            // The bound uses <= so the field after the last tab is visited, even when it is empty.
            // For example, "1\t\tx" writes a number in column c1, leaves c1+1 alone and writes
            // text "x" in column c1+2.
            while (fs <= line.size()) {
                size_t tab = line.find('\t', fs);
                std::string field = line.substr(fs, tab == std::string::npos ? std::string::npos : tab - fs);
                if (!field.empty()) {
                    // The column limit is checked only for non-empty fields, so trailing empty
                    // fields past the last column do not fail.
                    if (col > kMaxCols) return failWith("The pasted text does not fit on the sheet");
                    double d;
                    bool asText = sh.numberFormatAt(row, col) == "@";
                    if (!asText && parsePlainNumber(field, d))
                        sh.cells.set(Cell::ofNumber(row, col, CellKind::Number, d));
                    else if (utf8Length(field) > kMaxTextChars)
                        return failWith("a cell holds at most 32767 characters");
                    else
                        sh.cells.set(Cell::ofBits(row, col, CellKind::Text, wb.addString(field)));
                    // Only cells actually written grow the used range.
                    sh.extendUsed(row, col);
                }
                if (tab == std::string::npos) break;
                fs = tab + 1;
                ++col;
            }
            ++row;
        }
        return InvokeResult::ok();
    }

    SheetRef ref_;
    std::shared_ptr<Dispatch> spareCell_;
};


// SheetsObj serves a book's Worksheets collection. It has no settable properties, so every Put
// fails as not found.
class SheetsObj : public Dispatch {
public:
    SheetsObj(std::shared_ptr<App> app, std::shared_ptr<Book> book) : app_(std::move(app)), book_(std::move(book)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        if (kind == InvokeKind::Put) return notFound();
        std::string m = upper(member);
        auto& sheets = book_->wb->sheets;
        if (m == "COUNT") { result = Variant(static_cast<int64_t>(sheets.size())); return InvokeResult::ok(); }
        if (m == "ITEM") {
            if (args.size() != 1) return badCount();
            return item(args[0], result);
        }
        if (m == "ADD") {
            auto sh = std::make_unique<Sheet>();
            std::string name;
            // The search starts at count+1 and skips names already used, compared
            // case-insensitively. For example, with Sheet1 and Sheet3 present (count 2), it tries
            // Sheet3, finds it taken, and uses Sheet4.
            for (int n = static_cast<int>(sheets.size()) + 1;; ++n) {
                name = "Sheet" + std::to_string(n);
                bool taken = false;
                for (auto& s : sheets) taken = taken || upper(s->name) == upper(name);
                if (!taken) break;
            }
            sh->name = name;
            sheets.push_back(std::move(sh));
            // The new sheet is appended last and becomes the book's active sheet.
            book_->wb->activeSheet = sheets.size() - 1;
            result = Variant(makeSheet(SheetRef{app_, book_, sheets.size() - 1}));
            return InvokeResult::ok();
        }
        return notFound();
    }

    InvokeResult item(const Variant& key, Variant& result) {
        auto& sheets = book_->wb->sheets;
        int64_t i;
        // A text key is matched case-insensitively, and the first sheet with that name wins.
        if (key.isText()) {
            std::string want = upper(key.textToUtf8());
            for (size_t k = 0; k < sheets.size(); ++k)
                if (upper(sheets[k]->name) == want) {
                    result = Variant(makeSheet(SheetRef{app_, book_, k}));
                    return InvokeResult::ok();
                }
            return failWith("Subscript out of range: no sheet is named \"" + key.textToUtf8() + "\"");
        }
        // Numeric keys are 1-based and converted by toInt. So 1.6 rounds to sheet 2, and logical
        // True becomes -1, which is out of range.
        if (!toInt(key, i)) return badType();
        if (i < 1 || static_cast<size_t>(i) > sheets.size()) return failWith("Subscript out of range");
        result = Variant(makeSheet(SheetRef{app_, book_, static_cast<size_t>(i - 1)}));
        return InvokeResult::ok();
    }

private:
    std::shared_ptr<App> app_;
    std::shared_ptr<Book> book_;
};

}  // namespace

// Wraps a SheetRef in a new SheetObj for callers outside this file.
std::shared_ptr<Dispatch> makeSheet(SheetRef ref) { return std::make_shared<SheetObj>(std::move(ref)); }

std::shared_ptr<Dispatch> makeSheets(std::shared_ptr<App> app, std::shared_ptr<Book> book) {
    return std::make_shared<SheetsObj>(std::move(app), std::move(book));
}
}  // namespace ole::srv
