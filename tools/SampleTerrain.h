#pragma once
// SPDX-License-Identifier: MIT
// The sample terrain's elevation grid: a seeded fractal relief (diamond-square) worn down by
// thermal erosion, in metres on UTM zone 32 north (WGS84) with 10 m posts, the lowest ground
// flattened to a lake at 0 m. The same seed always gives the same grid.
#include "geodata/koElevationGrid.h"

// Size: posts along each side, 2^n + 1 (at least 3). False for another size or when the
// storage cannot be had.
bool MakeSampleGrid(koElevationGrid& grid, int size = 1025, unsigned int seed = 1021);
// Makes the grid and writes it gzip-compressed as a BT file.
bool WriteSampleGrid(const char* utf8Path, int size = 1025, unsigned int seed = 1021);
