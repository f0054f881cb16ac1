// The XML form of a tag array: the XML reader through the tag visitor, then typed reads of every
// tag and the array written back out.
#include "fuzz/FuzzSupport.h"
#include "geodata/RGBi.h"
#include "geodata/TagVisitor.h"
#include "geodata/XMLReader.h"
#include "geodata/koTagArray.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("tags.xml", data, size);
    koTagArray tags;
    TagVisitor visitor(&tags);
    try
    {
        ReadXmlFile(path.c_str(), visitor);
    }
    catch (const xh_throwable&)
    {
    }
    for (int i = 0; i < tags.NumTags(); ++i)
    {
        const char* name = tags.TagAt(i)->name.c_str();
        bool b = false;
        int n = 0;
        float f = 0;
        RGBi rgb;
        tags.GetValueBool(name, b);
        tags.GetValueInt(name, n);
        tags.GetValueFloat(name, f);
        tags.GetValueRGBi(name, rgb);
    }
    if (FILE* out = std::fopen("/dev/null", "w"))
    {
        tags.WriteXML(out, 0);
        std::fclose(out);
    }
    return 0;
}
