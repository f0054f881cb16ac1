#pragma once
// SPDX-License-Identifier: MIT
// One loaded font for text meshes.
//
// Font names come from data files: only font files (kFontExtensions) are read, through the
// FreeType reader called directly, never a name with a URL scheme. A bare font name that is not
// found (the data names fonts of another system, "Arial.ttf") is read as the DejaVu font of the
// same style instead; a name with a folder that does not lead to a file loads nothing.
#include <osg/ref_ptr>
#include <osgText/Font>

#include <string>

// The font extensions (lower case, without the dot) read; null-terminated.
extern const char* const kFontExtensions[];

class koFont
{
public:
    koFont() = default;

    // Reads the font file; the new font replaces the old one. The result is whether a font is now
    // held (a failed read leaves none).
    bool Load(const char* path);

    osgText::Font* GetOsgFont() const { return _font.get(); }

    // The installed DejaVu font that stands in for the named font: bold, italic, serif or
    // monospace by the name's hints, otherwise DejaVu Sans. Empty when none is installed.
    static std::string FallbackFontFile(const char* name);

private:
    osg::ref_ptr<osgText::Font> _font;
};
