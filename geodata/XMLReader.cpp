#include "geodata/XMLReader.h"

#include "geodata/FileHelpers.h"
#include "platform/koFile.h"

#include <expat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace
{
const int kBlockSize = 8192;
const char* const kOrigin = "XML Parser";

// Expat's attribute array (name, value, name, value, ..., null) seen as an XmlAttributeList.
class ExpatAttributeList : public XmlAttributeList
{
public:
    explicit ExpatAttributeList(const XML_Char** atts) : _atts(atts), _count(-1) {}

    int Count() const override
    {
        if (_count < 0)
        {
            int n = 0;
            if (_atts)
                while (_atts[2 * n])
                    ++n;
            _count = n;
        }
        return _count;
    }
    const char* NameAt(int i) const override { return i >= 0 && i < Count() ? _atts[2 * i] : nullptr; }
    const char* ValueAt(int i) const override { return i >= 0 && i < Count() ? _atts[2 * i + 1] : nullptr; }

private:
    const XML_Char** _atts;
    mutable int _count;
};

// What the glue handlers see as expat's user data. An exception thrown by the visitor must not
// unwind through expat's C frames: the handler keeps it, stops the parser, and the reader
// throws it again once expat has returned.
struct ParseContext
{
    XMLVisitor* visitor;
    XML_Parser parser;
    std::exception_ptr error;
};

template <class F> void Deliver(void* userData, F&& event)
{
    ParseContext* c = static_cast<ParseContext*>(userData);
    if (c->error)
        return;
    try
    {
        event(*c->visitor);
    }
    catch (...)
    {
        c->error = std::current_exception();
        XML_StopParser(c->parser, XML_FALSE);
    }
}

void ExpatStartElement(void* userData, const XML_Char* name, const XML_Char** atts)
{
    Deliver(userData, [&](XMLVisitor& v) {
        ExpatAttributeList list(atts);
        v.StartElement(name, list);
    });
}

void ExpatEndElement(void* userData, const XML_Char* name)
{
    Deliver(userData, [&](XMLVisitor& v) { v.EndElement(name); });
}

void ExpatCharacterData(void* userData, const XML_Char* s, int len)
{
    Deliver(userData, [&](XMLVisitor& v) { v.CharacterData(s, len); });
}

void ExpatProcessingInstruction(void* userData, const XML_Char* target, const XML_Char* data)
{
    Deliver(userData, [&](XMLVisitor& v) { v.ProcessingInstruction(target, data); });
}

struct ParserFree
{
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

struct GzClose
{
    void operator()(gzFile_s* f) const { gzclose(f); }
};

int ToInt(XML_Size v)
{
    return v > static_cast<XML_Size>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

[[noreturn]] void ThrowAt(const char* message, XML_Parser p, const char* path)
{
    throw xh_io_exception(message,
                          xh_location(path, ToInt(XML_GetCurrentLineNumber(p)),
                                      ToInt(XML_GetCurrentColumnNumber(p))),
                          kOrigin);
}

// After a failed parse call: the visitor's own exception, else expat's error. A visitor that
// rejects the document without saying where gets the place where the parse stopped.
[[noreturn]] void ThrowParseError(ParseContext& c, const char* path)
{
    if (c.error)
    {
        try
        {
            std::rethrow_exception(c.error);
        }
        catch (xh_io_exception& e)
        {
            const xh_location& at = e.Place();
            if (at.FileName().empty() && at.LineNumber() == -1 && at.ColumnNumber() == -1)
                e.AssignPlace(xh_location(path, ToInt(XML_GetCurrentLineNumber(c.parser)),
                                          ToInt(XML_GetCurrentColumnNumber(c.parser))));
            throw;
        }
    }
    const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(c.parser));
    ThrowAt(text ? text : "XML parse error", c.parser, path);
}

// The glue handlers, with the context as their user data.
void Attach(XML_Parser p, ParseContext& context)
{
    XML_SetUserData(p, &context);
    XML_SetElementHandler(p, ExpatStartElement, ExpatEndElement);
    XML_SetCharacterDataHandler(p, ExpatCharacterData);
    XML_SetProcessingInstructionHandler(p, ExpatProcessingInstruction);
}

bool EndsWithGz(const char* path)
{
    size_t n = std::strlen(path);
    return n >= 2 && path[n - 2] == 'g' && path[n - 1] == 'z';
}


} // namespace

void ReadXmlText(const char* text, size_t size, XMLVisitor& visitor, const char* path)
{
    if (!path)
        path = "";
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser)
        throw xh_io_exception("Out of memory", xh_location(path, -1, -1), kOrigin);
    ParseContext context{&visitor, parser.get(), nullptr};
    XML_Parser p = parser.get();
    Attach(p, context);
    visitor.BeginDocument();
    while (size > 0)
    {
        const size_t n = size < static_cast<size_t>(INT_MAX) ? size : static_cast<size_t>(INT_MAX);
        if (XML_Parse(p, text, static_cast<int>(n), XML_FALSE) != XML_STATUS_OK)
            ThrowParseError(context, path);
        text += n;
        size -= n;
    }
    if (XML_Parse(p, text, 0, XML_TRUE) != XML_STATUS_OK)
        ThrowParseError(context, path);
    if (context.error)
        std::rethrow_exception(context.error);
}

void ReadXmlStream(gzFile stream, XMLVisitor& visitor, const char* path, long long totalSize,
                   ProgressCallback progress)
{
    if (!path)
        path = "";
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser)
        throw xh_io_exception("Out of memory", xh_location(path, -1, -1), kOrigin);

    ParseContext context{&visitor, parser.get(), nullptr};
    XML_Parser p = parser.get();
    Attach(p, context);

    visitor.BeginDocument();

    long long counter = 0;
    while (!gzeof(stream))
    {
        // Read straight into expat's own buffer, saving one copy of every block.
        void* block = XML_GetBuffer(p, kBlockSize);
        if (!block)
            ThrowParseError(context, path);
        int n = gzread(stream, block, kBlockSize);
        if (n < 0)
            ThrowAt("Problem reading file", p, path);
        if (n == 0)
            break; // end of input, even where the stream has not flagged it
        if (XML_ParseBuffer(p, n, XML_FALSE) != XML_STATUS_OK)
            ThrowParseError(context, path);
        if (progress)
        {
            int percent;
            if (totalSize > 0)
            {
                // A compressed file read under a plain name: count what was taken from the file,
                // not what it inflated to, so that progress stays within 0 to 99.
                if (gzdirect(stream))
                    counter += n;
                else
                    counter = gzoffset(stream);
                double value = counter * 99.0 / static_cast<double>(totalSize);
                percent = value >= 99.0 ? 99 : value < 0.0 ? 0 : static_cast<int>(value);
            }
            else
            {
                if (++counter >= 400)
                    counter = 0;
                percent = static_cast<int>(counter / 4);
            }
            progress(percent);
        }
    }
    if (XML_ParseBuffer(p, 0, XML_TRUE) != XML_STATUS_OK)
        ThrowParseError(context, path);
    if (context.error)
        std::rethrow_exception(context.error);
}

void ReadXmlFile(const char* path, XMLVisitor& visitor, ProgressCallback progress)
{
    if (!path)
        path = "";
    const xh_location here(path, -1, -1);
    // Regular files only: a directory or a device is no XML file, and a pipe could block forever.
    if (!*path || !koIsRegularFile(path))
        throw xh_io_exception("Failed to open file", here, kOrigin);

    long long total = -1;
    if (progress && !EndsWithGz(path))
        total = FileSizeOf(path);

    // The gzip stream owns its own descriptor (no stdio stream is left to close); a path that
    // is not valid UTF-8 is not opened.
    std::unique_ptr<gzFile_s, GzClose> gz(OpenUtf8GzFile(path, "rb"));
    if (!gz)
        throw xh_io_exception("Failed to open file", here, kOrigin);

    try
    {
        ReadXmlStream(gz.get(), visitor, path, total, progress);
    }
    catch (const xh_io_exception& e)
    {
        throw xh_io_exception(e);
    }
    catch (const xh_throwable& e)
    {
        throw xh_throwable(e.Text(), e.Source());
    }
}

namespace
{
struct NameCheck
{
    const char* name;
    bool same;
};

void CheckNameStart(void* userData, const XML_Char* element, const XML_Char**)
{
    NameCheck* check = static_cast<NameCheck*>(userData);
    check->same = std::strcmp(element, check->name) == 0;
}
} // namespace

bool XmlIsName(const char* name)
{
    if (!name || !*name)
        return false;
    bool ascii = true;
    for (const char* p = name; *p; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80)
        {
            ascii = false;
            break;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && !(other && p != name))
            return false;
    }
    if (ascii)
        return true;
    // Beyond ASCII the classes of name characters are expat's own: let it read the element.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser)
        return false;
    NameCheck check{name, false};
    XML_SetUserData(parser.get(), &check);
    XML_SetStartElementHandler(parser.get(), CheckNameStart);
    const std::string document = std::string("<") + name + "/>";
    return XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK &&
           check.same;
}
