// SPDX-License-Identifier: MIT
#include "control/KOCapture.h"

#include "control/koControlScene.h"

#include "geodata/DebugLog.h"

namespace
{
void Send(int type, int button, unsigned keyFlags, int x, int y)
{
    int flags = 0;
    if (keyFlags & KO_MK_SHIFT)
        flags |= 1;
    if (keyFlags & KO_MK_CONTROL)
        flags |= 2;
    koControlScene::DispatchMouse(type, button, x, y, flags);
}
} // namespace

void KOCapture::OnLButtonDown(unsigned keyFlags, int x, int y)
{
    GlobalLog.Logf("Got OnLButtonDown(%d, %d)\n", x, y);
    Send(1, 1, keyFlags, x, y);
}

void KOCapture::OnMButtonDown(unsigned keyFlags, int x, int y)
{
    Send(1, 4, keyFlags, x, y);
}

void KOCapture::OnRButtonDown(unsigned keyFlags, int x, int y)
{
    GlobalLog.Logf("Got OnRButtonDown(%d, %d)\n", x, y);
    Send(1, 2, keyFlags, x, y);
}

void KOCapture::OnLButtonUp(unsigned keyFlags, int x, int y)
{
    GlobalLog.Logf("Got OnLButtonUp(%d, %d)\n", x, y);
    Send(2, 1, keyFlags, x, y);
}

void KOCapture::OnMButtonUp(unsigned keyFlags, int x, int y)
{
    Send(2, 4, keyFlags, x, y);
}

void KOCapture::OnRButtonUp(unsigned keyFlags, int x, int y)
{
    GlobalLog.Logf("Got OnRButtonUp(%d, %d)\n", x, y);
    Send(2, 2, keyFlags, x, y);
}

void KOCapture::OnMouseMove(unsigned keyFlags, int x, int y)
{
    Send(0, 0, keyFlags, x, y);
}

int TranslateKeyCode(unsigned vk)
{
    if (vk >= KO_VK_NUMPAD0 && vk <= KO_VK_NUMPAD0 + 9)
        return 324 + int(vk - KO_VK_NUMPAD0);
    if (vk >= KO_VK_MULTIPLY && vk <= KO_VK_DIVIDE)
        return 334 + int(vk - KO_VK_MULTIPLY);
    if (vk >= KO_VK_F1 && vk <= KO_VK_F12)
        return 340 + int(vk - KO_VK_F1);
    switch (vk)
    {
    case KO_VK_LBUTTON: return 301;
    case KO_VK_RBUTTON: return 302;
    case KO_VK_CANCEL: return 303;
    case KO_VK_MBUTTON: return 304;
    case KO_VK_CLEAR: return 305;
    case KO_VK_SHIFT: return 306;
    case KO_VK_MENU: return 307;
    case KO_VK_CONTROL: return 308;
    case KO_VK_PAUSE: return 310;
    case KO_VK_CAPITAL: return 311;
    case KO_VK_END: return 312;
    case KO_VK_HOME: return 313;
    case KO_VK_LEFT: return 314;
    case KO_VK_UP: return 315;
    case KO_VK_RIGHT: return 316;
    case KO_VK_DOWN: return 317;
    case KO_VK_SELECT: return 318;
    case KO_VK_PRINT: return 319;
    case KO_VK_EXECUTE: return 320;
    case KO_VK_SNAPSHOT: return 321;
    case KO_VK_INSERT: return 322;
    case KO_VK_HELP: return 323;
    case KO_VK_NUMLOCK: return 364;
    case KO_VK_SCROLL: return 365;
    case KO_VK_PRIOR: return 366;
    case KO_VK_NEXT: return 367;
    default: return -1;
    }
}
