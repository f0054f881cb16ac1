#pragma once
// SPDX-License-Identifier: MIT
// The dynamic surface of level-of-detail method 0 ("Lorvan Geom"), the default method. The mesh
// comes from the terrain kit's single-terrain wrapper: each frame the kit refines the grid for
// the view and emits crack-free triangle fans, which this surface's callbacks draw with
// immediate-mode OpenGL. The surface itself sets the kit up, hands it the camera, switches the
// texture patch of the 4 x 4 tiled texture, draws the detail pass and searches the kit's
// resolution value so that the triangle count stays within 10% of the triangle target. The
// search works in log(resolution): resolutions that fit a view run from tens to millions, and a
// relative step suits them all.
//
// The kit keeps its own copy of the heights (the terrain may delete the grid after building):
// a 16-bit grid's stored values, with the grid's vertical scale in the kit's height scale so that
// heights keep their resolution, or a float grid's metres. Kit post (i, j) is grid post (i, j):
// column from the west, row from the south. Fan vertices arrive as (column, height units, row);
// with the height in metres that is the grid frame of every dynamic surface, drawn under the
// terrain's scaling transform. The kit is given the eye in its own
// frame, the world frame shifted so that the grid's centre post is the origin. The fans of a pass
// are collected into one vertex array and drawn in one call (one per texture patch with the tiled
// texture), with the vertices and order the kit emitted.
#include "terrain/koBudgetSteer.h"
#include "terrain/koDynTerrainGeom.h"
#include "terrain/koDynView.h"

#include <vector>

class ministub;

class LrTerrain : public koDynTerrainGeom
{
public:
    // Limits of the resolution value.
    static constexpr float kMinResolution = 5.0f;
    static constexpr float kMaxResolution = 4e7f;
    // The exponent of triangles over resolution the search starts from.
    static constexpr double kStartSlope = 1.0;

    LrTerrain() = default;

    // Base pass (with the material and texture generation), the detail pass when enabled, then
    // one adaptation of the resolution from the base pass's triangle count.
    void RenderDynamic() override;
    // 0 success; 1 empty extents; 2 not square; 3 columns not 2^n + 1; 4 the kit could not build
    // its map. The exaggeration is kept within [kMinExaggeration, kMaxExaggeration].
    int InitFromElevation(koElevationGrid* grid, float exaggeration) override;
    void SetVerticalExag(float exaggeration) override;
    float GetVerticalExag() const override { return _exaggeration; }
    void SetTriangleTarget(int count) override;
    // Eye, view direction, up vector, vertical field of view, aspect and clip distances of the
    // camera (the current window's aspect).
    void CullFromCamera(koCamera* camera) override;
    void SetHeightAtGridPoint(int column, int row, float height, bool trueElevation) override;

    // 0 outside the grid.
    float HeightAtGridPoint(int column, int row, bool trueElevation = false) const override;
    // (0, -32768, 0) outside the grid.
    void GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation = false) const override;

    // The camera hand-over without a camera: world eye, view direction and up vector, vertical
    // field of view in degrees (negative: an orthographic view that high), aspect, near, far.
    void SetView(const FPoint3& eye, const FPoint3& direction, const FPoint3& up, float fovy, float aspect,
                 float nearDistance, float farDistance);

    const FPoint3& GetEye() const { return _view.eye; }
    const FPoint3& GetViewDirection() const { return _view.direction; }
    const FPoint3& GetUp() const { return _view.up; }
    float GetFieldOfViewY() const { return _view.fovy; }
    float GetAspect() const { return _view.aspect; }

    // One step of the resolution search for a frame that drew the given number of triangles:
    // within 10% of the target nothing changes; otherwise the resolution moves by the factor
    // that the learnt exponent of triangles over resolution asks for (at most 8 either way),
    // within [kMinResolution, kMaxResolution].
    void AdaptResolution(int triangles);
    float GetResolution() const { return _resolution; }
    // Restarts the search from this resolution (the constructor's is 10000).
    void SetResolution(float resolution);
    const koBudgetSteer& GetSearch() const { return _search; }
    int GetPatchBlockSize() const { return _patchBlockSize; }
    float GetRelativeScale() const { return _relativeScale; }
    bool IsFloatGrid() const { return _floatGrid; }
    // Metres per kit height unit: the grid's vertical scale for 16-bit posts, 1 for floats.
    float GetHeightUnit() const { return _heightUnit; }
    bool HasKitTerrain() const { return _stub != nullptr; }
    // Whether the last draw reached the kit's mesh (false: the kit refused the view).
    bool GetLastDrawOk() const { return _lastDrawOk; }

    // The fans the kit emitted since the last draw of them, in order, in the grid frame: fan k
    // is vertices first[k] .. first[k] + count[k] - 1 (three floats each).
    struct FanBatch
    {
        const float* vertices;
        const int* first;
        const int* count;
        int fans;
    };

protected:
    ~LrTerrain() override;

    // Draws a batch of fans; the default hands them to OpenGL as one vertex array and one list
    // of their triangles, in one call.
    // Called at the end of each pass and before each texture patch switch.
    virtual void DrawFans(const FanBatch& batch);
    // Switches to the material of texture patch (a, b) between two fans.
    virtual void ApplyBlockTexture(int a, int b);

private:
    static void LrBeginFan();
    static void LrFanVertex(float x, float y, float z);
    static void LrNotifyBlock(int i, int j, int size);
    static short LrElevationShort(int i, int j, int size, void* data);
    static float LrElevationFloat(int i, int j, int size, void* data);

    // One kit draw with the current view; true when the kit drew.
    bool RenderPass();
    // Closes the open fan (if any) and draws the batch collected so far, then empties it.
    void FlushFans();
    void GrowVertices();

    int _patchBlockSize = 0;
    float _resolution = 10000.0f;
    koBudgetSteer _search{kStartSlope, 0.05, 4.0, 8.0, 0.04, 0.1, 0.0};
    ministub* _stub = nullptr;
    koDynView _view;
    float _exaggeration = 1.0f;
    float _maxExaggeration = kMaxExaggeration;
    float _relativeScale = 0.1f;
    bool _floatGrid = false;
    float _heightUnit = 1.0f;
    bool _detailPass = false;
    bool _lastDrawOk = false;
    // The batch being collected: vertex floats (used up to _vertexEnd), fan starts and sizes.
    std::vector<float> _vertices;
    size_t _vertexEnd = 0;
    std::vector<int> _fanFirst;
    std::vector<int> _fanCount;
    std::vector<unsigned int> _indices; // the batch's triangles, for the draw call
};
