// SPDX-License-Identifier: MIT
// The terrain's creation step 5 with its layers, locations and paths, and the draped lines.
#include "terrain/koAbstractLayer.h"
#include "terrain/koImageLayer.h"
#include "terrain/koStructureLayer.h"
#include "terrain/koTerrain.h"

#include "FlatDataFolder.h"

#include "geodata/BTFixture.h"
#include "geodata/ShapeFixtures.h"
#include "geodata/DataPaths.h"
#include "geodata/GdalSetup.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koFeatureLoader.h"
#include "scene/ImageFixtures.h"
#include "scene/ProjectedTexture.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "scene/koMaterial.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koMeshFactory.h"
#include "scene/koSimpleBillboardEngine.h"
#include "scene/koTransform.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "terrain/koDynTerrainGeom.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <osg/Group>
#include <osg/LineWidth>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A data folder with a flat 400 m x 400 m grid 10 m high (UTM 33), the data paths pointing at
// it while the test runs.
class LayerFolder : public FlatDataFolder
{
public:
    // Five posts over 400 m lie 100 m apart, which the draping test relies on for its spacing of
    // 50 m. The three subfolders take the point, image and location files that the tests write.
    LayerFolder() : FlatDataFolder("kolayers", 400, 5, {"PointData", "GeoSpecific", "Locations"}) {}
    // Writes the parameter file around the given elements and returns its path. Each call
    // overwrites the same terrain.xml, so a path from an earlier call then reads the newest body.
    // The vertical exaggeration of 2 lets a test tell a true height (10) from a scaled one (20).
    std::string Params(const std::string& body) const
    {
        Write("terrain.xml", "<?xml version=\"1.0\"?>\n<Terrain_Parameters>\n<Name>Layers</Name>\n"
                             "<Elevation_Filename>flat.bt</Elevation_Filename><LOD_Method>4</LOD_Method>\n"
                             "<Vertical_Exag>2</Vertical_Exag>\n" +
                                 body + "</Terrain_Parameters>\n");
        return File("terrain.xml");
    }
};

// The arguments go into the XML unescaped, so the tags have to be complete elements, as T makes
// them, and the file name must not hold markup characters.
std::string Layer(const std::string& type, const std::string& file, const std::string& tags = "")
{
    return "<Layer><Type>" + type + "</Type><Filename>" + file + "</Filename>" + tags + "</Layer>\n";
}

std::string T(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

// Runs the creation in the order the terrain needs: parameters, root group, then steps 1 to 5. The
// && chain stops at the first step that fails, and the result is false then as well as when the
// parameters can't be read.
bool Build(koTerrain& t, const std::string& params)
{
    if (!t.LoadParamFile(params.c_str()))
        return false;
    t.CreateRootGroup();
    return t.CreationStep1() && t.CreationStep2() && t.CreationStep3() && t.CreationStep4() && t.CreationStep5();
}

// The terrain's layers other than its structure layers (step 5 always makes one), in order.
std::vector<koLayer*> DrapedLayers(koTerrain& t)
{
    std::vector<koLayer*> layers;
    for (int i = 0; i < t.GetLayers().GetSize(); ++i)
    {
        // Told apart by type and not by position, so the result does not depend on where step 5
        // puts the structure layer.
        if (!dynamic_cast<koStructureLayer*>(t.GetLayers()[i]))
            layers.push_back(t.GetLayers()[i]);
    }
    return layers;
}

// The index counts the draped layers, so the structure layer doesn't shift it. Null comes back
// both for an index past the end and for a layer of another type, which is why callers assert on
// the result. The index must not be negative.
koAbstractLayer* FeatureLayer(koTerrain& t, int i)
{
    const std::vector<koLayer*> layers = DrapedLayers(t);
    return i < static_cast<int>(layers.size()) ? dynamic_cast<koAbstractLayer*>(layers[i]) : nullptr;
}

// Writes the same two places with or without heights of their own, so that tests can compare both
// kinds of point. A failed assertion here leaves only this helper, not the test that called it.
void WritePoints(const LayerFolder& folder, const std::string& name, bool threeD)
{
    std::unique_ptr<koFeatureSet> set;
    if (threeD)
    {
        auto* points = new koFeatureSetPoint3D;
        points->AddPoint(DPoint3(100, 100, 50));
        points->AddPoint(DPoint3(300, 300, 60));
        set.reset(points);
    }
    else
    {
        auto* points = new koFeatureSetPoint2D;
        points->AddPoint(DPoint2(100, 100));
        points->AddPoint(DPoint2(300, 300));
        set.reset(points);
    }
    // The fields are added after the points, so that each has an entry for both records when the
    // strings are set. Their order matters: the label test refers to the name as field 0 and to
    // the colour as field 1.
    set->AppendField("name", FieldString, 16);
    set->AppendField("colour", FieldString, 16);
    set->GetField(0)->strings[0] = "First";
    set->GetField(0)->strings[1] = "Second";
    set->GetField(1)->strings[0] = "0.5 0.25 1";
    // Deliberately unreadable, for the case in which reading a colour has to fail.
    set->GetField(1)->strings[1] = "not a colour";
    // The same system as the terrain's, so the points are used without a transformation.
    set->GetProjection().SetWellKnownGeogCS("WGS84");
    set->GetProjection().SetUTM(33, TRUE);
    ASSERT_TRUE(set->SaveToSHP(folder.File("PointData/" + name).c_str()));
}

void WriteTrails(const LayerFolder& folder)
{
    // One bent line of 200 m and 300 m, wholly on the 400 m terrain. No coordinate system is set,
    // so its numbers are taken as terrain coordinates.
    koFeatureSetLineString lines;
    DLine2 line;
    line.PushBack(DPoint2(50, 50));
    line.PushBack(DPoint2(250, 50));
    line.PushBack(DPoint2(250, 350));
    lines.AddPolyline(line);
    ASSERT_TRUE(lines.SaveToSHP(folder.File("PointData/trails.shp").c_str()));
}

// A square field from 100 to 300 with a hole from 150 to 250.
void WriteFields(const LayerFolder& folder)
{
    koFeatureSetPolygon fields;
    DRingPolygon2 polygon;
    DLine2 outer, hole;
    // With y pointing north this ring runs clockwise and the hole below runs the other way, which
    // is how shapefiles tell an outer ring from a hole.
    for (const DPoint2& p : {DPoint2(100, 100), DPoint2(100, 300), DPoint2(300, 300), DPoint2(300, 100)})
        outer.PushBack(p);
    for (const DPoint2& p : {DPoint2(150, 150), DPoint2(250, 150), DPoint2(250, 250), DPoint2(150, 250)})
        hole.PushBack(p);
    // The outer ring has to come first; the rings after it are its holes.
    polygon.push_back(outer);
    polygon.push_back(hole);
    fields.AddPolygon(polygon);
    fields.AppendField("name", FieldString, 8);
    fields.GetField(0)->strings[0] = "Field";
    ASSERT_TRUE(fields.SaveToSHP(folder.File("PointData/fields.shp").c_str()));
}

// Sums over all the meshes, since a factory can spread its vertices over more than one.
int VertexCount(const koMeshFactory& factory)
{
    int n = 0;
    for (koMesh* mesh : factory.Meshes())
        n += mesh->VertexCount();
    return n;
}
} // namespace

TEST(CreationStep5, BuildsTheScaledFeaturesTheBillboardsAndSwitchesTheEnginesOff)
{
    LayerFolder folder;
    kotest::LogCapture log;
    koTerrain t;
    // No layers, locations or paths in the parameters: what is found afterwards is what step 5
    // makes by itself.
    ASSERT_TRUE(Build(t, folder.Params("")));
    koTransform* scaled = t.GetScaledFeatures();
    ASSERT_NE(scaled, nullptr);
    EXPECT_STREQ(scaled->GetNodeName(), "Scaled Features");
    EXPECT_TRUE(t.GetRootGroup()->HasChild(scaled));
    FMat4x4 m;
    scaled->GetMatrix(m);
    FPoint3 p;
    // A point with 1 on every axis shows which of them is scaled: the height doubles with the
    // exaggeration of 2, while x stays 1.
    m.TransformPoint(FPoint3(1, 1, 1), p);
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    ASSERT_NE(t.GetBillboardEngine(), nullptr);
    EXPECT_STREQ(t.GetBillboardEngine()->GetName().c_str(), "Billboard Engine");
    EXPECT_FALSE(t.GetTerrainEngine()->GetEnabled());
    // Only the empty structure layer.
    ASSERT_EQ(t.GetLayers().GetSize(), 1);
    ASSERT_NE(t.GetStructureLayer(), nullptr);
    EXPECT_STREQ(t.GetStructureLayer()->GetLayerName().c_str(), "Untitled.kost");
    EXPECT_TRUE(DrapedLayers(t).empty());
    EXPECT_NE(log.Text().find("Step5\n"), std::string::npos);
    EXPECT_NE(log.Text().find("Setup location saver coordinate conversion.\n"), std::string::npos);

    // A terrain without parameters or earlier steps has nothing to build on, so step 5 has to
    // report failure instead of running.
    koTerrain empty;
    EXPECT_FALSE(empty.CreationStep5());
}

TEST(CreationStep5, ReadsLocationsAndPathsAndRefusesNamesOutsideTheData)
{
    LayerFolder folder;
    folder.Write("Locations/views.xml",
                 "<locations-file><location><name>A</name><point1>1,2,3</point1></location></locations-file>");
    folder.Write("Locations/flight.xml", "<animpath><location p1=\"15,0.001,500\" p2=\"15,0.002,400\" time=\"0\"/>"
                                         "<location p1=\"15,0.003,500\" p2=\"15,0.004,400\" time=\"10\"/></animpath>");
    // A location without its two points. It must not yield a path, and must not make the build
    // fail either.
    folder.Write("Locations/broken.xml", "<animpath><location time=\"0\"/>");
    // Lies in the data folder itself, one level above Locations. The file does exist, so a refusal
    // below is due to the name and not to a missing file.
    folder.Write("outside.xml", "<locations-file><location/></locations-file>");
    kotest::LogCapture log;
    koTerrain t;
    // Four paths are asked for: a good one, a broken one, one that climbs out with "..", and one
    // given by its full path. The build has to succeed and keep the first alone.
    ASSERT_TRUE(Build(t, folder.Params(T("Locations_File", "views.xml") + "<AnimPath>flight.xml</AnimPath>"
                                                                          "<AnimPath>broken.xml</AnimPath>"
                                                                          "<AnimPath>../outside.xml</AnimPath>"
                                                                          "<AnimPath>" +
                                       folder.File("outside.xml") + "</AnimPath>")));
    EXPECT_EQ(t.GetLocationSaver().NumLocations(), 1);
    EXPECT_NE(log.Text().find("Reading locations file: "), std::string::npos);
    ASSERT_EQ(t.GetAnimContainer().GetSize(), 1);
    koAnimEntry* entry = t.GetAnimContainer()[0];
    EXPECT_STREQ(entry->name.c_str(), "flight.xml");
    EXPECT_STREQ(entry->engine->GetName().c_str(), "AnimPathEngine");
    // A path that has been read must not start to move the camera by itself.
    EXPECT_FALSE(entry->engine->GetEnabled());
    EXPECT_EQ(entry->path->GetKeys().size(), 2u);
    // Looks for the path's engine among the children of the terrain's engine, comparing pointers,
    // as the entry and the tree have to share one object.
    bool child = false;
    for (unsigned i = 0; i < t.GetTerrainEngine()->NumChildren(); ++i)
        child = child || t.GetTerrainEngine()->ChildAt(i) == entry->engine;
    EXPECT_TRUE(child);
    EXPECT_NE(log.Text().find("Refusing data file name '../outside.xml'"), std::string::npos);
    EXPECT_NE(log.Text().find("Refusing data file name '" + folder.File("outside.xml")), std::string::npos);
}

TEST(DrapeLineOnSurface, FollowsTheGroundAtTheSurfaceSpacing)
{
    LayerFolder folder;
    koTerrain t;
    ASSERT_TRUE(Build(t, folder.Params("")));
    // Grid posts 100 m apart: a spacing of 50 m.
    EXPECT_FLOAT_EQ(t.DrapeSpacing(DPoint2(0, 0)), 50.0f);
    // Shared by all the factories in this test, which put their meshes into it. It is released by
    // hand on the last line, so no mesh may be read after that.
    auto* geom = new koGeom;

    auto line = [](std::initializer_list<DPoint2> points) {
        DLine2 l;
        for (const DPoint2& p : points)
            l.PushBack(p);
        return l;
    };
    struct Case
    {
        const char* what;
        DLine2 line;
        bool resample, spline;
        int vertices;
    };
    // With a spacing of 50 m a segment of 100 m gets two steps, so the two joined segments give 2
    // + 2 + 1 = 5 vertices, the corner counted once. A segment of 20 m keeps just its ends. A
    // single point has no segment to resample and gives nothing, yet is kept as it is when no
    // resampling is asked for.
    const Case cases[] = {
        {"empty", line({}), true, false, 0},
        {"single point resampled", line({{10, 10}}), true, false, 0},
        {"single point as spline", line({{10, 10}}), false, true, 1},
        {"single point plain", line({{10, 10}}), false, false, 1},
        {"short segment", line({{10, 10}, {30, 10}}), true, false, 2},
        {"two segments share a vertex", line({{0, 200}, {100, 200}, {100, 300}}), true, false, 5},
        {"spline without resampling", line({{0, 0}, {100, 100}, {200, 0}}), false, true, 4},
        {"spline resampled", line({{0, 0}, {100, 0}, {200, 0}}), true, true, 5},
        {"off the surface", line({{-500, -500}, {900, 900}}), false, false, 2},
    };
    for (const Case& c : cases)
    {
        koMeshFactory factory(geom, koMesh::LineStrip, 0, 3000, 0);
        // The arguments after the line are the offset above the ground, resampling and spline, as
        // in the table; the last one is true throughout this test.
        const float length = t.DrapeLineOnSurface(&factory, c.line, 1.0f, c.resample, c.spline, true);
        EXPECT_EQ(VertexCount(factory), c.vertices) << c.what;
        // Cases without vertices may have no mesh to look at, and off the surface there is no
        // ground to add the offset to.
        if (c.vertices > 0 && std::string(c.what) != "off the surface")
        {
            const FPoint3 v = factory.Meshes()[0]->GetVertex(0);
            // The ground at 10 plus the offset of 1. Exaggerated ground would give 21, so this
            // also shows that true heights are used.
            EXPECT_FLOAT_EQ(v.y, 11.0f) << c.what;
        }
        // A line draped point by point is not measured, so its length comes back as 0.
        if (!c.resample && !c.spline)
        {
            EXPECT_EQ(length, 0.0f) << c.what;
        }
    }
    // The last spline vertex lies on the last point; resampled lengths are the ground length.
    koMeshFactory spline(geom, koMesh::LineStrip, 0, 3000, 0);
    t.DrapeLineOnSurface(&spline, line({{0, 0}, {100, 100}, {200, 0}}), 0.0f, false, true, true);
    const koMesh* mesh = spline.Meshes()[0];
    const FPoint3 end = mesh->GetVertex(mesh->VertexCount() - 1);
    float x, z;
    // The vertices are in the terrain's ground coordinates, so the line's last point at earth
    // (200, 0) has to be converted before the two can be compared.
    t.GetHeightField()->GetConverter().EarthXYToGround(200, 0, x, z);
    EXPECT_NEAR(end.x, x, 1e-3f);
    EXPECT_NEAR(end.z, z, 1e-3f);
    koMeshFactory straight(geom, koMesh::LineStrip, 0, 3000, 0);
    // Two legs of 100 m on flat ground.
    EXPECT_NEAR(t.DrapeLineOnSurface(&straight, line({{0, 200}, {100, 200}, {100, 300}}), 0.0f, true, false, true),
                200.0f, 1e-3f);
    // Off the surface the vertex keeps the offset as its height.
    koMeshFactory off(geom, koMesh::LineStrip, 0, 3000, 0);
    t.DrapeLineOnSurface(&off, line({{-500, -500}}), 3.0f, false, false, true);
    EXPECT_FLOAT_EQ(off.Meshes()[0]->GetVertex(0).y, 3.0f);
    // Lets go of the geometry created by hand above, once all its meshes have been read.
    geom->DropNative();
}

TEST(koAbstractLayer, StyleDefaultsGiveBlackLitUnitSpheresOnTheGround)
{
    LayerFolder folder;
    WritePoints(folder, "points.shp", false);
    koTerrain t;
    // ObjectGeometry is the only style tag, so colour and size come from the defaults.
    ASSERT_TRUE(Build(t, folder.Params(Layer("Abstract", "points.shp", T("ObjectGeometry", "true")))));
    koAbstractLayer* layer = FeatureLayer(t, 0);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(t.GetScaledFeatures()->HasChild(layer->GetContainer()));
    EXPECT_STREQ(layer->GetContainer()->GetNodeName(), "Abstract Layer");
    koGeom* objects = layer->GetObjects();
    ASSERT_NE(objects, nullptr);
    // One sphere for each of the two points.
    ASSERT_EQ(objects->MeshCount(), 2);
    koMaterial* material = (*objects->GetMaterials())[0];
    // Without a colour tag each channel is -1 / 255, just below zero, and is drawn as black. Alpha
    // is still 1.
    EXPECT_EQ(material->GetDiffuse(), RGBAf(-1 / 255.0f, -1 / 255.0f, -1 / 255.0f, 1.0f));
    EXPECT_TRUE(material->GetLighting());
    FBox3 box;
    objects->MeshAt(0)->GetBounds(box);
    // A height of 2 from bottom to top means a radius of 1.
    EXPECT_NEAR(box.max.y - box.min.y, 2.0f, 1e-3f);
    // Centred on the ground: the true elevation 10 (the transform above doubles it).
    EXPECT_NEAR((box.max.y + box.min.y) / 2, 10.0f, 1e-3f);
    EXPECT_EQ(layer->GetVisuals().size(), 2u);
    EXPECT_TRUE(layer->IsLayerVisible());
    layer->SetLayerVisible(false);
    EXPECT_FALSE(layer->IsLayerVisible());
    // The name is the full path of the file that was found, not the short name given in the
    // parameters.
    EXPECT_STREQ(layer->GetLayerName().c_str(), folder.File("PointData/points.shp").c_str());
}

TEST(koAbstractLayer, LineWidthIsSetOnlyWhenNotOne)
{
    LayerFolder folder;
    WriteTrails(folder);
    struct Case
    {
        const char* tag;
        float width;
    };
    // An empty tag stands for leaving LineWidth out. That and "1.0" must come to the same result:
    // no attribute at all.
    for (const Case& c : {Case{"", 1.0f}, Case{"1.0", 1.0f}, Case{"2.0", 2.0f}})
    {
        koTerrain t;
        std::string tags = T("LineGeometry", "true");
        if (*c.tag)
            tags += T("LineWidth", c.tag);
        ASSERT_TRUE(Build(t, folder.Params(Layer("Abstract", "trails.shp", tags))));
        koAbstractLayer* layer = FeatureLayer(t, 0);
        ASSERT_NE(layer, nullptr);
        ASSERT_GT(layer->GetLines()->MeshCount(), 0) << c.tag;
        for (int i = 0; i < layer->GetLines()->MeshCount(); ++i)
        {
            // Both the state set and the attribute may be absent, so each step allows for null.
            osg::Geometry* g = layer->GetLines()->MeshAt(i)->GetOsgGeometry();
            const osg::StateSet* s = g->getStateSet();
            const auto* lw = s ? dynamic_cast<const osg::LineWidth*>(s->getAttribute(osg::StateAttribute::LINEWIDTH))
                               : nullptr;
            // A missing attribute counts as width 1, the default in OpenGL. The next check then
            // makes sure that it is missing exactly when the width is 1, so that needless state is
            // not added to the lines.
            EXPECT_FLOAT_EQ(lw ? lw->getWidth() : 1.0f, c.width) << c.tag;
            EXPECT_EQ(lw != nullptr, c.width != 1.0f) << c.tag;
        }
        // Draped 1 m above the true ground.
        EXPECT_NEAR(layer->GetLines()->MeshAt(0)->GetVertex(0).y, 11.0f, 1e-3f);
    }
}

TEST(koAbstractLayer, TextureModesAndTheHoleOfAPolygon)
{
    struct Case
    {
        const char* mode;
        int gl;
    };
    // The names are matched with their case: "add" is not recognised and falls back to modulating,
    // just as a missing mode does.
    for (const Case& c : {Case{"ADD", GL_ADD}, Case{"MODULATE", GL_MODULATE}, Case{"DECAL", GL_DECAL},
                          Case{"add", GL_MODULATE}, Case{nullptr, GL_MODULATE}})
        EXPECT_EQ(OverlayTextureMode(c.mode), c.gl) << (c.mode ? c.mode : "missing");

    LayerFolder folder;
    WriteFields(folder);
    koTerrain t;
    // Overlay and lines are asked for on one layer, so that the painted image and the draped
    // outline can be checked together.
    ASSERT_TRUE(Build(t, folder.Params(Layer("Abstract", "fields.shp",
                                             T("TextureOverlay", "true") + T("GeomColor", "200 100 50") +
                                                 T("TextureMode", "DECAL") + T("LineGeometry", "true")))));
    koAbstractLayer* layer = FeatureLayer(t, 0);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->GetOverlay(), nullptr);
    EXPECT_EQ(layer->GetOverlayMode(), GL_DECAL);
    koImage* image = layer->GetOverlayImage();
    ASSERT_EQ(image->GetWidth(), 1024);
    RGBiAlpha inField, inHole, corner;
    // The image covers the field's extents, 100 to 300, so a pixel is 200 / 1024 of a metre, about
    // 0.2. Pixel 100 lies at about 119.5, between the border and the hole that starts at 150;
    // pixel 512 lies at 200, the middle of the hole. Field and hole are symmetric, so the
    // direction of the rows does not matter here.
    image->GetPixel32(100, 100, inField);
    image->GetPixel32(512, 512, inHole);
    image->GetPixel32(0, 0, corner);
    EXPECT_EQ(inField.r, 200);
    EXPECT_EQ(inField.g, 100);
    EXPECT_EQ(inField.b, 50);
    EXPECT_EQ(inField.a, 255);
    EXPECT_EQ(inHole.a, 0);
    EXPECT_EQ(corner.a, 255); // the field's corner lies inside it
    // The outline of both rings is draped.
    EXPECT_GT(layer->GetLines()->MeshCount(), 0);
    EXPECT_TRUE(layer->IsLayerVisible());
    layer->SetLayerVisible(false);
    // Hiding has to reach the ground as well: the overlay is a texture projected onto the terrain
    // surface, and switching off the layer's own nodes would leave it showing.
    EXPECT_FALSE(t.GetDynamicSurface()->IsProjectedTextureOn(layer->GetOverlay()));
}

// Outside its polygons (the hole) and beyond its border an overlay leaves the ground as it is in
// every mode: white where it modulates, opaque black where it adds, clear where it is a decal.
TEST(koAbstractLayer, OutsideItsPolygonsTheOverlayLeavesTheGroundInEveryMode)
{
    struct Case
    {
        const char* mode;
        RGBiAlpha neutral;
    };
    LayerFolder folder;
    WriteFields(folder);
    // Four terrains are built from one folder, which works because Params rewrites the parameter
    // file each time. The case without a mode leaves the tag out and expects the same as MODULATE.
    for (const Case& c : {Case{"MODULATE", RGBiAlpha(255, 255, 255, 255)}, Case{nullptr, RGBiAlpha(255, 255, 255, 255)},
                          Case{"ADD", RGBiAlpha(0, 0, 0, 255)}, Case{"DECAL", RGBiAlpha(0, 0, 0, 0)}})
    {
        SCOPED_TRACE(c.mode ? c.mode : "no mode");
        std::string tags = T("TextureOverlay", "true") + T("GeomColor", "200 100 50");
        if (c.mode)
            tags += T("TextureMode", c.mode);
        koTerrain t;
        ASSERT_TRUE(Build(t, folder.Params(Layer("Abstract", "fields.shp", tags))));
        koAbstractLayer* layer = FeatureLayer(t, 0);
        ASSERT_NE(layer, nullptr);
        ASSERT_NE(layer->GetOverlay(), nullptr);
        RGBiAlpha inField, inHole;
        // The same two pixels as in the test above: one in the field, one in the middle of the
        // hole.
        layer->GetOverlayImage()->GetPixel32(100, 100, inField);
        layer->GetOverlayImage()->GetPixel32(512, 512, inHole);
        // The painted colour is the same in each mode; only the surroundings differ.
        EXPECT_EQ(inField.r, 200);
        EXPECT_EQ(inField.a, 255);
        EXPECT_EQ(inHole.r, c.neutral.r);
        EXPECT_EQ(inHole.g, c.neutral.g);
        EXPECT_EQ(inHole.b, c.neutral.b);
        EXPECT_EQ(inHole.a, c.neutral.a);
        // The border colour is what the texture yields beyond the image's edge. It has to match
        // the neutral pixels, otherwise the ground around the overlay would be tinted. The image
        // stores 0 to 255 and the texture 0 to 1, hence the division.
        const osg::Vec4d border = layer->GetOverlay()->texture->getBorderColor();
        EXPECT_EQ(border, osg::Vec4d(c.neutral.r / 255.0, c.neutral.g / 255.0, c.neutral.b / 255.0, c.neutral.a / 255.0));
    }
}

TEST(koAbstractLayer, OverlayOfIslandsIsTheSameFromAShapefileAndAGeoPackage)
{
    // A county with an island off its east coast, the layer's eastern edge, and a lake (stored
    // after the island); a plain county to the west.
    kotest::TempDir dir;
    const std::string shp = dir.File("counties.shp");
    // The first shape has three rings. County and island run clockwise and are outer rings; the
    // lake runs the other way and is a hole. The lake lies in the county although it is stored
    // after the island, so giving a hole to the ring just before it would put it in the wrong
    // polygon.
    shapetest::WriteShapes(shp, SHPT_POLYGON,
                           {shapetest::Parts({{{0, 0}, {0, 100}, {100, 100}, {100, 0}, {0, 0}},
                                              {{200, 0}, {200, 50}, {250, 50}, {250, 0}, {200, 0}},
                                              {{20, 20}, {40, 20}, {40, 40}, {20, 40}, {20, 20}}}),
                            shapetest::Parts({{{-100, 0}, {-100, 50}, {-50, 50}, {-50, 0}, {-100, 0}}})});
    // Two records, one for each shape.
    shapetest::WriteIdTable(dir.File("counties.dbf"), 2);
    const std::string gpkg = dir.File("counties.gpkg");
    {
        // The drivers have to be registered before a dataset is opened or a driver looked up by
        // name. The whole copy sits in its own block, because the GeoPackage has to be closed, and
        // so written out, before it is loaded below.
        GdalSetup::EnsureVectorDrivers();
        GDALDatasetUniquePtr from(GDALDataset::Open(shp.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
        ASSERT_NE(from, nullptr);
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
        ASSERT_NE(driver, nullptr);
        // No raster size and no bands: the file is to hold vector layers only.
        GDALDatasetUniquePtr to(driver->Create(gpkg.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        ASSERT_NE(to, nullptr);
        ASSERT_NE(to->CopyLayer(from->GetLayer(0), "counties"), nullptr);
    }

    // A koImage is given up by Release and not by delete, so the unique_ptr needs a deleter of its
    // own.
    struct Releaser
    {
        void operator()(koImage* image) const { image->Release(); }
    };
    std::unique_ptr<koImage, Releaser> images[2];
    DRect2 extents[2];
    const std::string files[2] = {shp, gpkg};
    for (int f = 0; f < 2; ++f)
    {
        koFeatureLoader loader;
        std::unique_ptr<koFeatureSet> set(loader.LoadByExtension(files[f].c_str()));
        auto* polygons = dynamic_cast<koFeatureSetPolygon*>(set.get());
        ASSERT_NE(polygons, nullptr) << files[f];
        // The extents come first, since they decide which pixel a coordinate falls on when the
        // polygons are painted.
        ASSERT_TRUE(polygons->GetBoundingRect(extents[f]));
        images[f].reset(new koImage);
        ASSERT_TRUE(images[f]->Create(1024, 1024, 32));
        PaintPolygonOverlay(*polygons, extents[f], RGBiAlpha(200, 100, 50, 255), *images[f]);
    }
    EXPECT_EQ(extents[0].left, extents[1].left);
    EXPECT_EQ(extents[0].right, extents[1].right);
    EXPECT_EQ(extents[0].top, extents[1].top);
    EXPECT_EQ(extents[0].bottom, extents[1].bottom);
    EXPECT_EQ(extents[0].right, 250.0); // the island is inside the extents
    int differing = 0, painted = 0;
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
        {
            RGBiAlpha a, b;
            images[0]->GetPixel32(x, y, a);
            images[1]->GetPixel32(x, y, b);
            // Adds 1 for each pixel that differs. One colour is painted throughout, so comparing
            // alpha and red is enough.
            differing += a.a != b.a || a.r != b.r;
            painted += a.a != 0;
        }
    EXPECT_EQ(differing, 0);
    RGBiAlpha island, lake;
    // The extents run from -100 to 250 and from 0 to 100, with row 0 in the north. Column 950
    // gives 950 / 1024 * 350 - 100 = 224.7, and row 768 gives 100 - 75 = 25.
    images[0]->GetPixel32(950, 768, island); // earth (225, 25)
    images[0]->GetPixel32(380, 716, lake);   // earth (30, 30)
    EXPECT_EQ(island.a, 255);
    EXPECT_EQ(lake.a, 0);
    // Two empty images would also be equal, so something must have been painted.
    EXPECT_GT(painted, 0);
}

TEST(koAbstractLayer, LabelsOfThreeDimensionalPointsSitAtTwiceTheLabelHeight)
{
    LayerFolder folder;
    WritePoints(folder, "points3.shp", true);
    WritePoints(folder, "points2.shp", false);
    kotest::LogCapture log;
    koTerrain t;
    // The indexes refer to the fields in the order in which WritePoints adds them: 0 is the name,
    // 1 the colour.
    const std::string tags = T("Labels", "true") + T("LabelHeight", "10") + T("TextFieldIndex", "0") +
                             T("ColorFieldIndex", "1") + T("LabelColor", "255 0 0");
    // The third layer's file does not exist. It must be logged and left out while the build still
    // succeeds, hence the two layers expected below.
    ASSERT_TRUE(Build(t, folder.Params(Layer("Abstract", "points3.shp", tags) + Layer("Abstract", "points2.shp", tags) +
                                       Layer("Abstract", "missing.shp"))));
    ASSERT_EQ(DrapedLayers(t).size(), 2u);
    EXPECT_NE(log.Text().find("Couldn't find features file 'missing.shp'"), std::string::npos);
    struct Case
    {
        int layer;
        float height;
    };
    // The label height is 10 above ground at 10. Flat points give 10 + 10 = 20, points with
    // heights 10 + 2 * 10 = 30. The stored height of 50 does not enter into it.
    for (const Case& c : {Case{0, 30.0f}, Case{1, 20.0f}})
    {
        koAbstractLayer* layer = FeatureLayer(t, c.layer);
        ASSERT_NE(layer, nullptr);
        ASSERT_NE(layer->GetLabelsGroup(), nullptr);
        ASSERT_EQ(layer->GetVisuals().size(), 2u);
        koTransform* label = layer->GetVisuals().at(0)->label;
        ASSERT_NE(label, nullptr);
        EXPECT_FLOAT_EQ(label->GetTranslation().y, c.height) << c.layer;
        auto* geom = dynamic_cast<koGeom*>(label->ChildAt(0));
        ASSERT_NE(geom, nullptr);
        // The label's geometry is named after its text, which shows that field 0 was used.
        EXPECT_STREQ(geom->GetNodeName(), "First");
        // A label turns to the viewer only if the billboard engine has it as a target, so the
        // transform itself is looked for there.
        bool target = false;
        for (unsigned i = 0; i < t.GetBillboardEngine()->NumTargets(); ++i)
            target = target || t.GetBillboardEngine()->TargetAt(i) == label;
        EXPECT_TRUE(target);
    }
    RGBAf colour;
    koFeatureSet* set = FeatureLayer(t, 0)->GetFeatureSet();
    // The numbers are the record and then the field. Record 0 holds "0.5 0.25 1" and gets an alpha
    // of 1; record 1 holds text that is no colour; field 7 does not exist. The last two have to
    // report failure.
    EXPECT_TRUE(ColorFromField(*set, 0, 1, colour));
    EXPECT_EQ(colour, RGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    EXPECT_FALSE(ColorFromField(*set, 1, 1, colour));
    EXPECT_FALSE(ColorFromField(*set, 0, 7, colour));
}

TEST(koImageLayer, HiddenWithoutOverlayAndShownAgainOnTheSameUnit)
{
    koImageLayer lone;
    EXPECT_FALSE(lone.IsLayerVisible());
    // Without an overlay there is nothing to show, so asking for visibility must neither fail nor
    // be remembered as visible.
    lone.SetLayerVisible(true);
    EXPECT_FALSE(lone.IsLayerVisible());

    LayerFolder folder;
    RasterSpec spec;
    spec.width = 8;
    spec.height = 8;
    spec.sample = [](int x, int, int b) { return b == 0 ? 200 : x * 10; };
    ASSERT_TRUE(WriteRaster(folder.File("GeoSpecific/over.png"), "PNG", spec));
    // A world file: 25 m pixels from (100, 300) down to (300, 100).
    folder.Write("GeoSpecific/over.pgw", "25\n0\n0\n-25\n112.5\n287.5\n");
    // An image with no width on the ground.
    ASSERT_TRUE(WriteRaster(folder.File("GeoSpecific/thin.png"), "PNG", spec));
    // The first number is the width of a pixel, so 0 leaves the image without width. The last two
    // give the centre of the upper left pixel: 112.5 is the edge at 100 plus half of 25.
    folder.Write("GeoSpecific/thin.pgw", "0\n0\n0\n-25\n112.5\n287.5\n");
    kotest::LogCapture log;
    koTerrain t;
    // Only the first of the three can become a layer: the second has no usable extents and the
    // third climbs out of its folder. Neither may make the build fail.
    ASSERT_TRUE(Build(t, folder.Params(Layer("Image", "over.png") + Layer("Image", "thin.png") +
                                       Layer("Image", "../over.png"))));
    ASSERT_EQ(DrapedLayers(t).size(), 1u);
    EXPECT_NE(log.Text().find("Couldn't get extents from image"), std::string::npos);
    auto* layer = dynamic_cast<koImageLayer*>(DrapedLayers(t)[0]);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->_overlay, nullptr);
    EXPECT_EQ(layer->_overlay->node, t.GetDynamicSurface());
    EXPECT_TRUE(layer->IsLayerVisible());
    // Kept for comparison after hiding and showing. A layer that took a new unit or made a new
    // texture each time would use them up as it is switched on and off.
    const int unit = layer->_overlay->unit;
    const osg::Texture2D* texture = layer->_overlay->texture.get();
    layer->SetLayerVisible(false);
    EXPECT_FALSE(layer->IsLayerVisible());
    layer->SetLayerVisible(true);
    EXPECT_TRUE(layer->IsLayerVisible());
    EXPECT_EQ(layer->_overlay->unit, unit);
    EXPECT_EQ(layer->_overlay->texture.get(), texture);
    EXPECT_STREQ(layer->GetLayerName().c_str(), folder.File("GeoSpecific/over.png").c_str());
}

namespace
{
// Two points at earth (100, 100) and (300, 300) of the terrain's UTM zone 33, or far from it,
// written in geographic WGS 84 degrees, in the terrain's own system, or without a system.
enum class PointsSystem
{
    Degrees,
    Terrain,
    // No coordinate system is written, though the numbers are the same as for Terrain.
    Unknown,
    // Still the terrain's system, but 100 km further east and north, far beyond its 400 m.
    FarAway,
};

void WritePointsIn(const LayerFolder& folder, const std::string& name, PointsSystem system)
{
    koFeatureSetPoint2D points;
    const double offset = system == PointsSystem::FarAway ? 100000.0 : 0.0;
    points.AddPoint(DPoint2(100 + offset, 100 + offset));
    points.AddPoint(DPoint2(300 + offset, 300 + offset));
    koProjection utm;
    utm.SetWellKnownGeogCS("WGS84");
    utm.SetUTM(33, TRUE);
    // Makes x the easting or longitude and y the northing or latitude. Without it GDAL 3 and later
    // would give WGS 84 degrees with the latitude first. It has to be set on both systems before
    // the transformation between them is created.
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (system == PointsSystem::Degrees)
    {
        koProjection degrees;
        degrees.SetWellKnownGeogCS("WGS84");
        degrees.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> toDegrees(OGRCreateCoordinateTransformation(&utm, &degrees));
        ASSERT_NE(toDegrees, nullptr);
        ASSERT_TRUE(points.TransformGeometry(toDegrees.get(), nullptr));
        ASSERT_LT(points.GetPoint(0).x, 180.0);
        // The coordinates are in degrees by now, so the set has to name that system when it is
        // saved.
        points.SetProjection(degrees);
    }
    else if (system != PointsSystem::Unknown)
        points.SetProjection(utm);
    // For Unknown neither branch above has set a system, so the file is saved without one.
    ASSERT_TRUE(points.SaveToSHP(folder.File("PointData/" + name).c_str()));
}
} // namespace

TEST(koTerrain, FeatureLayersAreBroughtIntoTheTerrainsCoordinateSystem)
{
    struct Case
    {
        PointsSystem system;
        const char* logged; // a message the loading logs ("" matches anything)
        double x0;          // the first point's x once loaded
    };
    const Case cases[] = {
        {PointsSystem::Degrees, "are in another coordinate system than the terrain: transforming", 100.0},
        {PointsSystem::Terrain, "", 100.0},
        {PointsSystem::Unknown, "the features' coordinate system is not known, so they are drawn untransformed",
         100.0},
        {PointsSystem::FarAway, "lie wholly outside the terrain", 100100.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        LayerFolder folder;
        WritePointsIn(folder, "points.shp", c.system);
        // Set up before the build, because the messages checked below are logged while the layers
        // load.
        kotest::LogCapture log;
        koTerrain t;
        ASSERT_TRUE(Build(t, folder.Params(Layer("Abstract", "points.shp", T("ObjectGeometry", "true")))));
        koAbstractLayer* layer = FeatureLayer(t, 0);
        ASSERT_NE(layer, nullptr);
        auto* points = dynamic_cast<koFeatureSetPoint2D*>(layer->GetFeatureSet());
        ASSERT_NE(points, nullptr);
        // Degrees have to come back to the 100 from which they were computed, within a millimetre.
        // Unknown keeps its numbers, and FarAway stays far away: it is reported but not moved.
        EXPECT_NEAR(points->GetPoint(0).x, c.x0, 1e-3);
        EXPECT_NEAR(points->GetPoint(0).y, c.x0, 1e-3);
        EXPECT_NEAR(points->GetPoint(1).x, c.x0 + 200.0, 1e-3);
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        // Checked both ways, so that a message in the wrong case fails too. The text for Unknown
        // says "untransformed", which does not contain "transforming".
        EXPECT_EQ(text.find("transforming") != std::string::npos, c.system == PointsSystem::Degrees) << text;
        EXPECT_EQ(text.find("outside") != std::string::npos, c.system == PointsSystem::FarAway) << text;
        // Once loaded, the features have to carry the terrain's system. Unknown is left out, as it
        // has none to compare.
        EXPECT_TRUE(c.system == PointsSystem::Unknown || points->GetProjection().IsSame(&t.GetProjection()));
    }
}

TEST(koTerrain, FlightTracksInDegreesAreTransformedOntoAUtmTerrain)
{
    // A flight log (always WGS 84 degrees) over earth (100, 100) and (300, 300) of the terrain's
    // UTM zone 33.
    koProjection utm, degrees;
    utm.SetWellKnownGeogCS("WGS84");
    utm.SetUTM(33, TRUE);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    degrees.SetWellKnownGeogCS("WGS84");
    degrees.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toDegrees(OGRCreateCoordinateTransformation(&utm, &degrees));
    ASSERT_NE(toDegrees, nullptr);
    std::string log;
    for (double at : {100.0, 300.0})
    {
        // Transformed in place: both start as metres in the zone and end as degrees, x becoming
        // the longitude and y the latitude.
        double lon = at, lat = at;
        ASSERT_TRUE(toDegrees->Transform(1, &lon, &lat));
        // The record wants whole degrees followed by minutes. 100 m north of the equator is about
        // 0.054 minutes, written as 00054 in thousandths.
        const double latMinutes = (lat - std::floor(lat)) * 60.0, lonMinutes = (lon - std::floor(lon)) * 60.0;
        char record[64];
        // A fix as the IGC format lays it out: the time 12:00:00, latitude, longitude, a validity
        // letter, then two altitudes of five digits, both 500. The widths are fixed, so the zero
        // padding must stay. The text takes 37 characters with its line end and fits the buffer.
        std::snprintf(record, sizeof record, "B120000%02d%05dN%03d%05dEA0050000500\r\n", static_cast<int>(lat),
                      static_cast<int>(std::lround(latMinutes * 1000)), static_cast<int>(lon),
                      static_cast<int>(std::lround(lonMinutes * 1000)));
        log += record;
    }
    LayerFolder folder;
    folder.Write("PointData/flight.igc", "AXXX001\r\n" + log);
    kotest::LogCapture capture;
    koTerrain t;
    ASSERT_TRUE(Build(t, folder.Params(Layer("Abstract", "flight.igc", T("LineGeometry", "true")))));
    koAbstractLayer* layer = FeatureLayer(t, 0);
    ASSERT_NE(layer, nullptr);
    auto* tracks = dynamic_cast<koFeatureSetLineString3D*>(layer->GetFeatureSet());
    ASSERT_NE(tracks, nullptr);
    // One track point for each record written.
    ASSERT_EQ(tracks->GetPolyline(0).GetSize(), 2);
    // Thousandths of a minute are about 2 m.
    EXPECT_NEAR(tracks->GetPolyline(0)[0].x, 100.0, 3.0);
    EXPECT_NEAR(tracks->GetPolyline(0)[0].y, 100.0, 3.0);
    EXPECT_NEAR(tracks->GetPolyline(0)[1].x, 300.0, 3.0);
    // The transformation concerns the position on the ground; the altitude has to come through
    // unchanged.
    EXPECT_EQ(tracks->GetPolyline(0)[1].z, 500.0);
    EXPECT_NE(capture.Text().find("transforming"), std::string::npos);
    // A track left in degrees, or with its axes swapped, would land elsewhere. Being reported as
    // neither outside nor untransformed shows that it lies on the terrain.
    EXPECT_EQ(capture.Text().find("outside"), std::string::npos);
}
