// Range, Font and Border objects of the spreadsheet server.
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

// Font of a range. Setting a property appends one format operation covering the whole range.
// Reading one looks only at the range's top-left cell, and an unset font name or size reads as
// Calibri or 11.
class FontObj : public Dispatch {
public:
    FontObj(SheetRef ref, Rect r) : ref_(std::move(ref)), rect_(r) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        Sheet& sh = ref_.sheet();
        if (kind == InvokeKind::Put) {
            if (args.size() != 1) return badCount();
            const Variant& v = args[0];
            FormatOp op{};
            op.rect = rect_;
            if (m == "BOLD") {
                bool b;
                if (!toBool(v, b)) return badType();
                op.what = FormatOp::Bold;
                op.value = b;
            } else if (m == "NAME") {
                if (!v.isText()) return badType();
                op.what = FormatOp::FontName;
                op.text = v.textToUtf8();
            } else if (m == "SIZE") {
                double d;
                // Sizes outside 1 to 409 are refused as a wrong type, with nothing recorded.
                if (!toDouble(v, d) || d < 1 || d > 409) return badType();
                op.what = FormatOp::FontSize;
                op.number = d;
            } else {
                return notFound();
            }
            sh.formats.push_back(std::move(op));
            return InvokeResult::ok();
        }
        Style st = sh.styleAt(rect_.r1, rect_.c1);
        if (m == "BOLD") result = Variant(st.bold);
        else if (m == "NAME") result = Variant::textFromUtf8(st.fontName.empty() ? "Calibri" : st.fontName);
        else if (m == "SIZE") result = Variant(st.fontSize > 0 ? st.fontSize : 11.0);
        else return notFound();
        return InvokeResult::ok();
    }

private:
    SheetRef ref_;
    Rect rect_;
};

// One edge of a range's borders, the edge chosen through Borders(edge) or Item(edge). LineStyle
// and Weight both set a single line code. Each keeps the other's share of the current line: with a
// medium line, LineStyle -4115 gives medium dashed; with a dashed line, Weight -4138 also gives
// medium dashed.
class BorderObj : public Dispatch {
public:
    BorderObj(SheetRef ref, Rect r, int edge) : ref_(std::move(ref)), rect_(r), edge_(edge) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        if (kind != InvokeKind::Put) {
            // Any line reads back as LineStyle 1, so a dotted or double line is reported the same
            // as a continuous one.
            if (m == "LINESTYLE") result = Variant(current() ? 1 : -4142);
            else if (m == "WEIGHT") result = Variant(weightOf(current()));
            else if (m == "ITEM") {
                int64_t e;
                // A missing or non-integer edge index is reported as a wrong argument count.
                if (args.size() != 1 || !toInt(args[0], e)) return badCount();
                result = Variant(std::make_shared<BorderObj>(ref_, rect_, static_cast<int>(e)));
            } else return notFound();
            return InvokeResult::ok();
        }
        int64_t v;
        if (args.size() != 1) return badCount();
        if (!toInt(args[0], v)) return badType();
        uint8_t cur = current(), line;
        if (m == "WEIGHT") {
            switch (v) {
            case 1: line = LXW_BORDER_HAIR; break;
            case 2: line = cur == LXW_BORDER_MEDIUM_DASHED ? LXW_BORDER_DASHED : LXW_BORDER_THIN; break;
            case -4138: line = cur == LXW_BORDER_DASHED ? LXW_BORDER_MEDIUM_DASHED : LXW_BORDER_MEDIUM; break;
            case 4: line = LXW_BORDER_THICK; break;
            default: return badType();
            }
        } else if (m == "LINESTYLE") {
            switch (v) {
            case -4142: line = LXW_BORDER_NONE; break;
            case 1:
                // Continuous keeps the weight of a current solid line (thin, medium, thick or
                // hair). Any other current line, none included, becomes thin.
                line = (cur == LXW_BORDER_THIN || cur == LXW_BORDER_MEDIUM || cur == LXW_BORDER_THICK ||
                        cur == LXW_BORDER_HAIR) ? cur : static_cast<uint8_t>(LXW_BORDER_THIN);
                break;
            case -4115: line = cur == LXW_BORDER_MEDIUM ? LXW_BORDER_MEDIUM_DASHED : LXW_BORDER_DASHED; break;
            case -4118: line = LXW_BORDER_DOTTED; break;
            case -4119: line = LXW_BORDER_DOUBLE; break;
            case 4: line = LXW_BORDER_DASH_DOT; break;
            case 5: line = LXW_BORDER_DASH_DOT_DOT; break;
            case 13: line = LXW_BORDER_SLANT_DASH_DOT; break;
            default: return badType();
            }
        } else if (m == "COLOR" || m == "COLORINDEX" || m == "THEMECOLOR" || m == "TINTANDSHADE") {
            // Colour settings are accepted but nothing is recorded.
            return InvokeResult::ok();  // lines are drawn in the automatic colour
        } else {
            return notFound();
        }
        FormatOp op{};
        op.what = FormatOp::Border;
        op.rect = rect_;
        op.edge = edge_;
        op.value = line;
        ref_.sheet().formats.push_back(std::move(op));
        return InvokeResult::ok();
    }

private:
    // Line codes held in Style's edges and in a border FormatOp's value. Code 10 is not used here.
    enum : uint8_t {
        LXW_BORDER_NONE = 0, LXW_BORDER_THIN = 1, LXW_BORDER_MEDIUM = 2, LXW_BORDER_DASHED = 3,
        LXW_BORDER_DOTTED = 4, LXW_BORDER_THICK = 5, LXW_BORDER_DOUBLE = 6, LXW_BORDER_HAIR = 7,
        LXW_BORDER_MEDIUM_DASHED = 8, LXW_BORDER_DASH_DOT = 9, LXW_BORDER_DASH_DOT_DOT = 11,
        LXW_BORDER_SLANT_DASH_DOT = 13,
    };
    // Any line without a weight of its own, none included, reads as weight 2.
    static int weightOf(uint8_t line) {
        switch (line) {
        case LXW_BORDER_HAIR: return 1;
        case LXW_BORDER_MEDIUM: case LXW_BORDER_MEDIUM_DASHED: return -4138;
        case LXW_BORDER_THICK: return 4;
        default: return 2;
        }
    }
    // Reads the line at the cell that carries the edge: the top row for top, the bottom row for
    // bottom and the right column for right. Any other edge, inside edges and EdgeAll included,
    // reads the bottom line of the top-left cell.
    uint8_t current() const {
        Style s;
        switch (edge_) {
        case EdgeTop: s = ref_.sheet().styleAt(rect_.r1, rect_.c1); return s.top;
        case EdgeBottom: s = ref_.sheet().styleAt(rect_.r2, rect_.c1); return s.bottom;
        case EdgeLeft: s = ref_.sheet().styleAt(rect_.r1, rect_.c1); return s.left;
        case EdgeRight: s = ref_.sheet().styleAt(rect_.r1, rect_.c2); return s.right;
        default: s = ref_.sheet().styleAt(rect_.r1, rect_.c1); return s.bottom;
        }
    }
    SheetRef ref_;
    Rect rect_;
    int edge_;
};

// A rectangle of a sheet. Its mode tells whether it was reached through Rows, Columns or as cells,
// which changes what Count and a one-argument Item mean.
class RangeObj : public Dispatch {
public:
    RangeObj(SheetRef ref, Rect r, RangeMode mode) : ref_(std::move(ref)), rect_(r), mode_(mode) {}
    const Rect& rect() const { return rect_; }
    // Lets cellRange point a reused object at another cell instead of making a new one.
    void moveTo(const Rect& r) { rect_ = r; }

    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        // Reading one cell's Value is checked before the member name is uppercased, so reading a
        // sheet cell by cell takes the shortest path.
        return reading(*ref_.book->wb, [&] {
            // A single cell's value: the path a sheet is read by, cell by cell.
            if (kind != InvokeKind::Put && args.empty() && rect_.r1 == rect_.r2 && rect_.c1 == rect_.c2 &&
                (named(member, "VALUE") || named(member, "VALUE2"))) {
                result = cellValue(ref_.book, ref_.sheet().cells.find(rect_.r1, rect_.c1));
                return InvokeResult::ok();
            }
            return dispatch(upper(member), kind, args, result);
        });
    }

private:
    InvokeResult dispatch(const std::string& m, InvokeKind kind, const Args& args, Variant& result) {
        Sheet& sh = ref_.sheet();
        if (kind == InvokeKind::Put) {
            if (args.size() != 1) return badCount();
            const Variant& v = args[0];
            if (m == "VALUE" || m == "VALUE2" || m == "FORMULA") return putValue(v);
            if (m == "COLUMNWIDTH") {
                double w;
                if (!toDouble(v, w)) return badType();
                if (w < 0 || w > 255) return failWith("Unable to set the ColumnWidth property: the width must be from 0 to 255");
                // Sets the width of every column the range spans; rows play no part.
                for (uint32_t c = rect_.c1; c <= rect_.c2; ++c) sh.columnWidths[c] = w;
                return InvokeResult::ok();
            }
            if (m == "NUMBERFORMAT" || m == "NUMBERFORMATLOCAL") {
                if (!v.isText()) return badType();
                std::string f = v.textToUtf8();
                // "General", in any case, is stored as the empty format, which numberFormatAt and
                // the getter read back as General.
                if (upper(f) == "GENERAL") f.clear();
                pushFormat(FormatOp::NumberFormat, 0, f);
                return InvokeResult::ok();
            }
            if (m == "VERTICALALIGNMENT" || m == "HORIZONTALALIGNMENT") {
                int64_t a;
                if (!toInt(v, a)) return badType();
                // The two member names differ in their first letter.
                bool vertical = m[0] == 'V';
                int id = vertical ? verticalId(a) : horizontalId(a);
                if (id < 0) return badType();
                pushFormat(vertical ? FormatOp::VAlign : FormatOp::HAlign, id, "");
                return InvokeResult::ok();
            }
            // Accepted so that callers do not fail, but nothing is stored.
            if (m == "WRAPTEXT" || m == "ROWHEIGHT") return InvokeResult::ok();
            return notFound();
        }

        if (m == "VALUE" || m == "VALUE2") return getValue(result);
        if (m == "TEXT") {  // the text of a text cell, a number in General format, else ""
            const Cell* c = sh.cells.find(rect_.r1, rect_.c1);
            result = Variant(std::string());
            if (c && c->kind == CellKind::Text) {
                result = cellValue(ref_.book, c);
            } else if (c && c->kind == CellKind::Number) {
                char buf[40];
                // %.10G gives up to ten significant digits: 0.1+0.2 shows as "0.3" and 1e12 as
                // "1E+12". Other kinds of cell give "".
                std::snprintf(buf, sizeof buf, "%.10G", c->number());
                result = Variant(std::string(buf));
            }
            return InvokeResult::ok();
        }
        // Rows and Columns count whole rows or columns, and cells count rows × columns. A count
        // above 0x7FFFFFFF, such as every cell of an entire column range, is returned as a double.
        if (m == "COUNT") {
            uint64_t n = mode_ == RangeMode::Rows ? rect_.rows()
                       : mode_ == RangeMode::Columns ? rect_.cols()
                       : uint64_t{rect_.rows()} * rect_.cols();
            result = n <= 0x7FFFFFFF ? Variant(static_cast<int64_t>(n)) : Variant(static_cast<double>(n));
            return InvokeResult::ok();
        }
        if (m == "COUNTLARGE") {
            result = Variant(static_cast<double>(uint64_t{rect_.rows()} * rect_.cols()));
            return InvokeResult::ok();
        }
        if (m == "ROW") { result = Variant(static_cast<int64_t>(rect_.r1)); return InvokeResult::ok(); }
        if (m == "COLUMN") { result = Variant(static_cast<int64_t>(rect_.c1)); return InvokeResult::ok(); }
        if (m == "ADDRESS") { result = Variant(addressOf(rect_)); return InvokeResult::ok(); }
        if (m == "ROWS" || m == "COLUMNS") {
            bool rows = m == "ROWS";
            if (args.empty()) {
                result = Variant(makeRange(ref_, rect_, rows ? RangeMode::Rows : RangeMode::Columns));
                return InvokeResult::ok();
            }
            int64_t i;
            if (!toInt(args[0], i)) return badType();
            uint64_t limit = rows ? kMaxRows : kMaxCols;
            uint64_t base = rows ? rect_.r1 : rect_.c1;
            // The index counts from the range's first row or column and may run past the range but
            // not past the sheet: a range starting at row 5 gives Rows(3) = row 7.
            if (i < 1 || base + static_cast<uint64_t>(i) - 1 > limit) return failWith("The index is outside the sheet");
            Rect r = rect_;
            if (rows) r.r1 = r.r2 = static_cast<uint32_t>(base + i - 1);
            else r.c1 = r.c2 = static_cast<uint32_t>(base + i - 1);
            result = Variant(makeRange(ref_, r, rows ? RangeMode::Rows : RangeMode::Columns));
            return InvokeResult::ok();
        }
        if (m == "CELLS" || m == "ITEM") {
            if (args.empty()) { result = Variant(makeRange(ref_, rect_)); return InvokeResult::ok(); }
            int64_t r, c = 1;
            if (!toInt(args[0], r)) return badType();
            if (args.size() > 1 && !columnArg(args[1], c)) return badType();
            // A single index on a Rows or Columns range picks the i-th row or column of it. The
            // sheet limits are checked after the index is applied.
            if (args.size() == 1 && mode_ != RangeMode::Cells) {
                // Rows(…)(i) / Columns(…)(i): the i-th row or column.
                Rect sub = rect_;
                if (mode_ == RangeMode::Rows) sub.r1 = sub.r2 = static_cast<uint32_t>(rect_.r1 + r - 1);
                else sub.c1 = sub.c2 = static_cast<uint32_t>(rect_.c1 + r - 1);
                if (r < 1 || sub.r2 > kMaxRows || sub.c2 > kMaxCols) return failWith("The index is outside the sheet");
                result = Variant(makeRange(ref_, sub, mode_));
                return InvokeResult::ok();
            }
            // A single index on a cell range counts row by row. In a two-column range, Cells(5)
            // gives r = 3 and c = 1, i.e. the third row, first column.
            if (args.size() == 1 && r >= 1) {
                // Cells(i): the i-th cell, row by row.
                c = (r - 1) % rect_.cols() + 1;
                r = (r - 1) / rect_.cols() + 1;
            }
            // Row and column count from the range's top-left cell and may lie outside the range,
            // but not outside the sheet.
            int64_t row = rect_.r1 + r - 1, col = rect_.c1 + c - 1;
            if (r < 1 || c < 1 || row > kMaxRows || col > kMaxCols)
                return failWith("The cell reference is outside the sheet");
            result = Variant(makeRange(ref_, Rect{static_cast<uint32_t>(row), static_cast<uint32_t>(col),
                                                  static_cast<uint32_t>(row), static_cast<uint32_t>(col)}));
            return InvokeResult::ok();
        }
        if (m == "ENTIRECOLUMN") {
            result = Variant(makeRange(ref_, Rect{1, rect_.c1, kMaxRows, rect_.c2}, RangeMode::Columns));
            return InvokeResult::ok();
        }
        if (m == "ENTIREROW") {
            result = Variant(makeRange(ref_, Rect{rect_.r1, 1, rect_.r2, kMaxCols}, RangeMode::Rows));
            return InvokeResult::ok();
        }
        if (m == "FONT") { result = Variant(std::make_shared<FontObj>(ref_, rect_)); return InvokeResult::ok(); }
        if (m == "BORDERS") {
            int64_t edge = EdgeAll;
            if (!args.empty() && !toInt(args[0], edge)) return badType();
            // Without an argument the object covers all edges. Otherwise only edges from EdgeLeft
            // to InsideHorizontal are accepted.
            if (edge != EdgeAll && (edge < EdgeLeft || edge > InsideHorizontal)) return failWith("Unable to get the Borders property");
            result = Variant(std::make_shared<BorderObj>(ref_, rect_, static_cast<int>(edge)));
            return InvokeResult::ok();
        }
        if (m == "AUTOFIT") { autoFit(); result = Variant(true); return InvokeResult::ok(); }
        if (m == "COLUMNWIDTH") {
            auto it = sh.columnWidths.find(rect_.c1);
            result = Variant(it != sh.columnWidths.end() ? it->second : kDefaultColumnWidth);
            return InvokeResult::ok();
        }
        if (m == "NUMBERFORMAT" || m == "NUMBERFORMATLOCAL") {
            std::string f = sh.numberFormatAt(rect_.r1, rect_.c1);
            result = Variant::textFromUtf8(f.empty() ? "General" : f);
            return InvokeResult::ok();
        }
        // Selecting records the selection, makes this sheet the workbook's active sheet and
        // activates the workbook.
        if (m == "SELECT" || m == "ACTIVATE") {
            sh.selection = rect_;
            ref_.book->wb->activeSheet = ref_.index;
            ref_.app->activate(ref_.book);
            result = Variant(true);
            return InvokeResult::ok();
        }
        if (m == "WORKSHEET" || m == "PARENT") { result = Variant(makeSheet(ref_)); return InvokeResult::ok(); }
        // The positions are gathered first and erased afterwards, because erasing changes the
        // store being iterated. Formats and column widths are left as they are.
        if (m == "CLEAR" || m == "CLEARCONTENTS") {
            std::vector<std::pair<uint32_t, uint32_t>> gone;
            for (const Cell& c : sh.cells.cells())
                if (rect_.contains(c.row, c.col)) gone.emplace_back(c.row, c.col);
            for (auto [r, c] : gone) sh.cells.erase(r, c);
            return InvokeResult::ok();
        }
        return notFound();
    }

    // Maps the automation alignment constants to the ids stored in VAlign and HAlign formats. Any
    // other value gives -1, which the caller refuses as a wrong type.
    static int verticalId(int64_t a) {
        switch (a) {
        case -4160: return 8;   // top
        case -4108: return 10;  // centre
        case -4107: return 9;   // bottom
        case -4130: return 11;  // justify
        case -4117: return 12;  // distributed
        default: return -1;
        }
    }
    static int horizontalId(int64_t a) {
        switch (a) {
        case 1: return 0;       // general
        case -4131: return 1;   // left
        case -4108: return 2;   // centre
        case -4152: return 3;   // right
        case 5: return 4;       // fill
        case -4130: return 5;   // justify
        case 7: return 6;       // centre across selection
        case -4117: return 7;   // distributed
        default: return -1;
        }
    }
    // Column letters such as "C" give 3. Text that is not column letters is tried as a number.
    static bool columnArg(const Variant& v, int64_t& c) {
        if (v.isText()) {
            uint32_t n = columnOfLetters(v.text());
            if (n) { c = n; return true; }
        }
        return toInt(v, c);
    }

    void pushFormat(FormatOp::What what, int value, const std::string& text) {
        FormatOp op{};
        op.what = what;
        op.rect = rect_;
        op.value = value;
        op.text = text;
        ref_.sheet().formats.push_back(std::move(op));
    }

    // A range of more than one cell gives a rows × cols array filled in row-major order, with
    // empty positions left as default Variants. It walks the sheet's stored cells rather than
    // every position, and stops once the range's texts add up to more than kMaxArrayTextBytes.
    InvokeResult getValue(Variant& result) {
        const Workbook& wb = *ref_.book->wb;
        const Sheet& sh = ref_.sheet();
        if (rect_.rows() == 1 && rect_.cols() == 1) {
            result = cellValue(ref_.book, sh.cells.find(rect_.r1, rect_.c1));
            return InvokeResult::ok();
        }
        uint64_t n = uint64_t{rect_.rows()} * rect_.cols();
        if (n > kMaxArrayCells) return failWith("The range is too large to be read at once");
        VariantArray a;
        a.rows = static_cast<int>(rect_.rows());
        a.cols = static_cast<int>(rect_.cols());
        a.items.resize(n);
        uint64_t textBytes = 0;  // one text in many cells is copied into each
        for (const Cell& c : sh.cells.cells())
            if (rect_.contains(c.row, c.col)) {
                if (c.kind == CellKind::Text) textBytes += wb.stringAt(c.bits).size();
                if (textBytes > kMaxArrayTextBytes) return failWith("The range is too large to be read at once");
                a.items[uint64_t{c.row - rect_.r1} * rect_.cols() + (c.col - rect_.c1)] = cellValue(ref_.book, &c);
            }
        result = Variant(std::move(a));
        return InvokeResult::ok();
    }

    // An array writes only where it overlaps the range: extra array items are ignored, and cells
    // of the range outside the array are left unchanged. A single value fills every cell of the
    // range. The first failing cell stops the write, and the cells already written stay.
    InvokeResult putValue(const Variant& v) {
        Workbook& wb = *ref_.book->wb;
        Sheet& sh = ref_.sheet();
        if (v.isObject()) return badType();
        uint64_t n = uint64_t{rect_.rows()} * rect_.cols();
        if (const VariantArray* a = v.array()) {
            for (uint32_t r = 0; r < rect_.rows() && r < static_cast<uint32_t>(a->rows); ++r)
                for (uint32_t c = 0; c < rect_.cols() && c < static_cast<uint32_t>(a->cols); ++c) {
                    std::string err = storeValue(wb, sh, rect_.r1 + r, rect_.c1 + c,
                                                 a->items[uint64_t{r} * static_cast<uint32_t>(a->cols) + c]);
                    if (!err.empty()) return failWith(err);
                }
            return InvokeResult::ok();
        }
        if (n > kMaxArrayCells) return failWith("The range is too large to be filled at once");
        for (uint32_t r = rect_.r1; r <= rect_.r2; ++r)
            for (uint32_t c = rect_.c1; c <= rect_.c2; ++c) {
                std::string err = storeValue(wb, sh, r, c, v);
                if (!err.empty()) return failWith(err);
            }
        return InvokeResult::ok();
    }

    // Each column of the range gets the width of its longest text, counted
    // in characters (the column-width unit: the width of one digit of the
    // standard font). A column without content keeps its width.
    void autoFit() {
        Sheet& sh = ref_.sheet();
        const Workbook& wb = *ref_.book->wb;
        std::map<uint32_t, size_t> widest;
        for (const Cell& c : sh.cells.cells())
            if (rect_.contains(c.row, c.col)) {
                size_t& w = widest[c.col];
                w = std::max(w, displayWidth(wb, c));
            }
        for (const auto& [col, w] : widest)
            if (w > 0) sh.columnWidths[col] = std::min<double>(static_cast<double>(w), 255.0);
    }

    SheetRef ref_;
    Rect rect_;
    RangeMode mode_;
};


}  // namespace

std::shared_ptr<Dispatch> makeRange(SheetRef ref, Rect r, RangeMode mode) {
    return std::make_shared<RangeObj>(std::move(ref), r, mode);
}

// The spare object is reused only when the caller's spare pointer is its only holder, so a range
// handed out earlier and still held elsewhere is never moved.
std::shared_ptr<Dispatch> cellRange(const SheetRef& ref, uint32_t row, uint32_t col,
                                    std::shared_ptr<Dispatch>& spare) {
    const Rect r{row, col, row, col};
    if (spare && spare.use_count() == 1) {
        static_cast<RangeObj&>(*spare).moveTo(r);
        return spare;
    }
    spare = std::make_shared<RangeObj>(ref, r, RangeMode::Cells);
    return spare;
}

// Gives false for any value that is not a range object made by this file.
bool rangeRect(const Variant& v, Rect& out) {
    auto obj = std::dynamic_pointer_cast<RangeObj>(v.object());
    if (!obj) return false;
    out = obj->rect();
    return true;
}
}  // namespace ole::srv
