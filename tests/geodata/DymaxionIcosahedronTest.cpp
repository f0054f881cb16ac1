/*
 * Checks the mapping from the sphere to the flat net of an unfolded icosahedron. FindFace picks
 * the face and sub-triangle of a unit vector, NetTriangle names the three net points these belong
 * to, and GeoToPlane gives the position in the plane. The tests start from vertices, face centres,
 * blends of vertices and random points, turn them into longitude and latitude where needed, and
 * compare the plane position with the net triangle it should fall in.
 */
#include "geodata/DymaxionIcosahedron.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr double kPi = 3.14159265358979323846;

void LonLatOf(const DPoint3& v, double& lon, double& lat)
{
    // The y axis runs through the poles and longitude grows from +x towards -z: the vector (0, 0,
    // -1) gives latitude 0 and longitude 90. The vector must have length 1 for the arcsine to be
    // right.
    lat = std::asin(v.y) * 180.0 / kPi;
    lon = std::atan2(-v.z, v.x) * 180.0 / kPi;
}

double Cross2(const DPoint2& o, const DPoint2& a, double x, double y)
{
    // Positive when (x, y) lies to the left of the line from o to a, and twice the area of the
    // triangle the three points form.
    return (a.x - o.x) * (y - o.y) - (a.y - o.y) * (x - o.x);
}

// True when (x, y) lies inside the net triangle or within tol of it.
bool InsideNetTriangle(const DymaxionIcosahedron& ico, int p, int q, int r, double x, double y, double tol)
{
    const DPoint2& P = ico.NetPoint(p);
    const DPoint2& Q = ico.NetPoint(q);
    const DPoint2& R = ico.NetPoint(r);
    const double area = Cross2(P, Q, R.x, R.y);
    // The corners may be listed in either direction. Multiplying by the sign of the area makes
    // inside positive for both, so callers need not care about the order.
    const double s = area > 0 ? 1.0 : -1.0;
    // For an edge of length 1 the cross product equals the distance from that edge, so tol is then
    // a plain distance.
    return s * Cross2(P, Q, x, y) >= -tol && s * Cross2(Q, R, x, y) >= -tol && s * Cross2(R, P, x, y) >= -tol;
}

DPoint3 Blend(const DymaxionIcosahedron& ico, int a, int b, int c, double wa, double wb, double wc)
{
    const DPoint3& A = ico.Vertex(a);
    const DPoint3& B = ico.Vertex(b);
    const DPoint3& C = ico.Vertex(c);
    DPoint3 v;
    v.x = wa * A.x + wb * B.x + wc * C.x;
    v.y = wa * A.y + wb * B.y + wc * C.y;
    v.z = wa * A.z + wb * B.z + wc * C.z;
    // The weighted sum lies inside the sphere, so it is scaled back to length 1 before it can
    // stand for a direction.
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    v.x /= n;
    v.y /= n;
    v.z /= n;
    return v;
}
} // namespace

TEST(DymaxionIcosahedron, ModelIsRegular)
{
    DymaxionIcosahedron ico;
    for (int f = 0; f < 20; ++f)
    {
        SCOPED_TRACE(f);
        const DymaxionIcosahedron::Face& face = ico.GetFace(f);
        // Faces are wound outwards and their planes lie inside the sphere.
        EXPECT_GT(face.normal.x * face.centre.x + face.normal.y * face.centre.y + face.normal.z * face.centre.z, 0.99);
        EXPECT_LT(face.offset, 0.0);
        int p, q, r;
        ico.NetTriangle(f, 0, p, q, r);
        const DPoint2& P = ico.NetPoint(p);
        const DPoint2& Q = ico.NetPoint(q);
        EXPECT_NEAR(std::hypot(Q.x - P.x, Q.y - P.y), 1.0, 1e-12);
    }
    // This is the edge of a regular icosahedron inscribed in a sphere of radius 1, 4 / sqrt(10 + 2
    // * sqrt(5)). The net has its own scale, with edges of length 1.
    EXPECT_NEAR(ico.EdgeLength(), 1.0514622242382672, 1e-12);
}

TEST(DymaxionIcosahedron, VerticesMapToNetPoints)
{
    DymaxionIcosahedron ico;
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(i);
        double lon, lat, x, y;
        LonLatOf(ico.Vertex(i), lon, lat);
        ASSERT_TRUE(ico.GeoToPlane(lon, lat, x, y));
        bool onNetPoint = false;
        // The 12 vertices share 27 net points, because unfolding puts some vertices in several
        // places. Any of these places is accepted here.
        for (int n = 0; n < 27; ++n)
            onNetPoint = onNetPoint || (std::fabs(ico.NetPoint(n).x - x) < 1e-9 && std::fabs(ico.NetPoint(n).y - y) < 1e-9);
        EXPECT_TRUE(onNetPoint) << x << ", " << y;
    }
    double lon, lat, x, y;
    LonLatOf(ico.Vertex(0), lon, lat);
    ASSERT_TRUE(ico.GeoToPlane(lon, lat, x, y));
    // Pins one vertex to one definite net point, which the loop above would not notice if it moved
    // to another.
    EXPECT_NEAR(x, ico.NetPoint(17).x, 1e-9);
    EXPECT_NEAR(y, ico.NetPoint(17).y, 1e-9);
}

TEST(DymaxionIcosahedron, FaceCentresMapToCentroids)
{
    DymaxionIcosahedron ico;
    for (int f = 0; f < 20; ++f)
    {
        SCOPED_TRACE(f);
        double lon, lat, x, y;
        LonLatOf(ico.GetFace(f).centre, lon, lat);
        ASSERT_TRUE(ico.GeoToPlane(lon, lat, x, y));
        // At the centre of a split face the sub-triangle is a tie, so either net triangle may
        // take it.
        bool matched = false;
        // All six sub-triangles are tried, and a match with the centroid of any of their net
        // triangles is enough.
        for (int sub = 0; sub < 6; ++sub)
        {
            int p, q, r;
            ico.NetTriangle(f, sub, p, q, r);
            const double cx = (ico.NetPoint(p).x + ico.NetPoint(q).x + ico.NetPoint(r).x) / 3.0;
            const double cy = (ico.NetPoint(p).y + ico.NetPoint(q).y + ico.NetPoint(r).y) / 3.0;
            matched = matched || (std::fabs(cx - x) < 1e-9 && std::fabs(cy - y) < 1e-9);
        }
        EXPECT_TRUE(matched) << x << ", " << y;
    }
}

TEST(DymaxionIcosahedron, SplitFaceLandsOnTwoNetTriangles)
{
    DymaxionIcosahedron ico;
    // Face 8 has the vertices 3, 8, 9. Near the third vertex the point lies in sub-triangle
    // 4 or 5 and goes to (10, 1, 2); near the second it stays on (10, 9, 1).
    struct Case
    {
        const char* name;
        DPoint3 v;
        bool split;
    } cases[] = {
        {"near vertex c", Blend(ico, 3, 8, 9, 0.25, 0.2, 0.55), true},
        {"near vertex b", Blend(ico, 3, 8, 9, 0.25, 0.55, 0.2), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int face, sub;
        ico.FindFace(c.v, face, sub);
        // The net triangles named below belong to face 8 alone, so another face would make the
        // remaining checks meaningless.
        ASSERT_EQ(face, 8);
        EXPECT_EQ(sub == 4 || sub == 5, c.split) << sub;
        double lon, lat, x, y;
        LonLatOf(c.v, lon, lat);
        ASSERT_TRUE(ico.GeoToPlane(lon, lat, x, y));
        if (c.split)
            EXPECT_TRUE(InsideNetTriangle(ico, 10, 1, 2, x, y, 1e-9));
        else
            EXPECT_TRUE(InsideNetTriangle(ico, 10, 9, 1, x, y, 1e-9));
    }
}

TEST(DymaxionIcosahedron, EveryPointLandsInsideItsNetTriangle)
{
    DymaxionIcosahedron ico;
    // A fixed seed repeats the same points on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lonDist(-180.0, 180.0), zDist(-1.0, 1.0);
    for (int i = 0; i < 2000; ++i)
    {
        const double lon = lonDist(rng);
        // Drawing the sine of the latitude evenly spreads the points evenly over the sphere;
        // drawing the latitude itself would crowd them at the poles. A draw of 0.5 gives 30
        // degrees.
        const double lat = std::asin(zDist(rng)) * 180.0 / kPi;
        double x, y;
        ASSERT_TRUE(ico.GeoToPlane(lon, lat, x, y));
        int face, sub, p, q, r;
        // The triangle is looked up separately from GeoToPlane, so the check fails if the two
        // choose differently.
        ico.FindFace(DymaxionIcosahedron::UnitVector(lon, lat), face, sub);
        ico.NetTriangle(face, sub, p, q, r);
        ASSERT_TRUE(InsideNetTriangle(ico, p, q, r, x, y, 1e-9)) << lon << " " << lat;
    }
    double x, y;
    // A longitude that is not a number has no face and must be refused.
    EXPECT_FALSE(ico.GeoToPlane(std::nan(""), 0.0, x, y));
}
