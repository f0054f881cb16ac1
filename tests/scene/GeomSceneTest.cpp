// SPDX-License-Identifier: MIT
// Geometry drawn through the scene into a real OpenGL context: a loaded model, text, a polyline
// split by the mesh factory, each shape builder, the wire sphere and self-drawn geometry.
#include "scene/ModelCache.h"
#include "scene/koCamera.h"
#include "scene/koDynGeom.h"
#include "scene/koFont.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koMeshFactory.h"
#include "scene/koNativeNode.h"
#include "scene/koTextMesh.h"
#include "scene/koTransform.h"

#include "GLSceneFixture.h"
#include "ModelTestUtil.h"
#include "SceneTestUtil.h"

#include <gtest/gtest.h>

#include <osg/GL>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Rgb = std::array<int, 3>;
const Rgb kClear = {51, 51, 102};

// An unlit, two-sided geometry node of one colour holding the mesh.
koGeom* ColouredGeom(koMesh* mesh, const RGBf& colour)
{
    koGeom* geom = new koGeom;
    koMaterialArray* materials = new koMaterialArray;
    materials->AddRGBMaterialFromDiffuse(colour, false, false);
    geom->SetMaterials(materials);
    materials->Release();
    geom->AddMesh(mesh, 0);
    mesh->Release();
    return geom;
}

// Self-drawn geometry: one triangle around the origin in immediate mode.
class TriangleDynGeom : public koDynGeom
{
public:
    void RenderDynamic() override
    {
        rendered++;
        // Materials switch between batches: the lit one turns lighting on, the unlit one off.
        if (lit && unlit)
        {
            ApplyMaterialState(lit);
            litOn = glIsEnabled(GL_LIGHTING) == GL_TRUE;
            ApplyMaterialState(unlit);
            unlitOff = glIsEnabled(GL_LIGHTING) == GL_FALSE;
        }
        glDisable(GL_LIGHTING);
        glColor3f(0, 1, 0);
        glBegin(GL_TRIANGLES);
        glVertex3f(-2, -2, 0);
        glVertex3f(2, -2, 0);
        glVertex3f(0, 2, 0);
        glEnd();
    }
    void ComputeDynamicBounds(FBox3& box) override { box = FBox3(FPoint3(-2, -2, 0), FPoint3(2, 2, 0)); }
    void CullDynamic(koCamera* camera) override
    {
        culledFor = camera;
        // World coordinates: in front of the camera, and far to its side.
        inFront = SphereVisibility(FPoint3(0, 0, -10), 1);
        aside = SphereVisibility(FPoint3(50, 0, -10), 1);
    }
    int rendered = 0;
    koCamera* culledFor = nullptr;
    int inFront = -1;
    int aside = -1;
    koMaterial* lit = nullptr;
    koMaterial* unlit = nullptr;
    bool litOn = false;
    bool unlitOff = false;
};

class GeomSceneTest : public GLSceneFixture
{
protected:
    // Draws the node 10 units in front of the camera (turned by angle about x first) as the whole
    // scene; the node is dropped afterwards.
    void DrawAlone(koNode* node, double angleAboutX = 0)
    {
        koGroup* root = new koGroup;
        koTransform* place = new koTransform;
        if (angleAboutX != 0)
            place->RotatePost(FPoint3(1, 0, 0), angleAboutX);
        place->TranslatePost(FPoint3(0, 0, -10));
        place->AddChild(node);
        root->AddChild(place);
        _scene->SetRootGroup(root);
        DrawFrame();
        _scene->SetRootGroup(nullptr);
        Probe<osg::Node> rootNode(root->GetOsgNode());
        root->DropNative();
        EXPECT_FALSE(rootNode.Alive());
    }

    // Pixels of roughly the colour (each channel within 40), and pixels other than the clear colour.
    int CountColour(const Rgb& colour) const
    {
        std::vector<unsigned char> rgba(Width * Height * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        int n = 0;
        for (int i = 0; i < Width * Height; i++)
        {
            bool near = true;
            for (int c = 0; c < 3; c++)
                near = near && std::abs(rgba[4 * i + c] - colour[c]) <= 40;
            n += near ? 1 : 0;
        }
        return n;
    }
    int CountDrawn() const { return Width * Height - CountColour(kClear); }

    void ExpectCentre(const Rgb& want, const std::string& what)
    {
        const Rgb got = Pixel(Width / 2, Height / 2);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(got[c], want[c], 3) << what << " channel " << c;
    }
};
} // namespace

TEST_F(GeomSceneTest, EachShapeDraws)
{
    const double quarter = M_PI / 2;
    struct Case
    {
        std::string what;
        int primType;
        std::function<void(koMesh*)> build;
        double angle; // about x, to face the camera
    } cases[] = {
        {"box", koMeshBase::TriangleFan,
         [](koMesh* m) {
             m->AddBox(FPoint3(3, 3, 3)); // standing on y = 0: lowered to the camera's height
             FMat4x4 down;
             down.SetTranslation(0, -1.5f, 0);
             m->ApplyMatrix(down);
         },
         0},
        {"skewed box", koMeshBase::TriangleFan,
         [](koMesh* m) { m->AddSkewedBox(FPoint3(0, -1, 0), FPoint3(0.5f, 2, 0), FPoint2(3, 3), FPoint2(2, 2)); }, 0},
        {"ellipsoid", koMeshBase::TriangleStrip,
         [](koMesh* m) { m->AddEllipsoid(FPoint3(0, 0, 0), FPoint3(2, 1.5f, 1), 8, false, false); }, 0},
        {"hemisphere", koMeshBase::TriangleStrip,
         [](koMesh* m) { m->AddEllipsoid(FPoint3(0, -0.5f, 0), FPoint3(2, 2, 2), 8, true, false); }, 0},
        {"tetrahedron", koMeshBase::Triangles, [](koMesh* m) { m->AddTetrahedron(FPoint3(0, 0, 0), 2); }, 0},
        {"rectangle", koMeshBase::TriangleFan, [](koMesh* m) { m->AddRectangle(3, 3); }, quarter},
        {"grid", koMeshBase::TriangleStrip,
         [](koMesh* m) { m->AddRectangleGrid(3, 2, 0, 2, 1, FPoint2(-2, -2), FPoint2(2, 2), 0, 1); }, quarter},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        koMesh* mesh = new koMesh(c.primType, koMeshBase::Normals | koMeshBase::TexCoords);
        c.build(mesh);
        DrawAlone(ColouredGeom(mesh, RGBf(1, 0.5f, 0)), c.angle);
        ExpectCentre(Rgb{255, 128, 0}, c.what);
    }

    // The wire sphere: yellow circles.
    DrawAlone(CreateBoundSphereGeom(FSphere(FPoint3(0, 0, 0), 3), 24));
    EXPECT_GT(CountColour(Rgb{255, 255, 0}), 20);
    EXPECT_EQ(Pixel(2, 2), kClear);
}

TEST_F(GeomSceneTest, ModelTextPolylineAndSelfDrawnGeometry)
{
    // A model written by OpenSceneGraph, Z up in its file: upright in the file's y = 0 plane, it
    // faces the camera once turned into the scene's axes.
    TempFolder folder;
    const std::string path = folder.File("panel.osgb");
    ASSERT_TRUE(osgDB::writeNodeFile(*MakeModelGeode(std::string(), true), path));
    koNativeNode* model = LoadModelFile(path.c_str(), true, false);
    ASSERT_NE(model, nullptr);
    DrawAlone(model);
    ExpectCentre(Rgb{255, 0, 255}, "model");
    EXPECT_EQ(ModelCache().size(), 1u);

    // Text in a DejaVu font standing in for the data's font.
    koFont font;
    ASSERT_TRUE(font.Load("Arial.ttf"));
    koGeom* label = new koGeom;
    koTextMesh* text = new koTextMesh(&font, 4.0f, true);
    text->SetText(koWideString(u"HH"));
    text->SetColor(RGBAf(1, 1, 1, 1));
    label->AddTextMesh(text);
    text->Release();
    DrawAlone(label);
    EXPECT_GT(CountColour(Rgb{255, 255, 255}), 10);

    // A zigzag line split into meshes of at most 5 vertices.
    koGeom* line = new koGeom;
    koMaterialArray* materials = new koMaterialArray;
    materials->AddRGBMaterialFromDiffuse(RGBf(1, 0, 0), false, false);
    line->SetMaterials(materials);
    materials->Release();
    size_t meshes = 0;
    {
        koMeshFactory factory(line, koMeshBase::LineStrip, 0, 4, 0);
        factory.BeginPrimitive();
        for (int i = 0; i <= 16; i++)
            factory.AddVertex(FPoint3(-4 + 0.5f * i, (i % 2) ? 1.5f : -1.5f, 0));
        factory.EndPrimitive();
        meshes = factory.Meshes().size();
        for (koMesh* m : factory.Meshes())
            m->SetLineWidth(2);
    }
    EXPECT_EQ(meshes, 5u);
    DrawAlone(line);
    EXPECT_GT(CountColour(Rgb{255, 0, 0}), 30);

    // Self-drawn geometry culls and draws for the scene's camera.
    TriangleDynGeom* dyn = new TriangleDynGeom;
    dyn->ref(); // kept for the checks after the node is dropped
    koMaterialArray* dynMaterials = new koMaterialArray;
    dynMaterials->AddRGBMaterialFromDiffuse(RGBf(1, 1, 1), true, true);
    dynMaterials->AddRGBMaterialFromDiffuse(RGBf(1, 1, 1), true, false);
    dyn->SetMaterials(dynMaterials);
    dynMaterials->Release();
    dyn->lit = dyn->MaterialAt(0);
    dyn->unlit = dyn->MaterialAt(1);
    DrawAlone(dyn);
    EXPECT_TRUE(dyn->litOn);
    EXPECT_TRUE(dyn->unlitOff);
    ExpectCentre(Rgb{0, 255, 0}, "self-drawn triangle");
    EXPECT_EQ(dyn->rendered, 1);
    EXPECT_EQ(dyn->culledFor, _scene->GetCamera());
    EXPECT_EQ(dyn->inFront, 2);
    EXPECT_EQ(dyn->aside, 0);
    dyn->unref();
}
