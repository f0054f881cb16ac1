#pragma once
// SPDX-License-Identifier: MIT
// An engine that remembers the mouse: the buttons held, the last position and modifier flags.
#include "scene/koEngine.h"

// Narrows the value towards 0 by the zone and rescales, so that -zone..zone gives 0 and 1
// still gives 1.
void ApplyDeadZone(float zone, float& value);

class koLastMouse : public koEngine
{
public:
    koLastMouse();

    // Button down adds the button to the held ones, button up removes it; then the position and
    // flags become the event's.
    void HandleMouse(MouseEventRecord& event) override;

    // The position scaled to -1..1 across the engine's window (else the scene's first window),
    // y downwards, with a dead zone of 0.07. An axis of a window without size gives 0.
    void NormalizedPosition(float& x, float& y) const;

    int GetButtons() const { return _buttons; }
    int GetX() const { return _x; }
    int GetY() const { return _y; }
    int GetFlags() const { return _flags; }

protected:
    int _buttons = 0;
    int _x = 0;
    int _y = 0;
    int _flags = 0;
};
