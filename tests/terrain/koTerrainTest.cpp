// SPDX-License-Identifier: MIT
#include "terrain/koTerrain.h"
#include "terrain/LrTerrain.h"

#include "geodata/BTFixture.h"
#include "support/FifoGuard.h"
#include "support/LogCapture.h"
#include "SampleSceneFixture.h"
#include "terrain/TerrainTestSupport.h"
#include "tools/SampleTerrain.h"

#include "geodata/DataPaths.h"
#include "scene/koCamera.h"
#include "scene/koEngine.h"
#include "scene/koGroup.h"
#include "scene/koTransform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/ShapeDrawable>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A data folder of its own for each test: Elevation/ and a parameter file, the data paths
// pointing at it.
class TerrainFolder
{
public:
    // The data path list is global, so the old one is saved before it is replaced. The new folder
    // becomes the only data path, so the terrain's files are looked for among those the test
    // writes here.
    TerrainFolder()
    {
        _dir = _tmp.Path();
        fs::create_directories(_dir / "Elevation");
        _saved = DataPathList();
        ReplaceDataPaths({koString((_dir.string() + "/").c_str())});
    }
    // Runs before _tmp is destroyed, so the global list does not point at the folder while it goes
    // away.
    ~TerrainFolder()
    {
        ReplaceDataPaths(_saved);
    }
    std::string Elevation(const std::string& name) const { return (_dir / "Elevation" / name).string(); }
    // A parameter file with the tags given as XML elements.
    std::string Params(const std::string& body) const
    {
        // Every call writes the same file, so a path must be loaded before the next call replaces
        // its contents. The stream closes on return, before the caller reads the file.
        const std::string path = (_dir / "terrain.xml").string();
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?>\n<Terrain_Parameters>\n<Name>Test</Name>\n" << body << "</Terrain_Parameters>\n";
        return path;
    }

private:
    kotest::TempDir _tmp{"koterrain"};
    fs::path _dir;
    DataPathVector _saved;
};

// The value goes in as it is, without escaping, so it must not hold an ampersand or an opening
// angle bracket.
std::string Tag(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">\n";
}

// Runs the steps up to the first that fails; the number of steps that succeeded.
int RunSteps(koTerrain& t)
{
    // The root group is made before the steps, which hang the surface under it. The result also
    // names the failing step: 2 means that steps 1 and 2 passed and step 3 failed, 4 that the
    // whole build passed.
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

TEST(koTerrain, FailedLoadsGiveTheirTexts)
{
    TerrainFolder folder;
    BTSpec good;
    good.columns = 5;
    good.rows = 5;
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("good.bt"), MakeBT(good)));
    BTSpec version = good;
    version.version = "2.0";
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("version.bt"), MakeBT(version)));
    std::vector<unsigned char> cut = MakeBT(good);
    // Seven bytes are taken off the end, so the header is whole and declares more data than the
    // file holds.
    cut.resize(cut.size() - 7);
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("cut.bt"), cut));
    BTSpec external = good;
    external.external = 1;
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("noprj.bt"), MakeBT(external)));
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("text.bt"), std::vector<unsigned char>(300, 'x')));
    BTSpec wide = good;
    // 5 x 3 is a valid grid, refused only by the LOD methods that need a square one, so these
    // cases pass two steps first.
    wide.rows = 3;
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("wide.bt"), MakeBT(wide)));
    BTSpec six = good;
    // 6 is not 2^n + 1, while the 5 of good.bt is 2^2 + 1. The grid is square, so the size check
    // is the one that refuses it.
    six.columns = six.rows = 6;
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("six.bt"), MakeBT(six)));

    struct Case
    {
        const char* what;
        std::string body;
        int steps;
        const char* text;
    };
    // The surface type and the files are looked at in step 1, the LOD method only in step 3, hence
    // 0 or 2 passed steps for the failures. With Suppress_Surface the unknown method 3 does not
    // matter and all four steps pass.
    const std::vector<Case> cases = {
        {"missing grid", Tag("Elevation_Filename", "none.bt"), 0, "Couldn't find elevation 'none.bt'"},
        {"no name at all: a folder is not a grid", "", 0, "Couldn't find elevation ''"},
        {"wrong version", Tag("Elevation_Filename", "version.bt"), 0, "Grid load failed: unsupported version"},
        {"truncated", Tag("Elevation_Filename", "cut.bt"), 0, "Grid load failed: the file is damaged or cut short"},
        {"projection file missing", Tag("Elevation_Filename", "noprj.bt"), 0,
         "Grid load failed: couldn't read projection"},
        {"not a BT file", Tag("Elevation_Filename", "text.bt"), 0, "Grid load failed: not a BT file"},
        {"unknown surface type", Tag("Elevation_Filename", "good.bt") + Tag("Surface_Type", "7"), 0,
         "Unknown surface type 7"},
        {"TIN", Tag("Elevation_Filename", "good.bt") + Tag("Surface_Type", "1"), 0, "TIN load failed."},
        {"tileset without texture", Tag("Elevation_Filename", "good.bt") + Tag("Surface_Type", "2") +
                                        Tag("Texture_Filename", "t.jpg"),
         0, "Couldn't find texture 't.jpg'"},
        {"LOD method 3", Tag("Elevation_Filename", "good.bt") + Tag("LOD_Method", "3"), 2, "Unknown LOD method."},
        {"LOD method 1", Tag("Elevation_Filename", "good.bt") + Tag("LOD_Method", "1"), 4, ""},
        {"LOD method 2", Tag("Elevation_Filename", "good.bt") + Tag("LOD_Method", "2"), 4, ""},
        {"LOD method 1 not square", Tag("Elevation_Filename", "wide.bt") + Tag("LOD_Method", "1"), 2,
         "The elevation grid (5 x 3) is not square."},
        {"LOD method 2 not square", Tag("Elevation_Filename", "wide.bt") + Tag("LOD_Method", "2"), 2,
         "The elevation grid (5 x 3) is not square."},
        {"LOD method 1 not 2^n + 1", Tag("Elevation_Filename", "six.bt") + Tag("LOD_Method", "1"), 2,
         "The elevation grid (6 x 6) is of an unsupported size."},
        {"LOD method 2 not 2^n + 1", Tag("Elevation_Filename", "six.bt") + Tag("LOD_Method", "2"), 2,
         "The elevation grid (6 x 6) is of an unsupported size."},
        {"LOD method 4", Tag("Elevation_Filename", "good.bt") + Tag("LOD_Method", "4"), 4, ""},
        {"LOD method 0, the default", Tag("Elevation_Filename", "good.bt"), 4, ""},
        {"suppressed surface", Tag("Elevation_Filename", "good.bt") + Tag("LOD_Method", "3") + Tag("Suppress_Surface", "t"),
         4, ""},
        // Names stay inside the data folders, whatever the surface type.
        {"a name that climbs out of the data folder", Tag("Elevation_Filename", "../Elevation/good.bt"), 0,
         "Refusing elevation '../Elevation/good.bt': the name must lie inside the data folders"},
        {"an absolute name", Tag("Elevation_Filename", "/etc/passwd"), 0,
         "Refusing elevation '/etc/passwd': the name must lie inside the data folders"},
        {"a TIN that climbs out", Tag("Elevation_Filename", "../../../../../../etc/passwd") + Tag("Surface_Type", "1"), 0,
         "Refusing elevation '../../../../../../etc/passwd': the name must lie inside the data folders"},
        {"a tileset that climbs out", Tag("Elevation_Filename", "../../../../../../etc/passwd") + Tag("Surface_Type", "2"), 0,
         "Refusing elevation '../../../../../../etc/passwd': the name must lie inside the data folders"},
        {"a tileset texture that climbs out",
         Tag("Elevation_Filename", "good.bt") + Tag("Surface_Type", "2") + Tag("Texture_Filename", "../Elevation/good.bt"), 0,
         "Refusing texture '../Elevation/good.bt': the name must lie inside the data folders"},
        {"a FIFO for a grid", Tag("Elevation_Filename", "fifo.bt"), 0, "The elevation 'fifo.bt' is not a regular file"},
    };
    // Opening a FIFO for reading normally blocks until a writer comes, so the loader has to refuse
    // it by its file type rather than by a failed read.
    kotest::FifoGuard fifos;
    ASSERT_TRUE(fifos.Make(folder.Elevation("fifo.bt")));
    for (const Case& c : cases)
    {
        kotest::LogCapture log;
        koTerrain t;
        ASSERT_TRUE(t.LoadParamFile(folder.Params(c.body).c_str())) << c.what;
        EXPECT_EQ(RunSteps(t), c.steps) << c.what;
        EXPECT_STREQ(t.GetErrorText().c_str(), c.text) << c.what;
        if (*c.text)
        {
            // The log adds a tab in front and a full stop and newline behind, even where the text
            // already ends in a stop: "Unknown LOD method." is logged with two.
            EXPECT_NE(log.Text().find(std::string("\t") + c.text + ".\n"), std::string::npos) << c.what;
        }
        if (c.steps == 0)
        {
            // A load that fails in step 1 must leave no half-made height field for callers to
            // query.
            EXPECT_EQ(t.GetHeightField(), nullptr) << c.what;
        }
    }
}

// 17 posts a side is 2^4 + 1, so the methods that need such a square grid accept it too. Each case
// completes all four steps: the message is a warning and does not stop the build. Texture 2 warns
// with LOD methods 1 and 4 but not with 0 and 2, and texture 1 does not warn with method 4.
TEST(koTerrain, WarnsWhenTheTiledTextureMeetsAOneMaterialSurface)
{
    TerrainFolder folder;
    BTSpec spec;
    spec.columns = spec.rows = 17;
    spec.left = spec.bottom = 0;
    spec.right = spec.top = 160;
    spec.heights = [](int, int) { return 1.0f; };
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("g.bt"), MakeBT(spec)));
    const struct
    {
        const char* method;
        const char* texture;
        bool warned;
    } cases[] = {{"0", "2", false}, {"1", "2", true}, {"2", "2", false}, {"4", "2", true}, {"4", "1", false}};
    for (const auto& c : cases)
    {
        kotest::LogCapture log;
        koTerrain t;
        ASSERT_TRUE(t.LoadParamFile(folder.Params(Tag("Elevation_Filename", "g.bt") + Tag("LOD_Method", c.method) +
                                                  Tag("Texture", c.texture))
                                        .c_str()));
        EXPECT_EQ(RunSteps(t), 4) << c.method << ": " << t.GetErrorText().c_str();
        const bool warned = log.Text().find("only the first tile shows, stretched over the whole terrain") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << "LOD method " << c.method << ", texture " << c.texture;
    }
}

// The grid is 5 x 3, which LOD method 4 takes though it is not square. Over 40 by 20 units that
// gives posts 10 apart both ways, the factor the scaling transform is checked for.
TEST(koTerrain, BuildsTheCustomSurfaceUnderTheScalingTransform)
{
    TerrainFolder folder;
    BTSpec spec;
    spec.columns = 5;
    spec.rows = 3;
    spec.left = 0;
    spec.right = 40;
    spec.bottom = 0;
    spec.top = 20;
    // A chequerboard: 0 where column + row is even, 7 where it is odd, so posts (2, 1) and (1, 0)
    // are 7 and post (0, 0) is 0.
    spec.heights = [](int c, int r) { return (float)((c + r) % 2 == 0 ? 0 : 7); };
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("g.bt.gz"), MakeBT(spec), true));
    struct Case
    {
        const char* what;
        std::string extra;
        // Whether the terrain still holds its elevation grid after the steps. Only the sculpting
        // case keeps it; in the others the surface answers from its own data.
        bool gridKept;
        // True height expected at a post of 0: unchanged, or -40 when Depress_Ocean lowers it to
        // Depress_Ocean_Level.
        float zeroBecomes;
    };
    for (const Case& c : {Case{"plain", "", false, 0.0f},
                          Case{"sculpting keeps the grid", Tag("Allow_Sculpting", "true"), true, 0.0f},
                          Case{"depressed ocean", Tag("Depress_Ocean", "true") + Tag("Depress_Ocean_Level", "-40"), false,
                               -40.0f}})
    {
        koTerrain t;
        ASSERT_TRUE(t.LoadParamFile(folder.Params(Tag("Elevation_Filename", "g.bt.gz") + Tag("LOD_Method", "4") +
                                                  Tag("Vertical_Exag", "2") + Tag("Tri_Count", "500") + c.extra)
                                        .c_str()));
        ASSERT_EQ(RunSteps(t), 4) << c.what << ": " << t.GetErrorText().c_str();
        koDynTerrainGeom* surface = t.GetDynamicSurface();
        ASSERT_NE(surface, nullptr);
        EXPECT_STREQ(surface->GetNodeName(), "CustomTerrain Geom");
        // Tri_Count is 500, and this surface's target is twice that.
        EXPECT_EQ(surface->GetTriangleTarget(), 1000);
        EXPECT_EQ(surface->GetCulture(), &t);
        // After the build the height field is the surface itself, so height queries work whether
        // or not the grid was kept.
        EXPECT_EQ(t.GetHeightField(), static_cast<koHeightField3d*>(surface));
        EXPECT_EQ(t.GetElevationGrid() != nullptr, c.gridKept) << c.what;
        // Surface in the transform, the transform in the root group.
        koTransform* scaling = t.GetScalingTransform();
        ASSERT_NE(scaling, nullptr);
        EXPECT_STREQ(scaling->GetNodeName(), "Dynamic Geometry Scaling Container");
        EXPECT_TRUE(scaling->HasChild(surface));
        EXPECT_TRUE(t.GetRootGroup()->HasChild(scaling));
        EXPECT_STREQ(t.GetRootGroup()->GetNodeName(), "Terrain Group");
        EXPECT_STREQ(t.GetTerrainEngine()->GetName().c_str(), "Engines for Test");
        // Grid units (column, metres, row) become world units: (10, 2, -10).
        FMat4x4 m;
        scaling->GetMatrix(m);
        FPoint3 p;
        // Post (2, 1) is 7 high: x is 2 * 10 = 20, z is 1 * -10 = -10, and y is 7 * 2 = 14 because
        // false asks for the exaggerated height.
        surface->GridPointToWorld(2, 1, p, false);
        EXPECT_FLOAT_EQ(p.x, 20.0f);
        EXPECT_FLOAT_EQ(p.z, -10.0f);
        EXPECT_FLOAT_EQ(p.y, 14.0f);
        // The transform draws the surface where the queries answer.
        FPoint3 drawn;
        m.TransformPoint(FPoint3(2.0f, 7.0f, 1.0f), drawn);
        EXPECT_FLOAT_EQ(drawn.x, p.x);
        EXPECT_NEAR(drawn.y, p.y, 1e-4f);
        EXPECT_FLOAT_EQ(drawn.z, p.z);
        // The surface answers with the depressed heights.
        float h = 1.0f;
        // World point (0, 0, 0) is post (0, 0). h starts at 1, which no case expects, so an
        // unwritten result shows.
        ASSERT_TRUE(surface->HeightAtWorldPoint(FPoint3(0.0f, 0.0f, 0.0f), h, true));
        EXPECT_EQ(h, c.zeroBecomes) << c.what;
        EXPECT_EQ(surface->HeightAtGridPoint(1, 0, true), 7.0f);
    }
}

// Runs 4 methods with 8 exaggerations each, 32 terrains, to check that the surface, the terrain
// and the scaling transform agree on one kept value.
TEST(koTerrain, EveryMethodKeepsOneExaggerationLimit)
{
    TerrainFolder folder;
    BTSpec spec;
    spec.columns = 17;
    spec.rows = 17;
    spec.left = 0;
    spec.right = 160;
    spec.bottom = 0;
    spec.top = 160;
    // The factor 3 tells columns from rows: post (2, 1) is 7, while (1, 2) would be 5, so swapped
    // indexes fail the checks.
    spec.heights = [](int c, int r) { return (float)(3 * c + r); };
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("k.bt.gz"), MakeBT(spec), true));
    struct Case
    {
        const char* exaggeration;
        float kept;
    };
    // The kept value lies between 0.001 and 10. Larger values and positive infinity become 10;
    // zero, negatives, negative infinity and NaN become 0.001. NaN needs its own care because it
    // compares false with both limits.
    const Case cases[] = {{"2", 2.0f},     {"25", 10.0f},  {"-3", 1e-3f},   {"0", 1e-3f},
                          {"nan", 1e-3f},  {"inf", 10.0f}, {"1e30", 10.0f}, {"-inf", 1e-3f}};
    const struct
    {
        const char* method;
        const char* nodeName;
    } methods[] = {{"0", "Lorvan Geom"}, {"1", "Kw Geom"}, {"2", "Bensil Geom"}, {"4", "CustomTerrain Geom"}};
    for (const auto& method : methods)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(method.nodeName) + " " + c.exaggeration);
            koTerrain t;
            ASSERT_TRUE(t.LoadParamFile(folder
                                            .Params(Tag("Elevation_Filename", "k.bt.gz") + Tag("LOD_Method", method.method) +
                                                    Tag("Vertical_Exag", c.exaggeration))
                                            .c_str()));
            ASSERT_EQ(RunSteps(t), 4) << t.GetErrorText().c_str();
            koDynTerrainGeom* surface = t.GetDynamicSurface();
            ASSERT_NE(surface, nullptr);
            EXPECT_STREQ(surface->GetNodeName(), method.nodeName);
            if (dynamic_cast<LrTerrain*>(surface))
            {
                // The grid is gone: the kit answers from its own copy.
                EXPECT_EQ(t.GetElevationGrid(), nullptr);
            }
            EXPECT_FLOAT_EQ(surface->GetVerticalExag(), c.kept);
            EXPECT_FLOAT_EQ(t.GetVerticalExag(), c.kept);
            // The scaling transform draws what the queries answer: post (2, 1) at (20, 7 x kept, -10).
            FMat4x4 m;
            t.GetScalingTransform()->GetMatrix(m);
            FPoint3 drawn;
            m.TransformPoint(FPoint3(2.0f, 7.0f, 1.0f), drawn);
            FPoint3 p;
            surface->GridPointToWorld(2, 1, p, false);
            EXPECT_FLOAT_EQ(drawn.x, p.x);
            EXPECT_NEAR(drawn.y, p.y, 1e-4f);
            // With 25 asked for and 10 kept the post is drawn at 70; with 0 asked for it is drawn
            // at 0.007, not flat.
            EXPECT_NEAR(drawn.y, 7.0f * c.kept, 1e-4f);
            EXPECT_FLOAT_EQ(drawn.z, p.z);
            EXPECT_NEAR(surface->HeightAtGridPoint(2, 1, true), 7.0f, 1e-3f);
            float h = 0.0f;
            ASSERT_TRUE(surface->HeightAtWorldPoint(FPoint3(20.0f, 0.0f, -10.0f), h, false));
            EXPECT_NEAR(h, 7.0f * c.kept, 1e-3f);
        }
}

TEST(koTerrain, ColoursTimeAndCentre)
{
    struct ColourCase
    {
        const char* text;
        RGBf expect;
    };
    TerrainFolder folder;
    // Components run from 0 to 255 in the file and from 0 to 1 in the result. Components of -1 and
    // unreadable text both give white.
    for (const ColourCase& c : {ColourCase{"-1 -1 -1", RGBf(1, 1, 1)}, ColourCase{"255 0 0", RGBf(1, 0, 0)},
                                ColourCase{"nonsense", RGBf(1, 1, 1)}})
    {
        koTerrain t;
        ASSERT_TRUE(t.LoadParamFile(folder.Params(Tag("Fog_Color", c.text) + Tag("Background_Color", c.text)).c_str()));
        EXPECT_EQ(t.GetFogColor(), c.expect) << c.text;
    }

    koTerrain t;
    ASSERT_TRUE(t.LoadParamFile(folder.Params(Tag("Init_Time", "104 5 21 12 30 0")).c_str()));
    EXPECT_EQ(t.GetInitialTime().FormatText(), koString("104 5 21 12 30 0"));
    t.GetParams().SetValueString("Init_Time", "soon");
    const UtcTime now;
    // An unreadable time falls back to the present. The clock is read twice, moments apart, so up
    // to 5 seconds of difference are accepted.
    EXPECT_LE(std::llabs((long long)(t.GetInitialTime().GetSeconds() - now.GetSeconds())), 5);
    // A failed read keeps the parameters.
    EXPECT_FALSE(t.LoadParamFile((folder.Elevation("") + "absent.xml").c_str()));
    EXPECT_STREQ(t.GetName().c_str(), "Test");

    // The centre of a UTM zone 33 grid in WGS84, computed once.
    BTSpec spec;
    // Easting 500000 is the zone's central meridian, 15 degrees east for zone 33, and northing 0
    // is the equator. The centre lies 10 m from both, about 0.0001 degrees, well inside the
    // tolerance.
    spec.left = 500000;
    spec.right = 500020;
    spec.bottom = 0;
    spec.top = 20;
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("c.bt"), MakeBT(spec)));
    koTerrain c;
    ASSERT_TRUE(c.LoadParamFile(folder.Params(Tag("Elevation_Filename", "c.bt") + Tag("LOD_Method", "4")).c_str()));
    // Before the steps there is no grid to take a centre from, and -999 marks it as unknown.
    EXPECT_EQ(c.GetCenterLonLat().x, -999.0);
    ASSERT_EQ(RunSteps(c), 4);
    const DPoint2 centre = c.GetCenterLonLat();
    EXPECT_NEAR(centre.x, 15.0, 1e-3);
    EXPECT_NEAR(centre.y, 0.0, 1e-3);
    const DPoint2 again = c.GetCenterLonLat();
    EXPECT_EQ(again.x, centre.x);
    EXPECT_EQ(again.y, centre.y);
}

// WorldConverter is shared by the terrains, and a load changes it before it is known whether the
// load succeeds. A failure must restore it, or the terrain still in use would convert with the
// wrong origin.
TEST(koTerrain, FailedLoadPutsBackTheCurrentConverter)
{
    TerrainFolder folder;
    BTSpec spec;
    spec.left = 3000;
    spec.right = 3020;
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("a.bt"), MakeBT(spec)));
    koTerrain first;
    ASSERT_TRUE(first.LoadParamFile(folder.Params(Tag("Elevation_Filename", "a.bt") + Tag("LOD_Method", "4")).c_str()));
    ASSERT_EQ(RunSteps(first), 4);
    const DPoint2 origin = WorldConverter.GetOrigin();

    // The second grid loads (step 1 moves the converter), but its surface fails.
    BTSpec other = spec;
    other.left = 9000;
    other.right = 9020;
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("b.bt"), MakeBT(other)));
    koTerrain second;
    ASSERT_TRUE(second.LoadParamFile(folder.Params(Tag("Elevation_Filename", "b.bt") + Tag("LOD_Method", "3")).c_str()));
    // Two passed steps mean that step 1 has already loaded b.bt and moved the converter; LOD
    // method 3 then fails in step 3. The extents start at 9000 rather than 3000, so an origin left
    // behind would differ.
    EXPECT_EQ(RunSteps(second), 2);
    EXPECT_EQ(WorldConverter.GetOrigin().x, origin.x);
    EXPECT_EQ(WorldConverter.GetOrigin().y, origin.y);
}

namespace
{
// A terrain whose road group the test fills.
class RoadTerrain : public koTerrain
{
public:
    // Only assigns the inherited member; the test also has to hang the group under the root group
    // itself.
    void SetRoads(koGroup* roads) { _roadGroup = roads; }
};
} // namespace

TEST(koTerrain, CultureHeightIsTheTopOfTheFirstHit)
{
    TerrainFolder folder;
    BTSpec spec;
    spec.left = 0;
    spec.right = 20;
    spec.bottom = 0;
    spec.top = 20;
    spec.heights = [](int, int) { return 0.0f; };
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("flat.bt"), MakeBT(spec)));
    RoadTerrain t;
    ASSERT_TRUE(t.LoadParamFile(
        folder.Params(Tag("Elevation_Filename", "flat.bt") + Tag("LOD_Method", "4") + Tag("Vertical_Exag", "2")).c_str()));
    ASSERT_EQ(RunSteps(t), 4);

    // A box 6 world units tall on the ground at (10, -10).
    koGroup* roads = new koGroup;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // The centre at y = 3 and the height of 6 put the box between 0 and 6. Its sides cover x from
    // 8 to 12 and z from -12 to -8, so the point (2, -2) is beside it.
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(10.0f, 3.0f, -10.0f), 4.0f, 6.0f, 4.0f)));
    roads->GetOsgGroup()->addChild(geode.get());
    t.GetRootGroup()->AddChild(roads);
    t.SetRoads(roads);

    koHeightField3d* field = t.GetHeightField();
    float h = 0.0f;
    ASSERT_TRUE(field->HeightAtWorldPoint(FPoint3(10.0f, 0.0f, -10.0f), h, false, 2));
    // The query point is at the foot of the box, and the answer is the top of it, not the point's
    // own height or the ground's 0.
    EXPECT_NEAR(h, 6.0f, 1e-4f);
    // True elevation takes the exaggeration out.
    ASSERT_TRUE(t.CultureHeightAtWorldPoint(FPoint3(10.0f, 0.0f, -10.0f), h, true, 2));
    EXPECT_NEAR(h, 3.0f, 1e-4f);
    // Structures only (none here), or beside the box: the ground.
    EXPECT_FALSE(t.CultureHeightAtWorldPoint(FPoint3(10.0f, 0.0f, -10.0f), h, true, 1));
    EXPECT_FALSE(t.CultureHeightAtWorldPoint(FPoint3(2.0f, 0.0f, -2.0f), h, true, 2));
    // Where CultureHeightAtWorldPoint reports no hit, the height field falls back to its ground,
    // so this query succeeds.
    ASSERT_TRUE(field->HeightAtWorldPoint(FPoint3(2.0f, 0.0f, -2.0f), h, false, 2));
    EXPECT_EQ(h, 0.0f);
}

TEST(koTerrain, WrittenGridReadsBackThroughTheTerrain)
{
    // The sample generator on a small grid, written through the BT writer and loaded.
    TerrainFolder folder;
    ASSERT_TRUE(WriteSampleGrid(folder.Elevation("s.bt.gz").c_str(), 65, 7));
    koElevationGrid made;
    // The generator gives the same grid for the same two numbers, so the copy made here stands for
    // what was written above.
    ASSERT_TRUE(MakeSampleGrid(made, 65, 7));
    koTerrain t;
    ASSERT_TRUE(t.LoadParamFile(
        folder.Params(Tag("Elevation_Filename", "s.bt.gz") + Tag("LOD_Method", "4") + Tag("Allow_Sculpting", "t")).c_str()));
    ASSERT_EQ(RunSteps(t), 4) << t.GetErrorText().c_str();
    koElevationGrid* read = t.GetElevationGrid();
    ASSERT_NE(read, nullptr);
    int columns = 0, rows = 0;
    read->GetGridSize(columns, rows);
    EXPECT_EQ(columns, 65);
    EXPECT_EQ(rows, 65);
    EXPECT_EQ(read->GetProjection().UTMZone(), 32);
    EXPECT_EQ(read->GetEarthExtents().left, 500000.0);
    EXPECT_EQ(read->GetEarthExtents().top, 5000640.0);
    int differ = 0;
    // The comparison is exact, since the file must keep each height unchanged. Counting the
    // differences gives one message instead of up to 65 * 65 = 4225.
    for (int i = 0; i < 65; ++i)
        for (int j = 0; j < 65; ++j)
            differ += read->ValueAt(i, j) != made.ValueAt(i, j);
    EXPECT_EQ(differ, 0);
    float lo, hi;
    read->GetHeightRange(lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_GT(hi, 300.0f);
}

class koTerrainRender : public SampleTerrainScene
{
};

TEST_F(koTerrainRender, SampleTerrainDrawsThroughTheScene)
{
    {
        koTerrain t;
        ASSERT_TRUE(t.LoadParamFile(SampleParamFile().c_str()));
        EXPECT_EQ(t.GetParams().GetLodMethod(), koLodMethod::Lorvan);
        ASSERT_EQ(RunSteps(t), 4) << t.GetErrorText().c_str();
        ASSERT_NE(t.GetDynamicSurface(), nullptr);
        t.InstallCoordConverter();

        koHeightField3d* field = t.GetHeightField();
        const FRect2 w = field->GetWorldExtents();
        float lo, hi;
        field->GetHeightRange(lo, hi);
        LookAcrossFromSouthWest(field);

        // A frame without the terrain gives the clear colour; with it, terrain covers the view.
        const auto clear = ClearColour();
        // ClearColour has to be taken before this, while the scene is still without the terrain.
        _scene->SetRootGroup(t.GetRootGroup());
        // The resolution search settles on the triangle target within some frames.
        LrTerrain* surface = dynamic_cast<LrTerrain*>(t.GetDynamicSurface());
        ASSERT_NE(surface, nullptr);
        const int target = t.GetParams().GetValueInt("Tri_Count");
        for (int frame = 0; frame < 40; ++frame)
            DrawFrame();
        EXPECT_TRUE(surface->GetLastDrawOk());
        EXPECT_NEAR(surface->GetTriangleCount(), target, target / 10);
        const Coverage drawn = Covered(clear);
        // The derived, prelit ground texture shows: the ground is not of one colour.
        EXPECT_GT(drawn.colours.size(), 10u);
        // Ground over most of the view, the sky above the far edge.
        EXPECT_GT(drawn.covered, drawn.samples / 2);
        EXPECT_LT(drawn.covered, drawn.samples);
        EXPECT_NE(Pixel(Width / 2, Height - 2), clear);

        // The ground under the camera's target answers the surface that is drawn.
        float h = 0.0f;
        EXPECT_TRUE(field->HeightAtWorldPoint(FPoint3(w.right * 0.5f, 0.0f, w.top * 0.5f), h));
        EXPECT_GE(h, lo);
        EXPECT_LE(h, hi);
        // The scene must let go of the root group before t is destroyed at the end of the block.
        _scene->SetRootGroup(nullptr);
    }
}

TEST(koTerrain, EngineLeavesTheSceneTreeWithTheTerrain)
{
    koScene* scene = SceneInstance();
    if (!scene->GetEngineRoot())
        scene->AddEngine(new koEngine); // the scene deletes its tree at its end
    koEngine* root = scene->GetEngineRoot();
    // The scene is one shared instance, and other tests may have left engines in it, so counts are
    // compared with the number found here and not with fixed values.
    const unsigned int before = root->NumChildren();
    // Made outside the block and deleted by the test at the end: the terrain does not own an
    // engine handed to AddEngine and must not delete it.
    koEngine* own = new koEngine;
    {
        TerrainFolder folder;
        koTerrain t;
        ASSERT_TRUE(t.LoadParamFile(folder.Params("").c_str()));
        t.CreateRootGroup();
        ASSERT_EQ(root->NumChildren(), before + 1);
        EXPECT_EQ(root->ChildAt(before), t.GetTerrainEngine());
        t.AddEngine(own);
        // Disabling has to reach engines added by AddEngine as well, so the walk over enabled
        // engines must not meet own.
        t.SetEnginesEnabled(false);
        koArray<koEngine*> enabled;
        root->AppendTree(enabled, true);
        for (int i = 0; i < enabled.GetSize(); ++i)
            EXPECT_NE(enabled[i], own);
    }
    // The terrain's destruction has to take its engine out of the shared tree, or the scene would
    // go on visiting an engine whose terrain is gone.
    EXPECT_EQ(root->NumChildren(), before);
    delete own;
}

TEST(koTerrain, SurfaceErrorTextsAndFog)
{
    struct Case
    {
        int code;
        const char* text;
    };
    auto grid = MakeGrid(7, 5, [](int, int) { return 0.0f; });
    koTerrain t;
    for (const Case& c : {Case{0, "No Error"}, Case{1, "The elevation has empty extents."},
                          Case{2, "The elevation grid (7 x 5) is not square."},
                          Case{3, "The elevation grid (7 x 5) is of an unsupported size."},
                          Case{4, "Not enough memory for CLOD."}, Case{9, "Unknown error."}})
    {
        // One terrain takes all the codes in turn, so each call must replace the text before it. A
        // code without a text of its own, such as 9, gives the general one.
        t.SetCLODErrorText(c.code, grid.get());
        EXPECT_STREQ(t.GetErrorText().c_str(), c.text);
    }

    // Fog on the root group: linear from 0 to "Fog_Distance" km in the fog colour; off again.
    TerrainFolder folder;
    ASSERT_TRUE(t.LoadParamFile(folder.Params(Tag("Fog_Distance", "3") + Tag("Fog_Color", "0 255 0")).c_str()));
    t.CreateRootGroup();
    t.EnableFog(true);
    EXPECT_TRUE(t.GetFogEnabled());
    osg::StateSet* state = t.GetRootGroup()->GetOsgNode()->getStateSet();
    ASSERT_NE(state, nullptr);
    const osg::Fog* fog = dynamic_cast<const osg::Fog*>(state->getAttribute(osg::StateAttribute::FOG));
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(fog->getMode(), osg::Fog::LINEAR);
    EXPECT_EQ(fog->getStart(), 0.0f);
    // Fog_Distance is in kilometres, 3 in the file, and the fog's end is in metres, hence 3000.
    EXPECT_EQ(fog->getEnd(), 3000.0f);
    EXPECT_EQ(fog->getColor(), osg::Vec4(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_NE(state->getMode(GL_FOG) & osg::StateAttribute::ON, 0u);
    t.EnableFog(false);
    EXPECT_FALSE(t.GetFogEnabled());
    // state still points to the set that carried the fog, so switching off must clear the mode in
    // that same set.
    EXPECT_EQ(state->getMode(GL_FOG) & osg::StateAttribute::ON, 0u);
}

TEST(koTerrain, LoadFailuresNameTheirCause)
{
    TerrainFolder folder;
    // A header that declares 16385 x 16385 posts: over the reader's limit, which it says.
    BTSpec spec;
    std::vector<unsigned char> huge = MakeBT(spec);
    const int32_t side = 16385;
    // In a BT header the columns stand at byte 10 and the rows at byte 14, four bytes each. Only
    // these are patched; the data stays that of the small default grid.
    std::memcpy(&huge[10], &side, 4);
    std::memcpy(&huge[14], &side, 4);
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("huge.bt"), huge));
    // Just under the limit, the same short file is cut short.
    const int32_t under = 16384;
    // 16384 * 16384 is 268435456, exactly the number allowed, so the size check passes and the
    // missing data is what fails. 16385 * 16385 is 268468225 and over.
    std::memcpy(&huge[10], &under, 4);
    std::memcpy(&huge[14], &under, 4);
    ASSERT_TRUE(WriteFileBytes(folder.Elevation("under.bt"), huge));
    const struct
    {
        const char* file;
        const char* text;
    } grids[] = {
        {"huge.bt", "Grid load failed: the grid (16385 x 16385) has more posts than the 268435456 this system reads"},
        {"under.bt", "Grid load failed: the file is damaged or cut short"},
    };
    for (const auto& g : grids)
    {
        koTerrain t;
        ASSERT_TRUE(t.LoadParamFile(folder.Params(Tag("Elevation_Filename", g.file)).c_str()));
        EXPECT_EQ(RunSteps(t), 0) << g.file;
        EXPECT_STREQ(t.GetErrorText().c_str(), g.text) << g.file;
    }

    // A parameter file that is not well-formed: the XML problem, on one line, with its place.
    const std::string broken = folder.Elevation("broken.xml");
    std::ofstream(broken) << "<Terrain_Parameters>\n<Elevation_Filename>x.bt</Name>\n";
    koTerrain t;
    EXPECT_FALSE(t.LoadParamFile(broken.c_str()));
    const std::string text = t.GetErrorText().c_str();
    // rfind with position 0 can match only at the start, so this checks how the text begins.
    EXPECT_EQ(text.rfind("The terrain parameter file could not be read: ", 0), 0u) << text;
    EXPECT_NE(text.find(broken + ", line 2"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}
