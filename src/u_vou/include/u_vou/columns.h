// The voucher sheet's 37 columns and the work table "vouxls".
//
// One table holds, for every sheet column, its header text, the work-table
// field it fills, how a number in it is written as text, and how that text
// is stored. The template writer, the importer and the review read it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace u_vou {

enum class StoreRule { Text, UpperText, Number, DayFirstDate };

struct SheetColumn {
    std::string_view header;  // row 1 text, end blanks included
    std::string_view field;   // work-table field
    int decimals;             // decimals of a number written as text
    bool twoChars;            // number text made exactly two characters
    StoreRule store;
};

inline constexpr int kSheetColumns = 37;
extern const std::array<SheetColumn, kSheetColumns> kColumns;

// A field of the work table.
struct WorkField {
    std::string_view name;
    char type;
    int width;
    int decimals;
};

inline constexpr int kWorkFields = 38;
// MESV first, then one field per sheet column in column order.
extern const std::array<WorkField, kWorkFields> kWorkTable;

// The column letter of a 1-based column number ("A" .. "AK").
std::string columnLetter(int column);

}  // namespace u_vou
