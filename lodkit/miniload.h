#pragma once
// The terrain kit's tile pager: it owns a tile grid (lodkit/minitile.h) and pages the tiles of a
// tile set into it. Every tile has a base name for its height map, its texture and optionally a
// fog map; level k of a map is the file named by the base name followed by the decimal k (level
// 0 is the base name itself), each level coarser than the one before. The pager finds out which
// levels exist, chooses a height level per tile from what the view needs and a texture level from
// the tile's distance to the eye (both with hysteresis), loads tiles at once through a request
// callback (or straight from PNM files without one), offers tiles ahead of need to a preload
// callback and takes in each frame what a background loader delivers, and unloads tiles outside
// the preload window that have not been used for a while.
//
// Names are held as std::string and never truncated.
//
// Errors: what the kit treats as fatal (a call that needs the grid without one, a setting out of
// range, a negative paging value) is reported (lodkit/minierror.h) and fails the call. A tile
// whose height base file is missing loses its name and stays empty; one whose texture base file
// is missing or whose texture size cannot be found loses its texture name. A load, delivery or
// file that cannot be used costs that tile only: it stays as it was and is tried again later.
//
// Threads: every operation and every callback runs on the drawing thread with the OpenGL context
// current; a background loader hands its tiles over only through the deliver callback.
#include "lodkit/database.h"
#include "lodkit/minitile.h"

#include <string>
#include <vector>

// Fills the three buffers with the named files (a null name leaves its buffer empty) and returns
// nonzero; with three null buffer pointers only says whether every named file is available.
typedef int (*tile_request_callback)(int col, int row, const char* height_file, int height_level,
                                     const char* texture_file, int texture_level,
                                     const char* fog_file, void* data, database* height,
                                     database* texture, database* fog);
// Queues the named files for loading in the background.
typedef void (*tile_preload_callback)(int col, int row, const char* height_file, int height_level,
                                      const char* texture_file, int texture_level,
                                      const char* fog_file, void* data);
// Hands over one tile loaded in the background, or leaves the height buffer without data.
typedef void (*tile_deliver_callback)(int* col, int* row, database* height, int* height_level,
                                      database* texture, int* texture_level, database* fog,
                                      void* data);
// Height range (height units) of a tile that is not loaded; nonzero when known.
typedef int (*elevation_range_callback)(int col, int row, const char* height_file,
                                        int height_level, void* data, float* min, float* max);
// Size of a texture level.
typedef void (*texture_size_callback)(int col, int row, const char* texture_file,
                                      int texture_level, void* data, int* width, int* height);

class miniload
{
public:
    // Texture levels probed at most (a texture of 2^30 pixels a side does not exist).
    static constexpr int max_probed_texture_levels = 30;

    struct tile_state
    {
        std::string height_name, texture_name, fog_name;   // empty: none
        int preload_region = 1;
        std::string height_file;
        int height_levels = -1, height_loaded = 0, height_wanted = 0;
        std::string texture_file;
        int texture_levels = -1, texture_loaded = 0, texture_wanted = 0, texture_halvings = 0;
        std::string fog_file;
        int fog_levels = -1;
        int last_used = 0;
    };

    // cols x rows names (null entries allowed); the height and texture arrays are required, the
    // fog array may be null. The names are copied.
    miniload(const char* const* height_names, const char* const* texture_names, int cols,
             int rows, float tile_size_x, float tile_size_z, float scale, float center_x,
             float center_y, float center_z, const char* const* fog_names = nullptr,
             float fog_scale = 0.0f, float fog_offset = 0.0f, float fog_emission = 0.0f,
             float fog_attenuation = 1.0f, float fog_red = 1.0f, float fog_green = 1.0f,
             float fog_blue = 1.0f);
    // Initial values only, no grid.
    miniload();
    ~miniload();

    miniload(const miniload&) = delete;
    miniload& operator=(const miniload&) = delete;

    // ---- set-up from directories (lodkit/minidir.h) ----
    // Fills the pager with the names of a cols x rows tile set in directories and creates its
    // grid, placed by the first height tile that can be read; a grid and tables held before are
    // released first. The offsets are arc-seconds (longitude, latitude) for PGM tiles and metres
    // for ".db" tiles. False, the pager then without a grid, when the call is refused or fails
    // (see lodkit/minidir.h for the names, outputs and errors).
    bool setup_from_directories(int cols, int rows, const char* height_dir,
                                const char* texture_dir, const char* fog_dir, float x_offset,
                                float z_offset, float exaggeration, float downscale,
                                float fog_height, float fog_attenuation, float min_resolution,
                                float ground_safety, float* extent = nullptr,
                                float* scales = nullptr);
    // Tile files named by the 0-based column and row instead of column + 1 and row + 1.
    void set_zero_based_names(int flag) { zero_based_names = flag; }
    // Put before every directory of the set-up's names; null removes it.
    void set_path_prefix(const char* prefix) { path_prefix = prefix ? prefix : ""; }
    // PGM/PPM tiles (set, the initial value) or ".db" tiles.
    void set_pnm_tiles(int flag) { pnm_tiles = flag; }

    // ---- loader ----
    // Any of the seven values below 0 is a fatal report (false).
    bool set_request_callbacks(tile_request_callback request, void* data,
                               tile_preload_callback preload, tile_deliver_callback deliver,
                               int view_levels, float preload_distance, float texture_range,
                               int texture_base_size, int margin, int sweep_frames,
                               int expiry_age);

    // ---- per frame ----
    bool draw_frame(float resolution, float ex, float ey, float ez, float dx, float dy, float dz,
                    float ux, float uy, float uz, float fovy, float aspect, float near_distance,
                    float far_distance, int update);

    // ---- queries (through the grid; a missing tile is loaded first) ----
    float height_at(float x, float z, int request_mode = 0);
    float fog_height_at(float x, float z, int request_mode = 0);
    void normal_at(float x, float z, float* nx, float* ny, float* nz);
    int grid_spacing_at(float x, float z, float* spacing_x, float* spacing_z,
                        float* edge_distance);
    float fog_scale() const;
    float fog_offset() const;
    float height_memory();
    float texture_memory();
    float texture_ratio();
    static float screen_factor(float size, int pixels, float fovy, float distance);

    // ---- loading on demand ----
    bool load_tiles_near(float resolution, float ex, float ey, float ez, float x, float z,
                         float radius, float far_distance, float fovy, float aspect);
    bool load_all_tiles();
    bool set_preload_region(float x, float z, float radius);
    bool replace_tile_files(int col, int row, const char* height_name, const char* texture_name,
                            const char* fog_name);

    // ---- settings (false: refused with a fatal report, the old value kept) ----
    bool set_vertical_scale(float value);
    void set_sea_level(float height) { sea_level = height; }
    void set_paging_eye(int fixed, float x, float y, float z);
    void set_preload(float distance, int frames);
    void set_expiry_age(int frames) { expiry_age = frames; }
    void set_texture_range(float range);
    void set_texture_falloff(float range, float levels);
    void set_texture_base_size(int pixels) { texture_base_size = pixels; }
    void set_min_resolution(float value);
    void set_max_d2(float value);
    void set_slope_discount(float value);
    void set_ground_safety(float value);
    void set_cull_depth(int value);
    void set_mipmaps(int value) { mipmaps = value; }
    bool set_tile_inset(float fraction);
    bool set_texture_distance_offset(float tiles);
    bool set_texture_hysteresis(float value);
    bool set_max_texture_level(int level);
    bool set_max_height_level(int level);
    void set_external_buffers(int flag) { external_buffers = flag; }
    void set_textures_off(int flag);
    void set_fog_mode(int mode);

    // ---- the grid's hooks and the steps of a frame ----
    void load_tile_now(int col, int row, int mode);
    void preload_tile(int col, int row);
    void take_deliveries();
    void expire_step();
    void choose_height_level(int col, int row, int lead);
    void choose_texture_level(int col, int row, int lead);
    // Hands the pager's level-of-detail values to the grid's module-wide values.
    void hand_lod_values() const;

    // ---- the record ----
    std::vector<tile_state> tiles;
    int cols = 0, rows = 0;
    float tile_size_x = 0.0f, tile_size_z = 0.0f, scale = 1.0f;
    float center_x = 0.0f, center_y = 0.0f, center_z = 0.0f;
    float relative_scale = 1.0f;
    float sea_level = mini_no_value;
    bool has_fog_names = false;
    int frame = 0;
    minitile* grid = nullptr;
    tile_request_callback request_callback = nullptr;
    tile_preload_callback preload_callback = nullptr;
    tile_deliver_callback deliver_callback = nullptr;
    void* callback_data = nullptr;
    elevation_range_callback range_callback = nullptr;
    void* range_data = nullptr;
    texture_size_callback size_callback = nullptr;
    void* size_data = nullptr;
    int view_levels = 0;
    float preload_distance = 0.0f;
    float texture_range = 0.0f, texture_range_set = 0.0f;
    int texture_base_size = 0;
    int sweep_frames = 0;
    float falloff_range = 0.0f, falloff_range_set = 0.0f, falloff_levels = 0.0f;
    int height_lead = 0, texture_lead = 0, height_margin = 0, texture_margin = 0;
    int names_changed = 0;
    float min_resolution = 9.0f, max_d2 = 100.0f, slope_discount = 0.25f, ground_safety = 0.1f;
    int cull_depth = 8, mipmaps = 1;
    float tile_inset = 0.01f;
    float texture_distance_offset = 0.5f;
    float texture_hysteresis = 0.25f;
    int max_texture_level = 10, max_height_level = 10;
    int external_buffers = 0;
    int expiry_age = 0;
    int expiry_col = 0, expiry_row = 0;
    float resolution = 3.4028235e38f;   // no frame yet
    int paging_eye_fixed = 0;
    int zero_based_names = 0;
    std::string path_prefix;
    int pnm_tiles = 1;
    float paging_eye_x = 0.0f, paging_eye_y = 0.0f, paging_eye_z = 0.0f;

private:
    // Points the grid's load and preload hooks at this pager.
    void register_grid_hooks();
    tile_state& at(int col, int row) { return tiles[col + static_cast<size_t>(row) * cols]; }
    bool inside(int col, int row) const { return col >= 0 && col < cols && row >= 0 && row < rows; }
    bool grid_has_texture(int col, int row) const;
    // Whether a level file is available: the request callback asked about that name alone, or
    // the file system without one. kind: 0 height, 1 texture, 2 fog.
    bool available(int col, int row, const std::string& name, int level, int kind);
    static std::string level_name(const std::string& base, int level);
    bool height_file_name(int col, int row, int step, std::string* name);
    bool texture_file_name(int col, int row, int step, std::string* name);
    void update_fog_file_name(int col, int row);
    // The highest level of the base name whose file is available, at most cap, with its file
    // name; -1, the base name cleared, when level 0 is missing.
    int probe_levels(int col, int row, std::string* base, int kind, int cap, std::string* file);
    // The height levels of a tile that has not been probed yet; false when it has no data.
    void probe_height_levels(int col, int row);
    bool probe_texture_levels(int col, int row);
    bool probe_texture_size(int col, int row, int* width, int* height);
    void release_unless_external(database& a, database& b, database& c) const;
};
