#pragma once
// SPDX-License-Identifier: MIT
// Scoped switch of one locale category (the numeric one by default) for the calling thread.
// Readers and writers of numbers in text files hold one so that "1.5" means one and a half
// whatever locale the host runs in. The switch is per thread (uselocale), so a worker thread
// parsing tiles never changes the user-interface thread's locale.
#include <clocale>

class LocaleGuard
{
public:
    // Switches the category (LC_NUMERIC, LC_CTYPE, ..., LC_ALL) to the named locale. When the
    // locale is unknown the thread keeps its locale and the guard does nothing.
    explicit LocaleGuard(int category = LC_NUMERIC, const char* locale = "C");
    ~LocaleGuard();
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    void* m_previous; // locale_t of the thread before the guard
    void* m_installed; // locale_t installed by the guard, null when none
};

// The name older callers use for the numeric guard.
using koCNumericLocale = LocaleGuard;
