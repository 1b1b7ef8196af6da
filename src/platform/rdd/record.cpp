#include "platform/rdd/record.h"

namespace rdd {

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int TableSchema::fieldIndex(std::string_view name) const
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i].name;
        if (f.size() != name.size()) continue;
        bool same = true;
        for (size_t k = 0; k < f.size() && same; ++k) same = upperAscii(f[k]) == upperAscii(name[k]);
        if (same) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace rdd
