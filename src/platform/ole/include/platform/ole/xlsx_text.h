// Text and number helpers of the xlsx reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ole::xl::xlsx {

std::string lower(std::string_view s);
bool endsWith(std::string_view s, std::string_view tail);
// Decodes the "_xHHHH_" escapes that OOXML uses for characters XML cannot
// carry (a CR as _x000D_, a literal "_x" as _x005F_x...).
std::string unescapeOoxml(const std::string& s);
// "A1" -> row 1, column 1. Returns false for anything else.
bool parseCellRef(std::string_view ref, uint32_t& row, uint32_t& col);
bool parseUInt(std::string_view s, uint64_t& out);
bool parseDouble(std::string_view s, double& out);
// ISO 8601 date, date-time or time of day, as cells of type "d" hold them,
// to an automation date serial.
bool parseIsoDate(std::string_view s, double& serial);
// An error text ("#DIV/0!") as the error code a cell value carries.
int32_t errorCodeOf(std::string_view text);

}  // namespace ole::xl::xlsx
