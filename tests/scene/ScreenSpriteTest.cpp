// SPDX-License-Identifier: MIT
// The screen sprite: its textured quad, its placement and rotation, and what a missing file makes.
#include "scene/ScreenSprite.h"

#include "ImageFixtures.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "scene/koMaterial.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/observer_ptr>

#include <cmath>

namespace
{
koImage* MakeImage(int width, int height)
{
    auto* image = new koImage;
    EXPECT_TRUE(image->Create(width, height, 32));
    return image;
}

void ExpectCorner(const koMesh* mesh, int i, float x, float y)
{
    const FPoint3 v = mesh->GetVertex(i);
    EXPECT_NEAR(v.x, x, 1e-3f) << "corner " << i;
    EXPECT_NEAR(v.y, y, 1e-3f) << "corner " << i;
    EXPECT_EQ(v.z, 0.0f) << "corner " << i;
}
} // namespace

TEST(ScreenSprite, ImageMakesAUnitQuadOfItsSize)
{
    koImage* image = MakeImage(40, 20);
    ScreenSprite sprite;
    ASSERT_TRUE(sprite.CreateFromImage(image, true));
    image->Release();
    EXPECT_EQ(sprite.GetWidth(), 40);
    EXPECT_EQ(sprite.GetHeight(), 20);
    ASSERT_NE(sprite.GetGeom(), nullptr);
    ASSERT_EQ(sprite.GetGeom()->MeshCount(), 1);
    koMesh* mesh = sprite.GetMesh();
    ASSERT_EQ(mesh, sprite.GetGeom()->MeshAt(0));
    EXPECT_EQ(mesh->GetPrimType(), koMeshBase::Quads);
    ASSERT_EQ(mesh->VertexCount(), 4);
    const float unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i)
    {
        ExpectCorner(mesh, i, unit[i][0], unit[i][1]);
        EXPECT_EQ(mesh->GetTexCoord(i), FPoint2(unit[i][0], unit[i][1]));
    }
    ASSERT_EQ(sprite.GetGeom()->GetMaterials(), sprite.GetMaterials());
    koMaterial* material = sprite.GetGeom()->MaterialAt(mesh->GetMatIndex());
    ASSERT_NE(material, nullptr);
    EXPECT_FALSE(material->GetLighting());
    EXPECT_FALSE(material->GetCulling());
    EXPECT_TRUE(material->GetTransparent());
    // A second image does not replace the first.
    koImage* other = MakeImage(8, 8);
    EXPECT_FALSE(sprite.CreateFromImage(other, false));
    EXPECT_EQ(sprite.GetWidth(), 40);
    other->Release();
    EXPECT_FALSE(ScreenSprite().CreateFromImage(nullptr, false));
}

TEST(ScreenSprite, PositionsAndRotations)
{
    struct Case
    {
        float left, top, right, bottom, rotation;
        float corners[4][2];
    };
    const float half = static_cast<float>(M_PI / 2);
    const Case cases[] = {
        {10, 110, 210, 10, 0, {{10, 10}, {210, 10}, {210, 110}, {10, 110}}},
        // 200 x 100 about the centre (100, 50) turned a quarter: 100 x 200 about the same centre.
        {0, 100, 200, 0, half, {{150, -50}, {150, 150}, {50, 150}, {50, -50}}},
        {0, 100, 200, 0, -half, {{50, 150}, {50, -50}, {150, -50}, {150, 150}}},
        {5, 5, 5, 5, 1.0f, {{5, 5}, {5, 5}, {5, 5}, {5, 5}}},
    };
    koImage* image = MakeImage(4, 4);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rotation);
        ScreenSprite sprite;
        ASSERT_TRUE(sprite.CreateFromImage(image, false));
        sprite.SetPosition(c.left, c.top, c.right, c.bottom, c.rotation);
        for (int i = 0; i < 4; ++i)
            ExpectCorner(sprite.GetMesh(), i, c.corners[i][0], c.corners[i][1]);
    }
    image->Release();
    // Before the sprite exists there is nothing to place.
    ScreenSprite empty;
    empty.SetPosition(0, 1, 1, 0, 0);
    EXPECT_EQ(empty.GetMesh(), nullptr);
}

TEST(ScreenSprite, FileThroughTheImageCacheAndAMissingFile)
{
    TempFolder dir;
    RasterSpec spec;
    spec.width = 12;
    spec.height = 6;
    ASSERT_TRUE(WriteRaster(dir / "hud.png", "PNG", spec));
    {
        ScreenSprite sprite;
        ASSERT_TRUE(sprite.CreateFromFile((dir / "hud.png").c_str(), true));
        EXPECT_EQ(sprite.GetWidth(), 12);
        EXPECT_EQ(sprite.GetHeight(), 6);
    }
    ScreenSprite missing;
    EXPECT_FALSE(missing.CreateFromFile((dir / "none.png").c_str(), true));
    EXPECT_EQ(missing.GetGeom(), nullptr);
    EXPECT_EQ(missing.GetMesh(), nullptr);
    EXPECT_EQ(missing.GetWidth(), 0);
    ClearImageCache();
}

TEST(ScreenSprite, GeometryPlacedInAGroupOutlivesTheSprite)
{
    koImage* image = MakeImage(4, 4);
    osg::observer_ptr<osg::Geode> unplaced, placed;
    auto* group = new koGroup;
    {
        ScreenSprite alone, kept;
        ASSERT_TRUE(alone.CreateFromImage(image, false));
        ASSERT_TRUE(kept.CreateFromImage(image, false));
        unplaced = alone.GetGeom()->GetOsgGeode();
        placed = kept.GetGeom()->GetOsgGeode();
        group->AddChild(kept.GetGeom());
    }
    EXPECT_FALSE(unplaced.valid());
    EXPECT_TRUE(placed.valid());
    group->DropNative();
    EXPECT_FALSE(placed.valid());
    image->Release();
}
