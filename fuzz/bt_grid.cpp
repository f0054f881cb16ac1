// BT elevation grids, plain and gzip-compressed (bit 0 of the first byte chooses), read with a
// progress callback when bit 1 is set that stops the read at (first byte >> 2) x 2 percent
// (126: never), then the height queries the terrain makes on a grid that loaded.
#include "fuzz/FuzzSupport.h"
#include "geodata/koElevationGrid.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    // Grids the fuzzer makes stay small enough to read many of them per second.
    koElevationGrid::SetStorageLimit(64u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string path = (data[0] & 1) ? fuzz::WriteGzipInput("grid.bt.gz", data + 1, size - 1)
                                           : fuzz::WriteInput("grid.bt", data + 1, size - 1);
    koElevationGrid grid;
    int error = -1;
    const ProgressCallback progress = fuzz::ProgressFor(data[0] & 2, (data[0] >> 2) * 2);
    if (!grid.ReadBTFile(path.c_str(), progress, &error))
        return 0;
    grid.PrepareWorld(1.0f);
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    float lo = 0, hi = 0;
    grid.GetHeightRange(lo, hi);
    grid.HeightAtGridPoint(0, 0);
    grid.HeightAtGridPoint(columns - 1, rows - 1);
    grid.InterpolateGridHeight(columns / 2.5, rows / 3.5);
    const DRect2& e = grid.GetEarthExtents();
    float altitude = 0;
    grid.HeightAtEarthPoint(DPoint2((e.left + e.right) / 2, (e.top + e.bottom) / 2), altitude);
    FPoint3 world, hit;
    grid.GridPointToWorld(columns / 2, rows / 2, world);
    grid.HeightAtWorldPoint(world, altitude, false, 0, &hit);
    grid.IntersectRay(FPoint3(world.x, world.y + 1000.0f, world.z), FPoint3(0.3f, -1.0f, 0.2f), hit);
    return 0;
}
