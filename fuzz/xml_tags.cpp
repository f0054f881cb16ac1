// The XML form of a tag array: the XML reader through the tag visitor (with a progress callback
// when the input's last byte is odd, stopping at that byte's value in percent; read under a name
// ending in "gz" when that byte's second bit is set), then typed reads of every tag, a copy whose
// values are set back from them, and both written back out. An element or a processing
// instruction named "koStop" makes the visitor throw, as a visitor that gives up on a file does.
#include "fuzz/FuzzSupport.h"
#include "geodata/RGBi.h"
#include "geodata/TagVisitor.h"
#include "geodata/XMLReader.h"
#include "geodata/koTagArray.h"

#include <cstring>

namespace
{
class StoppingVisitor : public TagVisitor
{
public:
    using TagVisitor::TagVisitor;

    void StartElement(const char* name, const XmlAttributeList& atts) override
    {
        for (int i = 0; i < atts.Count(); ++i)
            if (!atts.NameAt(i) || !atts.ValueAt(i))
                std::abort();
        if (std::strcmp(name, "koStop") == 0)
            throw xh_throwable("stopped at an element", "fuzz");
        TagVisitor::StartElement(name, atts);
    }

    void ProcessingInstruction(const char* target, const char*) override
    {
        if (std::strcmp(target, "koStop") == 0)
            throw xh_io_exception("stopped at an instruction", "fuzz");
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t last = size ? data[size - 1] : 0;
    const std::string path = fuzz::WriteInput((last & 2) ? "tags.xml.gz" : "tags.xml", data, size);
    koTagArray tags;
    StoppingVisitor visitor(&tags);
    try
    {
        ReadXmlFile(path.c_str(), visitor, fuzz::ProgressFor(last & 1, last));
    }
    catch (const xh_throwable&)
    {
    }
    koTagArray copy;
    copy = tags;
    const koTagArray& view = tags;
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
        if (view.GetValueBool(name) != b || view.GetValueInt(name) != n || !view.GetValueString(name) ||
            !view.FindTag(name))
            std::abort();
        (void)view.GetValueFloat(name);
        (void)view.GetValueRGBi(name);
        switch (i % 4)
        {
        case 0: copy.SetValueBool(name, b, true); break;
        case 1: copy.SetValueInt(name, n, true); break;
        case 2: copy.SetValueFloat(name, f, true); break;
        default: copy.SetValueString(name, text.c_str(), true); break;
        }
    }
    if (tags.NumTags())
    {
        copy.EraseTag(tags.TagAt(tags.NumTags() / 2)->name.c_str());
        copy.AppendTag(*tags.TagAt(0));
    }
    // Names no element can have: the lookups that warn, and tags that cannot be written.
    (void)view.GetValueString("ko missing");
    copy.EraseTag("ko absent");
    koTagArray unwritable;
    unwritable.SetValueString("koControl", "\x01");
    if (FILE* out = std::fopen("/dev/null", "w"))
    {
        tags.WriteXML(out, 0);
        copy.WriteXML(out, 2);
        unwritable.WriteXML(out, 0);
        unwritable.AppendTag("ko missing", "x");
        unwritable.EraseTag("koControl");
        unwritable.WriteXML(out, 0);
        std::fclose(out);
    }
    tags.RemoveAllTags();
    return 0;
}
