#pragma once
// SPDX-License-Identifier: MIT
// A locale with a decimal comma for tests that show a reader or writer does not depend on the
// host's locale. scripts/setup compiles "de_DE.UTF-8" into the build tree (KO_TEST_LOCALE_DIR);
// when it is missing the test fails, it is never skipped.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef KO_TEST_LOCALE_DIR
#error "KO_TEST_LOCALE_DIR names the folder of the compiled test locale (set by CMake)"
#endif

namespace kotest
{
constexpr const char* kCommaLocaleName = "de_DE.UTF-8";

class CommaLocale
{
public:
    // Switches LC_NUMERIC of the whole process to the comma locale (as a host calling setlocale
    // would); adds a test failure when the locale cannot be loaded.
    CommaLocale()
    {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        _previous = current ? current : "C";
        // LOCPATH is read by setlocale at the call; it is put back at once so that nothing else
        // of the process looks for locales in the build tree.
        const char* locpath = std::getenv("LOCPATH");
        const std::string savedLocpath = locpath ? locpath : "";
        setenv("LOCPATH", KO_TEST_LOCALE_DIR, 1);
        _ok = std::setlocale(LC_NUMERIC, kCommaLocaleName) != nullptr;
        if (locpath)
            setenv("LOCPATH", savedLocpath.c_str(), 1);
        else
            unsetenv("LOCPATH");
        _ok = _ok && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
        if (!_ok)
            ADD_FAILURE() << "no decimal-comma locale " << kCommaLocaleName << " in " << KO_TEST_LOCALE_DIR
                          << " (scripts/setup compiles it)";
    }
    ~CommaLocale() { std::setlocale(LC_NUMERIC, _previous.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool Ok() const { return _ok; }

private:
    std::string _previous;
    bool _ok = false;
};
} // namespace kotest
