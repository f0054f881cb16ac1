#pragma once
// SPDX-License-Identifier: MIT
// An integer colour of three signed 16-bit components: tag values and bitmap pixels.
struct RGBi
{
    short r = 0, g = 0, b = 0;
    RGBi() = default;
    RGBi(short red, short green, short blue) : r(red), g(green), b(blue) {}
    bool operator==(const RGBi& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const RGBi& o) const { return !(*this == o); }
};
