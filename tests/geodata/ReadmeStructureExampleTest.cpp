// SPDX-License-Identifier: MIT
// The structure file the top-level README shows reads whole, as the README describes it.
#include "geodata/StructureTestSupport.h"
#include "geodata/XmlTestSupport.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"
#include "geodata/koStructure.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{
// The first code block after the heading, "" when there is none.
std::string CodeBlockAfter(const std::string& text, const std::string& heading)
{
    // The newlines on both sides make the heading match only as a whole line, not as part of a
    // sentence or a longer heading.
    const size_t at = text.find("\n" + heading + "\n");
    const size_t begin = at == std::string::npos ? at : text.find("\n```\n", at);
    // The fence "\n```\n" is 5 characters long, so the search for the closing one starts after the
    // opening one. A failed search hands npos on to the return, which then gives "".
    const size_t end = begin == std::string::npos ? begin : text.find("\n```\n", begin + 5);
    // The end + 1 keeps the newline that closes the last line of the block.
    return end == std::string::npos ? std::string() : text.substr(begin + 5, end + 1 - (begin + 5));
}
} // namespace

TEST(ReadmeStructureExample, ReadsWholeAsTheReadmeDescribesIt)
{
    std::ifstream readme(KO_SOURCE_DIR "/README.md");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    const std::string example = CodeBlockAfter(text, "## Structure files");
    // An unreadable README also ends here, because its text is empty and holds no heading.
    ASSERT_FALSE(example.empty());
    structtest::TestMaterials materials({"Siding", "Rooftiles"});
    const std::string path = xmltest::TempPath("readme-example.kost");
    xmltest::WriteFile(path, example);
    koStructureArray a;
    ASSERT_TRUE(a.ReadStructureFile(path.c_str()));
    EXPECT_EQ(a.GetProjection().UTMZone(), 32);
    // Later lines index the array, so a wrong size has to stop the test here.
    ASSERT_EQ(a.GetSize(), 3);

    // The static_cast below makes no check at run time, so the kind must be asserted first, here
    // and for the fence and the instance.
    ASSERT_EQ(a[0]->GetKind(), ST_BUILDING);
    const auto* house = static_cast<koBuilding*>(a[0]);
    ASSERT_EQ(house->NumLevels(), 2);
    const koLevel* walls = house->GetLevel(0);
    EXPECT_EQ(walls->m_storyCount, 2);
    EXPECT_EQ(walls->GetFootprint().GetSize(), 4);
    ASSERT_EQ(walls->NumEdges(), 4);
    EXPECT_EQ(walls->GetEdge(0)->CountElementsOfType(WFT_DOOR), 1);
    EXPECT_EQ(walls->GetEdge(1)->CountElementsOfType(WFT_WINDOW), 1);
    EXPECT_STREQ(walls->GetEdge(0)->m_material->c_str(), "Siding");
    EXPECT_EQ(walls->GetEdge(0)->m_color, RGBi(0xe6, 0xdc, 0xc8));
    const koLevel* roof = house->GetLevel(1);
    ASSERT_EQ(roof->NumEdges(), 4);
    // Different slopes on edges 0 and 1 show that the slope is read for each edge, not once per
    // level.
    EXPECT_EQ(roof->GetEdge(0)->m_slope, 30);
    EXPECT_EQ(roof->GetEdge(1)->m_slope, 90);
    EXPECT_STREQ(house->GetValueString("name"), "House 1");

    ASSERT_EQ(a[1]->GetKind(), ST_FENCE);
    const auto* fence = static_cast<koFence*>(a[1]);
    EXPECT_EQ(fence->m_path.GetSize(), 2);
    EXPECT_STREQ(fence->m_params.m_postType.c_str(), "wood");
    EXPECT_FLOAT_EQ(fence->m_params.m_postSpacing, 2.5f);

    ASSERT_EQ(a[2]->GetKind(), ST_INSTANCE);
    const auto* shed = static_cast<koStructInstance*>(a[2]);
    EXPECT_EQ(shed->m_location, DPoint2(508200, 5003400));
    EXPECT_FLOAT_EQ(shed->m_rotation, 1.57f);
    EXPECT_STREQ(shed->GetValueString("filename"), "shed.obj");
}
