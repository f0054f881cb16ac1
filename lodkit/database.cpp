// The terrain kit's data buffer: record life cycle and the ".db" file format.
#include "lodkit/database.h"

#include "lodkit/databaseInternal.h"
#include "lodkit/minierror.h"
#include "lodkit/miniio.h"
#include "platform/koFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
const char kSource[] = "database";

// Written by write_db_file as the newest version. read_db_file accepts it and three older ones,
// and ReadHeaderAfterMagic expects the LLWGS84 lines from this number on.
constexpr int kMagic = 13269;
// Step by which ReadRest grows its buffer, and the size of each of its reads.
constexpr size_t kChunk = 131072;

struct Hooks
{
    ext_format_hook ext = nullptr;
    void* extData = nullptr;
    auto_compress_hook compress = nullptr;
    void* compressData = nullptr;
    impl_format_init_hook implInit = nullptr;
    impl_format_sample_hook implSample = nullptr;
    void* implData = nullptr;
};

// One set of hooks shared by all records. Nothing here locks it, so the setters must not run while
// another thread loads, saves or compresses.
Hooks hooks;

bool IsBlank(int c)
{
    return c == ' ' || c == '\n' || c == '\r';
}

// Returns the first character that is not blank, already taken from the stream, or EOF. A caller
// that does not use it has to put it back. A tab does not count as blank.
int SkipBlanks(FILE* f)
{
    int c;
    while ((c = std::fgetc(f)) != EOF && IsBlank(c))
    {
    }
    return c;
}

// A header number: optional "-", digits, optional "." and digits, optional "e"/"E" with an
// optional "-" and digits. Accumulated in double so that long digit runs cannot overflow.
bool ReadNumber(FILE* f, double* out)
{
    // The digits are gathered as one whole number and the point is put back at the end. For
    // "12.5e-1" mantissa is 125, fraction 1 and exponent -1, so the result is 125 * 10^-2 = 1.25.
    int c = SkipBlanks(f);
    bool negative = false;
    if (c == '-')
    {
        negative = true;
        c = std::fgetc(f);
    }
    double mantissa = 0.0;
    int digits = 0;
    int fraction = 0;
    while (c >= '0' && c <= '9')
    {
        mantissa = mantissa * 10.0 + (c - '0');
        ++digits;
        c = std::fgetc(f);
    }
    if (c == '.')
    {
        c = std::fgetc(f);
        while (c >= '0' && c <= '9')
        {
            mantissa = mantissa * 10.0 + (c - '0');
            ++digits;
            ++fraction;
            c = std::fgetc(f);
        }
    }
    if (digits == 0)
    {
        // Only the last character goes back, since stdio guarantees one pushed-back character; a
        // "-" read before it is gone.
        if (c != EOF)
            std::ungetc(c, f);
        return false;
    }
    int exponent = 0;
    if (c == 'e' || c == 'E')
    {
        c = std::fgetc(f);
        bool expNegative = false;
        if (c == '-')
        {
            expNegative = true;
            c = std::fgetc(f);
        }
        while (c >= '0' && c <= '9')
        {
            // Stops adding digits once the exponent has six of them, so it stays at or below
            // 999999 and the int cannot overflow. Such an exponent already drives pow to infinity
            // or 0.
            if (exponent < 100000)
                exponent = exponent * 10 + (c - '0');
            c = std::fgetc(f);
        }
        if (expNegative)
            exponent = -exponent;
    }
    // Blanks after the number, line ends included, are consumed here. The 0x00 separator is not a
    // blank, so after the bytes line it goes back and read_db_file finds it as the next byte.
    while (c != EOF && IsBlank(c))
        c = std::fgetc(f);
    if (c != EOF)
        std::ungetc(c, f);
    // A zero mantissa with a huge exponent, as in "0e999", gives 0 * infinity, which is not a
    // number. read_header_value refuses that and infinity too.
    double v = mantissa * std::pow(10.0, exponent - fraction);
    if (negative)
        v = -v;
    *out = v;
    return true;
}

// Reads one "name=value" entry, with blanks allowed around each part. Characters matched before a
// failure are not put back, so a caller cannot try another name at the same place; the header
// order is therefore fixed.
bool ReadField(const char* name, FILE* f, double* value)
{
    int c = SkipBlanks(f);
    const char* n = name;
    while (*n && c == *n)
    {
        ++n;
        c = std::fgetc(f);
    }
    while (c != EOF && IsBlank(c))
        c = std::fgetc(f);
    if (c != '=')
    {
        if (c != EOF)
            std::ungetc(c, f);
        return false;
    }
    return ReadNumber(f, value);
}

// Integer fields hold counts, codes and sizes: a value beyond the int range is refused.
bool ToInt(double v, int* out)
{
    // The test has to come before the cast, because converting an out-of-range double to int is
    // undefined in C++.
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Tags handed to SwapPiece: which cells the block holds.
const int kSwap16 = 2;
// The two constants serve by address: SwapPiece compares the pointer it gets and does not read the
// value. They must stay two separate objects.
const int kSwap32 = 4;

// Byte order of one cell, from the block's bytes.
inline uint16_t Swapped(uint16_t v)
{
    // The operand is promoted to int, so the left shift keeps extra high bits and the cast drops
    // them: 0x1234 gives 0x12 | 0x123400 = 0x123412, cut to 0x3412.
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

inline uint32_t Swapped(uint32_t v)
{
    // Each term moves one byte to its mirrored place, so 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Reverses the bytes of every cell in place. The block goes through runs of cells whose length
// the compiler knows, so that it swaps each run with vector instructions; the cells that are left
// over go one by one. Each cell is swapped on its own, so the order in which the cells are visited
// does not matter.
template <class Cell>
inline void SwapCellsPortable(unsigned char* data, size_t bytes)
{
    // A run is 64 bytes: 32 cells of 16 bits or 16 cells of 32 bits.
    constexpr size_t kRun = 64 / sizeof(Cell);
    // The division rounds down, so bytes after the last whole cell stay as they are.
    const size_t cells = bytes / sizeof(Cell);
    size_t i = 0;
    for (; i + kRun <= cells; i += kRun)
    {
        unsigned char* run = data + i * sizeof(Cell);
        for (size_t k = 0; k < kRun; ++k)
        {
            Cell v;
            // Going through memcpy puts no alignment demand on the block and avoids reading its
            // bytes through a pointer of another type.
            std::memcpy(&v, run + k * sizeof v, sizeof v);
            v = Swapped(v);
            std::memcpy(run + k * sizeof v, &v, sizeof v);
        }
    }
    for (; i < cells; ++i)
    {
        unsigned char* p = data + i * sizeof(Cell);
        Cell v;
        std::memcpy(&v, p, sizeof v);
        v = Swapped(v);
        std::memcpy(p, &v, sizeof v);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same loops compiled for 32-byte vectors, used where the processor has them: twice the
// cells per instruction of the baseline build's 16-byte vectors.
__attribute__((target("avx2"))) void SwapCells16Wide(unsigned char* data, size_t bytes)
{
    SwapCellsPortable<uint16_t>(data, bytes);
}

__attribute__((target("avx2"))) void SwapCells32Wide(unsigned char* data, size_t bytes)
{
    SwapCellsPortable<uint32_t>(data, bytes);
}

bool HasWideVectors()
{
    // The processor is asked once, on the first call; later calls reuse the stored answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// The choice is made at run time because the wide versions would stop with an illegal instruction
// on a processor without AVX2. Both paths give the same bytes.
template <class Cell>
void SwapCells(unsigned char* data, size_t bytes)
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (HasWideVectors())
    {
        if (sizeof(Cell) == 2)
            SwapCells16Wide(data, bytes);
        else
            SwapCells32Wide(data, bytes);
        return;
    }
#endif
    SwapCellsPortable<Cell>(data, bytes);
}

// A piece of a block of 16-bit (context 2) or float cells (context 4), swapped as it is read.
void SwapPiece(unsigned char* data, size_t bytes, void* context)
{
    // A tag other than the address of kSwap16 means 32-bit cells. Each piece must hold whole
    // cells, since a cell split between two calls would not be reversed correctly.
    if (context == static_cast<const void*>(&kSwap16))
        SwapCells<uint16_t>(data, bytes);
    else
        SwapCells<uint32_t>(data, bytes);
}

// The header of a ".db" file as read, before anything goes into the record.
struct Header
{
    // read_db_file fills this first, because ReadHeaderAfterMagic decides by it which later lines
    // to expect.
    int magic = 0;
    int xsize = 0, ysize = 0, zsize = 0, tsteps = 0, type = 0;
    float v[14] = {}; // swx .. bias
    // Both stay 0 for versions that lack these lines, which marks the block as plain.
    int extformat = 0, implformat = 0;
    float ll[8] = {};
    int bytes = 0;
};

// The order is that of the lines in the file. The pointer and value arrays in read_db_file and
// write_db_file run parallel to it, so a change must be made in all of them.
const char* const kFloatNames[14] = {"swx", "swy", "nwx", "nwy", "nex", "ney", "sex",
                                     "sey", "h0",  "dh",  "t0",  "dt",  "scaling", "bias"};
const char* const kLLNames[8] = {"LLWGS84_swx", "LLWGS84_swy", "LLWGS84_nwx", "LLWGS84_nwy",
                                 "LLWGS84_nex", "LLWGS84_ney", "LLWGS84_sex", "LLWGS84_sey"};

bool ReadUint(const char* name, FILE* f, int* out)
{
    return database::read_header_uint(name, out, f);
}

bool ReadFloat(const char* name, FILE* f, float* out)
{
    return database::read_header_value(name, out, f);
}

// Reads the lines in file order and stops at the first bad one. Version 12640 has none of the
// optional lines, 13048 adds extformat, 13091 adds implformat and 13269 adds the corners; bytes
// comes last in each.
bool ReadHeaderAfterMagic(FILE* f, Header& h)
{
    if (!ReadUint("xsize", f, &h.xsize) || !ReadUint("ysize", f, &h.ysize) ||
        !ReadUint("zsize", f, &h.zsize) || !ReadUint("tsteps", f, &h.tsteps) ||
        !ReadUint("type", f, &h.type))
        return false;
    for (int i = 0; i < 14; ++i)
        if (!ReadFloat(kFloatNames[i], f, &h.v[i]))
            return false;
    if (h.magic >= 13048 && !ReadUint("extformat", f, &h.extformat))
        return false;
    if (h.magic >= 13091 && !ReadUint("implformat", f, &h.implformat))
        return false;
    if (h.magic >= 13269)
        for (int i = 0; i < 8; ++i)
            if (!ReadFloat(kLLNames[i], f, &h.ll[i]))
                return false;
    return ReadUint("bytes", f, &h.bytes);
}

// What the block must hold for the header's sizes and type; 0 when it cannot be checked (an
// external or implicit encoding). False for sizes or a type that no block can match.
bool ExpectedBytes(const Header& h, uint64_t* expected, uint64_t* atLeast)
{
    *expected = 0;
    *atLeast = 0;
    if (h.xsize < 1 || h.ysize < 1 || h.zsize < 1 || h.tsteps < 1)
        return false;
    if (h.type < 0 || h.type > 6)
        return false;
    const uint64_t cells = uint64_t(h.xsize) * uint64_t(h.ysize) * uint64_t(h.zsize) * uint64_t(h.tsteps);
    if (h.extformat != 0 || h.implformat != 0)
        return true;
    // DXT1 packs 4 x 4 cells into 8 bytes and partial blocks count as whole ones: 5 x 5 cells need
    // 2 * 2 * 8 = 32 bytes. This is only a lower limit, so a larger block passes.
    if (h.type == 5 || h.type == 6)
        *atLeast = ((uint64_t(h.xsize) + 3) / 4) * ((uint64_t(h.ysize) + 3) / 4) * 8;
    else
        *expected = cells * uint64_t(lodkit_db::cell_size(h.type));
    return true;
}

// The block of a file whose bytes line holds 0: the rest of the file, read in chunks.
unsigned char* ReadRest(FILE* f, unsigned int* bytes)
{
    // At each fread, capacity is total + kChunk, so a full chunk always fits behind the bytes
    // already read.
    size_t total = 0;
    size_t capacity = kChunk;
    unsigned char* block = static_cast<unsigned char*>(std::malloc(capacity));
    if (!block)
        report_error(kSource, __LINE__);
    for (;;)
    {
        const size_t got = std::fread(block + total, 1, kChunk, f);
        total += got;
        // A short read means the end of the file or a read error; both end the loop with what has
        // arrived.
        if (got < kChunk)
            break;
        // The byte count must fit an unsigned int, so reading stops before another chunk could
        // take total past 0xFFFFFFFF.
        if (total > 0xFFFFFFFFu - kChunk)
        {
            std::free(block);
            return nullptr;
        }
        capacity += kChunk;
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(block, capacity));
        if (!grown)
        {
            std::free(block);
            report_error(kSource, __LINE__);
        }
        block = grown;
    }
    // An empty rest counts as a failure, and read_db_file turns the null into a load warning.
    if (total == 0)
    {
        std::free(block);
        return nullptr;
    }
    unsigned char* trimmed = static_cast<unsigned char*>(std::realloc(block, total));
    // If shrinking fails, realloc leaves the old block valid, and that larger block is kept.
    if (trimmed)
        block = trimmed;
    *bytes = static_cast<unsigned int>(total);
    return block;
}
} // namespace

namespace lodkit_db
{
// Types 5 and 6 give the size of an uncompressed cell, not their share of a compressed block,
// which is why ExpectedBytes and set_data treat them apart. An unknown type gives 0.
int cell_size(int type)
{
    static const int sizes[7] = {1, 2, 4, 3, 4, 3, 4};
    return type >= 0 && type <= 6 ? sizes[type] : 0;
}

const char* source_name()
{
    return kSource;
}
} // namespace lodkit_db

// Passing null removes the hook; read_db_file then refuses files with a nonzero extformat.
void set_ext_format_hook(ext_format_hook hook, void* data)
{
    hooks.ext = hook;
    hooks.extData = data;
}

void set_auto_compress_hook(auto_compress_hook hook, void* data)
{
    hooks.compress = hook;
    hooks.compressData = data;
}

// The two hooks work as a pair and share one data pointer. With either of them null, implicit
// files are refused on loading.
void set_impl_format_hooks(impl_format_init_hook init, void* data, impl_format_sample_hook sample)
{
    hooks.implInit = init;
    hooks.implSample = sample;
    hooks.implData = data;
}

bool database::swaps_bytes()
{
    // The lowest-addressed byte of the value 1 is 1 only on a little-endian machine.
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

size_t database::cell_count() const
{
    // Each size is widened before multiplying, so the product is not formed in int.
    return size_t(xsize) * size_t(ysize) * size_t(zsize) * size_t(tsteps);
}

size_t database::index(int x, int y, int z, int t) const
{
    // In a 4 x 3 x 2 grid, cell (1, 2, 1, 0) is 1 + 4 * (2 + 3 * 1) = 21. Coordinates are not
    // checked here.
    return size_t(x) + size_t(xsize) * (size_t(y) + size_t(ysize) * (size_t(z) + size_t(zsize) * size_t(t)));
}

void database::alloc_data(int xs, int ys, int zs, int ts, int ty)
{
    // Compressed types are refused because their block size does not follow from a cell size.
    if (ty < 0 || ty > 4 || xs < 0 || ys < 0 || zs < 0 || ts < 0)
        report_error(kSource, __LINE__);
    const uint64_t n = uint64_t(xs) * uint64_t(ys) * uint64_t(zs) * uint64_t(ts) * uint64_t(lodkit_db::cell_size(ty));
    if (n > 0xFFFFFFFFu)
        report_error(kSource, __LINE__);
    // An empty grid still gets one byte, so data is not null and lacks_data does not take the
    // record for one without a block.
    unsigned char* block = static_cast<unsigned char*>(std::calloc(n ? size_t(n) : 1, 1));
    if (!block)
        report_error(kSource, __LINE__);
    set_data(block, static_cast<unsigned int>(n), xs, ys, zs, ts, ty);
}

// Takes over the block and describes it as plain: both format codes are cleared and the stored
// range is marked as not computed. Position, scaling and bias are left alone. The old pointer is
// overwritten, so a sole holder must call release_data first.
void database::set_data(unsigned char* block, unsigned int count, int xs, int ys, int zs, int ts, int ty)
{
    if (ty < 0 || ty > 6)
        report_error(kSource, __LINE__);
    // For the other types the count must match the sizes exactly; a compressed block is taken with
    // the count given.
    if (ty != 5 && ty != 6)
    {
        const uint64_t n = uint64_t(xs) * uint64_t(ys) * uint64_t(zs) * uint64_t(ts) * uint64_t(lodkit_db::cell_size(ty));
        if (n != count)
            report_error(kSource, __LINE__);
    }
    data = block;
    bytes = count;
    xsize = xs;
    ysize = ys;
    zsize = zs;
    tsteps = ts;
    type = ty;
    extformat = 0;
    implformat = 0;
    invalidate_range();
}

void database::copy_data(const unsigned char* block, unsigned int count, int xs, int ys, int zs, int ts, int ty)
{
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(count ? count : 1));
    if (!copy)
        report_error(kSource, __LINE__);
    // memcpy must not get a null pointer even for zero bytes, so an empty copy skips it.
    if (count)
        std::memcpy(copy, block, count);
    set_data(copy, count, xs, ys, zs, ts, ty);
}

// Sizes, type and range stay as they were. Other copies of the record keep a pointer to the freed
// block and must not use or release it.
void database::release_data()
{
    std::free(data);
    data = nullptr;
    bytes = 0;
}

void database::forget_data()
{
    data = nullptr;
    bytes = 0;
}

bool database::lacks_data() const
{
    return data == nullptr || extformat != 0 || implformat != 0;
}

// Works in place and undoes itself when called twice, which write_db_file relies on. Other cell
// types are left alone.
void database::swap_bytes()
{
    if (type != 1 && type != 2)
        return;
    const unsigned int size = type == 1 ? 2 : 4;
    if (bytes == 0 || bytes % size != 0)
        report_error(kSource, __LINE__);
    if (type == 1)
        SwapCells<uint16_t>(data, bytes);
    else
        SwapCells<uint32_t>(data, bytes);
}

void database::write_header_value(const char* name, float value, FILE* file, int digits)
{
    std::fprintf(file, "%s=", name);
    double v = value;
    // A value that is not a number has no digits; it is written as 0.
    if (!std::isfinite(v))
        v = 0.0;
    if (v < 0.0)
    {
        std::fputc('-', file);
        v = -v;
    }
    int written = 0;
    if (v < 1.0)
        std::fputc('0', file);
    else
    {
        double p = 1.0;
        // Finds the largest power of ten not above v: for 13269 p becomes 10000, and the loop
        // below writes 1, 3, 2, 6, 9. Digits before the point are all written, even beyond the
        // digits limit.
        while (p * 10.0 <= v)
            p *= 10.0;
        for (; p >= 1.0; p /= 10.0)
        {
            double d = std::floor(v / p);
            // Rounding in the division could give a result outside 0..9, which would print a
            // character that is not a digit.
            d = d < 0.0 ? 0.0 : (d > 9.0 ? 9.0 : d);
            std::fputc('0' + static_cast<int>(d), file);
            v -= d * p;
            ++written;
        }
    }
    // A whole number gets no point. Zeros directly after the point count towards the limit: with 8
    // digits, 0.00012345678 is written as 0.00012346.
    if (v > 0.0 && written < digits)
    {
        std::fputc('.', file);
        while (written < digits && v != 0.0)
        {
            v *= 10.0;
            ++written;
            // Only the last permitted digit is rounded, and it does not carry: 0.999999999 with 8
            // digits ends as 0.99999999.
            double d = written == digits ? std::floor(v + 0.5) : std::floor(v);
            d = d < 0.0 ? 0.0 : (d > 9.0 ? 9.0 : d);
            std::fputc('0' + static_cast<int>(d), file);
            v -= d;
            if (v < 0.0)
                v = 0.0;
        }
    }
    std::fputc('\n', file);
}

bool database::read_header_value(const char* name, float* value, FILE* file)
{
    double v = 0.0;
    if (!ReadField(name, file, &v))
        return false;
    // Checked before the conversion to float, so the caller's value is untouched when the number
    // does not fit.
    if (!std::isfinite(v) || std::fabs(v) > 3.4028234e38)
        return false;
    *value = static_cast<float>(v);
    return true;
}

bool database::read_header_uint(const char* name, int* value, FILE* file)
{
    float v = 0.0f;
    if (!read_header_value(name, &v, file))
        return false;
    // The sign is dropped and the rest rounded to the nearest whole number: -2.6 gives 3.
    return ToInt(std::floor(std::fabs(double(v)) + 0.5), value);
}

bool database::read_header_int(const char* name, int* value, FILE* file)
{
    float v = 0.0f;
    if (!read_header_value(name, &v, file))
        return false;
    // Keeps the sign, and halves round upwards: 2.5 gives 3 and -2.5 gives -2.
    return ToInt(std::floor(double(v) + 0.5), value);
}

// Header and block are gathered in locals, checked, decoded in a copy of the record and assigned
// to it only at the end. A block the record held before is not freed.
int database::read_db_file(const char* filename)
{
    FILE* f = filename ? koOpenRegularFile(filename, "rb") : nullptr;
    if (!f)
    {
        report_load_warning(filename, kSource, __LINE__);
        return 0;
    }
    Header h;
    if (!read_header_uint("MAGIC", &h.magic, f) ||
        (h.magic != 12640 && h.magic != 13048 && h.magic != 13091 && h.magic != kMagic))
    {
        std::fclose(f);
        return 0;
    }

    // From here on the file claims to be a ".db" file: what it holds must agree with its header.
    unsigned char* block = nullptr;
    unsigned int count = 0;
    bool swappedWhileRead = false;
    bool ok = ReadHeaderAfterMagic(f, h);
    uint64_t expected = 0, atLeast = 0;
    ok = ok && ExpectedBytes(h, &expected, &atLeast);
    // An encoded block can only be decoded through its hook.
    ok = ok && (h.extformat == 0 || hooks.ext);
    // Types above 4 are refused here because apply_impl_format would answer them with a fatal
    // report.
    ok = ok && (h.implformat == 0 || (hooks.implInit && hooks.implSample && h.type <= 4));
    if (ok)
    {
        int c = std::fgetc(f);
        // The separator byte is always there; a bytes line of 0 takes the rest of the file.
        if (c != 0)
            ok = false;
        else if (h.bytes == 0)
            ok = (block = ReadRest(f, &count)) != nullptr;
        else
        {
            count = static_cast<unsigned int>(h.bytes);
            // A plain block of 16-bit or float cells of the right size is swapped piece by piece
            // as it comes in, while each piece is still in the cache.
            swappedWhileRead = swaps_bytes() && h.extformat == 0 && h.implformat == 0 &&
                               (h.type == 1 || h.type == 2) && expected == count;
            const void* tag = h.type == 1 ? &kSwap16 : &kSwap32;
            block = swappedWhileRead ? miniio::read_file_block(f, count, SwapPiece, const_cast<void*>(tag))
                                     : miniio::read_file_block(f, count);
            ok = block != nullptr;
        }
        // Also checks blocks read by ReadRest. A limit of 0 means there is nothing to compare
        // with.
        if (ok && ((expected && count != expected) || (atLeast && count < atLeast)))
            ok = false;
    }
    std::fclose(f);
    if (!ok)
    {
        std::free(block);
        report_load_warning(filename, kSource, __LINE__);
        return 0;
    }

    // The decoding hooks get a pointer to this temporary copy, so they must not keep it after they
    // return.
    database loaded = *this;
    loaded.xsize = h.xsize;
    loaded.ysize = h.ysize;
    loaded.zsize = h.zsize;
    loaded.tsteps = h.tsteps;
    loaded.type = h.type;
    float* fields[14] = {&loaded.swx, &loaded.swy, &loaded.nwx, &loaded.nwy, &loaded.nex,
                         &loaded.ney, &loaded.sex, &loaded.sey, &loaded.h0,  &loaded.dh,
                         &loaded.t0,  &loaded.dt,  &loaded.scaling, &loaded.bias};
    for (int i = 0; i < 14; ++i)
        *fields[i] = h.v[i];
    loaded.extformat = h.extformat;
    loaded.implformat = h.implformat;
    float* ll[8] = {&loaded.LLWGS84_swx, &loaded.LLWGS84_swy, &loaded.LLWGS84_nwx,
                    &loaded.LLWGS84_nwy, &loaded.LLWGS84_nex, &loaded.LLWGS84_ney,
                    &loaded.LLWGS84_sex, &loaded.LLWGS84_sey};
    for (int i = 0; i < 8; ++i)
        *ll[i] = h.ll[i];
    loaded.data = block;
    loaded.bytes = count;
    // This covers plain cells that came through ReadRest, which does not swap. The size check
    // above has ensured whole cells.
    if (swaps_bytes() && loaded.extformat == 0 && loaded.implformat == 0 &&
        (loaded.type == 1 || loaded.type == 2) && !swappedWhileRead)
        loaded.swap_bytes();
    // External decoding comes first, so the implicit hooks receive its result if both codes are
    // set. Neither input is swapped beforehand.
    if (loaded.extformat != 0)
        loaded.apply_ext_format(0, loaded.extformat);
    if (loaded.implformat != 0)
        loaded.apply_impl_format(loaded.implformat);
    *this = loaded;
    return 1;
}

void database::write_db_file(const char* filename, int ext_format)
{
    if (!data)
        return;
    // A bytes line of 0 would tell read_db_file to take the rest of the file, so an empty block
    // cannot be written.
    if (bytes == 0)
        report_error(kSource, __LINE__);
    // This replaces the block in the record itself: after the call it is still encoded and
    // lacks_data returns true.
    if (ext_format != 0)
        apply_ext_format(1, ext_format);
    FILE* f = std::fopen(filename, "wb");
    if (!f)
        report_error(kSource, __LINE__);
    const int d = 8;
    write_header_value("MAGIC", float(kMagic), f, d);
    write_header_value("xsize", float(xsize), f, d);
    write_header_value("ysize", float(ysize), f, d);
    write_header_value("zsize", float(zsize), f, d);
    write_header_value("tsteps", float(tsteps), f, d);
    write_header_value("type", float(type), f, d);
    const float values[14] = {swx, swy, nwx, nwy, nex, ney, sex, sey, h0, dh, t0, dt, scaling, bias};
    for (int i = 0; i < 14; ++i)
        write_header_value(kFloatNames[i], values[i], f, d);
    write_header_value("extformat", float(extformat), f, d);
    write_header_value("implformat", float(implformat), f, d);
    const float ll[8] = {LLWGS84_swx, LLWGS84_swy, LLWGS84_nwx, LLWGS84_nwy,
                         LLWGS84_nex, LLWGS84_ney, LLWGS84_sex, LLWGS84_sey};
    for (int i = 0; i < 8; ++i)
        write_header_value(kLLNames[i], ll[i], f, d);
    write_header_value("bytes", float(bytes), f, d);
    std::fputc(0, f);
    const bool swap = swaps_bytes() && extformat == 0 && implformat == 0 && (type == 1 || type == 2);
    // The block is swapped in place, written and swapped back, so anyone sharing it sees
    // big-endian cells during the write.
    if (swap)
        swap_bytes();
    const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
    if (swap)
        swap_bytes();
    // fclose runs first, so the file is closed even after a short write. It can also fail itself
    // when buffered bytes do not reach the disk.
    if (std::fclose(f) != 0 || !ok)
        report_error(kSource, __LINE__);
}

void database::apply_ext_format(int encode, int format)
{
    if (!hooks.ext)
        report_error(kSource, __LINE__);
    unsigned char* block = nullptr;
    unsigned int count = 0;
    hooks.ext(encode, data, bytes, format, &block, &count, this, hooks.extData);
    // The old block is freed after the hook returns, so the hook must hand out a different one,
    // allocated with malloc since it will later go to free.
    std::free(data);
    data = block;
    bytes = count;
    extformat = encode ? format : 0;
}

// Does nothing without a hook or for types other than RGB and RGBA. The grid sizes stay; type 3
// becomes 5 and type 4 becomes 6.
void database::auto_compress()
{
    if (!hooks.compress || (type != 3 && type != 4))
        return;
    unsigned char* block = nullptr;
    unsigned int count = 0;
    hooks.compress(type == 4, data, bytes, &block, &count, this, hooks.compressData);
    std::free(data);
    data = block;
    bytes = count;
    type = type == 3 ? 5 : 6;
}

void database::apply_impl_format(int format)
{
    if (!hooks.implInit || !hooks.implSample || type < 0 || type > 4)
        report_error(kSource, __LINE__);
    const int count = type == 3 ? 3 : (type == 4 ? 4 : 1);
    // The description is freed right after this call, so the init hook must copy whatever the
    // sample hook will need.
    hooks.implInit(format, data, bytes, this, hooks.implData);
    std::free(data);
    data = nullptr;
    bytes = 0;
    // alloc_data clears implformat through set_data, so the code is saved and put back.
    const int keep = implformat;
    alloc_data(xsize, ysize, zsize, tsteps, type);
    implformat = keep;
    scaling = 1.0f / 255.0f;
    bias = 0.0f;
    // Spreads the grid points over -0.5..0.5: with n = 5, i = 0, 2, 4 give -0.5, 0, 0.5. An axis
    // with one point gives -0.5 and avoids dividing by zero. Time runs over 0..1 instead.
    auto coord = [](int i, int n) { return n < 2 ? -0.5f : float(i) / float(n - 1) - 0.5f; };
    for (int x = 0; x < xsize; ++x)
        for (int y = 0; y < ysize; ++y)
            for (int z = 0; z < zsize; ++z)
                for (int t = 0; t < tsteps; ++t)
                {
                    // Cleared for each cell, so a component the hook leaves out is 0 and not the
                    // previous cell's value.
                    float values[4] = {0, 0, 0, 0};
                    const float tc = tsteps < 2 ? 0.0f : float(t) / float(tsteps - 1);
                    hooks.implSample(values, count, coord(x, xsize), coord(y, ysize),
                                     coord(z, zsize), tc, this, hooks.implData);
                    for (float& v : values)
                        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                    if (count == 1)
                        set_value(x, y, z, t, values[0]);
                    else if (count == 3)
                        set_rgb(x, y, z, t, values);
                    else
                        set_rgba(x, y, z, t, values);
                }
}
