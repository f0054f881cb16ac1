#pragma once
// The terrain kit's OpenGL wrapper: the one place where the kit sets OpenGL state, builds and
// binds textures and draws triangle fans. Extensions are detected once per process and their
// procedures fetched only when the extension string lists them. A kit drawing pass is bracketed
// by begin_gl_state / end_gl_state, which save and restore what the pass changes; the bracket
// also keeps the scene graph's state intact around the pass (no buffer object bound while the
// kit draws, texture unit 0 active, the texture and buffer bindings put back afterwards), since
// the kit draws from inside the scene graph's own drawing.
//
// Every function must run on the thread that holds the current OpenGL context. A texture is
// named by its OpenGL texture name; 0 or a negative value means "no texture".
#include <GL/gl.h>

namespace miniOGL
{
// Start-up and the drawing bracket.
void detect_gl_extensions();   // once per process; no extension string is a fatal report
void fetch_gl_procedures();    // once per process, after detect_gl_extensions
void begin_gl_state();
void end_gl_state();           // warns when an OpenGL error is pending

// Capabilities found by detect_gl_extensions.
bool has_blend_minmax();           // "GL_EXT_blend_minmax"
bool has_edge_clamp();             // "GL_SGIS_texture_edge_clamp"
bool has_anisotropic_filter();     // "GL_EXT_texture_filter_anisotropic"
bool has_texture_3d();             // "GL_EXT_texture3D"
bool has_texture_compression();    // "GL_ARB_texture_compression"
bool has_s3tc();                   // "GL_EXT_texture_compression_s3tc"
bool has_generate_mipmap();        // "GL_SGIS_generate_mipmap"

// State wrappers.
void disable_culling();
void enable_back_culling();
void enable_front_culling();
void disable_alpha_test();
void enable_alpha_test();
void disable_depth_test();
void enable_depth_test();
void disable_depth_write();
void enable_depth_write();
void write_alpha_only();
void write_rgb_only();
void write_rgba();
void write_no_color();
void enable_alpha_blending();
void enable_additive_blending();
void enable_erase_blending();
void enable_alpha_additive_blending();
void enable_under_blending();
void enable_max_blending();
void disable_blending();
void select_modelview_matrix();
void select_projection_matrix();
void select_texture_matrix();
void push_matrix();
void pop_matrix();
void scale_matrix(float x, float y, float z);
void translate_matrix(float x, float y, float z);
void rotate_matrix(float angle, float x, float y, float z);
void set_line_width(int width);
void enable_line_smoothing();
void disable_line_smoothing();

// Fan counters, shared with the inline fan functions below; reset by begin_fans and
// begin_gl_state.
inline int fan_counter = 0;
inline int fan_vertex_counter = 0;

// Triangle fans. begin_fan and fan_vertex run for every fan and vertex the level-of-detail core
// emits, so they are inline.
inline void begin_fans()
{
    fan_counter = 0;
    fan_vertex_counter = 0;
}

inline void begin_fan()
{
    if (fan_counter++ > 0)
        glEnd();
    glBegin(GL_TRIANGLE_FAN);
}

inline void fan_vertex(float x, float y, float z)
{
    ++fan_vertex_counter;
    glVertex3f(x, y, z);
}

inline void end_fans()
{
    if (fan_counter > 0)
        glEnd();
}

inline int fan_count() { return fan_counter; }
inline int fan_vertex_count() { return fan_vertex_counter; }

// Settings read when textures are built.
void set_hardware_mipmaps(int on);        // initially 0
void set_texture_compression(int mode);   // 0 none, 1 fastest (initial), other values nicest
int set_texture_bits(int bits);           // 0, 8, 16, 24 (initial) or 32; returns the previous
void set_texture_gamma(float gamma);      // initially 1; <= 0 means no gamma
void set_texture_brightness(float shift); // initially 0; effective strictly inside -1 .. 1

// Textures. Pixel rows are tightly packed; type 1 luminance, 2 luminance-alpha, 3 RGB, 4 RGBA.
// With compressed nonzero the pixels are S3TC DXT1 data of the given byte count. On return width
// and height hold the size OpenGL reports for level 0. A size below 2, missing pixels or an
// unknown type are fatal reports; compressed data without S3TC support gets a warning and 0.
int build_texture(const unsigned char* pixels, int* width, int* height, int type, int bits,
                  int mipmaps, int compressed, int compressed_bytes);
int build_luminance_texture(const unsigned char* pixels, int* width, int* height);
int build_luminance_alpha_texture(const unsigned char* pixels, int* width, int* height);
int build_rgb_texture(const unsigned char* pixels, int* width, int* height, int mipmaps,
                      int compressed, int compressed_bytes);
int build_rgba_texture(const unsigned char* pixels, int* width, int* height, int mipmaps,
                       int compressed, int compressed_bytes);
// RGB pixels plus one mask byte per pixel; the texture's alpha is 255 minus the mask byte.
int build_masked_texture(const unsigned char* rgb, const unsigned char* mask, int* width,
                         int* height);
// Binds a 2-D texture for drawing (name <= 0 unbinds and disables texturing). With a grid size
// above 1 and a known texture size, texture coordinates are generated over the height grid so
// that grid post 0 and grid size - 1 land on the centres of the first and last texels.
void bind_texture(int name, int width, int height, int grid_size, int mipmaps);
// 3-D textures: 0 without the capability. Types 1, 3 and 4.
int build_3d_texture(const unsigned char* voxels, int* width, int* height, int* depth, int type);
void bind_3d_texture(int name);
void delete_texture(int name);

// Compresses an RGB image to S3TC DXT1 through the driver. Returns 1 and hands out a block
// allocated with malloc (the caller frees it) and its size, or 0 (outputs untouched) when the
// driver does not produce DXT1. The texture bindings are left as they were.
int compress_rgb_image(const unsigned char* rgb, int width, int height, unsigned char** data,
                       int* bytes);
} // namespace miniOGL
