#pragma once
// SPDX-License-Identifier: MIT
// Buildings for the tests: levels from earth metre points on the test field, a materials file with
// textures for the shared materials, and lookups of built meshes.
#include "culture/koBuilding3d.h"
#include "culture/koMaterialDescriptorArray3d.h"

#include "CultureTestSupport.h"

#include "geodata/LocalCoordConverter.h"
#include "scene/koMesh.h"

#include <vector>

namespace culturetest
{
// Writes the test materials and textures and makes the shared materials start afresh.
inline void WriteTestMaterials(const DataTree& data)
{
    data.Write("Culture/materials.xml",
               "<?xml version=\"1.0\"?>\n<MaterialDescriptorArray>\n"
               "<MaterialDescriptor Name=\"Siding\" Colorable=\"true\" Source=\"Culture/siding.png\" Scale=\"1, 1\"/>\n"
               "<MaterialDescriptor Name=\"Brick\" Source=\"Culture/brick.png\" Scale=\"2, 4\" RGB=\"b0 50 40\"/>\n"
               "<MaterialDescriptor Name=\"WindowWall\" Source=\"Culture/windowwall.png\" Scale=\"1, 1\"/>\n"
               "<MaterialDescriptor Name=\"Window\" Source=\"Culture/window.png\" Scale=\"1, 1\"/>\n"
               "<MaterialDescriptor Name=\"Door\" Source=\"Culture/door.png\" Scale=\"1, 1\"/>\n"
               "<MaterialDescriptor Name=\"Rooftiles\" Colorable=\"true\" Source=\"Culture/rooftiles.png\" Scale=\"1, 1\"/>\n"
               "</MaterialDescriptorArray>\n");
    for (const char* t : {"siding", "brick", "windowwall", "window", "door", "rooftiles"})
        data.WriteImage(std::string("Culture/") + t + ".png");
    InitializeSharedMaterials();
    ReleaseSharedMaterials();
}

inline DLine2 Line(std::initializer_list<DPoint2> points)
{
    DLine2 line;
    for (const DPoint2& p : points)
        line.PushBack(p);
    return line;
}

// A level of the points (earth metres) with that many stories of that height.
inline koLevel* AddLevel(koBuilding& b, const DLine2& points, int stories = 1, float height = 3.0f)
{
    b.SetFootprint(b.NumLevels(), points);
    koLevel* level = b.GetLevel(b.NumLevels() - 1);
    level->m_storyCount = stories;
    level->m_storyHeight = height;
    b.DetermineLocalFootprints();
    return level;
}

inline void SetSlopes(koLevel* level, int slope)
{
    for (int i = 0; i < level->NumEdges(); i++)
        level->GetEdge(i)->m_slope = slope;
}

// The first mesh of the node (or list) whose material is that of the name and colour.
inline koMesh* FindMesh(const std::vector<MatMesh>& meshes, const char* material, const RGBi& colour, int primitive)
{
    const RGBf c(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f);
    const int index = SharedStructureMaterials.GetMaterialIndex(koString(material), c, -1);
    for (const MatMesh& m : meshes)
        if (m.material == index && m.primitive == primitive)
            return m.mesh;
    return nullptr;
}

inline koMesh* FindGeomMesh(koGeom* geom, int material, int primitive)
{
    for (int i = 0; geom && i < geom->MeshCount(); i++)
        if (geom->MeshAt(i)->GetMatIndex() == material && geom->MeshAt(i)->GetPrimType() == primitive)
            return geom->MeshAt(i);
    return nullptr;
}

// Vertices of a mesh within a box.
inline void MeshBounds(const koMesh* mesh, FPoint3& low, FPoint3& high)
{
    low = FPoint3(1e9f, 1e9f, 1e9f);
    high = FPoint3(-1e9f, -1e9f, -1e9f);
    for (int i = 0; i < mesh->VertexCount(); i++)
    {
        const FPoint3 p = mesh->GetVertex(i);
        low = FPoint3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = FPoint3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
}

class BuildingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteTestMaterials(_data);
        _savedBuilding = BuildingConverter;
        BuildingConverter.Configure(1, DRect2(0, 1, 1, 0));
        _terrain.field = &_field;
    }
    void TearDown() override
    {
        BuildingConverter = _savedBuilding;
        ReleaseSharedMaterials();
    }

    DataTree _data;
    TestField _field{10.0f};
    TestTerrain _terrain;
    LocalCoordConverter _savedBuilding;
};

// A 10 x 6 m rectangle at (100, 100) earth metres, counter-clockwise seen from above, or the
// other way round.
inline DLine2 Rectangle(bool clockwise = false, double x = 100, double y = 100)
{
    DLine2 ccw = Line({DPoint2(x, y), DPoint2(x + 10, y), DPoint2(x + 10, y + 6), DPoint2(x, y + 6)});
    if (!clockwise)
        return ccw;
    return Line({ccw[0], ccw[3], ccw[2], ccw[1]});
}
} // namespace culturetest
