/*
 * Builds a copy of the calling thread's locale with one category replaced, installs it for the
 * guard's lifetime and then puts the previous one back. Guards nested on one thread must therefore
 * end in reverse order.
 */
#include "platform/koLocale.h"

#include <locale.h>

namespace
{
// An unlisted category gives 0, which makes the guard do nothing.
int MaskOf(int category)
{
    switch (category)
    {
    case LC_NUMERIC: return LC_NUMERIC_MASK;
    case LC_CTYPE: return LC_CTYPE_MASK;
    case LC_COLLATE: return LC_COLLATE_MASK;
    case LC_MONETARY: return LC_MONETARY_MASK;
    case LC_TIME: return LC_TIME_MASK;
    case LC_MESSAGES: return LC_MESSAGES_MASK;
    case LC_ALL: return LC_ALL_MASK;
    default: return 0;
    }
}
} // namespace

LocaleGuard::LocaleGuard(int category, const char* locale) : m_previous(nullptr), m_installed(nullptr)
{
    const int mask = MaskOf(category);
    if (!mask || !locale)
        return;
    // newlocale may modify or free its base, so it gets a duplicate, not the locale in use.
    locale_t base = duplocale(uselocale(static_cast<locale_t>(0)));
    if (!base)
        return;
    locale_t changed = newlocale(mask, locale, base);
    if (!changed)
    {
        freelocale(base); // newlocale leaves its base alone when it fails
        return;
    }
    m_installed = changed;
    m_previous = uselocale(changed);
}

LocaleGuard::~LocaleGuard()
{
    if (!m_installed)
        return;
    // Restore first: a locale must not be freed while the thread still uses it.
    uselocale(static_cast<locale_t>(m_previous));
    freelocale(static_cast<locale_t>(m_installed));
}
