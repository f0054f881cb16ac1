/*
 * Pins that a guard gives numbers a decimal point while a comma locale is in force, on its own
 * thread only, and that the comma returns when the guard goes.
 */
#include "geodata/LocaleGuard.h"

#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

TEST(LocaleGuard, SwitchesThisThreadAndRestores)
{
    kotest::CommaLocale comma;
    ASSERT_TRUE(comma.Ok());
    char buf[32];
    {
        LocaleGuard guard;
        std::snprintf(buf, sizeof buf, "%.2f", 2.25);
        EXPECT_STREQ(buf, "2.25");
        EXPECT_EQ(std::strtod("0.5", nullptr), 0.5);
        std::string other;
        std::thread([&] {
            char b[32];
            std::snprintf(b, sizeof b, "%.1f", 1.5);
            other = b;
        }).join();
        EXPECT_EQ(other, "1,5");
        {
            // An unknown locale name leaves the outer guard's setting in place, both inside this
            // scope and after it.
            LocaleGuard nested(LC_NUMERIC, "no-such-locale");
            std::snprintf(buf, sizeof buf, "%.1f", 1.5);
            EXPECT_STREQ(buf, "1.5");
        }
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        EXPECT_STREQ(buf, "1.5");
    }
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1,5");
}
