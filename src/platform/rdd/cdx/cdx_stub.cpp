// Placeholder until the CDX driver lands.
#include "platform/rdd/index.h"

namespace rdd {

Status openCdx(const std::string& path, RecordSource&, bool, std::unique_ptr<IndexFile>&)
{
    return Status::unsupported(path + ": compound indexes are not supported yet");
}

}  // namespace rdd
