// World files of images, found by the image's extension (the first byte chooses which).
#include "fuzz/FuzzSupport.h"
#include "geodata/koProjection.h"

// Stores the input, less its first byte, as a world file, then asks ReadWorldFile for it by the
// name of an image that the harness itself never writes.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const kinds[4][2] = {
        {"image.jpg", "image.jgw"}, {"image.png", "image.pgw"}, {"image.tif", "image.tfw"}, {"image.bmp", "image.wld"}};
    // The low two bits pick the row: a first byte of 6 gives 6 & 3 = 2, the .tif pair.
    const char* const* kind = kinds[data[0] & 3];
    fuzz::WriteInput(kind[1], data + 1, size - 1);
    const std::string image = (fuzz::TempFolder() / kind[0]).string();
    double values[6] = {0, 0, 0, 0, 0, 0};
    ReadWorldFile(image.c_str(), values);
    fuzz::RemoveInput(kind[1]);
    return 0;
}
