#pragma once
// SPDX-License-Identifier: MIT
// The dynamic surface of level-of-detail method 1: a complete hierarchy of right isosceles
// triangles over a square grid of 2^n + 1 posts, each split at the midpoint of its hypotenuse
// down to triangles whose legs are one post apart. Every triangle of the hierarchy keeps, from
// construction on, a 16-bit quantised error (the largest vertical deviation of the posts it
// covers from its plane) and a flag byte. Each frame the mesh is rebuilt from the two root
// triangles: a visible triangle splits when its error is large against its distance from the
// eye, forcing splits of its neighbours so that no edge has a hanging vertex; the leaves are
// drawn. There is no triangle budget and no detail pass.
//
// A triangle (p, q, r) has its hypotenuse from p to q and its right angle at r; edge 1 runs from
// the apex to q, edge 2 from the apex to p. Its first child is (r, p, m), its second (q, r, m).
#include "terrain/koDynTerrainGeom.h"

#include <cstdint>
#include <vector>

class KwTerrain : public koDynTerrainGeom
{
public:
    enum Flags : uint8_t
    {
        Edge1Split = 0x01,
        Edge2Split = 0x02,
        HypotenuseCoarser = 0x04,
        Leaf = 0x08,
        WhollyVisible = 0x10,
        PartlyVisible = 0x20,
        InsideGrid = 0x40,
        Straddles = 0x80
    };
    struct Node
    {
        int x, y, level, type, index;
    };
    struct Post
    {
        int x, y;
    };

    KwTerrain() = default;

    // 0, or 1 (empty extents), 2 (not square), 3 (not 2^n + 1 posts), 4 (no memory).
    int InitFromElevation(koElevationGrid* grid, float exaggeration) override;
    float GetVerticalExag() const override { return _exaggeration; }
    void CullFromCamera(koCamera* camera) override;
    void RenderDynamic() override;

    float HeightAtGridPoint(int column, int row, bool trueElevation = false) const override;
    void GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation = false) const override;

    // The per-frame refinement for an eye in world coordinates.
    void RefineFromEye(const FPoint3& eye);
    // The drawn leaves as post-index triples (p, q, r), post (i, j) being j x columns + i.
    void CollectTriangles(std::vector<int>& triangles) const;

    // The hierarchy, for the drawing code and tests.
    int GetDeepestLevel() const { return _deepestLevel; }
    int GetNodeCount() const { return _nodeCount; }
    int GetOffset(int level) const { return _offset[(size_t)level]; }
    Node Root(int k) const { return k == 0 ? _rootA : _rootB; }
    Node MakeNode(int x, int y, int level, int type) const;
    Node FirstChild(const Node& n) const;
    Node SecondChild(const Node& n) const;
    Node Parent(const Node& n) const;
    // Same-level neighbour across edge 1, 2 or 3 (the hypotenuse).
    Node Neighbour(const Node& n, int edge) const;
    void Vertices(const Node& n, Post& p, Post& q, Post& r) const;
    uint16_t ErrorOf(const Node& n) const { return _errors[(size_t)n.index]; }
    uint8_t FlagsOf(const Node& n) const { return _flags[(size_t)n.index]; }
    double GetErrorQuantum() const { return _errorQuantum; }

protected:
    ~KwTerrain() override = default;

private:
    void BuildLevels(int columns, int rows);
    void Fill(const Node& n, Post p, Post q, Post r);
    uint16_t QuantisedError(Post p, Post q, Post r) const;
    uint8_t ViewClass(Post p, Post q, Post r) const;
    Node AcrossEdge1(const Node& n) const;
    Node AcrossEdge2(const Node& n) const;
    Node AcrossHypotenuse(const Node& n) const;
    void Refine(const Node& n, Post p, Post q, Post r);
    void ForceSplit(const Node& n);
    void Split(const Node& n);
    int Draw(const Node& n, Post p, Post q, Post r, std::vector<int>* out) const;
    float H(Post p) const { return _heights[(size_t)p.y * _stride + p.x]; }

    float _exaggeration = 1.0f;
    int _deepestLevel = 0;
    int _nodeCount = 0;
    std::vector<uint16_t> _errors;
    std::vector<uint8_t> _flags;
    int _rowShift = 0;
    int _stride = 0;
    int _h = 0;
    double _errorScale = 1.0;
    std::vector<float> _heights;
    double _errorQuantum = 1.0;
    Node _rootA{0, 0, 1, 4, 1};
    Node _rootB{0, 0, 1, 5, 2};
    double _splitFactor = 0.0;
    double _eyeX = 0.0, _eyeZ = 0.0;
    int _eyePostX = 0, _eyePostZ = 0;
    // The level tables of this surface, levels 0 to L + 1.
    std::vector<int> _maxX, _maxY, _offset;
};
