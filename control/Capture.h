#pragma once
// SPDX-License-Identifier: MIT
// Mouse capture: a window subclass that sees every message of a window before the window's own
// procedure does and turns mouse messages into calls of its handlers. The process-wide
// `CaptureRegistry` maps each hooked window to its capture object. A capture leaves the registry
// and gives the window its previous procedure back when it is deleted, so a window made later
// with a reused handle never reaches a deleted object.
#include "platform/koWnd.h"

#include <map>

class Capture;
typedef std::map<koHWND, Capture*> CaptureMap;
extern CaptureMap CaptureRegistry;

class Capture
{
public:
    // Stores the window and adds the object to CaptureRegistry (not hooked yet).
    explicit Capture(koHWND window);
    virtual ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Installs CaptureDispatchProc as the window's procedure, keeping the previous one.
    void HookWindow();
    bool IsHooked() const { return _hooked; }
    koHWND Window() const { return _window; }
    koWNDPROC PreviousProc() const { return _previousProc; }

    virtual void OnLButtonDown(unsigned keyFlags, int x, int y);
    virtual void OnMButtonDown(unsigned keyFlags, int x, int y);
    virtual void OnRButtonDown(unsigned keyFlags, int x, int y);
    virtual void OnLButtonUp(unsigned keyFlags, int x, int y);
    virtual void OnMButtonUp(unsigned keyFlags, int x, int y);
    virtual void OnRButtonUp(unsigned keyFlags, int x, int y);
    virtual void OnMouseMove(unsigned keyFlags, int x, int y);

protected:
    bool _hooked = false;
    koHWND _window = nullptr;
    koWNDPROC _previousProc = nullptr;
};

koLRESULT CaptureDispatchProc(koHWND window, unsigned message, koWPARAM wParam, koLPARAM lParam);
koLRESULT CaptureWindowProc(Capture* capture, koHWND window, unsigned message, koWPARAM wParam, koLPARAM lParam);
// The logged name of a message (" (WM_PAINT)"), "" for the others.
const char* CaptureMessageName(unsigned message);
