// A worksheet served from its part as the part is read, once, forward.
//
// Asking for a row parses the part until a later row begins, keeping only
// the rows from the one before the asked row on; asking for an earlier row
// starts the part again. The checks are made as the rows come: a failure
// (damaged data, a limit, a formula without its result) is kept with the
// row it was met in and raised when that row or a later one is asked, so
// every row before it reads as it is in the file and none after it reads as
// empty. The used range takes a scan of the part that only notes where the
// cells are (the extent a sheet records for itself is not always true): a
// quick byte scan, or expat's where that one gives up (xlsx_scan.h); the
// values are read and checked by the one pass that serves them.
// Rows out of order (files must not have them) load the whole sheet into
// memory when they show before any cell was served, else they fail.
#include "platform/ole/xlsx_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/ole/xlsx_scan.h"

namespace ole::xl::xlsx {
namespace {

// Bounds on the rows held while a sheet streams.
constexpr uint64_t kMaxHeldTextBytes = 128ull << 20;
constexpr size_t kMaxHeldCellsInRow = 4 * size_t{kMaxCols};

class StreamedSheet : public CellSource, public CellSink {
public:
    StreamedSheet(Workbook& wb, Sheet& sheet, std::shared_ptr<BookFacts> facts, std::string part)
        : wb_(wb), sheet_(sheet), facts_(std::move(facts)), part_(std::move(part)) {}
    ~StreamedSheet() override { close(); }

    const Cell* find(uint32_t row, uint32_t col) override {
        if (memory_) return memory_->find(row, col);
        if (!started_ || row < floor_) restart();
        while (!eof_ && (rows_.empty() || rows_.back().row <= row)) {
            advance();
            if (memory_) return memory_->find(row, col);
            // Rows before the one above the asked row are not kept.
            while (rows_.size() > 1 && rows_.front().row + 1 < row) dropFront();
        }
        while (!rows_.empty() && rows_.front().row + 1 < row && (rows_.size() > 1 || eof_)) dropFront();
        if (error_ && row >= errorRow_) std::rethrow_exception(error_);
        answered_ = true;
        return lookup(row, col);
    }

    void loadAll(std::deque<Cell>& out) override {
        if (memory_) {
            out.assign(memory_->cells().begin(), memory_->cells().end());
            return;
        }
        close();
        rows_.clear();
        curRow_ = 0;
        started_ = false;  // should it fail, the next cell asked starts the part again
        StoreSink sink(wb_, &out, nullptr);
        parseWhole(sink);
    }

    void settleUsedRange() override {
        if (settled_ || memory_) return;
        SheetScan scan;
        bool quick;
        {
            PartReader in(*facts_->pkg, part_, opened_);
            opened_ = true;
            quick = quickScan([&](char* buf, size_t n) { return in.read(buf, n); }, charged_ + facts_->cellBudget,
                              readLimits().maxDepth, scan);
        }
        if (quick && scanCrossCheck()) crossCheck(scan);
        if (quick) {
            if (scan.cells > charged_) {
                facts_->cellBudget -= scan.cells - charged_;
                charged_ = scan.cells;
            }
        } else {
            PartReader in(*facts_->pkg, part_, true);
            scan = expatScan([&](char* buf, size_t n) { return in.read(buf, n); }, part_, facts_->cellBudget, charged_);
        }
        if (scan.disorderRow) {
            if (answered_)
                throw WorkbookError("the part " + part_ + ": " + disorderText(scan.disorderRow, scan.disorderAfter));
            return loadIntoMemory();
        }
        if (scan.used) {
            sheet_.extendUsed(scan.minRow, scan.minCol);
            sheet_.extendUsed(scan.maxRow, scan.maxCol);
        }
        settled_ = true;
    }

private:
    // The expat scan must find what the quick scan found.
    void crossCheck(const SheetScan& quick) {
        uint64_t budget = ~uint64_t{0}, charged = 0;
        PartReader in(*facts_->pkg, part_, true);
        SheetScan slow = expatScan([&](char* buf, size_t n) { return in.read(buf, n); }, part_, budget, charged);
        if (slow == quick) return;
        std::fprintf(stderr, "the quick scan of %s differs from the expat scan\n", part_.c_str());
        std::abort();
    }

    static std::string disorderText(uint32_t row, uint32_t after) {
        return "its rows are out of order: row " + std::to_string(row) + " follows row " + std::to_string(after);
    }

    struct Row {
        uint32_t row;
        std::vector<Cell> cells;         // by column once complete
        std::vector<std::string> texts;  // the cells' own texts
        uint64_t textBytes = 0;
    };

    void cell(Cell& c, std::string* text) override {
        if (c.row < lastRow_) {
            disorderRow_ = c.row;
            handler_->fail("its rows are out of order");
            return;
        }
        lastRow_ = c.row;
        if (++seen_ > charged_) {
            if (facts_->cellBudget == 0) throw WorkbookError("the workbook has too many cells");
            --facts_->cellBudget;
            charged_ = seen_;
        }
        if (rows_.empty() || c.row > rows_.back().row) {
            if (!rows_.empty()) complete(rows_.back());
            rows_.push_back(Row{c.row, {}, {}, 0});
        }
        Row& r = rows_.back();
        if (r.cells.size() >= kMaxHeldCellsInRow) throw WorkbookError("a row repeats its cells too often");
        if (text) {
            heldText_ += text->size();
            r.textBytes += text->size();
            if (heldText_ > kMaxHeldTextBytes) throw WorkbookError("a row holds too much text");
            c.bits = r.texts.size();
            c.reserved = 1;
            r.texts.push_back(std::move(*text));
        }
        r.cells.push_back(c);
    }

    // Cells by column; the last given for a column wins.
    static void complete(Row& r) {
        if (std::adjacent_find(r.cells.begin(), r.cells.end(),
                               [](const Cell& a, const Cell& b) { return a.col >= b.col; }) == r.cells.end())
            return;  // in column order already, as files have them
        std::stable_sort(r.cells.begin(), r.cells.end(),
                         [](const Cell& a, const Cell& b) { return a.col < b.col; });
        std::vector<Cell> out;
        out.reserve(r.cells.size());
        for (const Cell& c : r.cells) {
            if (!out.empty() && out.back().col == c.col) out.back() = c;
            else out.push_back(c);
        }
        r.cells.swap(out);
    }

    void dropFront() {
        floor_ = rows_.front().row + 1;
        heldText_ -= rows_.front().textBytes;
        if (curRow_ == rows_.front().row) curRow_ = 0;
        rows_.pop_front();
    }

    // The cell from the row asked last, through an index by column.
    const Cell* lookup(uint32_t row, uint32_t col) {
        if (row != curRow_) {
            curRow_ = row;
            cur_ = nullptr;
            auto at = std::lower_bound(rows_.begin(), rows_.end(), row,
                                       [](const Row& r, uint32_t k) { return r.row < k; });
            if (at == rows_.end() || at->row != row) return nullptr;
            cur_ = &*at;
            byColumn_.assign(cur_->cells.empty() ? 1 : cur_->cells.back().col + 1u, -1);
            for (size_t i = 0; i < cur_->cells.size(); ++i) byColumn_[cur_->cells[i].col] = static_cast<int32_t>(i);
        }
        if (!cur_ || col >= byColumn_.size() || byColumn_[col] < 0) return nullptr;
        out_ = cur_->cells[static_cast<size_t>(byColumn_[col])];
        if (out_.reserved) {
            wb_.transient = cur_->texts[out_.bits];
            out_.bits = Workbook::kTransientText;
            out_.reserved = 0;
        }
        return &out_;
    }

    void restart() {
        close();
        rows_.clear();
        floor_ = lastRow_ = curRow_ = 0;
        seen_ = heldText_ = 0;
        eof_ = false;
        error_ = nullptr;
        disorderRow_ = 0;
        started_ = true;
        cells_ = texts_ = ~uint64_t{0};  // counted by cell() instead
        handler_ = std::make_unique<SheetHandler>(*this, nullptr, *facts_, cells_, texts_);
        parser_ = makeParser(*handler_, false);
        try {
            reader_ = std::make_unique<PartReader>(*facts_->pkg, part_, opened_);
            opened_ = true;
        } catch (const std::exception&) {
            fail(0);
        }
    }

    // Parses the next piece of the part.
    void advance() {
        try {
            void* buf = XML_GetBuffer(parser_, kChunk);
            if (!buf) throw std::bad_alloc();
            size_t n = reader_->read(buf, kChunk);
            if (XML_ParseBuffer(parser_, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
                if (disorderRow_) return disorder();
                if (!handler_->uncomputed.empty()) {
                    error_ = std::make_exception_ptr(UncomputedFormulas(handler_->uncomputed));
                    errorRow_ = handler_->uncomputedRow;
                    return finish();
                }
                throw WorkbookError(parseFailure(parser_, *handler_, part_));
            }
            if (n == 0) finish();
        } catch (const std::exception&) {
            fail(std::max<uint32_t>(lastRow_, 1));
        }
    }

    // Keeps the failure being handled for the rows from `row` on.
    void fail(uint32_t row) {
        error_ = std::current_exception();
        errorRow_ = row;
        finish();
    }

    void disorder() {
        if (answered_) {
            error_ = std::make_exception_ptr(
                WorkbookError("the part " + part_ + ": " + disorderText(disorderRow_, lastRow_)));
            errorRow_ = 0;
            return finish();
        }
        try {
            loadIntoMemory();
        } catch (const std::exception&) {
            fail(0);  // the rows held were given up: none may read as empty
        }
    }

    // The whole sheet into memory, for rows out of order.
    void loadIntoMemory() {
        close();
        rows_.clear();
        curRow_ = 0;
        started_ = false;  // should it fail, the next cell asked starts the part again
        auto store = std::make_unique<CellStore>();
        StoreSink sink(wb_, nullptr, store.get());
        parseWhole(sink);
        store->finish();
        memory_ = std::move(store);
        settled_ = true;
    }

    // The whole part through sink, the used range made exact on the way.
    void parseWhole(CellSink& sink) {
        sheet_.used = false;
        SheetHandler h(sink, &sheet_, *facts_, facts_->cellBudget, facts_->stringBudget);
        try {
            parsePart(*facts_->pkg, part_, h, opened_, false);
        } catch (const WorkbookError&) {
            if (!h.uncomputed.empty()) throw UncomputedFormulas(h.uncomputed);
            throw;
        }
        opened_ = true;
    }

    void finish() {
        eof_ = true;
        if (!rows_.empty()) complete(rows_.back());
        close();
    }

    void close() {
        reader_.reset();
        if (parser_) XML_ParserFree(parser_);
        parser_ = nullptr;
        if (handler_) handler_->attach(nullptr);
    }

    static constexpr int kChunk = 1 << 16;
    Workbook& wb_;
    Sheet& sheet_;
    std::shared_ptr<BookFacts> facts_;
    std::string part_;
    bool started_ = false, eof_ = false, opened_ = false;
    bool settled_ = false, answered_ = false;
    std::deque<Row> rows_;
    uint32_t floor_ = 0;    // rows before it may have been dropped
    uint32_t lastRow_ = 0;  // the row of the last cell read
    uint32_t disorderRow_ = 0;
    uint64_t seen_ = 0, charged_ = 0;  // cells read in this pass; most counted against the budget
    uint64_t heldText_ = 0;
    uint64_t cells_ = 0, texts_ = 0;
    std::exception_ptr error_;
    uint32_t errorRow_ = 0;
    std::unique_ptr<SheetHandler> handler_;
    XML_Parser parser_ = nullptr;
    std::unique_ptr<PartReader> reader_;
    std::unique_ptr<CellStore> memory_;  // the sheet, when its rows come out of order
    uint32_t curRow_ = 0;
    const Row* cur_ = nullptr;
    std::vector<int32_t> byColumn_;
    Cell out_{};
};

}  // namespace

std::shared_ptr<CellSource> streamedSheet(Workbook& wb, Sheet& sheet, std::shared_ptr<BookFacts> facts,
                                          std::string part) {
    return std::make_shared<StreamedSheet>(wb, sheet, std::move(facts), std::move(part));
}

}  // namespace ole::xl::xlsx
