#pragma once
// SPDX-License-Identifier: MIT
// What the window layer asks of a window-system back-end. Internal to platform/.
#include "platform/koWnd.h"

class koWndBackend
{
public:
    virtual ~koWndBackend() = default;
    // Creates the native window (parent 0: top level); 0 on failure.
    virtual unsigned long CreateNative(koHWND window, unsigned long parent, int x, int y, int width,
                                       int height, const char* title) = 0;
    virtual void DestroyNative(unsigned long native) = 0;
    virtual void ShowNative(unsigned long native, bool show, bool topLevel) = 0;
    virtual void MoveNative(unsigned long native, int x, int y, int width, int height) = 0;
    // Puts the native window under another (0: the root) at x, y of it.
    virtual void ReparentNative(unsigned long native, unsigned long parent, int x, int y)
    {
        (void)native;
        (void)parent;
        (void)x;
        (void)y;
    }
    virtual void FocusNative(unsigned long native) = 0;
    virtual bool CursorPos(int& x, int& y) = 0;
    virtual void FillRect(unsigned long native, const koRect& rect, unsigned rgb) = 0;
    // Dispatches every event already received; returns the number of messages sent.
    virtual int ProcessEvents() = 0;
    // Waits until an event arrives or the time passes (milliseconds; negative: no limit).
    virtual void Wait(int timeoutMs) = 0;
    virtual void* NativeDisplay() = 0;
    virtual void Flush() = 0;
};

// The X11 back-end; null when the display cannot be opened.
koWndBackend* koCreateX11Backend(const char* display, bool offscreen);

// Used by back-ends: the window of a native id (null when not ours), and focus changes of the
// application as a whole.
koHWND koWindowFromNative(unsigned long native);
void koApplicationFocusChanged(bool active);
