// SPDX-License-Identifier: MIT
#include "terrain/CustomTerrain.h"

#include "terrain/TerrainTestSupport.h"

#include "platform/koFile.h"
#include "platform/koGLContext.h"

#include <gtest/gtest.h>

TEST(CustomTerrain, CountsTwoTrianglesPerVertexPairOfEverySecondPost)
{
    // RenderDynamic issues OpenGL calls, so a context must be current first; a small hidden window
    // is enough because only the count is checked, not pixels.
    koGLContextOptions options;
    options.kind = koGLContextOptions::Kind::Window;
    options.visible = false;
    options.width = 16;
    options.height = 16;
    auto context = koGLContext::Create(options);
    ASSERT_TRUE(context) << koPlatformLastError();
    ASSERT_TRUE(context->MakeCurrent()) << koPlatformLastError();

    struct Case
    {
        int columns, rows, triangles;
    };
    // 5 x 5: two strips of three pairs; 6 x 6 the same (column 5 and row 5 undrawn); 3 columns:
    // one strip; 2 columns: nothing; not square is fine.
    for (const Case& c : {Case{5, 5, 12}, Case{6, 6, 12}, Case{3, 7, 8}, Case{2, 9, 0}, Case{9, 3, 16}})
    {
        // Drawn posts are the even columns and rows: 3 x 7 uses columns 0 and 2 (one strip) and
        // rows 0, 2, 4, 6 (four pairs), so 1 * 4 * 2 = 8.
        auto grid = MakeGrid(c.columns, c.rows, [](int i, int j) { return (float)(i + j); });
        int code = -1;
        SurfacePtr s = MakeSurface(grid.get(), 1.0f, &code);
        ASSERT_EQ(code, 0);
        // Until the first draw the count is -1, which keeps "not drawn yet" apart from the valid 0
        // of the 2 x 9 grid.
        EXPECT_EQ(s->GetTriangleCount(), -1);
        s->RenderDynamic();
        EXPECT_EQ(s->GetTriangleCount(), c.triangles) << c.columns << " x " << c.rows;
        // A second draw must give the same count, not add to the first.
        s->RenderDynamic();
        EXPECT_EQ(s->GetTriangleCount(), c.triangles);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    context->ReleaseCurrent();
}

TEST(CustomTerrain, HeightsAreACopyInMetres)
{
    auto grid = MakeGrid(3, 3, [](int i, int j) { return (float)(100 * i + j); });
    SurfacePtr s = MakeSurface(grid.get(), 2.0f);
    // The grid goes before any height is read, so the surface has to answer from its own copy.
    grid.reset();
    EXPECT_EQ(s->GetVerticalExag(), 2.0f);
    EXPECT_EQ(s->HeightAtGridPoint(2, 1, true), 201.0f);
    // The post holds 100 * 2 + 1 = 201; passing false applies the exaggeration of 2, giving 402.
    EXPECT_EQ(s->HeightAtGridPoint(2, 1, false), 402.0f);
    FPoint3 p;
    s->GridPointToWorld(2, 1, p, false);
    EXPECT_EQ(p.x, 20.0f);
    // Rows run towards negative z, 10 units per post here.
    EXPECT_EQ(p.z, -10.0f);
    EXPECT_EQ(p.y, 402.0f);
    s->GridPointToWorld(2, 1, p, true);
    EXPECT_EQ(p.y, 201.0f);
    // Beyond an edge there is no data (and no read outside the heights).
    EXPECT_EQ(s->HeightAtGridPoint(3, 0), kNoData);
    EXPECT_EQ(s->HeightAtGridPoint(0, -1), kNoData);
    s->GridPointToWorld(3, 0, p);
    EXPECT_EQ(p.x, 30.0f);
    // The position is still computed past the edge, but the no-data height comes back unscaled by
    // the exaggeration.
    EXPECT_EQ(p.y, kNoData);
}

TEST(CustomTerrain, EmptyExtentsAreRefused)
{
    auto grid = MakeGrid(3, 3, [](int, int) { return 1.0f; }, 0.0);
    int code = -1;
    SurfacePtr s = MakeSurface(grid.get(), 1.0f, &code);
    EXPECT_EQ(code, koDynTerrainGeom::InitEmptyExtents);
    EXPECT_TRUE(s->GetXLookup().empty());
    float h = 5.0f;
    // With no usable extents the lookup must report failure instead of a height.
    EXPECT_FALSE(s->HeightAtWorldPoint(FPoint3(0.0f, 0.0f, 0.0f), h));
}
