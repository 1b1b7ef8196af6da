// Writes the demo's company table and the companies' books.
#pragma once

#include <string>

namespace demo {

// The company table "empresa" in dir and, for each company, its folder with
// "qzd_plan", "qzd_pc", "qzd_vou" (with compound indexes) and "qzd_var".
// The third company lacks "qzd_plan.cdx", to show the version check.
bool writeBooks(const std::string& dir, std::string& error);

// One company's folder dir with its four tables (and "qzd_plan.cdx" only
// when withPlanIndex), the company name in VAR1.
bool writeCompany(const std::string& dir, const std::string& name, bool withPlanIndex, std::string& error);

}  // namespace demo
