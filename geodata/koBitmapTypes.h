#pragma once
// SPDX-License-Identifier: MIT
// Pixel values of the bitmap interface: RGBi (three signed 16-bit channels) and RGBiAlpha.
#include "geodata/RGBi.h"

struct RGBiAlpha
{
    short r = 0;
    short g = 0;
    short b = 0;
    short a = 0;
    RGBiAlpha() = default;
    RGBiAlpha(short red, short green, short blue, short alpha) : r(red), g(green), b(blue), a(alpha) {}
};
