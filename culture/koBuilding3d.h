// SPDX-License-Identifier: MIT
#pragma once
// Buildings in 3-D: every level of a building becomes walls (plain, windowed, doors, facades),
// flat polygons (roofs and floors) or a sloped roof from the straight skeleton, all in a few
// meshes (one per material and primitive type) of one geometry node "building-geom", under the
// transform "building container" at the building's place on the ground. Geometry is built in
// building-local coordinates (x east, y up, z south).
//
// Footprints of either winding are drawn the same: each level is taken counter-clockwise as seen
// from above (clockwise in x-z, as the skeleton wants), its points and edges reversed together
// when the data run the other way, so walls face out and roofs up.
#include "culture/koStructure3d.h"
#include "geodata/RGBi.h"
#include "geodata/koBuilding.h"

#include <vector>

class koMesh;

struct MatMesh
{
    int material = -1;
    koMesh* mesh = nullptr;
    int primitive = 0;
};

// How a level is drawn.
enum class LevelForm
{
    FlatRoof,     // a horizontal polygon (some edge is flat)
    RegularWalls, // one wall quad per edge over all stories
    SkeletonRoof, // sloped faces from the straight skeleton
    StoryWalls    // walls story by story over a floor polygon
};

// One level as it is drawn: the outline and its edges in earth-counter-clockwise order. Edge i
// runs from point i to point i + 1 (the last back to point 0).
struct LevelOutline
{
    const koLevel* level = nullptr;
    FLine3 outline;
    std::vector<const koEdge*> edges;
    bool reversed = false;
    LevelForm form = LevelForm::FlatRoof;
    // The height of one story as drawn: the level's, except that the leaning walls of a roof
    // (the top level) stop where they meet, and rise that high when the level gives no height.
    float storyHeight = 0.0f;
    // A roof of leaning walls that end below their meeting: closed by a flat top.
    bool capped = false;
    // The drawn index of data edge e.
    int DrawnEdge(int e) const;
    int Count() const { return int(edges.size()); }
};

// The level's outline and edges, normalised, and its form; false when the level has fewer than 3
// usable points, non-finite points, or draws walls without a usable story count and height (a
// roof level, flat or sloped, needs neither). roofLevel: the level is a building's roof (the top
// one of two or more), whose sloped four edges make a roof from the skeleton unless they form a
// rectangle.
bool MakeLevelOutline(const koLevel& level, LevelOutline& out, bool roofLevel = false);
// Whether the four-point outline is a rectangle (right corners within a small tolerance).
bool IsRectangleXZ(const FLine3& outline);
// The lowest height at or above the eaves where the planes of three consecutive edges meet, over
// the normalised outline (vertical edges stand straight up); false when no such meeting exists.
bool RoofHeightFromSlopes(const LevelOutline& level, float& height);

class koBuilding3d : public koBuilding, public koStructure3d
{
public:
    koBuilding3d() = default;
    ~koBuilding3d() override;

    // koStructure3d
    koNode* GetVisualNode() const override;
    bool BuildNode(koStructureTerrain* terrain) override;
    koGeom* GetGeometryNode() const override { return _geom; }
    void ReleaseNode() override;
    void SetHighlight(bool on) override;

    // The centre on the lowest ground under the footprint (the centre's own ground when no
    // footprint point has ground); an absolute elevation puts it at the offset.
    void ComputeGroundCenter(const koHeightField3d* heightField);
    bool CreateGeometry(const koHeightField3d* heightField);

    // Level builders, on a normalised level.
    koMesh* FindMatMesh(const koString* material, const RGBi& colour, int primitive);
    static FPoint3 PlaneNormal(const FPoint3& a, const FPoint3& b, const FPoint3& c);
    void AddWallSection(const koEdge& edge, bool windowWall, const FLine3& quad, float bottom, float top,
                        float span);
    void AddDoor(const koEdge& edge, const EdgeElement& element, const FLine3& quad);
    void AddWindow(const koEdge& edge, const EdgeElement& element, const FLine3& quad);
    void AddEdgeMarker(const koEdge& edge, const FLine3& quad);
    bool AddFacade(const koEdge& edge, const FLine3& quad, int repeat);
    void AddFlatPolygon(const FLine3& outline, const LevelOutline& level);
    void CreateRegularLevelWalls(const LevelOutline& level, float base, int markedEdge);
    void ComputeStoryTop(const LevelOutline& level, const FLine3& bottom, FLine3& top);
    void CreateEdgeWalls(const LevelOutline& level, const FLine3& bottom, const FLine3& top, int edge,
                         bool marked);
    // The roof height above the level's base, or -1 (nothing added) when no roof is made.
    float MakeFelkelRoof(const LevelOutline& level);
    static bool IsStraightAngle(const FPoint3& a, const FPoint3& b, const FPoint3& c);

    const std::vector<MatMesh>& GetMeshes() const { return _meshes; }
    const FPoint3& GetCenter() const { return _center; }
    koGeom* GetHighlight() const { return _highlight; }

private:
    // A remembered answer of this build: the mesh of (name, colour, primitive), or with the
    // primitive kUvScaleLookup the UV scale of (name, colour).
    struct Lookup
    {
        const koString* name;
        RGBi colour;
        int primitive;
        koMesh* mesh;
        FPoint2 scale;
    };
    static constexpr int kUvScaleLookup = -1;
    // What the levels of this build will put into the mesh of (name, colour, primitive), counted
    // before any piece is made, so that each mesh is sized once.
    struct Planned
    {
        const koString* name;
        RGBi colour;
        int primitive;
        int vertices;
        int indices;
        int runs;
    };
    void Plan(const koString* material, const RGBi& colour, int primitive, int vertices, int indices, int runs);
    void PlanFlatPolygon(const LevelOutline& level);
    void PlanLevel(const LevelOutline& level);
    Lookup* FindLookup(const koString* material, const RGBi& colour, int primitive);
    koMesh* FindMatMeshUncached(const koString* material, const RGBi& colour, int primitive);
    // The UV scale of a material (metres per repeat), (1, 1) without a descriptor or texture.
    FPoint2 MaterialUvScale(const koString* material, const RGBi& colour);
    // The mesh whose buffer objects the next mesh of this build shares (the first one made), so
    // that all the meshes of a building are uploaded as one vertex and one element buffer.
    const koMesh* BufferMesh() const;
    // Releases the list's references and empties it.
    void ClearMeshes();
    // Empties the lookups of this build (they point into the mesh list).
    void ForgetLookups();
    // Takes the geometry node out of the container and releases it; the mesh list is emptied.
    void DropGeometry();

    std::vector<MatMesh> _meshes;
    std::vector<Lookup> _lookups;
    std::vector<Planned> _plan;
    FPoint3 _center;
    koGeom* _geom = nullptr;
    koGeom* _highlight = nullptr;
};
