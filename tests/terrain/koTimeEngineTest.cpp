// SPDX-License-Identifier: MIT
// The time engine: whole-second steps with the fraction carried, the strict threshold, speed 0
// and negative speeds, switching the clock off and on, a real time of days, and the engine tree
// below a switched-off clock.
#include "terrain/koTimeEngine.h"
#include "terrain/koTimeTarget.h"

#include "scene/koScene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
class TimeRecorder : public koTimeTarget
{
public:
    void ApplyTime(const UtcTime& time) override { seconds.push_back(time.GetSeconds()); }
    std::vector<int64_t> seconds;
};

class CountingEngine : public koEngine
{
public:
    void Tick() override { ++ticks; }
    int ticks = 0;
};

UtcTime Time(const char* text)
{
    UtcTime t;
    EXPECT_TRUE(t.ParseText(text));
    return t;
}

struct TickRun
{
    int64_t advanced;  // simulated seconds added in all
    int notifications; // ApplyTime calls during the ticks
    std::vector<int64_t> steps; // seconds added per notification
};

// Ticks at 'fps' frames a second for 'frames' frames from real time 'start'.
TickRun TickFrames(koTimeEngine& engine, TimeRecorder& recorder, double start, double fps, int frames)
{
    const int64_t before = engine.GetTime().GetSeconds();
    const size_t heard = recorder.seconds.size();
    int64_t previous = before;
    for (int i = 0; i < frames; ++i)
        engine.TickAt(start + i / fps);
    TickRun run{engine.GetTime().GetSeconds() - before, int(recorder.seconds.size() - heard), {}};
    for (size_t i = heard; i < recorder.seconds.size(); ++i)
    {
        run.steps.push_back(recorder.seconds[i] - previous);
        previous = recorder.seconds[i];
    }
    return run;
}
} // namespace

TEST(koTimeEngine, StartHourAndTheCurrentTime)
{
    koTimeEngine keep(-1);
    UtcTime now;
    EXPECT_NEAR(double(keep.GetTime().GetSeconds()), double(now.GetSeconds()), 2.0);
    EXPECT_EQ(keep.GetSpeed(), 0.0f);
    EXPECT_EQ(keep.GetFraction(), 0.0);

    koTimeEngine five(5);
    int h, m, s;
    five.GetTime().GetHourMinuteSecond(h, m, s);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0);
}

TEST(koTimeEngine, SpeedsAtThirtyFramesASecond)
{
    struct Case
    {
        const char* name;
        float speed;
        int frames;         // the first frame only records the real time
        int64_t advanced;   // in all
        int notifications;
    };
    const Case cases[] = {
        {"speed 0: the time stands", 0.0f, 300, 0, 0},
        // about 2 s per frame, once per frame; a drift of a second is the carried rest
        {"speed 60", 60.0f, 31, 60, 30},
        // the fraction must exceed 1: at 0.5 one notification every two real seconds and a bit
        {"speed 0.5", 0.5f, 301, 4, 4},
        {"negative speed never advances", -10.0f, 300, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koTimeEngine engine;
        TimeRecorder recorder;
        engine.AddTarget(&recorder);
        engine.JumpToTime(Time("104 2 21 10 0 0"));
        engine.ChangeSpeed(c.speed);
        ASSERT_EQ(recorder.seconds.size(), 2u); // the jump and the speed change
        const TickRun run = TickFrames(engine, recorder, 100.0, 30.0, c.frames);
        EXPECT_NEAR(double(run.advanced), double(c.advanced), 1.0);
        EXPECT_NEAR(run.notifications, c.notifications, 1);
        for (int64_t step : run.steps)
            EXPECT_GE(step, 1);
        for (int64_t step : run.steps)
        {
            EXPECT_TRUE(c.speed != 60.0f || (step >= 1 && step <= 3)) << step;
            EXPECT_TRUE(c.speed != 0.5f || step == 1) << step;
        }
    }
}

TEST(koTimeEngine, FractionIsCarriedAndMustExceedOne)
{
    koTimeEngine engine;
    TimeRecorder recorder;
    engine.AddTarget(&recorder);
    engine.JumpToTime(Time("104 2 21 10 0 0"));
    const int64_t start = engine.GetTime().GetSeconds();

    engine.ChangeSpeed(2.7f);
    recorder.seconds.clear();
    engine.TickAt(50.0); // first tick: nothing
    EXPECT_EQ(engine.GetTime().GetSeconds(), start);
    engine.TickAt(51.0); // 2.7: two seconds applied, 0.7 kept
    EXPECT_EQ(engine.GetTime().GetSeconds(), start + 2);
    EXPECT_NEAR(engine.GetFraction(), 0.7, 1e-6);
    EXPECT_EQ(recorder.seconds.size(), 1u);

    // Exactly 1.0 gathered is not enough.
    koTimeEngine exact;
    exact.AddTarget(&recorder);
    exact.JumpToTime(Time("104 2 21 10 0 0"));
    exact.ChangeSpeed(1.0f);
    recorder.seconds.clear();
    exact.TickAt(0.0);
    exact.TickAt(1.0);
    EXPECT_EQ(exact.GetTime().GetSeconds(), start);
    EXPECT_TRUE(recorder.seconds.empty());
    exact.TickAt(1.25);
    EXPECT_EQ(exact.GetTime().GetSeconds(), start + 1);
    EXPECT_NEAR(exact.GetFraction(), 0.25, 1e-9);
}

TEST(koTimeEngine, SpeedZeroStillNotifiesOnChange)
{
    koTimeEngine engine;
    TimeRecorder recorder;
    engine.AddTarget(&recorder);
    const int64_t start = engine.GetTime().GetSeconds();
    engine.ChangeSpeed(0.0f);
    ASSERT_EQ(recorder.seconds.size(), 1u);
    EXPECT_EQ(recorder.seconds[0], start);
    for (int i = 0; i < 100; ++i)
        engine.TickAt(i * 10.0);
    EXPECT_EQ(engine.GetTime().GetSeconds(), start);
    EXPECT_EQ(recorder.seconds.size(), 1u);
}

TEST(koTimeEngine, TargetsHearInListOrderAndOthersAreSkipped)
{
    std::vector<int> order;
    class Ordered : public koTimeTarget
    {
    public:
        Ordered(std::vector<int>& o, int id) : _o(o), _id(id) {}
        void ApplyTime(const UtcTime&) override { _o.push_back(_id); }

    private:
        std::vector<int>& _o;
        int _id;
    };
    Ordered first(order, 1), second(order, 2);
    koTarget plain; // not a time target
    koTimeEngine engine;
    engine.AddTarget(&first);
    engine.AddTarget(&plain);
    engine.AddTarget(&second);
    engine.NotifyTargets();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(koTimeEngine, SwitchedOffTimeIsCountedOnReturn)
{
    koTimeEngine engine;
    TimeRecorder recorder;
    engine.AddTarget(&recorder);
    engine.JumpToTime(Time("104 2 21 10 0 0"));
    const int64_t start = engine.GetTime().GetSeconds();
    engine.ChangeSpeed(2.0f);
    engine.TickAt(10.0);
    engine.SetEnabled(false);
    EXPECT_FALSE(engine.IsClockOn());
    for (int i = 11; i < 20; ++i)
        engine.TickAt(i);
    EXPECT_EQ(engine.GetTime().GetSeconds(), start);
    engine.SetEnabled(true);
    engine.TickAt(20.5); // 10.5 real seconds at speed 2
    EXPECT_EQ(engine.GetTime().GetSeconds(), start + 21);
}

// The real time is a double: days after set-up every frame still adds its share.
TEST(koTimeEngine, FramesDaysAfterSetUpStillCount)
{
    koTimeEngine engine;
    TimeRecorder recorder;
    engine.AddTarget(&recorder);
    engine.JumpToTime(Time("104 2 21 10 0 0"));
    engine.ChangeSpeed(45.0f); // 1.5 simulated seconds per frame
    const double start = 12.0 * 24 * 3600; // twelve days: a float's step here is 1/16 s
    const TickRun run = TickFrames(engine, recorder, start, 30.0, 301);
    EXPECT_NEAR(double(run.advanced), 450.0, 1.0);
    EXPECT_EQ(run.notifications, 300);
}

TEST(koTimeEngine, HugeStepsStopAtTheEndOfTheRange)
{
    koTimeEngine engine;
    TimeRecorder recorder;
    engine.AddTarget(&recorder);
    engine.JumpToTime(Time("138 0 1 0 0 0"));
    engine.ChangeSpeed(3.0e38f);
    engine.TickAt(0.0);
    engine.TickAt(1000.0);
    // Nothing past 2038 is representable: the time stays valid.
    int year, month, day;
    engine.GetTime().GetYearMonthDay(year, month, day);
    EXPECT_EQ(year, 2038);
}

// Switched off, the clock must not hide the engines below it when it is the engine root (the
// terrain scene adds it first; the flyer and the height constraint come later).
TEST(koTimeEngine, SwitchedOffClockAsEngineRootKeepsChildrenRunning)
{
    koScene scene; // deletes the engines
    koTimeEngine* clock = new koTimeEngine(-1);
    CountingEngine* flyer = new CountingEngine;
    scene.AddEngine(clock);
    scene.AddEngine(flyer);
    ASSERT_EQ(scene.GetEngineRoot(), clock);
    clock->ChangeSpeed(1000.0f);
    clock->SetEnabled(false);
    const int64_t start = clock->GetTime().GetSeconds();
    scene.TickEngines(scene.GetEngineRoot());
    scene.TickEngines(scene.GetEngineRoot());
    EXPECT_EQ(flyer->ticks, 2);
    EXPECT_EQ(clock->GetTime().GetSeconds(), start);

    koEngineArray list(scene.GetEngineRoot(), true);
    EXPECT_EQ(list.GetSize(), 2);
}
