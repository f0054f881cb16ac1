// SPDX-License-Identifier: MIT
#include "terrain/koFlyer.h"

#include "scene/koScene.h"
#include "scene/koTransform.h"

#include <cmath>

namespace
{
// Moves a transform once per frame from the held mouse buttons and keys. FlyByMouse picks one
// action from the button combination, measures the speed of that move and then hands over to
// FlyByKeyboard, which can also be called alone. Both scale what they do by the frame time, and
// both turn sideways through Yaw, which picks the axis.
const FPoint3 kAxisX(1.0f, 0.0f, 0.0f);
const FPoint3 kAxisY(0.0f, 1.0f, 0.0f);
const FPoint3 kAxisZ(0.0f, 0.0f, 1.0f);

bool IsDown(int code)
{
    return SceneInstance()->IsKeyDown(code);
}
} // namespace

koFlyer::koFlyer(float speed, bool rotatePre) : _speed(speed), _rotatePre(rotatePre) {}

koTransformBase* koFlyer::GetTransformTarget() const
{
    // The cast gives null for a target without a transform part, and the callers stop on that.
    return dynamic_cast<koTransformBase*>(TargetAt(0));
}

void koFlyer::Yaw(koTransformBase* target, float angle) const
{
    if (_rotatePre)
        target->RotatePre(kAxisY, angle);
    else
        target->RotateInPlace(kAxisY, angle);
}

void koFlyer::FlyByMouse(float dt)
{
    koTransformBase* target = GetTransformTarget();
    if (!target)
        return;
    // A frame that took no time (two ticks within the timer's resolution, or a paused clock)
    // moves nothing, and the speed of such a frame is 0 rather than a division by zero.
    if (!(dt > 0.0f))
    {
        _currentSpeed = 0.0f;
        return;
    }

    float mx = 0.0f, my = 0.0f;
    NormalizedPosition(mx, my);
    const FPoint3 before = target->GetTranslation();

    // Other buttons are masked out, so that holding the middle one as well does not defeat the
    // comparisons below.
    const int buttons = _buttons & (MouseEventRecord::Left | MouseEventRecord::Right);
    if (buttons == MouseEventRecord::Left)
    {
        // The mouse above the centre (my < 0) flies forward, along -z.
        if (_forwardBack)
            target->TranslatePre(FPoint3(0.0f, 0.0f, _speedMultiplier * _speed * my * dt));
        // The minus makes a mouse right of the centre turn the view to the right.
        if (_yaw)
            Yaw(target, -mx * dt);
    }
    else if (buttons == MouseEventRecord::Right)
    {
        const float s = _speedMultiplier * _speed;
        if (_panX)
            target->TranslatePre(FPoint3(s * mx * dt, 0.0f, 0.0f));
        if (_panY)
            target->TranslatePre(FPoint3(0.0f, -s * my * dt, 0.0f));
    }
    else if (buttons == (MouseEventRecord::Left | MouseEventRecord::Right))
    {
        // The larger offset decides between pitch and roll. Without rotatePre a mainly sideways
        // offset does nothing here.
        const float a = -my * dt;
        const float b = mx * dt;
        if (std::fabs(a) > std::fabs(b) && _pitch)
            target->RotatePre(kAxisX, a);
        else if (_rotatePre)
            target->RotatePre(kAxisZ, -b);
    }

    const FPoint3 after = target->GetTranslation();
    _currentSpeed = (after - before).Length() / dt;

    FlyByKeyboard(dt);
}

void koFlyer::FlyByKeyboard(float dt)
{
    koTransformBase* target = GetTransformTarget();
    if (!target || !(dt > 0.0f))
        return;

    const float factor = IsDown(KeyShift) ? 5.0f : 1.0f;
    // With speed 10, a frame of 0.05 s and Shift held this is 5 * 10 * 0.05 * 0.2 = 0.5 units.
    const float c = factor * _speed * dt * 0.2f;
    const bool up = IsDown(KeyUp);
    const bool down = IsDown(KeyDown);
    const bool left = IsDown(KeyLeft);
    const bool right = IsDown(KeyRight);

    if (IsDown(KeyControl))
    {
        if ((up || down) && _panY)
            target->TranslatePre(FPoint3(0.0f, down ? -c : c, 0.0f));
        if ((left || right) && _panX)
            target->TranslatePre(FPoint3(left ? -c : c, 0.0f, 0.0f));
    }
    else
    {
        if ((up || down) && _forwardBack)
            target->TranslatePre(FPoint3(0.0f, 0.0f, up ? -c : c));
        if ((left || right) && _yaw)
        {
            // Turns depend on time and Shift but not on the speed: 0.4 radians per second, or 2
            // with Shift.
            const float angle = factor * dt * 0.4f;
            Yaw(target, right ? -angle : angle);
        }
    }

    const bool pageUp = IsDown(KeyPageUp);
    const bool pageDown = IsDown(KeyPageDown);
    if ((pageUp || pageDown) && _pitch)
    {
        const float angle = factor * dt * 0.2f;
        target->RotatePre(kAxisX, pageDown ? -angle : angle);
    }
}
