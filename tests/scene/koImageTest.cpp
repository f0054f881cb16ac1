// SPDX-License-Identifier: MIT
// Images: DIB copies, pixel layout, reading each allowed format (plug-ins and GDAL), the refusal
// of names and formats outside the allow-list, GDAL's failure texts, world files, the image
// cache, and the overlapped tiled image.
#include "scene/koImage.h"
#include "scene/koOverlappedTiledImage.h"

#include "geodata/koDIB.h"

#include "ImageFixtures.h"
#include "support/FifoGuard.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <osg/observer_ptr>
#include <osgDB/Registry>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace
{
// Only the three-band form names its bands; the one- and two-band forms leave the interpretation
// empty, which the GDAL problem tests rely on. The sampler has 16 x 16 fixed inside it, so a test
// that changes width or height also replaces the sampler.
RasterSpec Quadrants(int bands = 3)
{
    RasterSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.bands = bands;
    spec.sample = [](int x, int y, int b) { return QuadrantSample(x, y, b, 16, 16); };
    if (bands == 3)
        spec.interpretation = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    return spec;
}

// Compares channel by channel, so a failure shows which one is off. y counts from the top row of
// the picture, and a tolerance of 0 asks for the exact colour.
void ExpectColor(const koImage& image, int x, int y, int r, int g, int b, int tolerance)
{
    RGBi c;
    image.GetPixel24(x, y, c);
    EXPECT_NEAR(c.r, r, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(c.g, g, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(c.b, b, tolerance) << "at " << x << "," << y;
}

// A 4 x 3 grey TIFF of one uncompressed square tile of the side, its 256 data bytes after the
// directory.
std::vector<unsigned char> OneTileTiff(uint32_t tileSide)
{
    // Little-endian byte order mark, the TIFF magic 42, then the offset of the first directory: 8,
    // directly after this header.
    std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Appends the low bytes of v, least significant first, to match the byte order declared in the
    // header. For example put(10, 2) appends 10, 0.
    auto put = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const uint16_t entries = 10;
    // Header, entry count, ten 12-byte entries and the closing 4-byte link: 8 + 2 + 120 + 4 = 134.
    // Adding or removing an entry moves the data, so the offset is derived from the count.
    const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    // Each row is tag, field type and value, in ascending tag order as TIFF requires. The last
    // entry stays at 256 bytes whatever the side, which is how a large tileSide comes to declare
    // far more than the file holds.
    const uint32_t tags[entries][3] = {{256, 3, 4},       {257, 3, 3},        {258, 3, 8},          {259, 3, 1},
                                       {262, 3, 1},       {277, 3, 1},        {322, 4, tileSide},   {323, 4, tileSide},
                                       {324, 4, dataOffset}, {325, 4, 256}};
    put(entries, 2);
    for (const auto& t : tags)
    {
        put(t[0], 2);
        put(t[1], 2);
        put(1, 4);
        // A value of type 3 takes two bytes and is padded with two more below, so that each entry
        // is 12 bytes long and dataOffset stays right.
        put(t[2], t[1] == 3 ? 2 : 4);
        if (t[1] == 3)
            put(0, 2);
    }
    // A zero link ends the chain of directories; these are the last 4 bytes counted in dataOffset.
    put(0, 4);
    // Byte i holds the value i, so with a side of 16 the pixel (x, y) reads y * 16 + x.
    for (int i = 0; i < 256; i++)
        b.push_back(static_cast<unsigned char>(i));
    return b;
}
} // namespace

TEST(koImage, CopiesDIBsOfEachDepth)
{
    for (int depth : {8, 24, 32})
    {
        SCOPED_TRACE(depth);
        koDIB dib;
        ASSERT_TRUE(dib.Allocate(3, 2, depth, depth == 8));
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
            {
                if (depth == 8)
                {
                    // Gives the six pixels different values (0, 10, 20 in row 0 and 1, 11, 21 in
                    // row 1), so swapped rows or columns would show.
                    dib.SetPixel8(x, y, static_cast<unsigned char>(10 * x + y));
                    continue;
                }
                // Used for 24-bit DIBs too; their alpha is not compared further down, only that of
                // the 32-bit ones.
                dib.SetPixel32(x, y, RGBiAlpha(short(10 * x), short(50 + y), short(100 + x + y), short(7 * x)));
            }
        // Images are reference counted: the test holds the reference that comes with new and gives
        // it up with Release, not delete.
        koImage* image = new koImage(dib);
        ASSERT_EQ(image->GetWidth(), 3);
        ASSERT_EQ(image->GetHeight(), 2);
        EXPECT_EQ(image->GetDepth(), depth);
        // Rows are packed without padding: 3, 9 and 12 bytes for the depths 8, 24 and 32.
        EXPECT_EQ(image->GetRowSize(), 3 * depth / 8);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
            {
                if (depth == 8)
                {
                    EXPECT_EQ(image->GetPixel8(x, y), dib.GetPixel8(x, y));
                }
                // Runs for the 8-bit image as well, so its grey must expand to the same colour as
                // the DIB's own.
                RGBi a, b;
                image->GetPixel24(x, y, a);
                dib.GetPixel24(x, y, b);
                EXPECT_EQ(a, b) << x << "," << y;
                if (depth == 32)
                {
                    RGBiAlpha p, q;
                    image->GetPixel32(x, y, p);
                    dib.GetPixel32(x, y, q);
                    EXPECT_EQ(p.a, q.a);
                }
            }
        image->Release();
    }
    // A 16-bit DIB has no colour layout to copy.
    koDIB odd;
    ASSERT_TRUE(odd.Allocate(2, 2, 16));
    // Starts from an empty image, because CopyFromDIB reports the failure as a return value, which
    // a constructor can't do.
    koImage* image = new koImage;
    EXPECT_FALSE(image->CopyFromDIB(odd));
    image->Release();
}

TEST(koImage, CreateAndBottomUpStorage)
{
    koImage* image = new koImage;
    // A depth of 16 and a zero width are both refused, and the same object can still be created
    // with valid values afterwards.
    EXPECT_FALSE(image->Create(4, 4, 16));
    EXPECT_FALSE(image->Create(0, 4, 24));
    ASSERT_TRUE(image->Create(5, 3, 24));
    // 5 pixels of 3 bytes, with no rounding up to a multiple of 4.
    EXPECT_EQ(image->GetRowSize(), 15);
    image->SetPixel24(1, 0, RGBi(1, 2, 3));
    // Bitmap row 0 is the top: the last storage row.
    const unsigned char* p = image->GetOsgImage()->data() + 2 * 15 + 3;
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 3);
    // Reads of another depth stay inside the pixel.
    RGBiAlpha rgba;
    // A 24-bit pixel has no alpha byte, so the read fills in 255, fully opaque.
    image->GetPixel32(1, 0, rgba);
    EXPECT_EQ(rgba.a, 255);

    // The switch changes only the format the texture is asked to have on the card: RGB5 for 24
    // bits and RGB5_A1 for 32, which keeps an alpha bit. Switching it off restores the full
    // format.
    image->Set16BitInternal(true);
    EXPECT_EQ(image->GetOsgImage()->getInternalTextureFormat(), GL_RGB5);
    image->Set16BitInternal(false);
    EXPECT_EQ(image->GetOsgImage()->getInternalTextureFormat(), GL_RGB);
    ASSERT_TRUE(image->Create(2, 2, 32));
    image->Set16BitInternal(true);
    EXPECT_EQ(image->GetOsgImage()->getInternalTextureFormat(), GL_RGB5_A1);
    // Grey images have no 16-bit variant here, so the switch leaves them as luminance.
    ASSERT_TRUE(image->Create(2, 2, 8));
    image->Set16BitInternal(true);
    EXPECT_EQ(image->GetOsgImage()->getInternalTextureFormat(), GL_LUMINANCE);
    image->Release();
}

TEST(koImage, ReadsEachAllowedFormat)
{
    TempFolder dir;
    struct Case
    {
        const char* file;
        const char* driver;
        // Largest difference allowed per channel. JPEG is lossy and gets 40; the other formats
        // must return the exact colours.
        int tolerance;
    };
    // The last two cases repeat GTiff with other letter cases and the long extension, so the check
    // of extensions has to ignore case and accept both spellings.
    const Case cases[] = {
        {"q.png", "PNG", 0}, {"q.jpg", "JPEG", 40}, {"q.bmp", "BMP", 0}, {"q.tif", "GTiff", 0},
        {"Q.TIF", "GTiff", 0}, {"q.Tiff", "GTiff", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        ASSERT_TRUE(WriteRaster(path, c.driver, Quadrants()));
        koImage* image = new koImage(path.c_str(), false);
        ASSERT_TRUE(image->HasData());
        EXPECT_EQ(image->GetFilename(), path.c_str());
        EXPECT_EQ(image->GetWidth(), 16);
        EXPECT_EQ(image->GetHeight(), 16);
        EXPECT_EQ(image->GetDepth(), 24);
        // The points 3 and 12 lie well inside the 8-pixel quadrants, away from the borders where
        // JPEG mixes neighbouring colours.
        ExpectColor(*image, 3, 3, 255, 0, 0, c.tolerance);
        ExpectColor(*image, 12, 3, 0, 255, 0, c.tolerance);
        ExpectColor(*image, 3, 12, 0, 0, 255, c.tolerance);
        ExpectColor(*image, 12, 12, 255, 255, 255, c.tolerance);
        image->Release();
    }

    // An 8-bit BMP with a colour table gives its colours; a grey one stays luminance.
    RasterSpec pal;
    pal.width = pal.height = 4;
    pal.bands = 1;
    // The sample is a palette index equal to the column, so column 1 shows the second palette
    // entry in every row.
    pal.sample = [](int x, int, int) { return x; };
    pal.palette = {{{200, 10, 20}}, {{30, 220, 40}}, {{50, 60, 230}}, {{70, 80, 90}}};
    ASSERT_TRUE(WriteRaster(dir / "pal.bmp", "BMP", pal));
    koImage* colors = new koImage((dir / "pal.bmp").c_str(), false);
    ASSERT_TRUE(colors->HasData());
    EXPECT_EQ(colors->GetDepth(), 24);
    ExpectColor(*colors, 1, 2, 30, 220, 40, 0);
    ExpectColor(*colors, 2, 0, 50, 60, 230, 0);
    colors->Release();
    // Same 4 x 4 size and single band, but without a palette the values are plain grey levels, and
    // the image is expected to keep 8 bits.
    RasterSpec greySpec = pal;
    greySpec.palette.clear();
    // The largest value is 60 * 3 + 3 = 183, so nothing overflows a byte. Pixel (3, 1) is 60 * 3 +
    // 1 = 181, the number checked for each grey file.
    greySpec.sample = [](int x, int y, int) { return 60 * x + y; };
    ASSERT_TRUE(WriteRaster(dir / "grey.jpg", "JPEG", greySpec));
    ASSERT_TRUE(WriteRaster(dir / "grey.bmp", "BMP", greySpec));
    for (const char* name : {"grey.jpg", "grey.bmp"})
    {
        SCOPED_TRACE(name);
        koImage* g = new koImage((dir / name).c_str(), false);
        ASSERT_TRUE(g->HasData());
        EXPECT_EQ(g->GetDepth(), 8);
        // The margin of 8 is there for the JPEG; the same check serves the BMP.
        EXPECT_NEAR(g->GetPixel8(3, 1), 181, 8);
        g->Release();
    }

    // A palette GIF is read through GDAL as its colours; a grey PNG stays luminance.
    ASSERT_TRUE(WriteRaster(dir / "pal.gif", "GIF", pal));
    koImage* gif = new koImage((dir / "pal.gif").c_str(), false);
    ASSERT_TRUE(gif->HasData());
    EXPECT_EQ(gif->GetDepth(), 24);
    ExpectColor(*gif, 1, 2, 30, 220, 40, 0);
    ExpectColor(*gif, 3, 0, 70, 80, 90, 0);
    gif->Release();
    ASSERT_TRUE(WriteRaster(dir / "grey.png", "PNG", greySpec));
    koImage* greyPng = new koImage((dir / "grey.png").c_str(), false);
    ASSERT_TRUE(greyPng->HasData());
    EXPECT_EQ(greyPng->GetDepth(), 8);
    EXPECT_EQ(greyPng->GetPixel8(3, 1), 181);
    greyPng->Release();

    // A grey PNG with alpha is held as RGBA.
    RasterSpec la;
    la.width = la.height = 4;
    la.bands = 2;
    // Band 0 is grey and band 1 a constant alpha of 200. Column 2 is 40 * 2 = 80, which must
    // appear in red and green alike once the grey is spread over the colour channels.
    la.sample = [](int x, int, int b) { return b == 0 ? 40 * x : 200; };
    la.interpretation = {GCI_GrayIndex, GCI_AlphaBand};
    const std::string laPath = dir / "la.png";
    ASSERT_TRUE(WriteRaster(laPath, "PNG", la));
    koImage* grey = new koImage(laPath.c_str(), false);
    ASSERT_TRUE(grey->HasData());
    EXPECT_EQ(grey->GetDepth(), 32);
    RGBiAlpha p;
    grey->GetPixel32(2, 1, p);
    EXPECT_EQ(p.r, 80);
    EXPECT_EQ(p.g, 80);
    EXPECT_EQ(p.a, 200);
    grey->Release();
}

TEST(koImage, RefusesNamesAndFormatsOutsideTheAllowList)
{
    // Plug-ins an earlier test of the process loaded (a model reader for "osgt") are not ours to judge.
    std::set<const osgDB::ReaderWriter*> loadedBefore;
    // Remembers the readers already registered, so that the check at the end looks only at those
    // added by this test.
    for (osgDB::ReaderWriter* rw : osgDB::Registry::instance()->getReaderWriterList())
        loadedBefore.insert(rw);
    TempFolder dir;
    const std::string png = dir / "q.png";
    ASSERT_TRUE(WriteRaster(png, "PNG", Quadrants()));
    // The same PNG under names whose extensions belong to other plug-ins.
    for (const char* other : {"q.lua", "q.png.gz", "q.curl", "q.osgt", "q.tifx", "q.tgz", "q"})
    {
        const std::string path = dir / other;
        // The content is a valid PNG under each name, so a refusal can only come from the name,
        // not from a failed decode.
        std::filesystem::copy_file(png, path);
    }
    struct Case
    {
        std::string path;
        const char* logged;
    };
    const Case cases[] = {
        {"http://example.invalid/q.png", "refused to read"},
        {"file:///" + png, "refused to read"},
        {"/vsicurl/http://example.invalid/q.tif", "refused to read"},
        {"/vsizip/" + dir / "a.zip/q.tif", "refused to read"},
        {dir / "q.lua", "not one of the readable image formats"},
        {dir / "q.png.gz", "not one of the readable image formats"},
        {dir / "q.curl", "not one of the readable image formats"},
        {dir / "q.osgt", "not one of the readable image formats"},
        {dir / "q.tifx", "not one of the readable image formats"},
        {dir / "q.tgz", "not one of the readable image formats"},
        {dir / "q", "not one of the readable image formats"},
        {dir / "missing.png", "  failed to read '"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // A new capture for each case, so that a message logged by one case can't satisfy the
        // check of the next.
        kotest::LogCapture log;
        koImage* image = new koImage;
        EXPECT_FALSE(image->Read(c.path.c_str(), false, nullptr));
        EXPECT_FALSE(image->HasData());
        // A refused read leaves the image empty with a width of 0, not half filled.
        EXPECT_EQ(image->GetWidth(), 0);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        image->Release();
    }
    // None of the script, shell or network plug-ins was loaded by the reads.
    for (osgDB::ReaderWriter* rw : osgDB::Registry::instance()->getReaderWriterList())
        for (const char* ext : {"lua", "tgz", "curl", "gz", "osgt", "zip"})
        {
            // The registry belongs to the whole process, so readers found before the reads are
            // passed over.
            if (!loadedBefore.count(rw))
            {
                EXPECT_FALSE(rw->acceptsExtension(ext)) << rw->className() << " for " << ext;
            }
        }
}

TEST(koImage, CorruptFilesFailWithoutHarm)
{
    TempFolder dir;
    // PNG stores its numbers with the high byte first and BMP with the low byte first, hence the
    // two helpers.
    auto u32be = [](unsigned v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto u32le = [](unsigned v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // The signature followed by the length, 13, and name of the header chunk; each case adds its
    // own width and height.
    const std::string pngHeader = std::string("\x89PNG\r\n\x1a\n", 8) + u32be(13) + "IHDR";
    // Builds a 54-byte header, 14 bytes of file header and 40 of image header, then just 30 bytes
    // of pixels whatever size is declared. A 64 x 64 image at 24 bits needs 64 * 192 = 12288
    // bytes, so the file falls far short.
    auto bmp = [&](unsigned w, unsigned h, int bits) {
        std::string b = "BM" + u32le(0) + u32le(0) + u32le(54) + u32le(40) + u32le(w) + u32le(h);
        b += std::string{1, 0, char(bits), 0};
        b += std::string(24, '\0');
        return b + std::string(30, '\0');
    };
    // The strings with embedded zero bytes give their length explicitly, since otherwise they
    // would end at the first zero. The huge sizes declare 100000 * 100000 * 3 = 30 billion bytes,
    // which also overflows a 32-bit product.
    const std::pair<const char*, std::string> files[] = {
        {"empty.png", ""},
        {"one.bmp", "B"},
        {"trunc.png", pngHeader + u32be(16) + u32be(16) + std::string("\x08\x02\0\0\0", 5)},
        {"huge.png", pngHeader + u32be(100000) + u32be(100000) + std::string("\x08\x02\0\0\0", 5) + "xxxx"},
        {"trunc.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01", 13)},
        {"garbage.jpg", std::string("\xff\xd8\xff\xdb", 4) + std::string(200, '\x7f')},
        {"huge.bmp", bmp(100000, 100000, 24)},
        {"short.bmp", bmp(64, 64, 24)},
        {"text.png", "not an image at all"},
    };
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.first);
        const std::string path = dir / f.first;
        WriteText(path, f.second);
        kotest::LogCapture log;
        // The constructor can't return a failure, so callers must ask HasData; the object stays
        // usable and still has to be released.
        koImage* image = new koImage(path.c_str(), true);
        EXPECT_FALSE(image->HasData());
        EXPECT_EQ(image->GetWidth(), 0);
        EXPECT_NE(log.Text().find("  failed to read '" + path + "'\n"), std::string::npos) << log.Text();
        image->Release();
        // The same file through the cache gives a null pointer and not an empty image.
        EXPECT_EQ(LoadCachedImage(path.c_str(), true, nullptr), nullptr);
    }
    // No failed read may leave an entry behind. The count covers the whole cache, so this also
    // expects tests that ran earlier to have emptied it.
    EXPECT_EQ(ImageCacheSize(), 0);
}

TEST(koImage, AFifoInPlaceOfAnImageIsNotWaitedOn)
{
    TempFolder dir;
    // Opening a FIFO for reading normally blocks until something opens it for writing, so a reader
    // that doesn't check the file type first would hang the test. The guard records whether that
    // happened.
    kotest::FifoGuard fifos;
    for (const char* name : {"f.png", "f.jpg", "f.bmp", "f.tif"})
    {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        ASSERT_TRUE(fifos.Make(path));
        kotest::LogCapture log;
        koImage* image = new koImage(path.c_str(), false);
        EXPECT_FALSE(image->HasData());
        // The refusal has to name the file type as the reason; a plain decode failure would not
        // pass.
        EXPECT_NE(log.Text().find(path + ": not a regular file"), std::string::npos) << log.Text();
        image->Release();
    }
    EXPECT_FALSE(fifos.Fired()) << "a reader waited on a FIFO";
}

TEST(koImage, GdalReaderProblems)
{
    TempFolder dir;
    struct Case
    {
        const char* name;
        RasterSpec spec;
        const char* logged;
    };
    RasterSpec twoBands = Quadrants(2);
    // One band, so that the band count is accepted and the data type is what stops the read.
    RasterSpec int16 = Quadrants(1);
    int16.type = GDT_Int16;
    RasterSpec fiveBands = Quadrants(1);
    // Raised from the one-band form, so no interpretation is set for any of the five bands.
    fiveBands.bands = 5;
    RasterSpec undefinedRgb = Quadrants(3);
    // Without an interpretation, and with a grey photometric option, the file has three bands but
    // none marked red, green or blue. The count passes and the search for the colours fails.
    undefinedRgb.interpretation.clear();
    undefinedRgb.creationOptions = {"PHOTOMETRIC=MINISBLACK"};
    const Case cases[] = {
        {"two.tif", twoBands, "Problem: Image has 2 bands (not 1, 3, or 4).\n"},
        {"five.tif", fiveBands, "Problem: Image has 5 bands (not 1, 3, or 4).\n"},
        {"int16.tif", int16, "Problem: Band is of type Int16, but we support type Byte.\n"},
        {"grey3.tif", undefinedRgb, "Problem: Couldn't find bands for Red, Green, Blue.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        ASSERT_TRUE(WriteRaster(path, "GTiff", c.spec));
        kotest::LogCapture log;
        koImage* image = new koImage;
        EXPECT_FALSE(image->Read(path.c_str(), false, nullptr));
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        image->Release();
    }
    kotest::LogCapture log;
    koImage* image = new koImage;
    // Calls the GDAL path directly, past the checks that Read makes on a name, to reach GDAL's own
    // failure to open.
    EXPECT_FALSE(image->ReadTIF((dir / "none.tif").c_str(), nullptr));
    EXPECT_NE(log.Text().find("Problem: Couldn't open that file.\n"), std::string::npos);
    image->Release();
}

TEST(koImage, GdalPaletteGreyAndPartialBlocks)
{
    TempFolder dir;
    // Palette: indices 0..3 cycle across; index 5 lies beyond the 4-entry table and reads black.
    RasterSpec palette = Quadrants(1);
    palette.width = 6;
    palette.height = 2;
    // Columns 4 and 5 both hold index 5, one past the last valid index 3 by two, so the lookup has
    // to check its range.
    palette.sample = [](int x, int, int) { return x < 4 ? x : 5; };
    palette.palette = {{{10, 20, 30}}, {{40, 50, 60}}, {{70, 80, 90}}, {{100, 110, 120}}};
    const std::string palPath = dir / "pal.tif";
    ASSERT_TRUE(WriteRaster(palPath, "GTiff", palette));
    koImage* pal = new koImage;
    ASSERT_TRUE(pal->Read(palPath.c_str(), false, nullptr));
    EXPECT_EQ(pal->GetDepth(), 24);
    ExpectColor(*pal, 0, 1, 10, 20, 30, 0);
    ExpectColor(*pal, 3, 0, 100, 110, 120, 0);
    ExpectColor(*pal, 5, 0, 0, 0, 0, 0);
    pal->Release();

    // Grey, 40 x 37 pixels in tiles of 16 x 16: the right and bottom blocks are partial.
    RasterSpec grey = Quadrants(1);
    grey.width = 40;
    grey.height = 37;
    // The mask keeps the sum within a byte: the far corner (39, 36) gives 195 + 108 = 303, stored
    // as 47.
    grey.sample = [](int x, int y, int) { return (x * 5 + y * 3) & 255; };
    grey.creationOptions = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"};
    const std::string greyPath = dir / "grey.tif";
    ASSERT_TRUE(WriteRaster(greyPath, "GTiff", grey));
    int calls = 0;
    // The callback captures nothing, so it can't see the local count directly. A static pointer
    // needs no capture and leads it there.
    static int* counter = nullptr;
    counter = &calls;
    koImage* image = new koImage;
    // Returning false lets the read go on: the call succeeds and the callback is reached again for
    // the later block rows.
    ASSERT_TRUE(image->ReadTIF(greyPath.c_str(), [](int) {
        ++*counter;
        return false;
    }));
    // 37 rows in blocks of 16 make three block rows, the last with only 5 rows of image.
    EXPECT_EQ(calls, 3); // one per block row
    EXPECT_EQ(image->GetDepth(), 8);
    // Mismatches are counted and checked once, so a broken read gives one failure and not up to 40
    // * 37 = 1480 of them.
    int wrong = 0;
    for (int y = 0; y < 37; y++)
        for (int x = 0; x < 40; x++)
            wrong += image->GetPixel8(x, y) != ((x * 5 + y * 3) & 255);
    EXPECT_EQ(wrong, 0);
    image->Release();
}

TEST(koImage, ExtentsFromGeotransformOrWorldFile)
{
    TempFolder dir;
    // A PNG with a world file: C, F locate the centre of the upper-left pixel.
    const std::string png = dir / "w.png";
    ASSERT_TRUE(WriteRaster(png, "PNG", Quadrants()));
    // Pixels are 2 wide and 3 high. Half a pixel out from the centre gives left = 1001 - 1 = 1000
    // and top = 5001.5 + 1.5 = 5003; 16 pixels further, right = 1000 + 32 = 1032 and bottom = 5003
    // - 48 = 4955.
    WriteText(dir / "w.pgw", "2.0\n0.0\n0.0\n-3.0\n1001.0\n5001.5\n");
    koImage* image = new koImage(png.c_str(), false);
    ASSERT_TRUE(image->HasData());
    // A reference into the image, valid only until the Release below.
    const DRect2& e = image->GetExtents();
    EXPECT_DOUBLE_EQ(e.left, 1000.0);
    EXPECT_DOUBLE_EQ(e.top, 5003.0);
    EXPECT_DOUBLE_EQ(e.right, 1032.0);
    EXPECT_DOUBLE_EQ(e.bottom, 4955.0);
    image->Release();

    // A GeoTIFF with a geotransform and projection; its world file is not used.
    RasterSpec spec = Quadrants();
    spec.geoTransform = true;
    // In GDAL's order: left, pixel width, rotation, top, rotation, pixel height. Here the origin
    // is the corner of the pixel, not its centre, so right is 500000 + 16 * 10 = 500160 with no
    // half-pixel shift.
    const double t[6] = {500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0};
    std::copy(t, t + 6, spec.transform);
    spec.creationOptions = {"PROFILE=GeoTIFF"};
    const std::string tif = dir / "g.tif";
    ASSERT_TRUE(WriteRaster(tif, "GTiff", spec));
    {
        // Reopens the file for update to add the projection. Closing it writes the change out, so
        // that must happen before koImage opens the file.
        GDALDataset* ds = GDALDataset::FromHandle(GDALOpen(tif.c_str(), GA_Update));
        ASSERT_NE(ds, nullptr);
        OGRSpatialReference utm;
        utm.importFromEPSG(32633);
        ds->SetSpatialRef(&utm);
        GDALClose(GDALDataset::ToHandle(ds));
    }
    // If this file were used, left would come out as 0 - 0.5 = -0.5, so the expected values prove
    // that the geotransform wins.
    WriteText(dir / "g.tfw", "1.0\n0.0\n0.0\n-1.0\n0.0\n0.0\n");
    image = new koImage(tif.c_str(), false);
    ASSERT_TRUE(image->HasData());
    EXPECT_DOUBLE_EQ(image->GetExtents().left, 500000.0);
    EXPECT_DOUBLE_EQ(image->GetExtents().right, 500160.0);
    EXPECT_DOUBLE_EQ(image->GetExtents().top, 4000000.0);
    EXPECT_DOUBLE_EQ(image->GetExtents().bottom, 3999840.0);
    EXPECT_EQ(image->GetProjection().UTMZone(), 33);
    image->Release();
}

TEST(koImageCache, SharesOneImagePerName)
{
    TempFolder dir;
    const std::string path = dir / "c.png";
    ASSERT_TRUE(WriteRaster(path, "PNG", Quadrants()));
    // Starts from an empty cache, so that the sizes and reference counts below are exact.
    ClearImageCache();

    koImage* first = LoadCachedImage(path.c_str(), true, nullptr);
    ASSERT_NE(first, nullptr);
    koImage* second = LoadCachedImage(path.c_str(), true, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->referenceCount(), 3); // the cache's and one per caller
    EXPECT_EQ(ImageCacheSize(), 1);

    // A failed read caches nothing, so a later call tries again.
    EXPECT_EQ(LoadCachedImage((dir / "later.png").c_str(), true, nullptr), nullptr);
    EXPECT_EQ(ImageCacheSize(), 1);
    ASSERT_TRUE(WriteRaster(dir / "later.png", "PNG", Quadrants()));
    koImage* later = LoadCachedImage((dir / "later.png").c_str(), true, nullptr);
    ASSERT_NE(later, nullptr);
    // Gives up the caller's reference; from here the cache alone keeps this image alive.
    later->Release();

    // Clearing drops the cache's references: held images survive, the next call reads again.
    osg::observer_ptr<koImage> held(first);
    // Observer pointers hold no reference, so they show when an image is deleted without keeping
    // it alive themselves.
    osg::observer_ptr<koImage> dropped(later);
    kotest::LogCapture log;
    ClearImageCache();
    EXPECT_EQ(log.Text(), "Clearing image cache\n");
    EXPECT_TRUE(held.valid());
    EXPECT_FALSE(dropped.valid());
    // One fewer than before: the two callers' references remain and the cache's is gone.
    EXPECT_EQ(first->referenceCount(), 2);
    koImage* third = LoadCachedImage(path.c_str(), true, nullptr);
    ASSERT_NE(third, nullptr);
    // The first image is still alive, so its address can't have been reused and a different
    // pointer means a new read.
    EXPECT_NE(third, first);
    third->Release();
    // Each call of LoadCachedImage gave its caller a reference, so the same image is released
    // twice, once per pointer, and is deleted by the second.
    first->Release();
    second->Release();
    EXPECT_FALSE(held.valid());
    // Drops the cache's reference to the image read again, and leaves the cache empty for other
    // tests.
    ClearImageCache();
}

TEST(koOverlappedTiledImage, FillsTilesWithSharedEdges)
{
    TempFolder dir;
    struct Case
    {
        int tileSize;
        int depth;
    };
    const Case cases[] = {{5, 8}, {5, 24}, {6, 32}, {257, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tileSize * 100 + c.depth);
        // Four tiles per side share their edge columns, so each adds tileSize - 1 pixels, plus one
        // for the last edge: 4 * 4 + 1 = 17 for a tile size of 5, and 1025 for 257.
        const int side = 4 * c.tileSize - 3;
        RasterSpec spec;
        spec.width = spec.height = side;
        spec.bands = c.depth / 8;
        // Bands differ by 50, so blue (band 2) is offset by 100 and alpha (band 3) by 150, as
        // checked below. Steps of 7 and 13 make a shift by a row or column visible.
        spec.sample = [](int x, int y, int b) { return (x * 7 + y * 13 + b * 50) & 255; };
        const std::string path = dir / ("t" + std::to_string(c.tileSize) + "_" + std::to_string(c.depth) + ".tif");
        ASSERT_TRUE(WriteRaster(path, "GTiff", spec));

        koOverlappedTiledImage tiled;
        // Create fixes the tile size and depth, and Load then needs a raster that matches them.
        ASSERT_TRUE(tiled.Create(c.tileSize, c.depth));
        ASSERT_TRUE(tiled.Load(path.c_str(), nullptr));
        EXPECT_EQ(tiled.GetWidth(), side);
        EXPECT_EQ(tiled.GetDepth(), c.depth);
        int wrong = 0;
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
            {
                RGBiAlpha p;
                tiled.GetPixel32(x, y, p);
                const int expect = (x * 7 + y * 13) & 255;
                wrong += p.r != expect;
                if (c.depth >= 24)
                    wrong += p.b != ((x * 7 + y * 13 + 100) & 255);
                if (c.depth == 32)
                    wrong += p.a != ((x * 7 + y * 13 + 150) & 255);
            }
        EXPECT_EQ(wrong, 0);
        // Neighbouring tiles hold the shared column.
        const int s = c.tileSize - 1;
        // With a tile size of 5, column 4 of the first tile and column 0 of the second are both
        // raster column 4.
        EXPECT_EQ(tiled.GetImageTile(0, 0)->GetPixel8(s, 2), tiled.GetImageTile(1, 0)->GetPixel8(0, 2));
        tiled.ReleaseTiles();
        tiled.ReleaseTiles(); // the tiles are forgotten: a second release does nothing
    }
}

TEST(koOverlappedTiledImage, RefusesRastersThatDoNotFit)
{
    TempFolder dir;
    koOverlappedTiledImage tiled;
    // Refuses a depth without a colour layout, and a tile size of 1, where shared edges would
    // leave each tile no pixels of its own.
    EXPECT_FALSE(tiled.Create(5, 16));
    EXPECT_FALSE(tiled.Create(1, 8));
    ASSERT_TRUE(tiled.Create(5, 24));

    RasterSpec small;
    small.width = small.height = 16; // 17 needed
    ASSERT_TRUE(WriteRaster(dir / "small.tif", "GTiff", small));
    RasterSpec grey;
    grey.width = grey.height = 17;
    grey.bands = 1;
    ASSERT_TRUE(WriteRaster(dir / "grey.tif", "GTiff", grey));
    kotest::LogCapture log;
    // The same object takes four refusals in turn: too small, wrong band count, missing file, and
    // a GDAL network path.
    EXPECT_FALSE(tiled.Load((dir / "small.tif").c_str(), nullptr));
    EXPECT_FALSE(tiled.Load((dir / "grey.tif").c_str(), nullptr));
    EXPECT_FALSE(tiled.Load((dir / "none.tif").c_str(), nullptr));
    EXPECT_FALSE(tiled.Load("/vsicurl/http://example.invalid/x.tif", nullptr));
    EXPECT_NE(log.Text().find("can't fill"), std::string::npos);

    // The probe reports size and depth without loading tiles; one byte band counts as 8 bits.
    int w = 0, h = 0, d = 0;
    EXPECT_TRUE(ProbeRasterFile((dir / "grey.tif").c_str(), w, h, d));
    EXPECT_EQ(w, 17);
    EXPECT_EQ(h, 17);
    EXPECT_EQ(d, 8);
    EXPECT_FALSE(ProbeRasterFile((dir / "none.tif").c_str(), w, h, d));
}

// GDAL reads a raster in whole blocks: a tile far larger than its image and its file is
// refused before GDAL would ask for the block's memory (2^40 bytes here); a tile the file holds
// reads.
TEST(koImage, BlocksBeyondTheFileAreRefused)
{
    TempFolder dir;
    const struct
    {
        const char* file;
        uint32_t tileSide;
        bool reads;
    } cases[] = {{"fits.tif", 16, true}, {"huge-tile.tif", 1u << 20, false}};
    // A side of 16 needs 16 * 16 = 256 bytes, which is just what the file holds after its
    // directory.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        const std::vector<unsigned char> bytes = OneTileTiff(c.tileSide);
        FILE* fp = std::fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
        // Closed before the read, since buffered bytes might otherwise not be in the file yet.
        std::fclose(fp);
        kotest::LogCapture log;
        koImage* image = new koImage;
        EXPECT_EQ(image->Read(path.c_str(), false, nullptr), c.reads) << log.Text();
        // Both sides are compared as truth values: the message must appear when the read is
        // refused and must be absent when it succeeds.
        EXPECT_EQ(log.Text().find("are more than its file can hold") != std::string::npos, !c.reads) << log.Text();
        if (c.reads)
        {
            EXPECT_EQ(image->GetWidth(), 4);
            EXPECT_EQ(image->GetPixel8(3, 2), 2 * 16 + 3);
        }
        image->Release();
    }
}

// A raster that declares more pixels than its file can give is refused before its pixels are
// allocated: uncompressed, its file must hold every byte; compressed, a bounded ratio.
TEST(koImage, DeclaredSizeBeyondTheFileIsRefused)
{
    TempFolder dir;
    struct Case
    {
        const char* file;
        std::vector<std::string> options;
        bool reads;
    };
    const int side = 12000; // 12000 x 12000 RGB: 432 MB if it were believed
    // SPARSE_OK lets GDAL leave out blocks that were never written, so the files stay tiny while
    // declaring the full size. One case is uncompressed and the other compressed, to reach both
    // limits.
    const Case cases[] = {
        {"sparse.tif", {"SPARSE_OK=TRUE", "TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512"}, false},
        {"deflate.tif",
         {"SPARSE_OK=TRUE", "TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE"}, false},
    };
    // The drivers must be registered first, or the lookup by name finds nothing.
    GdalSetup::EnsureRasterDrivers();
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    ASSERT_NE(gtiff, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // These pointers lead into the strings of c.options, which outlive the Create call; the
        // null added at the end marks the end of the list for GDAL.
        std::vector<const char*> options;
        for (const std::string& o : c.options)
            options.push_back(o.c_str());
        options.push_back(nullptr);
        const std::string path = dir / c.file;
        GDALDataset* ds = gtiff->Create(path.c_str(), side, side, 3, GDT_Byte, const_cast<char**>(options.data()));
        ASSERT_NE(ds, nullptr);
        // No pixel has been written, so closing stores the header and directory without image
        // data.
        GDALClose(ds);
        kotest::LogCapture log;
        koImage* image = new koImage;
        EXPECT_EQ(image->Read(path.c_str(), false, nullptr), c.reads);
        EXPECT_NE(log.Text().find("is more than its file can hold"), std::string::npos) << log.Text();
        image->Release();
    }
    // A plain image whose file holds what it declares, and a compressed one of one colour.
    RasterSpec plain = Quadrants();
    plain.width = plain.height = 300;
    // Each band has a single value (0, 40, 80), so the 300 * 300 * 3 = 270000 bytes shrink greatly
    // under DEFLATE. The packed file shows that the ratio limit still lets real, highly
    // compressible images through.
    plain.sample = [](int, int, int b) { return 40 * b; };
    ASSERT_TRUE(WriteRaster(dir / "plain.tif", "GTiff", plain));
    RasterSpec packed = plain;
    packed.creationOptions = {"COMPRESS=DEFLATE"};
    ASSERT_TRUE(WriteRaster(dir / "packed.tif", "GTiff", packed));
    for (const char* name : {"plain.tif", "packed.tif"})
    {
        SCOPED_TRACE(name);
        koImage* image = new koImage((dir / name).c_str(), false);
        EXPECT_TRUE(image->HasData());
        image->Release();
    }
}
