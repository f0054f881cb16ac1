// SPDX-License-Identifier: MIT
#include "tools/SampleTerrain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// A small generator of our own, so the landscape is the same on every system.
class Random
{
public:
    // Unsigned arithmetic wraps, and the odd multiplier gives different seeds different starting
    // states.
    explicit Random(unsigned int seed) : _state(seed * 2654435761u + 0x9e3779b9u) {}
    // -1 to 1.
    double Next()
    {
        _state ^= _state << 13;
        _state ^= _state >> 17;
        _state ^= _state << 5;
        // The low 24 bits become a fraction: 0 gives -1 and 0x7fffff gives 0.
        return (double)(_state & 0xffffff) / (double)0x7fffff - 1.0;
    }

private:
    uint32_t _state;
};

bool PowerOfTwoPlusOne(int size)
{
    // A power of two shares no bit with the number below it: 1025 gives 1024 & 1023 = 0, while
    // 1000 gives 999 & 998 = 998 and is refused.
    const int n = size - 1;
    return size >= 3 && (n & (n - 1)) == 0;
}
} // namespace

bool MakeSampleGrid(koElevationGrid& grid, int size, unsigned int seed)
{
    if (!PowerOfTwoPlusOne(size))
        return false;
    const size_t n = (size_t)size;
    std::vector<double> h(n * n, 0.0);
    auto at = [&](size_t i, size_t j) -> double& { return h[i + j * n]; };
    Random random(seed);

    // Diamond-square, roughness 0.55.
    double amplitude = 1.0;
    // The step halves down to 2, so a grid of 5 posts a side runs steps 4 and 2. The four corners
    // are never written here and stay 0.
    for (size_t step = n - 1; step > 1; step /= 2, amplitude *= 0.55)
    {
        const size_t half = step / 2;
        for (size_t j = half; j < n; j += step)
            for (size_t i = half; i < n; i += step)
                at(i, j) = (at(i - half, j - half) + at(i + half, j - half) + at(i - half, j + half) +
                            at(i + half, j + half)) * 0.25 + random.Next() * amplitude;
        // Needs the centres set just above. Even rows of half steps start at half and odd ones at
        // 0, which visits just the edge midpoints.
        for (size_t j = 0; j < n; j += half)
            for (size_t i = (j / half) % 2 == 0 ? half : 0; i < n; i += step)
            {
                double sum = 0.0;
                int count = 0;
                // Border posts have three neighbours and others four, hence the count. Testing
                // first keeps the unsigned indices from wrapping below 0.
                if (i >= half)
                    sum += at(i - half, j), ++count;
                if (i + half < n)
                    sum += at(i + half, j), ++count;
                if (j >= half)
                    sum += at(i, j - half), ++count;
                if (j + half < n)
                    sum += at(i, j + half), ++count;
                at(i, j) = sum / count + random.Next() * amplitude;
            }
    }

    // Thermal erosion: material slides to lower neighbours wherever the slope is too steep.
    double lo = *std::min_element(h.begin(), h.end());
    double hi = *std::max_element(h.begin(), h.end());
    // A flat relief would otherwise divide by zero.
    const double span = hi - lo > 0.0 ? hi - lo : 1.0;
    for (double& v : h)
        v = (v - lo) / span;
    const double talus = 4.0 / (double)n;
    // Moves are gathered here and applied after the whole pass, so the result does not depend on
    // the order in which posts are visited.
    std::vector<double> delta(n * n);
    for (int pass = 0; pass < 24; ++pass)
    {
        std::fill(delta.begin(), delta.end(), 0.0);
        for (size_t j = 1; j + 1 < n; ++j)
            for (size_t i = 1; i + 1 < n; ++i)
            {
                const double here = at(i, j);
                const size_t ni[4] = {i - 1, i + 1, i, i};
                const size_t nj[4] = {j, j, j - 1, j + 1};
                for (int k = 0; k < 4; ++k)
                {
                    const double drop = here - at(ni[k], nj[k]);
                    if (drop > talus)
                    {
                        // Only the excess over the talus moves. With four neighbours a post gives
                        // away at most 0.48 of its largest excess, and what it loses they gain.
                        const double moved = (drop - talus) * 0.12;
                        delta[i + j * n] -= moved;
                        delta[ni[k] + nj[k] * n] += moved;
                    }
                }
            }
        for (size_t k = 0; k < h.size(); ++k)
            h[k] += delta[k];
    }

    // Metres: steeper peaks, the lowest ground a lake at 0.
    lo = *std::min_element(h.begin(), h.end());
    hi = *std::max_element(h.begin(), h.end());
    const double range = hi - lo > 0.0 ? hi - lo : 1.0;

    const double spacing = 10.0;
    const DRect2 extents(500000.0, 5000000.0 + spacing * (size - 1), 500000.0 + spacing * (size - 1), 5000000.0);
    grid.GetProjection().SetSimple(true, 32, 6326);
    grid.SetFloatMode(false);
    grid.SetVerticalScale(1.0f);
    grid.InitGrid(1, extents, 0.0f, 0.0f, size, size);
    if (!grid.AllocateStorage())
        return false;
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < n; ++i)
        {
            const double t = (at(i, j) - lo) / range;
            // The power flattens low ground and steepens peaks: t = 0.5 gives about 372 m and t =
            // 1 gives 1480 m, while t below about 0.218 becomes lake.
            const double metres = std::max(0.0, std::pow(t, 1.7) * 1600.0 - 120.0);
            grid.StoreValue((int)i, (int)j, (float)std::floor(metres + 0.5));
        }
    grid.RescanHeightRange();
    grid.UpdateCorners();
    return true;
}

bool WriteSampleGrid(const char* utf8Path, int size, unsigned int seed)
{
    koElevationGrid grid;
    return MakeSampleGrid(grid, size, seed) && grid.WriteBTFile(utf8Path, true);
}
