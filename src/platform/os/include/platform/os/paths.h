// The current drive and directory in DOS form.
//
// The program builds save paths the DOS way: the current drive letter, ":\",
// the current directory below the drive's root and a file name. On this
// system the drive map (filename.h, driveRoot) says which folder
// a drive letter stands for; the current drive "C" is "/" unless mapped
// otherwise, so the path comes back to the same folder through
// resolveFileName.
#pragma once

#include <string>

namespace os {

// The current drive's letter in capitals ("C"). When the current directory
// lies outside that drive's root, the mapped drive whose root holds it.
std::string curDrive();

// The current directory below curDrive()'s root, with backslashes, without a
// leading or trailing backslash: "home\user\data"; empty at the root. Empty
// as well when the current directory cannot be read.
std::string curDir();

// The folder for temporary files: the one TEMP names (trailing slashes
// dropped) when it is an existing folder. When TEMP is unset or empty, TMP
// is tried the same way; when TEMP names no folder, TMP is tried only with
// tmpAfterMissingTemp. Else the system's temporary folder, "/tmp".
std::string tempFolder(bool tmpAfterMissingTemp);

}  // namespace os
