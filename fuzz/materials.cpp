// Material descriptor files ("Culture/materials.xml"): the XML reader through the descriptor
// visitor, then name lookups over what was read. An input of odd length is found on the data
// paths as "Culture/materials.xml", as the culture finds it.
#include "fuzz/FuzzSupport.h"
#include "geodata/DataPaths.h"
#include "geodata/koMaterialDescriptor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    koMaterialDescriptorArray a;
    if (size & 1)
    {
        std::filesystem::create_directories(fuzz::TempFolder() / "Culture");
        fuzz::WriteInput("Culture/materials.xml", data, size);
        ReplaceDataPaths({koString((fuzz::TempFolder().string() + "/").c_str())});
        a.LoadFromDataPaths();
    }
    else
    {
        const std::string path = fuzz::WriteInput("materials.xml", data, size);
        a.AddPlainDescriptor();
        a.Load(path.c_str());
    }
    for (const koMaterialDescriptor* d : a)
        if (d->GetName())
            a.FindSharedName(d->GetName()->c_str());
    return 0;
}
