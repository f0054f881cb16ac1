#pragma once
// Normal maps of the terrain kit's tile sets.

// Merges a normal map into an RGB colour image in place: red and green become the normal map's
// red and green, bilinearly resampled to the colour image's size; blue becomes the colour's grey
// value (0.3 red + 0.2 blue + 0.5 (green + 1)). Sizes below 2 are fatal reports.
void merge_normal_map(unsigned char* rgb, int width, int height, const unsigned char* normals,
                      int normal_width, int normal_height);

// The surface slope of a height grid (1 component bytes, or 2 components 16-bit signed, most
// significant byte first) as an RGB normal map: red and green the scaled x and z slopes mapped to
// 0..255, blue 255; (0, 0, 0) where a neighbour is the missing value. Extents in metres; with
// keep_borders off the border texels have no normal. A size below 2 or RGB pixels are fatal
// reports. The caller frees the block.
unsigned char* make_normal_map(const unsigned char* pixels, int width, int height, int components,
                               float extent_x, float extent_y, float scaling, int missing,
                               int keep_borders);

// Writes "normalized.<name>" (into output_dir when given, else beside each grid) for each grid
// file that has no such file yet, with the grid's geo-reference block. With use_arrays the
// latitude, extents (arc-seconds) and scaling of grid i come from the arrays. Returns false, after
// a load warning, at the first grid that cannot be read or has no usable geo-reference block (the
// grids before it are written).
bool normalize_grids(int count, const char* const* grids, const char* output_dir, int use_arrays,
                     const float* centre_latitude, const float* extent_x, const float* extent_y,
                     const float* scaling, int missing, int keep_borders);

// A height grid in memory, for grid_height_callback.
struct pnm_grid
{
    const unsigned char* pixels;
    int components;
};

// The height of post (i, j) of a square pnm_grid of the given size: the byte at j * size + i, or
// the signed 16-bit value there. Another component count is a fatal report.
short grid_height_callback(int i, int j, int size, void* grid);

// The shade map of a square height grid through the level-of-detail core: per texel the surface
// normal's x in red and z in green (green = 0.5 - nz / 2), and the square root of the height
// relative to lowest .. highest in blue. Bad sizes or spacings are fatal reports.
unsigned char* make_shade_map(const unsigned char* pixels, int width, int components, int out_width,
                              int out_height, float spacing_x, float spacing_z, float scaling,
                              float lowest, float highest);

// Colour of a texel from its unit normal and relative height (0..1), each result in 0..1.
typedef void (*shade_callback)(float nx, float ny, float nz, float relative_height, float colour[3]);

// Writes a shaded texture of the grid file: the shade map decoded and passed through the shading
// function, written as "P6" with the grid's comment. When the output already exists with the
// asked size nothing is done. Returns false, after a load warning, when the grid cannot be read,
// is not square, is RGB or has no geo-reference block, or when an output of another size is in
// the way; sizes below 2 are fatal reports.
bool shade_grid(const char* grid_file, const char* output_file, int out_width, int out_height,
                shade_callback shade, float lowest, float highest);
