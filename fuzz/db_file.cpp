// The kit's ".db" tile files: the header, the block and its checks, then every cell read back
// the way the tile grid reads it. A bad file is a failed load; nothing may end the process.
#include "fuzz/FuzzSupport.h"
#include "lodkit/database.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    // The kit writes its load warnings to standard error; libFuzzer's own reports stay readable
    // with -close_fd_mask.
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("tile.db", data, size);
    database db;
    if (db.read_db_file(path.c_str()) != 1)
        return 0;
    if (!db.lacks_data() && db.type <= 2)
    {
        volatile float sum = 0;
        for (int t = 0; t < db.tsteps; ++t)
            for (int z = 0; z < db.zsize; ++z)
                for (int y = 0; y < db.ysize; ++y)
                    for (int x = 0; x < db.xsize; ++x)
                        sum = sum + db.get_value(x, y, z, t);
        float lo = 0, hi = 0;
        db.value_range(&lo, &hi);
        if (db.xsize >= 2 && db.ysize >= 2 && db.zsize >= 2)
            sum = sum + db.sample(0.3f, 0.7f, 1.0f, 0);
    }
    db.release_data();
    return 0;
}
