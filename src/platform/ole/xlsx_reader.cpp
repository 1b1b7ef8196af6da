// xlsx reading: the parts of the package are streamed out of the zip
// archive (libzip) into expat chunk by chunk, so a sheet never sits in
// memory as XML. Both the transitional and the strict namespaces are read:
// elements and attributes are matched by local name.
//
// Safety: a DOCTYPE (and so any entity declaration) ends the parse; every
// part's real uncompressed size is counted against the limits while it is
// read, whatever the archive claims; part names from relationships are
// resolved inside the package only.
#include <zip.h>
#include <expat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/ole/reader.h"
#include "platform/xbase/date.h"
#include "platform/xbase/text.h"

namespace ole::xl {
namespace {

std::mutex gLimitsMutex;
ReadLimits gLimits;

std::string lower(std::string_view s) { return xbase::lowerAZ(s); }

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// ---- text helpers ---------------------------------------------------------

using xbase::appendUtf8;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads "_xHHHH_" at s[i]; returns the UTF-16 unit or -1.
int escapeAt(const std::string& s, size_t i) {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        int h = hexValue(s[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Decodes the "_xHHHH_" escapes that OOXML uses for characters XML cannot
// carry (a CR as _x000D_, a literal "_x" as _x005F_x...).
std::string unescapeOoxml(const std::string& s) {
    if (s.find("_x") == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        int u = escapeAt(s, i);
        if (u < 0) {
            out += s[i++];
            continue;
        }
        i += 7;
        uint32_t cp = static_cast<uint32_t>(u);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            int lo = escapeAt(s, i);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
                i += 7;
            } else {
                cp = '?';
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = '?';
        }
        appendUtf8(out, cp);
    }
    return out;
}

// "A1" -> row 1, column 1. Returns false for anything else.
bool parseCellRef(std::string_view ref, uint32_t& row, uint32_t& col) {
    size_t i = 0;
    uint64_t c = 0, r = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        c = c * 26 + static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        if (c > kMaxCols) return false;
        ++i;
    }
    if (i == 0 || i == ref.size()) return false;
    for (; i < ref.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(ref[i]))) return false;
        r = r * 10 + static_cast<uint64_t>(ref[i] - '0');
        if (r > kMaxRows) return false;
    }
    if (r == 0) return false;
    row = static_cast<uint32_t>(r);
    col = static_cast<uint32_t>(c);
    return true;
}

bool parseUInt(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool parseDouble(std::string_view s, double& out) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

// ISO 8601 date, date-time or time of day, as cells of type "d" hold them,
// to an automation date serial.
bool parseIsoDate(std::string_view s, double& serial) {
    auto num = [&](size_t pos, size_t len, int& v) {
        if (pos + len > s.size()) return false;
        v = 0;
        for (size_t k = pos; k < pos + len; ++k) {
            if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
            v = v * 10 + (s[k] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    double frac = 0;
    size_t i = 0;
    double days = 0;
    bool haveDate = false;
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d)) return false;
        xbase::Date date = xbase::Date::fromYmd(y, mo, d);
        if (date.isEmpty()) return false;
        days = date.julian() - kSerialEpochJulian;
        haveDate = true;
        i = 10;
        if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) ++i;
        else if (i == s.size()) { serial = days; return true; }
        else return false;
    }
    if (!num(i, 2, h) || i + 2 >= s.size() || s[i + 2] != ':' || !num(i + 3, 2, mi)) return false;
    i += 5;
    if (i < s.size() && s[i] == ':') {
        if (!num(i + 1, 2, sec)) return false;
        i += 3;
        if (i < s.size() && s[i] == '.') {
            double scale = 0.1;
            for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
                frac += (s[i] - '0') * scale;
                scale /= 10;
            }
        }
    }
    // A zone designator is ignored: the sheet shows local wall time.
    if (h > 24 || mi > 59 || sec > 60) return false;
    double t = (h * 3600.0 + mi * 60.0 + sec + frac) / 86400.0;
    serial = (haveDate ? days : 0) + t;
    return true;
}

int32_t errorCodeOf(std::string_view text) {
    struct E { const char* t; int code; };
    static const E kErrors[] = {
        {"#NULL!", 2000}, {"#DIV/0!", 2007}, {"#VALUE!", 2015}, {"#REF!", 2023},
        {"#NAME?", 2029}, {"#NUM!", 2036},   {"#N/A", 2042},    {"#GETTING_DATA", 2043},
        {"#SPILL!", 2045}, {"#CONNECT!", 2046}, {"#BLOCKED!", 2047}, {"#UNKNOWN!", 2048},
        {"#FIELD!", 2049}, {"#CALC!", 2050},
    };
    int code = 2042;  // an error the reader does not know reads as #N/A
    for (const E& e : kErrors)
        if (text == e.t) code = e.code;
    return static_cast<int32_t>(0x800A0000u | static_cast<uint32_t>(code));
}

// ---- the archive ----------------------------------------------------------

class Package {
public:
    Package(const std::string& path, const ReadLimits& limits) : limits_(limits) {
        int err = 0;
        za_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
        if (!za_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            std::string msg = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw WorkbookError("it is not a readable zip archive (" + msg + ")");
        }
        zip_int64_t n = zip_get_num_entries(za_, 0);
        if (n < 0 || static_cast<uint64_t>(n) > limits_.maxEntries)
            throw WorkbookError("the archive has too many entries");
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(za_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            if (!name) continue;
            std::string key = lower(name);
            std::replace(key.begin(), key.end(), '\\', '/');
            while (!key.empty() && key.front() == '/') key.erase(0, 1);
            index_.emplace(key, static_cast<zip_uint64_t>(i));
        }
    }
    ~Package() {
        if (za_) zip_discard(za_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const std::string& part) const { return index_.count(lower(part)) > 0; }

    // Streams one part through `sink(data, len)`; returns false when the
    // package has no such part.
    // again: a part read before, whose bytes were counted then.
    template <typename Sink>
    bool read(const std::string& part, Sink&& sink, bool again = false) {
        auto it = index_.find(lower(part));
        if (it == index_.end()) return false;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za_, it->second, 0, &st) != 0)
            throw WorkbookError("the part " + part + " cannot be read");
        if ((st.valid & ZIP_STAT_SIZE) && st.size > limits_.maxEntryBytes)
            throw WorkbookError("the part " + part + " is too large");
        uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        zip_file_t* f = zip_fopen_index(za_, it->second, 0);
        if (!f)
            throw WorkbookError("the part " + part + " cannot be read (" +
                                std::string(zip_strerror(za_)) + ")");
        struct Closer {
            zip_file_t* f;
            ~Closer() { zip_fclose(f); }
        } closer{f};
        std::vector<char> buf(1 << 16);
        uint64_t got = 0;
        for (;;) {
            zip_int64_t n = zip_fread(f, buf.data(), buf.size());
            if (n < 0)
                throw WorkbookError("the part " + part + " is damaged (" +
                                    std::string(zip_file_strerror(f)) + ")");
            if (n == 0) break;
            got += static_cast<uint64_t>(n);
            if (!again) total_ += static_cast<uint64_t>(n);
            if (got > limits_.maxEntryBytes) throw WorkbookError("the part " + part + " is too large");
            if (total_ > limits_.maxTotalBytes) throw WorkbookError("the workbook is too large");
            if (got > limits_.ratioFloor && got / std::max<uint64_t>(compressed, 1) > limits_.maxRatio)
                throw WorkbookError("the part " + part +
                                    " expands far beyond its compressed size (a zip bomb)");
            sink(buf.data(), static_cast<size_t>(n));
        }
        sink(nullptr, 0);  // end of data
        return true;
    }

    // Opens a part read before for reading it again; nullptr when it cannot.
    zip_file_t* open(const std::string& part) {
        auto it = index_.find(lower(part));
        return it == index_.end() ? nullptr : zip_fopen_index(za_, it->second, 0);
    }

private:
    const ReadLimits& limits_;
    zip_t* za_ = nullptr;
    std::unordered_map<std::string, zip_uint64_t> index_;
    uint64_t total_ = 0;
};

// ---- XML ------------------------------------------------------------------

constexpr char kNsSep = '\x01';

std::string_view localName(const char* name) {
    const char* p = std::strrchr(name, kNsSep);
    return p ? std::string_view(p + 1) : std::string_view(name);
}

std::string_view nsOf(const char* name) {
    const char* p = std::strrchr(name, kNsSep);
    return p ? std::string_view(name, static_cast<size_t>(p - name)) : std::string_view();
}

// An attribute by local name; with relNs, only one in a relationships namespace.
const char* attr(const char** attrs, std::string_view local, bool relNs = false) {
    for (const char** a = attrs; *a; a += 2) {
        if (localName(a[0]) != local) continue;
        std::string_view ns = nsOf(a[0]);
        if (relNs ? endsWith(ns, "/relationships") : ns.empty()) return a[1];
    }
    return nullptr;
}

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view local, const char** attrs) = 0;
    virtual void end(std::string_view local) = 0;
    virtual void text(const char*, int) {}

    // Stops the parse with a message (thrown once expat has returned).
    void fail(std::string msg) {
        if (error_.empty()) error_ = std::move(msg);
        if (parser_) XML_StopParser(parser_, XML_FALSE);
    }
    const std::string& error() const { return error_; }
    void attach(XML_Parser p) { parser_ = p; }
    int depth = 0;

private:
    std::string error_;
    XML_Parser parser_ = nullptr;
};

// No exception may cross expat's C frames: a handler's failure stops the
// parse instead.
template <typename F>
void guarded(XmlHandler* h, F&& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        h->fail("out of memory");
    } catch (const std::exception& e) {
        h->fail(e.what());
    }
}

void XMLCALL onStart(void* ud, const char* name, const char** attrs) {
    auto* h = static_cast<XmlHandler*>(ud);
    if (!h->error().empty()) return;
    if (++h->depth > gLimits.maxDepth) {
        h->fail("its XML is nested too deeply");
        return;
    }
    guarded(h, [&] { h->start(localName(name), attrs); });
}

void XMLCALL onEnd(void* ud, const char* name) {
    auto* h = static_cast<XmlHandler*>(ud);
    if (!h->error().empty()) return;
    --h->depth;
    guarded(h, [&] { h->end(localName(name)); });
}

void XMLCALL onText(void* ud, const char* s, int len) {
    auto* h = static_cast<XmlHandler*>(ud);
    if (h->error().empty()) guarded(h, [&] { h->text(s, len); });
}

void XMLCALL onDoctype(void* ud, const char*, const char*, const char*, int) {
    static_cast<XmlHandler*>(ud)->fail("its XML carries a document type declaration, which is refused");
}

void XMLCALL onEntity(void* ud, const char*, int, const char*, int, const char*, const char*,
                      const char*, const char*) {
    static_cast<XmlHandler*>(ud)->fail("its XML declares entities, which is refused");
}

// A parser that reports to h and refuses DTDs.
XML_Parser makeParser(XmlHandler& h) {
    XML_Parser p = XML_ParserCreateNS(nullptr, kNsSep);
    if (!p) throw WorkbookError("out of memory");
    XML_SetUserData(p, &h);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    XML_SetStartDoctypeDeclHandler(p, onDoctype);
    XML_SetEntityDeclHandler(p, onEntity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    h.attach(p);
    return p;
}

// Parses one part; returns false when the package does not have it.
bool parsePart(Package& pkg, const std::string& part, XmlHandler& h, bool again = false) {
    XML_Parser p = makeParser(h);
    struct Freer {
        XML_Parser p;
        ~Freer() { XML_ParserFree(p); }
    } freer{p};
    bool stopped = false;
    bool found = pkg.read(part, [&](const char* data, size_t len) {
        if (stopped) return;
        if (XML_Parse(p, data, static_cast<int>(len), data == nullptr) != XML_STATUS_OK) {
            stopped = true;
            if (!h.error().empty()) throw WorkbookError("the part " + part + ": " + h.error());
            throw WorkbookError("the part " + part + " is not well-formed XML (" +
                                XML_ErrorString(XML_GetErrorCode(p)) + " at line " +
                                std::to_string(XML_GetCurrentLineNumber(p)) + ")");
        }
    }, again);
    if (!h.error().empty()) throw WorkbookError("the part " + part + ": " + h.error());
    return found;
}

// ---- part names -----------------------------------------------------------

std::string folderOf(const std::string& part) {
    size_t p = part.rfind('/');
    return p == std::string::npos ? std::string() : part.substr(0, p + 1);
}

// A relationship target resolved against the folder of its source part;
// a target outside the package is refused.
std::string resolveTarget(const std::string& baseFolder, std::string target) {
    std::replace(target.begin(), target.end(), '\\', '/');
    std::string full = (!target.empty() && target[0] == '/') ? target.substr(1) : baseFolder + target;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        std::string seg = full.substr(start, end - start);
        if (seg == "..") {
            if (parts.empty()) throw WorkbookError("a relationship points outside the package");
            parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& s : parts) out += (out.empty() ? "" : "/") + s;
    return out;
}

std::string relsPartOf(const std::string& part) {
    return folderOf(part) + "_rels/" + part.substr(folderOf(part).size()) + ".rels";
}

struct Relationship {
    std::string type;    // last segment of the type URI ("worksheet")
    std::string target;  // resolved part name
};

class RelsHandler : public XmlHandler {
public:
    explicit RelsHandler(std::string base) : base_(std::move(base)) {}
    std::map<std::string, Relationship> rels;  // by Id
    void start(std::string_view local, const char** a) override {
        if (local != "Relationship") return;
        const char* id = attr(a, "Id");
        const char* type = attr(a, "Type");
        const char* target = attr(a, "Target");
        const char* mode = attr(a, "TargetMode");
        if (!id || !type || !target) return;
        if (mode && lower(mode) == "external") return;
        std::string t = type;
        size_t slash = t.rfind('/');
        Relationship r;
        r.type = lower(slash == std::string::npos ? t : t.substr(slash + 1));
        r.target = resolveTarget(base_, target);
        rels.emplace(id, std::move(r));
    }
    void end(std::string_view) override {}

private:
    std::string base_;
};

std::map<std::string, Relationship> readRels(Package& pkg, const std::string& part) {
    RelsHandler h(folderOf(part));
    parsePart(pkg, relsPartOf(part), h);
    return h.rels;
}

// ---- workbook.xml ---------------------------------------------------------

struct SheetEntry {
    std::string name;
    std::string relId;
};

class WorkbookHandler : public XmlHandler {
public:
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    size_t activeTab = 0;
    void start(std::string_view local, const char** a) override {
        if (local == "workbookPr") {
            if (const char* v = attr(a, "date1904")) date1904 = (lower(v) == "1" || lower(v) == "true");
        } else if (local == "workbookView" && !sawView_) {
            sawView_ = true;
            uint64_t n;
            if (const char* v = attr(a, "activeTab"); v && parseUInt(v, n)) activeTab = n;
        } else if (local == "sheet") {
            SheetEntry e;
            if (const char* v = attr(a, "name")) e.name = v;
            if (const char* v = attr(a, "id", true)) e.relId = v;
            if (sheets.size() > 100000) return fail("it lists too many sheets");
            sheets.push_back(std::move(e));
        }
    }
    void end(std::string_view) override {}

private:
    bool sawView_ = false;
};

// ---- styles.xml -----------------------------------------------------------

class StylesHandler : public XmlHandler {
public:
    std::vector<int> xfNumFmt;
    std::map<int, std::string> customFormats;
    void start(std::string_view local, const char** a) override {
        if (local == "numFmt") {
            uint64_t id;
            const char* v = attr(a, "numFmtId");
            const char* code = attr(a, "formatCode");
            if (v && code && parseUInt(v, id) && id < 100000) customFormats[static_cast<int>(id)] = code;
        } else if (local == "cellXfs") {
            inCellXfs_ = true;
        } else if (local == "xf" && inCellXfs_) {
            if (xfNumFmt.size() > 1'000'000) return fail("it defines too many cell formats");
            uint64_t id = 0;
            const char* v = attr(a, "numFmtId");
            if (!v || !parseUInt(v, id) || id > 100000) id = 0;
            xfNumFmt.push_back(static_cast<int>(id));
        }
    }
    void end(std::string_view local) override {
        if (local == "cellXfs") inCellXfs_ = false;
    }

    std::vector<bool> dateStyles() const {
        std::vector<bool> out(xfNumFmt.size());
        for (size_t i = 0; i < xfNumFmt.size(); ++i) {
            int id = xfNumFmt[i];
            auto it = customFormats.find(id);
            out[i] = it != customFormats.end() ? isDateFormatCode(it->second) : isDateFormatId(id);
        }
        return out;
    }

private:
    bool inCellXfs_ = false;
};

// ---- text accumulation shared by strings and inline cells -----------------

// Collects the text of a string item (<si> or <is>): plain <t>, or the <t>
// of its runs; phonetic runs (<rPh>) are left out.
class TextCollector {
public:
    void reset() {
        text_.clear();
        inT_ = false;
        inPhonetic_ = 0;
    }
    void start(std::string_view local) {
        if (local == "rPh") ++inPhonetic_;
        else if (local == "t" && inPhonetic_ == 0) inT_ = true;
    }
    void end(std::string_view local) {
        if (local == "rPh" && inPhonetic_ > 0) --inPhonetic_;
        else if (local == "t") inT_ = false;
    }
    // Returns false when the text grows too long.
    bool text(const char* s, int len) {
        if (!inT_) return true;
        text_.append(s, static_cast<size_t>(len));
        return text_.size() <= kMaxTextChars * 4 + 64;
    }
    std::string take(bool& tooLong) {
        std::string out = unescapeOoxml(text_);
        tooLong = utf8Length(out) > kMaxTextChars;
        return out;
    }

private:
    std::string text_;
    bool inT_ = false;
    int inPhonetic_ = 0;
};

// ---- sharedStrings.xml ----------------------------------------------------

class SharedStringsHandler : public XmlHandler {
public:
    SharedStringsHandler(Workbook& wb, std::vector<uint64_t>& ids, uint64_t& budget)
        : wb_(wb), ids_(ids), budget_(budget) {}
    void start(std::string_view local, const char**) override {
        if (local == "si") {
            inItem_ = true;
            collector_.reset();
        } else if (inItem_) {
            collector_.start(local);
        }
    }
    void end(std::string_view local) override {
        if (local == "si" && inItem_) {
            inItem_ = false;
            bool tooLong = false;
            std::string s = collector_.take(tooLong);
            if (tooLong) return fail("a text is longer than 32767 characters");
            if (s.size() > budget_) return fail("its texts are too large");
            budget_ -= s.size();
            ids_.push_back(wb_.addString(std::move(s)));
        } else if (inItem_) {
            collector_.end(local);
        }
    }
    void text(const char* s, int len) override {
        if (inItem_ && !collector_.text(s, len)) fail("a text is longer than 32767 characters");
    }

private:
    Workbook& wb_;
    std::vector<uint64_t>& ids_;
    uint64_t& budget_;
    TextCollector collector_;
    bool inItem_ = false;
};

// ---- worksheets -----------------------------------------------------------

// Receives a sheet's cells as they are parsed, in file order.
class CellSink {
public:
    virtual ~CellSink() = default;
    // text: the cell's own text (the sink sets c.bits), or nullptr.
    virtual void cell(Cell& c, std::string* text) = 0;
};

// Keeps nothing: tells whether the cells come row by row.
struct ScanSink : CellSink {
    uint32_t lastRow = 0;
    bool ordered = true;
    void cell(Cell& c, std::string*) override {
        if (c.row < lastRow) ordered = false;
        lastRow = std::max(lastRow, c.row);
    }
};

// Keeps every cell, its texts in the workbook.
struct StoreSink : CellSink {
    Workbook& wb;
    std::deque<Cell>* out = nullptr;
    CellStore* store = nullptr;
    StoreSink(Workbook& w, std::deque<Cell>* o, CellStore* s) : wb(w), out(o), store(s) {}
    void cell(Cell& c, std::string* text) override {
        if (text) c.bits = wb.addString(std::move(*text));
        if (out) out->push_back(c);
        else store->append(c);
    }
};

class SheetHandler : public XmlHandler {
public:
    // used: the sheet whose used range the cells extend (nullptr: none).
    SheetHandler(CellSink& sink, Sheet* used, const std::vector<uint64_t>& shared,
                 const std::vector<bool>& dateStyles, bool date1904, uint64_t& cellBudget,
                 uint64_t& stringBudget)
        : sink_(sink), used_(used), shared_(shared), dateStyles_(dateStyles), date1904_(date1904),
          cellBudget_(cellBudget), stringBudget_(stringBudget) {}

    void start(std::string_view local, const char** a) override {
        if (inCell_) {
            if (local == "v") {
                inValue_ = true;
            } else if (local == "f") {
                hasFormula_ = true;
            } else if (local == "is") {
                inInline_ = true;
                hasInline_ = true;
                collector_.reset();
            } else if (inInline_) {
                collector_.start(local);
            }
            return;
        }
        if (local == "sheetData") {
            inData_ = true;
        } else if (local == "row" && inData_) {
            uint64_t r;
            if (const char* v = attr(a, "r")) {
                if (!parseUInt(v, r) || r == 0 || r > kMaxRows) return fail("a row number is out of range");
                row_ = static_cast<uint32_t>(r);
            } else {
                if (row_ >= kMaxRows) return fail("a row number is out of range");
                ++row_;
            }
            col_ = 0;
        } else if (local == "c" && inData_) {
            startCell(a);
        }
    }

    void end(std::string_view local) override {
        if (inCell_) {
            if (local == "c") return endCell();
            if (local == "v") inValue_ = false;
            else if (local == "is") inInline_ = false;
            else if (inInline_) collector_.end(local);
            return;
        }
        if (local == "sheetData") inData_ = false;
    }

    void text(const char* s, int len) override {
        if (inValue_) {
            value_.append(s, static_cast<size_t>(len));
            if (value_.size() > kMaxTextChars * 4 + 64) fail("a value is longer than 32767 characters");
        } else if (inInline_) {
            if (!collector_.text(s, len)) fail("a text is longer than 32767 characters");
        }
    }

private:
    void startCell(const char** a) {
        inCell_ = true;
        hasFormula_ = hasInline_ = false;
        value_.clear();
        type_ = "n";
        styled_ = false;
        style_ = 0;
        uint32_t r = row_ == 0 ? 1 : row_, c = col_ + 1;
        if (const char* ref = attr(a, "r")) {
            if (!parseCellRef(ref, r, c)) return fail(std::string("the cell reference \"") + ref + "\" is not valid");
        } else if (c > kMaxCols) {
            return fail("a cell lies beyond the last column");
        }
        if (row_ == 0) row_ = r;
        cellRow_ = r;
        cellCol_ = c;
        col_ = c;
        if (const char* t = attr(a, "t")) type_ = t;
        if (const char* s = attr(a, "s")) {
            uint64_t idx = 0;
            if (parseUInt(s, idx) && idx < dateStyles_.size()) style_ = static_cast<size_t>(idx);
            styled_ = idx != 0;
        }
    }

    void endCell() {
        inCell_ = inValue_ = inInline_ = false;
        bool has = false;
        ownText_ = false;
        Cell cell{};
        if (type_ == "inlineStr") {
            if (hasInline_) {
                bool tooLong = false;
                std::string s = collector_.take(tooLong);
                if (tooLong) return fail("a text is longer than 32767 characters");
                has = addText(cell, std::move(s));
                if (!has) return;
            }
        } else if (type_ == "s") {
            if (!value_.empty()) {
                uint64_t idx;
                if (!parseUInt(value_, idx) || idx >= shared_.size())
                    return fail("a cell refers to a shared text that does not exist");
                cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Text, shared_[idx]);
                has = true;
            }
        } else if (type_ == "str") {
            // A formula's text result; an empty result is still a value.
            if (!value_.empty() || hasFormula_) {
                std::string s = unescapeOoxml(value_);
                if (utf8Length(s) > kMaxTextChars) return fail("a text is longer than 32767 characters");
                if (!addText(cell, std::move(s))) return;
                has = true;
            }
        } else if (type_ == "b") {
            if (!value_.empty()) {
                bool v = value_ == "1" || lower(value_) == "true";
                cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Logical, v ? 1 : 0);
                has = true;
            }
        } else if (type_ == "e") {
            if (!value_.empty()) {
                uint32_t code = static_cast<uint32_t>(errorCodeOf(value_));
                cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Error, code);
                has = true;
            }
        } else if (type_ == "d") {
            if (!value_.empty()) {
                double serial;
                if (parseIsoDate(value_, serial)) {
                    cell = Cell::ofNumber(cellRow_, cellCol_, CellKind::Date, serial);
                    has = true;
                } else {
                    if (!addText(cell, value_)) return;
                    has = true;
                }
            }
        } else {  // "n" or absent
            if (!value_.empty()) {
                double v;
                if (!parseDouble(value_, v)) return fail("the number \"" + value_.substr(0, 40) + "\" is not valid");
                double serial;
                if (style_ < dateStyles_.size() && dateStyles_[style_] && serialToAutomation(v, date1904_, serial))
                    cell = Cell::ofNumber(cellRow_, cellCol_, CellKind::Date, serial);
                else
                    cell = Cell::ofNumber(cellRow_, cellCol_, CellKind::Number, v);
                has = true;
            }
        }
        if (has) {
            if (cellBudget_ == 0) return fail("the workbook has too many cells");
            --cellBudget_;
            sink_.cell(cell, ownText_ ? &text_ : nullptr);
        }
        if (used_ && (has || styled_)) used_->extendUsed(cellRow_, cellCol_);
    }

    bool addText(Cell& cell, std::string s) {
        if (s.size() > stringBudget_) {
            fail("its texts are too large");
            return false;
        }
        stringBudget_ -= s.size();
        cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Text, 0);
        text_ = std::move(s);
        ownText_ = true;
        return true;
    }

    CellSink& sink_;
    Sheet* used_;
    const std::vector<uint64_t>& shared_;
    const std::vector<bool>& dateStyles_;
    bool date1904_;
    uint64_t& cellBudget_;
    uint64_t& stringBudget_;
    TextCollector collector_;
    bool inData_ = false, inCell_ = false, inValue_ = false, inInline_ = false;
    bool hasFormula_ = false, hasInline_ = false, styled_ = false;
    uint32_t row_ = 0, col_ = 0, cellRow_ = 0, cellCol_ = 0;
    size_t style_ = 0;
    std::string type_, value_;
    std::string text_;  // the cell's own text
    bool ownText_ = false;
};

// ---- streamed sheets ------------------------------------------------------

// What the streamed sheets of one workbook share.
struct BookFacts {
    std::unique_ptr<Package> pkg;
    std::vector<uint64_t> shared;  // shared text index -> workbook text index
    std::vector<bool> dateStyles;
    bool date1904 = false;
};

// Serves a sheet's cells by parsing its part forward on demand, keeping
// only the rows from the one before the last asked for; asking for an
// earlier row parses the part again from its start. The sheet was parsed
// once on open, so its cells are known to come row by row and to be valid.
class StreamedSheet : public CellSource, public CellSink {
public:
    StreamedSheet(Workbook& wb, std::shared_ptr<BookFacts> facts, std::string part)
        : wb_(wb), facts_(std::move(facts)), part_(std::move(part)) {}
    ~StreamedSheet() override { close(); }

    const Cell* find(uint32_t row, uint32_t col) override {
        if (row < floor_ || !started_) restart();
        while (!eof_ && (rows_.empty() || rows_.back().row <= row)) {
            advance();
            // Rows before the one above the asked row are not kept.
            while (rows_.size() > 1 && rows_.front().row + 1 < row) {
                floor_ = rows_.front().row + 1;
                rows_.pop_front();
            }
        }
        while (!rows_.empty() && rows_.front().row + 1 < row && (rows_.size() > 1 || eof_)) {
            floor_ = rows_.front().row + 1;
            rows_.pop_front();
        }
        auto at = std::lower_bound(rows_.begin(), rows_.end(), row,
                                   [](const Row& r, uint32_t k) { return r.row < k; });
        if (at != rows_.end() && at->row == row) {
            Row& r = *at;
            auto it = std::lower_bound(r.cells.begin(), r.cells.end(), col,
                                       [](const Cell& c, uint32_t k) { return c.col < k; });
            if (it == r.cells.end() || it->col != col) return nullptr;
            out_ = *it;
            if (out_.reserved) {
                wb_.transient = r.texts[out_.bits];
                out_.bits = Workbook::kTransientText;
                out_.reserved = 0;
            }
            return &out_;
        }
        return nullptr;
    }

    void loadAll(std::deque<Cell>& out) override {
        close();
        rows_.clear();
        uint64_t cells = ~uint64_t{0}, bytes = ~uint64_t{0};
        StoreSink sink(wb_, &out, nullptr);
        SheetHandler h(sink, nullptr, facts_->shared, facts_->dateStyles, facts_->date1904, cells, bytes);
        parsePart(*facts_->pkg, part_, h, true);
    }

private:
    struct Row {
        uint32_t row;
        std::vector<Cell> cells;         // by column once complete
        std::vector<std::string> texts;  // the cells' own texts
    };

    void cell(Cell& c, std::string* text) override {
        if (rows_.empty() || c.row > rows_.back().row) {
            if (!rows_.empty()) complete(rows_.back());
            rows_.push_back(Row{c.row, {}, {}});
        } else if (c.row < rows_.back().row) {
            return;  // not row by row after all: cannot happen for a checked sheet
        }
        Row& r = rows_.back();
        if (text) {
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

    void restart() {
        close();
        rows_.clear();
        floor_ = 0;
        eof_ = false;
        started_ = true;
        cellBudget_ = stringBudget_ = ~uint64_t{0};  // counted when the sheet was opened
        handler_ = std::make_unique<SheetHandler>(*this, nullptr, facts_->shared, facts_->dateStyles,
                                                  facts_->date1904, cellBudget_, stringBudget_);
        try {
            parser_ = makeParser(*handler_);
        } catch (const WorkbookError&) {
            parser_ = nullptr;
        }
        file_ = parser_ ? facts_->pkg->open(part_) : nullptr;
        if (!file_) finishStream();
    }

    // Parses the next piece of the part.
    void advance() {
        void* buf = XML_GetBuffer(parser_, kChunk);
        zip_int64_t n = buf ? zip_fread(file_, buf, kChunk) : -1;
        if (n < 0 || XML_ParseBuffer(parser_, static_cast<int>(n), n == 0) != XML_STATUS_OK ||
            !handler_->error().empty() || n == 0)
            finishStream();
    }

    void finishStream() {
        eof_ = true;
        if (!rows_.empty()) complete(rows_.back());
        close();
    }

    void close() {
        if (file_) zip_fclose(file_);
        if (parser_) XML_ParserFree(parser_);
        file_ = nullptr;
        parser_ = nullptr;
        handler_.reset();
    }

    static constexpr int kChunk = 1 << 16;
    Workbook& wb_;
    std::shared_ptr<BookFacts> facts_;
    std::string part_;
    std::deque<Row> rows_;
    uint32_t floor_ = 0;  // rows before it may have been dropped
    bool eof_ = false, started_ = false;
    uint64_t cellBudget_ = 0, stringBudget_ = 0;
    std::unique_ptr<SheetHandler> handler_;
    XML_Parser parser_ = nullptr;
    zip_file_t* file_ = nullptr;
    Cell out_{};
};

}  // namespace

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

    std::vector<bool>& dateStyles = facts->dateStyles;
    std::vector<uint64_t>& shared = facts->shared;
    facts->date1904 = wbh.date1904;
    uint64_t stringBudget = limits.maxStringBytes;
    uint64_t cellBudget = limits.maxCells;
    for (const auto& [id, rel] : rels) {
        if (rel.type == "styles") {
            StylesHandler sh;
            parsePart(pkg, rel.target, sh);
            dateStyles = sh.dateStyles();
        }
    }
    for (const auto& [id, rel] : rels) {
        if (rel.type == "sharedstrings") {
            SharedStringsHandler ssh(*wb, shared, stringBudget);
            parsePart(pkg, rel.target, ssh);
        }
    }

    size_t tab = 0;
    bool activeFound = false;
    for (const SheetEntry& e : wbh.sheets) {
        auto it = rels.find(e.relId);
        bool isWorksheet = it != rels.end() && it->second.type == "worksheet";
        if (isWorksheet) {
            auto sheet = std::make_unique<Sheet>();
            sheet->name = e.name;
            // One pass checks the sheet and finds its used range; the cells
            // stay in the file unless they come out of row order.
            ScanSink scan;
            SheetHandler h(scan, sheet.get(), shared, dateStyles, wbh.date1904, cellBudget, stringBudget);
            if (!parsePart(pkg, it->second.target, h))
                throw WorkbookError("the sheet \"" + e.name + "\" is missing from the package");
            if (scan.ordered) {
                sheet->cells.setSource(std::make_shared<StreamedSheet>(*wb, facts, it->second.target));
            } else {
                uint64_t cells = ~uint64_t{0}, bytes = ~uint64_t{0};
                StoreSink store(*wb, nullptr, &sheet->cells);
                SheetHandler all(store, nullptr, shared, dateStyles, wbh.date1904, cells, bytes);
                parsePart(pkg, it->second.target, all, true);
                sheet->cells.finish();
            }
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
