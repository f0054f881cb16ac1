// The XML form of a tag array: the XML reader through the tag visitor (with a progress callback
// when the input's last byte is odd, stopping at that byte's value in percent), then typed
// reads of every tag, a copy whose values are set back from them, and both written back out.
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
    const uint8_t last = size ? data[size - 1] : 0;
    try
    {
        ReadXmlFile(path.c_str(), visitor, fuzz::ProgressFor(last & 1, last));
    }
    catch (const xh_throwable&)
    {
    }
    koTagArray copy;
    copy = tags;
    for (int i = 0; i < tags.NumTags(); ++i)
    {
        const char* name = tags.TagAt(i)->name.c_str();
        bool b = false;
        int n = 0;
        float f = 0;
        RGBi rgb;
        koString text;
        tags.GetValueBool(name, b);
        tags.GetValueInt(name, n);
        tags.GetValueFloat(name, f);
        tags.GetValueRGBi(name, rgb);
        tags.GetValueString(name, text);
        switch (i % 4)
        {
        case 0: copy.SetValueBool(name, b, true); break;
        case 1: copy.SetValueInt(name, n, true); break;
        case 2: copy.SetValueFloat(name, f, true); break;
        default: copy.SetValueString(name, text.c_str(), true); break;
        }
    }
    if (tags.NumTags())
        copy.EraseTag(tags.TagAt(tags.NumTags() / 2)->name.c_str());
    if (FILE* out = std::fopen("/dev/null", "w"))
    {
        tags.WriteXML(out, 0);
        copy.WriteXML(out, 2);
        std::fclose(out);
    }
    return 0;
}
