#include "platform/koLocale.h"

#include <clocale>
#include <locale.h>

koCNumericLocale::koCNumericLocale() : m_previous(nullptr), m_c(nullptr)
{
    locale_t current = uselocale(static_cast<locale_t>(0));
    locale_t base = duplocale(current);
    locale_t c = base ? newlocale(LC_NUMERIC_MASK, "C", base) : static_cast<locale_t>(0);
    if (!c)
    {
        if (base)
            freelocale(base);
        return;
    }
    m_c = c;
    m_previous = uselocale(c);
}

koCNumericLocale::~koCNumericLocale()
{
    if (!m_c)
        return;
    uselocale(static_cast<locale_t>(m_previous));
    freelocale(static_cast<locale_t>(m_c));
}
