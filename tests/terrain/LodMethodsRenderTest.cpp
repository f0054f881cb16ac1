// SPDX-License-Identifier: MIT
// The sample terrain drawn through the scene with each level-of-detail method.
#include "terrain/koTerrain.h"

#include "SampleSceneFixture.h"
#include "terrain/BnTerrain.h"
#include "terrain/koDynTerrainGeom.h"
#include "tools/SampleTerrain.h"

#include "geodata/DataPaths.h"
#include "scene/koCamera.h"
#include "scene/koGroup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
// Returns how many creation steps succeeded, stopping at the first failure: 4 means all of them,
// and 2 means that CreationStep3 failed.
int RunAllSteps(koTerrain& t)
{
    t.CreateRootGroup();
    if (!t.CreationStep1())
        return 0;
    if (!t.CreationStep2())
        return 1;
    if (!t.CreationStep3())
        return 2;
    if (!t.CreationStep4())
        return 3;
    return 4;
}
} // namespace

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class LodMethodsRender : public SampleTerrainScene
{
};

TEST_F(LodMethodsRender, SampleTerrainDrawsWithEachMethod)
{

    struct Case
    {
        int method;
        bool tristrips;
        const char* nodeName;
        // Set for the methods that steer their mesh towards a triangle target; these need more
        // frames and get an upper bound on the count.
        bool budget;
    };
    const Case cases[] = {
        {0, false, "Lorvan Geom", true},
        {1, false, "Kw Geom", false},
        {2, false, "Bensil Geom", true},
        {2, true, "Bensil Geom", true},
        {4, false, "CustomTerrain Geom", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.nodeName) + (c.tristrips ? " (fans)" : ""));
        koTerrain t;
        ASSERT_TRUE(t.LoadParamFile(SampleParamFile().c_str()));
        // The choice of method goes in after the file is loaded and before the steps run, so that
        // it replaces the file's value in time for the surface to be built.
        t.GetParams().SetValueInt("LOD_Method", c.method);
        t.GetParams().SetValueBool("Tristrips", c.tristrips);
        ASSERT_EQ(RunAllSteps(t), 4) << t.GetErrorText().c_str();
        koDynTerrainGeom* surface = t.GetDynamicSurface();
        ASSERT_NE(surface, nullptr);
        EXPECT_STREQ(surface->GetNodeName(), c.nodeName);
        t.InstallCoordConverter();

        LookAcrossFromSouthWest(t.GetHeightField());
        const auto clear = ClearColour();
        _scene->SetRootGroup(t.GetRootGroup());
        // Frames enough for the budgeted surfaces to settle on their target.
        for (int frame = 0; frame < (c.budget ? 40 : 2); ++frame)
            DrawFrame();
        const Coverage drawn = Covered(clear);
        // More than half of the samples but not all of them: the ground must be in view and some
        // background must remain.
        EXPECT_GT(drawn.covered, drawn.samples / 2);
        EXPECT_LT(drawn.covered, drawn.samples);
        EXPECT_NE(Pixel(Width / 2, Height - 2), clear);
        // Every method must exceed 1000 triangles; the budgeted ones must also stay less than 20%
        // above their target, so a target of 10000 allows counts below 12000.
        const int triangles = surface->GetTriangleCount();
        EXPECT_GT(triangles, 1000);
        if (c.budget)
        {
            // Within the blocks in view the tree holds about the triangle target.
            EXPECT_LT(triangles, surface->GetTriangleTarget() * 12 / 10);
        }
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        // The terrain ends with this round of the loop, so the scene must let go of its root group
        // first.
        _scene->SetRootGroup(nullptr);
    }
}
