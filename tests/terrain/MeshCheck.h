#pragma once
// SPDX-License-Identifier: MIT
// Checks of a triangulated square grid given as post-index triples (post (i, j) at j x n + i):
// that it covers the grid exactly, with one winding and without cracks or T-junctions.
#include "terrain/koDynTerrainGeom.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// An empty string when the mesh is sound, else what is wrong with it. With wholeGrid the mesh
// must cover every cell of the n x n grid; without it (culled meshes) only conformity is checked.
inline std::string CheckGridMesh(const std::vector<int>& tris, int n, bool wholeGrid = true)
{
    std::ostringstream out;
    if (tris.size() % 3 != 0)
        return "not a list of triples";
    std::map<std::pair<int, int>, int> directed;
    long long doubledArea = 0;
    for (size_t t = 0; t < tris.size(); t += 3)
    {
        const int k[3] = {tris[t], tris[t + 1], tris[t + 2]};
        for (int v : k)
            if (v < 0 || v >= n * n)
                return "a vertex outside the grid";
        const long long ax = k[0] % n, ay = k[0] / n, bx = k[1] % n, by = k[1] / n, cx = k[2] % n, cy = k[2] / n;
        const long long area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        if (area == 0)
        {
            out << "degenerate triangle " << k[0] << " " << k[1] << " " << k[2];
            return out.str();
        }
        doubledArea += std::llabs(area);
        for (int e = 0; e < 3; ++e)
        {
            const std::pair<int, int> edge(k[e], k[(e + 1) % 3]);
            if (++directed[edge] > 1)
            {
                out << "edge " << edge.first << "-" << edge.second << " used twice in one direction";
                return out.str();
            }
        }
    }
    // Every edge either has its twin, or lies on the grid's border (whole grid), or - in a
    // culled mesh - is not crossed by a vertex of the mesh (no T-junction).
    std::vector<char> used((size_t)n * n, 0);
    for (int v : tris)
        used[(size_t)v] = 1;
    for (const auto& e : directed)
    {
        if (directed.count({e.first.second, e.first.first}))
            continue;
        const int ax = e.first.first % n, ay = e.first.first / n, bx = e.first.second % n, by = e.first.second / n;
        const bool border = (ax == bx && (ax == 0 || ax == n - 1)) || (ay == by && (ay == 0 || ay == n - 1));
        if (wholeGrid && !border)
        {
            out << "crack at edge " << e.first.first << "-" << e.first.second;
            return out.str();
        }
        // No mesh vertex strictly inside the edge.
        const int steps = std::max(std::abs(bx - ax), std::abs(by - ay));
        const int sx = (bx - ax) / steps, sy = (by - ay) / steps;
        if (sx * steps != bx - ax || sy * steps != by - ay)
            continue;
        for (int s = 1; s < steps; ++s)
            if (used[(size_t)(ay + s * sy) * n + (ax + s * sx)])
            {
                out << "T-junction on edge " << e.first.first << "-" << e.first.second;
                return out.str();
            }
    }
    if (wholeGrid && doubledArea != 2LL * (n - 1) * (n - 1))
    {
        out << "covers " << doubledArea << " half cells of " << 2LL * (n - 1) * (n - 1);
        return out.str();
    }
    return "";
}

// The world point above grid position (column, row), rows counted from the south.
inline FPoint3 WorldAtGrid(const koDynTerrainGeom& s, float column, float row, float y)
{
    const auto& x = s.GetXLookup();
    const auto& z = s.GetZLookup();
    const float stepX = (x.back() - x.front()) / (float)(x.size() - 1);
    const float stepZ = (z.front() - z.back()) / (float)(z.size() - 1);
    return FPoint3(x.front() + column * stepX, y, z.front() - row * stepZ);
}
