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
//
// The streaming pass (inflating, parsing, building the rows' cells) runs on
// a reader thread of the sheet's own, ahead of the rows asked, and hands the
// completed rows over through a bounded queue; the caller's thread keeps
// the rows asked, counts the cells against the workbook's budget and raises
// the failures. The thread starts with the first row or the used range
// asked (the scan runs meanwhile); it ends when the part ends or fails, and
// is stopped and joined when an earlier row is asked, the whole sheet is
// loaded, the sheet goes away, or a fifth sheet of the workbook starts
// reading ahead. Its failures cross over as exception_ptr only.
#include "platform/ole/xlsx_sheet.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "platform/ole/xlsx_scan.h"

namespace ole::xl::xlsx {
namespace {

// Bounds on the rows held while a sheet streams.
constexpr uint64_t kMaxHeldTextBytes = 128ull << 20;
constexpr size_t kMaxHeldCellsInRow = 4 * size_t{kMaxCols};
// The rows the reader thread may have ready, in rows and in bytes.
constexpr size_t kMaxQueuedRows = 4096;
constexpr uint64_t kMaxQueuedBytes = 16ull << 20;
constexpr size_t kChunk = 1 << 16;

struct Row {
    uint32_t row = 0;
    std::vector<Cell> cells;         // by column
    std::vector<std::string> texts;  // the cells' own texts
    uint64_t textBytes = 0;
    uint64_t given = 0;  // the cells the part gave, a column's repeats included
    uint64_t bytes() const { return cells.size() * sizeof(Cell) + textBytes + sizeof(Row); }
};

// Cells by column; the last given for a column wins.
void complete(Row& r) {
    if (std::adjacent_find(r.cells.begin(), r.cells.end(),
                           [](const Cell& a, const Cell& b) { return a.col >= b.col; }) == r.cells.end())
        return;  // in column order already, as files have them
    std::stable_sort(r.cells.begin(), r.cells.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
    std::vector<Cell> out;
    out.reserve(r.cells.size());
    for (const Cell& c : r.cells) {
        if (!out.empty() && out.back().col == c.col) out.back() = c;
        else out.push_back(c);
    }
    r.cells.swap(out);
}

// How a pass through the part ended.
struct End {
    bool reached = false;
    std::exception_ptr error;  // nullptr: the part's end
    uint32_t errorRow = 0;     // the rows from it on fail
    uint32_t disorderRow = 0, disorderAfter = 0;  // rows out of order instead
};

// One pass through the part on a thread of its own: the rows as the part
// gives them, completed, through a bounded queue. Everything it touches
// besides the queue is its own, or the workbook's facts that no one changes
// while sheets are read, or the package behind its lock.
class RowReader : private CellSink {
public:
    // Made on the caller's thread, so the handler takes the limits there.
    RowReader(std::shared_ptr<BookFacts> facts, std::string part)
        : facts_(std::move(facts)), part_(std::move(part)),
          handler_(*this, nullptr, *facts_, cells_, texts_) {
        thread_ = std::thread([this] { run(); });
    }
    ~RowReader() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        space_.notify_all();
        thread_.join();
    }
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Waits for rows or the end; moves the rows ready into out and returns
    // the end once it is reached and every row before it was taken.
    End take(std::deque<Row>& out) {
        std::unique_lock lock(m_);
        ready_.wait(lock, [&] { return !queue_.empty() || end_.reached; });
        for (Row& r : queue_) out.push_back(std::move(r));
        queue_.clear();
        queuedBytes_ = 0;
        End end = end_.reached ? end_ : End{};  // every row was queued before the end
        lock.unlock();
        space_.notify_all();
        return end;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "xlsx-rows");  // for profilers and debuggers
        End end;
        try {
            parse(end);
        } catch (const std::exception&) {
            end.error = std::current_exception();
            end.errorRow = opened_ ? std::max<uint32_t>(lastRow_, 1) : 0;
        }
        for (Row& r : done_) publish(std::move(r));
        if (building_) publish(std::move(current_));
        std::lock_guard lock(m_);
        end.reached = true;
        end_ = std::move(end);
        ready_.notify_all();
    }

    void parse(End& end) {
        PartReader part(*facts_->pkg, part_);
        opened_ = true;
        ReadAhead in(part);
        SheetHandler& h = handler_;
        XML_Parser p = makeParser(h, false);
        struct Freer {
            XML_Parser p;
            ~Freer() { XML_ParserFree(p); }
        } freer{p};
        for (;;) {
            void* buf = XML_GetBuffer(p, static_cast<int>(kChunk));
            if (!buf) throw std::bad_alloc();
            const size_t n = in.read(buf, kChunk);
            if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
                if (disorderRow_) {
                    end.disorderRow = disorderRow_;
                    end.disorderAfter = lastRow_;
                    return;
                }
                if (!h.uncomputed.empty()) {
                    end.error = std::make_exception_ptr(UncomputedFormulas(h.uncomputed));
                    end.errorRow = h.uncomputedRow;
                    return;
                }
                throw WorkbookError(parseFailure(p, h, part_));
            }
            if (n == 0) return;
            if (!flush()) return;  // stopped
        }
    }

    void cell(Cell& c, std::string* text) override {
        if (c.row < lastRow_) {
            disorderRow_ = c.row;
            handler_.fail("its rows are out of order");
            return;
        }
        lastRow_ = c.row;
        if (!building_ || c.row > current_.row) {
            if (building_) done_.push_back(std::move(current_));
            current_ = Row{};
            current_.row = c.row;
            current_.cells.reserve(widest_);
            building_ = true;
        }
        Row& r = current_;
        if (r.cells.size() >= kMaxHeldCellsInRow) throw WorkbookError("a row repeats its cells too often");
        ++r.given;
        if (text) {
            r.textBytes += text->size();
            if (r.textBytes > kMaxHeldTextBytes) throw WorkbookError("a row holds too much text");
            c.bits = r.texts.size();
            c.reserved = 1;
            r.texts.push_back(std::move(*text));
        }
        r.cells.push_back(c);
        widest_ = std::max(widest_, r.cells.size());
    }

    // Hands the rows completed so far over, waiting while the queue is full;
    // false when asked to stop.
    bool flush() {
        for (Row& r : done_) publish(std::move(r));
        done_.clear();
        std::lock_guard lock(m_);
        return !stop_;
    }

    void publish(Row&& r) {
        complete(r);
        std::unique_lock lock(m_);
        space_.wait(lock, [&] {
            return stop_ || queue_.empty() || (queue_.size() < kMaxQueuedRows && queuedBytes_ < kMaxQueuedBytes);
        });
        if (stop_) return;
        queuedBytes_ += r.bytes();
        queue_.push_back(std::move(r));
        const bool first = queue_.size() == 1;
        lock.unlock();
        if (first) ready_.notify_one();
    }

    const std::shared_ptr<BookFacts> facts_;
    const std::string part_;
    // The thread's own.
    uint64_t cells_ = ~uint64_t{0}, texts_ = ~uint64_t{0};  // counted where the rows are taken
    SheetHandler handler_;
    bool opened_ = false, building_ = false;
    uint32_t lastRow_ = 0, disorderRow_ = 0;
    Row current_;
    std::vector<Row> done_;
    size_t widest_ = 0;
    // Shared, under m_.
    std::mutex m_;
    std::condition_variable ready_, space_;
    std::vector<Row> queue_;
    uint64_t queuedBytes_ = 0;
    End end_;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

class StreamedSheet : public CellSource, private ReadingAhead {
public:
    StreamedSheet(Workbook& wb, Sheet& sheet, std::shared_ptr<BookFacts> facts, std::string part)
        : wb_(wb), sheet_(sheet), facts_(std::move(facts)), part_(std::move(part)) {}
    ~StreamedSheet() override { close(); }

    void stopReading() override {
        close();
        rows_.clear();
        curRow_ = 0;
        started_ = false;
    }

    const Cell* find(uint32_t row, uint32_t col) override {
        if (memory_) return memory_->find(row, col);
        if (!started_ || row < floor_) restart();
        while (!eof_ && (rows_.empty() || rows_.back().row < row)) {
            pull();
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
            PartReader part(*facts_->pkg, part_);
            if (!started_) restart();  // the rows stream while the scan runs
            ReadAhead in(part);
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
            PartReader part(*facts_->pkg, part_);
            ReadAhead in(part);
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
        PartReader in(*facts_->pkg, part_);
        SheetScan slow = expatScan([&](char* buf, size_t n) { return in.read(buf, n); }, part_, budget, charged);
        if (slow == quick) return;
        std::fprintf(stderr, "the quick scan of %s differs from the expat scan\n", part_.c_str());
        std::abort();
    }

    static std::string disorderText(uint32_t row, uint32_t after) {
        return "its rows are out of order: row " + std::to_string(row) + " follows row " + std::to_string(after);
    }

    // The next rows from the reader thread, each counted against the
    // budgets as it is taken; or the pass's end.
    void pull() {
        const size_t before = rows_.size();
        End end = reader_->take(rows_);
        for (size_t i = before; i < rows_.size(); ++i) {
            Row& r = rows_[i];
            const char* failure = nullptr;
            seen_ += r.given;
            if (seen_ > charged_) {
                const uint64_t more = seen_ - charged_;
                if (more > facts_->cellBudget) {
                    facts_->cellBudget = 0;
                    failure = "the workbook has too many cells";
                } else {
                    facts_->cellBudget -= more;
                    charged_ = seen_;
                }
            }
            heldText_ += r.textBytes;
            if (!failure && heldText_ > kMaxHeldTextBytes) failure = "a row holds too much text";
            if (failure) {
                const uint32_t at = r.row;
                heldText_ -= r.textBytes;
                rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i), rows_.end());
                return failAt(at, failure);
            }
        }
        if (!end.reached) return;
        if (end.disorderRow) {
            disorderRow_ = end.disorderRow;
            lastRow_ = end.disorderAfter;
            return disorder();
        }
        error_ = end.error;
        errorRow_ = end.errorRow;
        finish();
    }

    void failAt(uint32_t row, const std::string& what) {
        error_ = std::make_exception_ptr(WorkbookError("the part " + part_ + ": " + what));
        errorRow_ = row;
        finish();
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
        try {
            auto& live = facts_->readingAhead;
            if (live.size() >= BookFacts::kMaxReadingAhead) {
                ReadingAhead* oldest = live.front();
                oldest->stopReading();  // takes itself off the list
            }
            reader_ = std::make_unique<RowReader>(facts_, part_);
            live.push_back(this);
        } catch (const std::system_error&) {
            error_ = std::make_exception_ptr(WorkbookError("the part " + part_ + " cannot be read: no thread to read it"));
            errorRow_ = 0;
            finish();
        }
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
            error_ = std::current_exception();  // the rows held were given up: none may read as empty
            errorRow_ = 0;
            finish();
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
            parsePart(*facts_->pkg, part_, h, false);
        } catch (const WorkbookError&) {
            if (!h.uncomputed.empty()) throw UncomputedFormulas(h.uncomputed);
            throw;
        }
    }

    void finish() {
        eof_ = true;
        close();
    }

    void close() {
        if (!reader_) return;
        reader_.reset();
        auto& live = facts_->readingAhead;
        live.erase(std::remove(live.begin(), live.end(), static_cast<ReadingAhead*>(this)), live.end());
    }

    Workbook& wb_;
    Sheet& sheet_;
    std::shared_ptr<BookFacts> facts_;
    std::string part_;
    bool started_ = false, eof_ = false;
    bool settled_ = false, answered_ = false;
    std::deque<Row> rows_;
    uint32_t floor_ = 0;  // rows before it may have been dropped
    uint32_t lastRow_ = 0, disorderRow_ = 0;
    uint64_t seen_ = 0, charged_ = 0;  // cells read in this pass; most counted against the budget
    uint64_t heldText_ = 0;
    std::exception_ptr error_;
    uint32_t errorRow_ = 0;
    std::unique_ptr<RowReader> reader_;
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
