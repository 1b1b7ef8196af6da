/*
 * Helpers the xlsx reader uses to turn the text of a sheet's XML into values: case folding, suffix
 * tests, cell references, unsigned and floating-point numbers, ISO dates and error texts. Each
 * parser takes a string_view and returns false on any input it does not fully consume, so a caller
 * can fail the whole cell. unescapeOoxml turns the "_xHHHH_" escapes back into UTF-8. errorCodeOf
 * packs an error text into the 32-bit code that the writer's errorText unpacks from its low 16
 * bits.
 */
#include "platform/ole/xlsx_text.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "platform/ole/model.h"
#include "platform/xbase/date.h"
#include "platform/xbase/text.h"

namespace ole::xl::xlsx {

// The folding itself is done by xbase::lowerAZ; cell types such as "b" compare through it.
std::string lower(std::string_view s) { return xbase::lowerAZ(s); }

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

namespace {

// One hex digit of either case to 0..15; -1 for anything else, so escapeAt can reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads "_xHHHH_" at s[i]; returns the UTF-16 unit or -1.
int escapeAt(const std::string& s, size_t i) {
    // Needs all seven characters in range before reading, so a cut-off "_x12" at the end of the
    // text is left as plain text.
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        int h = hexValue(s[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Decodes the "_xHHHH_" escapes that OOXML uses for characters XML cannot

}  // namespace

std::string unescapeOoxml(const std::string& s) {
    // Text with no "_x" at all is returned unchanged, without building a new string.
    if (s.find("_x") == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        int u = escapeAt(s, i);
        if (u < 0) {
            // Anything that is not a full escape is copied byte by byte, so a lone "_" or
            // "_xZZZZ_" stays as written.
            out += s[i++];
            continue;
        }
        i += 7;
        uint32_t cp = static_cast<uint32_t>(u);
        // A high surrogate is joined with a directly following low one; for example
        // "_xD800__xDC00_" gives 0x10000 + 0 + 0 = 0x10000, a four-byte UTF-8 character.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            int lo = escapeAt(s, i);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
                i += 7;
            } else {
                // A high surrogate with no low one after it, or a lone low surrogate, becomes "?"
                // instead of being written as UTF-8.
                cp = '?';
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = '?';
        }
        xbase::appendUtf8(out, cp);
    }
    return out;
}

// "A1" -> row 1, column 1. Returns false for anything else.
bool parseCellRef(std::string_view ref, uint32_t& row, uint32_t& col) {
    size_t i = 0;
    uint64_t c = 0, r = 0;
    for (; i < ref.size(); ++i) {
        const char ch = ref[i];
        // Folding with 0x20 maps "A" and "a" to 0; any non-letter gives a value of 26 or more, or
        // wraps to a large unsigned one, and ends the letters.
        const unsigned letter = static_cast<unsigned>((ch | 0x20) - 'a');  // ASCII, either case
        if (letter >= 26) break;
        // Base 26 with no zero digit: "AB" gives 1 * 26 + 2 = 28. The limit is checked after each
        // letter so the sum cannot grow past kMaxCols.
        c = c * 26 + letter + 1;
        if (c > kMaxCols) return false;
    }
    // Letters alone ("AB") and digits alone ("12") are both refused.
    if (i == 0 || i == ref.size()) return false;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') return false;
        r = r * 10 + static_cast<uint64_t>(ref[i] - '0');
        if (r > kMaxRows) return false;
    }
    // Row 0 is refused; leading zeros pass, so "A01" reads as row 1.
    if (r == 0) return false;
    row = static_cast<uint32_t>(r);
    col = static_cast<uint32_t>(c);
    return true;
}

bool parseUInt(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    // std::from_chars takes no sign or spaces, and reports overflow as an error, so "-1", " 1" and
    // values beyond 64 bits all fail.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

namespace {
// White space as the C locale has it, without asking the locale.
bool cSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

// Trims C white space at both ends and drops one leading "+", which std::from_chars does not
// accept; " +1.5 " gives 1.5. isfinite refuses "inf" and "nan", which from_chars would otherwise
// read.
bool parseDouble(std::string_view s, double& out) {
    while (!s.empty() && cSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && cSpace(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

// ISO 8601 date, date-time or time of day, as cells of type "d" hold them,
// to an automation date serial.
bool parseIsoDate(std::string_view s, double& serial) {
    // Reads exactly len digits at pos into v; false if the text ends early or holds a non-digit.
    auto num = [&](size_t pos, size_t len, int& v) {
        if (pos + len > s.size()) return false;
        v = 0;
        for (size_t k = pos; k < pos + len; ++k) {
            if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
            v = v * 10 + (s[k] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    double frac = 0;
    size_t i = 0;
    double days = 0;
    bool haveDate = false;
    // A date part is taken only when the hyphens sit at positions 4 and 7; its day count is
    // measured from kSerialEpochJulian.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d)) return false;
        xbase::Date date = xbase::Date::fromYmd(y, mo, d);
        if (date.isEmpty()) return false;
        days = date.julian() - kSerialEpochJulian;
        haveDate = true;
        i = 10;
        if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) ++i;
        else if (i == s.size()) { serial = days; return true; }
        else return false;
    }
    // With no date part, i is 0 and the text must begin with "HH:MM". Whatever follows the
    // minutes, seconds or fraction is not read.
    if (!num(i, 2, h) || i + 2 >= s.size() || s[i + 2] != ':' || !num(i + 3, 2, mi)) return false;
    i += 5;
    if (i < s.size() && s[i] == ':') {
        if (!num(i + 1, 2, sec)) return false;
        i += 3;
        if (i < s.size() && s[i] == '.') {
            double scale = 0.1;
            for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
                // Each further digit of the fraction is worth a tenth of the one before, so ".25"
                // adds 0.2 + 0.05.
                frac += (s[i] - '0') * scale;
                scale /= 10;
            }
        }
    }
    // A zone designator is ignored: the sheet shows local wall time.
    if (h > 24 || mi > 59 || sec > 60) return false;
    // Seconds of the day as a fraction of a day; "12:30" gives (43200 + 1800) / 86400 = 0.520833.
    // Hour 24 and second 60 pass the range check.
    double t = (h * 3600.0 + mi * 60.0 + sec + frac) / 86400.0;
    serial = (haveDate ? days : 0) + t;
    return true;
}

int32_t errorCodeOf(std::string_view text) {
    struct E { const char* t; int code; };
    static const E kErrors[] = {
        {"#NULL!", 2000}, {"#DIV/0!", 2007}, {"#VALUE!", 2015}, {"#REF!", 2023},
        {"#NAME?", 2029}, {"#NUM!", 2036},   {"#N/A", 2042},    {"#GETTING_DATA", 2043},
        {"#SPILL!", 2045}, {"#CONNECT!", 2046}, {"#BLOCKED!", 2047}, {"#UNKNOWN!", 2048},
        {"#FIELD!", 2049}, {"#CALC!", 2050},
    };
    // When the same text appeared twice the later entry would win, since the loop does not stop at
    // a match.
    int code = 2042;  // an error the reader does not know reads as #N/A
    for (const E& e : kErrors)
        if (text == e.t) code = e.code;
    // The code goes into the low 16 bits; "#DIV/0!" gives 0x800A0000 | 2007, and masking with
    // 0xFFFF gives 2007 back.
    return static_cast<int32_t>(0x800A0000u | static_cast<uint32_t>(code));
}
}  // namespace ole::xl::xlsx
