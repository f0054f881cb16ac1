// SPDX-License-Identifier: MIT
#include "terrain/koTimeEngine.h"

#include "terrain/koTimeTarget.h"

#include "scene/koScene.h"

#include <climits>
#include <cmath>

koTimeEngine::koTimeEngine(int startHour)
{
    if (startHour != -1)
        _time.SetHourMinuteSecond(startHour, 0, 0);
}

void koTimeEngine::SetEnabled(bool enabled)
{
    // The base flag stays set: a disabled engine hides its whole subtree from every dispatch, and
    // the time engine can be the root of the scene's engine tree.
    _clockOn = enabled;
}

void koTimeEngine::Tick()
{
    TickAt(SecondsSinceInit());
}

void koTimeEngine::TickAt(double now)
{
    if (!_clockOn)
        return;
    if (_lastRealTime == -1.0)
        _lastRealTime = now;
    if (_speed == 0.0f)
    {
        _lastRealTime = now;
        return;
    }
    _fraction += _speed * (now - _lastRealTime);
    _lastRealTime = now;
    if (_fraction > 1.0)
    {
        // More than the range of UtcTime holds can only move it to its end.
        const double whole = std::trunc(_fraction);
        const int seconds = whole < double(INT_MAX) ? int(whole) : INT_MAX;
        _time.AddSeconds(seconds);
        NotifyTargets();
        _fraction -= seconds;
    }
}

void koTimeEngine::NotifyTargets()
{
    for (unsigned int i = 0; i < NumTargets(); ++i)
    {
        if (koTimeTarget* target = dynamic_cast<koTimeTarget*>(TargetAt(i)))
            target->ApplyTime(_time);
    }
}

void koTimeEngine::ChangeSpeed(float speed)
{
    _speed = speed;
    NotifyTargets();
}

void koTimeEngine::JumpToTime(const UtcTime& time)
{
    _time = time;
    NotifyTargets();
}
