// SPDX-License-Identifier: MIT
// Rules every dynamic surface method keeps alike: posts without data take the lowest elevation
// with data (drawn and answered), and the vertical exaggeration stays within one limit.
#include "terrain/BnTerrain.h"
#include "terrain/CustomTerrain.h"
#include "terrain/KwTerrain.h"
#include "terrain/LrTerrain.h"

#include "geodata/koElevationGrid.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A row of the table below: the name goes into the failure trace, and make builds a new surface on
// each call, so no test case inherits the height or exaggeration of another.
struct Method
{
    const char* name;
    std::function<koDynTerrainGeom*()> make;
};

// Both tests loop over this list, so a method added here is held to both rules. The table is built
// once; the surfaces are created only when make is called.
const std::vector<Method>& Methods()
{
    static const std::vector<Method> methods = {
        {"LrTerrain", [] { return static_cast<koDynTerrainGeom*>(new LrTerrain); }},
        {"KwTerrain", [] { return static_cast<koDynTerrainGeom*>(new KwTerrain); }},
        {"BnTerrain", [] { return static_cast<koDynTerrainGeom*>(new BnTerrain); }},
        {"CustomTerrain", [] { return static_cast<koDynTerrainGeom*>(new CustomTerrain); }},
    };
    return methods;
}

// Lets a unique_ptr release a surface through DropNative instead of delete, also when an ASSERT
// leaves the test early.
struct Dropper
{
    void operator()(koDynTerrainGeom* s) const { s->DropNative(); }
};
using Surface = std::unique_ptr<koDynTerrainGeom, Dropper>;

// 17 x 17 posts 10 m apart, 50 m + column + row metres, with the given posts left without data.
std::unique_ptr<koElevationGrid> GridWithHoles(bool floatPosts, const std::vector<std::pair<int, int>>& holes)
{
    auto grid = std::make_unique<koElevationGrid>();
    grid->GetProjection().SetSimple(true, 33, 6326);
    grid->SetFloatMode(floatPosts);
    // 160 m on each side over 16 intervals gives the 10 m spacing that the world queries below
    // count on.
    grid->InitGrid(1, DRect2(1000.0, 2160.0, 1160.0, 2000.0), 0.0f, 0.0f, 17, 17);
    grid->AllocateStorage();
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            grid->StoreValue(i, j, 50.0f + (float)(i + j));
    // The holes overwrite values stored by the loop above, so they must come after it; -32768
    // marks a post without data.
    for (const auto& hole : holes)
        grid->StoreValue(hole.first, hole.second, -32768.0f);
    // The height range is taken again after the last store, so that it reflects the holes.
    grid->RescanHeightRange();
    grid->PrepareWorld(1.0f);
    return grid;
}
} // namespace

TEST(DynSurfaceRules, PostsWithoutDataTakeTheLowestElevationInEveryMethod)
{
    // The lowest post with data is (0, 0) at 50 m; (0, 0) itself lacks data in the second case,
    // which makes (1, 0) and (0, 1) the lowest at 51 m.
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> holes;
        // True elevation in metres, before the exaggeration.
        float lowest;
    };
    const std::vector<Case> cases = {
        {"one hole inside", {{5, 7}}, 50.0f},
        {"holes at a corner and inside", {{0, 0}, {5, 7}, {12, 3}}, 51.0f},
    };
    for (bool floatPosts : {true, false})
        for (const Case& c : cases)
            for (const Method& method : Methods())
            {
                SCOPED_TRACE(std::string(method.name) + (floatPosts ? ", float posts, " : ", 16-bit posts, ") + c.what);
                auto grid = GridWithHoles(floatPosts, c.holes);
                Surface s(method.make());
                // An exaggeration of 2 keeps the two kinds of answer apart: a hole filled with 50
                // m must read 50 as true elevation and 100 as drawn.
                ASSERT_EQ(s->InitFromElevation(grid.get(), 2.0f), 0);
                s->ConstructCLOD();
                // The grid goes before the first query, so the answers below must come from what
                // the surface itself holds.
                grid.reset();
                for (const auto& hole : c.holes)
                {
                    const int i = hole.first, j = hole.second;
                    EXPECT_FLOAT_EQ(s->HeightAtGridPoint(i, j, true), c.lowest) << i << "," << j;
                    EXPECT_NEAR(s->HeightAtGridPoint(i, j, false), 2.0f * c.lowest, 1e-3f) << i << "," << j;
                    FPoint3 p;
                    s->GridPointToWorld(i, j, p, false);
                    EXPECT_NEAR(p.y, 2.0f * c.lowest, 1e-3f);
                    float h = 0.0f;
                    // World x runs east and z runs against north, so hole (5, 7) is asked for at x
                    // = 50, z = -70.
                    ASSERT_TRUE(s->HeightAtWorldPoint(FPoint3(10.0f * i, 0.0f, -10.0f * j), h, true));
                    EXPECT_NEAR(h, c.lowest, 1e-3f);
                }
                // The posts with data keep their heights.
                EXPECT_NEAR(s->HeightAtGridPoint(6, 7, true), 63.0f, 1e-3f);
            }
}

TEST(DynSurfaceRules, OneExaggerationLimitForEveryMethod)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float given, kept;
    };
    // The kept range is 1e-3 to 10. NaN compares false with everything, so a plain pair of
    // comparisons could let it through; it has to end at the lower limit.
    const Case cases[] = {{2.5f, 2.5f}, {10.0f, 10.0f}, {25.0f, 10.0f}, {1e30f, 10.0f}, {inf, 10.0f},
                          {0.0f, 1e-3f}, {-3.0f, 1e-3f}, {-inf, 1e-3f}, {nan, 1e-3f}};
    for (const Method& method : Methods())
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(method.name) + " " + std::to_string(c.given));
            auto grid = GridWithHoles(true, {});
            Surface s(method.make());
            ASSERT_EQ(s->InitFromElevation(grid.get(), c.given), 0);
            EXPECT_FLOAT_EQ(s->GetVerticalExag(), c.kept);
            // Post (3, 4) is 50 + 3 + 4 = 57 m. The tolerance scales with the expected value,
            // because at an exaggeration of 1e-3 the drawn height is only 0.057.
            EXPECT_NEAR(s->HeightAtGridPoint(3, 4, false), 57.0f * c.kept, 57.0f * c.kept * 1e-3f);
            EXPECT_NEAR(s->HeightAtGridPoint(3, 4, true), 57.0f, 1e-3f);
            // Changed later, the methods that take a new exaggeration keep the same limit.
            s->SetVerticalExag(c.given);
            // A method that ignores the later call passes as well, since InitFromElevation was
            // given the same value and has already limited it.
            EXPECT_FLOAT_EQ(s->GetVerticalExag(), c.kept);
        }
}
