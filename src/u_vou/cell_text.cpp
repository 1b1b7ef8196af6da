/*
 * Converts one sheet cell for the import. cellText turns the automation value into text using the
 * column's decimals and two-character rule. storedValue turns that text into the work-table value
 * by the column's store rule, and monthOfText cuts the month out of a date text.
 */
#include "u_vou/cell_text.h"

#include <array>
#include <functional>

#include "platform/xbase/date.h"
#include "platform/xbase/numtext.h"
#include "platform/xbase/text.h"

namespace u_vou {
namespace {

// The decimals of the work-table field a column fills, looked up once for
// every column.
int fieldDecimals(const SheetColumn& column)
{
    // Built on the first call: for each column index, the decimals of the kWorkTable field with
    // the same name, so "TC" gives 7. A column whose field is absent keeps 0.
    static const std::array<int, kSheetColumns> decimals = [] {
        std::array<int, kSheetColumns> out{};
        for (size_t c = 0; c < kColumns.size(); ++c)
            for (const WorkField& f : kWorkTable)
                if (f.name == kColumns[c].field) out[c] = f.decimals;
        return out;
    }();
    const SheetColumn* first = kColumns.data();
    const std::less<const SheetColumn*> before;
    // std::less gives a defined order even for an address outside kColumns. This tells a table
    // entry, found by index, from a copy, which falls back to a search by name.
    if (!before(&column, first) && before(&column, first + kColumns.size()))
        return decimals[static_cast<size_t>(&column - first)];
    for (const WorkField& f : kWorkTable)  // a column from elsewhere
        if (f.name == column.field) return f.decimals;
    return 0;
}

}  // namespace

std::string cellText(const ole::Variant& value, const SheetColumn& column)
{
    if (value.isNumber()) {
        std::string text = xbase::cellNumberText(value.number(), column.decimals);
        if (column.twoChars) return xbase::twoCharText(text);
        return text;
    }
    if (value.isDate()) return xbase::dtoc(value.date());
    if (value.isText()) return xbase::trimCellText(value.text());
    return " ";
}

xbase::Value storedValue(const std::string& text, const SheetColumn& column)
{
    switch (column.store) {
    case StoreRule::Text:
        return text;
    case StoreRule::UpperText:
        return xbase::upperAZ(text);
    case StoreRule::Number:
        // Rounded in decimal on the text, before it becomes a number.
        return xbase::leadingNumber(xbase::roundedNumberText(text, fieldDecimals(column)));
    case StoreRule::DayFirstDate:
        return xbase::dayFirstDate(text);
    }
    // Only a StoreRule value outside the four cases reaches here.
    return text;
}

std::string monthOfText(const std::string& text)
{
    if (text.size() < 4) return "";
    return text.substr(3, 2);
}

}  // namespace u_vou
