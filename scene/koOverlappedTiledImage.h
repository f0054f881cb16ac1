#pragma once
// SPDX-License-Identifier: MIT
// A very large terrain texture as 4 x 4 koImage tiles of n x n pixels whose neighbours share
// their edge column or row (the whole is 4n - 3 pixels square), filled row by row from one GDAL
// raster. The tiles are this object's: ReleaseTiles drops them (and forgets them), and the
// destructor drops any that are still held.
#include "geodata/ProgressCallback.h"
#include "geodata/koOverlappedTiledBitmap.h"

class koImage;

class koOverlappedTiledImage : public koOverlappedTiledBitmap
{
public:
    koOverlappedTiledImage();
    ~koOverlappedTiledImage() override;
    koOverlappedTiledImage(const koOverlappedTiledImage&) = delete;
    koOverlappedTiledImage& operator=(const koOverlappedTiledImage&) = delete;

    // Sixteen tiles of tileSize x tileSize pixels at depth 8, 24 or 32 (any earlier tiles are
    // released). False for another depth, a tile size below 2 or tiles that cannot be had; no
    // tiles are left then.
    bool Create(int tileSize, int depth);
    // Fills the tiles from a raster of at least 4n - 3 pixels each way whose band count (1, 3 or
    // 4) matches the tiles' depth. False (logged) when the raster does not open or does not fit.
    bool Load(const char* utf8Path, ProgressCallback progress = nullptr);
    // Whether an image of width x height pixels fills the tiles: at least 4n - 3 pixels each way
    // (the rule of Load, for images read some other way too). False without tiles.
    bool FitsImage(int width, int height) const;
    // Drops the reference of every tile that is set and forgets the tiles.
    void ReleaseTiles();

    const koBitmapBase* GetTile(int column, int row) const override;
    koBitmapBase* GetTile(int column, int row) override;
    // The tile as an image (for its texture), null when there is none.
    koImage* GetImageTile(int column, int row) const;
    int GetTileSize() const { return _tileSize; }

private:
    koImage* _images[16] = {};
};
