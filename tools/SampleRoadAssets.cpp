// SPDX-License-Identifier: MIT
#include "tools/SampleRoadAssets.h"

#include "tools/SampleCultureAssets.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

#include <jpeglib.h>

namespace
{
using Pixel = std::function<void(int x, int y, unsigned char* rgb)>;

// Paints the ground, road and ocean textures pixel by pixel and builds the prop models as OBJ
// text. One loop runs a painter callback over a buffer, which then goes to a PNG (four channels)
// or a JPEG (three). The grain is a fixed function of the pixel position, so there is no random
// state between runs. The files are independent: a failed one makes the result false, yet the
// others are still attempted.
std::string Pixels(int w, int h, int channels, const Pixel& pixel)
{
    std::string out(static_cast<size_t>(w * h * channels), '\0');
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            unsigned char* p = reinterpret_cast<unsigned char*>(&out[static_cast<size_t>((y * w + x) * channels)]);
            pixel(x, y, p);
            // Set after the callback, so painters fill in red, green and blue only and the PNG
            // comes out opaque.
            if (channels == 4)
                p[3] = 255;
        }
    return out;
}

// Varies the base by up to 12 either way, so 70 gives 58 to 82. The clamp matters for dark bases:
// the ocean's red can be as low as 10, and 10 - 12 would wrap round to a bright value.
unsigned char Grain(int x, int y, int base)
{
    const int g = base + static_cast<int>(12.0f * std::sin(float(x * 12.9898 + y * 78.233)));
    return static_cast<unsigned char>(g < 0 ? 0 : (g > 255 ? 255 : g));
}

// Expects tightly packed RGB, w * h * 3 bytes, top row first.
bool WriteJpeg(const std::string& path, int w, int h, const std::string& rgb)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
    {
        std::fprintf(stderr, "kosample: cannot write %s\n", path.c_str());
        return false;
    }
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The error manager must be in place before the compressor is created, since creation already
    // reports through it.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before; the quality comes
    // after, or the defaults would overwrite it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height)
    {
        // libjpeg takes a non-const row but only reads it when compressing. Each write advances
        // next_scanline, which ends the loop.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(&rgb[static_cast<size_t>(c.next_scanline) * w * 3]));
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Finishing writes the remaining data to the stream, so it has to come before fclose.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

// The atlas: asphalt everywhere, white edge lines and dashed centre lines in every band of a
// paved kind; the band limits are fractions of the width.
void Atlas(int x, int y, int w, unsigned char* p)
{
    const float u = (x + 0.5f) / w;
    const unsigned char a = Grain(x, y, 70);
    p[0] = p[1] = p[2] = a;
    // The limits fall on whole columns of a 2048-pixel atlas: 0.001953125 is column 4 and
    // 0.060546875 is column 124.
    struct Band
    {
        float from, to;
        int lanes;
    } bands[] = {{0.001953125f, 0.060546875f, 2}, {0.0009765625f, 0.0927734375f, 3}, {0.22021484375f, 0.24951171875f, 1},
                 {0.25f, 0.3125f, 2},            {0.3125f, 0.375f, 2},               {0.375f, 0.46875f, 3},
                 {0.0f, 0.125f, 4},              {0.125f, 0.25f, 4},                 {0.484375f, 0.609375f, 4},
                 {0.609375f, 0.703125f, 2}};
    // Bands overlap, such as the first two and the 0 to 0.125 one, so the loop goes on after a
    // match and the lines of each covering band add up.
    for (const Band& b : bands)
    {
        if (u < b.from || u >= b.to)
            continue;
        // Position across the band, 0 to 1. In the band from 0.25 to 0.3125 (columns 512 to 639)
        // each edge line takes 4 columns, and so does the centre line at f = 0.5.
        const float f = (u - b.from) / (b.to - b.from);
        const bool edge = f < 0.03f || f > 0.97f;
        bool lane = false;
        for (int l = 1; l < b.lanes; l++)
            lane |= std::fabs(f - float(l) / b.lanes) < 0.015f && (y / 32) % 2 == 0;
        if (edge || lane)
            p[0] = p[1] = p[2] = 230;
    }
    // Columns 960 to 991 of the 2048, which none of the bands covers.
    if (u >= 0.46875f && u < 0.484375f) // margins: gravel
    {
        p[0] = Grain(x, y, 120);
        p[1] = Grain(x, y, 110);
        p[2] = Grain(x, y, 90);
    }
}
// Boxes in OBJ form (file axes, Z up), faces outward with one normal each.
std::string BoxesObj(const char* title, std::initializer_list<std::array<float, 6>> boxes)
{
    // The six normals are shared by all boxes and listed in the order of the faces table, so face
    // f uses normal f + 1. The two orders must change together.
    std::string obj = std::string("# ") + title + "\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\nvn 0 0 1\nvn 0 0 -1\n";
    int base = 0;
    char line[160];
    for (const auto& b : boxes)
    {
        for (int k = 0; k < 8; k++)
        {
            // A box is its low corner followed by its high corner. Corner 5 (binary 101) takes
            // high x, low y and high z.
            std::snprintf(line, sizeof line, "v %g %g %g\n", double(k & 1 ? b[3] : b[0]),
                          double(k & 2 ? b[4] : b[1]), double(k & 4 ? b[5] : b[2]));
            obj += line;
        }
        // Corners: bit 0 x, bit 1 y, bit 2 z (1-based in the file).
        const int faces[6][4] = {{0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}, {4, 5, 7, 6}, {0, 2, 3, 1}};
        for (int f = 0; f < 6; f++)
        {
            std::snprintf(line, sizeof line, "f %d//%d %d//%d %d//%d %d//%d\n", base + faces[f][0] + 1, f + 1,
                          base + faces[f][1] + 1, f + 1, base + faces[f][2] + 1, f + 1, base + faces[f][3] + 1, f + 1);
            obj += line;
        }
        // OBJ vertex numbers run on through the whole file, so the second box uses 9 to 16.
        base += 8;
    }
    return obj;
}

bool WriteTextFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
    {
        std::fprintf(stderr, "kosample: cannot write %s\n", path.c_str());
        return false;
    }
    // A short write, as on a full disk, counts as a failure.
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}
} // namespace

bool WriteRoadAssets(const std::string& dataFolder)
{
    std::error_code ignored;
    const std::string folder = dataFolder + "GeoTypical/";
    std::filesystem::create_directories(folder, ignored);
    bool ok = true;
    ok = WritePng((folder + "roadside_32.png").c_str(), 32, 32, 4, Pixels(32, 32, 4, [](int x, int y, unsigned char* p) {
             p[0] = Grain(x, y, 110);
             p[1] = Grain(x, y, 100);
             p[2] = Grain(x, y, 80);
         })) && ok;
    ok = WriteJpeg(folder + "pavement_256.jpg", 256, 256, Pixels(256, 256, 3, [](int x, int y, unsigned char* p) {
             p[0] = p[1] = p[2] = Grain(x, y, 75);
         })) && ok;
    // The ocean: blue with ripples of whole periods, so that the repeated texture has no seams.
    ok = WriteJpeg(folder + "ocean1_256.jpg", 256, 256, Pixels(256, 256, 3, [](int x, int y, unsigned char* p) {
             const double k = 2.0 * M_PI / 256.0;
             // The factors of x and y must stay whole numbers: over 256 pixels the first term then
             // advances exactly 3 turns in x and 2 in y.
             const double ripple = std::sin(k * (3 * x + 2 * y)) + 0.6 * std::sin(k * (7 * y - 4 * x)) +
                                   0.3 * std::sin(k * (11 * x + 13 * y));
             p[0] = Grain(x, y, 25 + static_cast<int>(8 * ripple));
             p[1] = Grain(x, y, 75 + static_cast<int>(14 * ripple));
             p[2] = Grain(x, y, 140 + static_cast<int>(20 * ripple));
         })) && ok;
    const int w = 2048, h = 256;
    ok = WriteJpeg(folder + "roadset_2k.jpg", w, h, Pixels(w, h, 3, [w](int x, int y, unsigned char* p) { Atlas(x, y, w, p); })) && ok;
    ok = WritePng((folder + "road_4wd2.png").c_str(), 64, 64, 4, Pixels(64, 64, 4, [](int x, int y, unsigned char* p) {
             const bool rut = (x > 10 && x < 20) || (x > 44 && x < 54);
             p[0] = Grain(x, y, rut ? 100 : 80);
             p[1] = Grain(x, y, rut ? 80 : 100);
             p[2] = Grain(x, y, rut ? 60 : 50);
         })) && ok;
    ok = WritePng((folder + "trail2.png").c_str(), 64, 64, 4, Pixels(64, 64, 4, [](int x, int y, unsigned char* p) {
             const bool path = x > 16 && x < 48;
             p[0] = Grain(x, y, path ? 140 : 70);
             p[1] = Grain(x, y, path ? 120 : 110);
             p[2] = Grain(x, y, path ? 90 : 50);
         })) && ok;
    // The traffic props: a stop sign (a pole and a 0.75 m plate at 2 m) and a signal light (a
    // 3.5 m pole and its housing), for the content items of the sample's content file.
    std::filesystem::create_directories(dataFolder + "BuildingModels", ignored);
    // The plate starts at 1.9 m, overlapping the top 0.1 m of the pole so that no gap shows, and
    // its front stands 1 cm ahead of the pole.
    ok = WriteTextFile(dataFolder + "BuildingModels/stopsign.obj",
                       BoxesObj("Sample stop sign", {{-0.04f, -0.04f, 0, 0.04f, 0.04f, 2.0f},
                                                     {-0.375f, -0.05f, 1.9f, 0.375f, 0.0f, 2.65f}})) &&
         ok;
    // The housing's back lies on the pole's front face, at y = -0.06, and both end at 3.5 m.
    ok = WriteTextFile(dataFolder + "BuildingModels/stoplight.obj",
                       BoxesObj("Sample signal light", {{-0.06f, -0.06f, 0, 0.06f, 0.06f, 3.5f},
                                                        {-0.18f, -0.25f, 2.6f, 0.18f, -0.06f, 3.5f}})) &&
         ok;
    return ok;
}
