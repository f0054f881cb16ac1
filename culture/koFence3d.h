// SPDX-License-Identifier: MIT
#pragma once
// Fences in 3-D: posts along the fence's path on the ground, arms on the post tops, wires, flat
// panels, thick walls with sloped sides and end caps, or a profile extruded along the path, and a
// highlight outline; all as meshes of one geometry node named "Fence" drawn with the shared
// structure materials. Every build makes the meshes again from the path, the parameters and
// the ground.
//
// Data from files is kept within sound limits: repeated path points are dropped, a spacing that
// is zero or tiny gives at most kMaxFencePosts posts, slopes are held to 1..90 degrees, U-turns
// keep a side vector, and the profile file is looked up under "BuildingData/" on the data paths.
#include "culture/koStructure3d.h"
#include "geodata/MathTypes.h"
#include "geodata/koFence.h"

class koMaterialDescriptor;
class koMesh;

// Posts of one fence at most; the spacing is widened to fit.
constexpr int kMaxFencePosts = 10000;

// The unit side vector to the right of travel from a to b (x and z only); zero when a and b
// share their x and z.
FPoint3 SegmentSideVector(const FPoint3& a, const FPoint3& b);
// The side vector at a corner: unit, scaled by 1 / sin(angle / 2) so that an offset keeps its
// distance from both segments, unscaled when the turn is within about 14 degrees of straight or
// of a U-turn (a U-turn takes the incoming segment's side). The factor is returned too.
FPoint3 CornerMiterVector(const FPoint3& prev, const FPoint3& cur, const FPoint3& next, float& factor);
// The side vector of point i of the list: the segment's at either end, the corner's between.
// Zero for a list of fewer than two points.
FPoint3 PointSideVector(const FLine3& points, int i);

class koFence3d : public koFence, public koStructure3d
{
public:
    koFence3d();
    ~koFence3d() override;

    koNode* GetVisualNode() const override;
    koGeom* GetGeometryNode() const override { return _geometry; }
    bool HasNode() const override { return _geometry != nullptr; }
    bool BuildNode(koStructureTerrain* terrain) override;
    void ReleaseNode() override;
    void SetHighlight(bool on) override;

    void AssignParams(const FenceParams& params) override;
    void ReloadProfile() override { LoadConnectProfile(); }

    void ClearGeometry();
    void CreateFenceGeometry(const koHeightField3d* heightField);
    void LoadConnectProfile();

    const FLine3& GetGroundPath() const { return _groundPath; }
    const FLine3& GetPosts() const { return _posts; }
    const FLine2& GetProfile() const { return _profile; }
    void SetProfile(const FLine2& profile) { _profile = profile; }
    koMesh* GetHighlightMesh() const { return _highlight; }
    // Posts as one mesh per post (the default) or merged into one triangle mesh for the whole
    // fence: the same triangles either way. Merged posts build about four times faster but draw
    // well under twice as fast (bench/culture2_bench), so each post keeps its own mesh.
    void SetMergedPosts(bool merged) { _mergedPosts = merged; }
    bool GetMergedPosts() const { return _mergedPosts; }
    float GetTopLevel() const { return _topLevel; }

private:
    void AddPost(const FPoint3& p, int materialIndex);
    void AddMergedPosts(const FLine3& posts, int materialIndex);
    void AddPostExtensions(const FLine3& posts);
    void AddWireConnection(const FLine3& posts);
    void AddFlatPanel(const FLine3& posts);
    void AddThickPanel(const FLine3& posts);
    void AddProfileConnection(const FLine3& posts);
    // The connect material's descriptor; null, with the warning, when there is none.
    const koMaterialDescriptor* ConnectDescriptor(bool trailingBlank) const;
    float Lift(const FPoint3& p) const;
    void AddMesh(koMesh* mesh, int materialIndex);

    koGeom* _geometry = nullptr;
    koMesh* _highlight = nullptr;
    bool _built = false;
    FLine3 _groundPath;
    FLine3 _posts;
    float _topLevel = -1e8f;
    FLine2 _profile;
    koString _profileName; // the profile file the profile was last loaded for
    bool _mergedPosts = false;
};
