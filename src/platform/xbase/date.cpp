#include "platform/xbase/date.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "platform/xbase/settings.h"

namespace xbase {
namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Julian day number of a proleptic Gregorian date (valid input only).
int32_t toJulian(int y, int m, int d) {
    const int a = (14 - m) / 12;
    const int yy = y + 4800 - a;
    const int mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

struct Ymd {
    int y = 0, m = 0, d = 0;
};

Ymd fromJulianNumber(int32_t jdn) {
    if (jdn <= 0) return {};
    const int64_t a = int64_t(jdn) + 32044;
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t d = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * d / 4;
    const int64_t m = (5 * e + 2) / 153;
    Ymd r;
    r.d = int(e - (153 * m + 2) / 5 + 1);
    r.m = int(m + 3 - 12 * (m / 10));
    r.y = int(100 * b + d - 4800 + m / 10);
    return r;
}

// Up to three runs of digits: characters before the first digit are
// skipped, any run of other characters between two runs separates them,
// and the first non-digit after the third run ends the reading. A missing
// run reads as 0; a run too long for a date saturates (and so is invalid).
// lengths receives the number of digits of each run (0 when missing).
void digitRuns(std::string_view text, int out[3], int lengths[3] = nullptr) {
    int unused[3];
    if (!lengths) lengths = unused;
    for (int k = 0; k < 3; ++k) out[k] = lengths[k] = 0;
    size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == text.size()) return;
        int v = 0, n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (v < 100000) v = v * 10 + (text[i] - '0');
            ++i, ++n;
        }
        out[part] = v;
        lengths[part] = n;
    }
}

bool isPictureLetter(char c) {
    const char l = char(std::tolower(static_cast<unsigned char>(c)));
    return l == 'd' || l == 'm' || l == 'y';
}

// value as "%0*d" writes it: at least width characters, zeros after a
// "-" sign filling the width.
void appendPadded(std::string& out, int value, int width) {
    char buf[16];
    size_t k = 0;
    unsigned n = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        buf[k++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (value < 0) --width;
    if (value < 0) out += '-';
    if (width > int(k)) out.append(size_t(width) - k, '0');
    while (k > 0) out += buf[--k];
}

// Two digits of 0..99 at out.
void putTwo(char* out, int v) {
    out[0] = char('0' + v / 10);
    out[1] = char('0' + v % 10);
}

}  // namespace

bool isValidYmd(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

Date Date::fromYmd(int year, int month, int day) {
    if (!isValidYmd(year, month, day)) return Date();
    return fromJulian(toJulian(year, month, day));
}

Date Date::today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return fromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

int Date::year() const { return fromJulianNumber(jdn_).y; }
int Date::month() const { return fromJulianNumber(jdn_).m; }
int Date::day() const { return fromJulianNumber(jdn_).d; }

std::string dtoc(Date d) {
    const std::string& pic = settings().dateFormat;
    const Ymd v = fromJulianNumber(d.julian());
    std::string out;
    size_t i = 0;
    while (i < pic.size()) {
        if (!isPictureLetter(pic[i])) {
            out += pic[i++];
            continue;
        }
        const char letter = char(std::tolower(static_cast<unsigned char>(pic[i])));
        size_t n = 0;
        while (i < pic.size() && std::tolower(static_cast<unsigned char>(pic[i])) == letter) ++i, ++n;
        if (d.isEmpty()) {
            out.append(n, ' ');
            continue;
        }
        int value = letter == 'd' ? v.d : letter == 'm' ? v.m : v.y;
        if (letter == 'y' && n < 4) value %= (n == 1 ? 10 : n == 2 ? 100 : 1000);
        appendPadded(out, value, int(n));
    }
    return out;
}

Date ctod(std::string_view text) {
    // The order of day, month and year is the order of their first letters
    // in the picture; the text's own separators do not have to match it.
    const std::string& pic = settings().dateFormat;
    int order[3] = {-1, -1, -1};  // 0 day, 1 month, 2 year -> position
    int next = 0;
    for (char c : pic) {
        const char l = char(std::tolower(static_cast<unsigned char>(c)));
        const int which = l == 'd' ? 0 : l == 'm' ? 1 : l == 'y' ? 2 : -1;
        if (which >= 0 && order[which] < 0) order[which] = next++;
    }
    int runs[3], lengths[3];
    digitRuns(text, runs, lengths);
    auto part = [&](int which) { return order[which] < 0 ? 0 : runs[order[which]]; };
    const int day = part(0), month = part(1);
    int year = part(2);
    // A year written with at most two digits (or missing) is taken relative
    // to the epoch; "0001" stays year 1, so every dtoc text reads back.
    if (order[2] < 0 || lengths[order[2]] <= 2) {
        const int epoch = settings().epoch;
        year += epoch / 100 * 100;
        if (year < epoch) year += 100;
    }
    return Date::fromYmd(year, month, day);
}

std::string dtos(Date d) {
    if (d.isEmpty()) return std::string(8, ' ');
    const Ymd v = fromJulianNumber(d.julian());
    std::string text;
    text.reserve(8);
    appendPadded(text, v.y % 10000, 4);
    appendPadded(text, v.m, 2);
    appendPadded(text, v.d, 2);
    return text;  // longer than 8 for a day before the year 0
}

void putDtos(Date d, char* out) {
    const Ymd v = fromJulianNumber(d.julian());
    if (d.isEmpty() || v.y < 0) {
        std::memset(out, ' ', 8);
        return;
    }
    const int y = v.y % 10000;
    putTwo(out, y / 100);
    putTwo(out + 2, y % 100);
    putTwo(out + 4, v.m);
    putTwo(out + 6, v.d);
}

Date stod(std::string_view text) {
    if (text.size() != 8) return Date();
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return Date();
    auto num = [&](size_t pos, size_t n) {
        int v = 0;
        for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    return Date::fromYmd(num(0, 4), num(4, 2), num(6, 2));
}

Date dayFirstDate(std::string_view text) {
    int runs[3];
    digitRuns(text, runs);
    const int year = runs[2] < 100 ? runs[2] + 1900 : runs[2];
    return Date::fromYmd(year, runs[1], runs[0]);
}

std::string timeText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string s = "00:00:00";
    putTwo(s.data(), tm.tm_hour);
    putTwo(s.data() + 3, tm.tm_min);
    putTwo(s.data() + 6, tm.tm_sec);
    return s;
}

}  // namespace xbase
