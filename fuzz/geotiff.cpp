// Rasters read by the scene's image: GeoTIFF through GDAL's allowed drivers with its world file
// when the raster carries no extents (the first byte chooses whether a ".tfw" is written from
// the input's last 48 bytes), then the corner pixels of an image that read.
#include "fuzz/FuzzSupport.h"
#include "scene/koImage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool world = (data[0] & 1) && size > 49;
    const size_t rasterBytes = world ? size - 49 : size - 1;
    const std::string path = fuzz::WriteInput("image.tif", data + 1, rasterBytes);
    if (world)
        fuzz::WriteInput("image.tfw", data + 1 + rasterBytes, 48);
    else
        fuzz::RemoveInput("image.tfw");
    koImage* image = new koImage; // the creator's reference
    if (image->Read(path.c_str(), false, nullptr) && image->HasData())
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
