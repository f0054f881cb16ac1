// RMF road maps of every version, with the filters taken from the first byte, then what the
// terrain does with a map: unused nodes removed and every node's connections ordered by angle.
// A bad file is a failed read; nothing may end the process.
#include "fuzz/FuzzSupport.h"
#include "geodata/koRoadMap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string path = fuzz::WriteInput("roads.rmf", data + 1, size - 1);
    koRoadMap map;
    map.ReadRoadFile(path.c_str(), data[0] & 1, data[0] & 2, data[0] & 4);
    map.RemoveUnusedNodes();
    for (TNode* node = map.GetFirstNode(); node; node = node->next)
    {
        node->OrderConnectionsByAngle();
        node->HasSignalLights();
    }
    return 0;
}
