// SPDX-License-Identifier: MIT
#include "tools/SamplePgm.h"

#include "geodata/koElevationGrid.h"
#include "lodkit/minierror.h"
#include "lodkit/pnmbase.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// Turns an elevation grid into a 16-bit PGM tile with a geo-reference block. The grid's size and
// zone are checked first, then the heights are converted into a memory buffer, and the file is
// written last, so a rejected grid or height leaves the path untouched. Failures go through one
// helper that stores the reason when the caller passed a string and returns false.
bool Fail(std::string* why, const std::string& reason)
{
    if (why)
        *why = reason;
    return false;
}
} // namespace

bool WriteSamplePgm(const koElevationGrid& grid, const char* path, std::string* why)
{
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    const koProjection& projection = grid.GetProjection();
    const int zone = projection.UTMZone();
    // The post spacing further down divides by columns - 1 and rows - 1, so a single row or column
    // must stop here.
    if (columns < 2 || rows < 2)
        return Fail(why, "the grid has fewer than 2 x 2 posts");
    if (zone == 0)
        return Fail(why, projection.IsGeographic() != 0
                             ? "the grid is in degrees; the PGM height tile needs a grid in UTM metres"
                             : "the grid is not on UTM; the PGM height tile needs a grid in UTM metres");
    std::vector<unsigned char> samples(size_t(columns) * size_t(rows) * 2);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
        {
            const double steps = std::floor(grid.HeightAtGridPoint(i, j, true) * 10.0 + 0.5);
            // Written as a negation so that NaN, which fails both comparisons, is rejected too.
            if (!(steps >= -32767.0 && steps <= 32767.0))
            {
                char text[160];
                std::snprintf(text, sizeof text,
                              "the height at post %d, %d does not fit the tile's 16-bit samples of 0.1 m", i, j);
                return Fail(why, text);
            }
            // Two's complement, high byte first: -1.2 m becomes -12, then 0xFFF4, stored as FF F4.
            const unsigned v = static_cast<unsigned>(static_cast<int>(steps)) & 0xFFFFu;
            // Grid row 0 goes to the last image row.
            unsigned char* p = &samples[2 * (size_t(i) + size_t(rows - 1 - j) * size_t(columns))];
            p[0] = static_cast<unsigned char>(v >> 8);
            p[1] = static_cast<unsigned char>(v & 0xFF);
        }
    const DRect2& e = grid.GetEarthExtents();
    const float cellx = static_cast<float>((e.right - e.left) / (columns - 1));
    const float celly = static_cast<float>((e.top - e.bottom) / (rows - 1));
    pnm_comment comment;
    put_geo_comment(&comment, "sample terrain", 1, zone, 3, PNM_UNIT_METERS, float(e.left),
                    float(e.bottom), float(e.left), float(e.top), float(e.right), float(e.top),
                    float(e.right), float(e.bottom), cellx, celly, PNM_UNIT_DECIMETERS, 1.0f, -32768);
    if (!kit_guard([&] { write_pnm_file(path, samples.data(), columns, rows, 2, &comment); }))
        return Fail(why, "the file cannot be written");
    return true;
}
