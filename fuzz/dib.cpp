// BMP, JPEG and PNG images through the bitmap readers (chosen by the file's first bytes), then
// every corner pixel of an image that loaded. A PNG's chunk CRCs are made right first. With a
// progress callback when the input's last byte is odd, stopping at that byte's value in percent.
#include "fuzz/FuzzSupport.h"
#include "geodata/koDIB.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    fuzz::RepairPngCrcs(bytes);
    const std::string path = fuzz::WriteInput("image", bytes.data(), bytes.size());
    koDIB dib;
    const uint8_t last = size ? data[size - 1] : 0;
    if (!dib.LoadFromFile(path.c_str(), fuzz::ProgressFor(last & 1, last)))
        return 0;
    const int w = dib.GetWidth(), h = dib.GetHeight();
    const int xs[2] = {0, w - 1}, ys[2] = {0, h - 1};
    for (int x : xs)
        for (int y : ys)
        {
            RGBi rgb;
            RGBiAlpha rgba;
            switch (dib.GetDepth())
            {
            case 8: dib.GetPixel8(x, y); break;
            case 24: dib.GetPixel24(x, y, rgb); break;
            case 32: dib.GetPixel32(x, y, rgba); break;
            default: break;
            }
        }
    return 0;
}
