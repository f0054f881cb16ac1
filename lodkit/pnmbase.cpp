// PNM and PVM files of the terrain kit, and their geo-reference comment block.
#include "lodkit/pnmbase.h"

#include "lodkit/minierror.h"
#include "lodkit/miniio.h"
#include "lodkit/miniutm.h"
#include "platform/koLocale.h"
#include "platform/koFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char kSource[] = "pnmbase";

// Largest pixel or voxel block a reader allocates (the kit's tiles are far smaller).
constexpr uint64_t kMaxBlock = 0xFFFFFFFFu;

// A unit name as it appears in the comment block. The factor turns a value into arc-seconds when
// angular is set and into metres otherwise.
struct UnitInfo
{
    const char* name;
    bool angular;
    double factor;
};

// The position in this table is the unit code, so the order must agree with the PNM_UNIT_
// constants. The names are written into files and compared exactly when read, so changing one
// makes older files unreadable.
const UnitInfo kUnits[5] = {
    {"radians", true, 206264.80624709636},
    {"feet", false, 0.3048},
    {"meters", false, 1.0},
    {"decimeters", false, 0.1},
    {"arc-seconds", true, 1.0},
};

// A byte stream over a file or a memory buffer, with one byte of push-back.
class ByteSource
{
public:
    // The stream is borrowed: whoever opened the file closes it.
    explicit ByteSource(FILE* file) : m_file(file) {}
    ByteSource(const unsigned char* data, size_t length) : m_data(data), m_length(length) {}

    int get()
    {
        if (m_file)
            return std::fgetc(m_file);
        // Bytes are unsigned, so a value of 255 cannot be mistaken for EOF.
        return m_pos < m_length ? m_data[m_pos++] : EOF;
    }
    void unget(int c)
    {
        // At the end of the buffer get() does not advance, so stepping back would hand out the
        // last byte twice.
        if (c == EOF)
            return;
        if (m_file)
            std::ungetc(c, m_file);
        else
            --m_pos;
    }
    // Counts bytes of the memory form; for a file it stays 0.
    size_t pos() const { return m_pos; }

private:
    FILE* m_file = nullptr;
    const unsigned char* m_data = nullptr;
    size_t m_length = 0;
    size_t m_pos = 0;
};

bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void SkipSpace(ByteSource& in)
{
    int c;
    while ((c = in.get()) != EOF && IsSpace(c))
    {
    }
    // The loop has read one byte too far, and that byte belongs to the next token.
    in.unget(c);
}

// A non-negative decimal number of at most nine digits. skipSpace: white space before it is
// allowed (the file form); otherwise the first byte must be a digit.
bool ReadNumber(ByteSource& in, bool skipSpace, int* value)
{
    if (skipSpace)
        SkipSpace(in);
    int c = in.get();
    // A plus sign is accepted in the lenient file form alone.
    if (c == '+' && skipSpace)
        c = in.get();
    if (c < '0' || c > '9')
    {
        in.unget(c);
        return false;
    }
    long v = 0;
    int digits = 0;
    while (c >= '0' && c <= '9')
    {
        // Nine digits, at most 999999999, fit an int, so v cannot overflow. The digits already
        // read are not put back; the callers give up on failure.
        if (++digits > 9)
            return false;
        v = v * 10 + (c - '0');
        c = in.get();
    }
    // The byte that ended the number stays in the stream, because callers check which separator
    // follows.
    in.unget(c);
    *value = static_cast<int>(v);
    return true;
}

// Comment lines: while the next byte is "#", the rest of its line (newline included) goes to the
// comment. The first byte that is not "#" stays in the stream.
void ReadComments(ByteSource& in, pnm_comment* comment)
{
    int c;
    while ((c = in.get()) == '#')
    {
        // The "#" itself is dropped and the newline kept: "#a" and "#b" on two lines yield
        // "a\nb\n". That is the form write_pnm_file takes back.
        while ((c = in.get()) != EOF)
        {
            if (comment)
                comment->append_char(static_cast<char>(c));
            if (c == '\n')
                break;
        }
        // The file ended inside a comment line, and there is no byte to put back.
        if (c == EOF)
            return;
    }
    in.unget(c);
}

// The header of a PNM image after its comment lines. Returns the component count, or 0.
int ParseSizes(ByteSource& in, int type, bool strict, int* width, int* height, int* maxvalOut)
{
    int w = 0, h = 0, maxval = 0;
    if (strict)
    {
        // The memory form allows exactly one layout, such as "64 32\n255\n". The operands run from
        // left to right, each consuming its part of the stream.
        if (!ReadNumber(in, false, &w) || in.get() != ' ' || !ReadNumber(in, false, &h) ||
            in.get() != '\n' || !ReadNumber(in, false, &maxval) || in.get() != '\n')
            return 0;
    }
    else
    {
        if (!ReadNumber(in, true, &w))
            return 0;
        if (!ReadNumber(in, true, &h))
            return 0;
        if (!ReadNumber(in, true, &maxval))
            return 0;
        // Exactly one newline may follow. Skipping white space here would swallow leading pixel
        // bytes that happen to be 10 or 32.
        if (in.get() != '\n')
            return 0;
    }
    if (w <= 0 || h <= 0)
        return 0;
    // Type and maximum value together fix the layout: P5 holds one byte per pixel at 255 or two at
    // 32767 and 65535, and P6 holds three at 255. Other pairs are refused.
    int components = 0;
    if (type == 5 && maxval == 255)
        components = 1;
    else if (type == 5 && (maxval == 32767 || maxval == 65535))
        components = 2;
    else if (type == 6 && maxval == 255)
        components = 3;
    else
        return 0;
    // Each size has at most nine digits, so the 64-bit product cannot wrap before it is compared.
    if (uint64_t(w) * uint64_t(h) * uint64_t(components) > kMaxBlock)
        return 0;
    *width = w;
    *height = h;
    *maxvalOut = maxval;
    return components;
}

double WrapLon(double x)
{
    return miniutm::wrap_longitude(x);
}

// Into [0, 1296000].
double WrapPositive(double d)
{
    // Both ends of the range are kept, so a full turn of 1296000 does not collapse to 0.
    if (!std::isfinite(d) || (d >= 0.0 && d <= 1296000.0))
        return d;
    d = std::fmod(d, 1296000.0);
    // fmod leaves a negative input negative, so -10 becomes 1295990.
    return d < 0.0 ? d + 1296000.0 : d;
}

// Eastward longitude difference.
double EastDiff(double from, double to)
{
    // Crossing the antimeridian gives the short eastward width: from 647000 to -647000 the raw
    // -1294000 becomes 2000.
    return WrapPositive(to - from);
}

// One block line: leading spaces skipped, up to the newline (or the text's end).
bool NextLine(const char*& p, char* line, size_t size)
{
    while (*p == ' ')
        ++p;
    // Only the end of the text stops the caller; an empty line is returned as an empty string.
    if (*p == '\0')
        return false;
    size_t n = 0;
    while (*p != '\0' && *p != '\n')
    {
        // Characters beyond the buffer are dropped but still consumed, so an overlong line cannot
        // spill into the next one.
        if (n + 1 < size)
            line[n++] = *p;
        ++p;
    }
    line[n] = '\0';
    if (*p == '\n')
        ++p;
    return true;
}

int UnitCode(const char* name)
{
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(name, kUnits[i].name) == 0)
            return i;
    // The comparison is exact, including case, and -1 marks a name outside the table.
    return -1;
}

// A point with x as longitude or easting and y as latitude or northing. The texture step of
// get_geo_comment also uses it for edge vectors.
struct Corner
{
    double x, y;
};
} // namespace

// The sum lands in [0, 1296000], while wrap_lon_diff gives a signed result in [-648000, 648000].
// Both work in double before wrapping, to avoid rounding a large intermediate value.
float wrap_lon_sum(float a, float b)
{
    return static_cast<float>(WrapPositive(double(a) + double(b)));
}

// Signed difference the short way round: -647000 minus 647000 gives 2000.
float wrap_lon_diff(float a, float b)
{
    return static_cast<float>(WrapLon(double(a) - double(b)));
}

// ---- pnm_comment -------------------------------------------------------------------------

pnm_comment::pnm_comment()
{
    m_text.reserve(4096);
}

void pnm_comment::reset()
{
    m_text.clear();
}

void pnm_comment::append_char(char c)
{
    // Runs of spaces shrink to one. That removes the padding of "%12f": 1.5 is stored as "
    // 1.500000".
    if (c == ' ' && !m_text.empty() && m_text.back() == ' ')
        return;
    m_text.push_back(c);
}

void pnm_comment::append_text(const char* text)
{
    if (!text)
        return;
    for (; *text; ++text)
        append_char(*text);
}

void pnm_comment::append_number(float value, bool fixed)
{
    // printf's decimal sign follows the locale, and the file format needs the same one everywhere,
    // so the guard must outlive the snprintf call.
    LocaleGuard c;
    // The largest float in "%12f" form takes 39 digits, a point, six decimals and perhaps a sign,
    // which fits.
    char buf[64];
    // "%g" prints small whole numbers such as 31 without decimals, which lets get_geo_comment read
    // zone and datum with "%d".
    std::snprintf(buf, sizeof buf, fixed ? "%12f" : "%g", static_cast<double>(value));
    append_text(buf);
}

void pnm_comment::append_unit(int code)
{
    // A code outside the table adds nothing.
    if (code >= 0 && code < 5)
        append_text(kUnits[code].name);
}

// ---- PNM -------------------------------------------------------------------------------

void write_pnm_file(const char* filename, const unsigned char* pixels, int width, int height,
                    int components, const pnm_comment* comment, int maxval)
{
    if (width <= 0 || height <= 0)
        report_error(kSource, __LINE__);
    if (components < 1 || components > 3)
        report_error(kSource, __LINE__);
    // 0 asks for the default: 32767 for two-byte pixels and 255 for the others.
    if (maxval == 0)
        maxval = components == 2 ? 32767 : 255;
    // These are the pairs of component count and maximum that ParseSizes accepts, so the two must
    // change together.
    if (components == 2 ? maxval != 32767 && maxval != 65535 : maxval != 255)
        report_error(kSource, __LINE__);
    FILE* f = std::fopen(filename, "wb");
    // The report is fatal; the code below uses f without another test.
    if (!f)
        report_error(kSource, __LINE__);
    std::fprintf(f, "P%d", components == 3 ? 6 : 5);
    if (comment)
    {
        // Each comment line starts with its own newline, the first one ending the "P5" or "P6"
        // line. The newline that ends the last comment line comes with the sizes.
        std::fputs("\n#", f);
        const char* t = comment->text();
        for (; *t; ++t)
        {
            if (*t == '\n')
            {
                // A final newline in the text must not open an empty "#" line. " BOX\n x\n" is
                // written as two comment lines and reads back as the same text.
                if (t[1] == '\0')
                    break;
                std::fputs("\n#", f);
            }
            else
                std::fputc(*t, f);
        }
    }
    std::fprintf(f, "\n%d %d\n", width, height);
    std::fprintf(f, "%d\n", maxval);
    // The caller's pixel block must hold this many bytes.
    const size_t bytes = size_t(width) * size_t(height) * size_t(components);
    const bool ok = std::fwrite(pixels, 1, bytes, f) == bytes;
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail to reach the disk only now.
    if (std::fclose(f) != 0 || !ok)
        report_error(kSource, __LINE__);
}

// Returns a newly read pixel block that passes to the caller, or null on failure. The output
// arguments are written only once the pixels have been read.
unsigned char* read_pnm_file(const char* filename, int* width, int* height, int* components,
                             pnm_comment* comment, int* maxval)
{
    FILE* f = filename ? koOpenRegularFile(filename, "rb") : nullptr;
    if (!f)
        return nullptr;
    ByteSource in(f);
    unsigned char* pixels = nullptr;
    int type = 0;
    if (in.get() == 'P')
    {
        const int digit = in.get();
        if (digit >= '0' && digit <= '9')
        {
            type = digit - '0';
            SkipSpace(in);
            // Gathered locally, so a file that fails later leaves the caller's comment as it was.
            pnm_comment collected;
            ReadComments(in, &collected);
            int w = 0, h = 0, m = 0;
            const int c = ParseSizes(in, type, false, &w, &h, &m);
            // ByteSource keeps no bytes of its own, so the stream stands right behind the header's
            // last newline, at the first pixel.
            if (c > 0)
                pixels = miniio::read_file_block(f, uint64_t(w) * uint64_t(h) * uint64_t(c));
            if (pixels)
            {
                *width = w;
                *height = h;
                *components = c;
                if (maxval)
                    *maxval = m;
                if (comment)
                {
                    comment->reset();
                    comment->append_text(collected.text());
                }
            }
        }
    }
    std::fclose(f);
    return pixels;
}

// Parses an image in memory without copying: the result points into the buffer and lives as long
// as it does, so it must not be freed. Only the strict header layout is accepted.
const unsigned char* read_pnm(const unsigned char* buffer, size_t length, int* width, int* height,
                              int* components, const unsigned char** end, pnm_comment* comment,
                              int* maxval)
{
    if (!buffer || length < 3 || buffer[0] != 'P' || buffer[1] < '0' || buffer[1] > '9' ||
        buffer[2] != '\n')
        return nullptr;
    ByteSource in(buffer + 3, length - 3);
    pnm_comment collected;
    ReadComments(in, &collected);
    int w = 0, h = 0, m = 0;
    const int c = ParseSizes(in, buffer[1] - '0', true, &w, &h, &m);
    if (c == 0)
        return nullptr;
    // The stream began behind the three bytes of "P5\n", so they are added back. For "P5\n2
    // 2\n255\n" the stream has consumed 8 bytes and the pixels start at 11.
    const size_t start = 3 + in.pos();
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * uint64_t(c);
    // start cannot exceed length, so the subtraction does not wrap.
    if (bytes > length - start)
        return nullptr;
    *width = w;
    *height = h;
    *components = c;
    if (maxval)
        *maxval = m;
    // Points to the first byte behind the pixels, where a caller can go on with whatever follows
    // in the same buffer.
    if (end)
        *end = buffer + start + bytes;
    if (comment)
    {
        comment->reset();
        comment->append_text(collected.text());
    }
    return buffer + start;
}

// ---- PVM -------------------------------------------------------------------------------

void write_pvm_file(const char* filename, const unsigned char* voxels, int width, int height,
                    int depth, int components)
{
    if (width <= 0 || height <= 0 || depth <= 0 || components <= 0)
        report_error(kSource, __LINE__);
    FILE* f = std::fopen(filename, "wb");
    if (!f)
        report_error(kSource, __LINE__);
    // read_pvm_file expects this layout: the signature line, the three sizes, the component count,
    // then one newline and the voxels.
    std::fprintf(f, "PVM\n%d %d %d\n%d\n", width, height, depth, components);
    const size_t bytes = size_t(width) * size_t(height) * size_t(depth) * size_t(components);
    const bool ok = std::fwrite(voxels, 1, bytes, f) == bytes;
    // As in write_pnm_file, closing comes first and a failed flush counts as a failed write.
    if (std::fclose(f) != 0 || !ok)
        report_error(kSource, __LINE__);
}

unsigned char* read_pvm_file(const char* filename, int* width, int* height, int* depth,
                             int* components)
{
    FILE* f = filename ? koOpenRegularFile(filename, "rb") : nullptr;
    if (!f)
        return nullptr;
    unsigned char* voxels = nullptr;
    char magic[4];
    // The newline is part of the signature, and the format has no comment lines.
    if (std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "PVM\n", 4) == 0)
    {
        ByteSource in(f);
        int w = 0, h = 0, d = 0, c = 0;
        // The sizes may be separated by any white space, but a single newline must follow the
        // component count, since the voxels begin at the next byte. The checks run in stream
        // order.
        if (ReadNumber(in, true, &w) && ReadNumber(in, true, &h) && ReadNumber(in, true, &d) &&
            ReadNumber(in, true, &c) && in.get() == '\n' && w > 0 && h > 0 && d > 0 && c > 0)
        {
            voxels = miniio::read_file_block(f, uint64_t(w) * uint64_t(h) * uint64_t(d) * uint64_t(c));
            if (voxels)
            {
                *width = w;
                *height = h;
                *depth = d;
                *components = c;
            }
        }
    }
    std::fclose(f);
    return voxels;
}

// ---- Geo-reference block ------------------------------------------------------------------

void put_geo_comment(pnm_comment* comment, const char* description, int coord_sys, int zone,
                     int datum, int units, float swx, float swy, float nwx, float nwy, float nex,
                     float ney, float sex, float sey, float cellx, float celly, int vertical_units,
                     float vertical_scaling, int missing_value)
{
    // The cell tests are negated so that NaN is refused along with 0 and negative sizes. Vertical
    // units 1 to 3 are the linear ones.
    if (coord_sys < 0 || coord_sys > 1 || zone < -60 || zone > 60 || units < 0 || units > 4 ||
        !(cellx > 0.0f) || !(celly > 0.0f) || vertical_units < 1 || vertical_units > 3)
        report_error(kSource, __LINE__);
    float x[4] = {swx, nwx, nex, sex};
    float y[4] = {swy, nwy, ney, sey};
    // Range and order are tested for geographic corners in arc-seconds; other combinations are
    // written as given.
    if (coord_sys == 0 && units == PNM_UNIT_ARCSEC)
    {
        for (int i = 0; i < 4; ++i)
        {
            x[i] = static_cast<float>(WrapLon(x[i]));
            if (!(std::fabs(y[i]) <= 324000.0f))
                report_error(kSource, __LINE__);
        }
        // On both the west and the east edge the northern corner must lie above the southern one.
        // West against east is not compared, since a box may cross the antimeridian.
        if (y[0] >= y[1] || y[3] >= y[2])
            report_error(kSource, __LINE__);
    }

    // The old text is replaced only after the checks. get_geo_comment reads these twelve lines by
    // position, so neither their order nor their wording may change here alone.
    comment->reset();
    comment->append_text(" BOX\n");
    comment->append_text(" description=");
    // A null description leaves the value empty, but the line is still written. The text has to
    // stay on one line, because the reader counts lines.
    if (description)
        comment->append_text(description);
    comment->append_char('\n');
    comment->append_text(" coordinate system=");
    comment->append_text(coord_sys == 0 ? "LL" : "UTM");
    comment->append_char('\n');
    comment->append_text(" coordinate zone=");
    comment->append_number(static_cast<float>(zone), false);
    comment->append_char('\n');
    comment->append_text(" coordinate datum=");
    comment->append_number(static_cast<float>(datum), false);
    comment->append_char('\n');
    // Same order as the x and y arrays: round the box from the south-west corner.
    const char* names[4] = {" SW corner=", " NW corner=", " NE corner=", " SE corner="};
    for (int i = 0; i < 4; ++i)
    {
        comment->append_text(names[i]);
        // Corners use fixed notation because the six significant digits of "%g" would round a
        // northing in the millions to tens of metres.
        comment->append_number(x[i], true);
        comment->append_char('/');
        comment->append_number(y[i], true);
        comment->append_char(' ');
        comment->append_unit(units);
        comment->append_char('\n');
    }
    comment->append_text(" cell size=");
    comment->append_number(cellx, false);
    comment->append_char('/');
    comment->append_number(celly, false);
    comment->append_char(' ');
    comment->append_unit(units);
    comment->append_char('\n');
    comment->append_text(" vertical scaling=");
    comment->append_number(vertical_scaling, false);
    comment->append_char(' ');
    comment->append_unit(vertical_units);
    comment->append_char('\n');
    comment->append_text(" missing value=");
    comment->append_number(static_cast<float>(missing_value), false);
    comment->append_char('\n');
}

bool get_geo_comment(const pnm_comment* comment, float corners[8], float cell[2],
                     float* vertical_scaling, int* missing_value, int* zone, int* datum)
{
    // Results are written at the very end, so each false return leaves the caller's variables
    // untouched.
    if (!comment)
        return false;
    // sscanf reads the decimal sign by locale, so the guard covers the whole parse.
    LocaleGuard cLocale;
    const char* p = comment->text();
    char line[1024];
    char word[32];

    // 1: the block's kind.
    if (!NextLine(p, line, sizeof line) || std::sscanf(line, "%3s", word) != 1)
        return false;
    // TEX corners mark the outer edges of the image and are moved inwards further down; the
    // corners of BOX and DEM are not moved.
    bool texture = false;
    if (std::strcmp(word, "TEX") == 0)
        texture = true;
    else if (std::strcmp(word, "BOX") != 0 && std::strcmp(word, "DEM") != 0)
        return false;

    // 2: the description, ignored.
    if (!NextLine(p, line, sizeof line) || std::sscanf(line, "%11s", word) != 1 ||
        std::strncmp(word, "description", 11) != 0)
        return false;

    // 3 to 5: the coordinate system.
    if (!NextLine(p, line, sizeof line) || std::sscanf(line, "coordinate system=%15s", word) != 1)
        return false;
    bool utm;
    if (std::strcmp(word, "LL") == 0)
        utm = false;
    else if (std::strcmp(word, "UTM") == 0)
        utm = true;
    else
        return false;
    // A UTM block needs a zone other than 0, while a geographic block must carry 0 for both zone
    // and datum.
    int z = 0, d = 0;
    if (!NextLine(p, line, sizeof line) || std::sscanf(line, "coordinate zone=%d", &z) != 1 ||
        z < -60 || z > 60 || (utm ? z == 0 : z != 0))
        return false;
    if (!NextLine(p, line, sizeof line) || std::sscanf(line, "coordinate datum=%d", &d) != 1 ||
        (!utm && d != 0))
        return false;

    // 6 to 10: corners and cell size, in the unit each line names.
    const char* formats[5] = {"SW corner=%lg/%lg %15s", "NW corner=%lg/%lg %15s",
                              "NE corner=%lg/%lg %15s", "SE corner=%lg/%lg %15s",
                              "cell size=%lg/%lg %15s"};
    double v[5][2];
    for (int i = 0; i < 5; ++i)
    {
        if (!NextLine(p, line, sizeof line) ||
            std::sscanf(line, formats[i], &v[i][0], &v[i][1], word) != 3)
            return false;
        const int unit = UnitCode(word);
        // One comparison refuses both mismatches: linear units in a geographic block and angular
        // units in a UTM block.
        if (unit < 0 || kUnits[unit].angular == utm)
            return false;
        // "%lg" also accepts words such as "inf" and "nan".
        if (!std::isfinite(v[i][0]) || !std::isfinite(v[i][1]))
            return false;
        // From here the values are arc-seconds or metres: 300 feet becomes 91.44.
        v[i][0] *= kUnits[unit].factor;
        v[i][1] *= kUnits[unit].factor;
    }

    // 11 and 12: vertical scaling and the missing value.
    double scaling = 0.0;
    if (!NextLine(p, line, sizeof line) ||
        std::sscanf(line, "vertical scaling=%lg %15s", &scaling, word) != 2)
        return false;
    const int vunit = UnitCode(word);
    // The linear units are neighbours in kUnits, so a range test is enough; it also catches the -1
    // of an unknown name.
    if (vunit < PNM_UNIT_FEET || vunit > PNM_UNIT_DECIMETERS)
        return false;
    scaling *= kUnits[vunit].factor;
    int missing = 0;
    if (!NextLine(p, line, sizeof line) || std::sscanf(line, "missing value=%d", &missing) != 1)
        return false;

    Corner sw{v[0][0], v[0][1]}, nw{v[1][0], v[1][1]}, ne{v[2][0], v[2][1]}, se{v[3][0], v[3][1]};
    double cx = v[4][0], cy = v[4][1];
    // Tells the steps below whether x is a longitude that must be wrapped. It becomes true when
    // UTM corners are converted.
    bool ll = !utm;
    if (!utm)
    {
        for (Corner* c : {&sw, &nw, &ne, &se})
        {
            c->x = WrapLon(c->x);
            if (std::fabs(c->y) > 324000.0)
                return false;
        }
        if (sw.y >= nw.y || se.y >= ne.y)
            return false;
    }
    else
    {
        // Eastings do not wrap, so here west must also lie below east.
        if (sw.x >= se.x || nw.x >= ne.x || sw.y >= nw.y || se.y >= ne.y)
            return false;
        // Without room for both zone and datum the caller could not interpret metres, so the
        // corners and cell size are converted to arc-seconds.
        if (!(zone && datum))
        {
            // Summed lengths of the two horizontal edges, and below of the two vertical ones, in
            // metres. They must be taken before the loop overwrites the corners.
            const double h = std::hypot(se.x - sw.x, se.y - sw.y) + std::hypot(ne.x - nw.x, ne.y - nw.y);
            const double vv = std::hypot(nw.x - sw.x, nw.y - sw.y) + std::hypot(ne.x - se.x, ne.y - se.y);
            for (Corner* c : {&sw, &nw, &ne, &se})
            {
                double lat = 0.0, lon = 0.0;
                miniutm::utm_to_ll(c->x, c->y, z, d, &lat, &lon);
                // The conversion yields latitude first, but x holds the longitude.
                c->x = lon;
                c->y = lat;
            }
            // Horizontal edges run eastward, so their width is taken as positive. Vertical edges
            // may lean either way and need the signed difference.
            const double h2 = std::hypot(EastDiff(sw.x, se.x), se.y - sw.y) +
                              std::hypot(EastDiff(nw.x, ne.x), ne.y - nw.y);
            const double v2 = std::hypot(WrapLon(nw.x - sw.x), nw.y - sw.y) +
                              std::hypot(WrapLon(ne.x - se.x), ne.y - se.y);
            if (!(h > 0.0) || !(vv > 0.0))
                return false;
            // The cell shrinks in the ratio of the edge lengths. If 2000 m of edges become 80
            // arc-seconds, a cell of 10 m becomes 0.4.
            cx *= h2 / h;
            cy *= v2 / vv;
            ll = true;
            z = 0;
            d = 0;
        }
    }

    if (texture)
    {
        // Edge vectors: south and north edges eastward, west and east edges northward.
        auto horiz = [ll](const Corner& w, const Corner& e) {
            return Corner{ll ? EastDiff(w.x, e.x) : e.x - w.x, e.y - w.y};
        };
        auto vert = [ll](const Corner& s, const Corner& n) {
            return Corner{ll ? WrapLon(n.x - s.x) : n.x - s.x, n.y - s.y};
        };
        // All four vectors are taken before any corner moves, so the later moves do not depend on
        // their order.
        const Corner south = horiz(sw, se), north = horiz(nw, ne);
        const Corner west = vert(sw, nw), east = vert(se, ne);
        const double ls = std::hypot(south.x, south.y), ln = std::hypot(north.x, north.y);
        const double lw = std::hypot(west.x, west.y), le = std::hypot(east.x, east.y);
        // The lengths are divisors in the moves below.
        if (!(ls > 0.0) || !(ln > 0.0) || !(lw > 0.0) || !(le > 0.0))
            return false;
        // Shifts a corner by half a cell along its horizontal edge and half a cell along its
        // vertical edge, with hs and vs giving the directions. Dividing by the lengths makes this
        // right for rotated boxes too.
        auto move = [&](Corner& c, const Corner& h, double lh, double hs, const Corner& vtx,
                        double lv, double vs) {
            c.x += hs * 0.5 * cx * h.x / lh + vs * 0.5 * cy * vtx.x / lv;
            c.y += hs * 0.5 * cx * h.y / lh + vs * 0.5 * cy * vtx.y / lv;
            if (ll)
                c.x = WrapLon(c.x);
        };
        // The signs point into the box, from the outer edges to the centres of the corner pixels.
        // With cells of 10, corners (0, 0) and (100, 100) become (5, 5) and (95, 95).
        move(sw, south, ls, 1.0, west, lw, 1.0);
        move(se, south, ls, -1.0, east, le, 1.0);
        move(nw, north, ln, 1.0, west, lw, -1.0);
        move(ne, north, ln, -1.0, east, le, -1.0);
    }

    // Zone and datum are handed out as a pair, under the same test that kept the corners in UTM
    // above.
    if (zone && datum)
    {
        *zone = z;
        *datum = d;
    }
    // The caller receives x and y pairs in the order SW, NW, NE, SE, so corners[4] is the x of the
    // north-east corner.
    const Corner out[4] = {sw, nw, ne, se};
    for (int i = 0; i < 4; ++i)
    {
        corners[2 * i] = static_cast<float>(out[i].x);
        corners[2 * i + 1] = static_cast<float>(out[i].y);
    }
    // In the same unit as the corners: metres for UTM, arc-seconds otherwise.
    cell[0] = static_cast<float>(cx);
    cell[1] = static_cast<float>(cy);
    *vertical_scaling = static_cast<float>(scaling);
    *missing_value = missing;
    return true;
}
