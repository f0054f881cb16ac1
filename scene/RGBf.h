#pragma once
// SPDX-License-Identifier: MIT
// Float colours, each component 0 to 1: of materials, lights, fog, vertex colours and text.

struct RGBf
{
    float r = 0.0f, g = 0.0f, b = 0.0f;

    RGBf() = default;
    RGBf(float red, float green, float blue) : r(red), g(green), b(blue) {}
    bool operator==(const RGBf& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const RGBf& o) const { return !(*this == o); }
};

struct RGBAf
{
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;

    RGBAf() = default;
    RGBAf(float red, float green, float blue, float alpha = 1.0f) : r(red), g(green), b(blue), a(alpha) {}
    bool operator==(const RGBAf& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const RGBAf& o) const { return !(*this == o); }
};
