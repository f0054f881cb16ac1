#pragma once
// SPDX-License-Identifier: MIT
// A colour map from elevations to colours and the colour table built from it for a height
// range. Text form ("colormap1" first, then "blend: %d", "relative: %d", "size %d" followed by
// that many "\telev %f color %hd %hd %hd" entries), read under the C numeric locale.
#include "geodata/koBitmapTypes.h"

#include <vector>

class HeightColorMap
{
public:
    HeightColorMap() = default;

    int EntryCount() const { return (int)_elevations.size(); }
    float Elevation(int i) const { return _elevations[i]; }
    const RGBi& Color(int i) const { return _colors[i]; }

    bool IsBlend() const { return _blend; }
    bool IsRelative() const { return _relative; }
    void SetBlend(bool blend) { _blend = blend; }
    void SetRelative(bool relative) { _relative = relative; }

    // Inserts the pair before the first entry whose elevation is >= the given one; elevations
    // outside -1e9 .. 1e9 are not inserted.
    void InsertEntry(float elevation, const RGBi& color);

    // False when the file cannot be opened, does not start with "colormap1", announces
    // entries it does not hold or gives an elevation outside -1e9 .. 1e9 (a log line says
    // which); the entries before a bad one are kept.
    bool ReadFile(const char* utf8Path);

    // Appends n + 1 colours for the range: entry k for min + k (max - min) / n, then entry n - 1
    // once more. Nothing for a map of fewer than 2 colours. Channels stay within 0..255.
    void BuildColorTable(std::vector<RGBi>& table, int n, float minimum, float maximum) const;

    // Most entries a colour-map file may announce.
    static const int kMaxEntries = 65536;

private:
    bool _blend = true;
    bool _relative = true;
    std::vector<float> _elevations;
    std::vector<RGBi> _colors;
};
