// Compound document reading: the header, the DIFAT (the header's 109 slots
// and its own chain of sectors), the FAT, the directory, the mini FAT and
// the mini stream. Nothing is trusted: every sector number is checked
// against the sectors the file has, every chain is followed with a record of
// the sectors already seen (a loop ends it), no count may ask for more than
// the file can hold, and a stream is assembled only up to its stated size.
#include "platform/ole/cfb.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ole/reader.h"

namespace ole::xl::cfb {
namespace {

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kHeaderSlots = 109;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

[[noreturn]] void damaged(const std::string& why) {
    throw WorkbookError("its compound document is damaged (" + why + ")");
}

// Past the end of a short last sector the file reads as zeros.
uint16_t le16(std::string_view b, size_t at) {
    if (at + 2 > b.size()) return 0;
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t le32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

struct Entry {
    std::u16string name;
    uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    uint32_t start = 0;
    uint64_t size = 0;
};

class Document {
public:
    explicit Document(std::string_view file) : f_(file) {
        if (f_.size() < 512) damaged("shorter than its header");
        const uint16_t major = le16(f_, 0x1A);
        shift_ = le16(f_, 0x1E);
        miniShift_ = le16(f_, 0x20);
        if ((major != 3 && major != 4) || shift_ < 7 || shift_ > 16 || miniShift_ < 2 || miniShift_ >= shift_)
            damaged("an unknown version or sector size");
        unit_ = size_t{1} << shift_;
        miniUnit_ = size_t{1} << miniShift_;
        // Sector n starts at (n + 1) sector sizes; a short last sector counts.
        sectors_ = f_.size() > unit_ ? (f_.size() - unit_ + unit_ - 1) / unit_ : 0;
        if (f_.size() < unit_ && major == 4) damaged("shorter than its header");
        readFat();
        readDirectory();
        miniCutoff_ = le32(f_, 0x38);
    }

    const std::vector<Entry>& entries() const { return entries_; }

    std::string stream(const Entry& e) {
        if (e.size < miniCutoff_) {
            if (!miniLoaded_) loadMini();
            return chain(miniFat_, e.start, e.size, miniUnit_, miniStream_, 0, "a mini stream");
        }
        return chain(fat_, e.start, e.size, unit_, f_, unit_, "a stream");
    }

private:
    void readFat() {
        const uint32_t fatSectors = le32(f_, 0x2C);
        const uint32_t difStart = le32(f_, 0x44);
        const uint32_t difSectors = le32(f_, 0x48);
        if (fatSectors > sectors_) damaged("more FAT sectors than the file has");
        if (difSectors > sectors_) damaged("more DIFAT sectors than the file has");
        std::vector<uint32_t> fatList;
        fatList.reserve(fatSectors);
        for (size_t i = 0; i < kHeaderSlots && fatList.size() < fatSectors; ++i) fatList.push_back(le32(f_, 0x4C + i * 4));
        // The DIFAT's own chain is followed for exactly its count of sectors.
        std::vector<bool> seen(sectors_);
        const size_t perSector = unit_ / 4 - 1;
        uint32_t dif = difStart;
        for (uint32_t k = 0; k < difSectors && fatList.size() < fatSectors; ++k) {
            if (dif >= sectors_) damaged("a DIFAT sector outside the file");
            if (seen[dif]) damaged("a DIFAT chain that loops");
            seen[dif] = true;
            const std::string_view s = sector(dif);
            for (size_t i = 0; i < perSector && fatList.size() < fatSectors; ++i) fatList.push_back(le32(s, i * 4));
            dif = le32(s, perSector * 4);
        }
        if (fatList.size() < fatSectors) damaged("fewer FAT sectors listed than counted");
        fat_.reserve(fatList.size() * (unit_ / 4));
        for (uint32_t s : fatList) {
            if (s >= sectors_) damaged("a FAT sector outside the file");
            const std::string_view d = sector(s);
            for (size_t i = 0; i < unit_ / 4; ++i) fat_.push_back(le32(d, i * 4));
        }
    }

    void readDirectory() {
        const std::string dir = chain(fat_, le32(f_, 0x30), UINT64_MAX, unit_, f_, unit_, "the directory");
        for (size_t at = 0; at + 128 <= dir.size(); at += 128) {
            std::string_view r(dir.data() + at, 128);
            Entry e;
            size_t bytes = le16(r, 0x40);
            if (bytes > 64) bytes = 64;
            for (size_t i = 0; i + 1 < bytes; i += 2) {
                char16_t ch = le16(r, i);
                if (ch == 0) break;
                e.name += ch;
            }
            e.type = static_cast<uint8_t>(r[0x42]);
            e.left = le32(r, 0x44);
            e.right = le32(r, 0x48);
            e.child = le32(r, 0x4C);
            e.start = le32(r, 0x74);
            e.size = le32(r, 0x78);
            // Version 3 files may leave garbage in the size's high half.
            if (le16(f_, 0x1A) == 4) e.size |= static_cast<uint64_t>(le32(r, 0x7C)) << 32;
            entries_.push_back(std::move(e));
        }
        if (entries_.empty() || entries_[0].type != 5) damaged("no root entry");
    }

    void loadMini() {
        miniLoaded_ = true;
        const Entry& root = entries_[0];
        // The mini FAT is the whole of its chain; the mini stream is the
        // root entry's stream.
        const std::string mf = chain(fat_, le32(f_, 0x3C), UINT64_MAX, unit_, f_, unit_, "the mini FAT");
        miniFat_.resize(mf.size() / 4);
        for (size_t i = 0; i < miniFat_.size(); ++i) miniFat_[i] = le32(mf, i * 4);
        miniStream_ = chain(fat_, root.start, root.size, unit_, f_, unit_, "the mini stream");
    }

    std::string_view sector(uint32_t s) const {
        const size_t at = (size_t{s} + 1) * unit_;
        // A short last sector: what the file has of it.
        return f_.substr(at, unit_);
    }

    // The bytes of a chain in `table`, sectors of `unit` bytes in `from`
    // starting at `base`; `size` UINT64_MAX: the whole chain.
    static std::string chain(const std::vector<uint32_t>& table, uint32_t start, uint64_t size, size_t unit,
                             std::string_view from, size_t base, const char* what) {
        std::string out;
        const bool whole = size == UINT64_MAX;
        if (!whole && size > from.size()) damaged(std::string(what) + " larger than the file");
        if (!whole) out.reserve(static_cast<size_t>(size));
        std::vector<bool> seen(table.size());
        uint32_t s = start;
        while (whole ? s != kEndOfChain : out.size() < size) {
            if (s >= table.size()) {
                if (whole && s == kFree && out.empty()) break;  // an empty chain
                damaged(std::string(what) + " that leaves its table");
            }
            if (seen[s]) damaged(std::string(what) + " whose chain loops");
            seen[s] = true;
            const size_t at = base + size_t{s} * unit;
            if (at >= from.size()) damaged(std::string(what) + " outside the file");
            std::string_view piece = from.substr(at, unit);
            out.append(piece);
            if (piece.size() < unit) out.append(unit - piece.size(), '\0');
            s = table[s];
        }
        if (!whole) out.resize(static_cast<size_t>(size));
        return out;
    }

    std::string_view f_;
    unsigned shift_ = 9, miniShift_ = 6;
    size_t unit_ = 512, miniUnit_ = 64, sectors_ = 0;
    uint32_t miniCutoff_ = 4096;
    std::vector<uint32_t> fat_, miniFat_;
    std::vector<Entry> entries_;
    bool miniLoaded_ = false;
    std::string miniStream_;
};

bool sameName(const std::u16string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 32);
        char d = b[i];
        if (d >= 'a' && d <= 'z') d = static_cast<char>(d - 32);
        if (c != static_cast<char16_t>(d)) return false;
    }
    return true;
}

// The entries directly in the root storage (its child's tree), or every
// entry when that tree does not add up.
std::vector<size_t> rootChildren(const std::vector<Entry>& entries) {
    std::vector<size_t> out;
    std::vector<bool> seen(entries.size());
    std::vector<uint32_t> todo{entries[0].child};
    bool broken = false;
    while (!todo.empty()) {
        uint32_t i = todo.back();
        todo.pop_back();
        if (i == kNoStream) continue;
        if (i >= entries.size() || seen[i] || i == 0) {
            broken = true;
            break;
        }
        seen[i] = true;
        out.push_back(i);
        todo.push_back(entries[i].left);
        todo.push_back(entries[i].right);
    }
    if (broken || out.empty()) {
        out.clear();
        for (size_t i = 1; i < entries.size(); ++i) out.push_back(i);
    }
    return out;
}

}  // namespace

bool isCompoundDocument(std::string_view bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::string workbookStream(std::string_view file) {
    if (!isCompoundDocument(file)) damaged("no signature");
    Document doc(file);
    const auto& entries = doc.entries();
    const std::vector<size_t> children = rootChildren(entries);
    for (const char* name : {"Workbook", "Book"})
        for (size_t i : children)
            if (entries[i].type == 2 && sameName(entries[i].name, name)) return doc.stream(entries[i]);
    for (size_t i : children)
        if (sameName(entries[i].name, "EncryptedPackage"))
            throw WorkbookError("it holds no workbook stream (an encrypted or non-spreadsheet document): it is protected by a password");
    throw WorkbookError("it holds no workbook stream (an encrypted or non-spreadsheet document)");
}

}  // namespace ole::xl::cfb
