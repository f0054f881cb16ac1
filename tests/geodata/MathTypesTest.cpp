/*
 * Pins the geometry of the point, line, rectangle and polygon types with small shapes whose
 * answers can be worked out by hand. Lines are filled by PushBack and own their points. The ring
 * tests treat the last point as joined to the first, while PathLength leaves that segment out.
 * Many cases sit on borders, on empty input or on zero area, where the expected result is a
 * convention that can't be read from the geometry.
 */
#include "geodata/MathTypes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
DLine2 MakeLine(std::initializer_list<DPoint2> pts)
{
    DLine2 line;
    for (const DPoint2& p : pts)
        line.PushBack(p);
    return line;
}
} // namespace

TEST(MathTypes, PointDefaultsAndVectorOps)
{
    DPoint3 d;
    EXPECT_EQ(d, DPoint3(0, 0, 0));
    FPoint3 a(1, 0, 0), b(0, 1, 0);
    EXPECT_EQ(a.CrossProduct(b), FPoint3(0, 0, 1));
    EXPECT_EQ(b.CrossProduct(a), FPoint3(0, 0, -1));
    FPoint3 v(3, 0, 4);
    FPoint3& r = v.ScaleToUnitLength();
    EXPECT_EQ(&r, &v);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    FPoint3 zero;
    zero.ScaleToUnitLength();
    // Scaling has no special case for zero length, so a caller that may hold a zero vector has to
    // test for it first.
    EXPECT_FALSE(std::isfinite(zero.x));
}

TEST(MathTypes, LineCopiesAreIndependent)
{
    DLine2 a = MakeLine({{1, 2}, {3, 4}, {5, 6}});
    DLine2 b(a);
    b[0].x = 100;
    EXPECT_EQ(a[0].x, 1);
    DLine2 c;
    // The point already in c shows that assignment replaces the contents: the size becomes 3, not
    // 4.
    c.PushBack({9, 9});
    c = a;
    EXPECT_EQ(c.GetSize(), 3);
    EXPECT_EQ(c[2], DPoint2(5, 6));

    FLine3 f(4);
    EXPECT_EQ(f.GetSize(), 4);
    EXPECT_EQ(f[3], FPoint3(0, 0, 0));
    FLine3 g;
    g = f;
    EXPECT_EQ(g.GetSize(), 4);
}

TEST(MathTypes, PathLengthAndShift)
{
    EXPECT_EQ(MakeLine({}).PathLength(), 0.0);
    EXPECT_EQ(MakeLine({{1, 1}}).PathLength(), 0.0);
    // The segments are 5 and 4 long; the way back to the start would add 3 and give 12.
    DLine2 l = MakeLine({{0, 0}, {3, 4}, {3, 0}});
    EXPECT_DOUBLE_EQ(l.PathLength(), 9.0); // open: no closing segment
    l.Shift({1, -1});
    EXPECT_EQ(l[1], DPoint2(4, 3));

    DLine3 l3;
    l3.PushBack({1, 2, 3});
    // The shift is two-dimensional, so z stays 3.
    l3.Shift({10, 20});
    EXPECT_EQ(l3[0], DPoint3(11, 22, 3));
}

TEST(MathTypes, AreaCentroid)
{
    DLine2 ccw = MakeLine({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
    // Reversing the order flips the sign of the area and of the moments alike, so their quotient
    // is the same centroid.
    DLine2 cw = MakeLine({{0, 0}, {0, 2}, {2, 2}, {2, 0}});
    EXPECT_EQ(ccw.AreaCentroid(), DPoint2(1, 1));
    EXPECT_EQ(cw.AreaCentroid(), DPoint2(1, 1));
    DLine2 tri = MakeLine({{0, 0}, {3, 0}, {0, 3}});
    EXPECT_DOUBLE_EQ(tri.AreaCentroid().x, 1.0);
    EXPECT_DOUBLE_EQ(tri.AreaCentroid().y, 1.0);
    // Zero area: the mean of the points, never NaN.
    DLine2 flat = MakeLine({{0, 0}, {2, 2}, {4, 4}});
    EXPECT_EQ(flat.AreaCentroid(), DPoint2(2, 2));
    EXPECT_EQ(MakeLine({{5, 7}}).AreaCentroid(), DPoint2(5, 7));
    EXPECT_EQ(MakeLine({}).AreaCentroid(), DPoint2(0, 0));
}

TEST(MathTypes, EdgeLengthOfClosedRing)
{
    FLine2 r;
    r.PushBack({0, 0});
    r.PushBack({3, 0});
    r.PushBack({3, 4});
    EXPECT_FLOAT_EQ(r.EdgeLength(0), 3.0f);
    EXPECT_FLOAT_EQ(r.EdgeLength(1), 4.0f);
    EXPECT_FLOAT_EQ(r.EdgeLength(2), 5.0f); // last point back to point 0
}

TEST(MathTypes, RectEnclosesStrictly)
{
    DRect2 rect(0, 10, 10, 0);
    struct Case
    {
        const char* name;
        DPoint2 p;
        bool inside;
    } cases[] = {
        {"centre", {5, 5}, true},      {"left border", {0, 5}, false}, {"right border", {10, 5}, false},
        {"top border", {5, 10}, false}, {"bottom border", {5, 0}, false}, {"outside", {11, 5}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rect.Encloses(MakeLine({c.p})), c.inside);
        DLine3 l3;
        l3.PushBack({c.p.x, c.p.y, 1e6});
        EXPECT_EQ(rect.Encloses(l3), c.inside);
    }
    // No point of an empty line lies outside, so it counts as enclosed, while one outside point, y
    // 11 below, is enough for false.
    EXPECT_TRUE(rect.Encloses(DLine2()));
    EXPECT_FALSE(rect.Encloses(MakeLine({{5, 5}, {5, 11}})));
}

TEST(MathTypes, GrowToIncludeFromStartingExtent)
{
    // The extent starts inside out, left above right and bottom above top, so the first point
    // replaces all four sides. Starting from zeros would wrongly keep 0 in the result.
    DRect2 ext(1e9, -1e9, -1e9, 1e9);
    ext.GrowToInclude(MakeLine({{2, 3}, {-1, 8}}));
    DLine3 l3;
    l3.PushBack({5, -4, 100});
    ext.GrowToInclude(l3);
    EXPECT_EQ(ext.left, -1);
    EXPECT_EQ(ext.right, 5);
    EXPECT_EQ(ext.bottom, -4);
    EXPECT_EQ(ext.top, 8);
}

TEST(MathTypes, PointInRingSquare)
{
    DPoint2 sq[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The left edge counts as outside and the right edge as inside, so a point on the edge between
    // two such squares side by side belongs to one of them, not both.
    struct Case
    {
        const char* name;
        DPoint2 p;
        bool inside;
    } cases[] = {
        {"centre", {0.5, 0.5}, true},
        {"outside right", {1.5, 0.5}, false},
        {"left edge", {0, 0.5}, false},
        {"right edge", {1, 0.5}, true},
        {"below", {0.5, -0.5}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PointInRing(c.p, sq, 4), c.inside);
    }
    EXPECT_FALSE(PointInRing({0.5, 0.5}, sq, 0));
    EXPECT_FALSE(PointInRing({0.5, 0.5}, nullptr, 4));
}

TEST(MathTypes, PointInRingConcave)
{
    // A "U": the notch between x 1..2 above y 1 is outside.
    DPoint2 u[] = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
    EXPECT_TRUE(PointInRing({0.5, 2}, u, 8));
    EXPECT_TRUE(PointInRing({2.5, 2}, u, 8));
    EXPECT_TRUE(PointInRing({1.5, 0.5}, u, 8));
    // At y 2 a ray to the right from x 1.5 meets the edges at x 2 and x 3, an even count, so the
    // point is outside. From x 0.5 it meets three.
    EXPECT_FALSE(PointInRing({1.5, 2}, u, 8));
}

TEST(MathTypes, RingPolygonWithHole)
{
    DRingPolygon2 poly;
    EXPECT_FALSE(poly.Encloses({1, 1}));
    poly.push_back(MakeLine({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    poly.push_back(MakeLine({{4, 4}, {6, 4}, {6, 6}, {4, 6}}));
    poly.push_back(DLine2()); // a hole without storage is skipped
    EXPECT_TRUE(poly.Encloses({1, 1}));
    // The point is within ring 0 but also within the hole, and the hole wins.
    EXPECT_FALSE(poly.Encloses({5, 5}));
    EXPECT_FALSE(poly.Encloses({11, 5}));

    DRingPolygon2 copy = poly;
    copy.Shift({100, 0});
    EXPECT_TRUE(copy.Encloses({101, 1}));
    EXPECT_FALSE(copy.Encloses({1, 1}));
    EXPECT_TRUE(poly.Encloses({1, 1})); // the copy has its own points

    DRingPolygon2 noOuter;
    noOuter.push_back(DLine2());
    EXPECT_FALSE(noOuter.Encloses({0, 0}));
}
