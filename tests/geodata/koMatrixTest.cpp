/*
 * Checks the geometry helpers of koMatrix.h against results worked out by hand: rotation and
 * orientation matrices, inverses, quaternions, triangle and plane tests, ray hits, seeded random
 * numbers and integer logarithms. The tests build their own inputs and share no state except the
 * random generator, which the one test that draws from it seeds first. Rotations are mostly judged
 * by where they send a point, and inverses by multiplying back to the identity, so a change of
 * sign or index order shows up as a wrong position.
 */
#include "geodata/koMatrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const float kPi = 3.14159265f;

// The tolerance is absolute and applies to each component on its own. The default of 1e-5 leaves
// room for float rounding at the sizes used here: floats near 31 are about 2e-6 apart.
void ExpectNear(const FPoint3& a, const FPoint3& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void ExpectIdentity(const DMat4x4& m, double tol)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m.m[r][c], r == c ? 1.0 : 0.0, tol) << r << "," << c;
}

// Plain row-by-column product, so an inverse is checked by arithmetic separate from the library's
// own. With column vectors, b acts first and a second.
DMat4x4 Multiply(const DMat4x4& a, const DMat4x4& b)
{
    DMat4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            // The reset is needed because a default DMat4x4 starts as the identity, not as zeros;
            // without it the diagonal cells would come out 1 too large.
            r.m[i][j] = 0;
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
        }
    return r;
}
} // namespace

TEST(koMatrix, RotationAndTransforms)
{
    FMat3x3 rot;
    rot.SetRotation(FPoint3(0, 0, 1), kPi / 2); // counter-clockwise about +z
    FPoint3 out;
    rot.Transform(FPoint3(1, 0, 0), out);
    ExpectNear(out, FPoint3(0, 1, 0));

    FMat4x4 m;
    m.SetRotation(FPoint3(0, 0, 1), kPi / 2);
    // Only the translation may change here. The quarter turn set just before has to survive, since
    // the point check below needs both.
    m.SetTranslation(10, 20, 30);
    m.AddTranslation(FPoint3(1, 1, 1));
    ExpectNear(m.GetTranslation(), FPoint3(11, 21, 31));
    m.TransformPoint(FPoint3(1, 0, 0), out);
    // The turn takes (1, 0, 0) to (0, 1, 0), and the translation (11, 21, 31) then gives (11, 22,
    // 31).
    ExpectNear(out, FPoint3(11, 22, 31));
    // A direction is turned but not moved, so the translation must have no effect.
    m.TransformDirection(FPoint3(1, 0, 0), out);
    ExpectNear(out, FPoint3(0, 1, 0));

    // PreMultiply: this = other * this, so other acts after this.
    FMat4x4 t;
    t.SetTranslation(0, 0, 5);
    FMat4x4 r;
    r.SetRotation(FPoint3(0, 0, 1), kPi / 2);
    t.PreMultiply(r);
    t.TransformPoint(FPoint3(1, 0, 0), out);
    // The shift takes (1, 0, 0) to (1, 0, 5), then the quarter turn about z gives (0, 1, 5).
    ExpectNear(out, FPoint3(0, 1, 5));

    FMat3x3 col;
    col.SetColumn(2, 7, 8, 9);
    // The first index is the row and the second the column, so column 2 fills m[0][2], m[1][2] and
    // m[2][2].
    EXPECT_EQ(col.m[0][2], 7);
    EXPECT_EQ(col.m[2][2], 9);
}

TEST(koMatrix, OrientationTurnsForwardAxis)
{
    struct Case
    {
        const char* name;
        // Need not have unit length: {0, 1, -1} is 1.414 long and comes out as 0.7071 in y and
        // -0.7071 in z.
        FPoint3 dir;
        // When false only the heading counts, so {0, 1, -1} is flattened to {0, 0, -1}.
        bool pitch;
        FPoint3 forward; // where -z ends up
    } cases[] = {
        {"north", {0, 0, -1}, true, {0, 0, -1}},
        {"east", {1, 0, 0}, false, {1, 0, 0}},
        {"south", {0, 0, 1}, false, {0, 0, 1}},
        {"up 45 north", {0, 1, -1}, true, {0, 0.70710678f, -0.70710678f}},
        {"up 45 north, no pitch", {0, 1, -1}, false, {0, 0, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FMat3x3 m;
        m.SetOrientation(c.dir, c.pitch);
        FPoint3 out;
        m.Transform(FPoint3(0, 0, -1), out);
        ExpectNear(out, c.forward);
    }
    FMat3x3 ident;
    // Where -z ends up says nothing about a roll around that axis. Facing along -z must therefore
    // give the identity in all nine cells.
    ident.SetOrientation(FPoint3(0, 0, -1), true);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(ident.m[r][c], r == c ? 1.0f : 0.0f, 1e-6f);
}

// Takes sources of different layout in turn: translation in the last column, translation in the
// bottom row, a scaled rotation with translation, and a matrix with both the column and the row
// filled.
TEST(koMatrix, InverseMethods)
{
    DMat4x4 col;
    // The rest of the matrix is the identity, so the inverse only has to negate the translation.
    col.m[0][3] = 5;
    col.m[1][3] = 6;
    col.m[2][3] = 7;
    DMat4x4 inv;
    ASSERT_TRUE(inv.SetInverse(col));
    EXPECT_DOUBLE_EQ(inv.m[0][3], -5);
    EXPECT_DOUBLE_EQ(inv.m[1][3], -6);
    EXPECT_DOUBLE_EQ(inv.m[2][3], -7);
    ExpectIdentity(Multiply(col, inv), 1e-12);

    DMat4x4 row;
    row.m[3][0] = 5;
    row.m[3][1] = 6;
    row.m[3][2] = 7;
    // inv still holds -5, -6, -7 in its last column from the check above, so the identity test
    // also proves that those cells are written again.
    ASSERT_TRUE(inv.SetInverse(row));
    EXPECT_DOUBLE_EQ(inv.m[3][0], -5);
    EXPECT_DOUBLE_EQ(inv.m[3][1], -6);
    EXPECT_DOUBLE_EQ(inv.m[3][2], -7);
    ExpectIdentity(Multiply(row, inv), 1e-12);

    // Rotation, scale and translation in the column: M * M^-1 = I.
    DMat4x4 affine;
    double a = 0.7;
    // The upper 2x2 block is a rotation by 0.7 radians scaled by 2, and z is scaled by 3. The
    // determinant is 2 * 2 * 3 = 12, so a mere transpose would not invert it.
    affine.m[0][0] = 2 * std::cos(a);
    affine.m[0][1] = -2 * std::sin(a);
    affine.m[1][0] = 2 * std::sin(a);
    affine.m[1][1] = 2 * std::cos(a);
    affine.m[2][2] = 3;
    affine.m[0][3] = 1;
    affine.m[1][3] = -2;
    affine.m[2][3] = 4;
    ASSERT_TRUE(inv.SetInverse(affine));
    ExpectIdentity(Multiply(affine, inv), 1e-12);

    // Projective (bottom row and column both set): Gauss-Jordan, needing pivoting.
    DMat4x4 gen;
    // The first diagonal cell is 0, so elimination cannot start without swapping rows.
    double vals[4][4] = {{0, 2, 1, 3}, {1, 0, 4, 1}, {2, 1, 0, 5}, {1, 3, 2, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            gen.m[r][c] = vals[r][c];
    ASSERT_TRUE(inv.SetInverse(gen));
    ExpectIdentity(Multiply(gen, inv), 1e-12);
    ExpectIdentity(Multiply(inv, gen), 1e-12);
    // Source and destination are the same object here, so the source must not be overwritten while
    // it is still being read. gen stays untouched for the check.
    DMat4x4 self = gen;
    ASSERT_TRUE(self.SetInverse(self)); // in place
    ExpectIdentity(Multiply(gen, self), 1e-12);
}

// A refused inversion returns false and leaves the destination as it was. The marker 42 and the 1
// from the default identity would both be lost if partial results were written.
TEST(koMatrix, SingularSourceLeavesOutputUnchanged)
{
    DMat4x4 tiny;
    tiny.m[0][0] = 1e-13; // det of the 3x3 part 1e-13
    tiny.m[0][3] = 1;
    DMat4x4 out;
    out.m[1][2] = 42;
    EXPECT_FALSE(out.SetInverse(tiny));
    EXPECT_FALSE(out.InvertRowTranslation(tiny));
    EXPECT_EQ(out.m[1][2], 42);
    EXPECT_EQ(out.m[0][0], 1);

    DMat4x4 singular; // rank 3, with a projective row
    for (int c = 0; c < 4; ++c)
    {
        singular.m[0][c] = c + 1;
        singular.m[1][c] = 2 * (c + 1);
    }
    // Row 1 is twice row 0, which makes the matrix singular; this cell makes the bottom row more
    // than 0, 0, 0, 1.
    singular.m[3][0] = 1;
    EXPECT_FALSE(out.InvertGeneral(singular));
    EXPECT_EQ(out.m[1][2], 42);

    DMat3x3 d3;
    // Takes the upper left 3x3 part: m[1][2] is 2 * 3 = 6, and transforming (1, 0, 0) picks out
    // the first column, (1, 2, 0).
    d3.SetFromMat4x4(singular);
    EXPECT_EQ(d3.m[1][2], 6);
    DPoint3 p;
    d3.Transform(DPoint3(1, 0, 0), p);
    EXPECT_EQ(p, DPoint3(1, 2, 0));
}

TEST(koMatrix, QuaternionConversions)
{
    FQuaternion q;
    q.FromRotation(FMat3x3());
    EXPECT_FLOAT_EQ(q.x, 0);
    EXPECT_FLOAT_EQ(q.y, 0);
    EXPECT_FLOAT_EQ(q.z, 0);
    EXPECT_FLOAT_EQ(q.w, 1);
    FMat3x3 back = q.ToMat3x3();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(back.m[r][c], r == c ? 1.0f : 0.0f);

    // Half turn about y: trace -1, the largest-diagonal branch.
    FMat3x3 half;
    half.SetRotation(FPoint3(0, 1, 0), kPi);
    q.FromRotation(half);
    // q and -q are the same rotation, so the sign of y is left open. With trace -1 the w part is 0
    // and cannot serve as a divisor.
    EXPECT_NEAR(std::fabs(q.y), 1.0f, 1e-5f);
    EXPECT_NEAR(q.w, 0.0f, 1e-5f);

    // Round trips through a few general rotations.
    FPoint3 axes[] = {{1, 0, 0}, {0, 0.6f, 0.8f}, {0.48f, 0.6f, 0.64f}};
    // The angle 3.0 gives a trace of 1 + 2 * cos(3), about -0.98, while 0.3 gives about 2.91, so
    // both signs of the trace are met. The three axes have unit length.
    float angles[] = {0.3f, 2.0f, 3.0f, -1.2f};
    for (const FPoint3& axis : axes)
        for (float angle : angles)
        {
            FMat3x3 m;
            m.SetRotation(axis, angle);
            FQuaternion rq;
            rq.FromRotation(m);
            // Compared as matrices, because a quaternion and its negative give the same one.
            FMat3x3 m2 = rq.ToMat3x3();
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(m2.m[r][c], m.m[r][c], 1e-5f);
        }

    FQuaternion fd;
    fd.FromDirection(FPoint3(1, 0, 0));
    FPoint3 out;
    fd.ToMat3x3().Transform(FPoint3(0, 0, -1), out);
    ExpectNear(out, FPoint3(1, 0, 0));
}

TEST(koMatrix, Slerp)
{
    FQuaternion a(0, 0, 0, 1);
    // A quaternion holds the sine and cosine of half the angle, hence kPi / 4 for 90 degrees.
    // Halfway is 45 degrees, which is kPi / 8 in the checks below.
    FQuaternion b(0, std::sin(kPi / 4), 0, std::cos(kPi / 4)); // 90 degrees about y
    FQuaternion r;
    r.Slerp(a, b, 0.5f);
    EXPECT_NEAR(r.y, std::sin(kPi / 8), 1e-6f);
    EXPECT_NEAR(r.w, std::cos(kPi / 8), 1e-6f);
    r.Slerp(a, b, 0.0f);
    EXPECT_NEAR(r.w, 1.0f, 1e-6f);
    r.Slerp(a, b, 1.0f);
    EXPECT_NEAR(r.y, b.y, 1e-6f);

    FQuaternion q(0.1f, 0.2f, 0.3f, 0.927362f);
    // The same rotation with opposite sign, so the dot product is -1. The blend has to flip one
    // end and stay at q for each t, even at t = 1; after the flip the angle is zero, so dividing
    // by its sine would fail.
    FQuaternion neg(-q.x, -q.y, -q.z, -q.w);
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f})
    {
        r.Slerp(q, neg, t);
        EXPECT_NEAR(r.x, q.x, 1e-5f);
        EXPECT_NEAR(r.y, q.y, 1e-5f);
        EXPECT_NEAR(r.z, q.z, 1e-5f);
        EXPECT_NEAR(r.w, q.w, 1e-5f);
    }
}

TEST(koMatrix, InsideTriangle)
{
    struct Case
    {
        const char* name;
        DPoint2 p;
        bool inside;
    } cases[] = {
        {"vertex a", {0, 0}, true},
        {"vertex b", {1, 0}, true},
        {"vertex c", {1, 1}, true},
        {"edge ab", {0.5, 0}, true},
        {"edge bc", {1, 0.5}, true},
        {"edge ca", {0.5, 0.5}, true},
        {"interior", {0.75, 0.25}, true},
        {"outside", {0.2, 0.8}, false},
        {"beyond c on line bc", {1, 5}, false},
        {"before b on line bc", {1, -3}, false},
        {"beyond b on line ab", {2, 0}, false},
        {"beyond a on line ca", {-1, -1}, false},
    };
    // The half of the unit square below its diagonal; (0.2, 0.8) lies above it.
    const DPoint2 a(0, 0), b(1, 0), c(1, 1);
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(InsideTriangle(k.p, a, b, c), k.inside);
        EXPECT_EQ(InsideTriangle(k.p, a, c, b), k.inside); // either winding
        // The border cases use 0, 0.5, 1 and other values a float holds exactly, so they stay on
        // their edges after the cast.
        FPoint2 fp(float(k.p.x), float(k.p.y));
        EXPECT_EQ(InsideTriangle(fp, FPoint2(0, 0), FPoint2(1, 0), FPoint2(1, 1)), k.inside);
    }
    // Degenerate triangle: only its own span counts.
    EXPECT_TRUE(InsideTriangle(DPoint2(1, 1), DPoint2(0, 0), DPoint2(2, 2), DPoint2(2, 2)));
    // (3, 3) is on the line through the corners but past (2, 2), where two of them coincide.
    EXPECT_FALSE(InsideTriangle(DPoint2(3, 3), DPoint2(0, 0), DPoint2(2, 2), DPoint2(2, 2)));
}

TEST(koMatrix, Barycentric)
{
    DPoint3 w;
    // The fourth point is the one to locate, and w.x, w.y and w.z are the weights of the first
    // three in order.
    ASSERT_TRUE(ComputeBarycentric(DPoint2(0, 0), DPoint2(4, 0), DPoint2(0, 4), DPoint2(0, 0), w));
    EXPECT_NEAR(w.x, 1, 1e-12);
    EXPECT_NEAR(w.y, 0, 1e-12);
    EXPECT_NEAR(w.z, 0, 1e-12);
    ASSERT_TRUE(ComputeBarycentric(DPoint2(0, 0), DPoint2(4, 0), DPoint2(0, 4), DPoint2(1, 2), w));
    // For (1, 2) the second corner weighs 1 / 4 and the third 2 / 4; the first takes the remaining
    // 0.25.
    EXPECT_NEAR(w.x, 0.25, 1e-12);
    EXPECT_NEAR(w.y, 0.25, 1e-12);
    EXPECT_NEAR(w.z, 0.5, 1e-12);
    EXPECT_FALSE(ComputeBarycentric(DPoint2(1, 1), DPoint2(1, 1), DPoint2(1, 1), DPoint2(1, 1), w));

    FPoint3 fw;
    ASSERT_TRUE(ComputeBarycentric(FPoint2(0, 0), FPoint2(4, 0), FPoint2(0, 4), FPoint2(4, 0), fw));
    ExpectNear(fw, FPoint3(0, 1, 0));
    // Corners on one line enclose no area, so there is nothing to divide by and the call returns
    // false.
    EXPECT_FALSE(ComputeBarycentric(FPoint2(0, 0), FPoint2(1, 1), FPoint2(2, 2), FPoint2(1, 1), fw));
}

TEST(koMatrix, ThreePlanes)
{
    // A plane is stored as a, b, c, d with a * x + b * y + c * z + d = 0, so d is the negated
    // distance for a unit normal.
    const float px[4] = {1, 0, 0, -1}; // x = 1
    const float py[4] = {0, 1, 0, -2}; // y = 2
    const float pz[4] = {0, 0, 1, 3};  // z = -3
    FPoint3 out;
    ASSERT_TRUE(IntersectThreePlanes(px, py, pz, out));
    ExpectNear(out, FPoint3(1, 2, -3));
    const float tilted[4] = {1, 1, 1, 0}; // x + y + z = 0
    ASSERT_TRUE(IntersectThreePlanes(px, py, tilted, out));
    ExpectNear(out, FPoint3(1, 2, -3));
    // This is the plane x = -2.5. Its normal is twice that of px, so the three planes share no
    // single point.
    const float px2[4] = {2, 0, 0, 5}; // parallel to the first
    EXPECT_FALSE(IntersectThreePlanes(px, px2, pz, out));
}

TEST(koMatrix, RaySphere)
{
    const FPoint3 centre(0, 0, 0);
    struct Case
    {
        const char* name;
        FPoint3 origin, dir;
        // Counts only hits in front of the origin. From inside the sphere that is the exit point
        // alone, and it is reported as the first hit.
        int count;
        FPoint3 hit1, hit2;
    } cases[] = {
        {"through", {-5, 0, 0}, {1, 0, 0}, 2, {-2, 0, 0}, {2, 0, 0}},
        {"from inside", {0, 0, 0}, {0, 1, 0}, 1, {0, 2, 0}, {}},
        {"pointing away", {-5, 0, 0}, {-1, 0, 0}, 0, {}, {}},
        {"miss", {-5, 3, 0}, {1, 0, 0}, 0, {}, {}},
        {"tangent", {-5, 2, 0}, {1, 0, 0}, 1, {0, 2, 0}, {}},
        {"long direction", {-5, 0, 0}, {10, 0, 0}, 2, {-2, 0, 0}, {2, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts at -1 so that a miss has to write 0 itself.
        int count = -1;
        FPoint3 h1, h2;
        EXPECT_EQ(IntersectRaySphere(c.origin, c.dir, centre, 2.0f, count, h1, h2), c.count > 0);
        EXPECT_EQ(count, c.count);
        if (c.count >= 1)
            ExpectNear(h1, c.hit1);
        if (c.count == 2)
            ExpectNear(h2, c.hit2);
    }
}

TEST(koMatrix, RandomHelpersStayInRange)
{
    koRandomSeed(12345);
    float lo = 1e9f, hi = -1e9f, sum = 0;
    const int n = 100000;
    for (int i = 0; i < n; ++i)
    {
        float v = RandomCentered(10.0f);
        ASSERT_GE(v, -5.0f);
        ASSERT_LE(v, 5.0f);
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
        sum += v;
        float u = RandomUpTo(6.2831855f);
        ASSERT_GE(u, 0.0f);
        ASSERT_LE(u, 6.2831855f);
    }
    EXPECT_LT(lo, -4.9f); // spread over the whole range
    EXPECT_GT(hi, 4.9f);
    // Evenly spread values of width 10 deviate by about 2.9, so the mean of 100000 of them strays
    // by about 0.009. The fixed seed makes the outcome repeatable.
    EXPECT_NEAR(sum / n, 0.0f, 0.1f);

    // Reproducible from a seed.
    koRandomSeed(7);
    int first[5];
    for (int& v : first)
        v = koRandom15();
    koRandomSeed(7);
    for (int v : first)
        EXPECT_EQ(koRandom15(), v);
}

TEST(koMatrix, IntLog2)
{
    // The result is rounded down: 1023 lies between 512 and 1024 and gives 9. Zero and negative
    // input give 0.
    struct Case
    {
        int n, expected;
    } cases[] = {{1024, 10}, {1023, 9}, {1, 0}, {2, 1}, {3, 1}, {0, 0}, {-8, 0}, {0x7fffffff, 30}};
    for (const Case& c : cases)
        EXPECT_EQ(IntLog2(c.n), c.expected) << c.n;
}

TEST(InsideTriangle, ADegenerateTriangleHoldsNoPointBeyondItsSpan)
{
    // All three corners on x = 0 (one a denormal hair off it): the sign tests vanish for points far
    // along the line, and only the corners' span can tell.
    const DPoint2 a(0, 0), b(3.5038394500418576e-310, 10), c(0, 1.9026137385463764e-52);
    // b.x times c.y is far below the smallest double and rounds to 0, so the triangle has no
    // computed area. The corners span y from 0 to 10, which leaves -655360 and 11 outside and 5
    // inside.
    EXPECT_FALSE(InsideTriangle(DPoint2(0, -655360), a, b, c));
    EXPECT_FALSE(InsideTriangle(DPoint2(0, 11), a, b, c));
    EXPECT_TRUE(InsideTriangle(DPoint2(0, 5), a, b, c));
    // A real triangle keeps its border points.
    EXPECT_TRUE(InsideTriangle(DPoint2(5, 0), DPoint2(0, 0), DPoint2(10, 0), DPoint2(0, 10)));
    // (5, 5) is on the slanted edge, where x + y = 10; (6, 5) adds up to 11 and is outside.
    EXPECT_TRUE(InsideTriangle(DPoint2(5, 5), DPoint2(0, 0), DPoint2(10, 0), DPoint2(0, 10)));
    EXPECT_FALSE(InsideTriangle(DPoint2(6, 5), DPoint2(0, 0), DPoint2(10, 0), DPoint2(0, 10)));
}
