// Program-wide settings of the runtime and the table engine.
//
// One instance for the whole process. Start-up sets them once; every layer
// (dates, the table engine, the grids) reads them from here.
#pragma once

#include <string>

namespace xbase {

struct Settings {
    // Date format as a picture of "dd", "mm", "yy"/"yyyy" and separators.
    // The runtime's default is the American "mm/dd/yy" until start-up sets it.
    std::string dateFormat = "mm/dd/yy";
    // Four-digit years: widens the year part of dateFormat when switched on.
    bool century = false;
    // Base year for two-digit years read from text (19yy).
    int epoch = 1900;
    // Records marked deleted are passed over by every move, seek and grid.
    bool deletedHidden = false;
    // Seeks are exact: a miss leaves the table at its end (no nearest match).
    bool softSeek = false;
    // An open that does not ask for shared use is exclusive.
    bool exclusiveDefault = true;
    // Text equality: false gives the prefix rule (left begins with right).
    bool exactCompare = false;
};

// The one settings object.
Settings& settings();

// SET DATE format by the current four-digit-year switch: "dd/mm/yyyy" when
// century is on, "dd/mm/yy" when off.
void setDateFormatBritish();
// SET CENTURY: switches four-digit years and widens or narrows the year part
// of the current date format.
void setCentury(bool on);

}  // namespace xbase
