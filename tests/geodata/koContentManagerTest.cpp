// SPDX-License-Identifier: MIT
#include "geodata/koContentManager.h"

#include "geodata/xh_throwable.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
std::string WriteContent(const std::string& name, const std::string& text)
{
    // The folder is made once per run, so the same name gives the same path again and a later call
    // overwrites the earlier file.
    static const std::string dir = kotest::NewTempDir("kocontent");
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

// Keeps order and repeated names, so a comparison also shows tags that were merged or moved.
std::vector<std::pair<std::string, std::string>> Tags(const koTagArray& tags)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < tags.NumTags(); ++i)
        out.emplace_back(tags.TagAt(i)->name.c_str(), tags.TagAt(i)->value.c_str());
    return out;
}

using TagList = std::vector<std::pair<std::string, std::string>>;

// Oak has full and empty attributes and a repeated tag; the second item lacks a name and a file
// name and has too few extents. The notes hold a model and an item that must not be taken, and the
// last item contains another one.
const char* const kContent = R"(<?xml version="1.0"?>
<kop-content>
  <item name="Oak">
    <model filename="oak_hi.osg" distance="100" scale="2.5"/>
    <model filename="oak_lo.osg" distance="" scale=""/>
    <extents>1.5, -2, 3, 4.25</extents>
    <type>tree</type>
    <type>plant</type>
  </item>
  <item>
    <model/>
    <extents>1, 2, 3</extents>
  </item>
  <notes>
    <model filename="stray.osg"/>
    <item name="Hidden"><model filename="h.osg"/></item>
    text
  </notes>
  <empty/>
  <item name="Nested">
    <item name="inner"><colour>red</colour></item>
    <model filename="n.osg"/>
  </item>
</kop-content>
)";
} // namespace

TEST(koContentManager, ReadsItemsModelsExtentsAndTags)
{
    koContentManager manager;
    manager.LoadFromXML(WriteContent("content.xml", kContent).c_str());
    // Oak, the nameless item and Nested; Hidden sits under notes, not directly under the root, and
    // is skipped.
    ASSERT_EQ(manager.NumItems(), 3);

    koItem* oak = manager.GetItem(0);
    EXPECT_STREQ(oak->_name.c_str(), "Oak");
    ASSERT_EQ(oak->NumModels(), 2);
    EXPECT_STREQ(oak->GetModel(0)->_filename.c_str(), "oak_hi.osg");
    EXPECT_FLOAT_EQ(oak->GetModel(0)->_distance, 100.0f);
    EXPECT_FLOAT_EQ(oak->GetModel(0)->_scale, 2.5f);
    // An empty attribute gives the default, 0 for the distance and 1 for the scale.
    EXPECT_FLOAT_EQ(oak->GetModel(1)->_distance, 0.0f);
    EXPECT_FLOAT_EQ(oak->GetModel(1)->_scale, 1.0f);
    EXPECT_FLOAT_EQ(oak->_extents[0], 1.5f);
    EXPECT_FLOAT_EQ(oak->_extents[1], -2.0f);
    EXPECT_FLOAT_EQ(oak->_extents[3], 4.25f);
    // A repeated tag name is added again and does not replace the first value.
    EXPECT_EQ(Tags(*oak), (TagList{{"type", "tree"}, {"type", "plant"}}));

    koItem* nameless = manager.GetItem(1);
    EXPECT_STREQ(nameless->_name.c_str(), "");
    ASSERT_EQ(nameless->NumModels(), 1);
    EXPECT_STREQ(nameless->GetModel(0)->_filename.c_str(), "");
    EXPECT_FLOAT_EQ(nameless->GetModel(0)->_scale, 1.0f);
    for (float e : nameless->_extents)
        EXPECT_EQ(e, 0.0f); // three numbers are not enough
    EXPECT_TRUE(Tags(*nameless).empty());

    // An "item" inside an item is one of its children: a tag, not a second item.
    koItem* nested = manager.GetItem(2);
    EXPECT_STREQ(nested->_name.c_str(), "Nested");
    // Tags are added as their elements close, so colour comes before the item around it. That
    // inner item has no text of its own and ends up with the last text read, red.
    EXPECT_EQ(Tags(*nested), (TagList{{"colour", "red"}, {"item", "red"}}));
    ASSERT_EQ(nested->NumModels(), 1);
    EXPECT_STREQ(nested->GetModel(0)->_filename.c_str(), "n.osg");

    // Names are found whatever their case, and an empty name finds the item without one.
    EXPECT_EQ(manager.FindItem("oak"), oak);
    EXPECT_EQ(manager.FindItem("NESTED"), nested);
    EXPECT_EQ(manager.FindItem(""), nameless);
    EXPECT_EQ(manager.FindItem("Hidden"), nullptr);
    EXPECT_EQ(manager.FindItem("inner"), nullptr);
    // Writing the same name again returns the same path, which is how the expected file name is
    // obtained here.
    EXPECT_STREQ(manager._filename.c_str(), WriteContent("content.xml", kContent).c_str());
}

TEST(koContentManager, FilesAppendAndEmptyDeletesAll)
{
    koContentManager manager;
    manager.LoadFromXML(WriteContent("a.xml", "<kop-content><item name=\"a1\"/><item name=\"a2\"/></kop-content>").c_str());
    std::string second = WriteContent("b.xml", "<kop-content><item name=\"b1\"/></kop-content>");
    manager.LoadFromXML(second.c_str());
    ASSERT_EQ(manager.NumItems(), 3);
    EXPECT_STREQ(manager.GetItem(0)->_name.c_str(), "a1");
    EXPECT_STREQ(manager.GetItem(2)->_name.c_str(), "b1");
    // The items of both files stay, but the file name is that of the latest load.
    EXPECT_STREQ(manager._filename.c_str(), second.c_str());
    manager.Empty();
    EXPECT_EQ(manager.NumItems(), 0);
    manager.Empty(); // nothing left to delete
}

namespace
{
// Goes up and down with the items' lifetimes, so a leaked or twice deleted item shows as a wrong
// number.
int g_liveItems = 0;

class CountedItem : public koItem
{
public:
    CountedItem() { ++g_liveItems; }
    // The manager holds koItem pointers, so the count only drops if deletion goes through the
    // virtual destructor.
    ~CountedItem() override { --g_liveItems; }
};

class CountingManager : public koContentManager
{
public:
    // The manager makes its items through this call, so overriding it is enough to have the loaded
    // ones counted.
    koItem* CreateItem() override { return new CountedItem; }
};
} // namespace

TEST(koContentManager, BadFilesThrowAndKeepCompletedItems)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* message; // null: any parser message
        const char* origin;
        int items;           // items kept
    };
    // Items count once their closing tag is read. In the cut file a is complete and b still open,
    // so 1 is kept; with mismatched tags the error comes while a is open, so 0.
    const std::vector<Case> cases = {
        {"wrong root", "<content><item name=\"x\"/></content>", "Root element name is content; expected kop-content",
         "XML Reader", 0},
        {"cut inside an item", "<kop-content><item name=\"a\"/><item name=\"b\"><model filename=\"m\"/><tag>v",
         nullptr, "XML Parser", 1},
        {"mismatched tags", "<kop-content><item name=\"a\"><x></item></kop-content>", nullptr, "XML Parser", 0},
        {"empty file", "", nullptr, "XML Parser", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // The inner block ends the manager's life before the last check, which then shows that
            // its destructor deleted the kept items.
            CountingManager manager;
            // The exception is caught by hand, not with EXPECT_THROW, because its text and source
            // are compared too; the flag catches a load that does not throw.
            bool thrown = false;
            try
            {
                manager.LoadFromXML(WriteContent("bad.xml", c.text).c_str());
            }
            catch (const xh_io_exception& e)
            {
                thrown = true;
                if (c.message)
                {
                    EXPECT_EQ(e.Text(), c.message);
                }
                EXPECT_EQ(e.Source(), c.origin);
            }
            EXPECT_TRUE(thrown);
            EXPECT_EQ(manager.NumItems(), c.items);
            EXPECT_EQ(g_liveItems, c.items); // the item open at the error was deleted
            // A failed load must not record its file name.
            EXPECT_STREQ(manager._filename.c_str(), "");
        }
        EXPECT_EQ(g_liveItems, 0);
    }

    koContentManager manager;
    EXPECT_THROW(manager.LoadFromXML("/nonexistent/dir/content.xml"), xh_io_exception);
}
