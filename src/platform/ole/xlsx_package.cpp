#include "platform/ole/xlsx_package.h"

namespace ole::xl::xlsx {

PartReader::PartReader(Package& pkg, const std::string& part, bool again)
    : pkg_(pkg), part_(part), again_(again) {
    auto it = pkg.index_.find(lower(part));
    if (it == pkg.index_.end()) throw WorkbookError("the part " + part + " is missing from the package");
    std::lock_guard lock(pkg.lock_);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(pkg.za_, it->second, 0, &st) != 0)
        throw WorkbookError("the part " + part + " cannot be read");
    if ((st.valid & ZIP_STAT_SIZE) && st.size > pkg.limits_.maxEntryBytes)
        throw WorkbookError("the part " + part + " is too large");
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
    if (!again_) pkg_.total_ += static_cast<uint64_t>(got);
    if (got_ > limits.maxEntryBytes) throw WorkbookError("the part " + part_ + " is too large");
    if (pkg_.total_ > limits.maxTotalBytes) throw WorkbookError("the workbook is too large");
    if (got_ > limits.ratioFloor && got_ / std::max<uint64_t>(compressed_, 1) > limits.maxRatio)
        throw WorkbookError("the part " + part_ + " expands far beyond its compressed size (a zip bomb)");
    return static_cast<size_t>(got);
}

}  // namespace ole::xl::xlsx
