// ".prj" projection files, read for a data file beside them, then the text form of what read.
// The same bytes are also read as the system's own text forms ("simple" and "wkt", as structure
// files and terrain parameters hold them): a form that reads must write a form that reads back.
#include "fuzz/FuzzSupport.h"
#include "geodata/koProjection.h"

#include <cstdlib>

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
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* form : {"simple", "wkt"})
    {
        koProjection imported;
        if (!imported.ImportText(form, text.c_str()))
            continue;
        koString type, value;
        koProjection back;
        if (imported.ExportText(type, value) && !back.ImportText(type.c_str(), value.c_str()))
            std::abort();
    }
    return 0;
}
