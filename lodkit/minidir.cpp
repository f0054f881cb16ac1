// Tile sets from directories: names, the first readable tile, placement and the grid's set-up.
#include "lodkit/minidir.h"

#include "lodkit/minierror.h"
#include "lodkit/miniio.h"
#include "lodkit/miniload.h"
#include "lodkit/miniutm.h"
#include "lodkit/pnmbase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char kSource[] = "minidir";
// Stands for heights stored as floats (type 2), which have no fixed greatest sample value.
// FillOutputs compares with it exactly and hands it on unscaled, so it must reach there without
// any arithmetic.
const float kFloatMarker = 3.4028235e38f;

// The string is built on the first call, so a prefix can be set even while other static objects
// are still being constructed. set_tile_path_prefix writes it and load_tile_grid reads it; the
// miniload method uses its own path_prefix instead.
std::string& TilePathPrefix()
{
    static std::string prefix;
    return prefix;
}

bool HasText(const char* s)
{
    return s && *s;
}

// "<prefix><dir>/tile.<c>-<r><suffix>", or "tile.<c>-<r><suffix>" without a directory.
std::string TileName(const std::string& prefix, const char* dir, int c, int r, const char* suffix)
{
    // Column 3, row 1 in directory "alps" with prefix "data/" gives "data/alps/tile.3-1.pgm". The
    // prefix is joined without a separator, so it must bring its own slash, and without a
    // directory it is dropped along with it.
    std::string name = "tile." + std::to_string(c) + "-" + std::to_string(r) + suffix;
    return HasText(dir) ? prefix + dir + "/" + name : name;
}

// cols x rows names, index col + row x cols; empty without a directory when required.
std::vector<std::string> TileNames(int cols, int rows, const std::string& prefix,
                                   const char* dir, int first, const char* suffix)
{
    // The cast comes before the product, so a large grid does not overflow int. `first` changes
    // the number in the name but not the index: with first = 1, index 0 holds tile.1-1.
    std::vector<std::string> names(size_t(cols) * rows);
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < cols; i++)
            names[i + size_t(j) * cols] = TileName(prefix, dir, i + first, j + first, suffix);
    return names;
}

// The pointers refer to the strings' own storage, so `names` must outlive the result and stay
// unmodified. An empty list gives an empty result, hence the callers pass null rather than data()
// when there is no fog.
std::vector<const char*> Pointers(const std::vector<std::string>& names)
{
    std::vector<const char*> out;
    out.reserve(names.size());
    for (const std::string& n : names)
        out.push_back(n.c_str());
    return out;
}

// Where the first readable tile lies and what it says.
struct FirstTile
{
    float corners[8] = {};   // SW x, SW y, NW x, NW y, NE x, NE y, SE x, SE y
    float scaling = 1.0f;
    // Top of the sample range: 255, 32767 or kFloatMarker. FillOutputs multiplies it by the
    // vertical scale to report the greatest possible height.
    float marker = 255.0f;
    int width = 0, height = 0;
    int col = -1, row = -1;
};

// FindFirstPgm goes on searching after `none` but stops at `bad`, so one unusable geo-reference
// block ends the set-up even if later tiles are good.
enum class Found
{
    none,
    tile,
    bad
};

// Reads one PGM height file with its geo-reference block; UTM corners become geographic.
// none: the file is not a readable image; bad: its block cannot be used (load warning).
Found ReadPgmTile(const std::string& name, FirstTile* t)
{
    pnm_comment comment;
    int w = 0, h = 0, c = 0;
    unsigned char* pixels = read_pnm_file(name.c_str(), &w, &h, &c, &comment);
    if (!pixels)
        return Found::none;
    // The placement needs just the size, the component count and the comment block, so the pixels
    // are released before any of the returns below.
    std::free(pixels);
    float cell[2];
    int missing = 0, zone = 0, datum = 0;
    if (!get_geo_comment(&comment, t->corners, cell, &t->scaling, &missing, &zone, &datum))
    {
        report_load_warning(name.c_str(), kSource, __LINE__);
        return Found::bad;
    }
    // Zone 0 means that the corners are geographic already. Otherwise each pair is converted in
    // place: utm_to_ll delivers latitude first, while the corners keep x (longitude) before y
    // (latitude).
    if (zone != 0)
        for (int k = 0; k < 4; k++)
        {
            float lat = 0.0f, lon = 0.0f;
            miniutm::utm_to_ll(t->corners[2 * k], t->corners[2 * k + 1], zone, datum, &lat, &lon);
            t->corners[2 * k] = lon;
            t->corners[2 * k + 1] = lat;
        }
    t->marker = c == 2 ? 32767.0f : 255.0f;
    t->width = w;
    t->height = h;
    return Found::tile;
}

// The first readable height file, columns outer, rows inner.
Found FindFirstPgm(int cols, int rows, const std::vector<std::string>& names, FirstTile* t)
{
    for (int i = 0; i < cols; i++)
        for (int j = 0; j < rows; j++)
        {
            const Found f = ReadPgmTile(names[i + size_t(j) * cols], t);
            if (f == Found::none)
                continue;
            t->col = i;
            t->row = j;
            return f;
        }
    return Found::none;
}

// The name of the tile found; null when there is none (a load warning when no tile could be
// read; a bad one has had its warning).
const std::string* FoundName(Found found, const std::vector<std::string>& heights,
                             const FirstTile& first, int cols)
{
    // Index 0 exists because CheckArguments has refused grids with fewer than one column or row.
    if (found == Found::none)
        report_load_warning(heights[0].c_str(), kSource, __LINE__);
    if (found != Found::tile)
        return nullptr;
    // Points into `heights`, so it is valid as long as the caller keeps that vector unchanged.
    return &heights[first.col + size_t(first.row) * cols];
}

// The offsets moved so that the found tile's corners stand for column 0, row 0 once shifted:
// west by its column times the tile width, north by its row times the tile height (row 0 is the
// northern row). east_extent: the tile's west-east extent.
void MoveOffsets(const FirstTile& t, float east_extent, float* x_offset, float* y_offset)
{
    // A tile found at column 2, row 1 that measures 3600 by 3600 changes the offsets by -7200 in x
    // and +3600 in y. Shifting its corners by that puts them where tile 0, 0 lies, which both
    // placements take as their starting point.
    const float* k = t.corners;
    *x_offset -= east_extent * float(t.col);
    *y_offset += (k[3] - k[1]) * float(t.row);
}

// The geographic placement: corners shifted by the offsets (longitudes wrapped, latitudes within
// +-90 degrees), tile sizes and centre in metres. False with a load warning for a latitude beyond
// 90 degrees.
struct Placement
{
    // Sizes and centre are held in arc-seconds until PlaceGeographic multiplies them by `cell`;
    // PlaceMetric leaves `cell` at 1. The northing grows to the north, so callers negate it to get
    // the grid's z.
    float size_x = 0.0f, size_z = 0.0f, center_x = 0.0f, center_northing = 0.0f;
    float cell[2] = {1.0f, 1.0f};   // metres per arc-second east and north
};

bool PlaceGeographic(FirstTile& t, int cols, int rows, float lon_offset, float lat_offset,
                     const char* name, Placement* p)
{
    // The corners of the caller's tile are changed in place, and a refusal may leave some of them
    // shifted; the callers give up on the tile in that case.
    float* k = t.corners;
    MoveOffsets(t, wrap_lon_sum(k[6], -k[0]), &lon_offset, &lat_offset);
    // Wrapped on its own first, so that a huge offset keeps the corners apart.
    lon_offset = wrap_lon_diff(lon_offset, 0.0f);
    if (lon_offset != 0.0f || lat_offset != 0.0f)
        for (int c = 0; c < 4; c++)
        {
            // Subtracting the negated offset adds it, with the sum wrapped across the date line.
            k[2 * c] = wrap_lon_diff(k[2 * c], -lon_offset);
            k[2 * c + 1] += lat_offset;
            // 324000 arc-seconds are 90 degrees. The comparison is negated so that a latitude that
            // is not a number is refused as well.
            if (!(std::fabs(k[2 * c + 1]) <= 324000.0f))
            {
                report_load_warning(name, kSource, __LINE__);
                return false;
            }
        }
    const float ex = wrap_lon_sum(k[6], -k[0]);
    const float ey = k[7] - k[1];
    const float wx = wrap_lon_diff(k[2], k[0]);
    const float wy = k[3] - k[1];
    // The sizes are the lengths of the south and west edges rather than plain differences, because
    // the edges need not run exactly east and north.
    p->size_x = std::sqrt(ey * ey + ex * ex);
    p->size_z = std::sqrt(wx * wx + wy * wy);
    // From the NW corner the centre lies half the grid along the south edge's direction and half
    // the grid back down the west edge. With 4 x 2 tiles of 3600 arc-seconds and the corner at
    // (36000, 180000), it is (36000 + 7200, 180000 - 3600) = (43200, 176400).
    const float lon = wrap_lon_diff(k[2], float(rows) * wx / 2 - float(cols) * ex / 2);
    const float lat = k[3] - float(rows) * wy / 2 + float(cols) * ey / 2;
    // The metres per arc-second are taken once, at the centre's latitude, and serve for the whole
    // grid, so all tiles share one size. This has to follow the centre computation and precede the
    // conversion to metres below.
    if (!miniutm::arcsec_cell_size(lat, p->cell))
    {
        report_load_warning(name, kSource, __LINE__);
        return false;
    }
    p->size_x *= p->cell[0];
    p->size_z *= p->cell[1];
    p->center_x = lon * p->cell[0];
    p->center_northing = lat * p->cell[1];
    return true;
}

// The metric placement of ".db" tiles (corners in metres, y the northing).
void PlaceMetric(FirstTile& t, int cols, int rows, float x_offset, float z_offset, Placement* p)
{
    float* k = t.corners;
    // Same steps as in PlaceGeographic, but metres do not wrap, so plain differences and sums are
    // enough.
    MoveOffsets(t, k[6] - k[0], &x_offset, &z_offset);
    if (x_offset != 0.0f || z_offset != 0.0f)
        for (int c = 0; c < 4; c++)
        {
            k[2 * c] += x_offset;
            k[2 * c + 1] += z_offset;
        }
    const float ex = k[6] - k[0], ey = k[7] - k[1];
    const float wx = k[2] - k[0], wy = k[3] - k[1];
    p->size_x = std::sqrt(ex * ex + ey * ey);
    p->size_z = std::sqrt(wx * wx + wy * wy);
    // From the NW corner half the grid east and half the grid south.
    p->center_x = k[2] + (float(cols) * ex - float(rows) * wx) / 2;
    p->center_northing = k[3] - float(rows) * wy / 2 + float(cols) * ey / 2;
}

void FillOutputs(const Placement& p, float f, float vertical, float marker, bool metric,
                 float* extent, float* scales)
{
    // Either output array may be null. `vertical` must already contain f, unlike the placement
    // values, which are scaled here.
    if (extent)
    {
        extent[0] = p.size_x * f;
        extent[1] = p.size_z * f;
        extent[2] = p.center_x * f;
        extent[3] = p.center_northing * f;
        // With a vertical scale of 2, byte heights give 2 x 255 = 510. The float marker is passed
        // through, since scaling it could overflow and callers could no longer recognise it.
        extent[4] = marker == kFloatMarker ? kFloatMarker : vertical * marker;
    }
    if (scales)
    {
        // Factors from the tile set's horizontal units to scene units: metres need just f,
        // arc-seconds also the metres per arc-second.
        scales[0] = metric ? f : p.cell[0] * f;
        scales[1] = metric ? f : p.cell[1] * f;
    }
}

// Offsets that are not finite are refused as well: no wrap of them means anything.
void CheckArguments(int cols, int rows, float exaggeration, float downscale, float x_offset,
                    float y_offset)
{
    // The negated comparisons also catch values that are not numbers. This check has to come
    // before TileNames, where a negative count would turn into a huge vector size.
    if (cols < 1 || rows < 1 || !(exaggeration > 0.0f) || !(downscale > 0.0f) ||
        !std::isfinite(exaggeration) || !std::isfinite(downscale) || !std::isfinite(x_offset) ||
        !std::isfinite(y_offset))
        report_error(kSource, __LINE__);
}

int PowerOfTwoAtLeast(int n)
{
    // 1 gives 2, 32 stays 32 and 100 gives 128. Stopping at 2^30 keeps the doubling from
    // overflowing int.
    int p = 2;
    while (p < n && p < (1 << 30))
        p *= 2;
    return p;
}

// Generates every absent texture from its height file; an existing one must be RGB and at least
// 2 x 2. False with a load warning when a texture is in the way or cannot be made.
bool ShadeTextures(const std::vector<std::string>& heights, const std::vector<std::string>& textures,
                   const FirstTile& first, shade_callback shade, float lowest, float highest)
{
    // Posts enclose cells, so a tile of 257 posts gets 256 texels per side. The first tile's size
    // is used for every generated texture.
    const int w = PowerOfTwoAtLeast(first.width - 1), h = PowerOfTwoAtLeast(first.height - 1);
    for (size_t k = 0; k < textures.size(); k++)
    {
        const char* tex = textures[k].c_str();
        // An existing texture is checked but not regenerated, so new shading settings take effect
        // after the old files are deleted. A tile with neither texture nor height file is passed
        // over, which allows gaps in the grid.
        if (miniio::file_exists(tex))
        {
            int tw = 0, th = 0, tc = 0;
            unsigned char* image = read_pnm_file(tex, &tw, &th, &tc);
            std::free(image);
            if (!image || tw < 2 || th < 2 || tc != 3)
            {
                report_load_warning(tex, kSource, __LINE__);
                return false;
            }
        }
        else if (miniio::file_exists(heights[k].c_str()) &&
                 !shade_grid(heights[k].c_str(), tex, w, h, shade, lowest, highest))
            return false;
    }
    return true;
}
} // namespace

void set_tile_path_prefix(const char* prefix)
{
    // Null resets the prefix to empty. The change applies to later load_tile_grid calls.
    TilePathPrefix() = prefix ? prefix : "";
}

// Finds the first readable height tile, derives the whole grid's placement from it, shades absent
// textures if a callback is given and builds the grid from the file names. Returns null on any
// failure; otherwise the caller owns the grid. The latitude offset comes before the longitude
// offset here, the reverse of the x, z order used by the helpers.
minitile* load_tile_grid(int cols, int rows, const char* height_dir, const char* texture_dir,
                         const char* fog_dir, float lat_offset, float lon_offset,
                         float exaggeration, float downscale, shade_callback shade,
                         float shade_lowest, float shade_highest, float fog_height,
                         float fog_attenuation, float min_resolution, float ground_safety,
                         float* extent, float* scales)
{
    std::unique_ptr<minitile> grid;
    kit_guard([&] {
        CheckArguments(cols, rows, exaggeration, downscale, lon_offset, lat_offset);
        const std::string& prefix = TilePathPrefix();
        const std::vector<std::string> heights = TileNames(cols, rows, prefix, height_dir, 1, ".pgm");
        const std::vector<std::string> textures = TileNames(cols, rows, prefix, texture_dir, 1, ".ppm");
        const bool fog = HasText(fog_dir);
        std::vector<std::string> fogs;
        if (fog)
            fogs = TileNames(cols, rows, prefix, fog_dir, 1, ".8.pgm");
        FirstTile first;
        const Found found = FindFirstPgm(cols, rows, heights, &first);
        const std::string* name = FoundName(found, heights, first, cols);
        if (!name)
            return;
        const std::string& firstName = *name;
        Placement p;
        if (!PlaceGeographic(first, cols, rows, lon_offset, lat_offset, firstName.c_str(), &p))
            return;
        // Shading runs before the grid is constructed, because the constructor is handed the names
        // of the texture files made here.
        if (shade && !ShadeTextures(heights, textures, first, shade, shade_lowest, shade_highest))
            return;
        // Metres to scene units: a downscale of 1000 turns a 90000 m tile into 90 units. Lengths,
        // heights and the centre all take the same factor, which keeps the proportions.
        const float f = 1.0f / downscale;
        const float vertical = exaggeration * first.scaling;
        const std::vector<const char*> h = Pointers(heights), t = Pointers(textures),
                                       g = Pointers(fogs);
        grid = std::make_unique<minitile>(
            h.data(), t.data(), cols, rows, p.size_x * f, p.size_z * f, vertical * f,
            p.center_x * f, 0.0f, -(p.center_northing * f), fog ? g.data() : nullptr,
            fog ? fog_height * exaggeration * f : 0.0f, 0.0f, 0.0f, fog ? fog_attenuation : 0.0f,
            0.0f, 0.0f, 0.0f, min_resolution, ground_safety, 0);
        if (!grid->valid())
        {
            report_load_warning(firstName.c_str(), kSource, __LINE__);
            grid.reset();
            return;
        }
        // Reached after every check has passed, so a failed load leaves the caller's arrays
        // untouched.
        FillOutputs(p, f, vertical * f, first.marker, false, extent, scales);
    });
    return grid.release();
}

// Sets this loader up for tiles delivered on request: it names the tiles, places the grid from the
// first readable one and builds a grid without file names, whose data comes through the registered
// hooks. PNM tiles are placed geographically, ".db" tiles in metres. False means failure; a call
// refused for its arguments keeps the previous grid.
bool miniload::setup_from_directories(int cols_, int rows_, const char* height_dir,
                                      const char* texture_dir, const char* fog_dir,
                                      float x_offset, float z_offset, float exaggeration,
                                      float downscale, float fog_height, float fog_attenuation,
                                      float min_resolution_, float ground_safety_, float* extent,
                                      float* scales)
{
    bool done = false;
    const bool ok = kit_guard([&] {
        CheckArguments(cols_, rows_, exaggeration, downscale, x_offset, z_offset);
        // ".db" tiles need both directories and a callback, as nothing here can read them
        // directly. PNM tiles can do without a callback, because FindFirstPgm reads their files.
        if (!pnm_tiles && (!HasText(height_dir) || !HasText(texture_dir) || !request_callback))
            report_error(kSource, __LINE__);
        // From here on the old set is gone. The pointer is cleared at once, so that a failure
        // further down finds no stale grid and the clean-up at the end takes effect.
        delete grid;
        grid = nullptr;
        tiles.clear();
        cols = cols_;
        rows = rows_;
        const int first_number = zero_based_names ? 0 : 1;
        const std::string& prefix = path_prefix;
        const bool fog = HasText(fog_dir);
        const std::vector<std::string> heights =
            TileNames(cols, rows, prefix, height_dir, first_number, pnm_tiles ? ".pgm" : ".db");
        const std::vector<std::string> textures =
            TileNames(cols, rows, prefix, texture_dir, first_number, pnm_tiles ? ".ppm" : ".db");
        std::vector<std::string> fogs;
        if (fog)
            fogs = TileNames(cols, rows, prefix, fog_dir, first_number, pnm_tiles ? ".pgm" : ".db");
        tiles.resize(size_t(cols) * rows);
        for (size_t k = 0; k < tiles.size(); k++)
        {
            tiles[k].height_name = heights[k];
            tiles[k].texture_name = textures[k];
            if (fog)
                tiles[k].fog_name = fogs[k];
        }
        has_fog_names = fog;

        FirstTile first;
        Found found = Found::none;
        float vertical = exaggeration;
        if (request_callback)
        {
            // Both loops test `found`, so the first usable tile ends them together.
            for (int i = 0; i < cols && found == Found::none; i++)
                for (int j = 0; j < rows && found == Found::none; j++)
                {
                    database h, t, g;
                    request_callback(0, 0, heights[i + size_t(j) * cols].c_str(), 0, nullptr, 0,
                                     nullptr, callback_data, &h, &t, &g);
                    // Only a height name was passed, so data in the other two buffers is a fault
                    // of the callback. The buffers are released before this is reported, as the
                    // report may leave the loop.
                    const bool stray = !t.lacks_data() || !g.lacks_data();
                    if (!stray && !h.lacks_data())
                    {
                        found = Found::tile;
                        first.col = i;
                        first.row = j;
                        first.marker = h.type == 1 ? 32767.0f : h.type == 2 ? kFloatMarker : 255.0f;
                        // Corners and scaling are copied out before the release below, after which
                        // the buffer's contents may be gone.
                        const float k[8] = {h.swx, h.swy, h.nwx, h.nwy, h.nex, h.ney, h.sex, h.sey};
                        std::copy(k, k + 8, first.corners);
                        vertical = exaggeration * h.scaling;
                    }
                    release_unless_external(h, t, g);
                    if (stray)
                        report_error(kSource, __LINE__);
                }
        }
        else
        {
            found = FindFirstPgm(cols, rows, heights, &first);
            vertical = exaggeration * first.scaling;
        }
        const std::string* name = FoundName(found, heights, first, cols);
        if (!name)
            return;
        const std::string& firstName = *name;
        Placement p;
        if (pnm_tiles)
        {
            if (!PlaceGeographic(first, cols, rows, x_offset, z_offset, firstName.c_str(), &p))
                return;
        }
        else
            PlaceMetric(first, cols, rows, x_offset, z_offset, &p);

        const float f = 1.0f / downscale;
        tile_size_x = p.size_x * f;
        tile_size_z = p.size_z * f;
        // Already contains f, which is why FillOutputs gets it without a further factor.
        scale = vertical * f;
        center_x = p.center_x * f;
        center_y = 0.0f;
        center_z = -(p.center_northing * f);
        grid = new minitile(nullptr, nullptr, cols, rows, tile_size_x, tile_size_z, scale,
                            center_x, center_y, center_z, nullptr, fog_height * exaggeration * f,
                            0.0f, 0.0f, fog_attenuation, 0.0f, 0.0f, 0.0f, min_resolution_,
                            ground_safety_, 0);
        if (!grid->valid())
        {
            report_load_warning(firstName.c_str(), kSource, __LINE__);
            delete grid;
            grid = nullptr;
            return;
        }
        register_grid_hooks();
        FillOutputs(p, f, scale, first.marker, !pnm_tiles, extent, scales);
        // The early returns above end the guarded block without a fatal report, so `ok` alone does
        // not prove success.
        done = true;
    });
    // A refusal of the arguments with an earlier grid still in place skips this, and that set
    // stays usable. Without a grid the names and counts are cleared, so they do not describe tiles
    // that nothing draws.
    if (!(ok && done) && !grid)
    {
        tiles.clear();
        cols = rows = 0;
    }
    return ok && done;
}

// A request callback for PNM files with two uses. Given all three buffers it loads each named file
// and returns 1, leaving the caller to look into the buffers for missing data. With any buffer
// null it loads nothing and tells whether all the named files exist; null names are skipped in
// both cases.
int load_pnm_tile_files(int, int, const char* height_file, int, const char* texture_file, int,
                        const char* fog_file, void*, database* height, database* texture,
                        database* fog)
{
    const char* names[3] = {height_file, texture_file, fog_file};
    database* buffers[3] = {height, texture, fog};
    if (height && texture && fog)
    {
        for (int k = 0; k < 3; k++)
            if (names[k])
                buffers[k]->load_pnm(names[k]);
        return 1;
    }
    for (const char* n : names)
        if (n && !miniio::file_exists(n))
            return 0;
    return 1;
}
