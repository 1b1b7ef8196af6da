/*
 * Tests xbase's number-to-text rules. They cover roundHalfAway's rounding to a count of decimals,
 * cellNumberText's plain decimal text and twoCharText's two-character cut. They also cover
 * leadingNumber and roundedNumberText, which read the number at the start of a text, and
 * numberFieldText and putNumberField, which fill a fixed-width field with the number or with
 * asterisks. maskNumber formats by a picture of 9s, commas and a point. A negative decimal count
 * rounds to tens, hundreds and so on. Where possible, expected text is derived from printf rather
 * than typed in.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/xbase/numtext.h"

using namespace xbase;

// 2.675 and 1.005 are stored as doubles just below the half, so plain rounding would give 2.67 and
// 1.00. roundHalfAway lifts them slightly so they round as their decimal text reads, away from
// zero, while whole numbers up to 2^53 - 1 come back exactly.
TEST(Rounding, HalfAwayFromZeroWithTheLiftFactor) {
    const struct {
        const char* name;
        double value;
        int dec;
        double want;
    } rows[] = {
        {"2.675 is stored below the half", 2.675, 2, 2.68},
        {"1.005 is stored below the half", 1.005, 2, 1.01},
        {"negative mirror", -2.675, 2, -2.68},
        {"half up", 2.5, 0, 3},
        {"half away below zero", -2.5, 0, -3},
        {"seven decimals", 3.14159265, 7, 3.1415927},
        {"whole number kept", 12345678901.0, 0, 12345678901.0},
        {"2^51 is not lifted", 2251799813685248.0, 0, 2251799813685248.0},
        {"2^53 - 1 is not lifted", 9007199254740991.0, 0, 9007199254740991.0},
        {"to hundreds", 1250.0, -2, 1300},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(roundHalfAway(r.value, r.dec), r.want);
    }
    // A negative value that rounds to zero must give +0.0, not -0.0, so text built from it shows
    // no minus sign.
    EXPECT_FALSE(std::signbit(roundHalfAway(-0.004, 2))) << "no negative zero";
}

// cellNumberText writes fixed decimals after roundHalfAway and never uses exponent notation. A
// zero result has no sign, NaN gives 'nan', and whole values up to and past 2^64 are written
// exactly. A negative dec rounds to tens or hundreds and shows no point.
TEST(CellText, NumbersInPlainDecimals) {
    const struct {
        const char* name;
        double value;
        int dec;
        const char* text;
    } rows[] = {
        {"2.675 with 2", 2.675, 2, "2.68"},
        {"1.005 with 2", 1.005, 2, "1.01"},
        {"-2.5 with 0", -2.5, 0, "-3"},
        {"12.5 with 0", 12.5, 0, "13"},
        {"0.004 with 2", 0.004, 2, "0.00"},
        {"-0.004 has no sign", -0.004, 2, "0.00"},
        {"negative zero", -0.0, 0, "0"},
        {"11-digit tax number", 12345678901.0, 0, "12345678901"},
        {"1e15 in full", 1e15, 0, "1000000000000000"},
        {"1e20 in full", 1e20, 2, "100000000000000000000.00"},
        {"rate with 7", 3.5, 7, "3.5000000"},
        {"amount", 150, 2, "150.00"},
        {"below one", 0.25, 2, "0.25"},
        {"negative below one", -0.05, 2, "-0.05"},
        {"small with 7", 0.0000001, 7, "0.0000001"},
        {"error code", -2146826281.0, 0, "-2146826281"},
        {"2^51 exact", 2251799813685248.0, 0, "2251799813685248"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
        {"largest double below 2^64", 18446744073709549568.0, 0, "18446744073709549568"},
        {"2^64", 18446744073709551616.0, 0, "18446744073709551616"},
        {"to hundreds", 1250, -2, "1300"},
        {"negative to tens", -15, -1, "-20"},
        {"zero to hundreds", 40, -2, "0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(cellNumberText(r.value, r.dec), r.text);
    }
}

// Whole numbers beyond an integer's range in full, as "%.0f" writes them.
TEST(CellText, HugeWholeNumbersInFull) {
    // Magnitudes from just above 2^53, where doubles step by two, up to the largest double, each
    // with both signs; want has room for the 309 digits of the largest plus a sign.
    for (double v : {0x1p53 + 2, 0x1p63, 18446744073709549568.0, 0x1p64, 0x1p64 + 4096, 1e20, 1e300,
                     std::numeric_limits<double>::max()}) {
        for (double value : {v, -v}) {
            char want[400];
            std::snprintf(want, sizeof want, "%.0f", value);
            EXPECT_EQ(cellNumberText(value, 0), want);
        }
    }
}

// twoCharText pads text shorter than two characters with leading zeros and keeps only the first
// two characters of longer text, sign included, so -2146826281 becomes -2 and 5.6, rounded first
// to 6, becomes 06.
TEST(CellText, TwoCharacterColumns) {
    const struct {
        const char* name;
        double value;
        const char* text;
    } rows[] = {
        {"5 padded", 5, "05"},
        {"0 padded", 0, "00"},
        {"5.6 rounds first", 5.6, "06"},
        {"-5 as it is", -5, "-5"},
        {"123 cut", 123, "12"},
        {"error code cut", -2146826281.0, "-2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(twoCharText(cellNumberText(r.value, 0)), r.text);
    }
    EXPECT_EQ(twoCharText(""), "00");
    EXPECT_EQ(twoCharText("Fin"), "Fi");
}

// leadingNumber skips leading white space, takes an optional sign, then digits with at most one
// point, and stops at the first other character. A comma, a second point or an exponent ends the
// number there, and with no digits the result is 0, as for '$5' or '- 5'.
TEST(StoreRules, LeadingNumber) {
    const struct {
        const char* name;
        const char* text;
        double want;
    } rows[] = {
        {"stops at the comma", "1,250.50", 1},
        {"decimal comma", "12,50", 12},
        {"currency sign first", "$5", 0},
        {"white space, sign, trailing junk", " \t\r\n -3.5x", -3.5},
        {"plus sign", "+2", 2},
        {"second point ends it", "1.2.3", 1.2},
        {"point first", ".5", 0.5},
        {"trailing point", "7.", 7},
        {"leading zeros", "00012", 12},
        {"no exponent", "1e5", 1},
        {"sign alone", "-", 0},
        {"blank after the sign", "- 5", 0},
        {"empty", "", 0},
        {"point alone", ".", 0},
        {"amount text", "150.00", 150},
        {"many digits", "12345678901234567890", 12345678901234567890.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(leadingNumber(r.text), r.want);
    }
}

// roundedNumberText rounds the decimal text itself rather than the parsed double. A half carries
// through trailing nines, so 99999999999999.995 becomes 100000000000000.00. Text with no number
// gives zero written with dec decimals, and dec -1 gives a whole number, 1.23 becoming 1.
TEST(StoreRules, LeadingNumberRoundsInDecimal) {
    const struct {
        const char* text;
        int dec;
        const char* want;
    } rows[] = {
        // Below the half in the text, though the nearest double is on it.
        {"7.1249999999999999", 2, "7.12"},
        {"0.0049999999999999999", 2, "0.00"},
        {"2.67499999999999999", 2, "2.67"},
        {"-2.67499999999999999", 2, "-2.67"},
        // On the half: away from zero, carrying through nines.
        {"2.675", 2, "2.68"},
        {"-0.005", 2, "-0.01"},
        {"99999999999999.995", 2, "100000000000000.00"},
        {"9.5", 0, "10"},
        {"-9.5x", 0, "-10"},
        {".5", 0, "1"},
        // Fewer decimals than kept, none, and nothing of a number.
        {"3", 7, "3.0000000"},
        {" \t\r\n+12.", 2, "12.00"},
        {"0012.30", 2, "12.30"},
        {"-0.004", 2, "0.00"},
        {"1,250.50", 2, "1.00"},
        {"$150", 2, "0.00"},
        {"-", 2, "0.00"},
        {"", 0, "0"},
        {"12345678901234567890.5", 0, "12345678901234567891"},
        {"1.23", -1, "1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(roundedNumberText(r.text, r.dec), r.want);
    }
}

// numberFieldText right-aligns the rounded value in width characters with dec decimals and returns
// true. When the text is wider, it fills the field with asterisks and returns false, which also
// happens for NaN, infinity and values too large to scale. The sign takes one of the positions, so
// a four-wide field holds 9999 but only -999.
TEST(StoreRules, NumberFieldText) {
    const struct {
        const char* name;
        double value;
        int width, dec;
        bool fits;
        const char* text;
    } rows[] = {
        {"VOU 9999", 9999, 4, 0, true, "9999"},
        {"VOU 10000", 10000, 4, 0, false, "****"},
        {"VOU -999", -999, 4, 0, true, "-999"},
        {"VOU -1000", -1000, 4, 0, false, "****"},
        {"VOU 12.5 rounds", 12.5, 4, 0, true, "  13"},
        {"VOU -2.5 rounds away", -2.5, 4, 0, true, "  -3"},
        {"VOU 9999.5 rounds out of the field", 9999.5, 4, 0, false, "****"},
        {"DEBE 150", 150, 17, 2, true, "           150.00"},
        {"DEBE 14 digits", 99999999999999.0, 17, 2, true, "99999999999999.00"},
        {"DEBE 15 digits", 100000000000000.0, 17, 2, false, "*****************"},
        {"DEBE -13 digits", -9999999999999.0, 17, 2, true, "-9999999999999.00"},
        {"DEBE -14 digits", -10000000000000.0, 17, 2, false, "*****************"},
        {"DEBE zero", 0, 17, 2, true, "             0.00"},
        {"TC 3.5", 3.5, 12, 7, true, "   3.5000000"},
        {"TC 4 digits", 9999.1234567, 12, 7, true, "9999.1234567"},
        {"TC 5 digits", 10000, 12, 7, false, "************"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 5, 2, false, "*****"},
        {"infinity", std::numeric_limits<double>::infinity(), 5, 0, false, "*****"},
        {"too large to scale", 1e307, 5, 2, false, "*****"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string out = "junk";
        EXPECT_EQ(numberFieldText(r.value, r.width, r.dec, out), r.fits);
        EXPECT_EQ(out, r.text);
    }
}

// The field text is the value rounded by roundHalfAway and printed with
// printf's "%*.*f", or asterisks when that is wider than the field. The
// printf text of the rounded value is exact while the scaled value stays
// below 2^52, which the values here do. The text is written into the
// field's bytes and nowhere else.
TEST(StoreRules, NumberFieldTextMatchesPrintfOfTheRoundedValue) {
    const double seeds[] = {0, 0.5, 1.005, 2.675, 0.125, 0.0049999, 0.005, 1.4999999, 9.995, 99.5, 12.345,
                            999.9995, 1234.5678, 3.14159265, 100.5, 85.17, 0.1, 0.0000001, 0.00000005,
                            9999.99995, 99999.5, 123456.785, 1e6 - 0.5, 9999999.995, 1e9 + 0.5, 4503599.62,
                            12345678901.0, 99999999999999.0, 1e14 - 0.005};
    const int decimals[] = {0, 1, 2, 3, 4, 7, 10};
    for (double seed : seeds) {
        for (double value : {seed, -seed}) {
            for (int dec : decimals) {
                // Skips combinations whose scaled value reaches 2^51, so every case compared stays
                // well inside the range where printf's text is exact.
                if (std::fabs(value) * std::pow(10.0, dec) >= 0x1p51) continue;
                char want[64];
                std::snprintf(want, sizeof want, "%.*f", dec, roundHalfAway(value, dec));
                for (int width = 1; width <= 20; ++width) {
                    SCOPED_TRACE(testing::Message() << value << " in " << width << "." << dec);
                    const bool fits = std::strlen(want) <= size_t(width);
                    // Expected field: want right-aligned with spaces when it fits, else width
                    // asterisks.
                    std::string text = fits ? std::string(size_t(width) - std::strlen(want), ' ') + want
                                            : std::string(size_t(width), '*');
                    char field[24];
                    // A '#' guard byte on each side of the field shows putNumberField writes
                    // nothing outside width bytes; 24 bytes leave room for width 20 plus both
                    // guards.
                    std::memset(field, '#', sizeof field);
                    EXPECT_EQ(putNumberField(value, width, dec, field + 1), fits);
                    EXPECT_EQ(std::string(field + 1, size_t(width)), text);
                    EXPECT_EQ(field[0], '#');
                    EXPECT_EQ(field[width + 1], '#');
                    std::string out;
                    // numberFieldText must agree with putNumberField on both the result and the
                    // text.
                    EXPECT_EQ(numberFieldText(value, width, dec, out), fits);
                    EXPECT_EQ(out, text);
                }
            }
        }
    }
}

// maskNumber fills each 9 with a digit, rounding to the mask's decimals, and keeps a comma only
// after a digit. A minus sign takes the place of the comma or digit just before the number. A
// value that rounds to zero blanks the whole mask, and one that does not fit puts asterisks in
// every digit and comma position but keeps the point.
TEST(DisplayMasks, MaskNumber) {
    const struct {
        const char* name;
        double value;
        const char* mask;
        const char* text;
    } rows[] = {
        {"VOU zero is blank", 0, "9999", "    "},
        {"VOU", 5, "9999", "   5"},
        {"VOU rounds", 12.5, "9999", "  13"},
        {"VOU full", 9999, "9999", "9999"},
        {"VOU negative", -5, "9999", "  -5"},
        {"VOU -999", -999, "9999", "-999"},
        {"VOU -1000 does not fit", -1000, "9999", "****"},
        {"VOU 10000 does not fit", 10000, "9999", "****"},
        {"VOU rounds to zero", 0.4, "9999", "    "},
        {"amount zero is blank", 0, "99,999,999.99", "             "},
        {"amount", 150, "99,999,999.99", "       150.00"},
        {"amount with a comma", 1250.5, "99,999,999.99", "     1,250.50"},
        {"amount rounded", 1234567.891, "99,999,999.99", " 1,234,567.89"},
        {"amount full", 99999999.99, "99,999,999.99", "99,999,999.99"},
        {"amount too large", 150000000, "99,999,999.99", "**********.**"},
        {"amount rounds up out of the mask", 99999999.995, "99,999,999.99", "**********.**"},
        {"amount below one", 0.25, "99,999,999.99", "         0.25"},
        {"amount rounds to zero", -0.004, "99,999,999.99", "             "},
        {"negative takes a comma's place", -123456, "99,999,999.99", "  -123,456.00"},
        {"negative takes a digit's place", -1234567, "99,999,999.99", "-1,234,567.00"},
        {"negative largest", -9999999.99, "99,999,999.99", "-9,999,999.99"},
        {"negative too large", -10000000, "99,999,999.99", "**********.**"},
        {"negative below one", -0.5, "99,999,999.99", "        -0.50"},
        {"rate", 3.5, "9999.9999", "   3.5000"},
        {"rate rounded to four", 3.14159265, "9999.9999", "   3.1416"},
        {"rate negative", -3.5, "9999.9999", "  -3.5000"},
        {"rate too large", 10000, "9999.9999", "****.****"},
        {"rate rounds out of the mask", 9999.99995, "9999.9999", "****.****"},
        {"rate rounds to zero", 0.00004, "9999.9999", "         "},
        {"rate smallest", 0.00005, "9999.9999", "   0.0001"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), "9,999.99", "*****.**"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(maskNumber(r.value, r.mask), r.text);
    }
}
