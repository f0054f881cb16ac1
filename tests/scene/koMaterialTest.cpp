// SPDX-License-Identifier: MIT
// Materials and material arrays: the state each factory and setter makes, lookups, ownership,
// and textured materials of every image format drawn on a mesh and read back.
#include "scene/koMaterialArray.h"

#include "scene/koImage.h"
#include "scene/koMesh.h"

#include "DrawProbe.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/PolygonMode>
#include <osg/observer_ptr>

namespace
{
// A mode's value is a set of flags, so ON is masked out rather than compared; a mode that was
// never set counts as off.
bool ModeOn(const osg::StateSet* s, GLenum mode)
{
    return (s->getMode(mode) & osg::StateAttribute::ON) != 0;
}

// Leaves the size to the spec's defaults; the sampler expects 16 x 16, and a test below checks a
// width of 16 after loading.
RasterSpec Quadrants()
{
    RasterSpec spec;
    spec.sample = [](int x, int y, int b) { return QuadrantSample(x, y, b, 16, 16); };
    spec.interpretation = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    return spec;
}
} // namespace

TEST(koMaterial, ColoursBlendingAndBins)
{
    koMaterial m;
    // A new material already has depth testing and a lighting material in its state set, before
    // any setter is called.
    EXPECT_TRUE(ModeOn(m.GetOsgStateSet(), GL_DEPTH_TEST));
    EXPECT_NE(m.GetOsgStateSet()->getAttribute(osg::StateAttribute::MATERIAL), nullptr);

    // Alpha below 1 switches blending on and leaves the bin alone.
    m.SetDiffuse(0.2f, 0.4f, 0.6f, 0.5f);
    EXPECT_EQ(m.GetDiffuse(), RGBAf(0.2f, 0.4f, 0.6f, 0.5f));
    // The getter and the back face are both read, since a colour has to be set on both faces for
    // geometry drawn without culling.
    EXPECT_EQ(m.GetOsgMaterial()->getDiffuse(osg::Material::BACK), osg::Vec4(0.2f, 0.4f, 0.6f, 0.5f));
    EXPECT_TRUE(m.GetTransparent());
    EXPECT_EQ(m.GetOsgStateSet()->getRenderingHint(), osg::StateSet::DEFAULT_BIN);

    // Asking for transparency explicitly, unlike a low alpha, also moves the material to the bin
    // drawn after the opaque ones. The alpha test then drops fragments with an alpha of 0.05 or
    // less.
    m.SetTransparent(true, false);
    EXPECT_EQ(m.GetOsgStateSet()->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
    auto* alpha = dynamic_cast<osg::AlphaFunc*>(m.GetOsgStateSet()->getAttribute(osg::StateAttribute::ALPHAFUNC));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->getFunction(), osg::AlphaFunc::GREATER);
    EXPECT_FLOAT_EQ(alpha->getReferenceValue(), 0.05f);
    EXPECT_TRUE(ModeOn(m.GetOsgStateSet(), GL_ALPHA_TEST));

    // The second flag chooses additive blending. It works without the first: the material counts
    // as not transparent and goes back to the opaque bin, but its blend function becomes ONE,
    // ONE_MINUS_SRC_COLOR, which adds light without exceeding full white.
    m.SetTransparent(false, true);
    EXPECT_FALSE(m.GetTransparent());
    EXPECT_EQ(m.GetOsgStateSet()->getRenderingHint(), osg::StateSet::OPAQUE_BIN);
    auto* blend = dynamic_cast<osg::BlendFunc*>(m.GetOsgStateSet()->getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->getSource(), static_cast<GLenum>(GL_ONE));
    EXPECT_EQ(blend->getDestination(), static_cast<GLenum>(GL_ONE_MINUS_SRC_COLOR));

    m.SetSpecular(0.1f, 0.2f, 0.3f);
    m.SetAmbient(0.4f, 0.5f, 0.6f);
    m.SetEmission(0.7f, 0.8f, 0.9f);
    EXPECT_EQ(m.GetSpecular(), RGBf(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(m.GetAmbient(), RGBf(0.4f, 0.5f, 0.6f));
    EXPECT_EQ(m.GetEmission(), RGBf(0.7f, 0.8f, 0.9f));
    // The ambient setter takes three channels, and the alpha is filled in as 1.
    EXPECT_FLOAT_EQ(m.GetOsgMaterial()->getAmbient(osg::Material::BACK).a(), 1.0f);

    // The two switches are set to opposite values each time, so a setter that changed the wrong
    // one would be noticed.
    for (bool on : {true, false})
    {
        m.SetCulling(on);
        m.SetLighting(!on);
        EXPECT_EQ(m.GetCulling(), on);
        EXPECT_EQ(m.GetLighting(), !on);
    }
    // Texture settings without a texture do nothing.
    m.SetClamp(true);
    m.SetMipMap(true);
    m.MarkTextureModified();
    EXPECT_EQ(m.GetOsgTexture(), nullptr);
    // Clearing the texture on a material that has none must be harmless and leave texture unit 0
    // empty.
    m.SetTexture(nullptr);
    EXPECT_EQ(m.GetOsgStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE), nullptr);
}

TEST(koMaterialArray, Factories)
{
    koMaterialArray* array = new koMaterialArray;

    // Ambient is derived as a quarter of the diffuse colour: 0.8, 0.4, 0.2 give 0.2, 0.1, 0.05.
    // The flags ask for culling, no lighting and wireframe, and the final 0.3 becomes a grey
    // emission.
    const int rgb = array->AddRGBMaterialFromDiffuse(RGBf(0.8f, 0.4f, 0.2f), true, false, true, 1.0f, 0.3f);
    // Factories return the index of the new material, and the first one is 0.
    ASSERT_EQ(rgb, 0);
    koMaterial* m = array->GetAt(rgb);
    EXPECT_NEAR(m->GetAmbient().r, 0.2f, 1e-6f);
    EXPECT_NEAR(m->GetAmbient().g, 0.1f, 1e-6f);
    EXPECT_NEAR(m->GetAmbient().b, 0.05f, 1e-6f);
    EXPECT_EQ(m->GetSpecular(), RGBf(0, 0, 0));
    EXPECT_EQ(m->GetEmission(), RGBf(0.3f, 0.3f, 0.3f));
    EXPECT_TRUE(m->GetCulling());
    EXPECT_FALSE(m->GetLighting());
    // The wireframe flag ends up as a polygon mode, which must be LINE on both faces.
    auto* poly = dynamic_cast<osg::PolygonMode*>(m->GetOsgStateSet()->getAttribute(osg::StateAttribute::POLYGONMODE));
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::LINE);
    EXPECT_EQ(poly->getMode(osg::PolygonMode::BACK), osg::PolygonMode::LINE);

    // A shadow is unlit black whose alpha is the opacity given. It uses the transparent bin, so
    // that it blends over what is already drawn.
    const int shadow = array->AddShadowMaterial(0.4f);
    koMaterial* s = array->GetAt(shadow);
    EXPECT_EQ(s->GetDiffuse(), RGBAf(0, 0, 0, 0.4f));
    EXPECT_TRUE(s->GetCulling());
    EXPECT_FALSE(s->GetLighting());
    EXPECT_TRUE(s->GetTransparent());
    EXPECT_EQ(s->GetOsgStateSet()->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);

    koImage* image = new koImage;
    ASSERT_TRUE(image->Create(4, 4, 24));
    // The flags differ between neighbours where possible: culling off, lighting on, then clamping
    // and mipmaps on at the end. The 0.6 is spread over the three diffuse channels, and the 1.0 is
    // their alpha.
    const int tex = array->AddTextureMaterial(image, false, true, false, false, 0.3f, 0.6f, 1.0f, 0.1f, false,
                                              true, true);
    koMaterial* t = array->GetAt(tex);
    ASSERT_NE(t->GetOsgTexture(), nullptr);
    // The texture uses the image's own pixel storage, not a copy.
    EXPECT_EQ(t->GetOsgTexture()->getImage(), image->GetOsgImage());
    EXPECT_EQ(t->GetImage(), image);
    EXPECT_EQ(t->GetOsgStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE), t->GetOsgTexture());
    EXPECT_EQ(t->GetOsgTexture()->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP);
    EXPECT_EQ(t->GetOsgTexture()->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP);
    EXPECT_EQ(t->GetOsgTexture()->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(t->GetDiffuse(), RGBAf(0.6f, 0.6f, 0.6f, 1.0f));
    EXPECT_FALSE(t->GetCulling());
    EXPECT_TRUE(t->GetLighting());
    // Clamping and mipmaps can also be changed after the texture exists, and act on it directly.
    t->SetClamp(false);
    t->SetMipMap(false);
    EXPECT_EQ(t->GetOsgTexture()->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    EXPECT_EQ(t->GetOsgTexture()->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
    // Gives up the test's reference, so the image now depends on the one held by the material.
    image->Release();
    // The material's counted reference keeps its image.
    EXPECT_EQ(t->GetImage()->GetWidth(), 4);

    // A null image gives no material.
    EXPECT_EQ(array->AddTextureMaterial(nullptr, true, true, false, false, 1, 1, 1, 0, false, false, false), -1);
    // Still three: the refused call returned -1 and appended nothing.
    EXPECT_EQ(array->GetSize(), 3);
    array->Release();
}

TEST(koMaterialArray, TextureMaterialsFromFiles)
{
    TempFolder dir;
    const std::string path = dir / "t.png";
    ASSERT_TRUE(WriteRaster(path, "PNG", Quadrants()));
    // An image left in the cache, or extra references to it, would upset the exact count checked
    // below.
    ClearImageCache();

    koMaterialArray* array = new koMaterialArray;
    // An empty name and a missing file both give -1 and leave the array unchanged.
    EXPECT_EQ(array->AddTextureMaterialFromFile("", true, true, false, false, 1, 1, 1, 0, false, false, false), -1);
    EXPECT_EQ(array->AddTextureMaterialFromFile((dir / "missing.png").c_str(), true, true, false, false, 1, 1, 1, 0,
                                                false, false, false),
              -1);
    EXPECT_EQ(array->GetSize(), 0);

    const int a = array->AddTextureMaterialFromFile(path.c_str(), true, true, false, false, 1, 1, 1, 0, false,
                                                    false, false);
    const int b = array->AddTextureMaterialFromFile(path.c_str(), true, true, true, false, 1, 1, 1, 0, false,
                                                    false, false);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    // The second material differs in its transparency flag, so there are two materials, but both
    // load by the same name and share one cached image.
    EXPECT_EQ(array->GetAt(a)->GetImage(), array->GetAt(b)->GetImage());
    EXPECT_EQ(array->GetAt(a)->GetImage()->referenceCount(), 3); // the cache and both materials

    // After the cache lets the image go, the materials' image stays valid.
    ClearImageCache();
    // With the cache's reference gone, the two materials' references are enough to keep the size
    // and name readable.
    koImage* image = array->GetAt(a)->GetImage();
    EXPECT_EQ(image->GetWidth(), 16);
    EXPECT_EQ(image->GetFilename(), path.c_str());

    koMaterial loose;
    EXPECT_TRUE(loose.SetTextureFromFile(path.c_str()));
    // A failed load returns false and doesn't strip the material of its texture, as the next check
    // shows.
    EXPECT_FALSE(loose.SetTextureFromFile((dir / "missing.png").c_str()));
    EXPECT_NE(loose.GetOsgTexture(), nullptr);
    array->Release();
    ClearImageCache();
}

TEST(koMaterialArray, LookupRemovalAndRelease)
{
    koMaterialArray* array = new koMaterialArray;
    // This one leaves out the alpha, which then defaults to 1, as the last lookup confirms. The
    // two that follow are equal on purpose, to show which one a lookup picks.
    array->AddRGBMaterial(RGBf(1, 0, 0), RGBf(0, 0, 0));
    array->AddRGBMaterial(RGBf(0, 1, 0), RGBf(0, 0, 0), true, true, false, 0.5f);
    array->AddRGBMaterial(RGBf(0, 1, 0), RGBf(0, 0, 0), true, true, false, 0.5f);
    // The search compares all four channels and returns the first match, so the duplicate at index
    // 2 isn't reported and the same green with an alpha of 1 isn't found.
    EXPECT_EQ(array->FindByDiffuse(RGBAf(0, 1, 0, 0.5f)), 1);
    EXPECT_EQ(array->FindByDiffuse(RGBAf(0, 1, 0, 1.0f)), -1);
    EXPECT_EQ(array->FindByDiffuse(RGBAf(1, 0, 0, 1.0f)), 0);

    koMaterial* taken = array->GetAt(1);
    // The material's state set stands in for the material: it is watched without a reference, and
    // disappears when its material is deleted.
    osg::observer_ptr<osg::StateSet> takenState(taken->GetOsgStateSet());
    osg::observer_ptr<osg::StateSet> ownedState(array->GetAt(0)->GetOsgStateSet());
    // Removal takes the material off the list without deleting it, and ownership passes to the
    // caller, who deletes it below. Later materials move down, so the duplicate is now at index 1.
    array->RemoveMaterial(taken);
    EXPECT_EQ(array->GetSize(), 2);
    EXPECT_EQ(array->FindByDiffuse(RGBAf(0, 1, 0, 0.5f)), 1);
    array->RemoveMaterial(taken); // no longer listed: nothing
    EXPECT_EQ(array->GetSize(), 2);

    array->ref(); // a second holder, as geometry is
    // One of two references goes, so the array and its materials must survive.
    array->Release();
    EXPECT_TRUE(ownedState.valid());
    // The last reference deletes the array and with it the materials still listed; the one removed
    // earlier is no longer affected.
    array->Release();
    EXPECT_FALSE(ownedState.valid());
    EXPECT_TRUE(takenState.valid());
    delete taken;
    EXPECT_FALSE(takenState.valid());
}

TEST(koMaterialDraw, TexturedMeshOfEachFormat)
{
    TempFolder dir;
    // Opened once and used for every format, so each picture is drawn over the one before.
    DrawProbe probe;
    ASSERT_TRUE(probe.Open());
    struct Case
    {
        const char* file;
        const char* driver;
        int tolerance;
    };
    const Case cases[] = {{"d.png", "PNG", 0}, {"d.jpg", "JPEG", 40}, {"d.bmp", "BMP", 0}, {"d.tif", "GTiff", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        ASSERT_TRUE(WriteRaster(path, c.driver, Quadrants()));
        koMaterialArray* materials = new koMaterialArray;
        // Unlit, so the texture shows as it is (modulated by white).
        const int index = materials->AddTextureMaterialFromFile(path.c_str(), false, false, false, false, 1.0f,
                                                                1.0f, 1.0f, 0.0f, false, true, false);
        ASSERT_EQ(index, 0);

        // The corners go lower left, lower right, upper left, upper right, the order a strip needs
        // to cover the square with two triangles. Texture coordinate v is 1 at the top, where the
        // first row of the file should appear.
        koMesh* mesh = new koMesh(koMeshBase::TriangleStrip, koMeshBase::TexCoords, 4);
        mesh->AddVertexWithUV(FPoint3(-1, -1, 0), FPoint2(0, 0));
        mesh->AddVertexWithUV(FPoint3(1, -1, 0), FPoint2(1, 0));
        mesh->AddVertexWithUV(FPoint3(-1, 1, 0), FPoint2(0, 1));
        mesh->AddVertexWithUV(FPoint3(1, 1, 0), FPoint2(1, 1));
        mesh->AddConsecutiveStrip(4, 0);
        // The material acts through its state set alone, so attaching that to the geometry is all
        // that is needed to draw with it.
        mesh->GetOsgGeometry()->setStateSet(materials->GetAt(index)->GetOsgStateSet());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(mesh->GetOsgGeometry());
        probe.Draw(geode.get());

        struct Expect
        {
            // Position in the view, from -1 to 1 on each axis; 0.5 is the middle of a quadrant.
            float x, y;
            int r, g, b;
        };
        // Image row 0 (the top of the file) is drawn at the top of the view.
        const Expect expects[] = {{-0.5f, 0.5f, 255, 0, 0}, {0.5f, 0.5f, 0, 255, 0}, {-0.5f, -0.5f, 0, 0, 255},
                                  {0.5f, -0.5f, 255, 255, 255}};
        for (const Expect& e : expects)
        {
            const auto p = probe.PixelAt(e.x, e.y);
            EXPECT_NEAR(p[0], e.r, c.tolerance) << e.x << "," << e.y;
            EXPECT_NEAR(p[1], e.g, c.tolerance) << e.x << "," << e.y;
            EXPECT_NEAR(p[2], e.b, c.tolerance) << e.x << "," << e.y;
        }
        // Released only after the pixels are read, and in each pass, so no mesh or material
        // carries over to the next format.
        mesh->Release();
        materials->Release();
    }
    // Loading by file name left the images in the cache, and other tests expect it empty.
    ClearImageCache();
}

TEST(koMaterialDraw, ShadowMaterialBlendsAndAlphaTestDiscards)
{
    DrawProbe probe;
    ASSERT_TRUE(probe.Open());
    struct Case
    {
        float opacity;
        int expected; // grey level over the white background
    };
    // Black over white leaves 255 * (1 - opacity): 127.5 rounds to 128 for 0.5, and 0 for 1. An
    // opacity of 0.03 would blend to about 247, but it is below the alpha test's 0.05, so the
    // fragment is dropped and pure white remains.
    const Case cases[] = {{0.5f, 128}, {1.0f, 0}, {0.03f, 255}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.opacity);
        koMaterialArray* materials = new koMaterialArray;
        // Culling and lighting are off, so the background is plain white however the light or the
        // quad is turned.
        const int white = materials->AddRGBMaterial(RGBf(1, 1, 1), RGBf(1, 1, 1), false, false);
        const int shadow = materials->AddShadowMaterial(c.opacity);
        // Unlit geometry takes its material's diffuse colour as one overall colour.
        auto quad = [&](float z, int material) {
            koMesh* m = new koMesh(koMeshBase::Quads, 0, 4);
            // The corners run counter-clockwise as seen from positive z, which makes this the
            // front face. The shadow material culls back faces, so the reverse order would hide
            // its quad.
            m->AddVertex(FPoint3(-1, -1, z));
            m->AddVertex(FPoint3(1, -1, z));
            m->AddVertex(FPoint3(1, 1, z));
            m->AddVertex(FPoint3(-1, 1, z));
            m->AddQuad(0, 1, 2, 3);
            koMaterial* mat = materials->GetAt(material);
            m->GetOsgGeometry()->setStateSet(mat->GetOsgStateSet());
            // With lighting off OpenGL ignores the material colours, so the diffuse colour and its
            // alpha are handed over as a vertex colour. Without it the opacity would never reach
            // the blending.
            osg::ref_ptr<osg::Vec4Array> color = new osg::Vec4Array;
            const RGBAf d = mat->GetDiffuse();
            color->push_back(osg::Vec4(d.r, d.g, d.b, d.a));
            m->GetOsgGeometry()->setColorArray(color.get(), osg::Array::BIND_OVERALL);
            // The caller owns the new mesh and has to release it.
            return m;
        };
        // The white quad lies behind the shadow, so the shadow passes the depth test and blends
        // with it.
        koMesh* back = quad(-0.5f, white);
        koMesh* front = quad(0.0f, shadow);
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(front->GetOsgGeometry()); // drawn first in the list, blended last by its bin
        geode->addDrawable(back->GetOsgGeometry());
        probe.Draw(geode.get());
        const auto p = probe.PixelAt(0.0f, 0.0f);
        // The margin of 2 allows for rounding in the blend, yet is narrow enough to tell 247 from
        // 255 in the last case.
        EXPECT_NEAR(p[0], c.expected, 2);
        EXPECT_NEAR(p[1], c.expected, 2);
        EXPECT_NEAR(p[2], c.expected, 2);
        front->Release();
        back->Release();
        materials->Release();
    }
}
