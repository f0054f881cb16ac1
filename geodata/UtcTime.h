// SPDX-License-Identifier: MIT
#pragma once
// UtcTime: the simulated point in time that sky, sun and stars follow, held twice: as calendar
// fields (the standard broken-down record) and as seconds since 1970-01-01 00:00:00 UTC, kept in
// step. All times are UTC. The seconds are held in 64 bits; the range stays
// 1970-01-01 00:00:00 to 2038-01-19 03:14:07, and an operation that would leave it fails and
// changes nothing. Text form: "%d %d %d %d %d %d" = years since 1900, month 0-11, day of month,
// hour, minute, second ("104 2 21 10 0 0" is 21 March 2004, 10:00:00).
#include <cstdint>
#include <ctime>

#include "geodata/koString.h"

class UtcTime
{
public:
    UtcTime(); // the current time of the system clock

    // Advances by n seconds (n may be negative). A result outside the range changes nothing and
    // returns false.
    bool AddSeconds(int n);

    void GetYearMonthDay(int& year, int& month, int& day) const; // 2004, 1-12, 1-31
    // Sets the time of day on the current date; values outside their ranges carry into the next
    // unit (hour 25 is 01:00 of the next day). A result outside the range changes nothing and
    // returns false.
    bool SetHourMinuteSecond(int hour, int minute, int second);
    void GetHourMinuteSecond(int& hour, int& minute, int& second) const;

    // Reads the text form. Fewer than six numbers, or a time outside the range, give false and
    // leave the time unchanged.
    bool ParseText(const koString& text);
    koString FormatText() const;

    const std::tm& GetTm() const { return _tm; }
    int64_t GetSeconds() const { return _seconds; }

private:
    // Takes the normalised breakdown of t and its seconds; outside the range nothing changes.
    bool SetFromTm(std::tm t);

    std::tm _tm;       // tm_isdst always 0
    int64_t _seconds;  // seconds since 1970
};

// The seconds since 1970 of a broken-down UTC time (the inverse of gmtime), or -1 when the time is
// outside 1970-01-01 00:00:00 to 2038-01-19 03:14:07 (or the year field outside 69..139). On
// success t is rewritten with the normalised breakdown (weekday and day of year filled in); on
// failure the month may already be normalised.
int64_t UtcSecondsFromTm(std::tm& t);
