/*
 * Holds one index page as a Node (flat key bytes, record numbers, and child offsets on interior
 * pages) and converts it to and from a kPageSize page. Interior entries are fixed: key, big-endian
 * record number, child offset. Leaf entries pack record number, duplicate-prefix count and
 * trailing-fill count into bit fields, with the remaining key bytes stored downward from the page
 * end. A node keeps storedBytes up to date across edits so leafSize stays cheap, and -1 forces a
 * full recount. raw keeps a leaf verbatim when its entries might not re-encode in the page; every
 * edit clears it.
 */
#include "platform/rdd/cdx/node.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rdd::cdx {

// For a leaf with a valid count, the gap (prev, next) is replaced by (prev, k) and (k, next);
// maxRecno can only grow here, so it is updated directly.
void Node::insert(size_t i, const uint8_t* k, uint32_t recno, uint32_t child)
{
    // Any edit makes the as-read page copy stale, so encodeNode must re-encode.
    raw.clear();
    if (isLeaf() && storedBytes >= 0) {
        const uint8_t* prev = i > 0 ? key(i - 1) : nullptr;
        const uint8_t* next = i < count() ? key(i) : nullptr;
        storedBytes += storedAfter(prev, k) - storedAfter(prev, next) + storedAfter(k, next);
        maxRecno = std::max(maxRecno, recno);
    }
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(i * keyLength), k, k + keyLength);
    recnos.insert(recnos.begin() + static_cast<std::ptrdiff_t>(i), recno);
    if (!isLeaf()) children.insert(children.begin() + static_cast<std::ptrdiff_t>(i), child);
}

void Node::erase(size_t i)
{
    raw.clear();
    if (isLeaf() && storedBytes >= 0) {
        // Removing the largest record number may narrow the entry layout, and the new maximum is
        // unknown without a scan, so the count is marked stale.
        if (recnos[i] == maxRecno) {
            storedBytes = -1;
        } else {
            const uint8_t* prev = i > 0 ? key(i - 1) : nullptr;
            const uint8_t* next = i + 1 < count() ? key(i + 1) : nullptr;
            storedBytes += storedAfter(prev, next) - storedAfter(prev, key(i)) - storedAfter(key(i), next);
        }
    }
    auto kb = keys.begin() + static_cast<std::ptrdiff_t>(i * keyLength);
    keys.erase(kb, kb + keyLength);
    recnos.erase(recnos.begin() + static_cast<std::ptrdiff_t>(i));
    if (!isLeaf()) children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
}

void Node::set(size_t i, const uint8_t* k, uint32_t recno)
{
    raw.clear();
    // A replaced key changes its neighbours' duplicate counts, so the count is recomputed later.
    storedBytes = -1;
    std::memcpy(key(i), k, keyLength);
    recnos[i] = recno;
}

// Moves entries [from, end) onto the end of other, keeping their order; both nodes' byte counts
// become stale.
void Node::moveTail(size_t from, Node& other)
{
    raw.clear();
    other.raw.clear();
    storedBytes = other.storedBytes = -1;
    other.keys.insert(other.keys.end(), keys.begin() + static_cast<std::ptrdiff_t>(from * keyLength), keys.end());
    other.recnos.insert(other.recnos.end(), recnos.begin() + static_cast<std::ptrdiff_t>(from), recnos.end());
    keys.resize(from * keyLength);
    recnos.resize(from);
    if (!isLeaf()) {
        other.children.insert(other.children.end(), children.begin() + static_cast<std::ptrdiff_t>(from), children.end());
        children.resize(from);
    }
}

void Node::clearEntries()
{
    raw.clear();
    keys.clear();
    recnos.clear();
    children.clear();
    storedBytes = -1;
}

// Each interior entry takes keyLength + 8 bytes (record number and child offset); e.g. keyLength
// 10 gives 500 / 18 = 27 keys.
int interiorCapacity(int keyLength) { return 500 / (keyLength + 8); }

// Equal keys are ordered by record number, so entries with the same key stay distinct.
int compareEntry(const uint8_t* a, uint32_t ra, const uint8_t* b, uint32_t rb, int keyLength)
{
    int c = std::memcmp(a, b, static_cast<size_t>(keyLength));
    if (c != 0) return c < 0 ? -1 : 1;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

std::string pageName(uint32_t offset)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "page 0x%x", offset);
    return buf;
}

namespace {

// Counts significant bits: 0 gives 0, 5 gives 3, 255 gives 8.
int bitsFor(uint32_t v)
{
    int b = 0;
    while (v) {
        ++b;
        v >>= 1;
    }
    return b;
}

struct Layout {
    int recBits, dupBits, trlBits, bytes;
};

// The smallest entry that holds record numbers up to maxRecno, with the
// duplicate and trailing counts as wide as the key length needs.
Layout layoutFor(int keyLength, uint32_t maxRecno)
{
    // Duplicate and trailing fields each get enough bits for keyLength, and the rest goes to the
    // record number. E.g. keyLength 10 (kb 4) with maxRecno 1000 (need 10): 2 bytes leave 8 bits,
    // 3 bytes leave 16, so the result is {16, 4, 4, 3}. Bits beyond 32 go to the duplicate field.
    int kb = bitsFor(static_cast<uint32_t>(keyLength));
    int need = std::max(1, bitsFor(maxRecno));
    for (int bytes = 1; bytes <= 8; ++bytes) {
        int rb = bytes * 8 - 2 * kb;
        if (rb < need) continue;
        int extra = 0;
        if (rb > 32) {
            extra = rb - 32;
            rb = 32;
        }
        return Layout{rb, kb + extra, kb, bytes};
    }
    return Layout{32, 8, 8, 6};
}

// Both scans go eight bytes at a time: they run for every entry of every
// leaf written or measured.
int trailing(const uint8_t* k, int keyLength, uint8_t fill)
{
    // Replicates the fill byte into all eight bytes; memcpy reads the unaligned words from the
    // key's end.
    const uint64_t fill8 = 0x0101010101010101ull * fill;
    int t = 0;
    while (t + 8 <= keyLength) {
        uint64_t w;
        std::memcpy(&w, k + keyLength - t - 8, 8);
        if (w != fill8) break;
        t += 8;
    }
    while (t < keyLength && k[keyLength - 1 - t] == fill) ++t;
    return t;
}

int commonPrefix(const uint8_t* a, const uint8_t* b, int keyLength)
{
    int i = 0;
    while (i + 8 <= keyLength) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
        i += 8;
    }
    while (i < keyLength && a[i] == b[i]) ++i;
    return i;
}

// Duplicate count of a key after prev: the common prefix, never reaching
// into the previous key's trailing fill nor into this key's.
int dupCount(const uint8_t* prev, int prevTrail, const uint8_t* k, int trail, int keyLength)
{
    int d = commonPrefix(prev, k, keyLength);
    // E.g. keyLength 8, prev "AB" plus six spaces of fill and k "AB C" plus four spaces: the
    // common prefix is 3, but prev's fill starts at 2, so the count is 2.
    d = std::min(d, keyLength - prevTrail);
    d = std::min(d, keyLength - trail);
    return d;
}

}  // namespace

// Stored bytes of key k after prev (none when k is null; prev null: k is
// the leaf's first key).
int Node::storedAfter(const uint8_t* prev, const uint8_t* k) const
{
    if (!k) return 0;
    int t = trailing(k, keyLength, fill);
    int d = prev ? dupCount(prev, trailing(prev, keyLength, fill), k, t, keyLength) : 0;
    // Bytes that must actually be written to the key area.
    return keyLength - d - t;
}

int Node::leafSize() const
{
    if (count() == 0) return 0;
    // The cached members are refreshed from this const method: one pass for the maximum record
    // number and one for the stored bytes.
    if (storedBytes < 0) {
        maxRecno = *std::max_element(recnos.begin(), recnos.end());
        storedBytes = 0;
        for (size_t i = 0; i < count(); ++i) storedBytes += storedAfter(i ? key(i - 1) : nullptr, key(i));
    }
    // Total is entry width times count plus stored key bytes.
    return static_cast<int>(count()) * layoutFor(keyLength, maxRecno).bytes + storedBytes;
}

namespace {

bool validPointer(uint32_t p, uint64_t fileSize)
{
    // Accepts kNoPage, or an offset that is page-aligned, not in the first two pages, and wholly
    // inside the file.
    return p == kNoPage || (p % kPageSize == 0 && p >= 2 * kPageSize && p + static_cast<uint64_t>(kPageSize) <= fileSize);
}

}  // namespace

// Measures the same size as Node::leafSize over plain arrays of n consecutive keys.
int leafBytes(const uint8_t* keys, const uint32_t* recnos, size_t n, int keyLength, uint8_t fill)
{
    if (n == 0) return 0;
    uint32_t maxRec = *std::max_element(recnos, recnos + n);
    Layout l = layoutFor(keyLength, maxRec);
    int total = static_cast<int>(n) * l.bytes;
    int prevTrail = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* k = keys + i * static_cast<size_t>(keyLength);
        int t = trailing(k, keyLength, fill);
        int d = i == 0 ? 0 : dupCount(k - keyLength, prevTrail, k, t, keyLength);
        total += keyLength - d - t;
        prevTrail = t;
    }
    return total;
}

// Compares against the last added key through prev_, so that key's buffer must stay alive until
// the next add or reset.
int LeafSizer::stored(const uint8_t* key, int& trail) const
{
    trail = trailing(key, keyLength_, fill_);
    int d = count_ == 0 ? 0 : dupCount(prev_, prevTrail_, key, trail, keyLength_);
    return keyLength_ - d - trail;
}

// Gives the leaf size if key were appended, without changing state; a larger recno can widen every
// entry.
int LeafSizer::with(const uint8_t* key, uint32_t recno) const
{
    int trail;
    int st = stored(key, trail);
    Layout l = layoutFor(keyLength_, std::max(maxRecno_, recno));
    return static_cast<int>(count_ + 1) * l.bytes + storedBytes_ + st;
}

void LeafSizer::add(const uint8_t* key, uint32_t recno)
{
    int trail;
    storedBytes_ += stored(key, trail);
    maxRecno_ = std::max(maxRecno_, recno);
    prev_ = key;
    prevTrail_ = trail;
    ++count_;
}

void LeafSizer::reset()
{
    count_ = 0;
    maxRecno_ = 0;
    storedBytes_ = 0;
    prev_ = nullptr;
    prevTrail_ = 0;
}

// Header: attributes at 0, key count at 2, left and right siblings at 4 and 8, all little-endian.
Status decodeNode(const uint8_t* p, uint32_t offset, int keyLength, uint8_t fill, uint64_t fileSize, Node& out)
{
    auto bad = [&](const std::string& what) { return Status::corruption(pageName(offset) + ": " + what); };
    // The node may be reused: its vectors keep their capacity.
    out.clearEntries();
    out.dirty = false;
    out.checked = false;
    out.used = 0;
    out.offset = offset;
    out.keyLength = static_cast<uint16_t>(keyLength);
    out.fill = fill;
    out.attr = getLE16(p);
    uint16_t n = getLE16(p + 2);
    out.left = getLE32(p + 4);
    out.right = getLE32(p + 8);
    // Only the low three attribute bits are accepted.
    if (out.attr & ~0x07) return bad("unknown page attributes " + std::to_string(out.attr));
    if (!validPointer(out.left, fileSize) || !validPointer(out.right, fileSize))
        return bad("sibling pointer outside the file");
    if (out.left == offset || out.right == offset) return bad("page is its own sibling");
    if (!out.isLeaf()) {
        int cap = interiorCapacity(keyLength);
        // An interior page must hold between 1 and interiorCapacity keys.
        if (n == 0 || n > cap) return bad("interior page with " + std::to_string(n) + " keys (at most " + std::to_string(cap) + ")");
        out.keys.resize(static_cast<size_t>(n) * keyLength);
        out.recnos.resize(n);
        out.children.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* e = p + 12 + i * static_cast<size_t>(keyLength + 8);
            std::memcpy(out.key(i), e, static_cast<size_t>(keyLength));
            out.recnos[i] = getBE32(e + keyLength);
            uint32_t child = getBE32(e + keyLength + 4);
            if (child == kNoPage || !validPointer(child, fileSize) || child == offset)
                return bad("child pointer outside the file");
            out.children[i] = child;
        }
        return Status::ok();
    }
    // Leaf header continues with free bytes at 12, record mask at 14, duplicate and trailing masks
    // at 18 and 19, bit widths at 20 to 22 and entry width at 23; entries begin at 24.
    uint16_t freeBytes = getLE16(p + 12);
    uint32_t recMask = getLE32(p + 14);
    uint8_t dupMask = p[18], trlMask = p[19];
    int rb = p[20], db = p[21], tb = p[22], eb = p[23];
    if (eb < 1 || eb > 8 || rb < 1 || rb > 32 || db > 8 || tb > 8 || rb + db + tb > eb * 8)
        return bad("bad leaf entry layout");
    // Each mask must be exactly its width's low bits; e.g. rb 16 needs 0xFFFF.
    if (recMask != (rb == 32 ? 0xFFFFFFFFu : (1u << rb) - 1) || dupMask != (1u << db) - 1 || trlMask != (1u << tb) - 1)
        return bad("leaf masks disagree with the bit widths");
    if (static_cast<int>(n) * eb > kLeafSpace) return bad("leaf with " + std::to_string(n) + " keys cannot hold them");
    // Room for a few inserts before the vectors grow.
    out.keys.reserve(static_cast<size_t>(n + 8) * keyLength);
    out.recnos.reserve(n + 8u);
    out.keys.resize(static_cast<size_t>(n) * keyLength);
    out.recnos.resize(n);
    int keyEnd = static_cast<int>(kPageSize);
    int entriesEnd = 24 + n * eb;
    // Our encoding of these entries takes no more room unless a duplicate
    // count reaches into the previous key's trailing fill, or our entries
    // are wider; only then is the page measured (and kept as read).
    bool mayNotFit = false;
    uint32_t maxRec = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        const uint8_t* e = p + 24 + i * static_cast<size_t>(eb);
        // Each entry is little-endian across its eb bytes.
        for (int b = eb - 1; b >= 0; --b) v = (v << 8) | e[b];
        uint32_t rec = static_cast<uint32_t>(v & recMask);
        int dup = static_cast<int>((v >> rb) & dupMask);
        int trl = static_cast<int>((v >> (rb + db)) & trlMask);
        if (dup + trl > keyLength) return bad("leaf entry counts exceed the key length");
        if (i == 0 && dup != 0) return bad("first leaf entry repeats a previous key");
        if (rec == 0) return bad("leaf entry with record number 0");
        int stored = keyLength - dup - trl;
        // The first key's bytes sit at the page end, and each later key sits below the previous
        // one.
        keyEnd -= stored;
        if (keyEnd < entriesEnd) return bad("leaf keys overlap the entries");
        uint8_t* k = out.key(i);
        // If prev is all fill from dup-1 on, this count reaches into prev's trailing fill.
        // dupCount would clamp it, so re-encoding could need more bytes; e.g. dup 5 with prev
        // bytes 4..7 all fill.
        if (dup && !mayNotFit) {
            const uint8_t* prev = out.key(i - 1);
            int from = dup - 1;
            while (from < keyLength && prev[from] == fill) ++from;
            mayNotFit = from == keyLength;
        }
        maxRec = std::max(maxRec, rec);
        // The key is rebuilt as dup bytes copied from the previous key, its stored bytes, then trl
        // fill bytes.
        if (dup) std::memcpy(k, out.key(i - 1), static_cast<size_t>(dup));
        std::memcpy(k + dup, p + keyEnd, static_cast<size_t>(stored));
        std::memset(k + dup + stored, fill, static_cast<size_t>(trl));
        out.recnos[i] = rec;
    }
    // The free-byte count must equal the gap between the entry array and the key area.
    if (freeBytes != keyEnd - entriesEnd) return bad("leaf free-byte count is wrong");
    // A wider layout than the page's own also costs more room.
    if (n && layoutFor(keyLength, maxRec).bytes > eb) mayNotFit = true;
    // When leafFits rejects the entries, the page bytes are kept so encodeNode can write them back
    // unchanged.
    if (mayNotFit && !leafFits(out, 0, n)) out.raw.assign(p, p + kPageSize);
    return Status::ok();
}

bool encodeNode(const Node& n, uint8_t* p)
{
    // The kept page is written as read; only the root and leaf bits and the sibling pointers are
    // refreshed.
    if (n.isLeaf() && !n.raw.empty()) {
        std::memcpy(p, n.raw.data(), kPageSize);
        putLE16(p, n.attr & (kAttrRoot | kAttrLeaf));
        putLE32(p + 4, n.left);
        putLE32(p + 8, n.right);
        return true;
    }
    // Returns false when an interior node holds more keys than interiorCapacity allows.
    if (!n.isLeaf() && static_cast<int>(n.count()) > interiorCapacity(n.keyLength)) return false;
    std::memset(p, 0, kPageSize);
    putLE16(p, n.attr & (kAttrRoot | kAttrLeaf));
    putLE16(p + 2, static_cast<uint16_t>(n.count()));
    putLE32(p + 4, n.left);
    putLE32(p + 8, n.right);
    const int kl = n.keyLength;
    if (!n.isLeaf()) {
        for (size_t i = 0; i < n.count(); ++i) {
            uint8_t* e = p + 12 + i * static_cast<size_t>(kl + 8);
            std::memcpy(e, n.key(i), static_cast<size_t>(kl));
            putBE32(e + kl, n.recnos[i]);
            putBE32(e + kl + 4, n.children[i]);
        }
        return true;
    }
    // An empty leaf uses record number 1 so the layout still has a width.
    uint32_t maxRec = n.count() ? *std::max_element(n.recnos.begin(), n.recnos.end()) : 1;
    Layout l = layoutFor(kl, maxRec);
    putLE32(p + 14, l.recBits == 32 ? 0xFFFFFFFFu : (1u << l.recBits) - 1);
    p[18] = static_cast<uint8_t>((1u << l.dupBits) - 1);
    p[19] = static_cast<uint8_t>((1u << l.trlBits) - 1);
    p[20] = static_cast<uint8_t>(l.recBits);
    p[21] = static_cast<uint8_t>(l.dupBits);
    p[22] = static_cast<uint8_t>(l.trlBits);
    p[23] = static_cast<uint8_t>(l.bytes);
    int keyEnd = static_cast<int>(kPageSize);
    const int entriesEnd = 24 + static_cast<int>(n.count()) * l.bytes;
    // Returns false when the entry array alone overruns the page.
    if (entriesEnd > keyEnd) return false;
    int prevTrail = 0;
    for (size_t i = 0; i < n.count(); ++i) {
        const uint8_t* k = n.key(i);
        int t = trailing(k, kl, n.fill);
        int d = i == 0 ? 0 : dupCount(n.key(i - 1), prevTrail, k, t, kl);
        int stored = kl - d - t;
        keyEnd -= stored;
        if (keyEnd < entriesEnd) return false;  // does not fit: the caller discards the page
        std::memcpy(p + keyEnd, k + d, static_cast<size_t>(stored));
        // Record number at bit 0, duplicate count after recBits, trailing count after recBits +
        // dupBits.
        uint64_t v = static_cast<uint64_t>(n.recnos[i]) | (static_cast<uint64_t>(d) << l.recBits) |
                     (static_cast<uint64_t>(t) << (l.recBits + l.dupBits));
        uint8_t* e = p + 24 + i * static_cast<size_t>(l.bytes);
        for (int b = 0; b < l.bytes; ++b) e[b] = static_cast<uint8_t>(v >> (8 * b));
        prevTrail = t;
    }
    // Stores the space left between the entry array and the lowest key byte.
    putLE16(p + 12, static_cast<uint16_t>(keyEnd - 24 - static_cast<int>(n.count()) * l.bytes));
    return true;
}

}  // namespace rdd::cdx
