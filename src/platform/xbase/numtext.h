// Number texts: the import's cell text rule, the leading-number reading,
// rounding to a field's decimals, DBF field texts and display masks.
#pragma once

#include <string>
#include <string_view>

namespace xbase {

// Rounds half away from zero to dec decimals, with the factor 1 + 2^-52 so
// that 2.675 and 1.005 give 2.68 and 1.01.
double roundHalfAway(double value, int dec);

// The cell text rule for numbers: rounded as above, plain decimals (no
// exponent, no thousands separator), "-" for negatives, no sign on a value
// that rounds to zero.
std::string cellNumberText(double value, int dec);

// The two-character columns: a text shorter than 2 is padded on the left
// with "0", a longer one cut to its first two characters.
std::string twoCharText(std::string_view text);

// The leading number of a text: skips leading blanks, tabs, LF and CR, then
// an optional sign and digits with at most one "."; no digits gives 0.
double leadingNumber(std::string_view text);

// The stored text of a numeric field of width and dec decimals: the value
// rounded half away from zero, right-aligned. Returns false (and a field
// full of "*") when the value does not fit.
bool numberFieldText(double value, int width, int dec, std::string& out);

// A display mask of 9s, one optional "." and "," separators ("9999",
// "99,999,999.99", "9999.9999"): zero gives blanks, a value that does not
// fit gives asterisks with the point (and separators) in place.
std::string maskNumber(double value, std::string_view mask);

}  // namespace xbase
