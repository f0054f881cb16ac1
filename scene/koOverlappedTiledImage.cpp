// SPDX-License-Identifier: MIT
#include "scene/koOverlappedTiledImage.h"

#include "geodata/DebugLog.h"
#include "scene/koImage.h"

#include <gdal_priv.h>

#include <new>
#include <vector>

// Cuts one raster into sixteen overlapping image tiles held in a flat array, column by column.
// Create must succeed before Load, which checks the raster against the tile size and depth and
// then copies scanlines straight into the tiles' pixels. Both lookups and loading use the same
// index, 4 * column + row, and releasing empties every slot so that it can be repeated.
koOverlappedTiledImage::koOverlappedTiledImage() = default;

koOverlappedTiledImage::~koOverlappedTiledImage()
{
    ReleaseTiles();
}

const koBitmapBase* koOverlappedTiledImage::GetTile(int column, int row) const
{
    // Column 2, row 1 is slot 9. Nothing is checked here, so both arguments must lie in 0 to 3.
    return _images[4 * column + row];
}

koBitmapBase* koOverlappedTiledImage::GetTile(int column, int row)
{
    return _images[4 * column + row];
}

koImage* koOverlappedTiledImage::GetImageTile(int column, int row) const
{
    if (column < 0 || column > 3 || row < 0 || row > 3)
        return nullptr;
    return _images[4 * column + row];
}

void koOverlappedTiledImage::ReleaseTiles()
{
    for (int i = 0; i < 16; i++)
    {
        if (_images[i])
            _images[i]->Release();
        _images[i] = nullptr;
        // This array repeats the pointers without a reference of its own, so it must be cleared
        // together with the owning one.
        _tiles[i] = nullptr;
    }
}

bool koOverlappedTiledImage::Create(int tileSize, int depth)
{
    ReleaseTiles();
    if ((depth != 8 && depth != 24 && depth != 32) || tileSize < 2 || tileSize > koImage::kMaxSide)
        return false;
    _tileSize = tileSize;
    _tileStep = tileSize - 1;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
        {
            koImage* tile = new koImage;
            if (!tile->Create(tileSize, tileSize, depth))
            {
                // The failed tile is in no slot yet, so ReleaseTiles would not reach it.
                tile->Release();
                ReleaseTiles();
                return false;
            }
            _images[4 * i + j] = tile;
            _tiles[4 * i + j] = tile;
        }
    return true;
}

bool koOverlappedTiledImage::FitsImage(int width, int height) const
{
    // Four tiles less the three shared edges: 256-pixel tiles need 1021 pixels.
    const int side = 4 * _tileSize - 3;
    return _images[0] && width >= side && height >= side;
}

bool koOverlappedTiledImage::Load(const char* utf8Path, ProgressCallback progress)
{
    const koRasterPtr dataset = OpenImageRaster(utf8Path);
    if (!dataset)
        return false;

    const int n = _tileSize, step = _tileStep;
    const int width = dataset->GetRasterXSize(), height = dataset->GetRasterYSize();
    const int bandCount = dataset->GetRasterCount();
    const int depth = _images[0] ? _images[0]->GetDepth() : 0;
    // Three bands need depth 24. The match also keeps bandCount within the four-element arrays
    // below.
    if (!FitsImage(width, height) || bandCount * 8 != depth)
    {
        GlobalLog.Logf("  can't fill %d x %d tiles of depth %d from '%s' (%d x %d pixels, %d bands)\n", n, n,
                       depth, utf8Path, width, height, bandCount);
        return false;
    }

    GDALRasterBand* bands[4] = {};
    for (int b = 0; b < bandCount; b++)
        bands[b] = dataset->GetRasterBand(b + 1);
    std::vector<unsigned char> rows[4];
    try
    {
        for (int b = 0; b < bandCount; b++)
            rows[b].assign(static_cast<size_t>(width), 0);
    }
    catch (const std::bad_alloc&)
    {
        GlobalLog.Logf("  can't allocate rows of %d pixels for '%s'\n", width, utf8Path);
        return false;
    }

    // Room for one row of tiles plus a twentieth, counted in 64 bits; the cache limit is only ever
    // raised.
    GIntBig needed = static_cast<GIntBig>(width) * n * bandCount;
    needed += needed / 20;
    if (GDALGetCacheMax64() < needed)
        GDALSetCacheMax64(needed);

    for (int r = 0; r < 4; r++)
    {
        for (int k = 0; k < n; k++)
        {
            // Progress of tile (c, r) as its first quarter of rows begins.
            if (progress)
                for (int c = 0; c < 4; c++)
                    if (k == c * n / 4)
                        progress((c + 4 * r) * 100 / 16);
            const int line = r * step + k;
            // A band that fails to read becomes zeros for this line, and loading continues.
            for (int b = 0; b < bandCount; b++)
                if (bands[b]->RasterIO(GF_Read, 0, line, width, 1, rows[b].data(), width, 1, GDT_Byte, 0, 0,
                                       nullptr) != CE_None)
                    std::fill(rows[b].begin(), rows[b].end(), 0);
            for (int c = 0; c < 4; c++)
            {
                unsigned char* to = _images[4 * c + r]->RowAddress(k);
                // Column 3 of 256-pixel tiles starts at pixel 765 and ends at 1020; pixels further
                // right are ignored.
                const size_t from = static_cast<size_t>(c) * step;
                for (int u = 0; u < n; u++)
                    for (int b = 0; b < bandCount; b++)
                        to[static_cast<size_t>(u) * bandCount + b] = rows[b][from + u];
            }
        }
    }
    // The pixels were written directly, so the images must be marked changed for their textures to
    // be uploaded again.
    for (koImage* tile : _images)
        tile->GetOsgImage()->dirty();
    return true;
}
