#pragma once
// SPDX-License-Identifier: MIT
// One large square bitmap made of 4 x 4 square tiles whose neighbours share their edge column
// or row: tile (c, r) covers columns c(n-1) .. c(n-1)+n-1 and rows r(n-1) .. r(n-1)+n-1, so the
// whole is 4n - 3 pixels wide and high. The derived class creates, owns and hands out the tiles;
// writes on a shared edge go to every tile that holds that pixel.
#include "geodata/koBitmapBase.h"

class koOverlappedTiledBitmap : public koBitmapBase
{
public:
    unsigned char GetPixel8(int x, int y) const override;
    void GetPixel24(int x, int y, RGBi& rgb) const override;
    void GetPixel32(int x, int y, RGBiAlpha& rgba) const override;
    void SetPixel8(int x, int y, unsigned char value) override;
    void SetPixel24(int x, int y, const RGBi& rgb) override;
    void SetPixel32(int x, int y, const RGBiAlpha& rgba) override;
    int GetWidth() const override;
    int GetHeight() const override;
    int GetDepth() const override;

    // Tile accessors of the derived class: the const one serves every read, the other every write.
    virtual const koBitmapBase* GetTile(int column, int row) const = 0;
    virtual koBitmapBase* GetTile(int column, int row) = 0;

protected:
    int _tileSize = 0;               // n: width and height of each tile
    int _tileStep = 0;               // n - 1: distance between neighbouring tile origins
    koBitmapBase* _tiles[16] = {};   // tile (c, r) at index 4c + r

private:
    // Tile (c, r) holding image pixel (x, y) and the pixel's local position (u, v) in it.
    void Locate(int x, int y, int& c, int& r, int& u, int& v) const;
    template <typename Store> void WriteShared(int x, int y, Store store);
};
