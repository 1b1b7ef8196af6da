// One B-tree page of a CDX file, decoded: the common header, and the
// entries (key bytes, record number, child page) of a leaf or an interior
// page. decodeNode checks everything it reads; encodeNode writes the form
// the accounting product writes (FORMAT.md, "Pages").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rdd/status.h"

namespace rdd::cdx {

constexpr uint32_t kPageSize = 512;
constexpr uint32_t kNoPage = 0xFFFFFFFFu;
constexpr int kLeafSpace = 488;   // bytes of a leaf after its 24-byte header
constexpr int kMaxKeyLength = 240;

enum : uint16_t { kAttrRoot = 0x01, kAttrLeaf = 0x02 };

struct Node {
    uint32_t offset = 0;
    uint16_t attr = 0;
    uint32_t left = kNoPage;
    uint32_t right = kNoPage;
    uint16_t keyLength = 0;
    uint8_t fill = 0x20;
    std::vector<uint8_t> keys;       // count() * keyLength bytes
    std::vector<uint32_t> recnos;
    std::vector<uint32_t> children;  // interior pages only
    // The page as read, kept for a leaf whose entries our own encoding
    // cannot hold in one page (another engine let duplicate counts reach
    // into the previous key's trailing fill). While its entries stay as
    // read it is written back with only its header changed; any change of
    // an entry drops it.
    std::vector<uint8_t> raw;
    bool dirty = false;
    bool checked = false;  // entries found in order against the neighbours before a change
    uint64_t used = 0;     // the pager's clock at the last access
    size_t footprint = 0;  // the bytes the pager counts for it
    // A leaf's stored key bytes in our encoding and its largest record
    // number, kept up to date by insert and erase so that checking the
    // leaf's room after one insert does not measure every entry again.
    // storedBytes < 0: not known (measured at the next leafSize()).
    mutable int storedBytes = -1;
    mutable uint32_t maxRecno = 0;

    bool isLeaf() const { return (attr & kAttrLeaf) != 0; }
    bool isRoot() const { return (attr & kAttrRoot) != 0; }
    size_t count() const { return recnos.size(); }
    const uint8_t* key(size_t i) const { return keys.data() + i * keyLength; }
    uint8_t* key(size_t i) { return keys.data() + i * keyLength; }

    void insert(size_t i, const uint8_t* key, uint32_t recno, uint32_t child = 0);
    void erase(size_t i);
    void set(size_t i, const uint8_t* key, uint32_t recno);
    // Moves entries [from, count()) to the end of other.
    void moveTail(size_t from, Node& other);
    void clearEntries();
    // Forgets the tracked size (after the entry vectors were set directly).
    void entriesReplaced() { storedBytes = -1; }
    // Bytes the leaf's entries take, as leafBytes() measures them.
    int leafSize() const;

private:
    int storedAfter(const uint8_t* prev, const uint8_t* k) const;
};

// Entries of an interior page of this key length.
int interiorCapacity(int keyLength);

// Orders entries by key bytes, then record number.
int compareEntry(const uint8_t* a, uint32_t ra, const uint8_t* b, uint32_t rb, int keyLength);

// Decodes the page read at offset, checking its attributes, counts, bit
// widths, free-byte count, pointers (inside fileSize, multiples of 512) and
// that every entry decodes inside the page. Fails with Corruption.
Status decodeNode(const uint8_t* page, uint32_t offset, int keyLength, uint8_t fill, uint64_t fileSize, Node& out);

// Bytes a leaf holding these entries takes (entries and stored key bytes),
// to compare with kLeafSpace.
int leafBytes(const uint8_t* keys, const uint32_t* recnos, size_t n, int keyLength, uint8_t fill);
inline bool leafFits(const Node& n, size_t from, size_t to)
{
    if (from == 0 && to == n.count()) return n.leafSize() <= kLeafSpace;
    return leafBytes(n.keys.data() + from * n.keyLength, n.recnos.data() + from, to - from, n.keyLength, n.fill) <= kLeafSpace;
}

// The running size of a leaf filled entry by entry in key order (bulk
// builds pack leaves with it).
class LeafSizer {
public:
    LeafSizer(int keyLength, uint8_t fill) : keyLength_(keyLength), fill_(fill) {}
    // Bytes the leaf would take with this entry appended.
    int with(const uint8_t* key, uint32_t recno) const;
    void add(const uint8_t* key, uint32_t recno);
    void reset();
    size_t count() const { return count_; }

private:
    int stored(const uint8_t* key, int& trail) const;
    int keyLength_;
    uint8_t fill_;
    size_t count_ = 0;
    uint32_t maxRecno_ = 0;
    int storedBytes_ = 0;
    const uint8_t* prev_ = nullptr;
    int prevTrail_ = 0;
};

// Writes the node as 512 bytes: a leaf kept as read (raw) with its new
// header, else in our own encoding. False when the node does not fit (more
// than interiorCapacity entries, or a leaf that leafFits refuses); the
// page's bytes are then not a page and must not be written.
bool encodeNode(const Node& n, uint8_t* page);

// Little- and big-endian helpers for the header fields.
inline uint32_t getLE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
inline uint16_t getLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getBE32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
inline void putLE32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i)); }
inline void putLE16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
inline void putBE32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i)); }

// "offset 0x1a00" for messages.
std::string pageName(uint32_t offset);

}  // namespace rdd::cdx
