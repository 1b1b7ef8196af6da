// The CDX driver's open index: the compound header, its tag directory and
// every tag, with the cursors the table walks and seeks with and the
// maintenance that keeps every tag true as records change. Internal to the
// driver; the table sees it through IndexFile (platform/rdd/index.h).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/rdd/cdx/expr.h"
#include "platform/rdd/cdx/key.h"
#include "platform/rdd/cdx/pager.h"
#include "platform/rdd/cdx/tree.h"
#include "platform/rdd/file.h"
#include "platform/rdd/index.h"

namespace rdd::cdx {

// Option bits of a tag header (byte 14).
enum : uint8_t {
    kOptUnique = 0x01,
    kOptNullable = 0x02,
    kOptCandidate = 0x04,
    kOptFor = 0x08,
    kOptBitVector = 0x10,
    kOptCompact = 0x20,
    kOptCompound = 0x40,
    kOptDirectory = 0x80,
};

constexpr uint32_t kHeaderSize = 1024;

// What a tag header says.
struct TagDef {
    std::string name;
    uint32_t header = 0;  // file offset of the tag header
    uint32_t root = 0;
    uint16_t keyLength = 0;
    uint8_t options = 0;
    bool descending = false;
    std::string keyExpr;
    std::string forExpr;
    std::string collation;  // empty for MACHINE
    bool countsSet = false; // bytes 16-23 hold counts, cleared on the first change
};

// How a tag's keys are made from an expression value.
struct KeySpec {
    KeyType type = KeyType::Character;
    int length = 0;       // whole key, null prefix included
    bool nullable = false;
    int valueLength() const { return length - (nullable ? 1 : 0); }
};

// Reads and checks the tag header at offset.
Status readTagHeader(File& file, uint64_t fileSize, uint32_t offset, TagDef& out);
// The key layout for an expression in a tag of this length and options;
// fails with the reason the two do not agree.
Status keySpecFor(const Expr& key, int keyLength, uint8_t options, KeySpec& out);

class Tag {
public:
    TagDef def;
    std::unique_ptr<Expr> key;     // null when the expression cannot be evaluated
    std::unique_ptr<Expr> filter;  // FOR clause, null when none
    KeySpec spec;
    std::string refusal;           // why the tag cannot be kept; empty when it can
    std::unique_ptr<Tree> tree;
    bool orderChecked = false;
    bool inByteOrder = true;

    bool unique() const { return (def.options & kOptUnique) != 0; }
    bool candidate() const { return (def.options & kOptCandidate) != 0; }
    bool maintainable() const { return key != nullptr && refusal.empty(); }

    // Evaluates the tag for one record: admitted is false when the FOR
    // clause leaves the record out; otherwise key receives the key bytes.
    Status keyFor(const std::string& record, uint32_t recno, bool& admitted, std::string& key) const;
    // The bytes a seek value stands for and how many of them must match
    // (fewer than the key length for a short text). matchable is false
    // when no key can equal the value (a fraction in an integer tag).
    Status seekKey(const xbase::Value& value, std::string& key, size_t& length, bool& matchable) const;

    // Compiles the expressions against schema and works out the key layout
    // and whether the tag can be kept.
    void prepare(const TableSchema& schema);
};

class CdxIndex : public IndexFile {
public:
    ~CdxIndex() override;

    // Opens the index. With ignoreMark an interrupted-write mark is left
    // alone (integrity checks and rebuilds look at the file as it is).
    static Status open(const std::string& path, RecordSource& source, bool readOnly, bool ignoreMark,
                       std::unique_ptr<CdxIndex>& out);

    const std::string& path() const override { return path_; }
    int tagCount() const override { return static_cast<int>(tags_.size()); }
    std::string tagName(int tag) const override;
    std::unique_ptr<TagCursor> cursor(int tag) override;
    Status canMaintain() const override;
    Status beginChange() override;
    Status checkUpdate(uint32_t recno, const std::string* oldRecord, const std::string& newRecord) override;
    Status updateRecord(uint32_t recno, const std::string* oldRecord, const std::string& newRecord) override;
    Status flush() override;
    void abandon() override;
    void holdWrites(bool on) override { holding_ = on && !shared_; }
    size_t heldPages() const override { return pager_ ? pager_->dirtyCount() : 0; }
    Status writeHeld() override;
    // The memory the decoded pages take (about), held pages included.
    size_t cacheBytes() const { return pager_ ? pager_->cachedBytes() : 0; }

    // For the integrity check and the rebuild.
    std::vector<std::unique_ptr<Tag>>& tags() { return tags_; }
    Pager& pager() { return *pager_; }
    Tree& directory() { return *directory_; }
    RecordSource& source() { return source_; }
    bool markPresent() const;
    // True while this index holds the mark of a write cycle it started.
    bool inWriteCycle() const { return marked_; }
    // Re-reads the header's change counter (and free list head and size)
    // and drops the cached pages when another program changed the file.
    void refresh();

    // One access of the index: under shared use it holds the index's lock
    // byte (shared to read, exclusive to write) and first takes in what
    // other processes changed; otherwise it does nothing.
    class Access {
    public:
        Access(CdxIndex& index, bool write);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        const Status& status() const { return status_; }

    private:
        CdxIndex& index_;
        bool held_ = false;
        Status status_;
    };

    static std::string markPath(const std::string& indexPath) { return indexPath + ".dirty"; }

private:
    CdxIndex(std::string path, RecordSource& source) : path_(std::move(path)), source_(source) {}

    // One tag's part of a record update.
    struct Change {
        Tag* tag;
        std::string oldKey, newKey;
        bool removeOld = false, insertNew = false;
        uint32_t displaced = 0;  // unique tag: a later record giving way to this one
        bool refill = false;     // unique tag: find the next record for the old key
    };
    Status canUpdate(uint32_t recno) const;
    Status plan(uint32_t recno, const std::string* oldRecord, const std::string& newRecord, std::vector<Change>& changes);
    Status load(bool readOnly);
    Status representative(Tag& tag, const std::string& key, uint32_t skip, uint32_t& found);
    Status writeMark();
    Status clearMark();

    std::string path_;
    std::string filePath_;  // the file read; a private rebuilt copy for a marked index opened read-only
    RecordSource& source_;
    std::unique_ptr<File> file_;
    std::unique_ptr<Pager> pager_;
    std::unique_ptr<Tree> directory_;
    std::vector<std::unique_ptr<Tag>> tags_;
    bool shared_ = false;        // other processes may change the file (RecordSource::sharedUse)
    int accessDepth_ = 0;
    bool marked_ = false;
    bool counterBumped_ = false; // the change counter went up in this write cycle
    bool unsynced_ = false;      // pages written since the last sync
    bool holding_ = false;       // changed pages wait for writeHeld (exclusive use)
    struct {
        bool valid = false;
        uint32_t recno = 0;
        bool appended = false;
        std::string record;
        std::vector<Change> changes;
    } prepared_;  // what checkUpdate worked out, for the updateRecord that follows
    Status failed_;
};

// Builds a fresh index at to with the tags of the index at from.
Status rebuildInto(const std::string& from, const std::string& to, RecordSource& source);

// The integrity check of an open index against its own record source.
Status runCheck(CdxIndex& index, IntegrityReport& out);

}  // namespace rdd::cdx
