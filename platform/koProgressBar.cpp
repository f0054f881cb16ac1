// SPDX-License-Identifier: MIT
#include "platform/koProgressBar.h"

#include <algorithm>

namespace
{
// Repaints the whole bar: background first, then the strip inside a one-pixel border.
void Paint(koHWND bar, const koProgressState& s)
{
    koRect r;
    if (!koGetClientRect(bar, r))
        return;
    koFillRect(bar, r, 0x404040);
    const int span = s.maximum - s.minimum;
    // A positive span avoids division by zero; the size test leaves room for the border.
    if (span > 0 && r.Width() > 2 && r.Height() > 2)
    {
        // Width 102, range 0 to 100 and position 25 give a right edge of 1 + 100 * 25 / 100 = 26.
        // Multiplying before dividing keeps the precision.
        koRect fill{1, 1, 1 + (r.Width() - 2) * (s.position - s.minimum) / span, r.bottom - 1};
        koFillRect(bar, fill, 0x3070d0);
    }
}

// The state hangs on the window's user data from create to destroy. Outside that time it is null,
// hence the checks.
koLRESULT ProgressProc(koHWND bar, unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    auto* s = static_cast<koProgressState*>(koGetWindowUserData(bar));
    switch (message)
    {
    case KO_WM_CREATE:
        koSetWindowUserData(bar, new koProgressState);
        return 0;
    case KO_WM_DESTROY:
        delete s;
        koSetWindowUserData(bar, nullptr);
        return 0;
    case KO_PBM_SETRANGE:
        if (s)
        {
            koLRESULT old = koMakeLParam(s->minimum, s->maximum);
            // The cast through int16_t restores the sign: the word 0xFFF6 becomes -10.
            s->minimum = int(int16_t(koLoWord(uintptr_t(lParam))));
            s->maximum = int(int16_t(koHiWord(uintptr_t(lParam))));
            // std::clamp needs ordered bounds, so a range of 10 to 5 pins the position at 10.
            s->position = std::clamp(s->position, s->minimum, std::max(s->minimum, s->maximum));
            return old;
        }
        return 0;
    case KO_PBM_SETPOS:
        if (s)
        {
            koLRESULT old = s->position;
            s->position = std::clamp(int(wParam), s->minimum, std::max(s->minimum, s->maximum));
            // A hidden bar only stores the position.
            if (koIsWindowVisible(bar))
                Paint(bar, *s);
            return old;
        }
        return 0;
    case KO_WM_PAINT:
        koBeginPaint(bar);
        if (s)
            Paint(bar, *s);
        koEndPaint(bar);
        return 0;
    default:
        return koDefWindowProc(bar, message, wParam, lParam);
    }
}
} // namespace

koHWND koCreateProgressBar(koHWND parent, const koRect& rect, int id, unsigned long style)
{
    return koCreateWindow(ProgressProc, parent, rect.left, rect.top, rect.Width(), rect.Height(),
                          style, "", id);
}

bool koGetProgressState(koHWND bar, koProgressState& state)
{
    // Checked before the cast, since another kind of window may keep different user data.
    if (koGetWindowProc(bar) != ProgressProc)
        return false;
    auto* s = static_cast<koProgressState*>(koGetWindowUserData(bar));
    if (!s)
        return false;
    state = *s;
    return true;
}
