// DOS-style file names for the table engine: the one mapping of
// platform/os/filename.h, under the engine's names.
#pragma once

#include "platform/os/filename.h"

namespace rdd {

using os::currentDrive;
using os::driveRoot;
using os::fileExists;
using os::indexFileName;
using os::isValidFileName;
using os::resetDriveMap;
using os::resolveFileName;
using os::setCurrentDrive;
using os::setDriveRoot;
using os::shownFileName;
using os::tableFileName;
using os::withDefaultExtension;

}  // namespace rdd
