// SPDX-License-Identifier: MIT
#include "tools/SamplePgm.h"

#include "geodata/koElevationGrid.h"
#include "lodkit/minierror.h"
#include "lodkit/pnmbase.h"

#include <cmath>
#include <vector>

bool WriteSamplePgm(const koElevationGrid& grid, const char* path)
{
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    const koProjection& projection = grid.GetProjection();
    const int zone = projection.UTMZone();
    if (columns < 2 || rows < 2 || zone == 0)
        return false;
    std::vector<unsigned char> samples(size_t(columns) * size_t(rows) * 2);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
        {
            const double steps = std::floor(grid.HeightAtGridPoint(i, j, true) * 10.0 + 0.5);
            if (!(steps >= -32767.0 && steps <= 32767.0))
                return false;
            const unsigned v = static_cast<unsigned>(static_cast<int>(steps)) & 0xFFFFu;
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
    return kit_guard([&] { write_pnm_file(path, samples.data(), columns, rows, 2, &comment); });
}
