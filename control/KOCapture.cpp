// SPDX-License-Identifier: MIT
#include "control/KOCapture.h"

#include "control/koControlScene.h"

#include "geodata/DebugLog.h"
#include "scene/MouseEventRecord.h"
#include "scene/koKeyCodes.h"

namespace
{
using Mouse = MouseEventRecord;

// Common path of all the handlers below. Only Shift and Control survive from keyFlags; other bits,
// such as held buttons, are dropped. A left press at (10, 20) with Control held goes out as type
// 1, button 1, flags 2.
void Send(int type, int button, unsigned keyFlags, int x, int y)
{
    int flags = 0;
    if (keyFlags & KO_MK_SHIFT)
        flags |= Mouse::Shift;
    if (keyFlags & KO_MK_CONTROL)
        flags |= Mouse::Control;
    koControlScene::DispatchMouse(type, button, x, y, flags);
}
} // namespace

void KOCapture::OnLButtonDown(unsigned keyFlags, int x, int y)
{
    GlobalLog.Logf("Got OnLButtonDown(%d, %d)\n", x, y);
    Send(Mouse::ButtonDown, Mouse::Left, keyFlags, x, y);
}

void KOCapture::OnMButtonDown(unsigned keyFlags, int x, int y)
{
    Send(Mouse::ButtonDown, Mouse::Middle, keyFlags, x, y);
}

void KOCapture::OnRButtonDown(unsigned keyFlags, int x, int y)
{
    GlobalLog.Logf("Got OnRButtonDown(%d, %d)\n", x, y);
    Send(Mouse::ButtonDown, Mouse::Right, keyFlags, x, y);
}

void KOCapture::OnLButtonUp(unsigned keyFlags, int x, int y)
{
    GlobalLog.Logf("Got OnLButtonUp(%d, %d)\n", x, y);
    Send(Mouse::ButtonUp, Mouse::Left, keyFlags, x, y);
}

void KOCapture::OnMButtonUp(unsigned keyFlags, int x, int y)
{
    Send(Mouse::ButtonUp, Mouse::Middle, keyFlags, x, y);
}

void KOCapture::OnRButtonUp(unsigned keyFlags, int x, int y)
{
    GlobalLog.Logf("Got OnRButtonUp(%d, %d)\n", x, y);
    Send(Mouse::ButtonUp, Mouse::Right, keyFlags, x, y);
}

// A move carries NoButton even during a drag, so a receiver has to remember the preceding
// ButtonDown to know which button is held.
void KOCapture::OnMouseMove(unsigned keyFlags, int x, int y)
{
    Send(Mouse::Move, Mouse::NoButton, keyFlags, x, y);
}

// Three runs of keys are translated by their offset, the rest one by one in the switch. Callers
// must test for -1 before using the result as an index.
int TranslateKeyCode(unsigned vk)
{
    // Works only while both sets of codes are consecutive: KO_VK_NUMPAD0 + 5 becomes
    // koKey::Numpad0 + 5.
    if (vk >= KO_VK_NUMPAD0 && vk <= KO_VK_NUMPAD0 + 9)
        return koKey::Numpad0 + int(vk - KO_VK_NUMPAD0);
    // The keys from Multiply to Divide must stand in the same order in both sets, since only the
    // distance from Multiply is kept.
    if (vk >= KO_VK_MULTIPLY && vk <= KO_VK_DIVIDE)
        return koKey::Multiply + int(vk - KO_VK_MULTIPLY);
    if (vk >= KO_VK_F1 && vk <= KO_VK_F12)
        return koKey::F1 + int(vk - KO_VK_F1);
    switch (vk)
    {
    case KO_VK_LBUTTON: return koKey::LButton;
    case KO_VK_RBUTTON: return koKey::RButton;
    case KO_VK_CANCEL: return koKey::Cancel;
    case KO_VK_MBUTTON: return koKey::MButton;
    case KO_VK_CLEAR: return koKey::Clear;
    case KO_VK_SHIFT: return koKey::Shift;
    case KO_VK_MENU: return koKey::Menu;
    case KO_VK_CONTROL: return koKey::Control;
    case KO_VK_PAUSE: return koKey::Pause;
    case KO_VK_CAPITAL: return koKey::Capital;
    case KO_VK_END: return koKey::End;
    case KO_VK_HOME: return koKey::Home;
    case KO_VK_LEFT: return koKey::Left;
    case KO_VK_UP: return koKey::Up;
    case KO_VK_RIGHT: return koKey::Right;
    case KO_VK_DOWN: return koKey::Down;
    case KO_VK_SELECT: return koKey::Select;
    case KO_VK_PRINT: return koKey::Print;
    case KO_VK_EXECUTE: return koKey::Execute;
    case KO_VK_SNAPSHOT: return koKey::Snapshot;
    case KO_VK_INSERT: return koKey::Insert;
    case KO_VK_HELP: return koKey::Help;
    case KO_VK_NUMLOCK: return koKey::NumLock;
    case KO_VK_SCROLL: return koKey::Scroll;
    case KO_VK_PRIOR: return koKey::PageUp;
    case KO_VK_NEXT: return koKey::PageDown;
    // Letters and the digits of the main keyboard row end here, for example.
    default: return -1;
    }
}
