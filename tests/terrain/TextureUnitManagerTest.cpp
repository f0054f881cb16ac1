// SPDX-License-Identifier: MIT
// The texture-unit manager: ascending units never given back, the fallback of 4 for a negative
// count, none at all for 0; and the counts asked of a real OpenGL context.
#include "terrain/TextureUnitManager.h"

#include "scene/GLSceneFixture.h"

#include <gtest/gtest.h>

#include <osg/GL>

#include <vector>

TEST(TextureUnitManager, HandsOutAscendingUnitsUntilNoneIsLeft)
{
    struct Case
    {
        const char* name;
        int reported;
        std::vector<int> answers;
    };
    const Case cases[] = {
        {"negative count means 4", -1, {0, 1, 2, 3, -1, -1}},
        {"no units", 0, {-1, -1}},
        {"two units", 2, {0, 1, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextureUnitManager manager;
        EXPECT_FALSE(manager.IsInitialized());
        EXPECT_EQ(manager.GetUnitCount(), 0);
        manager.InitializeWithCount(c.reported);
        EXPECT_TRUE(manager.IsInitialized());
        std::vector<int> answers;
        for (size_t i = 0; i < c.answers.size(); ++i)
            answers.push_back(manager.ReserveUnit());
        EXPECT_EQ(answers, c.answers);
    }
}

using TextureUnitManagerGL = GLSceneFixture;

TEST_F(TextureUnitManagerGL, CountsComeFromTheContext)
{
    DrawFrame(); // the scene's extensions exist after its first frame
    GLint units = 0, size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    ASSERT_GT(units, 0);
    EXPECT_EQ(GraphicsTextureUnitCount(), units);
    EXPECT_EQ(GraphicsMaxTextureSize(), size);

    TextureUnitManager manager;
    EXPECT_EQ(manager.ReserveUnit(), 0); // initialises itself
    EXPECT_EQ(manager.GetUnitCount(), units);
    for (int unit = 1; unit < units; ++unit)
        EXPECT_EQ(manager.ReserveUnit(), unit);
    EXPECT_EQ(manager.ReserveUnit(), -1);
}
