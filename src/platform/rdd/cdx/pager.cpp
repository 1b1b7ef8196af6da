#include "platform/rdd/cdx/pager.h"

#include <algorithm>
#include <vector>

namespace rdd::cdx {

Status Pager::open()
{
    Status s = file_.size(fileSize_);
    if (!s) return s;
    if (fileSize_ < 3 * kPageSize) return Status::corruption(file_.path() + ": too short for a compound index");
    endOfPages_ = (fileSize_ + kPageSize - 1) / kPageSize * kPageSize;
    uint8_t h[12];
    if (!(s = file_.read(0, h, sizeof h))) return s;
    freeHead_ = getLE32(h + 4);
    counter_ = getBE32(h + 8);
    return Status::ok();
}

Status Pager::node(uint32_t offset, int keyLength, uint8_t fill, Node*& out)
{
    auto it = cache_.find(offset);
    if (it != cache_.end()) {
        if (it->second->keyLength != keyLength || it->second->fill != fill)
            return Status::corruption(file_.path() + ": " + pageName(offset) + " belongs to two tags");
        out = it->second.get();
        return Status::ok();
    }
    if (offset % kPageSize != 0 || offset < 2 * kPageSize || offset + static_cast<uint64_t>(kPageSize) > fileSize_)
        return Status::corruption(file_.path() + ": " + pageName(offset) + " lies outside the file");
    if (freed_.count(offset)) return Status::corruption(file_.path() + ": " + pageName(offset) + " is free but still referenced");
    uint8_t page[kPageSize];
    Status s = file_.read(offset, page, kPageSize);
    if (!s) return s;
    auto n = std::make_unique<Node>();
    s = decodeNode(page, offset, keyLength, fill, fileSize_, *n);
    if (!s) return Status::corruption(file_.path() + ": " + s.message());
    out = n.get();
    cache_.emplace(offset, std::move(n));
    return Status::ok();
}

Status Pager::allocate(int keyLength, uint8_t fill, bool leaf, Node*& out)
{
    uint32_t offset;
    if (freeHead_ != 0 && freeHead_ != kNoPage) {
        offset = freeHead_;
        uint32_t next;
        auto f = freed_.find(offset);
        if (f != freed_.end()) {
            next = f->second;
            freed_.erase(f);
        } else {
            if (offset % kPageSize != 0 || offset < 2 * kPageSize || offset + static_cast<uint64_t>(kPageSize) > fileSize_ ||
                cache_.count(offset))
                return Status::corruption(file_.path() + ": free list points at " + pageName(offset));
            uint8_t b[4];
            Status s = file_.read(offset, b, 4);
            if (!s) return s;
            next = getLE32(b);
        }
        freeHead_ = next;
    } else {
        if (endOfPages_ + kPageSize > 0xFFFFFE00ull) return Status::ioError(file_.path() + ": index file is full (4 GB)");
        offset = static_cast<uint32_t>(endOfPages_);
        endOfPages_ += kPageSize;
        if (endOfPages_ > fileSize_) fileSize_ = endOfPages_;
    }
    auto n = std::make_unique<Node>();
    n->offset = offset;
    n->keyLength = static_cast<uint16_t>(keyLength);
    n->fill = fill;
    n->attr = leaf ? kAttrLeaf : 0;
    n->dirty = true;
    out = n.get();
    cache_[offset] = std::move(n);
    dirty_.insert(offset);
    cycleChanged_ = true;
    return Status::ok();
}

void Pager::release(Node* n)
{
    uint32_t offset = n->offset;
    dirty_.erase(offset);
    cache_.erase(offset);
    freed_[offset] = freeHead_ == kNoPage ? 0 : freeHead_;
    freeHead_ = offset;
    cycleChanged_ = true;
}

void Pager::touch(Node* n)
{
    n->dirty = true;
    dirty_.insert(n->offset);
    cycleChanged_ = true;
}

Status Pager::writeBack(bool header)
{
    uint8_t page[kPageSize];
    // New pages past the old end go out in offset order, so the file grows
    // without holes.
    for (auto it = dirty_.begin(); it != dirty_.end();) {
        Node* n = cache_.at(*it).get();
        encodeNode(*n, page);
        Status s = file_.write(n->offset, page, kPageSize);
        if (!s) return s;
        n->dirty = false;
        it = dirty_.erase(it);
    }
    for (auto it = freed_.begin(); it != freed_.end();) {
        std::fill(page, page + kPageSize, 0);
        putLE32(page, it->second);
        Status s = file_.write(it->first, page, kPageSize);
        if (!s) return s;
        it = freed_.erase(it);
    }
    if (header && cycleChanged_) {
        uint8_t h[8];
        putLE32(h, freeHead_);
        putBE32(h + 4, counter_ + 1);
        Status s = file_.write(4, h, sizeof h);
        if (!s) return s;
        ++counter_;
        cycleChanged_ = false;
    }
    return Status::ok();
}

void Pager::trim(size_t limit)
{
    if (cache_.size() <= limit) return;
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (!it->second->dirty) it = cache_.erase(it);
        else ++it;
    }
}

void Pager::clear()
{
    cache_.clear();
    dirty_.clear();
    freed_.clear();
    cycleChanged_ = false;
    Status s = file_.size(fileSize_);
    (void)s;
    endOfPages_ = (fileSize_ + kPageSize - 1) / kPageSize * kPageSize;
    uint8_t h[12];
    if (file_.read(0, h, sizeof h)) {
        freeHead_ = getLE32(h + 4);
        counter_ = getBE32(h + 8);
    }
}

Status Pager::checkFreeList(std::set<uint32_t>& pages) const
{
    uint32_t p = freeHead_;
    uint32_t limit = pageCount() + 1;
    while (p != 0 && p != kNoPage) {
        if (p % kPageSize != 0 || p < 2 * kPageSize || p + static_cast<uint64_t>(kPageSize) > fileSize_)
            return Status::corruption(file_.path() + ": free list points outside the file (" + pageName(p) + ")");
        if (!pages.insert(p).second || pages.size() > limit)
            return Status::corruption(file_.path() + ": free list runs in a loop at " + pageName(p));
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
