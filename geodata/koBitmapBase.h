#pragma once
// SPDX-License-Identifier: MIT
// The image interface through which rasters are coloured, shaded and copied pixel by pixel.
// x counts columns from the left, y rows from the top; each implementation maps y to its own
// storage. Pixel operations do not check their coordinates: callers stay inside the bitmap.
#include "geodata/koBitmapTypes.h"

class koBitmapBase
{
public:
    virtual ~koBitmapBase() = default;

    virtual unsigned char GetPixel8(int x, int y) const = 0;
    virtual void GetPixel24(int x, int y, RGBi& rgb) const = 0;
    virtual void GetPixel32(int x, int y, RGBiAlpha& rgba) const = 0;
    virtual void SetPixel8(int x, int y, unsigned char value) = 0;
    virtual void SetPixel24(int x, int y, const RGBi& rgb) = 0;
    virtual void SetPixel32(int x, int y, const RGBiAlpha& rgba) = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetDepth() const = 0;

    // Scale one pixel's channels by a factor; results are truncated toward zero and limited
    // to 0..255 (alpha passes unchanged).
    void MultiplyPixel8(int x, int y, float factor);
    void MultiplyPixel24(int x, int y, float factor);
    void MultiplyPixel32(int x, int y, float factor);

    // Copies this whole bitmap into the target with its top-left pixel at (x, y), clipped to
    // the target. 8 -> 8 copies indices, anything -> 24 or 32 copies colours; an 8-bit target
    // with a colour source receives nothing.
    void CopyInto(koBitmapBase& target, int x, int y) const;
};
