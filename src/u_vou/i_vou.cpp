/*
 * Imports the voucher workbook and posts it. I_VOU first checks that "vou" and "pc" are open, then
 * readWorkbook rebuilds "vouxls.dbf" and copies the sheet rows into it. postWorkTable turns each
 * work row into one voucher line in "vou" and an added or updated party in "pc". Every step acts
 * on the selected work area, so each selects its alias right before use. Fields travel in a
 * RowCopies array indexed by work-table position, while kVoucherLine and kParty name which copy
 * lands in which target field.
 */
#include "u_vou/i_vou.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/msgbox.h"
#include "platform/ole/automation.h"
#include "platform/rdd/create.h"
#include "platform/rdd/filename.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/date.h"
#include "platform/xbase/error.h"
#include "platform/xbase/text.h"
#include "u_vou/cell_text.h"
#include "u_vou/columns.h"
#include "u_vou/excel_vou.h"
#include "u_vou/rec_helpers.h"

namespace u_vou {

namespace {

ole::Variant cellValue(const ole::OleAuto& oSheet, int row, int column)
{
    // One automation round trip per call; readRow makes two for each cell that is not empty.
    return oSheet.getObject("CELLS", {row, column}).get("VALUE");
}

// A first cell that ends the reading: text that, trimmed, begins with "FIN".
bool isEndMark(const ole::Variant& value)
{
    // starts_with is case-sensitive, so "FINAL" also ends the reading but "fin" does not.
    return value.isText() && xbase::trimCellText(value.text()).starts_with("FIN");
}

void createWorkTable()
{
    std::vector<rdd::FieldSpec> fields;
    for (const WorkField& f : kWorkTable) fields.push_back({std::string(f.name), f.type, f.width, f.decimals});
    rdd::createTable("vouxls.dbf", fields);
}

// One sheet row into the current (just appended) work row.
void readRow(const ole::OleAuto& oSheet, int row)
{
    for (int c = 1; c <= kSheetColumns; ++c) {
        // A skipped empty cell leaves its field with the blank value the append gave it.
        if (cellValue(oSheet, row, c).isEmpty()) continue;
        const SheetColumn& column = kColumns[static_cast<size_t>(c - 1)];
        const std::string text = cellText(cellValue(oSheet, row, c), column);
        rdd::currentArea().fieldPut(column.field, storedValue(text, column));
        // The month comes from the cell text, so a date written "dd/03/yyyy" gives MESV "03".
        if (column.field == "FECHA") rdd::currentArea().fieldPut("MESV", monthOfText(text));
    }
}

// The voucher-line fields written from the row's copies, in order, after
// MESV; "" marks the three stamps written from the clock and the user.
struct Posted {
    const char* target;
    const char* source;
};
// Target names need not match their sources: RUT comes from CODIGO, NETO6 from NETO2, NETO2 from
// NETO4 and NETO7 from NETO5.
constexpr std::array<Posted, 33> kVoucherLine = {{
    {"T", "T"},           {"VOU", "VOU"},         {"FECHA", "FECHA"},   {"CUENTA", "CUENTA"},
    {"DEBE", "DEBE"},     {"HABER", "HABER"},     {"MONEDA", "MONEDA"}, {"TC", "TC"},
    {"DOC", "DOC"},       {"NUMERO", "NUMERO"},   {"FECHAD", "FECHAD"}, {"FECHAV", "FECHAV"},
    {"RUT", "CODIGO"},    {"CC", "CC"},           {"PRE", "PRE"},       {"FE", "FE"},
    {"GLOSA", "GLOSA"},   {"TL", "TL"},           {"NETO", "NETO"},     {"NETO6", "NETO2"},
    {"NETO3", "NETO3"},   {"NETO2", "NETO4"},     {"NETO7", "NETO5"},   {"IGV", "IGV"},
    {"RTDOC", "RDOC"},    {"RNUMERO", "RNUM"},    {"RFECHA", "RFEC"},   {"SNUMERO", "SNUM"},
    {"SFECHA", "SFEC"},   {"MPAGO", "MPAGO"},     {"AFECHA", ""},       {"AHORA", ""},
    {"AUSER", ""},
}};

// The party fields after RUT, from the row's copies, in order.
constexpr std::array<Posted, 7> kParty = {{
    {"CODIGO", "RUC"},
    {"RS", "RS"},
    {"TIPO", "TIPO"},
    {"TDOC", "TDOCI"},
    {"APE1", "APE1"},
    {"APE2", "APE2"},
    {"NOM1", "NOMBRE"},
}};

// The row's copies W_T .. W_NOMBRE (and its MESV), by work-table position.
using RowCopies = std::array<xbase::Value, kWorkFields>;

// The position of a work field among the row's copies.
size_t copyOf(std::string_view name)
{
    // Returns kWorkTable.size() when no field has the name, as for a stamp's "".
    size_t i = 0;
    while (i < kWorkTable.size() && kWorkTable[i].name != name) ++i;
    return i;
}

// The position of each field's source among the row's copies, looked up
// once (a stamp has none: kWorkFields).
template <size_t N>
std::array<size_t, N> sourcesOf(const std::array<Posted, N>& fields)
{
    std::array<size_t, N> at{};
    // "CODIGO", for example, gives position 13; a stamp gets 38, one past the end of RowCopies.
    for (size_t k = 0; k < N; ++k) at[k] = copyOf(fields[k].source);
    return at;
}

using xbase::textOf;

// An append that gave up after its retries: reported as a run-time error so
// that no field lands in another record. Retry tries the append again,
// Default passes the row over.
bool appendOrAsk(const char* what)
{
    // ADD_REC(5) makes up to eleven attempts per round. Any answer but Default starts another
    // round, while Default leaves the row unwritten in this table.
    while (!ADD_REC(5)) {
        xbase::RuntimeError e;
        e.subsystem = "DBFCDX";
        e.genCode = xbase::EG_APPENDLOCK;
        e.subCode = 1024;
        e.description = "Append lock failed";
        e.operation = what;
        e.canRetry = true;
        e.canDefault = true;
        if (xbase::raiseError(e) == xbase::ErrorAnswer::Default) return false;
    }
    return true;
}

bool postVoucherLine(const RowCopies& W, const std::string& W_MESV)
{
    // ADD_REC and REC_LOCK act on the selected table, so "vou" must be selected first.
    rdd::selectAlias("vou");
    if (!appendOrAsk("vou")) return false;
    // With 0 seconds this keeps trying until the new record is locked.
    REC_LOCK(0);
    rdd::WorkArea& vou = rdd::currentArea();
    static const auto from = sourcesOf(kVoucherLine);
    // Written from the computed period, not from the row's own MESV copy.
    vou.fieldPut("MESV", W_MESV);
    for (size_t k = 0; k < kVoucherLine.size(); ++k) {
        const std::string_view target = kVoucherLine[k].target;
        // The stamps are caught by name before W is indexed, since their source position is out of
        // range.
        if (target == "AFECHA")
            vou.fieldPut(target, xbase::Date::today());
        else if (target == "AHORA")
            vou.fieldPut(target, xbase::timeText());
        else if (target == "AUSER")
            vou.fieldPut(target, std::string("APP"));
        else
            vou.fieldPut(target, W[from[k]]);
    }
    vou.unlock();
    return true;
}

bool postParty(const RowCopies& W)
{
    rdd::selectAlias("pc");
    rdd::WorkArea& pc = rdd::currentArea();
    static const auto from = sourcesOf(kParty);
    static const size_t codigo = copyOf("CODIGO");
    // Padded to the 11 characters of CODIGO, so the seek key and the RUT value have a fixed
    // length; "20123" gets six trailing blanks.
    const std::string W_CODIGO = xbase::padRight(textOf(W[codigo]), 11);
    pc.seek(W_CODIGO);
    // A party the seek finds is overwritten in place; only a code it misses gets a new record.
    if (!pc.found() && !appendOrAsk("pc")) return false;
    REC_LOCK(0);
    pc.fieldPut("RUT", W_CODIGO);
    for (size_t k = 0; k < kParty.size(); ++k) pc.fieldPut(kParty[k].target, W[from[k]]);
    pc.unlock();
    return true;
}

}  // namespace

std::string periodOf(const std::string& origin, const std::string& dateText, const std::string& month)
{
    // Characters 4 and 5 of a "dd/mm/yyyy" text. Origin "95" with month "12" gives "13", while
    // origin "00" with month "12" keeps the row's own month.
    const std::string dateMonth = dateText.size() >= 5 ? dateText.substr(3, 2) : std::string();
    if (xbase::textEquals(origin, "00") && xbase::textEquals(dateMonth, "01")) return "00";
    if (xbase::textEquals(origin, "95") && xbase::textEquals(dateMonth, "12")) return "13";
    return month;
}

void postWorkTable()
{
    static const size_t T = copyOf("T"), FECHA = copyOf("FECHA"), MESV = copyOf("MESV");
    rdd::selectAlias("vouxls");
    rdd::currentArea().goTop();
    int rows = 0, passedOver = 0;
    while (!rdd::currentArea().eof()) {
        rdd::WorkArea& work = rdd::currentArea();
        RowCopies W;
        for (size_t i = 0; i < kWorkTable.size(); ++i) W[i] = work.fieldGet(kWorkTable[i].name);
        const xbase::Value& fecha = W[FECHA];
        const std::string dateText = xbase::dtoc(std::holds_alternative<xbase::Date>(fecha)
                                                     ? std::get<xbase::Date>(fecha)
                                                     : xbase::Date());
        const std::string W_MESV = periodOf(textOf(W[T]), dateText, textOf(W[MESV]));

        const bool line = postVoucherLine(W, W_MESV);
        // Runs even when the line failed. A row counts once in passedOver whichever part failed.
        const bool party = postParty(W);
        ++rows;
        if (!line || !party) ++passedOver;

        // The posts left "pc" selected; without reselecting, skip would move through "pc" instead
        // of the work table.
        rdd::selectAlias("vouxls");
        rdd::currentArea().skip();
    }
    // The end message only follows a posting of every row.
    if (passedOver == 0)
        gui::MSGALERT(" Proceso Terminado", " ");
    else
        gui::MSGALERT("Proceso incompleto: " + std::to_string(passedOver) + " de " + std::to_string(rows) +
                      " filas no se pasaron completas", "Alert");
}

bool readWorkbook()
{
    const std::string path = workbookPath();
    // Checked before the work table is touched, so a missing workbook leaves the last import in
    // place.
    if (!rdd::fileExists("vou.xls") && !rdd::fileExists("vou.xlsx")) {
        gui::MSGALERT("Primero ingresar data en Excel", "Alert");
        return false;
    }
    rdd::closeAlias("vouxls");
    createWorkTable();
    rdd::useArea("vouxls.dbf", "vouxls", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite});
    rdd::selectAlias("vouxls");
    rdd::currentArea().goTop();

    ole::OleAuto oExcel = ole::OleAuto::create("Excel.Application");
    // Returning here leaves the new, empty work table open under vouxls.
    if (oExcel.isNull()) return false;
    oExcel.getObject("WORKBOOKS").call("OPEN", {path});
    ole::OleAuto oSheet = oExcel.getObject("ActiveSheet");
    // Row 1 holds the headers, so reading starts at row 2 and runs at most to the used-row count.
    const int NROWS = static_cast<int>(oSheet.getObject("USEDRANGE").getObject("ROWS").get("COUNT").integer());

    rdd::selectAlias("vouxls");
    for (int r = 2; r <= NROWS; ++r) {
        // The first empty or end-marked cell in column A ends the reading; rows after it are never
        // read.
        if (cellValue(oSheet, r, 1).isEmpty()) break;
        if (isEndMark(cellValue(oSheet, r, 1))) break;
        rdd::currentArea().append();
        readRow(oSheet, r);
    }
    oExcel.call("QUIT");
    return true;
}

bool booksOpen()
{
    for (const char* alias : {"vou", "pc"}) {
        const rdd::WorkArea* a = rdd::findAlias(alias);
        if (!a || !a->used()) {
            gui::MSGALERT("No hay datos de Empresa abiertos: primero elegir una Empresa", "Alert");
            return false;
        }
    }
    return true;
}

void I_VOU()
{
    // Nothing is read or written unless the posting has books to write to.
    if (!booksOpen()) return;
    // A false from readWorkbook, meaning no workbook or no automation, skips the posting.
    if (readWorkbook()) postWorkTable();
}

}  // namespace u_vou
