// Creating a new table from a list of fields.
//
// The table is a dBASE III file (version 0x03, no memo), as the plain DBF
// driver writes it: the header, no records, the end-of-file mark. Its
// layout is in FORMAT.md beside this header.
#pragma once

#include <string>
#include <vector>

#include "platform/rdd/dbf.h"

namespace rdd {

// Creates the table dosPath (".dbf" added when it has no extension; the
// name resolved by filename.h) with fields, in that order, replacing any
// file of that name. The new table is not left open. Returns false when it
// fails:
//  - a field that cannot be stored (name, type, width, decimals): "Argument
//    error" (EG_ARG, the field in the operation; Default);
//  - the file cannot be created or written, or another open holds it:
//    "Create error" (EG_CREATE, the file name and the OS code; Retry tries
//    again, Default gives up).
bool createTable(const std::string& dosPath, const std::vector<FieldSpec>& fields);

}  // namespace rdd
