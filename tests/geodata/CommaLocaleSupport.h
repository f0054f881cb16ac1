#pragma once
// Switches the process's numeric locale to one with a decimal comma, so that tests can show that
// a reader or writer does not depend on the host's locale. Uses an installed German or French
// locale, or compiles one into a temporary folder when the machine has the locale sources.
#include <clocale>
#include <cstdlib>
#include <string>

inline bool SetCommaNumericLocale()
{
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"})
    {
        if (std::setlocale(LC_NUMERIC, name))
            return true;
    }
    char tmpl[] = "/tmp/kolocaleXXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir)
        return false;
    const std::string command =
        std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    setenv("LOCPATH", dir, 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}
