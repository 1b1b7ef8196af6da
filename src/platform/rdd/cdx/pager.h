// The pages of one open CDX file: a cache of decoded nodes, allocation from
// the free list or the end of the file, and the write-back of changed pages.
//
// Nodes handed out stay valid until trim(), which the index calls only
// between operations. Nothing reaches the file before writeBack().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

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
    size_t dirtyCount() const { return dirty_.size(); }
    size_t cachedCount() const { return cache_.size(); }

    // Writes every changed page and, with header, the compound header's
    // free list head and the change counter bumped once.
    Status writeBack(bool header);
    // Drops unchanged nodes once the cache holds more than limit.
    void trim(size_t limit);
    // Forgets every cached node (after another writer changed the file).
    void clear();

    // Checks the free list: inside the file, no loops. Collects its pages.
    Status checkFreeList(std::set<uint32_t>& pages) const;

    File& file() { return file_; }

private:
    File& file_;
    uint64_t fileSize_ = 0;
    uint64_t endOfPages_ = 0;  // where the next new page goes
    uint32_t freeHead_ = 0;
    uint32_t counter_ = 0;
    bool cycleChanged_ = false;
    std::unordered_map<uint32_t, std::unique_ptr<Node>> cache_;
    std::set<uint32_t> dirty_;
    std::map<uint32_t, uint32_t> freed_;  // freed this session: page -> next
};

}  // namespace rdd::cdx
