#pragma once
// The terrain kit's raster files: binary PNM images ("P5" grey or 16-bit, "P6" colour) whose
// comment lines may carry a geo-reference block, and PVM volumes.
//
// The geo-reference block is twelve comment lines saying where the raster lies on the earth
// (geographic or UTM corners of the corner posts), the post spacing, the height of one sample step
// and the sample value of missing data:
//    BOX                                 ("DEM" also read; "TEX": corners are the pixels' outer edges)
//    description=<free text>
//    coordinate system=LL | UTM
//    coordinate zone=<-60..60, 0 for LL>
//    coordinate datum=<datum code, 0 for LL>
//    SW corner=<x>/<y> <unit>            (also NW, NE, SE, in this order)
//    cell size=<x>/<y> <unit>
//    vertical scaling=<step> feet | meters | decimeters
//    missing value=<sample value>
// Inside the kit geographic coordinates are arc-seconds and UTM coordinates metres.
//
// Errors: a file that does not open, is not a PNM/PVM file or does not hold what its header
// declares is refused (the readers return null); the kit's loaders then issue their load
// warning. The writers' failures (bad sizes, a file that cannot be created, a short write) are
// fatal reports (lodkit/minierror.h). Numbers in the text are read and written in the C locale
// whatever the caller's locale.
#include <cstddef>
#include <string>

// Longitude arithmetic on arc-seconds: a + b wrapped into [0, 1296000], and a - b wrapped into
// [-648000, 648000].
float wrap_lon_sum(float a, float b);
float wrap_lon_diff(float a, float b);

// Unit codes of the block.
enum
{
    PNM_UNIT_RADIANS = 0,
    PNM_UNIT_FEET = 1,
    PNM_UNIT_METERS = 2,
    PNM_UNIT_DECIMETERS = 3,
    PNM_UNIT_ARCSEC = 4
};

// A growable comment text. Runs of spaces collapse to one: appending a space after a space does
// nothing. Every other byte, newlines included, is kept.
class pnm_comment
{
public:
    pnm_comment();

    void reset();
    void append_char(char c);
    void append_text(const char* text);
    // "%12f" when fixed, else "%g", appended character by character.
    void append_number(float value, bool fixed);
    // The unit name of the code; nothing for other codes.
    void append_unit(int code);

    const char* text() const { return m_text.c_str(); }
    int length() const { return static_cast<int>(m_text.size()); }

private:
    std::string m_text;
};

// 16-bit samples. The kit's own files have maxval 32767 and hold signed samples (a negative height
// is written in two's complement). Other programs write maxval 65535 with unsigned samples
// (0 .. 65535; GDAL does so): those are read as unsigned. pnm_sample16 gives sample p (two bytes,
// most significant first) of a block read with the given maxval.
inline int pnm_sample16(const unsigned char* pixels, size_t p, int maxval)
{
    const int v = (pixels[2 * p] << 8) | pixels[2 * p + 1];
    return maxval > 32767 || v < 32768 ? v : v - 65536;
}

// Writes a binary PNM file: "P5" for 1 or 2 components (2: 16-bit samples, most significant byte
// first as the caller prepared them), "P6" for 3. The maxval line is 255 for 1 and 3 components;
// for 2 it is 32767 (signed samples, the kit's own form) unless 65535 is asked for (unsigned
// samples up to 65535, read alike by the kit and by other programs). Each line of the comment,
// when one is given, becomes a "#" line. Another maxval is a fatal report.
void write_pnm_file(const char* filename, const unsigned char* pixels, int width, int height,
                    int components, const pnm_comment* comment = nullptr, int maxval = 0);

// Reads a binary PNM file into a new block (free it with free()); null when the file does not
// open or is not a complete PNM image of a supported kind. The comment, when given, receives the
// comment lines (without "#", each with its newline); maxval, when given, the header's maxval
// (255, 32767 or 65535: see pnm_sample16).
unsigned char* read_pnm_file(const char* filename, int* width, int* height, int* components,
                             pnm_comment* comment = nullptr, int* maxval = nullptr);

// Reads a PNM image held in memory (length bytes at buffer). The header must be in the strict
// form: "P" and the type digit followed directly by a newline, the comment lines, the width
// followed by one space, the height and the maxval each followed by a newline. Returns a pointer
// to the first pixel inside the buffer and sets *end (when given) just behind this image's
// pixels; null for a header that differs or a buffer that does not hold the whole image.
const unsigned char* read_pnm(const unsigned char* buffer, size_t length, int* width, int* height,
                              int* components, const unsigned char** end = nullptr,
                              pnm_comment* comment = nullptr, int* maxval = nullptr);

// PVM volumes: "PVM\n" width height depth, components, then the raw voxels.
void write_pvm_file(const char* filename, const unsigned char* voxels, int width, int height,
                    int depth, int components);
unsigned char* read_pvm_file(const char* filename, int* width, int* height, int* depth,
                             int* components);

// Replaces the comment's text with a geo-reference block. Coordinate system 0 is LL, 1 UTM;
// units 0..4 of the corners and the cell size; vertical units 1..3. Invalid arguments are fatal.
void put_geo_comment(pnm_comment* comment, const char* description, int coord_sys, int zone,
                     int datum, int units, float swx, float swy, float nwx, float nwy, float nex,
                     float ney, float sex, float sey, float cellx, float celly, int vertical_units,
                     float vertical_scaling, int missing_value);

// Parses a geo-reference block. corners: SW x, SW y, NW x, NW y, NE x, NE y, SE x, SE y; cell:
// x, y. With both zone and datum given, a UTM block keeps its corners in metres and sets them
// (an LL block sets them to 0); otherwise a UTM block is converted to WGS 84 arc-seconds. A
// "TEX" block's corners move half a cell inward to the pixel centres. Returns false, leaving the
// outputs alone, for text that does not follow the layout or whose geometry is impossible
// (latitudes beyond 90 degrees, corners out of order, zero-length edges).
bool get_geo_comment(const pnm_comment* comment, float corners[8], float cell[2],
                     float* vertical_scaling, int* missing_value, int* zone = nullptr,
                     int* datum = nullptr);
