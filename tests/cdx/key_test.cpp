// Byte forms of index keys, checked against the bytes real files hold.
#include <gtest/gtest.h>

#include "platform/rdd/cdx/key.h"
#include "platform/xbase/date.h"

namespace rdd::cdx {
namespace {

// Turns each byte into two uppercase hex digits, high half first, so the single byte 0x54 reads as
// "54". The loop variable is unsigned char so that bytes above 0x7F do not sign-extend before the
// shift.
std::string hex(const std::string& s)
{
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// One expected encoding. The name is streamed into the failure message so that a mismatch says
// which case failed.
struct KeyCase {
    const char* name;
    std::string bytes;
    const char* expected;
};

TEST(KeyEncoding, MatchesTheFilesBytes)
{
    const KeyCase cases[] = {
        {"one", encodeDouble(1.0), "BFF0000000000000"},
        {"two and a half", encodeDouble(2.5), "C004000000000000"},
        {"minus one", encodeDouble(-1.0), "400FFFFFFFFFFFFF"},
        {"zero", encodeDouble(0.0), "8000000000000000"},
        {"minus zero", encodeDouble(-0.0), "8000000000000000"},
        {"date 1996-07-04", encodeDate(xbase::Date::fromYmd(1996, 7, 4).julian()), "C142B1AE80000000"},
        {"empty date", encodeDate(0), "8000000000000000"},
        {"datetime noon", encodeDateTime(2451545, 43200000), "C142B42CC0000000"},
        {"integer one", encodeInteger(1), "80000001"},
        {"integer minus one", encodeInteger(-1), "7FFFFFFF"},
        {"integer zero", encodeInteger(0), "80000000"},
        {"currency 1.5", encodeCurrency(15000), "8000000000003A98"},
        {"currency minus 1", encodeCurrency(-10000), "7FFFFFFFFFFFD8F0"},
        {"true", encodeLogical(true), "54"},
        {"false", encodeLogical(false), "46"},
    };
    // Plus and minus zero must give the same bytes, and the empty date (0) must give the same
    // bytes as 0.0.
    for (const auto& c : cases) EXPECT_EQ(hex(c.bytes), c.expected) << c.name;
}

TEST(KeyEncoding, ByteOrderIsValueOrder)
{
    // These values are strictly ascending, cross zero and reach both extremes. Each adjacent pair
    // therefore checks that a bytewise comparison of the encoded strings agrees with numeric
    // order.
    const double values[] = {-1e300, -12345.5, -1, -0.001, 0, 1e-9, 0.5, 1, 2, 1234567.25, 1e300};
    for (size_t i = 1; i < std::size(values); ++i)
        EXPECT_LT(encodeDouble(values[i - 1]), encodeDouble(values[i])) << values[i - 1] << " < " << values[i];
    EXPECT_LT(encodeInteger(-5), encodeInteger(3));
    // The int32 minimum is written as -2147483647 - 1 because 2147483648 does not fit an int
    // literal before it is negated.
    EXPECT_LT(encodeInteger(-2147483647 - 1), encodeInteger(2147483647));
    EXPECT_LT(encodeCurrency(-1), encodeCurrency(0));
    // Decoding each encoded value must give back exactly the same double.
    for (double v : values) EXPECT_EQ(decodeDouble(reinterpret_cast<const uint8_t*>(encodeDouble(v).data())), v);
}

}  // namespace
}  // namespace rdd::cdx
