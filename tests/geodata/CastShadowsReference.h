/*
 * Multiplies a terrain bitmap by light and shadow factors in two passes that share a mask and the
 * darkest shade found. The first pass sends a ray from each pixel with known ground and darkens
 * the pixels it passes over; the second lights what the mask still shows as free, with the darkest
 * shade as its lower limit. The passes therefore cannot be swapped. Light that travels upwards
 * skips both and darkens the whole bitmap evenly.
 */
#pragma once
// SPDX-License-Identifier: MIT
// The first form of cast shadows, kept as the reference that the grid's own CastShadows must
// match pixel for pixel (tests) and be timed against (bench): from every pixel a ray walks
// towards the light's travel, asking the height field for the ground at every step.
#include "geodata/ShadowMask.h"
#include "geodata/koBitmapBase.h"
#include "geodata/koHeightField.h"

#include <cmath>

// The factors are multiplied into what the bitmap already holds, so it must have its colours
// beforehand. The light direction is the way the light travels, not the way to the sun, and a
// depth other than 8 is handled as 24 bits.
inline void ReferenceCastShadows(const koHeightFieldGrid3d& grid, koBitmapBase* dib, const FPoint3& lightDirection,
                                 float prelightFactor, float darkness)
{
    const int w = dib->GetWidth();
    const int h = dib->GetHeight();
    const bool eight = dib->GetDepth() == 8;
    auto multiply = [dib, eight](int x, int y, float f) {
        if (eight)
            dib->MultiplyPixel8(x, y, f);
        else
            dib->MultiplyPixel24(x, y, f);
    };
    if (lightDirection.y > 0.0f)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                multiply(x, y, darkness);
        return;
    }
    const DRect2& e = grid.GetEarthExtents();
    const double pixelX = (e.right - e.left) / w;
    const double pixelY = (e.top - e.bottom) / h;
    // Samples lie at pixel centres and y counts up from the bottom edge. The bitmap's rows count
    // the other way, hence h - 1 - y wherever a pixel is written.
    auto earthOf = [&](int x, int y) { return DPoint2(e.left + (x + 0.5) * pixelX, e.bottom + (y + 0.5) * pixelY); };
    auto groundAt = [&](int x, int y, float& height) {
        return grid.HeightAtEarthPoint(earthOf(x, y), height, true) && std::isfinite(height);
    };
    auto normalAt = [&](int x, int y, FPoint3& n) {
        FPoint3 world;
        grid.GetConverter().EarthToGround(earthOf(x, y), world.x, world.z);
        float altitude;
        n = FPoint3(0.0f, 1.0f, 0.0f);
        grid.HeightAtWorldPoint(world, altitude, true, 0, &n);
    };
    ShadowMask mask(w, h);
    float darkest = 1.0f;
    const float lx = lightDirection.x, ly = lightDirection.y, lz = lightDirection.z;
    const bool alongX = std::fabs(lx) > std::fabs(lz);
    const float m = alongX ? std::fabs(lx) : std::fabs(lz);
    // Vertical light has no horizontal part: it casts no shadows, and the divisions by m must not
    // be reached.
    if (m > 0.0f)
    {
        const float s = alongX ? grid.GetWorldStep().x : grid.GetWorldStep().y;
        // Scaled so that a step moves one whole pixel along the stronger axis. With light (2, -1,
        // 1) m is 2, so a step is +1 in x and -0.5 in y; at a world step of 10 the ray sinks by 5
        // each time. The z part changes sign because world z runs against earth y.
        const float sx = lx / m, sy = ly / m, sz = -lz / m;
        const int x0 = sx > 0 ? 0 : w - 1, xStep = sx > 0 ? 1 : -1;
        const int y0 = sz > 0 ? 0 : h - 1, yStep = sz > 0 ? 1 : -1;
        for (int y = y0; y >= 0 && y < h; y += yStep)
            for (int x = x0; x >= 0 && x < w; x += xStep)
            {
                float h0;
                if (!groundAt(x, y, h0))
                {
                    // Unknown ground is marked as done, so the second pass leaves it alone too.
                    mask.Set(x, y, 1);
                    continue;
                }
                for (int k = 1;; ++k)
                {
                    // The cast truncates towards zero, so positions between -1.5 and -0.5 also
                    // land on pixel 0. Code that has to match pixel for pixel must round the same
                    // way.
                    const int xi = (int)(x + k * sx + 0.5f);
                    const int yi = (int)(y + k * sz + 0.5f);
                    if (xi < 0 || xi >= w || yi < 0 || yi >= h || k > w + h)
                        break;
                    const float ray = h0 + k * sy * s;
                    float hk;
                    if (!groundAt(xi, yi, hk))
                        continue;
                    // The ray has run into higher ground and ends there; that pixel casts its own
                    // ray. Ground exactly at ray height still counts as shadowed.
                    if (hk > ray)
                        break;
                    // Many rays can cross one pixel, and the mask makes sure that it is multiplied
                    // only once.
                    if (mask.Get(xi, yi) == 0)
                    {
                        FPoint3 n;
                        normalAt(xi, yi, n);
                        // Flat ground (n.y = 1) gets the full darkness factor and a vertical face
                        // (n.y = 0) half of it, so slopes come out darker: with darkness 0.5 the
                        // factors are 0.5 and 0.25.
                        const float shade = (n.y + 1.0f) * 0.5f * darkness;
                        if (shade < darkest)
                            darkest = shade;
                        multiply(xi, h - 1 - yi, shade);
                        mask.Set(xi, yi, 1);
                    }
                }
            }
    }
    const FPoint3 light = -lightDirection;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float h0;
            if (mask.Get(x, y) != 0 || !groundAt(x, y, h0))
                continue;
            FPoint3 n;
            normalAt(x, y, n);
            float value = light.Dot(n) * 0.7f * 1.4142271f + (n.y + 1.0f) * 0.5f * darkness;
            // Lit ground never gets darker than the darkest shadow. If no pixel was shadowed the
            // limit is still 1.0, and the lit values end up between 1.0 and 1.2.
            if (value < darkest)
                value = darkest;
            if (value > 1.2f)
                value = 1.2f;
            // The prelight factor blends towards 1: a value of 0.6 with factor 0.5 gives 0.6 + 0.4
            // * 0.5 = 0.8. Shadowed pixels do not go through this blend.
            multiply(x, h - 1 - y, value + (1.0f - value) * (1.0f - prelightFactor));
        }
}
