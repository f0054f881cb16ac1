// SPDX-License-Identifier: MIT
// Fonts (with the DejaVu stand-in for fonts of other systems) and text meshes.
#include "scene/koFont.h"
#include "scene/koTextMesh.h"

#include "SceneTestUtil.h"

#include <gtest/gtest.h>

#include <osgDB/FileNameUtils>

TEST(koFontTest, LoadsFontsAndStandsInForMissingOnes)
{
    koFont font;
    EXPECT_FALSE(font.Load("/nonexistent/folder/missing.ttf"));
    EXPECT_EQ(font.GetOsgFont(), nullptr);

    ASSERT_TRUE(font.Load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    EXPECT_NE(font.GetOsgFont(), nullptr);
    // A refused name drops the old font.
    for (const char* name : {"http://example.com/font.ttf", "font.lua", "model.osgt", ""})
    {
        EXPECT_FALSE(font.Load(name)) << name;
        EXPECT_EQ(font.GetOsgFont(), nullptr) << name;
    }

    // A bare name of another system's font reads the matching DejaVu font (those of
    // fonts-dejavu-core here; italics need fonts-dejavu-extra and fall back to the upright).
    struct Case
    {
        const char* name;
        const char* file;
    } cases[] = {
        {"Arial.ttf", "DejaVuSans.ttf"},       {"arialbd.ttf", "DejaVuSans-Bold.ttf"},
        {"times.ttf", "DejaVuSerif.ttf"},      {"timesbd.ttf", "DejaVuSerif-Bold.ttf"},
        {"cour.ttf", "DejaVuSansMono.ttf"},    {"Courier New Bold.ttf", "DejaVuSansMono-Bold.ttf"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(osgDB::getSimpleFileName(koFont::FallbackFontFile(c.name)), c.file) << c.name;
        EXPECT_TRUE(font.Load(c.name)) << c.name;
    }
    const std::string italic = osgDB::getSimpleFileName(koFont::FallbackFontFile("ariali.ttf"));
    EXPECT_TRUE(italic == "DejaVuSans-Oblique.ttf" || italic == "DejaVuSans.ttf") << italic;
}

TEST(koTextMeshTest, AlignmentTextAndRelease)
{
    koFont font;
    ASSERT_TRUE(font.Load("Arial.ttf"));
    koTextMesh* centred = new koTextMesh(&font, 3.0f, true);
    koTextMesh* plain = new koTextMesh(nullptr, 3.0f, false);
    EXPECT_EQ(centred->GetOsgText()->getAlignment(), osgText::TextBase::CENTER_BOTTOM);
    EXPECT_EQ(plain->GetOsgText()->getAlignment(), osg::ref_ptr<osgText::Text>(new osgText::Text)->getAlignment());
    EXPECT_EQ(centred->GetOsgText()->getFont(), font.GetOsgFont());
    EXPECT_EQ(centred->GetOsgText()->getCharacterHeight(), 3.0f);
    EXPECT_EQ(centred->GetOsgText()->getFontWidth(), 32u);
    EXPECT_EQ(koTextMesh::FromDrawable(centred->GetOsgText()), centred);

    // A surrogate pair is one character; an unpaired surrogate is the replacement character.
    koWideString text = u"A\U0001F600B";
    text.push_back(char16_t(0xD800));
    centred->SetText(text);
    const osgText::String& chars = centred->GetOsgText()->getText();
    ASSERT_EQ(chars.size(), 4u);
    EXPECT_EQ(chars[1], 0x1F600u);
    EXPECT_EQ(chars[3], 0xFFFDu);
    centred->SetColor(RGBAf(1, 0.5f, 0, 0.25f));
    EXPECT_EQ(centred->GetOsgText()->getColor(), osg::Vec4(1, 0.5f, 0, 0.25f));

    // A text mesh never added to a geometry is freed with its drawable.
    Probe<osgText::Text> drawable(centred->GetOsgText());
    centred->Release();
    EXPECT_FALSE(drawable.Alive());
    plain->Release();
}
