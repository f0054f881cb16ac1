// SPDX-License-Identifier: MIT
// The reference of the terrain parameter keys: one entry per key of the parameter table, in its
// order, and the README's table is the one made from it.
#include "terrain/TParamsReference.h"

#include "terrain/TParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

// Walks the reference beside the declared keys: positions below NumDefaultKeys must match by name,
// and the entries after them must be optional keys.
TEST(TParamsReference, DocumentsEveryKeyOfTheTableInItsOrder)
{
    const std::vector<TParamsKeyDoc>& keys = TParamsKeyReference();
    // Stops the test on a wrong size, since the loop below tells the two kinds of key apart by
    // position alone.
    ASSERT_EQ(keys.size(), size_t(TParams::NumDefaultKeys + TParamsOptionalKeyCount()));
    TParams params;
    for (int i = 0; i < int(keys.size()); ++i)
    {
        const TParamsKeyDoc& k = keys[size_t(i)];
        if (i < TParams::NumDefaultKeys)
        {
            EXPECT_STREQ(k.name, TParams::DefaultKeyName(i)) << i;
        }
        else
        {
            // A new set holds just the keys with defaults, so finding no tag shows that the key is
            // optional.
            EXPECT_EQ(params.FindTag(k.name), nullptr) << k.name << " has a default: it belongs to the table";
        }
        EXPECT_TRUE(*k.kind && *k.meaning) << k.name;
        // A bar inside a cell would start a new column in the Markdown table.
        EXPECT_EQ(std::strchr(k.meaning, '|'), nullptr) << k.name;
        EXPECT_EQ(std::strchr(k.limits, '|'), nullptr) << k.name;
    }
}

TEST(TParamsReference, TheReadmeHoldsTheTableOfTheCode)
{
    // Binary mode keeps the line endings as stored, so the comparison is byte for byte.
    std::ifstream in(KO_SOURCE_DIR "/README.md", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    std::string expected;
    ASSERT_TRUE(ReplaceTParamsReference(text.str(), expected)) << "README.md lacks the marker lines";
    EXPECT_TRUE(expected == text.str()) << "README.md's key table is not the code's: run build/tools/koparams --update "
                                           "README.md";
}

TEST(TParamsReference, ReplacesOnlyBetweenTheMarkers)
{
    const std::string begin = kTParamsReferenceBegin, end = kTParamsReferenceEnd;
    std::string out;
    ASSERT_TRUE(ReplaceTParamsReference("a\n" + begin + "\nold\ntable\n" + end + "\nb\n", out));
    // The old lines go and both marker lines stay. The end marker follows the generated text
    // directly, so that text must end with its own newline.
    EXPECT_EQ(out, "a\n" + begin + "\n" + TParamsReferenceMarkdown() + end + "\nb\n");
    ASSERT_TRUE(ReplaceTParamsReference(begin + "\n" + end + "\n", out));
    EXPECT_EQ(out, begin + "\n" + TParamsReferenceMarkdown() + end + "\n");
    // Both markers are present here but in the wrong order, which is refused like a text without
    // markers.
    EXPECT_FALSE(ReplaceTParamsReference("a\n" + end + "\n" + begin + "\n", out));
    EXPECT_FALSE(ReplaceTParamsReference("no markers\n", out));
}
