// SPDX-License-Identifier: MIT
#pragma once
// Road networks in 3-D: every link becomes one triangle-strip mesh draped on the ground (the road
// surface and, where the link's flags ask for them, margins, parking lanes and raised sidewalks
// with curbs), every node where three or more links meet a fan-shaped intersection patch. Meshes
// are sorted into a 16 x 16 grid of level-of-detail cells over the network's bounds, so that far
// roads are not drawn; textures come from one atlas of road kinds.
//
// Data from road files is kept sound: repeated or unusable points are dropped from the draped
// links, widths that are not positive become 10 m, and U-turns keep a side direction.
#include "geodata/MathTypes.h"
#include "geodata/ProgressCallback.h"
#include "geodata/koRoadMap.h"

#include <vector>

class koGeom;
class koGroup;
class koHeightField3d;
class koLOD;
class koMaterialArray;
class koMesh;
class koRoadMap3d;

// How far road surfaces lie above the ground, in metres; set by the terrain ("Road_Height").
extern float RoadHeight;

struct RoadTexture
{
    int material = 0;
    float uStart = 0, vEnd = 0, uEnd = 0, vStart = 0;
    // The texture coordinate at across-fraction f and along-parameter t.
    FPoint2 At(float f, float t) const { return FPoint2(uStart + f * (uEnd - uStart), vStart + t * (vEnd - vStart)); }
};

constexpr int kRoadTextureCount = 13;
constexpr int kRoadCells = 16;
// Link flags read here.
constexpr unsigned short kLinkMargin = 0x200, kLinkParking = 0x400, kLinkSidewalk = 0x800;

class NodeGeom;

struct LinkFrame
{
    FLine3 centre;
    FLine3 side;
    std::vector<float> along;
};

class LinkGeom : public TLink
{
public:
    // Side vectors point to the left of the link's direction; the strip goes from offset a to b.
    void ComputeFrame(LinkFrame& frame) const;
    void AddStrip(koMesh* mesh, const LinkFrame& frame, float a, float b, float ra, float rb, const RoadTexture& tex,
                  float fa, float fb, float alongScale, int normalMode) const;
    void CreateGeometry(koRoadMap3d& map);

    int m_textureIndex = 0;
    FLine3 m_draped;
    std::vector<FLine3> m_laneLines;
};

class NodeGeom : public TNode
{
public:
    void ComputeOutline();
    FPoint3 ConnectionPoint(int i) const;
    FPoint3 ConnectionDirection(int i) const;
    // The outline corners where the link meets the node; untouched when it does not.
    void LinkCorners(const TLink* link, bool atStart, FPoint3& first, FPoint3& second) const;
    // The intersection patch; null for fewer than three connections.
    koMesh* CreateMesh() const;

    int m_outlinePoints = 0;
    FLine3 m_outline;
    FPoint3 m_world;
};

// (w / 2) x unit(q - p) in x and z, y 0.
FPoint3 HalfWidthToward(const FPoint3& p, const FPoint3& q, float width);

class koRoadMap3d : public koRoadMap
{
public:
    koRoadMap3d();
    ~koRoadMap3d() override;

    TNode* CreateNode() override;
    TLink* CreateLink() override;

    void AssignLinkTextures();
    void FitToHeightField(const koHeightField3d* field);
    void ComputeNodeOutlines();
    void SetVisibleDistance(float distance);
    koGroup* GenerateGeometry(bool textured, ProgressCallback progress = nullptr);

    void CreateMaterials(bool textured);
    void ComputeBounds();
    // Files the mesh into the cell under its centre (made on demand) and drops the caller's hold.
    void AddMeshToCell(koMesh* mesh, int materialIndex);
    // The cell's column and row for a point, always within 0..15.
    void CellOf(const FPoint3& p, int& column, int& row) const;

    const RoadTexture& GetTexture(int i) const { return _textures[i]; }
    koMaterialArray* GetMaterials() const { return _materials; }
    koGroup* GetRoads() const { return _roads; }
    koLOD* GetCell(int column, int row) const { return _cells[column * kRoadCells + row]; }
    int Pavement() const { return _pavement; }
    const FPoint3& BoundsMin() const { return _min; }
    const FPoint3& BoundsSize() const { return _size; }

private:
    RoadTexture _textures[kRoadTextureCount];
    int _roadside = -1, _pavement = -1, _roadset = -1, _fourwheel = -1, _trail = -1;
    int _marker = -1;
    koGroup* _roads = nullptr;
    koMaterialArray* _materials = nullptr;
    koLOD* _cells[kRoadCells * kRoadCells] = {};
    FPoint3 _min, _max, _size;
    float _distance = 1e10f;
};
