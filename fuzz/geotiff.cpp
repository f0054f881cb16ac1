// Rasters read by the scene's image: GeoTIFF through GDAL's allowed drivers with its world file
// when the raster carries no extents, and PNG, JPEG and BMP. The first byte chooses: bit 0
// whether a world file is written from the input's last 48 bytes, bits 2-3 the name (".tif",
// ".png", ".jpg", ".bmp"), bit 1 a progress callback that stops the read at (byte >> 4) x 7
// percent. A PNG's chunk CRCs are made right. Then the corner pixels of an image that read.
#include "fuzz/FuzzSupport.h"
#include "scene/koImage.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const names[4][2] = {
        {"image.tif", "image.tfw"}, {"image.png", "image.pgw"}, {"image.jpg", "image.jgw"}, {"image.bmp", "image.bpw"}};
    const char* const* name = names[(data[0] >> 2) & 3];
    const bool world = (data[0] & 1) && size > 49;
    const size_t rasterBytes = world ? size - 49 : size - 1;
    std::vector<uint8_t> raster(data + 1, data + 1 + rasterBytes);
    fuzz::RepairPngCrcs(raster);
    const std::string path = fuzz::WriteInput(name[0], raster.data(), raster.size());
    if (world)
        fuzz::WriteInput(name[1], data + 1 + rasterBytes, 48);
    else
        fuzz::RemoveInput(name[1]);
    const ProgressCallback progress = fuzz::ProgressFor(data[0] & 2, (data[0] >> 4) * 7);
    koImage* image = new koImage; // the creator's reference
    if (image->Read(path.c_str(), false, progress) && image->HasData())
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
    return 0;
}
