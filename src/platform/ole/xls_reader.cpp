// xls (BIFF) reading through FreeXL. FreeXL reads BIFF8 workbooks in their
// compound document and hands back dates and date-times (both date systems)
// as text, which is turned back into automation date serials here.
//
// FreeXL can crash or hang on a damaged file, so it runs in a child
// process that sends the workbook back through a pipe; a child that dies,
// hangs or sends something that does not add up makes the workbook
// unreadable with a clear message, and the program goes on.
#include <freexl.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/ole/biff_extras.h"
#include "platform/ole/reader.h"
#include "platform/xbase/date.h"

namespace ole::xl {
namespace {

std::string freexlMessage(int rc) {
    switch (rc) {
    case FREEXL_FILE_NOT_FOUND: return "the file cannot be read";
    case FREEXL_INSUFFICIENT_MEMORY: return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: return "its compound document header is damaged";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return "its compound document is damaged";
    case FREEXL_BIFF_INVALID_BOF: return "its workbook stream is damaged or of an unsupported BIFF version";
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "its table of texts is damaged";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "it holds no workbook stream (an encrypted or non-spreadsheet document)";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET: return "its texts are in a code page that cannot be read";
    case FREEXL_ILLEGAL_RK_VALUE: return "a number in it is damaged";
    case FREEXL_CRAFTED_FILE: return "it is severely damaged (possibly crafted)";
    default: return "it cannot be read (FreeXL error " + std::to_string(rc) + ")";
    }
}

struct Handle {
    const void* h = nullptr;
    ~Handle() {
        if (h) freexl_close(h);
    }
};

int parseFixed(const char* s, int len) {
    int v = 0;
    for (int i = 0; i < len; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" to an automation serial.
bool serialFromText(const char* s, double& out) {
    size_t n = s ? std::strlen(s) : 0;
    double days = 0, secs = 0;
    const char* t = s;
    if (n >= 10 && s[4] == '-' && s[7] == '-') {
        int y = parseFixed(s, 4), m = parseFixed(s + 5, 2), d = parseFixed(s + 8, 2);
        xbase::Date date = xbase::Date::fromYmd(y, m, d);
        if (date.isEmpty()) return false;
        days = date.julian() - kSerialEpochJulian;
        if (n == 10) {
            out = days;
            return true;
        }
        if (n < 19) return false;
        t = s + 11;
    } else if (n != 8) {
        return false;
    }
    int h = parseFixed(t, 2), mi = parseFixed(t + 3, 2), se = parseFixed(t + 6, 2);
    if (h < 0 || mi < 0 || se < 0) return false;
    secs = h * 3600.0 + mi * 60.0 + se;
    out = days + secs / 86400.0;
    return true;
}

// Formula results, logical and error cells, and the active sheet.
void applyExtras(Workbook& wb, const BiffExtras& x) {
    if (!x.ok) return;
    // The sheets are paired by name when FreeXL lists other sheets than the
    // worksheets (charts), else by position.
    auto extrasOf = [&](size_t s) -> const BiffExtras::SheetExtras* {
        if (x.sheets.size() == wb.sheets.size()) return &x.sheets[s];
        for (const auto& e : x.sheets)
            if (!e.name.empty() && e.name == wb.sheets[s]->name) return &e;
        return nullptr;
    };
    for (size_t s = 0; s < wb.sheets.size(); ++s) {
        const BiffExtras::SheetExtras* e = extrasOf(s);
        if (!e) continue;
        Sheet& sh = *wb.sheets[s];
        std::vector<Cell> add;
        for (Cell c : e->cells) {
            if (c.row > kMaxRows || c.col > kMaxCols) continue;
            if (c.reserved == 0 && sh.cells.find(c.row, c.col)) continue;
            if (c.kind == CellKind::Text) c.bits = wb.addString(e->texts.at(c.bits));
            c.reserved = 0;
            add.push_back(c);
        }
        // Appended after FreeXL's cells, so they win where both have one.
        for (const Cell& c : add) {
            sh.cells.append(c);
            sh.extendUsed(c.row, c.col);
        }
        sh.cells.finish();
        if (x.activeSheet < x.sheets.size() && e == &x.sheets[x.activeSheet]) wb.activeSheet = s;
    }
}

}  // namespace

// The reading itself, in the child process (see readXls).
std::unique_ptr<Workbook> readXlsHere(const std::string& path, bool rawStream) {
    Handle h;
    int rc = freexl_open(path.c_str(), &h.h);
    if (rc != FREEXL_OK) {
        if (rawStream) throw WorkbookError("it is a workbook of an old BIFF version that is not supported");
        throw WorkbookError(freexlMessage(rc));
    }
    // FreeXL gives no handle, without saying why, for workbooks it cannot
    // take (some BIFF5 files, some code pages, obfuscated ones).
    if (!h.h) throw WorkbookError("it is a kind of xls workbook that cannot be read (FreeXL refuses it)");
    unsigned int info = 0;
    if (freexl_get_info(h.h, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        throw WorkbookError("it is protected by a password");
    unsigned int sheets = 0;
    if (freexl_get_info(h.h, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0)
        throw WorkbookError("it holds no worksheet");

    auto wb = std::make_unique<Workbook>();
    const uint64_t cellLimit = readLimits().maxCells;
    uint64_t cellCount = 0;
    for (unsigned int s = 0; s < sheets; ++s) {
        auto sheet = std::make_unique<Sheet>();
        const char* name = nullptr;
        if (freexl_get_worksheet_name(h.h, static_cast<unsigned short>(s), &name) == FREEXL_OK && name)
            sheet->name = name;
        rc = freexl_select_active_worksheet(h.h, static_cast<unsigned short>(s));
        if (rc != FREEXL_OK) throw WorkbookError(freexlMessage(rc));
        unsigned int rows = 0;
        unsigned short cols = 0;
        rc = freexl_worksheet_dimensions(h.h, &rows, &cols);
        if (rc != FREEXL_OK) throw WorkbookError(freexlMessage(rc));
        if (rows > kMaxRows || cols > kMaxCols) throw WorkbookError("a sheet is larger than the grid");
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                rc = freexl_get_cell_value(h.h, r, c, &v);
                if (rc != FREEXL_OK) throw WorkbookError(freexlMessage(rc));
                uint32_t row = r + 1, col = c + 1u;
                Cell cell;
                double serial;
                switch (v.type) {
                case FREEXL_CELL_INT:
                    cell = Cell::ofNumber(row, col, CellKind::Number, v.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    cell = Cell::ofNumber(row, col, CellKind::Number, v.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT: {
                    std::string text = v.value.text_value ? v.value.text_value : "";
                    if (utf8Length(text) > kMaxTextChars) throw WorkbookError("a text is longer than 32767 characters");
                    cell = Cell::ofBits(row, col, CellKind::Text, wb->addString(std::move(text)));
                    break;
                }
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    if (!serialFromText(v.value.text_value, serial)) continue;
                    cell = Cell::ofNumber(row, col, CellKind::Date, serial);
                    break;
                default: continue;  // no value
                }
                if (++cellCount > cellLimit) throw WorkbookError("the workbook has too many cells");
                sheet->cells.append(cell);
                sheet->extendUsed(row, col);
            }
        }
        sheet->cells.finish();
        wb->sheets.push_back(std::move(sheet));
    }
    wb->activeSheet = 0;
    applyExtras(*wb, scanBiffExtras(path));
    return wb;
}

namespace {

// ---- the child's answer ---------------------------------------------------
//
// "OLEX", then u32 status: 0 and the workbook, or 1 and a message.
// Workbook: u32 active sheet, u64 texts (each u32 length and bytes), u32
// sheets (each: name, u8 used, u32 min row, max row, min column, max
// column, u64 cells of 16 bytes).

class Out {
public:
    explicit Out(int fd) : fd_(fd) {}
    ~Out() { flush(); }
    void bytes(const void* p, size_t n) {
        const char* c = static_cast<const char*>(p);
        buf_.insert(buf_.end(), c, c + n);
        if (buf_.size() >= (1 << 16)) flush();
    }
    template <typename T> void put(T v) { bytes(&v, sizeof v); }
    void text(const std::string& s) {
        put(static_cast<uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    void flush() {
        size_t done = 0;
        while (done < buf_.size()) {
            ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(3);
            done += static_cast<size_t>(n);
        }
        buf_.clear();
    }

private:
    int fd_;
    std::vector<char> buf_;
};

void sendWorkbook(Out& out, const Workbook& wb) {
    out.bytes("OLEX", 4);
    out.put(uint32_t{0});
    out.put(static_cast<uint32_t>(wb.activeSheet));
    out.put(static_cast<uint64_t>(wb.strings.size()));
    for (const std::string& t : wb.strings) out.text(t);
    out.put(static_cast<uint32_t>(wb.sheets.size()));
    for (const auto& sh : wb.sheets) {
        out.text(sh->name);
        out.put(static_cast<uint8_t>(sh->used));
        out.put(sh->minRow);
        out.put(sh->maxRow);
        out.put(sh->minCol);
        out.put(sh->maxCol);
        const auto& cells = sh->cells.cells();
        out.put(static_cast<uint64_t>(cells.size()));
        for (const Cell& c : cells) out.put(c);
    }
}

class In {
public:
    explicit In(const std::string& data) : d_(data) {}
    void bytes(void* p, size_t n) {
        if (n > d_.size() - at_) bad();
        std::memcpy(p, d_.data() + at_, n);
        at_ += n;
    }
    template <typename T> T get() {
        T v;
        bytes(&v, sizeof v);
        return v;
    }
    std::string text() {
        uint32_t n = get<uint32_t>();
        if (n > d_.size() - at_) bad();
        std::string s = d_.substr(at_, n);
        at_ += n;
        return s;
    }
    size_t left() const { return d_.size() - at_; }
    [[noreturn]] static void bad() { throw WorkbookError("its reader gave an answer that does not add up"); }

private:
    const std::string& d_;
    size_t at_ = 0;
};

std::unique_ptr<Workbook> receiveWorkbook(const std::string& data) {
    In in(data);
    char magic[4];
    in.bytes(magic, 4);
    if (std::memcmp(magic, "OLEX", 4) != 0) In::bad();
    if (in.get<uint32_t>() != 0) throw WorkbookError(in.text());
    auto wb = std::make_unique<Workbook>();
    wb->activeSheet = in.get<uint32_t>();
    uint64_t texts = in.get<uint64_t>();
    if (texts > in.left() / 4) In::bad();
    for (uint64_t i = 0; i < texts; ++i) wb->strings.push_back(in.text());
    uint32_t sheets = in.get<uint32_t>();
    if (sheets == 0 || sheets > in.left()) In::bad();
    for (uint32_t s = 0; s < sheets; ++s) {
        auto sh = std::make_unique<Sheet>();
        sh->name = in.text();
        sh->used = in.get<uint8_t>() != 0;
        sh->minRow = in.get<uint32_t>();
        sh->maxRow = in.get<uint32_t>();
        sh->minCol = in.get<uint32_t>();
        sh->maxCol = in.get<uint32_t>();
        if (sh->used && (sh->minRow < 1 || sh->minRow > sh->maxRow || sh->maxRow > kMaxRows || sh->minCol < 1 ||
                         sh->minCol > sh->maxCol || sh->maxCol > kMaxCols))
            In::bad();
        uint64_t n = in.get<uint64_t>();
        if (n > in.left() / sizeof(Cell)) In::bad();
        for (uint64_t i = 0; i < n; ++i) {
            Cell c = in.get<Cell>();
            if (c.row < 1 || c.row > kMaxRows || c.col < 1 || c.col > kMaxCols ||
                static_cast<uint8_t>(c.kind) > static_cast<uint8_t>(CellKind::Error) ||
                (c.kind == CellKind::Text && c.bits >= texts))
                In::bad();
            sh->cells.append(c);
        }
        sh->cells.finish();
        wb->sheets.push_back(std::move(sh));
    }
    if (wb->activeSheet >= wb->sheets.size()) wb->activeSheet = 0;
    return wb;
}

// How long the reader may go without sending anything.
constexpr int kQuietMillis = 120'000;

}  // namespace

std::unique_ptr<Workbook> readXls(const std::string& path, bool rawStream) {
    int fds[2];
    if (::pipe(fds) != 0) throw WorkbookError("no process can be started to read it");
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw WorkbookError("no process can be started to read it");
    }
    if (pid == 0) {
        ::close(fds[0]);
        {
            Out out(fds[1]);
            try {
                sendWorkbook(out, *readXlsHere(path, rawStream));
            } catch (const std::exception& e) {
                out.bytes("OLEX", 4);
                out.put(uint32_t{1});
                const bool ours = dynamic_cast<const WorkbookError*>(&e) != nullptr;
                out.text(ours ? e.what() : dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : "it cannot be read");
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string data;
    bool tooLarge = false, quiet = false;
    const uint64_t limit = readLimits().maxTotalBytes;
    std::vector<char> buf(1 << 16);
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        int r = ::poll(&p, 1, kQuietMillis);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            quiet = true;
            break;
        }
        ssize_t n = ::read(fds[0], buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (data.size() + static_cast<size_t>(n) > limit) {
            tooLarge = true;
            break;
        }
        data.append(buf.data(), static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (quiet || tooLarge) ::kill(pid, SIGKILL);
    // A child reaped elsewhere (ECHILD) leaves status 0: the answer's own
    // checks then tell whether it is whole.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (quiet) throw WorkbookError("its reader stopped answering (the file is damaged)");
    if (tooLarge) throw WorkbookError("the workbook is too large");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw WorkbookError("it is damaged: its reader failed on it");
    return receiveWorkbook(data);
}

}  // namespace ole::xl
