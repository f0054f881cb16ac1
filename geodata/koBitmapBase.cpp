// SPDX-License-Identifier: MIT
// Pixel scaling and the clipped copy, written only through the virtual pixel operations.
#include "geodata/koBitmapBase.h"

namespace
{
short ScaleChannel(short v, float factor)
{
    // Truncate toward zero as a 16-bit value, then keep the channel inside 0..255.
    float f = v * factor;
    if (!(f > 0.0f))
        return 0;
    if (f >= 255.0f)
        return 255;
    return static_cast<short>(f);
}
} // namespace

void koBitmapBase::MultiplyPixel8(int x, int y, float factor)
{
    SetPixel8(x, y, static_cast<unsigned char>(ScaleChannel(GetPixel8(x, y), factor)));
}

void koBitmapBase::MultiplyPixel24(int x, int y, float factor)
{
    RGBi c;
    GetPixel24(x, y, c);
    c.r = ScaleChannel(c.r, factor);
    c.g = ScaleChannel(c.g, factor);
    c.b = ScaleChannel(c.b, factor);
    SetPixel24(x, y, c);
}

void koBitmapBase::MultiplyPixel32(int x, int y, float factor)
{
    RGBiAlpha c;
    GetPixel32(x, y, c);
    c.r = ScaleChannel(c.r, factor);
    c.g = ScaleChannel(c.g, factor);
    c.b = ScaleChannel(c.b, factor);
    SetPixel32(x, y, c);
}

void koBitmapBase::CopyInto(koBitmapBase& target, int x, int y) const
{
    const int depth = GetDepth();
    const int width = GetWidth();
    const int height = GetHeight();
    const int tdepth = target.GetDepth();
    const int twidth = target.GetWidth();
    const int theight = target.GetHeight();

    // Only the overlapping rectangle is visited.
    const int i0 = x < 0 ? -x : 0;
    const int j0 = y < 0 ? -y : 0;
    const int i1 = (twidth - x < width) ? twidth - x : width;
    const int j1 = (theight - y < height) ? theight - y : height;

    for (int i = i0; i < i1; ++i)
    {
        for (int j = j0; j < j1; ++j)
        {
            if (depth == 8 && tdepth == 8)
                target.SetPixel8(x + i, y + j, GetPixel8(i, j));
            else if (tdepth == 24)
            {
                RGBi c;
                GetPixel24(i, j, c);
                target.SetPixel24(x + i, y + j, c);
            }
            else if (tdepth == 32)
            {
                // A colour source keeps its alpha; a source without alpha becomes opaque.
                RGBiAlpha c;
                if (depth == 32)
                    GetPixel32(i, j, c);
                else
                {
                    RGBi rgb;
                    GetPixel24(i, j, rgb);
                    c = RGBiAlpha(rgb.r, rgb.g, rgb.b, 255);
                }
                target.SetPixel32(x + i, y + j, c);
            }
        }
    }
}
