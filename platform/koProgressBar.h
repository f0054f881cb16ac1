#pragma once
// SPDX-License-Identifier: MIT
// The progress bar: a child window holding a range and a position, drawn as a filled strip. It
// answers KO_PBM_SETRANGE (lParam: low word minimum, high word maximum; returns the old range
// packed the same way) and KO_PBM_SETPOS (wParam: position, kept inside the range; returns the
// old position). A new position is drawn at once, so the bar moves during long work that does
// not return to the message pump.
#include "platform/koWnd.h"

struct koProgressState
{
    int minimum = 0;
    int maximum = 100;
    int position = 0;
};

// Null when the window cannot be made.
koHWND koCreateProgressBar(koHWND parent, const koRect& rect, int id, unsigned long style);
// False for a window that is not a progress bar.
bool koGetProgressState(koHWND bar, koProgressState& state);
