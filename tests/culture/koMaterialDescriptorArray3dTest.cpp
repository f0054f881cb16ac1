// SPDX-License-Identifier: MIT
// Shared structure materials: the fixed indices, the lookups by name and nearest colour, missing
// textures, descriptors added later, and release followed by a second initialisation.
#include "culture/koMaterialDescriptorArray3d.h"

#include "CultureTestSupport.h"
#include "support/LogCapture.h"

#include "scene/koMaterialArray.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using culturetest::DataTree;

koMaterialDescriptor* Add(koMaterialDescriptorArray3d& array, const char* name, int kind, RGBi colour,
                          const char* source = "")
{
    auto* d = new koMaterialDescriptor(name, source, kind, 1.0f, 1.0f, false, false, colour);
    array.PushBack(d);
    return d;
}

TEST(SharedMaterials, IndicesByNameAndColour)
{
    DataTree data;
    koMaterialDescriptorArray3d array;
    array.InitializeMaterials();
    array.AddPlainDescriptor();
    koMaterialDescriptor* brick = Add(array, "Brick", MDC_PLAIN, RGBi(176, 80, 64));
    EXPECT_EQ(array.GetMaterialIndex(koString("Plain"), RGBf(0, 0, 0)), 4); // after the fixed four
    const int plain = 4;
    struct Case
    {
        const char* name;
        RGBf colour;
        int type;
        int expected;
    } cases[] = {
        {"Highlight", RGBf(1, 1, 1), -1, 0},
        {"Highlight", RGBf(1, 0, 0), -1, 1},
        {"Highlight", RGBf(1, 1, 0.999f), -1, 2},
        {"Wire", RGBf(0.2f, 0.2f, 0.2f), -1, 3},
        {"highlight", RGBf(1, 1, 1), -1, -1}, // not the highlight name, and no such descriptor
        {"plain", RGBf(0.3f, 0.3f, 0.3f), -1, plain + 0}, // 76 is nearest 63 in each channel
        {"Plain", RGBf(1, 1, 1), -1, plain + 215},
        {"PLAIN", RGBf(0.25f, 0.25f, 1.0f), -1, plain + 5},
        {"Plain", RGBf(1, 1, 1), 7, -1}, // no descriptor of that type
        {"Brick", RGBf(0, 1, 0), -1, brick->m_materialIndex},
        {"Nothing", RGBf(1, 1, 1), -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(array.GetMaterialIndex(koString(c.name), c.colour, c.type), c.expected);
    }
    EXPECT_EQ(brick->m_materialIndex, plain + 216);
    EXPECT_EQ(array.GetMaterials()->GetSize(), 4 + 216 + 1);
    // The cube: 36 i + 6 j + k.
    EXPECT_FLOAT_EQ(array.CubeColor(5).b, 1.0f);
    EXPECT_FLOAT_EQ(array.CubeColor(5).r, 0.25f);
    EXPECT_FLOAT_EQ(array.CubeColor(36).r, 0.40f);
    array.ReleaseMaterials();
}

TEST(SharedMaterials, NearestCubeColourAsByFullSearch)
{
    DataTree data;
    koMaterialDescriptorArray3d array;
    array.AddPlainDescriptor();
    array.InitializeMaterials();
    const koString plain("Plain");
    const int base = array.GetMaterialIndex(plain, RGBf(0, 0, 0));
    for (int r = 0; r <= 20; r++)
        for (int g = 0; g <= 20; g++)
            for (int b = 0; b <= 20; b++)
            {
                const RGBf c(r / 20.0f, g / 20.0f, b / 20.0f);
                const RGBi t = ToRGBi(c);
                int best = 0;
                float bestDistance = 1e8f;
                for (int n = 0; n < kColorCubeSize; n++)
                {
                    const RGBi e = ToRGBi(array.CubeColor(n));
                    const float dr = float(e.r - t.r), dg = float(e.g - t.g), db = float(e.b - t.b);
                    const float d = std::sqrt(dr * dr + dg * dg + db * db);
                    if (d < bestDistance)
                    {
                        bestDistance = d;
                        best = n;
                    }
                }
                ASSERT_EQ(array.GetMaterialIndex(plain, c), base + best) << r << " " << g << " " << b;
            }
    array.ReleaseMaterials();
}

TEST(SharedMaterials, NearestOfTwoDescriptorsAndTies)
{
    DataTree data;
    koMaterialDescriptorArray3d array;
    koMaterialDescriptor* red = Add(array, "Paint", MDC_PLAIN, RGBi(255, 0, 0));
    koMaterialDescriptor* blue = Add(array, "paint", MDC_PLAIN, RGBi(0, 0, 255));
    array.InitializeMaterials();
    const koString name("PAINT");
    EXPECT_EQ(array.FindDescriptor(&name, RGBf(0.9f, 0.1f, 0.1f)), red);
    EXPECT_EQ(array.FindDescriptor(&name, RGBf(0.1f, 0.1f, 0.8f)), blue);
    EXPECT_EQ(array.FindDescriptor(&name, RGBf(0.5f, 0, 0.5f)), red); // equal distances: the first
    EXPECT_EQ(array.GetMaterialIndex(name, RGBf(0, 0, 1)), blue->m_materialIndex);
    EXPECT_EQ(array.FindDescriptor(nullptr, RGBf(0, 0, 0)), nullptr);
    // The float colour of an integer 255 is exactly white: the white highlight, not the yellow one.
    EXPECT_EQ(ToRGBi(RGBf(255 * 0.003921569f, 255 * 0.003921569f, 255 * 0.003921569f)), RGBi(255, 255, 255));
    EXPECT_EQ(ToRGBi(RGBf(0.25f, 1.0f, 0.0f)), RGBi(63, 255, 0));
    // A file's colour beyond 255 (32767 / 255 as a float), below 0 or NaN stays within 0 to 255.
    EXPECT_EQ(ToRGBi(RGBf(128.5f, -1.0f, std::nanf(""))), RGBi(255, 0, 0));
    array.ReleaseMaterials();
}

TEST(SharedMaterials, MissingTexturesAndTexturedMaterials)
{
    DataTree data;
    data.WriteImage("Culture/wood.png");
    koMaterialDescriptorArray3d array;
    Add(array, "Lost", MDC_COLORABLE_TEXTURE, RGBi(), "Culture/lost.png");
    Add(array, "Wood", MDC_TEXTURE, RGBi(), "Culture/wood.png");
    Add(array, "Paper", MDC_TEXTURE, RGBi(), "Culture/paper.png");
    Add(array, "Escape", MDC_COLORABLE_TEXTURE, RGBi(), "../outside.png");
    kotest::LogCapture log;
    EXPECT_EQ(array.GetMaterialIndex(koString("Lost"), RGBf(1, 1, 1)), -1);
    EXPECT_NE(log.Text().find("\n\tMissing texture: Culture/lost.png\n"), std::string::npos);
    EXPECT_EQ(array.GetMaterialIndex(koString("Escape"), RGBf(1, 1, 1)), -1);
    const int wood = array.GetMaterialIndex(koString("Wood"), RGBf(1, 1, 1));
    ASSERT_GE(wood, 0);
    EXPECT_NE(array.GetMaterials()->GetAt(wood)->GetImage(), nullptr);
    // A missing plain texture still gives a (white, untextured) material.
    const int paper = array.GetMaterialIndex(koString("Paper"), RGBf(1, 1, 1));
    ASSERT_GE(paper, 0);
    EXPECT_EQ(array.GetMaterials()->GetAt(paper)->GetImage(), nullptr);
    EXPECT_NE(log.Text().find(" done in "), std::string::npos);
    array.ReleaseMaterials();
}

TEST(SharedMaterials, ReleaseThenReuseAndLaterDescriptors)
{
    DataTree data;
    koMaterialDescriptorArray3d array;
    array.AddPlainDescriptor();
    array.InitializeMaterials();
    const koString plain("Plain");
    EXPECT_EQ(array.GetMaterialIndex(plain, RGBf(1, 1, 1)), 4 + 215);
    koMaterialArray* first = array.GetMaterials();
    first->ref(); // a geometry node that still draws with the old array
    array.ReleaseMaterials();
    EXPECT_EQ(array.GetMaterials(), nullptr);
    EXPECT_FALSE(array.MaterialsCreated());

    // A second scene: the array and every material are made again.
    array.InitializeMaterials();
    ASSERT_NE(array.GetMaterials(), nullptr);
    EXPECT_NE(array.GetMaterials(), first);
    EXPECT_EQ(array.GetMaterialIndex(plain, RGBf(1, 1, 1)), 4 + 215);
    EXPECT_EQ(array.GetMaterials()->GetSize(), 4 + 216);
    // Even without InitializeMaterials a request after a release rebuilds.
    array.ReleaseMaterials();
    EXPECT_EQ(array.GetMaterialIndex(koString("Highlight"), RGBf(1, 0, 0)), 1);

    // A descriptor read later (another structure file) gets its material on demand.
    koMaterialDescriptor* late = Add(array, "Late", MDC_PLAIN, RGBi(10, 20, 30));
    const int index = array.GetMaterialIndex(koString("Late"), RGBf(0, 0, 0));
    EXPECT_EQ(index, late->m_materialIndex);
    EXPECT_GE(index, 4 + 216);
    first->unref();
    array.ReleaseMaterials();
}
} // namespace
