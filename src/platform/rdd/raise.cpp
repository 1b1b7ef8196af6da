/*
 * Copies an engine error into a runtime error of severity Error and returns the answer the
 * program's error handler gives.
 */
#include "platform/rdd/raise.h"

namespace rdd {

xbase::ErrorAnswer raiseEngineError(const EngineError& e)
{
    xbase::RuntimeError r;
    r.subsystem = e.subsystem;
    r.genCode = e.genCode;
    r.subCode = e.subCode;
    r.severity = xbase::Severity::Error;
    r.description = e.description;
    r.fileName = e.fileName;
    r.operation = e.operation;
    r.osCode = e.osCode;
    r.canRetry = e.canRetry;
    r.canDefault = e.canDefault;
    return xbase::raiseError(r);
}

}  // namespace rdd
