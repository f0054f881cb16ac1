// SPDX-License-Identifier: MIT
#pragma once
// The simulated clock of the terrain scene: once a frame it advances a UtcTime by the real time
// that passed times a speed factor, in whole seconds (the rest is carried to the next frame), and
// hands the new time to its targets, which are koTimeTarget objects, in list order.
#include "scene/koEngine.h"

#include "geodata/UtcTime.h"

class koTimeEngine : public koEngine
{
public:
    // Starts from the current time of the system clock; a start hour other than -1 sets the time
    // of day to (start hour, 0, 0). Speed 0 (the clock stands), no tick yet.
    explicit koTimeEngine(int startHour = -1);

    // Switches the clock on or off. Off, the engine stays in the dispatch lists (the engine tree
    // keeps whatever hangs below it working even when the clock is the engine root): its ticks
    // do nothing and keep the carried fraction and the last real time, so the first tick after
    // switching on counts the real time that passed while off. GetEnabled stays true;
    // IsClockOn tells the state.
    void SetEnabled(bool enabled) override;
    bool IsClockOn() const { return _clockOn; }

    // The per-frame step at the scene's SecondsSinceInit.
    void Tick() override;
    // The per-frame step at the given real time in seconds: the first tick only records the time;
    // then fraction += speed x elapsed, and when it exceeds 1 the whole seconds are added to the
    // time and the targets are told (at most once a tick).
    void TickAt(double now);

    // ApplyTime with the engine's time on every target that is a koTimeTarget, first to last.
    void NotifyTargets();
    // Stores the speed (simulated seconds per real second; 0 stops the clock) and notifies the
    // targets; the time itself does not change.
    void ChangeSpeed(float speed);
    // Copies the time and notifies the targets.
    void JumpToTime(const UtcTime& time);

    const UtcTime& GetTime() const { return _time; }
    float GetSpeed() const { return _speed; }
    double GetFraction() const { return _fraction; }

private:
    double _fraction = 0.0;      // simulated seconds gathered but not yet applied
    float _speed = 0.0f;         // simulated seconds per real second
    double _lastRealTime = -1.0; // real time of the previous tick; -1 before the first
    UtcTime _time;
    bool _clockOn = true;
};
