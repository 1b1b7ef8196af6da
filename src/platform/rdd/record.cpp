/*
 * Returns the index of the first field whose name matches under equalsIgnoringCaseAZ, or -1.
 */
#include "platform/rdd/record.h"

#include "platform/xbase/text.h"

namespace rdd {

int TableSchema::fieldIndex(std::string_view name) const
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (xbase::equalsIgnoringCaseAZ(fields[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace rdd
