// The terrain kit's tile-set resampler.
#include "lodkit/pnmresample.h"

#include "lodkit/minierror.h"
#include "lodkit/miniio.h"
#include "lodkit/miniutm.h"
#include "lodkit/pnmbase.h"
#include "platform/koLocale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Samples height or colour grids into a rectangle of square PNM tiles covering the first grid.
// Setters fill a shared settings object that resample_grids reads, so they must be called before
// it. That function first learns each grid's place from a one-pixel stub or from the grid itself,
// then derives the layout, then fills each tile by asking the overlapping grids for a value at
// each post. A query turns a longitude and latitude into edge distances, those into a relative
// position, and that into an interpolated sample. If each grid already has a stub, just the layout
// is returned.
const char kSource[] = "pnmresample";
// Returned by line_distance for a line without length, which has no side to measure from.
constexpr float kMissingDistance = 3.4028235e38f;

struct Settings
{
    // Joined in front of names without a separator, so a folder prefix must end with its own
    // slash.
    std::string prefix;
    std::string tileset = "tileset.sav";
    std::string startup = "startup.sav";
    // Nonzero makes a run that builds tiles append one line per written tile file to the startup
    // file.
    int startupList = 0;
    // Samples per post along each axis, used for colour tiles alone: 2 means 2 x 2 = 4 samples
    // averaged into one pixel.
    int oversampling = 2;
};

// The function-local static is built on first use, so the setters also work when called during the
// start-up of other static objects.
Settings& settings()
{
    static Settings s;
    return s;
}

// A null text becomes an empty string, and longer names are cut to 1023 bytes.
std::string Limited(const char* text)
{
    std::string s = text ? text : "";
    if (s.size() > 1023)
        s.resize(1023);
    return s;
}

double Wrap(double x)
{
    return miniutm::wrap_longitude(x);
}

// Turns a longitude difference into the eastward way round: -1294000 becomes 2000. A non-finite
// value passes through unchanged, so the extent checks in resample_grids, written to fail on NaN,
// still see it.
double East(double d)
{
    if (!std::isfinite(d))
        return d;
    d = std::fmod(d, 1296000.0);
    return d < 0.0 ? d + 1296000.0 : d;
}

// One input grid.
struct Grid
{
    std::string name;
    // Zero until the grid's own file is read; a stub does not tell the size.
    int width = 0, height = 0, components = 0;
    int maxval = 0; // of 16-bit samples: 65535 unsigned, else signed
    // Owned block from read_pnm_file, released by the destructor. Copying a Grid would duplicate
    // the bare pointer and free it twice, so pass grids by reference or pointer.
    unsigned char* pixels = nullptr;
    double cx = 0, cy = 0, ex = 0, ey = 0; // centre and extents, arc-seconds
    // Four x/y pairs. The order SW, NW, NE, SE matches get_geo_comment's output, which lets the
    // corners be copied index by index.
    double ll[8] = {};                     // SW, NW, NE, SE geographic
    bool utm = false;
    // Corners in metres, used when utm is set; the ll corners then still serve the extents and the
    // overlap test.
    double utmCorners[8] = {};
    int zone = 0, datum = 0;
    double cellx = 0, celly = 0;
    float scaling = 1.0f;
    // An additive grid is a correction added to a height found in another grid; it gives no height
    // of its own.
    bool additive = false;
    int missing = 0;
    // Largest absolute height after scaling, missing samples left out.
    double largest = 0;

    ~Grid() { Free(); }
    void Free()
    {
        std::free(pixels);
        pixels = nullptr;
    }
    // Reads the pixels (a grid known from its stub learns its size here).
    bool Load()
    {
        // Pixels kept from the previous tile are reused, so neighbouring tiles do not read the
        // same file again.
        if (pixels)
            return true;
        int w = 0, h = 0, c = 0, m = 0;
        pixels = read_pnm_file(name.c_str(), &w, &h, &c, nullptr, &m);
        // Sampling needs two posts in each direction to form a cell. The component count must
        // match the one noted in the first pass, since the colour or height decision was taken
        // from it.
        if (!pixels || w < 2 || h < 2 || c != components)
        {
            Free();
            return false;
        }
        width = w;
        height = h;
        maxval = m;
        return true;
    }
};

double SampleRaw(const unsigned char* pixels, int width, int components, int maxval, int i, int j)
{
    // Row 0 is the top line of the image, which is the north edge of the grid.
    const size_t at = size_t(i) + size_t(j) * size_t(width);
    if (components == 1)
        return pixels[at];
    return pnm_sample16(pixels, at, maxval);
}

// Point relative to a line's start, in the grid's units.
// Longitude differences along the south and north edges are taken eastward, along the west and
// east edges the short way.
float Distance(bool geographic, double px, double py, const double* c, const double* d, bool eastward)
{
    // Working relative to the line's start keeps the numbers small before they are narrowed to
    // float. The eastward choice matters for wide grids: an edge 1000000 arc-seconds long would
    // come out as -296000 the short way and reverse the line's direction.
    double dx = d[0] - c[0];
    double rx = px - c[0];
    if (geographic)
    {
        dx = eastward ? East(dx) : Wrap(dx);
        rx = Wrap(rx);
    }
    return line_distance(static_cast<float>(rx), static_cast<float>(py - c[1]), 0.0f, 0.0f,
                         static_cast<float>(dx), static_cast<float>(d[1] - c[1]));
}

// Returns the scaled height at a longitude and latitude, or the grid's missing value outside it.
// For colour grids the result is left in colour and the return value is the missing value either
// way.
float SampleAt(const Grid& g, double x, double y, float colour[3])
{
    // The cheap extent test comes first. Adding the wrapped difference to the centre then places
    // the point on the same turn of the globe as the grid, so a grid across the date line needs no
    // special case.
    const double dxc = Wrap(x - g.cx);
    if (std::fabs(dxc) > g.ex / 2 || std::fabs(y - g.cy) > g.ey / 2)
        return static_cast<float>(g.missing);
    const double xp = g.cx + dxc;
    float west, east, south, north;
    if (!g.utm)
    {
        const double* sw = g.ll;
        const double* nw = g.ll + 2;
        const double* ne = g.ll + 4;
        const double* se = g.ll + 6;
        // The four distances are positive inside the grid, because line_distance is positive to
        // the right of a line's direction and the edges are walked clockwise, the negated south
        // edge included.
        west = Distance(true, xp, y, sw, nw, false);
        east = Distance(true, xp, y, ne, se, false);
        // South edge SE towards SW (westward): the distance of the eastward edge, on the other side.
        south = -Distance(true, xp, y, sw, se, true);
        north = Distance(true, xp, y, nw, ne, true);
    }
    else
    {
        double e = 0, n = 0;
        // A UTM grid is rectangular in metres and not in arc-seconds, so the point is projected
        // into the grid's own zone and datum before measuring.
        miniutm::ll_to_utm(y, xp, g.zone, g.datum, &e, &n);
        const double* sw = g.utmCorners;
        const double* nw = g.utmCorners + 2;
        const double* ne = g.utmCorners + 4;
        const double* se = g.utmCorners + 6;
        west = Distance(false, e, n, sw, nw, false);
        east = Distance(false, e, n, ne, se, false);
        south = Distance(false, e, n, se, sw, false);
        north = Distance(false, e, n, nw, ne, false);
    }
    // Catches a zero divisor. A NaN passes this test and is turned into the missing value by the
    // range check in sample_grid.
    if (!(west + east != 0.0f) || !(south + north != 0.0f))
        return static_cast<float>(g.missing);
    // The share of the distance across the grid: 30 from the west edge and 70 from the east edge
    // gives u = 0.3. This also follows edges that are not parallel.
    const float u = west / (west + east);
    const float v = south / (south + north);
    // Centre 0.5 and extent 1 make sample_grid take u and v as they are; it flips v itself,
    // because its rows run from north to south.
    return sample_grid(g.pixels, g.width, g.height, g.components, 0.5f, 0.5f, 1.0f, 1.0f, g.scaling,
                       g.missing, u, v, colour, g.maxval);
}

bool Overlaps(const Grid& g, double west, double east, double south, double north)
{
    // Half the width is added eastward from the west edge, so a tile across the date line gets its
    // true centre. The comparisons are strict: a tile from 0 to 100 and a grid from 100 to 200
    // merely touch and do not overlap.
    const double tileCx = west + East(east - west) / 2;
    const double dx = std::fabs(Wrap(g.cx - tileCx));
    const double halfTile = East(east - west) / 2;
    return dx < g.ex / 2 + halfTile && south < g.cy + g.ey / 2 && north > g.cy - g.ey / 2;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The stub beside its grid, or in the output folder under a name made of the whole path, so
// that grids of one name in different folders keep apart.
std::string StubName(const std::string& grid, const char* outputDir)
{
    // Without an output folder "a/b.pgm" has its stub at "a/stub.b.pgm", and the path prefix is
    // not applied. With one, the name becomes "stub.a_b.pgm" in that folder.
    if (!outputDir)
    {
        const size_t slash = grid.rfind('/');
        return (slash == std::string::npos ? std::string() : grid.substr(0, slash + 1)) + "stub." + BaseName(grid);
    }
    std::string flat = grid;
    std::replace(flat.begin(), flat.end(), '/', '_');
    return settings().prefix + outputDir + "/stub." + flat;
}

// The false result lets callers warn and leave in one statement.
bool Fail(const std::string& name, int line)
{
    report_load_warning(name.c_str(), kSource, line);
    return false;
}
} // namespace

void set_resample_path_prefix(const char* prefix)
{
    // Null clears the prefix. It applies to the tileset and startup files, and to stubs and tiles
    // when an output folder is given.
    settings().prefix = Limited(prefix);
}

void set_tileset_file_name(const char* name)
{
    settings().tileset = Limited(name);
}

void set_startup_file_name(const char* name)
{
    settings().startup = Limited(name);
}

void set_startup_list(int on)
{
    settings().startupList = on;
}

void set_color_oversampling(int samples)
{
    // Values below 2 are taken as 1 when the tiles are built.
    settings().oversampling = samples;
}

// Goes from a at t = 0 to b at t = 1 along the shorter arc. With a = 647000, b = -647000 and t =
// 0.25 the wrapped difference is -2000, so the result is 647000 + 0.25 * 2000 = 647500, without
// running back across the globe.
float interpolate_longitude(float a, float b, float t)
{
    const double diff = Wrap(double(a) - double(b));
    double r;
    if (diff < 0.0)
        r = a + t * East(double(b) - double(a));
    else
        r = b + (1.0 - t) * East(double(a) - double(b));
    return static_cast<float>(Wrap(r));
}

// Signed distance of p from the line through c and d, positive to the right when looking from c to
// d. For c = (0,0), d = (3,4), p = (5,0) it is (4 * 5 - 3 * 0) / 5 = 4. Axis-parallel lines take
// the short forms.
float line_distance(float px, float py, float cx, float cy, float dx, float dy)
{
    if (std::fabs(dx) < 0.00001f)
    {
        if (dy > 0.0f)
            return px - cx;
        if (dy < 0.0f)
            return cx - px;
        return kMissingDistance;
    }
    if (std::fabs(dy) < 0.00001f)
        return dx > 0.0f ? cy - py : py - cy;
    return (dy * (px - cx) - dx * (py - cy)) / std::sqrt(dx * dx + dy * dy);
}

float grid_value(const unsigned char* pixels, int width, int height, int components, float scale,
                 int missing, int i, int j, int maxval)
{
    // An index outside the grid is a caller's error and is reported, unlike a position outside the
    // grid in sample_grid, which yields the missing value.
    if (i < 0 || i >= width || j < 0 || j >= height)
        report_error(kSource, __LINE__);
    if (components != 1 && components != 2)
        return static_cast<float>(missing);
    const double v = SampleRaw(pixels, width, components, maxval, i, j);
    // The comparison uses the raw sample, and the missing value is returned unscaled so that
    // callers can recognise it.
    if (v == missing)
        return static_cast<float>(v);
    return static_cast<float>(v * scale);
}

// Bilinear sample at (px, py) of a grid centred on (x0, y0). Width and height must be at least 2,
// since the cell sizes divide by width - 1 and height - 1. For three components colour must point
// to three floats, zeroed before the first grid is asked.
float sample_grid(const unsigned char* pixels, int width, int height, int components, float x0,
                  float y0, float extent_x, float extent_y, float scale, int missing, float px,
                  float py, float colour[3], int maxval)
{
    const float W = float(width - 1), H = float(height - 1);
    const float u = (px - x0) / extent_x + 0.5f;
    const float v = (y0 - py) / extent_y + 0.5f;
    // Half a cell of tolerance is granted beyond the outer posts: a width of 5 accepts u from
    // -0.125 to 1.125. The negated form also rejects NaN, which must not reach the integer casts
    // below.
    if (!(u >= -0.5f / W && u <= 1.0f + 0.5f / W && v >= -0.5f / H && v <= 1.0f + 0.5f / H))
        return static_cast<float>(missing);
    // With width 5 and u = 0.6, W * u is 2.4: cell 2, fraction 0.4.
    int i = static_cast<int>(std::floor(W * u));
    float fx = W * u - float(i);
    int j = static_cast<int>(std::floor(H * v));
    float fy = H * v - float(j);
    if (u < 0.0f)
        i = 0, fx = 0.0f;
    if (v < 0.0f)
        j = 0, fy = 0.0f;
    // The last post has no cell to its right, so the last cell is used with fraction 1. With width
    // 5, u = 1 gives i = 3 and fx = 1, and i + 1 stays inside the row.
    if (i >= width - 1)
        i = width - 2, fx = 1.0f;
    if (j >= height - 1)
        j = height - 2, fy = 1.0f;

    if (components == 3)
    {
        // A channel above zero means an earlier grid already coloured this point, so the first
        // grid with data wins.
        if (colour[0] > 0.0f || colour[1] > 0.0f || colour[2] > 0.0f)
            return static_cast<float>(missing);
        const unsigned char* p[4] = {pixels + 3 * (size_t(i) + size_t(j) * width),
                                     pixels + 3 * (size_t(i + 1) + size_t(j) * width),
                                     pixels + 3 * (size_t(i) + size_t(j + 1) * width),
                                     pixels + 3 * (size_t(i + 1) + size_t(j + 1) * width)};
        // Pure black marks imagery without data. One black corner drops the whole sample, which
        // keeps dark fringes from being blended in.
        for (const unsigned char* q : p)
            if (q[0] == 0 && q[1] == 0 && q[2] == 0)
                return static_cast<float>(missing);
        for (int c = 0; c < 3; ++c)
            colour[c] = (1 - fy) * (p[0][c] * (1 - fx) + p[1][c] * fx) + fy * (p[2][c] * (1 - fx) + p[3][c] * fx);
        return static_cast<float>(missing);
    }
    if (components != 1 && components != 2)
        report_error(kSource, __LINE__);

    // a and b are the left and right samples of the upper row, c and d those of the lower row.
    long a = long(SampleRaw(pixels, width, components, maxval, i, j));
    long b = long(SampleRaw(pixels, width, components, maxval, i + 1, j));
    long c = long(SampleRaw(pixels, width, components, maxval, i, j + 1));
    long d = long(SampleRaw(pixels, width, components, maxval, i + 1, j + 1));
    const bool ma = a == missing, mb = b == missing, mc = c == missing, md = d == missing;
    const int count = ma + mb + mc + md;
    const float miss = static_cast<float>(missing);
    // These tell which corner is nearest. A point exactly halfway counts for both sides, so ties
    // next to a missing sample resolve to missing.
    auto inA = [&] { return fx <= 0.5f && fy <= 0.5f; };
    auto inB = [&] { return fx >= 0.5f && fy <= 0.5f; };
    auto inC = [&] { return fx <= 0.5f && fy >= 0.5f; };
    auto inD = [&] { return fx >= 0.5f && fy >= 0.5f; };
    // Rounds a half upward for positive sums: 10 and 13 give 12.
    auto avg = [](long p, long q) { return (p + q + 1) / 2; };
    if (count == 4)
        return miss;
    if (count == 1)
    {
        // Nearest to the hole there is no data. Elsewhere in the cell the hole is filled from its
        // two direct neighbours, so the interpolation below can run as usual.
        if ((ma && inA()) || (mb && inB()) || (mc && inC()) || (md && inD()))
            return miss;
        if (ma)
            a = avg(b, c);
        else if (md)
            d = avg(b, c);
        else if (mb)
            b = avg(a, d);
        else
            c = avg(a, d);
    }
    else if (count == 2)
    {
        // With a whole side of the cell missing, the half next to it has no data and the other
        // half repeats the valid side, so the height is constant across that direction.
        if (ma && mb)
        {
            if (fy <= 0.5f)
                return miss;
            a = c, b = d;
        }
        else if (mc && md)
        {
            if (fy >= 0.5f)
                return miss;
            c = a, d = b;
        }
        else if (ma && mc)
        {
            if (fx <= 0.5f)
                return miss;
            a = b, c = d;
        }
        else if (mb && md)
        {
            if (fx >= 0.5f)
                return miss;
            b = a, d = c;
        }
        else if (ma && md)
        {
            // With two opposite corners missing, the quadrants around them have no data; both
            // holes take the mean of the two valid samples.
            if (inA() || inD())
                return miss;
            a = d = avg(b, c);
        }
        else
        {
            if (inB() || inC())
                return miss;
            b = c = avg(a, d);
        }
    }
    else if (count == 3)
    {
        // A single valid sample is used as it stands within its own quadrant. The comparisons are
        // strict, so the middle lines of the cell count as missing.
        if (!ma && fx < 0.5f && fy < 0.5f)
            return static_cast<float>(a * scale);
        if (!mb && fx > 0.5f && fy < 0.5f)
            return static_cast<float>(b * scale);
        if (!mc && fx < 0.5f && fy > 0.5f)
            return static_cast<float>(c * scale);
        if (!md && fx > 0.5f && fy > 0.5f)
            return static_cast<float>(d * scale);
        return miss;
    }
    // For a = 10, b = 20, c = 30, d = 40, fx = 0.25, fy = 0.5 and scale 0.5 the rows give 12.5 and
    // 32.5, their mean is 22.5 and the result 11.25.
    return static_cast<float>(((1 - fy) * (a * (1 - fx) + b * fx) + fy * (c * (1 - fx) + d * fx)) * scale);
}

// Returns false after a load warning; tiles written before the failure stay on disk, and the
// output arguments are set on success alone. Grid 0 defines the covered area, its component count
// the tile format, and its missing value the one stored in the tiles where that fits.
bool resample_grids(int count, const char* const* names, int tiles, int coarsening, int max_size,
                    const char* output_dir, const float* centre_x, const float* centre_y,
                    const float* extent_x, const float* extent_y, const float* scaling, int missing,
                    int* tiles_x, int* tiles_y, resample_layout* layout, int* out_max_size,
                    float shift_x, float shift_y, int levels)
{
    if (count <= 0 || tiles < 1 || coarsening < 0 || levels < 0)
        report_error(kSource, __LINE__);
    koCNumericLocale cLocale;
    const Settings& set = settings();
    // The five arrays replace the geo-reference blocks as a set; if one of them is null, placement
    // comes from the blocks.
    const bool arrays = centre_x && centre_y && extent_x && extent_y && scaling;
    // Sized once and not grown afterwards, so the Grid pointers collected for each tile stay
    // valid.
    std::vector<Grid> grids(static_cast<size_t>(count));
    bool loadedAny = false;

    for (int j = 0; j < count; ++j)
    {
        Grid& g = grids[size_t(j)];
        g.name = names[j];
        const std::string stub = StubName(g.name, output_dir);
        pnm_comment comment;
        int w = 0, h = 0, c = 0;
        bool fromStub = false;
        // An existing stub stands in for the grid's file here. Tiles are built if at least one
        // grid lacks its stub, so deleting a stub brings about a new build.
        if (unsigned char* s = read_pnm_file(stub.c_str(), &w, &h, &c, &comment))
        {
            std::free(s);
            if (w != 1 || h != 1)
                return Fail(stub, __LINE__);
            fromStub = true;
        }
        else
        {
            std::printf("loading grid[%d]=\"%s\"\n", j + 1, g.name.c_str());
            g.pixels = read_pnm_file(g.name.c_str(), &w, &h, &c, &comment, &g.maxval);
            if (!g.pixels || w < 2 || h < 2)
                return Fail(g.name, __LINE__);
            g.width = w;
            g.height = h;
            loadedAny = true;
        }
        g.components = c;
        // Colour and height grids cannot be mixed, but 8-bit and 16-bit heights can.
        if (j > 0 && (c == 3) != (grids[0].components == 3))
            return Fail(g.name, __LINE__);

        float corners[8], cell[2], scale = 1.0f;
        int miss = 0, zone = 0, datum = 0;
        if (arrays)
        {
            if (extent_x[j] > 1296000.0f || extent_y[j] > 648000.0f)
                return Fail(g.name, __LINE__);
            // Grids placed by the arrays are treated as geographic, even if their own block says
            // UTM.
            g.cx = Wrap(centre_x[j]);
            g.cy = centre_y[j];
            g.ex = extent_x[j];
            g.ey = extent_y[j];
            const double c8[8] = {g.cx - g.ex / 2, g.cy - g.ey / 2, g.cx - g.ex / 2, g.cy + g.ey / 2,
                                  g.cx + g.ex / 2, g.cy + g.ey / 2, g.cx + g.ex / 2, g.cy - g.ey / 2};
            std::copy(c8, c8 + 8, g.ll);
            // A stub holds the grid's cell size in its block; a grid gives it by its size.
            if (fromStub)
            {
                float sc = 1.0f;
                int sm = 0;
                if (!get_geo_comment(&comment, corners, cell, &sc, &sm))
                    return Fail(stub, __LINE__);
                g.cellx = cell[0];
                g.celly = cell[1];
            }
            else
            {
                // Posts lie on the edges, so 101 posts over 3000 arc-seconds are 100 cells of 30.
                g.cellx = g.ex / (g.width - 1);
                g.celly = g.ey / (g.height - 1);
            }
            scale = scaling[j];
            miss = missing;
        }
        else
        {
            // Asking for zone and datum keeps UTM corners in metres; a geographic block sets zone
            // to 0, which is how the two are told apart.
            if (!get_geo_comment(&comment, corners, cell, &scale, &miss, &zone, &datum))
                return Fail(fromStub ? stub : g.name, __LINE__);
            if (zone != 0)
            {
                g.utm = true;
                g.zone = zone;
                g.datum = datum;
                for (int k = 0; k < 8; ++k)
                    g.utmCorners[k] = corners[k];
                float geoCorners[8], geoCell[2], s2 = 0;
                int m2 = 0;
                // The second parse, without zone and datum, gives the same corners converted to
                // arc-seconds.
                if (!get_geo_comment(&comment, geoCorners, geoCell, &s2, &m2))
                    return Fail(g.name, __LINE__);
                for (int k = 0; k < 8; ++k)
                    g.ll[k] = geoCorners[k];
                g.cellx = geoCell[0];
                g.celly = geoCell[1];
            }
            else
            {
                for (int k = 0; k < 8; ++k)
                    g.ll[k] = corners[k];
                g.cellx = cell[0];
                g.celly = cell[1];
            }
            // The centre lies midway between the middles of the west and east edges, while the
            // extent spans the outermost corners, so a slanted grid is enclosed by its full width.
            const double west = interpolate_longitude(float(g.ll[0]), float(g.ll[2]), 0.5f);
            const double east = interpolate_longitude(float(g.ll[4]), float(g.ll[6]), 0.5f);
            g.cx = Wrap(west + East(east - west) / 2);
            g.cy = (g.ll[1] + g.ll[3] + g.ll[5] + g.ll[7]) / 4;
            const double westmost = Wrap(g.ll[0] - g.ll[2]) < 0 ? g.ll[0] : g.ll[2];
            const double eastmost = Wrap(g.ll[4] - g.ll[6]) > 0 ? g.ll[4] : g.ll[6];
            g.ex = East(eastmost - westmost);
            g.ey = std::max(g.ll[3], g.ll[5]) - std::min(g.ll[1], g.ll[7]);
            if (!fromStub)
            {
                // The finer of the declared and the actual spacing counts. A stub already holds
                // that result, and its grid's width is still unknown here.
                g.cellx = std::min(g.cellx, g.ex / (g.width - 1));
                g.celly = std::min(g.celly, g.ey / (g.height - 1));
            }
        }
        // Written so that NaN fails as well; later steps divide by these sizes.
        if (!(g.ex > 0.0) || !(g.ey > 0.0) || !(g.cellx > 0.0) || !(g.celly > 0.0))
            return Fail(g.name, __LINE__);
        // A negative scaling marks an additive grid: -0.5 means additive with 0.5 per step. The
        // stub gets the sign back, so a later run sees the same kind.
        g.additive = scale < 0.0f;
        g.scaling = std::fabs(scale);
        g.missing = miss;

        if (fromStub)
        {
            // The stub's single sample is the largest height in scaling units.
            int sw = 0, sh = 0, sc = 0, sm = 0;
            // Read a second time because the sample can be turned into a height once the scaling
            // is known: sample 8000 at 0.5 per step is 4000.
            unsigned char* s = read_pnm_file(stub.c_str(), &sw, &sh, &sc, nullptr, &sm);
            if (s && sc != 3)
                g.largest = SampleRaw(s, 1, sc, sm, 0, 0) * g.scaling;
            std::free(s);
        }
        else
        {
            if (g.components != 3)
                for (int y = 0; y < g.height; ++y)
                    for (int x = 0; x < g.width; ++x)
                    {
                        const double v = SampleRaw(g.pixels, g.width, g.components, g.maxval, x, y);
                        if (v != g.missing)
                            g.largest = std::max(g.largest, std::fabs(v * g.scaling));
                    }
            // The stub: largest height, or white for imagery, with the grid's geographic block.
            unsigned char px[3] = {255, 255, 255};
            if (g.components != 3)
            {
                // The height is stored in steps, so 4000 at 0.5 per step is 8000, written as bytes
                // 0x1F and 0x40. The cap keeps it within the sample type.
                const double q = std::floor(g.largest / g.scaling + 0.5);
                // An unsigned grid's largest height may lie above 32767 steps: its stub is unsigned.
                const int v = static_cast<int>(std::min(q, g.components == 1 ? 255.0 : (g.maxval > 32767 ? 65535.0 : 32767.0)));
                if (g.components == 1)
                    px[0] = static_cast<unsigned char>(v);
                else
                {
                    px[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
                    px[1] = static_cast<unsigned char>(v & 0xFF);
                }
            }
            pnm_comment block;
            put_geo_comment(&block, "stub generated with lodkit", 0, 0, 0, PNM_UNIT_ARCSEC, float(g.ll[0]),
                            float(g.ll[1]), float(g.ll[2]), float(g.ll[3]), float(g.ll[4]), float(g.ll[5]),
                            float(g.ll[6]), float(g.ll[7]), float(g.cellx), float(g.celly), PNM_UNIT_METERS,
                            g.additive ? -g.scaling : g.scaling, g.missing);
            const int stubMaxval = g.components == 2 && g.maxval > 32767 ? 65535 : 0;
            if (!kit_guard([&] { write_pnm_file(stub.c_str(), px, 1, 1, g.components, &block, stubMaxval); }))
                return Fail(stub, __LINE__);
        }
        // Done after the stub is written, so the stub keeps the unshifted place and a later run
        // applies the shift once. The extra cell, half on each side, matches the tolerance in
        // sample_grid. Grid 0 is left alone because it defines the tiled area.
        if (j > 0)
        {
            g.cx = Wrap(g.cx + shift_x);
            g.cy += shift_y;
            for (int k = 0; k < 4; ++k)
            {
                g.ll[2 * k] = Wrap(g.ll[2 * k] + shift_x);
                g.ll[2 * k + 1] += shift_y;
            }
            g.ex += g.cellx;
            g.ey += g.celly;
        }
        // Dropped to limit memory; the tile loop reloads what it needs.
        g.Free();
    }

    // Height range and tile layout from grid 0.
    double base = 0.0, added = 0.0;
    // Plain and additive grids have separate maxima, and their sum is the range: 4000 and 50 give
    // 4050.
    for (const Grid& g : grids)
        (g.additive ? added : base) = std::max(g.additive ? added : base, g.largest);
    double range = base + added;
    // Flat or colour input would otherwise divide by zero when heights are converted to samples.
    if (range == 0.0)
        range = 1.0;
    const Grid& first = grids[0];
    float m[2];
    if (!miniutm::arcsec_cell_size(static_cast<float>(first.cy), m))
        return Fail(first.name, __LINE__);
    int tx, ty;
    double tw, th;
    // The requested count goes to the side that is longer on the ground, and the other count is
    // rounded to keep tiles nearly square. With extents 7200 x 3600, factors 20 and 30 and 4
    // tiles: 108000 < 144000, so tx = 4, tw = 1800, ty = 3, th = 1200.
    if (m[1] * first.ey < m[0] * first.ex)
    {
        tx = tiles;
        tw = first.ex / tiles;
        ty = std::max(1, static_cast<int>(std::floor(first.ey * m[1] / (m[0] * tw) + 0.5)));
        th = first.ey / ty;
    }
    else
    {
        ty = tiles;
        th = first.ey / tiles;
        tx = std::max(1, static_cast<int>(std::floor(first.ex * m[0] / (m[1] * th) + 0.5)));
        tw = first.ex / tx;
    }

    const bool rgb = first.components == 3;
    int maxSize = 0;
    if (loadedAny)
    {
        FILE* startup = nullptr;
        if (set.startupList)
        {
            // Opened for appending, so entries of earlier runs remain in the list.
            startup = std::fopen((set.prefix + set.startup).c_str(), "ab");
            if (!startup)
                return Fail(set.prefix + set.startup, __LINE__);
        }
        const int oversampling = rgb ? std::max(1, set.oversampling < 2 ? 1 : set.oversampling) : 1;
        bool ok = true;
        for (int row = 1; ok && row <= ty; ++row)
            for (int col = 1; ok && col <= tx; ++col)
            {
                // Row 1 is the northernmost: with three rows it starts two tile heights above the
                // south edge.
                const int fromSouth = ty - row;
                const double west = Wrap(first.cx - first.ex / 2 + (col - 1) * tw);
                const double south = first.cy - first.ey / 2 + fromSouth * th;
                const double east = Wrap(west + tw);
                const double north = south + th;

                // The size the finest overlapping grid asks for.
                int n = 3;
                for (bool grow = true; grow;)
                {
                    grow = false;
                    for (const Grid& g : grids)
                        if (Overlaps(g, west, east, south, north) &&
                            (std::ldexp(1.0, coarsening) * g.cellx * 1.5 < tw / (n - 1) ||
                             std::ldexp(1.0, coarsening) * g.celly * 1.5 < th / (n - 1)) &&
                            1.5 * n < max_size)
                        {
                            n = 2 * n - 1;
                            grow = true;
                            // The scan restarts with the new size, because a grid checked earlier
                            // may ask for more as well.
                            break;
                        }
                }
                if (rgb)
                    n -= 1;
                maxSize = std::max(maxSize, n);
                std::printf("resampling tile[%d,%d]=%dx%d in [%g,%g]x[%g,%g] with cellsize=%g/%g arc-seconds\n", col,
                            row, n, n, west, east, south, north, tw / (n - 1), th / (n - 1));

                // The overlapping grids, loaded; non-additive first, finer before coarser.
                std::vector<Grid*> order;
                for (Grid& g : grids)
                {
                    if (Overlaps(g, west, east, south, north))
                    {
                        if (!g.Load())
                        {
                            ok = Fail(g.name, __LINE__);
                            break;
                        }
                        order.push_back(&g);
                    }
                    else
                        g.Free();
                }
                if (!ok)
                    break;
                // Plain grids must come first, since an additive value counts only once a base
                // height is found, and finer ones first because the first plain grid with data
                // wins.
                std::stable_sort(order.begin(), order.end(), [](const Grid* a, const Grid* b) {
                    if (a->additive != b->additive)
                        return !a->additive;
                    return !a->additive && a->cellx < b->cellx && a->celly < b->celly;
                });

                int halvings = 0;
                if (levels >= 1)
                    for (int s = n; rgb ? s > 2 : s > 3; s = rgb ? s / 2 : s / 2 + 1)
                        ++halvings;
                halvings = std::min(halvings, levels);
                int size = n;
                int lowest = 32767, highest = -32768;
                // The tiles hold signed 16-bit samples: an unsigned grid's missing value above
                // 32767 (65535, say) cannot be stored in them, so their posts without data
                // take -32768 and their block says so.
                const int tileMissing = first.missing >= -32768 && first.missing <= 32767 ? first.missing : -32768;
                // Each level is sampled anew from the grids at a wider spacing, not reduced from
                // the level before.
                for (int level = 0; ok && level <= halvings; ++level)
                {
                    std::vector<int> values(size_t(size) * size_t(size));
                    std::vector<unsigned char> colours(rgb ? values.size() * 3 : 0);
                    int missingPosts = 0;
                    for (int k = 0; k < size; ++k)
                        for (int i = 0; i < size; ++i)
                        {
                            double sum = 0.0;
                            float colourSum[3] = {0, 0, 0};
                            int hits = 0;
                            for (int my = 0; my < oversampling; ++my)
                                for (int mx = 0; mx < oversampling; ++mx)
                                {
                                    // Spreads the samples evenly around the pixel: with 2 they lie
                                    // at -0.25 and 0.25 of the spacing. Height posts are sampled
                                    // exactly, so neighbouring tiles agree in position along their
                                    // shared edge.
                                    const double ox = rgb ? (0.5 / oversampling - 0.5) + double(mx) / oversampling : 0.0;
                                    const double oy = rgb ? (0.5 / oversampling - 0.5) + double(my) / oversampling : 0.0;
                                    const double x = Wrap(west + (i + ox) * tw / (size - 1));
                                    const double y = south + (k + oy) * th / (size - 1);
                                    // Samples beyond a pole are skipped and do not count as hits,
                                    // so the average is taken over the rest.
                                    if (std::fabs(y) > 324000.0)
                                        continue;
                                    float value = static_cast<float>(first.missing);
                                    // This local flag hides the settings reference of the same
                                    // name inside the loop.
                                    bool set = false;
                                    float colour[3] = {0, 0, 0};
                                    bool baseSet = false;
                                    for (const Grid* g : order)
                                    {
                                        if (!g->additive && baseSet)
                                            continue;
                                        // The colour array is shared by the grids of this sample:
                                        // a colour grid fills it and returns missing, and the next
                                        // ones see it filled and leave it.
                                        const float v = SampleAt(*g, x, y, colour);
                                        if (v == float(g->missing))
                                            continue;
                                        if (!g->additive)
                                        {
                                            value = v;
                                            set = baseSet = true;
                                        }
                                        else if (set)
                                            value += v;
                                    }
                                    if (set || colour[0] > 0 || colour[1] > 0 || colour[2] > 0)
                                    {
                                        ++hits;
                                        if (set)
                                            sum += value;
                                        for (int c = 0; c < 3; ++c)
                                            colourSum[c] += colour[c];
                                    }
                                }
                            // k counts from the south while image rows run from the north, so k =
                            // 0 goes to the last row.
                            const size_t at = size_t(i) + size_t(size - 1 - k) * size_t(size);
                            if (hits == 0)
                            {
                                values[at] = tileMissing;
                                ++missingPosts;
                            }
                            else
                            {
                                // Spreads the range over 32767 steps: height 1000 in a range of
                                // 4000 gives 8191.75, stored as 8192. The block's scaling of range
                                // / 32767 turns it back into about 1000.
                                const double q = std::floor(sum * 32767.0 / hits / range + 0.5);
                                values[at] = static_cast<int>(std::max(-32768.0, std::min(32767.0, q)));
                                if (rgb)
                                    for (int c = 0; c < 3; ++c)
                                        colours[3 * at + c] = static_cast<unsigned char>(
                                            std::min(255.0f, std::max(0.0f, std::floor(colourSum[c] / hits + 0.5f))));
                            }
                            // The limits come from the full-size level and are reused in the list
                            // entries of the reduced ones.
                            if (level == 0 && hits > 0)
                            {
                                lowest = std::min(lowest, values[at]);
                                highest = std::max(highest, values[at]);
                            }
                        }
                    if (level == 0 && missingPosts > 0)
                        std::printf("WARNING: missing values=%d\n", missingPosts);

                    std::vector<unsigned char> out;
                    int components;
                    float blockScale;
                    if (rgb)
                    {
                        out = colours;
                        components = 3;
                        blockScale = static_cast<float>(range / 32767.0);
                    }
                    else if (first.components == 1)
                    {
                        components = 1;
                        out.resize(values.size());
                        for (size_t p = 0; p < values.size(); ++p)
                        {
                            const int v = values[p];
                            // Brings the 32767 steps down to 255, so 8192 becomes 64. Bytes cannot
                            // hold a sign, so negative heights and posts without data become 0.
                            out[p] = (v < 0 || v == tileMissing)
                                         ? 0
                                         : static_cast<unsigned char>(std::min(255.0, std::floor(v * 0.00778222 + 0.5)));
                        }
                        if (level == 0)
                        {
                            // The listed limits must be in the same byte steps as the samples.
                            lowest = lowest < 0 ? 0 : static_cast<int>(std::floor(lowest * 0.00778222 + 0.5));
                            highest = highest < 0 ? 0 : static_cast<int>(std::floor(highest * 0.00778222 + 0.5));
                        }
                        blockScale = static_cast<float>(range / 255.0);
                    }
                    else
                    {
                        components = 2;
                        out.resize(values.size() * 2);
                        for (size_t p = 0; p < values.size(); ++p)
                        {
                            // Masking gives the two's complement form: -2 becomes 0xFFFE, written
                            // as bytes 255 and 254.
                            const unsigned v = static_cast<unsigned>(values[p]) & 0xFFFFu;
                            out[2 * p] = static_cast<unsigned char>(v >> 8);
                            out[2 * p + 1] = static_cast<unsigned char>(v & 0xFF);
                        }
                        blockScale = static_cast<float>(range / 32767.0);
                    }
                    pnm_comment block;
                    put_geo_comment(&block, "resampled with lodkit", 0, 0, 0, PNM_UNIT_ARCSEC, float(west),
                                    float(south), float(west), float(north), float(east), float(north), float(east),
                                    float(south), float(tw / (size - 1)), float(th / (size - 1)), PNM_UNIT_METERS,
                                    blockScale, tileMissing);
                    // Column comes before row, and reduced levels append their number:
                    // "tile.3-1.pgm", then "tile.3-1.pgm1".
                    char file[64];
                    if (level == 0)
                        std::snprintf(file, sizeof file, "tile.%d-%d.%s", col, row, rgb ? "ppm" : "pgm");
                    else
                        std::snprintf(file, sizeof file, "tile.%d-%d.%s%d", col, row, rgb ? "ppm" : "pgm", level);
                    const std::string path = output_dir ? set.prefix + output_dir + "/" + file : std::string(file);
                    if (!kit_guard([&] { write_pnm_file(path.c_str(), out.data(), size, size, components, &block); }))
                    {
                        ok = Fail(path, __LINE__);
                        break;
                    }
                    if (startup)
                    {
                        if (rgb)
                            std::fprintf(startup, "%s %d %d %d %d %g %g %d %d\n", path.c_str(), 1, 1, 1, 1, 1.0, 0.0,
                                         size, size);
                        else
                            std::fprintf(startup, "%s %d %d %d %d %g %g %d %d\n", path.c_str(), 1, 1, 1, 0,
                                         double(lowest), double(highest), size, size);
                    }
                    // Heights keep their edge posts, 65 to 33; colours halve, 64 to 32.
                    size = rgb ? size / 2 : size / 2 + 1;
                    // After the last level a closing entry names the level that would follow,
                    // which this run does not write, with zeros for its first flag and its sizes.
                    if (startup && level == halvings)
                    {
                        char next[64];
                        std::snprintf(next, sizeof next, "tile.%d-%d.%s%d", col, row, rgb ? "ppm" : "pgm", level + 1);
                        const std::string nextPath = output_dir ? set.prefix + output_dir + "/" + next : std::string(next);
                        std::fprintf(startup, "%s %d %d %d %d %g %g %d %d\n", nextPath.c_str(), 0, 0, 1, rgb ? 1 : 0,
                                     1.0, 0.0, 0, 0);
                    }
                }
            }
        if (startup)
            std::fclose(startup);
        // The list is closed before this return. After a failure no new tileset description is
        // written, so an existing one is left as it was.
        if (!ok)
            return false;
        const std::string description = set.prefix + set.tileset;
        FILE* f = std::fopen(description.c_str(), "wb");
        if (!f)
            return Fail(description, __LINE__);
        // Ten digits: the centre must keep its sub-arc-second position.
        std::fprintf(f, "tilesx=%d\ntilesy=%d\ncenterx=%.10g arc-seconds\ncentery=%.10g arc-seconds\n"
                        "sizex=%.10g arc-seconds\nsizey=%.10g arc-seconds\nmaxsize=%d\n",
                     tx, ty, first.cx, first.cy, first.ex, first.ey, maxSize);
        // Buffered text may reach the disk only on closing, so a full disk can show up here first.
        if (std::fclose(f) != 0)
            return Fail(description, __LINE__);
    }
    // The layout is handed out even when no tile was rebuilt.
    if (tiles_x)
        *tiles_x = tx;
    if (tiles_y)
        *tiles_y = ty;
    if (layout)
    {
        layout->tile_width = static_cast<float>(tw);
        layout->tile_height = static_cast<float>(th);
        layout->centre_x = static_cast<float>(first.cx);
        layout->centre_y = static_cast<float>(first.cy);
        layout->largest_height = static_cast<float>(range);
    }
    if (out_max_size)
        *out_max_size = loadedAny ? maxSize : 0;
    return true;
}
