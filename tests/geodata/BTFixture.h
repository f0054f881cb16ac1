/*
 * Builds the bytes of a small elevation grid in memory and writes them to disk as separate steps,
 * so a test can cut or alter the bytes in between. MakeBT turns a BTSpec into a 256-byte header,
 * laid out by version, followed by the posts column by column. WriteFileBytes then stores that
 * vector, or other bytes, plain or through zlib.
 */
#pragma once
// Writes small BT files for the tests: any version 1.0 to 1.3 (or a wrong one), short or
// float posts, plain or gzip-compressed. Posts are given as heights(column, row).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The defaults describe a valid 3 by 3 grid, so a test sets only what it is about. The default
// heights differ at each post, column 2 row 1 giving 21, so swapped columns and rows show up.
struct BTSpec
{
    std::string version = "1.3";
    int columns = 3;
    int rows = 3;
    bool floats = false;
    int projType = 1; // UTM
    int zone = 33;
    int datum = 6326;
    double left = 1000, right = 1020, bottom = 2000, top = 2010;
    int external = 0;
    float verticalScale = 1.0f;
    int dataSize = 0; // header's data-size field; 0: 4 for floats, 2 for shorts
    std::function<float(int, int)> heights = [](int c, int r) { return (float)(10 * c + r); };
};

inline std::vector<unsigned char> MakeBT(const BTSpec& s)
{
    std::vector<unsigned char> v(256, 0);
    auto put = [&v](size_t at, const void* p, size_t n) { std::memcpy(&v[at], p, n); };
    std::string magic = "binterr" + s.version;
    // The marker takes exactly 10 bytes, as in "binterr1.3"; a longer version text is cut so that
    // it cannot run into the column count at offset 10.
    put(0, magic.data(), magic.size() < 10 ? magic.size() : 10);
    int32_t c = s.columns, r = s.rows;
    put(10, &c, 4);
    put(14, &r, 4);
    // Version 1.0 has a 4-byte data size and float extents, which shifts the later fields. It has
    // no place for datum, external flag or vertical scale, so those settings are ignored.
    if (s.version == "1.0")
    {
        int32_t dataSize = s.dataSize ? s.dataSize : (s.floats ? 4 : 2);
        int16_t utm = (int16_t)s.projType, zone = (int16_t)s.zone;
        float l = (float)s.left, rt = (float)s.right, b = (float)s.bottom, t = (float)s.top;
        int32_t floatFlag = s.floats ? 1 : 0;
        put(18, &dataSize, 4);
        put(22, &utm, 2);
        put(24, &zone, 2);
        put(26, &l, 4);
        put(30, &rt, 4);
        put(34, &b, 4);
        put(38, &t, 4);
        put(42, &floatFlag, 4);
    }
    else
    {
        // A data size set in the spec changes this header field alone. The posts below are still 2
        // or 4 bytes wide, so header and data can be made to disagree.
        int16_t dataSize = (int16_t)(s.dataSize ? s.dataSize : (s.floats ? 4 : 2)), floatFlag = s.floats ? 1 : 0, proj = (int16_t)s.projType,
                zone = (int16_t)s.zone, datum = (int16_t)s.datum, external = (int16_t)s.external;
        put(18, &dataSize, 2);
        put(20, &floatFlag, 2);
        put(22, &proj, 2);
        put(24, &zone, 2);
        put(26, &datum, 2);
        put(28, &s.left, 8);
        put(36, &s.right, 8);
        put(44, &s.bottom, 8);
        put(52, &s.top, 8);
        put(60, &external, 2);
        put(62, &s.verticalScale, 4);
    }
    v.reserve(256 + (size_t)s.columns * s.rows * (s.floats ? 4 : 2));
    // Rows run fastest: the default spec writes 0, 1, 2, 10, 11, 12 and so on. Its nine shorts
    // make a file of 256 + 18 = 274 bytes.
    for (int i = 0; i < s.columns; ++i)
        for (int j = 0; j < s.rows; ++j)
        {
            float h = s.heights(i, j);
            if (s.floats)
            {
                unsigned char b[4];
                std::memcpy(b, &h, 4);
                v.insert(v.end(), b, b + 4);
            }
            else
            {
                // The cast drops the fraction, 2.7 becoming 2, and the height must fit a 16-bit
                // integer.
                int16_t sh = (int16_t)h;
                unsigned char b[2];
                std::memcpy(b, &sh, 2);
                v.insert(v.end(), b, b + 2);
            }
        }
    return v;
}

// Returns true only if the file was opened, fully written and closed without error. An empty
// vector gives an empty file and counts as success.
inline bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes, bool gzip = false)
{
    if (gzip)
    {
        gzFile f = gzopen(path.c_str(), "wb6");
        if (!f)
            return false;
        bool ok = bytes.empty() || gzwrite(f, bytes.data(), (unsigned)bytes.size()) == (int)bytes.size();
        // The close comes first in the condition, so the file is closed even after a failed write.
        return gzclose(f) == Z_OK && ok;
    }
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    return std::fclose(fp) == 0 && ok;
}
