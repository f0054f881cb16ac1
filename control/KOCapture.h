#pragma once
// SPDX-License-Identifier: MIT
// The control's mouse capture: every mouse message of the control's window becomes a mouse
// event record for the scene's engines. Also the key table from virtual keys to the scene's own
// key codes (301 to 367), which index the control's key-state array.
#include "control/Capture.h"

class KOCapture : public Capture
{
public:
    explicit KOCapture(koHWND window) : Capture(window) {}

    void OnLButtonDown(unsigned keyFlags, int x, int y) override;
    void OnMButtonDown(unsigned keyFlags, int x, int y) override;
    void OnRButtonDown(unsigned keyFlags, int x, int y) override;
    void OnLButtonUp(unsigned keyFlags, int x, int y) override;
    void OnMButtonUp(unsigned keyFlags, int x, int y) override;
    void OnRButtonUp(unsigned keyFlags, int x, int y) override;
    void OnMouseMove(unsigned keyFlags, int x, int y) override;
};

// The scene key code of a virtual key, or -1 for keys the scene has no code for.
int TranslateKeyCode(unsigned virtualKey);
