// SPDX-License-Identifier: MIT
#include "geodata/koMaterialDescriptor.h"

#include "geodata/DataPaths.h"
#include "geodata/koBuilding.h"
#include "geodata/StructureTestSupport.h"
#include "geodata/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// The three entries differ on purpose: Scale has one number, two numbers or a word, Colorable is
// written in two cases, and the last entry has no Name.
const char* const kMaterialsFixture =
    "<?xml version=\"1.0\"?>\n"
    "<MaterialDescriptorArray>\n"
    "  <MaterialDescriptor Name=\"Siding\" Colorable=\"true\" Source=\"siding.png\" Scale=\"2\" Type=\"3\"/>\n"
    "  <MaterialDescriptor Name=\"Brick\" Colorable=\"True\" Scale=\"2, 3\" RGB=\"ff 80 0\" TwoSided=\"true\"/>\n"
    "  <MaterialDescriptor Source=\"nameless.png\" Scale=\"none\" Blending=\"true\"/>\n"
    "</MaterialDescriptorArray>\n";

} // namespace

TEST(koMaterialDescriptor, FixtureAttributes)
{
    const std::string path = xmltest::TempPath("materials-fixture.xml");
    xmltest::WriteFile(path, kMaterialsFixture);
    koMaterialDescriptorArray a;
    // The capture has to exist before Load runs, since the summary message is logged during the
    // call.
    kotest::LogCapture log;
    ASSERT_TRUE(a.Load(path.c_str()));
    EXPECT_NE(log.Text().find(" successfully loaded 3 material descriptions.\n"), std::string::npos);
    ASSERT_EQ(a.GetSize(), 3);

    const koMaterialDescriptor* siding = a[0];
    EXPECT_STREQ(siding->GetName()->c_str(), "Siding");
    EXPECT_EQ(siding->m_colorKind, MDC_COLORABLE_TEXTURE);
    EXPECT_EQ(siding->m_type, 3);
    EXPECT_STREQ(siding->m_source.c_str(), "siding.png");
    // A single Scale number applies to both directions, while "2, 3" on the next entry sets them
    // separately.
    EXPECT_FLOAT_EQ(siding->m_uvScale[0], 2.0f);
    EXPECT_FLOAT_EQ(siding->m_uvScale[1], 2.0f);

    const koMaterialDescriptor* brick = a[1];
    EXPECT_EQ(brick->m_colorKind, MDC_TEXTURE); // "True" is not "true"
    EXPECT_FLOAT_EQ(brick->m_uvScale[0], 2.0f);
    EXPECT_FLOAT_EQ(brick->m_uvScale[1], 3.0f);
    // The RGB digits are hexadecimal and need no padding: ff, 80 and 0 give 255, 128 and 0.
    EXPECT_EQ(brick->m_color, RGBi(255, 128, 0));
    EXPECT_TRUE(brick->m_twoSided);
    EXPECT_FALSE(brick->m_blending);

    const koMaterialDescriptor* nameless = a[2];
    // Callers must check for null, because an entry without a Name is still loaded and counted.
    EXPECT_EQ(nameless->GetName(), nullptr);
    // "none" is not a number, so the scale stays at 1.
    EXPECT_FLOAT_EQ(nameless->m_uvScale[0], 1.0f);
    EXPECT_TRUE(nameless->m_blending);
    EXPECT_EQ(nameless->m_materialIndex, -1);

    // Lookup ignores case, skips the nameless one, and gives one pointer every time.
    const koString* s1 = a.FindSharedName("siding");
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1, a.FindSharedName("SIDING"));
    // The shared pointer is the descriptor's own name, so names obtained this way can be compared
    // by address.
    EXPECT_EQ(s1, siding->GetName());
    // Only the Name is searched; the text used here is the third entry's Source.
    EXPECT_EQ(a.FindSharedName("nameless.png"), nullptr);
    EXPECT_EQ(a.FindSharedName("Stucco"), nullptr);
}

TEST(koMaterialDescriptor, OtherRootAndBrokenFiles)
{
    const std::string other = xmltest::TempPath("materials-other-root.xml");
    xmltest::WriteFile(other, "<Other><MaterialDescriptor Name=\"x\"/></Other>");
    koMaterialDescriptorArray a;
    // Load adds to what the array already holds, so this entry makes that visible in the counts
    // below.
    a.AddPlainDescriptor();
    {
        kotest::LogCapture log;
        // A different root is not an error, but its children are ignored. The logged 1 is the size
        // of the whole array, the plain entry alone.
        EXPECT_TRUE(a.Load(other.c_str()));
        EXPECT_NE(log.Text().find(" successfully loaded 1 material descriptions.\n"), std::string::npos);
    }
    const std::string broken = xmltest::TempPath("materials-broken.xml");
    xmltest::WriteFile(broken, "<MaterialDescriptorArray><MaterialDescriptor Name=\"a\"/><oops>");
    kotest::LogCapture log;
    EXPECT_FALSE(a.Load(broken.c_str()));
    EXPECT_NE(log.Text().find("koMaterialDescriptorArray::Load xml error "), std::string::npos);
    EXPECT_EQ(a.GetSize(), 2); // the descriptor read before the error stays
}

TEST(koMaterialDescriptor, LoadFromDataPathsWithoutFile)
{
    // DataPaths is shared by all tests. It is restored right after the load, before the ASSERT
    // that could leave the test early.
    const DataPathVector saved = DataPaths;
    ReplaceDataPaths(DataPathVector{koString((xmltest::TempDir() + "/").c_str())});
    koMaterialDescriptorArray a;
    kotest::LogCapture log;
    // The load reports failure, yet the array is not empty: the "Plain" descriptor is there as a
    // fallback.
    EXPECT_FALSE(a.LoadFromDataPaths());
    ReplaceDataPaths(saved);
    ASSERT_EQ(a.GetSize(), 1);
    EXPECT_STREQ(a[0]->GetName()->c_str(), "Plain");
    EXPECT_EQ(a[0]->m_colorKind, MDC_COLORABLE);
    EXPECT_FLOAT_EQ(a[0]->m_uvScale[0], -1.0f);
    EXPECT_NE(log.Text().find("Couldn't find 'Culture/materials.xml' on Data paths"), std::string::npos);
}

TEST(koMaterialDescriptor, GlobalArrayIsMadeOnceAndEdgesOutliveReplacement)
{
    koMaterialDescriptorArray* first = GetGlobalMaterialDescriptors();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, GetGlobalMaterialDescriptors());

    const koString* material = nullptr;
    {
        structtest::TestMaterials replaced({"Siding"});
        koEdge a, b;
        // The two spellings differ in case but must resolve to the same string, since the edges
        // are compared by pointer.
        a.SetElementsFromCounts(0, 0, "siding");
        b.SetElementsFromCounts(0, 0, "Siding");
        EXPECT_EQ(a.m_material, b.m_material); // edges share one string
        // The pointer is copied out because both edges end with this block too.
        material = a.m_material;
    } // the array is deleted: the name the edges kept is still valid
    ASSERT_NE(material, nullptr);
    // The text is spelled as in the material array, not as the first edge asked for it.
    EXPECT_STREQ(material->c_str(), "Siding");
}
