#pragma once
// SPDX-License-Identifier: MIT
// A tiled terrain made from an elevation grid (the sample's PGM height tile, or any raster GDAL
// reads, first resampled to a square kit PGM): the grid shaded into a texture (shade_grid), heights and texture resampled into square tiles of the terrain kit
// (resample_grids: "tile.C-R.pgm" / ".ppm" from 1, row 1 in the north, levels "...pgm1", ...,
// each folder with its "tileset.sav"), missing posts filled, every tile and level turned into a
// ".db" file ("tile.c-r.db", ".db1", ... from 0, row 0 in the north; heights as float metres) and
// the two tileset descriptions that the tiled surface reads (terrain/TilesetDescription.h).
//
// Layout under the data folder, for the set name N:
//   Elevation/N/tile.c-r.db[L]   Elevation/N.ini     the elevation tileset and its description
//   GeoSpecific/N/tile.c-r.db[L] GeoSpecific/N.ini   the texture tileset and its description
//   Elevation/N.work/            the work folder (shaded texture, PGM/PPM tiles), removed when done
//
// Every step returns false after printing its reason on standard error.
#include <string>

struct SampleTilesOptions
{
    int tiles = 4;         // tiles along the longer side of the grid
    int levels = 2;        // levels above level 0 (level files ".db1", ".db2")
    int shadeSize = 1024;  // texels per side of the shaded texture
    int maxSize = 257;     // bound of the resampler's tile size (posts or texels)
    bool keepWork = false; // keep the work folder with the PGM/PPM tiles
};

// The resampler's description file ("tileset.sav").
struct ResampledSet
{
    int tilesX = 0, tilesY = 0;
    double centreX = 0.0, centreY = 0.0; // arc-seconds
    double sizeX = 0.0, sizeY = 0.0;     // arc-seconds, the whole set
    int maxSize = 0;
};

// Reads a "tileset.sav"; false when it does not open or lacks a key.
bool ReadResampledSet(const std::string& path, ResampledSet& set);

// Writes the shaded texture of a square height grid file (a PGM with a geo-reference block) as a
// size x size "P6" file with the grid's block: hypsometric colours lit from the north-west.
bool ShadeSampleTexture(const std::string& grid, const std::string& ppm, int size);

// Resamples one grid file into <work>/<folder>/ (tiles, levels, stub and "tileset.sav").
// maxSize receives the largest tile size written: 0 when the grid's stub was there and nothing
// was resampled.
bool ResampleSampleGrid(const std::string& grid, const std::string& work, const std::string& folder,
                        const SampleTilesOptions& options, int& maxSize);

// Fills the missing posts (the block's missing value; black texels of RGB tiles) of one level of
// the resampled tiles in <folder> with the value of the nearest post that has one. The tiles are
// joined into one mosaic first, so posts shared by neighbouring tiles get one value. False when
// the tiles cannot be read, differ in size, or hold no value at all.
bool FillMissingPosts(const std::string& folder, const ResampledSet& set, int level, bool rgb);

// The whole set (see the top of the file) from the input into the data folder. The input is a
// square geo-referenced PGM of the kit, taken as it is, or any elevation raster GDAL reads
// (GeoTIFF, BT, ...; north-up, with a spatial reference) or a kit PGM that is not square: those
// are resampled to a square grid of 2^n + 1 posts (at most 2049) first, in the work folder.
bool MakeSampleTiles(const std::string& input, const std::string& dataFolder, const std::string& name,
                     const SampleTilesOptions& options = SampleTilesOptions());
