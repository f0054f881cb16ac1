// PNM/PVM reading and writing, and the geo-reference block, with GDAL's PNM driver as a
// cross-check of the bytes on disk.
#include "lodkit/pnmbase.h"

#include "lodkit/miniutm.h"

#include "KitTestSupport.h"
#include "support/TempDir.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Exercises the PNM and PVM readers and writers with hand-made byte strings and with files that
// GDAL reads or writes, then the geo-reference text carried in PNM comments. Input travels through
// a scratch directory or straight from memory, and a refused image comes back as a null pointer.
// For the geo block, put_geo_comment turns numbers into text inside a pnm_comment and
// get_geo_comment parses them back. The refusal cases edit that text between the two calls, so
// they depend on the writer's exact wording.
class PnmFiles : public ::testing::Test
{
protected:
    void SetUp() override { m_dir = m_tmp.Path(); }
    std::string Path(const char* name) const { return (m_dir / name).string(); }
    std::string WriteBytes(const char* name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is returned. Binary mode keeps newlines as written.
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }

    kotest::TempDir m_tmp{"kopnm"};
    fs::path m_dir;
};

// Owns one buffer returned by read_pnm_file and releases it with free. A refused file leaves
// pixels null, which free accepts.
struct Image
{
    unsigned char* pixels = nullptr;
    int w = 0, h = 0, c = 0;
    ~Image() { std::free(pixels); }
};
} // namespace

TEST_F(PnmFiles, HeaderForms)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        int components; // 0: refused
    };
    // Six bytes fill a 3 x 2 grey image or a 2 x 1 colour image; the 16-bit cases use them twice.
    const std::string px6(6, 'x');
    // The component count is bytes per pixel, so 16-bit grey gives 2. The 16-bit colour case has
    // all its 12 bytes and is refused for its format, not its length. The huge case asks for
    // 120360 * 164980 * 3 = 59570978400 bytes, more than 32 bits can hold, from a file with three.
    const Case cases[] = {
        {"one line", "P5 3 2 255\n" + px6, 1},
        {"comments and blank lines", "P5\n# a\n#b c\n\n3  2\n255\n" + px6, 1},
        {"16-bit 65535", "P5\n3 2\n65535\n" + px6 + px6, 2},
        {"16-bit 32767", "P5\n3 2\n32767\n" + px6 + px6, 2},
        {"colour", "P6\n2 1\n255\n" + px6, 3},
        {"colour 32767", "P6\n2 1\n32767\n" + px6 + px6, 0},
        {"maxval 100", "P5\n3 2\n100\n" + px6, 0},
        {"no newline after maxval", "P5\n3 2\n255 " + px6, 0},
        {"truncated", "P5\n3 2\n255\n" + px6.substr(1), 0},
        {"huge sizes, tiny file", "P6\n120360 164980\n255\nxyz", 0},
        {"number overflow", "P5\n99999999999999999999 2\n255\n" + px6, 0},
        {"zero width", "P5\n0 2\n255\n", 0},
        {"not PNM", "GIF89a", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBytes("t.pnm", c.bytes);
        Image im;
        im.pixels = read_pnm_file(path.c_str(), &im.w, &im.h, &im.c);
        if (c.components == 0)
        {
            EXPECT_EQ(im.pixels, nullptr);
            continue;
        }
        ASSERT_NE(im.pixels, nullptr);
        EXPECT_EQ(im.c, c.components);
        // Had the reader stopped a byte early in the header, this would be a newline instead.
        EXPECT_EQ(im.pixels[0], 'x');
    }
    EXPECT_EQ(read_pnm_file(Path("missing.pgm").c_str(), nullptr, nullptr, nullptr), nullptr);
}

TEST_F(PnmFiles, MemoryFormIsStrictAndBounded)
{
    int w = 0, h = 0, c = 0;
    // The file reader accepts this one-line header; the memory reader must not.
    const std::string oneLine = "P5 3 2 255\nabcdef";
    EXPECT_EQ(read_pnm(reinterpret_cast<const unsigned char*>(oneLine.data()), oneLine.size(), &w,
                       &h, &c),
              nullptr);

    // Two images back to back; the end pointer leads to the second.
    const std::string two = "P5\n#BOX\n3 2\n255\nabcdefP6\n1 1\n255\nRGB";
    const auto* buf = reinterpret_cast<const unsigned char*>(two.data());
    const unsigned char* end = nullptr;
    pnm_comment comment;
    const unsigned char* first = read_pnm(buf, two.size(), &w, &h, &c, &end, &comment);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), 6), "abcdef");
    EXPECT_STREQ(comment.text(), "BOX\n");
    ASSERT_NE(end, nullptr);
    // The first image takes 22 of the 36 bytes, so 14 remain. The size must shrink along with the
    // pointer, or the reader could run past the buffer.
    const unsigned char* second = read_pnm(end, two.size() - (end - buf), &w, &h, &c, &end);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(end, buf + two.size());

    // One byte short, two spaces between the sizes: refused.
    EXPECT_EQ(read_pnm(buf, 21, &w, &h, &c), nullptr);
    const std::string spaces = "P5\n3  2\n255\nabcdef";
    EXPECT_EQ(read_pnm(reinterpret_cast<const unsigned char*>(spaces.data()), spaces.size(), &w,
                       &h, &c),
              nullptr);
}

TEST_F(PnmFiles, CommentLinesAreWrittenAsHashLines)
{
    const unsigned char px[2] = {1, 2};
    // With or without its final newline, the comment must give the same 18 bytes.
    for (const char* text : {"BOX\n", "BOX"})
    {
        pnm_comment comment;
        comment.append_text(text);
        write_pnm_file(Path("c.pgm").c_str(), px, 2, 1, 1, &comment);
        std::ifstream in(Path("c.pgm"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes, std::string("P5\n#BOX\n2 1\n255\n\x01\x02", 18));
    }
    pnm_comment spaces;
    // Runs of spaces shrink to one, but the newline stays, because it separates comment lines.
    spaces.append_text("a    b  \n  c");
    EXPECT_STREQ(spaces.text(), "a b \n c");
}

TEST_F(PnmFiles, KitFilesMatchGdalsPnmDriver)
{
    GDALAllRegister();
    std::mt19937 rng(3);
    struct Case
    {
        int components;
        const char* name;
    };
    for (const Case c : {Case{1, "g8.pgm"}, Case{2, "g16.pgm"}, Case{3, "rgb.ppm"}})
    {
        SCOPED_TRACE(c.name);
        // Unequal odd sizes make swapped dimensions or padded rows show up as wrong samples.
        const int w = 7, h = 5;
        std::vector<unsigned char> px(size_t(w) * h * c.components);
        for (auto& b : px)
            b = static_cast<unsigned char>(rng());
        // Even positions hold the high byte of each sample; clearing its top bit limits the sample
        // to 0x7fff.
        if (c.components == 2)
            for (size_t i = 0; i < px.size(); i += 2)
                px[i] &= 0x7f; // samples up to 32767
        pnm_comment comment;
        put_geo_comment(&comment, "test", 0, 0, 0, PNM_UNIT_ARCSEC, 0, 0, 0, 100, 100, 100, 100, 0,
                        10, 10, PNM_UNIT_METERS, 1, -9999);
        write_pnm_file(Path(c.name).c_str(), px.data(), w, h, c.components, &comment);

        GDALDatasetUniquePtr ds(GDALDataset::Open(Path(c.name).c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        ASSERT_EQ(ds->GetRasterXSize(), w);
        const int bands = c.components == 3 ? 3 : 1;
        ASSERT_EQ(ds->GetRasterCount(), bands);
        for (int b = 0; b < bands; ++b)
        {
            if (c.components == 2)
            {
                std::vector<uint16_t> v(size_t(w) * h);
                ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h,
                                                         GDT_UInt16, 0, 0),
                          CE_None);
                // The high byte comes first: 0x12, 0x34 must read as 0x1234.
                for (size_t i = 0; i < v.size(); ++i)
                    ASSERT_EQ(v[i], (px[2 * i] << 8) | px[2 * i + 1]) << i;
            }
            else
            {
                std::vector<unsigned char> v(size_t(w) * h);
                ASSERT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h,
                                                             GDT_Byte, 0, 0),
                          CE_None);
                // Colours are interleaved, so band 1 of pixel 2 sits at 2 * 3 + 1 = 7.
                for (size_t i = 0; i < v.size(); ++i)
                    ASSERT_EQ(v[i], px[i * c.components + b]) << i;
            }
        }
    }

    // GDAL's 16-bit output reads in the kit with the same (most significant first) bytes.
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* pnm = GetGDALDriverManager()->GetDriverByName("PNM");
    ASSERT_TRUE(mem && pnm);
    GDALDatasetUniquePtr src(mem->Create("", 4, 3, 1, GDT_UInt16, nullptr));
    std::vector<uint16_t> values(12);
    // The largest value is 11 * 2731 + 5 = 30046, which stays below 32767.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint16_t>(i * 2731 + 5);
    ASSERT_EQ(src->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 4, 3, values.data(), 4, 3,
                                              GDT_UInt16, 0, 0),
              CE_None);
    GDALDatasetUniquePtr out(
        pnm->CreateCopy(Path("gdal.pgm").c_str(), src.get(), FALSE, nullptr, nullptr, nullptr));
    // Closing the dataset flushes the file; the reader below could otherwise see it incomplete.
    out.reset();
    Image im;
    im.pixels = read_pnm_file(Path("gdal.pgm").c_str(), &im.w, &im.h, &im.c);
    ASSERT_NE(im.pixels, nullptr);
    ASSERT_EQ(im.c, 2);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ((im.pixels[2 * i] << 8) | im.pixels[2 * i + 1], values[i]);
}

TEST_F(PnmFiles, PvmRoundTripAndBadFiles)
{
    std::vector<unsigned char> vox(2 * 3 * 4 * 2);
    for (size_t i = 0; i < vox.size(); ++i)
        vox[i] = static_cast<unsigned char>(i * 7);
    write_pvm_file(Path("v.pvm").c_str(), vox.data(), 2, 3, 4, 2);
    int w = 0, h = 0, d = 0, c = 0;
    unsigned char* back = read_pvm_file(Path("v.pvm").c_str(), &w, &h, &d, &c);
    ASSERT_NE(back, nullptr);
    // Each size has its own decimal digit, so a swapped pair changes the sum.
    EXPECT_EQ(w * 1000 + h * 100 + d * 10 + c, 2342);
    EXPECT_EQ(std::memcmp(back, vox.data(), vox.size()), 0);
    std::free(back);

    // In turn: a header cut short, a wrong signature, no voxels, a negative size, and sizes that
    // multiply to 256000000000000 bytes.
    for (const std::string& bad : {std::string("PVM"), std::string("PVX\n1 1 1\n1\nx"),
                                   std::string("PVM\n1 1 1\n1\n"), std::string("PVM\n-1 1 1\n1\nx"),
                                   std::string("PVM\n40000 40000 40000\n4\nx")})
        EXPECT_EQ(read_pvm_file(WriteBytes("b.pvm", bad).c_str(), &w, &h, &d, &c), nullptr) << bad;
}

TEST(pnmbase, LongitudeWrapping)
{
    // Sums wrap by 1296000 arc-seconds, a full circle: 1297000 becomes 1000. Differences wrap into
    // plus or minus half a circle: -649000 becomes 647000. The end values themselves are kept.
    EXPECT_FLOAT_EQ(wrap_lon_sum(1295000, 2000), 1000);
    EXPECT_FLOAT_EQ(wrap_lon_sum(-1000, 0), 1295000);
    EXPECT_FLOAT_EQ(wrap_lon_sum(1296000, 0), 1296000);
    EXPECT_FLOAT_EQ(wrap_lon_diff(-647000, 2000), 647000);
    EXPECT_FLOAT_EQ(wrap_lon_diff(648000, 0), 648000);
    EXPECT_FLOAT_EQ(wrap_lon_diff(-648000, 0), -648000);
    // At this size a float does not change when 1296000 is subtracted, so wrapping by repeated
    // subtraction would loop forever.
    EXPECT_NEAR(wrap_lon_diff(1e30f, 0), 0, 648000); // ends, inside the range
}

TEST(pnmbase, GeoBlockRoundTrips)
{
    float corners[8], cell[2], scaling = 0;
    int missing = 0;

    // LL in arc-seconds.
    pnm_comment ll;
    // Corners are longitude, latitude pairs in the order SW, NW, NE, SE, here 9 to 10 degrees east
    // and 50 to 51 north.
    put_geo_comment(&ll, "a place", 0, 0, 0, PNM_UNIT_ARCSEC, 32400, 180000, 32400, 183600, 36000,
                    183600, 36000, 180000, 3, 3, PNM_UNIT_DECIMETERS, 1, -32768);
    ASSERT_TRUE(get_geo_comment(&ll, corners, cell, &scaling, &missing));
    const float expected[8] = {32400, 180000, 32400, 183600, 36000, 183600, 36000, 180000};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(corners[i], expected[i]);
    EXPECT_FLOAT_EQ(cell[0], 3);
    // One decimetre per step comes back as 0.1 because the reader reports scaling in metres.
    EXPECT_FLOAT_EQ(scaling, 0.1f);
    EXPECT_EQ(missing, -32768);
    // Starting from 5 shows that an LL block really writes zeros to both outputs.
    int zone = 5, datum = 5;
    ASSERT_TRUE(get_geo_comment(&ll, corners, cell, &scaling, &missing, &zone, &datum));
    EXPECT_EQ(zone, 0);
    EXPECT_EQ(datum, 0);

    // UTM: in metres with zone and datum outputs, else WGS 84 arc-seconds.
    pnm_comment utm;
    put_geo_comment(&utm, nullptr, 1, 32, 3, PNM_UNIT_METERS, 500000, 5000000, 500000, 5010000,
                    510000, 5010000, 510000, 5000000, 10, 10, PNM_UNIT_METERS, 0.1f, -9999);
    ASSERT_TRUE(get_geo_comment(&utm, corners, cell, &scaling, &missing, &zone, &datum));
    EXPECT_EQ(zone, 32);
    EXPECT_EQ(datum, 3);
    EXPECT_FLOAT_EQ(corners[0], 500000);
    EXPECT_FLOAT_EQ(corners[3], 5010000);
    EXPECT_FLOAT_EQ(cell[0], 10);
    ASSERT_TRUE(get_geo_comment(&utm, corners, cell, &scaling, &missing));
    float lat = 0, lon = 0;
    // This is the NE corner, at indices 4 and 5. utm_to_ll returns latitude first, while the
    // corner array holds longitude first.
    miniutm::utm_to_ll(510000.0f, 5010000.0f, 32, 3, &lat, &lon);
    EXPECT_FLOAT_EQ(corners[4], lon);
    EXPECT_FLOAT_EQ(corners[5], lat);
    EXPECT_NEAR(cell[1], 10 / 30.887, 0.01); // about 0.32 arc-seconds north

    // TEX: every corner half a cell inward.
    std::string tex = ll.text();
    tex.replace(tex.find("BOX"), 3, "TEX");
    pnm_comment texComment;
    texComment.append_text(tex.c_str());
    ASSERT_TRUE(get_geo_comment(&texComment, corners, cell, &scaling, &missing));
    // Half of the 3 arc-second cell is 1.5, added at the south and west edges and subtracted at
    // the north and east ones.
    const float inward[8] = {32401.5f, 180001.5f, 32401.5f, 183598.5f,
                             35998.5f, 183598.5f, 35998.5f, 180001.5f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(corners[i], inward[i], 1e-2) << i;
}

TEST(pnmbase, GeoBlocksThatAreRefused)
{
    pnm_comment good;
    put_geo_comment(&good, "x", 1, 32, 3, PNM_UNIT_METERS, 500000, 5000000, 500000, 5010000,
                    510000, 5010000, 510000, 5000000, 10, 10, PNM_UNIT_METERS, 1, 0);
    const std::string text = good.text();
    // Replaces the first match only. A pattern that is not found fails the test, so a change in
    // the writer's wording cannot leave a case unedited unnoticed.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            t.replace(at, from.size(), to);
        return t;
    };
    const std::string cases[] = {
        edited("meters\n NW", "arc-seconds\n NW"),           // UTM corner in an angular unit
        edited("coordinate zone=32", "coordinate zone=0"),    // UTM without a zone
        edited("coordinate zone=32", "coordinate zone=61"),
        edited("coordinate system=UTM", "coordinate system=XY"),
        edited(" BOX", " PNG"),
        edited("cell size=10/10 meters", "cell size=10/10 " + std::string(300, 'm')),
        edited("coordinate system=UTM", "coordinate system=" + std::string(2000, 'U')),
        edited("SE corner=510000", "SE corner=400000"),   // corners out of order
        edited(" missing value=0\n", ""),                     // eleven lines
        edited("vertical scaling=1 meters", "vertical scaling=1 arc-seconds"),
        edited("NW corner=500000", "NW corner=nan"),
        std::string(),
    };
    for (const std::string& t : cases)
    {
        pnm_comment c;
        c.append_text(t.c_str());
        // The sevens are markers: a refused block must leave corners and cell sizes untouched, in
        // metres and in arc-seconds alike.
        float corners[8] = {7, 7, 7, 7, 7, 7, 7, 7}, cell[2] = {7, 7}, s = 0;
        int missing = 0, zone = 0, datum = 0;
        EXPECT_FALSE(get_geo_comment(&c, corners, cell, &s, &missing)) << t;
        EXPECT_FALSE(get_geo_comment(&c, corners, cell, &s, &missing, &zone, &datum)) << t;
        EXPECT_EQ(corners[0], 7);
        EXPECT_EQ(cell[1], 7);
    }

    // A latitude beyond 90 degrees in an LL block.
    pnm_comment ll;
    put_geo_comment(&ll, "x", 0, 0, 0, PNM_UNIT_ARCSEC, 0, 0, 0, 100, 100, 100, 100, 0, 1, 1,
                    PNM_UNIT_METERS, 1, 0);
    std::string t = ll.text();
    // The first match is the NW corner's latitude. 400000 arc-seconds is about 111 degrees, past
    // the limit of 324000.
    t.replace(t.find("100.000000 arc"), 10, "400000.000");
    pnm_comment bad;
    bad.append_text(t.c_str());
    float corners[8], cell[2], s;
    int missing;
    EXPECT_FALSE(get_geo_comment(&bad, corners, cell, &s, &missing));

    // The writer's own argument checks are fatal reports.
    EXPECT_TRUE(RaisesFatal("pnmbase", [] {
        pnm_comment c;
        // The 2 after the description is neither 0 for LL nor 1 for UTM.
        put_geo_comment(&c, "x", 2, 0, 0, PNM_UNIT_ARCSEC, 0, 0, 0, 1, 1, 1, 1, 0, 1, 1, 2, 1, 0);
    }));
}
