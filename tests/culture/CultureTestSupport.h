#pragma once
// SPDX-License-Identifier: MIT
// Shared fixtures of the culture 3-D tests: an analytic height field with a road strip, a terrain
// that records the paging calls, a data-path tree in a temp folder (materials, models, content)
// that becomes the data paths while the fixture lives, and checks on built meshes.
#include "culture/koContentManager3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/DataPaths.h"
#include "geodata/koHeightField.h"
#include "scene/koGeom.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "support/TempDir.h"

#include "scene/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace culturetest
{
// Earth metres (X, Y) over 0..1000 map to world x = X, z = -Y. Ground y = base + slope x; a road
// strip 10 < x < 20 stands roadHeight above the ground when roads are asked for.
class TestField : public koHeightField3d
{
public:
    TestField(float base = 10.0f, float slope = 0.0f) : _base(base), _slope(slope)
    {
        InitExtents(1, DRect2(0, 1000, 1000, 0), base, base + 1000 * slope);
    }
    bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool) const override
    {
        return HeightAtWorldPoint(FPoint3(float(p.x), 0.0f, float(-p.y)), altitude);
    }
    bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool = false, int cultureFlags = 0,
                            FPoint3* = nullptr) const override
    {
        lastFlags = cultureFlags;
        if (p.x < 0.0f || p.x > 1000.0f || p.z > 0.0f || p.z < -1000.0f)
            return false;
        altitude = _base + _slope * p.x;
        if ((cultureFlags & 2) && p.x > 10.0f && p.x < 20.0f)
            altitude += roadHeight;
        return true;
    }
    bool IntersectRay(const FPoint3&, const FPoint3&, FPoint3&) const override { return false; }

    float roadHeight = 0.5f;
    mutable int lastFlags = -1;

private:
    float _base, _slope;
};

class TestTerrain : public koStructureTerrain
{
public:
    koHeightField3d* GetStructureHeightField() const override { return field; }
    koContentManager3d* GetTerrainContentManager() override { return own; }
    koContentManager3d* GetSharedContentManager() override { return shared; }
    void ApplyStructureExtension(koStructInstance*) override { ++extensions; }
    void ClearQueuedStructureFlags(koStructureArray3d*) override { calls.push_back("clear"); }
    void DropQueuedStructures(koStructureArray3d*) override { calls.push_back("drop"); }

    koHeightField3d* field = nullptr;
    koContentManager3d* own = nullptr;
    koContentManager3d* shared = nullptr;
    int extensions = 0;
    std::vector<std::string> calls;
};

// A temp folder made the only data path while the object lives (the old paths come back).
class DataTree
{
public:
    DataTree() : _saved(DataPaths)
    {
        ReplaceDataPaths(DataPathVector{koString((_dir.Path() + "/").c_str())});
    }
    ~DataTree() { ReplaceDataPaths(_saved); }
    DataTree(const DataTree&) = delete;
    DataTree& operator=(const DataTree&) = delete;

    std::string Path(const std::string& name) const { return _dir.File(name); }
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::string path = Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A magenta quad model (2 x 2 m) written by OpenSceneGraph.
    std::string WriteModel(const std::string& name) const
    {
        const std::string path = Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(osgDB::writeNodeFile(*MakeModelGeode(), path)) << path;
        return path;
    }
    // A 2 x 2 PNG image.
    std::string WriteImage(const std::string& name) const
    {
        const std::string path = Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(osgDB::writeImageFile(*MakeRgbaImage(255), path)) << path;
        return path;
    }

private:
    kotest::TempDir _dir{"koculture"};
    DataPathVector _saved;
};

// Every mesh of the node has a material of its array.
inline void ExpectMaterialsValid(koGeom* geom)
{
    ASSERT_NE(geom, nullptr);
    ASSERT_NE(geom->GetMaterials(), nullptr);
    for (int i = 0; i < geom->MeshCount(); i++)
    {
        koMesh* mesh = geom->MeshAt(i);
        ASSERT_NE(mesh, nullptr);
        EXPECT_GE(mesh->GetMatIndex(), 0) << "mesh " << i;
        EXPECT_LT(mesh->GetMatIndex(), geom->GetMaterials()->GetSize()) << "mesh " << i;
    }
}
} // namespace culturetest
