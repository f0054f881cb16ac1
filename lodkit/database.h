#pragma once
// The terrain kit's data buffer: one plain record describing a regular grid of cells (up to four
// axes x, y, z and time), where it lies, how raw cell values map to real values (raw x scaling +
// bias) and a pointer to the raw block. Height, texture and fog tiles travel through the kit as
// copies of this record.
//
// Ownership: the record is a plain value and is copied freely; its data block belongs to exactly
// one holder at a time. release_data frees it; forget_data drops the reference of a copy whose
// block another holder keeps. Nothing frees the block implicitly.
//
// Cells are stored x fastest, then y, z and time: cell (x, y, z, t) is element
// x + xsize * (y + ysize * (z + zsize * t)). Cell types: 0 unsigned byte, 1 signed 16-bit,
// 2 float, 3 RGB, 4 RGBA, 5 compressed RGB (S3TC DXT1), 6 compressed RGBA.
//
// The ".db" file: a text header of "name=value" lines in a fixed order (MAGIC, xsize, ysize,
// zsize, tsteps, type, swx .. sey, h0, dh, t0, dt, scaling, bias, then by version extformat,
// implformat and the eight LLWGS84 corners, and last bytes), one 0x00 byte, and the block with
// 16-bit and float cells big-endian.
//
// Errors: a file that does not open gets a load warning ("unable to load <name>!") and the result
// 0; a file that is not of the loader's format gives 0 silently; a file of the format whose
// content is bad (a header field, sizes that the block or the file cannot hold, a missing
// separator, a short block, an encoding without a registered hook) gets a load warning and 0.
// In every 0 case the record is unchanged. Programming errors (an unknown cell type, a byte count
// that does not match the sizes, writing a record whose byte count is 0, a failed allocation, a
// file that cannot be created) are fatal reports (lodkit/minierror.h).
#include <cstdio>

struct database;

// Converts a block to (encode 1) or from (encode 0) an external format; hands out a new block.
typedef void (*ext_format_hook)(int encode, unsigned char* data, unsigned int bytes, int format,
                                unsigned char** new_data, unsigned int* new_bytes,
                                database* buffer, void* hook_data);
// Compresses an RGB (is_rgba 0) or RGBA block; hands out a new block.
typedef void (*auto_compress_hook)(int is_rgba, unsigned char* data, unsigned int bytes,
                                   unsigned char** new_data, unsigned int* new_bytes,
                                   database* buffer, void* hook_data);
// Takes in the stored description of an implicit data set.
typedef void (*impl_format_init_hook)(int format, unsigned char* data, unsigned int bytes,
                                      database* buffer, void* hook_data);
// Fills the values of one grid point of an implicit data set.
typedef void (*impl_format_sample_hook)(float values[4], int count, float x, float y, float z,
                                        float t, database* buffer, void* hook_data);

void set_ext_format_hook(ext_format_hook hook, void* data);
void set_auto_compress_hook(auto_compress_hook hook, void* data);
void set_impl_format_hooks(impl_format_init_hook init, void* data, impl_format_sample_hook sample);

// Reads one line of a text file: at most 999 characters kept, "\r" dropped, the text from the
// first "#" and from the first ";" cut off, trailing spaces removed. The text stays valid until
// the calling thread's next call. Null at the end of the file.
const char* read_text_line(FILE* file);

struct database
{
    int xsize = 0;
    int ysize = 0;
    int zsize = 0;
    int tsteps = 0;
    int type = 0;
    float swx = 0, swy = 0, nwx = 0, nwy = 0, nex = 0, ney = 0, sex = 0, sey = 0;
    float h0 = 0, dh = 0;
    float t0 = 0, dt = 0;
    float scaling = 1;
    float bias = 0;
    // value_min > value_max: not computed.
    float value_min = 1;
    float value_max = 0;
    int extformat = 0;
    int implformat = 0;
    float LLWGS84_swx = 0, LLWGS84_swy = 0, LLWGS84_nwx = 0, LLWGS84_nwy = 0;
    float LLWGS84_nex = 0, LLWGS84_ney = 0, LLWGS84_sex = 0, LLWGS84_sey = 0;
    unsigned char* data = nullptr;
    unsigned int bytes = 0;

    // ---- life cycle ----
    // A zero-filled block for types 0..4; a block held before is not freed.
    void alloc_data(int xsize, int ysize, int zsize, int tsteps, int type);
    // Adopts the caller's block (allocated with malloc).
    void set_data(unsigned char* block, unsigned int bytes, int xsize, int ysize, int zsize,
                  int tsteps, int type);
    // Adopts a copy of the caller's block.
    void copy_data(const unsigned char* block, unsigned int bytes, int xsize, int ysize,
                   int zsize, int tsteps, int type);
    void release_data();
    void forget_data();
    // No data, or data still in an external or implicit format.
    bool lacks_data() const;
    // Reverses the bytes of every 16-bit or float cell.
    void swap_bytes();

    // ---- ".db" files ----
    static void write_header_value(const char* name, float value, FILE* file, int digits);
    static bool read_header_value(const char* name, float* value, FILE* file);
    static bool read_header_uint(const char* name, int* value, FILE* file);
    static bool read_header_int(const char* name, int* value, FILE* file);
    int read_db_file(const char* filename);
    // Writes nothing for a record without data; with a format code the block is encoded first.
    void write_db_file(const char* filename, int ext_format = 0);
    void apply_ext_format(int encode, int format);
    void apply_impl_format(int format);
    void auto_compress();

    // ---- cells ----
    void set_value(int x, int y, int z, float value);
    void set_value(int x, int y, int z, int t, float value);
    float get_value(int x, int y, int z) const;
    float get_value(int x, int y, int z, int t) const;
    void set_rgb(int x, int y, int z, const float rgb[3]);
    void set_rgb(int x, int y, int z, int t, const float rgb[3]);
    void set_rgba(int x, int y, int z, const float rgba[4]);
    void set_rgba(int x, int y, int z, int t, const float rgba[4]);
    // Trilinear interpolation of the raw cells of time step t, coordinates in 0..1.
    float sample(float x, float y, float z, int t) const;

    // ---- ranges and edits ----
    // With either output null the range goes to value_min/value_max (kept when computed).
    void value_range(float* min, float* max);
    void value_range_in_band(float a, float b, float* min, float* max);
    void replace_outside_band(float a, float b, float value);
    void make_absolute();
    void convert_type(int new_type);
    void resample(int nx, int ny, int nz);
    void make_plane_volume(int n, float cx, float cy, float cz, float nx, float ny, float nz,
                           float ex, float ey, float ez);

    // ---- other formats ----
    // A geo-referenced PGM/PPM: bytes (type 0), 16-bit samples (type 1; maxval 32767 signed,
    // 65535 unsigned, see lodkit/pnmbase.h) or RGB (type 3). Unsigned samples above 32767 load
    // as float cells (type 2) with the same values.
    int load_pnm(const char* filename);
    // Types 0, 1 and 3 as "P5"/"P6"; float cells of whole numbers from 0 to 65535 as an unsigned
    // 16-bit "P5" (maxval 65535). Other records are a fatal report.
    void save_pnm(const char* filename);
    int load_pvm_volume(const char* filename, float cx, float cy, float base_h0, float ex,
                        float ey, float height_dh);
    int load_pvm_series(const char* basename, int first, int count, float time_t0, float time_dt,
                        float cx, float cy, float base_h0, float ex, float ey, float height_dh);
    int load_moe_var(const char* filename, float* value1 = nullptr, float* value2 = nullptr);
    int load_db_or_pnm(const char* name);
    int load_dbn_or_pnm(const char* name, const char* normal_dir);

    // The byte-order setting: 16-bit and float cells are swapped on reading and writing (set on
    // this little-endian machine).
    static bool swaps_bytes();

private:
    size_t cell_count() const;
    size_t index(int x, int y, int z, int t) const;
    void set_colour(size_t cell, int components, const float* values);
    // Takes a block of byte voxels (steps time steps) centred on (cx, cy) with the given extents.
    void adopt_byte_volume(unsigned char* block, int w, int h, int d, int steps, float cx, float cy,
                           float base_h0, float ex, float ey, float height_dh, float time_t0, float time_dt);
    void invalidate_range() { value_min = 1; value_max = 0; }
};
