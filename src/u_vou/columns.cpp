/*
 * Defines the two tables shared by the template writer, the import and the posting. kColumns has
 * one entry per sheet column: header, target field, number decimals, two-character flag and store
 * rule. kWorkTable is the work table's field layout, handed to the table creator. Every field
 * named in kColumns must also appear in kWorkTable, or fieldDecimals falls back to 0 decimals for
 * it. columnLetter turns a 1-based column number into its sheet letters.
 */
#include "u_vou/columns.h"

namespace u_vou {

using enum StoreRule;

// The decimals only matter when a cell holds a number, so a numeric Glosa cell still becomes text
// with 2 decimals. twoChars is set only for the three 2-character fields T, DOC and RDOC.
const std::array<SheetColumn, kSheetColumns> kColumns = {{
    {"Origen", "T", 0, true, Text},
    {"Num.Voucher", "VOU", 0, false, Number},
    {"Fecha    ", "FECHA", 2, false, DayFirstDate},
    {"Cuenta   ", "CUENTA", 0, false, Text},
    {"Monto Debe", "DEBE", 2, false, Number},
    {"Monto Haber", "HABER", 2, false, Number},
    {"Moneda S/D ", "MONEDA", 2, false, UpperText},
    {"T.Cambio", "TC", 7, false, Number},
    {"Doc", "DOC", 0, true, Text},
    {"Num.Doc     ", "NUMERO", 0, false, Text},
    {"Fec.Doc     ", "FECHAD", 2, false, DayFirstDate},
    {"Fec.Ven    ", "FECHAV", 2, false, DayFirstDate},
    {"Cod.Prov.Clie", "CODIGO", 0, false, UpperText},
    {"C.Costo", "CC", 0, false, UpperText},
    {"Presupuesto", "PRE", 0, false, UpperText},
    {"F.Efectivo", "FE", 0, false, UpperText},
    {"Glosa     ", "GLOSA", 2, false, Text},
    {"Libro C/V/R", "TL", 2, false, UpperText},
    {"Mto.Neto 1", "NETO", 2, false, Number},
    {"Mto.Neto 2", "NETO2", 2, false, Number},
    {"Mto.Neto 3", "NETO3", 2, false, Number},
    {"Mto.Neto 4", "NETO4", 2, false, Number},
    {"Mto.Neto 5", "NETO5", 2, false, Number},
    {"Mto.IGV   ", "IGV", 2, false, Number},
    {"Ref.Doc", "RDOC", 0, true, Text},
    {"Ref.Num.Doc", "RNUM", 0, false, Text},
    {"Ref.Fecha", "RFEC", 2, false, DayFirstDate},
    {"D.Numero", "SNUM", 0, false, Text},
    {"D.Fecha", "SFEC", 2, false, DayFirstDate},
    {"RUC        ", "RUC", 0, false, Text},
    {"R.Social", "RS", 2, false, Text},
    {"Tipo", "TIPO", 0, false, Text},
    {"Tip.Doc.Iden", "TDOCI", 0, false, Text},
    {"Medio de Pago", "MPAGO", 2, false, Text},
    {"Apellido 1   ", "APE1", 0, false, Text},
    {"Apellido 2   ", "APE2", 2, false, Text},
    {"Nombre       ", "NOMBRE", 2, false, Text},
}};

// Each entry is name, type letter ('C', 'N' or 'D'), width and decimals, as passed to createTable.
// The decimals of the 'N' fields also set how storedValue rounds a Number column.
const std::array<WorkField, kWorkFields> kWorkTable = {{
    {"MESV", 'C', 2, 0},    {"T", 'C', 2, 0},       {"VOU", 'N', 4, 0},     {"FECHA", 'D', 8, 0},
    {"CUENTA", 'C', 10, 0}, {"DEBE", 'N', 17, 2},   {"HABER", 'N', 17, 2},  {"MONEDA", 'C', 1, 0},
    {"TC", 'N', 12, 7},     {"DOC", 'C', 2, 0},     {"NUMERO", 'C', 20, 0}, {"FECHAD", 'D', 8, 0},
    {"FECHAV", 'D', 8, 0},  {"CODIGO", 'C', 11, 0}, {"CC", 'C', 10, 0},     {"PRE", 'C', 10, 0},
    {"FE", 'C', 4, 0},      {"GLOSA", 'C', 30, 0},  {"TL", 'C', 1, 0},      {"NETO", 'N', 17, 2},
    {"NETO2", 'N', 17, 2},  {"NETO3", 'N', 17, 2},  {"NETO4", 'N', 17, 2},  {"NETO5", 'N', 17, 2},
    {"IGV", 'N', 17, 2},    {"RDOC", 'C', 2, 0},    {"RNUM", 'C', 20, 0},   {"RFEC", 'D', 8, 0},
    {"SNUM", 'C', 20, 0},   {"SFEC", 'D', 8, 0},    {"RUC", 'C', 11, 0},    {"RS", 'C', 40, 0},
    {"TIPO", 'C', 1, 0},    {"TDOCI", 'C', 1, 0},   {"MPAGO", 'C', 3, 0},   {"APE1", 'C', 20, 0},
    {"APE2", 'C', 20, 0},   {"NOMBRE", 'C', 20, 0},
}};

// Bijective base 26, built last letter first. For 37, r = 10 gives "K", then column 1 gives r = 0
// ("A"), so the result is "AK". 26 gives "Z", 27 gives "AA", and zero or a negative number gives
// "".
std::string columnLetter(int column)
{
    std::string s;
    while (column > 0) {
        int r = (column - 1) % 26;
        s.insert(s.begin(), static_cast<char>('A' + r));
        column = (column - 1) / 26;
    }
    return s;
}

}  // namespace u_vou
