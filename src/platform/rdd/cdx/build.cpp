// Bulk creation and rebuild of compound indexes: every tag's entries are
// evaluated from the table, sorted, and written as packed leaves with their
// interior levels, in the layout the accounting product writes (compound
// header, tag directory, then each tag's header followed by its root).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <set>
#include <unistd.h>

#include "platform/rdd/file.h"
#include "platform/rdd/cdx/cdx_index.h"

namespace rdd::cdx {

namespace {

// Levels of one tree, leaves first; the last level holds the root alone.
using Levels = std::vector<std::vector<Node>>;

// Packs the sorted flat keys, keyLength bytes each, into leaves, and starts a new leaf when
// LeafSizer says the next entry would pass kLeafSpace. It then builds interior levels of at most
// interiorCapacity entries each until one node remains. An empty input still gives one empty leaf,
// which becomes the root.
Levels buildLevels(const std::vector<uint8_t>& keys, const std::vector<uint32_t>& recs, int keyLength, uint8_t fill)
{
    Levels levels(1);
    const size_t n = recs.size();
    LeafSizer sizer(keyLength, fill);
    auto newLeaf = [&]() {
        Node leaf;
        leaf.keyLength = static_cast<uint16_t>(keyLength);
        leaf.fill = fill;
        leaf.attr = kAttrLeaf;
        levels[0].push_back(std::move(leaf));
        sizer.reset();
    };
    newLeaf();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* k = keys.data() + i * static_cast<size_t>(keyLength);
        // A leaf always takes at least one entry, so a key too large for an empty leaf still gets
        // a page of its own.
        if (sizer.count() > 0 && sizer.with(k, recs[i]) > kLeafSpace) newLeaf();
        Node& leaf = levels[0].back();
        leaf.keys.insert(leaf.keys.end(), k, k + keyLength);
        leaf.recnos.push_back(recs[i]);
        // The sizer keeps a pointer to the previous key: give it the copy in
        // the flat array, which does not move.
        sizer.add(k, recs[i]);
    }
    const size_t cap = static_cast<size_t>(interiorCapacity(keyLength));
    while (levels.back().size() > 1) {
        const std::vector<Node>& below = levels.back();
        std::vector<Node> up;
        for (size_t i = 0; i < below.size(); ++i) {
            // With cap 3 and 7 leaves, the interior nodes take leaves 0-2, 3-5 and 6, and the next
            // round builds a root over those three.
            if (i % cap == 0) {
                Node node;
                node.keyLength = static_cast<uint16_t>(keyLength);
                node.fill = fill;
                node.attr = 0;
                up.push_back(std::move(node));
            }
            const Node& child = below[i];
            // Children are numbered by their index in the level below until
            // offsets are known.
            up.back().insert(up.back().count(), child.key(child.count() - 1), child.recnos.back(), static_cast<uint32_t>(i));
        }
        levels.push_back(std::move(up));
    }
    return levels;
}

size_t pageCount(const Levels& levels)
{
    size_t n = 0;
    for (const auto& l : levels) n += l.size();
    return n;
}

// Gives every node its offset (the root at rootOffset, the others from
// nextOffset on), then fills in children, siblings and attributes.
void placeLevels(Levels& levels, uint32_t rootOffset, uint32_t nextOffset)
{
    for (size_t l = 0; l < levels.size(); ++l) {
        for (Node& node : levels[l]) {
            // Only the last level has a single node, because the building loop stops there, and it
            // goes at rootOffset. Every other node is numbered in order: leaves first, each level
            // from left to right.
            if (l + 1 == levels.size()) node.offset = rootOffset;
            else {
                node.offset = nextOffset;
                nextOffset += kPageSize;
            }
        }
    }
    for (size_t l = 0; l < levels.size(); ++l) {
        std::vector<Node>& level = levels[l];
        for (size_t i = 0; i < level.size(); ++i) {
            Node& node = level[i];
            // Siblings are linked within a level only, and the two ends get kNoPage.
            node.left = i == 0 ? kNoPage : level[i - 1].offset;
            node.right = i + 1 == level.size() ? kNoPage : level[i + 1].offset;
            node.attr = static_cast<uint16_t>((l == 0 ? kAttrLeaf : 0) | (l + 1 == levels.size() ? kAttrRoot : 0));
            // Child indices stored by buildLevels are turned into offsets here, so each tree must
            // go through placeLevels exactly once.
            if (l > 0)
                for (uint32_t& c : node.children) c = levels[l - 1][c].offset;
        }
    }
}

void writeLevels(const Levels& levels, std::vector<uint8_t>& image)
{
    for (const auto& level : levels)
        for (const Node& node : level) (void)encodeNode(node, image.data() + node.offset);  // packed to fit
}

void writeHeader(uint8_t* h, uint32_t root, uint32_t counter, uint16_t keyLength, uint8_t options, bool descending,
                 const std::string& keyExpr, const std::string& forExpr)
{
    // Zeroing first supplies the terminating zero of both expressions and clears the counts at
    // 16-23.
    std::memset(h, 0, kHeaderSize);
    putLE32(h, root);
    putBE32(h + 8, counter);
    putLE16(h + 12, keyLength);
    h[14] = options;
    h[15] = 0x01;
    putLE16(h + 502, descending ? 1 : 0);
    // keyLen counts the terminating zero. It is stored both as the key's length (510) and as the
    // FOR expression's position (504), with the key at position 0 (508). Key NAME gives 5, so the
    // FOR text starts at pool byte 5.
    uint16_t keyLen = static_cast<uint16_t>(keyExpr.size() + 1);
    putLE16(h + 504, keyLen);
    putLE16(h + 506, static_cast<uint16_t>(forExpr.size() + 1));
    putLE16(h + 508, 0);
    putLE16(h + 510, keyLen);
    std::memcpy(h + 512, keyExpr.data(), keyExpr.size());
    std::memcpy(h + 512 + keyLen, forExpr.data(), forExpr.size());
}

struct SortedTag {
    std::vector<uint8_t> keys;
    std::vector<uint32_t> recs;
};

// Every tag's entries from the table, sorted by (key, record number).
Status collect(RecordSource& source, std::vector<std::unique_ptr<Tag>>& tags, std::vector<SortedTag>& out)
{
    out.assign(tags.size(), SortedTag());
    std::vector<SortedTag> raw(tags.size());
    // Records are read from 1 to recordCount in order, and each is evaluated for every tag; a tag
    // whose FOR rejects a record gets no entry for it.
    uint32_t count = source.recordCount();
    std::string rec, key;
    for (uint32_t r = 1; r <= count; ++r) {
        Status s = source.readRecord(r, rec);
        if (!s) return s;
        for (size_t t = 0; t < tags.size(); ++t) {
            bool admitted;
            if (!(s = tags[t]->keyFor(rec, r, admitted, key))) return s;
            if (!admitted) continue;
            raw[t].keys.insert(raw[t].keys.end(), key.begin(), key.end());
            raw[t].recs.push_back(r);
        }
    }
    for (size_t t = 0; t < tags.size(); ++t) {
        Tag& tag = *tags[t];
        const size_t kl = tag.def.keyLength;
        SortedTag& in = raw[t];
        // Sorts indices into the flat key array rather than moving the fixed-length keys
        // themselves.
        std::vector<uint32_t> order(in.recs.size());
        std::iota(order.begin(), order.end(), 0u);
        // Records arrive in ascending order, so a stable sort by key leaves
        // equal keys in record order.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return std::memcmp(in.keys.data() + a * kl, in.keys.data() + b * kl, kl) < 0;
        });
        SortedTag& o = out[t];
        o.keys.reserve(in.keys.size());
        o.recs.reserve(in.recs.size());
        for (uint32_t i : order) {
            const uint8_t* k = in.keys.data() + i * kl;
            // Only neighbours are compared, which finds every duplicate because equal keys are
            // adjacent after the sort. A candidate tag fails at the first duplicate; a unique tag
            // keeps only the first, which is the lowest record number.
            if (!o.recs.empty() && std::memcmp(o.keys.data() + o.keys.size() - kl, k, kl) == 0) {
                if (tag.candidate())
                    return Status::invalidArgument("tag " + tag.def.name + ": records " + std::to_string(o.recs.back()) + " and " +
                                                   std::to_string(in.recs[i]) + " have the same key (candidate key violation)");
                if (tag.unique()) continue;
            }
            o.keys.insert(o.keys.end(), k, k + kl);
            o.recs.push_back(in.recs[i]);
        }
        in = SortedTag();
    }
    return Status::ok();
}

}  // namespace

// Writes a complete index holding tags (already prepared) at path, through
// a temporary file renamed over it.
static Status buildIndexFile(const std::string& path, RecordSource& source, std::vector<std::unique_ptr<Tag>>& tags, uint32_t counter)
{
    std::set<std::string> names;
    for (auto& t : tags) {
        if (!t->maintainable()) return Status::invalidArgument(path + ": " + t->refusal);
        // Names must have 1 to 10 characters because the directory keys below are names padded to
        // 10 bytes.
        if (t->def.name.empty() || t->def.name.size() > 10) return Status::invalidArgument(path + ": tag name \"" + t->def.name + "\" must have 1 to 10 characters");
        if (!names.insert(t->def.name).second) return Status::invalidArgument(path + ": tag " + t->def.name + " is given twice");
        // Both expressions, plus a terminating zero each, must fit the 512-byte pool that
        // writeHeader fills.
        if (t->def.keyExpr.size() + t->def.forExpr.size() + 2 > 512)
            return Status::invalidArgument(path + ": tag " + t->def.name + ": expressions longer than 510 characters");
    }
    std::vector<SortedTag> sorted;
    Status s = collect(source, tags, sorted);
    // An InvalidArgument from collect, such as a candidate violation, gets the path prefixed; any
    // other failure passes unchanged.
    if (!s) return Status(s.code() == Status::Code::InvalidArgument ? Status::invalidArgument(path + ": " + s.message()) : s);

    std::vector<Levels> trees;
    for (size_t t = 0; t < tags.size(); ++t) {
        trees.push_back(buildLevels(sorted[t].keys, sorted[t].recs, tags[t]->def.keyLength, fillByte(tags[t]->spec.type)));
        // Each tag's sorted keys are released as soon as its tree holds them, which lowers peak
        // memory.
        sorted[t] = SortedTag();
    }

    // Offsets: header, directory, then each tag (header, root, the rest).
    // The directory's size depends on the offsets it holds, so settle it.
    std::vector<std::pair<std::string, size_t>> byName;
    for (size_t t = 0; t < tags.size(); ++t) byName.emplace_back(tags[t]->def.name, t);
    // Directory entries are sorted by name because the directory is itself a tree ordered by key.
    std::sort(byName.begin(), byName.end());
    size_t dirPages = 1;
    Levels dir;
    std::vector<uint32_t> headers(tags.size());
    uint64_t end = 0;
    // Starts by guessing one directory page. Each round places the tags after the directory,
    // builds the directory from their header offsets, and stops once the page count matches the
    // guess. Example: the guess is 1 but 2 pages are needed, so the next round moves every tag
    // header down one page and builds again.
    for (int round = 0; round < 8; ++round) {
        uint64_t at = kHeaderSize + dirPages * kPageSize;
        for (size_t t = 0; t < tags.size(); ++t) {
            headers[t] = static_cast<uint32_t>(at);
            at += kHeaderSize + pageCount(trees[t]) * kPageSize;
        }
        end = at;
        std::vector<uint8_t> dkeys;
        std::vector<uint32_t> drecs;
        for (auto& [name, t] : byName) {
            std::string k = name;
            // Names are padded with spaces to the 10-byte key, matching the 0x20 fill given to
            // buildLevels.
            k.resize(10, ' ');
            dkeys.insert(dkeys.end(), k.begin(), k.end());
            drecs.push_back(headers[t]);
        }
        dir = buildLevels(dkeys, drecs, 10, 0x20);
        if (pageCount(dir) == dirPages) break;
        dirPages = pageCount(dir);
    }
    // Offsets are stored in 32 bits, so the whole image must stay below that limit.
    if (end > 0xFFFFF000ull) return Status::invalidArgument(path + ": the index would exceed 4 GB");

    std::vector<uint8_t> image(static_cast<size_t>(end), 0);
    // The compound header's root is the directory root at kHeaderSize, directly after the header.
    // The directory's other pages follow it, before the first tag header.
    writeHeader(image.data(), kHeaderSize, counter, 10, kOptCompact | kOptCompound | kOptDirectory, false, "", "");
    placeLevels(dir, kHeaderSize, kHeaderSize + kPageSize);
    writeLevels(dir, image);
    for (size_t t = 0; t < tags.size(); ++t) {
        const TagDef& d = tags[t]->def;
        // Each tag's root sits in the page right after its header, with its other pages after
        // that, matching the space the layout loop set aside.
        uint32_t root = headers[t] + kHeaderSize;
        writeHeader(image.data() + headers[t], root, 0, d.keyLength, d.options, d.descending, d.keyExpr, d.forExpr);
        placeLevels(trees[t], root, root + kPageSize);
        writeLevels(trees[t], image);
        trees[t] = Levels();
    }

    // Written beside the target and renamed over it, so a reader opening the path gets either the
    // old index or the complete new one.
    std::string tmp = path + ".tmp";
    std::unique_ptr<File> f;
    if (!(s = File::open(tmp, File::Mode::ReadWrite, File::Create::Truncate, f))) return s;
    // Written in pieces of 1 MiB, and the loop stops at the first failed write.
    const size_t chunk = 1 << 20;
    for (size_t off = 0; off < image.size() && s; off += chunk)
        s = f->write(off, image.data() + off, std::min(chunk, image.size() - off));
    // Synced before the rename, so the contents reach the disk before the name points at them.
    if (s) s = f->sync();
    f.reset();
    if (s && ::rename(tmp.c_str(), path.c_str()) != 0)
        s = Status::ioError(path + ": cannot replace the index: " + std::strerror(errno), errno);
    // On any failure the temporary file is removed and the old index stays in place.
    if (!s) {
        ::unlink(tmp.c_str());
        return s;
    }
    syncDirectoryOf(path);
    return Status::ok();
}

}  // namespace rdd::cdx

namespace rdd {

Status createCdx(const std::string& path, RecordSource& source, const std::vector<TagSpec>& specs)
{
    using namespace cdx;
    const TableSchema& schema = source.schema();
    std::vector<std::unique_ptr<Tag>> tags;
    for (const TagSpec& spec : specs) {
        auto tag = std::make_unique<Tag>();
        TagDef& d = tag->def;
        d.name = spec.name;
        // Tag names are upper-cased, though only the ASCII letters a-z change.
        for (char& c : d.name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        d.keyExpr = spec.key;
        d.forExpr = spec.forExpr;
        d.descending = spec.descending;
        std::unique_ptr<Expr> key;
        Status s = Expr::compile(spec.key, schema, key);
        if (!s) return Status::invalidArgument(path + ": tag " + d.name + ": " + s.message());
        int length;
        // Key width follows the expression's type: character keys take its width, integers 4
        // bytes, logicals 1, and every other type 8.
        switch (key->type()) {
        case VType::Char: length = key->width(); break;
        case VType::Int: length = 4; break;
        case VType::Logical: length = 1; break;
        default: length = 8; break;
        }
        if (length < 1) return Status::invalidArgument(path + ": tag " + d.name + ": the key expression gives empty keys");
        d.options = kOptCompact | kOptCompound;
        if (spec.unique) d.options |= kOptUnique;
        if (spec.candidate) d.options |= kOptCandidate;
        if (!spec.forExpr.empty()) d.options |= kOptFor;
        if (key->nullable()) {
            d.options |= kOptNullable;
            // A nullable key gains one leading byte for the null flag, so a 10-character nullable
            // key takes 11 bytes.
            ++length;
        }
        if (length > kMaxKeyLength)
            return Status::invalidArgument(path + ": tag " + d.name + ": keys of " + std::to_string(length) + " bytes (at most 240)");
        d.keyLength = static_cast<uint16_t>(length);
        // prepare compiles the expressions again and records a refusal for anything it cannot
        // maintain; buildIndexFile rejects such tags.
        tag->prepare(schema);
        tags.push_back(std::move(tag));
    }
    // A newly created index starts with counter 0.
    return buildIndexFile(path, source, tags, 0);
}

Status rebuildCdx(const std::string& path, RecordSource& source)
{
    using namespace cdx;
    // Rebuilt in place from the tag definitions the current file holds. The mark is removed only
    // after the new file has replaced the old.
    Status s = rebuildInto(path, path, source);
    if (!s) return s;
    std::string mark = CdxIndex::markPath(path);
    // A mark that is already gone is not an error.
    if (::unlink(mark.c_str()) != 0 && errno != ENOENT)
        return Status::ioError(mark + ": cannot remove: " + std::strerror(errno), errno);
    syncDirectoryOf(mark);
    return Status::ok();
}

}  // namespace rdd

namespace rdd::cdx {

Status rebuildInto(const std::string& path, const std::string& to, RecordSource& source)
{
    std::unique_ptr<CdxIndex> old;
    // Opened read-only and ignoring the mark, so a marked index can be read here without that open
    // starting another rebuild.
    Status s = CdxIndex::open(path, source, true, true, old);
    if (!s) return s;
    std::vector<std::unique_ptr<Tag>> tags;
    for (auto& t : old->tags()) {
        auto tag = std::make_unique<Tag>();
        tag->def = t->def;
        // Counts are not carried over; the new header leaves them zero.
        tag->def.countsSet = false;
        tag->prepare(source.schema());
        if (!tag->maintainable()) return Status::invalidArgument(path + ": cannot rebuild: " + tag->refusal);
        tags.push_back(std::move(tag));
    }
    // The new counter is one past the old one, so an open CdxIndex's refresh sees that the file
    // has changed.
    uint32_t counter = old->pager().counter() + 1;
    // The old index is closed before the new file is written over it.
    old.reset();
    return buildIndexFile(to, source, tags, counter);
}

}  // namespace rdd::cdx
