// SPDX-License-Identifier: MIT
#include "scene/koTextMesh.h"

#include "scene/koFont.h"

koTextMesh::koTextMesh(koFont* font, float size, bool centre)
{
    ref(); // the creator's reference
    _text = new osgText::Text;
    if (font && font->GetOsgFont())
        _text->setFont(font->GetOsgFont());
    // The user data holds the second reference and is also what FromDrawable reads. Drawable and
    // text mesh now hold each other, a cycle that Release has to break.
    _text->setUserData(this);
    _text->setFontResolution(32, 32);
    _text->setCharacterSize(size, 1.0f);
    if (centre)
        _text->setAlignment(osgText::TextBase::CENTER_BOTTOM);
}

koTextMesh::~koTextMesh()
{
    // When the drawable's destruction is what releases this text mesh, the drawable must not be
    // released a second time.
    if (_text.valid() && _text->referenceCount() == 0)
    {
        // Raising the count to 1 lets release() bring it back to 0 without deleting, so the
        // member's own destructor finds a null pointer.
        _text->ref();
        _text.release();
    }
}

koTextMesh* koTextMesh::FromDrawable(osg::Drawable* drawable)
{
    return drawable ? dynamic_cast<koTextMesh*>(drawable->getUserData()) : nullptr;
}

void koTextMesh::SetText(const koWideString& text)
{
    osgText::String chars;
    for (size_t i = 0; i < text.size(); i++)
    {
        const unsigned int unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
        {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of i skips the low half.
            chars.push_back(0x10000u + ((unit - 0xD800u) << 10) + (text[i + 1] - 0xDC00u));
            i++;
        }
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            chars.push_back(0xFFFDu);
        else
            chars.push_back(unit);
    }
    _text->setText(chars);
}

void koTextMesh::SetColor(const RGBAf& color)
{
    _text->setColor(osg::Vec4(color.r, color.g, color.b, color.a));
}

void koTextMesh::Release()
{
    if (referenceCount() == 2 && _text.valid() && _text->getUserData() == this)
    {
        osg::ref_ptr<osgText::Text> text;
        // The local reference keeps the drawable alive while its user data is cleared. The count
        // of this object goes from 2 to 1 with unref and to 0 with setUserData, so no member may
        // be touched after that.
        text.swap(_text);
        unref();
        text->setUserData(nullptr); // deletes this text mesh
        return;
    }
    unref();
}
