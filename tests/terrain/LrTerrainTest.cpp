// SPDX-License-Identifier: MIT
#include "terrain/LrTerrain.h"

#include "geodata/koElevationGrid.h"
#include "lodkit/ministub.h"
#include "platform/koGLContext.h"
#include "scene/koCamera.h"
#include "scene/koMaterial.h"

#include "TerrainTestSupport.h"

#include <gtest/gtest.h>
#include <osg/GL>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// The two slopes differ so that swapped indices show: post (3, 5) is 45 m, post (5, 3) is 59 m.
float Sloped(int i, int j)
{
    return 10.0f * i + 3.0f * j;
}

// Rolling hills with detail at every scale, so that the kit refines unevenly.
float Hills(int i, int j)
{
    double h = 0.0, amplitude = 300.0, frequency = 0.02;
    // Amplitudes halve from 300 to 9.375 and add up to about 591, so with the 400 added at the end
    // no height can fall below about -191 m.
    for (int octave = 0; octave < 6; ++octave)
    {
        h += amplitude * std::sin(i * frequency + octave * 1.7) * std::cos(j * frequency * 1.3 - octave * 0.9);
        amplitude *= 0.5;
        frequency *= 2.0;
    }
    return (float)h + 400.0f;
}

// Records the kit's fans instead of drawing them.
class CapturingLrTerrain : public LrTerrain
{
public:
    struct Fan
    {
        std::vector<FPoint3> vertices;
        // The patch in force when the fan was drawn; -1 means that no patch texture had been
        // applied yet.
        int patchA = -1, patchB = -1;
    };
    std::vector<Fan> fans;
    // The patch named by the latest ApplyBlockTexture call, copied into each fan that follows.
    int patchA = -1, patchB = -1;
    int patchSwitches = 0;

    // Counts DrawFans calls over the whole life of the surface; clearing fans does not reset it.
    int batches = 0;

protected:
    // Protected, so tests cannot delete a surface directly or put one on the stack; they hold it
    // in the owning pointers of the test support.
    ~CapturingLrTerrain() override = default;
    // Copies the vertices out of the batch, so that tests can inspect them after the frame. first
    // and count are in vertices while the array holds three floats for each, hence the factor 3:
    // vertex 5 starts at float 15.
    void DrawFans(const FanBatch& batch) override
    {
        ++batches;
        for (int k = 0; k < batch.fans; ++k)
        {
            fans.emplace_back();
            fans.back().patchA = patchA;
            fans.back().patchB = patchB;
            for (int v = batch.first[k]; v < batch.first[k] + batch.count[k]; ++v)
                fans.back().vertices.push_back(
                    FPoint3(batch.vertices[3 * v], batch.vertices[3 * v + 1], batch.vertices[3 * v + 2]));
        }
    }
    // Stands in for binding a texture. The patch recorded for a fan is right only because the
    // surface makes this call before it draws the fans of that patch.
    void ApplyBlockTexture(int a, int b) override
    {
        patchA = a;
        patchB = b;
        ++patchSwitches;
    }
};

// A fan of n vertices makes n - 2 triangles, so 5 vertices count as 3. Every fan must have at
// least 3 vertices for the sum to hold.
int CountTriangles(const std::vector<CapturingLrTerrain::Fan>& fans)
{
    int n = 0;
    for (const auto& fan : fans)
        n += (int)fan.vertices.size() - 2;
    return n;
}

// A view from beyond the south-west corner, high above every height, over the whole grid
// (world frame: x east, z = -north).
void ViewOverGrid(LrTerrain& s, float columns, float step = 10.0f)
{
    // 17 posts at 10 m give w = 160, which puts the eye at (-48, 5128, 48) and the target at (80,
    // 0, -80). Positive z is south of the grid.
    const float w = (columns - 1) * step;
    const FPoint3 eye(-0.3f * w, 0.8f * w + 5000.0f, 0.3f * w);
    const FPoint3 target(0.5f * w, 0.0f, -0.5f * w);
    // Left at its full length: SetView is given a direction that is not normalised.
    FPoint3 d(target.x - eye.x, target.y - eye.y, target.z - eye.z);
    // The far distance grows with the grid; for 17 posts it is 16000, well beyond the eye height
    // of 5128.
    s.SetView(eye, d, FPoint3(0.0f, 1.0f, 0.0f), 50.0f, 4.0f / 3.0f, 1.0f, 100.0f * w);
}

} // namespace

// Code 2 refuses a grid that is not square and code 3 a side that does not suit the kit. Two posts
// are 2^0 + 1 and still get code 3, whereas KwTerrain accepts them.
TEST(LrTerrain, InitialisationCodesAndExaggeration)
{
    struct Case
    {
        const char* what;
        int columns, rows;
        float exaggeration;
        int code;
        // relative is the kept exaggeration as a share of the maximum of 10: 2.5 gives 0.25, and
        // 25 is cut to 10 and gives 1. Neither is checked in rows with an error code.
        float kept, relative;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"1025 square", 1025, 1025, 1.0f, 0, 1.0f, 0.1f},
        {"not 2^n + 1", 1000, 1000, 1.0f, 3, 0.0f, 0.0f},
        {"not square", 1025, 513, 1.0f, 2, 0.0f, 0.0f},
        {"two posts", 2, 2, 1.0f, 3, 0.0f, 0.0f},
        {"above the maximum", 33, 33, 25.0f, 0, 10.0f, 1.0f},
        {"within", 33, 33, 2.5f, 0, 2.5f, 0.25f},
        {"zero", 33, 33, 0.0f, 0, 1e-3f, 1e-4f},
        {"negative", 33, 33, -2.0f, 0, 1e-3f, 1e-4f},
        {"not a number", 33, 33, nan, 0, 1e-3f, 1e-4f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto grid = MakeGrid(c.columns, c.rows, [](int, int) { return 5.0f; });
        int code = -1;
        auto s = MakeSurface<CapturingLrTerrain>(grid.get(), c.exaggeration, &code);
        EXPECT_EQ(code, c.code);
        if (c.code != 0)
            continue;
        EXPECT_FLOAT_EQ(s->GetVerticalExag(), c.kept);
        EXPECT_FLOAT_EQ(s->GetRelativeScale(), c.relative);
        // No frame has been drawn yet, and -1 tells that apart from a frame with no triangles.
        EXPECT_EQ(s->GetTriangleCount(), -1);
        // The division drops the odd post: 1025 / 4 = 256 and 33 / 4 = 8 grid steps to a patch.
        EXPECT_EQ(s->GetPatchBlockSize(), c.columns / 4);
        // True-elevation queries stay finite at the smallest exaggeration.
        EXPECT_NEAR(s->HeightAtGridPoint(1, 1, true), 5.0f, 1e-3f);
    }
}

TEST(LrTerrain, SetVerticalExagKeepsTheKitScaleWithinRange)
{
    auto grid = MakeGrid(17, 17, Sloped);
    auto s = MakeSurface<CapturingLrTerrain>(grid.get(), 2.0f);
    // The order matters: 4 comes last, after both limits have been hit, to show that a limited
    // value does not hold back a later valid one.
    for (float e : {-1.0f, 0.0f, 40.0f, 4.0f})
    {
        s->SetVerticalExag(e);
        const float kept = e < 1e-3f ? 1e-3f : (e > 10.0f ? 10.0f : e);
        EXPECT_FLOAT_EQ(s->GetVerticalExag(), kept);
        // A relative tolerance with a small floor: post (4, 2) is 46 m, which at an exaggeration
        // of 1e-3 is only 0.046, so a fixed millimetre would test little.
        EXPECT_NEAR(s->HeightAtGridPoint(4, 2, false), Sloped(4, 2) * kept, 1e-3f * Sloped(4, 2) * kept + 1e-4f);
        EXPECT_NEAR(s->HeightAtGridPoint(4, 2, true), Sloped(4, 2), 1e-2f);
    }
}

TEST(LrTerrain, PostsAreGridPostsCountedFromTheSouthForBothKinds)
{
    for (bool floatPosts : {true, false})
    {
        SCOPED_TRACE(floatPosts ? "float posts" : "16-bit posts");
        auto grid = MakeGrid(17, 17, Sloped, 10.0, floatPosts);
        auto s = MakeSurface<CapturingLrTerrain>(grid.get(), 2.0f);
        ASSERT_TRUE(s->HasKitTerrain());
        EXPECT_EQ(s->IsFloatGrid(), floatPosts);
        // The grid may go once the surface is built.
        grid.reset();
        EXPECT_FLOAT_EQ(s->HeightAtGridPoint(0, 0, true), Sloped(0, 0));
        // Both edges and one inner post in each direction; the inner indices 3 and 5 differ so
        // that an exchange of columns and rows cannot pass.
        for (int i : {0, 3, 16})
            for (int j : {0, 5, 16})
            {
                EXPECT_NEAR(s->HeightAtGridPoint(i, j, true), Sloped(i, j), 1e-3f) << i << "," << j;
                EXPECT_NEAR(s->HeightAtGridPoint(i, j, false), 2.0f * Sloped(i, j), 1e-3f) << i << "," << j;
                FPoint3 p;
                s->GridPointToWorld(i, j, p, true);
                // Columns run east along x, and rows run north along negative z: post (3, 5) lies
                // at (30, 45, -50).
                EXPECT_FLOAT_EQ(p.x, 10.0f * i);
                EXPECT_FLOAT_EQ(p.z, -10.0f * j);
                EXPECT_NEAR(p.y, Sloped(i, j), 1e-3f);
            }
        // Off the grid.
        EXPECT_EQ(s->HeightAtGridPoint(-1, 0), 0.0f);
        EXPECT_EQ(s->HeightAtGridPoint(0, 17), 0.0f);
        // Starts at (1, 1, 1) so that the checks prove every coordinate is overwritten for a post
        // off the grid: x and z with 0, y with the no-data value.
        FPoint3 p(1, 1, 1);
        s->GridPointToWorld(17, 0, p);
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, -32768.0f);
        EXPECT_EQ(p.z, 0.0f);
        // The world query of the base answers the kit's heights.
        float h = 0.0f;
        // x = 30, z = -50 is post (3, 5), whose true height is 3 * 10 + 5 * 3 = 45 m.
        EXPECT_TRUE(s->HeightAtWorldPoint(FPoint3(30.0f, 0.0f, -50.0f), h, true));
        EXPECT_NEAR(h, Sloped(3, 5), 1e-3f);
    }
}

TEST(LrTerrain, SixteenBitPostsKeepTheirVerticalScale)
{
    // Stored decimetres: 100.3, 100.6 and 100.9 m in turn, on bumps that make the kit refine.
    auto decimetres = [](int i, int j) { return (short)(1003 + 3 * ((i + 2 * j) % 3) + 200 * ((7 * i + 13 * j) % 5)); };
    auto metres = [&](int i, int j) { return (float)decimetres(i, j) * 0.1f; };
    auto grid = MakeGrid(17, 17, metres, 10.0, false, 0.1f);
    ASSERT_FALSE(grid->IsFloatMode());
    // Writes the stored integers directly, so no conversion from metres can round them. The posts
    // are kept column by column: (4, 6) is at 4 * 17 + 6 = 74.
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            grid->GetShortPosts()[i * 17 + j] = decimetres(i, j);
    // The direct writes bypass StoreValue, so the height range has to be taken again before the
    // surface is built.
    grid->RescanHeightRange();
    ASSERT_FLOAT_EQ(grid->ValueAt(0, 0), 100.3f);
    auto s = MakeSurface<CapturingLrTerrain>(grid.get(), 2.0f);
    grid.reset();
    ASSERT_TRUE(s->HasKitTerrain());
    EXPECT_FALSE(s->IsFloatGrid());
    EXPECT_FLOAT_EQ(s->GetHeightUnit(), 0.1f);
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
        {
            // A scale lost on the way would be far outside the tolerance: 100.3 m cut to whole
            // metres is already 0.3 off.
            EXPECT_NEAR(s->HeightAtGridPoint(i, j, true), metres(i, j), 1e-3f) << i << "," << j;
            EXPECT_NEAR(s->HeightAtGridPoint(i, j, false), 2.0f * metres(i, j), 2e-3f) << i << "," << j;
        }
    // Edits keep the decimetres too.
    s->SetHeightAtGridPoint(4, 6, 123.4f, true);
    EXPECT_NEAR(s->HeightAtGridPoint(4, 6, true), 123.4f, 1e-3f);
    // Puts the original 120.6 m back, because the drawn vertices are compared with metres() at
    // every post below.
    s->SetHeightAtGridPoint(4, 6, metres(4, 6), true);
    // Drawn in metres: every vertex at a post carries the post's height (the whole grid in
    // view at the finest mesh).
    ViewOverGrid(*s, 17);
    s->SetResolution(1e6f);
    s->RenderDynamic();
    ASSERT_FALSE(s->fans.empty());
    int posts = 0;
    for (const auto& fan : s->fans)
        for (const FPoint3& v : fan.vertices)
        {
            // Vertices are in the grid frame: x is the column, z the row from the south, and y the
            // height in metres without the exaggeration of 2.
            EXPECT_NEAR(v.y, metres((int)v.x, (int)v.z), 1e-3f) << v.x << "," << v.z;
            ++posts;
        }
    // The grid has 289 posts, but a post shared by several fans is counted once in each, so a fine
    // mesh exceeds that number.
    EXPECT_GT(posts, 17 * 17);
}

TEST(LrTerrain, HeightEditsReachTheKitAndTheNextMesh)
{
    auto grid = MakeGrid(17, 17, Sloped);
    auto s = MakeSurface<CapturingLrTerrain>(grid.get(), 2.0f);
    grid.reset();
    s->SetHeightAtGridPoint(4, 6, 123.0f, true);
    EXPECT_NEAR(s->HeightAtGridPoint(4, 6, true), 123.0f, 1e-3f);
    // With false the height is given as drawn: 300 at an exaggeration of 2 must be kept as 150 m.
    s->SetHeightAtGridPoint(5, 6, 300.0f, false);
    EXPECT_NEAR(s->HeightAtGridPoint(5, 6, true), 150.0f, 1e-3f);
    // One column before the grid and one past its last column, 16. The surface must still answer
    // and draw after both calls.
    s->SetHeightAtGridPoint(-1, 6, 1.0f, true);
    s->SetHeightAtGridPoint(17, 6, 1.0f, true);
    // The corner posts are always part of the mesh: an edited corner shows in the next frame.
    s->SetHeightAtGridPoint(16, 16, 77.0f, true);
    ViewOverGrid(*s, 17);
    s->RenderDynamic();
    bool found = false;
    // Looks for the edited corner at its grid position with the true height of 77 m; drawn
    // vertices do not carry the exaggeration of 2.
    for (const auto& fan : s->fans)
        for (const FPoint3& v : fan.vertices)
            found = found || (v.x == 16.0f && v.z == 16.0f && std::fabs(v.y - 77.0f) < 1e-3f);
    EXPECT_TRUE(found);
}

// AdaptResolution is called directly with made-up triangle counts, so the search is tested without
// drawing a frame.
TEST(LrTerrain, ResolutionSearchStepsInLogarithms)
{
    auto grid = MakeGrid(17, 17, Sloped);
    auto s = MakeSurface<CapturingLrTerrain>(grid.get());
    s->SetTriangleTarget(10000);
    // From a fresh search (exponent 1): the step is the factor the count is off by, at most 8
    // either way, the same at every resolution; within 4% nothing changes.
    struct Case
    {
        const char* what;
        float resolution;
        int triangles;
        float next;
    };
    // With a target of 10000, 12000 triangles are 1.2 times too many, so 50 becomes 50 / 1.2 =
    // 41.7. A count of 100 asks for a factor of 100 and gets 8. From 6, twice too many would give
    // 3, which the lower limit raises to 5.
    const std::vector<Case> cases = {
        {"within 4% above", 10000, 10390, 10000},
        {"within 4% below", 10000, 9610, 10000},
        {"twice too many", 10000, 20000, 5000},
        {"half too few", 10000, 5000, 20000},
        {"20% too many at 50", 50, 12000, 50.0f / 1.2f},
        {"20% too many at 5e6", 5e6f, 12000, 5e6f / 1.2f},
        {"far too few: at most 8 times", 10000, 100, 80000},
        {"far too many: at least an eighth", 10000, 1000000, 1250},
        {"nothing drawn", 10000, 0, 80000},
        {"not below 5", 6, 20000, 5},
        {"not above 4e7", 4e7f, 10, 4e7f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Setting the resolution starts the search afresh; otherwise the exponent learnt in one
        // case would change the step of the next.
        s->SetResolution(c.resolution);
        s->AdaptResolution(c.triangles);
        EXPECT_NEAR(s->GetResolution(), c.next, c.next * 1e-5f);
    }
    // The exponent is learnt from the frames: triangles that grow with the square of the
    // resolution make the next step a smaller one.
    s->SetResolution(1000);
    // 2500 is a quarter of the target, so with the starting exponent of 1 the resolution goes up
    // four times, from 1000 to 4000.
    s->AdaptResolution(2500);
    EXPECT_NEAR(s->GetResolution(), 4000.0f, 0.1f);
    s->AdaptResolution(40000);
    // The resolution rose 4 times and the count 16 times, which is an exponent of 2; the search
    // moves halfway from 1 to 2. The count is now 4 times too high, so the next resolution is 4000
    // * 4^(-1 / 1.5), about 1587.
    EXPECT_NEAR(s->GetSearch().GetSlope(), 1.5, 1e-6);
    EXPECT_NEAR(s->GetResolution(), 4000.0f * std::pow(4.0f, -1.0f / 1.5f), 0.1f);
    s->SetTriangleTarget(500);
    // Targets have a floor: 500 is raised to 1000.
    EXPECT_EQ(s->GetTriangleTarget(), 1000);
}

TEST(LrTerrain, FansAreDrawnInTheGridFrameAndCounted)
{
    auto grid = MakeGrid(33, 33, Hills);
    // An exaggeration of 3, so that heights wrongly exaggerated in the vertices would break the
    // range check further down.
    auto s = MakeSurface<CapturingLrTerrain>(grid.get(), 3.0f);
    ViewOverGrid(*s, 33);
    s->RenderDynamic();
    ASSERT_TRUE(s->GetLastDrawOk());
    ASSERT_FALSE(s->fans.empty());
    // The surface's own count must agree with the fans it handed to DrawFans.
    EXPECT_EQ(s->GetTriangleCount(), CountTriangles(s->fans));
    float lo = 1e9f, hi = -1e9f;
    for (const auto& fan : s->fans)
    {
        EXPECT_GE(fan.vertices.size(), 3u);
        for (const FPoint3& v : fan.vertices)
        {
            EXPECT_GE(v.x, 0.0f);
            EXPECT_LE(v.x, 32.0f);
            EXPECT_GE(v.z, 0.0f);
            EXPECT_LE(v.z, 32.0f);
            // Positions are floats but must be whole numbers, because the mesh uses grid posts
            // only and adds no points between them.
            EXPECT_EQ(v.x, std::floor(v.x));
            EXPECT_EQ(v.z, std::floor(v.z));
            lo = std::min(lo, v.y);
            hi = std::max(hi, v.y);
        }
    }
    // Heights in metres, not exaggerated: the scaling transform adds the exaggeration.
    float gridLo = 1e9f, gridHi = -1e9f;
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
        {
            gridLo = std::min(gridLo, Hills(i, j));
            gridHi = std::max(gridHi, Hills(i, j));
        }
    EXPECT_GE(lo, gridLo - 1e-3f);
    EXPECT_LE(hi, gridHi + 1e-3f);
    // A corner post carries its own height at its own place.
    bool southEast = false;
    // Column 32, row 0 is the south-east corner. A mesh with its rows flipped would have the
    // height of (32, 32) here.
    for (const auto& fan : s->fans)
        for (const FPoint3& v : fan.vertices)
            southEast = southEast || (v.x == 32.0f && v.z == 0.0f && std::fabs(v.y - Hills(32, 0)) < 1e-3f);
    EXPECT_TRUE(southEast);
}

// A view the kit refuses must draw nothing and leave the search alone; a camera looking straight
// down is awkward but valid and must draw.
TEST(LrTerrain, RefusedViewsAreSkippedAndATopDownCameraDraws)
{
    auto grid = MakeGrid(33, 33, Hills);
    auto s = MakeSurface<CapturingLrTerrain>(grid.get());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        FPoint3 eye, direction, up;
        float nearDistance, farDistance;
        bool drawn;
    };
    // In the last two rows up is parallel to the direction, so the two give no sideways axis by
    // themselves; the surface must still arrive at a usable view.
    const std::vector<Case> cases = {
        {"an eye that is not a number", FPoint3(nan, 500, 0), FPoint3(0, -1, -1), FPoint3(0, 1, 0), 1, 1e5f, false},
        {"a zero direction", FPoint3(0, 500, 0), FPoint3(0, 0, 0), FPoint3(0, 1, 0), 1, 1e5f, false},
        {"far before near", FPoint3(0, 500, 0), FPoint3(0, -1, -1), FPoint3(0, 1, 0), 10, 5, false},
        {"straight down with the world's up", FPoint3(160, 2000, -160), FPoint3(0, -1, 0), FPoint3(0, 1, 0), 1,
         1e5f, true},
        {"up along the direction", FPoint3(160, 2000, -160), FPoint3(0, -1, 0), FPoint3(0, -1, 0), 1, 1e5f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from the same resolution, with no fans left from the case before, so
        // both checks below speak of this frame alone.
        s->SetResolution(10000);
        s->fans.clear();
        s->SetView(c.eye, c.direction, c.up, 45.0f, 1.0f, c.nearDistance, c.farDistance);
        s->RenderDynamic();
        EXPECT_EQ(s->GetLastDrawOk(), c.drawn);
        if (c.drawn)
            EXPECT_FALSE(s->fans.empty());
        else
            // Nothing drawn must not be read as too few triangles.
            EXPECT_FLOAT_EQ(s->GetResolution(), 10000.0f);
    }
}

TEST(LrTerrain, TexturePatchesFollowTheGridRowsFromTheSouth)
{
    auto grid = MakeGrid(33, 33, Hills);
    // Built by hand instead of with MakeSurface, because the patch options have to be set before
    // InitFromElevation.
    SurfacePtrOf<CapturingLrTerrain> s(new CapturingLrTerrain);
    s->SetOptions(false, 4, 256);
    ASSERT_EQ(s->InitFromElevation(grid.get(), 1.0f), 0);
    // 32 grid steps over 4 patches a side make 8 steps for each patch.
    ASSERT_EQ(s->GetPatchBlockSize(), 8);
    ViewOverGrid(*s, 33);
    // A very high resolution asks for the finest mesh, so that fans are drawn in every patch.
    s->SetResolution(1e6f);
    s->RenderDynamic();
    // 4 x 4 patches, each needing its texture at least once.
    EXPECT_GE(s->patchSwitches, 16);
    for (const auto& fan : s->fans)
    {
        // -1 would mean that a fan was drawn before any patch texture was applied.
        ASSERT_GE(fan.patchA, 0);
        for (const FPoint3& v : fan.vertices)
        {
            // No fan may reach over the border of its patch: with patchA = 2, x has to lie within
            // 16 to 24.
            EXPECT_GE(v.x, 8.0f * fan.patchA);
            EXPECT_LE(v.x, 8.0f * (fan.patchA + 1));
            // Patch row b covers grid rows 8 b .. 8 (b + 1), row 0 being the south edge.
            EXPECT_GE(v.z, 8.0f * fan.patchB);
            EXPECT_LE(v.z, 8.0f * (fan.patchB + 1));
        }
    }
    // Patch (0, 0), the south-west one, is material 3; (3, 0) is material 15.
    EXPECT_EQ(s->PatchMaterialIndex(0, 0), 3);
    // Both values fit 4 a + 3 in the southern row: one patch further east is four materials
    // further on.
    EXPECT_EQ(s->PatchMaterialIndex(3, 0), 15);
}

TEST(LrTerrain, DetailPassRedrawsTheBaseMeshAndTheSearchAdaptsOnce)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    auto grid = MakeGrid(65, 65, Hills);
    // One texture for the whole grid, then 4 x 4 patches: the detail pass must repeat the base
    // mesh in both arrangements.
    for (int patches : {1, 4})
    {
        SCOPED_TRACE(patches);
        SurfacePtrOf<CapturingLrTerrain> s(new CapturingLrTerrain);
        s->SetOptions(false, patches, 256);
        ASSERT_EQ(s->InitFromElevation(grid.get(), 1.0f), 0);
        // Owned by the test: the surface is only lent the material, which is deleted at the end of
        // the round.
        koMaterial* detail = new koMaterial;
        s->SetDetailMaterial(detail, 8.0f, 0.0f);
        s->SetTriangleTarget(1000);
        ViewOverGrid(*s, 65);
        // Far too many triangles for the target: the resolution must move, once.
        s->SetResolution(1e6f);
        s->RenderDynamic();
        // The base pass fills the first half of the list and the detail pass the second, so the
        // total must be even, and fan k is drawn again as fan k + half.
        ASSERT_EQ(s->fans.size() % 2, 0u);
        const size_t half = s->fans.size() / 2;
        ASSERT_GT(half, 0u);
        int switchesInBase = s->patchSwitches;
        for (size_t k = 0; k < half; ++k)
        {
            ASSERT_EQ(s->fans[k].vertices.size(), s->fans[k + half].vertices.size()) << k;
            for (size_t v = 0; v < s->fans[k].vertices.size(); ++v)
            {
                // Compared exactly, not within a tolerance: a redraw at slightly different
                // positions would get different depths and flicker against the base pass.
                EXPECT_EQ(s->fans[k].vertices[v].x, s->fans[k + half].vertices[v].x);
                EXPECT_EQ(s->fans[k].vertices[v].y, s->fans[k + half].vertices[v].y);
                EXPECT_EQ(s->fans[k].vertices[v].z, s->fans[k + half].vertices[v].z);
            }
        }
        std::vector<CapturingLrTerrain::Fan> base(s->fans.begin(), s->fans.begin() + (long)half);
        // Only the base pass counts; adding the detail pass would double the number and mislead
        // the search.
        EXPECT_EQ(s->GetTriangleCount(), CountTriangles(base));
        // One step, by the factor the base pass was off by.
        EXPECT_GT(s->GetTriangleCount(), 1000);
        // From a fresh search the step is target / count, so 4000 triangles would give 1e6 / 4 =
        // 250000. A second step after the detail pass would move the value away from this.
        EXPECT_NEAR(s->GetResolution(), 1e6f * 1000.0f / (float)s->GetTriangleCount(), 1.0f);
        // With patches, the detail pass keeps the detail material: no switch after the base pass.
        if (patches == 4)
        {
            EXPECT_GT(switchesInBase, 0);
            // The patch recorded for every detail fan is still the one of the last base fan,
            // because no texture call came in between.
            for (size_t k = half; k < s->fans.size(); ++k)
                EXPECT_EQ(s->fans[k].patchA, s->fans[half - 1].patchA);
        }
        // The surface goes before the material it was given, so that it never holds a deleted one.
        s.reset();
        delete detail;
    }
}

// CullFromCamera has to turn the camera's transform, angle of view and planes into the view that
// SetView would otherwise supply.
TEST(LrTerrain, CameraHandOver)
{
    auto grid = MakeGrid(17, 17, Sloped);
    auto s = MakeSurface<CapturingLrTerrain>(grid.get());
    NodePtr<koCamera> camera(new koCamera);
    // A quarter turn to the left: the camera looks along -x.
    camera->RotatePost(FPoint3(0.0f, 1.0f, 0.0f), M_PI / 2);
    camera->SetTranslation(FPoint3(10.0f, 200.0f, 30.0f));
    camera->SetFieldOfView((float)(M_PI / 2));
    camera->SetNearPlane(10.0f);
    camera->SetFarPlane(5000.0f);
    s->CullFromCamera(camera.get());
    EXPECT_FLOAT_EQ(s->GetEye().x, 10.0f);
    EXPECT_FLOAT_EQ(s->GetEye().y, 200.0f);
    EXPECT_FLOAT_EQ(s->GetEye().z, 30.0f);
    EXPECT_NEAR(s->GetViewDirection().x, -1.0f, 1e-5f);
    EXPECT_NEAR(s->GetViewDirection().z, 0.0f, 1e-5f);
    EXPECT_NEAR(s->GetUp().y, 1.0f, 1e-5f);
    // Horizontal 90 degrees: the vertical angle is 2 atan(1 / aspect).
    const float aspect = s->GetAspect();
    // The camera gives the horizontal angle and the kit takes the vertical one in degrees. tan(45
    // degrees) is 1, hence atan(1 / aspect); at an aspect of 4 / 3 that makes about 73.7 degrees.
    EXPECT_NEAR(s->GetFieldOfViewY(), 2.0f * std::atan(1.0f / aspect) * 57.29578f, 1e-3f);
    camera->SetOrthographic(true);
    camera->SetOrthoWidth(800.0f);
    s->CullFromCamera(camera.get());
    // A negative angle stands for an orthographic view and carries its height: 800 wide at an
    // aspect of 4 / 3 is -600.
    EXPECT_FLOAT_EQ(s->GetFieldOfViewY(), -800.0f / aspect);
    // Without a camera the call changes nothing, and the view from the last one stays.
    s->CullFromCamera(nullptr);
    EXPECT_FLOAT_EQ(s->GetFieldOfViewY(), -800.0f / aspect);
}

// Runs the search on real frames: each one draws, counts its triangles and sets the resolution for
// the next.
TEST(LrTerrain, TheSearchHoldsTheTargetOverAFlightAndAfterAJump)
{
    const int n = 257;
    auto grid = MakeGrid(n, n, Hills, 30.0, false);
    auto s = MakeSurface<CapturingLrTerrain>(grid.get(), 1.0f);
    grid.reset();
    // 256 steps of 30 m make 7680 m.
    const float w = (n - 1) * 30.0f;
    // Targets the view can hold (the whole grid in view at full detail is about 12000 triangles).
    for (int target : {2000, 4000, 8000})
    {
        SCOPED_TRACE(target);
        s->SetTriangleTarget(target);
        // Restarts the search, so that what was learnt for one target does not help the next.
        s->SetResolution(10000);
        int within = 0, counted = 0, worst = 0;
        // The first 10 frames let the search settle and are not judged, which leaves 290.
        const int frames = 300, warmUp = 10;
        for (int f = 0; f < frames; ++f)
        {
            // A slow circle over the grid, looking forward and down.
            const float a = 0.01f * f;
            const FPoint3 eye(0.5f * w + 0.3f * w * std::cos(a), 900.0f, -0.5f * w + 0.3f * w * std::sin(a));
            // The tangent of the circle the eye follows, tilted downwards. At 0.01 radians a frame
            // the 300 frames cover almost half a turn.
            const FPoint3 direction(-std::sin(a), -0.35f, std::cos(a));
            s->SetView(eye, direction, FPoint3(0, 1, 0), 45.0f, 4.0f / 3.0f, 10.0f, 1e5f);
            s->fans.clear();
            s->RenderDynamic();
            ASSERT_TRUE(s->GetLastDrawOk());
            if (f < warmUp)
                continue;
            const int count = s->GetTriangleCount();
            ++counted;
            // Within 10% either way: for a target of 2000, counts from 1800 to 2200.
            if (std::abs(count - target) <= target / 10)
                ++within;
            worst = std::max(worst, std::abs(count - target));
        }
        // 95% of the 290 judged frames, rounded down, is 275.
        EXPECT_GE(within, counted * 95 / 100) << "worst " << worst;
        // A jump to a high view over the whole grid: the count is back within 10% by the third
        // frame after it.
        int recovery = -1;
        // The loop ends at the first frame within 10%. recovery counts from 0, and frame 0 is
        // still drawn with the resolution found for the old view; -1 means that the count never
        // came back.
        for (int f = 0; f < 10 && recovery < 0; ++f)
        {
            s->SetView(FPoint3(-0.2f * w, 2.0f * w, 0.2f * w), FPoint3(0.7f * w, -2.0f * w, -0.7f * w),
                       FPoint3(0, 1, 0), 45.0f, 4.0f / 3.0f, 10.0f, 1e5f);
            s->fans.clear();
            s->RenderDynamic();
            if (std::abs(s->GetTriangleCount() - target) <= target / 10)
                recovery = f;
        }
        EXPECT_GE(recovery, 0);
        EXPECT_LE(recovery, 3);
    }
}

namespace
{
// The kit's own fans, as its callbacks emit them.
std::vector<std::vector<FPoint3>> kitFans;
// The kit's callback has no argument to name a destination, so the fans go into a variable shared
// by the whole namespace.
void KitBeginFan()
{
    kitFans.emplace_back();
}
// Adds to the fan opened last, so KitBeginFan must have been called before the first vertex.
void KitFanVertex(float x, float y, float z)
{
    kitFans.back().push_back(FPoint3(x, y, z));
}
// The kit counts rows from the north and the grid from the south: with 65 rows, j = 0 reads row
// 64. data is the grid passed to the kit's constructor.
float KitElevation(int i, int j, int, void* data)
{
    const koElevationGrid* grid = static_cast<const koElevationGrid*>(data);
    int columns = 0, rows = 0;
    grid->GetGridSize(columns, rows);
    return grid->ValueAt(i, rows - 1 - j);
}
} // namespace

TEST(LrTerrain, FansAreTheKitsInItsOrderAndDrawTheSamePixelsInOneCall)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    const int n = 65;
    auto grid = MakeGrid(n, n, Hills);
    const float resolution = 2e5f;
    auto captured = MakeSurface<CapturingLrTerrain>(grid.get(), 1.0f);
    ViewOverGrid(*captured, n);
    captured->SetResolution(resolution);
    captured->RenderDynamic();
    ASSERT_GT(captured->fans.size(), 10u);
    // One pass, one batch (one texture).
    EXPECT_EQ(captured->batches, 1);

    // The kit's single-terrain object built as the surface builds it, drawn with the same
    // resolution and view: the same fans, vertex for vertex, in the same order.
    int size = n;
    float spacing = 10.0f;
    // Built at the greatest exaggeration and then scaled by its inverse, so the product is 1, the
    // exaggeration of the surface it is compared with.
    ministub kit(static_cast<const float*>(nullptr), &size, &spacing, LrTerrain::kMaxExaggeration, 1.0f, 0.0f, 0.0f,
                 0.0f, &KitBeginFan, &KitFanVertex, nullptr, &KitElevation, grid.get(), nullptr, 0, 0.0f, 0.0f, 0.0f,
                 nullptr, nullptr, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    ASSERT_TRUE(kit.valid());
    ASSERT_TRUE(kit.set_vertical_scale(1.0f / LrTerrain::kMaxExaggeration));
    kitFans.clear();
    const FPoint3& e = captured->GetEye();
    const FPoint3& d = captured->GetViewDirection();
    const FPoint3& u = captured->GetUp();
    // The kit places its origin at the middle of the grid. Here that is 320 m, taken off x and
    // added to z, because world z runs from 0 to -640.
    const float centre = (float)(n / 2) * 10.0f;
    // Everything else about the view must match ViewOverGrid, including near 1 and far 100 times
    // the width of 640 m; any difference could change the refinement.
    ASSERT_TRUE(kit.draw_frame(resolution, e.x - centre, e.y, e.z + centre, d.x, d.y, d.z, u.x, u.y, u.z,
                               captured->GetFieldOfViewY(), captured->GetAspect(), 1.0f, 100.0f * (n - 1) * 10.0f));
    ASSERT_EQ(kitFans.size(), captured->fans.size());
    for (size_t k = 0; k < kitFans.size(); ++k)
    {
        ASSERT_EQ(kitFans[k].size(), captured->fans[k].vertices.size()) << k;
        for (size_t v = 0; v < kitFans[k].size(); ++v)
        {
            // Exact equality is meant: equal input to the same kit must give equal vertices.
            EXPECT_EQ(kitFans[k][v].x, captured->fans[k].vertices[v].x);
            EXPECT_EQ(kitFans[k][v].y, captured->fans[k].vertices[v].y);
            EXPECT_EQ(kitFans[k][v].z, captured->fans[k].vertices[v].z);
        }
    }

    // Drawn in one call, the pixels and depths are those of the same fans drawn one by one
    // with a vertex call each.
    auto frame = [](const std::function<void()>& draw) {
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit of margin around the 0 to 64 grid keeps background in the picture. The depth
        // range of 2000 either way holds all heights of Hills, which stay within about -191 to
        // 991.
        glOrtho(-1, 65, -1, 65, -2000, 2000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The grid frame from above: x columns, y rows, the heights in the depths.
        glRotatef(-90, 1, 0, 0);
        glColor3f(1, 1, 1);
        draw();
        glFinish();
        std::vector<unsigned char> colour(64 * 64 * 4);
        std::vector<float> depth(64 * 64);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, colour.data());
        glReadPixels(0, 0, 64, 64, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        // Switched off again, so that depth testing does not carry over into whatever is drawn
        // next in this context.
        glDisable(GL_DEPTH_TEST);
        return std::make_pair(colour, depth);
    };
    // The plain class this time, so that its real DrawFans runs and not the recording one.
    NodePtr<LrTerrain> drawn(new LrTerrain);
    ASSERT_EQ(drawn->InitFromElevation(grid.get(), 1.0f), 0);
    ViewOverGrid(*drawn, n);
    drawn->SetResolution(resolution);
    const auto arrays = frame([&] { drawn->RenderDynamic(); });
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // The recorded fans are the reference for the plain surface, so both must have reached the
    // same mesh.
    EXPECT_EQ(drawn->GetTriangleCount(), CountTriangles(captured->fans));
    const auto oneByOne = frame([&] {
        for (const auto& fan : captured->fans)
        {
            glBegin(GL_TRIANGLE_FAN);
            for (const FPoint3& v : fan.vertices)
                glVertex3f(v.x, v.y, v.z);
            glEnd();
        }
    });
    int covered = 0;
    // Depth was cleared to 1, so a smaller value marks a pixel that the mesh reached.
    for (size_t k = 0; k < arrays.second.size(); ++k)
        covered += arrays.second[k] < 1.0f;
    // Two empty pictures would be equal as well, so more than a quarter of the 4096 pixels must be
    // covered before the comparison means anything.
    EXPECT_GT(covered, 64 * 64 / 4);
    EXPECT_TRUE(arrays.first == oneByOne.first);
    EXPECT_TRUE(arrays.second == oneByOne.second);
}

// Uses the plain surface with a detail material, so the real drawing of both passes runs, with one
// texture and with 4 x 4 patches.
TEST(LrTerrain, DrawsWithOpenGLWithoutErrors)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    auto grid = MakeGrid(65, 65, Hills);
    for (int patches : {1, 4})
    {
        SCOPED_TRACE(patches);
        NodePtr<LrTerrain> s(new LrTerrain);
        // The options have to be in place before InitFromElevation builds the patches.
        s->SetOptions(false, patches, 256);
        ASSERT_EQ(s->InitFromElevation(grid.get(), 1.0f), 0);
        koMaterial* detail = new koMaterial;
        s->SetDetailMaterial(detail, 8.0f, 0.0f);
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The grid frame seen from above: x columns, z rows.
        glOrtho(-1, 65, -1, 65, -1e5, 1e5);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(-90, 1, 0, 0);
        glColor3f(1, 1, 1);
        ViewOverGrid(*s, 65);
        s->RenderDynamic();
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_TRUE(s->GetLastDrawOk());
        EXPECT_GT(s->GetTriangleCount(), 0);
        std::vector<unsigned char> pixels(64 * 64 * 4);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int lit = 0;
        // Steps over whole RGBA pixels and looks at red only; the background is black, so a value
        // above 128 can only come from the surface.
        for (size_t k = 0; k < pixels.size(); k += 4)
            lit += pixels[k] > 128;
        EXPECT_GT(lit, 64 * 64 / 2);
        // As in the detail pass test, the surface is released before the material it refers to.
        s.reset();
        delete detail;
    }
}
