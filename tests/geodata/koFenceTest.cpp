// SPDX-License-Identifier: MIT
#include "geodata/koFence.h"

#include "geodata/XmlTestSupport.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <vector>

namespace
{
// One row of expected parameters. There is a single post size because both components of
// m_postSize are compared with it.
struct Expected
{
    // ExpectParams does not compare this number; it only selects the preset to apply and labels a
    // failure.
    int preset;
    const char* postType;
    float spacing, height, size;
    const char* extension;
    int connectType;
    const char* material;
    float top, bottom, width;
    short slope;
};

// Besides the row's values this requires m_constantTop to be false, so no preset may leave it set.
// It does not look at m_connectProfile, which Reset keeps.
void ExpectParams(const FenceParams& p, const Expected& e)
{
    EXPECT_STREQ(p.m_postType.c_str(), e.postType);
    EXPECT_FLOAT_EQ(p.m_postSpacing, e.spacing);
    EXPECT_FLOAT_EQ(p.m_postHeight, e.height);
    EXPECT_FLOAT_EQ(p.m_postSize[0], e.size);
    EXPECT_FLOAT_EQ(p.m_postSize[1], e.size);
    EXPECT_STREQ(p.m_postExtension.c_str(), e.extension);
    EXPECT_EQ(p.m_connectType, e.connectType);
    EXPECT_STREQ(p.m_connectMaterial.c_str(), e.material);
    EXPECT_FLOAT_EQ(p.m_connectTop, e.top);
    EXPECT_FLOAT_EQ(p.m_connectBottom, e.bottom);
    EXPECT_FLOAT_EQ(p.m_connectWidth, e.width);
    EXPECT_EQ(p.m_connectSlope, e.slope);
    EXPECT_FALSE(p.m_constantTop);
}

// A shapefile of the given type with one shape of these parts.
std::string WriteShapefile(const char* name, int type, const std::vector<std::vector<DPoint2>>& parts)
{
    // The path has no extension: the library writes a .shp and a .shx file under this base name.
    const std::string path = xmltest::TempPath(name);
    SHPHandle h = SHPCreate(path.c_str(), type);
    // With no parts the file is still created and closed, which gives a valid shapefile that holds
    // no shape.
    if (!parts.empty())
    {
        std::vector<double> x, y;
        std::vector<int> starts;
        for (const auto& part : parts)
        {
            // The start is taken before the part's points are added. Parts of 3 and 2 points give
            // starts 0 and 3.
            starts.push_back(static_cast<int>(x.size()));
            for (const DPoint2& p : part)
            {
                x.push_back(p.x);
                y.push_back(p.y);
            }
        }
        SHPObject* o = SHPCreateObject(type, -1, static_cast<int>(starts.size()), starts.data(), nullptr,
                                       static_cast<int>(x.size()), x.data(), y.data(), nullptr, nullptr);
        // Index -1 appends the shape as a new record.
        SHPWriteObject(h, -1, o);
        SHPDestroyObject(o);
    }
    // Closing writes out the headers and the index, so it has to come before anything reads or
    // resizes the file.
    SHPClose(h);
    return path;
}
} // namespace

TEST(koFence, PresetsResetAndDefaults)
{
    const Expected reset = {-1, "none", 1.0f, 1.0f, 0.0f, "none", 0, "none", 1.0f, 0.0f, 0.0f, 90};
    // The last two rows, 11 and -1, lie outside the presets and must give the same values as a
    // reset.
    const std::vector<Expected> table = {
        {0, "wood", 2.5f, 1.2f, 0.13f, "none", 1, "none", 1.1f, 0.5f, 0.0f, 90},
        {1, "steel", 2.5f, 1.2f, 0.05f, "none", 1, "none", 1.1f, 0.5f, 0.0f, 90},
        {2, "steel", 3.0f, 2.0f, 0.05f, "none", 2, "chain-link", 2.0f, 0.0f, 0.0f, 90},
        {3, "steel", 3.0f, 2.0f, 0.05f, "double", 2, "chain-link", 2.0f, 0.0f, 0.0f, 90},
        {4, "none", 1.0f, 1.0f, 0.0f, "none", 2, "drystone", 1.5f, 0.0f, 0.3f, 90},
        {5, "none", 1.0f, 1.0f, 0.0f, "none", 2, "stone", 1.5f, 0.0f, 0.3f, 90},
        {6, "none", 1.0f, 1.0f, 0.0f, "none", 2, "privet", 1.5f, 0.0f, 0.5f, 90},
        {7, "none", 1.0f, 1.0f, 0.0f, "none", 2, "grass", 1.5f, -1.0f, 1.0f, 60},
        {8, "none", 1.0f, 1.0f, 0.0f, "none", 2, "railing_pipe", 0.7f, 0.0f, 0.0f, 90},
        {9, "none", 1.0f, 1.0f, 0.0f, "none", 2, "railing_wire", 0.7f, 0.0f, 0.0f, 90},
        {10, "none", 1.0f, 1.0f, 0.0f, "none", 2, "railing_eu", 0.7f, 0.0f, 0.0f, 90},
        {11, reset.postType, 1, 1, 0, "none", 0, "none", 1, 0, 0, 90},
        {-1, reset.postType, 1, 1, 0, "none", 0, "none", 1, 0, 0, 90},
    };
    for (const Expected& e : table)
    {
        SCOPED_TRACE(e.preset);
        FenceParams p;
        // Without this, a preset that forgot to set a field could pass on the constructor's
        // default.
        p.ApplyPreset(FP_RAILING_EU); // something to overwrite
        p.ApplyPreset(e.preset);
        ExpectParams(p, e);
    }

    koFence fence;
    EXPECT_EQ(fence.GetKind(), ST_FENCE);
    ExpectParams(fence.m_params, table[0]); // the constructor's defaults are preset 0

    // Reset clears m_constantTop but keeps the profile name, so a caller that wants no profile has
    // to clear it separately.
    FenceParams kept;
    kept.m_connectProfile = "profiles/berm";
    kept.m_constantTop = true;
    kept.Reset();
    EXPECT_STREQ(kept.m_connectProfile.c_str(), "profiles/berm");
    ExpectParams(kept, reset);
}

TEST(koFence, ExtentOfThePath)
{
    koFence fence;
    DRect2 r;
    // An empty path has no extent, yet it counts as inside a rectangle because no point lies
    // outside.
    EXPECT_FALSE(fence.GetBoundingRect(r));
    EXPECT_TRUE(fence.LiesInsideRect(DRect2(0, 1, 1, 0)));
    fence.m_path.PushBack(DPoint2(2, 3));
    fence.m_path.PushBack(DPoint2(-1, 7));
    ASSERT_TRUE(fence.GetBoundingRect(r));
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.right, 2);
    // The rectangle's top is the larger y, here 7, and its bottom the smaller, 3.
    EXPECT_EQ(r.top, 7);
    EXPECT_EQ(r.bottom, 3);
    EXPECT_TRUE(fence.LiesInsideRect(DRect2(-2, 8, 3, 2)));
    // The test is strict: the point at x = -1 lies on the left edge and so is not inside.
    EXPECT_FALSE(fence.LiesInsideRect(DRect2(-1, 8, 3, 2))); // a point on the border
}

TEST(koFence, ProfileFromShapefile)
{
    FLine2 line;
    // The profile joins all parts of the shape into one line: 3 + 2 points give 5, and the last is
    // the end of the second part.
    const std::string two = WriteShapefile("profile-arc", SHPT_ARC,
                                           {{{0, 0}, {1, 1}, {2, 0}}, {{3, 3}, {4, 4.5}}});
    ASSERT_TRUE(LoadProfileFromSHP(two.c_str(), line));
    ASSERT_EQ(line.GetSize(), 5);
    EXPECT_EQ(line[4], FPoint2(4.0f, 4.5f));

    // In order: a wrong shape type, no shape at all, no file, and a truncated file. The last is
    // only named here; it is written below, before the loop opens it.
    const std::vector<std::string> refused = {
        WriteShapefile("profile-points", SHPT_POINT, {{{1, 1}}}),
        WriteShapefile("profile-empty", SHPT_ARC, {}),
        xmltest::TempPath("no-such-profile"),
        xmltest::TempPath("profile-cut"),
    };
    // An index that names a shape the main file no longer holds: the shape cannot be read.
    WriteShapefile("profile-cut", SHPT_ARC, {{{0, 0}, {1, 1}}});
    // 100 bytes is exactly the main file's header, so no shape data is left while the index still
    // lists one shape.
    std::filesystem::resize_file(xmltest::TempPath("profile-cut.shp"), 100);
    for (const std::string& path : refused)
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(LoadProfileFromSHP(path.c_str(), line));
        // The line still holds the five points of the successful load, so a loader that cleared it
        // before failing would be caught.
        EXPECT_EQ(line.GetSize(), 5); // unchanged
    }
}
