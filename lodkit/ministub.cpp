// One level-of-detail terrain as one object over the kit core.
#include "lodkit/ministub.h"

#include "lodkit/minierror.h"

#include <cmath>

namespace
{
// Passed with __LINE__ to report_error, so that a report names the place in the code it came from.
const char kSource[] = "ministub";

// The defaults taken when the min resolution given is below 1.
const float kDefaultMinResolution = 9.0f;
const float kDefaultGroundSafety = 0.1f;
const float kDefaultMaxD2 = 100.0f;
const float kDefaultSlopeDiscount = 0.25f;
const int kDefaultCullDepth = 8;
// Names a core variant for the generic operations of Run.
template <typename Core>
struct CoreTag
{
    typedef Core type;
};
} // namespace

// op is a generic lambda compiled for both cores, so its body has to be valid for either.
// Selection and op share one guard: when selecting fails, op does not run, and a result variable
// the caller captured keeps its preset value.
template <typename Op>
bool ministub::Run(Selection what, Op op)
{
    if (!valid())
        return false;
    if (variant == 0)
        return kit_guard([&] {
            Select<mini>(what);
            op(CoreTag<mini>());
        });
    return kit_guard([&] {
        Select<mini_float>(what);
        op(CoreTag<mini_float>());
    });
}

// Runs from the constructor bodies, after the initialisers have set the scales, fog values and
// level-of-detail members it reads. A failure leaves size at 0, which is what valid() tests.
template <typename Core, typename Image, typename Callback>
void ministub::Build(const Image* image, int* sizeInOut, float* spacingInOut, Callback elevation,
                     void* data, const unsigned char* fog_image, int fog_size,
                     unsigned char** const* neighbours, const int* sizes)
{
    // The members themselves are replaced, because Draw hands them to the core again for each
    // frame. All five change together: min_resolution 0 with max_d2 500 still ends with max_d2
    // 100.
    if (min_resolution < 1.0f)
    {
        min_resolution = kDefaultMinResolution;
        ground_safety = kDefaultGroundSafety;
        max_d2 = kDefaultMaxD2;
        slope_discount = kDefaultSlopeDiscount;
        cull_depth = kDefaultCullDepth;
    }
    typedef typename Core::height_type Height;
    const bool built = kit_guard([&] {
        Core::set_lod_parameters(min_resolution, max_d2, slope_discount, ground_safety, cull_depth);
        // The core leaves the new map current; it reads the sea level of whoever drew last.
        Core::state.sea_level = mini_no_value;
        unsigned char** d2Columns = nullptr;
        // The core takes size and spacing by address and may change both, so the members are
        // copied from them after the call, not before.
        Height** columns = Core::init_map(image, &d2Columns, sizeInOut, spacingInOut, scale,
                                          cell_aspect, elevation, data, 0);
        heights = columns;
        d2 = d2Columns;
        size = *sizeInOut;
        spacing = *spacingInOut;
        try
        {
            // Has to follow init_map, because the fog map is made for the map that call left
            // current.
            fog = Core::init_fog_map(fog_image, fog_size, fog_scale, fog_offset, 0.0f,
                                     fog_attenuation, 1.0f, 1.0f, 1.0f, 0);
        }
        catch (...)
        {
            // The current map is still the one just built, so release_map frees that one.
            // Rethrowing lets the guard turn the failure into built being false.
            Core::release_map();
            heights = nullptr;
            d2 = nullptr;
            size = 0;
            throw;
        }
    });
    if (!built)
    {
        // Covers a failure in either step. With size 0 the destructor's Run returns early, so a
        // map released above is not released again.
        heights = nullptr;
        d2 = nullptr;
        fog = nullptr;
        size = 0;
        return;
    }
    if (neighbours)
        for (int n = 0; n < 4; n++)
        {
            // The pointer alone is stored, so a neighbour's d2 columns must stay alive while this
            // terrain is still drawn. Without a sizes array the neighbour's size is recorded as 0.
            neighbour_d2[n] = neighbours[n];
            neighbour_size[n] = sizes ? sizes[n] : 0;
        }
}

// variant 0 and Build<mini> belong together: Run and draw_frame pick the core by variant, and
// Select casts heights back to that core's column type.
ministub::ministub(const short* image, int* size_, float* spacing_, float scale_,
                   float cell_aspect_, float origin_x_, float origin_y_, float origin_z_,
                   begin_fan_callback begin_fan_, fan_vertex_callback fan_vertex_,
                   node_notify_callback notify_, elevation_callback elevation, void* data,
                   const unsigned char* fog_image, int fog_size, float fog_scale_,
                   float fog_offset_, float fog_attenuation_, prism_callback prism_,
                   unsigned char** const* neighbour_d2_, const int* neighbour_size_,
                   float min_resolution_, float ground_safety_, float max_d2_,
                   float slope_discount_, int cull_depth_)
    : variant(0), scale(scale_), cell_aspect(cell_aspect_), origin_x(origin_x_),
      origin_y(origin_y_), origin_z(origin_z_), fog_scale(fog_scale_), fog_offset(fog_offset_),
      fog_attenuation(fog_attenuation_), begin_fan(begin_fan_), fan_vertex(fan_vertex_),
      notify(notify_), prism(prism_), min_resolution(min_resolution_),
      ground_safety(ground_safety_), max_d2(max_d2_), slope_discount(slope_discount_),
      cull_depth(cull_depth_)
{
    Build<mini>(image, size_, spacing_, elevation, data, fog_image, fog_size, neighbour_d2_,
                neighbour_size_);
}

// Same as the short constructor, with variant 1 paired with Build<mini_float>.
ministub::ministub(const float* image, int* size_, float* spacing_, float scale_,
                   float cell_aspect_, float origin_x_, float origin_y_, float origin_z_,
                   begin_fan_callback begin_fan_, fan_vertex_callback fan_vertex_,
                   node_notify_callback notify_, float_elevation_callback elevation, void* data,
                   const unsigned char* fog_image, int fog_size, float fog_scale_,
                   float fog_offset_, float fog_attenuation_, prism_callback prism_,
                   unsigned char** const* neighbour_d2_, const int* neighbour_size_,
                   float min_resolution_, float ground_safety_, float max_d2_,
                   float slope_discount_, int cull_depth_)
    : variant(1), scale(scale_), cell_aspect(cell_aspect_), origin_x(origin_x_),
      origin_y(origin_y_), origin_z(origin_z_), fog_scale(fog_scale_), fog_offset(fog_offset_),
      fog_attenuation(fog_attenuation_), begin_fan(begin_fan_), fan_vertex(fan_vertex_),
      notify(notify_), prism(prism_), min_resolution(min_resolution_),
      ground_safety(ground_safety_), max_d2(max_d2_), slope_discount(slope_discount_),
      cull_depth(cull_depth_)
{
    Build<mini_float>(image, size_, spacing_, elevation, data, fog_image, fog_size,
                      neighbour_d2_, neighbour_size_);
}

// Core must be the one variant names, since heights is an untyped pointer cast here to that core's
// columns. The four zeros after the scale are the texture arguments: this terrain has no texture.
template <typename Core>
void ministub::Select(Selection what)
{
    typedef typename Core::height_type Height;
    Height** columns = static_cast<Height**>(heights);
    // The relative scale is applied at selection, so the stored heights stay untouched. With scale
    // 0.5 and relative scale 0.5, a post of 100 units lies 25 above origin_y.
    const float effective = relative_scale * scale;
    switch (what)
    {
    // The one selection that passes the neighbours, the fog offset and the attenuation.
    case Selection::Draw:
        Core::select_map(columns, d2, size, spacing, effective, 0, 0, 0, 0, cell_aspect,
                         origin_x, origin_y, origin_z, neighbour_d2, neighbour_size, fog,
                         fog_scale, fog_offset, 0.0f, fog_attenuation, 1.0f, 1.0f, 1.0f);
        break;
    // Thickness queries need the fog map and its scale; the offset and attenuation stay 0.
    case Selection::Fog:
        Core::select_map(columns, d2, size, spacing, effective, 0, 0, 0, 0, cell_aspect,
                         origin_x, origin_y, origin_z, nullptr, nullptr, fog, fog_scale, 0.0f,
                         0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
        break;
    case Selection::Release:
        Core::select_map(columns, d2, size, spacing, effective, 0, 0, 0, 0, cell_aspect,
                         origin_x, origin_y, origin_z, nullptr, nullptr, fog, 0.0f, 0.0f, 0.0f,
                         0.0f, 1.0f, 1.0f, 1.0f);
        break;
    case Selection::Plain:
        Core::select_map(columns, d2, size, spacing, effective, 0, 0, 0, 0, cell_aspect,
                         origin_x, origin_y, origin_z, nullptr, nullptr, nullptr, 0.0f, 0.0f,
                         0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
        break;
    }
}

// Selecting first matters: release_map acts on the current map, which could belong to another
// terrain. On an empty terrain Run does nothing.
ministub::~ministub()
{
    Run(Selection::Release, [](auto core) { decltype(core)::type::release_map(); });
}

// Sets up the shared core state from this object's members, refreshes after edits and then draws,
// all under one guard. draw_frame has already checked that there is a map.
template <typename Core>
bool ministub::Draw(float resolution, float ex, float ey, float ez, float dx, float dy, float dz,
                    float ux, float uy, float uz, float fovy, float aspect, float near_distance,
                    float far_distance)
{
    // The level-of-detail focus follows the eye unless set_focus has fixed it. The view itself is
    // still taken from ex, ey, ez.
    const float fx = focus_set ? focus_x : ex;
    const float fy = focus_set ? focus_y : ey;
    const float fz = focus_set ? focus_z : ez;
    return kit_guard([&] {
        // These parameters belong to the core type and not to a map, so another terrain may have
        // changed them since the last frame.
        Core::set_lod_parameters(min_resolution, max_d2, slope_discount, ground_safety, cull_depth);
        Select<Core>(Selection::Draw);
        // The core measures the sea level from the map's origin height, like every height
        // it draws: the world height is taken relative to it.
        Core::set_sea_level(sea_level == mini_no_value ? mini_no_value : sea_level - origin_y);
        // Must come after Select, so that this terrain's map is refreshed, and before drawing. The
        // flag is cleared after update_map returns, so a failed refresh is tried again on the next
        // frame.
        if (modified)
        {
            Core::update_map(refresh_skip_levels, 0);
            modified = 0;
        }
        Core::draw_landscape(resolution, ex, ey, ez, fx, fy, fz, dx, dy, dz, ux, uy, uz, fovy,
                             aspect, near_distance, far_distance, begin_fan, fan_vertex, notify,
                             prism, 0);
    });
}

// Does not go through Run, because Draw makes its own selection and has its own guard.
bool ministub::draw_frame(float resolution, float ex, float ey, float ez, float dx, float dy,
                          float dz, float ux, float uy, float uz, float fovy, float aspect,
                          float near_distance, float far_distance)
{
    if (!valid())
        return false;
    if (variant == 0)
        return Draw<mini>(resolution, ex, ey, ez, dx, dy, dz, ux, uy, uz, fovy, aspect,
                          near_distance, far_distance);
    return Draw<mini_float>(resolution, ex, ey, ez, dx, dy, dz, ux, uy, uz, fovy, aspect,
                            near_distance, far_distance);
}

void ministub::set_focus(int set, float x, float y, float z)
{
    focus_set = set;
    focus_x = x;
    focus_y = y;
    focus_z = z;
}

// 0 is accepted and flattens the terrain. The map is not rebuilt, but HeightUnits then refuses to
// convert world heights.
bool ministub::set_vertical_scale(float relative)
{
    // Written so that a value that is not a number is refused too.
    const bool ok = kit_guard([&] {
        if (!(relative >= 0.0f && relative <= 1.0f))
            report_error(kSource, __LINE__);
    });
    // Assigned after the guard, so a refused value leaves the old scale in force.
    if (ok)
        relative_scale = relative;
    return ok;
}

// Stored as a world height; Draw subtracts origin_y when it passes the level on.
void ministub::set_sea_level(float world_height)
{
    sea_level = world_height;
}

void ministub::set_refresh_skip_levels(int skip_levels)
{
    refresh_skip_levels = skip_levels;
}

// result starts as mini_no_value and keeps it when Run fails, for instance on an empty terrain.
float ministub::height_at(int i, int j)
{
    float result = mini_no_value;
    Run(Selection::Plain, [&](auto core) { result = decltype(core)::type::post_height(i, j); });
    return result;
}

float ministub::surface_height(float x, float z)
{
    float result = mini_no_value;
    Run(Selection::Plain, [&](auto core) { result = decltype(core)::type::surface_height(x, z); });
    return result;
}

// Needs the Fog selection, since Plain passes no fog map to the core.
float ministub::fog_thickness(float x, float z)
{
    float result = 0.0f;
    Run(Selection::Fog, [&](auto core) { result = decltype(core)::type::fog_thickness(x, z); });
    return result;
}

// The core writes into a local array, so the caller may pass null for a component it does not
// want, and a failure yields the zero vector.
void ministub::surface_normal(float x, float z, float* nx, float* ny, float* nz)
{
    float n[3] = {0.0f, 0.0f, 0.0f};
    Run(Selection::Plain,
        [&](auto core) { decltype(core)::type::surface_normal(x, z, &n[0], &n[1], &n[2]); });
    if (nx)
        *nx = n[0];
    if (ny)
        *ny = n[1];
    if (nz)
        *nz = n[2];
}

// height is in height units and goes to the core unconverted. The edit just marks the map
// modified, so many edits between two frames cost one refresh in Draw.
bool ministub::set_post_height(int i, int j, float height)
{
    bool stored = false;
    Run(Selection::Plain,
        [&](auto core) { stored = decltype(core)::type::set_post_height(i, j, height) != 0; });
    if (stored)
        modified = 1;
    return stored;
}

bool ministub::set_height_at(float x, float z, float height)
{
    bool stored = false;
    Run(Selection::Plain,
        [&](auto core) { stored = decltype(core)::type::set_height_at(x, z, height) != 0; });
    if (stored)
        modified = 1;
    return stored;
}

// Inverts the scaling done in Select. With origin_y 10 and an effective scale of 0.25, world
// height 35 gives (35 - 10) / 0.25 = 100 units.
bool ministub::HeightUnits(float world_height, float* units) const
{
    const float effective = relative_scale * scale;
    // A flattened terrain has no height unit to convert into.
    if (!kit_guard([&] {
            if (effective == 0.0f)
                report_error(kSource, __LINE__);
        }))
        return false;
    *units = (world_height - origin_y) / effective;
    return true;
}

bool ministub::set_grid_height(int i, int j, float world_height)
{
    float units;
    // The order matters: valid() comes first so that an empty terrain returns false without a
    // fatal report, and units is read only after HeightUnits has set it.
    return valid() && HeightUnits(world_height, &units) && set_post_height(i, j, units);
}

bool ministub::set_world_height_at(float x, float z, float world_height)
{
    float units;
    // Same order as in set_grid_height.
    return valid() && HeightUnits(world_height, &units) && set_height_at(x, z, units);
}
