// SPDX-License-Identifier: MIT
#include "host/koHostWindow.h"

#include <cstdint>

namespace
{
koHWND g_control = nullptr;
koWNDPROC g_controlProc = nullptr;
int g_paints = 0;
bool g_quitOnDestroy = false;

koLRESULT HostProc(koHWND w, unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    switch (message)
    {
    case KO_WM_SIZE:
        // The handle may outlive the control's window, hence the koIsWindow test before its parent
        // is asked. The new client size comes packed in lParam, width in the low word: 0x02580320
        // gives 800 by 600.
        if (koIsWindow(g_control) && koGetParent(g_control) == w)
            koMoveWindow(g_control, 0, 0, int(koLoWord(uintptr_t(lParam))), int(koHiWord(uintptr_t(lParam))));
        return 0;
    case KO_WM_DESTROY:
        if (g_quitOnDestroy)
            koPostQuitMessage(0);
        return 0;
    default: return koDefWindowProc(w, message, wParam, lParam);
    }
}

koLRESULT CountPaints(koHWND w, unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    if (message == KO_WM_PAINT)
        ++g_paints;
    // Every message, paints included, goes on to the control's own procedure, so counting leaves
    // its behaviour unchanged.
    return koCallWindowProc(g_controlProc, w, message, wParam, lParam);
}
} // namespace

namespace koHostWindow
{
koHWND Create(int width, int height, bool quitOnDestroy)
{
    // Set before the window exists, so messages sent during creation already see it. All host
    // windows share this flag; the latest call decides.
    g_quitOnDestroy = quitOnDestroy;
    return koCreateWindow(HostProc, nullptr, 0, 0, width, height, KO_WS_VISIBLE, "koview");
}

void AttachControl(koHWND control)
{
    g_control = control;
    g_controlProc = control ? koSetWindowProc(control, CountPaints) : nullptr;
}

koHWND Control()
{
    return g_control;
}

int Paints()
{
    return g_paints;
}
} // namespace koHostWindow
