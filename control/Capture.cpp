// SPDX-License-Identifier: MIT
#include "control/Capture.h"

#include "geodata/DebugLog.h"

#include <cstdint>

// A second capture for the same window takes over the registry entry of the first.
Capture::Capture(koHWND window) : _window(window)
{
    CaptureRegistry[window] = this;
}

Capture::~Capture()
{
    // The entry is erased only if it still points here, since a later capture of the same window
    // may have replaced it.
    auto it = CaptureRegistry.find(_window);
    if (it != CaptureRegistry.end() && it->second == this)
        CaptureRegistry.erase(it);
    // The previous procedure goes back only while ours is still the installed one; otherwise a
    // subclass added later would be cut off.
    if (_hooked && koIsWindow(_window) && koGetWindowProc(_window) == &CaptureDispatchProc)
        koSetWindowProc(_window, _previousProc);
}

// Call this once per object: a second call would store CaptureDispatchProc as its own previous
// procedure, and each message would then go round without end.
void Capture::HookWindow()
{
    _previousProc = koSetWindowProc(_window, &CaptureDispatchProc);
    _hooked = true;
}

// The handlers do nothing by default, so a derived class overrides just those it needs.
void Capture::OnLButtonDown(unsigned, int, int) {}
void Capture::OnMButtonDown(unsigned, int, int) {}
void Capture::OnRButtonDown(unsigned, int, int) {}
void Capture::OnLButtonUp(unsigned, int, int) {}
void Capture::OnMButtonUp(unsigned, int, int) {}
void Capture::OnRButtonUp(unsigned, int, int) {}
void Capture::OnMouseMove(unsigned, int, int) {}

// The leading space and the brackets let the name follow the number in the log line directly, and
// an unnamed message adds nothing.
const char* CaptureMessageName(unsigned message)
{
    switch (message)
    {
    case KO_WM_MOVE: return " (WM_MOVE)";
    case KO_WM_SIZE: return " (WM_SIZE)";
    case KO_WM_SETFOCUS: return " (WM_SETFOCUS)";
    case KO_WM_PAINT: return " (WM_PAINT)";
    case KO_WM_ERASEBKGND: return " (WM_ERASEBKGND)";
    case KO_WM_SHOWWINDOW: return " (WM_SHOWWINDOW)";
    case KO_WM_SETCURSOR: return " (WM_SETCURSOR)";
    case KO_WM_WINDOWPOSCHANGING: return " (WM_WINDOWPOSCHANGING)";
    case KO_WM_WINDOWPOSCHANGED: return " (WM_WINDOWPOSCHANGED)";
    case KO_WM_NCHITTEST: return " (WM_NCHITTEST)";
    case KO_WM_NCPAINT: return " (WM_NCPAINT)";
    case KO_WM_TIMER: return " (WM_TIMER)";
    case KO_WM_MOUSEMOVE: return " (WM_MOUSEMOVE)";
    case KO_WM_LBUTTONDOWN: return " (WM_LBUTTONDOWN)";
    case KO_WM_LBUTTONUP: return " (WM_LBUTTONUP)";
    case KO_WM_IME_SETCONTEXT: return " (WM_IME_SETCONTEXT)";
    default: return "";
    }
}

// The procedure receives only a handle, so the registry supplies the object; a window without an
// entry gets the default handling.
koLRESULT CaptureDispatchProc(koHWND window, unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    auto it = CaptureRegistry.find(window);
    if (it == CaptureRegistry.end())
        return koDefWindowProc(window, message, wParam, lParam);
    return CaptureWindowProc(it->second, window, message, wParam, lParam);
}

koLRESULT CaptureWindowProc(Capture* capture, koHWND window, unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    // One line per message, several per frame: the log file only.
    GlobalLog.Detailf("Capture sees %3d (0x%04x)%s\n", message, message, CaptureMessageName(message));

    int x = int(koLoWord(uintptr_t(lParam)));
    int y = int(koHiWord(uintptr_t(lParam)));
    // For a move, a low word of 65534 becomes x = -2, while 5 stays 5.
    if (message == KO_WM_MOUSEMOVE)
    {
        // A word from 32768 up is a negative coordinate (the pointer left or above the window).
        if (x >= 32768)
            x -= 65536;
        if (y >= 32768)
            y -= 65536;
    }
    const unsigned flags = unsigned(wParam);
    switch (message)
    {
    case KO_WM_LBUTTONDOWN: capture->OnLButtonDown(flags, x, y); break;
    case KO_WM_MBUTTONDOWN: capture->OnMButtonDown(flags, x, y); break;
    case KO_WM_RBUTTONDOWN: capture->OnRButtonDown(flags, x, y); break;
    case KO_WM_LBUTTONUP: capture->OnLButtonUp(flags, x, y); break;
    case KO_WM_MBUTTONUP: capture->OnMButtonUp(flags, x, y); break;
    case KO_WM_RBUTTONUP: capture->OnRButtonUp(flags, x, y); break;
    case KO_WM_MOUSEMOVE: capture->OnMouseMove(flags, x, y); break;
    default: break;
    }
    // The capture may be deleted by the procedure below (WM_DESTROY): read what is needed first.
    koWNDPROC previous = capture->PreviousProc();
    // The message goes on unchanged whatever the handlers did, so they can watch mouse input but
    // not hold it back.
    return koCallWindowProc(previous, window, message, wParam, lParam);
}
