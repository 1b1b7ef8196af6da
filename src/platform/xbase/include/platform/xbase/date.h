// Dates: a day of the proleptic Gregorian calendar, or the empty date.
//
// A date is held as its Julian day number (2000-01-01 is 2451545); 0 is the
// empty date. Years run from 1 to 9999. Conversions to and from text follow
// the program-wide date format of settings.h ("dd/mm/yyyy" once start-up
// has set it). No call fails: text that is no date gives the empty date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xbase {

class Date {
public:
    Date() = default;  // the empty date
    static Date fromJulian(int32_t jdn) { Date d; d.jdn_ = jdn; return d; }
    // A valid calendar date (year 1..9999), else the empty date.
    static Date fromYmd(int year, int month, int day);
    static Date today();

    bool isEmpty() const { return jdn_ == 0; }
    int32_t julian() const { return jdn_; }  // 0 for the empty date
    int year() const;   // 0 for the empty date
    int month() const;  // 0 for the empty date
    int day() const;    // 0 for the empty date

    friend bool operator==(Date a, Date b) { return a.jdn_ == b.jdn_; }
    friend auto operator<=>(Date a, Date b) { return a.jdn_ <=> b.jdn_; }

private:
    int32_t jdn_ = 0;
};

bool isValidYmd(int year, int month, int day);

// DTOC: the date as text in the current date format; the empty date gives
// the format's length of blanks ("  /  /    ").
std::string dtoc(Date d);
// CTOD: text in the current date format back to a date. The text's runs of
// digits are taken as day, month and year in the order the format gives
// them, whatever separates them; a missing part counts as 0. A year of at
// most two digits (or none) is read relative to settings().epoch (19yy);
// "0014" is the year 14. Text that is no calendar date gives the empty date.
Date ctod(std::string_view text);
// DTOS: "YYYYMMDD", or 8 blanks for the empty date (the stored form).
std::string dtos(Date d);
// The stored form written at out[0..8): DTOS, or 8 blanks where DTOS gives
// no 8 characters (the empty date, days before the year 0).
void putDtos(Date d, char* out);
// STOD: "YYYYMMDD" back; blanks or anything invalid give the empty date.
Date stod(std::string_view text);

// The import's day-first reading: runs of digits as day, month, year;
// characters before the first digit are skipped, other characters between
// runs separate them, the first non-digit after the year ends the reading.
// A missing year counts as 0; a year below 100 gets 1900 added. No calendar
// date gives the empty date.
Date dayFirstDate(std::string_view text);

// The local time of day as "hh:mm:ss".
std::string timeText();

}  // namespace xbase
