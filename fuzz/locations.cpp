// Locations files ("locations-file"): the XML reader through the location visitor, appending to
// a saver that already holds the locations of an earlier read.
#include "fuzz/FuzzSupport.h"
#include "terrain/koLocationSaver.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("locations.xml", data, size);
    koLocationSaver saver;
    saver.LoadFromXML(path.c_str());
    const int first = saver.NumLocations();
    // A second read appends; a failed one keeps what was there.
    saver.LoadFromXML(path.c_str());
    if (saver.NumLocations() < first)
        __builtin_trap();
    double sum = 0.0;
    for (int i = 0; i < saver.NumLocations(); ++i)
    {
        const koLocation* l = saver.GetLocation(i);
        sum += l->point1X + l->point2Y + l->point1Altitude + static_cast<double>(l->name.size());
    }
    (void)std::isfinite(sum);
    saver.DeleteAll();
    return 0;
}
