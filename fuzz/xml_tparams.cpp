// Terrain parameter files: the XML reader through the parameter visitor, then the values the
// terrain reads from the set and the set written back out.
#include "fuzz/FuzzSupport.h"
#include "terrain/TParams.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte chooses a plain or a gzip-compressed file.
    if (size < 1)
        return 0;
    const std::string path = (data[0] & 1) ? fuzz::WriteGzipInput("terrain.xml.gz", data + 1, size - 1)
                                           : fuzz::WriteInput("terrain.xml", data + 1, size - 1);
    TParams params;
    if (params.ReadXML(path.c_str()))
    {
        params.ConvertLegacyInitTime();
        params.GetLodMethod();
        params.GetTextureMode();
        koString file;
        int x = 0, y = 0;
        params.GetHudOverlay(file, x, y);
        if (FILE* out = std::fopen("/dev/null", "w"))
        {
            params.WriteXML(out, 0);
            std::fclose(out);
        }
    }
    return 0;
}
