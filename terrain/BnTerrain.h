#pragma once
// SPDX-License-Identifier: MIT
// The dynamic surface of level-of-detail method 2: a square grid of 2^r + 1 posts drawn as a
// binary triangle tree that is rebuilt every frame in a preallocated node pool, by splitting
// only. A triangle splits when its precomputed 8-bit variance, over a frame variance steered to
// the triangle target, outweighs its distance from the eye; neighbours split with it so the mesh
// has no cracks. The grid is cut into square blocks for view culling and for the tiled texture;
// each block is drawn as triangle fans or as single triangles, optionally followed by a fading
// detail pass.
//
// Tree positions: root 0 is position 2, root 1 position 3, the children of p are 2p and 2p + 1.
// A triangle (a, b, c) has its hypotenuse from a to b and its apex c (post indices); with m the
// hypotenuse midpoint its left child is (c, a, m) and its right child (b, c, m).
#include "terrain/koBudgetSteer.h"
#include "terrain/koDynTerrainGeom.h"

#include <cstdint>
#include <vector>

class BnTerrain : public koDynTerrainGeom
{
public:
    struct TriTreeNode
    {
        TriTreeNode* leftChild;
        TriTreeNode* rightChild;
        TriTreeNode* baseNeighbor;
        TriTreeNode* leftNeighbor;
        TriTreeNode* rightNeighbor;
    };

    BnTerrain() = default;

    // The frame variance never drops below this (it divides the variances). It lies well below
    // the variances of any view: a target that the view cannot fill leaves it here.
    static constexpr float kMinFrameVariance = 1e-6f;

    // 0, or 1 (empty extents), 2 (not square), 3 (not 2^r + 1 posts, or too small for blocks),
    // 4 (no memory).
    int InitFromElevation(koElevationGrid* grid, float exaggeration) override;
    // Variances, node pool and hypotenuse lengths.
    void ConstructCLOD() override;
    void SetVerticalExag(float e) override { _exaggeration = ClampExaggeration(e) * 0.25f; }
    float GetVerticalExag() const override { return _exaggeration * 4.0f; }
    void CullFromCamera(koCamera* camera) override;
    void RenderDynamic() override;

    float HeightAtGridPoint(int column, int row, bool trueElevation = false) const override;
    void GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation = false) const override;

    // The per-frame work of CullFromCamera for an eye in world coordinates: adapt the frame
    // variance after a drawn frame, rebuild the tree, assign the blocks and tessellate.
    void TessellateFromEye(const FPoint3& eye);
    // The leaves of the current tree as post-index triples (a, b, c), in drawing order, as the
    // fans (decoded into triangles) or the single triangles would draw them; blocks outside the
    // view are left out as in the draw.
    void CollectTriangles(std::vector<int>& triangles, bool asFans);

    // 8-bit variance codes.
    static uint8_t EncodeVariance(int v);
    static int DecodeVariance(uint8_t code);
    // Steers the frame variance after a tessellation that used the given number of nodes, so
    // that half of them (about the triangles drawn) lands within 10% of the target: in
    // logarithms, by the factor the count was off by over the learnt exponent, at most 2 and at
    // least 0.5 per frame (twice it when the pool ran out), never below kMinFrameVariance.
    void AdaptFrameVariance(int used);

    float GetFrameVariance() const { return _frameVariance; }
    void SetFrameVariance(float v) { _frameVariance = v; }
    int GetNodesUsed() const { return _nodesUsed; }
    int GetPoolCapacity() const { return (int)_pool.size(); }
    int GetDepthCount() const { return _depthCount; }
    int GetBlockShift() const { return _blockShift; }
    int GetBlocksPerSide() const { return _blocksPerSide; }
    size_t GetVarianceSize() const { return _variances.size(); }
    // Heights in quarter metres.
    int16_t QuarterHeight(int column, int row) const { return _heights[(size_t)column + (size_t)row * _stride]; }
    // Posts clamped to the 16-bit range when the heights were made (no-data posts not counted).
    int GetClampedPosts() const { return _clampedPosts; }

protected:
    ~BnTerrain() override = default;

private:
    struct BlockRecord
    {
        TriTreeNode* node[2];
        int position[2];
        int a[2], b[2], c[2];
        int used;
    };
    class GLSink;
    class CollectSink;

    int Variance(int p, int a, int b, int c, int depth);
    void ResetPool();
    TriTreeNode* AllocateNode();
    bool Split(TriTreeNode* t);
    void Assign(int p, TriTreeNode* node, int a, int b, int c);
    void Tessellate(int p, TriTreeNode* node, int a, int b, int c, bool knownVisible, int depth);
    FPoint3 PostToWorld(int k) const;
    BlockRecord& BlockAt(int column, int row) { return _blocks[(size_t)column * _blocksPerSide + row]; }
    bool BlockVisible(const BlockRecord& block) const;
    template <class Sink> void DrawBlock(Sink& sink, const BlockRecord& block, bool fans, bool detail);
    template <class Sink> void Triangles(Sink& sink, TriTreeNode* node, int a, int b, int c, bool detail);
    template <class Sink> void Fan(Sink& sink, TriTreeNode* node, int a, int b, int c, bool rightFirst, bool enteredRight);

    std::vector<int16_t> _heights;
    std::vector<uint8_t> _variances;
    std::vector<float> _hypotenuse;
    int _corner[4] = {0, 0, 0, 0};
    int _stride = 0;
    int _r = 0;
    int _depthCount = 0;
    int _deepestSplit = 0;
    FPoint3 _eye;
    float _exaggeration = 0.25f;
    koBudgetSteer _steer{-1.0, 0.05, 4.0, 2.0, 0.04, 0.1, 0.1}; // the frame variance's
    float _frameVariance = 0.1f;
    std::vector<BlockRecord> _blocks; // column-major: block (i, j) at i x blocks per side + j
    int _blockShift = 0;
    int _blockHypotenuseLevel = 0;
    int _blockCount = 0;
    int _blocksPerSide = 0;
    std::vector<TriTreeNode> _pool;
    int _nodesUsed = 0;
    TriTreeNode* _root0 = nullptr;
    TriTreeNode* _root1 = nullptr;
    bool _detailPass = false;
    int _clampedPosts = 0;
    // The open fan while drawing fans.
    int _fanCentre = -1;
    int _fanLast = -1;
};
