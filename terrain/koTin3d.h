#pragma once
// SPDX-License-Identifier: MIT
// The drawn TIN: plain triangle meshes of at most 10000 triangles each, grouped by a bin grid over
// the triangles' centroids, textured across the whole TIN with the terrain's material array or
// slope-shaded with three plain materials, and an optional base under it. World-point heights and
// ray casts work on the meshes' triangles in world coordinates (x east, y up, z south). Height
// queries go through a grid over the triangles' bounds and answer exactly as the walk over every
// mesh's triangles in order does; the ray cast skips meshes whose bounding sphere it misses.
#include "geodata/koTin.h"
#include "geodata/koTriangleIndex.h"

#include <vector>

class koGeom;
class koMaterialArray;
class koMesh;

class koTin3d : public koTin
{
public:
    // No bin holds more triangles than this; each is one mesh.
    static constexpr int kMaxTrianglesPerMesh = 10000;
    // The bin grid never has more bins than this: a grid of more (very thin extents, centroids
    // that never separate) stops growing and an over-full bin is split in binned order.
    static constexpr int kMaxBins = 1 << 16;

    koTin3d();
    ~koTin3d() override;

    // LoadFile, then the height field's extents and converter from the TIN. False when the load
    // fails.
    bool Read(const char* utf8Path);
    // The height field's extents and converter from the TIN as it stands (what Read does after
    // the load): for a TIN filled in memory. False without vertices.
    bool SetUpWorld();
    // The materials the next CreateGeometry textures the surface with (one reference taken).
    void SetMaterialArray(koMaterialArray* materials);
    // The geometry node of the meshes (and, when asked, the base at minimum height - 5 under the
    // TIN's extents, widened by 10). Without a material array from the terrain the meshes are
    // shaded with white, grey and black plain materials (meshes white, base grey). Called once;
    // null when there is no TIN.
    koGeom* CreateGeometry(bool withBase);

    // The height of the first mesh triangle (in mesh order) under the point's x and z; the flags
    // are not used. A requested normal is that triangle's unit normal, facing up. Outside the TIN:
    // height 0 and false.
    bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation = false, int cultureFlags = 0,
                            FPoint3* normal = nullptr) const override;
    // The same answer from every mesh's triangles in order, without the grid.
    bool HeightAtWorldPointLinear(const FPoint3& p, float& altitude, FPoint3* normal = nullptr) const;
    // The nearest front-facing triangle the ray meets (triangles seen from below are missed),
    // through the grid: the cells under the ray's path in order, until the best hit lies before
    // the next row of cells.
    bool IntersectRay(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const override;
    // The same answer from every triangle of every mesh whose bounding sphere the ray meets.
    bool IntersectRayLinear(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const;

    koGeom* GetGeometry() const { return _geometry; }
    int MeshCount() const { return (int)_meshes.size(); }
    const koTriangleIndex& Index() const { return _worldIndex; }
    koMesh* GetMesh(int i) const { return _meshes[(size_t)i]; }
    koMaterialArray* GetMaterialArray() const { return _materials; }
    // The bin grid's K of every binning pass of the last CreateGeometry, in order.
    const std::vector<int>& GetBinPasses() const { return _binPasses; }

private:
    struct MeshSphere
    {
        FPoint3 centre;
        float radius;
        int firstTriangle, triangleCount;
    };
    // Triangles of the mesh list in order, grouped into bins of at most kMaxTrianglesPerMesh.
    std::vector<std::vector<int>> BinTriangles();
    // The height under p of the triangle in the index's slot, when it lies under it.
    bool TriangleHeight(int slot, const FPoint3& p, float& altitude, FPoint3* normal) const;

    std::vector<koMesh*> _meshes; // not owning: the geometry holds them
    koMaterialArray* _materials = nullptr;
    bool _ownMaterialRef = false; // a reference taken by SetMaterialArray
    koGeom* _geometry = nullptr;
    std::vector<int> _binPasses;
    // Every mesh triangle's world corners, in mesh order (the meshes' own vertices).
    std::vector<FPoint3> _corners;
    std::vector<MeshSphere> _spheres;
    koTriangleIndex _worldIndex;
    // The same corners in the index's cell order, for its queries.
    std::vector<FPoint3, koLargePageAllocator<FPoint3>> _cellCorners;
};
