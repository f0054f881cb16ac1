// Normal maps of the terrain kit's tile sets.
#include "lodkit/pnmsample.h"

#include "lodkit/mini.h"
#include "lodkit/minierror.h"
#include "lodkit/miniio.h"
#include "lodkit/miniutm.h"
#include "lodkit/pnmbase.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Turns height grids into RGB byte maps whose red and green carry the horizontal part of the
// surface normal. One route writes a normal map for each grid of a list; another builds a
// normal-and-height map through mini's current map, then recolours it in place with a caller's
// shading function; a third folds a finished normal map into an image in memory. The two file
// routes load their input through GeoGrid and leave an output that already exists untouched. Bad
// arguments end in report_error, unusable input files in a load warning and false. The map
// builders return malloc'd buffers that the caller frees.
const char kSource[] = "pnmsample";

// Column or row of the left/upper sample and the fraction towards the next.
void Locate(double f, int n, int* i0, double* frac)
{
    int i = static_cast<int>(std::floor(f));
    double r = f - i;
    if (i >= n - 1)
    {
        // The last sample has no right-hand neighbour, so the position moves back one cell with
        // fraction 1 and i0 + 1 stays a valid index: f = 4 with n = 5 gives 3 and 1.0. The lower
        // end is not clamped, so f must be at least 0 and n at least 2.
        i = n - 2;
        r = 1.0;
    }
    *i0 = i;
    *frac = r;
}
// Sample (i, j) of a grid as a 16-bit signed value.
int Sample(const unsigned char* pixels, int width, int components, int i, int j)
{
    const size_t at = size_t(i) + size_t(j) * size_t(width);
    if (components == 1)
        return pixels[at];
    // High byte first; the cast to short makes the bytes FF FE come out as -2. One-component grids
    // take the branch above and stay within 0 to 255.
    return static_cast<short>((pixels[2 * at] << 8) | pixels[2 * at + 1]);
}

unsigned char ToByte(double v)
{
    // Rounds halves upward before clamping, so 127.5, the code of a zero normal component, becomes
    // 128.
    const double r = std::floor(v + 0.5);
    return static_cast<unsigned char>(r < 0.0 ? 0.0 : (r > 255.0 ? 255.0 : r));
}

// Eastward longitude difference, and the short-way difference, in arc-seconds.
double EastOf(double from, double to)
{
    // fmod keeps the sign of its first operand, hence the added full circle (1296000 arc-seconds)
    // for negative results. Going from 1295000 to 1000 gives -1294000 and then 2000, the width of
    // a grid that crosses the wrap.
    double d = std::fmod(to - from, 1296000.0);
    return d < 0.0 ? d + 1296000.0 : d;
}

double ShortWay(double d)
{
    return miniutm::wrap_longitude(d);
}

// A grid file with its geo-reference block, its corners in geographic arc-seconds as well.
struct GeoGrid
{
    // Owned by this object and freed in the destructor, so a GeoGrid must not be copied, and Read
    // should run once per object.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0, components = 0;
    pnm_comment comment;
    float corners[8] = {}; // as in the block (metres for UTM)
    float cell[2] = {};
    float scaling = 1.0f;
    int missing = 0, zone = 0, datum = 0;
    double ll[8] = {}; // SW, NW, NE, SE in arc-seconds (x longitude, y latitude)

    ~GeoGrid() { std::free(pixels); }

    bool Read(const char* name)
    {
        // The pixels and sizes stay set even when the geo block is refused and Read returns false;
        // normalize_grids relies on this to go on with its array values. The corners in ll are
        // filled only on success.
        pixels = read_pnm_file(name, &width, &height, &components, &comment);
        if (!pixels || width < 2 || height < 2 || components == 3 ||
            !get_geo_comment(&comment, corners, cell, &scaling, &missing, &zone, &datum))
            return false;
        for (int k = 0; k < 4; ++k)
        {
            // A zone of 0 marks corners that are already longitude and latitude; otherwise they
            // are metres and get converted. The block stores x before y, while utm_to_ll hands
            // back latitude first.
            double lat = corners[2 * k + 1], lon = corners[2 * k];
            if (zone != 0)
                miniutm::utm_to_ll(double(corners[2 * k]), double(corners[2 * k + 1]), zone, datum, &lat, &lon);
            ll[2 * k] = lon;
            ll[2 * k + 1] = lat;
        }
        return true;
    }
    // Means something only after Read has returned true; until then ll is all zeros.
    double MeanLatitude() const { return (ll[1] + ll[3] + ll[5] + ll[7]) / 4.0; }
};

std::string LastComponent(const char* name)
{
    const char* slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}
} // namespace

// Takes central differences of the four neighbours. The extents must be in the unit that scaling
// gives the heights, since slopes are plain ratios of the two. The result has three bytes per
// sample in the grid's own row order, and the caller releases it with std::free.
unsigned char* make_normal_map(const unsigned char* pixels, int width, int height, int components,
                               float extent_x, float extent_y, float scaling, int missing,
                               int keep_borders)
{
    if (width < 2 || height < 2 || (components != 1 && components != 2))
        report_error(kSource, __LINE__);
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(width) * size_t(height) * 3));
    if (!out)
        report_error(kSource, __LINE__);
    // Distance between the left and right neighbours, which is two cells: an extent of 400 over 5
    // columns gives 200. At an edge one half is taken off again, leaving the single cell of 100
    // that a one-sided difference spans.
    const double xstep = 2.0 * extent_x / (width - 1);
    const double zstep = 2.0 * extent_y / (height - 1);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
        {
            const int own = Sample(pixels, width, components, i, j);
            // Stands in for a neighbour beyond the edge. With keep_borders it is the sample
            // itself, giving a one-sided slope; without it, it is the missing value, so the whole
            // outer frame fails the test below and turns black.
            const int border = keep_borders ? own : missing;
            double dx = xstep, dz = zstep;
            int left, right, up, down;
            if (i > 0)
                left = Sample(pixels, width, components, i - 1, j);
            else
                left = border, dx -= xstep / 2;
            if (i < width - 1)
                right = Sample(pixels, width, components, i + 1, j);
            else
                right = border, dx -= xstep / 2;
            if (j > 0)
                up = Sample(pixels, width, components, i, j - 1);
            else
                up = border, dz -= zstep / 2;
            if (j < height - 1)
                down = Sample(pixels, width, components, i, j + 1);
            else
                down = border, dz -= zstep / 2;
            unsigned char* t = out + 3 * (size_t(i) + size_t(j) * size_t(width));
            if (left == missing || right == missing || up == missing || down == missing)
            {
                // All-zero marks a texel without a normal; it cannot be confused with a real one,
                // whose blue is 255. The test covers the four neighbours, not the sample itself.
                t[0] = t[1] = t[2] = 0;
                continue;
            }
            // Components of the upward normal before normalizing: x is positive where the ground
            // falls to the right, z where it falls towards row 0. With left 110, right 10, dx 100
            // and scaling 1, sx is 1, k about 0.707 and red 218; flat ground gives 128, 128, 255.
            const double sx = (left - right) / dx * scaling;
            const double sz = (down - up) / dz * scaling;
            const double k = 1.0 / std::sqrt(sx * sx + sz * sz + 1.0);
            t[0] = ToByte((k * sx + 1.0) / 2.0 * 255.0);
            t[1] = ToByte((k * sz + 1.0) / 2.0 * 255.0);
            t[2] = 255;
        }
    return out;
}

// Works through the list in order and stops at the first failure, keeping the outputs already
// written. As existing outputs are skipped, a later run resumes there, but a changed grid or
// setting takes effect only after its old output is deleted.
bool normalize_grids(int count, const char* const* grids, const char* output_dir, int use_arrays,
                     const float* centre_latitude, const float* extent_x, const float* extent_y,
                     const float* scaling, int missing, int keep_borders)
{
    if (count <= 0)
        report_error(kSource, __LINE__);
    // The arrays count only as a complete set; if one is null, every grid falls back to its own
    // geo block and the missing argument is ignored.
    const bool arrays = use_arrays && centre_latitude && extent_x && extent_y && scaling;
    for (int g = 0; g < count; ++g)
    {
        // Beside its grid unless a folder is given, so that grids of one name in different folders
        // do not share one output.
        const std::string name = grids[g];
        const size_t slash = name.rfind('/');
        const std::string folder = output_dir ? std::string(output_dir) + "/"
                                              : (slash == std::string::npos ? std::string() : name.substr(0, slash + 1));
        const std::string out = folder + "normalized." + LastComponent(grids[g]);
        if (miniio::file_exists(out.c_str()))
            continue;
        GeoGrid grid;
        const bool read = grid.Read(grids[g]);
        // A grid without a usable geo block is still accepted when the arrays supply its values,
        // provided the pixels loaded, are not RGB and measure at least 2 x 2.
        if (!read && !(arrays && grid.pixels && grid.components != 3 && grid.width >= 2 && grid.height >= 2))
        {
            report_load_warning(grids[g], kSource, __LINE__);
            return false;
        }
        std::printf("normalizing grid[%d]=\"%s\"\n", g + 1, grids[g]);
        double latitude, ex, ey;
        float scale;
        int miss;
        if (arrays)
        {
            // The limits are 360 and 180 degrees in arc-seconds; beyond them, or with a negative
            // scaling, the call is a fatal report, not a false return.
            if (extent_x[g] > 1296000.0f || extent_y[g] > 648000.0f || scaling[g] < 0.0f)
                report_error(kSource, __LINE__);
            latitude = centre_latitude[g];
            ex = extent_x[g];
            ey = extent_y[g];
            scale = scaling[g];
            miss = missing;
        }
        else
        {
            latitude = grid.MeanLatitude();
            // Averages the south and north edges, then the west and east sides, so a slightly
            // skewed grid gets a middle value. Widths use EastOf because the short way round would
            // misjudge a grid wider than half the globe.
            ex = (EastOf(grid.ll[0], grid.ll[6]) + EastOf(grid.ll[2], grid.ll[4])) / 2.0;
            ey = (std::hypot(ShortWay(grid.ll[2] - grid.ll[0]), grid.ll[3] - grid.ll[1]) +
                  std::hypot(ShortWay(grid.ll[4] - grid.ll[6]), grid.ll[5] - grid.ll[7])) /
                 2.0;
            scale = grid.scaling;
            miss = grid.missing;
        }
        float sizes[2];
        if (!miniutm::arcsec_cell_size(static_cast<float>(latitude), sizes))
        {
            report_load_warning(grids[g], kSource, __LINE__);
            return false;
        }
        // The sizes turn arc-seconds into metres at the grid's latitude, so the slopes come out
        // true. The first grid keeps its border normals whatever keep_borders says.
        unsigned char* normals =
            make_normal_map(grid.pixels, grid.width, grid.height, grid.components, float(sizes[0] * ex),
                            float(sizes[1] * ey), scale, miss, g == 0 ? 1 : keep_borders);
        pnm_comment block;
        // When the block could be read, its own corners and zone are written back even if the
        // arrays were used; only scale and missing value then come from the arguments.
        if (read)
        {
            const float* c = grid.corners;
            put_geo_comment(&block, "normalized with lodkit", grid.zone != 0 ? 1 : 0, grid.zone, grid.datum,
                            grid.zone != 0 ? PNM_UNIT_METERS : PNM_UNIT_ARCSEC, c[0], c[1], c[2], c[3], c[4],
                            c[5], c[6], c[7], grid.cell[0], grid.cell[1], PNM_UNIT_METERS, scale, miss);
        }
        else
        {
            // Only the arrays' values are known: a geographic block centred on the equator's
            // meridian 0 with the given extents.
            const float hx = static_cast<float>(ex / 2), hy = static_cast<float>(ey / 2);
            // The latitude is the block's centre, with half the extent on either side: 36000 with
            // ey = 7200 gives edges at 32400 and 39600.
            const float cy = static_cast<float>(latitude);
            put_geo_comment(&block, "normalized with lodkit", 0, 0, 0, PNM_UNIT_ARCSEC, -hx, cy - hy, -hx,
                            cy + hy, hx, cy + hy, hx, cy - hy, static_cast<float>(ex / (grid.width - 1)),
                            static_cast<float>(ey / (grid.height - 1)), PNM_UNIT_METERS, scale, miss);
        }
        // The guard turns a fatal report from the writer into false, so the normals are freed on
        // both paths.
        const bool written = kit_guard([&] { write_pnm_file(out.c_str(), normals, grid.width, grid.height, 3, &block); });
        std::free(normals);
        if (!written)
            return false;
    }
    return true;
}

// Lets mini::init_map pull heights out of the pnm_grid that make_shade_map passes as user data.
// size serves as the row length, so the grid must be exactly that many samples wide.
short grid_height_callback(int i, int j, int size, void* grid)
{
    const pnm_grid* g = static_cast<const pnm_grid*>(grid);
    if (g->components != 1 && g->components != 2)
        report_error(kSource, __LINE__);
    return static_cast<short>(Sample(g->pixels, size, g->components, i, j));
}

// Expects a square grid of width x width samples, as no height is passed. Red and green hold the
// normal, blue the height between lowest and highest; shade_grid decodes exactly this layout, so
// the two must change together.
unsigned char* make_shade_map(const unsigned char* pixels, int width, int components, int out_width,
                              int out_height, float spacing_x, float spacing_z, float scaling,
                              float lowest, float highest)
{
    if (out_width <= 0 || out_height <= 0 || (components != 1 && components != 2) || !(spacing_x > 0.0f) ||
        !(spacing_z > 0.0f) || scaling < 0.0f || !(highest > lowest))
        report_error(kSource, __LINE__);
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(out_width) * size_t(out_height) * 3));
    if (!out)
        report_error(kSource, __LINE__);
    pnm_grid grid{pixels, components};
    unsigned char** d2 = nullptr;
    int size = width;
    float spacing = spacing_x;
    try
    {
        mini::init_map(nullptr, &d2, &size, &spacing, scaling, spacing_x / spacing_z, &grid_height_callback, &grid, 0);
    }
    catch (const kit_fatal&)
    {
        // The output buffer is not held by an owner object, so it is released before the fatal
        // report travels on.
        std::free(out);
        throw;
    }
    for (int j = 0; j < out_height; ++j)
        for (int i = 0; i < out_width; ++i)
        {
            const float u = out_width > 1 ? float(i) / float(out_width - 1) : 0.0f;
            // v runs opposite to the rows: row 0 samples v = 1 and the last row v = 0. An output
            // of one row or column would divide by zero, so it samples fraction 0.
            const float v = out_height > 1 ? 1.0f - float(j) / float(out_height - 1) : 0.0f;
            float nx = 0, nz = 0, h = 0;
            // These queries take no map argument and read the map that init_map set up, so
            // release_map has to wait until the last texel is done.
            mini::normal_at_fraction(u, v, &nx, &nz);
            mini::height_at_fraction(u, v, &h);
            float t = (h - lowest) / (highest - lowest);
            t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
            unsigned char* p = out + 3 * (size_t(i) + size_t(j) * size_t(out_width));
            p[0] = ToByte((nx + 1.0) * 0.5 * 255.0);
            p[1] = ToByte((0.5 - nz * 0.5) * 255.0);
            // The square root gives low heights more of the 256 steps: t = 0.25 is stored as 128,
            // and squaring on decoding returns about 0.252.
            p[2] = ToByte(std::sqrt(t) * 255.0);
        }
    mini::release_map();
    return out;
}

bool shade_grid(const char* grid_file, const char* output_file, int out_width, int out_height,
                shade_callback shade, float lowest, float highest)
{
    if (out_width < 2 || out_height < 2)
        report_error(kSource, __LINE__);
    // An existing output counts as done if it is RGB of the requested size, without checking that
    // it came from this grid or shading. Any other existing file fails the call and is not
    // overwritten.
    if (miniio::file_exists(output_file))
    {
        int w = 0, h = 0, c = 0;
        unsigned char* existing = read_pnm_file(output_file, &w, &h, &c);
        std::free(existing);
        if (existing && w == out_width && h == out_height && c == 3)
            return true;
        report_load_warning(output_file, kSource, __LINE__);
        return false;
    }
    GeoGrid grid;
    // Only square grids pass, because make_shade_map is given a single size for both directions.
    if (!grid.Read(grid_file) || grid.width != grid.height)
    {
        report_load_warning(grid_file, kSource, __LINE__);
        return false;
    }
    double sizeX, sizeZ;
    if (grid.zone == 0)
    {
        float m[2];
        if (!miniutm::arcsec_cell_size(static_cast<float>(grid.MeanLatitude()), m))
        {
            report_load_warning(grid_file, kSource, __LINE__);
            return false;
        }
        // Measures the south edge and the west side only. hypot includes the tilt of a rotated
        // grid.
        sizeX = std::hypot(EastOf(grid.ll[0], grid.ll[6]), grid.ll[7] - grid.ll[1]) * m[0];
        sizeZ = std::hypot(ShortWay(grid.ll[2] - grid.ll[0]), grid.ll[3] - grid.ll[1]) * m[1];
    }
    else
    {
        const float* c = grid.corners;
        // UTM corners are already in metres, so their distances need no conversion.
        sizeX = std::hypot(c[6] - c[0], c[7] - c[1]);
        sizeZ = std::hypot(c[2] - c[0], c[3] - c[1]);
    }
    unsigned char* map = nullptr;
    if (!kit_guard([&] {
            map = make_shade_map(grid.pixels, grid.width, grid.components, out_width, out_height,
                                 float(sizeX / (grid.width - 1)), float(sizeZ / (grid.height - 1)),
                                 grid.scaling, lowest, highest);
        }))
        return false;
    // Recolours in place: all three bytes of a texel are decoded before the first is overwritten.
    for (size_t k = 0; k < size_t(out_width) * size_t(out_height); ++k)
    {
        unsigned char* p = map + 3 * k;
        const float nx = p[0] * (2.0f / 255.0f) - 1.0f;
        // Green holds 0.5 - nz / 2: decoded with that sign.
        const float nz = 1.0f - p[1] * (2.0f / 255.0f);
        // The upward part is rebuilt from unit length; byte rounding can push the sum of squares
        // just above 1, which would otherwise give the square root of a negative number.
        const float rest = 1.0f - nx * nx - nz * nz;
        const float ny = rest > 0.0f ? std::sqrt(rest) : 0.0f;
        const float t = (p[2] / 255.0f) * (p[2] / 255.0f);
        // Starts black, so a channel the callback leaves alone is 0. Results are expected in 0 to
        // 1, and ToByte clamps what lies outside.
        float colour[3] = {0, 0, 0};
        shade(nx, ny, nz, t, colour);
        for (int c = 0; c < 3; ++c)
            p[c] = ToByte(colour[c] * 255.0);
    }
    // The grid's own comment goes along, so the image keeps the geo-reference of its source.
    const bool written = kit_guard([&] { write_pnm_file(output_file, map, out_width, out_height, 3, &grid.comment); });
    std::free(map);
    return written;
}

// Changes rgb in place: red and green become the normal map stretched over the image, blue keeps a
// brightness of the old colour. Texels marked as lacking a normal are blended like any others.
void merge_normal_map(unsigned char* rgb, int width, int height, const unsigned char* normals,
                      int normal_width, int normal_height)
{
    if (width < 2 || height < 2 || normal_width < 2 || normal_height < 2)
        report_error(kSource, __LINE__);
    for (int j = 0; j < height; ++j)
    {
        // Maps first row to first row and last to last, whatever the two sizes: 5 image rows over
        // 3 normal rows put row 1 at 0.5, halfway between normal rows 0 and 1.
        const double fy = double(j) * (normal_height - 1) / (height - 1);
        int y0;
        double ry;
        Locate(fy, normal_height, &y0, &ry);
        for (int i = 0; i < width; ++i)
        {
            const double fx = double(normal_width - 1) * i / (width - 1);
            int x0;
            double rx;
            Locate(fx, normal_width, &x0, &rx);
            unsigned char* p = rgb + 3 * (size_t(i) + size_t(j) * width);
            // Has to precede the loop below, which overwrites the red and green it reads. The
            // weights keep the result in a byte: white gives 76.5 + 51 + 128 = 255.5, floored to
            // 255, and black gives 0.
            p[2] = static_cast<unsigned char>(std::floor(0.3 * p[0] + 0.2 * p[2] + 0.5 * (p[1] + 1)));
            for (int c = 0; c < 2; ++c)
            {
                auto at = [&](int x, int y) {
                    return double(normals[3 * (size_t(x) + size_t(y) * normal_width) + c]);
                };
                const double top = at(x0, y0) * (1 - rx) + at(x0 + 1, y0) * rx;
                const double bottom = at(x0, y0 + 1) * (1 - rx) + at(x0 + 1, y0 + 1) * rx;
                p[c] = static_cast<unsigned char>(std::floor(top * (1 - ry) + bottom * ry + 0.5));
            }
        }
    }
}
