// SPDX-License-Identifier: MIT
#include "terrain/koDynTerrainGeom.h"

#include "terrain/TerrainTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Heights that make each corner of a cell distinct: h(i, j) = 10 i + j + i j.
float Corner(int i, int j)
{
    // The i * j term keeps the four corners of a cell out of one plane, so the two ways of
    // splitting it give different heights. At the centre of cell (0, 0), one diagonal gives (0 +
    // 12) / 2 = 6 and the other (10 + 1) / 2 = 5.5.
    return 10.0f * i + j + i * j;
}

struct Fixture
{
    // Members are initialised in declaration order, so grid must stay above surface, whose
    // initialiser takes its pointer. Destruction runs the other way, so the grid also outlives the
    // surface.
    std::unique_ptr<koElevationGrid> grid = MakeGrid(4, 4, Corner);
    SurfacePtr surface = MakeSurface(grid.get(), 2.0f);
};
} // namespace

TEST(koDynTerrainGeom, WorldQueriesFollowTheAlternatingDiagonal)
{
    Fixture f;
    koDynTerrainGeom* s = f.surface.get();
    // World frame: x = 10 column, z = -10 row.
    struct Case
    {
        const char* what;
        float x, z;
        bool ok;
        float metres;
    };
    const float h00 = Corner(1, 1), h01 = Corner(1, 2), h11 = Corner(2, 2);
    const float e00 = Corner(0, 0), e10 = Corner(1, 0), e01 = Corner(0, 1), e11 = Corner(1, 1);
    // Each expected height starts at one corner of the triangle and adds the slope along its two
    // edges, weighted by the position in the cell. The point (7, -2) has weights 0.7 east and 0.2
    // north, giving 0 + 0.2 * (12 - 10) + 0.7 * 10 = 7.4. The point less than a step west keeps
    // cell 0 with a weight of -0.3, so its height is extrapolated to -3.3 + 0.1 = -3.2.
    const std::vector<Case> cases = {
        // Cell (0, 0), even: split from P00 to P11.
        {"even, below the diagonal", 7.0f, -2.0f, true, e00 + 0.2f * (e11 - e10) + 0.7f * (e10 - e00)},
        {"even, above the diagonal", 2.0f, -7.0f, true, e00 + 0.2f * (e11 - e01) + 0.7f * (e01 - e00)},
        // Cell (1, 0), odd: split from P10 to P01.
        {"odd, lower triangle", 12.0f, -3.0f, true,
         Corner(1, 0) + 0.3f * (Corner(1, 1) - Corner(1, 0)) + 0.2f * (Corner(2, 0) - Corner(1, 0))},
        {"odd, upper triangle", 18.0f, -7.0f, true,
         Corner(2, 1) + (Corner(2, 0) - Corner(2, 1)) * 0.3f + (Corner(1, 1) - Corner(2, 1)) * 0.2f},
        // Cell (1, 1), even again.
        {"cell (1, 1) centre", 15.0f, -15.0f, true, h00 + 0.5f * (h11 - h01) + 0.5f * (h01 - h00)},
        {"on a post", 10.0f, -10.0f, true, h00},
        {"east edge exactly", 30.0f, -10.0f, true, Corner(3, 1)},
        {"north edge exactly", 10.0f, -30.0f, true, Corner(1, 3)},
        {"beyond the east edge", 30.5f, -10.0f, false, 0.0f},
        {"less than a step west: cell 0", -3.0f, -1.0f, true, e00 - 0.3f * (e11 - e01) + 0.1f * (e01 - e00)},
        {"a step west", -10.5f, -1.0f, false, 0.0f},
        {"south of the grid", 5.0f, 11.0f, false, 0.0f},
        {"far outside", 1e30f, 1e30f, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        for (bool trueElevation : {true, false})
        {
            // Starting at -1 proves that a miss writes 0 to the height and does not leave the
            // caller's value in place.
            float h = -1.0f;
            FPoint3 n;
            const bool ok = s->HeightAtWorldPoint(FPoint3(c.x, 0.0f, c.z), h, trueElevation, 0, &n);
            EXPECT_EQ(ok, c.ok) << c.what;
            // The fixture's exaggeration of 2 applies only when true elevation is not asked for:
            // 7.4 becomes 14.8.
            const float expect = trueElevation ? c.metres : c.metres * 2.0f;
            EXPECT_NEAR(h, expect, 1e-3f) << c.what << " true " << trueElevation;
            float plain = -1.0f;
            EXPECT_EQ(s->HeightAtWorldPoint(FPoint3(c.x, 0.0f, c.z), plain, trueElevation), c.ok) << c.what;
            EXPECT_NEAR(plain, h, 1e-3f) << c.what;
            if (!c.ok)
            {
                // A miss still yields a usable normal, pointing straight up.
                EXPECT_EQ(n.x, 0.0f);
                EXPECT_EQ(n.y, 1.0f);
                EXPECT_EQ(n.z, 0.0f);
            }
            else
                EXPECT_GT(n.y, 0.0f) << c.what;
        }
    }
    // A point that is not a number is off the grid.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float h = 1.0f;
    // Ordered comparisons with NaN are all false, so a range check that only rejects values too
    // low or too high would let this point through.
    EXPECT_FALSE(s->HeightAtWorldPoint(FPoint3(nan, 0.0f, -5.0f), h));
    EXPECT_EQ(h, 0.0f);
}

TEST(koDynTerrainGeom, NormalIsTheDrawnTriangles)
{
    // A plane rising 1 m per 10 m eastwards, exaggerated 2: normal (-0.2, 1, 0) normalised.
    auto grid = MakeGrid(4, 4, [](int i, int) { return (float)i; });
    SurfacePtr s = MakeSurface(grid.get(), 2.0f);
    // At 0.4 of a cell north, these four positions land in all four kinds of triangle: 3 and 7 on
    // either side of the even cell's diagonal, 13 and 18 on either side of the odd cell's.
    for (float x : {3.0f, 7.0f, 13.0f, 18.0f})
    {
        float h;
        FPoint3 n;
        ASSERT_TRUE(s->HeightAtWorldPoint(FPoint3(x, 0.0f, -4.0f), h, false, 0, &n));
        const float len = std::sqrt(0.04f + 1.0f);
        EXPECT_NEAR(n.x, -0.2f / len, 1e-5f);
        EXPECT_NEAR(n.y, 1.0f / len, 1e-5f);
        EXPECT_NEAR(n.z, 0.0f, 1e-5f);
    }
}

TEST(koDynTerrainGeom, EarthQueriesUseOneDiagonal)
{
    Fixture f;
    float h = 0.0f;
    // Cell (0, 0) at u 0.7, v 0.2: below the fixed diagonal from (1, 0) to (0, 1).
    ASSERT_TRUE(f.surface->HeightAtEarthPoint(DPoint2(1007.0, 2002.0), h, true));
    // This is the spot that the world query reads as 7.4, but the other diagonal gives 0 + 0.2 * 1
    // + 0.7 * 10 = 7.2.
    EXPECT_NEAR(h, Corner(0, 0) + 0.2f * (Corner(0, 1) - Corner(0, 0)) + 0.7f * (Corner(1, 0) - Corner(0, 0)), 1e-3f);
    ASSERT_TRUE(f.surface->HeightAtEarthPoint(DPoint2(1017.0, 2008.0), h, false));
    const float v = 0.8f, u = 0.7f;
    // Since u + v = 1.5 exceeds 1, the upper triangle applies and the weights are measured back
    // from corner (2, 1): 23 - 3 * 0.2 - 11 * 0.3 = 19.1, doubled to 38.2 by the exaggeration.
    EXPECT_NEAR(h, 2.0f * (Corner(2, 1) + (Corner(2, 0) - Corner(2, 1)) * (1 - v) + (Corner(1, 1) - Corner(2, 1)) * (1 - u)),
                1e-3f);
    // The last column and row are not inside a cell.
    EXPECT_FALSE(f.surface->HeightAtEarthPoint(DPoint2(1030.0, 2005.0), h));
    // The height held 38.2 from the query before, so a refusal must have cleared it. The world
    // query accepts this same east edge.
    EXPECT_EQ(h, 0.0f);
    EXPECT_FALSE(f.surface->HeightAtEarthPoint(DPoint2(989.0, 2005.0), h));
}

namespace
{
class FixedCulture : public CultureExtension
{
public:
    bool CultureHeightAtWorldPoint(const FPoint3&, float& altitude, bool, int flags) override
    {
        lastFlags = flags;
        // The altitude is written even when the answer is false, so a surface that used it
        // regardless would report 99 instead of the ground.
        altitude = 99.0f;
        return answer;
    }
    bool answer = true;
    int lastFlags = 0;
};
} // namespace

TEST(koDynTerrainGeom, CultureIsAskedFirstWhenFlagged)
{
    Fixture f;
    FixedCulture culture;
    f.surface->SetCulture(&culture);
    float h = 0.0f;
    ASSERT_TRUE(f.surface->HeightAtWorldPoint(FPoint3(5.0f, 0.0f, -5.0f), h, true, 3));
    EXPECT_EQ(h, 99.0f);
    EXPECT_EQ(culture.lastFlags, 3);
    // Without flags, or when the culture has nothing there, the ground answers.
    culture.lastFlags = 0;
    ASSERT_TRUE(f.surface->HeightAtWorldPoint(FPoint3(10.0f, 0.0f, -10.0f), h, true, 0));
    EXPECT_EQ(culture.lastFlags, 0);
    // On a post the ground height is exactly 12, so anything taken from the culture would show as
    // 99.
    EXPECT_EQ(h, Corner(1, 1));
    culture.answer = false;
    ASSERT_TRUE(f.surface->HeightAtWorldPoint(FPoint3(10.0f, 0.0f, -10.0f), h, true, 1));
    EXPECT_EQ(h, Corner(1, 1));
}

TEST(koDynTerrainGeom, OptionsTargetsAndPatches)
{
    Fixture f;
    koDynTerrainGeom* s = f.surface.get();
    EXPECT_EQ(s->GetTriangleTarget(), 20000);
    // Targets below 1000, negative ones included, are raised to 1000, while 30000 passes
    // unchanged.
    for (auto [given, stored] : std::vector<std::pair<int, int>>{{500, 1000}, {1000, 1000}, {-5, 1000}, {30000, 30000}})
    {
        s->SetTriangleTarget(given);
        EXPECT_EQ(s->GetTriangleTarget(), stored) << given;
    }
    s->SetOptions(true, 4, 256);
    EXPECT_TRUE(s->GetTristrips());
    EXPECT_EQ(s->GetPatchTextureSize(), 256);
    // With 4 patches a side, the indices run column by column with the second coordinate reversed:
    // 4 * a + (3 - b). So (0, 0) gives 3, (3, 0) gives 12 + 3 = 15 and (0, 3) gives 0.
    EXPECT_EQ(s->PatchMaterialIndex(0, 0), 3);
    EXPECT_EQ(s->PatchMaterialIndex(3, 0), 15);
    EXPECT_EQ(s->PatchMaterialIndex(0, 3), 0);

    // Lookups and bounds in the grid frame.
    ASSERT_EQ(s->GetXLookup().size(), 4u);
    EXPECT_EQ(s->GetXLookup()[3], 30.0f);
    // Rows run towards negative z, so row 2 at a spacing of 10 lies at -20.
    EXPECT_EQ(s->GetZLookup()[2], -20.0f);
    FBox3 box;
    s->ComputeDynamicBounds(box);
    EXPECT_EQ(box.min.y, 0.0f);
    // The horizontal extent is the count of posts, 4, and not the 30 metres they span. The top is
    // the plain height 42, without the exaggeration.
    EXPECT_EQ(box.max.x, 4.0f);
    EXPECT_EQ(box.max.y, Corner(3, 3));
    EXPECT_EQ(box.max.z, 4.0f);

    EXPECT_FALSE(s->GetDetailEnabled());
    // Without a material, detail stays off whatever the distances given.
    s->SetDetailMaterial(nullptr, 5.0f, 100.0f);
    EXPECT_FALSE(s->GetDetailEnabled());
}
