// SPDX-License-Identifier: MIT
#include "scene/koFont.h"

#include "geodata/DebugLog.h"

#include "platform/koFile.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <string>

// Turns a font name from data into an osgText::Font held by reference. Load drops the held font
// first, filters the name by extension, resolves it to a file and hands that file to the FreeType
// reader, so each early return leaves no font. A bare name is tried on the OSG data path, then
// under fonts/, then through FallbackFontFile, and last through osgText::findFontFile.
const char* const kFontExtensions[] = {"ttf", "ttc", "otf", "pfb", "pfa", nullptr};

namespace
{
const char* const kDejaVuFolder = "/usr/share/fonts/truetype/dejavu/";

// The comparison is case-sensitive: pass the extension in lower case.
bool IsFontExtension(const std::string& ext)
{
    for (const char* const* e = kFontExtensions; *e; e++)
        if (ext == *e)
            return true;
    return false;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Looking the reader up by "ttf" pins one plug-in; an extension it does not accept gives null
// instead of some other plug-in.
osgDB::ReaderWriter* FreeTypeReader(const std::string& ext)
{
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension("ttf");
    return reader && reader->acceptsExtension(ext) ? reader : nullptr;
}
} // namespace

std::string koFont::FallbackFontFile(const char* name)
{
    const std::string base = osgDB::convertToLowerCase(osgDB::getStrippedName(name ? name : ""));
    std::string family = "DejaVuSans";
    if (Contains(base, "cour") || Contains(base, "mono") || Contains(base, "consol"))
        family = "DejaVuSansMono";
    else if (Contains(base, "times") || Contains(base, "serif") || Contains(base, "georgia"))
        family = "DejaVuSerif";
    // Windows' short names mark bold with "bd", italic with "i" and both with "bi" ("arialbd").
    auto endsWith = [&base](const char* suffix) {
        const std::string s(suffix);
        // The strict comparison means that a name consisting only of the suffix, such as "bd",
        // does not count.
        return base.size() > s.size() && base.compare(base.size() - s.size(), s.size(), s) == 0;
    };
    const bool bold = Contains(base, "bold") || endsWith("bd") || endsWith("bi");
    bool italic = Contains(base, "italic") || Contains(base, "oblique") || endsWith("bi");
    // These are compared as whole names, because a final "i" alone would also make "calibri"
    // italic.
    for (const char* stem : {"ariali", "timesi", "couri", "verdanai", "tahomai", "georgiai"})
        italic = italic || base == stem;
    const char* upright = family == "DejaVuSerif" ? "Italic" : "Oblique";
    std::string style;
    if (bold && italic)
        style = std::string("-Bold") + upright;
    else if (bold)
        style = "-Bold";
    else if (italic)
        style = std::string("-") + upright;
    // For "timesbi.ttf" this tries DejaVuSerif-BoldItalic, then DejaVuSerif, then DejaVuSans, and
    // takes the first one installed.
    for (const std::string& candidate : {family + style, family, std::string("DejaVuSans")})
    {
        const std::string file = kDejaVuFolder + candidate + ".ttf";
        if (koIsRegularFile(file.c_str()))
            return file;
    }
    return std::string();
}

bool koFont::Load(const char* path)
{
    _font = nullptr;
    if (!path || !*path)
        return false;
    const std::string name(path);
    const std::string ext = osgDB::getLowerCaseFileExtension(name);
    if (name.find("://") != std::string::npos || !IsFontExtension(ext))
    {
        GlobalLog.Logf("Font file %s refused: not a font file.\n", path);
        return false;
    }
    std::string file;
    if (!osgDB::getFilePath(name).empty())
    {
        // A name with a folder is that file or nothing.
        if (koIsRegularFile(path))
            file = name;
    }
    else
    {
        file = osgDB::findDataFile(name);
        if (file.empty())
            file = osgDB::findDataFile("fonts/" + name);
        if (file.empty())
        {
            file = FallbackFontFile(path);
            if (!file.empty())
                GlobalLog.Logf("Font %s not found, using %s.\n", path, file.c_str());
        }
        if (file.empty())
            file = osgText::findFontFile(name);
    }
    if (file.empty())
        return false;
    // The extension is taken from the resolved file, since a missing .pfb font may have become a
    // .ttf fallback.
    osgDB::ReaderWriter* reader = FreeTypeReader(osgDB::getLowerCaseFileExtension(file));
    if (!reader)
        return false;
    // The result keeps the object alive until _font holds its own reference; an object of another
    // type becomes null.
    osgDB::ReaderWriter::ReadResult result = reader->readObject(file, nullptr);
    _font = dynamic_cast<osgText::Font*>(result.getObject());
    return _font.valid();
}
