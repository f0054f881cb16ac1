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

// Largest grid a TIN is made of (posts a side).
constexpr int kLargestTinGrid = 4097;

// Reads the grid a TIN is made of: a BT file (".bt", ".bt.gz") through koElevationGrid, any other
// elevation raster through GDAL (tools/ElevationInput.h). A grid that is not square with 2^n + 1
// posts is resampled bilinearly to one (the smallest that holds its longer side, at most
// kLargestTinGrid) between the same corner posts, as float posts. False, with the reason in the
// error text, for a file that cannot be read.
bool ReadGridForTin(const std::string& path, koElevationGrid& grid, std::string& error);
