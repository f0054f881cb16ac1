// SPDX-License-Identifier: MIT
#include "geodata/koOverlappedTiledBitmap.h"

// Presents the tiles as one image by turning image coordinates into a tile and a position inside
// it. On a shared edge Locate picks the tile to the right or below: with n = 5 and a step of 4, x
// = 4 is column 0 of tile 1. Reads ask that tile alone, so WriteShared must keep the neighbours'
// copies equal. The step must be set before any pixel call, as Locate divides by it.
void koOverlappedTiledBitmap::Locate(int x, int y, int& c, int& r, int& u, int& v) const
{
    const int s = _tileStep;
    c = x / s;
    r = y / s;
    // The last image column and row (4s) belong to tile 3.
    if (c > 3)
        c = 3;
    if (r > 3)
        r = 3;
    u = x - c * s;
    v = y - r * s;
}

template <typename Store> void koOverlappedTiledBitmap::WriteShared(int x, int y, Store store)
{
    int c, r, u, v;
    Locate(x, y, c, r, u, v);
    const int s = _tileStep;
    store(GetTile(c, r), u, v);
    // Column 0 of this tile is also column s of the tile to its left.
    if (c > 0 && u == 0)
        store(GetTile(c - 1, r), s, v);
    if (r > 0 && v == 0)
        store(GetTile(c, r - 1), u, s);
    // A corner pixel lies in four tiles; the two steps above do not reach the diagonal one.
    if (c > 0 && u == 0 && r > 0 && v == 0)
        store(GetTile(c - 1, r - 1), s, s);
}

unsigned char koOverlappedTiledBitmap::GetPixel8(int x, int y) const
{
    int c, r, u, v;
    Locate(x, y, c, r, u, v);
    return GetTile(c, r)->GetPixel8(u, v);
}

void koOverlappedTiledBitmap::GetPixel24(int x, int y, RGBi& rgb) const
{
    int c, r, u, v;
    Locate(x, y, c, r, u, v);
    GetTile(c, r)->GetPixel24(u, v, rgb);
}

void koOverlappedTiledBitmap::GetPixel32(int x, int y, RGBiAlpha& rgba) const
{
    int c, r, u, v;
    Locate(x, y, c, r, u, v);
    GetTile(c, r)->GetPixel32(u, v, rgba);
}

void koOverlappedTiledBitmap::SetPixel8(int x, int y, unsigned char value)
{
    WriteShared(x, y, [value](koBitmapBase* t, int u, int v) { t->SetPixel8(u, v, value); });
}

void koOverlappedTiledBitmap::SetPixel24(int x, int y, const RGBi& rgb)
{
    WriteShared(x, y, [&rgb](koBitmapBase* t, int u, int v) { t->SetPixel24(u, v, rgb); });
}

void koOverlappedTiledBitmap::SetPixel32(int x, int y, const RGBiAlpha& rgba)
{
    WriteShared(x, y, [&rgba](koBitmapBase* t, int u, int v) { t->SetPixel32(u, v, rgba); });
}

int koOverlappedTiledBitmap::GetWidth() const
{
    return 4 * _tileSize - 3;
}

int koOverlappedTiledBitmap::GetHeight() const
{
    return 4 * _tileSize - 3;
}

int koOverlappedTiledBitmap::GetDepth() const
{
    // Tile (0, 0) answers for all sixteen.
    return GetTile(0, 0)->GetDepth();
}
