// Text of the runtime: code page 437 bytes, upper-casing, trimming and the
// program-wide equality rule.
//
// Text values are held as single bytes of code page 437. Note that the
// conversion from Unicode is not one to one: a character below 256 that the
// code page lacks ("¤" U+00A4, say) becomes the byte of its own code, which
// the code page gives to another character (0xA4 is "ñ"). No call fails.
#pragma once

#include <string>
#include <string_view>

namespace xbase {

// UTF-16 to code page 437: a character of that code page becomes its byte;
// any other character below 256 becomes the byte of the same value; every
// other character becomes "?".
std::string cp437FromUtf16(std::u16string_view text);
// The same rule for UTF-8 input; each byte that does not begin a
// well-formed sequence becomes "?".
std::string cp437FromUtf8(std::string_view text);
// Code page 437 bytes to UTF-8 for display.
std::string cp437ToUtf8(std::string_view bytes);
// Code page 437 bytes to UTF-16.
std::u16string cp437ToUtf16(std::string_view bytes);

// Upper-cases a to z only; every other byte is left as it is.
std::string upperAZ(std::string_view s);
char upperAZ(char c);
// Lower-cases A to Z only.
std::string lowerAZ(std::string_view s);
// Equal apart from the case of the letters A to Z.
bool equalsIgnoringCaseAZ(std::string_view a, std::string_view b);

// Appends the UTF-8 form of the character c (up to U+10FFFF; anything
// beyond, or a surrogate, as U+FFFD).
void appendUtf8(std::string& out, char32_t c);

// The cell text rule for texts: leading blanks, tabs, LF and CR go, then
// trailing blanks (a trailing tab or line feed stays).
std::string trimCellText(std::string_view s);
std::string alltrim(std::string_view s);  // blanks at both ends
std::string rtrim(std::string_view s);    // trailing blanks
std::string ltrim(std::string_view s);    // leading blanks
// Pads with blanks on the right or cuts to exactly width bytes.
std::string padRight(std::string_view s, size_t width);

// Text equality of the program: with exactCompare off, true when left
// begins with right (byte by byte); an empty right equals anything. With
// exactCompare on, the two are equal apart from trailing blanks.
bool textEquals(std::string_view left, std::string_view right);

}  // namespace xbase
