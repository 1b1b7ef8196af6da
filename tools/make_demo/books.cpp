/*
 * Writes the demo's company table and company folders as dbf tables through the work-area layer,
 * then builds compound indexes over the written records. writeTable creates each table, opens it
 * exclusively under the alias DEMO, appends the rows and closes the alias. Because the table is
 * closed by then, writeIndex can open it read-only to build its index and then set a header byte.
 * writeCompany and writeBooks chain these steps with &&, so the first failing step stops the rest
 * and leaves its message in error.
 */
#include "books.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/rdd/create.h"
#include "platform/rdd/index.h"
#include "platform/rdd/table.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/date.h"

namespace demo {

namespace {

using Fields = std::vector<rdd::FieldSpec>;
using Row = std::vector<xbase::Value>;

// The voucher-line table of the accounting product: the fields the posting
// writes and a few of the product's own.
const Fields kVoucherFields = {
    {"MESV", 'C', 2, 0},     {"T", 'C', 2, 0},        {"VOU", 'N', 4, 0},      {"ITEM", 'N', 4, 0},
    {"FECHA", 'D', 8, 0},    {"CUENTA", 'C', 10, 0},  {"DEBE", 'N', 17, 2},    {"HABER", 'N', 17, 2},
    {"MONEDA", 'C', 1, 0},   {"TC", 'N', 12, 7},      {"DOC", 'C', 2, 0},      {"NUMERO", 'C', 20, 0},
    {"FECHAD", 'D', 8, 0},   {"FECHAV", 'D', 8, 0},   {"RUT", 'C', 11, 0},     {"CC", 'C', 10, 0},
    {"PRE", 'C', 10, 0},     {"FE", 'C', 4, 0},       {"GLOSA", 'C', 30, 0},   {"TL", 'C', 1, 0},
    {"NETO", 'N', 17, 2},    {"NETO2", 'N', 17, 2},   {"NETO3", 'N', 17, 2},   {"NETO4", 'N', 17, 2},
    {"NETO5", 'N', 17, 2},   {"NETO6", 'N', 17, 2},   {"NETO7", 'N', 17, 2},   {"IGV", 'N', 17, 2},
    {"RTDOC", 'C', 2, 0},    {"RNUMERO", 'C', 20, 0}, {"RFECHA", 'D', 8, 0},   {"SNUMERO", 'C', 20, 0},
    {"SFECHA", 'D', 8, 0},   {"MPAGO", 'C', 3, 0},    {"CONCILIA", 'L', 1, 0}, {"AFECHA", 'D', 8, 0},
    {"AHORA", 'C', 8, 0},    {"AUSER", 'C', 3, 0},
};

const Fields kPartyFields = {
    {"RUT", 'C', 11, 0},  {"CODIGO", 'C', 11, 0}, {"RS", 'C', 40, 0},        {"TIPO", 'C', 1, 0},
    {"TDOC", 'C', 1, 0},  {"APE1", 'C', 20, 0},   {"APE2", 'C', 20, 0},      {"NOM1", 'C', 20, 0},
    {"DIRECCION", 'C', 40, 0}, {"TELEFONO", 'C', 15, 0},
};

const Fields kPlanFields = {{"CUENTA", 'C', 10, 0}, {"NOMBRE", 'C', 40, 0}, {"NIVEL", 'N', 1, 0}};
const Fields kVarFields = {{"VAR1", 'C', 40, 0}, {"VAR2", 'C', 40, 0}};
const Fields kCompanyFields = {{"CODIGO", 'C', 2, 0}, {"NOMBRE", 'C', 40, 0}, {"VIA", 'C', 60, 0}, {"RUC", 'C', 11, 0}};

// STR(VOU,4) and STR(ITEM,4) turn the numbers into fixed four-character text so they concatenate
// with the character fields, and DTOS turns the date into sortable text.
const std::vector<rdd::TagSpec> kVoucherTags = {
    {"VOUCHER", "MESV+T+STR(VOU,4)+STR(ITEM,4)", "", false, false, false},
    {"CUENTA", "CUENTA+MESV", "", false, false, false},
    {"RUT", "RUT+DTOS(FECHA)", "", false, false, false},
};
const std::vector<rdd::TagSpec> kPartyTags = {
    {"RUT", "RUT", "", false, false, false},
    {"RS", "UPPER(RS)", "", false, false, false},
};
const std::vector<rdd::TagSpec> kPlanTags = {{"CUENTA", "CUENTA", "", false, false, false}};

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Creates the table with its rows; the rows marked in deleted are marked so.
bool writeTable(const std::string& path, const Fields& fields, const std::vector<Row>& rows, std::string& error,
                const std::vector<size_t>& deleted = {})
{
    if (!rdd::createTable(path, fields)) {
        error = "cannot create " + path;
        return false;
    }
    if (!rdd::useArea(path, "DEMO", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite})) {
        error = "cannot open " + path;
        return false;
    }
    // Each append makes a new record current, so fieldPut fills that record. Fields past the end
    // of a short row and Nil values stay blank, and values beyond the field list are dropped.
    for (size_t r = 0; r < rows.size(); ++r) {
        rdd::currentArea().append();
        for (size_t f = 0; f < rows[r].size() && f < fields.size(); ++f)
            if (!xbase::isNil(rows[r][f])) rdd::currentArea().fieldPut(fields[f].name, rows[r][f]);
        // Row r is marked deleted when its index appears in deleted, e.g. {3} marks the fourth
        // row.
        for (size_t d : deleted)
            if (d == r) rdd::currentArea().deleteRecord();
    }
    rdd::closeAlias("DEMO");
    return true;
}

}  // namespace

// Builds the compound index beside the table and marks the table as having
// a structural index, as the accounting product's tables are.
bool writeIndex(const std::string& table, const std::vector<rdd::TagSpec>& tags, std::string& error)
{
    auto t = rdd::Table::open(table, {rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadOnly});
    if (!t) {
        error = "cannot open " + table;
        return false;
    }
    // Swaps the last four characters for ".cdx", so "emp01/qzd_pc.dbf" gives "emp01/qzd_pc.cdx";
    // the path must end in a four-character extension.
    const std::string cdx = table.substr(0, table.size() - 4) + ".cdx";
    rdd::Status s = rdd::createCdx(cdx, *t, tags);
    // The table is closed whether createCdx succeeded or not, and before its header is edited
    // through a separate stream.
    t->close(true);
    if (!s) {
        error = s.message();
        return false;
    }
    // Opened for reading and writing so the file is not truncated; the byte at offset 28 is
    // written only after the index exists, so a failed build leaves the table unmarked.
    std::fstream f(table, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(28);
    f.put(0x01);
    return f.good();
}

namespace {

xbase::Value date(int y, int m, int d) { return xbase::Date::fromYmd(y, m, d); }

}  // namespace

const std::vector<rdd::FieldSpec>& voucherFields() { return kVoucherFields; }
const std::vector<rdd::FieldSpec>& partyFields() { return kPartyFields; }
const std::vector<rdd::TagSpec>& voucherTags() { return kVoucherTags; }
const std::vector<rdd::TagSpec>& partyTags() { return kPartyTags; }

bool writeCompany(const std::string& dir, const std::string& name, bool withPlanIndex, std::string& error)
{
    std::filesystem::create_directories(dir);
    // In these rows NIVEL equals the number of digits of CUENTA, e.g. "421201" has level 6.
    const std::vector<Row> plan = {
        {std::string("10"), std::string("CAJA Y BANCOS"), 2.0},
        {std::string("101"), std::string("CAJA"), 3.0},
        {std::string("421201"), std::string("FACTURAS POR PAGAR"), 6.0},
        {std::string("601101"), std::string("MERCADERIAS"), 6.0},
    };
    // Each party fills only its first five fields, except the first party, which leaves the name
    // parts Nil and gives an address. The fourth party is written and then marked deleted.
    const std::vector<Row> parties = {
        {std::string("20100001000"), std::string("20100001000"), std::string("Comercial Andina SAC"), std::string("P"),
         std::string("6"), xbase::Nil{}, xbase::Nil{}, xbase::Nil{}, std::string("Av. Arequipa 1234, Lima")},
        {std::string("20100001001"), std::string("20100001001"), std::string("Distribuidora Lima EIRL"),
         std::string("P"), std::string("6")},
        {std::string("20100001002"), std::string("20100001002"), std::string("Servicios Generales Sur SA"),
         std::string("C"), std::string("6")},
        {std::string("20100001003"), std::string("20100001003"), std::string("Registro anulado"), std::string("P"),
         std::string("6")},
    };
    std::vector<Row> lines;
    // Six lines form three balanced vouchers: VOU is 1 + i/2, giving 1,1,2,2,3,3, and ITEM
    // alternates 1,2. Even lines debit 601101 by 118.00 and odd lines credit 421201 by the same
    // amount, all for the first party's RUT. Only the first 15 fields are given; the rest stay
    // blank.
    for (int i = 0; i < 6; ++i) {
        lines.push_back({std::string("01"), std::string("05"), double(1 + i / 2), double(1 + i % 2), date(2014, 1, 5 + i),
                         std::string(i % 2 ? "421201" : "601101"), i % 2 ? 0.0 : 118.0, i % 2 ? 118.0 : 0.0,
                         std::string("S"), 1.0, std::string("01"), std::string("F001-0000" + std::to_string(i)),
                         date(2014, 1, 5 + i), date(2014, 2, 5 + i), std::string("20100001000")});
    }
    // The plan index is skipped, not failed, when withPlanIndex is false. VAR1 holds name padded
    // with two blanks on each side.
    return writeTable(join(dir, "qzd_plan.dbf"), kPlanFields, plan, error) &&
           (!withPlanIndex || writeIndex(join(dir, "qzd_plan.dbf"), kPlanTags, error)) &&
           writeTable(join(dir, "qzd_pc.dbf"), kPartyFields, parties, error, {3}) &&
           writeIndex(join(dir, "qzd_pc.dbf"), kPartyTags, error) &&
           writeTable(join(dir, "qzd_vou.dbf"), kVoucherFields, lines, error) &&
           writeIndex(join(dir, "qzd_vou.dbf"), kVoucherTags, error) &&
           writeTable(join(dir, "qzd_var.dbf"), kVarFields, {{std::string("  " + name + "  ")}}, error);
}

bool writeBooks(const std::string& dir, std::string& error)
{
    // VIA holds each company's folder name; the second is stored with blanks around it, while its
    // folder is written as "emp02".
    const std::vector<Row> companies = {
        {std::string("01"), std::string("Comercial Demo SAC"), std::string("emp01"), std::string("20123456789")},
        {std::string("02"), std::string("Servicios Demo EIRL"), std::string(" emp02 "), std::string("20987654321")},
        {std::string("03"), std::string("Empresa Antigua SA"), std::string("emp03"), std::string("20555555555")},
    };
    // The company table is written first, then each folder; only the third company is written
    // without a plan index.
    return writeTable(join(dir, "empresa.dbf"), kCompanyFields, companies, error) &&
           writeCompany(join(dir, "emp01"), "Comercial Demo SAC", true, error) &&
           writeCompany(join(dir, "emp02"), "Servicios Demo EIRL", true, error) &&
           writeCompany(join(dir, "emp03"), "Empresa Antigua SA", false, error);
}

}  // namespace demo
