// PVM volumes, numbered PVM series and "MOEVar" float volumes (the first byte chooses), loaded
// into the data buffer. A bad file is a failed load; nothing may end the process.
#include "fuzz/FuzzSupport.h"
#include "lodkit/database.h"
#include "lodkit/pnmbase.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    database db;
    switch (data[0] % 3)
    {
    case 0:
    {
        const std::string path = fuzz::WriteInput("vol.pvm", data + 1, size - 1);
        int w, h, d, c;
        std::free(read_pvm_file(path.c_str(), &w, &h, &d, &c));
        if (db.load_pvm_volume(path.c_str(), 0, 0, 0, 1, 1, 1))
            db.release_data();
        break;
    }
    case 1:
    {
        // The input split in two members of a series.
        const size_t half = (size - 1) / 2;
        fuzz::WriteInput("s-t1", data + 1, half);
        const std::string second = fuzz::WriteInput("s-t02", data + 1 + half, size - 1 - half);
        const std::string base = second.substr(0, second.size() - 4);
        if (db.load_pvm_series(base.c_str(), 1, 2, 0, 1, 0, 0, 0, 1, 1, 1))
            db.release_data();
        break;
    }
    default:
    {
        const std::string path = fuzz::WriteInput("vol.moe", data + 1, size - 1);
        float a = 0, b = 0;
        if (db.load_moe_var(path.c_str(), &a, &b))
        {
            float lo, hi;
            db.value_range(&lo, &hi);
            db.release_data();
        }
        break;
    }
    }
    return 0;
}
