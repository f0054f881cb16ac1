// Animation-path files: the XML reader through the path visitor, then the keys looked up at
// times before, between and after them. No key's orientation may come out as NaN from finite
// input (a camera looking at its own position keeps the orientation before).
#include "fuzz/FuzzSupport.h"
#include "geodata/LocalCoordConverter.h"
#include "terrain/koAnimPath.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    // Metres, as a terrain would set them.
    WorldConverter.Configure(1, DRect2(0.0, 1000.0, 1000.0, 0.0));
    return 0;
}

namespace
{
bool Finite(const FPoint3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("animpath.xml", data, size);
    koAnimPath anim;
    anim.LoadFromXML(path.c_str());
    const double end = anim.EndTime(), start = end - anim.Duration();
    for (double t : {start - 1.0, start, (start + end) / 2.0, end, end + 1.0})
    {
        PathKey key;
        if (anim.PointAtTime(t, key) != !anim.GetKeys().empty())
            __builtin_trap();
    }
    for (const auto& entry : anim.GetKeys())
    {
        const PathKey& k = entry.second;
        const FQuaternion& q = k.rotation;
        if (Finite(k.position) && std::isnan(q.x + q.y + q.z + q.w))
            __builtin_trap();
    }
    return 0;
}
