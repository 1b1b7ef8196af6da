/*
 * Keeps decoded index pages in a cache addressed by page offset, split into chunks of kChunk slots
 * so that a lookup is two indexings. node() reads and decodes a page on a miss, allocate() takes a
 * page from the free list or past the end of the file, release() pushes a page onto an in-memory
 * free list, and touch() marks a node changed. writeBack() encodes every dirty node, writes the
 * pages in offset order, then the freed pages' links, then the header fields at offset 4. trim()
 * and trimBytes() evict clean nodes only, least recently used first, and epoch_ rises whenever a
 * cached node may vanish.
 */
#include "platform/rdd/cdx/pager.h"

#include <algorithm>
#include <vector>

namespace rdd::cdx {

Status Pager::open()
{
    Status s = file_.size(fileSize_);
    if (!s) return s;
    // Node pages are accepted only from the third page on, so anything shorter cannot hold even
    // one node.
    if (fileSize_ < 3 * kPageSize) return Status::corruption(file_.path() + ": too short for a compound index");
    // Rounds up to a whole page: a size of three pages plus ten bytes gives four pages, so a new
    // page never overlaps a partial tail.
    endOfPages_ = (fileSize_ + kPageSize - 1) / kPageSize * kPageSize;
    uint8_t h[12];
    if (!(s = file_.read(0, h, sizeof h))) return s;
    // The free list head is little-endian at bytes 4 to 7 and the counter big-endian at bytes 8 to
    // 11; writtenFreeHead_ remembers the value on disk so that writeBack() can skip an unchanged
    // header.
    freeHead_ = writtenFreeHead_ = getLE32(h + 4);
    counter_ = getBE32(h + 8);
    return Status::ok();
}

Node* Pager::find(uint32_t offset) const
{
    // Returns null when the chunk was never created or the slot is empty, and never allocates, so
    // const methods can use it.
    uint32_t page = offset / kPageSize;
    size_t c = page / kChunk;
    if (c >= chunks_.size() || !chunks_[c]) return nullptr;
    return (*chunks_[c])[page % kChunk].get();
}

std::unique_ptr<Node>& Pager::slot(uint32_t offset)
{
    uint32_t page = offset / kPageSize;
    size_t c = page / kChunk;
    // Grows the chunk table and creates the chunk on demand, so a slot exists for any offset.
    if (c >= chunks_.size()) chunks_.resize(c + 1);
    if (!chunks_[c]) chunks_[c] = std::make_unique<Chunk>();
    return (*chunks_[c])[page % kChunk];
}

std::unique_ptr<Node> Pager::newNode()
{
    // A pooled node keeps its old field values and vector capacity, so callers must set every
    // field they rely on.
    if (spare_.empty()) return std::make_unique<Node>();
    std::unique_ptr<Node> n = std::move(spare_.back());
    spare_.pop_back();
    return n;
}

void Pager::count(Node& n)
{
    // Subtracts the old footprint before adding the new one, so a node not yet counted must have
    // footprint 0 first. Capacities are used, not sizes, to measure memory actually held.
    bytes_ -= n.footprint;
    n.footprint = sizeof(Node) + n.keys.capacity() + sizeof(uint32_t) * (n.recnos.capacity() + n.children.capacity()) +
                  n.raw.capacity();
    bytes_ += n.footprint;
}

void Pager::drop(uint32_t offset)
{
    // Pending changes of a dirty node are lost here; its offset may stay in dirty_, which
    // writeBack() skips because find() no longer returns it.
    std::unique_ptr<Node>& s = slot(offset);
    if (!s) return;
    // Tells Tree that Node pointers it remembered may now dangle.
    ++epoch_;
    bytes_ -= s->footprint;
    s->footprint = 0;
    if (s->dirty) --dirtyNodes_;
    // The pool holds at most 4096 nodes; past that the node is freed by the reset below.
    if (spare_.size() < 4096) spare_.push_back(std::move(s));
    s.reset();
    --cached_;
}

Status Pager::node(uint32_t offset, int keyLength, uint8_t fill, Node*& out)
{
    if (Node* n = find(offset)) {
        // The same page decoded with another key length or fill byte means two tags share it.
        if (n->keyLength != keyLength || n->fill != fill)
            return Status::corruption(file_.path() + ": " + pageName(offset) + " belongs to two tags");
        n->used = ++clock_;
        out = n;
        return Status::ok();
    }
    // The offset must be page aligned, at least the third page, and wholly inside the file; the
    // 64-bit sum keeps a page near 4 GB from wrapping.
    if (offset % kPageSize != 0 || offset < 2 * kPageSize || offset + static_cast<uint64_t>(kPageSize) > fileSize_)
        return Status::corruption(file_.path() + ": " + pageName(offset) + " lies outside the file");
    // A page released this session still being reached from a parent means the tree points at free
    // space.
    if (freed_.count(offset)) return Status::corruption(file_.path() + ": " + pageName(offset) + " is free but still referenced");
    uint8_t page[kPageSize];
    Status s = file_.read(offset, page, kPageSize);
    if (!s) return s;
    std::unique_ptr<Node> n = newNode();
    s = decodeNode(page, offset, keyLength, fill, fileSize_, *n);
    if (!s) {
        // The decoded node is returned to the pool rather than freed.
        if (spare_.size() < 4096) spare_.push_back(std::move(n));
        return Status::corruption(file_.path() + ": " + s.message());
    }
    n->used = ++clock_;
    n->footprint = 0;
    count(*n);
    out = n.get();
    slot(offset) = std::move(n);
    ++cached_;
    return Status::ok();
}

Status Pager::allocate(int keyLength, uint8_t fill, bool leaf, Node*& out)
{
    uint32_t offset;
    // Both 0 and kNoPage mark an empty free list.
    if (freeHead_ != 0 && freeHead_ != kNoPage) {
        offset = freeHead_;
        uint32_t next;
        // A page freed this session has its next link only in freed_, not on disk; erasing it
        // keeps writeBack() from writing a free link over the new node.
        auto f = freed_.find(offset);
        if (f != freed_.end()) {
            next = f->second;
            freed_.erase(f);
        } else {
            // Otherwise the link is read from the page's first four bytes, after checking the page
            // is in range and not a cached live node.
            if (offset % kPageSize != 0 || offset < 2 * kPageSize || offset + static_cast<uint64_t>(kPageSize) > fileSize_ ||
                find(offset))
                return Status::corruption(file_.path() + ": free list points at " + pageName(offset));
            uint8_t b[4];
            Status s = file_.read(offset, b, 4);
            if (!s) return s;
            next = getLE32(b);
        }
        freeHead_ = next;
    } else {
        // Keeps the new page's end inside 32-bit offsets.
        if (endOfPages_ + kPageSize > 0xFFFFFE00ull) return Status::ioError(file_.path() + ": index file is full (4 GB)");
        offset = static_cast<uint32_t>(endOfPages_);
        endOfPages_ += kPageSize;
        // fileSize_ grows at once so node()'s range check accepts the page before it is written.
        if (endOfPages_ > fileSize_) fileSize_ = endOfPages_;
    }
    std::unique_ptr<Node> n = newNode();
    n->offset = offset;
    n->keyLength = static_cast<uint16_t>(keyLength);
    n->fill = fill;
    n->attr = leaf ? kAttrLeaf : 0;
    n->left = n->right = kNoPage;
    n->clearEntries();
    n->dirty = true;
    // A new node has nothing to verify, so Tree::verify() skips it.
    n->checked = true;
    n->used = ++clock_;
    n->footprint = 0;
    count(*n);
    out = n.get();
    slot(offset) = std::move(n);
    ++cached_;
    ++dirtyNodes_;
    // dirty_ may collect repeats across calls; writeBack() sorts and removes them.
    dirty_.push_back(offset);
    cycleChanged_ = true;
    return Status::ok();
}

void Pager::release(Node* n)
{
    uint32_t offset = n->offset;
    drop(offset);
    // An empty list's kNoPage becomes 0 in the freed page's link.
    freed_[offset] = freeHead_ == kNoPage ? 0 : freeHead_;
    freeHead_ = offset;
    cycleChanged_ = true;
}

void Pager::touch(Node* n)
{
    // The offset is queued only on the first change since the last write, but every call records
    // that the cycle changed.
    if (!n->dirty) {
        n->dirty = true;
        ++dirtyNodes_;
        dirty_.push_back(n->offset);
    }
    cycleChanged_ = true;
}

Status Pager::writeBack(bool header, bool bumpCounter)
{
    // In offset order, so that new pages past the old end make the file
    // grow without holes; runs of neighbouring pages go out in one write.
    std::sort(dirty_.begin(), dirty_.end());
    // Dropped and already clean offsets are filtered out below.
    dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
    std::vector<Node*> live;
    live.reserve(dirty_.size());
    for (uint32_t off : dirty_) {
        Node* n = find(off);
        if (n && n->dirty) live.push_back(n);
    }
    // Every page is encoded before the first byte goes out: a page that
    // does not fit stops the write with the file as it was.
    image_.resize(live.size() * kPageSize);
    for (size_t k = 0; k < live.size(); ++k)
        if (!encodeNode(*live[k], image_.data() + k * kPageSize))
            return Status::corruption(file_.path() + ": " + pageName(live[k]->offset) + " would not hold its entries");
    // Runs stop at 64 pages: dirty pages 5, 6, 7 and 9 go out as one write of three pages and one
    // of a single page.
    constexpr size_t kRun = 64;
    for (size_t i = 0; i < live.size();) {
        size_t j = i + 1;
        while (j < live.size() && j - i < kRun && live[j]->offset == live[j - 1]->offset + kPageSize) ++j;
        Status s = file_.write(live[i]->offset, image_.data() + i * kPageSize, (j - i) * kPageSize);
        if (!s) {
            // Only the pages from the failed run on stay queued; earlier runs are already on disk
            // and marked clean.
            dirty_.clear();
            for (size_t k = i; k < live.size(); ++k) dirty_.push_back(live[k]->offset);
            return s;
        }
        for (size_t k = i; k < j; ++k) {
            live[k]->dirty = false;
            --dirtyNodes_;
            count(*live[k]);
        }
        i = j;
    }
    dirty_.clear();
    uint8_t page[kPageSize];
    // Each freed page is zeroed with its next link in the first four bytes, the layout allocate()
    // and checkFreeList() read; it is erased only after a successful write, so a failure leaves
    // the rest for the next call.
    for (auto it = freed_.begin(); it != freed_.end();) {
        std::fill(page, page + kPageSize, 0);
        putLE32(page, it->second);
        Status s = file_.write(it->first, page, kPageSize);
        if (!s) return s;
        it = freed_.erase(it);
    }
    // Without a change or a bump the header stays untouched, and even then nothing is written when
    // both values equal what is on disk.
    if (header && (cycleChanged_ || bumpCounter)) {
        uint8_t h[8];
        putLE32(h, freeHead_);
        uint32_t counter = bumpCounter ? counter_ + 1 : counter_;
        putBE32(h + 4, counter);
        if (freeHead_ != writtenFreeHead_ || counter != counter_) {
            Status s = file_.write(4, h, sizeof h);
            if (!s) return s;
        }
        counter_ = counter;
        writtenFreeHead_ = freeHead_;
        cycleChanged_ = false;
    }
    return Status::ok();
}

// Pairs of last use and offset for clean nodes; ordering the pairs puts the least recently used
// first.
std::vector<std::pair<uint64_t, uint32_t>> Pager::unchangedByUse() const
{
    std::vector<std::pair<uint64_t, uint32_t>> clean;
    clean.reserve(cached_);
    for (size_t c = 0; c < chunks_.size(); ++c) {
        if (!chunks_[c]) continue;
        for (const auto& n : *chunks_[c])
            if (n && !n->dirty) clean.emplace_back(n->used, n->offset);
    }
    return clean;
}

void Pager::trim(size_t limit)
{
    if (cached_ <= limit) return;
    std::vector<std::pair<uint64_t, uint32_t>> clean = unchangedByUse();
    // Evicts down to half the limit: with limit 1000 and 1200 cached, up to 700 clean nodes go.
    // nth_element puts the oldest drop entries in front without a full sort.
    size_t drop = std::min(clean.size(), cached_ - limit / 2);
    if (drop == 0) return;
    std::nth_element(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(drop - 1), clean.end());
    for (size_t i = 0; i < drop; ++i) this->drop(clean[i].second);
}

void Pager::trimBytes(size_t limit)
{
    if (bytes_ <= limit) return;
    std::vector<std::pair<uint64_t, uint32_t>> clean = unchangedByUse();
    std::sort(clean.begin(), clean.end());
    // Drops oldest first until bytes fall to three quarters of the limit, so 4000 stops at 3000.
    for (size_t i = 0; i < clean.size() && bytes_ > limit / 4 * 3; ++i) drop(clean[i].second);
}

void Pager::clear()
{
    // Every cached node and unwritten change is discarded; if the header cannot be read, the
    // previous free list head and counter are kept.
    ++epoch_;
    chunks_.clear();
    cached_ = 0;
    bytes_ = 0;
    dirty_.clear();
    dirtyNodes_ = 0;
    freed_.clear();
    cycleChanged_ = false;
    Status s = file_.size(fileSize_);
    (void)s;
    endOfPages_ = (fileSize_ + kPageSize - 1) / kPageSize * kPageSize;
    uint8_t h[12];
    if (file_.read(0, h, sizeof h)) {
        freeHead_ = writtenFreeHead_ = getLE32(h + 4);
        counter_ = getBE32(h + 8);
    }
}

Status Pager::checkFreeList(std::set<uint32_t>& pages) const
{
    uint32_t p = freeHead_;
    // A list with more distinct pages than the file holds must loop, which bounds the walk.
    uint32_t limit = pageCount() + 1;
    while (p != 0 && p != kNoPage) {
        if (p % kPageSize != 0 || p < 2 * kPageSize || p + static_cast<uint64_t>(kPageSize) > fileSize_)
            return Status::corruption(file_.path() + ": free list points outside the file (" + pageName(p) + ")");
        if (!pages.insert(p).second || pages.size() > limit)
            return Status::corruption(file_.path() + ": free list runs in a loop at " + pageName(p));
        // Links of pages freed this session come from freed_, as in allocate(), since they are not
        // on disk yet.
        auto f = freed_.find(p);
        if (f != freed_.end()) {
            p = f->second;
            continue;
        }
        uint8_t b[4];
        Status s = file_.read(p, b, 4);
        if (!s) return s;
        p = getLE32(b);
    }
    return Status::ok();
}

}  // namespace rdd::cdx
