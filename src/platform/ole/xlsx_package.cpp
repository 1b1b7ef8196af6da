/*
 * PartReader streams one part of a Package out of the zip archive. It holds the package's lock
 * around each libzip call, so several readers, including ReadAhead's thread, can share one
 * archive. Each part's bytes are counted in pkg.counted_, the farthest point any reading of that
 * part reached, so reading a part again adds to the package total only past that point. ReadAhead
 * runs PartReader::read on its own thread into a ring of kChunks chunks of 64 KiB. Its read()
 * hands them out in order, with head_ and tail_ guarded by m_ and the condition variables filled_
 * and emptied_.
 */
#include "platform/ole/xlsx_package.h"

#include <pthread.h>

#include <cstring>

namespace ole::xl::xlsx {

PartReader::PartReader(Package& pkg, const std::string& part) : pkg_(pkg), part_(part) {
    auto it = pkg.index_.find(lower(part));
    if (it == pkg.index_.end()) throw WorkbookError("the part " + part + " is missing from the package");
    std::lock_guard lock(pkg.lock_);
    // Every reader of the same part shares this counter. It starts at 0 on the first use.
    counted_ = &pkg.counted_[it->first];
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(pkg.za_, it->second, 0, &st) != 0)
        throw WorkbookError("the part " + part + " cannot be read");
    // The size the archive claims is checked before opening, and the real size is checked again
    // while reading.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > pkg.limits_.maxEntryBytes)
        throw WorkbookError("the part " + part + " is too large");
    // An unknown compressed size is recorded as 0, which the ratio check treats as 1.
    compressed_ = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    file_ = zip_fopen_index(pkg.za_, it->second, 0);
    if (!file_)
        throw WorkbookError("the part " + part + " cannot be read (" + std::string(zip_strerror(pkg.za_)) + ")");
}

PartReader::~PartReader() {
    std::lock_guard lock(pkg_.lock_);
    if (file_) zip_fclose(file_);
}

size_t PartReader::read(void* buf, size_t n) {
    std::lock_guard lock(pkg_.lock_);
    zip_int64_t got = zip_fread(file_, buf, n);
    if (got < 0)
        throw WorkbookError("the part " + part_ + " is damaged (" + std::string(zip_file_strerror(file_)) + ")");
    const ReadLimits& limits = pkg_.limits_;
    got_ += static_cast<uint64_t>(got);
    if (got_ > *counted_) {
        // Only growth past the farthest earlier reading is added. For example, if a first reading
        // reached 100 KiB, a second reading at 60 KiB adds nothing.
        pkg_.total_ += got_ - *counted_;
        *counted_ = got_;
    }
    // The total as if this part had been read only this far, so that every
    // reading of it fails at the same place, whichever is ahead.
    const uint64_t total = pkg_.total_ - *counted_ + got_;
    if (got_ > limits.maxEntryBytes) throw WorkbookError("the part " + part_ + " is too large");
    if (total > limits.maxTotalBytes) throw WorkbookError("the workbook is too large");
    // The check starts only past ratioFloor. For example, 5,000,000 bytes from 1,000 compressed
    // bytes gives a ratio of 5000, which is compared with maxRatio.
    if (got_ > limits.ratioFloor && got_ / std::max<uint64_t>(compressed_, 1) > limits.maxRatio)
        throw WorkbookError("the part " + part_ + " expands far beyond its compressed size (a zip bomb)");
    return static_cast<size_t>(got);
}

ReadAhead::ReadAhead(PartReader& in) : in_(in) {
    // The chunks are sized before the thread starts, so run never resizes them.
    for (Chunk& c : chunks_) c.data.resize(1 << 16);
    thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(m_);
        // stop_ is set under m_ and emptied_ wakes a producer waiting for room. If the producer is
        // in the middle of in_.read, it finishes that read before join returns.
        stop_ = true;
    }
    emptied_.notify_all();
    thread_.join();
}

void ReadAhead::run() {
    pthread_setname_np(pthread_self(), "xlsx-inflate");  // for profilers and debuggers
    for (;;) {
        std::unique_lock lock(m_);
        emptied_.wait(lock, [&] { return stop_ || tail_ - head_ < kChunks; });
        if (stop_) return;
        Chunk& c = chunks_[tail_ % kChunks];
        // The chunk at tail_ is not seen by read() until tail_ advances, so it is filled without
        // holding the lock.
        lock.unlock();
        c.taken = 0;
        c.error = nullptr;
        try {
            c.size = in_.read(c.data.data(), c.data.size());
        } catch (...) {
            c.size = 0;
            c.error = std::current_exception();
        }
        lock.lock();
        ++tail_;
        lock.unlock();
        filled_.notify_one();
        // The chunk with size 0 stays at head_ forever and marks the end or the failure.
        if (c.size == 0) return;  // the end, or a failure
    }
}

size_t ReadAhead::read(void* buf, size_t n) {
    std::unique_lock lock(m_);
    filled_.wait(lock, [&] { return tail_ > head_; });
    Chunk& c = chunks_[head_ % kChunks];
    lock.unlock();
    // head_ does not advance past a failed chunk, so every later call throws the same error again.
    if (c.error) std::rethrow_exception(c.error);
    // At most the rest of one chunk is returned per call. For example, with a 65536-byte chunk, n
    // = 40000 returns 40000 and then 25536, and only then does head_ advance.
    const size_t k = std::min(n, c.size - c.taken);
    if (k > 0) std::memcpy(buf, c.data.data() + c.taken, k);
    c.taken += k;
    if (c.size == 0 || c.taken < c.size) return k;  // the end stays for every later call
    lock.lock();
    ++head_;
    lock.unlock();
    emptied_.notify_one();
    return k;
}

}  // namespace ole::xl::xlsx
