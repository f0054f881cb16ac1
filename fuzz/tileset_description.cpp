// Tileset descriptions: the keys, the CRS and the level table, then every tile's entry read as
// the tiled surface reads it. A bad file is a failed read; nothing may end the process.
#include "fuzz/FuzzSupport.h"
#include "terrain/TilesetDescription.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("set.ini", data, size);
    TilesetDescription d;
    if (!d.Read(path.c_str()) || d.RowLODs.IsEmpty())
        return 0;
    long sum = 0;
    for (int c = 0; c < d.RowLODs.columns; ++c)
        for (int r = 0; r < d.RowLODs.rows; ++r)
            sum += d.RowLODs.First(c, r) - d.RowLODs.Second(c, r);
    return sum == 42 ? 0 : 0;
}
