/*
 * Writes a sample voucher workbook with libxlsxwriter: a header row, then rows generated lines
 * whose values cycle with the line index, then a closing FIN row. Cells are set on the worksheet
 * and the file is produced by workbook_close, whose error is the one reported.
 */
#include "workbook.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <string>

namespace demo {

namespace {

// Must hold exactly 37 entries, as the header loop writes columns 0 to 36 from it.
const char* const kHeaders[37] = {
    "Origen",        "Num.Voucher",  "Fecha    ",     "Cuenta   ",     "Monto Debe",   "Monto Haber",
    "Moneda S/D ",   "T.Cambio",     "Doc",           "Num.Doc     ",  "Fec.Doc     ", "Fec.Ven    ",
    "Cod.Prov.Clie", "C.Costo",      "Presupuesto",   "F.Efectivo",    "Glosa     ",   "Libro C/V/R",
    "Mto.Neto 1",    "Mto.Neto 2",   "Mto.Neto 3",    "Mto.Neto 4",    "Mto.Neto 5",   "Mto.IGV   ",
    "Ref.Doc",       "Ref.Num.Doc",  "Ref.Fecha",     "D.Numero",      "D.Fecha",      "RUC        ",
    "R.Social",      "Tipo",         "Tip.Doc.Iden",  "Medio de Pago", "Apellido 1   ", "Apellido 2   ",
    "Nombre       ",
};

const char* const kNames[] = {"Comercial Andina SAC", "Distribuidora Lima EIRL", "Servicios Generales Sur SA",
                              "Importaciones del Pacifico SAC", "Transportes Rapidos SRL"};

}  // namespace

bool writeVoucherWorkbook(const std::string& path, int rows, std::string& error)
{
    lxw_workbook* wb = workbook_new(path.c_str());
    if (!wb) {
        error = "cannot create " + path;
        return false;
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    for (int c = 0; c < 37; ++c) worksheet_write_string(ws, 0, c, kHeaders[c], nullptr);
    for (int i = 0; i < rows; ++i) {
        // Rows are zero-based, so line i goes in sheet row i + 1 under the headers. Month cycles
        // 1..12 and day 1..28, so every date exists.
        const int r = i + 1;
        const int month = 1 + i % 12;
        const int day = 1 + i % 28;
        const bool debit = i % 2 == 0;
        // e.g. i = 3 gives 100 + 111 + 0.03 = 211.03. Even lines put the amount in Debe (column
        // 4), odd lines in Haber (column 5).
        const double amount = 100.0 + (i * 37 % 5000) + (i % 100) / 100.0;
        char code[16];
        // Codes run from 20100001000 to 20100001006; the first four equal the RUTs writeCompany
        // gives its parties.
        std::snprintf(code, sizeof code, "2010%07d", 1000 + i % 7);  // parties 1000..1006
        char number[24];
        std::snprintf(number, sizeof number, "F001-%06d", 100 + i);
        lxw_datetime when = {2014, month, day, 0, 0, 0};
        worksheet_write_string(ws, r, 0, i % 3 == 0 ? "05" : "11", nullptr);
        worksheet_write_number(ws, r, 1, 1 + i / 2, nullptr);
        worksheet_write_datetime(ws, r, 2, &when, date);
        worksheet_write_string(ws, r, 3, debit ? "601101" : "421201", nullptr);
        worksheet_write_number(ws, r, debit ? 4 : 5, amount, nullptr);
        worksheet_write_string(ws, r, 6, i % 4 == 0 ? "D" : "S", nullptr);
        worksheet_write_number(ws, r, 7, i % 4 == 0 ? 3.365 : 1.0, nullptr);
        worksheet_write_string(ws, r, 8, "01", nullptr);
        worksheet_write_string(ws, r, 9, number, nullptr);
        worksheet_write_datetime(ws, r, 10, &when, date);
        worksheet_write_datetime(ws, r, 11, &when, date);
        worksheet_write_string(ws, r, 12, code, nullptr);
        worksheet_write_string(ws, r, 13, "ADM", nullptr);
        worksheet_write_string(ws, r, 16, debit ? "Compra de mercaderia" : "Provision por pagar", nullptr);
        worksheet_write_string(ws, r, 17, "C", nullptr);
        // Net is the amount over 1.18 and column 23 holds the remainder, so 118.00 splits into
        // 100.00 and 18.00.
        worksheet_write_number(ws, r, 18, amount / 1.18, nullptr);
        worksheet_write_number(ws, r, 23, amount - amount / 1.18, nullptr);
        worksheet_write_string(ws, r, 29, code, nullptr);
        worksheet_write_string(ws, r, 30, kNames[i % 5], nullptr);
        worksheet_write_string(ws, r, 31, "P", nullptr);
        worksheet_write_string(ws, r, 32, "6", nullptr);
        worksheet_write_string(ws, r, 33, "001", nullptr);
    }
    // The FIN marker sits in the row right after the last line, e.g. zero-based row 41 for 40
    // lines.
    worksheet_write_string(ws, rows + 1, 0, "FIN", nullptr);
    lxw_error rc = workbook_close(wb);
    if (rc != LXW_NO_ERROR) {
        error = "cannot write " + path + ": " + lxw_strerror(rc);
        return false;
    }
    return true;
}

}  // namespace demo
