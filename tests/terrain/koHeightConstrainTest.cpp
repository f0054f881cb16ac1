// SPDX-License-Identifier: MIT
// The height constraint: lifting to the minimum, leaving the camera alone off the terrain or high
// enough, the culture flags, and follow-ground mode.
#include "terrain/koHeightConstrain.h"

#include "FlightTestSupport.h"

#include <gtest/gtest.h>

TEST(koHeightConstrain, LiftsToTheMinimumAboveGroundOnlyOverTheTerrain)
{
    struct Case
    {
        const char* name;
        FPoint3 start;
        float wantY;
        bool clamped;
    };
    // Ground at x = 500 is 70.
    const Case cases[] = {
        {"50 above is lifted to 100 above", FPoint3(500, 120, 500), 170, true},
        {"below the ground is lifted", FPoint3(500, -40, 500), 170, true},
        {"exactly at the minimum counts as clamped", FPoint3(500, 170, 500), 170, true},
        {"150 above is left alone", FPoint3(500, 220, 500), 220, false},
        {"off the terrain is left alone", FPoint3(-5, -40, 500), -40, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SlopeField field;
        ScopedCamera camera;
        camera->SetTranslation(k.start);
        koHeightConstrain constrain(100.0f);
        constrain.AddTarget(camera.get());
        // Starting from true shows that Tick also clears the flag, both when the camera is high
        // enough and when it is off the terrain.
        constrain._wasClamped = true;
        constrain._heightField = &field;
        constrain.Tick();
        EXPECT_FLOAT_EQ(camera->GetTranslation().y, k.wantY);
        EXPECT_FLOAT_EQ(camera->GetTranslation().x, k.start.x);
        EXPECT_FLOAT_EQ(camera->GetTranslation().z, k.start.z);
        // At exactly 70 + 100 = 170 the height does not change, yet the flag is set, so the
        // comparison with the minimum must include equality.
        EXPECT_EQ(constrain._wasClamped, k.clamped);
        EXPECT_EQ(field.lastCultureFlags, 0);
    }
}

TEST(koHeightConstrain, AsksForCultureOnlyWhenIncluded)
{
    SlopeField field;
    ScopedCamera camera;
    // Ground here is 30, so a camera at 500 is far above the minimum of 130. The field must be
    // queried even when no lift follows.
    camera->SetTranslation(FPoint3(100, 500, 100));
    koHeightConstrain constrain(100.0f);
    constrain.AddTarget(camera.get());
    constrain._heightField = &field;
    constrain._includeCulture = true;
    constrain.Tick();
    EXPECT_EQ(field.lastCultureFlags, 3);
}

TEST(koHeightConstrain, FollowGroundKeepsTheFirstHeightAboveGround)
{
    SlopeField field;
    ScopedCamera camera;
    camera->SetTranslation(FPoint3(0, 50, 100)); // ground 20: 30 above
    koHeightConstrain constrain(100.0f);
    constrain.AddTarget(camera.get());
    constrain._heightField = &field;
    constrain._followGround = true;
    constrain.Tick();
    // The first tick stores 50 - 20 = 30 as the offset and leaves the camera where it is. The
    // minimum of 100 plays no part in this mode, or the camera would have risen to 120.
    EXPECT_FLOAT_EQ(constrain._offset, 30.0f);
    EXPECT_FLOAT_EQ(camera->GetTranslation().y, 50.0f);
    camera->SetTranslation(FPoint3(600, 500, 100)); // ground 80
    constrain.Tick();
    // Following lowers the camera as well as raising it: from 500 down to 80 + 30 = 110.
    EXPECT_FLOAT_EQ(camera->GetTranslation().y, 110.0f);
    // Moving the camera to follow the ground does not count as clamping.
    EXPECT_FALSE(constrain._wasClamped);
}

TEST(koHeightConstrain, NothingWithoutHeightFieldOrTarget)
{
    SlopeField field;
    ScopedCamera camera;
    camera->SetTranslation(FPoint3(500, 0, 500));
    koHeightConstrain constrain(100.0f);
    constrain.Tick(); // neither
    constrain.AddTarget(camera.get());
    constrain.Tick(); // no height field
    // With a field set, this camera would have been lifted to 170, so an unchanged 0 shows that
    // the tick did nothing.
    EXPECT_FLOAT_EQ(camera->GetTranslation().y, 0.0f);
    koHeightConstrain noTarget(100.0f);
    noTarget._heightField = &field;
    noTarget.Tick();
    // The first constraint was never given the field, so a query could only come from noTarget.
    // Zero means the target is checked before the ground is looked up.
    EXPECT_EQ(field.queries, 0);
}
