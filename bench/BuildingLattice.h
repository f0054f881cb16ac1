#pragma once
// SPDX-License-Identifier: MIT
// The culture benchmarks' lattice of buildings over the sample grid, written as a gzip
// structure file: rectangles of two or three stories, turned a little, every other one with a
// hip roof, the rest gabled.
#include "geodata/koBuilding.h"
#include "geodata/koStructure.h"

#include <string>

constexpr int kLattice = 100;                // buildings per side
const DPoint2 kCorner(500000.0, 5000000.0);  // the sample grid's south-west corner
constexpr double kGridSide = 10240.0;

inline bool WriteBuildings(const std::string& path)
{
    koStructureArray structures;
    structures.GetProjection().SetSimple(true, 32, 6326);
    const double step = kGridSide / kLattice;
    for (int i = 0; i < kLattice; ++i)
        for (int j = 0; j < kLattice; ++j)
        {
            koBuilding* b = structures.CreateBuilding();
            const DPoint2 centre(kCorner.x + (i + 0.5) * step, kCorner.y + (j + 0.5) * step);
            b->SetRectangle(centre, 9.0f + (i + j) % 5, 7.0f + (i * 3 + j) % 4, 0.1f * ((i * 7 + j) % 6));
            b->SetStories(2 + (i + 2 * j) % 2);
            b->SetRoofType((i + j) % 2 == 0 ? 3 : 2, 30, -1);
            b->DetermineLocalFootprints();
            structures.PushBack(b);
        }
    return structures.WriteStructureFile(path.c_str(), true);
}
