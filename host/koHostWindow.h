#pragma once
// SPDX-License-Identifier: MIT
// The viewer's top-level window with the control's window inside it, for the command line and
// the script runner alike: the host window keeps the control's window filling it while the
// control is its child (a full-screen control has another parent), and the control's frames are
// counted, one per paint.
#include "platform/koWnd.h"

namespace koHostWindow
{
// A visible top-level window of that size; with quitOnDestroy its destruction ends the message
// loop (koPostQuitMessage). Null when it cannot be made (koPlatformLastError).
koHWND Create(int width, int height, bool quitOnDestroy);
// Follows the control's window from now on (null: none); its paints are counted.
void AttachControl(koHWND control);
// The control's window followed, null when none.
koHWND Control();
// The control's paints counted since the program started.
int Paints();
} // namespace koHostWindow
