#pragma once
// The terrain kit's render cache: records what the tile grid (lodkit/minitile.h) emits during its
// update cycle (triangle fans, tile starts, pass markers, fog-prism vertices) into memory and
// draws the recorded frame afterwards from client vertex arrays, one glDrawArrays per fan.
//
// Two buffers: one is filled by the grid's cycle while the other, completed one is drawn. Every
// pass-0 marker ends the buffer being filled and switches, so a cycle the grid spreads over
// several frames (update > 1) is still drawn whole every frame: the last complete cycle stays
// drawn until the next one ends. Arrays grow by doubling and are reused without freeing.
//
// Replay: each tile is placed by its own transform (tiles of at least `overlap min size` posts
// stretched by the tile overlap, 0.02 cells, to hide cracks) and textured with the grid's tile
// texture; then the sea pass (colour, culling off, a depth scale) and the fog prisms. Optional
// ARB vertex and fragment programs (off unless enabled with the setters below; both program
// extensions are needed) and hooks let an owner take over parts of the drawing. The cache can
// feed the recorded fans into ray-shooting lists (lodkit/raylists.h).
//
// OpenGL: the cache draws on texture unit 0 inside the kit's state bracket (miniOGL), binds no
// buffer object while client arrays are in use and leaves the GL state (client arrays included)
// as it found it; the owner dirties its scene graph's state afterwards.
//
// Errors: a failed allocation, a program parameter index outside 0..7, a second texture smaller
// than 2 or with a component count other than 3 or 4 are fatal reports that raise kit_fatal to
// the caller. draw_cached_tiles catches what its replay raises, puts the GL state back and returns
// 0. A program text that does not compile gets a warning and the program is not used.
//
// Threads: only the drawing thread, with the OpenGL context current; that includes deleting the
// cache (program objects and second textures are deleted with it). The grid's render callbacks
// are plain functions that record into the one cache bound last: only one cache records at a
// time.
#include <GL/gl.h>

class minitile;
class raylists;

typedef void (*minicache_tile_hook)(int col, int row, int size, int texture, int width,
                                    int height, int mipmaps, void* data);
typedef void (*minicache_prism_record_hook)(float x, float y_ground, float y_top, float z,
                                            void* data);
typedef int (*minicache_pass_record_hook)(int pass, float value, float eye_x, float eye_y,
                                          float eye_z, void* data);
typedef int (*minicache_prism_draw_hook)(const float* prisms, int triangles, float fog_value,
                                         void* data);
typedef int (*minicache_pass_replay_hook)(int pass, void* data);
typedef void (*minicache_sea_hook)(void* data);

// One program of the cache: its text, compiled object, parameter tables and second texture.
struct minicache_program
{
    char* text = nullptr;   // own copy; null selects the built-in text
    int changed = 0;        // text changed since the last compilation
    GLuint id = 0;
    int enabled = 0;
    int failed = 0;         // the current text did not compile
    int compilations = 0;   // texts handed to the driver
    float x[8] = {}, y[8] = {}, z[8] = {}, w[8] = {};
    int texture = 0, texture_width = 0, texture_height = 0;   // fragment programs only
};

class minicache
{
public:
    minicache();
    ~minicache();

    minicache(const minicache&) = delete;
    minicache& operator=(const minicache&) = delete;

    // Makes this cache and grid the recording ones and registers the grid's render callbacks.
    // The layout is taken when cols and rows are both above 0.
    void bind_tile_grid(minitile* grid, int cols, int rows, float tile_size_x, float tile_size_z,
                        float center_x, float center_y, float center_z,
                        minicache_tile_hook tile_hook = nullptr,
                        minicache_prism_record_hook prism_record_hook = nullptr,
                        minicache_pass_record_hook pass_record_hook = nullptr,
                        minicache_prism_draw_hook prism_draw_hook = nullptr,
                        minicache_pass_replay_hook pass_replay_hook = nullptr,
                        void* hook_data = nullptr);

    // Draws the buffer that is not being filled; returns the vertices drawn (fan vertices, plus
    // prism vertices and what the hooks answer).
    int draw_cached_tiles();

    // ---- settings ----
    void set_opacity(float opacity);
    void set_sea_color(float r, float g, float b, float a);
    void set_prism_style(int mode, float factor, float r, float g, float b, float max_alpha);
    void set_sea_hooks(minicache_sea_hook sea, minicache_sea_hook after_draw, void* data);
    void set_tile_overlap(float overlap);
    void set_overlap_min_size(int size);
    void set_sea_culling_off(int on);
    void set_sea_textured(int on);
    void set_sea_depth_scale(float scale);
    void set_prism_depth_scale(float scale);
    void set_ray_lists(int on);

    // ---- programs ----
    // Null selects the built-in text; a text equal to the current one changes nothing.
    void set_vertex_program(const char* text);
    void set_fragment_program(const char* text);
    void set_sea_fragment_program(const char* text);
    // Index 0..7, else a fatal report.
    void set_vertex_program_param(float x, float y, float z, float w, int index);
    void set_fragment_program_param(float x, float y, float z, float w, int index);
    void set_sea_fragment_program_param(float x, float y, float z, float w, int index);
    // Second texture of a fragment program (unit 1): width and height above 1 and 3 or 4
    // components, else a fatal report. Returns the width, or 0 without an image.
    int set_fragment_texture(const unsigned char* image, int width, int height, int components);
    int set_sea_fragment_texture(const unsigned char* image, int width, int height,
                                 int components);
    int set_fragment_texture_rgb(const unsigned char* image, int width, int height);
    int set_fragment_texture_rgba(const unsigned char* image, int width, int height);
    int set_sea_fragment_texture_rgb(const unsigned char* image, int width, int height);
    int set_sea_fragment_texture_rgba(const unsigned char* image, int width, int height);
    // Whether the replay uses each program (all off initially).
    void set_vertex_program_enabled(int on);
    void set_fragment_program_enabled(int on);
    void set_sea_fragment_program_enabled(int on);

    // Both program extensions were found (runs the detection).
    bool programs_supported();

    // ---- counters of the buffer that is drawn ----
    int fan_count() const;
    int vertex_count() const;
    int prism_count() const;
    int op_count() const;
    const unsigned char* drawn_ops() const;
    const float* drawn_values() const;

    raylists* ray_lists() const { return rays; }
    const minicache_program& vertex_program() const { return vertex; }
    const minicache_program& fragment_program() const { return fragment; }
    const minicache_program& sea_fragment_program() const { return sea_fragment; }

    // The vertex program's texture-coordinate mapping (program.env[0]) of a tile map of `size`
    // posts per side and a texture of width x height texels: grid posts to texel centres, as the
    // kit's texture binding generates them. False for a size below 2 or no texture.
    static bool texgen_params(int size, int width, int height, float p0[4]);

    // The built-in program texts.
    static const char* builtin_vertex_program();
    static const char* builtin_fragment_program();

    // ---- the record (public as in the kit's other modules) ----
    int cols = 0, rows = 0;
    float tile_size_x = 1.0f, tile_size_z = 1.0f;
    float center_x = 0.0f, center_y = 0.0f, center_z = 0.0f;
    float height_scale = 1.0f;
    int filling = 1;
    unsigned char* ops[2] = {nullptr, nullptr};
    float* values[2] = {nullptr, nullptr};
    int op_counts[2] = {0, 0};
    int op_capacity = 0;
    int fan_counts[2] = {0, 0};
    int vertex_counts[2] = {0, 0};
    int current_pass = 0;
    int last_fan = -1;
    int tile_first_op = 0;
    int tile_fans = 0;
    float ray_height_scale = 1.0f;
    int tile_col = 0, tile_row = 0, tile_posts = 0;
    float opacity = 1.0f;
    float sea_red = 0.0f, sea_green = 0.5f, sea_blue = 1.0f, sea_alpha = 1.0f;
    int prism_mode = 1;
    float prism_factor = 0.5f;
    float prism_red = 1.0f, prism_green = 1.0f, prism_blue = 1.0f;
    float prism_max_alpha = 0.9f;
    float fog_value = 0.0f;
    float* prisms[2] = {nullptr, nullptr};
    int prism_counts[2] = {0, 0};
    int prism_capacity = 0;
    minicache_program vertex, fragment, sea_fragment;
    minicache_tile_hook tile_hook = nullptr;
    minicache_prism_record_hook prism_record_hook = nullptr;
    minicache_pass_record_hook pass_record_hook = nullptr;
    minicache_prism_draw_hook prism_draw_hook = nullptr;
    minicache_pass_replay_hook pass_replay_hook = nullptr;
    void* hook_data = nullptr;
    minicache_sea_hook sea_hook = nullptr, after_draw_hook = nullptr;
    void* sea_hooks_data = nullptr;
    raylists* rays = nullptr;
    float tile_overlap = 0.02f;
    int overlap_min_size = 33;
    int sea_culling_off = 1;
    int sea_textured = 0;
    float sea_depth_scale = 0.99f;
    float prism_depth_scale = 0.95f;
    float ray_lists_on = 0.0f;
    minitile* grid = nullptr;

    // Recording (called by the grid's render callbacks of the recording cache).
    void record_op(int op, float a, float b, float c);
    void record_prism(float x, float y_ground, float y_top, float z);
    int record_pass(int pass, float value, float eye_x, float eye_y, float eye_z);

    // Fog prisms of a buffer: vertices (x, y_ground, y_top, z), `triangles` of them in threes.
    // Returns the vertices drawn.
    int draw_prisms(const float* vertices, int triangles, float fog_value, int mode,
                    float factor, float r, float g, float b, float max_alpha);

    // The programs around the passes (nothing without both program extensions).
    void detect_program_extensions();
    void fetch_program_procedures();
    void enable_vertex_program();
    void enable_fragment_program();
    void enable_sea_fragment_program();
    void disable_vertex_program();
    void disable_fragment_program();
    void disable_sea_fragment_program();
    void upload_texgen_params(float p0x, float p0y, float p0z, float p0w, float height_scale);

private:
    // Replay state of draw_cached_tiles, so that a failure puts the GL state back.
    int bracket_open = 0;
    int modelview_pushed = 0;
    int projection_pushed = 0;

    int extensions_checked = 0;
    int has_multitexture = 0, has_vertex_program = 0, has_fragment_program = 0;
    int procedures_fetched = 0;
    void* procedures[6] = {};

    int drawn() const { return filling == 1 ? 1 : 0; }
    void grow_ops();
    void feed_ray_lists(int buffer);
    int replay(int buffer);
    void replay_tile(int col, int row, int size);
    int replay_pass(int pass, float value, int buffer);
    void begin_terrain(int buffer);
    void end_terrain();
    void set_vertex_array(int buffer);
    void end_vertex_array();
    void abort_replay();
    void compile(minicache_program& p, GLenum target, const char* builtin);
    // Compiles when needed, binds and enables the program and loads its parameter tables into
    // program.env[first_env ..].
    void bind_program(minicache_program& p, GLenum target, const char* builtin, int first_env);
    void enable_fragment(minicache_program& p);
    void disable_fragment(minicache_program& p);
    int set_texture(minicache_program& p, const unsigned char* image, int width, int height,
                    int components);
};
