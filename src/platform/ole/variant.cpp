/*
 * Variant keeps one value in the std::variant v_, tagged by kind(), and its getters convert
 * between kinds or fall back to a default: 0, the empty string, a default date or nullptr. Text is
 * stored as code page 437 bytes and turned into or out of UTF-8 only by textFromUtf8 and
 * textToUtf8. Args is a small vector of Variants. Its first items are built with placement new in
 * in-place storage. Once reserve grows it past that, every item is moved into one heap array. take
 * and reserve are the only places that move items between the two stores.
 */
#include "platform/ole/variant.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/xbase/text.h"

namespace ole {

// A single byte at 0x80 or above sends the whole string, not just the rest of it, through
// cp437FromUtf8. For example, "abc" is stored as it is, while "abé" is converted in full.
Variant Variant::textFromUtf8(std::string_view utf8) {
    // ASCII is the same bytes in code page 437: copied as it is.
    for (unsigned char c : utf8)
        if (c >= 0x80) return Variant(xbase::cp437FromUtf8(utf8));
    return Variant(std::string(utf8));
}

// Integer is widened to double and Error gives its code. Text, Logical, dates and every other kind
// give 0.0, because no text is parsed here.
double Variant::number() const {
    switch (kind()) {
    case Kind::Integer: return static_cast<double>(std::get<int64_t>(v_));
    case Kind::Double: return std::get<double>(v_);
    case Kind::Error: return std::get<ErrorCode>(v_).code;
    default: return 0.0;
    }
}

// Integer itself falls to the default case and gives 0. Logical true gives -1. A Double is
// truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
int64_t Variant::otherInteger() const {
    switch (kind()) {
    case Kind::Double: {
        double d = std::get<double>(v_);
        // The bounds lie just inside the int64 range (about ±9.22e18), so the cast cannot
        // overflow. NaN fails both comparisons and gives 0.
        if (!(d > -9.2e18 && d < 9.2e18)) return 0;
        return static_cast<int64_t>(d);
    }
    case Kind::Error: return std::get<ErrorCode>(v_).code;
    case Kind::Logical: return std::get<bool>(v_) ? -1 : 0;
    default: return 0;
    }
}

int32_t Variant::errorCode() const {
    return kind() == Kind::Error ? std::get<ErrorCode>(v_).code : 0;
}

// The reference points into this Variant's own string, into the shared string, or into the static
// empty string. It stays valid only while that owner does. A null shared pointer reads as empty.
const std::string& Variant::text() const {
    static const std::string empty;
    if (const auto* own = std::get_if<std::string>(&v_)) return *own;
    if (const auto* shared = std::get_if<std::shared_ptr<const std::string>>(&v_))
        return *shared ? **shared : empty;
    return empty;
}

std::string Variant::textToUtf8() const { return xbase::cp437ToUtf8(text()); }

// Only a Logical true gives true. For example, Integer 1 or the text "T" gives false.
bool Variant::logical() const { return kind() == Kind::Logical && std::get<bool>(v_); }

xbase::Date Variant::date() const {
    if (kind() == Kind::Date) return std::get<xbase::Date>(v_);
    // A DateTime is cut down to its day through its julian number, so the time of day is lost.
    if (kind() == Kind::DateTime) return xbase::Date::fromJulian(std::get<xbase::DateTime>(v_).julian);
    return {};
}

xbase::DateTime Variant::dateTime() const {
    if (kind() == Kind::DateTime) return std::get<xbase::DateTime>(v_);
    // A Date is widened to a DateTime at midnight (millis 0).
    if (kind() == Kind::Date) return {std::get<xbase::Date>(v_).julian(), 0};
    return {};
}

std::shared_ptr<Dispatch> Variant::object() const {
    return kind() == Kind::Object ? std::get<std::shared_ptr<Dispatch>>(v_) : nullptr;
}

// This is callable only on an rvalue. The shared pointer is moved out, which leaves this Variant
// holding a null object. A Variant of any other kind gives nullptr.
std::shared_ptr<Dispatch> Variant::takeObject() && {
    auto* obj = std::get_if<std::shared_ptr<Dispatch>>(&v_);
    return obj ? std::move(*obj) : nullptr;
}

// The pointer is borrowed from the shared_ptr the Variant holds and must not outlive it.
const VariantArray* Variant::array() const {
    return kind() == Kind::Array ? std::get<std::shared_ptr<VariantArray>>(v_).get() : nullptr;
}

xbase::Value Variant::toValue() const {
    switch (kind()) {
    case Kind::Integer:
    case Kind::Double:
    // Integer and Error both become doubles through number(). Object, Array, Empty and Null become
    // Nil.
    case Kind::Error: return number();
    case Kind::Date: return date();
    case Kind::DateTime: return dateTime();
    case Kind::Text: return text();
    case Kind::Logical: return logical();
    default: return xbase::Nil{};
    }
}

std::string Variant::debugString() const {
    char buf[64];
    switch (kind()) {
    case Kind::Empty: return "Empty";
    case Kind::Null: return "Null";
    case Kind::Integer: std::snprintf(buf, sizeof buf, "Integer %lld", static_cast<long long>(integer())); return buf;
    case Kind::Double: std::snprintf(buf, sizeof buf, "Double %.17g", number()); return buf;
    case Kind::Error: std::snprintf(buf, sizeof buf, "Error %d", errorCode()); return buf;
    case Kind::Date: {
        xbase::Date d = date();
        std::snprintf(buf, sizeof buf, "Date %04d-%02d-%02d", d.year(), d.month(), d.day());
        return buf;
    }
    case Kind::DateTime: {
        xbase::DateTime dt = dateTime();
        xbase::Date d = xbase::Date::fromJulian(dt.julian);
        // The time is split from millis since midnight. For example, 45296789 gives 12:34:56.789.
        std::snprintf(buf, sizeof buf, "DateTime %04d-%02d-%02d %02d:%02d:%02d.%03d", d.year(), d.month(),
                      d.day(), dt.millis / 3600000, dt.millis / 60000 % 60, dt.millis / 1000 % 60,
                      dt.millis % 1000);
        return buf;
    }
    // Text is shown as UTF-8, so code page 437 bytes print readably.
    case Kind::Text: return "Text \"" + textToUtf8() + "\"";
    case Kind::Logical: return logical() ? "Logical true" : "Logical false";
    case Kind::Object: return "Object";
    case Kind::Array: {
        const VariantArray* a = array();
        std::snprintf(buf, sizeof buf, "Array %dx%d", a->rows, a->cols);
        return buf;
    }
    }
    return "?";
}

// Kinds must match first, so Integer 1 and Double 1.0 are unequal. Arrays compare by shape and
// contents, while objects compare by pointer identity. A Double NaN is never equal to itself.
bool operator==(const Variant& a, const Variant& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Variant::Kind::DateTime:
        return a.dateTime().julian == b.dateTime().julian && a.dateTime().millis == b.dateTime().millis;
    case Variant::Kind::Array: {
        const VariantArray *x = a.array(), *y = b.array();
        return x->rows == y->rows && x->cols == y->cols && x->items == y->items;
    }
    case Variant::Kind::Object: return a.object() == b.object();
    case Variant::Kind::Date: return a.date() == b.date();
    case Variant::Kind::Integer: return a.integer() == b.integer();
    case Variant::Kind::Double: return a.number() == b.number();
    case Variant::Kind::Error: return a.errorCode() == b.errorCode();
    case Variant::Kind::Text: return a.text() == b.text();
    case Variant::Kind::Logical: return a.logical() == b.logical();
    default: return true;  // empty, null
    }
}

Args::Args(const Args& other) {
    // Reserving the full size first means at most one heap allocation while copying.
    reserve(other.size_);
    for (const Variant& v : other) add(v);
}

Args::Args(Args&& other) noexcept { take(other); }

Args& Args::operator=(const Args& other) {
    if (this != &other) {
        // The copy is made before anything is cleared, so if copying throws, this object keeps its
        // old items.
        Args copy(other);
        clear();
        take(copy);
    }
    return *this;
}

Args& Args::operator=(Args&& other) noexcept {
    if (this != &other) {
        clear();
        take(other);
    }
    return *this;
}

const Variant& Args::at(size_t i) const {
    if (i >= size_) throw std::out_of_range("Args::at");
    return data()[i];
}

void Args::push_back(Variant v) {
    // When storage is full the capacity doubles. The first time this happens, reserve moves every
    // in-place item to the heap.
    if (size_ == capacity_) reserve(capacity_ * 2);
    // Heap slots already hold default-constructed Variants, so they are assigned. In-place slots
    // are raw storage, so they need placement new.
    if (heap_)
        heap_[size_] = std::move(v);
    else
        new (local() + size_) Variant(std::move(v));
    ++size_;
}

// Moves other's items into this empty object and leaves other empty.
void Args::take(Args& other) noexcept {
    // A heap array is stolen whole, and other is reset to in-place capacity with no items.
    if (other.heap_) {
        heap_ = std::move(other.heap_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = 0;
        other.capacity_ = kInPlace;
        return;
    }
    // In-place items are moved one by one. other.clear() then destroys the moved-from originals.
    for (size_t i = 0; i < other.size_; ++i) new (local() + i) Variant(std::move(other.local()[i]));
    size_ = other.size_;
    other.clear();
}

// Makes room for n items; past kInPlace they all move to the heap.
void Args::reserve(size_t n) {
    if (n <= capacity_) return;
    // make_unique<Variant[]> default-constructs all n slots, so the items are moved in by
    // assignment.
    auto grown = std::make_unique<Variant[]>(n);
    Variant* old = data();
    for (size_t i = 0; i < size_; ++i) grown[i] = std::move(old[i]);
    // Items built with placement new must be destroyed by hand. An old heap array is freed when
    // heap_ is replaced.
    if (!heap_)
        for (size_t i = 0; i < size_; ++i) old[i].~Variant();
    heap_ = std::move(grown);
    capacity_ = n;
}

}  // namespace ole
