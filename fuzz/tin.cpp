// TIN files, then the earth-point height queries the terrain makes on a TIN that loaded, through
// the grid and by the walk (they must agree).
#include "fuzz/FuzzSupport.h"
#include "geodata/koTin.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("input.tin", data, size);
    koTin tin;
    if (!tin.LoadFile(path.c_str()))
        return 0;
    const DRect2& e = tin.GetEarthExtents();
    const DPoint2 points[] = {{(e.left + e.right) / 2, (e.top + e.bottom) / 2},
                              {e.left, e.bottom},
                              {e.right, e.top},
                              tin.GetVertex(tin.NumVerts() - 1)};
    for (const DPoint2& p : points)
    {
        float a = 0, b = 0;
        const bool indexed = tin.HeightAtEarthPoint(p, a);
        const bool walked = tin.HeightAtEarthPointLinear(p, b);
        // The grid and the walk answer the same, NaN heights (degenerate weights) included.
        if (indexed != walked || (indexed && !(a == b || (a != a && b != b))))
            std::abort();
    }
    return 0;
}
