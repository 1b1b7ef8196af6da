// The pages of one open CDX file: a cache of decoded nodes, allocation from
// the free list or the end of the file, and the write-back of changed pages.
//
// Nodes handed out stay valid until trim(), which the index calls only
// between operations. Nothing reaches the file before writeBack().
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/rdd/cdx/node.h"
#include "platform/rdd/file.h"
#include "platform/rdd/status.h"

namespace rdd::cdx {

class Pager {
public:
    explicit Pager(File& file) : file_(file) {}

    // Reads the file size and the compound header's free list head and
    // change counter.
    Status open();

    uint64_t fileSize() const { return fileSize_; }
    uint32_t pageCount() const { return static_cast<uint32_t>(fileSize_ / kPageSize); }
    uint32_t counter() const { return counter_; }
    uint32_t freeHead() const { return freeHead_; }

    // The node at offset, decoded for this key length and fill byte.
    Status node(uint32_t offset, int keyLength, uint8_t fill, Node*& out);
    // A new empty node, marked changed: a page from the free list, else one
    // past the end of the file.
    Status allocate(int keyLength, uint8_t fill, bool leaf, Node*& out);
    // Returns the node's page to the free list; the node is gone.
    void release(Node* n);
    void touch(Node* n);

    // True once anything changed since the last writeBack(true).
    bool changed() const { return cycleChanged_; }
    size_t dirtyCount() const { return dirtyNodes_; }
    size_t cachedCount() const { return cached_; }
    // The memory the decoded nodes take (about).
    size_t cachedBytes() const { return bytes_; }
    // Raised whenever a cached node goes away, so that a caller holding
    // node pointers from an earlier walk knows whether they still stand.
    uint64_t epoch() const { return epoch_; }

    // Writes every changed page (to the file, no sync) and, with header,
    // the compound header's free list head when it moved; bumpCounter
    // raises the change counter by one as well.
    Status writeBack(bool header, bool bumpCounter);
    // Once the cache holds more than limit nodes, drops the unchanged ones
    // used longest ago, down to half the limit.
    void trim(size_t limit);
    // Once the decoded nodes take more than limit bytes, drops the unchanged
    // ones used longest ago, down to three quarters of it.
    void trimBytes(size_t limit);
    // Forgets every cached node (after another writer changed the file).
    void clear();

    // Checks the free list: inside the file, no loops. Collects its pages.
    Status checkFreeList(std::set<uint32_t>& pages) const;

    File& file() { return file_; }

private:
    // The unchanged cached nodes as (last use, offset), for trimming.
    std::vector<std::pair<uint64_t, uint32_t>> unchangedByUse() const;

    File& file_;
    uint64_t fileSize_ = 0;
    uint64_t endOfPages_ = 0;  // where the next new page goes
    uint32_t freeHead_ = 0;
    uint32_t writtenFreeHead_ = 0;  // the head as the file holds it
    uint32_t counter_ = 0;
    std::vector<uint8_t> image_;    // pages encoded for one writeBack
    bool cycleChanged_ = false;
    uint64_t clock_ = 0;
    // Cached nodes by page number, in chunks so that a large file with few
    // cached pages costs little.
    static constexpr uint32_t kChunk = 4096;
    using Chunk = std::array<std::unique_ptr<Node>, kChunk>;
    Node* find(uint32_t offset) const;
    std::unique_ptr<Node>& slot(uint32_t offset);
    std::unique_ptr<Node> newNode();
    void drop(uint32_t offset);

    std::vector<std::unique_ptr<Chunk>> chunks_;
    size_t cached_ = 0;
    std::vector<std::unique_ptr<Node>> spare_;  // dropped nodes kept for reuse
    std::vector<uint32_t> dirty_;               // offsets of changed nodes (may repeat)
    size_t dirtyNodes_ = 0;
    std::map<uint32_t, uint32_t> freed_;  // freed this session: page -> next
    size_t bytes_ = 0;                    // footprints of the cached nodes
    uint64_t epoch_ = 0;
    void count(Node& n);                  // (re)counts n's footprint
};

}  // namespace rdd::cdx
