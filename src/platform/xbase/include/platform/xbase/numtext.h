// Number texts: the import's cell text rule, the leading-number reading,
// rounding to a field's decimals, DBF field texts and display masks.
//
// dec is a count of decimals (0 to 15 in practice; a negative count rounds
// to tens, hundreds ...). No call fails; a value that does not fit a field
// or a mask gives asterisks as said below.
#pragma once

#include <string>
#include <string_view>

namespace xbase {

// Rounds half away from zero to dec decimals, with the factor 1 + 2^-52 so
// that 2.675 and 1.005 give 2.68 and 1.01.
double roundHalfAway(double value, int dec);

// The cell text rule for numbers: rounded as above, plain decimals (no
// exponent, no thousands separator, exactly dec of them), "-" for
// negatives, no sign on a value that rounds to zero. A value that is not a
// finite number gives "nan", "inf" or "-inf".
std::string cellNumberText(double value, int dec);

// The two-character columns: a text shorter than 2 is padded on the left
// with "0", a longer one cut to its first two characters.
std::string twoCharText(std::string_view text);

// The leading number of a text: skips leading blanks, tabs, LF and CR, then
// reads an optional "-" or "+" and digits with at most one "."; the first
// other character ends the number; no digits gives 0.
double leadingNumber(std::string_view text);

// The same leading number rounded in decimal to dec decimals (0 when dec is
// negative): half away from zero at the first dropped digit of the text, so
// "2.67499999999999999" gives "2.67" where its nearest double would give
// 2.68. Written as cellNumberText writes numbers: plain decimals, exactly
// dec of them, "-" before a negative value, no sign on zero.
std::string roundedNumberText(std::string_view text, int dec);

// The stored text of a numeric field of width and dec decimals: the value
// rounded half away from zero as cellNumberText writes it, right-aligned
// with blanks. Returns false (and a field full of "*") when that text is
// longer than width or the value is not a finite number.
bool numberFieldText(double value, int width, int dec, std::string& out);
// The same text written straight into the field's width bytes at out.
bool putNumberField(double value, int width, int dec, char* out);

// A display mask of 9s, one optional "." and "," separators ("9999",
// "99,999,999.99", "9999.9999"). The value is rounded half away from zero
// to the mask's decimals and right-aligned in its digit positions; a value
// below one shows "0" before the point; a comma shows only between two
// digits (else a blank); a "-" stands just before the first digit of a
// negative value and takes one digit position. A value that rounds to zero
// gives blanks; one that does not fit gives asterisks in every digit and
// comma position, with the point in place ("**********.**"). Other mask
// characters are kept.
std::string maskNumber(double value, std::string_view mask);

}  // namespace xbase
