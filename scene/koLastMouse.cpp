// SPDX-License-Identifier: MIT
#include "scene/koLastMouse.h"

#include "scene/koScene.h"
#include "scene/koWindow.h"

// Folds mouse events into the held buttons, last position and flags, and turns that position into
// window-relative coordinates on request. NormalizedPosition scales each axis first and then
// passes it through ApplyDeadZone, so the zone is a share of the half window and not a number of
// pixels.
void ApplyDeadZone(float zone, float& value)
{
    if (value > 0.0f)
    {
        value -= zone;
        if (value < 0.0f)
            value = 0.0f;
    }
    else
    {
        value += zone;
        if (value > 0.0f)
            value = 0.0f;
    }
    // With zone 0.07, 0.535 becomes 0.465 and then 0.5. The zone must stay below 1, or this
    // divides by zero.
    value *= 1.0f / (1.0f - zone);
}

koLastMouse::koLastMouse() = default;

void koLastMouse::HandleMouse(MouseEventRecord& event)
{
    if (event.type == MouseEventRecord::ButtonDown)
        _buttons |= event.button;
    else if (event.type == MouseEventRecord::ButtonUp)
        _buttons &= ~event.button;
    _x = event.x;
    _y = event.y;
    _flags = event.flags;
}

void koLastMouse::NormalizedPosition(float& x, float& y) const
{
    const koWindow* window = _window ? _window : SceneInstance()->GetWindow(0);
    const int width = window ? window->width : 0;
    const int height = window ? window->height : 0;
    // A window is 0 x 0 until its first resize and again while minimised: no position then.
    x = width > 0 ? (float(_x) / float(width) - 0.5f) * 2.0f : 0.0f;
    y = height > 0 ? (float(_y) / float(height) - 0.5f) * 2.0f : 0.0f;
    ApplyDeadZone(0.07f, x);
    ApplyDeadZone(0.07f, y);
}
