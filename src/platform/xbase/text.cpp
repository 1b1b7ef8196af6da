/*
 * Converts between code page 437 bytes and Unicode text in UTF-8 or UTF-16, and supplies the
 * ASCII-only case mapping, blank trimming and text comparison used by the xbase layer. Decoding
 * maps each byte alone through toUnicode, so decoded UTF-16 has one unit per byte. Encoding turns
 * anything it cannot parse or represent into one "?" and maps the rest through fromUnicode. Only
 * the space counts as a blank for trimming, except on the left side of trimCellText, and
 * textEquals reads the shared settings at each call.
 */
#include "platform/xbase/text.h"

#include <array>
#include <cstdint>

#include "platform/xbase/settings.h"

namespace xbase {
namespace {

// Unicode of the bytes 0x80 to 0xFF of code page 437; 0x00 to 0x7F are ASCII.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Bytes below 0x80 pass through; the others index the table from its start, so byte 0x80 reads
// kHigh[0] and 0xFF reads kHigh[127].
char16_t toUnicode(unsigned char b) { return b < 0x80 ? char16_t(b) : kHigh[b - 0x80]; }

// The byte for a Unicode character: its code page 437 byte, else the code
// itself below 256, else "?".
char fromUnicode(char32_t c) {
    // ASCII passes through. Otherwise a linear search of the 128 entries returns the first byte
    // whose entry matches, and a code from 0x80 to 0xFF that is not in the table keeps its own
    // value as the byte.
    if (c < 0x80) return char(c);
    for (int i = 0; i < 128; ++i)
        if (kHigh[i] == c) return char(0x80 + i);
    return c < 0x100 ? char(c) : '?';
}

bool isBlank(char c) { return c == ' '; }

}  // namespace

// Input above U+10FFFF or in the surrogate range is written as U+FFFD. For example, U+00E9 takes
// the two-byte branch: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string cp437FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;  // a pair stands for one character above U+FFFF
            out += '?';
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += '?';  // an unpaired surrogate
        } else {
            out += fromUnicode(u);
        }
    }
    return out;
}

std::string cp437FromUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF leave len at 0 and so give "?". min is the
        // smallest code each length may carry, and it is used below to reject overlong forms.
        int len = 0;
        char32_t c = 0, min = 0;
        if (b >= 0xC2 && b <= 0xDF) len = 2, c = b & 0x1F, min = 0x80;
        else if (b >= 0xE0 && b <= 0xEF) len = 3, c = b & 0x0F, min = 0x800;
        else if (b >= 0xF0 && b <= 0xF4) len = 4, c = b & 0x07, min = 0x10000;
        // Every byte that does not begin a well-formed sequence (a stray
        // continuation byte, an overlong form, a surrogate, a cut sequence)
        // stands for one "?", and the reading goes on after it.
        bool ok = len > 0 && i + size_t(len) <= text.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cb = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((cb & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (cb & 0x3F);
        }
        // E0 80 80 decodes to 0, which is below min 0x800, and ED A0 80 decodes to U+D800; both
        // are refused.
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        out += fromUnicode(c);
        i += size_t(len);
    }
    return out;
}

std::string cp437ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char b : bytes) appendUtf8(out, toUnicode(static_cast<unsigned char>(b)));
    return out;
}

std::u16string cp437ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char b : bytes) out += toUnicode(static_cast<unsigned char>(b));
    return out;
}

// Only a to z change; bytes 0x80 and above, including the accented letters of code page 437, stay
// as they are.
char upperAZ(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string upperAZ(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upperAZ(c);
    return out;
}

bool equalsIgnoringCaseAZ(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAZ(a[i]) != upperAZ(b[i])) return false;
    return true;
}

std::string lowerAZ(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The left side skips spaces, tabs, LF and CR, but the right side skips only spaces, so "\t x \t"
// gives "x \t".
std::string trimCellText(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
    size_t e = s.size();
    while (e > b && isBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string alltrim(std::string_view s) { return ltrim(rtrim(s)); }

std::string rtrim(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && isBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string ltrim(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && isBlank(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string padRight(std::string_view s, size_t width) {
    // The text is cut to width before padding, so width - out.size() cannot wrap: "abc" at width 5
    // gives "abc  ", and "abcdef" at width 3 gives "abc".
    std::string out(s.substr(0, width));
    out.append(width - out.size(), ' ');
    return out;
}

bool textEquals(std::string_view left, std::string_view right) {
    if (settings().exactCompare) {
        // Exact: equal apart from trailing blanks on either side.
        auto strip = [](std::string_view v) {
            while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
            return v;
        };
        return strip(left) == strip(right);
    }
    // Otherwise left need only begin with right: "ABCD" matches "AB" but not the reverse, and an
    // empty right matches any left.
    return left.substr(0, right.size()) == right && left.size() >= right.size();
}

}  // namespace xbase
