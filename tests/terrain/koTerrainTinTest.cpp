// SPDX-License-Identifier: MIT
// Terrains of surface type 1: the TIN is read in step 1, becomes the height field and gives the
// world converter; step 3 hangs its geometry with the base under the root group; a TIN that does
// not load fails step 1 with "TIN load failed."; the height constraint follows the TIN.
#include "terrain/koTerrain.h"

#include "FlightTestSupport.h"
#include "geodata/DataPaths.h"
#include "geodata/TinFixture.h"
#include "scene/LogCapture.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "terrain/koHeightConstrain.h"
#include "terrain/koTin3d.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace
{
// A data folder with Elevation/ for the test's TIN files, the data paths pointing at it.
class TinFolder
{
public:
    TinFolder()
    {
        static int serial = 0;
        _dir = fs::temp_directory_path() /
               ("ko_terrain_tin_" + std::to_string(std::random_device{}()) + "_" + std::to_string(serial++));
        fs::create_directories(_dir / "Elevation");
        _saved = DataPathList();
        ReplaceDataPaths({koString((_dir.string() + "/").c_str())});
    }
    ~TinFolder()
    {
        ReplaceDataPaths(_saved);
        std::error_code ignored;
        fs::remove_all(_dir, ignored);
    }
    void WriteTin(const char* name, const std::vector<unsigned char>& bytes) const
    {
        std::ofstream out(_dir / "Elevation" / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    }
    std::string Params(const char* tin, int texture) const
    {
        const std::string path = (_dir / "tin.xml").string();
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?>\n<Terrain_Parameters>\n<Name>Tin</Name>\n<Surface_Type>1</Surface_Type>\n"
            << "<Elevation_Filename>" << tin << "</Elevation_Filename>\n<Texture>" << texture
            << "</Texture>\n<Vertical_Exag>2</Vertical_Exag>\n</Terrain_Parameters>\n";
        return path;
    }

private:
    fs::path _dir;
    DataPathVector _saved;
};

// A 100 m square of two triangles from (500000, 4000000) rising 1 m per 10 m eastward.
TinSpec SlopeTin()
{
    TinSpec s;
    s.wkt = UtmWkt();
    s.vertices = {{500000, 4000000, 0}, {500100, 4000000, 10}, {500100, 4000100, 10}, {500000, 4000100, 0}};
    s.indices = {0, 1, 2, 0, 2, 3};
    return s;
}
} // namespace

TEST(koTerrainTin, BuildsTheTinSurface)
{
    TinFolder folder;
    folder.WriteTin("slope.tin", MakeTin(SlopeTin()));
    LogCapture log;
    const LocalCoordConverter before = WorldConverter;
    {
        koTerrain terrain;
        ASSERT_TRUE(terrain.LoadParamFile(folder.Params("slope.tin", 2).c_str()));
        terrain.CreateRootGroup();
        ASSERT_TRUE(terrain.CreationStep1());
        EXPECT_NE(log.Text().find("\tTIN load succeeded.\n"), std::string::npos);
        koTin3d* tin = terrain.GetTinSurface();
        ASSERT_NE(tin, nullptr);
        EXPECT_EQ(terrain.GetHeightField(), tin);
        EXPECT_EQ(terrain.GetProjection().UTMZone(), 33);
        EXPECT_EQ(WorldConverter.GetOrigin().x, 500000.0);
        EXPECT_EQ(tin->GetEarthExtents().right, 500100.0);
        // "Texture" 2: no textures for a TIN.
        ASSERT_TRUE(terrain.CreationStep2());
        EXPECT_EQ(terrain.GetTextureMaterials(), nullptr);
        ASSERT_TRUE(terrain.CreationStep3());
        ASSERT_TRUE(terrain.CreationStep4());
        koGeom* geom = tin->GetGeometry();
        ASSERT_NE(geom, nullptr);
        ASSERT_EQ(terrain.GetRootGroup()->GetOsgNode()->asGroup()->getNumChildren(), 1u);
        EXPECT_EQ(terrain.GetRootGroup()->GetOsgNode()->asGroup()->getChild(0), geom->GetOsgNode());
        EXPECT_EQ(geom->MeshCount(), tin->MeshCount() + 1); // and the base

        // Heights come from the TIN at its true values (no exaggeration), as the camera's
        // height constraint sees them.
        FPoint3 p;
        WorldConverter.EarthToLocal(DPoint3(500050, 4000020, 0), p);
        float h = 0.0f;
        ASSERT_TRUE(terrain.GetHeightField()->HeightAtWorldPoint(p, h));
        EXPECT_NEAR(h, 5.0f, 1e-4f);
        ScopedCamera camera;
        camera->SetTranslation(FPoint3(p.x, -50.0f, p.z));
        koHeightConstrain constrain(20.0f);
        constrain.AddTarget(camera.get());
        constrain._heightField = terrain.GetHeightField();
        constrain.Tick();
        EXPECT_NEAR(camera->GetTranslation().y, 25.0f, 1e-4f);
    }
    WorldConverter = before;
}

TEST(koTerrainTin, DamagedTinsFailStepOne)
{
    TinFolder folder;
    TinSpec beyond = SlopeTin();
    beyond.indices[5] = 4;
    folder.WriteTin("beyond.tin", MakeTin(beyond));
    TinSpec empty;
    empty.wkt = UtmWkt();
    folder.WriteTin("empty.tin", MakeTin(empty));
    std::vector<unsigned char> cut = MakeTin(SlopeTin());
    cut.resize(cut.size() - 3);
    folder.WriteTin("cut.tin", cut);
    struct Case
    {
        const char* file;
        const char* fault;
    } cases[] = {
        {"beyond.tin", "names vertex 4"},
        {"empty.tin", "holds no vertices"},
        {"cut.tin", "shorter than its counts say"},
    };
    const LocalCoordConverter before = WorldConverter;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        LogCapture log;
        koTerrain terrain;
        ASSERT_TRUE(terrain.LoadParamFile(folder.Params(c.file, 1).c_str()));
        terrain.CreateRootGroup();
        EXPECT_FALSE(terrain.CreationStep1());
        EXPECT_STREQ(terrain.GetErrorText().c_str(), "TIN load failed.");
        EXPECT_EQ(terrain.GetHeightField(), nullptr);
        EXPECT_EQ(terrain.GetTinSurface(), nullptr);
        EXPECT_NE(log.Text().find(c.fault), std::string::npos) << log.Text();
        EXPECT_EQ(WorldConverter.GetOrigin().x, before.GetOrigin().x);
    }
}
