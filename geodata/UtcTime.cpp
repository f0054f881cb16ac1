// SPDX-License-Identifier: MIT
#include "geodata/UtcTime.h"

#include <cstdio>
#include <cstring>

namespace
{
constexpr int64_t kLastSecond = 2147483647; // 2038-01-19 03:14:07

// Converts into a local record first, so out stays untouched when seconds lies outside 0 to
// kLastSecond or gmtime_r fails.
bool BreakDown(int64_t seconds, std::tm& out)
{
    if (seconds < 0 || seconds > kLastSecond)
        return false;
    const time_t t = static_cast<time_t>(seconds);
    std::tm result;
    if (!gmtime_r(&t, &result))
        return false;
    result.tm_isdst = 0;
    out = result;
    return true;
}

// Reads count integers as sscanf's "%d %d ..." would (white space before each, optional sign),
// except that a number outside the range of int is refused instead of wrapping.
bool ReadIntegers(const char* text, int* const* out, int count)
{
    // Numbers read before a failure are already written through out, so the caller must pass
    // scratch fields. Text after the last number is not looked at.
    const char* p = text;
    for (int i = 0; i < count; ++i)
    {
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        if (*p < '0' || *p > '9')
            return false;
        long long value = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
        {
            value = value * 10 + (*p - '0');
            // Tested after each digit, so value cannot overflow however long the text is;
            // 2147483648 passes here because it fits once negated.
            if (value > 2147483648LL)
                return false;
        }
        if (negative)
            value = -value;
        if (value > 2147483647LL)
            return false;
        *out[i] = static_cast<int>(value);
    }
    return true;
}
} // namespace

int64_t UtcSecondsFromTm(std::tm& t)
{
    int64_t y = t.tm_year;
    // Years 69 and 139 are let in because other fields may carry back into the range: year 69,
    // month 11, day 32 is 1970-01-01.
    if (y < 69 || y > 139)
        return -1;
    int m = t.tm_mon;
    if (m < 0 || m > 11)
    {
        y += m / 12;
        m %= 12;
        // The remainder keeps the sign: month -1 leaves y unchanged above and m at -1, which
        // becomes December of the year before.
        if (m < 0)
        {
            m += 12;
            y -= 1;
        }
        t.tm_mon = m;
        if (y < 69 || y > 139)
            return -1;
    }
    // Days before each month, less one because tm_mday starts at 1.
    static const int kDaysBefore[13] = {-1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333, 364};
    int64_t table = kDaysBefore[m];
    // Every fourth year is enough here, since 2000 was a leap year.
    if (y % 4 == 0 && m > 1)
        table += 1;
    // 64-bit throughout: no field value can overflow here; the range is checked at the end.
    const int64_t days = (y - 70) * 365 + ((y - 1) >> 2) - 17 + table + t.tm_mday;
    // For "104 2 21 10 0 0", days is 12410 + 25 - 17 + 59 + 21 = 12498 and seconds is 1079863200.
    const int64_t seconds = ((days * 24 + t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec;
    std::tm broken;
    if (!BreakDown(seconds, broken))
        return -1;
    t = broken;
    return seconds;
}

UtcTime::UtcTime()
{
    std::memset(&_tm, 0, sizeof _tm);
    _seconds = static_cast<int64_t>(std::time(nullptr));
    const time_t now = static_cast<time_t>(_seconds);
    if (gmtime_r(&now, &_tm))
        _tm.tm_isdst = 0;
}

bool UtcTime::AddSeconds(int n)
{
    const int64_t next = _seconds + n;
    std::tm broken;
    if (!BreakDown(next, broken))
        return false;
    // Both forms change together, and only once the new breakdown exists.
    _seconds = next;
    _tm = broken;
    return true;
}

void UtcTime::GetYearMonthDay(int& year, int& month, int& day) const
{
    year = _tm.tm_year + 1900;
    month = _tm.tm_mon + 1;
    day = _tm.tm_mday;
}

bool UtcTime::SetFromTm(std::tm t)
{
    const int64_t s = UtcSecondsFromTm(t);
    // Zero is a valid time, the first second of 1970, so only a negative result means failure.
    if (s < 0)
        return false;
    _tm = t;
    _seconds = s;
    return true;
}

bool UtcTime::SetHourMinuteSecond(int hour, int minute, int second)
{
    std::tm t = _tm;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return SetFromTm(t);
}

void UtcTime::GetHourMinuteSecond(int& hour, int& minute, int& second) const
{
    hour = _tm.tm_hour;
    minute = _tm.tm_min;
    second = _tm.tm_sec;
}

bool UtcTime::ParseText(const koString& text)
{
    std::tm t;
    std::memset(&t, 0, sizeof t);
    int* const fields[6] = {&t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec};
    // The fields belong to a local record, so a text that breaks off halfway leaves the held time
    // alone.
    if (!ReadIntegers(text.c_str(), fields, 6))
        return false;
    return SetFromTm(t);
}

koString UtcTime::FormatText() const
{
    koString s;
    s.Sprintf("%d %d %d %d %d %d", _tm.tm_year, _tm.tm_mon, _tm.tm_mday, _tm.tm_hour, _tm.tm_min, _tm.tm_sec);
    return s;
}
