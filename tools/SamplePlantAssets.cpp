// SPDX-License-Identifier: MIT
#include "tools/SamplePlantAssets.h"

#include "tools/SampleCultureAssets.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace
{
// Paints one tree silhouette per table row, writes each as a PNG, then writes a fixed species XML.
// The table and the XML share the image names, so a renamed picture has to change in both. A
// picture that fails does not stop the remaining files, but it turns the final result false.
struct Billboard
{
    const char* file;
    bool conifer;            // a cone of foliage, else a round crown
    unsigned char r, g, b;   // foliage
};

const Billboard kBillboards[] = {
    {"scots_pine.png", true, 40, 90, 45},
    {"norway_spruce.png", true, 25, 70, 40},
    {"european_beech.png", false, 70, 120, 45},
    {"silver_birch.png", false, 110, 150, 60},
};

// 64 x 128 RGBA: a trunk and the foliage shape, everything else transparent.
std::string BillboardPixels(const Billboard& b)
{
    const int w = 64, h = 128;
    std::string pixels(static_cast<size_t>(w * h * 4), '\0');
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            // Sampling at pixel centres keeps the shape symmetric: x = 0 gives -0.492 and x = 63
            // gives 0.492.
            const float u = (x + 0.5f) / w - 0.5f; // -0.5 .. 0.5 across
            const float v = 1.0f - (y + 0.5f) / h; // 0 at the bottom row, 1 at the top
            bool foliage, trunk = std::fabs(u) < 0.04f && v < 0.5f;
            // The cone is 0.45 wide to each side at v = 0.12 and narrows to nothing at v = 1;
            // halfway, at v = 0.56, it is 0.225. The round crown is an ellipse from v = 0.22 to
            // 0.98.
            if (b.conifer)
                foliage = v > 0.12f && std::fabs(u) < 0.45f * (1.0f - v) / 0.88f;
            else
            {
                const float du = u / 0.45f, dv = (v - 0.6f) / 0.38f;
                foliage = du * du + dv * dv < 1.0f;
            }
            unsigned char* p = reinterpret_cast<unsigned char*>(&pixels[static_cast<size_t>((y * w + x) * 4)]);
            // Stays between 0.6 and 1.0, so a shaded colour cannot overflow its byte.
            const float shade = 0.8f + 0.2f * std::sin(float(x * 7 + y * 13));
            // Foliage is tested first and so covers the trunk. Pixels in neither shape keep their
            // zero alpha.
            if (foliage)
            {
                p[0] = static_cast<unsigned char>(b.r * shade);
                p[1] = static_cast<unsigned char>(b.g * shade);
                p[2] = static_cast<unsigned char>(b.b * shade);
                p[3] = 255;
            }
            else if (trunk)
            {
                p[0] = 90;
                p[1] = 65;
                p[2] = 40;
                p[3] = 255;
            }
        }
    return pixels;
}

// The order of the species is their index order, so moving an entry changes the numbers.
const char* const kSpecies =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plant-species>\n"
    "  <species name=\"Scots pine\">\n"
    "    <appearance type=\"billboard\" file=\"scots_pine.png\" width=\"6\" height=\"12\"/>\n"
    "    <appearance type=\"billboard\" file=\"scots_pine.png\" width=\"10\" height=\"22\"/>\n"
    "  </species>\n"
    "  <species name=\"Norway spruce\">\n"
    "    <appearance type=\"billboard\" file=\"norway_spruce.png\" width=\"6\" height=\"15\"/>\n"
    "    <appearance type=\"billboard\" file=\"norway_spruce.png\" width=\"10\" height=\"28\"/>\n"
    "  </species>\n"
    "  <species name=\"European beech\">\n"
    "    <appearance type=\"billboard\" file=\"european_beech.png\" width=\"12\" height=\"18\"/>\n"
    "  </species>\n"
    "  <species name=\"Silver birch\">\n"
    "    <appearance type=\"billboard\" file=\"silver_birch.png\" width=\"8\" height=\"16\"/>\n"
    "  </species>\n"
    "</plant-species>\n";
} // namespace

bool WritePlantAssets(const std::string& dataFolder)
{
    // Taking an error code keeps these calls from throwing; a folder that is missing after all
    // shows up when a file in it cannot be opened.
    std::error_code ignored;
    std::filesystem::create_directories(dataFolder + "PlantModels", ignored);
    std::filesystem::create_directories(dataFolder + "PlantData", ignored);
    bool ok = true;
    // The write stands left of "&& ok" so that it still runs after an earlier failure.
    for (const Billboard& b : kBillboards)
        ok = WritePng((dataFolder + "PlantModels/" + b.file).c_str(), 64, 128, 4, BillboardPixels(b)) && ok;
    const std::string path = dataFolder + "PlantData/species.xml";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
    {
        std::fprintf(stderr, "kosample: cannot write %s\n", path.c_str());
        return false;
    }
    const bool written = std::fputs(kSpecies, f) >= 0;
    // fclose comes first so that the file is closed in any case and errors from its last flush
    // count.
    return std::fclose(f) == 0 && written && ok;
}
