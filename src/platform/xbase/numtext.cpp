#include "platform/xbase/numtext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace xbase {
namespace {

// 10^n, exact for n up to 22; infinite from 309 on (the loop stops there,
// so a huge count costs nothing).
double power10(int n) {
    double p = 1.0;
    for (int i = 0; i < n && std::isfinite(p); ++i) p *= 10.0;
    return p;
}

// The value scaled by 10^dec and rounded half away from zero to a whole
// number. The factor 1 + 2^-52 lifts a product that lands one unit below a
// half (2.675 * 100 = 267.4999...) onto it. From 2^51 on, that factor could
// lift a whole number by one, so such values are rounded plainly: they have
// no more than one binary fraction digit there.
double scaledRound(double value, int dec) {
    const double x = dec >= 0 ? value * power10(dec) : value / power10(-dec);
    if (!std::isfinite(x)) return x;
    if (std::fabs(x) >= 2251799813685248.0)  // 2^51
        return std::round(x);
    double r = x + (x < 0 ? -0.5 : 0.5);
    r *= 1.0 + 0x1p-52;
    return std::trunc(r);
}

double unscale(double scaled, int dec) {
    return dec >= 0 ? scaled / power10(dec) : scaled * power10(-dec);
}

// Room for the digits of any whole double (at most 309 of them).
constexpr size_t kWholeDigitsMax = 320;

// The digits of a whole, finite, non-negative number, exactly as "%.0f"
// writes them, into buf; returns how many. Below 2^64 the value converts
// to an integer without loss; above, to_chars gives the exact expansion.
size_t wholeDigits(double x, char* buf) {
    if (x < 18446744073709551616.0) {  // 2^64
        uint64_t n = static_cast<uint64_t>(x);
        char tmp[20];
        size_t k = 0;
        do {
            tmp[k++] = char('0' + n % 10);
            n /= 10;
        } while (n != 0);
        for (size_t i = 0; i < k; ++i) buf[i] = tmp[k - 1 - i];
        return k;
    }
    return size_t(std::to_chars(buf, buf + kWholeDigitsMax, x, std::chars_format::fixed, 0).ptr - buf);
}

// The decimal text of a rounded, scaled, finite value: its digits with a
// point before the last dec of them; no sign on zero. The digits are taken
// once; length() says how long the text is before it is written.
class ScaledText {
public:
    ScaledText(double scaled, int dec) : negative_(scaled < 0), dec_(dec) {
        n_ = wholeDigits(std::fabs(scaled), digits_);
        const bool zero = n_ == 1 && digits_[0] == '0';
        if (dec < 0) {
            zeros_ = zero ? 0 : size_t(-dec);
            length_ = n_ + zeros_;
        } else {
            const size_t ud = size_t(dec);
            lead_ = n_ < ud + 1 ? ud + 1 - n_ : 0;
            length_ = lead_ + n_ + (dec > 0 ? 1 : 0);
        }
        length_ += negative_ ? 1 : 0;
    }
    size_t length() const { return length_; }
    // Writes length() characters at out.
    void write(char* out) const {
        if (negative_) *out++ = '-';
        if (dec_ < 0) {
            std::memcpy(out, digits_, n_);
            std::memset(out + n_, '0', zeros_);
            return;
        }
        // The digits behind lead_ zeros, the point before the last dec_.
        const size_t whole = lead_ + n_ - size_t(dec_);
        for (size_t i = 0, k = 0; i < lead_ + n_; ++i) {
            if (i == whole && dec_ > 0) *out++ = '.';
            *out++ = i < lead_ ? '0' : digits_[k++];
        }
    }
    std::string text() const {
        std::string s(length_, '\0');
        write(s.data());
        return s;
    }

private:
    char digits_[kWholeDigitsMax];
    size_t n_ = 0;
    size_t lead_ = 0;   // zeros before the digits, so that one stands before the point
    size_t zeros_ = 0;  // zeros after the digits (tens, hundreds ...)
    size_t length_ = 0;
    bool negative_;
    int dec_;
};

std::string nonFiniteText(double x) { return std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf"; }

std::string scaledText(double scaled, int dec) {
    if (!std::isfinite(scaled)) return nonFiniteText(scaled);
    return ScaledText(scaled, dec).text();
}

}  // namespace

double roundHalfAway(double value, int dec) {
    if (!std::isfinite(value)) return value;
    const double scaled = scaledRound(value, dec);
    if (!std::isfinite(scaled)) return value;  // more decimals than any double has
    const double r = unscale(scaled, dec);
    if (std::isnan(r)) return 0.0;  // to a power of ten beyond every double: 0 * inf
    return r == 0 ? 0.0 : r;        // no negative zero
}

std::string cellNumberText(double value, int dec) {
    return scaledText(scaledRound(value, dec), dec);
}

std::string twoCharText(std::string_view text) {
    if (text.size() >= 2) return std::string(text.substr(0, 2));
    return std::string(2 - text.size(), '0') + std::string(text);
}

namespace {

// The parts of a text's leading number: sign, digits before and after the
// point. No digits at all leaves both digit runs empty.
struct NumberParts {
    bool negative = false;
    std::string_view whole, fraction;
    const char* begin = nullptr;  // first digit or point
    const char* end = nullptr;    // one past the number
};

NumberParts leadingParts(std::string_view text) {
    NumberParts n;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) n.negative = text[i++] == '-';
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    n.whole = text.substr(start, i - start);
    if (i < text.size() && text[i] == '.') {
        const size_t from = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        n.fraction = text.substr(from, i - from);
    }
    n.begin = text.data() + start;
    n.end = text.data() + i;
    return n;
}

}  // namespace

double leadingNumber(std::string_view text) {
    const NumberParts n = leadingParts(text);
    if (n.whole.empty() && n.fraction.empty()) return 0.0;
    double v = 0.0;
    std::from_chars(n.begin, n.end, v, std::chars_format::fixed);
    return n.negative && v != 0 ? -v : v;
}

std::string roundedNumberText(std::string_view text, int dec) {
    const size_t d = dec > 0 ? size_t(dec) : 0;
    const NumberParts n = leadingParts(text);
    // The kept digits, whole part and dec decimals (zeros where the text
    // has fewer), then one up when the first dropped digit is 5 or more.
    std::string digits(n.whole);
    digits.append(n.fraction.substr(0, d));
    digits.append(d - std::min(d, n.fraction.size()), '0');
    if (n.fraction.size() > d && n.fraction[d] >= '5') {
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) digits.insert(0, 1, '1');
        else ++digits[i - 1];
    }
    const size_t lead = std::min(digits.find_first_not_of('0'), digits.size());
    const bool zero = lead == digits.size();
    digits.erase(0, std::min(lead, digits.size() - d));  // leading zeros of the whole part
    if (digits.size() < d + 1) digits.insert(0, d + 1 - digits.size(), '0');
    if (d > 0) digits.insert(digits.size() - d, 1, '.');
    if (n.negative && !zero) digits.insert(0, 1, '-');
    return digits;
}

bool putNumberField(double value, int width, int dec, char* out) {
    const size_t w = width > 0 ? size_t(width) : 0;
    if (std::isfinite(value)) {
        const double scaled = scaledRound(value, dec);
        // A value too large to scale does not fit the field either.
        if (std::isfinite(scaled)) {
            const ScaledText text(scaled, dec);
            if (text.length() <= w) {
                std::memset(out, ' ', w - text.length());
                text.write(out + w - text.length());
                return true;
            }
        }
    }
    std::memset(out, '*', w);
    return false;
}

bool numberFieldText(double value, int width, int dec, std::string& out) {
    out.assign(width > 0 ? size_t(width) : 0, ' ');
    return putNumberField(value, width, dec, out.data());
}

std::string maskNumber(double value, std::string_view mask) {
    // The mask's shape: its integer part (9s and commas) and its decimals.
    const size_t pointAt = mask.find('.');
    const std::string_view intMask = mask.substr(0, pointAt);
    const std::string_view decMask = pointAt == std::string_view::npos ? std::string_view() : mask.substr(pointAt + 1);
    int intSlots = 0, decs = 0;
    for (char c : intMask) intSlots += c == '9';
    for (char c : decMask) decs += c == '9';

    const double scaled = scaledRound(value, decs);
    if (scaled == 0) return std::string(mask.size(), ' ');

    auto stars = [&] {
        std::string s(mask);
        for (char& c : s)
            if (c == '9' || c == ',') c = '*';
        return s;
    };
    if (!std::isfinite(scaled)) return stars();

    // Digits of the integer part ("0" below one when a slot exists for it)
    // and of the decimals.
    std::string text = scaledText(std::fabs(scaled), decs);
    const size_t dot = text.find('.');
    std::string intDigits = text.substr(0, dot);
    const std::string decDigits = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (intDigits == "0" && intSlots == 0) intDigits.clear();
    const bool negative = scaled < 0;
    // The sign takes one digit position.
    if (intDigits.size() + (negative ? 1 : 0) > size_t(intSlots)) return stars();

    // Fill the integer slots from the right with the digits, blanks before
    // them; a comma shows only with a digit on either side. The sign goes
    // into the place just before the first digit, a comma's place included.
    std::string out(mask);
    const size_t firstDigitSlot = size_t(intSlots) - intDigits.size();
    size_t slot = 0, firstDigitAt = intMask.size();
    for (size_t i = 0; i < intMask.size(); ++i) {
        if (intMask[i] == '9') {
            if (slot == firstDigitSlot) firstDigitAt = i;
            out[i] = slot >= firstDigitSlot ? intDigits[slot - firstDigitSlot] : ' ';
            ++slot;
        } else if (intMask[i] == ',') {
            // slot is the number of 9s before this comma.
            out[i] = slot > firstDigitSlot && slot < size_t(intSlots) ? ',' : ' ';
        }
    }
    if (negative) {
        // The fit test left at least one 9 before the first digit.
        out[firstDigitAt == intMask.size() ? intMask.size() - 1 : firstDigitAt - 1] = '-';
    }
    size_t k = 0;
    for (size_t i = 0; i < decMask.size(); ++i)
        if (decMask[i] == '9') out[pointAt + 1 + i] = k < decDigits.size() ? decDigits[k++] : '0';
    return out;
}

}  // namespace xbase
