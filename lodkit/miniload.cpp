// The terrain kit's tile pager: level choice, loading, deliveries, expiry and the frame.
#include "lodkit/miniload.h"

#include "lodkit/minierror.h"
#include "lodkit/miniio.h"
#include "lodkit/pnmbase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
const char kSource[] = "miniload";
// Value of `resolution` at which there is no view to judge by; both level choosers then go for the
// finest level.
const float kNoFrame = 3.4028235e38f;

bool Finite(float v)
{
    return std::isfinite(v);
}

// The pointer belongs to the string and goes stale when the string is next changed, so it is
// passed straight into a call.
const char* OrNull(const std::string& s)
{
    return s.empty() ? nullptr : s.c_str();
}
} // namespace

// ---- construction ----------------------------------------------------------------------------

miniload::miniload() = default;

// The grid is created without file names. The names stay in `tiles`, and the grid asks for data
// through the hooks, which lets the pager pick a level first. The name arrays must hold cols *
// rows entries.
miniload::miniload(const char* const* height_names, const char* const* texture_names, int cols_,
                   int rows_, float tile_size_x_, float tile_size_z_, float scale_,
                   float center_x_, float center_y_, float center_z_, const char* const* fog_names,
                   float fog_scale_, float fog_offset_, float fog_emission_,
                   float fog_attenuation_, float fog_red_, float fog_green_, float fog_blue_)
{
    const bool ok = kit_guard([&] {
        if (!height_names || !texture_names)
            report_error(kSource, __LINE__);
    });
    // The guard has swallowed the fatal report, so construction ends normally and the object
    // exists without a grid. The other methods test `grid` for this reason.
    if (!ok)
        return;
    grid = new minitile(nullptr, nullptr, cols_, rows_, tile_size_x_, tile_size_z_, scale_,
                        center_x_, center_y_, center_z_, nullptr, fog_scale_, fog_offset_,
                        fog_emission_, fog_attenuation_, fog_red_, fog_green_, fog_blue_, 0.0f,
                        0.0f, 0);
    if (!grid->valid())
    {
        delete grid;
        grid = nullptr;
        return;
    }
    register_grid_hooks();
    cols = cols_;
    rows = rows_;
    tile_size_x = tile_size_x_;
    tile_size_z = tile_size_z_;
    scale = scale_;
    center_x = center_x_;
    center_y = center_y_;
    center_z = center_z_;
    has_fog_names = fog_names != nullptr;
    tiles.resize(size_t(cols) * rows);
    for (size_t k = 0; k < tiles.size(); k++)
    {
        // A null entry leaves the name empty. An empty height name marks a tile without data,
        // which loading, preloading and deliveries all skip.
        if (height_names[k])
            tiles[k].height_name = height_names[k];
        if (texture_names[k])
            tiles[k].texture_name = texture_names[k];
        if (fog_names && fog_names[k])
            tiles[k].fog_name = fog_names[k];
    }
}

miniload::~miniload()
{
    delete grid;
}

// The grid receives `this` as the hook data, so the pager must stay at its address while the grid
// lives. The preload distance and sweep length go along, so a change to them needs another
// registration or set_preload.
void miniload::register_grid_hooks()
{
    grid->set_request_hooks(
        [](int col, int row, int mode, void* data) {
            static_cast<miniload*>(data)->load_tile_now(col, row, mode);
        },
        this, [](int col, int row, void* data) { static_cast<miniload*>(data)->preload_tile(col, row); },
        preload_distance, sweep_frames);
}

bool miniload::set_request_callbacks(tile_request_callback request, void* data,
                                     tile_preload_callback preload, tile_deliver_callback deliver,
                                     int view_levels_, float preload_distance_,
                                     float texture_range_, int texture_base_size_, int margin,
                                     int sweep_frames_, int expiry_age_)
{
    // All values are checked before the first is stored, so a refused call leaves the earlier
    // settings whole. The negated comparisons also catch NaN.
    const bool ok = kit_guard([&] {
        if (view_levels_ < 0 || !(preload_distance_ >= 0.0f) || !(texture_range_ >= 0.0f) ||
            texture_base_size_ < 0 || margin < 0 || sweep_frames_ < 0 || expiry_age_ < 0 ||
            !Finite(preload_distance_) || !Finite(texture_range_))
            report_error(kSource, __LINE__);
    });
    if (!ok)
        return false;
    request_callback = request;
    callback_data = data;
    preload_callback = preload;
    deliver_callback = deliver;
    view_levels = view_levels_;
    preload_distance = preload_distance_;
    texture_range = texture_range_set = texture_range_;
    texture_base_size = texture_base_size_;
    sweep_frames = sweep_frames_;
    // A lead makes preload_tile ask for finer levels than load_tile_now would, so the better data
    // is on its way before it is needed. Without a preload callback both leads are 0.
    height_lead = preload && view_levels_ ? view_levels_ : 0;
    texture_lead = preload && texture_range_ != 0.0f ? 1 : 0;
    height_margin = std::max(margin, 1);
    texture_margin = margin;
    if (texture_lead > 0)
    {
        // Halving the range makes the computed level coarser, by almost one at long distances. The
        // preload path takes one level off again through its lead, while the direct path keeps the
        // coarser result. The margin of at least 1 keeps the two paths from undoing each other's
        // choice.
        texture_range = texture_range_ / 2;
        texture_margin = std::max(margin, 1);
    }
    // Hands the new preload distance and sweep length to the grid.
    if (grid)
        register_grid_hooks();
    expiry_age = expiry_age_;
    return true;
}

// ---- settings --------------------------------------------------------------------------------

bool miniload::set_vertical_scale(float value)
{
    return kit_guard([&] {
        if (!grid || !(value >= 0.0f && value <= 1.0f))
            report_error(kSource, __LINE__);
        relative_scale = value;
        grid->set_relative_scale(value);
    });
}

// A nonzero `fixed` keeps draw_frame from overwriting this eye with the camera. load_tiles_near
// replaces it in either case.
void miniload::set_paging_eye(int fixed, float x, float y, float z)
{
    paging_eye_fixed = fixed;
    paging_eye_x = x;
    paging_eye_y = y;
    paging_eye_z = z;
}

void miniload::set_preload(float distance, int frames)
{
    preload_distance = distance;
    sweep_frames = frames;
    // Without a preload hook the values are just stored; the next registration passes them on.
    if (grid && grid->preload_hook)
        grid->set_preload(distance, frames);
}

void miniload::set_texture_range(float range)
{
    texture_range_set = range;
    // Same halving as in set_request_callbacks; `texture_range_set` keeps the caller's own value.
    texture_range = texture_lead > 0 ? range / 2 : range;
}

void miniload::set_texture_falloff(float range, float levels)
{
    falloff_range_set = range;
    falloff_range = texture_lead > 0 ? range / 2 : range;
    falloff_levels = levels;
}

// This setter and the four after it replace an unusable value, NaN included, by a fixed default
// instead of reporting it.
void miniload::set_min_resolution(float v)
{
    min_resolution = v >= 1.0f && Finite(v) ? v : 9.0f;
}
void miniload::set_max_d2(float v)
{
    max_d2 = v > 0.0f && Finite(v) ? v : 100.0f;
}
void miniload::set_slope_discount(float v)
{
    slope_discount = v >= 0.0f && Finite(v) ? v : 0.25f;
}
void miniload::set_ground_safety(float v)
{
    ground_safety = v >= 0.0f && Finite(v) ? v : 0.1f;
}
void miniload::set_cull_depth(int v)
{
    cull_depth = v >= 0 ? v : 8;
}

bool miniload::set_tile_inset(float fraction)
{
    return kit_guard([&] {
        // A fraction below 1 keeps the shrunken tile in choose_texture_level from collapsing to a
        // point.
        if (!(fraction >= 0.0f && fraction < 1.0f))
            report_error(kSource, __LINE__);
        tile_inset = fraction;
    });
}

bool miniload::set_texture_distance_offset(float tiles_)
{
    return kit_guard([&] {
        if (!(tiles_ >= 0.0f) || !Finite(tiles_))
            report_error(kSource, __LINE__);
        texture_distance_offset = tiles_;
    });
}

bool miniload::set_texture_hysteresis(float value)
{
    return kit_guard([&] {
        // Both ends are excluded: 0 would leave no dead band between going coarser and going
        // finer.
        if (!(value > 0.0f && value < 1.0f))
            report_error(kSource, __LINE__);
        texture_hysteresis = value;
    });
}

bool miniload::set_max_texture_level(int level)
{
    return kit_guard([&] {
        if (level < 0)
            report_error(kSource, __LINE__);
        // Caps the level computed from the distance; the correction for the texture base size is
        // added after this cap.
        max_texture_level = level;
    });
}

bool miniload::set_max_height_level(int level)
{
    return kit_guard([&] {
        if (level < 0)
            report_error(kSource, __LINE__);
        // Limits probing as well as choosing: coarser files beyond this level are not looked for.
        max_height_level = level;
    });
}

void miniload::set_textures_off(int flag)
{
    if (grid)
        grid->textures_off = flag;
}

void miniload::set_fog_mode(int mode)
{
    if (grid)
        grid->fog_mode = mode;
}

// These setters take no grid, so the values are handed over again before grid work that may depend
// on them. A new entry point that loads or queries must do the same.
void miniload::hand_lod_values() const
{
    set_grid_min_resolution(min_resolution);
    set_grid_max_d2(max_d2);
    set_grid_slope_discount(slope_discount);
    set_grid_ground_safety(ground_safety);
    set_grid_cull_depth(cull_depth);
    set_grid_mipmaps(mipmaps);
}

// ---- level names and probing -----------------------------------------------------------------

std::string miniload::level_name(const std::string& base, int level)
{
    // Level 0 is the bare name and coarser levels append their number, even after an extension:
    // "a.pgm" at level 2 is "a.pgm2".
    return level == 0 ? base : base + std::to_string(level);
}

bool miniload::grid_has_texture(int col, int row) const
{
    return grid->tiles[col + static_cast<size_t>(row) * cols].texture != 0;
}

// Asks whether one file of a set exists; `kind` is 0 for heights, 1 for texture and 2 for fog. The
// request callback gets null in place of the three databases here, so it must accept that and
// answer with nonzero for a file that exists.
bool miniload::available(int col, int row, const std::string& name, int level, int kind)
{
    if (!request_callback)
        return miniio::file_exists(name.c_str());
    const char* n = name.c_str();
    return request_callback(col, row, kind == 0 ? n : nullptr, kind == 0 ? level : 0,
                            kind == 1 ? n : nullptr, kind == 1 ? level : 0,
                            kind == 2 ? n : nullptr, callback_data, nullptr, nullptr,
                            nullptr) != 0;
}

bool miniload::height_file_name(int col, int row, int step, std::string* name)
{
    tile_state& t = at(col, row);
    // The step counts from the loaded level, negative for finer. With level 2 loaded, a step of -5
    // gives max(-3, 0) = 0; a large positive step stops at the coarsest file or the configured
    // cap.
    const int L = std::min({t.height_levels, max_height_level, std::max(t.height_loaded + step, 0)});
    // Compared with the wanted level, so a level that is already chosen is not named again. A tile
    // without heights gets its name each time.
    if (grid->tiles[col + size_t(row) * cols].heights && L == t.height_wanted)
        return false;
    t.height_wanted = L;
    *name = level_name(t.height_name, L);
    return true;
}

bool miniload::texture_file_name(int col, int row, int step, std::string* name)
{
    tile_state& t = at(col, row);
    const int L = std::min(t.texture_levels, std::max(t.texture_loaded + step, 0));
    // As for heights, but max_texture_level plays no part here: it has already limited the level
    // computed from the distance.
    if (grid_has_texture(col, row) && L == t.texture_wanted)
        return false;
    t.texture_wanted = L;
    *name = level_name(t.texture_name, L);
    return true;
}

void miniload::update_fog_file_name(int col, int row)
{
    tile_state& t = at(col, row);
    if (!has_fog_names || t.fog_name.empty())
        return;
    // Fog follows the wanted height level as far as fog files exist, so this must run after
    // `height_wanted` has changed.
    t.fog_file = level_name(t.fog_name, std::max(std::min(t.fog_levels, t.height_wanted), 0));
}

// Returns the coarsest level found without a gap and puts its name in *file: with "a", "a1" and
// "a3" present the result is 1. If the base file is missing it returns -1 and clears *base, so
// later calls treat the tile as having no such file.
int miniload::probe_levels(int col, int row, std::string* base, int kind, int cap,
                           std::string* file)
{
    if (!available(col, row, *base, 0, kind))
    {
        base->clear();
        return -1;
    }
    *file = *base;
    // Coarser levels while their files exist, up to the cap (a set with more levels than the cap
    // allows would otherwise ask for the same capped level for ever).
    int level = 0;
    while (level < cap)
    {
        const std::string name = level_name(*base, level + 1);
        if (!available(col, row, name, level + 1, kind))
            break;
        level++;
        *file = name;
    }
    return level;
}

void miniload::probe_height_levels(int col, int row)
{
    tile_state& t = at(col, row);
    // Levels below 0 mean "not probed yet". Setting 0 first makes a tile without a name count as
    // probed, so it is not probed again.
    t.height_wanted = t.height_loaded = t.height_levels = 0;
    if (t.height_name.empty())
        return;
    const int level = probe_levels(col, row, &t.height_name, 0, max_height_level, &t.height_file);
    if (level < 0)
        return;
    // The coarsest level is entered as loaded although no data is there yet: it is the base from
    // which the first step counts.
    t.height_levels = t.height_wanted = t.height_loaded = level;
    if (has_fog_names && !t.fog_name.empty())
    {
        t.fog_levels = t.height_levels;
        // The first missing fog level ends the set, as gaps do for heights.
        for (int k = 1; k <= t.fog_levels; k++)
            if (!available(col, row, level_name(t.fog_name, k), k, 2))
            {
                t.fog_levels = k - 1;
                break;
            }
        update_fog_file_name(col, row);
    }
}

// Chooses the wanted level and its file name without loading anything. `lead` is 0 for a direct
// load and `height_lead` for a preload; a larger lead asks for finer data.
void miniload::choose_height_level(int col, int row, int lead)
{
    tile_state& t = at(col, row);
    // Probing waits until a tile is first needed. It may clear the height name, hence the test
    // that follows.
    if (t.height_levels < 0)
        probe_height_levels(col, row);
    if (t.height_levels <= 0 || t.height_name.empty())
        return;
    int d;
    // Without a view to judge by, d becomes -height_levels, which the clamp in height_file_name
    // turns into level 0, the finest.
    const bool judged = view_levels != 0 && resolution != kNoFrame;
    if (judged && !grid->tiles[col + size_t(row) * cols].heights &&
        !grid->tiles[col + size_t(row) * cols].pending_heights)
        d = lead + 1;   // nothing to judge yet: stay at the level in hand (the coarsest at first)
    else if (judged)
        d = grid->needed_level_change(col, row, resolution, paging_eye_x, paging_eye_y,
                                      paging_eye_z);
    else
        d = -t.height_levels;
    // d = lead + 1 means "stay". Below that the tile gets finer at once; above it the margin must
    // be overcome first, so small camera moves do not swap levels back and forth. With margin 1
    // and no leads, d = 0 gives step -1, d = 2 gives 0 and d = 3 gives 1.
    int step;
    if (d <= lead + 1)
        step = d - (lead + 1);
    else if (lead == 0)
        step = std::max(d - height_margin - height_lead - 1, 0);
    else
        step = std::max(d - height_margin - height_lead, 0);
    std::string name;
    if (height_file_name(col, row, step, &name))
    {
        t.height_file = name;
        update_fog_file_name(col, row);
    }
}

// Finds the size of the texture file chosen last, from the first source there is: the size
// callback, the request callback or the file itself. The size callback's answer is taken as it is,
// so sizes left at 0 still count as found.
bool miniload::probe_texture_size(int col, int row, int* width, int* height)
{
    tile_state& t = at(col, row);
    if (size_callback)
    {
        *width = *height = 0;
        size_callback(col, row, t.texture_file.c_str(), t.texture_wanted, size_data, width, height);
        return true;
    }
    if (request_callback)
    {
        database h, tex, f;
        request_callback(col, row, nullptr, 0, t.texture_file.c_str(), t.texture_wanted, nullptr,
                         callback_data, &h, &tex, &f);
        // The callback was asked for a texture alone, so an answer that also carries heights or
        // fog is refused.
        const bool ok = !tex.lacks_data() && h.lacks_data() && f.lacks_data();
        *width = tex.xsize;
        *height = tex.ysize;
        release_unless_external(h, tex, f);
        return ok;
    }
    int components = 0;
    unsigned char* image = read_pnm_file(t.texture_file.c_str(), width, height, &components);
    std::free(image);
    return image != nullptr;
}

// Returns false when the tile has no usable texture. A texture needs a height name too, since
// tiles without heights are not loaded.
bool miniload::probe_texture_levels(int col, int row)
{
    tile_state& t = at(col, row);
    t.texture_wanted = t.texture_loaded = t.texture_levels = 0;
    if (t.height_name.empty() || t.texture_name.empty())
        return false;
    const int level = probe_levels(col, row, &t.texture_name, 1, max_probed_texture_levels,
                                   &t.texture_file);
    if (level < 0)
        return false;
    // `texture_halvings` starts at the file level and then also counts how often the coarsest file
    // could still be halved.
    t.texture_levels = t.texture_halvings = t.texture_wanted = t.texture_loaded = level;
    int w = 0, h = 0;
    if (!probe_texture_size(col, row, &w, &h))
    {
        // A texture whose size cannot be found is not used: the tile goes without one.
        report_load_warning(t.texture_file.c_str(), kSource, __LINE__);
        t.texture_name.clear();
        t.texture_file.clear();
        t.texture_levels = t.texture_halvings = t.texture_wanted = t.texture_loaded = 0;
        return false;
    }
    // A coarsest file of 16 x 16 at level 2 goes 8, 4, 2: three more halvings, 5 in all. The full
    // texture then has a side of 2^(5+1) = 64, which texture_ratio relies on.
    while (w >= 3 && h >= 3)
    {
        w /= 2;
        h /= 2;
        t.texture_halvings++;
    }
    return true;
}

// Turns the distance between the paging eye and the tile into a level, compares it with the loaded
// one and names the file to fetch. Like choose_height_level it loads nothing.
void miniload::choose_texture_level(int col, int row, int lead)
{
    tile_state& t = at(col, row);
    if (t.texture_levels < 0 && !probe_texture_levels(col, row))
        return;
    if (t.texture_levels <= 0 || t.texture_name.empty())
        return;
    int e;
    if (texture_range == 0.0f || resolution == kNoFrame)
        e = -t.texture_levels;
    else
    {
        const float cx = grid->tile_center_x(col), cz = grid->tile_center_z(row);
        // Half the tile's extent after the inset: a tile 100 wide with inset 0.2 reaches 40 to
        // each side. Clamping the eye to this box gives the nearest point, and an eye above the
        // box has horizontal distance 0.
        const float hx = tile_size_x * (1 - tile_inset) / 2, hz = tile_size_z * (1 - tile_inset) / 2;
        const float px = std::min(std::max(paging_eye_x, cx - hx), cx + hx);
        const float pz = std::min(std::max(paging_eye_z, cz - hz), cz + hz);
        double vertical;
        float lo = 0.0f, hi = 0.0f;
        // The vertical distance uses the best knowledge at hand: loaded heights, then a height
        // range from the callback, then the grid's center height.
        if (grid->tiles[col + size_t(row) * cols].heights)
            vertical = std::fabs(paging_eye_y - grid->height_at(px, pz, 1));
        else if (range_callback &&
                 range_callback(col, row, OrNull(t.height_file), t.height_loaded, range_data, &lo,
                                &hi))
        {
            // The range comes in raw height values, so it needs the same scaling and offset as the
            // terrain before it is compared with the eye.
            const double k = double(relative_scale) * scale;
            const double wlo = lo * k + center_y, whi = hi * k + center_y;
            // The nearest bound of the height range.
            vertical = std::max({wlo - paging_eye_y, paging_eye_y - whi, 0.0});
        }
        else
            vertical = std::fabs(paging_eye_y - center_y);
        const double ddx = paging_eye_x - px, ddz = paging_eye_z - pz;
        double dist = std::sqrt(ddx * ddx + ddz * ddz + vertical * vertical);
        // The offset counts in tiles along the longer side. Distances inside it become 0 and so
        // get the finest level.
        if (texture_distance_offset > 0.0f)
            dist = std::max(dist - std::max(tile_size_x, tile_size_z) * double(texture_distance_offset), 0.0);
        // Distance 0 gives level 0, one range gives 1 and three ranges give 2. The falloff below
        // adds up to `falloff_levels` more, growing linearly until `falloff_range`.
        double level = std::log2(dist / texture_range + 1.0);
        if (falloff_range > 0.0f)
            level += std::min(dist / falloff_range, 1.0) * falloff_levels;
        level = std::min(level, double(max_texture_level));
        // A NaN, as from a bad eye position, passes through std::min; without this test it would
        // reach the conversion to int.
        if (!std::isfinite(level))
            level = max_texture_level;
        // A dead band around each switch keeps textures from flickering between levels. With
        // hysteresis 0.5 the tile goes one level coarser once the level is 1.25 above the loaded
        // one, and one finer once it is 0.25 below. After going from 2 to 3 at 3.25 it returns at
        // 2.75.
        const double diff = level - t.texture_loaded;
        const double h = texture_hysteresis;
        e = diff >= 0 ? static_cast<int>(std::floor(std::max(diff - h / 2, 0.0)))
                      : -static_cast<int>(std::floor(1 - h / 2 - diff));
    }
    // Shifts the choice so that tiles with different texture sizes end up with similar detail.
    // With 5 halvings (side 64), a base size of 64 adds 5 - 6 + 1 = 0, 32 adds 1 and 128 adds -1.
    if (texture_base_size > 0)
        e += t.texture_halvings - static_cast<int>(std::floor(std::log2(texture_base_size) + 0.5)) + 1;
    // Finer steps are taken at once, coarser ones after the margin. With margin and texture lead
    // both 1, e = 3 gives step 1 on a direct load and 2 on a preload; e = 0 gives 0 and -1.
    int step;
    if (e <= lead)
        step = e - lead;
    else if (lead == 0)
        step = std::max(e - texture_margin - texture_lead, 0);
    else
        step = std::max(e - texture_margin - texture_lead + 1, 0);
    std::string name;
    if (texture_file_name(col, row, step, &name))
        t.texture_file = name;
}

// ---- loading ---------------------------------------------------------------------------------

void miniload::release_unless_external(database& a, database& b, database& c) const
{
    // Ends the use of all three databases. With external buffers the data stays with its supplier
    // and is just forgotten here. Sizes and contents must be read before this call.
    if (external_buffers)
    {
        a.forget_data();
        b.forget_data();
        c.forget_data();
        return;
    }
    a.release_data();
    b.release_data();
    c.release_data();
}

// Loads a tile on the calling thread, in several passes if needed. A mode above 0 includes the
// texture, 0 covers heights, and a negative mode fills in missing heights but does not change the
// level of loaded ones.
void miniload::load_tile_now(int col, int row, int mode)
{
    if (!grid || !inside(col, row) || at(col, row).height_name.empty())
        return;
    tile_state& t = at(col, row);
    hand_lod_values();
    choose_height_level(col, row, 0);
    if (mode > 0)
        choose_texture_level(col, row, 0);
    // The probe drops a tile whose base file is missing: then there is nothing to load.
    if (t.height_name.empty())
        return;
    // With a preload callback, tiles outside the preload region are left to the background loader
    // and arrive through take_deliveries.
    if (preload_callback && !t.preload_region)
        return;
    // Remembers the direction of the first change; the loop ends once a pass has gone the other
    // way.
    const int first = t.height_wanted - t.height_loaded;
    int diff = first;
    auto gridLoaded = [&] { return grid->tiles[col + size_t(row) * cols].heights != nullptr; };
    bool withTexture = mode > 0 && ((!t.texture_name.empty() && !grid_has_texture(col, row)) ||
                                    t.texture_wanted != t.texture_loaded);
    // Each load moves at least one level and never turns back, so the levels bound the loop.
    for (int loads = 0; loads <= t.height_levels + 1; loads++)
    {
        if (!(!gridLoaded() || (diff != 0 && mode >= 0) || withTexture))
            break;
        const char* textureFile = withTexture ? OrNull(t.texture_file) : nullptr;
        const char* fogFile = OrNull(t.fog_file);
        int loaded;
        if (request_callback)
        {
            database h, tex, f;
            request_callback(col, row, t.height_file.c_str(), t.height_wanted, textureFile,
                             withTexture ? t.texture_wanted : 0, fogFile, callback_data, &h, &tex,
                             &f);
            // No heights means that the request failed. The loaded level stays as it was, so the
            // tile remains due.
            if (h.lacks_data())
            {
                release_unless_external(h, tex, f);
                break;
            }
            loaded = grid->reload_buffers(col, row, h, tex, f, withTexture);
            release_unless_external(h, tex, f);
        }
        else
            loaded = grid->reload_files(col, row, t.height_file.c_str(), textureFile, fogFile,
                                        withTexture, 0);
        // A file that could not be used leaves the tile as it was: try again at its next use.
        if (!loaded)
            break;
        // Recorded after a successful load, since the next step counts from this level.
        t.height_loaded = t.height_wanted;
        if (withTexture)
            t.texture_loaded = t.texture_wanted;
        if ((first < 0 && diff > 0) || (first > 0 && diff < 0))
            break;
        // A tile that was empty comes in at the level in hand. Now that its heights can be judged,
        // a further pass may refine it: coarsest first, then nearer to the view's needs.
        choose_height_level(col, row, 0);
        diff = t.height_wanted - t.height_loaded;
        // The texture goes along with the first pass; later passes change heights alone.
        withTexture = false;
    }
    // Counts as a use even if the load failed; expire_step measures a tile's age from here.
    t.last_used = frame;
}

void miniload::preload_tile(int col, int row)
{
    if (!grid || !inside(col, row) || at(col, row).height_name.empty())
        return;
    // Without a background loader, preloading is an ordinary load with texture on this thread.
    if (!preload_callback)
    {
        load_tile_now(col, row, 1);
        return;
    }
    tile_state& t = at(col, row);
    hand_lod_values();
    choose_height_level(col, row, height_lead);
    choose_texture_level(col, row, texture_lead);
    if (t.height_name.empty())
        return;
    // The loaded levels change when a delivery is taken, not when it is requested. Until then a
    // further call asks for the same tile again, so the loader must cope with repeats.
    const bool needHeight = !(grid->tiles[col + size_t(row) * cols].heights &&
                              t.height_loaded == t.height_wanted);
    const bool needTexture = (!t.texture_name.empty() && !grid_has_texture(col, row)) ||
                             t.texture_loaded != t.texture_wanted;
    // The height file is named even if just the texture is due, because a delivery without heights
    // is read as the end of the queue.
    if (needTexture)
        preload_callback(col, row, t.height_file.c_str(), t.height_wanted, OrNull(t.texture_file),
                         t.texture_wanted, OrNull(t.fog_file), callback_data);
    else if (needHeight)
        preload_callback(col, row, t.height_file.c_str(), t.height_wanted, nullptr, 0,
                         OrNull(t.fog_file), callback_data);
}

void miniload::take_deliveries()
{
    if (!grid)
        return;
    hand_lod_values();
    if (!deliver_callback)
        return;
    // Bounded so that a loader that keeps delivering cannot hold the frame for ever.
    for (size_t taken = 0; taken <= tiles.size() * 4 + 16; taken++)
    {
        database h, tex, f;
        int col = -1, row = -1, hl = 0, tl = 0;
        deliver_callback(&col, &row, &h, &hl, &tex, &tl, &f, callback_data);
        // A delivery without heights means that nothing more is ready.
        if (h.lacks_data())
        {
            release_unless_external(h, tex, f);
            return;
        }
        // A delivery for a tile outside the grid or without data any more is dropped.
        if (!inside(col, row) || at(col, row).height_name.empty())
        {
            release_unless_external(h, tex, f);
            continue;
        }
        tile_state& t = at(col, row);
        // A level that is already in place is not loaded again, so duplicate deliveries cost no
        // reload.
        const bool needHeight = !(grid->tiles[col + size_t(row) * cols].heights && hl == t.height_loaded);
        const bool needTexture = !tex.lacks_data() && !t.texture_name.empty() &&
                                 (!grid_has_texture(col, row) || tl != t.texture_loaded);
        if ((needHeight || needTexture) && grid->reload_buffers(col, row, h, tex, f, needTexture))
        {
            // The levels come from the delivery and not from the wanted ones, which may have moved
            // on since the request.
            t.height_loaded = hl;
            if (needTexture)
                t.texture_loaded = tl;
            t.last_used = frame;
        }
        release_unless_external(h, tex, f);
    }
}

// Visits a few tiles per frame in turn and unloads those not used for more than `expiry_age`
// frames. An age of 0 turns expiry off.
void miniload::expire_step()
{
    if (!grid || expiry_age <= 0)
        return;
    // Spreads one round over about `sweep_frames` frames: 100 tiles over 30 frames are 3 a frame.
    // The result is at least 1, so the sweep keeps moving on small grids.
    int n = sweep_frames == 0 ? 1 : cols * rows / sweep_frames;
    if (n < 2)
        n = 1;
    for (int k = 0; k < n; k++)
    {
        if (inside(expiry_col, expiry_row))
        {
            const int c = expiry_col, r = expiry_row;
            if (grid->tiles[c + size_t(r) * cols].heights && !grid->is_loaded_in_preload(c, r) &&
                frame - at(c, r).last_used > expiry_age)
                grid->reload_files(c, r, nullptr, nullptr, nullptr, 1, 0);
        }
        if (++expiry_col >= cols)
        {
            expiry_col = 0;
            if (++expiry_row >= rows)
                expiry_row = 0;
        }
    }
}

// ---- the frame -------------------------------------------------------------------------------

bool miniload::draw_frame(float resolution_, float ex, float ey, float ez, float dx, float dy,
                          float dz, float ux, float uy, float uz, float fovy, float aspect,
                          float near_distance, float far_distance, int update)
{
    if (!kit_guard([&] {
            if (!grid)
                report_error(kSource, __LINE__);
        }))
        return false;
    hand_lod_values();
    // The resolution and the eye must be in place before the draw, because the load hooks that the
    // grid calls choose levels by them.
    resolution = resolution_;
    if (!paging_eye_fixed)
    {
        paging_eye_x = ex;
        paging_eye_y = ey;
        paging_eye_z = ez;
    }
    // After a change of file names, one frame runs with an update of at most 1.
    if (names_changed)
    {
        names_changed = 0;
        if (update >= 2)
            update = 1;
    }
    grid->set_sea_level(sea_level);
    const bool drawn = grid->draw(resolution_, ex, ey, ez, dx, dy, dz, ux, uy, uz, fovy, aspect,
                                  near_distance, far_distance, update);
    // Deliveries come after the draw, so their data first shows in the next frame.
    take_deliveries();
    expire_step();
    frame++;
    return drawn;
}

bool miniload::load_tiles_near(float resolution_, float ex, float ey, float ez, float x, float z,
                               float radius, float far_distance, float fovy, float aspect)
{
    const bool checked = kit_guard([&] {
        if (!grid || !(radius >= 0.0f) || !(far_distance >= 0.0f))
            report_error(kSource, __LINE__);
    });
    if (!checked)
        return false;
    // Non-finite view values get a warning here, while a missing grid or a negative radius or far
    // distance is a fatal report. Both return false.
    if (!Finite(resolution_) || !Finite(ex) || !Finite(ey) || !Finite(ez) || !Finite(fovy) ||
        !Finite(aspect) || !Finite(far_distance))
    {
        report_warning(kSource, __LINE__);
        return false;
    }
    resolution = resolution_;
    paging_eye_x = ex;
    paging_eye_y = ey;
    paging_eye_z = ez;
    // Widens the radius by what the view can reach from the eye, whichever way it looks. With fovy
    // 90, aspect 1 and far distance 1000, t is 1 and the radius grows by about 1414. A fovy of 0
    // or less is taken as an extent in world units, and its sign vanishes in the square.
    if (far_distance > 0.0f)
    {
        const double w = aspect > 0.0f ? std::max(double(aspect), 1.0 / aspect) : 1.0;
        const double t = fovy > 0.0f ? w * std::tan(fovy / 2.0 * M_PI / 180.0)
                                     : w * (double(fovy) / far_distance) / 2.0;
        radius += static_cast<float>(far_distance * std::sqrt(t * t + 1.0));
    }
    int left, right, bottom, top;
    if (!grid->window_around(x, z, radius, &left, &right, &bottom, &top))
    {
        report_warning(kSource, __LINE__);
        return false;
    }
    for (int col = left; col <= right; col++)
        for (int row = bottom; row <= top; row++)
        {
            // Tiles that have what they need are passed over. Mode 1 fetches a missing texture
            // along with the heights, and mode 0 leaves textures alone.
            const bool textureMissing = !at(col, row).texture_name.empty() && !grid_has_texture(col, row);
            if (!grid->tiles[col + size_t(row) * cols].heights || textureMissing)
                load_tile_now(col, row, textureMissing ? 1 : 0);
        }
    return true;
}

bool miniload::load_all_tiles()
{
    // Lets load_tiles_near make the fatal report for the missing grid and return false.
    if (!grid)
        return load_tiles_near(1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // Puts the eye far above the center: 4 x 4 tiles of 100 units give 400000 above `center_y`.
    const float height = (rows * tile_size_z + cols * tile_size_x) * 500.0f + center_y;
    return load_tiles_near(1.0f, center_x, height, center_z, center_x, center_z, 0.0f, 0.0f, 0.0f,
                           0.0f);
}

bool miniload::set_preload_region(float x, float z, float radius)
{
    const bool checked = kit_guard([&] {
        if (!grid || !(radius >= 0.0f))
            report_error(kSource, __LINE__);
    });
    if (!checked)
        return false;
    int left, right, bottom, top;
    if (!grid->window_around(x, z, radius, &left, &right, &bottom, &top))
    {
        report_warning(kSource, __LINE__);
        return false;
    }
    // Each call rewrites the flag of every tile, so a new region replaces the old one.
    // load_tile_now reads the flag when a preload callback is set.
    for (int col = 0; col < cols; col++)
        for (int row = 0; row < rows; row++)
            at(col, row).preload_region = col >= left && col <= right && row >= bottom && row <= top;
    return true;
}

bool miniload::replace_tile_files(int col, int row, const char* height_name,
                                  const char* texture_name, const char* fog_name)
{
    const bool checked = kit_guard([&] {
        if (!grid)
            report_error(kSource, __LINE__);
    });
    if (!checked)
        return false;
    if (!inside(col, row))
    {
        report_warning(kSource, __LINE__);
        return false;
    }
    tile_state& t = at(col, row);
    t.height_name.clear();
    t.texture_name.clear();
    t.fog_name.clear();
    t.height_file.clear();
    t.texture_file.clear();
    t.fog_file.clear();
    // Unloads the old data at once, so the tile does not go on showing files it no longer names.
    grid->reload_files(col, row, nullptr, nullptr, nullptr, 1, 0);
    // Without a height name the tile stays empty, and the texture and fog names are ignored.
    if (height_name)
    {
        t.height_name = height_name;
        if (texture_name)
            t.texture_name = texture_name;
        if (has_fog_names && fog_name)
            t.fog_name = fog_name;
    }
    // Marks the levels as unknown, so the next level choice probes the new files.
    t.height_levels = t.texture_levels = t.fog_levels = -1;
    names_changed = 1;
    return true;
}

// ---- queries ---------------------------------------------------------------------------------

float miniload::height_at(float x, float z, int request_mode)
{
    // A missing grid is a fatal report for this query; the other queries return neutral values
    // without one.
    if (!kit_guard([&] {
            if (!grid)
                report_error(kSource, __LINE__);
        }))
        return mini_no_value;
    hand_lod_values();
    return grid->height_at(x, z, request_mode);
}

float miniload::fog_height_at(float x, float z, int request_mode)
{
    if (!grid)
        return 0.0f;
    hand_lod_values();
    return grid->fog_height_at(x, z, request_mode);
}

void miniload::normal_at(float x, float z, float* nx, float* ny, float* nz)
{
    *nx = *ny = *nz = 0.0f;
    if (!grid)
        return;
    hand_lod_values();
    grid->normal_at(x, z, nx, ny, nz);
}

int miniload::grid_spacing_at(float x, float z, float* spacing_x, float* spacing_z,
                              float* edge_distance)
{
    if (!grid)
        return 0;
    hand_lod_values();
    return grid->grid_spacing_at(x, z, spacing_x, spacing_z, edge_distance);
}

float miniload::fog_scale() const
{
    return grid ? grid->fog_scale : 0.0f;
}

float miniload::fog_offset() const
{
    return grid ? grid->fog_offset : 0.0f;
}

namespace
{
// Megabytes of the loaded tiles of the grid's preload window, bytes(tile) each.
template <typename Bytes>
float PreloadMegabytes(const minitile& grid, Bytes bytes)
{
    double sum = 0;
    // The window's bounds are inclusive, and an empty tile adds 0.
    for (int col = grid.preload_left; col <= grid.preload_right; col++)
        for (int row = grid.preload_bottom; row <= grid.preload_top; row++)
            sum += bytes(grid.tiles[col + size_t(row) * grid.cols]);
    return static_cast<float>(sum / (1 << 20));
}
} // namespace

float miniload::height_memory()
{
    if (!grid)
        return 0.0f;
    return PreloadMegabytes(*grid, [](const minitile::tile& t) {
        // Counts 5 bytes a cell for float heights, 3 otherwise and 1 more with fog: 256 x 256
        // float cells with fog are 393216 bytes, or 0.375 MB.
        const double cells = double(t.size) * t.size;
        return t.heights ? cells * (t.is_float ? 5 : 3) + (t.fog ? cells : 0) : 0.0;
    });
}

float miniload::texture_memory()
{
    if (!grid)
        return 0.0f;
    return PreloadMegabytes(*grid, [](const minitile::tile& t) {
        // Counts 3 bytes a texel, or 4.5 with mipmaps: 512 x 512 with mipmaps is 1.125 MB.
        return t.texture ? double(t.texture_width) * t.texture_height * (t.texture_mipmaps ? 4.5 : 3.0)
                         : 0.0;
    });
}

// Share of the full texture detail that is loaded in the view window, by texel count. Tiles
// without a texture or a known size are left out of both sums, and with none left the result is 1.
float miniload::texture_ratio()
{
    if (!grid)
        return 1.0f;
    double have = 0, full = 0;
    for (int col = grid->view_left; col <= grid->view_right; col++)
        for (int row = grid->view_bottom; row <= grid->view_top; row++)
        {
            const minitile::tile& t = grid->tiles[col + size_t(row) * cols];
            const tile_state& s = at(col, row);
            if (!t.texture || s.texture_halvings <= 0)
                continue;
            have += double(t.texture_width) * t.texture_height;
            // Side of the full texture as counted by probe_texture_levels: 5 halvings give 64.
            // With 32 x 32 loaded, the tile adds 1024 of 4096 texels.
            const double side = std::ldexp(1.0, s.texture_halvings + 1);
            full += side * side;
        }
    return full > 0 ? static_cast<float>(have / full) : 1.0f;
}

float miniload::screen_factor(float size, int pixels, float fovy, float distance)
{
    // The negation also sends NaN to 0. With fovy 90, size 10, 1000 pixels and distance 100 the
    // result is 100.
    if (!(fovy > 0.0f))
        return 0.0f;
    return static_cast<float>(size * pixels / (std::tan(fovy / 2.0 * M_PI / 180.0) * distance));
}
