// ".prj" projection files, read for a data file beside them, then the text form of what read.
#include "fuzz/FuzzSupport.h"
#include "geodata/koProjection.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WriteInput("grid.prj", data, size);
    const std::string dataFile = (fuzz::TempFolder() / "grid.bt").string();
    koProjection projection;
    if (projection.LoadFromPrj(dataFile.c_str()))
    {
        koString type, value;
        projection.ExportText(type, value);
    }
    return 0;
}
