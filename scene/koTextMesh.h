#pragma once
// SPDX-License-Identifier: MIT
// One text drawable (osgText::Text) wrapped the way koMesh wraps a geometry, so that a koGeom can
// hold text beside its meshes. The constructor takes one reference for the creator and the
// drawable holds a second one as its user data; Release drops the caller's reference and, when
// only the drawable's is left, frees drawable and text mesh together.
#include "geodata/koString.h"
#include "scene/RGBf.h"

#include <osg/Referenced>
#include <osg/ref_ptr>
#include <osgText/Text>

class koFont;

class koTextMesh : public osg::Referenced
{
public:
    // Font resolution 32 x 32, the character size with aspect ratio 1; centred: the text's bottom
    // centre at its position, otherwise the default alignment. A koFont without a font (or null)
    // leaves the text's default font.
    koTextMesh(koFont* font, float size, bool centre);

    // UTF-16 text; surrogate pairs become one character, an unpaired surrogate U+FFFD.
    void SetText(const koWideString& text);
    void SetColor(const RGBAf& color);
    void Release();

    osgText::Text* GetOsgText() const { return _text.get(); }
    // The text mesh whose drawable this is, or null.
    static koTextMesh* FromDrawable(osg::Drawable* drawable);

protected:
    ~koTextMesh() override;

private:
    osg::ref_ptr<osgText::Text> _text;
};
