// The compound document (structured storage) that holds an xls workbook's
// BIFF stream. Every count, sector number and chain of the file is checked
// against the file itself: a chain that loops, leaves the file or is shorter
// than its stream ends the reading with a WorkbookError.
#pragma once

#include <string>
#include <string_view>

namespace ole::xl::cfb {

// Whether bytes start with the compound document signature.
bool isCompoundDocument(std::string_view bytes);

// The bytes of the workbook stream ("Workbook", else "Book") of the root
// storage. Throws WorkbookError when the document is damaged or holds no
// workbook stream (an encrypted package, a text document).
std::string workbookStream(std::string_view file);

}  // namespace ole::xl::cfb
