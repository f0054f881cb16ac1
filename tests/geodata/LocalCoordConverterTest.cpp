/*
 * Checks that one converter maps earth coordinates to local ones and back, for degrees, metres and
 * feet. Configure sets the units, the scales and the origin from a rectangle, and the conversions
 * after it depend on that state. Earth x becomes local x, earth y becomes negated local z, and
 * height travels as local y, so signs matter in the expected values. The last test leaves
 * Configure out and pins what the converter gives in its initial state.
 */
#include "geodata/LocalCoordConverter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
DRect2 Rect(double left, double top, double right, double bottom)
{
    DRect2 r;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    return r;
}

DPoint3 Earth(double x, double y, double z)
{
    DPoint3 p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}
} // namespace

TEST(LocalCoordConverter, ScalesByUnits)
{
    // One degree of longitude at the equator on a sphere of radius 6378000, about 111317.0997. The
    // 111317.1015625 in the table is that length rounded to float, about 0.002 more, so the two
    // can't stand in for each other at a relative tolerance of 1e-9.
    const double equator = 6378000.0 * 2.0 * 3.14159265358979323846 / 360.0;
    struct Case
    {
        const char* name;
        int units;
        // In degrees the x scale depends on the middle latitude: top 61 and bottom 59 give 60,
        // whose cosine 0.5 halves the equator length.
        DRect2 extents;
        double scaleX, scaleY;
    } cases[] = {
        {"degrees at the equator", 0, Rect(10, 1, 11, -1), equator, 111317.1015625},
        {"degrees at 60 north", 0, Rect(10, 61, 11, 59), equator / 2.0, 111317.1015625},
        {"metres", 1, Rect(0, 10, 10, 0), 1.0, 1.0},
        {"international feet", 2, Rect(0, 10, 10, 0), 0.3048, 0.3048},
        {"US survey feet", 3, Rect(0, 10, 10, 0), 0.3048006096012192, 0.3048006096012192},
        {"Dymaxion net", 4, Rect(0, 10, 10, 0), 1.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LocalCoordConverter conv;
        conv.Configure(c.units, c.extents);
        EXPECT_EQ(conv.GetUnits(), c.units);
        EXPECT_NEAR(conv.GetScaleX(), c.scaleX, 1e-9 * c.scaleX);
        EXPECT_DOUBLE_EQ(conv.GetScaleY(), c.scaleY);
        EXPECT_EQ(conv.GetOrigin().x, c.extents.left);
        EXPECT_EQ(conv.GetOrigin().y, c.extents.bottom);
    }
    EXPECT_EQ(UnitLengthInMeters(0), 1.0);
    EXPECT_EQ(UnitLengthInMeters(1), 1.0);
    EXPECT_NE(UnitLengthInMeters(2), UnitLengthInMeters(3));
    EXPECT_NEAR(UnitLengthInMeters(2), UnitLengthInMeters(3), 1e-6);
}

TEST(LocalCoordConverter, EarthAndLocalRoundTrip)
{
    LocalCoordConverter conv;
    conv.Configure(1, Rect(1000, 3000, 2000, 2000));

    FPoint3 local;
    // From the origin (1000, 2000), x is 1010 - 1000 = 10 and z is -(2005 - 2000) = -5.
    conv.EarthToLocal(Earth(1010, 2005, 7), local);
    EXPECT_EQ(local.x, 10.0f);
    EXPECT_EQ(local.y, 7.0f);
    EXPECT_EQ(local.z, -5.0f);

    DPoint3 back;
    conv.LocalToEarth(local, back);
    EXPECT_EQ(back.x, 1010.0);
    EXPECT_EQ(back.y, 2005.0);
    EXPECT_EQ(back.z, 7.0);

    float x = 0, z = 0;
    conv.EarthXYToGround(1010, 2005, x, z);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(z, -5.0f);
    DPoint2 ground;
    conv.GroundToEarth(x, z, ground);
    EXPECT_EQ(ground.x, 1010.0);
    EXPECT_EQ(ground.y, 2005.0);

    // Vectors carry no origin.
    DPoint2 offset;
    conv.GroundOffsetToEarth(3.0f, -4.0f, offset);
    EXPECT_EQ(offset.x, 3.0);
    EXPECT_EQ(offset.y, 4.0);
    conv.EarthOffsetToGround(offset, x, z);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(z, -4.0f);

    // Moving the origin keeps the scales.
    conv.PlaceOrigin(DPoint2(1010, 2005));
    conv.EarthToGround(DPoint2(1010, 2005), x, z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(conv.GetScaleX(), 1.0);
}

TEST(LocalCoordConverter, GeographicIsEquirectangularAroundTheCentre)
{
    LocalCoordConverter conv;
    conv.Configure(0, Rect(10.0, 61.0, 12.0, 59.0));
    FPoint3 local;
    // The point lies one degree east and one degree north of the origin (10, 59), so x and z come
    // out as the length of one degree each way.
    conv.EarthToLocal(Earth(11.0, 60.0, 100.0), local);
    EXPECT_NEAR(local.x, LongitudeDegreeLength(60.0), 0.01);
    EXPECT_NEAR(local.z, -111317.1015625, 0.01);
    EXPECT_EQ(local.y, 100.0f);
    DPoint3 back;
    conv.LocalToEarth(local, back);
    EXPECT_NEAR(back.x, 11.0, 1e-6);
    EXPECT_NEAR(back.y, 60.0, 1e-6);
}

TEST(LocalCoordConverter, UnconfiguredGivesFiniteValues)
{
    // The control reports the camera through WorldConverter from the first frame, before any
    // terrain has configured it: every value must stay finite.
    LocalCoordConverter conv;
    EXPECT_EQ(conv.GetUnits(), 0);
    FPoint3 local;
    conv.EarthToLocal(Earth(5, 6, 7), local);
    EXPECT_EQ(local.x, 0.0f);
    EXPECT_EQ(local.z, 0.0f);
    EXPECT_EQ(local.y, 7.0f);

    FPoint3 camera;
    camera.x = 120.0f;
    camera.y = 30.0f;
    camera.z = -50.0f;
    DPoint3 earth;
    // Five and six degrees both came out as 0 above, so a plain division by the scale could give
    // infinity here.
    conv.LocalToEarth(camera, earth);
    EXPECT_TRUE(std::isfinite(earth.x));
    EXPECT_TRUE(std::isfinite(earth.y));
    EXPECT_EQ(earth.z, 30.0);

    DPoint2 p;
    conv.GroundToEarth(1.0f, 1.0f, p);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    conv.GroundOffsetToEarth(1.0f, 1.0f, p);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}
