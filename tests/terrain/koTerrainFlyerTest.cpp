// SPDX-License-Identifier: MIT
// Mouse and key flying: the key table with Shift and opposite pairs, the mouse table with its dead
// zone, a frame without time, the height-based speed, and the flyer followed by the height
// constraint.
#include "terrain/koTerrainFlyer.h"

#include "FlightTestSupport.h"
#include "scene/koWindow.h"
#include "terrain/koHeightConstrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// With the frame time below this makes 100 * 0.03 = 3 units a frame, the figure from which the
// expected distances are derived.
constexpr float kSpeed = 100.0f;
constexpr float kDt = 0.03f;

struct Motion
{
    FPoint3 move;   // translation change
    float heading;  // radians, positive to the left
    float pitch;    // radians, positive up
};

// Only the translation is taken relative to the start. Heading and pitch are read as they stand,
// so a camera that has been turned before the frame would give wrong results.
Motion Measure(koCamera* camera, const FPoint3& start)
{
    return {camera->GetTranslation() - start, Heading(*camera), Pitch(*camera)};
}

// Compares field by field with a small tolerance, since the wanted values are computed in float by
// other steps than the flyer's own. Angles get the tighter limit because the smallest one in the
// tables is 0.006 radians.
void ExpectMotion(const Motion& got, const Motion& want)
{
    EXPECT_NEAR(got.move.x, want.move.x, 1e-4f);
    EXPECT_NEAR(got.move.y, want.move.y, 1e-4f);
    EXPECT_NEAR(got.move.z, want.move.z, 1e-4f);
    EXPECT_NEAR(got.heading, want.heading, 1e-5f);
    EXPECT_NEAR(got.pitch, want.pitch, 1e-5f);
}
} // namespace

// Pins down how keys combine. Opposite keys do not cancel: one of the pair wins, and which one
// depends on the pair and on Control. Up beats Down when flying, Down beats Up when rising or
// sinking, Right beats Left when turning, and Left beats Right when strafing.
TEST(koTerrainFlyer, KeysMoveByTheTableWithShiftAndOppositePairs)
{
    using F = koFlyer;
    // A key moves the camera at a fifth of the flyer's speed: 100 * 0.03 * 0.2 = 0.6. Shift
    // multiplies by five, which gives the 3.0 written out in the table.
    const float c = kSpeed * kDt * 0.2f; // 0.6
    struct Case
    {
        const char* name;
        std::vector<int> keys;
        Motion want;
    };
    // Turning uses a factor of 0.4 and pitching 0.2 radians a second, so Left gives 0.03 * 0.4 =
    // 0.012 and Shift with Right gives -0.06. Forward is -z and a turn to the right is negative.
    const Case cases[] = {
        {"nothing", {}, {FPoint3(0, 0, 0), 0, 0}},
        {"up flies forward", {F::KeyUp}, {FPoint3(0, 0, -c), 0, 0}},
        {"shift up is five times faster", {F::KeyShift, F::KeyUp}, {FPoint3(0, 0, -3.0f), 0, 0}},
        {"down flies back", {F::KeyDown}, {FPoint3(0, 0, c), 0, 0}},
        {"up and down fly forward", {F::KeyUp, F::KeyDown}, {FPoint3(0, 0, -c), 0, 0}},
        {"left turns left", {F::KeyLeft}, {FPoint3(0, 0, 0), kDt * 0.4f, 0}},
        {"left and right turn right", {F::KeyLeft, F::KeyRight}, {FPoint3(0, 0, 0), -kDt * 0.4f, 0}},
        {"shift right turns faster", {F::KeyShift, F::KeyRight}, {FPoint3(0, 0, 0), -5 * kDt * 0.4f, 0}},
        {"control up rises", {F::KeyControl, F::KeyUp}, {FPoint3(0, c, 0), 0, 0}},
        {"control up and down sink", {F::KeyControl, F::KeyUp, F::KeyDown}, {FPoint3(0, -c, 0), 0, 0}},
        {"control right strafes", {F::KeyControl, F::KeyRight}, {FPoint3(c, 0, 0), 0, 0}},
        {"control left and right strafe left", {F::KeyControl, F::KeyLeft, F::KeyRight}, {FPoint3(-c, 0, 0), 0, 0}},
        {"page up pitches up", {F::KeyPageUp}, {FPoint3(0, 0, 0), 0, kDt * 0.2f}},
        {"page up and down pitch down", {F::KeyPageUp, F::KeyPageDown}, {FPoint3(0, 0, 0), 0, -kDt * 0.2f}},
        {"control page down still pitches", {F::KeyControl, F::KeyPageDown}, {FPoint3(0, 0, 0), 0, -kDt * 0.2f}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A new camera and flyer for each case, so that no motion or speed is carried over from
        // the one before.
        ScopedCamera camera;
        camera->SetTranslation(FPoint3(10, 20, 30));
        koTerrainFlyer flyer(kSpeed, false);
        flyer._speedMultiplier = 7.0f; // keys ignore it
        flyer.AddTarget(camera.get());
        HeldKeys held;
        for (int key : k.keys)
            held.Set(key, true);
        flyer.TickFor(kDt);
        ExpectMotion(Measure(camera.get(), FPoint3(10, 20, 30)), k.want);
    }
}

// Checks both the motion and the reported speed. Turning and pitching leave the speed at 0; it is
// the cases that move the camera, forward, back, sideways or up, which report the full 100.
TEST(koTerrainFlyer, MouseFliesByButtonsAndOffsetOutsideTheDeadZone)
{
    using M = MouseEventRecord;
    const float d = kSpeed * kDt; // 3 units at full offset
    struct Case
    {
        const char* name;
        int buttons;
        int x, y; // in a 200 x 100 window
        bool rotatePre;
        Motion want;
        float speed; // current speed after the frame
    };
    // The window's centre is (100, 50), so x = 200 or y = 0 is the full offset. The dead zone case
    // at (106, 53) is 6 of 100 pixels off sideways and 3 of 50 vertically, which is 6 percent of
    // the half size on both axes.
    const Case cases[] = {
        {"no button", 0, 100, 0, false, {FPoint3(0, 0, 0), 0, 0}, 0},
        {"left, mouse at the top flies forward", M::Left, 100, 0, false, {FPoint3(0, 0, -d), 0, 0}, kSpeed},
        {"left, mouse at the bottom flies back", M::Left, 100, 100, false, {FPoint3(0, 0, d), 0, 0}, kSpeed},
        {"left, mouse at the right turns right", M::Left, 200, 50, false, {FPoint3(0, 0, 0), -kDt, 0}, 0},
        {"left inside the dead zone", M::Left, 106, 53, false, {FPoint3(0, 0, 0), 0, 0}, 0},
        {"right, mouse at the right moves right", M::Right, 200, 50, false, {FPoint3(d, 0, 0), 0, 0}, kSpeed},
        {"right, mouse at the top rises", M::Right, 100, 0, false, {FPoint3(0, d, 0), 0, 0}, kSpeed},
        {"both, mouse at the top pitches up", M::Left | M::Right, 100, 0, false, {FPoint3(0, 0, 0), 0, kDt}, 0},
        {"both, sideways without roll", M::Left | M::Right, 200, 50, false, {FPoint3(0, 0, 0), 0, 0}, 0},
        {"left with rotate-pre turns about its own axis", M::Left, 0, 50, true, {FPoint3(0, 0, 0), kDt, 0}, 0},
    };
    koWindow window;
    window.width = 200;
    window.height = 100;
    // No key is held, so the motion comes from the mouse alone.
    HeldKeys noKeys;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ScopedCamera camera;
        koTerrainFlyer flyer(kSpeed, k.rotatePre);
        flyer.SetWindow(&window);
        flyer.AddTarget(camera.get());
        // The case holds a mask of buttons, but a press is sent for one button at a time, so Left
        // | Right becomes two events before the frame runs.
        for (int button : {int(M::Left), int(M::Right)})
        {
            if (k.buttons & button)
            {
                MouseEventRecord down;
                down.type = M::ButtonDown;
                down.button = button;
                down.x = k.x;
                down.y = k.y;
                flyer.HandleMouse(down);
            }
        }
        // Follows the presses with the record's type left at its default. In the case without a
        // button this is the one event that gives the flyer a mouse position.
        MouseEventRecord move;
        move.x = k.x;
        move.y = k.y;
        flyer.HandleMouse(move);
        flyer.TickFor(kDt);
        ExpectMotion(Measure(camera.get(), FPoint3(0, 0, 0)), k.want);
        EXPECT_NEAR(flyer._currentSpeed, k.speed, 1e-2f);
    }
}

TEST(koTerrainFlyer, BothButtonsRollWithRotatePre)
{
    ScopedCamera camera;
    koWindow window;
    window.width = 200;
    window.height = 100;
    // The second argument decides the outcome: with false the same input turns nothing, as the
    // sideways case in the mouse table shows.
    koTerrainFlyer flyer(kSpeed, true);
    flyer.SetWindow(&window);
    flyer.AddTarget(camera.get());
    for (int button : {int(MouseEventRecord::Left), int(MouseEventRecord::Right)})
    {
        MouseEventRecord down;
        down.type = MouseEventRecord::ButtonDown;
        down.button = button;
        // Full offset to the right and none vertically (50 is the middle of 100), so no pitch
        // mixes with the roll.
        down.x = 200;
        down.y = 50;
        flyer.HandleMouse(down);
    }
    HeldKeys noKeys;
    flyer.TickFor(kDt);
    // Mouse to the right: a roll by -0.03 about the camera's z axis tips its x axis downwards.
    FMat4x4 m;
    camera->GetMatrix(m);
    const osg::Matrixf om = ToOsgMatrix(m);
    // Row 0 of an osg matrix is where the x axis ends up, and column 1 is its height: sin(-0.03)
    // is about -0.03.
    EXPECT_NEAR(om(0, 1), std::sin(-kDt), 1e-5f);
    // A roll about the viewing axis must leave the viewing direction alone.
    EXPECT_NEAR(Heading(*camera.get()), 0.0f, 1e-6f);
}

TEST(koTerrainFlyer, AFrameWithoutTimeMovesNothingAndHasSpeedZero)
{
    ScopedCamera camera;
    koWindow window;
    window.width = 200;
    window.height = 100;
    koTerrainFlyer flyer(kSpeed, false);
    flyer.SetWindow(&window);
    flyer.AddTarget(camera.get());
    MouseEventRecord down;
    down.type = MouseEventRecord::ButtonDown;
    down.button = MouseEventRecord::Left;
    down.x = 100;
    down.y = 0;
    flyer.HandleMouse(down);
    HeldKeys held{koFlyer::KeyUp, koFlyer::KeyLeft};
    // A normal frame first, so that there is a speed to be reset. Without it the zero expected
    // below would hold from the start and prove nothing.
    flyer.TickFor(kDt);
    ASSERT_GT(flyer._currentSpeed, 0.0f);
    const FPoint3 before = camera->GetTranslation();
    // A negative time has to behave like zero. Moving by it would fly the camera backwards, and
    // dividing by either would spoil the speed.
    for (float dt : {0.0f, -0.01f})
    {
        flyer.TickFor(dt);
        EXPECT_EQ(flyer._currentSpeed, 0.0f);
        EXPECT_EQ(camera->GetTranslation().z, before.z);
    }
}

TEST(koTerrainFlyer, NothingHappensWithoutATransformTarget)
{
    HeldKeys held{koFlyer::KeyUp};
    koTerrainFlyer flyer(kSpeed, false);
    // The first frame runs with no target at all, the second with one that is not a transform.
    // Both must pass without moving or failing.
    flyer.TickFor(kDt);
    koTarget notATransform;
    flyer.AddTarget(&notATransform);
    flyer.TickFor(kDt);
    EXPECT_EQ(flyer._currentSpeed, 0.0f);
}

TEST(koTerrainFlyer, HeightBasedSpeedFollowsTheHeightAboveGround)
{
    SlopeField field;
    ScopedCamera camera;
    camera->SetTranslation(FPoint3(500, 270, 500)); // ground 70: 200 above it
    koTerrainFlyer flyer(kSpeed, false);
    flyer.AddTarget(camera.get());
    HeldKeys noKeys;
    flyer.TickFor(kDt);
    // The multiplier stays at its neutral 1 although the camera is already high up.
    EXPECT_EQ(flyer._speedMultiplier, 1.0f); // off until switched on
    flyer._heightField = &field;
    flyer._heightBasedSpeed = true;
    flyer.TickFor(kDt);
    EXPECT_NEAR(flyer._speedMultiplier, 3.0f, 1e-5f);
    // The field remembers the culture flags of the last query; the flyer has to ask with none set.
    EXPECT_EQ(field.lastCultureFlags, 0);
    camera->SetTranslation(FPoint3(-10, 270, 500)); // off the terrain: kept
    flyer.TickFor(kDt);
    EXPECT_NEAR(flyer._speedMultiplier, 3.0f, 1e-5f);
}

TEST(koTerrainFlyer, TheConstraintAfterTheFlyerStopsTheDescentAboveGround)
{
    SlopeField field;
    ScopedCamera camera;
    camera->SetTranslation(FPoint3(500, 175, 500)); // 105 above the ground at 70
    // Flying down by the keys for frames of 0.1 s: the constraint stops the camera at 100 above.
    auto flyer = std::make_unique<koTerrainFlyer>(50.0f, false);
    auto constrain = std::make_unique<koHeightConstrain>(100.0f);
    flyer->AddTarget(camera.get());
    constrain->AddTarget(camera.get());
    constrain->_heightField = &field;
    // Control with Down sinks by 50 * 0.1 * 0.2 = 1 a frame. Ten frames would take the camera from
    // 175 to 165, but the limit of 70 + 100 = 170 is reached after five.
    HeldKeys held{koFlyer::KeyControl, koFlyer::KeyDown};
    for (int frame = 0; frame < 10; ++frame)
    {
        flyer->TickFor(0.1f); // 1 unit down a frame
        // Has to run after the flyer in the same frame. The other way round, the last frame would
        // end one unit too low, at 169.
        constrain->Tick();
    }
    EXPECT_NEAR(camera->GetTranslation().y, 170.0f, 1e-3f);
    // Still set after the last frame, because that frame too went below the limit and was brought
    // back.
    EXPECT_TRUE(constrain->_wasClamped);
}
