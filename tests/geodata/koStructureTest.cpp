// SPDX-License-Identifier: MIT
#include "geodata/koStructure.h"

#include "geodata/XmlTestSupport.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// What a structure writes, as text.
std::string Written(const koStructure& s, bool tagsOnly)
{
    // The bytes go through a real file because the writers print to an open FILE pointer. Opening
    // with "wb" empties the file, so a second call in the same test never sees the first call's
    // text, and the close must come before the read so that buffered output is on disk.
    const std::string path = xmltest::TempPath("element.xml");
    OutputTarget target;
    target.file = std::fopen(path.c_str(), "wb");
    if (tagsOnly)
        s.WriteTagElements(target);
    else
        s.WriteXmlElement(target);
    std::fclose(target.file);
    return xmltest::ReadBytes(path);
}
} // namespace

TEST(koStructure, FreshArrayAndFactories)
{
    koStructureArray a;
    EXPECT_STREQ(a.GetFileName().c_str(), "Untitled.kost");
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_TRUE(a.GetProjection().IsEmpty());

    koStructInstance* i = a.CreateInstance();
    EXPECT_EQ(i->GetKind(), ST_INSTANCE);
    EXPECT_FLOAT_EQ(i->m_scale, 1.0f);
    EXPECT_FALSE(i->IsSelected());
    koFence* f = a.CreateFence();
    koBuilding* b = a.CreateBuilding();
    EXPECT_EQ(b->GetKind(), ST_BUILDING);
    EXPECT_EQ(b->NumLevels(), 0);
    a.PushBack(i);
    a.PushBack(b);
    // CreateInstance, CreateFence and CreateBuilding only make the object; it joins the array with
    // PushBack. Three are made and two are appended, so the size below is 2.
    delete f; // never appended: its creator owns it
    EXPECT_EQ(a.GetSize(), 2);
}

TEST(koStructure, PlacedModelExtentAndDistance)
{
    koStructInstance m;
    m.m_location.Set(3, 4);
    DRect2 r;
    ASSERT_TRUE(m.GetBoundingRect(r));
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.top, 4);
    EXPECT_EQ(r.bottom, 4);
    // The rectangle is given as left, top, right, bottom, so (3, 4) is strictly between 2 and 4
    // across and between 3 and 5 upwards. In the next check the left side is 3 as well, and
    // touching it already counts as outside.
    EXPECT_TRUE(m.LiesInsideRect(DRect2(2, 5, 4, 3)));
    EXPECT_FALSE(m.LiesInsideRect(DRect2(3, 5, 4, 3))); // on the border
    // A placed model is a point for this query: from (0, 0) to (3, 4) the distance is 5, and the
    // radius passed in must not change it.
    for (float radius : {0.0f, 1.0f, 100.0f})
        EXPECT_DOUBLE_EQ(m.PointDistance(DPoint2(0, 0), radius), 5.0);
}

TEST(koStructure, TagLines)
{
    koStructInstance m;
    EXPECT_EQ(Written(m, true), "");
    m.AppendTag("a", "b");
    EXPECT_EQ(Written(m, true), "\t\t<a>b</a>\n");
    m.AppendTag("note", "x&<\"y");
    m.AppendTag("bad name", "injected");  // not an XML name: left out
    m.AppendTag("Rotation", "9");         // would be read back as the rotation: left out
    // The capture starts after the tags were appended, so the message it holds comes from writing:
    // AppendTag accepts such names and WriteTagElements leaves them out.
    kotest::LogCapture log;
    EXPECT_EQ(Written(m, true), "\t\t<a>b</a>\n\t\t<note>x&amp;&lt;&quot;y</note>\n");
    EXPECT_NE(log.Text().find("'bad name' is not written"), std::string::npos);
}

TEST(koStructure, PlacedModelElement)
{
    koStructInstance m;
    m.m_location.Set(500123.25, 5000001.5);
    // With default rotation, scale, offset and absolute flag, just the location is written. The
    // coordinates keep their fractions in full, which a six-digit default format would round away.
    EXPECT_EQ(Written(m, false), "\t<Imported>\n\t\t<Location>\n\t\t\t<gml:coordinates>500123.25,5000001.5"
                                 "</gml:coordinates>\n\t\t</Location>\n\t</Imported>\n");
    m.m_rotation = 0.5f;
    m.m_scale = 2.0f;
    m.SetElevationOffset(1.5f);
    m.SetAbsolute(true);
    const std::string s = Written(m, false);
    EXPECT_EQ(s.find("\t<Imported ElevationOffset=\"1.50\" Absolute=\"true\">\n"), 0u);
    EXPECT_NE(s.find("\t\t<Rotation>0.5</Rotation>\n\t\t<Scale>2</Scale>\n"), std::string::npos);
}

TEST(koStructure, EditedBuildingIsClearedWithIt)
{
    koStructureArray a;
    koBuilding* b = a.CreateBuilding();
    a.PushBack(b);
    // Level and edge are stored even when the building is null, so a reader has to test
    // GetEditedBuilding first.
    a.MarkEditedEdge(nullptr, 4, 5);
    EXPECT_EQ(a.GetEditedBuilding(), nullptr);
    EXPECT_EQ(a.GetEditedLevel(), 4);
    EXPECT_EQ(a.GetEditedEdge(), 5);
    a.MarkEditedEdge(b, 1, 2);
    EXPECT_EQ(a.GetEditedBuilding(), b);
    a.Empty();
    EXPECT_EQ(a.GetEditedBuilding(), nullptr); // no pointer to a deleted building
}

TEST(koStructure, SafeDataNames)
{
    // A name passes when it is relative under both slash styles and has no path part that is
    // exactly two dots. Dots inside a longer part are fine, as in "a..b/c", while "x/.." is
    // refused although it would not climb above its start.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"tower.osg", true},    {"models/tower.osg", true}, {"a..b/c", true},
        {"", false},            {"/etc/passwd", false},     {"\\\\server\\x", false},
        {"C:\\x.osg", false},   {"../x.osg", false},        {"models/../../x", false},
        {"models\\..\\x", false}, {"x/..", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(IsSafeDataName(c.first), c.second);
    }
}
