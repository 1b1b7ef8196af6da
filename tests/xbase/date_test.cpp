/*
 * Tests the xbase date type and its text forms. It covers conversion between year-month-day and
 * Julian day numbers, and the display text that dtoc writes and ctod reads under the current date
 * format and epoch. It also covers the eight-character stored form of dtos, stod and putDtos, the
 * lenient day-first reader dayFirstDate, the format switches setDateFormatBritish and setCentury,
 * and the local clock. Most tests are tables of named rows, each run under SCOPED_TRACE so a
 * failure names its row. The empty date, whose year, month and day all read as zero, is the result
 * expected for text that names no valid day.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/xbase/date.h"
#include "platform/xbase/settings.h"
#include "settings_guard.h"

using namespace xbase;

namespace {

// An expected calendar day; a year of 0 means the empty date is expected, as kEmpty spells out.
struct Ymd {
    int y, m, d;
};

// Compares got with want and prints got's fields on failure; when want.y is 0 only emptiness is
// checked, so want's month and day are ignored.
void expectDate(Date got, Ymd want) {
    if (want.y == 0) {
        EXPECT_TRUE(got.isEmpty()) << got.year() << "-" << got.month() << "-" << got.day();
    } else {
        EXPECT_EQ(got, Date::fromYmd(want.y, want.m, want.d))
            << "got " << got.year() << "-" << got.month() << "-" << got.day();
    }
}

// Expected result for text that gives no valid day.
constexpr Ymd kEmpty{0, 0, 0};

}  // namespace

// Pins known day numbers: 2000-01-01 is JD 2451545 and 9999-12-31, the last day the calendar
// accepts, is 5373484. A default Date is empty and reads as year, month and day 0.
TEST(DateCalendar, JulianDayNumbersOfKnownDays) {
    EXPECT_EQ(Date::fromYmd(2000, 1, 1).julian(), 2451545);
    EXPECT_EQ(Date::fromYmd(1, 1, 1).julian(), 1721426);
    EXPECT_EQ(Date::fromYmd(1858, 11, 17).julian(), 2400001);  // MJD 0 is JD 2400000.5
    EXPECT_EQ(Date::fromYmd(9999, 12, 31).julian(), 5373484);
    EXPECT_TRUE(Date().isEmpty());
    EXPECT_EQ(Date().year(), 0);
    EXPECT_EQ(Date().month(), 0);
    EXPECT_EQ(Date().day(), 0);
}

// Walks every day from 1 January 1 to 31 December 9999 and checks that the
// day numbers follow on one from another and read back as the same day.
TEST(DateCalendar, EveryDayRoundTrips) {
    // Day number the walk expects next: it starts at the first accepted day and steps by one for
    // each valid date, in calendar order.
    int32_t expected = Date::fromYmd(1, 1, 1).julian();
    int bad = 0;
    for (int y = 1; y <= 9999; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= 31; ++d) {
                // Skips impossible combinations such as 31 April, so expected advances only over
                // real days.
                if (!isValidYmd(y, m, d)) continue;
                const Date date = Date::fromYmd(y, m, d);
                // Reads back from the running count rather than from date.julian(), so a gap or
                // repeat in fromYmd also shows up as a mismatch.
                const Date back = Date::fromJulian(expected);
                if (date.julian() != expected || back.year() != y || back.month() != m || back.day() != d) {
                    // Reports only the first four bad days to keep the output short, while bad
                    // still counts all of them.
                    if (++bad < 5) ADD_FAILURE() << y << "-" << m << "-" << d;
                }
                ++expected;
            }
    EXPECT_EQ(bad, 0);
    // After the final increment, expected is one past 9999-12-31, so subtracting one must give
    // that day's number, 5373484; this shows no day was skipped or doubled over the whole range.
    EXPECT_EQ(expected - 1, 5373484);
}

// Each row checks isValidYmd, and checks that fromYmd gives the empty date exactly for the
// rejected days. The rows cover the leap rules (every fourth year, not centuries, but every 400th)
// and the accepted years 1 to 9999.
TEST(DateCalendar, ValidDays) {
    const struct {
        const char* name;
        int y, m, d;
        bool valid;
    } rows[] = {
        {"leap year", 2016, 2, 29, true},
        {"not a leap year", 2014, 2, 29, false},
        {"century not leap", 1900, 2, 29, false},
        {"400th year leap", 2000, 2, 29, true},
        {"day 31 of a 30-day month", 2014, 4, 31, false},
        {"day 0", 2014, 1, 0, false},
        {"month 13", 2014, 13, 1, false},
        {"month 0", 2014, 0, 1, false},
        {"year 0", 0, 1, 1, false},
        {"year 9999", 9999, 12, 31, true},
        {"year 10000", 10000, 1, 1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(isValidYmd(r.y, r.m, r.d), r.valid);
        EXPECT_EQ(Date::fromYmd(r.y, r.m, r.d).isEmpty(), !r.valid);
    }
}

using DateText = StartupSettings;

// Under the fixture's startup settings, dtoc writes day, month and four-digit year, zero-padded,
// with slashes. The empty date keeps the separators and blanks the digit positions: two, two and
// four spaces.
TEST_F(DateText, DtocInTheStartupFormat) {
    const struct {
        const char* name;
        Date date;
        const char* text;
    } rows[] = {
        {"day first, four-digit year", Date::fromYmd(2014, 3, 5), "05/03/2014"},
        {"end of year", Date::fromYmd(1999, 12, 31), "31/12/1999"},
        {"year one", Date::fromYmd(1, 1, 1), "01/01/0001"},
        {"empty date keeps the slashes", Date(), "  /  /    "},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(dtoc(r.date), r.text);
    }
}

// settings().dateFormat is read on each dtoc call, so each assignment takes effect at once.
// Lowercase and uppercase letters both name fields, and a two-letter year run keeps the last two
// digits, so 2014 gives 14.
TEST_F(DateText, DtocInOtherFormats) {
    const Date d = Date::fromYmd(2014, 3, 5);
    settings().dateFormat = "dd/mm/yy";
    EXPECT_EQ(dtoc(d), "05/03/14");
    EXPECT_EQ(dtoc(Date()), "  /  /  ");
    settings().dateFormat = "mm/dd/yy";
    EXPECT_EQ(dtoc(d), "03/05/14");
    settings().dateFormat = "YYYY.MM.DD";
    EXPECT_EQ(dtoc(d), "2014.03.05");
    // Runs as printf's "%0*d" writes them: at least as wide as the run.
    settings().dateFormat = "d/m/y";
    // A one-letter year run keeps only the last digit, so 2015 gives 5, while the day 25 is wider
    // than its one-letter run and is written whole.
    EXPECT_EQ(dtoc(Date::fromYmd(2015, 12, 25)), "25/12/5");
    settings().dateFormat = "ddd-yyyyyy";
    // A six-letter year run pads 2014 to 002014, and a three-letter day run pads 5 to 005.
    EXPECT_EQ(dtoc(d), "005-002014");
    // Julian day 1 reads as day 25 of year -4713. The sign counts toward the run's width, so six
    // year letters give -04713, which follows the literal hyphen of the format.
    EXPECT_EQ(dtoc(Date::fromJulian(1)), "025--04713");
    settings().dateFormat = "dd/mm/yyyy";
    // Under four year letters, the five-character -4713 is written whole, wider than its run.
    EXPECT_EQ(dtoc(Date::fromJulian(1)), "25/11/-4713");
}

// ctod under the day-first startup format. A two-digit year lands in the 1900s, a missing year
// reads as 1900, any non-digit works as a separator, and fields may have one or two digits. Text
// that gives no valid day, including blank text and an overflowing digit run, yields the empty
// date.
TEST_F(DateText, CtodInTheStartupFormat) {
    const struct {
        const char* name;
        const char* text;
        Ymd want;
    } rows[] = {
        {"four-digit year", "05/03/2014", {2014, 3, 5}},
        {"two-digit year is 19yy", "05/03/14", {1914, 3, 5}},
        {"single digits", "5/3/2014", {2014, 3, 5}},
        {"other separators", "05.03.2014", {2014, 3, 5}},
        {"missing year is 1900", "05/03", {1900, 3, 5}},
        {"leap day", "29/02/2000", {2000, 2, 29}},
        {"no leap day in 1900", "29/02/1900", kEmpty},
        {"31 February", "31/02/2014", kEmpty},
        {"month 13", "01/13/2014", kEmpty},
        {"empty text", "", kEmpty},
        {"blank date", "  /  /    ", kEmpty},
        {"letters", "abc", kEmpty},
        {"four digits for a year below 100", "05/03/0014", {14, 3, 5}},
        {"huge run of digits", "99999999999999999999/03/2014", kEmpty},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expectDate(ctod(r.text), r.want);
    }
}

// ctod reads fields in the order the format names them. With epoch 1950, a two-digit year lands in
// the hundred years starting at 1950, so 14 gives 2014 and 60 gives 1960; before that, 14 still
// gives 1914.
TEST_F(DateText, CtodFollowsFormatOrderAndEpoch) {
    settings().dateFormat = "mm/dd/yy";
    expectDate(ctod("03/05/14"), {1914, 3, 5});
    settings().dateFormat = "yyyy-mm-dd";
    expectDate(ctod("2014-03-05"), {2014, 3, 5});
    settings().dateFormat = "dd/mm/yyyy";
    settings().epoch = 1950;
    expectDate(ctod("05/03/14"), {2014, 3, 5});
    expectDate(ctod("05/03/60"), {1960, 3, 5});
}

// Each date, the empty one included, survives dtoc followed by ctod under the startup four-digit
// format; the trace shows the text in between.
TEST_F(DateText, DtocCtodRoundTrip) {
    for (Date d : {Date::fromYmd(2014, 3, 5), Date::fromYmd(1, 1, 1), Date::fromYmd(9999, 12, 31), Date()}) {
        SCOPED_TRACE(dtoc(d));
        EXPECT_EQ(ctod(dtoc(d)), d);
    }
}

// stod takes exactly eight digits as year, month and day, and dtos writes them back. Blank, short,
// long, separated, all-zero or impossible text gives the empty date, whose stored text is eight
// spaces, so the last check expects the row's own text back only for real days.
TEST(DateStored, DtosAndStod) {
    const struct {
        const char* name;
        const char* text;
        Ymd want;
    } rows[] = {
        {"a day", "20140305", {2014, 3, 5}},
        {"year one", "00010101", {1, 1, 1}},
        {"blank is the empty date", "        ", kEmpty},
        {"too short", "2014030", kEmpty},
        {"too long", "201403050", kEmpty},
        {"no calendar day", "20140230", kEmpty},
        {"separators", "2014-3-5", kEmpty},
        {"zeros", "00000000", kEmpty},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Date d = stod(r.text);
        expectDate(d, r.want);
        EXPECT_EQ(dtos(d), r.want.y ? std::string(r.text) : std::string(8, ' '));
    }
}

// The stored form of every 29th day from 0001-01-01 to 9999-12-31 is
// printf's "%04d%02d%02d"; days outside the calendar keep dtos's own text
// and are stored blank.
TEST(DateStored, StoredFormOverTheCalendar) {
    // Samples about 3.65 million days at a step of 29 and then adds the last day, so the checks
    // span the whole accepted range without walking every day.
    const int32_t first = Date::fromYmd(1, 1, 1).julian(), last = Date::fromYmd(9999, 12, 31).julian();
    std::vector<int32_t> days;
    for (int32_t jdn = first; jdn < last; jdn += 29) days.push_back(jdn);
    days.push_back(last);
    for (int32_t jdn : days) {
        const Date d = Date::fromJulian(jdn);
        char want[16];
        std::snprintf(want, sizeof want, "%04d%02d%02d", d.year(), d.month(), d.day());
        // Nine '#' marks before the terminator: putDtos must overwrite the first eight and leave
        // the ninth, which shows it writes exactly eight bytes and no terminator.
        char stored[10] = "#########";
        putDtos(d, stored);
        // ASSERT stops at the first bad day, and streaming jdn makes the failure name it.
        ASSERT_EQ(std::string(stored, 9), std::string(want) + "#") << jdn;
        ASSERT_EQ(dtos(d), want) << jdn;
    }
    // Days outside years 1 to 9999, where dtos and putDtos are pinned separately. The day before
    // year 1 gets a signed text from dtos but a blank stored field, a negative day number gives
    // zeros in both, and a year past 9999 keeps its last four digits in both.
    const struct {
        const char* name;
        Date date;
        const char* dtos;
        const char* stored;
    } rows[] = {
        {"empty date", Date(), "        ", "        "},
        {"a day before the year 0", Date::fromJulian(1), "-47131125", "        "},
        {"a julian day below zero", Date::fromJulian(-5), "00000000", "00000000"},
        {"a year past 9999 keeps its last four digits", Date::fromJulian(5373484 + 366), "00001231", "00001231"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(dtos(r.date), r.dtos);
        // Eight bytes with no terminator, read back with an explicit length.
        char stored[8];
        putDtos(r.date, stored);
        EXPECT_EQ(std::string(stored, 8), r.stored);
    }
}

// dayFirstDate skips text before the first digit, treats any run of non-digits as one separator,
// reads day, month, then year, and ignores what follows. A year needs one to four digits, so 10000
// fails, and a leading 2014 or 41703 is taken as the day and gives no valid date.
TEST(DateImport, DayFirstDate) {
    const struct {
        const char* name;
        const char* text;
        Ymd want;
    } rows[] = {
        {"full date", "05/03/2014", {2014, 3, 5}},
        {"single-digit day", "5/03/2014", {2014, 3, 5}},
        {"two-digit year", "05/03/14", {1914, 3, 5}},
        {"missing year", "05/03", {1900, 3, 5}},
        {"no such day", "31/02/2014", kEmpty},
        {"year first reads 2014 as the day", "2014-03-05", kEmpty},
        {"time after the date", "05/03/2014 10:30", {2014, 3, 5}},
        {"text before the first digit", "Fecha: 05-03-2014", {2014, 3, 5}},
        {"runs of separators", "05 // 03 -- 2014", {2014, 3, 5}},
        {"number text of a date serial", "41703.00", kEmpty},
        {"three-digit year", "05/03/999", {999, 3, 5}},
        {"year above 9999", "05/03/10000", kEmpty},
        {"empty", "", kEmpty},
        {"only a day", "05", kEmpty},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        expectDate(dayFirstDate(r.text), r.want);
    }
}

// Saves the whole settings object and restores it at the end, because this test runs without the
// fixture. setDateFormatBritish switches to day first, and setCentury widens or narrows the year
// run, each keeping the other's choice.
TEST(Settings, StartupSequenceGivesDayMonthFourDigitYear) {
    const Settings saved = settings();
    settings() = Settings();
    EXPECT_EQ(settings().dateFormat, "mm/dd/yy");
    setDateFormatBritish();
    EXPECT_EQ(settings().dateFormat, "dd/mm/yy");
    settings().deletedHidden = true;
    setCentury(true);
    EXPECT_EQ(settings().dateFormat, "dd/mm/yyyy");
    EXPECT_EQ(dtoc(Date::fromYmd(2014, 3, 5)), "05/03/2014");
    // With century on, the British format is the four-digit one at once.
    setDateFormatBritish();
    EXPECT_EQ(settings().dateFormat, "dd/mm/yyyy");
    setCentury(false);
    EXPECT_EQ(settings().dateFormat, "dd/mm/yy");
    // Back to defaults, so the widening is seen on the month-first format; a second
    // setCentury(true) must add no more year letters.
    settings() = Settings();
    setCentury(true);
    EXPECT_EQ(settings().dateFormat, "mm/dd/yyyy");
    setCentury(true);  // already wide: stays
    EXPECT_EQ(settings().dateFormat, "mm/dd/yyyy");
    settings() = saved;
}

// Runs under a zone fourteen hours east of UTC, so local time and UTC differ
// in the hour, and usually in the day.
TEST(Clock, TodayAndTimeTextAreLocal) {
    // TZ is saved and restored before any assertion, so a failing check cannot leave the zone
    // changed for later tests; tzset makes the C library reread it each time.
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "XST-14", 1);
    tzset();
    // before and after bracket both reads, so the expected day and hour can be worked out from
    // UTC.
    const std::time_t before = std::time(nullptr);
    const Date today = Date::today();
    const std::string time = timeText();
    const std::time_t after = std::time(nullptr);
    if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();

    ASSERT_TRUE(std::regex_match(time, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"))) << time;
    // If more than a second passed between the bracketing reads, the one-step windows below no
    // longer cover the gap, so the test is skipped.
    if (after - before > 1) GTEST_SKIP() << "clock jumped";
    std::tm utc{};
    // Adding 14 hours to the UTC time and breaking it down with gmtime_r gives the UTC+14 wall
    // clock without depending on the zone under test.
    const std::time_t shifted = before + 14 * 3600;
    gmtime_r(&shifted, &utc);
    const Date want = Date::fromYmd(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    // A midnight between the reads may move today by one day.
    EXPECT_GE(today.julian() - want.julian(), 0);
    EXPECT_LE(today.julian() - want.julian(), 1);
    const int hour = std::stoi(time.substr(0, 2));
    // The hour may be one later than at before if it turned between the reads, with 23 wrapping to
    // 0.
    EXPECT_TRUE(hour == utc.tm_hour || hour == (utc.tm_hour + 1) % 24) << time << " vs UTC+14 hour " << utc.tm_hour;
}
