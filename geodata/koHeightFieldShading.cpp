// SPDX-License-Identifier: MIT
// Colouring a bitmap by the grid's heights and the three prelighting operations. Bitmap row 0
// is the north edge of the grid; pixels are written through the bitmap interface only.
#include "geodata/HeightColorMap.h"
#include "geodata/ShadowMask.h"
#include "geodata/koBitmapBase.h"
#include "geodata/koHeightField.h"

#include "geodata/DebugLog.h"

#include <cmath>
#include <vector>
#include <limits>

namespace
{
// Depths other than 8, 24 and 32 leave the pixel unchanged.
void MultiplyByDepth(koBitmapBase* dib, int depth, int x, int y, float factor)
{
    if (depth == 8)
        dib->MultiplyPixel8(x, y, factor);
    else if (depth == 24)
        dib->MultiplyPixel24(x, y, factor);
    else if (depth == 32)
        dib->MultiplyPixel32(x, y, factor);
}

// A height with data: not the no-data value and a finite number.
bool HasHeight(float v)
{
    return v != kNoData && std::isfinite(v);
}

bool Finite(const FPoint3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}
} // namespace

// Builds a colour table over the grid's height range and leaves the painting to ColorDibFromTable.
// False covers two cases: nothing was painted, or every pixel had a height.
bool koHeightFieldGrid3d::ColorDibFromElevation(koBitmapBase* dib, const HeightColorMap* map, int n,
                                                ProgressCallback progress) const
{
    if (!dib || !map)
        return false;
    GlobalLog.Logf("ColorDibFromElevation: ");
    float minimum, maximum;
    GetHeightRange(minimum, maximum);
    // An infinite or NaN range becomes 0..0, which the next test widens to -1..1.
    if (!std::isfinite(minimum) || !std::isfinite(maximum))
        minimum = maximum = 0.0f;
    // A flat grid is widened by 1 each way so that the division by the range stays meaningful:
    // heights all at 100 give 99..101, ratio 0.5, the middle of the table.
    if (maximum - minimum < 0.0001f)
    {
        minimum -= 1.0f;
        maximum += 1.0f;
    }
    const RGBi first = map->EntryCount() > 0 ? map->Color(0) : RGBi();
    GlobalLog.Logf("table of %d values, first [%d %d %d],\n", map->EntryCount(), first.r, first.g, first.b);
    GlobalLog.Logf("\tmin %g, max %g, range %g, granularity %d\n", minimum, maximum, maximum - minimum, n);
    std::vector<RGBi> table;
    map->BuildColorTable(table, n, minimum, maximum);
    return ColorDibFromTable(dib, table, minimum, maximum, progress);
}

bool koHeightFieldGrid3d::ColorDibFromTable(koBitmapBase* dib, const std::vector<RGBi>& table, float minimum,
                                            float maximum, ProgressCallback progress) const
{
    if (!dib)
        return false;
    const int w = dib->GetWidth();
    const int h = dib->GetHeight();
    GlobalLog.Logf(" ColorDibFromTable: dib size %d x %d, grid %d x %d.. ", w, h, _columns, _rows);
    const int count = (int)table.size();
    // The lookup below falls back to entry count - 2, so it needs at least two entries.
    if (count < 2 || w < 1 || h < 1)
    {
        GlobalLog.Logf("no colour table.\n");
        return false;
    }
    // A bitmap one pixel wide or high samples the first column or row.
    const double xScale = w > 1 ? (double)(_columns - 1) / (w - 1) : 0.0;
    // The last pixel lands on the last post: 201 rows on 101 pixels give 2.0, so y = 100 reads row
    // 200.
    const double yScale = h > 1 ? (double)(_rows - 1) / (h - 1) : 0.0;
    const float range = maximum - minimum;
    const RGBi red(255, 0, 0);
    bool missing = false;
    for (int x = 0; x < w; ++x)
    {
        if (progress && (x % 8) == 0)
            progress(100 * x / w);
        for (int y = 0; y < h; ++y)
        {
            const float height = InterpolateGridHeight(x * xScale, y * yScale);
            if (!HasHeight(height))
            {
                // y counts from grid row 0, the south edge; the flip puts the north edge in bitmap
                // row 0.
                dib->SetPixel24(x, h - 1 - y, red);
                missing = true;
                continue;
            }
            const float ratio = range > 0.0f ? (height - minimum) / range : 0.0f;
            // With 4000 entries over 0..1000, height 250 gives 0.25 * 3999 = 999.75, entry 999.
            // The range test comes before the cast because converting a float that does not fit an
            // int is undefined.
            const float scaled = ratio * (count - 1);
            // Truncated toward zero; indices past either end of the table take entry N - 2.
            int index = (scaled > -1.0f && scaled < (float)count) ? (int)scaled : count - 2;
            // The maximum height itself scales to count - 1 and is pulled back here, so the last
            // entry is never painted.
            if (index < 0 || index > count - 2)
                index = count - 2;
            dib->SetPixel24(x, h - 1 - y, table[index]);
        }
    }
    GlobalLog.Logf("Done.\n");
    return missing;
}

// Takes central differences between the posts around each pixel, builds the surface normal from
// them and multiplies the pixel by its dot product with the light, plus the ambient part. Pixels
// without a height keep their colour.
void koHeightFieldGrid3d::ShadeFromLight(koBitmapBase* dib, const FPoint3& lightDirection, float slopeFactor,
                                         float ambient, float power, bool trueElevation,
                                         ProgressCallback progress) const
{
    if (!dib)
        return;
    // Turned round to point towards the light source, so slopes facing it get a positive dot
    // product. It is not normalised: the length of lightDirection scales the shade.
    const FPoint3 light = -lightDirection;
    const int w = dib->GetWidth();
    const int h = dib->GetHeight();
    if (w < 1 || h < 1)
        return;
    const float xRatio = (float)_columns / w;
    const float zRatio = (float)_rows / h;
    // Neighbours are taken about one pixel apart, but at least one post: 1000 columns on 250
    // pixels give 4, 100 columns on 400 pixels give 0, raised to 1.
    int di = (int)xRatio;
    int dj = (int)zRatio;
    if (di < 1)
        di = 1;
    if (dj < 1)
        dj = 1;
    const int depth = dib->GetDepth();

    for (int i = 0; i < h; ++i)
    {
        if (progress && (i % 8) == 0)
            progress(100 * i / h);
        const int gz = (int)(i * zRatio);
        for (int j = 0; j < w; ++j)
        {
            const int gx = (int)(j * xRatio);
            FPoint3 p;
            GridPointToWorld(gx, gz, p, trueElevation);
            if (!HasHeight(p.y))
                continue;
            FPoint3 left, right, north, south;
            GridPointToWorld(gx - di, gz, left, trueElevation);
            GridPointToWorld(gx + di, gz, right, trueElevation);
            GridPointToWorld(gx, gz + dj, north, trueElevation);
            GridPointToWorld(gx, gz - dj, south, trueElevation);
            // A neighbour without a height is replaced by the centre post, position included, so
            // the difference becomes one-sided over the shorter distance.
            if (!HasHeight(left.y))
                left = p;
            if (!HasHeight(right.y))
                right = p;
            if (!HasHeight(north.y))
                north = p;
            if (!HasHeight(south.y))
                south = p;
            // Both neighbours of an axis without data: that axis counts as flat.
            const float dx = right.x - left.x;
            // World z grows southwards, so this is positive when both posts are present, as dx is
            // from left to right.
            const float dz = south.z - north.z;
            // Ground rising to the right tilts the normal to the left: left 10, right 30, dx 20
            // and slopeFactor 1 give ex = -1, and with ez = 0 the normal is about (-0.707, 0.707,
            // 0).
            const float ex = dx != 0.0f ? (left.y - right.y) * slopeFactor / dx : 0.0f;
            const float ez = dz != 0.0f ? (north.y - south.y) * slopeFactor / dz : 0.0f;
            const float len = std::sqrt(ex * ex + ez * ez + 1.0f);
            const FPoint3 normal(ex / len, 1.0f / len, ez / len);
            float shade = normal.Dot(light);
            // A negative base with a fractional exponent would give NaN, so slopes turned away
            // from the light get 0 here. With power 1 their negative value stays and reduces the
            // ambient part.
            if (power != 1.0f)
                shade = shade > 0.0f ? std::pow(shade, power) : 0.0f;
            shade += ambient;
            // Written as a negated comparison so that NaN also ends up as 0.
            if (!(shade >= 0.0f))
                shade = 0.0f;
            if (shade > 1.1f)
                shade = 1.1f;
            MultiplyByDepth(dib, depth, j, h - 1 - i, shade);
        }
    }
}

// Adds an offset to the colour channels instead of multiplying them: ground rising towards the
// next column brightens the pixel, falling ground darkens it. Pixels without a height are painted
// red.
void koHeightFieldGrid3d::ShadeFromSlope(koBitmapBase* dib, float factor, bool trueElevation,
                                         ProgressCallback progress) const
{
    if (!dib)
        return;
    const int w = dib->GetWidth();
    const int h = dib->GetHeight();
    if (w < 1 || h < 1)
        return;
    // Whole grid posts per pixel; a bitmap larger than the grid samples by the fractional ratio
    // instead of piling every pixel onto post 0.
    const int columnStep = _columns / w;
    const int rowStep = _rows / h;
    const double columnRatio = columnStep > 0 ? columnStep : (double)_columns / w;
    const double rowRatio = rowStep > 0 ? rowStep : (double)_rows / h;
    const RGBi red(255, 0, 0);

    for (int i = 0; i < h; ++i)
    {
        if (progress && (i % 8) == 0)
            progress(100 * i / h);
        // Here i is the bitmap row itself, counted from the north, so the grid row is flipped
        // instead and the pixel is written at i directly.
        const int r = _rows - 1 - (int)(i * rowRatio);
        for (int j = 0; j < w; ++j)
        {
            int c = (int)(j * columnRatio);
            // Steps back one post so that c + 1 still exists at the east edge: with 100 columns on
            // 100 pixels, c = 99 becomes 98.
            if (j == w - 1 && c > 0)
                c -= 1;
            const float h0 = HeightAtGridPoint(c, r, trueElevation);
            if (!HasHeight(h0))
            {
                dib->SetPixel24(j, i, red);
                continue;
            }
            float h1 = HeightAtGridPoint(c + 1, r, trueElevation);
            // Without an eastern neighbour the slope is 0 and the colour stays as it is.
            if (!HasHeight(h1))
                h1 = h0;
            const float slope = _worldStepX > 0.0f ? (h1 - h0) / _worldStepX * factor : 0.0f;
            // Limited before the cast to int. Heights 100 and 115, a step of 30 and factor 50 give
            // 0.5 * 50 = 25, added to each channel; a channel at 240 then stops at 255.
            int d = std::isfinite(slope) ? (slope < -128.0f ? -128 : (slope > 128.0f ? 128 : (int)slope)) : 0;
            RGBi c24;
            dib->GetPixel24(j, i, c24);
            auto add = [d](short v) -> short {
                int s = v + d;
                return (short)(s < 0 ? 0 : (s > 255 ? 255 : s));
            };
            dib->SetPixel24(j, i, RGBi(add(c24.r), add(c24.g), add(c24.b)));
        }
    }
}

// Works in two passes. The first walks from each pixel along the light and darkens the ground
// lying below the ray, marking it in the mask; the second lights the unmarked pixels and uses the
// darkest shadow factor as its floor. Ground samples and mask count y from the south, so each
// write to the bitmap in these passes flips it.
void koHeightFieldGrid3d::CastShadows(koBitmapBase* dib, const FPoint3& lightDirection, float prelightFactor,
                                      float darkness, ProgressCallback progress) const
{
    // A NaN component would pass through the comparisons below and reach the pixel factors.
    if (!dib || !Finite(lightDirection))
        return;
    const int w = dib->GetWidth();
    const int h = dib->GetHeight();
    if (w < 1 || h < 1)
        return;
    const bool eight = dib->GetDepth() == 8;
    auto multiply = [dib, eight](int x, int y, float f) {
        if (eight)
            dib->MultiplyPixel8(x, y, f);
        else
            dib->MultiplyPixel24(x, y, f);
    };

    // Light travelling upwards means the sun is below the horizon: the whole bitmap gets the same
    // darkening.
    if (lightDirection.y > 0.0f)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                multiply(x, y, darkness);
        return;
    }

    const DRect2& e = _earthExtents;
    const double pixelX = (e.right - e.left) / w;
    const double pixelY = (e.top - e.bottom) / h;
    // The half pixel samples at pixel centres: 1000 units over 100 pixels put pixel 0 at 5.
    auto earthOf = [&](int x, int y) { return DPoint2(e.left + (x + 0.5) * pixelX, e.bottom + (y + 0.5) * pixelY); };
    auto normalAt = [&](int x, int y, FPoint3& n) {
        FPoint3 world;
        _converter.EarthToGround(earthOf(x, y), world.x, world.z);
        float altitude;
        // Straight up is the value kept if the query writes no normal.
        n = FPoint3(0.0f, 1.0f, 0.0f);
        HeightAtWorldPoint(world, altitude, true, 0, &n);
    };

    // The ground under every pixel, sampled once: the sweep reads each many times. NaN marks a
    // pixel without ground.
    const float none = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> ground((size_t)w * h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
        {
            float height;
            const bool has = HeightAtEarthPoint(earthOf(x, y), height, true) && std::isfinite(height);
            ground[(size_t)x * h + y] = has ? height : none;
        }
    auto groundAt = [&](int x, int y) { return ground[(size_t)x * h + y]; };

    ShadowMask mask(w, h);
    // Smallest factor applied to a shadowed pixel; the second pass reads it, so it must run after
    // the sweep.
    float darkest = 1.0f;

    const float lx = lightDirection.x, ly = lightDirection.y, lz = lightDirection.z;
    const bool alongX = std::fabs(lx) > std::fabs(lz);
    const float m = alongX ? std::fabs(lx) : std::fabs(lz);
    // A sun at the zenith casts no shadows: only the light pass runs.
    if (m > 0.0f)
    {
        const float s = alongX ? _worldStepX : _worldStepZ;
        // Scaled so the leading axis moves exactly one pixel per step; z changes sign because y
        // counts northwards. Light (2, -1, 1) gives sx 1, sy -0.5, sz -0.5.
        const float sx = lx / m, sy = ly / m, sz = -lz / m;
        // How far the ray has fallen after k steps, as h0 + k * sy * s would compute it.
        std::vector<float> fall((size_t)w + h + 2);
        for (int k = 0; k < (int)fall.size(); ++k)
            fall[k] = k * sy * s;
        const int x0 = sx > 0 ? 0 : w - 1, xStep = sx > 0 ? 1 : -1;
        const int y0 = sz > 0 ? 0 : h - 1, yStep = sz > 0 ? 1 : -1;
        int rowsDone = 0;
        for (int y = y0; y >= 0 && y < h; y += yStep, ++rowsDone)
        {
            if (progress && (y % 8) == 0)
                progress(rowsDone * 100 / h);
            for (int x = x0; x >= 0 && x < w; x += xStep)
            {
                const float h0 = groundAt(x, y);
                if (std::isnan(h0))
                {
                    mask.Set(x, y, 1);
                    continue;
                }
                // The leading axis moves one pixel per step, so the walk leaves the bitmap
                // after at most max(w, h) steps.
                for (int k = 1;; ++k)
                {
                    const int xi = (int)(x + k * sx + 0.5f);
                    const int yi = (int)(y + k * sz + 0.5f);
                    // Must precede groundAt, which does not check its indices; the limit on k also
                    // keeps fall[k] inside its w + h + 2 entries.
                    if (xi < 0 || xi >= w || yi < 0 || yi >= h || k > w + h)
                        break;
                    const float hk = groundAt(xi, yi);
                    // A hole in the ground neither blocks the ray nor ends the walk.
                    if (std::isnan(hk))
                        continue;
                    // Ground above the ray ends this shadow; that pixel casts its own from its own
                    // walk. With h0 = 100 and a fall of -15, ground at 90 stops the ray and ground
                    // at 80 is shadowed.
                    if (hk > h0 + fall[k])
                        break;
                    // Many walks cross the same pixel, and the mask lets only the first multiply
                    // it.
                    if (mask.Get(xi, yi) == 0)
                    {
                        FPoint3 n;
                        normalAt(xi, yi, n);
                        // Flat ground gets the full darkness factor, a vertical face half of it:
                        // 0.6 and 0.3.
                        const float shade = (n.y + 1.0f) * 0.5f * darkness;
                        if (shade < darkest)
                            darkest = shade;
                        multiply(xi, h - 1 - yi, shade);
                        mask.Set(xi, yi, 1);
                    }
                }
            }
        }
    }

    const FPoint3 light = -lightDirection;
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            if (mask.Get(x, y) != 0 || std::isnan(groundAt(x, y)))
                continue;
            FPoint3 n;
            normalAt(x, y, n);
            float value = light.Dot(n) * 0.7f * 1.4142271f + (n.y + 1.0f) * 0.5f * darkness;
            // Keeps lit ground from being computed darker than the deepest shadow.
            if (value < darkest)
                value = darkest;
            if (value > 1.2f)
                value = 1.2f;
            // Blends towards 1, which changes nothing: value 1.2 gives 1.2 at prelightFactor 1,
            // 1.1 at 0.5 and 1 at 0. Shadowed pixels do not get this blend.
            multiply(x, h - 1 - y, value + (1.0f - value) * (1.0f - prelightFactor));
        }
    }
}
