// xls reading: the whole file is read into memory (up to the limit on one
// part) and handed to the BIFF reader.
#include <fstream>

#include "platform/ole/biff.h"
#include "platform/ole/reader.h"

namespace ole::xl {

std::unique_ptr<Workbook> readXls(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw WorkbookError("the file cannot be read");
    in.seekg(0, std::ios::end);
    const std::streamoff len = in.tellg();
    if (len < 0) throw WorkbookError("the file cannot be read");
    if (static_cast<uint64_t>(len) > readLimits().maxEntryBytes) throw WorkbookError("the workbook is too large");
    in.seekg(0);
    std::string bytes(static_cast<size_t>(len), '\0');
    if (!in.read(bytes.data(), len)) throw WorkbookError("the file cannot be read");
    const size_t slash = path.find_last_of('/');
    return readXlsBytes(bytes, slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace ole::xl
