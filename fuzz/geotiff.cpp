// Rasters read by the scene's image: GeoTIFF and GIF through GDAL's allowed drivers with their
// world file when the raster carries no extents, and PNG, JPEG and BMP. The first byte chooses:
// bit 0 whether a world file is written from the input's last 48 bytes, bits 2-3 the name
// (".tif", ".png", ".jpg", ".bmp"), bit 1 a progress callback that stops the read at
// (byte >> 4) x 7 percent. Without the callback, bit 4 reads through the image cache (twice:
// the second image comes from the cache) and bit 5 takes the other names (".TIFF", ".jpeg",
// ".gif", and ".ppm", a name of no readable format). A PNG's chunk CRCs are made right. Then the
// corner pixels of an image that read.
#include "fuzz/FuzzSupport.h"
#include "scene/koImage.h"

#include <osgDB/Registry>

#include <vector>

namespace
{
void ReadCorners(const char* path, bool cache, ProgressCallback progress)
{
    koImage* image = new koImage; // the creator's reference
    if (image->Read(path, cache, progress) && image->HasData())
    {
        const int w = image->GetWidth(), h = image->GetHeight();
        RGBi rgb;
        RGBiAlpha rgba;
        switch (image->GetDepth())
        {
        case 8: image->GetPixel8(w - 1, h - 1); break;
        case 24: image->GetPixel24(w - 1, h - 1, rgb); break;
        case 32: image->GetPixel32(w - 1, h - 1, rgba); break;
        default: break;
        }
    }
    image->Release();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const names[8][2] = {{"image.tif", "image.tfw"},  {"image.png", "image.pgw"},
                                            {"image.jpg", "image.jgw"},  {"image.bmp", "image.wld"},
                                            {"image.TIFF", "image.wld"}, {"image.jpeg", "image.wld"},
                                            {"image.gif", "image.wld"},  {"image.ppm", "image.wld"}};
    const bool withProgress = data[0] & 2;
    const bool cache = !withProgress && (data[0] & 0x10);
    const int which = ((data[0] >> 2) & 3) | (!withProgress && (data[0] & 0x20) ? 4 : 0);
    const char* const* name = names[which];
    const bool world = (data[0] & 1) && size > 49;
    const size_t rasterBytes = world ? size - 49 : size - 1;
    std::vector<uint8_t> raster(data + 1, data + 1 + rasterBytes);
    fuzz::RepairPngCrcs(raster);
    const std::string path = fuzz::WriteInput(name[0], raster.data(), raster.size());
    // No world file of an earlier input is left for this one to find.
    for (const char* other : {"image.tfw", "image.pgw", "image.jgw", "image.wld"})
        fuzz::RemoveInput(other);
    if (world)
        fuzz::WriteInput(name[1], data + 1 + rasterBytes, 48);
    const ProgressCallback progress = fuzz::ProgressFor(withProgress, (data[0] >> 4) * 7);
    ReadCorners(path.c_str(), cache, progress);
    if (cache)
    {
        ReadCorners(path.c_str(), cache, progress);
        // Every input is a new file under the same name: nothing is kept for the next one.
        osgDB::Registry::instance()->clearObjectCache();
    }
    return 0;
}
