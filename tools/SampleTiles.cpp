// SPDX-License-Identifier: MIT
#include "tools/SampleTiles.h"

#include "tools/ElevationInput.h"

#include "geodata/koProjection.h"
#include "lodkit/database.h"
#include "lodkit/minierror.h"
#include "lodkit/pnmbase.h"
#include "lodkit/pnmresample.h"
#include "lodkit/pnmsample.h"
#include "platform/koLocale.h"

#include <cpl_conv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace
{
// The result is false in every case, so a caller can report and leave in one statement.
bool Fail(const std::string& what)
{
    std::fprintf(stderr, "kotiles: %s\n", what.c_str());
    return false;
}

// Name of a resampled tile (column and row from 1) or of its level above 0.
std::string PnmTileName(const std::string& folder, int col, int row, int level, bool rgb)
{
    // Level 0 has no suffix and the others append their number to the extension: tile 1-1 is
    // "tile.1-1.pgm" at level 0 and "tile.1-1.pgm2" at level 2.
    std::string name = folder + "/tile." + std::to_string(col) + "-" + std::to_string(row) + (rgb ? ".ppm" : ".pgm");
    return level > 0 ? name + std::to_string(level) : name;
}

// Name of a ".db" tile (column and row from 0) or of its level above 0.
std::string DbTileName(const std::string& folder, int col, int row, int level)
{
    std::string name = folder + "/tile." + std::to_string(col) + "-" + std::to_string(row) + ".db";
    return level > 0 ? name + std::to_string(level) : name;
}

// Blocks from read_pnm_file are released with free, not delete, so a PixelBlock must not be given
// memory from new.
struct FreeDeleter
{
    void operator()(unsigned char* p) const { std::free(p); }
};
using PixelBlock = std::unique_ptr<unsigned char, FreeDeleter>;

// Hypsometric colours, lit from the north-west and a little from above; never pure black, which
// the resampler takes for a texel without data.
void ShadeColour(float nx, float ny, float nz, float relative, float colour[3])
{
    struct Stop
    {
        float t, r, g, b;
    };
    // Stops must ascend strictly in t and run from 0 to 1: the blend below divides by the distance
    // between two neighbouring stops.
    static const Stop stops[] = {{0.0f, 0.28f, 0.46f, 0.22f},
                                 {0.45f, 0.55f, 0.56f, 0.31f},
                                 {0.75f, 0.56f, 0.46f, 0.35f},
                                 {1.0f, 0.93f, 0.93f, 0.95f}};
    const float t = std::min(1.0f, std::max(0.0f, relative));
    // Finds the upper stop of the interval that holds t. For t = 0.6, k ends at 2 and f is (0.6 -
    // 0.45) / 0.3 = 0.5, halfway between the second and third colours.
    size_t k = 1;
    while (k + 1 < sizeof stops / sizeof stops[0] && t > stops[k].t)
        ++k;
    const Stop& a = stops[k - 1];
    const Stop& b = stops[k];
    const float f = (t - a.t) / (b.t - a.t);
    const float base[3] = {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b)};
    const float lx = -0.5f, ly = 0.75f, lz = -0.45f;
    // The light vector is not quite of unit length, so the dot product is divided by its length.
    // Slopes turned away from the light give a negative product and are clamped to 0.
    const float ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    const float lambert = std::max(0.0f, (nx * lx + ny * ly + nz * lz) / ll);
    // Ground in full shade keeps 0.35 of its colour, and ground facing the light gets 0.35 + 0.8 =
    // 1.15 of it.
    const float light = std::min(1.15f, 0.35f + 0.8f * lambert);
    // The floor of 0.02 also matters to FillMissingPosts, which treats a texel with three zero
    // bytes as missing and would paint over it.
    for (int c = 0; c < 3; ++c)
        colour[c] = std::min(1.0f, std::max(0.02f, base[c] * light));
}

// Raw value of pixel p of a 1- or 2-component PNM block read with the given maxval.
int RawValue(const unsigned char* pixels, int components, int maxval, size_t p)
{
    if (components == 1)
        return pixels[p];
    return pnm_sample16(pixels, p, maxval);
}

// Largest grid that kotiles shades and resamples (posts a side): 4 tiles of 257 posts need 1025.
constexpr int kLargestSquareGrid = 2049;

// A geo-referenced PGM of the kit that the tile steps take as it is: square, heights as bytes
// or signed 16-bit samples.
bool IsUsableKitGrid(const std::string& path)
{
    int w = 0, h = 0, c = 0, maxval = 0;
    pnm_comment comment;
    PixelBlock pixels(read_pnm_file(path.c_str(), &w, &h, &c, &comment, &maxval));
    float corners[8], cell[2], scaling = 1.0f;
    int missing = 0;
    // Two-byte samples pass only with a maxval up to 32767. A file with maxval 65535 is turned
    // down here, and PrepareGrid then reads it through ReadKitGrid and rewrites it as signed
    // samples.
    return pixels && w == h && (c == 1 || (c == 2 && maxval <= 32767)) &&
           get_geo_comment(&comment, corners, cell, &scaling, &missing);
}

// A geo-referenced PGM of the kit as an elevation input (corners in WGS 84 degrees). False,
// silently, for a file that is not such a PGM; with the reason for one the tools cannot use.
bool ReadKitGrid(const std::string& path, ElevationInput& grid, std::string& error)
{
    int w = 0, h = 0, c = 0, maxval = 0;
    pnm_comment comment;
    PixelBlock pixels(read_pnm_file(path.c_str(), &w, &h, &c, &comment, &maxval));
    float corners[8], cell[2], scaling = 1.0f;
    int missing = 0;
    // The error text stays empty on this path, which tells PrepareGrid to try GDAL next. A filled
    // error text makes it stop instead.
    if (!pixels || !get_geo_comment(&comment, corners, cell, &scaling, &missing))
        return false;
    if (c == 3)
    {
        error = path + " is a colour image, not heights";
        return false;
    }
    koProjection wgs84;
    if (wgs84.importFromEPSG(4326) != OGRERR_NONE || !WktOf(wgs84, grid.wkt))
    {
        error = "no WKT for EPSG:4326";
        return false;
    }
    grid.width = w;
    grid.height = h;
    // NAN stands for a post without data. Posts whose raw sample equals the missing value keep it,
    // and WriteSquareGrid later turns it into -32768.
    grid.heights.assign(size_t(w) * size_t(h), NAN);
    for (size_t p = 0; p < grid.heights.size(); ++p)
    {
        const int v = RawValue(pixels.get(), c, maxval, p);
        // The missing value is compared with the raw sample, before scaling, because it is stored
        // in the same units as the samples.
        if (v != missing)
            grid.heights[p] = v * scaling;
    }
    // The block holds arc-seconds and an ElevationInput holds degrees: 36000 becomes 10.
    for (int k = 0; k < 8; ++k)
        grid.corners[k] = corners[k] / 3600.0;
    return true;
}

// Writes the square grid as the kit's signed 16-bit PGM with a geographic block (corners in
// arc-seconds), heights in steps that fit 16 bits, -32768 where a post has no data.
bool WriteSquareGrid(const ElevationInput& grid, const double ll[8], const std::string& path)
{
    float largest = 0.0f;
    for (float h : grid.heights)
        if (!std::isnan(h))
            largest = std::max(largest, std::fabs(h));
    // The largest height maps to at most 32000 steps, clear of the -32768 that marks missing
    // posts: 8000 m gives steps of 0.25 m. The lower bound of 1 mm keeps a grid that is 0
    // everywhere from dividing by zero.
    const float step = std::max(largest / 32000.0f, 0.001f);
    const int n = grid.width;
    std::vector<unsigned char> px(size_t(n) * size_t(n) * 2);
    for (size_t p = 0; p < grid.heights.size(); ++p)
    {
        const float h = grid.heights[p];
        const int v = std::isnan(h) ? -32768 : static_cast<int>(std::lround(h / step));
        // PNM stores two-byte samples with the high byte first, whatever the byte order of the
        // machine.
        px[2 * p] = static_cast<unsigned char>((v >> 8) & 0xFF);
        px[2 * p + 1] = static_cast<unsigned char>(v & 0xFF);
    }
    // Eastward across the south edge, northward along the west edge.
    const double across = std::fmod(ll[6] - ll[0] + 2.0 * 1296000.0, 1296000.0);
    const double up = ll[3] - ll[1];
    pnm_comment block;
    // Both spans must be positive before anything is written. The eastward one has been wrapped to
    // a single turn of 1296000 arc-seconds, so a grid from 647000 to -647000 across the 180th
    // meridian is 2000 wide and not negative.
    const bool ok = across > 0.0 && up > 0.0 && kit_guard([&] {
        // Posts sit on the corners, so n posts have n - 1 gaps and the cell size is the span
        // divided by n - 1.
        put_geo_comment(&block, "kotiles input", 0, 0, 0, PNM_UNIT_ARCSEC, float(ll[0]), float(ll[1]), float(ll[2]),
                        float(ll[3]), float(ll[4]), float(ll[5]), float(ll[6]), float(ll[7]), float(across / (n - 1)),
                        float(up / (n - 1)), PNM_UNIT_METERS, step, -32768);
        write_pnm_file(path.c_str(), px.data(), n, n, 2, &block);
    });
    if (!ok)
        return Fail("cannot write the grid " + path + " (its corners do not lie north-up in WGS 84)");
    return true;
}

// The grid that the tile steps use: the input itself when it is a square kit PGM, otherwise the
// input (any raster GDAL reads, or a kit PGM that is not square or holds unsigned samples)
// resampled to a square of 2^n + 1 posts and written as a kit PGM into the work folder.
bool PrepareGrid(const std::string& input, const std::string& work, std::string& grid)
{
    // The input's own path is handed on without a copy, so the later steps read the caller's file
    // directly and must not write to it.
    if (IsUsableKitGrid(input))
    {
        grid = input;
        return true;
    }
    ElevationInput raster;
    std::string error;
    // There are three outcomes: the kit grid was read, it was recognised but cannot be used (error
    // is set), or it is no such file (error is empty) and GDAL gets its turn.
    if (!ReadKitGrid(input, raster, error))
    {
        if (!error.empty())
            return Fail(error);
        if (!ReadElevationWithGdal(input, raster, error))
            return Fail(error);
    }
    // The longer side decides the size, so a raster that is not square is stretched over equally
    // many posts both ways. Its cells may then differ in width and height, which WriteSquareGrid
    // records separately.
    const int n = SquareGridSize(std::max(raster.width, raster.height), kLargestSquareGrid);
    const ElevationInput square = ResampleToSquare(raster, n);
    double ll[8];
    if (!CornersInArcSeconds(square, ll, error))
        return Fail(input + ": " + error);
    grid = work + "/grid.pgm";
    if (!WriteSquareGrid(square, ll, grid))
        return false;
    std::printf("kotiles: %s (%d x %d posts) resampled to %d x %d posts\n", input.c_str(), raster.width,
                raster.height, n, n);
    return true;
}

// Levels above 0 that the resampler wrote for tile 1-1.
int LevelsWritten(const std::string& folder, bool rgb)
{
    // Counting stops at the first level that has no file. Tile 1-1 stands for the whole set:
    // FillMissingPosts and ConvertTiles go through the same levels for every tile and fail if one
    // is absent.
    int levels = 0;
    std::error_code ec;
    while (std::filesystem::exists(PnmTileName(folder, 1, 1, levels + 1, rgb), ec))
        ++levels;
    return levels;
}

// Side of a tile's level-0 file; 0 when it cannot be read.
int TileSide(const std::string& file)
{
    // A tile that is not square also gives 0, which MakeSampleTiles rejects along with unreadable
    // ones.
    int w = 0, h = 0, c = 0;
    PixelBlock pixels(read_pnm_file(file.c_str(), &w, &h, &c));
    return pixels && w == h ? w : 0;
}

int Log2(int n)
{
    // Rounds down: 256 and 257 both give 8, and anything below 2 gives 0.
    int k = 0;
    while ((1 << (k + 1)) <= n)
        ++k;
    return k;
}

// Converts every tile and level of a resampled folder into ".db" files; heights become float
// metres. The height range of level 0 goes to lowest and highest.
bool ConvertTiles(const std::string& from, const std::string& to, const ResampledSet& set, int levels, bool rgb,
                  float& lowest, float& highest)
{
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    if (ec)
        return Fail("cannot create " + to);
    // The range starts inside out, so the first height read replaces both ends. For textures it is
    // never updated and means nothing.
    lowest = 3.4028235e38f;
    highest = -3.4028235e38f;
    for (int row = 1; row <= set.tilesY; ++row)
        for (int col = 1; col <= set.tilesX; ++col)
            for (int level = 0; level <= levels; ++level)
            {
                const std::string source = PnmTileName(from, col, row, level, rgb);
                database tile;
                if (tile.load_pnm(source.c_str()) != 1)
                    return Fail("cannot read " + source);
                // Resampled tiles count from 1 and ".db" tiles from 0, so "tile.1-1.pgm" becomes
                // "tile.0-0.db".
                const std::string target = DbTileName(to, col - 1, row - 1, level);
                const bool ok = kit_guard([&] {
                    if (!rgb)
                        tile.convert_type(2);
                    // Only level 0 sets the range, as the coarser levels are resampled from the
                    // same ground. It is taken after the conversion, so it describes the values
                    // that get written.
                    if (level == 0 && !rgb)
                    {
                        float lo = 0, hi = 0;
                        tile.value_range(&lo, &hi);
                        lowest = std::min(lowest, lo);
                        highest = std::max(highest, hi);
                    }
                    tile.write_db_file(target.c_str());
                });
                // Released before the result is looked at, so a failed write gives the data back
                // too.
                tile.release_data();
                if (!ok)
                    return Fail("cannot write " + target);
            }
    return true;
}

// One tileset description beside its folder.
bool WriteDescription(const std::string& path, const ResampledSet& set, int lod0Size, int first, int second,
                      const float* heightRange)
{
    koProjection crs;
    char* wkt = nullptr;
    if (crs.importFromEPSG(4326) != OGRERR_NONE || crs.exportToWkt(&wkt) != OGRERR_NONE || !wkt)
    {
        // The exported string belongs to the caller and must go back through CPLFree on both ways
        // out. CPLFree accepts null, so it does not matter which of the calls failed.
        CPLFree(wkt);
        return Fail("no WKT for EPSG:4326");
    }
    std::string crsText = wkt;
    CPLFree(wkt);
    // The description keeps the WKT on one line.
    crsText.erase(std::remove_if(crsText.begin(), crsText.end(), [](char c) { return c == '\r' || c == '\n'; }),
                  crsText.end());

    // Set before any number is printed: under a locale with a decimal comma, %f would write a
    // comma and the description would not read back.
    koCNumericLocale cLocale;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return Fail("cannot create " + path);
    std::fprintf(f, "[TilesetDescription]\n");
    std::fprintf(f, "Columns=%d\nRows=%d\nLOD0_Size=%d\n", set.tilesX, set.tilesY, lod0Size);
    // Centre and size are in arc-seconds and the extents in degrees. A centre of 36000 with a size
    // of 7200 gives 9 on one side and 11 on the other.
    std::fprintf(f, "Extent_Left=%.10f\nExtent_Right=%.10f\nExtent_Bottom=%.10f\nExtent_Top=%.10f\n",
                 (set.centreX - set.sizeX / 2) / 3600.0, (set.centreX + set.sizeX / 2) / 3600.0,
                 (set.centreY - set.sizeY / 2) / 3600.0, (set.centreY + set.sizeY / 2) / 3600.0);
    if (heightRange)
        std::fprintf(f, "Elevation_Min=%f\nElevation_Max=%f\n", double(heightRange[0]), double(heightRange[1]));
    std::fprintf(f, "CRS=%s\n", crsText.c_str());
    // Every tile gets the same pair, because all tiles of a set share one size and one number of
    // levels.
    for (int row = 0; row < set.tilesY; ++row)
    {
        std::fprintf(f, "RowLODs %d:", row);
        for (int col = 0; col < set.tilesX; ++col)
            std::fprintf(f, " %d/%d", first, second);
        std::fprintf(f, "\n");
    }
    // Output is buffered, so a full disk may show only when the file is closed.
    if (std::fclose(f) != 0)
        return Fail("cannot write " + path);
    return true;
}
} // namespace

// Reads "key=value" lines in any order and ignores lines it does not know. The values go into a
// local set first, so the caller's set keeps its old contents on every failure.
bool ReadResampledSet(const std::string& path, ResampledSet& set)
{
    koCNumericLocale cLocale;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    ResampledSet read;
    int found = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f))
    {
        // sscanf matches from the start of the line and returns 1 only when both key and number
        // fit, so a line adds at most 1 to found. For the same reason "maxsize=" is not mistaken
        // for "sizex=".
        found += std::sscanf(line, "tilesx=%d", &read.tilesX) == 1;
        found += std::sscanf(line, "tilesy=%d", &read.tilesY) == 1;
        found += std::sscanf(line, "centerx=%lf", &read.centreX) == 1;
        found += std::sscanf(line, "centery=%lf", &read.centreY) == 1;
        found += std::sscanf(line, "sizex=%lf", &read.sizeX) == 1;
        found += std::sscanf(line, "sizey=%lf", &read.sizeY) == 1;
        found += std::sscanf(line, "maxsize=%d", &read.maxSize) == 1;
    }
    std::fclose(f);
    if (found != 7 || read.tilesX < 1 || read.tilesY < 1)
        return false;
    set = read;
    return true;
}

// The pixels read here serve only to find the height range. shade_grid opens the grid again by its
// path and calls ShadeColour with colours spread over that range.
bool ShadeSampleTexture(const std::string& grid, const std::string& ppm, int size)
{
    int w = 0, h = 0, c = 0, maxval = 0;
    pnm_comment comment;
    PixelBlock pixels(read_pnm_file(grid.c_str(), &w, &h, &c, &comment, &maxval));
    float corners[8], cell[2], scaling = 1.0f;
    int missing = 0;
    if (!pixels || (c != 1 && c != 2) || !get_geo_comment(&comment, corners, cell, &scaling, &missing))
        return Fail("cannot read the height grid " + grid);
    // The colour ramp spans the grid's own heights.
    float lowest = 3.4028235e38f, highest = -3.4028235e38f;
    for (size_t p = 0; p < size_t(w) * size_t(h); ++p)
    {
        const int v = RawValue(pixels.get(), c, maxval, p);
        // Without this test the marker for missing posts would stretch the range and squeeze the
        // real heights into a small part of the ramp.
        if (v == missing)
            continue;
        lowest = std::min(lowest, v * scaling);
        highest = std::max(highest, v * scaling);
    }
    // A flat grid gets a range of 1 m, so 200 m everywhere becomes 200 to 201 and the range is
    // never zero wide.
    if (!(highest > lowest))
        highest = lowest + 1.0f;
    // Two results are needed: kit_guard tells whether the call ran through, and shaded holds what
    // shade_grid itself returned.
    bool shaded = false;
    if (!kit_guard([&] { shaded = shade_grid(grid.c_str(), ppm.c_str(), size, size, ShadeColour, lowest, highest); }) ||
        !shaded)
        return Fail("cannot shade " + grid + " into " + ppm);
    return true;
}

bool ResampleSampleGrid(const std::string& grid, const std::string& work, const std::string& folder,
                        const SampleTilesOptions& options, int& maxSize)
{
    std::error_code ec;
    std::filesystem::create_directories(work + "/" + folder, ec);
    if (ec)
        return Fail("cannot create " + work + "/" + folder);
    const char* names[1] = {grid.c_str()};
    int tilesX = 0, tilesY = 0;
    bool resampled = false;
    // The resampler's file names are module settings: set for this run, then back to defaults.
    set_resample_path_prefix((work + "/").c_str());
    // Each folder gets its own set file, so the texture run does not overwrite that of the
    // heights. MakeSampleTiles reads both back by these paths.
    set_tileset_file_name((folder + "/tileset.sav").c_str());
    const bool ran = kit_guard([&] {
        resampled = resample_grids(1, names, options.tiles, 0, options.maxSize, folder.c_str(), nullptr, nullptr,
                                   nullptr, nullptr, nullptr, 0, &tilesX, &tilesY, nullptr, &maxSize, 0.0f, 0.0f,
                                   options.levels);
    });
    // The settings are put back before the result is checked, so a failed run does not leave its
    // folder set for the next one.
    set_resample_path_prefix(nullptr);
    set_tileset_file_name("tileset.sav");
    if (!ran || !resampled)
        return Fail("cannot resample " + grid + " into " + work + "/" + folder);
    return true;
}

// Works on one level of all tiles at once: loads them, joins them into one mosaic, spreads known
// values into the gaps and cuts the tiles out again over their own files. Filling each tile alone
// could give two neighbours different values along their common edge.
bool FillMissingPosts(const std::string& folder, const ResampledSet& set, int level, bool rgb)
{
    struct Tile
    {
        PixelBlock pixels;
        pnm_comment comment;
    };
    std::vector<Tile> tiles(size_t(set.tilesX) * size_t(set.tilesY));
    int side = 0, components = 0, missing = 0, maxval = 0;
    for (int row = 1; row <= set.tilesY; ++row)
        for (int col = 1; col <= set.tilesX; ++col)
        {
            Tile& t = tiles[size_t(col - 1) + size_t(row - 1) * size_t(set.tilesX)];
            const std::string file = PnmTileName(folder, col, row, level, rgb);
            int w = 0, h = 0, c = 0, m = 0;
            t.pixels.reset(read_pnm_file(file.c_str(), &w, &h, &c, &t.comment, &m));
            // One mosaic array holds every tile, so all must agree in side, components and maxval.
            // A side of 0 marks the first tile, which sets the measure for the others.
            if (!t.pixels || w != h || w < 2 || (c == 3) != rgb ||
                (side != 0 && (w != side || c != components || m != maxval)))
                return Fail("cannot use the tile " + file);
            maxval = m;
            side = w;
            components = c;
            float corners[8], cell[2], scaling = 1.0f;
            if (!rgb && !get_geo_comment(&t.comment, corners, cell, &scaling, &missing))
                return Fail("no geo-reference block in " + file);
        }

    // Neighbouring tiles share their edge posts: the mosaic holds each post once.
    const size_t step = size_t(side) - 1;
    // The last post of a tile is the first of the next: 4 tiles of 257 posts give 4 * 256 + 1 =
    // 1025 posts and not 1028.
    const size_t width = step * size_t(set.tilesX) + 1;
    const size_t height = step * size_t(set.tilesY) + 1;
    const size_t bytes = rgb ? 3 : size_t(components);
    std::vector<unsigned char> mosaic(width * height * bytes, 0);
    std::vector<char> known(width * height, 0);
    auto isMissing = [&](const unsigned char* px) {
        if (rgb)
            return px[0] == 0 && px[1] == 0 && px[2] == 0;
        return RawValue(px, components, maxval, 0) == missing;
    };
    for (int row = 0; row < set.tilesY; ++row)
        for (int col = 0; col < set.tilesX; ++col)
        {
            const unsigned char* px = tiles[size_t(col) + size_t(row) * size_t(set.tilesX)].pixels.get();
            for (size_t j = 0; j < size_t(side); ++j)
                for (size_t i = 0; i < size_t(side); ++i)
                {
                    const unsigned char* p = px + (i + j * size_t(side)) * bytes;
                    const size_t at = (col * step + i) + (row * step + j) * width;
                    // An edge post comes up once for each tile that holds it. The first tile with
                    // a value wins, and a tile lacking it there does not erase what a neighbour
                    // knows.
                    if (isMissing(p) || known[at])
                        continue;
                    std::memcpy(&mosaic[at * bytes], p, bytes);
                    known[at] = 1;
                }
        }

    // Breadth first from every post with a value: each missing post takes the value of the post
    // it was reached from, so it gets the value of a nearest post.
    std::deque<size_t> queue;
    // All known posts are queued before the search starts, so the fill grows from all of them at
    // the same pace. Distance is counted in steps along rows and columns.
    for (size_t at = 0; at < known.size(); ++at)
        if (known[at])
            queue.push_back(at);
    if (queue.empty())
        return Fail("no tile of " + folder + " has data");
    while (!queue.empty())
    {
        const size_t at = queue.front();
        queue.pop_front();
        const size_t x = at % width, y = at / width;
        // A neighbour beyond the border is replaced by the post itself, which is already known and
        // so gets skipped below.
        const size_t next[4] = {x > 0 ? at - 1 : at, x + 1 < width ? at + 1 : at, y > 0 ? at - width : at,
                                y + 1 < height ? at + width : at};
        for (size_t n : next)
            if (!known[n])
            {
                std::memcpy(&mosaic[n * bytes], &mosaic[at * bytes], bytes);
                // Marked when queued and not when taken out, so each post enters the queue once
                // and the loop ends.
                known[n] = 1;
                queue.push_back(n);
            }
    }

    for (int row = 0; row < set.tilesY; ++row)
        for (int col = 0; col < set.tilesX; ++col)
        {
            Tile& t = tiles[size_t(col) + size_t(row) * size_t(set.tilesX)];
            unsigned char* px = t.pixels.get();
            // Copies whole rows out of the mosaic. Edge posts go into every tile that shares them,
            // so neighbouring tiles leave here with equal edges.
            for (size_t j = 0; j < size_t(side); ++j)
                std::memcpy(px + j * size_t(side) * bytes, &mosaic[((row * step + j) * width + col * step) * bytes],
                            size_t(side) * bytes);
            const std::string file = PnmTileName(folder, col + 1, row + 1, level, rgb);
            // The tile keeps the comment block and maxval it was read with, so its geo-reference
            // and height scale still hold for the new samples.
            if (!kit_guard([&] { write_pnm_file(file.c_str(), px, side, side, components, &t.comment, maxval); }))
                return Fail("cannot write " + file);
        }
    return true;
}

// Runs the steps in a fixed order, each reading files the one before left in the work folder:
// prepare the grid, shade it, resample both, fill gaps, convert to ".db". The descriptions come
// last, as they need the height range and level counts found on the way. The first failure ends
// the run.
bool MakeSampleTiles(const std::string& input, const std::string& dataFolder, const std::string& name,
                     const SampleTilesOptions& options)
{
    const std::string elevation = dataFolder + "/Elevation/" + name;
    const std::string texture = dataFolder + "/GeoSpecific/" + name;
    const std::string work = elevation + ".work";
    std::error_code ec;
    // Files of an earlier run must go, since LevelsWritten counts what it finds and would include
    // old levels. The input must therefore not lie inside this folder.
    std::filesystem::remove_all(work, ec);
    std::filesystem::create_directories(work, ec);
    if (ec)
        return Fail("cannot create " + work);

    std::string grid;
    if (!PrepareGrid(input, work, grid))
        return false;
    const std::string shaded = work + "/" + name + ".ppm";
    int heightSize = 0, textureSize = 0;
    // The order matters: the texture is resampled from the shaded image, which the first call
    // writes.
    if (!ShadeSampleTexture(grid, shaded, options.shadeSize) ||
        !ResampleSampleGrid(grid, work, "heights", options, heightSize) ||
        !ResampleSampleGrid(shaded, work, "texture", options, textureSize))
        return false;

    ResampledSet heights, colours;
    if (!ReadResampledSet(work + "/heights/tileset.sav", heights) ||
        !ReadResampledSet(work + "/texture/tileset.sav", colours))
        return Fail("the resampler wrote no tileset.sav in " + work);
    // The shaded texture carries the grid's own block, so both sets must lie alike.
    if (heights.tilesX != colours.tilesX || heights.tilesY != colours.tilesY ||
        std::fabs(heights.centreX - colours.centreX) > 1e-3 || std::fabs(heights.centreY - colours.centreY) > 1e-3 ||
        std::fabs(heights.sizeX - colours.sizeX) > 1e-3 || std::fabs(heights.sizeY - colours.sizeY) > 1e-3)
        return Fail("the height and texture tiles of " + work + " do not lie alike");

    const int heightLevels = LevelsWritten(work + "/heights", false);
    const int textureLevels = LevelsWritten(work + "/texture", true);
    // Each level is a set of files with gaps of its own, so each is filled separately, and before
    // ConvertTiles reads them.
    for (int level = 0; level <= heightLevels; ++level)
        if (!FillMissingPosts(work + "/heights", heights, level, false))
            return false;
    for (int level = 0; level <= textureLevels; ++level)
        if (!FillMissingPosts(work + "/texture", colours, level, true))
            return false;

    float range[2] = {0, 0};
    // ConvertTiles writes a range for textures too; nothing reads this one.
    float unused[2] = {0, 0};
    if (!ConvertTiles(work + "/heights", elevation, heights, heightLevels, false, range[0], range[1]) ||
        !ConvertTiles(work + "/texture", texture, colours, textureLevels, true, unused[0], unused[1]))
        return false;

    // Level pairs a/b: a tile's levels run from 0 to a - b; a texture's level k has 2^(a - k)
    // texels a side.
    const int heightSide = TileSide(PnmTileName(work + "/heights", 1, 1, 0, false));
    const int textureSide = TileSide(PnmTileName(work + "/texture", 1, 1, 0, true));
    if (heightSide < 3 || textureSide < 2)
        return Fail("the tiles of " + work + " cannot be read back");
    // Height tiles have one post more than a power of two and texture tiles do not, hence the
    // subtraction on one side only. Posts of 257 and texels of 256 both give 8, and with levels 0
    // to 3 the pair is 8/5.
    const int heightFirst = Log2(heightSide - 1), textureFirst = Log2(textureSide);
    if (!WriteDescription(elevation + ".ini", heights, heightSide, heightFirst, heightFirst - heightLevels, range) ||
        !WriteDescription(texture + ".ini", colours, textureSide, textureFirst, textureFirst - textureLevels,
                          nullptr))
        return false;
    // A cleanup that fails does not fail the run, as the tiles are already complete. After an
    // earlier error the folder stays until the next run clears it.
    if (!options.keepWork)
        std::filesystem::remove_all(work, ec);
    std::printf("kotiles: %d x %d tiles of %d posts and %d texels, levels 0..%d, heights %.1f .. %.1f m\n",
                heights.tilesX, heights.tilesY, heightSide, textureSide, heightLevels, double(range[0]),
                double(range[1]));
    return true;
}
