/*
 * Reads and maintains a compound index. load reads the tag directory and each tag's header; Tag
 * compiles a tag's key and FOR expressions and turns records or seek values into key bytes;
 * CdxCursor walks a tag's Tree. A change goes through checkUpdate, which is optional and plans and
 * caches, and then updateRecord, which plans every tag's removals and insertions and applies them
 * only after all checks pass. A mark file flags an unfinished update so that the next open
 * rebuilds the index. In shared use a lock byte guards each access, and refresh drops cached pages
 * when another process changed the file.
 */
#include "platform/rdd/cdx/cdx_index.h"
#include "platform/rdd/file.h"
#include "platform/rdd/locks.h"
#include "platform/xbase/text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace rdd::cdx {

namespace {

// The decoded pages kept between operations, in bytes (changed ones, which
// wait for their write, are never dropped): enough for the leaves a posting
// touches in books of millions of lines, so that a page seen once is not
// read again.
constexpr size_t kNodeBytes = 64u << 20;

std::string trimName(const std::string& s)
{
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
    return s.substr(0, n);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// ------------------------------------------------------------ tag headers

Status readTagHeader(File& file, uint64_t fileSize, uint32_t offset, TagDef& out)
{
    auto bad = [&](const std::string& what) {
        return Status::corruption(file.path() + ": tag header at " + pageName(offset) + ": " + what);
    };
    // A header must be page-aligned, lie past the compound header, and fit entirely inside the
    // file.
    if (offset % kPageSize != 0 || offset < kHeaderSize || offset + static_cast<uint64_t>(kHeaderSize) > fileSize)
        return bad("lies outside the file");
    uint8_t h[kHeaderSize];
    Status s = file.read(offset, h, sizeof h);
    if (!s) return s;
    out.header = offset;
    out.root = getLE32(h);
    out.keyLength = getLE16(h + 12);
    out.options = h[14];
    if (out.root % kPageSize != 0 || out.root < kHeaderSize || out.root + static_cast<uint64_t>(kPageSize) > fileSize)
        return bad("root page lies outside the file");
    if (out.keyLength < 1 || out.keyLength > kMaxKeyLength) return bad("key length " + std::to_string(out.keyLength));
    // Counts are taken as present when either 32-bit word at 16-23 is nonzero; updateRecord clears
    // them before they can go stale.
    out.countsSet = getLE32(h + 16) != 0 || getLE32(h + 20) != 0;
    const char* coll = reinterpret_cast<const char*>(h + 494);
    out.collation = std::string(coll, strnlen(coll, 8));
    out.descending = getLE16(h + 502) != 0;
    uint16_t forPos = getLE16(h + 504), forLen = getLE16(h + 506);
    uint16_t keyPos = getLE16(h + 508), keyLen = getLE16(h + 510);
    // Positions and lengths index the 512-byte pool that follows the first 512 header bytes, so
    // neither expression may run past it.
    if (keyPos + keyLen > 512 || forPos + forLen > 512) return bad("expressions run past the header");
    const char* pool = reinterpret_cast<const char*>(h + 512);
    out.keyExpr = std::string(pool + keyPos, strnlen(pool + keyPos, keyLen));
    // Some writers leave the FOR position 0: it then follows the key.
    if (forLen > 1 && forPos == 0) forPos = static_cast<uint16_t>(std::min<size_t>(511, out.keyExpr.size() + 1));
    // A forLen of 0 or 1 means no FOR expression, since 1 would be the terminating zero alone; the
    // text read is capped at what remains of the pool.
    out.forExpr = forLen > 1 ? std::string(pool + forPos, strnlen(pool + forPos, std::min<size_t>(forLen, 512 - forPos))) : "";
    if (out.keyExpr.empty()) return bad("no key expression");
    return Status::ok();
}

Status keySpecFor(const Expr& key, int keyLength, uint8_t options, KeySpec& out)
{
    out = KeySpec();
    out.nullable = (options & kOptNullable) != 0;
    out.length = keyLength;
    int base = out.valueLength();
    auto mismatch = [&]() {
        return Status::invalidArgument("key length " + std::to_string(keyLength) + " does not fit the " +
                                       vtypeName(key.type()) + " expression" +
                                       (key.type() == VType::Char ? " of width " + std::to_string(key.width()) : std::string()));
    };
    // Each type checks the header's key length against what its encoding needs: 8 bytes for
    // numbers, currency, dates and date-times, 1 for logicals, and 4 or 8 for integers.
    switch (key.type()) {
    case VType::Char:
        out.type = KeyType::Character;
        // A fixed-width character expression needs exactly its width. A variable-width one may be
        // wider than the key, and keyFor then cuts its values to the key.
        if (base < 1 || (key.fixedWidth() ? base != key.width() : base > key.width())) return mismatch();
        break;
    case VType::Num:
        out.type = KeyType::Numeric;
        if (base != 8) return mismatch();
        break;
    case VType::Int:
        // A 4-byte integer key; some engines keep I fields as 8-byte doubles.
        if (base == 4) out.type = KeyType::Integer;
        else if (base == 8) out.type = KeyType::Numeric;
        else return mismatch();
        break;
    case VType::Currency:
        out.type = KeyType::Currency;
        if (base != 8) return mismatch();
        break;
    case VType::Date:
        out.type = KeyType::Date;
        if (base != 8) return mismatch();
        break;
    case VType::DateTime:
        out.type = KeyType::DateTime;
        if (base != 8) return mismatch();
        break;
    case VType::Logical:
        out.type = KeyType::Logical;
        if (base != 1) return mismatch();
        break;
    }
    // A nullable expression needs a tag with the null flag, but a flagged tag with a non-nullable
    // key is accepted.
    if (key.nullable() && !out.nullable)
        return Status::invalidArgument("the key can be null but the tag keeps no null flag");
    return Status::ok();
}

// ------------------------------------------------------------ tags

void Tag::prepare(const TableSchema& schema)
{
    auto refuse = [&](const std::string& why) {
        // Only the first reason is kept, so refusal names the earliest problem found.
        if (refusal.empty()) refusal = "tag " + def.name + ": " + why;
    };
    Status s = Expr::compile(def.keyExpr, schema, key);
    if (!s) {
        refuse(s.message());
        // Guess the key type for reading only, so that leaves expand with
        // the right fill byte and seeks encode their value sensibly.
        std::unique_ptr<Expr> guess;
        KeySpec gs;
        if (Expr::compile(def.keyExpr, schema, guess, true) && keySpecFor(*guess, def.keyLength, def.options, gs)) spec = gs;
        else {
            // With no usable guess, the spec falls back to defaults carrying only the header's key
            // length and null flag.
            spec = KeySpec();
            spec.length = def.keyLength;
            spec.nullable = (def.options & kOptNullable) != 0;
        }
        key.reset();
    } else if (!(s = keySpecFor(*key, def.keyLength, def.options, spec))) {
        refuse(s.message());
        key.reset();
        spec = KeySpec();
        spec.length = def.keyLength;
        spec.nullable = (def.options & kOptNullable) != 0;
    }
    if (!def.forExpr.empty()) {
        if (!(s = Expr::compile(def.forExpr, schema, filter))) refuse("FOR " + s.message());
        else if (filter->type() != VType::Logical) refuse("the FOR expression is not logical");
    }
    // Any named collation blocks maintenance, but load still gives the tag its tree, so it can be
    // read.
    if (!def.collation.empty()) refuse("collation " + def.collation + " is not supported (only MACHINE)");
    if (def.options & kOptBitVector) refuse("bit-vector tags are not supported");
}

Status Tag::keyFor(const std::string& record, uint32_t recno, bool& admitted, std::string& out) const
{
    admitted = false;
    // A tag with no compiled key cannot produce entries, and the call fails with its refusal text.
    if (!key) return Status::unsupported(refusal);
    Val v;
    Status s;
    if (filter) {
        if (!(s = filter->eval(record, recno, v))) return s;
        // A FOR that is null or false leaves admitted false with an ok status.
        if (v.null || !v.b) return Status::ok();
    }
    if (!(s = key->eval(record, recno, v))) return s;
    admitted = true;
    out.clear();
    if (v.null) {
        if (!spec.nullable) return Status::invalidArgument("tag " + def.name + ": null key in a tag without null flag");
        // A null key is all zero bytes, flag included, so under byte comparison it sorts before
        // every non-null key, which starts with 0x80.
        out.assign(static_cast<size_t>(spec.length), '\0');
        return Status::ok();
    }
    if (spec.nullable) out.push_back('\x80');
    switch (spec.type) {
    case KeyType::Character: {
        size_t w = static_cast<size_t>(spec.valueLength());
        // Character values are cut or space-padded to the value width: with width 5, ab becomes ab
        // followed by three spaces.
        if (v.s.size() >= w) out.append(v.s, 0, w);
        else {
            out += v.s;
            out.append(w - v.s.size(), ' ');
        }
        break;
    }
    case KeyType::Numeric: out += encodeDouble(v.number()); break;
    case KeyType::Integer: out += encodeInteger(static_cast<int32_t>(v.i)); break;
    case KeyType::Currency:
        // A non-currency value is scaled by 10000 and rounded, so 1.23456 gives 12346.
        out += encodeCurrency(v.type == VType::Currency ? v.i : static_cast<int64_t>(std::llround(v.number() * 10000.0)));
        break;
    case KeyType::Date: out += encodeDate(v.jd); break;
    // A date-only value is encoded as a date-time at 0 ms.
    case KeyType::DateTime: out += encodeDateTime(v.jd, v.type == VType::DateTime ? v.ms : 0); break;
    case KeyType::Logical: out += encodeLogical(v.b); break;
    }
    return Status::ok();
}

Status Tag::seekKey(const xbase::Value& value, std::string& out, size_t& length, bool& matchable) const
{
    out.clear();
    // A matchable of false means no key can equal the value, and callers then treat it as not
    // found rather than as an error.
    matchable = true;
    auto wrongType = [&]() { return Status::invalidArgument("tag " + def.name + ": a seek value of the wrong type for its " + keyTypeName(spec.type) + " keys"); };
    if (xbase::isNil(value)) {
        if (!spec.nullable) return wrongType();
        out.assign(static_cast<size_t>(spec.length), '\0');
        length = out.size();
        return Status::ok();
    }
    if (spec.nullable) out.push_back('\x80');
    switch (spec.type) {
    case KeyType::Character: {
        const std::string* s = std::get_if<std::string>(&value);
        if (!s) return wrongType();
        // Character seeks are not padded, so length covers only the given text plus any flag byte
        // and matching works by prefix: seeking AB finds ABC.
        out += s->substr(0, static_cast<size_t>(spec.valueLength()));
        length = out.size();
        return Status::ok();
    }
    case KeyType::Numeric: {
        const double* d = std::get_if<double>(&value);
        if (!d) return wrongType();
        out += encodeDouble(*d);
        break;
    }
    case KeyType::Integer: {
        const double* d = std::get_if<double>(&value);
        if (!d) return wrongType();
        // A fractional or out-of-range value cannot equal any 4-byte integer key, so out is left
        // without a value and matchable is false.
        if (*d != std::trunc(*d) || *d < -2147483648.0 || *d > 2147483647.0) matchable = false;
        else out += encodeInteger(static_cast<int32_t>(*d));
        break;
    }
    case KeyType::Currency: {
        const double* d = std::get_if<double>(&value);
        if (!d) return wrongType();
        out += encodeCurrency(static_cast<int64_t>(std::llround(*d * 10000.0)));
        break;
    }
    case KeyType::Date: {
        if (const xbase::Date* d = std::get_if<xbase::Date>(&value)) out += encodeDate(d->julian());
        else if (const xbase::DateTime* t = std::get_if<xbase::DateTime>(&value)) out += encodeDate(t->julian);
        else return wrongType();
        break;
    }
    case KeyType::DateTime: {
        if (const xbase::DateTime* t = std::get_if<xbase::DateTime>(&value)) out += encodeDateTime(t->julian, t->millis);
        else if (const xbase::Date* d = std::get_if<xbase::Date>(&value)) out += encodeDateTime(d->julian(), 0);
        else return wrongType();
        break;
    }
    case KeyType::Logical: {
        const bool* b = std::get_if<bool>(&value);
        if (!b) return wrongType();
        out += encodeLogical(*b);
        break;
    }
    }
    length = out.size();
    return Status::ok();
}

// ------------------------------------------------------------ cursor

namespace {

// A position in one tag. pos_ is the tree position, key_ and rec_ hold the entry there, and
// version_ is the tree version when they were read. A version that differs makes move find its
// place again from key_ and rec_. rec_ 0 means the cursor stands on no entry. Each move returns 0
// when it finds no entry and puts any failure in st_. The cursor holds references, so it must not
// outlive its index or tag.
class CdxCursor : public TagCursor {
public:
    CdxCursor(CdxIndex& index, Tag& tag) : index_(index), tag_(tag), tree_(*tag.tree) {}

    // In a descending tag the logical first entry is the tree's last.
    uint32_t first() override { return guarded([&] { return edge(!tag_.def.descending); }); }
    uint32_t last() override { return guarded([&] { return edge(tag_.def.descending); }); }
    uint32_t next() override { return guarded([&] { return move(true); }); }
    uint32_t prev() override { return guarded([&] { return move(false); }); }
    uint32_t position(uint32_t recno, const std::string& record) override
    {
        return guarded([&] { return positionAt(recno, record); });
    }
    uint32_t seek(const xbase::Value& value) override { return guarded([&] { return seekFor(value); }); }

    bool atKey(const xbase::Value& value) override
    {
        // Only a current, exact position is compared; after any change to the tree the cursor must
        // move before atKey can succeed.
        if (rec_ == 0 || !pos_.valid() || version_ != tree_.version()) return false;
        std::string k;
        size_t len;
        bool matchable;
        if (!tag_.seekKey(value, k, len, matchable) || !matchable) return false;
        // Compared over the seek length only, so a shorter character value matches by prefix, as
        // in seek.
        return key_.compare(0, len, k) == 0;
    }

    Status status() const override { return st_; }

private:
    // Runs one move with the index's lock held (shared use), after taking
    // in what other processes changed.
    template <class F>
    uint32_t guarded(F f)
    {
        // Access with write false takes the lock byte shared and refreshes the caches; outside
        // shared use it does nothing.
        CdxIndex::Access access(index_, false);
        if (!access.status()) {
            st_ = access.status();
            return none();
        }
        return f();
    }

    uint32_t positionAt(uint32_t recno, const std::string& record)
    {
        st_ = Status::ok();
        bool admitted;
        std::string k;
        // A record the tag does not admit, for example one its FOR rejects, leaves the cursor on
        // no entry.
        if (!(st_ = tag_.keyFor(record, recno, admitted, k)) || !admitted) return none();
        TreePos pos;
        if (!(st_ = tree_.lowerBound(key(k), recno, pos))) return none();
        if (pos.valid()) {
            std::string ek;
            uint32_t er;
            if (!(st_ = tree_.entry(pos, ek, er))) return none();
            // Only the exact key and record number count as found.
            if (ek == k && er == recno) {
                pos_ = pos;
                return settle();
            }
        }
        // Not in the tag (a unique tag keeps another record for the key):
        // stand between the entries, so that a skip goes on from here.
        pos_ = TreePos();
        key_ = k;
        rec_ = recno;
        // A version one behind the tree makes the next move find its place from key_ and rec_
        // instead of using the empty pos_.
        version_ = tree_.version() - 1;
        return 0;
    }

    uint32_t seekFor(const xbase::Value& value)
    {
        st_ = Status::ok();
        std::string k;
        size_t len;
        bool matchable;
        if (!(st_ = tag_.seekKey(value, k, len, matchable)) || !matchable) return none();
        if (!tag_.inByteOrder) return scanFor(k, len);
        const bool desc = tag_.def.descending;
        std::string probe = k;
        // Ascending, the key is padded with 0x00 and record 0 so lowerBound lands before every
        // entry with the prefix. Descending, it is padded with 0xFF and the highest record so
        // lowerBound lands after them. The step back then reaches the entry that comes first in
        // descending order, or the tree's last entry when nothing lies beyond.
        probe.resize(static_cast<size_t>(tree_.keyLength()), desc ? '\xFF' : '\0');
        if (!(st_ = tree_.lowerBound(key(probe), desc ? 0xFFFFFFFFu : 0, pos_))) return none();
        if (desc) {
            if (pos_.valid()) st_ = tree_.prev(pos_);
            else st_ = tree_.last(pos_);
            if (!st_) return none();
        }
        if (!pos_.valid()) return none();
        std::string ek;
        uint32_t er;
        if (!(st_ = tree_.entry(pos_, ek, er))) return none();
        // The entry reached must start with the sought bytes; otherwise the seek finds nothing.
        if (ek.compare(0, len, k) != 0) return none();
        return settle();
    }

    static const uint8_t* key(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

    uint32_t none()
    {
        pos_ = TreePos();
        rec_ = 0;
        key_.clear();
        return 0;
    }

    uint32_t settle()
    {
        if (!pos_.valid()) return none();
        // Reads the key and record at pos_ and stamps the tree version, so move can then step from
        // here without finding its place again.
        if (!(st_ = tree_.entry(pos_, key_, rec_))) return none();
        version_ = tree_.version();
        return rec_;
    }

    uint32_t edge(bool leftmost)
    {
        st_ = leftmost ? tree_.first(pos_) : tree_.last(pos_);
        if (!st_) return none();
        return settle();
    }

    uint32_t move(bool forward)
    {
        st_ = Status::ok();
        // A cursor standing on no entry stays there.
        if (rec_ == 0) return 0;
        bool exact = pos_.valid();
        if (version_ != tree_.version()) {
            // The tag changed since the cursor stood here: find the place again.
            if (!(st_ = tree_.lowerBound(key(key_), rec_, pos_))) return none();
            exact = false;
            if (pos_.valid()) {
                std::string ek;
                uint32_t er;
                if (!(st_ = tree_.entry(pos_, ek, er))) return none();
                // exact tells whether the old entry itself is still in the tree. If it was
                // removed, lowerBound already stands on the entry that followed it.
                exact = ek == key_ && er == rec_;
            }
        }
        bool ascending = forward != tag_.def.descending;
        if (ascending) {
            // Going up, an exact position steps once; otherwise the lower bound already is the
            // next entry.
            if (exact) st_ = tree_.next(pos_);
        } else if (exact || pos_.valid()) {
            // Going down, the cursor steps back from the exact entry or from the lower bound. With
            // no lower bound every entry is smaller, so the previous entry is the last.
            st_ = tree_.prev(pos_);
        } else {
            st_ = tree_.last(pos_);
        }
        if (!st_) return none();
        return settle();
    }

    // Seek in a tag whose keys are not in byte order: look at every entry.
    uint32_t scanFor(const std::string& k, size_t len)
    {
        TreePos p;
        uint32_t best = 0;
        TreePos bestPos;
        const bool desc = tag_.def.descending;
        for (st_ = tree_.first(p); st_ && p.valid(); st_ = tree_.next(p)) {
            std::string ek;
            uint32_t er;
            if (!(st_ = tree_.entry(p, ek, er))) return none();
            // Reads every entry of the tag. Among the matches the lowest record wins, or the
            // highest in a descending tag.
            if (ek.compare(0, len, k) == 0 && (best == 0 || (desc ? er > best : er < best))) {
                best = er;
                bestPos = p;
            }
        }
        if (!st_ || best == 0) return none();
        pos_ = bestPos;
        return settle();
    }

    CdxIndex& index_;
    Tag& tag_;
    Tree& tree_;
    TreePos pos_;
    std::string key_;
    uint32_t rec_ = 0;
    uint64_t version_ = 0;
    Status st_;
};

}  // namespace

// ------------------------------------------------------------ the index

CdxIndex::~CdxIndex()
{
    // Destruction flushes pending writes unless a write has already failed, and the flush's status
    // is dropped.
    if (file_ && file_->writable() && failed_.isOk()) (void)flush();
}

std::string CdxIndex::tagName(int tag) const
{
    if (tag < 0 || tag >= tagCount()) return std::string();
    return tags_[static_cast<size_t>(tag)]->def.name;
}

// An out-of-range tag number gives nullptr.
std::unique_ptr<TagCursor> CdxIndex::cursor(int tag)
{
    if (tag < 0 || tag >= tagCount()) return nullptr;
    return std::make_unique<CdxCursor>(*this, *tags_[static_cast<size_t>(tag)]);
}

bool CdxIndex::markPresent() const { return fileExists(markPath(path_)); }

Status CdxIndex::open(const std::string& path, RecordSource& source, bool readOnly, bool ignoreMark,
                      std::unique_ptr<CdxIndex>& out)
{
    // A marked index opened read-only is not repaired in place. Instead a copy is rebuilt into a
    // temporary file and loaded, and the temporary name is removed right after loading.
    if (!ignoreMark && fileExists(markPath(path)) && readOnly) {
        // It cannot be repaired in place: read a copy rebuilt from the table.
        std::string tmp = (std::filesystem::temp_directory_path() / "cdx-rebuilt-XXXXXX").string();
        int fd = ::mkstemp(tmp.data());
        if (fd < 0) return Status::ioError(tmp + ": " + std::strerror(errno), errno);
        ::close(fd);
        Status s = rebuildInto(path, tmp, source);
        // Keeps the real path for messages and the mark, but reads the temporary copy through
        // filePath_.
        std::unique_ptr<CdxIndex> ix(new CdxIndex(path, source));
        ix->filePath_ = tmp;
        if (s) s = ix->load(true);
        ::unlink(tmp.c_str());
        if (!s)
            return Status::corruption(path + ": an interrupted write left the index unfinished and it cannot be rebuilt: " +
                                      s.message());
        out = std::move(ix);
        return Status::ok();
    }
    if (!ignoreMark && fileExists(markPath(path))) {
        // A writable open of a marked index rebuilds it first. I/O errors pass unchanged, and any
        // other failure is reported as corruption.
        Status s = rebuildCdx(path, source);
        if (!s && s.code() != Status::Code::IOError)
            s = Status::corruption(path + ": an interrupted write left the index unfinished and it cannot be rebuilt: " + s.message());
        if (!s) return s;
    }
    std::unique_ptr<CdxIndex> ix(new CdxIndex(path, source));
    // The source's sharedUse turns on the lock byte in Access and the writing without a mark in
    // beginChange.
    ix->shared_ = source.sharedUse();
    Status s = ix->load(readOnly);
    if (!s) return s;
    out = std::move(ix);
    return Status::ok();
}

Status CdxIndex::load(bool readOnly)
{
    // filePath_ is set beforehand only for a rebuilt temporary copy; otherwise the index's own
    // path is opened.
    if (filePath_.empty()) filePath_ = path_;
    Status s = File::open(filePath_, readOnly ? File::Mode::ReadOnly : File::Mode::ReadWrite, File::Create::No, file_);
    if (!s) return s;
    pager_ = std::make_unique<Pager>(*file_);
    if (!(s = pager_->open())) return s;
    uint8_t h[24];
    if (!(s = file_->read(0, h, sizeof h))) return s;
    uint32_t dirRoot = getLE32(h);
    uint16_t dirKeyLength = getLE16(h + 12);
    if (dirRoot % kPageSize != 0 || dirRoot < kHeaderSize || dirRoot + static_cast<uint64_t>(kPageSize) > pager_->fileSize())
        return Status::corruption(path_ + ": the tag directory's root lies outside the file");
    if (dirKeyLength < 1 || dirKeyLength > kMaxKeyLength)
        return Status::corruption(path_ + ": tag directory key length " + std::to_string(dirKeyLength));
    // The directory is a tree with space fill whose record numbers are the offsets of the tags'
    // headers.
    directory_ = std::make_unique<Tree>(*pager_, dirRoot, dirKeyLength, 0x20, "(directory)");

    // The directory: tag names with the offsets of their headers.
    std::map<uint32_t, std::string> byOffset;
    TreePos p;
    uint32_t seen = 0;
    for (s = directory_->first(p); s && p.valid(); s = directory_->next(p)) {
        std::string name;
        uint32_t offset;
        if (!(s = directory_->entry(p, name, offset))) return s;
        // More entries than the file has pages means the sibling chain loops, so this check bounds
        // the walk.
        if (++seen > pager_->pageCount()) return Status::corruption(path_ + ": the tag directory runs in a loop");
        // Keyed by offset, so tags load in file order and a header that two entries point to is
        // refused.
        if (!byOffset.emplace(offset, xbase::upperAZ(trimName(name))).second)
            return Status::corruption(path_ + ": two tags share the header at " + pageName(offset));
    }
    if (!s) return s;
    const TableSchema& schema = source_.schema();
    for (auto& [offset, name] : byOffset) {
        auto tag = std::make_unique<Tag>();
        if (!(s = readTagHeader(*file_, pager_->fileSize(), offset, tag->def))) return s;
        tag->def.name = name;
        tag->prepare(schema);
        tag->tree = std::make_unique<Tree>(*pager_, tag->def.root, tag->def.keyLength, fillByte(tag->spec.type), name);
        tags_.push_back(std::move(tag));
    }

    if (!readOnly) {
        // Nothing else is read at open: the pages a change touches are
        // checked before it changes them (Tree::verify).
        std::set<uint32_t> freePages;
        // A writable open checks the free-page list before any change can use it.
        if (!(s = pager_->checkFreeList(freePages))) return s;
    }
    return Status::ok();
}

Status CdxIndex::canMaintain() const
{
    for (const auto& t : tags_)
        if (!t->maintainable()) return Status::unsupported(path_ + ": " + t->refusal + "; the table cannot be changed");
    if (!file_->writable()) return Status::readOnly(path_ + ": opened for reading only");
    return Status::ok();
}

// The byte other xBase engines lock in a compound index: exclusively while
// they write it, shared while they read it.
constexpr uint64_t kIndexLockByte = 0x7FFFFFFEull;

CdxIndex::Access::Access(CdxIndex& index, bool write) : index_(index)
{
    // A nested Access on the same index only raises the depth. The outermost one takes the lock
    // byte and refreshes, and only it unlocks.
    if (!index.shared_ || index.accessDepth_++ > 0) return;
    held_ = true;
    // Exclusive only when writing to a writable file; otherwise the lock is shared.
    status_ = waitLockByte(index.file_->fd(), kIndexLockByte, write && index.file_->writable());
    if (!status_) {
        status_ = Status::ioError(index.path_ + ": " + status_.message(), status_.osCode());
        return;
    }
    index.refresh();
}

CdxIndex::Access::~Access()
{
    if (!index_.shared_) return;
    --index_.accessDepth_;
    // Unlocks only when this Access took the lock and succeeded.
    if (held_ && status_) unlockByte(index_.file_->fd(), kIndexLockByte);
}

void CdxIndex::refresh()
{
    // Only while nothing of ours is held back: what is in memory is then
    // what the file held when it was read.
    if (pager_->dirtyCount() != 0) return;
    uint8_t h[12];
    if (!file_->read(0, h, sizeof h)) return;
    uint64_t size = 0;
    if (!file_->size(size)) return;
    // An unchanged counter (big-endian at 8), free-list head (at 4) and file size mean no other
    // process wrote; otherwise every cached page is dropped and each tree invalidated.
    if (getBE32(h + 8) == pager_->counter() && getLE32(h + 4) == pager_->freeHead() && size == pager_->fileSize()) return;
    pager_->clear();
    directory_->invalidate();
    for (auto& t : tags_) t->tree->invalidate();
}

Status CdxIndex::writeMark()
{
    std::unique_ptr<File> f;
    std::string mp = markPath(path_);
    Status s = File::open(mp, File::Mode::ReadWrite, File::Create::Truncate, f);
    if (!s) return s;
    // Only the mark's existence matters to open. It is written and synced before any page changes.
    static const char text[] = "An update of this index was started and has not been completed.\n";
    if (!(s = f->write(0, text, sizeof text - 1))) return s;
    if (!(s = f->sync())) return s;
    f.reset();
    syncDirectoryOf(mp);
    return Status::ok();
}

Status CdxIndex::clearMark()
{
    std::string mp = markPath(path_);
    if (::unlink(mp.c_str()) != 0 && errno != ENOENT)
        return Status::ioError(mp + ": cannot remove: " + std::strerror(errno), errno);
    syncDirectoryOf(mp);
    return Status::ok();
}

Status CdxIndex::beginChange()
{
    if (!failed_) return failed_;
    // One mark covers every change until flush clears it.
    if (marked_) return Status::ok();
    Status s = canMaintain();
    if (!s) return s;
    // Shared use writes every update whole under the index lock and leaves
    // no mark: another user's open must not take a live writer's mark for
    // an interrupted one.
    if (shared_) return Status::ok();
    if (!(s = writeMark())) return s;
    marked_ = true;
    return Status::ok();
}

Status CdxIndex::representative(Tag& tag, const std::string& key, uint32_t skip, uint32_t& found)
{
    // The first record (other than skip) whose key in this tag is key.
    found = 0;
    std::string rec, k;
    uint32_t count = source_.recordCount();
    // Reads the table in record order, so the match found is the lowest record number; a unique
    // tag uses it to refill a key its holder has left.
    for (uint32_t r = 1; r <= count; ++r) {
        if (r == skip) continue;
        Status s = source_.readRecord(r, rec);
        if (!s) return s;
        bool admitted;
        if (!(s = tag.keyFor(rec, r, admitted, k))) return s;
        if (admitted && k == key) {
            found = r;
            return Status::ok();
        }
    }
    return Status::ok();
}

Status CdxIndex::plan(uint32_t recno, const std::string* oldRecord, const std::string& newRecord, std::vector<Change>& changes)
{
    // Every change worked out and checked against the tags as they are, so
    // that a refusal leaves the index untouched.
    changes.clear();
    Status s;
    for (auto& t : tags_) {
        Change c;
        c.tag = t.get();
        bool oldIn = false, newIn = false;
        if (oldRecord && !(s = t->keyFor(*oldRecord, recno, oldIn, c.oldKey))) return s;
        if (!(s = t->keyFor(newRecord, recno, newIn, c.newKey))) return s;
        // A tag is skipped when it admits neither record or gives both the same key.
        if (oldIn == newIn && (!oldIn || c.oldKey == c.newKey)) continue;
        const uint8_t* ok = reinterpret_cast<const uint8_t*>(c.oldKey.data());
        const uint8_t* nk = reinterpret_cast<const uint8_t*>(c.newKey.data());
        Tree& tree = *t->tree;
        // The pages the change touches must hold their keys in byte order
        // (another collation would put the new entry in the wrong place).
        bool ordered = true;
        if (oldIn && !(s = tree.verify(ok, recno, t->unique() || t->candidate(), ordered))) return s;
        if (ordered && newIn && !(s = tree.verify(nk, recno, t->unique() || t->candidate(), ordered))) return s;
        if (!ordered) {
            // From now on the tag refuses changes, and seeks in it scan every entry through
            // scanFor.
            t->inByteOrder = false;
            if (t->refusal.empty())
                t->refusal = "tag " + t->def.name + ": its keys are not in byte order (written with another collation?), or a unique tag holds a key twice";
            return Status::unsupported(path_ + ": " + t->refusal + "; the table cannot be changed");
        }
        auto stale = [&](const std::string& what) {
            return Status::corruption(path_ + ": tag " + t->def.name + ": " + what + " (the index is out of date; rebuild it)");
        };
        if (oldIn) {
            // A unique tag holds only the lowest record for each key. A lower holder means another
            // record stands for the key and this one has no entry. No holder, or a higher one,
            // means the index is out of date. A holder equal to recno means this entry goes and
            // the next lowest record is refilled in its place.
            if (t->unique()) {
                uint32_t holder;
                if (!(s = tree.firstWithKey(ok, holder))) return s;
                if (holder == 0 || holder > recno) return stale("record " + std::to_string(recno) + " should hold its key and does not");
                if (holder == recno) c.removeOld = c.refill = true;
            } else {
                bool found;
                if (!(s = tree.contains(ok, recno, found))) return s;
                if (!found) return stale("record " + std::to_string(recno) + " is not in the tag under its old key");
                c.removeOld = true;
            }
        }
        if (newIn) {
            if (t->unique() || t->candidate()) {
                uint32_t holder;
                if (!(s = tree.firstWithKey(nk, holder))) return s;
                if (t->candidate() && holder != 0 && holder != recno)
                    return Status::invalidArgument(path_ + ": tag " + t->def.name + ": record " + std::to_string(holder) +
                                                   " already holds that key (candidate key violation)");
                if (holder == recno) return stale("record " + std::to_string(recno) + " is already in the tag");
                if (holder == 0) c.insertNew = true;
                else if (holder > recno) {
                    c.insertNew = true;
                    c.displaced = holder;
                }
            } else if (oldRecord) {
                bool found;
                if (!(s = tree.contains(nk, recno, found))) return s;
                if (found) return stale("record " + std::to_string(recno) + " is already in the tag under its new key");
                c.insertNew = true;
            } else {
                // A record just appended: its number can be in the tag only
                // when the index is out of date, which the insert finds (and
                // then the mark stays for a rebuild). One descent, not two.
                c.insertNew = true;
            }
        }
        changes.push_back(std::move(c));
    }
    return Status::ok();
}

Status CdxIndex::canUpdate(uint32_t recno) const
{
    if (!failed_) return failed_;
    Status s = canMaintain();
    if (!s) return s;
    // Record number 0 is refused; cursors use 0 to mean no record.
    if (recno == 0) return Status::invalidArgument(path_ + ": record number 0");
    return Status::ok();
}

Status CdxIndex::checkUpdate(uint32_t recno, const std::string* oldRecord, const std::string& newRecord)
{
    // Any earlier plan is dropped first, so a failed check leaves none behind.
    prepared_.valid = false;
    Status s = canUpdate(recno);
    if (!s) return s;
    Access access(*this, false);
    if (!access.status()) return access.status();
    if (!(s = plan(recno, oldRecord, newRecord, prepared_.changes))) return s;
    // Kept for the update that follows, unless other processes may change
    // the index in between.
    if (!shared_) {
        prepared_.valid = true;
        prepared_.recno = recno;
        prepared_.record = newRecord;
        prepared_.appended = oldRecord == nullptr;
    }
    return Status::ok();
}

Status CdxIndex::updateRecord(uint32_t recno, const std::string* oldRecord, const std::string& newRecord)
{
    Status s = canUpdate(recno);
    if (!s) return s;
    Access access(*this, true);
    if (!access.status()) return access.status();
    std::vector<Change> changes;
    // The plan from checkUpdate is reused only for the same record, the same kind of change
    // (append or update) and identical new contents; otherwise it is planned again under the write
    // lock.
    if (prepared_.valid && prepared_.recno == recno && prepared_.appended == (oldRecord == nullptr) && prepared_.record == newRecord)
        changes = std::move(prepared_.changes);
    else if (!(s = plan(recno, oldRecord, newRecord, changes)))
        return s;
    prepared_.valid = false;
    if (changes.empty()) return Status::ok();
    // The mark is written only now, once there is something to change.
    if (!(s = beginChange())) return s;

    // Apply. A failure from here on leaves the pages in memory half done:
    // the index takes no more changes and keeps its mark, so the next open
    // rebuilds it.
    for (Change& c : changes) {
        Tree& tree = *c.tag->tree;
        const uint8_t* ok = reinterpret_cast<const uint8_t*>(c.oldKey.data());
        const uint8_t* nk = reinterpret_cast<const uint8_t*>(c.newKey.data());
        // For each tag the steps run in this order: the old entry out, any displaced holder out,
        // the new entry in, then a successor in for a unique key just left.
        if (c.removeOld && !(s = tree.remove(ok, recno))) break;
        if (c.displaced && !(s = tree.remove(nk, c.displaced))) break;
        if (c.insertNew && !(s = tree.insert(nk, recno))) break;
        if (c.refill) {
            uint32_t next;
            // recno is skipped because its own record, read from the table, may still carry the
            // old key.
            if (!(s = representative(*c.tag, c.oldKey, recno, next))) break;
            if (next && !(s = tree.insert(ok, next))) break;
        }
        if (c.tag->def.countsSet) {
            // The counts at 16-23 of the tag header would go stale; they are
            // cleared as writers that keep none do.
            uint8_t zero[8] = {};
            // Written straight to the file, outside the page cache.
            if (!(s = file_->write(c.tag->def.header + 16, zero, sizeof zero))) break;
            c.tag->def.countsSet = false;
        }
    }
    // The pages reach the file now (no sync), so that another program
    // reading the books, or this one after a kill, finds the record's keys;
    // or, held, with the table's block.
    if (s && !holding_) s = pager_->writeBack(true, shared_ || !counterBumped_);
    if (!s) {
        // Once failed_ is set, each later change, writeHeld and flush returns this status.
        failed_ = s;
        // A shared index has no mark yet: leave one, so that the next open
        // rebuilds what may be half written.
        if (!marked_ && writeMark()) marked_ = true;
        return s;
    }
    if (!holding_) {
        counterBumped_ = true;
        unsynced_ = true;
    }
    // Trims the decoded-page cache toward kNodeBytes after each change.
    pager_->trimBytes(kNodeBytes);
    return Status::ok();
}

Status CdxIndex::writeHeld()
{
    if (!failed_) return failed_;
    // With nothing dirty or changed, there is nothing to write.
    if (pager_->dirtyCount() == 0 && !pager_->changed()) return Status::ok();
    Status s = pager_->writeBack(true, !counterBumped_);
    if (!s) {
        failed_ = s;
        return s;
    }
    counterBumped_ = true;
    unsynced_ = true;
    pager_->trimBytes(kNodeBytes);
    return Status::ok();
}

Status CdxIndex::flush()
{
    if (!file_->writable()) return Status::ok();
    if (!failed_) return failed_;
    Status s;
    if (pager_->dirtyCount() != 0 || pager_->changed()) {
        s = pager_->writeBack(true, !counterBumped_);
        unsynced_ = true;
    }
    // Syncs only if something was written since the last flush, and only then removes the mark, so
    // a mark never disappears before the pages it covers are on disk.
    if (s && unsynced_) s = file_->sync();
    if (s && marked_) s = clearMark();
    if (!s) {
        failed_ = s;
        return s;
    }
    unsynced_ = false;
    marked_ = false;
    counterBumped_ = false;
    pager_->trimBytes(kNodeBytes);
    return Status::ok();
}

void CdxIndex::abandon()
{
    // Marks a healthy index failed so it takes no more changes. The destructor then skips its
    // flush, so any mark already written stays and the next open rebuilds the index.
    if (failed_) failed_ = Status::ioError(path_ + ": the table's write failed; the index is rebuilt at the next open");
}

}  // namespace rdd::cdx

namespace rdd {

Status openCdx(const std::string& path, RecordSource& source, bool readOnly, std::unique_ptr<IndexFile>& out)
{
    std::unique_ptr<cdx::CdxIndex> ix;
    // Opens with the mark honoured, so a marked index is rebuilt or read from a rebuilt copy.
    Status s = cdx::CdxIndex::open(path, source, readOnly, false, ix);
    if (!s) return s;
    out = std::move(ix);
    return Status::ok();
}

}  // namespace rdd
