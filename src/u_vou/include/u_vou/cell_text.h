// The import's conversions of one sheet cell: its text by the column's rule,
// then the value stored into the column's work-table field.
#pragma once

#include <string>

#include "platform/ole/variant.h"
#include "platform/xbase/value.h"
#include "u_vou/columns.h"

namespace u_vou {

// The cell text of a value that has one: numbers rounded and written with
// the column's decimals (made two characters in the two-character columns),
// dates as "dd/mm/yyyy", texts trimmed of leading blanks, tabs and line
// breaks and of trailing blanks; anything else one blank.
std::string cellText(const ole::Variant& value, const SheetColumn& column);

// The value that the column's store rule makes of a cell text: the text,
// upper-cased text, the leading number, or the day-first date.
xbase::Value storedValue(const std::string& text, const SheetColumn& column);

// The accounting month that a date column's text gives: characters 4 and 5
// (fewer when the text is shorter).
std::string monthOfText(const std::string& text);

}  // namespace u_vou
