// The terrain kit's level-of-detail core: map state and preprocessing, fog maps and prisms,
// height queries and edits, the visibility test, the landscape draw with its view-dependent
// refinement, fan emission and sea-level surface. Written once over the height type and
// instantiated for 16-bit and float heights, each instance with its own module state.
#include "lodkit/mini.h"

#include "lodkit/minierror.h"
#include "lodkit/miniOGL.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace
{
const char kSource[] = "mini";

// The single-precision number nearest to 1/65535: one step of a d2 code.
const float kD2Step = 1.5259022e-05f;

bool Finite(float v)
{
    return std::isfinite(v);
}

// The count must be the number of columns the table was allocated with. The tables store no count
// of their own, so callers work it out from the map size: size + 1 for heights, size - 1 for d2
// and size for fog. A null table is accepted, so a map without fog can be released by the same
// call.
template <typename T>
void FreeColumns(T** columns, int count)
{
    if (!columns)
        return;
    for (int k = 0; k < count; k++)
        std::free(columns[k]);
    std::free(columns);
}

// count column pointers with count columns of length elements each, all or nothing.
template <typename T>
T** AllocateColumns(int count, int length)
{
    T** columns = static_cast<T**>(std::calloc(static_cast<size_t>(count), sizeof(T*)));
    if (!columns)
        return nullptr;
    for (int k = 0; k < count; k++)
    {
        // The elements are left uninitialised, so the caller has to fill them before reading.
        // Heights and fog are filled by resampling or by the callback, the d2 columns are cleared
        // in compute_height_d2, and the deviation table is filled at the start of
        // compute_deviation.
        columns[k] = static_cast<T*>(std::malloc(static_cast<size_t>(length) * sizeof(T)));
        if (!columns[k])
        {
            // Passing k frees just the columns that were obtained before the failure, along with
            // the pointer table, so a caller that gets null has nothing to clean up.
            FreeColumns(columns, k);
            return nullptr;
        }
    }
    return columns;
}

// Absolute difference of two heights as the deviation table's type.
inline unsigned short HeightDifference(short a, short b)
{
    // The subtraction is done in int because two shorts can differ by more than a short holds.
    // From -32768 to 32767 the difference is 65535, which is also the largest value the unsigned
    // result can store.
    return static_cast<unsigned short>(std::abs(static_cast<int>(a) - static_cast<int>(b)));
}

inline float HeightDifference(float a, float b)
{
    return std::fabs(a - b);
}

void Cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float Length(const float a[3])
{
    return std::sqrt(Dot(a, a));
}

// Bilinear resampling of a row-major n x n input onto the current map (input row 0 at the
// map's last row), rounding every value as the map's storage does.
template <typename Out, typename In>
void Resample(Out** target, int size, const In* input, int n)
{
    // Equal sizes are copied without interpolation or rounding, so float heights keep their
    // fractions here, while the resampling below stores whole numbers even in a float map. Row j
    // of the map is read from input row size - 1 - j, the same flip that the general case makes.
    if (n == size)
    {
        for (int i = 0; i < size; i++)
            for (int j = 0; j < size; j++)
                target[i][j] = static_cast<Out>(input[i + static_cast<size_t>(size) * (size - 1 - j)]);
        return;
    }
    auto a = [&](int p, int q) { return static_cast<float>(input[p + static_cast<size_t>(n) * q]); };
    for (int i = 0; i < size; i++)
    {
        int iu;
        float fu;
        // Position i is scaled to the input grid. With size 5 and n 4, i = 2 gives u = 1.5, so
        // columns 1 and 2 are mixed half and half. The last column takes cell n - 2 with fraction
        // 1, because cell n - 1 would make a(iu + 1, ...) read one column past the input. This
        // needs n to be at least 2.
        if (i < size - 1)
        {
            float u = static_cast<float>(static_cast<double>(i) / (size - 1) * (n - 1));
            iu = static_cast<int>(std::floor(u));
            fu = u - iu;
        }
        else
        {
            iu = n - 2;
            fu = 1.0f;
        }
        for (int j = 0; j < size; j++)
        {
            int iv;
            float fv;
            // Map row 0 lies on the last input row, so this edge case sits at the low end of j,
            // where the one for i sits at the high end. It keeps iv + 1 within the input in the
            // same way.
            if (j > 0)
            {
                float v = static_cast<float>(static_cast<double>(size - 1 - j) / (size - 1) * (n - 1));
                iv = static_cast<int>(std::floor(v));
                fv = v - iv;
            }
            else
            {
                iv = n - 2;
                fv = 1.0f;
            }
            float value = (fu * a(iu + 1, iv) + (1.0f - fu) * a(iu, iv)) * (1.0f - fv) +
                          fv * (fu * a(iu + 1, iv + 1) + (1.0f - fu) * a(iu, iv + 1));
            // Adding a half before floor rounds halves upward for both signs: 2.5 becomes 3 and
            // -2.5 becomes -2. A plain cast would truncate towards zero and shift negative heights
            // the other way from positive ones.
            target[i][j] = static_cast<Out>(std::floor(value + 0.5f));
        }
    }
}

// A located world position: the finest cell (i, k) holding it and the fractions inside.
struct Cell
{
    bool inside;
    int i, k;
    float fi, fk;
};
} // namespace

// This is the single state object of each height type. The methods are static in effect and all
// work on the map, view and callbacks held here, so selecting another map or drawing another view
// changes what the next call sees.
template <typename Height>
typename mini_core<Height>::module_state mini_core<Height>::state;

// ------------------------------------------------------------------------------------------
// State and preprocessing

template <typename Height>
void mini_core<Height>::set_lod_parameters(float min_resolution, float max_d2, float slope_discount,
                                           float ground_safety, int cull_depth)
{
    // Written so that a value that is not a number fails the test.
    if (!(min_resolution >= 1.0f && Finite(min_resolution)) || !(max_d2 > 0.0f && Finite(max_d2)) ||
        !(slope_discount >= 0.0f && Finite(slope_discount)) ||
        !(ground_safety >= 0.0f && Finite(ground_safety)) || cull_depth < 0)
        report_error(kSource, __LINE__);
    // The fields are stored as one set after all of them have passed. The code here, as in the
    // other methods, relies on report_error not returning, since the values are used afterwards
    // without another test.
    state.lod.min_resolution = min_resolution;
    state.lod.max_d2 = max_d2;
    state.lod.slope_discount = slope_discount;
    state.lod.ground_safety = ground_safety;
    state.lod.cull_depth = cull_depth;
}

// The level is kept in height units so that the sea walk can compare it directly with posts: 30 at
// a scale of 0.5 is stored as 60. The map's origin_y is not subtracted, so the level is measured
// from the map's own zero height. It is converted with the current scale, which means the map has
// to be current before this call.
template <typename Height>
void mini_core<Height>::set_sea_level(float world_height)
{
    // A map of scale 0 has no heights a sea could be measured in: dividing would give an
    // infinite or undefined level that counts as a sea.
    if (world_height == mini_no_value || state.map.scale == 0.0f || !Finite(world_height))
        state.sea_level = mini_no_value;
    else
        state.sea_level = world_height / state.map.scale;
}

// Builds a new current map and hands its arrays back to the caller, with size and spacing
// rewritten to what was really allocated. The arrays of a map that was current before are not
// freed here; its owner keeps the returned pointers and can make it current again through
// select_map. The d2 values depend on the level-of-detail parameters and sea level in force at
// this call.
template <typename Height>
Height** mini_core<Height>::init_map(const Height* image, unsigned char*** d2, int* size,
                                     float* spacing, float scale, float cell_aspect,
                                     elevation_fn callback, void* data, int skip_levels)
{
    if (!size || !spacing || !d2 || *size < 2 || *size > max_map_size)
        report_error(kSource, __LINE__);
    if (!(*spacing > 0.0f && Finite(*spacing)))
        report_error(kSource, __LINE__);
    if (!(scale >= 0.0f && Finite(scale)))
        report_error(kSource, __LINE__);
    if (!(cell_aspect > 0.0f && Finite(cell_aspect)))
        report_error(kSource, __LINE__);
    if (!image && !callback)
        report_error(kSource, __LINE__);

    // The side is rounded up to a power of two plus one, because nodes are halved down to size 2.
    // An input of 100 goes through 3, 5, 9, 17, 33 and 65 to 129. The spacing shrinks by 99/128 in
    // return, so the map covers the same ground as the input did.
    const int given = *size;
    int mapSize = 3;
    while (mapSize < given)
        mapSize = 2 * mapSize - 1;
    const float spacingX = (given - 1) * *spacing / (mapSize - 1);
    // Both spacings must stay positive floats and the map's extent along both axes a finite
    // one with room for an origin: otherwise cell lookups divide by zero or by infinity.
    const double extentX = static_cast<double>(spacingX) * (mapSize - 1);
    const double extentZ = extentX * cell_aspect;
    const float spacingZ = spacingX * cell_aspect;
    if (!(spacingX > 0.0f && spacingZ > 0.0f && extentX < 1e37 && extentZ < 1e37))
        report_error(kSource, __LINE__);

    // One column more than the map needs is allocated. That extra column, heights[mapSize], holds
    // the deviation table, so the table lives and dies with the heights and select_map can find it
    // again from the heights pointer and the size alone.
    Height** heights = AllocateColumns<Height>(mapSize + 1, mapSize);
    if (!heights)
        report_error(kSource, __LINE__);
    unsigned char** d2Columns = AllocateColumns<unsigned char>(mapSize - 1, mapSize - 1);
    if (!d2Columns)
    {
        FreeColumns(heights, mapSize + 1);
        report_error(kSource, __LINE__);
    }

    // Input of another size is resampled from a row-major grid: the image itself, or the
    // callback's values gathered first.
    Height* grid = nullptr;
    // Resampling reads up to four input values for one post, so callback values are collected into
    // a temporary grid first. When the sizes already agree the callback writes straight into the
    // columns further down and no grid is needed.
    if (!image && mapSize != given)
    {
        grid = static_cast<Height*>(
            std::malloc(static_cast<size_t>(given) * static_cast<size_t>(given) * sizeof(Height)));
        if (!grid)
        {
            FreeColumns(heights, mapSize + 1);
            FreeColumns(d2Columns, mapSize - 1);
            report_error(kSource, __LINE__);
        }
        for (int j = 0; j < given; j++)
            for (int i = 0; i < given; i++)
                grid[i + static_cast<size_t>(j) * given] = callback(i, j, given, data);
    }

    // Heights and size have to be in the module state before resample_heights runs, since it takes
    // its target from there and not from parameters.
    map_state& m = state.map;
    m.heights = heights;
    m.d2 = d2Columns;
    m.size = mapSize;
    if (image)
        resample_heights(image, given);
    else if (grid)
    {
        resample_heights(grid, given);
        std::free(grid);
    }
    else
    {
        for (int j = 0; j < given; j++)
            for (int i = 0; i < given; i++)
                heights[i][given - 1 - j] = callback(i, j, given, data);
    }
    m.scale = scale;
    m.spacing_x = spacingX;
    m.spacing_z = spacingX * cell_aspect;
    m.spacing_mean = (m.spacing_x + m.spacing_z) / 2.0f;
    // The cast uses a height column as the deviation table, so deviation_type must not be larger
    // than Height. The table is indexed by node size, up to mapSize - 1, which just fits in a
    // column of mapSize elements.
    m.deviation = reinterpret_cast<deviation_type*>(heights[mapSize]);
    m.texture = 0;
    m.texture_width = m.texture_height = m.texture_mipmaps = 0;
    // Fog is cleared before update_map because that call processes fog whenever the pointer is
    // set. A pointer left from the previous map would be read with the new map's size.
    m.fog = nullptr;
    try
    {
        update_map(skip_levels, 0);
    }
    catch (...)
    {
        // Both tables are freed and the whole map state is reset, so a failed start leaves no
        // current map (size 0) and no pointer to freed memory. The outputs for d2, size and
        // spacing have not been written yet at this point.
        FreeColumns(heights, mapSize + 1);
        FreeColumns(d2Columns, mapSize - 1);
        m = map_state();
        throw;
    }
    for (int n = 0; n < 4; n++)
        m.neighbour_d2[n] = nullptr;
    m.origin_x = m.origin_y = m.origin_z = 0.0f;

    *d2 = d2Columns;
    *size = mapSize;
    *spacing = spacingX;
    return heights;
}

template <typename Height>
void mini_core<Height>::resample_heights(const Height* input, int input_size)
{
    Resample(state.map.heights, state.map.size, input, input_size);
}

// Makes an existing map current by copying its description; nothing is checked, allocated, freed
// or recomputed. The arrays must come from one init_map with the size it returned, because the
// deviation table is taken from the column at index size.
template <typename Height>
void mini_core<Height>::select_map(Height** heights, unsigned char** d2, int size, float spacing_x,
                                   float scale, int texture, int texture_width, int texture_height,
                                   int texture_mipmaps, float cell_aspect, float origin_x,
                                   float origin_y, float origin_z,
                                   unsigned char** const* neighbour_d2, const int* neighbour_size,
                                   unsigned char** fog, float fog_scale, float fog_offset,
                                   float fog_emission, float fog_attenuation, float fog_red,
                                   float fog_green, float fog_blue)
{
    map_state& m = state.map;
    m.heights = heights;
    m.d2 = d2;
    m.size = size;
    m.spacing_x = spacing_x;
    m.scale = scale;
    m.texture = texture;
    m.texture_width = texture_width;
    m.texture_height = texture_height;
    m.texture_mipmaps = texture_mipmaps;
    m.spacing_z = spacing_x * cell_aspect;
    m.spacing_mean = (m.spacing_x + m.spacing_z) / 2.0f;
    m.origin_x = origin_x;
    m.origin_y = origin_y;
    m.origin_z = origin_z;
    m.deviation = (heights && size > 0) ? reinterpret_cast<deviation_type*>(heights[size]) : nullptr;
    // Without neighbours the sizes are left as they were, which is harmless because
    // neighbour_refinement tests the pointer first. When pointers come without sizes, the sizes
    // become 0, and that also makes neighbour_refinement treat the side as having no adjoining
    // map.
    if (!neighbour_d2)
    {
        for (int n = 0; n < 4; n++)
            m.neighbour_d2[n] = nullptr;
    }
    else
    {
        for (int n = 0; n < 4; n++)
        {
            m.neighbour_d2[n] = neighbour_d2[n];
            m.neighbour_size[n] = neighbour_size ? neighbour_size[n] : 0;
        }
    }
    m.fog = fog;
    m.fog_scale = fog_scale;
    m.fog_offset = fog_offset;
    m.fog_emission = fog_emission;
    m.fog_attenuation = fog_attenuation;
    m.fog_red = fog_red;
    m.fog_green = fog_green;
    m.fog_blue = fog_blue;
}

// Recomputes the tables that drive refinement and culling from the current heights and fog. With
// fog_only set, the height part is left alone and the fog is added on top of the tables as they
// stand, so each such call raises the deviations by the fog thickness once more. A full update
// starts again from the heights.
template <typename Height>
void mini_core<Height>::update_map(int skip_levels, int fog_only)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    // Negative skip levels mean none; above 29 every level is skipped anyway.
    if (skip_levels < 0)
        skip_levels = 0;
    // 2 << 29 is 2^30, the largest power of two an int holds, so a higher count would overflow the
    // shift below.
    if (skip_levels > 29)
        skip_levels = 29;
    // b is the smallest node size that gets its own d2 value. Skipping 0 levels starts at nodes of
    // size 2, skipping 2 levels starts at size 8. The nodes below b keep a code of 0, and get
    // refined by distance alone.
    const int b = 2 << skip_levels;

    if (!fog_only)
    {
        if (skip_levels == 0)
        {
            compute_deviation(1, 0, 1);
            compute_height_d2(2);
        }
        else if (state.sea_level == mini_no_value)
        {
            // The lower bound (size - 1) / 2 lets just the top level through, sampled every b / 2
            // posts to save time. Entry 0 belongs to no node size and serves as a marker: a 0
            // there tells draw_landscape that the lower levels still have to be computed before
            // they are used.
            compute_deviation((m.size - 1) / 2, m.size - 1, b / 2);
            m.deviation[0] = 0;
            compute_height_d2(b);
        }
        else
        {
            // With a sea level set, the sea walk reads the deviation of each level it visits, so
            // the full table is computed here even though the d2 pass skips levels.
            compute_deviation(1, 0, 1);
            compute_height_d2(b);
        }
    }
    if (m.fog)
    {
        // Fog rises above the terrain, so the culling boxes have to grow by the thickest fog a
        // byte can express plus its offset. Otherwise a node could be culled while its fog is
        // still in view. The height d2 pass has to come first, because it clears the codes which
        // the fog pass then only raises.
        raise_deviation(m.fog_scale * 255.0f + m.fog_offset, 1, 0);
        compute_fog_d2(m.fog_attenuation, b);
    }
}

// For each node size s, finds the largest difference between a node's centre post and the sampled
// posts of its square, over all nodes of that size. The table therefore gives one half height per
// level, not per node. A start of 0 means the whole map, and levels down to but not including
// lowest are filled; the entries of other levels hold not_computed afterwards.
template <typename Height>
void mini_core<Height>::compute_deviation(int lowest, int start, int step)
{
    const map_state& m = state.map;
    const int size = m.size;
    deviation_type* deviation = m.deviation;
    for (int k = 0; k < size; k++)
        deviation[k] = mini_height_traits<Height>::not_computed;
    for (int s = start != 0 ? start : size - 1; s > lowest; s /= 2)
    {
        deviation_type worst = 0;
        const int h = s / 2;
        // Both step and s are powers of two, so a step below s also lands on the centre and the
        // borders: step 4 in a node of size 8 samples offsets -4, 0 and 4. A step as large as the
        // node would miss its centre lines, so such nodes are sampled at every post.
        const int stride = step < s ? step : 1;
        for (int i = h; i < size; i += s)
            for (int j = h; j < size; j += s)
            {
                const Height centre = m.heights[i][j];
                for (int di = -h; di <= h; di += stride)
                {
                    const Height* column = m.heights[i + di];
                    for (int dj = -h; dj <= h; dj += stride)
                    {
                        deviation_type d = HeightDifference(column[j + dj], centre);
                        if (d > worst)
                            worst = d;
                    }
                }
            }
        deviation[s] = worst;
    }
}

namespace
{
// The shared level-by-level d2 pass over a sampler of world values (heights or fog layers).
// The caller's nodeValue turns a node's largest edge error e and size s into its d2 value.
template <typename Core, typename Sample, typename NodeValue>
void D2Pass(int first_size, Sample sample, NodeValue nodeValue)
{
    const auto& m = Core::state.map;
    const float discount = Core::state.lod.slope_discount;
    const int size = m.size;
    // a + b - 2 * mid is twice the gap between the midpoint and the straight line through the
    // ends. The discount subtracts a share of the slope, so steep edges tolerate more error. With
    // a = 10, b = 20, mid = 18 and a discount of 0.1, the result is 6 - 1 = 5. A negative or
    // undefined result counts as no error.
    auto edgeError = [discount](float a, float b, float mid) {
        float e = std::fabs(a + b - 2.0f * mid) - discount * std::fabs(a - b);
        return e > 0.0f ? e : 0.0f;
    };
    // The levels run from small nodes to large ones because each node passes its value up to nodes
    // of twice its size. By the time a level is visited, everything its children require has been
    // stored, and the value it passes on is final.
    for (int s = first_size; s < size; s *= 2)
    {
        const int h = s / 2;
        for (int i = h; i < size; i += s)
            for (int j = h; j < size; j += s)
            {
                float e = edgeError(sample(i - h, j - h), sample(i + h, j - h), sample(i, j - h));
                e = std::fmax(e, edgeError(sample(i - h, j + h), sample(i + h, j + h), sample(i, j + h)));
                e = std::fmax(e, edgeError(sample(i - h, j - h), sample(i - h, j + h), sample(i - h, j)));
                e = std::fmax(e, edgeError(sample(i + h, j - h), sample(i + h, j + h), sample(i + h, j)));
                // The fifth error is measured on one diagonal, which alternates from node to node
                // like a chessboard. WalkNode must use the same one when it blends the centre. For
                // the node at (2, 2) with size 4, i / s + j / s is 0 here, giving (-,-) to (+,+),
                // and (i + j) / s is 1 there, which picks the corners a and c.
                if (((i / s) + (j / s)) % 2 == 0)
                    e = std::fmax(e, edgeError(sample(i - h, j - h), sample(i + h, j + h), sample(i, j)));
                else
                    e = std::fmax(e, edgeError(sample(i - h, j + h), sample(i + h, j - h), sample(i, j)));

                // The cap is needed because raise_d2 reports an error for anything above 1. An
                // undefined value fails the comparison and goes through, and raise_d2 ignores it.
                float value = nodeValue(e, s);
                if (value >= 1.0f)
                    value = 1.0f;
                Core::raise_d2(value, i, j, h);

                // A node forces refinement on its own parent and on the two parents beyond its
                // outer edges, since those share vertices with it. The root has no parent. For a
                // child at (3, 5) with size 2, pi is 1 and pj is 0, so the targets are (2, 6), (2,
                // 2) and (6, 6). Targets that fall off the map are dropped in propagate_d2.
                if (s < size - 1)
                {
                    const int pi = (i / s) % 2;
                    const int pj = (j / s) % 2;
                    if (pi == 0 && pj == 0)
                    {
                        Core::propagate_d2(i, j, s, i + h, j + h);
                        Core::propagate_d2(i, j, s, i - 3 * h, j + h);
                        Core::propagate_d2(i, j, s, i + h, j - 3 * h);
                    }
                    else if (pi == 1 && pj == 0)
                    {
                        Core::propagate_d2(i, j, s, i - h, j + h);
                        Core::propagate_d2(i, j, s, i - h, j - 3 * h);
                        Core::propagate_d2(i, j, s, i + 3 * h, j + h);
                    }
                    else if (pi == 0 && pj == 1)
                    {
                        Core::propagate_d2(i, j, s, i + h, j - h);
                        Core::propagate_d2(i, j, s, i + h, j + 3 * h);
                        Core::propagate_d2(i, j, s, i - 3 * h, j - h);
                    }
                    else
                    {
                        Core::propagate_d2(i, j, s, i - h, j - h);
                        Core::propagate_d2(i, j, s, i + 3 * h, j - h);
                        Core::propagate_d2(i, j, s, i - h, j + 3 * h);
                    }
                }
            }
    }
}
} // namespace

template <typename Height>
void mini_core<Height>::compute_height_d2(int first_size)
{
    const map_state& m = state.map;
    // This clears the refinement bytes at the node centres as well as the d2 codes, since both
    // live in the same array. After a full update the map has no refinement until draw_landscape
    // runs phase 0 or 1 again.
    for (int i = 0; i < m.size - 1; i++)
        std::memset(m.d2[i], 0, static_cast<size_t>(m.size - 1));
    const float scale = m.scale;
    Height** heights = m.heights;
    const float inverseSpacing = 1.0f / m.spacing_mean;
    const float maxD2 = state.lod.max_d2;
    // The error is turned into world units by the sampler and then divided by the node's width and
    // by max_d2, so a value of 1 stands for the roughest surface that is told apart. With an error
    // of 5, a mean spacing of 1, max_d2 of 10 and a node size of 2 the value is 0.25.
    D2Pass<mini_core>(
        first_size, [=](int p, int q) { return static_cast<float>(heights[p][q]) * scale; },
        [=](float e, int s) { return e * inverseSpacing / maxD2 * (1.0f / s); });
}

// A node's code is split over two bytes at the midpoints of its lower j and lower i edges, high
// byte first. These midpoints stay inside the (size - 1) by (size - 1) array. They also belong to
// one node each and are not node centres, so codes do not disturb other codes or the refinement
// bytes.
template <typename Height>
float mini_core<Height>::d2_value(int i, int j, int s)
{
    unsigned char** d2 = state.map.d2;
    const int h = s / 2;
    const int code = 256 * d2[i][j - h] + d2[i - h][j];
    return code * kD2Step;
}

template <typename Height>
void mini_core<Height>::propagate_d2(int i, int j, int s, int target_x, int target_y)
{
    const map_state& m = state.map;
    if (target_x < 0 || target_x > m.size - 1 || target_y < 0 || target_y > m.size - 1)
        return;
    // r is the reach within which the target, a node of size 2 * s, is refined at the lowest
    // resolution. The column c used in the differences below cancels out; what counts is the
    // distance between the two centres.
    const float r = 2.0f * s * state.lod.min_resolution * m.spacing_mean;
    const float c = static_cast<float>((m.size - 1) / 2);
    const float dx = (i - c) * m.spacing_x - (target_x - c) * m.spacing_x;
    const float dz = (c - j) * m.spacing_z - (c - target_y) * m.spacing_z;
    const float margin = r - std::sqrt(dx * dx + dz * dz);
    const float child = d2_value(i, j, s);
    // The target must be refined wherever the child's radius of influence reaches. When that
    // radius reaches past the target's own (a margin of 0 or less, as with a low minimum
    // resolution and an uneven cell aspect), or the scaled value exceeds the largest d2 value,
    // the target takes the largest value.
    float value;
    // The result satisfies value * r = child * r / 2 + value * distance, so the target's reach
    // covers the child's reach moved by the distance between them. With spacing 1, a minimum
    // resolution of 4 and s = 2, r is 16; from (1, 1) to (2, 2) the margin is about 14.59, and a
    // child value of 0.5 asks for about 0.274.
    if (margin > 0.0f)
        value = child / margin * r * 0.5f;
    else
        value = child > 0.0f ? 1.0f : 0.0f;
    if (!(value <= 1.0f))
        value = 1.0f;
    // The target has twice the child's size, so its half size, which raise_d2 expects, is the
    // child's s.
    raise_d2(value, target_x, target_y, s);
}

// Stores a value in a node's two code bytes if it is larger than what they hold. Since codes can
// only grow here, the results of heights, fog and several children combine to their maximum in any
// order.
template <typename Height>
void mini_core<Height>::raise_d2(float value, int i, int j, int h)
{
    if (value > 1.0f)
        report_error(kSource, __LINE__);
    // Zero, negative and undefined values (from heights that are not numbers) raise nothing.
    if (!(value > 0.0f))
        return;
    unsigned char* high = &state.map.d2[i][j - h];
    unsigned char* low = &state.map.d2[i - h][j];
    int code = 256 * *high + *low;
    if (static_cast<float>(code) * kD2Step >= value)
        return;
    // The code is rounded up so that the decoded value is not below the requested one. For 0.5 the
    // product is 32767.5, floor gives 32767, which decodes to slightly less than 0.5, and one step
    // leads to 32768, stored as high byte 128 and low byte 0. The break guards the top, where
    // 65535 steps may still decode to just under 1.
    code = static_cast<int>(std::floor(value * 65535.0f));
    while (static_cast<float>(code) * kD2Step < value)
    {
        if (code >= 65535)
            break;
        code++;
    }
    if (code > 65535)
        code = 65535;
    *low = static_cast<unsigned char>(code & 255);
    *high = static_cast<unsigned char>(code >> 8);
}

template <typename Height>
int mini_core<Height>::set_map_texture(const unsigned char* image, int* width, int* height,
                                       int mipmaps, int precompressed, int rgba, int bytes)
{
    map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    // The old texture goes first, even when there is no new image, so passing a null image is the
    // way to remove a texture. The id is then set to 0 before anything can fail, which prevents a
    // deleted texture from being bound or deleted again.
    if (m.texture != 0)
        miniOGL::delete_texture(m.texture);
    m.texture = 0;
    if (!image)
        return 0;
    if (!width || !height || *width < 2 || *height < 2)
        report_error(kSource, __LINE__);
    const int texture = rgba ? miniOGL::build_rgba_texture(image, width, height, mipmaps,
                                                            precompressed, bytes)
                             : miniOGL::build_rgb_texture(image, width, height, mipmaps,
                                                           precompressed, bytes);
    // The sizes are read back after the build, since the builder receives them by pointer and may
    // have changed them. They are stored with the map because bind_texture needs them at each
    // draw.
    m.texture = texture;
    m.texture_width = *width;
    m.texture_height = *height;
    m.texture_mipmaps = mipmaps;
    return texture;
}

template <typename Height>
void mini_core<Height>::release_map()
{
    map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    // The column counts follow from the map size, so size must not be reset before these calls. It
    // is set to 0 at the end, and that is the mark by which the other methods recognise that no
    // map is current.
    FreeColumns(m.heights, m.size + 1);
    FreeColumns(m.d2, m.size - 1);
    FreeColumns(m.fog, m.size);
    if (m.texture != 0)
        miniOGL::delete_texture(m.texture);
    // The prism buffer is shared by all maps of this height type. It is freed here when it is
    // empty, but prisms that are still waiting to be drawn survive the release of their map; they
    // hold world coordinates and do not refer to its arrays. The capacity goes back to 1 to match
    // a fresh allocation.
    if (state.prisms.prisms && state.prisms.count == 0)
    {
        std::free(state.prisms.prisms);
        state.prisms.prisms = nullptr;
        state.prisms.capacity = 1;
    }
    m.heights = nullptr;
    m.d2 = nullptr;
    m.fog = nullptr;
    m.deviation = nullptr;
    m.texture = 0;
    m.size = 0;
}

// ------------------------------------------------------------------------------------------
// Fog maps and fog prisms

template <typename Height>
unsigned char** mini_core<Height>::init_fog_map(const unsigned char* image, int image_size,
                                                float fog_scale, float fog_offset,
                                                float fog_emission, float fog_attenuation,
                                                float fog_red, float fog_green, float fog_blue,
                                                int skip_levels)
{
    map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    // No image means no fog: nothing is changed and an existing fog map stays in place. An actual
    // image is refused further down if the map already has fog, so the old columns cannot be lost.
    if (!image)
        return nullptr;
    if (image_size <= 1)
        report_error(kSource, __LINE__);
    if (!(fog_scale > 0.0f && Finite(fog_scale)) || !(fog_offset >= 0.0f && Finite(fog_offset)) ||
        !(fog_emission >= 0.0f && Finite(fog_emission)))
        report_error(kSource, __LINE__);
    if (!(fog_attenuation >= 0.0f && Finite(fog_attenuation)))
        report_error(kSource, __LINE__);
    if (m.fog)
        report_error(kSource, __LINE__);

    unsigned char** fog = AllocateColumns<unsigned char>(m.size, m.size);
    if (!fog)
        report_error(kSource, __LINE__);
    // The columns go into the map state before resample_fog, which takes its target from there.
    // The fog parameters must likewise be set before update_map, which reads the scale, the offset
    // and the attenuation to enlarge the culling boxes and to raise the d2 codes.
    m.fog = fog;
    resample_fog(image, image_size);
    m.fog_offset = fog_offset;
    m.fog_scale = fog_scale;
    m.fog_red = fog_red;
    m.fog_emission = fog_emission;
    m.fog_attenuation = fog_attenuation;
    m.fog_green = fog_green;
    m.fog_blue = fog_blue;
    try
    {
        update_map(skip_levels, 1);
    }
    catch (...)
    {
        FreeColumns(fog, m.size);
        m.fog = nullptr;
        throw;
    }
    return fog;
}

template <typename Height>
void mini_core<Height>::resample_fog(const unsigned char* image, int image_size)
{
    Resample(state.map.fog, state.map.size, image, image_size);
}

template <typename Height>
void mini_core<Height>::raise_deviation(float thickness, int lowest, int start)
{
    const map_state& m = state.map;
    // With scale 0 every height is 0 in the world and no thickness is measured in height units.
    if (m.scale == 0.0f)
        return;
    // Deviations are kept in height units, so the thickness is converted first. With a fog scale
    // of 0.1 and an offset of 2 the thickness is 27.5, which at a height scale of 0.5 raises each
    // level by 55 units.
    const float units = thickness / m.scale;
    for (int s = start != 0 ? start : m.size - 1; s > lowest; s /= 2)
    {
        // The cap keeps the sum within the range of the table's type. For 16-bit heights the value
        // is also rounded up below, since truncation would make the box slightly smaller than the
        // fog it has to hold.
        float raised = std::fmin(static_cast<float>(m.deviation[s]) + units,
                                 static_cast<float>(mini_height_traits<Height>::not_computed));
        if (raised < 0.0f)
            raised = 0.0f;
        if (sizeof(Height) == sizeof(short))
            raised = std::ceil(raised);
        m.deviation[s] = static_cast<deviation_type>(raised);
    }
}

// Raises the codes left by the height pass wherever the fog's thickness varies more strongly than
// the ground. The fog offset plays no part, as a constant cancels out of the edge errors. An
// attenuation of 0 gives values of 0, which leave the codes untouched.
template <typename Height>
void mini_core<Height>::compute_fog_d2(float attenuation, int first_size)
{
    const map_state& m = state.map;
    unsigned char** fog = m.fog;
    const float fogScale = m.fog_scale;
    const float maxD2 = state.lod.max_d2;
    const float spacing = m.spacing_mean;
    D2Pass<mini_core>(
        first_size, [=](int p, int q) { return fog[p][q] * fogScale; },
        [=](float e, int s) { return e * attenuation / s / maxD2 / spacing; });
}

// Turns one fan triangle into a prism in world coordinates, four floats per corner: x, lower
// height, upper height, z. Column i runs along +x and row j against +z, so on a map of size 5 the
// post (4, 4) lies two spacings towards +x and two towards -z from the origin.
template <typename Height>
void mini_core<Height>::emit_fog_prism(int i1, float h1, float f1, int j1, int i2, float h2,
                                       float f2, int j2, int i3, float h3, float f3, int j3)
{
    const map_state& m = state.map;
    const float c = static_cast<float>((m.size - 1) / 2);
    const int is[3] = {i1, i2, i3};
    const int js[3] = {j1, j2, j3};
    const float hs[3] = {h1, h2, h3};
    const float fs[3] = {f1, f2, f3};
    float vertices[12];
    for (int k = 0; k < 3; k++)
    {
        vertices[4 * k] = m.origin_x + (is[k] - c) * m.spacing_x;
        vertices[4 * k + 1] = m.origin_y + m.fog_offset + hs[k] * m.scale;
        vertices[4 * k + 2] = vertices[4 * k + 1] + fs[k] * m.fog_scale;
        vertices[4 * k + 3] = m.origin_z + (c - js[k]) * m.spacing_z;
    }
    // With a callback the corners go out at once, one call for each, and nothing is cached. So a
    // prism is either reported here or kept for draw_fog_prisms, not both.
    if (prism_callback prism = state.current_callbacks.prism)
    {
        for (int k = 0; k < 3; k++)
            prism(vertices[4 * k], vertices[4 * k + 1], vertices[4 * k + 2], vertices[4 * k + 3]);
        return;
    }
    prism_cache& cache = state.prisms;
    if (!cache.prisms)
    {
        cache.prisms = static_cast<float*>(std::malloc(static_cast<size_t>(cache.capacity) * 12 * sizeof(float)));
        if (!cache.prisms)
        {
            cache.count = 0;
            report_error(kSource, __LINE__);
        }
    }
    else if (cache.count >= cache.capacity)
    {
        // The new block is held in its own variable, because a failed realloc leaves the old one
        // allocated. The cache then still owns its prisms with the count and capacity unchanged.
        float* grown = static_cast<float*>(
            std::realloc(cache.prisms, static_cast<size_t>(cache.capacity) * 2 * 12 * sizeof(float)));
        if (!grown)
            report_error(kSource, __LINE__);
        cache.prisms = grown;
        cache.capacity *= 2;
    }
    std::memcpy(cache.prisms + 12 * static_cast<size_t>(cache.count), vertices, sizeof vertices);
    cache.count++;
}

namespace
{
// A corner of a fog prism section: its position, its signed distance s beyond the section
// plane and, in the tinted mode, its fog value.
struct SectionCorner
{
    float p[3];
    float s;
    float value;
};

struct FogColour
{
    float red, green, blue;
};

// Interpolates to the point where the edge meets the plane, each end weighted by the other end's
// distance. With s = -1 at a and s = 3 at b the cut is a quarter of the way from a to b. The ends
// must lie on opposite sides; then at least one distance is not zero and the division is defined.
SectionCorner CutPoint(const SectionCorner& a, const SectionCorner& b)
{
    const float wa = std::fabs(a.s);
    const float wb = std::fabs(b.s);
    SectionCorner cut;
    for (int k = 0; k < 3; k++)
        cut.p[k] = (wa * b.p[k] + wb * a.p[k]) / (wa + wb);
    cut.value = (wa * b.value + wb * a.value) / (wa + wb);
    cut.s = 0.0f;
    return cut;
}

// Without a colour the current GL colour stays in force, which is how draw_prism_near_sections
// gives a whole section a single alpha value.
void SectionVertex(const SectionCorner& corner, const FogColour* colour)
{
    if (colour)
        glColor4f(colour->red * corner.value, colour->green * corner.value,
                  colour->blue * corner.value, 1.0f);
    miniOGL::fan_vertex(corner.p[0], corner.p[1], corner.p[2]);
}

// One fan through the cut points; coloured sections are drawn a second time with the opposite
// winding (same first vertex) so that one of the two survives back-face culling.
void SectionFan(const SectionCorner* cuts, int count, const FogColour* colour)
{
    miniOGL::begin_fan();
    for (int k = 0; k < count; k++)
        SectionVertex(cuts[k], colour);
    if (colour)
    {
        miniOGL::begin_fan();
        SectionVertex(cuts[0], colour);
        for (int k = count - 1; k > 0; k--)
            SectionVertex(cuts[k], colour);
    }
}

// The section with a lone corner a: one fan through the cut points on ab, ac and ad.
void draw_section_triangle(const SectionCorner& a, const SectionCorner& b, const SectionCorner& c,
                           const SectionCorner& d)
{
    const SectionCorner cuts[3] = {CutPoint(a, b), CutPoint(a, c), CutPoint(a, d)};
    SectionFan(cuts, 3, nullptr);
}

// The section with a and b on one side: one fan through the cut points on ac, bc, bd and ad.
void draw_section_quad(const SectionCorner& a, const SectionCorner& b, const SectionCorner& c,
                       const SectionCorner& d)
{
    // Neighbouring cut points in this list share a tetrahedron corner and so lie on a common face.
    // That order walks around the outline; swapping two of them would make the fan cross itself.
    const SectionCorner cuts[4] = {CutPoint(a, c), CutPoint(b, c), CutPoint(b, d), CutPoint(a, d)};
    SectionFan(cuts, 4, nullptr);
}

void draw_section_triangle_coloured(const SectionCorner& a, const SectionCorner& b,
                                    const SectionCorner& c, const SectionCorner& d,
                                    const FogColour& colour)
{
    const SectionCorner cuts[3] = {CutPoint(a, b), CutPoint(a, c), CutPoint(a, d)};
    SectionFan(cuts, 3, &colour);
}

void draw_section_quad_coloured(const SectionCorner& a, const SectionCorner& b,
                                const SectionCorner& c, const SectionCorner& d,
                                const FogColour& colour)
{
    const SectionCorner cuts[4] = {CutPoint(a, c), CutPoint(b, c), CutPoint(b, d), CutPoint(a, d)};
    SectionFan(cuts, 4, &colour);
}

// The section of the tetrahedron (p1 .. p4) with a plane just beyond the near plane, drawn
// plain or, with a colour, coloured by the corners' values. Corners are put in order for the
// section: a lone corner first, or the two of corner 1's side first; the others follow in
// their order.
void NearSection(const float* p1, const float* p2, const float* p3, const float* p4,
                 const float values[4], const float eye[3], const float dir[3], float nearDistance,
                 const FogColour* colour)
{
    SectionCorner corner[4];
    const float* points[4] = {p1, p2, p3, p4};
    int mask = 0;
    for (int k = 0; k < 4; k++)
    {
        const float rel[3] = {points[k][0] - eye[0], points[k][1] - eye[1], points[k][2] - eye[2]};
        for (int c = 0; c < 3; c++)
            corner[k].p[c] = points[k][c];
        // The section plane is moved out by a ten-thousandth of the near distance, so that the
        // polygon drawn in it is not itself removed by near clipping.
        corner[k].s = Dot(dir, rel) - nearDistance * 1.0001f;
        corner[k].value = values ? values[k] : 0.0f;
        if (corner[k].s < 0.0f)
            mask |= 1 << k;
    }
    if (mask == 0 || mask == 15)
        return;

    int order[4];
    int bits = 0;
    for (int k = 0; k < 4; k++)
        bits += (mask >> k) & 1;
    // One or three corners nearer than the plane both mean that a single corner stands alone. If
    // corners 0, 1 and 3 are nearer, the mask is 11, its complement is 4, and the lone corner is
    // 2, giving the order 2, 0, 1, 3. Two nearer corners give a four-sided section: for mask 6 the
    // order is 0, 3, 1, 2.
    const bool lone = bits == 1 || bits == 3;
    int n = 0;
    if (lone)
    {
        const int loneMask = bits == 1 ? mask : (~mask & 15);
        int first = 0;
        while (!((loneMask >> first) & 1))
            first++;
        order[n++] = first;
        for (int k = 0; k < 4; k++)
            if (k != first)
                order[n++] = k;
    }
    else
    {
        const int firstSide = mask & 1;
        for (int k = 0; k < 4; k++)
            if (((mask >> k) & 1) == firstSide)
                order[n++] = k;
        for (int k = 0; k < 4; k++)
            if (((mask >> k) & 1) != firstSide)
                order[n++] = k;
    }
    const SectionCorner& a = corner[order[0]];
    const SectionCorner& b = corner[order[1]];
    const SectionCorner& c = corner[order[2]];
    const SectionCorner& d = corner[order[3]];
    if (colour)
    {
        if (lone)
            draw_section_triangle_coloured(a, b, c, d, *colour);
        else
            draw_section_quad_coloured(a, b, c, d, *colour);
    }
    else if (lone)
        draw_section_triangle(a, b, c, d);
    else
        draw_section_quad(a, b, c, d);
}

void draw_near_section(const float* p1, const float* p2, const float* p3, const float* p4,
                       const float eye[3], const float dir[3], float nearDistance)
{
    NearSection(p1, p2, p3, p4, nullptr, eye, dir, nearDistance, nullptr);
}

void draw_near_section_coloured(const float* p1, const float* p2, const float* p3,
                                const float* p4, const float values[4], const float eye[3],
                                const float dir[3], float nearDistance, const FogColour& colour)
{
    NearSection(p1, p2, p3, p4, values, eye, dir, nearDistance, &colour);
}

// A prism's ground corners g and top corners t from its twelve floats.
void PrismCorners(const float* prism, float g[3][3], float t[3][3])
{
    for (int k = 0; k < 3; k++)
    {
        g[k][0] = t[k][0] = prism[4 * k];
        g[k][1] = prism[4 * k + 1];
        t[k][1] = prism[4 * k + 2];
        g[k][2] = t[k][2] = prism[4 * k + 3];
    }
}
} // namespace

template <typename Height>
void mini_core<Height>::draw_fog_prisms(float ex, float ey, float ez, float dx, float dy, float dz,
                                        float near_distance, float far_distance, float emission,
                                        float red, float green, float blue, const float* prisms,
                                        int count)
{
    if (!(near_distance >= 0.0f))
        report_error(kSource, __LINE__);
    if (!(far_distance > near_distance))
        report_error(kSource, __LINE__);
    // A null pointer selects the prisms collected by the terrain walk, and the count argument is
    // then ignored. The collected count is reset before drawing while the buffer is kept, so the
    // next walk starts filling it from the beginning again.
    if (!prisms)
    {
        prisms = state.prisms.prisms;
        count = state.prisms.count;
        state.prisms.count = 0;
    }
    if (count <= 0 || !prisms)
        return;
    const float direction[3] = {dx, dy, dz};
    const float length = Length(direction);
    if (!(length > 0.0f))
        report_error(kSource, __LINE__);

    // Prisms hold world coordinates, so the eye is stored here without subtracting the map's
    // origin, unlike in setup_view_direction. The call overwrites the view state, and in
    // draw_landscape it therefore has to come after the culled walks. The fog colour and emission
    // passed in also replace those of the current map.
    view_state& v = state.view;
    map_state& m = state.map;
    v.view_eye[0] = ex;
    v.view_eye[1] = ey;
    v.view_eye[2] = ez;
    for (int k = 0; k < 3; k++)
        v.view_dir[k] = direction[k] / length;
    v.view_near = near_distance;
    v.view_far = far_distance;
    m.fog_emission = emission;
    m.fog_red = red;
    m.fog_green = green;
    m.fog_blue = blue;

    miniOGL::begin_gl_state();
    miniOGL::disable_depth_write();
    if (emission > 0.0f)
        draw_emissive_prisms(prisms, count);
    else
        draw_tinted_prisms(prisms, count);
    miniOGL::enable_depth_write();
    miniOGL::end_gl_state();
}

template <typename Height>
void mini_core<Height>::draw_emissive_prisms(const float* prisms, int count)
{
    const view_state& v = state.view;
    const map_state& m = state.map;
    auto depth = [&](const float p[3]) {
        const float rel[3] = {p[0] - v.view_eye[0], p[1] - v.view_eye[1], p[2] - v.view_eye[2]};
        return Dot(v.view_dir, rel);
    };
    auto vertex = [](const float* p, float alpha) {
        glColor4f(0.0f, 0.0f, 0.0f, alpha);
        miniOGL::fan_vertex(p[0], p[1], p[2]);
    };
    auto plainVertex = [](const float* p) { miniOGL::fan_vertex(p[0], p[1], p[2]); };

    for (int n = 0; n < count; n++)
    {
        float g[3][3], t[3][3];
        PrismCorners(prisms + 12 * static_cast<size_t>(n), g, t);
        // The colour mask is set again for each prism, because the third pass of the previous one
        // left it writing colour.
        miniOGL::write_alpha_only();
        float dg[3], dt[3];
        for (int k = 0; k < 3; k++)
        {
            dg[k] = depth(g[k]);
            dt[k] = depth(t[k]);
        }
        float lo = dg[0], hi = dg[0];
        for (int k = 0; k < 3; k++)
        {
            lo = std::fmin(lo, std::fmin(dg[k], dt[k]));
            hi = std::fmax(hi, std::fmax(dg[k], dt[k]));
        }
        if (hi <= v.view_near)
            continue;
        // A prism without depth extent (or with undefined corners) has no thickness to
        // accumulate and would divide by zero.
        if (!(hi > lo))
            continue;
        float tg[3], tt[3];
        for (int k = 0; k < 3; k++)
        {
            tg[k] = (dg[k] - lo) / (hi - lo);
            tt[k] = (dt[k] - lo) / (hi - lo);
        }
        // Pass one: the far side's 1 - t.
        miniOGL::begin_fans();
        // The two fans, around g[0] and t[2], give four triangles each: two for each of the three
        // sides and one for each end. Pass two sends the same triangles with the opposite winding,
        // so back-face culling keeps the far faces in one pass and the near faces in the other.
        miniOGL::begin_fan();
        vertex(g[0], 1 - tg[0]);
        vertex(g[2], 1 - tg[2]);
        vertex(t[0], 1 - tt[0]);
        vertex(t[1], 1 - tt[1]);
        vertex(g[1], 1 - tg[1]);
        vertex(g[2], 1 - tg[2]);
        miniOGL::begin_fan();
        vertex(t[2], 1 - tt[2]);
        vertex(g[2], 1 - tg[2]);
        vertex(g[1], 1 - tg[1]);
        vertex(t[1], 1 - tt[1]);
        vertex(t[0], 1 - tt[0]);
        vertex(g[2], 1 - tg[2]);
        miniOGL::end_fans();
        // Pass two: plus the near side's t.
        miniOGL::enable_additive_blending();
        miniOGL::begin_fans();
        miniOGL::begin_fan();
        vertex(g[0], tg[0]);
        vertex(g[2], tg[2]);
        vertex(g[1], tg[1]);
        vertex(t[1], tt[1]);
        vertex(t[0], tt[0]);
        vertex(g[2], tg[2]);
        miniOGL::begin_fan();
        vertex(t[2], tt[2]);
        vertex(g[2], tg[2]);
        vertex(t[0], tt[0]);
        vertex(t[1], tt[1]);
        vertex(g[1], tg[1]);
        vertex(g[2], tg[2]);
        miniOGL::end_fans();
        // Sections stand in for the near faces the near plane cut away.
        if (lo < v.view_near)
            draw_prism_near_sections(g[0], g[1], g[2], t[0], t[1], t[2],
                                     (v.view_near - lo) / (hi - lo));
        // Pass three: fog colour x emission x thickness where alpha says so.
        miniOGL::enable_under_blending();
        miniOGL::write_rgb_only();
        miniOGL::begin_fans();
        // Depths were divided by hi - lo to fit into alpha, so the factor is multiplied back into
        // the colour here.
        const float k = m.fog_emission * (hi - lo);
        glColor4f(m.fog_red * k, m.fog_green * k, m.fog_blue * k, 1.0f);
        miniOGL::begin_fan();
        plainVertex(g[0]);
        plainVertex(g[2]);
        plainVertex(t[0]);
        plainVertex(t[1]);
        plainVertex(g[1]);
        plainVertex(g[2]);
        miniOGL::begin_fan();
        plainVertex(t[2]);
        plainVertex(g[2]);
        plainVertex(g[1]);
        plainVertex(t[1]);
        plainVertex(t[0]);
        plainVertex(g[2]);
        miniOGL::end_fans();
        miniOGL::disable_blending();
    }
}

template <typename Height>
void mini_core<Height>::draw_prism_near_sections(const float* g1, const float* g2,
                                                 const float* g3, const float* t1,
                                                 const float* t2, const float* t3, float alpha)
{
    const view_state& v = state.view;
    // The winding of a section depends on which corners fall on which side of the plane, so
    // culling has to be off while sections are drawn and is turned on again for the next prism's
    // passes.
    miniOGL::disable_culling();
    miniOGL::begin_fans();
    glColor4f(0.0f, 0.0f, 0.0f, alpha);
    // Each prism is split into three tetrahedra that together fill it and overlap only in their
    // faces. A tetrahedron's section is a triangle or a four-sided shape, so NearSection covers
    // the cases that a whole prism would otherwise need.
    draw_near_section(g1, g2, g3, t1, v.view_eye, v.view_dir, v.view_near);
    draw_near_section(g2, g3, t1, t2, v.view_eye, v.view_dir, v.view_near);
    draw_near_section(g3, t1, t2, t3, v.view_eye, v.view_dir, v.view_near);
    miniOGL::end_fans();
    miniOGL::enable_back_culling();
}

template <typename Height>
void mini_core<Height>::draw_tinted_prisms(const float* prisms, int count)
{
    const view_state& v = state.view;
    const map_state& m = state.map;
    const FogColour colour = {m.fog_red, m.fog_green, m.fog_blue};
    auto vertex = [&](const float* p, float value) {
        glColor4f(m.fog_red * value, m.fog_green * value, m.fog_blue * value, 1.0f);
        miniOGL::fan_vertex(p[0], p[1], p[2]);
    };
    miniOGL::enable_max_blending();
    miniOGL::begin_fans();
    for (int n = 0; n < count; n++)
    {
        float g[3][3], t[3][3];
        PrismCorners(prisms + 12 * static_cast<size_t>(n), g, t);
        float gv[3], tv[3];
        for (int k = 0; k < 3; k++)
        {
            // Density is the corner's thickness relative to the thickest fog a byte can give: a
            // fog value of 51 yields 0.2. The scale is that of the current map, so prisms passed
            // in from elsewhere are measured against it as well. With a scale of 0 the density is
            // 0 instead of a division by zero.
            const float density =
                m.fog_scale > 0.0f ? (t[k][1] - g[k][1]) / (m.fog_scale * 255.0f) : 0.0f;
            // The density colours one end of the prism and the other end is black, so the tint
            // fades along the sides. On a textured map the lower corners carry it, and on an
            // untextured one the upper corners do.
            gv[k] = m.texture != 0 ? density : 0.0f;
            tv[k] = m.texture != 0 ? 0.0f : density;
        }
        miniOGL::begin_fan();
        vertex(g[0], gv[0]);
        vertex(g[2], gv[2]);
        vertex(t[0], tv[0]);
        vertex(t[1], tv[1]);
        vertex(g[1], gv[1]);
        vertex(g[2], gv[2]);
        // The additional vertex adds the triangle of the lower end a second time with the opposite
        // winding, so that it shows from both sides under back-face culling. The second fan closes
        // with t[0] and t[1] to do the same for the upper end.
        vertex(g[1], gv[1]);
        miniOGL::begin_fan();
        vertex(t[2], tv[2]);
        vertex(t[0], tv[0]);
        vertex(g[2], gv[2]);
        vertex(g[1], gv[1]);
        vertex(t[1], tv[1]);
        vertex(t[0], tv[0]);
        vertex(t[1], tv[1]);
        // The values are listed in the same order as the tetrahedron corners in the calls below.
        // The order of both has to change together, or the section would be coloured with another
        // corner's fog.
        const float v1[4] = {gv[0], gv[1], gv[2], tv[0]};
        const float v2[4] = {gv[1], gv[2], tv[0], tv[1]};
        const float v3[4] = {gv[2], tv[0], tv[1], tv[2]};
        draw_near_section_coloured(g[0], g[1], g[2], t[0], v1, v.view_eye, v.view_dir, v.view_near, colour);
        draw_near_section_coloured(g[1], g[2], t[0], t[1], v2, v.view_eye, v.view_dir, v.view_near, colour);
        draw_near_section_coloured(g[2], t[0], t[1], t[2], v3, v.view_eye, v.view_dir, v.view_near, colour);
    }
    miniOGL::end_fans();
    miniOGL::disable_blending();
}

// ------------------------------------------------------------------------------------------
// Height queries and edits

namespace
{
// Finds the cell under a world position, with i counting along +x and k along +z. Since map rows
// run against z, a caller turns k into row size - 1 - k. A position that cannot be placed gives
// inside = false, and the other fields then mean nothing.
template <typename Map>
Cell Locate(const Map& m, float x, float z)
{
    Cell cell{false, 0, 0, 0.0f, 0.0f};
    const int size = m.size;
    if (!(m.spacing_x > 0.0f) || !(m.spacing_z > 0.0f))
        return cell;
    const float half = static_cast<float>((size - 1) / 2);
    const float z0 = m.origin_z - half * m.spacing_z;
    float u = x - (m.origin_x - half * m.spacing_x);
    float v = z - z0;
    const float maxU = (size - 1) * m.spacing_x;
    const float maxV = (size - 1) * m.spacing_z;
    // Positions up to half a cell outside are moved to the border, so rounding at the edge does
    // not lose the map. On a map of size 5 with spacing 10 around the origin, x = 24 gives u = 44,
    // which becomes 40, while x = 26 gives 46 and counts as outside.
    if (-m.spacing_x / 2 < u && u < 0.0f)
        u = 0.0f;
    if (maxU < u && u < (size - 1 + 0.5f) * m.spacing_x)
        u = maxU;
    if (-m.spacing_z / 2 < v && v < 0.0f)
        v = 0.0f;
    if (maxV < v && v < (size - 1 + 0.5f) * m.spacing_z)
        v = maxV;
    // Written so that a position that is not a number lies outside.
    if (!(u >= 0.0f && u <= maxU) || !(v >= 0.0f && v <= maxV))
        return cell;
    const float gu = u / m.spacing_x;
    const float gv = v / m.spacing_z;
    cell.i = static_cast<int>(std::floor(gu));
    cell.fi = gu - cell.i;
    cell.k = static_cast<int>(std::floor(gv));
    cell.fk = gv - cell.k;
    // On the far border the cell index would be size - 1, which has no posts after it. The last
    // cell with fraction 1 names the same position and keeps index i + 1 within the columns.
    if (cell.i >= size - 1)
    {
        cell.i = size - 2;
        cell.fi = 1.0f;
    }
    if (cell.k >= size - 1)
    {
        cell.k = size - 2;
        cell.fk = 1.0f;
    }
    cell.inside = true;
    return cell;
}

// The located triangle's plane at the cell fractions, from the four corner values
// P(a, b) = p[a][b] (b = 1 the larger-z side).
float Interpolate(const Cell& c, const float p[2][2])
{
    // A cell's diagonal runs from a corner of a finest node to its centre, as the fully refined
    // fans draw it, so its direction alternates with the parity of i + k. In an even cell with fi
    // = 0.25, fk = 0.75, p[0][0] = 0, p[0][1] = 8 and p[1][1] = 12, the height is 6 + 1 = 7.
    const float fi = c.fi, fk = c.fk;
    if ((c.i + c.k) % 2 == 0)
    {
        if (fi <= fk)
            return p[0][0] + (p[0][1] - p[0][0]) * fk + (p[1][1] - p[0][1]) * fi;
        return p[0][0] + (p[1][0] - p[0][0]) * fi + (p[1][1] - p[1][0]) * fk;
    }
    if (fi + fk >= 1.0f)
        return p[1][1] + (1.0f - fi) * (p[0][1] - p[1][1]) + (1.0f - fk) * (p[1][0] - p[1][1]);
    return p[0][0] + (p[1][0] - p[0][0]) * fi + (p[0][1] - p[0][0]) * fk;
}
} // namespace

template <typename Height>
float mini_core<Height>::post_height(int i, int j)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    // Indices come from callers; a post outside the map has no height.
    if (i < 0 || i > m.size - 1 || j < 0 || j > m.size - 1)
        return mini_no_value;
    return static_cast<float>(m.heights[i][j]) * m.scale + m.origin_y;
}

// Interpolates the full-resolution posts, whatever refinement was last drawn, so the value can
// differ from the picture where coarse nodes are shown. The result is a world height with origin_y
// included, or mini_no_value outside the map.
template <typename Height>
float mini_core<Height>::surface_height(float x, float z)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    const Cell c = Locate(m, x, z);
    if (!c.inside)
        return mini_no_value;
    float p[2][2];
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++)
            p[a][b] = static_cast<float>(m.heights[c.i + a][m.size - 1 - c.k - b]) * m.scale;
    return Interpolate(c, p) + m.origin_y;
}

// Returns the thickness in world units without the fog offset. A map without fog and a position
// outside the map both give 0, so a caller cannot tell these from clear ground.
template <typename Height>
float mini_core<Height>::fog_thickness(float x, float z)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    if (!m.fog)
        return 0.0f;
    const Cell c = Locate(m, x, z);
    if (!c.inside)
        return 0.0f;
    float p[2][2];
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++)
            p[a][b] = m.fog[c.i + a][m.size - 1 - c.k - b] * m.fog_scale;
    return Interpolate(c, p);
}

// The outputs are zeroed first, so a zero vector tells the caller that the position is outside the
// map or that the heights there give no finite normal. Inside, the normal is that of the flat
// triangle which surface_height interpolates on; it is not smoothed across triangles and jumps at
// their edges.
template <typename Height>
void mini_core<Height>::surface_normal(float x, float z, float* nx, float* ny, float* nz)
{
    const map_state& m = state.map;
    *nx = *ny = *nz = 0.0f;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    const Cell c = Locate(m, x, z);
    if (!c.inside)
        return;
    auto corner = [&](int a, int b, float out[3]) {
        out[0] = a * m.spacing_x;
        out[1] = static_cast<float>(m.heights[c.i + a][m.size - 1 - c.k - b]) * m.scale;
        out[2] = b * m.spacing_z;
    };
    float p0[3], p1[3], p2[3];
    // These choices repeat the cases of Interpolate, and both must be changed together, or normals
    // and heights would come from different triangles. The map's origin is left out of the corners
    // because just their differences are used.
    if ((c.i + c.k) % 2 == 0)
    {
        corner(0, 0, p0);
        if (c.fi <= c.fk)
        {
            corner(0, 1, p1);
            corner(1, 1, p2);
        }
        else
        {
            corner(1, 0, p1);
            corner(1, 1, p2);
        }
    }
    else if (c.fi + c.fk >= 1.0f)
    {
        corner(1, 1, p0);
        corner(0, 1, p1);
        corner(1, 0, p2);
    }
    else
    {
        corner(0, 0, p0);
        corner(1, 0, p1);
        corner(0, 1, p2);
    }
    // In double: in float the cross product of the smallest positive spacings underflows to
    // zero, and that of the largest heights overflows.
    const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
    const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                   e1[0] * e2[1] - e1[1] * e2[0]};
    // The corner orders above do not all have the same winding, so the cross product may point
    // down. A height field has no overhangs, and turning the vector to a positive y is enough to
    // make it face upward.
    if (n[1] < 0.0)
        for (double& v : n)
            v = -v;
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!std::isfinite(length))
        return;
    if (length == 0.0)
        report_error(kSource, __LINE__);
    *nx = static_cast<float>(n[0] / length);
    *ny = static_cast<float>(n[1] / length);
    *nz = static_cast<float>(n[2] / length);
}

// Takes and returns coordinates relative to the map's origin. A position outside is moved to the
// nearest border point, so an eye beside the map still gets a ground height to be compared with. A
// coordinate that is not a number passes the clamps and ends as mini_no_value.
template <typename Height>
float mini_core<Height>::local_height(float x, float z)
{
    const map_state& m = state.map;
    const float half = static_cast<float>((m.size - 1) / 2);
    const float hx = half * m.spacing_x;
    const float hz = half * m.spacing_z;
    x = x < -hx ? -hx : (x > hx ? hx : x);
    z = z < -hz ? -hz : (z > hz ? hz : z);
    const float h = surface_height(m.origin_x + x, m.origin_z + z);
    return h == mini_no_value ? mini_no_value : h - m.origin_y;
}

// The fractions follow the array, not the world: u runs along column index i and v along row index
// j. Because z falls as j grows, v = 0 is the border with the largest z, and 1 - v is used to
// convert. Rounding slightly past a border is absorbed by Locate's half-cell tolerance.
template <typename Height>
void mini_core<Height>::height_at_fraction(float u, float v, float* height)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    const float half = static_cast<float>((m.size - 1) / 2);
    const float x = m.origin_x - half * m.spacing_x + u * (m.size - 1) * m.spacing_x;
    const float z = m.origin_z - half * m.spacing_z + (1.0f - v) * (m.size - 1) * m.spacing_z;
    *height = surface_height(x, z);
}

template <typename Height>
void mini_core<Height>::normal_at_fraction(float u, float v, float* nx, float* nz)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    const float half = static_cast<float>((m.size - 1) / 2);
    const float x = m.origin_x - half * m.spacing_x + u * (m.size - 1) * m.spacing_x;
    const float z = m.origin_z - half * m.spacing_z + (1.0f - v) * (m.size - 1) * m.spacing_z;
    float ny;
    surface_normal(x, z, nx, &ny, nz);
}

namespace
{
bool StoreHeight(short& post, float value)
{
    if (std::isnan(value))
        return false;
    // Converting a float outside the range of short is undefined in C++, so the value is clamped
    // first, and one that is not a number is refused because no clamp would catch it. Rounding
    // after the clamp stays in range: 32767.5 is floored to 32767.
    if (value < -32768.0f)
        value = -32768.0f;
    if (value > 32767.0f)
        value = 32767.0f;
    post = static_cast<short>(std::floor(value + 0.5f));
    return true;
}

bool StoreHeight(float& post, float value)
{
    post = value;
    return true;
}
} // namespace

// Changes a single post, in height units, and returns 0 if the post is off the map or the value
// cannot be stored. The d2 codes and deviations are not touched, so after edits update_map has to
// run before refinement and culling take the new shape into account.
template <typename Height>
int mini_core<Height>::set_post_height(int i, int j, float value)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    if (i < 0 || i > m.size - 1 || j < 0 || j > m.size - 1)
        return 0;
    return StoreHeight(m.heights[i][j], value) ? 1 : 0;
}

template <typename Height>
int mini_core<Height>::set_height_at(float x, float z, float value)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    const Cell c = Locate(m, x, z);
    if (!c.inside)
        return 0;
    const int row0 = m.size - 1 - c.k;
    const int row1 = m.size - 2 - c.k;
    const float fi = c.fi, fk = c.fk;
    struct Post
    {
        int i, j;
        float w;
    };
    // Each corner of the cell moves towards the value by its bilinear weight. At fi = 0.25 and fk
    // = 0.5 the weights are 0.375, 0.125, 0.375 and 0.125, so a post at 100 with weight 0.375 and
    // a target of 200 becomes 137.5, stored as 138 in a 16-bit map. Only a position exactly on a
    // post reaches the target in one call.
    const Post posts[4] = {{c.i, row0, (1 - fi) * (1 - fk)},
                           {c.i + 1, row0, fi * (1 - fk)},
                           {c.i, row1, (1 - fi) * fk},
                           {c.i + 1, row1, fi * fk}};
    for (const Post& p : posts)
    {
        const float old = static_cast<float>(m.heights[p.i][p.j]);
        set_post_height(p.i, p.j, p.w * value + (1 - p.w) * old);
    }
    return 1;
}

// This inverts post_height: the origin is removed and the rest divided by the scale. With scale 0
// all posts stand at the same world height and no stored value could produce another one, hence
// the error.
template <typename Height>
int mini_core<Height>::set_post_world_height(int i, int j, float world_height)
{
    const map_state& m = state.map;
    if (m.scale == 0.0f)
        report_error(kSource, __LINE__);
    return set_post_height(i, j, (world_height - m.origin_y) / m.scale);
}

template <typename Height>
int mini_core<Height>::set_world_height_at(float x, float z, float world_height)
{
    const map_state& m = state.map;
    if (m.scale == 0.0f)
        report_error(kSource, __LINE__);
    return set_height_at(x, z, (world_height - m.origin_y) / m.scale);
}

// ------------------------------------------------------------------------------------------
// View set-up, visibility and needed grid size

template <typename Height>
void mini_core<Height>::setup_view_direction(float ex, float ey, float ez, float dx, float dy,
                                             float dz, float near_distance, float far_distance)
{
    view_state& v = state.view;
    const map_state& m = state.map;
    const float d[3] = {dx, dy, dz};
    const float length = Length(d);
    // The length must not be zero; both callers test this before they get here. Later code depends
    // on view_dir having length 1, both for comparing depths with the near and far distances and
    // for scaling the side vectors.
    for (int k = 0; k < 3; k++)
        v.view_dir[k] = d[k] / length;
    v.view_eye[0] = ex - m.origin_x;
    v.view_eye[1] = ey - m.origin_y;
    v.view_eye[2] = ez - m.origin_z;
    v.view_near = near_distance;
    v.view_far = far_distance;
    // These are the box extents along the view direction per cell and per height unit. A box with
    // a half width of r cells and a half height of k units reaches r * dir_extent_xz + k *
    // dir_extent_y from its centre, so each node test needs two multiplications instead of eight
    // corners.
    v.dir_extent_xz = m.spacing_x * std::fabs(v.view_dir[0]) + m.spacing_z * std::fabs(v.view_dir[2]);
    v.dir_extent_y = m.scale * std::fabs(v.view_dir[1]);
}

// Prepares the side limits of the view volume after setup_view_direction has stored the direction.
// A positive fovy is a vertical angle in degrees, a negative one the height of a parallel view in
// world units, and 0 sets nothing. It returns false when up gives no usable sideways vector, as
// when it is zero or along the direction.
template <typename Height>
bool mini_core<Height>::setup_view_planes(float ux, float uy, float uz, float fovy, float aspect)
{
    view_state& v = state.view;
    const map_state& m = state.map;
    const float up[3] = {ux, uy, uz};
    float q[3], u[3];
    Cross(up, v.view_dir, q);
    Cross(q, v.view_dir, u);
    auto extents = [&](view_axis& axis) {
        axis.extent_xz = m.spacing_x * std::fabs(axis.n[0]) + m.spacing_z * std::fabs(axis.n[2]);
        axis.extent_y = m.scale * std::fabs(axis.n[1]);
    };
    if (fovy > 0.0f)
    {
        // At distance 1 the view is t high and t * aspect wide on each side of its centre. The
        // divisors k bring q and u to just these lengths, so the sums with view_dir below are the
        // four corner rays; an angle of 90 degrees gives t = 1.
        const float t = std::tan(static_cast<float>(fovy * 0.5 * 0.017453292519943295));
        float k = Length(q) / t / aspect;
        if (!(k > 0.0f))
            return false;
        float qs[3], us[3];
        for (int c = 0; c < 3; c++)
            qs[c] = q[c] / k;
        k = Length(u) / t;
        if (!(k > 0.0f))
            return false;
        for (int c = 0; c < 3; c++)
            us[c] = u[c] / k;
        float c1[3], c2[3], c3[3], c4[3];
        for (int c = 0; c < 3; c++)
        {
            c1[c] = v.view_dir[c] + qs[c] + us[c];
            c2[c] = v.view_dir[c] + qs[c] - us[c];
            c3[c] = v.view_dir[c] - qs[c] + us[c];
            c4[c] = v.view_dir[c] - qs[c] - us[c];
        }
        float normals[4][3];
        // Each plane passes through the eye and two neighbouring corner rays. The order of the
        // factors makes the normals point out of the view volume, and the visibility tests rely on
        // that: a box is outside when its centre lies farther along a normal than the box reaches.
        Cross(c2, c1, normals[0]);
        Cross(c3, c4, normals[1]);
        Cross(c1, c3, normals[2]);
        Cross(c4, c2, normals[3]);
        view_axis planes[4];
        for (int p = 0; p < 4; p++)
        {
            const float length = Length(normals[p]);
            if (!(length > 0.0f))
                return false;
            for (int c = 0; c < 3; c++)
                planes[p].n[c] = normals[p][c] / length;
            extents(planes[p]);
        }
        // The planes are copied into the view state after all four have proved valid, so a failing
        // call does not leave a mixture of old and new planes.
        for (int p = 0; p < 4; p++)
            v.side_plane[p] = planes[p];
    }
    else if (fovy < 0.0f)
    {
        const float lq = Length(q);
        const float lu = Length(u);
        if (!(lq > 0.0f) || !(lu > 0.0f))
            return false;
        for (int c = 0; c < 3; c++)
        {
            v.ortho_side.n[c] = q[c] / lq;
            v.ortho_up.n[c] = u[c] / lu;
        }
        extents(v.ortho_side);
        extents(v.ortho_up);
        v.ortho_half_width = aspect * std::fabs(fovy) * 0.5f;
        v.ortho_half_height = std::fabs(fovy) * 0.5f;
    }
    return true;
}

// Tests one box around the whole map against the view volume. A result of 0 means the box lies
// wholly beyond one of the limits; a result of 1 is cautious, as a box outside near a corner of
// the volume can still pass each single plane. The call replaces the view state that a previous
// draw set up.
template <typename Height>
int mini_core<Height>::is_map_visible(float ex, float ey, float ez, float dx, float dy, float dz,
                                      float ux, float uy, float uz, float fovy, float aspect,
                                      float near_distance, float far_distance)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    const bool finite = Finite(ex) && Finite(ey) && Finite(ez) && Finite(dx) && Finite(dy) &&
                        Finite(dz) && Finite(ux) && Finite(uy) && Finite(uz) && Finite(fovy) &&
                        Finite(aspect) && Finite(near_distance) && Finite(far_distance);
    if (!finite || fovy >= 180.0f || aspect <= 0.0f || near_distance < 0.0f ||
        far_distance <= near_distance)
        report_error(kSource, __LINE__);
    // Without a field of view there is no view volume (the landscape draw then culls nothing):
    // any map may be seen.
    if (fovy == 0.0f)
        return 1;
    const float d[3] = {dx, dy, dz};
    if (Length(d) == 0.0f)
        report_error(kSource, __LINE__);

    view_state& v = state.view;
    setup_view_direction(ex, ey, ez, dx, dy, dz, near_distance, far_distance);
    v.view_ortho = fovy < 0.0f;
    // An up vector along the direction leaves the view's orientation open; such a view cannot
    // rule the map out.
    if (!setup_view_planes(ux, uy, uz, fovy, aspect))
        return 1;

    const int c = (m.size - 1) / 2;
    const float centre = static_cast<float>(m.heights[c][c]);
    // The view eye is relative to the map's origin, where the centre post has x and z of 0. The
    // vector from the eye to the box centre is therefore the negated eye plus the centre post's
    // height.
    const float p[3] = {-v.view_eye[0], centre * m.scale - v.view_eye[1], -v.view_eye[2]};
    const float r = m.size / 2.0f;
    float k = static_cast<float>(m.deviation[m.size - 1]);
    // The box reaches the sea surface, whether the sea lies below or above the map's centre.
    if (state.sea_level != mini_no_value)
        k = std::fmax(k, std::fabs(centre - state.sea_level));

    const float a = Dot(v.view_dir, p);
    const float e = r * v.dir_extent_xz + k * v.dir_extent_y;
    if (a < v.view_near - e || a > v.view_far + e)
        return 0;
    if (!v.view_ortho)
    {
        // The comparison is negated, so that a result which is not a number counts as not visible.
        // node_visible compares the other way round and keeps such a node.
        for (const view_axis& plane : v.side_plane)
            if (!(Dot(plane.n, p) <= r * plane.extent_xz + k * plane.extent_y))
                return 0;
        return 1;
    }
    if (!(std::fabs(static_cast<double>(Dot(v.ortho_side.n, p))) <=
          r * v.ortho_side.extent_xz + k * v.ortho_side.extent_y + v.ortho_half_width))
        return 0;
    if (!(std::fabs(static_cast<double>(Dot(v.ortho_up.n, p))) <=
          r * v.ortho_up.extent_xz + k * v.ortho_up.extent_y + v.ortho_half_height))
        return 0;
    return 1;
}

// Estimates how fine a grid the current map needs for this view, as a size of 2^p + 1 between 3
// and the map's own. It uses the distance measure of refine_node for the whole map at once. It
// also stores the resolution root, projection kind and focus in the view state, without setting up
// any culling.
template <typename Height>
int mini_core<Height>::needed_grid_size(float res, float ex, float ey, float ez, float fovy)
{
    const map_state& m = state.map;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    view_state& v = state.view;
    const lod_parameters& lod = state.lod;
    v.res_root = std::sqrt(std::fmax(res, 1.0f));
    const int c = (m.size - 1) / 2;
    const float d = std::fmax(1.0f, d2_value(c, c, m.size - 1) * v.res_root);
    double f;
    if (fovy < 0.0f)
    {
        v.view_ortho = 1;
        const double dl = static_cast<double>(d) * lod.min_resolution;
        f = 1.0 / (dl * dl);
    }
    else
    {
        v.view_ortho = 0;
        v.view_focus[0] = ex - m.origin_x;
        v.view_focus[1] = ey - m.origin_y;
        v.view_focus[2] = ez - m.origin_z;
        const float half = static_cast<float>(c);
        const float lx = v.view_focus[0];
        const float lz = v.view_focus[2];
        // hx and hz are the distances by which the eye lies outside the map's borders, and 0 above
        // the map. Together with the height over the ground they give the distance to the nearest
        // part of the map, where the finest nodes will be needed.
        float hx = 0.0f, hz = 0.0f;
        if (lx < -half * m.spacing_x)
            hx = -half * m.spacing_x - lx;
        else if (lx > half * m.spacing_x)
            hx = lx - half * m.spacing_x;
        if (lz < -half * m.spacing_z)
            hz = -half * m.spacing_z - lz;
        else if (lz > half * m.spacing_z)
            hz = lz - half * m.spacing_z;
        float height = std::fabs(v.view_focus[1] - local_height(lx, lz));
        if (lod.ground_safety > 0.0f)
        {
            height -= m.spacing_mean * lod.min_resolution * lod.ground_safety;
            if (!(height > 0.0f))
                height = 0.0f;
        }
        v.focus_height2 = height * height;
        const double extent = static_cast<double>(m.size - 1) * m.spacing_mean * lod.min_resolution * d;
        f = (static_cast<double>(hx) * hx + static_cast<double>(hz) * hz + v.focus_height2) /
            (extent * extent);
    }
    // The eye is on the ground of the map, or ground_safety has reduced its height to 0. The
    // logarithm below has no finite value for 0, and full detail is the right answer.
    if (f == 0.0)
        return m.size;
    // f is a squared ratio of distance to refinement reach, so its logarithm to base 4 counts
    // halvings of the node size. A reach five times the distance gives f = 0.04 and 2.32 levels;
    // rounding up and adding one makes p = 4, a grid of 17. Values of f above 1 end at p = 1.
    const double levels = -std::log(f) / std::log(4.0);
    double p = std::ceil(levels) + 1.0;
    if (!(p > 1.0))
        p = 1.0;
    const double result = std::fmin(std::pow(2.0, p) + 1.0, static_cast<double>(m.size));
    return static_cast<int>(std::lround(result));
}

// ------------------------------------------------------------------------------------------
// Landscape draw, view-dependent refinement, fan emission and the sea-level surface

namespace
{
// The single-precision number nearest to 1/510: the geomorph blend's divisor.
const float kBlendStep = 0.0019607844f;
const double kDegree = 0.017453292519943295;

// A vertex value of the emission walk: height in height units and, in the fog forms, the fog
// value (fog-map units).
struct NodeValue
{
    float h;
    float f;
};

inline bool Absent(float v)
{
    return v == mini_no_value;
}

// The straight average of the end values p and r weighted by (255 - m) / 255 plus the true
// value H weighted by m / 255.
inline float Blend(int m, float H, float p, float r)
{
    // Full weight returns H itself, free of the rounding that the product with kBlendStep would
    // add. Otherwise, with ends 10 and 20, H = 25 and m = 51, the result is (30 * 204 + 25 * 102)
    // / 510 = 17: a fifth of the way from the average 15 to the true height.
    if (m == 255)
        return H;
    return ((p + r) * static_cast<float>(255 - m) + H * static_cast<float>(2 * m)) * kBlendStep;
}

// The sea walk's node flavours; the terrain forms use only kWalkDraw.
enum WalkFlavour
{
    kWalkDraw = 0,     // fans and vertices as the form draws them (the sea: flat at sea level)
    kWalkSkip = 1,     // no fans or vertices; only the refined children are walked
    kWalkClipped = 2,  // the sea: fan triangles clipped against the sea level
};

// The quadtree walk shared by every emission form. It draws the node (i, j, s) with corners a
// (+,+), b (-,+), c (-,-), d (+,-) as fans around its centre, cut where a refined child is
// walked on its own. Form supplies the view test, the flavour and what beginning a fan and
// emitting a vertex mean.
template <typename Core, typename Form>
void WalkNode(int i, int j, int s, NodeValue a, NodeValue b, NodeValue c, NodeValue d)
{
    const auto& m = Core::state.map;
    const int h = s / 2;
    const int q = s / 4;

    // The diagonal pair that the roughness of this node was measured on.
    const bool odd = ((i + j) / s) % 2 == 1;
    // The centre comes first because the view test in enter needs its blended height. A node that
    // fails the test is dropped with its entire subtree, before any edge is computed or any child
    // looked at.
    NodeValue Y;
    Y.h = odd ? Core::centre_height(i, j, a.h, c.h) : Core::centre_height(i, j, b.h, d.h);
    Y.f = 0.0f;
    if constexpr (Form::fog)
        Y.f = odd ? Core::centre_fog(i, j, a.f, c.f) : Core::centre_fog(i, j, b.f, d.f);
    if (!Form::enter(i, j, s, Y.h))
        return;

    // J, K, L and M are the midpoints of the +x, +z-index, -x and -z-index edges. An absent
    // midpoint means that a node on one side of the edge is not refined. Both sides then leave the
    // vertex out and share the same straight edge, which keeps the surface free of cracks.
    NodeValue J{Core::edge_height_x(i + h, j, h, d.h, a.h), 0.0f};
    NodeValue K{Core::edge_height_z(i, j + h, h, a.h, b.h), 0.0f};
    NodeValue L{Core::edge_height_x(i - h, j, h, b.h, c.h), 0.0f};
    NodeValue M{Core::edge_height_z(i, j - h, h, c.h, d.h), 0.0f};
    if constexpr (Form::fog)
    {
        J.f = Core::edge_fog_x(i + h, j, h, d.f, a.f);
        K.f = Core::edge_fog_z(i, j + h, h, a.f, b.f);
        L.f = Core::edge_fog_x(i - h, j, h, b.f, c.f);
        M.f = Core::edge_fog_z(i, j - h, h, c.f, d.f);
    }

    // A child is walked when its centre byte, set by refine_node, is not zero. Nodes of size 2
    // have q = 0 and no children; testing them would read the node's own byte and recurse without
    // end.
    bool c1 = false, c2 = false, c3 = false, c4 = false;
    if (q > 0)
    {
        c1 = m.d2[i + q][j + q] != 0;
        c2 = m.d2[i - q][j + q] != 0;
        c3 = m.d2[i - q][j - q] != 0;
        c4 = m.d2[i + q][j - q] != 0;
    }
    int flavour = kWalkDraw;
    if (!Form::classify(s, a, b, c, d, Y, J, K, L, M, c1, c2, c3, c4, flavour))
        return;

    // A refined child needs both edge midpoints as corners even if the node across the edge is
    // coarse. The average of the edge's ends then lies exactly on the straight edge the coarse
    // side draws, so adding the vertex opens no gap.
    auto fix = [](NodeValue& v, const NodeValue& p, const NodeValue& r) {
        if (Absent(v.h))
        {
            v.h = (p.h + r.h) * 0.5f;
            v.f = (p.f + r.f) * 0.5f;
        }
    };

    // Quadrant (+,+).
    if (c1)
    {
        fix(J, a, d);
        fix(K, a, b);
        Form::child(i + q, j + q, h, a, K, Y, J);
    }
    else
    {
        // The rim is walked from J over a, K, b, L, c, M and d around the centre Y. With no
        // refined children and all midpoints present, the fan has ten vertices and eight
        // triangles. With all midpoints absent it shrinks to Y, a, b, c, d, a with four triangles.
        Form::begin(flavour);
        Form::vertex(flavour, i, Y, j);
        // If the last quadrant is walked as a child, this fan has to begin exactly at J, the
        // corner where that child ends. The fix also prepares J for the child call at the end of
        // the walk, which does not repair it itself.
        if (c4)
        {
            fix(J, a, d);
            Form::vertex(flavour, i + h, J, j);
        }
        else if (!Absent(J.h))
            Form::vertex(flavour, i + h, J, j);
        Form::vertex(flavour, i + h, a, j + h);
    }

    // Quadrant (-,+).
    if (c2)
    {
        // The previous quadrant belongs to a fan that is still open, and K is its last vertex. If
        // that quadrant was a child, K has already been repaired for it and there is no fan to
        // close.
        if (!c1)
        {
            fix(K, a, b);
            Form::vertex(flavour, i, K, j + h);
        }
        fix(L, b, c);
        Form::child(i - q, j + q, h, K, b, L, Y);
    }
    else
    {
        // After a child quadrant a new fan has to be started, again from the centre, with the
        // shared midpoint as its first rim vertex. If the previous quadrant was drawn here, its
        // fan simply continues, with K added if both sides use it.
        if (c1)
        {
            Form::begin(flavour);
            Form::vertex(flavour, i, Y, j);
            Form::vertex(flavour, i, K, j + h);
        }
        else if (!Absent(K.h))
            Form::vertex(flavour, i, K, j + h);
        Form::vertex(flavour, i - h, b, j + h);
    }

    // Quadrant (-,-).
    if (c3)
    {
        if (!c2)
        {
            fix(L, b, c);
            Form::vertex(flavour, i - h, L, j);
        }
        fix(M, c, d);
        Form::child(i - q, j - q, h, Y, L, c, M);
    }
    else
    {
        if (c2)
        {
            Form::begin(flavour);
            Form::vertex(flavour, i, Y, j);
            Form::vertex(flavour, i - h, L, j);
        }
        else if (!Absent(L.h))
            Form::vertex(flavour, i - h, L, j);
        Form::vertex(flavour, i - h, c, j - h);
    }

    // Quadrant (+,-), which also closes the last fan.
    if (c4)
    {
        if (!c3)
        {
            fix(M, c, d);
            Form::vertex(flavour, i, M, j - h);
        }
        Form::child(i + q, j - q, h, J, Y, M, d);
    }
    else
    {
        if (c3)
        {
            Form::begin(flavour);
            Form::vertex(flavour, i, Y, j);
            Form::vertex(flavour, i, M, j - h);
        }
        else if (!Absent(M.h))
            Form::vertex(flavour, i, M, j - h);
        Form::vertex(flavour, i + h, d, j - h);
        // Closes the ring on the vertex it began with: J, if the first quadrant is a child or the
        // midpoint is in use, and otherwise the corner a. Ending on the wrong one would leave out
        // or overlap a triangle of the first quadrant.
        if (c1 || !Absent(J.h))
            Form::vertex(flavour, i + h, J, j);
        else
            Form::vertex(flavour, i + h, a, j + h);
    }
}

// The terrain forms: the node view test with the level's deviation, then the notify callback.
template <typename Core, bool Notify>
bool EnterTerrainNode(int i, int j, int s, float y)
{
    const auto& st = Core::state;
    if (!Core::node_visible(i, j, s, y, static_cast<float>(st.map.deviation[s])))
        return false;
    if constexpr (Notify)
        if (node_notify_callback notify = st.current_callbacks.notify)
            notify(i, j, s);
    return true;
}

template <typename Core>
struct TerrainFormBase
{
    static bool classify(int, const NodeValue&, const NodeValue&, const NodeValue&,
                         const NodeValue&, const NodeValue&, const NodeValue&, const NodeValue&,
                         const NodeValue&, const NodeValue&, bool&, bool&, bool&, bool&, int&)
    {
        return true;
    }
};

template <typename Core>
struct CallbackForm : TerrainFormBase<Core>
{
    static constexpr bool fog = false;
    static bool enter(int i, int j, int s, float y) { return EnterTerrainNode<Core, true>(i, j, s, y); }
    static void begin(int) { Core::state.current_callbacks.begin_fan(); }
    static void vertex(int, int i, const NodeValue& v, int j)
    {
        Core::state.current_callbacks.fan_vertex(static_cast<float>(i), v.h, static_cast<float>(j));
    }
    static void child(int i, int j, int s, const NodeValue& a, const NodeValue& b,
                      const NodeValue& c, const NodeValue& d)
    {
        WalkNode<Core, CallbackForm>(i, j, s, a, b, c, d);
    }
};

template <typename Core>
struct GLForm : TerrainFormBase<Core>
{
    static constexpr bool fog = false;
    static bool enter(int i, int j, int s, float y) { return EnterTerrainNode<Core, false>(i, j, s, y); }
    static void begin(int) { miniOGL::begin_fan(); }
    static void vertex(int, int i, const NodeValue& v, int j)
    {
        miniOGL::fan_vertex(static_cast<float>(i), v.h, static_cast<float>(j));
    }
    static void child(int i, int j, int s, const NodeValue& a, const NodeValue& b,
                      const NodeValue& c, const NodeValue& d)
    {
        WalkNode<Core, GLForm>(i, j, s, a, b, c, d);
    }
};

template <typename Core>
struct FogForm : TerrainFormBase<Core>
{
    static constexpr bool fog = true;
    static bool enter(int i, int j, int s, float y) { return EnterTerrainNode<Core, true>(i, j, s, y); }
    static void begin(int)
    {
        // The collector has to forget the previous fan here. Otherwise the centre of the new fan
        // would be joined with two vertices of the old one and produce a false prism.
        Core::state.fog_fan.count = 0;
        Core::state.current_callbacks.begin_fan();
    }
    static void vertex(int, int i, const NodeValue& v, int j) { Core::fog_fan_vertex(i, v.h, v.f, j); }
    static void child(int i, int j, int s, const NodeValue& a, const NodeValue& b,
                      const NodeValue& c, const NodeValue& d)
    {
        WalkNode<Core, FogForm>(i, j, s, a, b, c, d);
    }
};

template <typename Core>
struct GLFogForm : TerrainFormBase<Core>
{
    static constexpr bool fog = true;
    static bool enter(int i, int j, int s, float y) { return EnterTerrainNode<Core, false>(i, j, s, y); }
    static void begin(int)
    {
        Core::state.fog_fan.count = 0;
        miniOGL::begin_fan();
    }
    static void vertex(int, int i, const NodeValue& v, int j) { Core::gl_fog_fan_vertex(i, v.h, v.f, j); }
    static void child(int i, int j, int s, const NodeValue& a, const NodeValue& b,
                      const NodeValue& c, const NodeValue& d)
    {
        WalkNode<Core, GLFogForm>(i, j, s, a, b, c, d);
    }
};

// The sea surface: nodes tested as flat at the sea level, then one flavour per node.
template <typename Core>
struct SeaForm
{
    static constexpr bool fog = false;
    static bool enter(int i, int j, int s, float)
    {
        const auto& st = Core::state;
        if (!Core::node_visible(i, j, s, st.sea_level, 0.0f))
            return false;
        if (node_notify_callback notify = st.current_callbacks.notify)
            notify(i, j, s);
        return true;
    }
    static bool classify(int s, const NodeValue& a, const NodeValue& b, const NodeValue& c,
                         const NodeValue& d, const NodeValue& Y, const NodeValue& J,
                         const NodeValue& K, const NodeValue& L, const NodeValue& M, bool& c1,
                         bool& c2, bool& c3, bool& c4, int& flavour)
    {
        const auto& st = Core::state;
        const float sea = st.sea_level;
        const float deviation = static_cast<float>(st.map.deviation[s]);
        // The deviation is the worst of the whole level, so this test may miss a drowned node but
        // does not mistake another one. With the sea at 100, a centre of 90 and a deviation of 5,
        // nothing rises above 95. Clearing the child flags, which are passed by reference, stops
        // the walk from going deeper below a flat surface.
        if (Y.h + deviation < sea)
        {
            // The node's box lies wholly under water: one flat fan over it.
            c1 = c2 = c3 = c4 = false;
            flavour = kWalkDraw;
            return true;
        }
        // Even the lowest post that the level allows lies above the sea, so neither this node nor
        // its children have any water to draw.
        if (Y.h - deviation > sea)
            return false;
        const float corners[5] = {a.h, b.h, c.h, d.h, Y.h};
        const float edges[4] = {J.h, K.h, L.h, M.h};
        bool below = true, above = true;
        // When the box reaches across the sea level, the vertices that are really drawn decide.
        // Absent midpoints are not drawn and so have no say. All below gives flat fans, all above
        // leaves just the children to look at, and a mixture, or a vertex exactly at sea level,
        // goes through clipping.
        for (float v : corners)
        {
            below = below && v < sea;
            above = above && v > sea;
        }
        for (float v : edges)
        {
            below = below && (Absent(v) || v < sea);
            above = above && (Absent(v) || v > sea);
        }
        flavour = below ? kWalkDraw : (above ? kWalkSkip : kWalkClipped);
        return true;
    }
    static void begin(int flavour)
    {
        if (flavour == kWalkDraw)
            Core::state.current_callbacks.begin_fan();
        else if (flavour == kWalkClipped)
            Core::state.sea_fan.count = 0;
    }
    static void vertex(int flavour, int i, const NodeValue& v, int j)
    {
        if (flavour == kWalkDraw)
            Core::state.current_callbacks.fan_vertex(static_cast<float>(i), Core::state.sea_level,
                                                     static_cast<float>(j));
        else if (flavour == kWalkClipped)
            Core::sea_fan_vertex(i, v.h, j);
    }
    static void child(int i, int j, int s, const NodeValue& a, const NodeValue& b,
                      const NodeValue& c, const NodeValue& d)
    {
        Core::emit_sea_node(i, j, s, a.h, b.h, c.h, d.h);
    }
};
} // namespace

// Phase 1 refines, phase 2 emits terrain, phase 3 emits the sea and phase 0 does all of this and
// draws the fog. Phases 2 and 3 use the refinement bytes of the last phase 0 or 1, so refining
// comes first. With adjoining maps, phase 1 should be run on all of them before any is emitted,
// since edges read the neighbours' bytes.
template <typename Height>
void mini_core<Height>::draw_landscape(float res, float ex, float ey, float ez, float fx,
                                       float fy, float fz, float dx, float dy, float dz, float ux,
                                       float uy, float uz, float fovy, float aspect,
                                       float near_distance, float far_distance,
                                       begin_fan_callback begin_fan, fan_vertex_callback fan_vertex,
                                       node_notify_callback notify, prism_callback prism, int phase)
{
    map_state& m = state.map;
    view_state& v = state.view;
    if (m.size == 0)
        report_error(kSource, __LINE__);
    // A camera value that is not a number would pass every test below and cull or refine at
    // random: such a view is refused like any other invalid one.
    const float values[] = {res, ex, ey, ez, fx, fy, fz, dx, dy, dz, ux, uy, uz,
                            fovy, aspect, near_distance, far_distance};
    bool finite = true;
    for (float value : values)
        finite = finite && Finite(value);
    if (!finite || !(fovy < 180.0f) || !(aspect > 0.0f) || !(near_distance >= 0.0f) ||
        !(far_distance > near_distance))
        report_error(kSource, __LINE__);
    if (phase < 0 || phase > 3)
        return;
    const float direction[3] = {dx, dy, dz};
    const float length = Length(direction);
    if (!(length > 0.0f && Finite(length)))
        report_error(kSource, __LINE__);

    // View state.
    setup_view_direction(ex, ey, ez, dx, dy, dz, near_distance, far_distance);
    v.res_root = res > 1.0f ? std::sqrt(res) : 1.0f;
    v.view_focus[0] = fx - m.origin_x;
    v.view_focus[1] = fy - m.origin_y;
    v.view_focus[2] = fz - m.origin_z;
    v.view_ortho = fovy < 0.0f;
    // A fovy of 0 switches culling off but still refines by distance like a perspective view,
    // because view_ortho is set for negative values alone.
    v.view_culling = fovy != 0.0f;

    if (fovy >= 0.0f)
    {
        float g = local_height(v.view_focus[0], v.view_focus[2]);
        if (g == mini_no_value)
            g = 0.0f;
        float h = std::fabs(v.view_focus[1] - g);
        if (state.lod.ground_safety > 0.0f)
        {
            h -= m.spacing_mean * state.lod.min_resolution * state.lod.ground_safety;
            if (!(h > 0.0f))
                h = 0.0f;
        }
        // The squared height is stored once for the whole pass, since refine_node adds it to the
        // horizontal distance of each node. It is taken over the ground below the focus, so a
        // camera low over a high plateau still gets fine nodes around it.
        v.focus_height2 = h * h;
    }

    if (v.view_culling)
    {
        float up[3] = {ux, uy, uz};
        float side[3];
        Cross(up, v.view_dir, side);
        float planeFovy = fovy;
        float planeAspect = aspect;
        if (!(Length(side) > 0.0f))
        {
            // The up vector is zero or along the direction (a camera looking straight down with
            // the world's up): the view's roll is unknown. Any perpendicular up, with a square
            // view volume whose half size is the half diagonal of the given one, holds the view
            // for every roll.
            up[0] = 0.0f;
            up[1] = 0.0f;
            up[2] = 0.0f;
            if (std::fabs(v.view_dir[1]) < 0.9f)
                up[1] = 1.0f;
            else
                up[2] = -1.0f;
            // The half diagonal of a view with half height 1 and half width aspect is the root of
            // 1 + aspect squared. For a square view of 90 degrees the tangent 1 grows to 1.414,
            // which gives an angle of about 109.5 degrees. The angle is widened through its
            // tangent because lengths, not angles, scale with the factor.
            const double widen = std::sqrt(1.0 + static_cast<double>(aspect) * aspect);
            if (fovy > 0.0f)
                planeFovy = static_cast<float>(
                    2.0 * std::atan(std::tan(fovy * 0.5 * kDegree) * widen) / kDegree);
            else
                planeFovy = static_cast<float>(fovy * widen);
            planeAspect = 1.0f;
        }
        if (!setup_view_planes(up[0], up[1], up[2], planeFovy, planeAspect))
            report_error(kSource, __LINE__);
    }

    const int size = m.size;
    const int c = (size - 1) / 2;

    // Refinement.
    if (phase == 0 || phase == 1)
    {
        // A 0 in entry 0 is the marker left by update_map when it computed the top level alone.
        // Culling and the sea walk need the lower levels, so they are filled now, and the fog
        // thickness is added again because the fill starts from the plain heights. Filling
        // replaces the marker, so later draws do not repeat the work.
        if ((v.view_culling || state.sea_level != mini_no_value) && m.deviation[0] == 0)
        {
            compute_deviation(1, c, 1);
            if (m.fog)
                raise_deviation(m.fog_scale * 255.0f + m.fog_offset, 1, c);
        }
        refine_node(c, c, size - 1);
    }

    const bool withCallbacks = begin_fan && fan_vertex;
    // These are the four corner posts of the map in the order WalkNode expects: (+,+), (-,+),
    // (-,-), (+,-). Corners of the whole map are not blended, as no larger node contains them.
    const float a = static_cast<float>(m.heights[size - 1][size - 1]);
    const float b = static_cast<float>(m.heights[0][size - 1]);
    const float cc = static_cast<float>(m.heights[0][0]);
    const float d = static_cast<float>(m.heights[size - 1][0]);

    // Terrain emission.
    if (phase == 0 || phase == 2)
    {
        if (withCallbacks)
        {
            state.current_callbacks.begin_fan = begin_fan;
            state.current_callbacks.fan_vertex = fan_vertex;
            state.current_callbacks.notify = notify;
            state.current_callbacks.prism = prism;
            if (m.fog)
                emit_node_fog(c, c, size - 1, a, b, cc, d, m.fog[size - 1][size - 1],
                              m.fog[0][size - 1], m.fog[0][0], m.fog[size - 1][0]);
            else
                emit_node(c, c, size - 1, a, b, cc, d);
        }
        else
        {
            miniOGL::begin_gl_state();
            try
            {
                if (std::is_same<Height, float>::value)
                    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
                miniOGL::bind_texture(m.texture, m.texture_width, m.texture_height, size,
                                      m.texture_mipmaps);
                // Vertices are sent as (i, height, j) and the matrices turn them into world
                // coordinates; the one given last is applied first. The index is centred, scaled
                // with z mirrored, and moved to the origin. On a map of size 5, post (4, 0) lands
                // two spacings towards +x and +z, which agrees with emit_fog_prism.
                miniOGL::push_matrix();
                miniOGL::translate_matrix(m.origin_x, m.origin_y, m.origin_z);
                miniOGL::scale_matrix(m.spacing_x, m.scale, -m.spacing_z);
                const float centre = static_cast<float>(c);
                miniOGL::translate_matrix(-centre, 0.0f, -centre);
                miniOGL::begin_fans();
                if (m.fog)
                    emit_node_gl_fog(c, c, size - 1, a, b, cc, d, m.fog[size - 1][size - 1],
                                     m.fog[0][size - 1], m.fog[0][0], m.fog[size - 1][0]);
                else
                    emit_node_gl(c, c, size - 1, a, b, cc, d);
                miniOGL::end_fans();
                miniOGL::pop_matrix();
                miniOGL::bind_texture(0, 0, 0, 0, 0);
            }
            catch (...)
            {
                // A failed pass still puts the scene graph's state back.
                miniOGL::end_fans();
                miniOGL::pop_matrix();
                miniOGL::bind_texture(0, 0, 0, 0, 0);
                miniOGL::end_gl_state();
                throw;
            }
            miniOGL::end_gl_state();
        }
    }

    // Sea surface.
    if ((phase == 0 || phase == 3) && withCallbacks && state.sea_level != mini_no_value)
    {
        state.current_callbacks.begin_fan = begin_fan;
        state.current_callbacks.fan_vertex = fan_vertex;
        state.current_callbacks.notify = notify;
        emit_sea_node(c, c, size - 1, a, b, cc, d);
    }

    // The prisms gathered by the terrain walk are drawn last and removed from the cache. The eye
    // is passed in world coordinates and overwrites the map-relative one that the walks used.
    // After phase 2 alone the prisms stay in the cache until a draw_fog_prisms call with a null
    // pointer takes them.
    if (phase == 0)
        draw_fog_prisms(ex, ey, ez, v.view_dir[0], v.view_dir[1], v.view_dir[2], near_distance,
                        far_distance, m.fog_emission, m.fog_red, m.fog_green, m.fog_blue, nullptr, 0);
}

template <typename Height>
void mini_core<Height>::refine_node(int i, int j, int s)
{
    const map_state& m = state.map;
    const view_state& v = state.view;
    const lod_parameters& lod = state.lod;
    const int c = (m.size - 1) / 2;
    for (;;)
    {
        const int h = s / 2;
        const int q = s / 4;
        // The roughness of the node widens its reach, but the factor is kept at 1 or more, so flat
        // nodes are still refined near the focus according to min_resolution.
        const float d = std::fmax(d2_value(i, j, s) * v.res_root, 1.0f);
        float e;
        if (!v.view_ortho)
        {
            const float dx = static_cast<float>(i - c) * m.spacing_x - v.view_focus[0];
            const float dz = static_cast<float>(c - j) * m.spacing_z - v.view_focus[2];
            const float w = static_cast<float>(s) * lod.min_resolution * m.spacing_mean * d;
            // e is the squared distance to the focus over the node's squared reach, and the node
            // is refined while it is below 1. In a parallel view distance has no effect on size on
            // screen, so the map's extent takes its place and nodes of a level differ by their
            // roughness alone.
            e = (dx * dx + dz * dz + v.focus_height2) / (w * w);
        }
        else
        {
            const float extent = static_cast<float>(m.size - 1);
            const float w = static_cast<float>(s) * lod.min_resolution * d;
            e = extent * extent / (w * w);
        }
        // Written so that a measure that is not a number counts as not refined.
        if (!(e < 1.0f))
        {
            // The subtree has to be cleared along with the node, because bytes from an earlier
            // view may still stand there and clear_refinement relies on there being nothing below
            // a 0.
            clear_refinement(i, j, h);
            return;
        }
        // The byte is the blend weight of the node's vertices as well as its refined flag. It
        // falls from 255 at e = 0.25 to 170 at 0.5 and to 1 just below 1, so new vertices start
        // near the straight average and move smoothly to their true height. A refined node does
        // not get 0, which would mean not refined.
        m.d2[i][j] = static_cast<unsigned char>(
            e <= 0.25f ? 255 : 340 - static_cast<int>(std::floor(340.0f * e)));
        if (q == 0)
            return;
        // Three children are handled by recursion and the fourth by the loop, which saves a call
        // per node. The node's own byte is written before its children's, so a nonzero byte has
        // nonzero bytes all the way up to the root.
        refine_node(i + q, j + q, h);
        refine_node(i - q, j + q, h);
        refine_node(i - q, j - q, h);
        i += q;
        j -= q;
        s = h;
    }
}

template <typename Height>
void mini_core<Height>::clear_refinement(int i, int j, int h)
{
    unsigned char** d2 = state.map.d2;
    for (;;)
    {
        // A node at 0 has no refined descendants, as refine_node reaches children through a
        // refined parent and clears whole subtrees. That allows the walk to stop here, so its cost
        // depends on what was refined and not on the size of the map.
        if (d2[i][j] == 0)
            return;
        d2[i][j] = 0;
        const int q = h / 2;
        if (q == 0)
            return;
        clear_refinement(i + q, j + q, q);
        clear_refinement(i - q, j + q, q);
        clear_refinement(i - q, j - q, q);
        i += q;
        j -= q;
        h = q;
    }
}

// Tests a node's box, s / 2 cells to each side and k height units up and down around y, against
// the view volume. The test is cautious: false means the box is certainly beyond one limit, while
// true may include boxes that just miss the volume. It relies on the extents prepared by the two
// setup methods.
template <typename Height>
bool mini_core<Height>::node_visible(int i, int j, int s, float y, float k)
{
    const map_state& m = state.map;
    const view_state& v = state.view;
    if (!v.view_culling)
        return true;
    const int depth = state.lod.cull_depth;
    // Just the topmost cull_depth levels are tested, since small nodes cost more to test than to
    // draw. For size 129 and depth 3 the limit is 16, so nodes of 128, 64 and 32 are tested. A
    // depth of 0 tests none. Depths of 31 and more would shift too far for an int and give a limit
    // of 0, which tests all.
    const int limit = depth >= 31 ? 0 : (m.size >> depth);
    if (!(s > limit))
        return true;
    const int c = (m.size - 1) / 2;
    const float p[3] = {static_cast<float>(i - c) * m.spacing_x - v.view_eye[0],
                        y * m.scale - v.view_eye[1],
                        static_cast<float>(c - j) * m.spacing_z - v.view_eye[2]};
    const float r = static_cast<float>(s / 2);
    const float a = Dot(v.view_dir, p);
    const float e = r * v.dir_extent_xz + k * v.dir_extent_y;
    if (a < v.view_near - e || a > v.view_far + e)
        return false;
    if (!v.view_ortho)
    {
        for (const view_axis& plane : v.side_plane)
            if (Dot(plane.n, p) > r * plane.extent_xz + k * plane.extent_y)
                return false;
        return true;
    }
    if (std::fabs(static_cast<double>(Dot(v.ortho_side.n, p))) >
        r * v.ortho_side.extent_xz + k * v.ortho_side.extent_y + v.ortho_half_width)
        return false;
    if (std::fabs(static_cast<double>(Dot(v.ortho_up.n, p))) >
        r * v.ortho_up.extent_xz + k * v.ortho_up.extent_y + v.ortho_half_height)
        return false;
    return true;
}

template <typename Height>
void mini_core<Height>::emit_node(int i, int j, int s, float a, float b, float c, float d)
{
    WalkNode<mini_core, CallbackForm<mini_core>>(i, j, s, {a, 0.0f}, {b, 0.0f}, {c, 0.0f}, {d, 0.0f});
}

template <typename Height>
void mini_core<Height>::emit_node_gl(int i, int j, int s, float a, float b, float c, float d)
{
    WalkNode<mini_core, GLForm<mini_core>>(i, j, s, {a, 0.0f}, {b, 0.0f}, {c, 0.0f}, {d, 0.0f});
}

template <typename Height>
void mini_core<Height>::emit_node_fog(int i, int j, int s, float a, float b, float c, float d,
                                      float fa, float fb, float fc, float fd)
{
    WalkNode<mini_core, FogForm<mini_core>>(i, j, s, {a, fa}, {b, fb}, {c, fc}, {d, fd});
}

template <typename Height>
void mini_core<Height>::emit_node_gl_fog(int i, int j, int s, float a, float b, float c, float d,
                                         float fa, float fb, float fc, float fd)
{
    WalkNode<mini_core, GLFogForm<mini_core>>(i, j, s, {a, fa}, {b, fb}, {c, fc}, {d, fd});
}

template <typename Height>
float mini_core<Height>::centre_height(int i, int j, float p, float r)
{
    const map_state& m = state.map;
    return Blend(m.d2[i][j], static_cast<float>(m.heights[i][j]), p, r);
}

template <typename Height>
float mini_core<Height>::centre_fog(int i, int j, float p, float r)
{
    const map_state& m = state.map;
    return Blend(m.d2[i][j], static_cast<float>(m.fog[i][j]), p, r);
}

namespace
{
// The smaller refinement byte of the two nodes that share the midpoint (x, z) of an edge
// across x (along z when acrossZ).
template <typename Core>
int EdgeRefinement(int x, int z, int h, bool acrossZ)
{
    // Both nodes at an edge have to arrive at the same vertex height, so they use the smaller of
    // their two bytes. If one of them is not refined the result is 0, and the midpoint is left out
    // on both sides.
    const auto& m = Core::state.map;
    const int last = m.size - 1;
    int m1, m2;
    if (!acrossZ)
    {
        // On the map's border the other node belongs to an adjoining map, at the mirrored
        // position. For size 5, x = 0 and h = 2, neighbour 0 is asked for column 4 - 2 = 2 in the
        // same row. Neighbours 0 and 1 lie at low and high i, 2 and 3 at low and high j.
        m1 = x > 0 ? m.d2[x - h][z] : Core::neighbour_refinement(0, last - h, z, h);
        m2 = x < last ? m.d2[x + h][z] : Core::neighbour_refinement(1, h, z, h);
    }
    else
    {
        m1 = z > 0 ? m.d2[x][z - h] : Core::neighbour_refinement(2, x, last - h, h);
        m2 = z < last ? m.d2[x][z + h] : Core::neighbour_refinement(3, x, h, h);
    }
    return m1 < m2 ? m1 : m2;
}
} // namespace

template <typename Height>
float mini_core<Height>::edge_height_x(int x, int z, int h, float p, float r)
{
    // A weight of 0 is turned into mini_no_value, which WalkNode reads as a missing vertex. The
    // other edge functions follow the same rule, so height and fog of a midpoint are absent
    // together.
    const int w = EdgeRefinement<mini_core>(x, z, h, false);
    return w == 0 ? mini_no_value : Blend(w, static_cast<float>(state.map.heights[x][z]), p, r);
}

template <typename Height>
float mini_core<Height>::edge_height_z(int x, int z, int h, float p, float r)
{
    const int w = EdgeRefinement<mini_core>(x, z, h, true);
    return w == 0 ? mini_no_value : Blend(w, static_cast<float>(state.map.heights[x][z]), p, r);
}

template <typename Height>
float mini_core<Height>::edge_fog_x(int x, int z, int h, float p, float r)
{
    const int w = EdgeRefinement<mini_core>(x, z, h, false);
    return w == 0 ? mini_no_value : Blend(w, static_cast<float>(state.map.fog[x][z]), p, r);
}

template <typename Height>
float mini_core<Height>::edge_fog_z(int x, int z, int h, float p, float r)
{
    const int w = EdgeRefinement<mini_core>(x, z, h, true);
    return w == 0 ? mini_no_value : Blend(w, static_cast<float>(state.map.fog[x][z]), p, r);
}

// Gives the refinement byte of the node across a border, translated to the other map's grid. The
// answer 255 for a missing map leaves the decision to this map's own node, since the smaller byte
// is used. The neighbour's bytes are read as they are, so both maps must have been refined for the
// same view.
template <typename Height>
int mini_core<Height>::neighbour_refinement(int n, int i, int j, int h)
{
    const map_state& m = state.map;
    unsigned char** d2 = m.neighbour_d2[n];
    const int other = m.neighbour_size[n];
    // A size no map can have (every map has 2^n + 1 posts a side) is taken as no adjoining map
    // rather than read past its arrays.
    if (!d2 || other < 3 || ((other - 1) & (other - 2)) != 0)
        return 255;
    // A smaller neighbour has one post for every k of this map. For sizes 9 and 5, k is 2: a node
    // with h = 1 has no counterpart there, and 0 makes the edge leave its midpoint out. With h =
    // 2, column 6 becomes column 3. A larger neighbour is simply read at multiplied indices.
    if (other < m.size)
    {
        const int k = (m.size - 1) / (other - 1);
        if (k > h)
            return 0;
        return d2[i / k][j / k];
    }
    const int k = (other - 1) / (m.size - 1);
    return d2[i * k][j * k];
}

namespace
{
// Takes the next vertex of a fan: the first two are remembered, and every later one completes
// the fan triangle (first, previous, this), which goes to triangle before the vertex becomes
// the previous one.
template <typename Collector, typename Point, typename Triangle>
void NextFanVertex(Collector& fan, const Point& point, Triangle triangle)
{
    if (fan.count == 0)
    {
        fan.first = point;
        fan.count = 1;
        return;
    }
    if (fan.count == 1)
    {
        fan.previous = point;
        fan.count = 2;
        return;
    }
    // The first point stays for the whole fan, so points 1, 2, 3, 4 give the triangles (1, 2, 3)
    // and (1, 3, 4). The count remains at 2 until the owner of the collector sets it to 0 for a
    // new fan.
    triangle(fan.first, fan.previous, point);
    fan.previous = point;
}

// The fog forms' collector: every fan triangle with fog becomes a fog prism.
template <typename Core>
void CollectFogVertex(int i, float y, float fog, int j)
{
    typedef typename Core::fan_point Point;
    const Point point{static_cast<float>(i), y, fog, static_cast<float>(j)};
    NextFanVertex(Core::state.fog_fan, point, [](const Point& a, const Point& b, const Point& c) {
        // Fog on one corner is enough, as the prism then tapers to nothing at the others. A
        // triangle without any fog is left out, for its prism would have no volume.
        if (a.fog > 0.0f || b.fog > 0.0f || c.fog > 0.0f)
            Core::emit_fog_prism(static_cast<int>(a.x), a.y, a.fog, static_cast<int>(a.z),
                                 static_cast<int>(b.x), b.y, b.fog, static_cast<int>(b.z),
                                 static_cast<int>(c.x), c.y, c.fog, static_cast<int>(c.z));
    });
}
} // namespace

template <typename Height>
void mini_core<Height>::fog_fan_vertex(int i, float y, float fog, int j)
{
    state.current_callbacks.fan_vertex(static_cast<float>(i), y, static_cast<float>(j));
    CollectFogVertex<mini_core>(i, y, fog, j);
}

template <typename Height>
void mini_core<Height>::gl_fog_fan_vertex(int i, float y, float fog, int j)
{
    // Without a texture the terrain itself is not drawn in this form, but the triangles are still
    // collected, so the fog prisms are the same either way.
    if (state.map.texture != 0)
        miniOGL::fan_vertex(static_cast<float>(i), y, static_cast<float>(j));
    CollectFogVertex<mini_core>(i, y, fog, j);
}

// Sends the cached prisms to the prism callback in the format emit_fog_prism uses, three calls of
// four floats each. The cache is not emptied, so the prisms can be replayed again or drawn
// afterwards.
template <typename Height>
void mini_core<Height>::replay_prisms()
{
    prism_callback prism = state.current_callbacks.prism;
    if (!prism)
        return;
    const prism_cache& cache = state.prisms;
    for (int n = 0; n < cache.count; n++)
    {
        const float* p = cache.prisms + 12 * static_cast<size_t>(n);
        for (int k = 0; k < 3; k++)
            prism(p[4 * k], p[4 * k + 1], p[4 * k + 2], p[4 * k + 3]);
    }
}

template <typename Height>
void mini_core<Height>::emit_sea_node(int i, int j, int s, float a, float b, float c, float d)
{
    WalkNode<mini_core, SeaForm<mini_core>>(i, j, s, {a, 0.0f}, {b, 0.0f}, {c, 0.0f}, {d, 0.0f});
}

template <typename Height>
void mini_core<Height>::sea_fan_vertex(int i, float y, int j)
{
    const fan_point point{static_cast<float>(i), y, 0.0f, static_cast<float>(j)};
    NextFanVertex(state.sea_fan, point, [](const fan_point& a, const fan_point& b, const fan_point& c) {
        clip_triangle_to_sea(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z);
    });
}

template <typename Height>
void mini_core<Height>::clip_triangle_to_sea(float x1, float y1, float z1, float x2, float y2,
                                             float z2, float x3, float y3, float z3)
{
    const float sea = state.sea_level;
    // Each corner below the sea sets one bit. The codes pair up as opposites: 1 and 6 both single
    // out corner 1, the first as the lone corner below and the second as the lone one above. The
    // calls rotate the corners so that the lone one comes first, which keeps the winding of the
    // triangle.
    const int code = (y1 < sea ? 1 : 0) + (y2 < sea ? 2 : 0) + (y3 < sea ? 4 : 0);
    const callbacks& cb = state.current_callbacks;
    switch (code)
    {
    case 0:
        return;
    case 7:
        cb.begin_fan();
        cb.fan_vertex(x1, sea, z1);
        cb.fan_vertex(x2, sea, z2);
        cb.fan_vertex(x3, sea, z3);
        return;
    case 1:
    case 6:
        emit_sea_part(x1, y1, z1, x2, y2, z2, x3, y3, z3);
        return;
    case 2:
    case 5:
        emit_sea_part(x2, y2, z2, x3, y3, z3, x1, y1, z1);
        return;
    default:   // 3 and 4
        emit_sea_part(x3, y3, z3, x1, y1, z1, x2, y2, z2);
        return;
    }
}

template <typename Height>
void mini_core<Height>::emit_sea_part(float x1, float y1, float z1, float x2, float y2, float z2,
                                      float x3, float y3, float z3)
{
    const float sea = state.sea_level;
    const callbacks& cb = state.current_callbacks;
    // t2 and t3 tell how far along its two edges the lone corner's height reaches the sea. With y1
    // = 90, y2 = 110 and the sea at 95, t2 is 0.25. The divisors are not zero, because corner 1 is
    // on the other side of the sea level from corners 2 and 3.
    const float t2 = (y1 - sea) / (y1 - y2);
    const float t3 = (y1 - sea) / (y1 - y3);
    const float px2 = x1 * (1.0f - t2) + x2 * t2;
    const float pz2 = z1 * (1.0f - t2) + z2 * t2;
    const float px3 = x1 * (1.0f - t3) + x3 * t3;
    const float pz3 = z1 * (1.0f - t3) + z3 * t3;
    cb.begin_fan();
    // If the lone corner is under water, the wet part is the small triangle at that corner. If it
    // stands out, the wet part is the four-sided rest, listed from px3 over px2 to corners 2 and
    // 3, so that it turns the same way as the original triangle.
    if (y1 < sea)
    {
        cb.fan_vertex(x1, sea, z1);
        cb.fan_vertex(px2, sea, pz2);
        cb.fan_vertex(px3, sea, pz3);
    }
    else
    {
        cb.fan_vertex(px3, sea, pz3);
        cb.fan_vertex(px2, sea, pz2);
        cb.fan_vertex(x2, sea, z2);
        cb.fan_vertex(x3, sea, z3);
    }
}

// The method bodies are in this source file, so the two instances have to be generated here for
// other sources to link against. Another height type would need a line here and its own
// HeightDifference and StoreHeight overloads and height traits.
template struct mini_core<short>;
template struct mini_core<float>;
