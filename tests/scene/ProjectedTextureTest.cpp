// SPDX-License-Identifier: MIT
#include "scene/ProjectedTexture.h"

#include "DrawProbe.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "scene/koMesh.h"

#include <gtest/gtest.h>

#include <osg/MatrixTransform>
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

// Drawn: a 1000 x 1000 square in the x-z plane under the overlay (s = 0.001 x, t = 0.001 z), shown
// face-on by a matrix that maps x and z onto the probe's -1..1. The texture's red counts its
// columns and its green its rows, so each pixel tells where it sampled.
TEST(ProjectedTexture, SurfacePointsSampleTheirScaledPosition)
{
    DrawProbe probe;
    ASSERT_TRUE(probe.Open());
    auto* image = new koImage;
    ASSERT_TRUE(image->Create(256, 256, 24));
    osg::Image* pixels = image->GetOsgImage();
    for (int row = 0; row < 256; ++row)
        for (int column = 0; column < 256; ++column)
        {
            unsigned char* p = pixels->data(column, row);
            p[0] = static_cast<unsigned char>(column);
            p[1] = static_cast<unsigned char>(row);
            p[2] = 0;
        }
    pixels->dirty();

    auto* geom = new koGeom;
    koMesh* square = new koMesh(koMeshBase::TriangleStrip, 0, 4);
    square->AddRectangleGrid(1, 1, 0, 2, 1, FPoint2(0, 0), FPoint2(1000, 1000), 0.0f, 1.0f);
    geom->AddMesh(square, -1);
    square->Release();
    std::unique_ptr<ProjectedTexture> overlay(geom->AddProjectedTexture(0, image, GL_REPLACE, 0.001f, 0.001f, 0, 0));
    ASSERT_TRUE(overlay);
    osg::ref_ptr<osg::MatrixTransform> view =
        new osg::MatrixTransform(osg::Matrix(0.002, 0, 0, 0, 0, 0, 1, 0, 0, 0.002, 0, 0, -1, -1, 0, 1));
    view->addChild(geom->GetOsgNode());
    probe.Draw(view.get());

    struct Case
    {
        float x, z; // on the square
    };
    for (const Case& c : {Case{500, 250}, Case{100, 800}, Case{900, 600}})
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        const auto p = probe.PixelAt(c.x * 0.002f - 1.0f, c.z * 0.002f - 1.0f);
        // Texel (0.001 x, 0.001 z) of 256, within the probe's pixel size (1000 / 64 units).
        EXPECT_NEAR(p[0], 0.001f * c.x * 256, 6);
        EXPECT_NEAR(p[1], 0.001f * c.z * 256, 6);
    }
    view->removeChildren(0, view->getNumChildren());
    geom->DropNative();
    image->Release();
}
