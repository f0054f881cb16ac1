#pragma once
// SPDX-License-Identifier: MIT
// Turns an elevation grid into a TIN whose every vertex is a grid post with its exact height and
// every post lies within a given vertical distance of the TIN. The triangles are the leaves of a
// right-triangle bintree over the grid (two triangles across the whole grid, each split at the
// midpoint of its longest edge), split where a triangle strays too far from the posts it covers;
// a split first splits the neighbour across the longest edge when that one is coarser, so that
// the leaves meet edge to edge and the TIN has no cracks.
#include "geodata/koElevationGrid.h"
#include "geodata/koTin.h"

#include <string>

// The grid must be square with 2^n + 1 posts on a side (n >= 1) and have data at every post.
// False, with the reason in the error text, otherwise. The TIN gets the grid's projection.
bool MakeTinFromGrid(const koElevationGrid& grid, float maxError, koTin& tin, std::string& error);
