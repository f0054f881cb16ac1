#pragma once
// SPDX-License-Identifier: MIT
// The sample grid as the terrain kit's 16-bit PGM height tile: samples in 0.1 m steps, rows from
// the north edge down, with a UTM geo-reference block (the grid's zone and WGS 84, metres, the
// grid's post spacing). The sample grid is on WGS 84; the block names datum 3 (WGS 84).
#include <string>

class koElevationGrid;

// False when the grid is not on UTM or a height does not fit the 16-bit samples, or the file
// cannot be written; why (when given) then says which.
bool WriteSamplePgm(const koElevationGrid& grid, const char* path, std::string* why = nullptr);
