#pragma once
// SPDX-License-Identifier: MIT
// A device-independent bitmap in one heap block laid out as a BMP image in memory: a 40-byte
// info header, the colour table, then the pixel rows bottom-up, each padded to 4 bytes.
// Readers for BMP, JPEG (libjpeg) and PNG (libpng) files; LoadFromFile picks one by the first
// two bytes. Every reader bounds the image size before it allocates, refuses files whose pixel
// data would not fit the block, and reports bad files by false and one log line.
#include "geodata/ProgressCallback.h"
#include "geodata/koBitmapBase.h"
#include <cstddef>


class koDIB : public koBitmapBase
{
public:
    koDIB();
    ~koDIB() override;
    koDIB(const koDIB&) = delete;
    koDIB& operator=(const koDIB&) = delete;

    // A fresh block for an image of that size and depth (8, 24 or 32 bits; 4 and 16 are
    // accepted for the BMP reader); greyTable adds the 256-entry grey colour table. Pixels are
    // not cleared. False when the size is not sensible or memory cannot be had.
    bool Allocate(int width, int height, int bits, bool greyTable = false);

    bool LoadFromFile(const char* utf8Path, ProgressCallback progress = nullptr);
    bool LoadFromBMP(const char* utf8Path, ProgressCallback progress = nullptr);
    bool LoadFromJPEG(const char* utf8Path, ProgressCallback progress = nullptr);
    bool LoadFromPNG(const char* utf8Path, ProgressCallback progress = nullptr);

    unsigned char GetPixel8(int x, int y) const override;
    void GetPixel24(int x, int y, RGBi& rgb) const override;
    void GetPixel32(int x, int y, RGBiAlpha& rgba) const override;
    void SetPixel8(int x, int y, unsigned char value) override;
    void SetPixel24(int x, int y, const RGBi& rgb) override;
    void SetPixel32(int x, int y, const RGBiAlpha& rgba) override;
    int GetWidth() const override { return _width; }
    int GetHeight() const override { return _height; }
    int GetDepth() const override { return _bitsPerPixel; }

    // Start of image row y (0 = top) in storage.
    unsigned char* RowAddress(int y) const { return _pixels + (size_t)(_height - 1 - y) * _stride; }
    unsigned char* GetHeader() const { return _header; }
    int GetStride() const { return _stride; }

    // Largest side and pixel count any reader or Allocate accepts.
    static const int kMaxSide = 32768;
    static const long long kMaxPixels = 1LL << 27;

private:
    void Release();
    bool AllocateBlock(int width, int height, int bits, int tableEntries);
    const unsigned char* ColorTable() const { return _header + 40; }

    unsigned char* _header = nullptr;
    unsigned char* _pixels = nullptr;
    unsigned char* _block = nullptr;
    int _width = 0;
    int _height = 0;
    int _bitsPerPixel = 0;
    int _bytesPerPixel = 0;
    int _stride = 0;
    int _colorTableBytes = 0;
};
