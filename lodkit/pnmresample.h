#pragma once
// The terrain kit's tile-set resampler: a list of geo-referenced grids (PNM files with the geo
// block of lodkit/pnmbase.h: 8-bit or 16-bit heights, signed or unsigned, or RGB imagery) becomes a regular set of
// square tiles covering the first grid's area ("tile.C-R.pgm" of 2^n + 1 posts, or "tile.C-R.ppm"
// of 2^n texels, with levels "tile.C-R.pgmL" above 0), each with its own geo block, plus the
// description file ("tileset.sav") and an optional start-up list. Finer grids take precedence over
// coarser ones, grids marked additive (negative scaling) are added on top, and missing data is
// handled at every sample.
//
// Each grid leaves a 1 x 1 "stub" PNM beside it (or in the output folder) with its extent and
// height range, so that a second run finds every grid's extent without reading it, and a run in
// which every stub exists resamples nothing.
//
// Errors: bad arguments (counts, sizes) are fatal reports; a grid that cannot be read, has no
// usable geo block, is too small or does not match the others, a stub that is not 1 x 1 and a file
// that cannot be written fail the run (false, after a load warning).

// Settings (per process, like the kit's other module settings).
void set_resample_path_prefix(const char* prefix);
void set_tileset_file_name(const char* name);
void set_startup_file_name(const char* name);
void set_startup_list(int on);
void set_color_oversampling(int samples);

// What resample_grids reports of the set it made.
struct resample_layout
{
    float tile_width, tile_height; // arc-seconds
    float centre_x, centre_y;      // arc-seconds
    float largest_height;
};

// Resamples `count` grids into tiles (see the top of the file). With all five arrays given the
// geo values of grid j come from them (centre, extents in arc-seconds, scaling) and the missing
// value from `missing`; otherwise from each grid's block. Outputs: the tile counts, the layout,
// the largest tile size (0 when every stub existed and nothing was resampled).
bool resample_grids(int count, const char* const* grids, int tiles, int coarsening, int max_size,
                    const char* output_dir, const float* centre_x, const float* centre_y,
                    const float* extent_x, const float* extent_y, const float* scaling, int missing,
                    int* tiles_x, int* tiles_y, resample_layout* layout, int* out_max_size,
                    float shift_x, float shift_y, int levels);

// The sampling operations of the resampler.
float interpolate_longitude(float a, float b, float t);
float line_distance(float px, float py, float cx, float cy, float dx, float dy);
// Value of column i, row j (inside the grid; outside is a fatal report): the byte or the
// big-endian 16-bit value times scale, the missing value unchanged. maxval is the grid file's:
// 16-bit samples are signed for 32767 and unsigned for 65535 (see lodkit/pnmbase.h).
float grid_value(const unsigned char* pixels, int width, int height, int components, float scale,
                 int missing, int i, int j, int maxval = 32767);
// Bilinear sample at (px, py) of a grid whose centre is (x0, y0) and extents extent_x, extent_y
// (v grows southward: row 0 is the north edge), with the missing-data rules; RGB grids blend into
// colour (only while it is still black) and return the missing value.
float sample_grid(const unsigned char* pixels, int width, int height, int components, float x0,
                  float y0, float extent_x, float extent_y, float scale, int missing, float px,
                  float py, float colour[3], int maxval = 32767);
