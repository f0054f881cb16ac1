// The terrain kit's tile grid and its update cycle.
#include "lodkit/minitile.h"

#include "lodkit/minierror.h"
#include "lodkit/pnmbase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
// Names this code in the warnings and errors reported below, together with the line.
const char kSource[] = "minitile";

// Shared by all grids in the process. The setters below and the minitile constructor change it;
// SetLod copies it into a core, and the mipmap value is read when tiles are loaded or reset.
minitile_lod_values lodValues;

// Names a core variant for the generic operations below.
template <typename Core>
struct CoreTag
{
    typedef Core type;
};

// Runs op with the tag of the 16-bit (is_float 0) or the float core.
template <typename Op>
void WithCore(int isFloat, Op op)
{
    // Both branches are compiled, so op has to be valid for either core; it reaches the core's
    // types through the tag.
    if (isFloat)
        op(CoreTag<mini_float>());
    else
        op(CoreTag<mini>());
}

// Tiles keep their height columns as an untyped pointer. The cast is right only when Core matches
// the is_float value stored beside that pointer.
template <typename Core>
typename Core::height_type** Heights(void* heights)
{
    return static_cast<typename Core::height_type**>(heights);
}

// Makes a map current with no neighbours (their arrays cleared so that nothing of an earlier
// draw survives) and the given texture, origin and fog values.
template <typename Core>
void SelectPlain(void* heights, unsigned char** d2, int size, float spacing, float scale,
                 float aspect, int texture, int tw, int th, int tm, float ox, float oy, float oz,
                 unsigned char** fog, float fogScale)
{
    unsigned char** none[4] = {nullptr, nullptr, nullptr, nullptr};
    const int sizes[4] = {0, 0, 0, 0};
    // The arguments run texture first, then aspect. The fog offset and emission are 0, and the
    // attenuation and the three colour values are 1.
    Core::select_map(Heights<Core>(heights), d2, size, spacing, scale, texture, tw, th, tm, aspect,
                     ox, oy, oz, none, sizes, fog, fogScale, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
}

// Called before a map is built, measured or drawn, because the parameters are held per core type:
// another terrain may have left its own values there, and setting one core does not set the other.
template <typename Core>
void SetLod()
{
    Core::set_lod_parameters(lodValues.min_resolution, lodValues.max_d2, lodValues.slope_discount,
                             lodValues.ground_safety, lodValues.cull_depth);
}

// floor(v) clamped into lo .. hi; a value that is not a number gives lo.
int ClampFloor(double v, int lo, int hi)
{
    // The comparisons are done in double, so a huge value is caught before the conversion to int
    // could overflow. For the range 0 .. 7, -0.3 gives 0, 2.9 gives 2 and 1e12 gives 7.
    const double f = std::floor(v);
    if (!(f >= lo))
        return lo;
    if (!(f <= hi))
        return hi;
    return static_cast<int>(f);
}

// Used before positions are turned into tile numbers, where an infinity or a value that is not a
// number has no meaning.
bool Finite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The first stride 13, 15, 17, ... coprime with n.
int Stride(int n)
{
    // A stride coprime with n makes k * stride mod n reach each of the n tiles once. For n = 26,
    // 13 shares the factor 13 and is passed over, so the result is 15; for n = 1 it is 13.
    int stride = 13;
    while (gcd(stride, n) != 1)
        stride += 2;
    return stride;
}

// Tile visited at cursor (c, r) of the window with left column L, bottom row B, width w and n
// tiles in the scrambled order of the stride.
void Scrambled(int c, int r, int L, int B, int w, int n, int stride, int* col, int* row)
{
    // k is the cursor's place in row order. With L and B 0, w 5, n 10 and stride 13, cursor (1, 0)
    // gives m = 3 and tile (3, 0), and cursor (2, 0) gives m = 6 and tile (1, 1). The product is
    // 64-bit because it can exceed an int.
    const int64_t k = int64_t(r - B) * w + (c - L);
    const int64_t m = (k * stride) % n;
    *col = L + static_cast<int>(m % w);
    *row = B + static_cast<int>(m / w);
}

// Moves a cursor one column right, wrapping to the next row and from the top row to the bottom;
// true when it wrapped past the top.
bool Advance(int* c, int* r, int L, int R, int B, int T)
{
    // Starting from the bottom left corner, it returns true on the call that completes the window.
    // run_cycle takes that as the end of a pass.
    if (++*c <= R)
        return false;
    *c = L;
    if (++*r <= T)
        return false;
    *r = B;
    return true;
}

// Types 0 to 2 are bytes, shorts and floats, used for heights; 3 and 4 are texels of three and
// four bytes.
uint64_t CellBytes(int type)
{
    switch (type)
    {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return 4;
    // Makes NeededBytes 0 for an unknown type, which any buffer would satisfy, so callers have to
    // check the type's range before comparing sizes.
    default: return 0;
    }
}

// Bytes a block of the sizes and type needs (2-D, one layer).
uint64_t NeededBytes(int xs, int ys, int type)
{
    // Types 5 and 6 store 4 x 4 blocks of 8 bytes, with partial blocks rounded up. A 5 x 5 image
    // needs 2 x 2 blocks, which is 32 bytes; as type 3 it would need 75.
    if (type == 5 || type == 6)
        return ((uint64_t(xs) + 3) / 4) * ((uint64_t(ys) + 3) / 4) * 8;
    return uint64_t(xs) * uint64_t(ys) * CellBytes(type);
}

// A database without data stands for an image that was not given, which BufferImages does not
// treat as an error.
bool Usable(const database& b)
{
    return !b.lacks_data();
}
} // namespace

// Like the next four setters, this replaces an unusable value by the default instead of refusing
// it. A value that is not a number fails the comparison and so gives the default too.
void set_grid_min_resolution(float value)
{
    lodValues.min_resolution = value >= 1.0f && std::isfinite(value) ? value : 9.0f;
}
void set_grid_max_d2(float value)
{
    // Zero is not accepted here, unlike in the slope discount and ground safety setters.
    lodValues.max_d2 = value > 0.0f && std::isfinite(value) ? value : 100.0f;
}
void set_grid_slope_discount(float value)
{
    lodValues.slope_discount = value >= 0.0f && std::isfinite(value) ? value : 0.25f;
}
void set_grid_ground_safety(float value)
{
    lodValues.ground_safety = value >= 0.0f && std::isfinite(value) ? value : 0.1f;
}
void set_grid_cull_depth(int value)
{
    lodValues.cull_depth = value >= 0 ? value : 8;
}
// Stored unchecked. Tiles already loaded keep their own value; the new one applies to textures
// read later and to tiles whose texture is reset.
void set_grid_mipmaps(int value)
{
    lodValues.mipmaps = value;
}
const minitile_lod_values& grid_lod_values()
{
    return lodValues;
}

// Euclid's algorithm. When a is smaller than b, the first turn just swaps them: gcd(13, 26) goes
// to (26, 13), then (13, 0), and returns 13.
int gcd(int a, int b)
{
    while (b != 0)
    {
        const int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// ---- replacement images ----------------------------------------------------------------------

struct minitile::tile_images
{
    // While this is false the record asks for the tile to be emptied; install then ignores the
    // other fields.
    bool has_height = false;
    int size = 0;
    int is_float = 0;
    std::vector<short> shorts;          // converted heights (PNM and byte buffers)
    // Points either into shorts or into the caller's buffer. install reads this pointer or
    // float_data, depending on is_float.
    const short* short_data = nullptr;
    const float* float_data = nullptr;
    const unsigned char* texture = nullptr;
    int texture_width = 0, texture_height = 0;
    int mipmaps = 0, compressed = 0, alpha = 0, bytes = 0;
    const unsigned char* fog = nullptr;
    int fog_size = 0;
    // Textures and fog read from files are used in place, so these blocks have to live until
    // install has returned.
    std::vector<unsigned char*> owned;   // PNM blocks freed with the record

    tile_images() = default;
    // A copy would free the owned blocks a second time, and its short_data would still point into
    // the other record's vector.
    tile_images(const tile_images&) = delete;
    tile_images& operator=(const tile_images&) = delete;
    ~tile_images()
    {
        for (unsigned char* p : owned)
            std::free(p);
    }
};

namespace
{
// Reads a PNM file for a tile; null with a load warning when it cannot be read or lacks the
// shape (square, at least 2 wide when square is set, else at least 2 x 2) or the components.
unsigned char* ReadTileImage(const char* name, bool square, int comp1, int comp2, int* w, int* h,
                             int* comp, int line)
{
    // The caller owns the returned block and must release it with std::free.
    unsigned char* data = read_pnm_file(name, w, h, comp);
    // data is tested first because the sizes are meaningful only after a successful read.
    const bool shapeOk = data && *w >= 2 && *h >= 2 && (!square || *w == *h) &&
                         (*comp == comp1 || *comp == comp2);
    if (!shapeOk)
    {
        // Frees a block that was read but has the wrong shape; for a failed read data is null and
        // free does nothing.
        std::free(data);
        report_load_warning(name, kSource, line);
        return nullptr;
    }
    return data;
}

// Fills im from files. Without a height name it returns true with has_height still false, so
// install empties the tile. One image that fails to load makes the whole call fail, even if the
// heights were read.
bool LoadPnmImages(minitile::tile_images& im, const char* heightName, const char* textureName,
                   const char* fogName, int withTexture, int inMemory)
{
    // Images in memory are not read by this function: the call ends with a load warning and the
    // tile stays as it was.
    if (inMemory)
    {
        report_load_warning(heightName ? "an image in memory" : "", kSource, __LINE__);
        return false;
    }
    if (heightName)
    {
        int w = 0, h = 0, comp = 0;
        unsigned char* data = ReadTileImage(heightName, true, 1, 2, &w, &h, &comp, __LINE__);
        if (!data)
            return false;
        // Handed to the record at once, so the block is freed on every later return.
        im.owned.push_back(data);
        im.has_height = true;
        im.size = w;
        // Widened to size_t before the multiplication, so that the square of a large side does not
        // overflow an int.
        im.shorts.resize(size_t(w) * w);
        // One component is a plain byte, 0 .. 255. Two components are a 16-bit value with the high
        // byte first: bytes 1 and 44 give 1 * 256 + 44 = 300. Values above 32767 come out negative
        // as shorts.
        for (size_t k = 0; k < im.shorts.size(); k++)
            im.shorts[k] = comp == 1 ? short(data[k])
                                     : static_cast<short>(uint16_t(data[2 * k] << 8 | data[2 * k + 1]));
        im.short_data = im.shorts.data();
    }
    // A texture is read only together with heights and when the caller wants textures replaced. It
    // need not be square, but must have three components.
    if (heightName && withTexture && textureName)
    {
        int w = 0, h = 0, comp = 0;
        unsigned char* data = ReadTileImage(textureName, false, 3, 3, &w, &h, &comp, __LINE__);
        if (!data)
            return false;
        im.owned.push_back(data);
        im.texture = data;
        im.texture_width = w;
        im.texture_height = h;
        im.mipmaps = lodValues.mipmaps;
    }
    // The fog image is square with one component; its size is kept apart from the height map's and
    // may differ.
    if (heightName && fogName)
    {
        int w = 0, h = 0, comp = 0;
        unsigned char* data = ReadTileImage(fogName, true, 1, 1, &w, &h, &comp, __LINE__);
        if (!data)
            return false;
        im.owned.push_back(data);
        im.fog = data;
        im.fog_size = w;
    }
    return true;
}

// Checks the buffers and points the images at their data; false with a warning for a buffer of
// the wrong shape, type or size.
bool BufferImages(minitile::tile_images& im, const database& height, const database& texture,
                  const database& fog, int withTexture)
{
    // No heights given: success with has_height false, which install takes as a request to empty
    // the tile. Texture and fog are not looked at.
    if (!Usable(height))
        return true;
    const int n = height.xsize;
    // The type range is checked before NeededBytes is called, as that gives 0 for unknown types.
    // At least two posts per side are needed because install divides by size - 1.
    if (n < 2 || n != height.ysize || height.type < 0 || height.type > 2 ||
        uint64_t(height.bytes) < NeededBytes(n, n, height.type))
    {
        report_warning(kSource, __LINE__);
        return false;
    }
    im.has_height = true;
    im.size = n;
    if (height.type == 0)
    {
        // Bytes are widened into the record's own vector. Short and float heights are used in
        // place instead, so the caller's buffer must stay valid until install returns.
        im.shorts.assign(height.data, height.data + size_t(n) * n);
        im.short_data = im.shorts.data();
    }
    else if (height.type == 1)
        im.short_data = reinterpret_cast<const short*>(height.data);
    else
    {
        im.is_float = 1;
        im.float_data = reinterpret_cast<const float*>(height.data);
    }
    if (withTexture && Usable(texture))
    {
        // Textures may be any rectangle from 2 x 2 up, in types 3 to 6.
        if (texture.xsize < 2 || texture.ysize < 2 || texture.type < 3 || texture.type > 6 ||
            uint64_t(texture.bytes) < NeededBytes(texture.xsize, texture.ysize, texture.type))
        {
            report_warning(kSource, __LINE__);
            return false;
        }
        im.texture = texture.data;
        im.texture_width = texture.xsize;
        im.texture_height = texture.ysize;
        im.compressed = texture.type >= 5;
        // A compressed texture is passed on without mipmaps, whatever the shared setting says.
        im.mipmaps = im.compressed ? 0 : lodValues.mipmaps;
        im.alpha = texture.type == 4 || texture.type == 6;
        // The byte count is needed for compressed data alone, since the size of a plain texture
        // follows from its width, height and type.
        im.bytes = im.compressed ? static_cast<int>(texture.bytes) : 0;
    }
    // Fog has to be square bytes. Its absence is no error: the tile then has no fog map.
    if (Usable(fog))
    {
        if (fog.xsize < 2 || fog.xsize != fog.ysize || fog.type != 0 ||
            uint64_t(fog.bytes) < NeededBytes(fog.xsize, fog.ysize, 0))
        {
            report_warning(kSource, __LINE__);
            return false;
        }
        im.fog = fog.data;
        im.fog_size = fog.xsize;
    }
    return true;
}
} // namespace

// ---- construction ----------------------------------------------------------------------------

minitile::minitile(const char* const* height_names, const char* const* texture_names, int cols_,
                   int rows_, float tile_size_x_, float tile_size_z_, float scale_,
                   float center_x_, float center_y_, float center_z_, const char* const* fog_names,
                   float fog_scale_, float fog_offset_, float fog_emission_,
                   float fog_attenuation_, float fog_red_, float fog_green_, float fog_blue_,
                   float min_resolution, float ground_safety, int in_memory)
    : scale(scale_), center_x(center_x_), center_y(center_y_), center_z(center_z_),
      fog_scale(fog_scale_), fog_offset(fog_offset_), fog_emission(fog_emission_),
      fog_attenuation(fog_attenuation_), fog_red(fog_red_), fog_green(fog_green_),
      fog_blue(fog_blue_)
{
    // The checks and the first SetLod share one guard, so level-of-detail values the core rejects
    // also fail the construction.
    const bool geometryOk = kit_guard([&] {
        if (cols_ < 1 || rows_ < 1 || cols_ > 65536 || rows_ > 65536)
            report_error(kSource, __LINE__);
        // The negated comparisons also catch sizes that are not numbers.
        if (!(tile_size_x_ > 0.0f) || !(tile_size_z_ > 0.0f) || !std::isfinite(tile_size_x_) ||
            !std::isfinite(tile_size_z_))
            report_error(kSource, __LINE__);
        // A min resolution below 1 keeps the shared values as they are, including the ground
        // safety. Otherwise both are changed for every grid, not just this one.
        if (min_resolution >= 1.0f)
        {
            set_grid_min_resolution(min_resolution);
            set_grid_ground_safety(ground_safety);
        }
        SetLod<mini>();
    });
    // cols and rows are assigned after this point, so a failed construction does not take over the
    // rejected dimensions.
    if (!geometryOk)
        return;
    cols = cols_;
    rows = rows_;
    tile_size_x = tile_size_x_;
    tile_size_z = tile_size_z_;
    // Ratio of the z to the x extent of a tile: 200 wide and 100 deep gives 0.5. Post spacing
    // along z is the x spacing times this.
    cell_aspect = tile_size_z / tile_size_x;
    tiles.resize(size_t(cols) * rows);
    for (tile& t : tiles)
        t.texture_mipmaps = lodValues.mipmaps;
    // Until the first draw computes them, the eye is taken to be at the grid's middle and both
    // windows reach to the last column and row.
    eye_col = cols / 2.0f;
    eye_row = rows / 2.0f;
    view_right = preload_right = cols - 1;
    view_top = preload_top = rows - 1;
    // Without height names the grid starts with empty tiles, to be filled by the reload calls or
    // the load hook.
    if (!height_names)
        return;
    for (int col = 0; col < cols; col++)
        for (int row = 0; row < rows; row++)
        {
            // The name arrays run row by row: in a grid of 4 columns, column 1 of row 2 is entry
            // 9.
            const size_t k = col + size_t(row) * cols;
            if (!height_names[k])
            {
                // A missing name leaves this tile empty and loading goes on with the next one.
                report_warning(kSource, __LINE__);
                continue;
            }
            // The result is not used: a tile that fails to load stays empty and the rest are still
            // tried. As no tile has a map yet, install swaps the new one in at once.
            reload_files(col, row, height_names[k], texture_names ? texture_names[k] : nullptr,
                         fog_names ? fog_names[k] : nullptr, 1, in_memory);
        }
}

minitile::~minitile()
{
    // Each tile has its own guard, so a failure on one does not keep the others from being
    // released. A tile can hold two maps, the current one and one waiting to be swapped in.
    for (int col = 0; col < cols; col++)
        for (int row = 0; row < rows; row++)
            kit_guard([&] {
                release_tile(col, row, 1);
                release_pending(col, row);
            });
}

// ---- settings --------------------------------------------------------------------------------

void minitile::set_request_hooks(tile_load_hook load, void* data, tile_preload_hook preload,
                                 float distance, int frames)
{
    load_hook = load;
    hook_data = data;
    preload_hook = preload;
    // Distance and frames are taken only together with a preload hook; passing none keeps the
    // earlier values.
    if (preload)
    {
        preload_distance = distance;
        preload_frames = frames;
    }
}

bool minitile::set_relative_scale(float value)
{
    return kit_guard([&] {
        if (!(value >= 0.0f && value <= 1.0f))
            report_error(kSource, __LINE__);
        // Reached only for a valid value. Queries use it at once, while drawing picks it up when
        // the next cycle starts.
        relative_scale = value;
    });
}

void minitile::set_render_callbacks(begin_fan_callback begin_fan_, fan_vertex_callback fan_vertex_,
                                    node_notify_callback notify_, tile_pass_callback tile_pass_,
                                    prism_callback prism_, pass_callback pass_)
{
    begin_fan = begin_fan_;
    fan_vertex = fan_vertex_;
    notify = notify_;
    tile_pass = tile_pass_;
    prism = prism_;
    pass_notify = pass_;
    // Makes the next draw start a new cycle, so that one cycle is not split between two sets of
    // callbacks.
    pass = -1;
}

bool minitile::set_outside_view_reduction(float reduction, float widening)
{
    return kit_guard([&] {
        // Both factors have to be finite and at least 1. A reduction of exactly 1 turns the
        // feature off, as draw_tile tests for more than 1.
        if (!(reduction >= 1.0f) || !(widening >= 1.0f) || !std::isfinite(reduction) ||
            !std::isfinite(widening))
            report_error(kSource, __LINE__);
        outside_reduction = reduction;
        outside_widening = widening;
    });
}

void minitile::set_sea_level(float height)
{
    // A cycle in progress keeps the level it started with; run_cycle copies this one when it
    // begins the next.
    sea_level = height;
}

// While on, this point replaces the eye as the level-of-detail focus in draw_tile. Windows and
// view still follow the real eye.
void minitile::set_fixed_eye(int on, float x, float y, float z)
{
    fixed_eye_on = on;
    fixed_eye_x = x;
    fixed_eye_y = y;
    fixed_eye_z = z;
}

void minitile::set_preload(float distance, int frames)
{
    // Without a preload hook the values would have no use, so the call is ignored.
    if (!preload_hook)
        return;
    preload_distance = distance;
    preload_frames = frames;
}

// ---- maps ------------------------------------------------------------------------------------

bool minitile::locate(float x, float z, int* col, int* row, float* fxOut, float* fzOut) const
{
    if (!valid())
        return false;
    // Position in tile units from the west edge. With 4 columns of size 100 centred on 0, x = 50
    // gives 2.5, which is column 2.
    const float fx = (x - center_x) / tile_size_x + cols / 2.0f;
    const float fz = (z - center_z) / tile_size_z + rows / 2.0f;
    // Written so that a position that is not a number lies outside.
    if (!(fx >= 0.0f && fx <= float(cols) && fz >= 0.0f && fz <= float(rows)))
        return false;
    int c = static_cast<int>(std::floor(fx));
    int r = static_cast<int>(std::floor(fz));
    // The far edges belong to the grid: in the same example x = 200 gives exactly 4.0 and is moved
    // into column 3.
    if (c >= cols)
        c = cols - 1;
    if (r >= rows)
        r = rows - 1;
    *col = c;
    *row = r;
    // Returned without that correction, so at the far edge fx - col is 1, the end of the last
    // tile.
    if (fxOut)
        *fxOut = fx;
    if (fzOut)
        *fzOut = fz;
    return true;
}

bool minitile::window_around(float x, float z, float radius, int* left, int* right, int* bottom,
                             int* top) const
{
    if (!valid() || !Finite({x, z, radius}))
        return false;
    // A radius that is zero or negative selects the whole grid.
    if (!(radius > 0.0f))
    {
        *left = *bottom = 0;
        *right = cols - 1;
        *top = rows - 1;
        return true;
    }
    // The right and top edges are counted back from the far side with the same clamped floor. For
    // 4 columns of size 100 centred on 0, x = 0 and radius 50 give left floor(1.5) = 1 and right 3
    // - floor(1.5) = 2. A circle outside the grid still yields the nearest edge tiles, so the
    // window is never empty.
    const double west = center_x - cols * double(tile_size_x) / 2.0;
    const double south = center_z - rows * double(tile_size_z) / 2.0;
    const double east = west + cols * double(tile_size_x);
    const double north = south + rows * double(tile_size_z);
    *left = ClampFloor((x - radius - west) / tile_size_x, 0, cols - 1);
    *right = cols - 1 - ClampFloor((east - (double(x) + radius)) / tile_size_x, 0, cols - 1);
    *bottom = ClampFloor((z - radius - south) / tile_size_z, 0, rows - 1);
    *top = rows - 1 - ClampFloor((north - (double(z) + radius)) / tile_size_z, 0, rows - 1);
    return true;
}

float minitile::tile_center_x(int col) const
{
    // Columns lie symmetrically around center_x: with 4 columns, column 0 is centred 1.5 tile
    // sizes to the west of it.
    return (col - (cols - 1) / 2.0f) * tile_size_x + center_x;
}

float minitile::tile_center_z(int row) const
{
    return (row - (rows - 1) / 2.0f) * tile_size_z + center_z;
}

// Frees the tile's current map and its fog; a map waiting to be swapped in is not touched. With
// with_texture 0 the texture stays on the tile for the map that follows.
void minitile::release_tile(int col, int row, int with_texture)
{
    tile& t = at(col, row);
    if (!t.heights)
        return;
    WithCore(t.is_float, [&](auto tag) {
        typedef typename decltype(tag)::type Core;
        // release_map frees what is selected, so the map must be made current first. Passing
        // texture 0 keeps the texture out of the release.
        SelectPlain<Core>(t.heights, t.d2, t.size, t.spacing, scale, cell_aspect,
                          with_texture ? t.texture : 0, t.texture_width, t.texture_height,
                          t.texture_mipmaps, 0.0f, 0.0f, 0.0f, t.fog, 0.0f);
        Core::release_map();
    });
    t.heights = nullptr;
    t.d2 = nullptr;
    t.fog = nullptr;
    t.size = 0;
    // The texture fields are reset only when the texture went with the map; otherwise they still
    // describe a live one.
    if (with_texture)
    {
        t.texture = 0;
        t.texture_width = t.texture_height = 0;
        t.texture_mipmaps = lodValues.mipmaps;
    }
}

// Frees a map that was never swapped in. No texture is passed, because install stores the new
// texture on the tile itself. The pending flag is left to the caller.
void minitile::release_pending(int col, int row)
{
    tile& t = at(col, row);
    if (!t.pending_heights)
        return;
    WithCore(t.pending_is_float, [&](auto tag) {
        typedef typename decltype(tag)::type Core;
        SelectPlain<Core>(t.pending_heights, t.pending_d2, t.pending_size, t.pending_spacing, scale,
                          cell_aspect, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, t.pending_fog, 0.0f);
        Core::release_map();
    });
    t.pending_heights = nullptr;
    t.pending_d2 = nullptr;
    t.pending_fog = nullptr;
    t.pending_size = 0;
}

// Puts the waiting change into effect. It is called by install when the tile is not in use and by
// run_cycle at the start of a cycle, so a loaded tile in the preload window does not change
// between passes.
void minitile::swap_in(int col, int row)
{
    if (!inside(col, row))
        return;
    tile& t = at(col, row);
    if (!t.pending)
        return;
    // pending set with no pending heights is a request to empty the tile.
    if (t.pending_heights)
    {
        // Comes before the fields are overwritten, because releasing needs the old pointers and
        // the old is_float. The texture is kept: install has already given the tile its new one.
        release_tile(col, row, 0);
        t.heights = t.pending_heights;
        t.d2 = t.pending_d2;
        t.fog = t.pending_fog;
        t.size = t.pending_size;
        t.spacing = t.pending_spacing;
        t.is_float = t.pending_is_float;
    }
    else
    {
        release_tile(col, row, 1);
        t.is_float = 0;
    }
    // The tile owns the map now; clearing these keeps release_pending from freeing it a second
    // time.
    t.pending_heights = nullptr;
    t.pending_d2 = nullptr;
    t.pending_fog = nullptr;
    t.pending = 0;
    // Marks a map that pass 1 has not drawn yet; run_cycle leaves it out of passes 2 and 3 until
    // then.
    t.fresh = 1;
    // Edits still waiting for a refresh belonged to the map just replaced.
    t.edited = 0;
}

// Builds a map from the images and makes it the tile's pending map. Returns 0 with the tile
// unchanged when the heights cannot be built. Both reload functions end here, and im must stay
// alive until it returns.
int minitile::install(int col, int row, const tile_images& im, int with_texture)
{
    tile& t = at(col, row);
    if (!im.has_height)
    {
        release_pending(col, row);
        t.pending = 1;
        // Swaps at once when the tile has no map or lies outside the preload window. Otherwise the
        // change waits for the next cycle in run_cycle.
        if (!is_loaded_in_preload(col, row))
            swap_in(col, row);
        return 1;
    }
    // The new map first: when it cannot be built, the tile stays as it was.
    void* heights = nullptr;
    unsigned char** d2 = nullptr;
    int size = im.size;
    // N posts span N - 1 intervals: a tile of 100 with 65 posts has spacing 1.5625. The core may
    // adjust both size and spacing.
    float spacing = tile_size_x / float(im.size - 1);
    const bool built = kit_guard([&] {
        WithCore(im.is_float, [&](auto tag) {
            typedef typename decltype(tag)::type Core;
            typedef typename Core::height_type Height;
            SetLod<Core>();
            const Height* image;
            // Height is short or float depending on the core. The choice has to be made at compile
            // time, since the other pointer type would not convert.
            if constexpr (sizeof(Height) == sizeof(float))
                image = im.float_data;
            else
                image = im.short_data;
            // Built with the plain scale. The relative scale is applied when the map is selected,
            // so changing it needs no rebuild.
            heights = Core::init_map(image, &d2, &size, &spacing, scale, cell_aspect, nullptr,
                                     nullptr, skip_levels);
        });
    });
    if (!built)
        return 0;
    // An earlier replacement that was not swapped in yet is dropped in favour of this one.
    release_pending(col, row);
    t.pending = 1;
    t.pending_heights = heights;
    t.pending_d2 = d2;
    t.pending_size = size;
    t.pending_spacing = spacing;
    t.pending_is_float = im.is_float;
    // A guard of its own, whose result is not used: if the texture or the fog fails, the heights
    // are still installed and the call returns 1.
    kit_guard([&] {
        WithCore(im.is_float, [&](auto tag) {
            typedef typename decltype(tag)::type Core;
            if (with_texture)
            {
                // The pending map takes the tile's texture so that the new one replaces it.
                SelectPlain<Core>(heights, d2, size, spacing, scale, cell_aspect, t.texture,
                                  t.texture_width, t.texture_height, t.texture_mipmaps, 0.0f, 0.0f,
                                  0.0f, nullptr, 0.0f);
                // Cleared before the new texture is made, so that after a failure the tile does
                // not refer to the one being replaced.
                t.texture = 0;
                t.texture_width = t.texture_height = 0;
                t.texture_mipmaps = lodValues.mipmaps;
                if (im.texture)
                {
                    // Copies, because the core takes the sizes by address; the tile then records
                    // what it hands back. The texture goes onto the tile at once, even when the
                    // heights have to wait for the swap.
                    int w = im.texture_width, h = im.texture_height;
                    t.texture = Core::set_map_texture(im.texture, &w, &h, im.mipmaps,
                                                      im.compressed, im.alpha, im.bytes);
                    t.texture_width = w;
                    t.texture_height = h;
                    t.texture_mipmaps = im.mipmaps;
                }
                else
                    Core::set_map_texture(nullptr, nullptr, nullptr, 0, 0, 0, 0);
            }
            if (im.fog)
            {
                // Needed when with_texture is 0, and it also makes the pending map current without
                // fog before its fog map is made.
                SelectPlain<Core>(heights, d2, size, spacing, scale, cell_aspect, 0, 0, 0, 0,
                                  0.0f, 0.0f, 0.0f, nullptr, 0.0f);
                t.pending_fog = Core::init_fog_map(im.fog, im.fog_size, fog_scale, fog_offset,
                                                   fog_emission, fog_attenuation, fog_red,
                                                   fog_green, fog_blue, skip_levels);
            }
        });
    });
    if (!is_loaded_in_preload(col, row))
        swap_in(col, row);
    return 1;
}

// Returns 1 when the images were installed, possibly still waiting for the next cycle, and 0 with
// a warning when they could not be used. The blocks read from the files are freed when im goes out
// of scope.
int minitile::reload_files(int col, int row, const char* height_name, const char* texture_name,
                           const char* fog_name, int with_texture, int in_memory)
{
    if (!inside(col, row))
    {
        report_warning(kSource, __LINE__);
        return 0;
    }
    tile_images im;
    if (!LoadPnmImages(im, height_name, texture_name, fog_name, with_texture, in_memory))
        return 0;
    return install(col, row, im, with_texture);
}

// Like reload_files, but from memory the caller owns. Short, float, texture and fog data are read
// in place, so the buffers must not change during the call.
int minitile::reload_buffers(int col, int row, const database& height, const database& texture,
                             const database& fog, int with_texture)
{
    if (!inside(col, row))
    {
        report_warning(kSource, __LINE__);
        return 0;
    }
    tile_images im;
    if (!BufferImages(im, height, texture, fog, with_texture))
        return 0;
    return install(col, row, im, with_texture);
}

// ---- queries ---------------------------------------------------------------------------------

int minitile::select_loaded(int col, int row, bool with_fog, float fogScaleValue)
{
    // The tile must have a map, which callers check. Origin and scale are the world ones, so the
    // core's queries take and return world coordinates.
    tile& t = at(col, row);
    const float ox = tile_center_x(col), oz = tile_center_z(row);
    WithCore(t.is_float, [&](auto tag) {
        typedef typename decltype(tag)::type Core;
        SelectPlain<Core>(t.heights, t.d2, t.size, t.spacing, relative_scale * scale, cell_aspect,
                          0, 0, 0, 0, ox, center_y, oz, with_fog ? t.fog : nullptr,
                          fogScaleValue);
    });
    // Tells the caller which core holds the selection: 1 for short heights, 2 for float.
    // select_tile adds 0 for no map.
    return t.is_float ? 2 : 1;
}

int minitile::select_tile(float x, float z, int request_mode)
{
    int col, row;
    if (!locate(x, z, &col, &row))
        return 0;
    // The hook may fill the tile during the call. An empty tile is swapped in immediately by
    // install, so the test below sees the new map.
    if (!at(col, row).heights && load_hook)
        load_hook(col, row, request_mode ? -1 : 0, hook_data);
    if (!at(col, row).heights)
        return 0;
    return select_loaded(col, row, true, fog_scale);
}

float minitile::height_at(float x, float z, int request_mode)
{
    // Returned unchanged when the position is outside the grid, the tile is empty or the core
    // reports an error.
    float h = mini_no_value;
    kit_guard([&] {
        const int v = select_tile(x, z, request_mode);
        if (v == 1)
            h = mini::surface_height(x, z);
        else if (v == 2)
            h = mini_float::surface_height(x, z);
    });
    return h;
}

float minitile::fog_height_at(float x, float z, int request_mode)
{
    float h = 0.0f;
    kit_guard([&] {
        // select_tile passes the tile's fog map and the grid's fog scale, which the thickness
        // query relies on.
        const int v = select_tile(x, z, request_mode);
        if (v == 1)
            h = mini::fog_thickness(x, z);
        else if (v == 2)
            h = mini_float::fog_thickness(x, z);
    });
    return h;
}

void minitile::normal_at(float x, float z, float* nx, float* ny, float* nz)
{
    *nx = *ny = *nz = 0.0f;
    // The outputs were zeroed just before, so a position without a map gives the zero vector. None
    // of the three pointers may be null.
    kit_guard([&] {
        const int v = select_tile(x, z, 0);
        if (v == 1)
            mini::surface_normal(x, z, nx, ny, nz);
        else if (v == 2)
            mini_float::surface_normal(x, z, nx, ny, nz);
    });
}

int minitile::grid_spacing_at(float x, float z, float* spacing_x, float* spacing_z,
                              float* edge_distance)
{
    int col, row;
    float fx, fz;
    if (!locate(x, z, &col, &row, &fx, &fz))
        return 0;
    if (!at(col, row).heights && load_hook)
        load_hook(col, row, 0, hook_data);
    // Fetched after the hook, which may have installed a map.
    const tile& t = at(col, row);
    if (!t.heights)
        return 0;
    const float sx = t.spacing, sz = t.spacing * cell_aspect;
    *spacing_x = sx;
    *spacing_z = sz;
    if (edge_distance)
    {
        // u and v are the position within the tile, 0 .. 1. Past the middle the distance to the
        // far border is the smaller one: u = 0.8 in a tile of 100 gives 20.
        const float u = fx - col, v = fz - row;
        const float dx = (u > 0.5f ? 1.0f - u : u) * tile_size_x;
        const float dz = (v > 0.5f ? 1.0f - v : v) * tile_size_z;
        // Each distance is at least half a post spacing, so the result is not 0 on a border. The
        // output is a sum of squares with no root taken: 20 and 10 give 500.
        const float ex = std::max(dx, sx / 2), ez = std::max(dz, sz / 2);
        *edge_distance = ex * ex + ez * ez;
    }
    return 1;
}

int minitile::is_loaded(int col, int row)
{
    if (!inside(col, row))
    {
        report_warning(kSource, __LINE__);
        return 0;
    }
    return at(col, row).heights != nullptr;
}

// An index outside the grid skips the window test and goes on to is_loaded, which warns and
// returns 0.
int minitile::is_loaded_in_view(int col, int row)
{
    if (inside(col, row) &&
        (col < view_left || col > view_right || row < view_bottom || row > view_top))
        return 0;
    return is_loaded(col, row);
}

// install relies on this to decide whether a new map may replace the old one immediately.
int minitile::is_loaded_in_preload(int col, int row)
{
    if (inside(col, row) &&
        (col < preload_left || col > preload_right || row < preload_bottom || row > preload_top))
        return 0;
    return is_loaded(col, row);
}

// Tells how many halvings separate the map from the grid size the view needs: positive when the
// map is finer than needed, negative when it is too coarse, 0 when nothing can be said.
int minitile::needed_level_change(int col, int row, float resolution, float ex, float ey, float ez)
{
    if (!inside(col, row))
    {
        report_warning(kSource, __LINE__);
        return 0;
    }
    if (!Finite({resolution, ex, ey, ez}))
        return 0;
    tile& t = at(col, row);
    // A waiting map is judged in place of the current one, so a tile already reloaded is not asked
    // for again on the strength of its old size.
    const bool usePending = t.pending_heights != nullptr;
    void* heights = usePending ? t.pending_heights : t.heights;
    if (!heights)
        return 0;
    const int size = usePending ? t.pending_size : t.size;
    int n = 0;
    const bool ok = kit_guard([&] {
        WithCore(usePending ? t.pending_is_float : t.is_float, [&](auto tag) {
            typedef typename decltype(tag)::type Core;
            SelectPlain<Core>(heights, usePending ? t.pending_d2 : t.d2, size,
                              usePending ? t.pending_spacing : t.spacing, relative_scale * scale,
                              cell_aspect, 0, 0, 0, 0, tile_center_x(col), center_y,
                              tile_center_z(row), nullptr, 0.0f);
            SetLod<Core>();
            n = Core::needed_grid_size(resolution, ex, ey, ez, 0.0f);
        });
    });
    if (!ok)
        return 0;
    // A map of 65 posts with 33 needed gives log2(64 / 32) = 1; with 129 needed it gives -1. The
    // divisor is held at 2 or more, which also prevents a division by zero.
    return static_cast<int>(std::ceil(std::log2(double(size - 1) / std::max(n - 1, 2))));
}

// ---- editing ---------------------------------------------------------------------------------

bool minitile::edit_world_height(float x, float z, float world_height)
{
    // Converts to map units: with center_y 10 and an effective scale of 0.25, world height 35
    // becomes 100. The result reports on the conversion; a position edit_height ignores still
    // gives true.
    return kit_guard([&] {
        const float divisor = relative_scale * scale;
        if (divisor == 0.0f)
            report_error(kSource, __LINE__);
        edit_height(x, z, (world_height - center_y) / divisor);
    });
}

// Sets a height in map units and carries posts on a tile border over to the adjoining tiles, so
// that shared borders stay equal. The refresh is left to the next draw.
void minitile::edit_height(float x, float z, float h)
{
    int col, row;
    float fx, fz;
    if (!locate(x, z, &col, &row, &fx, &fz) || !at(col, row).heights || !std::isfinite(h))
        return;
    tile& t = at(col, row);
    const int N = t.size;
    // Position within the tile in post units: fx 2.5 in column 2 with 65 posts gives 32.
    const float gx = (fx - col) * (N - 1), gz = (fz - row) * (N - 1);
    // The far edge is counted into the last cell, so the cell's upper posts ci + 1 and ck + 1
    // exist: gx = 64 of 65 posts gives cell 63.
    const int ci = std::min(static_cast<int>(std::floor(gx)), N - 2);
    const int ck = std::min(static_cast<int>(std::floor(gz)), N - 2);
    // Border posts are shared only between tiles of equal size.
    auto differs = [&](int c, int r) {
        return inside(c, r) && at(c, r).heights && at(c, r).size != N;
    };
    // The edit is dropped when its cell touches a border with a loaded tile of another size, where
    // a copied post would have no exact counterpart.
    if ((ci == 0 && differs(col - 1, row)) || (ci == N - 2 && differs(col + 1, row)) ||
        (ck == 0 && differs(col, row - 1)) || (ck == N - 2 && differs(col, row + 1)))
        return;
    // Edits work in map units: the map is selected with scale 1 and origin height 0.
    auto selectForEdit = [&](int c, int r) {
        tile& e = at(c, r);
        WithCore(e.is_float, [&](auto tag) {
            typedef typename decltype(tag)::type Core;
            SelectPlain<Core>(e.heights, e.d2, e.size, e.spacing, 1.0f, cell_aspect, 0, 0, 0, 0,
                              tile_center_x(c), 0.0f, tile_center_z(r), nullptr, 0.0f);
        });
    };
    kit_guard([&] {
        selectForEdit(col, row);
        WithCore(t.is_float, [&](auto tag) { decltype(tag)::type::set_height_at(x, z, h); });
        t.edited = 1;
        // Makes the next draw run a whole cycle in one call, so edited tiles and their neighbours
        // change together.
        any_edited = 1;
        // Away from the border cells no post is shared, and the edit is finished.
        if (!(gx < 1.0f || gx > N - 2 || gz < 1.0f || gz > N - 2))
            return;
        // The cell's four posts, read back, go into the loaded tiles around this one.
        const float sx = t.spacing, sz = t.spacing * cell_aspect;
        const float ox = tile_center_x(col), oz = tile_center_z(row);
        struct Post
        {
            float x, z, value;
        };
        Post posts[4];
        int p = 0;
        for (int di = 0; di <= 1; di++)
            for (int dk = 0; dk <= 1; dk++)
            {
                const int i = ci + di, k = ck + dk;
                // Posts are placed from the tile's centre: with 65 posts, post 0 lies 32 spacings
                // to the west.
                const float px = ox + (i - (N - 1) / 2.0f) * sx;
                const float pz = oz + (k - (N - 1) / 2.0f) * sz;
                float value = 0.0f;
                WithCore(t.is_float, [&](auto tag) {
                    // post_height counts its second index from the other end of z than k does,
                    // hence the reversal. For N = 65, k = 0 reads row 64.
                    value = decltype(tag)::type::post_height(i, N - 1 - k);
                });
                posts[p++] = {px, pz, value};
            }
        // Includes the diagonal tiles, because a corner post belongs to four tiles.
        for (int dc = -1; dc <= 1; dc++)
            for (int dr = -1; dr <= 1; dr++)
            {
                const int c = col + dc, r = row + dr;
                if ((dc == 0 && dr == 0) || !inside(c, r) || !at(c, r).heights)
                    continue;
                selectForEdit(c, r);
                int written = 0;
                for (const Post& q : posts)
                    WithCore(at(c, r).is_float, [&](auto tag) {
                        // Each tile is offered all four posts and reports which ones it could set.
                        // A tile that took none needs no refresh.
                        written |= decltype(tag)::type::set_height_at(q.x, q.z, q.value);
                    });
                if (written)
                    at(c, r).edited = 1;
            }
    });
}

// ---- the update cycle ------------------------------------------------------------------------

void minitile::update_windows(float ex, float ez, float far_distance, float fovy, float aspect)
{
    // Uses the longer side of the view, so the window does not depend on whether it is wide or
    // tall: an aspect of 0.5 counts as 2.
    const double w = std::max(double(aspect), 1.0 / aspect);
    // t is half the view's extent per unit of distance. A positive fovy is an angle in degrees;
    // otherwise it is taken as an extent, and its sign disappears in t * t.
    const double t = fovy > 0.0f ? w * std::tan(fovy / 2.0 * M_PI / 180.0)
                                 : w * (double(fovy) / far_distance) / 2.0;
    // Ratio of the distance to the edge of the far plane to the distance to its middle. At 90
    // degrees and aspect 1, t is 1 and k about 1.414, so a far distance of 1000 gives a radius of
    // 1414.
    const double k = std::sqrt(1.0 + t * t);
    const double west = center_x - cols * double(tile_size_x) / 2.0;
    const double south = center_z - rows * double(tile_size_z) / 2.0;
    const double east = west + cols * double(tile_size_x);
    const double north = south + rows * double(tile_size_z);
    eye_col = static_cast<float>((ex - west) / tile_size_x);
    eye_row = static_cast<float>((ez - south) / tile_size_z);
    // Adds a margin of one tile on each side. With 10 columns of size 100 starting at 0, ex = 500
    // and r = 150 touch columns 3 to 6 and give 2 to 7.
    auto window = [&](double r, int* left, int* right, int* bottom, int* top) {
        *left = ClampFloor((ex - r - west) / tile_size_x - 1.0, 0, cols - 1);
        *right = cols - 1 - ClampFloor((east - (ex + r)) / tile_size_x - 1.0, 0, cols - 1);
        *bottom = ClampFloor((ez - r - south) / tile_size_z - 1.0, 0, rows - 1);
        *top = rows - 1 - ClampFloor((north - (ez + r)) / tile_size_z - 1.0, 0, rows - 1);
    };
    window(far_distance * k, &view_left, &view_right, &view_bottom, &view_top);
    int pl, pr, pb, pt;
    window(k * std::max(double(far_distance), double(preload_distance)), &pl, &pr, &pb, &pt);
    // Whatever the preload distance, this window extends one tile beyond the view window on each
    // side, as far as the grid allows.
    preload_left = std::min(pl, std::max(view_left - 1, 0));
    preload_right = std::max(pr, std::min(view_right + 1, cols - 1));
    preload_bottom = std::min(pb, std::max(view_bottom - 1, 0));
    preload_top = std::max(pt, std::min(view_top + 1, rows - 1));
    // A stride fits one tile count, so both are found again whenever the windows may have changed
    // size.
    view_stride = Stride((view_right - view_left + 1) * (view_top - view_bottom + 1));
    preload_stride = Stride((preload_right - preload_left + 1) * (preload_top - preload_bottom + 1));
}

void minitile::notify_pass(int p, float value, float ex, float ey, float ez)
{
    // The callback may be missing, since draw requires it only when update is 1 or more.
    if (pass_notify)
        pass_notify(p, value, ex, ey, ez);
}

// Checks the arguments, then lets run_cycle do the work. update 0 or 1 draws a whole cycle in this
// call; a larger value spreads it over about that many calls. Bad callbacks or a negative update
// are errors, a view without usable numbers is a warning.
bool minitile::draw(float resolution, float ex, float ey, float ez, float dx, float dy, float dz,
                    float ux, float uy, float uz, float fovy, float aspect, float near_distance,
                    float far_distance, int update)
{
    if (!valid())
        return false;
    const bool checked = kit_guard([&] {
        if (update < 0)
            report_error(kSource, __LINE__);
        if (update >= 1 && (!begin_fan || !fan_vertex || !pass_notify))
            report_error(kSource, __LINE__);
    });
    if (!checked)
        return false;
    // The windows turn the view into tile numbers: refuse what has none.
    if (!Finite({resolution, ex, ey, ez, dx, dy, dz, ux, uy, uz, fovy, aspect, near_distance,
                 far_distance, preload_distance}) ||
        !(far_distance > 0.0f) || !(aspect > 0.0f))
    {
        report_warning(kSource, __LINE__);
        return false;
    }
    const bool ok = kit_guard([&] {
        run_cycle(resolution, ex, ey, ez, dx, dy, dz, ux, uy, uz, fovy, aspect, near_distance,
                  far_distance, update);
    });
    if (!ok)
        pass = -1;   // the next draw starts a fresh cycle
    return ok;
}

// Goes through the view window once per pass: pass 1 for all tiles, 2 and 3 for those not fresh,
// with 3 left out when there is no sea, and 4 for the fog. pass and the cursor are members, so an
// unfinished cycle goes on in the next draw.
void minitile::run_cycle(float resolution, float ex, float ey, float ez, float dx, float dy,
                         float dz, float ux, float uy, float uz, float fovy, float aspect,
                         float near_distance, float far_distance, int update)
{
    if (any_edited)
    {
        any_edited = 0;
        // Forces a complete cycle now; an update of 0 stays 0.
        update = std::min(update, 1);
    }
    // Starts a cycle. Windows, pending maps, scale and sea level change here alone, so all passes
    // of a cycle that spans several draws work on the same tiles and heights.
    if (pass < 1 || update <= 1)
    {
        update_windows(ex, ez, far_distance, fovy, aspect);
        for (int col = preload_left; col <= preload_right; col++)
            for (int row = preload_bottom; row <= preload_top; row++)
                swap_in(col, row);
        cycle_relative_scale = relative_scale;
        cycle_sea_level = sea_level;
        cursor_col = view_left;
        cursor_row = view_bottom;
    }
    // Asks for a few tiles of the preload window in each draw, with a cursor of its own that runs
    // on across cycles.
    if (preload_hook)
    {
        const int pw = preload_right - preload_left + 1;
        const int n = pw * (preload_top - preload_bottom + 1);
        int frames = std::max(preload_frames, update);
        frames = std::max(frames, 1);
        // Spreads the window over the given number of frames: 48 tiles over 10 frames makes 4
        // requests per draw. There is at least one, even when the division gives 0.
        const int count = preload_frames < 1 ? 1 : std::max(n / frames, 1);
        for (int k = 0; k < count; k++)
        {
            // The window may have moved since the last draw, so the kept cursor is first brought
            // back inside it.
            preload_col = std::min(std::max(preload_col, preload_left), preload_right);
            preload_row = std::min(std::max(preload_row, preload_bottom), preload_top);
            int col, row;
            Scrambled(preload_col, preload_row, preload_left, preload_bottom, pw, n,
                      preload_stride, &col, &row);
            preload_hook(col, row, hook_data);
            Advance(&preload_col, &preload_row, preload_left, preload_right, preload_bottom,
                    preload_top);
        }
    }
    const int vw = view_right - view_left + 1;
    const int n = vw * (view_top - view_bottom + 1);
    const bool sea = cycle_sea_level != mini_no_value;
    // Number of tile passes in the cycle, used to work out its total steps.
    const int q = sea ? 3 : 2;
    const float value = cycle_relative_scale * scale;
    // Split cycles round up: 20 tiles in 2 passes over 3 draws gives (40 + 2) / 3 = 14 steps per
    // draw, enough to finish in the third.
    long long steps;
    if (pass < 0 || update <= 1)
    {
        pass = 0;
        notify_pass(0, 0.0f, ex, ey, ez);
        steps = static_cast<long long>(q) * n;
    }
    else
        steps = (static_cast<long long>(q) * n + update - 1) / update;
    if (pass == 0)
    {
        pass = 1;
        notify_pass(1, value, ex, ey, ez);
    }
    // Stops early at pass 4, so rounding up does no harm.
    for (long long s = 0; s < steps && pass < 4; s++)
    {
        int col, row;
        Scrambled(cursor_col, cursor_row, view_left, view_bottom, vw, n, view_stride, &col, &row);
        tile& t = at(col, row);
        // A tile filled in the middle of a cycle has not been through pass 1, so the later passes
        // leave it out.
        if (!((pass == 2 || pass == 3) && t.fresh))
            draw_tile(resolution, ex, ey, ez, dx, dy, dz, ux, uy, uz, fovy, aspect, near_distance,
                      far_distance, col, row, update);
        // Cleared after drawing, because the load hook called in draw_tile may have just installed
        // the map that was drawn.
        if (pass == 1)
            at(col, row).fresh = 0;
        // A wrap means that the whole window has been visited, and the cursor is back at its start
        // for the next pass.
        if (Advance(&cursor_col, &cursor_row, view_left, view_right, view_bottom, view_top))
        {
            pass++;
            notify_pass(pass, pass == 4 ? fog_scale : value, ex, ey, ez);
            // Without a sea, pass 3 is announced but draws nothing, and pass 4 follows at once.
            if (pass == 3 && !sea)
            {
                pass = 4;
                notify_pass(4, fog_scale, ex, ey, ez);
            }
        }
    }
    // The cycle is not finished yet; the next draw continues from the saved pass and cursor.
    if (pass < 4)
        return;
    // Without a prism callback the cores draw the fog prisms themselves. Both are called, since
    // the grid can hold short and float tiles side by side.
    if (!prism)
    {
        const float emission = fog_mode == 1 ? fog_emission : 0.0f;
        mini::draw_fog_prisms(ex, ey, ez, dx, dy, dz, near_distance, far_distance, emission,
                              fog_red, fog_green, fog_blue, nullptr, 0);
        mini_float::draw_fog_prisms(ex, ey, ez, dx, dy, dz, near_distance, far_distance, emission,
                                    fog_red, fog_green, fog_blue, nullptr, 0);
    }
    // Pass 0 tells the callback that the cycle is over and makes the next draw begin a new one.
    pass = 0;
    notify_pass(0, 0.0f, ex, ey, ez);
}

void minitile::draw_tile(float resolution, float ex, float ey, float ez, float dx, float dy,
                         float dz, float ux, float uy, float uz, float fovy, float aspect,
                         float near_distance, float far_distance, int col, int row, int update)
{
    // Chooses the point passed to the core as the level-of-detail focus; the view position stays
    // ex, ey, ez.
    const float fx = fixed_eye_on ? fixed_eye_x : ex;
    const float fy = fixed_eye_on ? fixed_eye_y : ey;
    const float fz = fixed_eye_on ? fixed_eye_z : ez;
    // Called for loaded tiles too, so the program can replace a map by a finer or coarser one. It
    // comes before the tile is examined, because it may install a map.
    if (pass == 1 && load_hook)
        load_hook(col, row, 1, hook_data);
    tile& t = at(col, row);
    if (!t.heights)
        return;
    unsigned char** nd2[4];
    int nsize[4];
    // The core expects the neighbours in the order lower column, higher column, higher row, lower
    // row. Outside the grid or without a map, an entry is null with size 0.
    const int nc[4] = {col - 1, col + 1, col, col};
    const int nr[4] = {row, row, row + 1, row - 1};
    for (int k = 0; k < 4; k++)
    {
        const bool there = inside(nc[k], nr[k]) && at(nc[k], nr[k]).heights;
        nd2[k] = there ? at(nc[k], nr[k]).d2 : nullptr;
        nsize[k] = there ? at(nc[k], nr[k]).size : 0;
    }
    if ((pass == 2 || pass == 3) && tile_pass)
        tile_pass(col, row, t.size);
    const int currentPass = pass;
    WithCore(t.is_float, [&](auto tag) {
        typedef typename decltype(tag)::type Core;
        SetLod<Core>();
        // Fog is also left out when the cycle is spread over several draws and there is no prism
        // callback to receive it.
        const bool withFog = fog_mode != 0 && !(update > 1 && !prism);
        const int texture = textures_off ? 0 : t.texture;
        // Uses the scale saved at the start of the cycle, so that a change between draws cannot
        // make the passes disagree.
        Core::select_map(Heights<Core>(t.heights), t.d2, t.size, t.spacing,
                         cycle_relative_scale * scale, texture, texture ? t.texture_width : 0,
                         texture ? t.texture_height : 0, t.texture_mipmaps, cell_aspect,
                         tile_center_x(col), center_y, tile_center_z(row), nd2, nsize,
                         withFog ? t.fog : nullptr, fog_scale, fog_offset,
                         fog_mode == 1 ? fog_emission : 0.0f, fog_attenuation, fog_red, fog_green,
                         fog_blue);
        Core::set_sea_level(cycle_sea_level);
        // Must follow the selection, as update_map works on the current map. The flag is cleared
        // after it returns, so a failed refresh is tried again.
        if (t.edited)
        {
            Core::update_map(skip_levels, 0);
            t.edited = 0;
        }
        float res = resolution;
        float coreFovy = fovy;
        if (update > 0)
        {
            // Tiles outside the view are refined with less resolution: with a reduction of 4, 100
            // becomes 25. The widened aspect keeps full resolution for tiles just beyond the
            // sides. Later passes leave the resolution alone.
            if (currentPass == 1 && outside_reduction > 1.0f &&
                !Core::is_map_visible(ex, ey, ez, dx, dy, dz, ux, uy, uz, fovy,
                                      aspect * outside_widening, near_distance, far_distance))
                res /= outside_reduction;
            // With update 1 or more the core gets 0 as its fovy. The visibility test above still
            // needs the real angle, hence the separate variable.
            coreFovy = 0.0f;
        }
        Core::draw_landscape(res, ex, ey, ez, fx, fy, fz, dx, dy, dz, ux, uy, uz, coreFovy, aspect,
                             near_distance, far_distance, begin_fan, fan_vertex, notify, prism,
                             currentPass);
    });
}
