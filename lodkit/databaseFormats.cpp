// The terrain kit's data buffer: cell access, conversions and the loaders of other formats.
#include "lodkit/database.h"

#include "lodkit/databaseInternal.h"
#include "lodkit/minierror.h"
#include "lodkit/miniio.h"
#include "lodkit/miniOGL.h"
#include "lodkit/miniutm.h"
#include "lodkit/pnmbase.h"
#include "lodkit/pnmsample.h"
#include "platform/koLocale.h"
#include "platform/koFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Reads, writes, converts and resamples the cells of a tile record, and fills such records from
// image, volume and "MOEVar" files. Cells of types 0, 1 and 2 (unsigned byte, signed short, float)
// hold raw numbers that stand for raw * scaling + bias, so a step that rescales raw cells has to
// set those two fields with them. Edits call invalidate_range, because value_min and value_max
// cache a range scanned earlier. The parsing loaders work on local variables or a local record and
// write the object's fields only after the input is accepted, so a refused file leaves the old
// contents in place. Cell blocks are released with std::free, so new blocks here come from malloc.
const char* const kSource = lodkit_db::source_name();

// Integer cells keep only their low bits, as a plain store would; a value that is not a number,
// or too large for any integer, stores 0.
int64_t LowBits(double v)
{
    // 9.2e18 lies just below 2^63 (about 9.223e18). Casting a NaN, an infinity or a number beyond
    // the int64_t range is undefined, so those are turned away before the cast.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
        return 0;
    return static_cast<int64_t>(v);
}

float ReadFloatCell(const unsigned char* p)
{
    // The block is a plain byte array, so memcpy is used instead of a pointer cast, which would
    // break the aliasing rules and could read a misaligned address.
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

void WriteFloatCell(unsigned char* p, float v)
{
    std::memcpy(p, &v, 4);
}

short ReadShortCell(const unsigned char* p)
{
    short v;
    std::memcpy(&v, p, 2);
    return v;
}

void WriteShortCell(unsigned char* p, int64_t v)
{
    // Going through unsigned types makes the wrap well defined: -1 is stored as 0xFFFF and reads
    // back as -1, while 40000 reads back as -25536.
    const uint16_t u = static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFFu);
    std::memcpy(p, &u, 2);
}

// The grid of a PVM file or series member that the loaders accept.
bool IsVolume(int w, int h, int d, int c)
{
    return w > 1 && h > 1 && d > 1 && c == 1;
}

// Reads a series member under its three names.
unsigned char* ReadSeriesMember(const char* base, int number, int* w, int* h, int* d, int* c)
{
    // For number 7 this tries "-t7", "-t07" and "-t007" after the base name, and the first file
    // that reads wins. The number itself is not padded, so 12 gives "-t12", "-t012" and "-t0012".
    // The caller frees the returned block.
    for (const char* pattern : {"-t", "-t0", "-t00"})
    {
        const std::string name = std::string(base) + pattern + std::to_string(number);
        if (unsigned char* v = read_pvm_file(name.c_str(), w, h, d, c))
            return v;
    }
    return nullptr;
}

// A geo-referenced colour image for the copy loaders; any other image is refused.
bool LoadColourImage(database& db, const char* name)
{
    if (!db.load_pnm(name))
        return false;
    // load_pnm gives type 3 to images with three channels, so this test turns away the one-channel
    // and two-channel height images it also accepts.
    if (db.type == 3)
        return true;
    db.release_data();
    report_load_warning(name, kSource, __LINE__);
    return false;
}

// Compresses a plain RGB image to DXT1 when the driver can, and writes the record as a ".db"
// copy. A copy that cannot be written costs only the copy.
void CompressAndKeepCopy(database& db, const std::string& copyName)
{
    unsigned char* packed = nullptr;
    int packedBytes = 0;
    // kit_guard returns false when the code inside it raises an error, so a failing compressor
    // leaves the plain RGB record usable instead of ending the load.
    const bool compressed = kit_guard([&] {
        if (miniOGL::compress_rgb_image(db.data, db.xsize, db.ysize, &packed, &packedBytes) != 1)
            packed = nullptr;
    });
    // Data, bytes and type change together or not at all: they describe one block, and a record of
    // type 5 with RGB cells would be misread.
    if (compressed && packed && packedBytes > 0)
    {
        std::free(db.data);
        db.data = packed;
        db.bytes = static_cast<unsigned int>(packedBytes);
        db.type = 5;
    }
    // A half-written copy must not stay on disk: load_db_or_pnm and load_dbn_or_pnm read an
    // existing copy in preference to the image.
    if (!kit_guard([&] { db.write_db_file(copyName.c_str(), 0); }))
        std::remove(copyName.c_str());
}

// Whether every unsigned 16-bit sample (most significant byte first) is at most 32767.
bool FitsSigned16(const unsigned char* samples, size_t count)
{
    // The high byte comes first, so its top bit alone decides: 0x7FFF (32767) passes and 0x8000
    // (32768) does not.
    for (size_t i = 0; i < count; ++i)
        if (samples[2 * i] & 0x80)
            return false;
    return true;
}

// Float cells (native byte order) of the unsigned 16-bit samples; a failed allocation is fatal.
unsigned char* UnsignedToFloatCells(const unsigned char* samples, size_t count)
{
    // malloc(0) may return null, which the next test would take for a failed allocation, so an
    // empty image asks for one byte.
    unsigned char* cells = static_cast<unsigned char*>(std::malloc(count > 0 ? count * 4 : 1));
    if (!cells)
        report_error(kSource, __LINE__);
    // A float holds whole numbers up to 2^24 exactly, so no 16-bit sample loses precision here.
    for (size_t i = 0; i < count; ++i)
        WriteFloatCell(cells + 4 * i, static_cast<float>(pnm_sample16(samples, i, 65535)));
    return cells;
}

// The unsigned 16-bit samples (most significant byte first) of float cells; false when a cell
// is not a whole number from 0 to 65535.
bool FloatCellsToUnsigned(const database& db, std::vector<unsigned char>& samples)
{
    const size_t count = size_t(db.xsize) * size_t(db.ysize) * size_t(db.zsize) * size_t(db.tsteps);
    // Only a single layer with a single time step can go into an image file. The byte count is
    // compared as well, so that the loop below stays inside the block.
    if (db.zsize != 1 || db.tsteps != 1 || db.bytes != count * 4)
        return false;
    samples.resize(count * 2);
    for (size_t i = 0; i < count; ++i)
    {
        const float v = ReadFloatCell(db.data + 4 * i);
        // The range test is written as a negation so that NaN, for which both comparisons are
        // false, is refused too. The floor test refuses fractions such as 12.5.
        if (!(v >= 0.0f && v <= 65535.0f) || v != std::floor(v))
            return false;
        const unsigned u = static_cast<unsigned>(v);
        // The high byte goes first: 40000 is 0x9C40 and is stored as 0x9C, 0x40.
        samples[2 * i] = static_cast<unsigned char>(u >> 8);
        samples[2 * i + 1] = static_cast<unsigned char>(u & 0xFF);
    }
    return true;
}
} // namespace

// Returns the next line without its line end, comment and trailing spaces. The text lives in a
// buffer that the next call on the same thread overwrites, so a caller must use or copy it first.
// Null means the file ended before another character; a blank or comment-only line gives an empty
// string instead.
const char* read_text_line(FILE* file)
{
    thread_local char line[1000];
    int c = std::fgetc(file);
    if (c == EOF)
        return nullptr;
    size_t n = 0;
    while (c != EOF && c != '\n')
    {
        // Characters past the 999th are read but dropped, so an overlong line is cut short and the
        // next call still starts on a new line.
        if (c != '\r' && n < sizeof line - 1)
            line[n++] = static_cast<char>(c);
        c = std::fgetc(file);
    }
    line[n] = '\0';
    // '#' and ';' start a comment. The cut comes before the trimming, so that the spaces in front
    // of a comment go as well.
    if (char* hash = std::strchr(line, '#'))
        *hash = '\0';
    if (char* semi = std::strchr(line, ';'))
        *semi = '\0';
    n = std::strlen(line);
    while (n > 0 && line[n - 1] == ' ')
        line[--n] = '\0';
    return line;
}

// ---- cells ----------------------------------------------------------------------------

void database::set_value(int x, int y, int z, float value)
{
    set_value(x, y, z, 0, value);
}

// The inverse of get_value. With scaling 0.5 and bias 10, the value 12.3 gives raw 4.6, which an
// integer cell rounds to 5 and which then reads back as 12.5; a float cell keeps 4.6.
void database::set_value(int x, int y, int z, int t, float value)
{
    const size_t i = index(x, y, z, t);
    const double raw = (double(value) - bias) / scaling;
    switch (type)
    {
    case 0:
        // Values outside the byte range wrap instead of being clamped: raw 256 stores 0 and raw -1
        // stores 255.
        data[i] = static_cast<unsigned char>(static_cast<uint64_t>(LowBits(std::floor(raw + 0.5))) & 0xFFu);
        break;
    case 1:
        WriteShortCell(data + 2 * i, LowBits(std::floor(raw + 0.5)));
        break;
    case 2:
        WriteFloatCell(data + 4 * i, static_cast<float>(raw));
        break;
    default:
        // Other types have no single value per cell; nothing was written, so the cached range
        // stays valid.
        return;
    }
    invalidate_range();
}

float database::get_value(int x, int y, int z) const
{
    return get_value(x, y, z, 0);
}

float database::get_value(int x, int y, int z, int t) const
{
    const size_t i = index(x, y, z, t);
    switch (type)
    {
    case 0:
        return data[i] * scaling + bias;
    case 1:
        return ReadShortCell(data + 2 * i) * scaling + bias;
    case 2:
        return ReadFloatCell(data + 4 * i) * scaling + bias;
    default:
        // Types other than 0, 1 and 2 read as 0 here, so range scans over them see only zeros.
        return 0.0f;
    }
}

void database::set_rgb(int x, int y, int z, const float rgb[3])
{
    set_rgb(x, y, z, 0, rgb);
}

void database::set_rgb(int x, int y, int z, int t, const float rgb[3])
{
    // A record of another type is left untouched, without a report.
    if (type == 3)
        set_colour(index(x, y, z, t), 3, rgb);
}

void database::set_rgba(int x, int y, int z, const float rgba[4])
{
    set_rgba(x, y, z, 0, rgba);
}

void database::set_rgba(int x, int y, int z, int t, const float rgba[4])
{
    if (type == 4)
        set_colour(index(x, y, z, t), 4, rgba);
}

void database::set_colour(size_t cell, int components, const float* values)
{
    // The components of one cell lie next to each other, so the cell index is multiplied by their
    // count.
    unsigned char* p = data + size_t(components) * cell;
    // Colour values pass through the same bias and scaling as heights: with scaling 1 and bias 0 a
    // component of 255 stores 255, with scaling 1/255 a component of 1.0 does.
    for (int c = 0; c < components; ++c)
        p[c] = static_cast<unsigned char>(
            static_cast<uint64_t>(LowBits(std::floor((double(values[c]) - bias) / scaling + 0.5))) & 0xFFu);
    invalidate_range();
}

// Interpolates between the eight cells around a point whose coordinates run from 0 to 1 across the
// grid. The result is in raw cell units, without scaling and bias; resample relies on this, since
// it writes the result straight back into cells. Time steps are not blended.
float database::sample(float x, float y, float z, int t) const
{
    if (type < 0 || type > 2)
        return 0.0f;
    auto axis = [](float c, int n, int* i, float* f) {
        if (n < 2)
        {
            *i = 0;
            *f = 0.0f;
            return;
        }
        // Splits the position into a cell and a fraction: with n = 5 and c = 0.6, u is 2.4, so the
        // cell is 2 and the fraction 0.4.
        const float u = c * float(n - 1);
        int k = static_cast<int>(std::floor(u));
        float r = u - float(k);
        // At the far edge, c = 1 gives k = n - 1, which has no right-hand neighbour. Using the
        // last pair with fraction 1 yields the same cell value; coordinates above 1 end up there
        // too.
        if (k >= n - 1)
        {
            k = n - 2;
            r = 1.0f;
        }
        if (k < 0)
        {
            k = 0;
            r = 0.0f;
        }
        *i = k;
        *f = r;
    };
    int i, j, k;
    float fx, fy, fz;
    axis(x, xsize, &i, &fx);
    axis(y, ysize, &j, &fy);
    axis(z, zsize, &k, &fz);
    // plane asks for the neighbour at +1 even on an axis with a single sample, where that cell
    // does not exist, so indices are held to the last sample.
    auto raw = [&](int a, int b, int c) {
        a = a < xsize ? a : xsize - 1;
        b = b < ysize ? b : ysize - 1;
        c = c < zsize ? c : zsize - 1;
        const size_t at = index(a, b, c, t);
        if (type == 0)
            return float(data[at]);
        if (type == 1)
            return float(ReadShortCell(data + 2 * at));
        return ReadFloatCell(data + 4 * at);
    };
    auto plane = [&](int c) {
        const float a = raw(i, j, c) * (1 - fx) + raw(i + 1, j, c) * fx;
        const float b = raw(i, j + 1, c) * (1 - fx) + raw(i + 1, j + 1, c) * fx;
        return a * (1 - fy) + b * fy;
    };
    const float lower = plane(k);
    // Leaving out the upper layer saves half the reads, and it keeps a NaN up there from
    // spreading, since NaN times 0 is still NaN.
    if (fz == 0.0f)
        return lower;
    return lower * (1 - fz) + plane(k + 1) * fz;
}

// ---- ranges and edits -------------------------------------------------------------------

namespace
{
// Calls f(value, x, y, z, t) for every cell.
template <typename F>
void ForEachCell(const database& db, F f)
{
    // x runs fastest, in step with the layout that resample writes. The value is read before f is
    // called, so f may overwrite the cell it is visiting.
    for (int t = 0; t < db.tsteps; ++t)
        for (int z = 0; z < db.zsize; ++z)
            for (int y = 0; y < db.ysize; ++y)
                for (int x = 0; x < db.xsize; ++x)
                    f(db.get_value(x, y, z, t), x, y, z, t);
}
} // namespace

namespace
{
// Smallest and largest value of the cells that `take` accepts; `none` when there is no such cell.
template <typename Take>
void RangeOf(const database& db, Take take, float none_min, float none_max, float* lo, float* hi)
{
    bool found = false;
    *lo = none_min;
    *hi = none_max;
    ForEachCell(db, [&](float v, int, int, int, int) {
        if (!take(v))
            return;
        // The first accepted value replaces both defaults, so that none_min and none_max do not
        // take part in the comparison.
        if (!found)
        {
            *lo = *hi = v;
            found = true;
        }
        *lo = v < *lo ? v : *lo;
        *hi = v > *hi ? v : *hi;
    });
}
} // namespace

void database::value_range(float* min, float* max)
{
    // Without both output pointers the scan fills the cached pair, and only if it is not filled
    // yet. With both, it scans afresh and leaves the cache as it is. NaN cells are skipped either
    // way.
    if (!min || !max)
    {
        // A minimum above the maximum marks a cache that has to be scanned again.
        if (value_min <= value_max)
            return;
        RangeOf(*this, [](float v) { return !std::isnan(v); }, 0.0f, 0.0f, &value_min, &value_max);
        return;
    }
    RangeOf(*this, [](float v) { return !std::isnan(v); }, 0.0f, 0.0f, min, max);
}

// The range covers the cells inside the band (the band is what counts as data; cells outside it
// are treated as markers), in both scans.
void database::value_range_in_band(float a, float b, float* min, float* max)
{
    // The two band limits may come in either order.
    const float lo = a < b ? a : b, hi = a < b ? b : a;
    auto inside = [lo, hi](float v) { return v >= lo && v <= hi; };
    if (!min || !max)
    {
        // This is the same cached pair that value_range uses: a range that is already there is
        // kept, whichever scan filled it, until invalidate_range drops it.
        if (value_min <= value_max)
            return;
        RangeOf(*this, inside, 0.0f, 1.0f, &value_min, &value_max);
        return;
    }
    RangeOf(*this, inside, 0.0f, 1.0f, min, max);
}

void database::replace_outside_band(float a, float b, float value)
{
    const float lo = a < b ? a : b, hi = a < b ? b : a;
    ForEachCell(*this, [&](float v, int x, int y, int z, int t) {
        // Because of the negation a NaN cell counts as outside the band and is replaced as well.
        if (!(v >= lo && v <= hi))
            set_value(x, y, z, t, value);
    });
    invalidate_range();
}

void database::make_absolute()
{
    ForEachCell(*this, [&](float v, int x, int y, int z, int t) {
        // The sign is that of the real value, not of the raw cell: with scaling 2 and bias -10,
        // raw 3 means -4 and is rewritten as raw 7, which means 4.
        if (v < 0.0f)
            set_value(x, y, z, t, -v);
    });
    invalidate_range();
}

// Changes the cell type and keeps the real values as closely as the new type allows. Byte to short
// copies the raw numbers, a conversion to float applies scaling and bias, and the remaining cases
// stretch the range found in the data over the whole integer range. Types outside 0 to 2 are left
// alone.
void database::convert_type(int new_type)
{
    if (type < 0 || type > 2 || new_type < 0 || new_type > 2)
        return;
    // Float to float still has work to do when scaling or bias is set: the branch below multiplies
    // them into the cells.
    if (type == new_type && !(type == 2 && (scaling != 1.0f || bias != 0.0f)))
        return;
    if (type == 1 && new_type == 1)
        return;
    if (type == 0 && new_type == 0)
        return;
    const size_t n = cell_count();

    if (type == 2 && new_type == 2)
    {
        for (size_t i = 0; i < n; ++i)
            WriteFloatCell(data + 4 * i, ReadFloatCell(data + 4 * i) * scaling + bias);
        // The reset has to wait until the loop is done, because the loop reads both fields.
        scaling = 1.0f;
        bias = 0.0f;
        invalidate_range();
        return;
    }

    // Real values are computed in double, so that the stretching below does not add float rounding
    // to the cells.
    auto realAt = [&](size_t i) -> double {
        if (type == 0)
            return data[i] * double(scaling) + bias;
        if (type == 1)
            return ReadShortCell(data + 2 * i) * double(scaling) + bias;
        return ReadFloatCell(data + 4 * i) * double(scaling) + bias;
    };

    // The extra byte keeps the request above zero, so a null result means that memory ran out.
    unsigned char* block = static_cast<unsigned char*>(
        std::malloc(n * size_t(lodkit_db::cell_size(new_type)) + 1));
    if (!block)
        report_error(kSource, __LINE__);

    // 0 to 255 fits into a short as it is, so scaling and bias stay valid. This case has to be
    // tested before the final branch, which would stretch the values.
    if (type == 0 && new_type == 1)
    {
        for (size_t i = 0; i < n; ++i)
            WriteShortCell(block + 2 * i, data[i]);
    }
    else if (new_type == 2)
    {
        for (size_t i = 0; i < n; ++i)
            WriteFloatCell(block + 4 * i, static_cast<float>(realAt(i)));
        scaling = 1.0f;
        bias = 0.0f;
    }
    else
    {
        double lo = 0.0, hi = 0.0;
        bool first = true;
        for (size_t i = 0; i < n; ++i)
        {
            const double v = realAt(i);
            // A NaN taken as the first value would stay in lo and hi, since later comparisons with
            // it are false.
            if (std::isnan(v))
                continue;
            if (first)
            {
                lo = hi = v;
                first = false;
            }
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        // A constant grid would divide by zero below. With this span its cells become the lowest
        // raw number, which reads back as lo.
        if (hi == lo)
            hi = lo + 1.0;
        if (new_type == 0)
        {
            // With lo = -50 and hi = 205 the scaling becomes 1 and the bias -50, so the value 0 is
            // stored as 50. A NaN cell stores 0 and reads back as lo.
            for (size_t i = 0; i < n; ++i)
                block[i] = static_cast<unsigned char>(
                    static_cast<uint64_t>(LowBits(std::floor((realAt(i) - lo) * 255.0 / (hi - lo) + 0.5))) & 0xFFu);
            bias = static_cast<float>(lo);
            scaling = static_cast<float>((hi - lo) * (1.0 / 255.0));
        }
        else
        {
            // Signed cells start at -32768, so lo goes to -32768 and hi to 32767. A NaN cell
            // stores 0 here, which reads back as about the middle of the range.
            for (size_t i = 0; i < n; ++i)
                WriteShortCell(block + 2 * i,
                               LowBits(std::floor((realAt(i) - lo) * 65535.0 / (hi - lo) - 32768.0 + 0.5)));
            scaling = static_cast<float>((hi - lo) * (1.0 / 65535.0));
            // Makes up for that shift: raw -32768 times scaling plus this bias gives lo again.
            bias = static_cast<float>(lo + 32768.0 * scaling);
        }
    }
    // realAt reads data, type, scaling and bias, so the old block and type are replaced only after
    // the last cell is converted.
    std::free(data);
    data = block;
    bytes = static_cast<unsigned int>(n * size_t(lodkit_db::cell_size(new_type)));
    type = new_type;
    invalidate_range();
}

// Resizes the three space axes by interpolation and keeps the time steps, cell type, scaling and
// bias. Sizes below 2 are reported as errors, because the positions below are divided by size - 1.
void database::resample(int nx, int ny, int nz)
{
    if (nx < 2 || ny < 2 || nz < 2 || xsize < 2 || ysize < 2 || zsize < 2)
        report_error(kSource, __LINE__);
    if (nx == xsize && ny == ysize && nz == zsize)
        return;
    if (type < 0 || type > 2)
        return;
    const int cs = lodkit_db::cell_size(type);
    // The product is taken in 64 bits and compared with the 32-bit limit, because the bytes field
    // is an unsigned int.
    const uint64_t total = uint64_t(nx) * uint64_t(ny) * uint64_t(nz) * uint64_t(tsteps) * uint64_t(cs);
    if (total > 0xFFFFFFFFu)
        report_error(kSource, __LINE__);
    unsigned char* block = static_cast<unsigned char*>(std::malloc(size_t(total) + 1));
    if (!block)
        report_error(kSource, __LINE__);
    for (int t = 0; t < tsteps; ++t)
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                {
                    // The first and last samples of the old and new grids coincide. Going from 3
                    // to 5 samples, i = 1 gives 0.25, which is halfway between old samples 0 and
                    // 1.
                    const float v = sample(float(i) / float(nx - 1), float(j) / float(ny - 1),
                                           float(k) / float(nz - 1), t);
                    const size_t at = size_t(i) + size_t(nx) * (size_t(j) + size_t(ny) * (size_t(k) + size_t(nz) * size_t(t)));
                    // sample returns raw units, so the result is only rounded here; going through
                    // set_value would apply scaling and bias a second time.
                    if (type == 0)
                        block[at] = static_cast<unsigned char>(static_cast<uint64_t>(LowBits(std::floor(v + 0.5))) & 0xFFu);
                    else if (type == 1)
                        WriteShortCell(block + 2 * at, LowBits(std::floor(v + 0.5)));
                    else
                        WriteFloatCell(block + 4 * at, v);
                }
    // sample reads the old block and the old sizes, so both have to stay until the loops are done.
    std::free(data);
    data = block;
    bytes = static_cast<unsigned int>(total);
    xsize = nx;
    ysize = ny;
    zsize = nz;
    invalidate_range();
}

// Builds a float volume in which a cell holds the dot product of (nx, ny, nz) with its offset from
// the centre. Eight corner cells are enough, because interpolation reproduces a linear function;
// resample then refines them to n samples per axis, so n must be at least 2.
void database::make_plane_volume(int n, float cx, float cy, float cz, float nx, float ny,
                                 float nz, float ex, float ey, float ez)
{
    // Eight float cells of four bytes.
    unsigned char* block = static_cast<unsigned char*>(std::malloc(32));
    if (!block)
        report_error(kSource, __LINE__);
    data = block;
    bytes = 32;
    xsize = ysize = zsize = 2;
    tsteps = 1;
    type = 2;
    extformat = implformat = 0;
    scaling = 1.0f;
    bias = 0.0f;
    t0 = dt = 0.0f;
    const float west = cx - ex / 2, east = cx + ex / 2;
    const float south = cy - ey / 2, north = cy + ey / 2;
    swx = west;
    swy = south;
    nwx = west;
    nwy = north;
    nex = east;
    ney = north;
    sex = east;
    sey = south;
    h0 = cz - ez / 2;
    dh = ez;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
            {
                const float X = i == 0 ? west : east;
                const float Y = j == 0 ? south : north;
                // Z is already an offset from the centre, whereas X and Y are positions from which
                // cx and cy are subtracted below.
                const float Z = k == 0 ? -ez / 2 : ez / 2;
                // With the vector (0, 0, 1) and ez = 10, the lower four cells hold -5 and the
                // upper four 5, so the zero level passes through the centre.
                WriteFloatCell(data + 4 * (i + 2 * (j + 2 * k)), nx * (X - cx) + ny * (Y - cy) + nz * Z);
            }
    invalidate_range();
    resample(n, n, n);
}

// ---- other formats ------------------------------------------------------------------------

int database::load_pnm(const char* filename)
{
    pnm_comment comment;
    int w = 0, h = 0, c = 0, maxval = 0;
    unsigned char* pixels = read_pnm_file(filename, &w, &h, &c, &comment, &maxval);
    float corners[8], cell[2], vertical = 1.0f;
    int missing = 0, zone = 0, datum = 0;
    bool ok = pixels != nullptr && (c == 1 || c == 2 || c == 3);
    // A tile must say where it lies.
    ok = ok && get_geo_comment(&comment, corners, cell, &vertical, &missing, &zone, &datum);
    if (!ok)
    {
        std::free(pixels);
        report_load_warning(filename, kSource, __LINE__);
        return 0;
    }
    // A zone other than 0 means that the corners are UTM coordinates. utm_to_ll gives latitude
    // first, while the corner pairs keep x first, so longitude goes into the even places.
    if (zone != 0)
        for (int i = 0; i < 4; ++i)
        {
            float lat = 0, lon = 0;
            miniutm::utm_to_ll(corners[2 * i], corners[2 * i + 1], zone, datum, &lat, &lon);
            corners[2 * i] = lon;
            corners[2 * i + 1] = lat;
        }
    int ty = c == 1 ? 0 : (c == 2 ? 1 : 3);
    size_t bytes = size_t(w) * size_t(h) * size_t(c);
    // Unsigned 16-bit samples above 32767 do not fit the signed cells: they become float cells
    // with the same values. A file whose samples all fit loads as before.
    if (c == 2 && maxval > 32767 && !FitsSigned16(pixels, size_t(w) * size_t(h)))
    {
        // Float cells take twice the room of the samples, so the byte count is checked again
        // before it is doubled.
        if (bytes * 2 > 0xFFFFFFFFu)
        {
            std::free(pixels);
            report_load_warning(filename, kSource, __LINE__);
            return 0;
        }
        unsigned char* cells = UnsignedToFloatCells(pixels, size_t(w) * size_t(h));
        std::free(pixels);
        pixels = cells;
        ty = 2;
        bytes *= 2;
    }
    // Starting from a copy keeps the fields that an image does not set. The object itself changes
    // only in the final assignment, once nothing can fail.
    database loaded = *this;
    loaded.data = pixels;
    loaded.bytes = static_cast<unsigned int>(bytes);
    loaded.xsize = w;
    loaded.ysize = h;
    loaded.zsize = 1;
    loaded.tsteps = 1;
    loaded.type = ty;
    loaded.extformat = loaded.implformat = 0;
    // File samples have their high byte first. Only the short cells still need swapping, since the
    // float cells were built in native order.
    if (ty == 1 && swaps_bytes())
        loaded.swap_bytes();
    // The corners come as x, y pairs in the order south-west, north-west, north-east, south-east.
    loaded.swx = corners[0];
    loaded.swy = corners[1];
    loaded.nwx = corners[2];
    loaded.nwy = corners[3];
    loaded.nex = corners[4];
    loaded.ney = corners[5];
    loaded.sex = corners[6];
    loaded.sey = corners[7];
    // Dividing by 3600 turns arc seconds into degrees: 36000 becomes 10.
    loaded.LLWGS84_swx = corners[0] / 3600.0f;
    loaded.LLWGS84_swy = corners[1] / 3600.0f;
    loaded.LLWGS84_nwx = corners[2] / 3600.0f;
    loaded.LLWGS84_nwy = corners[3] / 3600.0f;
    loaded.LLWGS84_nex = corners[4] / 3600.0f;
    loaded.LLWGS84_ney = corners[5] / 3600.0f;
    loaded.LLWGS84_sex = corners[6] / 3600.0f;
    loaded.LLWGS84_sey = corners[7] / 3600.0f;
    loaded.h0 = loaded.dh = loaded.t0 = loaded.dt = 0.0f;
    loaded.scaling = vertical;
    loaded.bias = 0.0f;
    loaded.invalidate_range();
    *this = loaded;
    return 1;
}

void database::save_pnm(const char* filename)
{
    if (extformat != 0 || implformat != 0)
        report_error(kSource, __LINE__);
    if (type == 2 && data)
    {
        // Float cells of whole numbers from 0 to 65535 (an unsigned 16-bit image loaded by
        // load_pnm) go back into the unsigned 16-bit file they came from.
        std::vector<unsigned char> samples;
        if (!FloatCellsToUnsigned(*this, samples))
            report_error(kSource, __LINE__);
        if (!kit_guard([&] { write_pnm_file(filename, samples.data(), xsize, ysize, 2, nullptr, 65535); }))
            report_error(kSource, __LINE__);
        return;
    }
    if (type != 0 && type != 1 && type != 3)
        report_error(kSource, __LINE__);
    const int components = type == 0 ? 1 : (type == 1 ? 2 : 3);
    const bool swap = type == 1 && swaps_bytes();
    // The cells are swapped in place for the write and swapped back afterwards. The write is
    // guarded so that the second swap also happens when it fails; otherwise the record would be
    // left in file order. The error is reported only after that.
    if (swap)
        swap_bytes();
    const bool ok = kit_guard([&] { write_pnm_file(filename, data, xsize, ysize, components); });
    if (swap)
        swap_bytes();
    if (!ok)
        report_error(kSource, __LINE__);
}

// Takes ownership of the block and describes it as byte cells, one byte per voxel, placed by its
// centre and extent: cx = 100 with ex = 40 gives edges at 80 and 120. Callers check the block and
// its size first.
void database::adopt_byte_volume(unsigned char* block, int w, int h, int d, int steps, float cx, float cy,
                                 float base_h0, float ex, float ey, float height_dh, float time_t0, float time_dt)
{
    data = block;
    bytes = static_cast<unsigned int>(size_t(w) * size_t(h) * size_t(d) * size_t(steps));
    xsize = w;
    ysize = h;
    zsize = d;
    tsteps = steps;
    type = 0;
    swx = nwx = cx - ex / 2;
    nex = sex = cx + ex / 2;
    swy = sey = cy - ey / 2;
    nwy = ney = cy + ey / 2;
    h0 = base_h0;
    dh = height_dh;
    t0 = time_t0;
    dt = time_dt;
    // Byte values read back as 0 to 1: 255 gives 1.0.
    scaling = 1.0f / 255.0f;
    bias = 0.0f;
    extformat = implformat = 0;
    invalidate_range();
}

int database::load_pvm_volume(const char* filename, float cx, float cy, float base_h0, float ex,
                              float ey, float height_dh)
{
    int w = 0, h = 0, d = 0, c = 0;
    unsigned char* voxels = read_pvm_file(filename, &w, &h, &d, &c);
    // Either failure takes the same path, since freeing a null pointer does nothing.
    if (!voxels || !IsVolume(w, h, d, c))
    {
        std::free(voxels);
        report_load_warning(filename, kSource, __LINE__);
        return 0;
    }
    adopt_byte_volume(voxels, w, h, d, 1, cx, cy, base_h0, ex, ey, height_dh, 0.0f, 0.0f);
    return 1;
}

// Joins numbered volumes into one block with a time step per file, starting at number first. A
// missing member, or one with another grid, refuses the whole series.
int database::load_pvm_series(const char* basename, int first, int count, float time_t0,
                              float time_dt, float cx, float cy, float base_h0, float ex, float ey,
                              float height_dh)
{
    if (count <= 0)
        report_error(kSource, __LINE__);
    int w = 0, h = 0, d = 0, c = 0;
    unsigned char* firstVolume = ReadSeriesMember(basename, first, &w, &h, &d, &c);
    const uint64_t volume = uint64_t(w) * uint64_t(h) * uint64_t(d);
    bool ok = firstVolume && IsVolume(w, h, d, c) && volume * uint64_t(count) <= 0xFFFFFFFFu;
    unsigned char* block = nullptr;
    if (ok)
    {
        // The first volume is already step 0, so its block is enlarged rather than copied. realloc
        // takes the old block over, so firstVolume is cleared; otherwise the failure path would
        // free it a second time.
        block = static_cast<unsigned char*>(std::realloc(firstVolume, size_t(volume * count)));
        if (!block)
            report_error(kSource, __LINE__);
        firstVolume = nullptr;
        for (int m = first + 1; ok && m < first + count; ++m)
        {
            int w2 = 0, h2 = 0, d2 = 0, c2 = 0;
            unsigned char* v = ReadSeriesMember(basename, m, &w2, &h2, &d2, &c2);
            ok = v && w2 == w && h2 == h && d2 == d && c2 == 1;
            // Steps lie one after another: for a 64 x 64 x 64 grid, member first + 2 starts at
            // byte 524288.
            if (ok)
                std::memcpy(block + size_t(volume) * size_t(m - first), v, size_t(volume));
            std::free(v);
        }
    }
    if (!ok)
    {
        std::free(firstVolume);
        std::free(block);
        report_load_warning(basename, kSource, __LINE__);
        return 0;
    }
    adopt_byte_volume(block, w, h, d, count, cx, cy, base_h0, ex, ey, height_dh, time_t0, time_dt);
    return 1;
}

int database::load_moe_var(const char* filename, float* value1, float* value2)
{
    FILE* f = filename ? koOpenRegularFile(filename, "rb") : nullptr;
    if (!f)
    {
        report_load_warning(filename, kSource, __LINE__);
        return 0;
    }
    // sscanf reads decimal points according to the locale, so the guard has to stand before the
    // header is parsed.
    LocaleGuard cLocale;
    const char* line = read_text_line(f);
    // A file of another kind is turned down without a warning, unlike the failures further down.
    if (!line || std::strcmp(line, "MOEVar") != 0)
    {
        std::fclose(f);
        return 0;
    }
    // Each later line after any blank lines.
    auto next = [f]() -> const char* {
        const char* l;
        while ((l = read_text_line(f)) != nullptr && l[0] == '\0')
        {
        }
        return l;
    };
    bool ok = true;
    bool msb = false;
    line = next();
    if (line && std::strcmp(line, "MSB") == 0)
        msb = true;
    else if (!line || std::strcmp(line, "LSB") != 0)
        ok = false;
    unsigned int sx = 0, sy = 0, sz = 0;
    double x0 = 0, y0 = 0, z0 = 0, ddx = 0, ddy = 0, ddz = 0, day = 0, seconds = 0, step = 0;
    double v1 = 0, v2 = 0;
    int ts = 0;
    // The header lines have a fixed order, and the first one that does not parse stops the chain.
    // Each line is scanned at once, because the next read overwrites its text.
    ok = ok && (line = next()) && std::sscanf(line, "%u, %u, %u", &sx, &sy, &sz) == 3;
    ok = ok && (line = next()) && std::sscanf(line, "%lg, %lg, %lg", &x0, &y0, &z0) == 3;
    ok = ok && (line = next()) && std::sscanf(line, "%lg, %lg, %lg", &ddx, &ddy, &ddz) == 3;
    ok = ok && (line = next()) && std::sscanf(line, "%lg, %lg, %lg", &day, &seconds, &step) == 3;
    ok = ok && (line = next()) && std::sscanf(line, "%lg, %lg", &v1, &v2) == 2;
    ok = ok && (line = next()) && std::sscanf(line, "%d", &ts) == 1;
    ok = ok && sx > 1 && sy > 1 && sz > 1 && ts > 0 && sx <= 0x7FFFFFFFu && sy <= 0x7FFFFFFFu &&
         sz <= 0x7FFFFFFFu;
    const uint64_t cells = ok ? uint64_t(sx) * sy * sz * uint64_t(ts) : 0;
    unsigned char* block = nullptr;
    ok = ok && (block = miniio::read_file_block(f, cells * 4)) != nullptr;
    std::fclose(f);
    if (!ok)
    {
        std::free(block);
        report_load_warning(filename, kSource, __LINE__);
        return 0;
    }
    data = block;
    bytes = static_cast<unsigned int>(cells * 4);
    xsize = int(sx);
    ysize = int(sy);
    zsize = int(sz);
    tsteps = ts;
    type = 2;
    // swaps_bytes() tells whether data with the high byte first needs swapping on this machine.
    // Equal values therefore mean a mismatch: an MSB file where it does, or an LSB file where it
    // does not.
    if (msb == swaps_bytes())
        swap_bytes();
    // The spacing may be negative, so the box is built from its centre and absolute half widths.
    // With x0 = 100, ddx = -10 and 5 samples, the centre is 80 and the edges are 60 and 100.
    const double cx = x0 + ddx * (xsize - 1) / 2, cy = y0 + ddy * (ysize - 1) / 2;
    const double hx = std::fabs(ddx) * (xsize - 1) / 2, hy = std::fabs(ddy) * (ysize - 1) / 2;
    swx = nwx = float(cx - hx);
    nex = sex = float(cx + hx);
    swy = sey = float(cy - hy);
    nwy = ney = float(cy + hy);
    h0 = float(z0);
    dh = float((zsize - 1) * ddz);
    // Days become seconds, so that t0 and the seconds from the same line share one unit.
    t0 = float(day * 86400.0 + seconds);
    dt = float(step);
    scaling = 1.0f;
    bias = 0.0f;
    extformat = implformat = 0;
    invalidate_range();
    // The two extra numbers are optional for the caller and are written only when the load
    // succeeds.
    if (value1)
        *value1 = float(v1);
    if (value2)
        *value2 = float(v2);
    return 1;
}

int database::load_db_or_pnm(const char* name)
{
    const std::string copy = std::string(name) + ".db";
    // An existing copy decides the result: if it cannot be read, the image is not tried.
    if (miniio::file_exists(copy.c_str()))
        return read_db_file(copy.c_str());
    database loaded;
    if (!LoadColourImage(loaded, name))
        return 0;
    CompressAndKeepCopy(loaded, copy);
    *this = loaded;
    return 1;
}

int database::load_dbn_or_pnm(const char* name, const char* normal_dir)
{
    const std::string copy = std::string(name) + ".dbn";
    if (miniio::file_exists(copy.c_str()))
        return read_db_file(copy.c_str());
    database loaded;
    if (!LoadColourImage(loaded, name))
        return 0;
    const char* slash = std::strrchr(name, '/');
    std::string normalName = std::string(normal_dir ? normal_dir : "") + "/" + (slash ? slash : name);
    // Digits at the end are cut off, so "hill3" and "hill12" share the normal map "hill". Digits
    // in front of an extension stay.
    while (!normalName.empty() && normalName.back() >= '0' && normalName.back() <= '9')
        normalName.pop_back();
    int nw = 0, nh = 0, nc = 0;
    unsigned char* normals = read_pnm_file(normalName.c_str(), &nw, &nh, &nc);
    // The merge reads three bytes per texel of a map of at least 2 x 2.
    if (!normals || nc != 3 || nw < 2 || nh < 2 || loaded.xsize < 2 || loaded.ysize < 2)
    {
        std::free(normals);
        loaded.release_data();
        report_load_warning(normalName.c_str(), kSource, __LINE__);
        return 0;
    }
    // The merge works on plain RGB texels, so it has to come before the compression. The copy then
    // holds the merged colours, and later loads need no normal map.
    merge_normal_map(loaded.data, loaded.xsize, loaded.ysize, normals, nw, nh);
    std::free(normals);
    CompressAndKeepCopy(loaded, copy);
    *this = loaded;
    return 1;
}
