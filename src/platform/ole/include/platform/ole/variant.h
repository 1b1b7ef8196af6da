// Automation values: what a call on an automation object takes and gives.
//
// A Variant holds one of the kinds in which the automation client delivers
// values: no value (empty or null), a whole number, a double (currency and
// decimal values arrive as doubles too), an error code (a signed 32-bit
// number, negative for the spreadsheet's error values such as #N/A), a date,
// a date-time, text, a logical value, an automation object or an array.
//
// Text is held as code page 437 bytes, the program's own text. A server that
// speaks Unicode converts at its edge with textFromUtf8()/textToUtf8(): a
// character of code page 437 becomes its byte, any other character below 256
// the byte of the same value, every other character "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/xbase/date.h"
#include "platform/xbase/value.h"

namespace ole {

class Dispatch;
class Variant;

// A rectangular array of values, row by row (rows x cols items). A
// one-dimensional array has rows == 1.
struct VariantArray {
    int rows = 0;
    int cols = 0;
    std::vector<Variant> items;
};

class Variant {
public:
    enum class Kind { Empty, Null, Integer, Double, Error, Date, DateTime, Text, Logical, Object, Array };

    Variant() = default;
    Variant(int v) : v_(int64_t{v}) {}
    Variant(int64_t v) : v_(v) {}
    Variant(double v) : v_(v) {}
    Variant(bool v) : v_(v) {}
    Variant(const char* cp437) : v_(std::string(cp437)) {}
    Variant(std::string cp437) : v_(std::move(cp437)) {}
    Variant(std::string_view cp437) : v_(std::string(cp437)) {}
    // Text held by someone else and shared, not copied (a server's texts
    // that many cells show); a null pointer gives empty text.
    Variant(std::shared_ptr<const std::string> cp437) : v_(std::move(cp437)) {}
    Variant(xbase::Date d) : v_(d) {}
    Variant(xbase::DateTime dt) : v_(dt) {}
    Variant(std::shared_ptr<Dispatch> obj) : v_(std::move(obj)) {}
    Variant(VariantArray a) : v_(std::make_shared<VariantArray>(std::move(a))) {}

    static Variant null() { Variant v; v.v_ = NullTag{}; return v; }
    static Variant error(int32_t code) { Variant v; v.v_ = ErrorCode{code}; return v; }
    // Text given as UTF-8, converted to code page 437 by the rule above.
    static Variant textFromUtf8(std::string_view utf8);

    Kind kind() const {
        const size_t i = v_.index();
        return i == kSharedText ? Kind::Text : static_cast<Kind>(i);
    }
    bool isEmpty() const { return kind() == Kind::Empty || kind() == Kind::Null; }  // no value
    // A number in the import's sense: integer, double or error code.
    bool isNumber() const {
        return kind() == Kind::Integer || kind() == Kind::Double || kind() == Kind::Error;
    }
    bool isText() const { return kind() == Kind::Text; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isDateTime() const { return kind() == Kind::DateTime; }
    bool isLogical() const { return kind() == Kind::Logical; }
    bool isObject() const { return kind() == Kind::Object; }
    bool isArray() const { return kind() == Kind::Array; }

    // Accessors give a neutral value (0, "", false, empty date, null) when the
    // kind does not match; number() converts integers and error codes.
    double number() const;
    int64_t integer() const {  // doubles are truncated toward zero
        const int64_t* whole = std::get_if<int64_t>(&v_);
        return whole ? *whole : otherInteger();
    }
    int32_t errorCode() const;
    const std::string& text() const;  // code page 437 bytes
    std::string textToUtf8() const;
    bool logical() const;
    xbase::Date date() const;          // also the day of a date-time
    xbase::DateTime dateTime() const;  // a date gives its midnight
    std::shared_ptr<Dispatch> object() const;
    // The object, moved out of a Variant that is about to go.
    std::shared_ptr<Dispatch> takeObject() &&;
    const VariantArray* array() const;

    // The runtime value: no value -> Nil, numbers and error codes -> double,
    // objects and arrays -> Nil.
    xbase::Value toValue() const;

    // A short description for diagnostics ("Text \"abc\"", "Double 1.5").
    std::string debugString() const;

    friend bool operator==(const Variant& a, const Variant& b);

private:
    struct NullTag { bool operator==(const NullTag&) const = default; };
    struct ErrorCode {
        int32_t code;
        bool operator==(const ErrorCode&) const = default;
    };
    // The order of the alternatives follows Kind; shared text comes last
    // and is text too.
    std::variant<std::monostate, NullTag, int64_t, double, ErrorCode, xbase::Date, xbase::DateTime,
                 std::string, bool, std::shared_ptr<Dispatch>, std::shared_ptr<VariantArray>,
                 std::shared_ptr<const std::string>>
        v_;
    static constexpr size_t kSharedText = 11;
    int64_t otherInteger() const;
};

// The arguments of one call. Calls pass few: up to kInPlace are kept in the
// object itself, so a call with one or two arguments allocates nothing.
class Args {
public:
    static constexpr size_t kInPlace = 3;

    Args() noexcept {}
    // Args{row, column}: each value made in place from what is given.
    template <typename... T>
        requires(sizeof...(T) > 0 && (... && (!std::is_same_v<std::remove_cvref_t<T>, Args> &&
                                               std::is_constructible_v<Variant, T &&>)))
    Args(T&&... items) {
        reserve(sizeof...(T));
        (add(std::forward<T>(items)), ...);
    }
    Args(const Args& other);
    Args(Args&& other) noexcept;
    Args& operator=(const Args& other);
    Args& operator=(Args&& other) noexcept;
    ~Args() { clear(); }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Variant* data() noexcept { return heap_ ? heap_.get() : local(); }
    const Variant* data() const noexcept { return heap_ ? heap_.get() : local(); }
    Variant& operator[](size_t i) noexcept { return data()[i]; }
    const Variant& operator[](size_t i) const noexcept { return data()[i]; }
    const Variant& at(size_t i) const;  // std::out_of_range past the end
    Variant* begin() noexcept { return data(); }
    Variant* end() noexcept { return data() + size_; }
    const Variant* begin() const noexcept { return data(); }
    const Variant* end() const noexcept { return data() + size_; }

    void push_back(Variant v);
    void clear() noexcept {
        if (heap_)
            heap_.reset();
        else
            for (size_t i = 0; i < size_; ++i) local()[i].~Variant();
        size_ = 0;
        capacity_ = kInPlace;
    }

private:
    Variant* local() noexcept { return reinterpret_cast<Variant*>(store_); }
    const Variant* local() const noexcept { return reinterpret_cast<const Variant*>(store_); }
    void reserve(size_t n);
    template <typename T>
    void add(T&& v) {  // room made
        if (heap_)
            heap_[size_] = Variant(std::forward<T>(v));
        else
            new (local() + size_) Variant(std::forward<T>(v));
        ++size_;
    }
    void take(Args& other) noexcept;

    alignas(Variant) unsigned char store_[kInPlace * sizeof(Variant)];
    std::unique_ptr<Variant[]> heap_;  // past kInPlace: every item lives here
    size_t size_ = 0;
    size_t capacity_ = kInPlace;
};

}  // namespace ole
