// The integrity check: every tag's tree walked page by page and its
// entries compared with the keys evaluated from the table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>

#include "platform/rdd/cdx/cdx_index.h"

namespace rdd {

// Only the problem lists decide the result: a refusal or differing entry counts make the report
// fail only through the problems they add.
bool IntegrityReport::ok() const
{
    if (!fileProblems.empty()) return false;
    for (const TagReport& t : tags)
        if (!t.problems.empty()) return false;
    return true;
}

}  // namespace rdd

namespace rdd::cdx {

namespace {

// Cap on each problem list; after this many, one "... and more" line is appended and later
// problems are dropped, so a list holds at most 13 strings.
constexpr size_t kMaxProblems = 12;

// Renders a key for messages. For nullable specs an all-zero key prints as NULL and otherwise its
// first byte is dropped. Fully printable character keys are quoted with trailing spaces trimmed
// ("AB  " gives "\"AB\""). Eight-byte numeric and date keys are decoded as a double. Anything else
// falls back to hex of the whole key, including the nullable prefix byte.
std::string showKey(const std::string& k, const KeySpec& spec)
{
    std::string body = k;
    std::string prefix;
    if (spec.nullable && !body.empty()) {
        if (body.find_first_not_of('\0') == std::string::npos) return "NULL";
        body.erase(0, 1);
    }
    if (spec.type == KeyType::Character) {
        bool printable = std::all_of(body.begin(), body.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        if (printable) {
            size_t n = body.find_last_not_of(' ');
            // An all-space key has no non-space byte, so it prints as "\"\"".
            return "\"" + body.substr(0, n == std::string::npos ? 0 : n + 1) + "\"";
        }
    }
    if ((spec.type == KeyType::Numeric || spec.type == KeyType::Date || spec.type == KeyType::DateTime) && body.size() == 8) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.10g", decodeDouble(reinterpret_cast<const uint8_t*>(body.data())));
        return buf;
    }
    std::string hex;
    for (unsigned char c : k) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", c);
        hex += buf;
    }
    return "0x" + hex;
}

// Keys are stored back to back at fixed width, so entry i starts at byte i * keyLength. keyLength
// must be set before the first add. compare orders by key and then by record number through
// compareEntry.
struct Entries {
    int keyLength = 0;
    std::vector<uint8_t> keys;
    std::vector<uint32_t> recs;
    size_t size() const { return recs.size(); }
    const uint8_t* key(size_t i) const { return keys.data() + i * static_cast<size_t>(keyLength); }
    std::string keyText(size_t i) const { return std::string(reinterpret_cast<const char*>(key(i)), static_cast<size_t>(keyLength)); }
    void add(const uint8_t* k, uint32_t r)
    {
        keys.insert(keys.end(), k, k + keyLength);
        recs.push_back(r);
    }
    int compare(size_t i, const Entries& o, size_t j) const { return compareEntry(key(i), recs[i], o.key(j), o.recs[j], keyLength); }
};

// Walks one tree depth-first from its root. Leaf entries are gathered into entries in visit order,
// and each page's sibling links are noted per level. Structural problems go into the caller's
// list. The seen set is shared by every walker in a check, so a page reached from two trees, or
// from a tree and a tag header, is reported.
class Walker {
public:
    Walker(Pager& pager, std::set<uint32_t>& seen, std::vector<std::string>& problems, int keyLength, uint8_t fill)
        : pager_(pager), seen_(seen), problems_(problems), kl_(keyLength), fill_(fill)
    {
        entries.keyLength = keyLength;
    }

    // Pages at each depth are recorded left to right as visited. Page i must therefore link left
    // to page i-1 and right to page i+1, with kNoPage at either end. For a level A, B, C, B needs
    // left = A and right = C.
    void walk(uint32_t root)
    {
        std::string k;
        uint32_t r;
        visit(root, 0, true, k, r);
        for (size_t d = 0; d < levels_.size(); ++d) {
            const auto& level = levels_[d];
            for (size_t i = 0; i < level.size(); ++i) {
                uint32_t wantLeft = i == 0 ? kNoPage : level[i - 1].first;
                uint32_t wantRight = i + 1 == level.size() ? kNoPage : level[i + 1].first;
                if (level[i].second.first != wantLeft || level[i].second.second != wantRight)
                    problem("sibling links of " + pageName(level[i].first) + " (level " + std::to_string(d) + ") are wrong");
            }
        }
    }

    Entries entries;

private:
    // Same capping rule as the kMaxProblems comment: at most 12 real problems and one trailer.
    void problem(const std::string& p)
    {
        if (problems_.size() < kMaxProblems) problems_.push_back(p);
        else if (problems_.size() == kMaxProblems) problems_.push_back("... and more");
    }

    // Returns true only when the page was read and has entries. lastKey and lastRec then hold its
    // final entry, which the parent compares with its own entry for this child.
    bool visit(uint32_t off, size_t depth, bool isRoot, std::string& lastKey, uint32_t& lastRec)
    {
        // The depth cap and the seen_ check together stop recursion on looping child links.
        if (depth > 40) {
            problem("the tree is deeper than 40 levels (a loop?)");
            return false;
        }
        if (!seen_.insert(off).second) {
            problem(pageName(off) + " is reachable twice");
            return false;
        }
        Node* np;
        Status s = pager_.node(off, kl_, fill_, np);
        if (!s) {
            problem(s.message());
            return false;
        }
        Node n = *np;  // the cache may be trimmed below
        // Trimming keeps the node cache bounded while large trees are walked.
        if (pager_.cachedCount() > 8192) pager_.trim(1024);
        if (n.isRoot() != isRoot) problem(pageName(off) + (isRoot ? " is the root but not marked so" : " is marked as root"));
        // levels_ grows the first time a deeper level is reached.
        if (levels_.size() <= depth) levels_.resize(depth + 1);
        levels_[depth].push_back({off, {n.left, n.right}});
        if (n.isLeaf()) {
            // The first leaf fixes the expected leaf depth; every later leaf must match it.
            if (leafDepth_ < 0) leafDepth_ = static_cast<int>(depth);
            else if (leafDepth_ != static_cast<int>(depth)) problem("leaves at different depths (" + pageName(off) + ")");
            // An empty leaf is legal only as the root of an empty tree. Returning false makes a
            // parent skip its key comparison for this child.
            if (n.count() == 0) {
                if (!isRoot) problem("empty leaf " + pageName(off));
                return false;
            }
            for (size_t i = 0; i < n.count(); ++i) entries.add(n.key(i), n.recnos[i]);
        } else {
            for (size_t i = 0; i < n.count(); ++i) {
                std::string ck;
                uint32_t cr;
                // A child that failed already produced a problem, so its parent entry is not
                // compared as well.
                if (!visit(n.children[i], depth + 1, false, ck, cr)) continue;
                if (std::memcmp(ck.data(), n.key(i), static_cast<size_t>(kl_)) != 0 || cr != n.recnos[i])
                    problem("entry " + std::to_string(i) + " of interior " + pageName(off) + " is not the last entry of its child " +
                            pageName(n.children[i]));
            }
        }
        size_t last = n.count() - 1;
        lastKey.assign(reinterpret_cast<const char*>(n.key(last)), static_cast<size_t>(kl_));
        lastRec = n.recnos[last];
        return true;
    }

    Pager& pager_;
    std::set<uint32_t>& seen_;
    std::vector<std::string>& problems_;
    int kl_;
    uint8_t fill_;
    int leafDepth_ = -1;
    // For each depth: (page offset, (left link, right link)) in visit order.
    std::vector<std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>>> levels_;
};

// Reads each record from 1 to recordCount once and evaluates every tag's key. A read failure
// aborts the whole computation. A key failure is recorded once in errors[t], and that tag is
// skipped for the remaining records. Tags without a key evaluator stay empty.
Status expectedEntries(RecordSource& source, std::vector<std::unique_ptr<Tag>>& tags, std::vector<Entries>& out,
                       std::vector<std::string>& errors)
{
    out.assign(tags.size(), Entries());
    errors.assign(tags.size(), std::string());
    for (size_t t = 0; t < tags.size(); ++t) out[t].keyLength = tags[t]->def.keyLength;
    uint32_t count = source.recordCount();
    std::string rec, key;
    for (uint32_t r = 1; r <= count; ++r) {
        Status s = source.readRecord(r, rec);
        if (!s) return s;
        for (size_t t = 0; t < tags.size(); ++t) {
            if (!tags[t]->key || !errors[t].empty()) continue;
            bool admitted;
            if (!(s = tags[t]->keyFor(rec, r, admitted, key))) {
                errors[t] = "record " + std::to_string(r) + ": " + s.message();
                continue;
            }
            // keyFor reports whether the record belongs in the tag; only admitted records get an
            // entry.
            if (admitted) out[t].add(reinterpret_cast<const uint8_t*>(key.data()), r);
        }
    }
    for (size_t t = 0; t < tags.size(); ++t) {
        Entries& e = out[t];
        const size_t kl = static_cast<size_t>(e.keyLength);
        std::vector<uint32_t> order(e.size());
        std::iota(order.begin(), order.end(), 0u);
        // The sort is stable and compares key bytes only. Records were added in ascending order,
        // so equal keys stay ordered by record number.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return std::memcmp(e.key(a), e.key(b), kl) < 0; });
        Entries sorted;
        sorted.keyLength = e.keyLength;
        for (uint32_t i : order) {
            // Unique tags keep only the lowest record for each key. With records 3 and 7 both
            // keyed "X", entry 3 is kept and 7 is dropped.
            if (tags[t]->unique() && !sorted.recs.empty() &&
                std::memcmp(sorted.key(sorted.size() - 1), e.key(i), kl) == 0)
                continue;
            sorted.add(e.key(i), e.recs[i]);
        }
        e = std::move(sorted);
    }
    return Status::ok();
}

}  // namespace

// Tree and content problems go into the report. A non-ok Status is returned only when reading the
// table fails.
Status runCheck(CdxIndex& index, IntegrityReport& out)
{
    out = IntegrityReport();
    Pager& pager = index.pager();
    std::set<uint32_t> seen;
    // The mark is reported as present only outside a write cycle.
    out.marked = !index.inWriteCycle() && index.markPresent();
    {
        std::vector<std::string> problems;
        // The tag directory is walked with 0x20 as its fill byte. Its problems count as file
        // problems.
        Walker w(pager, seen, problems, index.directory().keyLength(), 0x20);
        w.walk(index.directory().root());
        for (const std::string& p : problems) out.fileProblems.push_back("tag directory: " + p);
    }
    for (auto& t : index.tags()) {
        // Each tag header spans two pages. Marking them as seen makes them count as in use for the
        // free-list check, and flags any tree that reaches them.
        seen.insert(t->def.header);
        seen.insert(t->def.header + kPageSize);
    }
    auto& tags = index.tags();
    std::vector<Entries> expected;
    std::vector<std::string> evalErrors;
    Status s = expectedEntries(index.source(), tags, expected, evalErrors);
    if (!s) return s;
    for (size_t ti = 0; ti < tags.size(); ++ti) {
        Tag& tag = *tags[ti];
        TagReport rep;
        rep.name = tag.def.name;
        rep.refusal = tag.refusal;
        Walker w(pager, seen, rep.problems, tag.def.keyLength, fillByte(tag.spec.type));
        w.walk(tag.def.root);
        const Entries& got = w.entries;
        rep.entries = static_cast<uint32_t>(got.size());
        auto problem = [&](const std::string& p) {
            if (rep.problems.size() < kMaxProblems) rep.problems.push_back(p);
            else if (rep.problems.size() == kMaxProblems) rep.problems.push_back("... and more");
        };
        bool inOrder = true;
        size_t disorder = 0;
        // Every adjacent pair that is not strictly ascending is counted. Only the first three are
        // described, followed by a total.
        for (size_t i = 1; i < got.size(); ++i) {
            if (got.compare(i - 1, got, i) >= 0) {
                inOrder = false;
                if (++disorder <= 3)
                    problem("entries out of order: " + showKey(got.keyText(i - 1), tag.spec) + " (record " + std::to_string(got.recs[i - 1]) +
                            ") before " + showKey(got.keyText(i), tag.spec) + " (record " + std::to_string(got.recs[i]) + ")");
            }
        }
        if (disorder > 3) problem(std::to_string(disorder) + " entries out of order in all");
        // Structural checks above still apply; the content comparison needs a usable key evaluator
        // and a clean evaluation pass.
        if (!tag.key) {
            problem("keys not checked: " + tag.refusal);
            out.tags.push_back(std::move(rep));
            continue;
        }
        if (!evalErrors[ti].empty()) {
            problem("keys not checked: " + evalErrors[ti]);
            out.tags.push_back(std::move(rep));
            continue;
        }
        const Entries& want = expected[ti];
        rep.expected = static_cast<uint32_t>(want.size());
        Entries sortedGot;
        const Entries* g = &got;
        // The merge below needs both lists ascending in the same order. The walked entries are
        // re-sorted only when the order check found a fault.
        if (!inOrder) {
            sortedGot.keyLength = got.keyLength;
            std::vector<uint32_t> order(got.size());
            std::iota(order.begin(), order.end(), 0u);
            std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return got.compare(a, got, b) < 0; });
            for (uint32_t i : order) sortedGot.add(got.key(i), got.recs[i]);
            g = &sortedGot;
        }
        // Merge walk over the two lists. Got [A/1, B/2] against want [A/1, C/3] matches A/1,
        // reports B/2 as not matching the table, then reports C/3 as missing. Once one list runs
        // out, the rest of the other is reported.
        size_t i = 0, j = 0;
        while (i < g->size() || j < want.size()) {
            int c = i == g->size() ? 1 : j == want.size() ? -1 : g->compare(i, want, j);
            if (c == 0) {
                ++i;
                ++j;
            } else if (c < 0) {
                problem("entry " + showKey(g->keyText(i), tag.spec) + " for record " + std::to_string(g->recs[i]) + " does not match the table");
                ++i;
            } else {
                problem("record " + std::to_string(want.recs[j]) + " with key " + showKey(want.keyText(j), tag.spec) + " is missing");
                ++j;
            }
        }
        // The count difference is reported as well as the individual mismatches.
        if (got.size() != want.size())
            problem(std::to_string(got.size()) + " entries where the table calls for " + std::to_string(want.size()));
        out.tags.push_back(std::move(rep));
    }
    std::set<uint32_t> freePages;
    // A failing free-list read is recorded as a file problem, and the overlap check still runs on
    // whatever set was returned.
    if (!(s = pager.checkFreeList(freePages))) out.fileProblems.push_back(s.message());
    for (uint32_t p : freePages)
        if (seen.count(p)) out.fileProblems.push_back(pageName(p) + " is on the free list and in use");
    return Status::ok();
}

}  // namespace rdd::cdx

namespace rdd {

// Only this driver's compound index can be checked. If the caller supplies a different record
// source, pending writes are flushed so the file on disk is current. The file is then reopened by
// path against that source.
Status checkIntegrity(IndexFile& index, RecordSource& source, IntegrityReport& out)
{
    auto* cdx = dynamic_cast<cdx::CdxIndex*>(&index);
    if (!cdx) return Status::invalidArgument(index.path() + ": not a compound index of this driver");
    if (&cdx->source() != &source) {
        // Check against the given records: open the file afresh for them.
        Status s = cdx->flush();
        if (!s) return s;
        return checkIntegrity(index.path(), source, out);
    }
    return cdx::runCheck(*cdx, out);
}

Status checkIntegrity(const std::string& path, RecordSource& source, IntegrityReport& out)
{
    std::unique_ptr<cdx::CdxIndex> ix;
    // The freshly opened index is owned by ix and closed when this function returns.
    Status s = cdx::CdxIndex::open(path, source, true, true, ix);
    if (!s) return s;
    return cdx::runCheck(*ix, out);
}

}  // namespace rdd
