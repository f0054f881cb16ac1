/*
 * Checks that the transformation converts arrays of longitude and latitude in place, with the same
 * results as GeoToPlane of its model. The first test covers a batch of good points, the second
 * covers points that fail, and how the flags and the return value report them.
 */
#include "geodata/DymaxOCT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

TEST(DymaxOCT, ConvertsAWholeBatchAndKeepsZ)
{
    DymaxOCT oct(nullptr, true);
    EXPECT_EQ(oct.GetSourceCS(), nullptr);
    double x[4] = {0.0, 100.0, -60.0, 179.9};
    double y[4] = {0.0, 45.0, -80.0, 10.0};
    double z[4] = {1.0, 2.0, 3.0, 4.0};
    // The expected values are worked out first, because Transform overwrites x and y.
    double ex[4], ey[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(oct.Model().GeoToPlane(x[i], y[i], ex[i], ey[i]));
    ASSERT_TRUE(oct.Transform(4, x, y, z));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(x[i], ex[i]);
        EXPECT_EQ(y[i], ey[i]);
        EXPECT_EQ(z[i], i + 1.0);
    }
}

TEST(DymaxOCT, FailedPointsAreReportedNotHidden)
{
    DymaxOCT oct(nullptr, true);
    double x[3] = {10.0, std::nan(""), 20.0};
    double y[3] = {10.0, 0.0, 20.0};
    // Starting at -1, neither TRUE nor FALSE, reveals a flag that was never written.
    int ok[3] = {-1, -1, -1};
    EXPECT_TRUE(oct.TransformEx(3, x, y, nullptr, ok));
    EXPECT_EQ(ok[0], TRUE);
    EXPECT_EQ(ok[1], FALSE);
    EXPECT_EQ(ok[2], TRUE);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(y[1], 0.0);
    // The point after the failed one is converted too.
    double ex, ey;
    ASSERT_TRUE(oct.Model().GeoToPlane(20.0, 20.0, ex, ey));
    EXPECT_EQ(x[2], ex);

    // Without per-point flags a partial result is a failure.
    double a[2] = {10.0, std::nan("")};
    double b[2] = {10.0, 0.0};
    EXPECT_FALSE(oct.Transform(2, a, b));
    // With every point failed the call returns false even though flags are given; above, two good
    // points out of three were enough for true.
    double c[1] = {std::nan("")}, d[1] = {0.0};
    int okc = TRUE;
    EXPECT_FALSE(oct.TransformEx(1, c, d, nullptr, &okc));
    EXPECT_EQ(okc, FALSE);

    // The caller owns the clone.
    std::unique_ptr<OGRCoordinateTransformation> clone(oct.Clone());
    ASSERT_NE(dynamic_cast<DymaxOCT*>(clone.get()), nullptr);
    EXPECT_EQ(oct.GetInverse(), nullptr);
}
