// Run-time errors of the table engine: how the engine's failures reach the
// installed error handler (platform/xbase/error.h). Internal to the engine.
#pragma once

#include <string>

#include "platform/xbase/error.h"

namespace rdd {

// Sub-codes of the engine's errors (the number after the subsystem in the
// error line), numbered as other xBase drivers do.
enum EngineSubCode : int {
    kSubOpen = 1001,
    kSubCreate = 1004,
    kSubRead = 1010,
    kSubWrite = 1011,
    kSubCorruption = 1012,
    kSubDataType = 1020,
    kSubDataWidth = 1021,
    kSubUnlocked = 1022,
    kSubReadOnly = 1025,
    kSubUnsupported = 1030,
    kSubIndexStale = 1050,
    kSubNotIndexed = 1201,
    kSubNoTable = 2001,  // subsystem "DBCMD"
    kSubDupAlias = 1011, // subsystem "DBCMD"
    kSubNoAlias = 1002,  // subsystem "BASE"
    kSubNoField = 1003,  // subsystem "BASE"
};

// The engine raises the runtime's error object; an initializer names
// subsystem, genCode, subCode, description, fileName, operation, osCode,
// canRetry and canDefault in that order.
using EngineError = xbase::RuntimeError;

// Raises e through the installed handler; returns its answer (Retry only
// when e.canRetry, Default only when e.canDefault; otherwise the handler
// ends the program).
inline xbase::ErrorAnswer raiseEngineError(const EngineError& e) { return xbase::raiseError(e); }

}  // namespace rdd
