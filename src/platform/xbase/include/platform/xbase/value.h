// Values of the runtime: what a table field or an expression holds.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/xbase/date.h"

namespace xbase {

struct Nil {
    friend bool operator==(Nil, Nil) { return true; }
};
// A date-time: Julian day number and milliseconds since midnight.
struct DateTime {
    int32_t julian = 0;
    int32_t millis = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Text is held as code page 437 bytes.
using Value = std::variant<Nil, std::string, double, Date, bool, DateTime>;

inline bool isNil(const Value& v) { return std::holds_alternative<Nil>(v); }
inline bool isText(const Value& v) { return std::holds_alternative<std::string>(v); }
inline bool isNumber(const Value& v) { return std::holds_alternative<double>(v); }
inline bool isDate(const Value& v) { return std::holds_alternative<Date>(v); }
inline bool isLogical(const Value& v) { return std::holds_alternative<bool>(v); }

// The text a value holds; empty for any other kind of value.
inline std::string textOf(const Value& v)
{
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

}  // namespace xbase
