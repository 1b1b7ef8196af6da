#include "platform/xbase/settings.h"

#include <cctype>

namespace xbase {

Settings& settings() {
    static Settings s;
    return s;
}

void setDateFormatBritish() {
    Settings& s = settings();
    s.dateFormat = s.century ? "dd/mm/yyyy" : "dd/mm/yy";
}

void setCentury(bool on) {
    Settings& s = settings();
    s.century = on;
    // The year part is the first run of "y" (either case); it becomes four
    // letters wide when four-digit years are on and two when they are off.
    std::string& f = s.dateFormat;
    size_t start = 0;
    while (start < f.size() && std::tolower(static_cast<unsigned char>(f[start])) != 'y') ++start;
    if (start == f.size()) return;
    size_t end = start;
    while (end < f.size() && std::tolower(static_cast<unsigned char>(f[end])) == 'y') ++end;
    const char letter = f[start];
    f.replace(start, end - start, on ? 4 : 2, letter);
}

}  // namespace xbase
