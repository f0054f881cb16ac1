// The data-path file "kop.xml": the XML reader through the data-path visitor, with the folder
// placeholders resolved. The file is offered as the user folder's or the common folder's copy
// (the first byte chooses), so the harness must not run where a "kop.xml" lies.
#include "fuzz/FuzzSupport.h"
#include "geodata/DataPaths.h"

#include <filesystem>

namespace
{
std::string userFolder, commonFolder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (std::filesystem::exists("kop.xml"))
    {
        std::fprintf(stderr, "fuzz_xml_datapaths: a kop.xml in the current folder would be read instead\n");
        std::exit(2);
    }
    fuzz::QuietLog();
    userFolder = (fuzz::TempFolder() / "user").string();
    commonFolder = (fuzz::TempFolder() / "common").string();
    std::filesystem::create_directory(userFolder);
    std::filesystem::create_directory(commonFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool common = data[0] & 1;
    const char* name = common ? "common/kop.xml" : "user/kop.xml";
    fuzz::WriteInput(name, data + 1, size - 1);
    DataPaths.clear();
    ReadDataPathConfig(common ? nullptr : userFolder.c_str(), commonFolder.c_str());
    for (const koString& entry : DataPaths)
        LocateOnDataPaths(DataPaths, entry.c_str());
    DataPaths.clear();
    fuzz::RemoveInput(name);
    return 0;
}
