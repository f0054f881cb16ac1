// Material descriptor files ("Culture/materials.xml"): the XML reader through the descriptor
// visitor, then name lookups over what was read.
#include "fuzz/FuzzSupport.h"
#include "geodata/koMaterialDescriptor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("materials.xml", data, size);
    koMaterialDescriptorArray a;
    a.AddPlainDescriptor();
    a.Load(path.c_str());
    for (const koMaterialDescriptor* d : a)
        if (d->GetName())
            a.FindSharedName(d->GetName()->c_str());
    return 0;
}
