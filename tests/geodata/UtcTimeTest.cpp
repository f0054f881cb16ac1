// SPDX-License-Identifier: MIT
#include "geodata/UtcTime.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The values go in raw, in the std::tm convention: years count from 1900 and months from 0, so 21
// March 2004 is Fields(104, 2, 21, ...). Nothing is checked or carried here, which lets a case
// pass month 12 or day 0 on purpose.
std::tm Fields(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t;
    // Clears the members not set below too, such as tm_wday, tm_yday and tm_isdst, so no case
    // starts from indeterminate values.
    std::memset(&t, 0, sizeof t);
    t.tm_year = year;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}
} // namespace

// The text holds raw std::tm numbers, while GetYearMonthDay gives calendar ones: "104 2" reads
// back as year 2004, month 3. Mixed white space, a plus sign and trailing words are accepted on
// input, and FormatText writes the plain form with single spaces. The day of the year counts from
// 0: 31 + 29 + 21 - 1 = 80.
TEST(UtcTime, DefaultInitTimeParsesAndFormats)
{
    UtcTime t;
    ASSERT_TRUE(t.ParseText(" 104\t2\n21 +10 0 0 trailing"));
    int y, m, d, hh, mm, ss;
    t.GetYearMonthDay(y, m, d);
    t.GetHourMinuteSecond(hh, mm, ss);
    EXPECT_EQ(y, 2004);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(d, 21);
    EXPECT_EQ(hh, 10);
    EXPECT_EQ(mm, 0);
    EXPECT_EQ(ss, 0);
    EXPECT_EQ(t.GetTm().tm_wday, 0);
    EXPECT_EQ(t.GetTm().tm_yday, 80);
    EXPECT_EQ(t.GetTm().tm_isdst, 0);
    EXPECT_EQ(t.GetSeconds(), 1079863200);
    EXPECT_STREQ(t.FormatText().c_str(), "104 2 21 10 0 0");
}

TEST(UtcTime, SecondsFromFields)
{
    const struct
    {
        const char* name;
        std::tm in;
        long long seconds; // -1: fails
        int year, month, day;
    } cases[] = {
        {"epoch", Fields(70, 0, 1, 0, 0, 0), 0, 70, 0, 1},
        {"month 12 carries", Fields(104, 12, 1, 0, 0, 0), 1104537600, 105, 0, 1},
        {"month -1 borrows", Fields(104, -1, 1, 0, 0, 0), 1070236800, 103, 11, 1},
        {"day 0 is last of previous month", Fields(104, 2, 0, 0, 0, 0), 1078012800, 104, 1, 29},
        {"29 Feb 2004", Fields(104, 1, 29, 0, 0, 0), 1078012800, 104, 1, 29},
        {"29 Feb 2003", Fields(103, 1, 29, 0, 0, 0), 1046476800, 103, 2, 1},
        {"29 Feb 2000", Fields(100, 1, 29, 0, 0, 0), 951782400, 100, 1, 29},
        {"hour 25", Fields(104, 2, 21, 25, 0, 0), 1079917200, 104, 2, 22},
        {"last second", Fields(138, 0, 19, 3, 14, 7), 2147483647, 138, 0, 19},
        {"one past the last", Fields(138, 0, 19, 3, 14, 8), -1, 0, 0, 0},
        {"year 68", Fields(68, 5, 1, 0, 0, 0), -1, 0, 0, 0},
        {"year 69 before 1970", Fields(69, 5, 1, 0, 0, 0), -1, 0, 0, 0},
        {"year 140", Fields(140, 0, 1, 0, 0, 0), -1, 0, 0, 0},
        {"month pushes past 139", Fields(139, 12, 1, 0, 0, 0), -1, 0, 0, 0},
        {"huge day", Fields(104, 0, 2000000000, 0, 0, 0), -1, 0, 0, 0},
        {"huge negative seconds", Fields(104, 0, 1, 0, 0, -2147483647 - 1), -1, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // UtcSecondsFromTm normalises its argument in place, and the table is const, so each case
        // works on a copy.
        std::tm t = c.in;
        EXPECT_EQ(UtcSecondsFromTm(t), c.seconds);
        // The failing rows hold zeros as fillers for year, month and day, so the normalised date
        // is compared for successful rows only.
        if (c.seconds >= 0)
        {
            EXPECT_EQ(t.tm_year, c.year);
            EXPECT_EQ(t.tm_mon, c.month);
            EXPECT_EQ(t.tm_mday, c.day);
        }
    }
    // Month 13 of year 139 carries to month 1 of year 140, one year past the accepted range. The
    // fields keep the carried month although the result is -1, so a caller can't count on its
    // std::tm being untouched after a failure.
    std::tm t = Fields(104, 13, 1, 0, 0, 0);
    t.tm_year = 139;
    EXPECT_EQ(UtcSecondsFromTm(t), -1);
    EXPECT_EQ(t.tm_mon, 1); // normalised before the failure
}

TEST(UtcTime, FailedParseChangesNothing)
{
    UtcTime t;
    ASSERT_TRUE(t.ParseText("104 2 21 10 0 0"));
    // Too few numbers, no numbers, years outside the range, a seconds value beyond 32 bits and
    // commas as separators. The text and the seconds are both checked after each one, because a
    // parse that stored fields before validating would leave the two forms apart.
    const char* bad[] = {"12", "", "a b c", "104 2 21 10 0", "150 0 1 0 0 0", "69 0 1 0 0 0",
                         "104 2 21 10 0 99999999999", "104,2,21,10,0,0"};
    for (const char* text : bad)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(t.ParseText(text));
        EXPECT_STREQ(t.FormatText().c_str(), "104 2 21 10 0 0");
        EXPECT_EQ(t.GetSeconds(), 1079863200);
    }
}

// The steps build on each other: 03:14:00 plus 7 reaches 2147483647, the largest 32-bit signed
// value, and subtracting that same number lands on 0, the lower limit. The last step adds one day
// and 3661 seconds, that is 1 h 1 min 1 s, giving 2 January 01:01:01.
TEST(UtcTime, AddSecondsStaysInRange)
{
    UtcTime t;
    ASSERT_TRUE(t.ParseText("138 0 19 3 14 0"));
    EXPECT_TRUE(t.AddSeconds(7));
    EXPECT_EQ(t.GetSeconds(), 2147483647);
    EXPECT_STREQ(t.FormatText().c_str(), "138 0 19 3 14 7");
    EXPECT_FALSE(t.AddSeconds(1)); // past 2038: both forms stay as they were
    EXPECT_EQ(t.GetSeconds(), 2147483647);
    EXPECT_STREQ(t.FormatText().c_str(), "138 0 19 3 14 7");
    EXPECT_TRUE(t.AddSeconds(-2147483647));
    EXPECT_STREQ(t.FormatText().c_str(), "70 0 1 0 0 0");
    EXPECT_FALSE(t.AddSeconds(-1));
    EXPECT_EQ(t.GetSeconds(), 0);
    EXPECT_TRUE(t.AddSeconds(86400 + 3661));
    EXPECT_STREQ(t.FormatText().c_str(), "70 0 2 1 1 1");
    EXPECT_EQ(t.GetTm().tm_wday, 5); // 2 January 1970 was a Friday
}

// Each call replaces the time of day on the date left by the call before it, and the carry moves
// that date. Hour 25 turns the 21st into the 22nd at 01:00; minute -1 then counts back from
// midnight of the 22nd to 23:59 on the 21st. A million hours is about 114 years, so that call
// fails and leaves 12:31:30 in place.
TEST(UtcTime, SetHourMinuteSecondCarries)
{
    UtcTime t;
    ASSERT_TRUE(t.ParseText("104 2 21 10 0 0"));
    EXPECT_TRUE(t.SetHourMinuteSecond(25, 0, 0));
    EXPECT_STREQ(t.FormatText().c_str(), "104 2 22 1 0 0");
    EXPECT_TRUE(t.SetHourMinuteSecond(0, -1, 0));
    EXPECT_STREQ(t.FormatText().c_str(), "104 2 21 23 59 0");
    EXPECT_TRUE(t.SetHourMinuteSecond(12, 30, 90));
    int h, m, s;
    t.GetHourMinuteSecond(h, m, s);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(m, 31);
    EXPECT_EQ(s, 30);
    EXPECT_FALSE(t.SetHourMinuteSecond(1000000, 0, 0)); // past 2038
    EXPECT_STREQ(t.FormatText().c_str(), "104 2 21 12 31 30");
}

TEST(UtcTime, NowIsInStep)
{
    UtcTime t;
    // A copy, since UtcSecondsFromTm writes to its argument. Whatever time a new object holds, its
    // fields and its seconds must name the same instant.
    std::tm fields = t.GetTm();
    EXPECT_EQ(UtcSecondsFromTm(fields), t.GetSeconds());
}
