// The workbook parts of an xlsx package: relationships, workbook.xml,
// styles.xml and sharedStrings.xml, and the text collector that string
// items and inline cells share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ole/model.h"
#include "platform/ole/xlsx_xml.h"

namespace ole::xl::xlsx {

// ---- part names -----------------------------------------------------------

inline std::string folderOf(const std::string& part) {
    // Gives the part's folder with its trailing slash, so a name can be appended directly:
    // "xl/worksheets/sheet1.xml" gives "xl/worksheets/", and a name without a slash gives "".
    size_t p = part.rfind('/');
    return p == std::string::npos ? std::string() : part.substr(0, p + 1);
}

// A relationship target resolved against the folder of its source part;
// a target outside the package is refused.
inline std::string resolveTarget(const std::string& baseFolder, std::string target) {
    std::replace(target.begin(), target.end(), '\\', '/');
    // A target starting with "/" counts from the package root; any other is joined to the source
    // folder. For example, base "xl/" and target "worksheets/sheet1.xml" give
    // "xl/worksheets/sheet1.xml".
    std::string full = (!target.empty() && target[0] == '/') ? target.substr(1) : baseFolder + target;
    std::vector<std::string> parts;
    size_t start = 0;
    // Using "<=" lets the loop take the segment after the last slash too. Empty segments from
    // doubled or trailing slashes are dropped, as is ".". Trace: "xl/worksheets/../styles.xml"
    // keeps xl and worksheets, drops worksheets at "..", then adds styles.xml, giving
    // "xl/styles.xml".
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        std::string seg = full.substr(start, end - start);
        if (seg == "..") {
            // A ".." with no segment left to drop would climb above the package root, so resolving
            // throws instead.
            if (parts.empty()) throw WorkbookError("a relationship points outside the package");
            parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    // Segments are rejoined with single slashes and no leading slash, the same shape Package gives
    // its index keys.
    for (const std::string& s : parts) out += (out.empty() ? "" : "/") + s;
    return out;
}

// Builds the relationships part that describes a part: "xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels", and a part at the root gives "_rels/<name>.rels".
inline std::string relsPartOf(const std::string& part) {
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
    // Only Relationship elements that have Id, Type and Target are kept. An External target names
    // something outside the package, so it is skipped rather than resolved as a part name.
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
        // Only the last segment of the Type URI is kept, lowercased: ".../relationships/worksheet"
        // gives "worksheet".
        r.type = lower(slash == std::string::npos ? t : t.substr(slash + 1));
        r.target = resolveTarget(base_, target);
        // emplace keeps the first relationship when an Id repeats.
        rels.emplace(id, std::move(r));
    }
    void end(std::string_view) override {}

private:
    std::string base_;
};

inline std::map<std::string, Relationship> readRels(Package& pkg, const std::string& part) {
    // Targets resolve against the folder of the part being described, not against its _rels
    // folder.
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
    // The writer left every formula to be computed when the file is opened
    // (libraries that cannot compute store 0 as each formula's result).
    bool fullCalcOnLoad = false;
    size_t activeTab = 0;
    void start(std::string_view local, const char** a) override {
        if (local == "calcPr") {
            // "1" or "true" in any case sets the flag; any other value clears it.
            if (const char* v = attr(a, "fullCalcOnLoad")) fullCalcOnLoad = (lower(v) == "1" || lower(v) == "true");
        } else if (local == "workbookPr") {
            if (const char* v = attr(a, "date1904")) date1904 = (lower(v) == "1" || lower(v) == "true");
        } else if (local == "workbookView" && !sawView_) {
            sawView_ = true;
            uint64_t n;
            if (const char* v = attr(a, "activeTab"); v && parseUInt(v, n)) activeTab = n;
        } else if (local == "sheet") {
            SheetEntry e;
            if (const char* v = attr(a, "name")) e.name = v;
            if (const char* v = attr(a, "id", true)) e.relId = v;
            // The count is checked before each push, so up to 100001 sheet entries are held and
            // the next one fails the parse.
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
    // xfNumFmt holds the number-format id of each cellXfs entry, in order; customFormats maps the
    // ids declared by numFmt elements to their format codes.
    std::vector<int> xfNumFmt;
    std::map<int, std::string> customFormats;
    void start(std::string_view local, const char** a) override {
        if (local == "numFmt") {
            uint64_t id;
            const char* v = attr(a, "numFmtId");
            const char* code = attr(a, "formatCode");
            // An id that does not parse, or is 100000 or more, is ignored, as is a numFmt without
            // a code.
            if (v && code && parseUInt(v, id) && id < 100000) customFormats[static_cast<int>(id)] = code;
        } else if (local == "cellXfs") {
            inCellXfs_ = true;
        } else if (local == "xf" && inCellXfs_) {
            if (xfNumFmt.size() > 1'000'000) return fail("it defines too many cell formats");
            uint64_t id = 0;
            const char* v = attr(a, "numFmtId");
            // A missing, unparsable or too-large id becomes 0, so the entry still takes its place
            // and later indexes do not shift.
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
            // A custom code declared for the id decides first; otherwise the built-in id is
            // judged, so a workbook that redefines a built-in id is read by its own code.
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
        // inPhonetic_ counts nesting, so a <t> anywhere inside an rPh is left out.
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
        // Escapes are still undecoded here, so the cap is loose: up to 4 UTF-8 bytes per character
        // plus 64. The exact character count is checked in take().
        return text_.size() <= kMaxTextChars * 4 + 64;
    }
    std::string take(bool& tooLong) {
        std::string out = unescapeOoxml(text_);
        // The count is taken after unescapeOoxml decodes the escapes, in UTF-8 characters rather
        // than bytes.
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
    // budget: bytes, each text costing its length and kTextOverhead;
    // maxItems: the items the part may hold.
    SharedStringsHandler(Workbook& wb, std::vector<uint64_t>& ids, uint64_t& budget, uint64_t maxItems)
        : wb_(wb), ids_(ids), budget_(budget), maxItems_(maxItems) {}
    static constexpr uint64_t kTextOverhead = 48;
    void start(std::string_view local, const char**) override {
        if (local == "si") {
            inItem_ = true;
            // Each <si> starts a fresh collector, so no text carries over from the item before.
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
            // Both limits are checked before the budget is reduced, so a refused item costs
            // nothing.
            if (ids_.size() >= maxItems_) return fail("it holds too many shared texts");
            if (s.size() + kTextOverhead > budget_) return fail("its texts are too large");
            // The budget is held by reference, so it runs down across everything that shares it. A
            // 10-byte text costs 10 + 48 = 58.
            budget_ -= s.size() + kTextOverhead;
            // ids_ grows in item order, so shared-string index i of the part maps to ids_[i], the
            // id the workbook gave that text.
            ids_.push_back(wb_.addString(std::move(s)));
        } else if (inItem_) {
            collector_.end(local);
        }
    }
    void text(const char* s, int len) override {
        // Text outside an <si> is ignored. Inside one, the collector keeps only <t> content and
        // reports when it grows too long.
        if (inItem_ && !collector_.text(s, len)) fail("a text is longer than 32767 characters");
    }

private:
    Workbook& wb_;
    std::vector<uint64_t>& ids_;
    uint64_t& budget_;
    uint64_t maxItems_;
    TextCollector collector_;
    bool inItem_ = false;
};

}  // namespace ole::xl::xlsx
