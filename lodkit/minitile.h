#pragma once
// The terrain kit's tile grid: cols x rows square level-of-detail maps of the kit core (16-bit or
// float heights, each tile remembers its variant) laid out around a centre point, drawn every
// frame with their borders stitched to the refinement of their loaded neighbours, queried for
// heights at world positions, and replaced tile by tile while the grid is in use.
//
// Layout: x east, y up, z; column 0 is the westmost (smallest x), row 0 the one with the smallest
// z; tile (col, row) is index col + row x cols. The grid's west edge lies at
// center_x - cols x tile_size_x / 2 and its south edge at center_z - rows x tile_size_z / 2 (the
// halves are real numbers, so an even grid is centred too); tile centres lie at
// (col - (cols - 1) / 2) x tile_size_x + center_x and likewise along z. The east and north edges
// belong to the last column and row.
//
// Update cycle (draw): at a cycle start the visible and preload windows are computed from the eye
// and the replacement maps waiting for their tiles are swapped in; then pass 1 refines every
// visible tile (asking the load hook first), pass 2 emits every visible tile's fans and pass 3
// the sea surface. With update > 1 one cycle is spread over about `update` frames (a render
// cache replays the last complete one meanwhile) in a scrambled tile order. A reload of a tile
// inside the preload window waits for the next cycle start, so a cycle never sees a
// half-exchanged tile; a reload of a tile outside it takes effect at once.
//
// Errors: what the kit treats as fatal (a negative update, missing render callbacks for an
// incremental cycle, factors out of range) is reported (lodkit/minierror.h) and fails the call;
// the process goes on. A tile image or buffer that cannot be used (unreadable, wrong shape,
// type or size) and a column or row outside the grid fail the reload with a warning and leave
// the tile as it was. A view that is not a number, or a far distance of 0, is refused with a
// warning before anything is drawn. Queries never fail: they give the no-value marker
// (mini_no_value), 0 or a zero normal.
//
// Threads: every operation runs on the drawing thread with the OpenGL context current; the core's
// current map and the module-wide LOD values are process-wide.
#include "lodkit/database.h"
#include "lodkit/mini.h"

#include <vector>

// Called before a tile is drawn in passes 2 and 3 with its current size; the result is ignored.
typedef int (*tile_pass_callback)(int col, int row, int size);
// Told when a pass of the update cycle begins and when the cycle ends; the result is ignored.
typedef int (*pass_callback)(int pass, float value, float eye_x, float eye_y, float eye_z);
// Asks the owner to load a tile now: mode 1 from pass 1 of the draw, 0 from a query (-1 when the
// query's request mode is nonzero).
typedef void (*tile_load_hook)(int col, int row, int mode, void* data);
// Asks the owner to page a tile ahead of need.
typedef void (*tile_preload_hook)(int col, int row, void* data);

// Module-wide level-of-detail values of every grid, handed to the core before each use. A value
// out of range (or not a number) selects the fall-back given.
void set_grid_min_resolution(float value);   // below 1: 9.0
void set_grid_max_d2(float value);           // 0 or below: 100.0
void set_grid_slope_discount(float value);   // below 0: 0.25
void set_grid_ground_safety(float value);    // below 0: 0.1
void set_grid_cull_depth(int value);         // below 0: 8
void set_grid_mipmaps(int value);            // any value is stored

struct minitile_lod_values
{
    float min_resolution = 9.0f;
    float max_d2 = 100.0f;
    float slope_discount = 0.25f;
    float ground_safety = 0.1f;
    int cull_depth = 8;
    int mipmaps = 1;
};
// The current module-wide values.
const minitile_lod_values& grid_lod_values();

class minitile
{
public:
    // One tile's maps. A tile is loaded exactly when heights is non-null; pending_heights is
    // non-null only while pending is set; the pending map has no texture of its own.
    struct tile
    {
        void* heights = nullptr;           // short** or float** by is_float
        unsigned char** d2 = nullptr;
        unsigned char** fog = nullptr;
        int size = 0;
        float spacing = 0.0f;
        int is_float = 0;
        int texture = 0;
        int texture_width = 0;
        int texture_height = 0;
        int texture_mipmaps = 1;
        void* pending_heights = nullptr;
        unsigned char** pending_d2 = nullptr;
        unsigned char** pending_fog = nullptr;
        int pending_size = 0;
        float pending_spacing = 0.0f;
        int pending_is_float = 0;
        int pending = 0;   // a reload happened; the tile waits for a swap
        int fresh = 0;     // swapped in and not refined in pass 1 yet
        int edited = 0;    // heights changed in place; d2 must be brought up to date
    };

    // Height, texture and fog names of cols x rows PNM files (the texture and fog arrays and
    // their entries may be null; with a null height array every tile starts empty). A tile whose
    // file cannot be used stays empty with a warning. With min_resolution >= 1 the module-wide
    // min resolution and ground safety take the two values first. PNM images held in memory
    // (in_memory set) carry no length the grid could check: such tiles are refused with a
    // warning and stay empty.
    minitile(const char* const* height_names, const char* const* texture_names, int cols,
             int rows, float tile_size_x, float tile_size_z, float scale, float center_x,
             float center_y, float center_z, const char* const* fog_names = nullptr,
             float fog_scale = 0.0f, float fog_offset = 0.0f, float fog_emission = 0.0f,
             float fog_attenuation = 1.0f, float fog_red = 1.0f, float fog_green = 1.0f,
             float fog_blue = 1.0f, float min_resolution = 0.0f, float ground_safety = 0.0f,
             int in_memory = 0);
    ~minitile();

    minitile(const minitile&) = delete;
    minitile& operator=(const minitile&) = delete;

    // False when the geometry given to the constructor was refused (cols or rows below 1, a tile
    // size not above 0): the grid then has no tiles and every operation does nothing.
    bool valid() const { return cols > 0; }

    // ---- settings ----
    void set_request_hooks(tile_load_hook load, void* data, tile_preload_hook preload,
                           float preload_distance, int preload_frames);
    // 0 .. 1; another value is a fatal report (false) and the old value is kept.
    bool set_relative_scale(float value);
    void set_render_callbacks(begin_fan_callback begin_fan, fan_vertex_callback fan_vertex,
                              node_notify_callback notify, tile_pass_callback tile_pass,
                              prism_callback prism, pass_callback pass);
    // Both at least 1, else a fatal report (false).
    bool set_outside_view_reduction(float reduction, float widening);
    // World height of the sea; mini_no_value removes it. Taken at the next cycle start.
    void set_sea_level(float height);
    void set_fixed_eye(int on, float x, float y, float z);
    // Stored only when a preload hook is set.
    void set_preload(float preload_distance, int preload_frames);

    // ---- the frame ----
    // Runs part (update > 1) or all (0, 1) of an update cycle. False when the call was refused or
    // failed (see the file comment).
    bool draw(float resolution, float ex, float ey, float ez, float dx, float dy, float dz,
              float ux, float uy, float uz, float fovy, float aspect, float near_distance,
              float far_distance, int update);

    // ---- tile replacement ----
    // Replaces the tile's map with the PNM files named (no height name: the tile is emptied).
    // The texture is replaced only with with_texture (no texture name then removes it). Returns
    // 1 on success; 0 with a warning, the tile unchanged, for a column or row outside the grid
    // or a file that cannot be used.
    int reload_files(int col, int row, const char* height_name, const char* texture_name,
                     const char* fog_name, int with_texture, int in_memory = 0);
    // The same from data buffers, which stay the caller's. An unusable height buffer (no data,
    // or data in an external or implicit format) empties the tile; a buffer of the wrong shape,
    // type or size fails the reload with a warning.
    int reload_buffers(int col, int row, const database& height, const database& texture,
                       const database& fog, int with_texture);

    // ---- queries at world positions ----
    // 0 outside the grid or for a tile that stays empty after the load hook; else the tile's
    // map is made current and the result is 1 (16-bit) or 2 (float).
    int select_tile(float x, float z, int request_mode);
    float height_at(float x, float z, int request_mode = 0);
    float fog_height_at(float x, float z, int request_mode = 0);
    void normal_at(float x, float z, float* nx, float* ny, float* nz);
    int grid_spacing_at(float x, float z, float* spacing_x, float* spacing_z,
                        float* edge_distance);
    // 0 for a column or row outside the grid (with a warning).
    int is_loaded(int col, int row);
    int is_loaded_in_view(int col, int row);
    int is_loaded_in_preload(int col, int row);
    // Halvings the tile's map (the pending one when there is one) could take and still meet the
    // need from the eye; negative when a finer map is needed; 0 without a map, outside the grid
    // or for an eye that is not a number.
    int needed_level_change(int col, int row, float resolution, float ex, float ey, float ez);
    float tile_center_x(int col) const;
    float tile_center_z(int row) const;

    // ---- editing ----
    // World height to map units, then edit_height; false for a zero relative scale x scale.
    bool edit_world_height(float x, float z, float world_height);
    // Sets the height at (x, z) in map units; near a border the shared posts of the loaded
    // neighbours of equal size follow.
    void edit_height(float x, float z, float height);

    // The tile of a world point: false outside the grid (and for a point that is not a number).
    // fx, fz: the position in tile units from the west and south edges.
    bool locate(float x, float z, int* col, int* row, float* fx = nullptr,
                float* fz = nullptr) const;
    void swap_in(int col, int row);
    // The columns and rows whose tiles a circle of the radius around (x, z) touches (the whole
    // grid for a radius that is not above 0); false, leaving the outputs alone, for a value that
    // is not a number.
    bool window_around(float x, float z, float radius, int* left, int* right, int* bottom,
                       int* top) const;

    // ---- the record ----
    int cols = 0, rows = 0;
    float tile_size_x = 1.0f, tile_size_z = 1.0f;
    float scale = 1.0f;
    float cell_aspect = 1.0f;
    float center_x = 0.0f, center_y = 0.0f, center_z = 0.0f;
    std::vector<tile> tiles;
    int textures_off = 0;
    float fog_scale = 0.0f, fog_offset = 0.0f, fog_emission = 0.0f, fog_attenuation = 1.0f;
    float fog_red = 1.0f, fog_green = 1.0f, fog_blue = 1.0f;
    int fog_mode = 1;   // 0 no fog maps; nonzero fog maps; 1 also the fog emission
    int any_edited = 0;
    int skip_levels = 0;
    float eye_col = 0.0f, eye_row = 0.0f;   // eye in tile units from the west and south edges
    int view_left = 0, view_right = 0, view_bottom = 0, view_top = 0;
    int cursor_col = 0, cursor_row = 0;
    int pass = -1;     // -1 not started, 0 between cycles, 1 .. 3 running, 4 finished
    int view_stride = 1;
    int fixed_eye_on = 0;
    float fixed_eye_x = 0.0f, fixed_eye_y = 0.0f, fixed_eye_z = 0.0f;
    float relative_scale = 1.0f, cycle_relative_scale = 1.0f;
    float sea_level = mini_no_value, cycle_sea_level = mini_no_value;
    float preload_distance = 0.0f;
    int preload_left = 0, preload_right = 0, preload_bottom = 0, preload_top = 0;
    int preload_col = 0, preload_row = 0;
    int preload_frames = 0;
    int preload_stride = 1;
    float outside_reduction = 1.0f, outside_widening = 1.0f;
    begin_fan_callback begin_fan = nullptr;
    fan_vertex_callback fan_vertex = nullptr;
    node_notify_callback notify = nullptr;
    tile_pass_callback tile_pass = nullptr;
    prism_callback prism = nullptr;
    pass_callback pass_notify = nullptr;
    tile_load_hook load_hook = nullptr;
    tile_preload_hook preload_hook = nullptr;
    void* hook_data = nullptr;

    // A prepared replacement map: what reload_files and reload_buffers hand to install.
    struct tile_images;

private:
    tile& at(int col, int row) { return tiles[col + static_cast<size_t>(row) * cols]; }
    bool inside(int col, int row) const { return col >= 0 && col < cols && row >= 0 && row < rows; }
    int install(int col, int row, const tile_images& images, int with_texture);
    void release_tile(int col, int row, int with_texture);
    void release_pending(int col, int row);
    void update_windows(float ex, float ez, float far_distance, float fovy, float aspect);
    void draw_tile(float resolution, float ex, float ey, float ez, float dx, float dy, float dz,
                   float ux, float uy, float uz, float fovy, float aspect, float near_distance,
                   float far_distance, int col, int row, int update);
    void run_cycle(float resolution, float ex, float ey, float ez, float dx, float dy, float dz,
                   float ux, float uy, float uz, float fovy, float aspect, float near_distance,
                   float far_distance, int update);
    void notify_pass(int p, float value, float ex, float ey, float ez);
    // The loaded map of a tile made current with the given scale and fog values.
    int select_loaded(int col, int row, bool with_fog, float fog_scale_value);
};

// Greatest common divisor by Euclid's remainder loop; gcd(a, 0) = a.
int gcd(int a, int b);
