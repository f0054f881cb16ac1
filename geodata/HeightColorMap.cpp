// SPDX-License-Identifier: MIT
#include "geodata/HeightColorMap.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "platform/koLocale.h"

#include <cstdio>
#include <cstring>

void HeightColorMap::InsertEntry(float elevation, const RGBi& color)
{
    // Written as a negated range test so that NaN, which fails every comparison, is dropped as
    // well.
    if (!(elevation >= -1e9f && elevation <= 1e9f))
        return;
    size_t i = 0;
    // Stops at the first elevation that is not lower, so a duplicate goes in front of its equals.
    // Both vectors get the entry at the same index, which keeps them parallel and ascending.
    while (i < _elevations.size() && _elevations[i] < elevation)
        ++i;
    _elevations.insert(_elevations.begin() + i, elevation);
    _colors.insert(_colors.begin() + i, color);
}

bool HeightColorMap::ReadFile(const char* utf8Path)
{
    FILE* fp = utf8Path ? OpenUtf8File(utf8Path, "rb") : nullptr;
    if (!fp)
        return false;
    // The scanf family takes its decimal separator from the locale, so the guard has to stand
    // before the first elevation is read.
    LocaleGuard cLocale;

    char line[80];
    if (!std::fgets(line, sizeof(line), fp) || std::strncmp(line, "colormap1", 9) != 0)
    {
        GlobalLog.Logf("Colour map %s: not a colour map\n", utf8Path);
        std::fclose(fp);
        return false;
    }
    bool ok = true;
    // Lines with no known keyword are skipped, and a blend or relative line without a readable
    // number leaves the setting as it was.
    while (ok && std::fgets(line, sizeof(line), fp))
    {
        int value = 0;
        if (!std::strncmp(line, "blend", 5))
        {
            if (std::sscanf(line, "blend: %d\n", &value) == 1)
                _blend = value != 0;
        }
        else if (!std::strncmp(line, "relative", 8))
        {
            // Only the value 1 spreads the entries over the range.
            if (std::sscanf(line, "relative: %d\n", &value) == 1)
                _relative = value == 1;
        }
        else if (!std::strncmp(line, "size", 4))
        {
            int n = 0;
            // The count is checked before the resize, where a negative number would turn into a
            // huge size.
            if (std::sscanf(line, "size %d\n", &n) != 1 || n < 0 || n > kMaxEntries)
            {
                GlobalLog.Logf("Colour map %s: bad entry count\n", utf8Path);
                ok = false;
                break;
            }
            _elevations.resize(n);
            _colors.resize(n);
            for (int i = 0; i < n; ++i)
            {
                float e = 0.0f;
                short r = 0, g = 0, b = 0;
                if (std::fscanf(fp, "\telev %f color %hd %hd %hd\n", &e, &r, &g, &b) != 4)
                {
                    GlobalLog.Logf("Colour map %s: entry %d of %d cannot be read\n", utf8Path, i, n);
                    // Cuts both vectors to the entries already read, so they stay equally long: a
                    // failure at entry 3 keeps entries 0 to 2, though the function returns false.
                    _elevations.resize(i);
                    _colors.resize(i);
                    ok = false;
                    break;
                }
                // The bounds of InsertEntry: an infinite or not-a-number elevation would turn
                // every blend of the colour table into not-a-number.
                if (!(e >= -1e9f && e <= 1e9f))
                {
                    GlobalLog.Logf("Colour map %s: entry %d of %d has an unusable elevation\n", utf8Path, i, n);
                    _elevations.resize(i);
                    _colors.resize(i);
                    ok = false;
                    break;
                }
                _elevations[i] = e;
                _colors[i] = RGBi(r, g, b);
            }
        }
    }
    std::fclose(fp);
    return ok;
}

namespace
{
short MixChannel(short a, short b, float f)
{
    // Each product is cut to an integer before the sum: a = 10, b = 21, f = 0.5 gives 10 + 5 = 15.
    // The clamp is needed because channels read from a file may lie outside 0 to 255.
    int v = (int)(b * f) + (int)(a * (1.0f - f));
    if (v < 0)
        v = 0;
    if (v > 255)
        v = 255;
    return (short)v;
}

short ClampChannel(short v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
} // namespace

// Appends n + 1 colours to the table, or nothing with fewer than two entries or n below 1. An
// absolute map needs ascending elevations, since its entries are walked once, forwards, as v
// rises.
void HeightColorMap::BuildColorTable(std::vector<RGBi>& table, int n, float minimum, float maximum) const
{
    const int count = (int)_colors.size();
    if (count < 2 || n < 1)
        return;
    const float range = maximum - minimum;
    const float step = range / n;
    const int last = count - 1;

    const bool relative = _relative;
    float span = relative ? range / last : 0.0f;
    int previous = -1;
    int index = 0;
    // Below the first entry of an absolute map the first colour is used.
    RGBi a = _colors[0], b = _colors[0];
    float base = _elevations[0];

    table.reserve(table.size() + n + 1);
    for (int k = 0; k < n; ++k)
    {
        const float v = minimum + k * step;
        if (relative)
        {
            // The cap at last - 1 keeps i + 1 a valid entry. With three colours over 0 to 100, v =
            // 75 gives i = 1 and base 50, and with span 50 a blend of 0.5.
            int i = range > 0.0f ? (int)((v - minimum) / range * last) : 0;
            if (i < 0)
                i = 0;
            if (i > last - 1)
                i = last - 1;
            if (i != previous)
            {
                a = _colors[i];
                b = _colors[i + 1];
                base = minimum + i * span;
                previous = i;
            }
        }
        else
        {
            // index is the next entry to reach and carries over between samples. With elevations
            // 0, 100, 300 and v = 150 it passes two entries, leaving base 100, span 200 and a
            // blend of 0.25. Stopping at last keeps index + 1 in range.
            while (index < last && v >= _elevations[index])
            {
                a = _colors[index];
                b = _colors[index + 1];
                base = _elevations[index];
                span = _elevations[index + 1] - _elevations[index];
                index++;
            }
        }
        RGBi c;
        // Equal elevations (span 0) give a step; past the last entry the blend stops at its colour.
        if (_blend && span > 0.0f)
        {
            float f = (v - base) / span;
            if (!(f >= 0.0f)) // also a range that is no number
                f = 0.0f;
            if (f > 1.0f)
                f = 1.0f;
            c = RGBi(MixChannel(a.r, b.r, f), MixChannel(a.g, b.g, f), MixChannel(a.b, b.b, f));
        }
        else
            c = RGBi(ClampChannel(a.r), ClampChannel(a.g), ClampChannel(a.b));
        table.push_back(c);
    }
    // The samples end one step short of maximum, so the last colour is repeated to give index n,
    // the maximum itself, a valid entry.
    table.push_back(table.back());
}
