/*
 * Exercises the platform layer against the real system: files and links in temporary folders,
 * folder lookup through environment variables, number formatting under a locale guard, and the
 * monotonic clock. The environment and the locale are process-wide state, so the tests set or
 * clear what they depend on before each lookup.
 */
#include "platform/koAppData.h"
#include "platform/koClock.h"
#include "platform/koFile.h"
#include "platform/koLocale.h"

#include "support/CommaLocale.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
std::string TempDir()
{
    return kotest::NewTempDir("kotest");
}
} // namespace

TEST(PlatformFile, RegularFilesOnly)
{
    std::string dir = TempDir();
    std::string file = dir + "/a file.txt";
    FILE* f = koOpenFile(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);

    EXPECT_TRUE(koIsRegularFile(file.c_str()));
    EXPECT_FALSE(koIsRegularFile(dir.c_str()));
    EXPECT_TRUE(koIsDirectory(dir.c_str()));
    EXPECT_FALSE(koIsRegularFile((dir + "/missing").c_str()));
    EXPECT_EQ(koOpenFile("", "rb"), nullptr);
    EXPECT_EQ(koOpenFile((dir + "/missing").c_str(), "rb"), nullptr);
    EXPECT_STRNE(koPlatformLastError(), "");
}

TEST(PlatformFile, NoFollowRefusesSymlink)
{
    std::string dir = TempDir();
    std::string target = dir + "/target";
    std::string link = dir + "/link";
    // The target does not exist yet, so an ordinary "wb" open would follow the link and create it.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(koOpenFileNoFollow(link.c_str(), "wb"), nullptr);
    EXPECT_FALSE(koIsRegularFile(target.c_str())); // nothing was created through the link

    FILE* f = koOpenFileNoFollow((dir + "/plain").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(PlatformAppData, XdgFolders)
{
    setenv("XDG_CONFIG_HOME", "/x/config/", 1);
    EXPECT_EQ(koUserAppDataFolder(), "/x/config");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(koUserAppDataFolder(), "/home/someone/.config");

    // Cleared so that a value inherited from the caller's environment cannot affect the lookups
    // below.
    unsetenv("KO_COMMON_APPDATA");
    // Of a colon-separated list only the first folder is used; with the variable unset the result
    // is /etc/xdg.
    setenv("XDG_CONFIG_DIRS", "/etc/a:/etc/b", 1);
    EXPECT_EQ(koCommonAppDataFolder(), "/etc/a");
    unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(koCommonAppDataFolder(), "/etc/xdg");
    koSetCommonAppDataFolder("/srv/common/");
    EXPECT_EQ(koCommonAppDataFolder(), "/srv/common");
    koSetCommonAppDataFolder("");
}

TEST(PlatformLocale, GuardIsPerThreadAndRestores)
{
    kotest::CommaLocale comma;
    ASSERT_TRUE(comma.Ok());
    char buf[32];
    {
        LocaleGuard guard;
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        EXPECT_STREQ(buf, "1.5");
        EXPECT_DOUBLE_EQ(std::strtod("2.25", nullptr), 2.25);
        // Another thread keeps the process-wide locale.
        std::string other;
        // The join comes before the check, so other is complete when it is read.
        std::thread([&] {
            char b[32];
            std::snprintf(b, sizeof b, "%.1f", 1.5);
            other = b;
        }).join();
        EXPECT_EQ(other, "1,5");
    }
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1,5");
}

TEST(PlatformClock, MonotonicAndSleep)
{
    double a = koMonotonicSeconds();
    koSleepMs(20);
    double b = koMonotonicSeconds();
    // The 5 ms of slack below the requested 20 ms allows for coarse timers.
    EXPECT_GE(b - a, 0.015);
    koSleepMs(0);
    // A negative time must return at once; taken as unsigned 32-bit milliseconds, -5 would sleep
    // for about 49 days.
    koSleepMs(-5);
    EXPECT_LE(koMonotonicMicros() / 1e6 - koMonotonicSeconds(), 0.001);
}
