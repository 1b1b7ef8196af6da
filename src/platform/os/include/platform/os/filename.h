// DOS-style file names on a Linux file system.
//
// The program forms paths the DOS way ("\qzd_plan", "D:\Data\vou",
// "empresa"). resolveFileName turns such a path into one this system can
// open: backslashes become slashes, a drive letter goes through the drive
// map, and a name that does not exist as spelled is looked up without
// regard to case, one component at a time, so tables copied from Windows
// ("QZD_PLAN.DBF") open under the names the program uses. The rules are
// written down in platform/rdd/FORMAT.md ("File names").
//
// Nothing here fails: a path that cannot be resolved comes back as spelled
// (with slashes), and opening it then fails in the usual way.
#pragma once

#include <string>
#include <string_view>

namespace os {

// The path to open for dosPath:
//  - every "\" becomes "/";
//  - "X:" at the start is a drive: "X:\a" is the drive's root (from the
//    drive map) joined with "a"; "X:a" on the current drive is relative to
//    the current directory, on another drive relative to that drive's root;
//    a drive missing from the map is left in the path as "X:" (so nothing
//    under it exists);
//  - a path starting with "\" is at the current drive's root ("/" unless
//    the map says otherwise);
//  - a relative path stays relative to the current directory;
//  - each component that does not exist as spelled is replaced by the one
//    entry of its folder whose name matches without regard to case (ASCII
//    letters); when several match, the first in byte order wins; when none
//    matches, that component and the rest stay as spelled;
//  - names from this system (the current directory) are UTF-8 and stay as
//    they are; a component not found as spelled is tried in its UTF-8 form
//    as well (the program's texts are code page 437), and one found in
//    neither form is given in UTF-8 unless it already is UTF-8.
std::string resolveFileName(std::string_view dosPath);

// dir joined with rel ("a/b", slashes; dir empty: the current directory),
// each component of rel looked up as resolveFileName does.
std::string matchCaseIn(const std::string& dir, std::string_view rel);

// Whether path may name a file at all: no NUL and no other control
// character (bytes 1 to 31, which no DOS name holds). A path that fails
// this is refused where a file is opened, never cut short at the NUL.
bool isValidFileName(std::string_view path);
// path for messages: each control character shown as "?".
std::string shownFileName(std::string_view path);
// The same in UTF-8: components from this system as they are, the
// program's own (code page 437) converted.
std::string shownFileNameUtf8(std::string_view path);

// Whether dosPath (resolved as above) names an existing entry that is not
// a directory.
bool fileExists(std::string_view dosPath);

// dosPath with ext (".dbf", ".cdx") appended when its last component has no
// extension (no "." in it); otherwise dosPath unchanged.
std::string withDefaultExtension(std::string_view dosPath, std::string_view ext);

// The table's file name for a table name: ".dbf" added when it has none.
inline std::string tableFileName(std::string_view dosPath) { return withDefaultExtension(dosPath, ".dbf"); }
// The index file name for an index name: ".cdx" added when it has none.
inline std::string indexFileName(std::string_view dosPath) { return withDefaultExtension(dosPath, ".cdx"); }

// The drive map. The current drive starts as "C", mapped to "/".
// setDriveRoot maps a letter (either case) to a directory; an empty root
// removes the letter from the map.
void setDriveRoot(char drive, std::string root);
std::string driveRoot(char drive);  // empty when not mapped
void setCurrentDrive(char drive);
char currentDrive();  // upper case
// Restores the initial map: only "C", mapped to "/", current.
void resetDriveMap();

}  // namespace os
