// SPDX-License-Identifier: MIT
#include "scene/ProjectedTexture.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"

#include <gtest/gtest.h>

#include <osg/TexEnv>
#include <osg/TexGen>

#include <memory>

TEST(ProjectedTexture, SwitchesOffAndOnWithTheSameTexture)
{
    auto* group = new koGroup;
    auto* image = new koImage;
    ASSERT_TRUE(image->Create(8, 8, 24));
    std::unique_ptr<ProjectedTexture> overlay(group->AddProjectedTexture(2, image, GL_MODULATE, 0.001f, 0.001f, 0, 0));
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->unit, 2);
    EXPECT_EQ(overlay->node, group);
    EXPECT_TRUE(group->IsProjectedTextureOn(overlay.get()));
    osg::StateSet* state = group->GetOsgNode()->getStateSet();
    ASSERT_NE(state, nullptr);
    auto* gen = dynamic_cast<osg::TexGen*>(state->getTextureAttribute(2, osg::StateAttribute::TEXGEN));
    ASSERT_NE(gen, nullptr);
    // s = 0.001 x and t = 0.001 z: the point (500, 250) samples (0.5, 0.25).
    const osg::Vec4d p(500.0, 0.0, 250.0, 1.0);
    EXPECT_NEAR(gen->getPlane(osg::TexGen::S).asVec4() * p, 0.5, 1e-6);
    EXPECT_NEAR(gen->getPlane(osg::TexGen::T).asVec4() * p, 0.25, 1e-6);
    auto* env = dynamic_cast<osg::TexEnv*>(state->getTextureAttribute(2, osg::StateAttribute::TEXENV));
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->getMode(), osg::TexEnv::MODULATE);
    // An RGB image stays RGB unless drawn as a decal.
    EXPECT_NE(image->GetOsgImage()->getInternalTextureFormat(), static_cast<GLint>(GL_RGBA));

    const osg::Texture2D* texture = overlay->texture.get();
    group->EnableProjectedTexture(overlay.get(), false);
    EXPECT_FALSE(group->IsProjectedTextureOn(overlay.get()));
    group->EnableProjectedTexture(overlay.get(), true);
    EXPECT_TRUE(group->IsProjectedTextureOn(overlay.get()));
    EXPECT_EQ(state->getTextureAttribute(2, osg::StateAttribute::TEXTURE), texture);

    std::unique_ptr<ProjectedTexture> decal(group->AddProjectedTexture(3, image, GL_DECAL, 1, 1, 0, 0));
    ASSERT_TRUE(decal);
    EXPECT_EQ(image->GetOsgImage()->getInternalTextureFormat(), static_cast<GLint>(GL_RGBA));
    image->Release();
    group->DropNative();
}

TEST(ProjectedTexture, NeedsAnImageWithPixelsAndAUnit)
{
    auto* group = new koGroup;
    auto* empty = new koImage;
    EXPECT_EQ(group->AddProjectedTexture(0, empty, GL_DECAL, 1, 1, 0, 0), nullptr);
    EXPECT_EQ(group->AddProjectedTexture(0, nullptr, GL_DECAL, 1, 1, 0, 0), nullptr);
    ASSERT_TRUE(empty->Create(2, 2, 32));
    EXPECT_EQ(group->AddProjectedTexture(-1, empty, GL_DECAL, 1, 1, 0, 0), nullptr);
    EXPECT_FALSE(group->IsProjectedTextureOn(nullptr));
    empty->Release();
    group->DropNative();
}
