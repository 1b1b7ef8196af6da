/*
 * Tests the xbase text helpers: code page 437 conversion to and from UTF-16 and UTF-8, what
 * happens to characters outside the page and to malformed UTF-8, ASCII-only case mapping and
 * comparison, encoding one code point as UTF-8, trimming, padding, and textEquals under both
 * values of exactCompare. Most tests are table-driven, and each row runs under SCOPED_TRACE so
 * that a failure names its row. Only the equality test uses the StartupSettings fixture, because
 * it changes the process-wide exactCompare flag and the fixture puts the settings back afterwards.
 */
#include <gtest/gtest.h>

#include "platform/xbase/settings.h"
#include "platform/xbase/text.h"
#include "settings_guard.h"

using namespace xbase;

// A string holding all 256 byte values, NUL and the control range included, checks that both
// decode and encode pairs are lossless over the whole page.
TEST(CodePage437, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    EXPECT_EQ(cp437FromUtf16(cp437ToUtf16(all)), all);
    EXPECT_EQ(cp437FromUtf8(cp437ToUtf8(all)), all);
    // The upper half maps to 128 different characters, none of them ASCII.
    const std::u16string u = cp437ToUtf16(all);
    // Bytes below 128 must decode to the same code unit, so the lower half is plain ASCII.
    for (int b = 0; b < 128; ++b) EXPECT_EQ(u[b], char16_t(b));
    // Each upper byte must decode at or above U+00A0, so none lands in ASCII or the C1 controls;
    // the streamed b names the failing byte.
    for (int b = 128; b < 256; ++b) EXPECT_GE(u[b], 0xA0) << b;
}

TEST(CodePage437, KnownCharacters) {
    const struct {
        const char* name;
        const char* utf8;
        unsigned char byte;
    } rows[] = {
        {"n tilde", "ñ", 0xA4},
        {"N tilde", "Ñ", 0xA5},
        {"a acute", "á", 0xA0},
        {"e acute", "é", 0x82},
        {"C cedilla", "Ç", 0x80},
        {"y diaeresis", "ÿ", 0x98},
        {"peseta", "₧", 0x9E},
        {"light shade", "░", 0xB0},
        {"box vertical", "│", 0xB3},
        {"box double down and right", "╔", 0xC9},
        {"box cross", "┼", 0xC5},
        {"full block", "█", 0xDB},
        {"sharp s", "ß", 0xE1},
        {"micro", "µ", 0xE6},
        {"degree", "°", 0xF8},
        {"no-break space", "\u00A0", 0xFF},
    };
    // Each row checks both directions: the UTF-8 text encodes to exactly that one byte, and the
    // byte decodes back to the same UTF-8.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string byte(1, char(r.byte));
        EXPECT_EQ(cp437FromUtf8(r.utf8), byte);
        EXPECT_EQ(cp437ToUtf8(byte), r.utf8);
    }
}

TEST(CodePage437, CharactersOutsideTheCodePage) {
    const struct {
        const char* name;
        std::u16string utf16;
        std::string bytes;
    } rows[] = {
        {"euro sign becomes ?", u"5 €", "5 ?"},
        // Not in code page 437, below 256: the byte of its own code, which
        // reads back as n tilde.
        {"currency sign becomes 0xA4", u"\u00A4", "\xA4"},
        {"C1 control keeps its code", u"\u0085", "\x85"},
        {"Latin-1 inverted question mark is in the page", u"\u00BF", "\xA8"},
        {"character above the BMP", u"a\U0001F600b", "a?b"},
        {"unpaired high surrogate", std::u16string(u"x") + char16_t(0xD800) + u"y", "x?y"},
        {"unpaired low surrogate", std::u16string(1, char16_t(0xDC00)), "?"},
        {"NUL kept", std::u16string(1, u'\0'), std::string(1, '\0')},
    };
    // The rows show two fallbacks. A code below 256 that is not in the page keeps its own value as
    // the byte, and anything else becomes '?'. Each unpaired surrogate gives one '?', while a
    // valid surrogate pair above the BMP also gives a single '?'.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(cp437FromUtf16(r.utf16), r.bytes);
    }
    // These two lines show the fallback does not round-trip: U+00A4 encodes to 0xA4, which decodes
    // as ñ, so "¤" and "ñ" both encode to the same byte.
    EXPECT_EQ(cp437ToUtf8("\xA4"), "ñ");
    EXPECT_EQ(cp437FromUtf8("¤"), "\xA4");
}

TEST(CodePage437, MalformedUtf8) {
    const struct {
        const char* name;
        std::string utf8;
        std::string bytes;
    } rows[] = {
        {"stray continuation byte", "a\x80z", "a?z"},
        {"cut sequence", "a\xE2\x82", "a??"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"encoded surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"four-byte character", "\xF0\x9F\x98\x80", "?"},
        {"valid then invalid", "ñ\xFF", "\xA4?"},
    };
    // Each rejected byte of a malformed sequence yields its own '?': the cut sequence gives two,
    // the overlong slash two, the encoded surrogate three and the sequence beyond U+10FFFF four. A
    // well-formed four-byte character gives one '?', and conversion goes on after an error.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(cp437FromUtf8(r.utf8), r.bytes);
    }
}

// The case functions change only the ASCII letters a-z and A-Z; every byte from 0x80 up, whether
// code page 437 or UTF-8, passes unchanged. So ñ (0xA4) and Ñ (0xA5) compare as different, and
// strings of different lengths never match.
TEST(TextRules, UpperAZOnly) {
    EXPECT_EQ(upperAZ("abc xyz"), "ABC XYZ");
    EXPECT_EQ(upperAZ("a1-z"), "A1-Z");
    EXPECT_EQ(upperAZ("\xA4\x82"), "\xA4\x82");  // ñ, é in code page 437 stay
    EXPECT_EQ(upperAZ("ñ"), "ñ");                 // and so do UTF-8 bytes
    EXPECT_EQ(lowerAZ("ABC \xA5 Z"), "abc \xA5 z");  // Ñ stays
    EXPECT_TRUE(equalsIgnoringCaseAZ("Qzd_Plan.DBF", "qzd_plan.dbf"));
    EXPECT_FALSE(equalsIgnoringCaseAZ("A\xA4o", "A\xA5o"));  // ñ and Ñ differ
    EXPECT_FALSE(equalsIgnoringCaseAZ("ab", "abc"));
}

TEST(TextRules, AppendUtf8EveryLength) {
    const struct {
        char32_t c;
        const char* want;
    } rows[] = {
        {U'A', "A"}, {U'\u00F1', "ñ"}, {U'\u20AC', "€"}, {U'\U0001F600', "\xF0\x9F\x98\x80"},
        {0xD800, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& r : rows) {
        // Starting from "x" shows that appendUtf8 appends rather than replaces. The rows cover the
        // 1 to 4 byte lengths; a lone surrogate and 0x110000 both give EF BF BD, the UTF-8 of
        // U+FFFD.
        std::string out = "x";
        appendUtf8(out, r.c);
        EXPECT_EQ(out, std::string("x") + r.want) << std::hex << uint32_t(r.c);
    }
}

TEST(TextRules, Trims) {
    const struct {
        const char* name;
        const char* in;
        const char* cell;
        const char* all;
        const char* right;
        const char* left;
    } rows[] = {
        {"blanks both sides", "  ab c  ", "ab c", "ab c", "  ab c", "ab c  "},
        {"leading tab and line breaks", "\t\r\n ab", "ab", "\t\r\n ab", "\t\r\n ab", "\t\r\n ab"},
        {"trailing line feed stays", "ab\n", "ab\n", "ab\n", "ab\n", "ab\n"},
        {"trailing tab stays", " ab\t ", "ab\t", "ab\t", " ab\t", "ab\t "},
        {"only blanks", "   ", "", "", "", ""},
        {"empty", "", "", "", "", ""},
    };
    // The rules differ. ltrim, rtrim and alltrim strip only spaces, so a leading tab or line break
    // stops ltrim. trimCellText also strips a leading tab, CR and LF, but on the right it stops at
    // a tab or line feed: " ab\t " gives "ab\t".
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(trimCellText(r.in), r.cell);
        EXPECT_EQ(alltrim(r.in), r.all);
        EXPECT_EQ(rtrim(r.in), r.right);
        EXPECT_EQ(ltrim(r.in), r.left);
    }
}

TEST(TextRules, PadRight) {
    // padRight pads with spaces or cuts, so each result here has exactly the given length:
    // "abcdef" at 3 gives "abc", "" at 2 gives two blanks, and 0 gives "".
    EXPECT_EQ(padRight("ab", 5), "ab   ");
    EXPECT_EQ(padRight("abcdef", 3), "abc");
    EXPECT_EQ(padRight("abc", 3), "abc");
    EXPECT_EQ(padRight("", 2), "  ");
    EXPECT_EQ(padRight("abc", 0), "");
}

using TextEquality = StartupSettings;

// With exactCompare false, left matches when it starts with right, so an empty right matches
// anything and "ABCD" matches "ABC". With it true, trailing blanks are ignored on either side, so
// "ABC" equals "ABC  " both ways round, but any other extra character fails.
TEST_F(TextEquality, PrefixRuleAndExactRule) {
    const struct {
        const char* name;
        const char* left;
        const char* right;
        bool prefix;
        bool exact;
    } rows[] = {
        {"same", "ABC", "ABC", true, true},
        {"left longer", "ABCD", "ABC", true, false},
        {"right longer", "ABC", "ABCD", false, false},
        {"empty right", "ABC", "", true, false},
        {"both empty", "", "", true, true},
        {"empty left", "", "A", false, false},
        {"case matters", "abc", "ABC", false, false},
        {"trailing blanks on the left", "ABC  ", "ABC", true, true},
        {"trailing blanks on the right", "ABC", "ABC  ", false, true},
        {"padded code", "20123456789", "20123456789", true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The flag is set before each call because it is process-wide state that textEquals reads.
        settings().exactCompare = false;
        EXPECT_EQ(textEquals(r.left, r.right), r.prefix);
        settings().exactCompare = true;
        EXPECT_EQ(textEquals(r.left, r.right), r.exact);
    }
}
