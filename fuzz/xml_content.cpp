// Content files ("kop-content"): the XML reader through the content visitor.
#include "fuzz/FuzzSupport.h"
#include "geodata/koContentManager.h"
#include "geodata/xh_throwable.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("content.xml", data, size);
    koContentManager manager;
    try
    {
        manager.LoadFromXML(path.c_str());
    }
    catch (const xh_throwable&)
    {
        // A malformed file is reported by the exception; the items read before it stay.
    }
    for (int i = 0; i < manager.NumItems(); ++i)
        {
        koItem* item = manager.GetItem(i);
        manager.FindItem(item->GetName().c_str());
        for (int m = 0; m < item->NumModels(); ++m)
            item->GetModel(m);
    }
    manager.Empty();
    return 0;
}
