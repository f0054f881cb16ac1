// Bitmaps: the DIB layout and its three readers on fixtures written here (BMP by hand, JPEG
// and PNG through their libraries), bad files of every kind, pixel scaling, the clipped copy
// and the overlapped tiled bitmap.
#include "geodata/koDIB.h"
#include "geodata/koOverlappedTiledBitmap.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using xmltest::TempPath;

// Returns nothing because ASSERT macros can only be used in functions without a result.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    // data() of an empty vector may be null, so nothing is passed to fwrite then and the file is
    // left empty.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

// Returns an empty vector when the file cannot be opened; the broken image test checks the size
// before it cuts the bytes up.
std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::vector<unsigned char> bytes;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return bytes;
    // An int, so that the byte 255 stays different from EOF.
    int c;
    while ((c = std::fgetc(fp)) != EOF)
        bytes.push_back((unsigned char)c);
    std::fclose(fp);
    return bytes;
}

// Low byte first, as BMP stores its numbers. Unlike Put32 it does not extend the vector, so both
// bytes must already exist.
void Put16(std::vector<unsigned char>& v, size_t at, uint32_t x)
{
    v[at] = (unsigned char)x;
    v[at + 1] = (unsigned char)(x >> 8);
}

void Put32(std::vector<unsigned char>& v, size_t at, uint32_t x)
{
    if (v.size() < at + 4)
        v.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        v[at + i] = (unsigned char)(x >> (8 * i));
}

// A BMP file: headers, colourCount table entries, rows bottom-up as given (already padded).
std::vector<unsigned char> MakeBmp(int width, int height, int bits, uint32_t colourCount, uint32_t tableEntries,
                                   const std::vector<unsigned char>& pixels, uint32_t imageSizeField = 0)
{
    // 14 bytes of file header and 40 of info header, then 4 bytes per table entry. All start at
    // zero, which also leaves the compression field at 0, meaning none.
    std::vector<unsigned char> v(54 + tableEntries * 4);
    v[0] = 'B';
    v[1] = 'M';
    // Where the pixels start: 54 without a table, 54 + 1024 = 1078 with 256 entries.
    Put32(v, 10, 54 + tableEntries * 4);
    Put32(v, 14, 40);
    Put32(v, 18, (uint32_t)width);
    // A positive height means that the bottom row comes first in the file; a negative one, made by
    // the top-down case, means the top row.
    Put32(v, 22, (uint32_t)height);
    Put16(v, 26, 1);
    Put16(v, 28, (uint32_t)bits);
    Put32(v, 34, imageSizeField);
    // Given apart from the number of entries written, since a count of 0 stands for a full table
    // of 256 at 8 bits.
    Put32(v, 46, colourCount);
    for (uint32_t i = 0; i < tableEntries; ++i)
    {
        // Red, green and blue all differ for an entry, so swapped channels show: entry 255 is red
        // 127, green 0, blue 255.
        v[54 + i * 4 + 0] = (unsigned char)(i);       // blue
        v[54 + i * 4 + 1] = (unsigned char)(255 - i); // green
        v[54 + i * 4 + 2] = (unsigned char)(i / 2);   // red
    }
    v.insert(v.end(), pixels.begin(), pixels.end());
    // Set last, once the pixels are in and the full size is known.
    Put32(v, 2, (uint32_t)v.size());
    return v;
}

// The 24-bit 3 x 2 image used below: pixel (x, y) has r = 10x + y, g = 100 + y, b = 200 + x.
std::vector<unsigned char> Bmp24Pixels()
{
    std::vector<unsigned char> rows;
    for (int fileRow = 0; fileRow < 2; ++fileRow)
    {
        const int y = 1 - fileRow; // bottom-up
        for (int x = 0; x < 3; ++x)
        {
            // BMP stores blue, green, red in that order.
            rows.push_back((unsigned char)(200 + x));
            rows.push_back((unsigned char)(100 + y));
            rows.push_back((unsigned char)(10 * x + y));
        }
        rows.insert(rows.end(), 3, 0); // 9 bytes padded to 12
    }
    return rows;
}

// Grey images have rows of one value, 40 + 20 * y; colour images are (200, 50, 128) everywhere.
// Such even areas survive the lossy compression nearly unchanged, so the tests can compare within
// 3.
void WriteJpeg(const std::string& path, int width, int height, int components)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    jpeg_stdio_dest(&c, fp);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    // Two components have no standard colour space, so they are marked unknown and stored as they
    // are.
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_UNKNOWN;
    // Picks its settings from the input colour space, so that has to be set before this call.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(width * components);
    // jpeg_write_scanlines moves next_scanline on, which is what ends the loop.
    while (c.next_scanline < c.image_height)
    {
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < components; ++k)
                row[x * components + k] =
                    (unsigned char)(components == 1 ? 40 + 20 * (int)c.next_scanline : (k == 0 ? 200 : k == 1 ? 50 : 128));
        JSAMPROW r[1] = {row.data()};
        jpeg_write_scanlines(&c, r, 1);
    }
    // Writes out what is still buffered, so it must come before the object is destroyed and the
    // file closed.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(fp);
}

// A PNG of the given colour type and depth; sample(x, y, channel) gives each sample.
template <typename Sample>
void WritePng(const std::string& path, int width, int height, int colorType, int depth, int channels, Sample sample,
              const std::vector<png_color>& palette = {}, const std::vector<png_byte>& trns = {})
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    // Null handlers select libpng's own error handling.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, width, height, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency have to be set before png_write_info, which writes them ahead of
    // the pixel data.
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), (int)palette.size());
    if (!trns.empty())
        png_set_tRNS(png, info, trns.data(), (int)trns.size(), nullptr);
    png_write_info(png, info);
    // Depths below 8 also get one byte per sample here. That is more than a packed row needs, and
    // libpng reads just the packed bytes at its start.
    const int bytesPerSample = depth == 16 ? 2 : 1;
    std::vector<unsigned char> row(width * channels * bytesPerSample);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k)
            {
                int v = sample(x, y, k);
                if (depth == 16)
                {
                    // PNG stores 16-bit samples high byte first.
                    row[(x * channels + k) * 2] = (unsigned char)(v >> 8);
                    row[(x * channels + k) * 2 + 1] = (unsigned char)v;
                }
                else
                    row[x * channels + k] = (unsigned char)v;
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

int g_progressCalls = 0;
// Counts the calls and returns false, with which the loads in these tests run to their end.
bool CountProgress(int)
{
    ++g_progressCalls;
    return false;
}
} // namespace

TEST(koDIB, AllocateLayoutAndGreyTable)
{
    koDIB dib;
    ASSERT_TRUE(dib.Allocate(3, 2, 24));
    // Rows are padded to a multiple of 4 bytes: 3 * 3 = 9 becomes 12, and below 5 becomes 8.
    EXPECT_EQ(dib.GetStride(), 12);
    EXPECT_EQ(dib.GetDepth(), 24);
    koDIB grey;
    ASSERT_TRUE(grey.Allocate(5, 1, 8, true));
    EXPECT_EQ(grey.GetStride(), 8);
    // The last argument of Allocate asked for the grey table, so index 77 reads back as the colour
    // (77, 77, 77).
    grey.SetPixel8(4, 0, 77);
    RGBi c;
    grey.GetPixel24(4, 0, c);
    EXPECT_EQ(c, RGBi(77, 77, 77));
    // Sizes that make no sense are refused, never wrapped.
    EXPECT_FALSE(dib.Allocate(0, 10, 24));
    EXPECT_FALSE(dib.Allocate(-5, 10, 24));
    // 100000 * 100000 * 4 is 4 * 10^10 bytes, more than 32 bits can hold; a wrapped product could
    // look like a small size.
    EXPECT_FALSE(dib.Allocate(100000, 100000, 32));
    EXPECT_FALSE(dib.Allocate(4, 4, 12));
}

TEST(koDIB, Bmp24RowsAndColumns)
{
    const std::string path = TempPath("rgb24.bmp");
    WriteBytes(path, MakeBmp(3, 2, 24, 0, 0, Bmp24Pixels()));
    // The pixels must come out the same with and without a progress callback.
    for (ProgressCallback progress : {(ProgressCallback) nullptr, &CountProgress})
    {
        g_progressCalls = 0;
        koDIB dib;
        ASSERT_TRUE(dib.LoadFromFile(path.c_str(), progress));
        EXPECT_EQ(dib.GetWidth(), 3);
        EXPECT_EQ(dib.GetHeight(), 2);
        EXPECT_EQ(dib.GetStride(), 12);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
            {
                RGBi c;
                dib.GetPixel24(x, y, c);
                EXPECT_EQ(c, RGBi(10 * x + y, 100 + y, 200 + x)) << x << "," << y;
            }
        // One call per row, so 2 for this image.
        EXPECT_EQ(g_progressCalls, progress ? 2 : 0);
    }
}

TEST(koDIB, Bmp8WithShortAndDefaultTables)
{
    // Colour count 0: a 256-entry table follows the header.
    std::vector<unsigned char> pixels = {0, 7, 255, 0}; // one row of 3 indices, padded to 4
    const std::string full = TempPath("pal256.bmp");
    // The colour count field is 0 while 256 entries are really written.
    WriteBytes(full, MakeBmp(3, 1, 8, 0, 256, pixels));
    koDIB dib;
    ASSERT_TRUE(dib.LoadFromBMP(full.c_str(), nullptr));
    EXPECT_EQ(dib.GetPixel8(1, 0), 7);
    RGBi c;
    dib.GetPixel24(2, 0, c);
    // Index 255 has blue 255, green 255 - 255 = 0 and red 255 / 2 = 127.
    EXPECT_EQ(c, RGBi(127, 0, 255));

    // A table of 4 entries: indices beyond it read the zero padding, not memory past the block.
    const std::string small = TempPath("pal4.bmp");
    WriteBytes(small, MakeBmp(3, 1, 8, 4, 4, pixels));
    koDIB dib4;
    ASSERT_TRUE(dib4.LoadFromBMP(small.c_str(), nullptr));
    dib4.GetPixel24(2, 0, c);
    // Index 255 lies beyond the 4 entries of the file and reads as black.
    EXPECT_EQ(c, RGBi(0, 0, 0));
    dib4.GetPixel24(0, 0, c);
    EXPECT_EQ(c, RGBi(0, 255, 0));
}

TEST(koDIB, BadBmpFilesFail)
{
    // Each case below changes one thing in this file, so a refusal can be traced to that one
    // field. The file is 54 + 2 * 12 = 78 bytes long.
    const std::vector<unsigned char> good = MakeBmp(3, 2, 24, 0, 0, Bmp24Pixels());
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"one byte", {'B'}});
    // 30 bytes end in the middle of the info header, just before the compression field.
    cases.push_back({"header cut", std::vector<unsigned char>(good.begin(), good.begin() + 30)});
    // The byte that is cut off is only row padding, but a file shorter than its rows is refused
    // all the same.
    cases.push_back({"pixels cut", std::vector<unsigned char>(good.begin(), good.end() - 1)});
    {
        auto v = good;
        // Offset 28 is the bit count; 12 is not a depth that BMP knows.
        Put16(v, 28, 12);
        cases.push_back({"bit count 12", v});
    }
    {
        auto v = good;
        // Offset 30 is the compression field, where 1 stands for run-length coding of 8-bit
        // pixels.
        Put32(v, 30, 1);
        cases.push_back({"RLE compression", v});
    }
    {
        auto v = good;
        // Three bytes for each of 2^31 - 1 pixels overflow an int when the row size is computed.
        Put32(v, 18, 0x7fffffff);
        cases.push_back({"huge width", v});
    }
    {
        auto v = good;
        Put32(v, 22, 0);
        cases.push_back({"height 0", v});
    }
    {
        auto v = good;
        Put32(v, 22, (uint32_t)-2);
        cases.push_back({"top-down", v});
    }
    {
        auto v = good;
        // 60000 bytes * 20000 rows is 1.2 * 10^9, which still fits an int. The refusal must
        // therefore come from comparing with the 78 bytes of the file or from a limit on size.
        Put32(v, 18, 20000);
        Put32(v, 22, 20000);
        cases.push_back({"size beyond the file", v});
    }
    {
        auto v = good;
        // The rows need 2 * 12 = 24 bytes; a block made from the field's 16 would be too short for
        // them.
        Put32(v, 34, 16); // image size smaller than the rows: the block still holds every row
        cases.push_back({"small image size field", v});
    }
    {
        auto v = good;
        // Adding the 24 bytes of pixels to this offset goes past the largest int, so the sum could
        // turn negative in a careless check.
        Put32(v, 10, 0x7ffffff0);
        cases.push_back({"pixel offset past the end", v});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("bad.bmp");
        WriteBytes(path, c.bytes);
        koDIB dib;
        // The one case that has to load: the size is taken from width, height and depth. Pixel (2,
        // 0) lies in the last row of the file and is read to show that this row is there.
        if (std::string(c.name) == "small image size field")
        {
            ASSERT_TRUE(dib.LoadFromFile(path.c_str()));
            RGBi px;
            dib.GetPixel24(2, 0, px);
            EXPECT_EQ(px, RGBi(20, 100, 202));
        }
        else
            EXPECT_FALSE(dib.LoadFromFile(path.c_str()));
    }
}

TEST(koDIB, JpegGreyAndColour)
{
    const std::string greyPath = TempPath("grey.jpg");
    WriteJpeg(greyPath, 8, 4, 1);
    koDIB grey;
    ASSERT_TRUE(grey.LoadFromFile(greyPath.c_str()));
    EXPECT_EQ(grey.GetDepth(), 8);
    EXPECT_EQ(grey.GetWidth(), 8);
    RGBi c;
    grey.GetPixel24(3, 2, c);
    // Row 2 was written as 40 + 20 * 2 = 80; JPEG is lossy, hence the margin.
    EXPECT_NEAR(c.r, 80, 3);
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.g, c.b);

    const std::string rgbPath = TempPath("rgb.jpg");
    WriteJpeg(rgbPath, 8, 4, 3);
    koDIB rgb;
    g_progressCalls = 0;
    ASSERT_TRUE(rgb.LoadFromJPEG(rgbPath.c_str(), &CountProgress));
    EXPECT_EQ(rgb.GetDepth(), 24);
    // One call for each of the 4 rows.
    EXPECT_EQ(g_progressCalls, 4);
    rgb.GetPixel24(5, 3, c);
    EXPECT_NEAR(c.r, 200, 3);
    EXPECT_NEAR(c.g, 50, 3);
    EXPECT_NEAR(c.b, 128, 3);

    // Two components cannot be taken three bytes at a time: refused.
    const std::string twoPath = TempPath("two.jpg");
    WriteJpeg(twoPath, 8, 4, 2);
    koDIB two;
    EXPECT_FALSE(two.LoadFromFile(twoPath.c_str()));
}

TEST(koDIB, PngKinds)
{
    koDIB dib;
    RGBi c;
    RGBiAlpha a;

    const std::string grey = TempPath("grey.png");
    WritePng(grey, 4, 3, PNG_COLOR_TYPE_GRAY, 8, 1, [](int x, int y, int) { return 10 * x + y; });
    ASSERT_TRUE(dib.LoadFromFile(grey.c_str()));
    EXPECT_EQ(dib.GetDepth(), 8); // grey stays 8-bit, with the grey table
    // 10 * 3 + 2 = 32, from the sample function above.
    EXPECT_EQ(dib.GetPixel8(3, 2), 32);
    dib.GetPixel24(3, 2, c);
    EXPECT_EQ(c, RGBi(32, 32, 32));

    const std::string rgba = TempPath("rgba.png");
    // Channel 3 is the alpha, 50 + x, and the others are 60 * k + y. Pixel (2, 1) is thus (1, 61,
    // 121) with alpha 52, and a swapped channel or a lost alpha shows.
    WritePng(rgba, 4, 3, PNG_COLOR_TYPE_RGBA, 8, 4, [](int x, int y, int k) { return k == 3 ? 50 + x : 60 * k + y; });
    koDIB d2;
    ASSERT_TRUE(d2.LoadFromPNG(rgba.c_str(), &CountProgress));
    EXPECT_EQ(d2.GetDepth(), 32);
    d2.GetPixel32(2, 1, a);
    EXPECT_EQ(a.r, 1);
    EXPECT_EQ(a.g, 61);
    EXPECT_EQ(a.b, 121);
    EXPECT_EQ(a.a, 52);

    // 16-bit samples are cut to their high byte.
    const std::string deep = TempPath("rgb16.png");
    // The wanted value sits in the high byte and 0x7f in the low one, which has to be dropped: at
    // x = 1 the channels give 1, 81 and 161.
    WritePng(deep, 2, 2, PNG_COLOR_TYPE_RGB, 16, 3, [](int x, int, int k) { return (k * 80 + x) << 8 | 0x7f; });
    koDIB d3;
    ASSERT_TRUE(d3.LoadFromFile(deep.c_str()));
    EXPECT_EQ(d3.GetDepth(), 24);
    d3.GetPixel24(1, 0, c);
    EXPECT_EQ(c, RGBi(1, 81, 161));

    // A palette with transparency becomes colour with alpha.
    const std::string pal = TempPath("pal.png");
    std::vector<png_color> palette = {{255, 0, 0}, {0, 0, 255}};
    // The transparency list has one entry, so colour 0 gets alpha 128; colour 1 has none and stays
    // opaque at 255.
    WritePng(pal, 3, 1, PNG_COLOR_TYPE_PALETTE, 8, 1, [](int x, int, int) { return x == 1 ? 1 : 0; }, palette,
             {128});
    koDIB d4;
    ASSERT_TRUE(d4.LoadFromFile(pal.c_str()));
    EXPECT_EQ(d4.GetDepth(), 32);
    d4.GetPixel32(0, 0, a);
    EXPECT_EQ(a.r, 255);
    EXPECT_EQ(a.a, 128);
    d4.GetPixel32(1, 0, a);
    EXPECT_EQ(a.b, 255);
    EXPECT_EQ(a.a, 255);

    // Grey of 2 bits per sample is expanded to 8 bits.
    const std::string low = TempPath("grey2.png");
    // The writer takes packed samples: the first byte holds the four pixels 0, 1, 2 and 3.
    WritePng(low, 4, 1, PNG_COLOR_TYPE_GRAY, 2, 1, [](int x, int, int) { return x == 0 ? 0x1B : 0; });
    koDIB d5;
    ASSERT_TRUE(d5.LoadFromFile(low.c_str()));
    EXPECT_EQ(d5.GetDepth(), 8);
    // Two bits hold 0 to 3, spread over 0 to 255 in steps of 85: 3 becomes 255 and 1 becomes 85.
    EXPECT_EQ(d5.GetPixel8(3, 0), 255);
    EXPECT_EQ(d5.GetPixel8(1, 0), 85);

    // Grey with alpha becomes colour with alpha.
    const std::string greyAlpha = TempPath("greya.png");
    WritePng(greyAlpha, 2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, [](int x, int, int k) { return k ? 200 : 40 + x; });
    koDIB d6;
    ASSERT_TRUE(d6.LoadFromFile(greyAlpha.c_str()));
    EXPECT_EQ(d6.GetDepth(), 32);
    d6.GetPixel32(1, 0, a);
    // The grey value 40 + 1 is copied to the colour channels and the alpha is kept beside it.
    EXPECT_EQ(a.r, 41);
    EXPECT_EQ(a.b, 41);
    EXPECT_EQ(a.a, 200);
}

// Progress comes row by row as the image is decoded: a file cut short in its pixel data has
// reported the rows it got through before the read fails.
TEST(koDIB, PngProgressPerRowAsItDecodes)
{
    // Noise does not compress: the pixel data spans many reads of the file.
    const int height = 256;
    const std::string path = TempPath("rows.png");
    // A fixed seed gives the same noise in each run, so the row where the cut file fails does not
    // vary.
    std::mt19937 random(3);
    std::vector<int> noise(256 * height * 3);
    for (int& v : noise)
        v = (int)(random() & 255);
    WritePng(path, 256, height, PNG_COLOR_TYPE_RGB, 8, 3,
             [&](int x, int y, int k) { return noise[(y * 256 + x) * 3 + k]; });
    // Static, because the callback is a plain function pointer and its lambda can capture nothing.
    static std::vector<int> seen;
    auto record = [](int percent) {
        seen.push_back(percent);
        return false;
    };
    // The vector keeps its contents between loads and is cleared before each one.
    seen.clear();
    koDIB whole;
    ASSERT_TRUE(whole.LoadFromPNG(path.c_str(), record));
    ASSERT_EQ(seen.size(), (size_t)height);
    // The percentage is that of the row's index, so row 0 reports 0, row 128 reports 50 and the
    // last row 100 * 255 / 256 = 99, not 100.
    for (int i = 0; i < height; ++i)
        EXPECT_EQ(seen[i], 100 * i / height);

    std::vector<unsigned char> bytes = ReadBytes(path);
    // Two thirds of the file keep the header and many rows whole, while the end of the pixel data
    // is missing.
    bytes.resize(bytes.size() * 2 / 3);
    const std::string cut = TempPath("cut.png");
    WriteBytes(cut, bytes);
    seen.clear();
    koDIB partial;
    EXPECT_FALSE(partial.LoadFromPNG(cut.c_str(), record));
    // Both bounds matter. More than 2 calls show that reports come during decoding; fewer than 256
    // show that they are not made up for rows that were never read.
    EXPECT_GT(seen.size(), 2u);
    EXPECT_LT(seen.size(), (size_t)height);
}

TEST(koDIB, BrokenImagesFailAndTheProcessGoesOn)
{
    const std::string jpg = TempPath("ok.jpg");
    WriteJpeg(jpg, 32, 32, 3);
    const std::string png = TempPath("ok.png");
    WritePng(png, 32, 32, PNG_COLOR_TYPE_RGB, 8, 3, [](int x, int y, int k) { return (x * y * k) & 255; });
    std::mt19937 random(42);
    for (const std::string& source : {jpg, png})
    {
        const std::vector<unsigned char> bytes = ReadBytes(source);
        ASSERT_GT(bytes.size(), 100u);
        std::vector<std::vector<unsigned char>> variants;
        // Three kinds of damage: the first two bytes alone, the first half of the file, and the
        // first two bytes followed by 400 random ones, so that the file still begins like its
        // format.
        variants.emplace_back(bytes.begin(), bytes.begin() + 2);
        variants.emplace_back(bytes.begin(), bytes.begin() + bytes.size() / 2);
        std::vector<unsigned char> noise(bytes.begin(), bytes.begin() + 2);
        for (int i = 0; i < 400; ++i)
            noise.push_back((unsigned char)random());
        variants.push_back(noise);
        for (size_t k = 0; k < variants.size(); ++k)
        {
            // Names the source and the variant in a failure message, as all the variants go
            // through the same file name.
            SCOPED_TRACE(source + " variant " + std::to_string(k));
            const std::string path = TempPath("broken.img");
            WriteBytes(path, variants[k]);
            koDIB dib;
            EXPECT_FALSE(dib.LoadFromFile(path.c_str()));
        }
    }
    // A PNG header announcing an enormous image is refused before any pixel memory is taken.
    std::vector<unsigned char> big = ReadBytes(png);
    // The width is stored from byte 16 on, high byte first, right after the 8 bytes of signature
    // and the length and type of the header chunk.
    big[16] = 0x00;
    big[17] = 0x10; // width 1048576
    // The checksum covers the 4 bytes of chunk type and 13 of data, and is stored from byte 29,
    // high byte first. Without a new one the file would be refused for its checksum and the size
    // would not be tested.
    const uLong crc = crc32(0, big.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        big[29 + i] = (unsigned char)(crc >> (24 - 8 * i));
    const std::string bigPath = TempPath("big.png");
    WriteBytes(bigPath, big);
    koDIB dib;
    EXPECT_FALSE(dib.LoadFromFile(bigPath.c_str()));
    EXPECT_FALSE(dib.LoadFromFile(TempPath("missing.png").c_str()));
    // A directory may open for reading on Linux, but reading from it fails, so an open file alone
    // proves nothing.
    EXPECT_FALSE(dib.LoadFromFile("/tmp"));
    // A known signature of another format, which none of the three readers takes.
    WriteBytes(TempPath("gif.gif"), {'G', 'I', 'F', '8'});
    EXPECT_FALSE(dib.LoadFromFile(TempPath("gif.gif").c_str()));
}

TEST(koDIB, MutatedBmpHeadersNeverReadOutside)
{
    const std::vector<unsigned char> good = MakeBmp(3, 2, 8, 0, 256, {1, 2, 3, 0, 4, 5, 6, 0});
    // The seed is fixed, so a mutation that causes trouble comes back in the next run.
    std::mt19937 random(9);
    for (int n = 0; n < 300; ++n)
    {
        std::vector<unsigned char> v = good;
        // Changes bytes 2 to 53, the headers after the letters BM. Those two stay, so the file is
        // still taken for a BMP; the same byte can be hit twice.
        for (int k = 0; k < 3; ++k)
            v[2 + random() % 52] = (unsigned char)random();
        const std::string path = TempPath("mutated.bmp");
        WriteBytes(path, v);
        koDIB dib;
        // Most outcomes are fine here, a refusal included; what matters is that a bitmap that did
        // load can be read.
        if (dib.LoadFromFile(path.c_str()) && dib.GetDepth() >= 8)
        {
            // Whatever loaded is addressable as its header says.
            RGBi c;
            // The opposite corners are the two ends of the pixel block, so a block smaller than
            // its header says would be overrun here.
            dib.GetPixel24(dib.GetWidth() - 1, dib.GetHeight() - 1, c);
            dib.GetPixel24(0, 0, c);
        }
    }
}

TEST(koBitmapBase, MultiplyPixels)
{
    koDIB dib;
    ASSERT_TRUE(dib.Allocate(2, 1, 8, true));
    dib.SetPixel8(0, 0, 240);
    dib.SetPixel8(1, 0, 255);
    // 240 * 1.1 = 264 is held at 255 instead of wrapping to 8.
    dib.MultiplyPixel8(0, 0, 1.1f);
    dib.MultiplyPixel8(1, 0, 0.5f);
    EXPECT_EQ(dib.GetPixel8(0, 0), 255);
    // 255 * 0.5 = 127.5 loses its fraction.
    EXPECT_EQ(dib.GetPixel8(1, 0), 127);

    koDIB rgba;
    ASSERT_TRUE(rgba.Allocate(1, 1, 32));
    rgba.SetPixel32(0, 0, RGBiAlpha(200, 100, 3, 77));
    rgba.MultiplyPixel32(0, 0, 1.5f);
    RGBiAlpha a;
    rgba.GetPixel32(0, 0, a);
    // 200 * 1.5 = 300 is held at 255 and 3 * 1.5 = 4.5 is cut to 4. The alpha of 77 is not scaled.
    EXPECT_EQ(a.r, 255);
    EXPECT_EQ(a.g, 150);
    EXPECT_EQ(a.b, 4);
    EXPECT_EQ(a.a, 77);
}

TEST(koBitmapBase, CopyIntoClipsAndConverts)
{
    koDIB source;
    ASSERT_TRUE(source.Allocate(3, 3, 8, true));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            source.SetPixel8(x, y, (unsigned char)(10 * x + y));
    koDIB target;
    ASSERT_TRUE(target.Allocate(4, 4, 24));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            target.SetPixel24(x, y, RGBi(1, 2, 3));
    // Source (x, y) lands on (x - 1, y + 2). Column 0 falls off the left side and row 2 off the
    // bottom, which leaves target columns 0 and 1 of rows 2 and 3.
    source.CopyInto(target, -1, 2);
    RGBi c;
    target.GetPixel24(0, 2, c);
    // The 8-bit grey is turned into equal red, green and blue in the 24-bit target.
    EXPECT_EQ(c, RGBi(10, 10, 10)); // source (1, 0)
    target.GetPixel24(1, 3, c);
    EXPECT_EQ(c, RGBi(21, 21, 21)); // source (2, 1)
    target.GetPixel24(2, 2, c);
    EXPECT_EQ(c, RGBi(1, 2, 3)); // outside the copied part
    target.GetPixel24(0, 1, c);
    EXPECT_EQ(c, RGBi(1, 2, 3));

    koDIB eight;
    ASSERT_TRUE(eight.Allocate(2, 2, 8, true));
    eight.SetPixel8(0, 0, 9);
    target.CopyInto(eight, 0, 0); // colour into 8 bits: nothing
    EXPECT_EQ(eight.GetPixel8(0, 0), 9);

    koDIB rgba;
    ASSERT_TRUE(rgba.Allocate(2, 2, 32));
    target.CopyInto(rgba, 0, 0);
    RGBiAlpha a;
    rgba.GetPixel32(1, 1, a);
    // Pixel (1, 1) was outside the earlier copy and still has the fill colour. The 24-bit source
    // has no alpha, so the copy sets it to 255.
    EXPECT_EQ(a.r, 1);
    EXPECT_EQ(a.a, 255);
}

namespace
{
// Sixteen small grey tiles in a 4 x 4 grid, kept in memory. The base class works on its tile
// pointers, and Tile gives the tests direct access to see which tiles a write has reached.
class TestTiles : public koOverlappedTiledBitmap
{
public:
    explicit TestTiles(int n)
    {
        _tileSize = n;
        // One less than the size, so neighbouring tiles have one row or column in common.
        _tileStep = n - 1;
        for (int i = 0; i < 16; ++i)
        {
            // _owned keeps the bitmaps alive, while _tiles gets plain pointers to them and deletes
            // nothing here.
            _owned[i].reset(new koDIB);
            _owned[i]->Allocate(n, n, 8, true);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    _owned[i]->SetPixel8(x, y, 0);
            _tiles[i] = _owned[i].get();
        }
    }
    // Tiles are numbered column by column: column 1, row 0 is index 4. The three accessors must
    // use the same order.
    const koBitmapBase* GetTile(int c, int r) const override { return _tiles[4 * c + r]; }
    koBitmapBase* GetTile(int c, int r) override { return _tiles[4 * c + r]; }
    koDIB& Tile(int c, int r) { return *_owned[4 * c + r]; }

private:
    std::unique_ptr<koDIB> _owned[16];
};
} // namespace

TEST(koOverlappedTiledBitmap, SharedEdges)
{
    TestTiles t(5);
    // Four steps of 4 pixels plus the last shared edge: 4 * 4 + 1 = 17.
    EXPECT_EQ(t.GetWidth(), 17);
    EXPECT_EQ(t.GetHeight(), 17);
    EXPECT_EQ(t.GetDepth(), 8);
    // (4, 4) is the corner where four tiles meet. One write has to reach all four copies, or a
    // read through another tile would give an old value.
    t.SetPixel8(4, 4, 99);
    EXPECT_EQ(t.Tile(1, 1).GetPixel8(0, 0), 99);
    EXPECT_EQ(t.Tile(0, 1).GetPixel8(4, 0), 99);
    EXPECT_EQ(t.Tile(1, 0).GetPixel8(0, 4), 99);
    EXPECT_EQ(t.Tile(0, 0).GetPixel8(4, 4), 99);
    t.Tile(3, 3).SetPixel8(4, 4, 42);
    // 16 / 4 would be tile 4, which does not exist; the last row and column belong to tile 3 at
    // its pixel 4, as 3 * 4 + 4 = 16.
    EXPECT_EQ(t.GetPixel8(16, 16), 42);
    t.Tile(3, 0).SetPixel8(4, 0, 43);
    RGBi c;
    t.GetPixel24(16, 0, c);
    EXPECT_EQ(c, RGBi(43, 43, 43));
    // An inner pixel touches one tile only.
    t.SetPixel8(6, 1, 7);
    // 6 = 1 * 4 + 2, so the pixel is column 2 of tile column 1, away from the shared edges.
    EXPECT_EQ(t.Tile(1, 0).GetPixel8(2, 1), 7);
    EXPECT_EQ(t.Tile(0, 0).GetPixel8(4, 1), 0);
}
