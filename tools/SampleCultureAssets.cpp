// SPDX-License-Identifier: MIT
#include "tools/SampleCultureAssets.h"
#include "tools/SampleStructures.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace
{
struct Rgba
{
    int r, g, b, a;
};

// A small hash noise in 0..1, the same for the same cell every run.
float Noise(int x, int y, int seed)
{
    unsigned h = unsigned(x) * 374761393u + unsigned(y) * 668265263u + unsigned(seed) * 2147483647u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

int Clamp(float v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : int(v));
}

Rgba Shade(int r, int g, int b, float f)
{
    return {Clamp(r * f), Clamp(g * f), Clamp(b * f), 255};
}

using Pattern = std::function<Rgba(int x, int y)>;

struct Texture
{
    const char* name; // file name without folder
    int size;
    bool alpha;
    Pattern pattern;
};

// The window picture shared by the window, the window wall and the facade.
Rgba Glass(int x, int y, int w, int h)
{
    const bool frame = x < 3 || y < 3 || x >= w - 3 || y >= h - 3 || std::abs(x - w / 2) < 2;
    if (frame)
        return {235, 235, 230, 255};
    const float sky = 0.7f + 0.3f * float(y) / float(h);
    return Shade(70, 110, 160, sky);
}

const Texture kTextures[] = {
    {"siding.png", 64, false,
     [](int x, int y) { return Shade(235, 235, 235, (y % 16) < 2 ? 0.75f : 0.95f + 0.05f * Noise(x, y, 1)); }},
    {"brick.png", 64, false,
     [](int x, int y) {
         const int row = y / 8, shift = (row % 2) * 8;
         const bool mortar = (y % 8) < 1 || ((x + shift) % 16) < 1;
         return mortar ? Rgba{200, 195, 185, 255} : Shade(176, 80, 64, 0.85f + 0.15f * Noise((x + shift) / 16, row, 2));
     }},
    {"stucco.png", 64, false, [](int x, int y) { return Shade(240, 236, 228, 0.9f + 0.1f * Noise(x, y, 3)); }},
    {"rooftiles.png", 64, false,
     [](int x, int y) {
         const int row = y / 8;
         const float edge = (y % 8) < 2 ? 0.7f : 1.0f;
         return Shade(170, 70, 50, edge * (0.85f + 0.15f * Noise((x + (row % 2) * 4) / 8, row, 4)));
     }},
    {"wood.png", 64, false,
     [](int x, int y) { return Shade(140, 100, 60, 0.8f + 0.2f * std::sin(0.5f * float(x) + 2.0f * Noise(x / 8, y / 16, 5))); }},
    {"chain-link.png", 64, true,
     [](int x, int y) {
         const bool wire = ((x + y) % 16) < 2 || ((x - y + 64) % 16) < 2;
         return wire ? Rgba{170, 175, 180, 255} : Rgba{0, 0, 0, 0};
     }},
    {"stone.png", 64, false,
     [](int x, int y) { return Shade(160, 160, 152, 0.75f + 0.25f * Noise(x / 12, y / 9, 6) + 0.05f * Noise(x, y, 7)); }},
    {"drystone.png", 64, false,
     [](int x, int y) {
         const bool gap = (y % 10) < 1 || ((x + (y / 10) * 7) % 14) < 1;
         return gap ? Rgba{60, 55, 45, 255} : Shade(150, 140, 120, 0.8f + 0.2f * Noise((x + (y / 10) * 7) / 14, y / 10, 8));
     }},
    {"privet.png", 64, false,
     [](int x, int y) { return Shade(48, 112, 40, 0.6f + 0.5f * Noise(x / 2, y / 2, 9)); }},
    {"steel.png", 64, false, [](int x, int y) { return Shade(150, 155, 160, 0.85f + 0.1f * Noise(x / 4, y, 11)); }},
    {"grass.png", 64, false,
     [](int x, int y) { return Shade(80, 130, 50, 0.7f + 0.3f * Noise(x / 2, y, 12) + 0.05f * Noise(x, y, 13)); }},
    // Railings: rails and posts over a transparent ground (one repeat is one metre wide).
    {"railing_pipe.png", 64, true,
     [](int x, int y) {
         const bool bar = y < 4 || std::abs(y - 32) < 2 || x < 3;
         return bar ? Rgba{200, 200, 195, 255} : Rgba{0, 0, 0, 0};
     }},
    {"railing_wire.png", 64, true,
     [](int x, int y) {
         const bool bar = y < 4 || x < 3 || (y % 12) < 1;
         return bar ? Rgba{170, 175, 180, 255} : Rgba{0, 0, 0, 0};
     }},
    {"railing_eu.png", 64, true,
     [](int x, int y) {
         const bool bar = y < 5 || y >= 60 || (x % 8) < 2;
         return bar ? Rgba{60, 90, 60, 255} : Rgba{0, 0, 0, 0};
     }},
    // One window in the middle of each repeat of wall.
    {"windowwall.png", 64, false,
     [](int x, int y) {
         if (x >= 16 && x < 48 && y >= 12 && y < 52)
             return Glass(x - 16, y - 12, 32, 40);
         return Shade(230, 225, 215, 0.95f + 0.05f * Noise(x, y, 10));
     }},
    {"window.png", 64, false, [](int x, int y) { return Glass(x, y, 64, 64); }},
    {"door.png", 64, false,
     [](int x, int y) {
         const bool frame = x < 4 || x >= 60 || y >= 60;
         const bool panel = (x > 10 && x < 54) && ((y > 8 && y < 28) || (y > 36 && y < 56));
         if (frame)
             return Rgba{90, 60, 35, 255};
         return Shade(120, 80, 45, panel ? 0.85f : 1.0f);
     }},
};

// A shop front: a wide shop window below, two windows above.
Rgba Facade(int x, int y)
{
    // y runs up from the ground.
    if (y >= 8 && y < 56 && x >= 12 && x < 116)
        return Glass(x - 12, y - 8, 104, 48);
    if (y >= 60 && y < 70)
        return {40, 90, 60, 255}; // the shop sign
    for (int wx : {16, 72})
        if (x >= wx && x < wx + 40 && y >= 80 && y < 116)
            return Glass(x - wx, y - 80, 40, 36);
    return Shade(200, 170, 140, 0.92f + 0.08f * Noise(x, y, 11));
}

const Texture kFacade = {"shopfront.png", 128, false, Facade};

void Fill(const Texture& t, std::string& pixels)
{
    const int channels = t.alpha ? 4 : 3;
    pixels.assign(size_t(t.size) * size_t(t.size) * size_t(channels), '\0');
    for (int y = 0; y < t.size; y++)
        for (int x = 0; x < t.size; x++)
        {
            // PNG rows run from the top; texture v runs up, so the picture's bottom row is last.
            const Rgba c = t.pattern(x, t.size - 1 - y);
            char* p = &pixels[(size_t(y) * size_t(t.size) + size_t(x)) * size_t(channels)];
            p[0] = char(c.r);
            p[1] = char(c.g);
            p[2] = char(c.b);
            if (channels == 4)
                p[3] = char(c.a);
        }
}

bool WriteText(const std::string& path, const char* text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
    {
        std::fprintf(stderr, "kosample: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fputs(text, f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// A hut 4 x 3 m, 2.5 m to the eaves and 3.5 m to the ridge, in file axes (Z up), faces outward.
const char kHutObj[] =
    "# Sample hut\n"
    "v -2 -1.5 0\nv 2 -1.5 0\nv 2 1.5 0\nv -2 1.5 0\n"
    "v -2 -1.5 2.5\nv 2 -1.5 2.5\nv 2 1.5 2.5\nv -2 1.5 2.5\n"
    "v -2 0 3.5\nv 2 0 3.5\n"
    "vn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\nvn 0 -0.55 0.83\nvn 0 0.55 0.83\n"
    "f 1//1 2//1 6//1 5//1\n"
    "f 2//2 3//2 7//2 10//2 6//2\n"
    "f 3//3 4//3 8//3 7//3\n"
    "f 4//4 1//4 5//4 9//4 8//4\n"
    "f 5//5 6//5 10//5 9//5\n"
    "f 7//6 8//6 9//6 10//6\n";

const char kContent[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kop-content>\n"
    "\t<item name=\"Hut\">\n"
    "\t\t<model filename=\"BuildingModels/hut.obj\"/>\n"
    "\t\t<extents>-2, -1.5, 2, 1.5</extents>\n"
    "\t</item>\n"
    "\t<item name=\"American Stopsign\">\n"
    "\t\t<model filename=\"BuildingModels/stopsign.obj\"/>\n"
    "\t</item>\n"
    "\t<item name=\"Stoplight (right)\">\n"
    "\t\t<model filename=\"BuildingModels/stoplight.obj\"/>\n"
    "\t</item>\n"
    "</kop-content>\n";
} // namespace

bool MakeSampleTexture(const std::string& source, int& width, int& height, int& channels, std::string& pixels)
{
    const std::string name = std::filesystem::path(source).filename().string();
    const Texture* found = name == kFacade.name ? &kFacade : nullptr;
    for (const Texture& t : kTextures)
        if (name == t.name)
            found = &t;
    if (!found)
        return false;
    width = height = found->size;
    channels = found->alpha ? 4 : 3;
    Fill(*found, pixels);
    return true;
}

bool WritePng(const char* utf8Path, int width, int height, int channels, const std::string& pixels)
{
    FILE* f = std::fopen(utf8Path, "wb");
    if (!f)
    {
        std::fprintf(stderr, "kosample: cannot write %s\n", utf8Path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::fprintf(stderr, "kosample: cannot encode %s\n", utf8Path);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        png_write_row(png, reinterpret_cast<png_const_bytep>(pixels.data() + size_t(y) * size_t(width) * size_t(channels)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool WriteCultureAssets(const std::string& dataFolder)
{
    std::error_code ec;
    std::filesystem::create_directories(dataFolder + "Culture", ec);
    std::filesystem::create_directories(dataFolder + "BuildingModels", ec);
    bool ok = true;
    std::string pixels;
    int w, h, c;
    for (const Texture& t : kTextures)
        ok = MakeSampleTexture(t.name, w, h, c, pixels) &&
             WritePng((dataFolder + "Culture/" + t.name).c_str(), w, h, c, pixels) && ok;
    ok = MakeSampleTexture(kFacade.name, w, h, c, pixels) &&
         WritePng((dataFolder + "BuildingModels/" + kFacade.name).c_str(), w, h, c, pixels) && ok;
    ok = WriteText(dataFolder + "BuildingModels/hut.obj", kHutObj) && ok;
    ok = WriteText(dataFolder + "Culture/SampleContent.xml", kContent) && ok;
    std::filesystem::create_directories(dataFolder + "BuildingData", ec);
    const std::string profile = dataFolder + "BuildingData/" + kSampleFenceProfile;
    if (!WriteSampleFenceProfile(profile.c_str()))
    {
        std::fprintf(stderr, "kosample: cannot write %s\n", profile.c_str());
        ok = false;
    }
    return ok;
}
