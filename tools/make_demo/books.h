// Writes the demo's company table and the companies' books.
#pragma once

#include <string>
#include <vector>

#include "platform/rdd/dbf.h"
#include "platform/rdd/index.h"

namespace demo {

// The company table "empresa" in dir and, for each company, its folder with
// "qzd_plan", "qzd_pc", "qzd_vou" (with compound indexes) and "qzd_var".
// The third company lacks "qzd_plan.cdx", to show the version check.
bool writeBooks(const std::string& dir, std::string& error);

// One company's folder dir with its four tables (and "qzd_plan.cdx" only
// when withPlanIndex), the company name in VAR1.
bool writeCompany(const std::string& dir, const std::string& name, bool withPlanIndex, std::string& error);

// The layouts of the company's voucher-line and parties tables and their
// index tags (the parties' first tag on RUT).
const std::vector<rdd::FieldSpec>& voucherFields();
const std::vector<rdd::FieldSpec>& partyFields();
const std::vector<rdd::TagSpec>& voucherTags();
const std::vector<rdd::TagSpec>& partyTags();

// Builds the compound index of table (a ".dbf" path) from its records and
// marks the table as having a structural index.
bool writeIndex(const std::string& table, const std::vector<rdd::TagSpec>& tags, std::string& error);

}  // namespace demo
