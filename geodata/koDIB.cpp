// SPDX-License-Identifier: MIT
// koDIB: the in-memory BMP layout, its pixel operations and the BMP, JPEG and PNG readers.
// The JPEG and PNG libraries report errors by longjmp back into the reader; the readers keep
// every resource in plain variables declared before the jump point and release them there.
#include "geodata/koDIB.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Loading sniffs the first two bytes, closes the file and passes the path to the matching reader,
// which opens it again. That reader drops the old image, checks the announced size, has one block
// allocated and fills its rows through the bottom-up layout. From then on a failure empties the
// object, whereas a file that cannot be opened or recognised while sniffing leaves the previous
// image in place. The pixel methods compute an address from the current stride and depth without
// checking coordinates, so callers must stay inside the image.
uint16_t Le16(const unsigned char* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t Le32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Stores the low 16 bits of v and drops the rest.
void PutLe16(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

void PutLe32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// Takes 64-bit sides so that the signed BMP sizes and the unsigned JPEG and PNG sizes compare
// correctly. The sides are tested before the product: 32768 x 32768 passes the side limits but
// exceeds the 2^27 pixels, so an image 32768 wide may be at most 4096 high.
bool SizeAcceptable(long long width, long long height)
{
    return width > 0 && height > 0 && width <= koDIB::kMaxSide && height <= koDIB::kMaxSide &&
           width * height <= koDIB::kMaxPixels;
}

// Bytes per row, rounded up to a multiple of 4. For 5 pixels of 24 bits: 120 + 31 = 151, 151 / 32
// = 4, times 4 gives 16 bytes, of which 15 hold pixels.
int StrideOf(int width, int bits)
{
    return (int)((((long long)width * bits + 31) / 32) * 4);
}

FILE* OpenForReading(const char* utf8Path)
{
    // Only regular files: a FIFO or device would block or never end.
    return utf8Path ? OpenUtf8File(utf8Path, "rb") : nullptr;
}

// Finds the length by seeking to the end, then restores the position so that the caller's next
// read is unaffected. A negative result means failure, and the BMP reader refuses it.
long FileLength(FILE* fp)
{
    long here = std::ftell(fp);
    if (std::fseek(fp, 0, SEEK_END) != 0)
        return -1;
    long length = std::ftell(fp);
    std::fseek(fp, here, SEEK_SET);
    return length;
}
} // namespace

koDIB::koDIB() = default;

koDIB::~koDIB()
{
    Release();
}

void koDIB::Release()
{
    // _block is the pointer that owns the memory; _header and _pixels point into it and are never
    // freed themselves. Resetting everything lets this run again on an empty object.
    std::free(_block);
    _block = _header = _pixels = nullptr;
    _width = _height = _bitsPerPixel = _bytesPerPixel = _stride = _colorTableBytes = 0;
}

bool koDIB::AllocateBlock(int width, int height, int bits, int tableEntries)
{
    // The old image goes first, so a refused size or a failed malloc leaves an empty object, not
    // the earlier picture.
    Release();
    if (!SizeAcceptable(width, height))
        return false;
    if (bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    const int stride = StrideOf(width, bits);
    const size_t tableBytes = (size_t)tableEntries * 4;
    const size_t imageBytes = (size_t)stride * (size_t)height;
    // A few bytes of slack, so that a 32-bit read of the last 24-bit pixel stays in the block.
    unsigned char* block = (unsigned char*)std::malloc(40 + tableBytes + imageBytes + 4);
    if (!block)
        return false;
    // Clears the header and the table, not the pixels. The BMP reader relies on the zeroed table
    // when a file supplies fewer than 256 colours.
    std::memset(block, 0, 40 + tableBytes);
    _block = _header = block;
    _pixels = block + 40 + tableBytes;
    _width = width;
    _height = height;
    _bitsPerPixel = bits;
    _bytesPerPixel = bits / 8;
    _stride = stride;
    _colorTableBytes = (int)tableBytes;

    unsigned char* h = _header;
    // The fields of a standard BMP info header: its size, width, height, one plane, bit count, no
    // compression and image size. A positive height marks the rows as bottom-up, which is the
    // order RowAddress assumes.
    PutLe32(h + 0, 40);
    PutLe32(h + 4, (uint32_t)width);
    PutLe32(h + 8, (uint32_t)height);
    PutLe16(h + 12, 1);
    PutLe16(h + 14, (uint32_t)bits);
    PutLe32(h + 16, 0);
    PutLe32(h + 20, (uint32_t)imageBytes);
    return true;
}

bool koDIB::Allocate(int width, int height, int bits, bool greyTable)
{
    if (!AllocateBlock(width, height, bits, greyTable ? 256 : 0))
        return false;
    if (greyTable)
    {
        // The number of colours used, at offset 32 of the info header. AllocateBlock left it zero.
        PutLe32(_header + 32, 256);
        unsigned char* table = _header + 40;
        for (int i = 0; i < 256; ++i)
        {
            // Entries are blue, green, red and a reserved byte. With equal channels, index 100
            // shows as grey 100, so a sample can be stored directly as its index.
            table[i * 4 + 0] = (unsigned char)i;
            table[i * 4 + 1] = (unsigned char)i;
            table[i * 4 + 2] = (unsigned char)i;
            table[i * 4 + 3] = 0;
        }
    }
    return true;
}

// Returns the stored byte, which is a table index; GetPixel24 is the method that looks up the
// colour.
unsigned char koDIB::GetPixel8(int x, int y) const
{
    return RowAddress(y)[x];
}

void koDIB::GetPixel24(int x, int y, RGBi& rgb) const
{
    if (_bitsPerPixel == 8)
    {
        // 8-bit images always carry a full 256-entry table (readers pad short ones).
        const unsigned char* e = ColorTable() + RowAddress(y)[x] * 4;
        rgb.r = e[2];
        rgb.g = e[1];
        rgb.b = e[0];
        return;
    }
    // Colour pixels are stored blue, green, red, hence the reversed indices.
    const unsigned char* p = RowAddress(y) + x * _bytesPerPixel;
    rgb.r = p[2];
    rgb.g = p[1];
    rgb.b = p[0];
}

// Always takes four bytes, so alpha has a meaning just for 32-bit images; in a 24-bit row the
// fourth byte is the next pixel's blue or padding.
void koDIB::GetPixel32(int x, int y, RGBiAlpha& rgba) const
{
    const unsigned char* p = RowAddress(y) + x * _bytesPerPixel;
    rgba.r = p[2];
    rgba.g = p[1];
    rgba.b = p[0];
    rgba.a = p[3];
}

void koDIB::SetPixel8(int x, int y, unsigned char value)
{
    RowAddress(y)[x] = value;
}

void koDIB::SetPixel24(int x, int y, const RGBi& rgb)
{
    unsigned char* p = RowAddress(y) + x * _bytesPerPixel;
    p[0] = (unsigned char)rgb.b;
    p[1] = (unsigned char)rgb.g;
    p[2] = (unsigned char)rgb.r;
}

void koDIB::SetPixel32(int x, int y, const RGBiAlpha& rgba)
{
    unsigned char* p = RowAddress(y) + x * _bytesPerPixel;
    p[0] = (unsigned char)rgba.b;
    p[1] = (unsigned char)rgba.g;
    p[2] = (unsigned char)rgba.r;
    // On a 24-bit image a fourth byte would overwrite the blue of the next pixel, so alpha is
    // dropped there.
    if (_bytesPerPixel == 4)
        p[3] = (unsigned char)rgba.a;
}

bool koDIB::LoadFromFile(const char* utf8Path, ProgressCallback progress)
{
    FILE* fp = OpenForReading(utf8Path);
    if (!fp)
        return false;
    unsigned char magic[2];
    size_t got = std::fread(magic, 1, 2, fp);
    std::fclose(fp);
    if (got < 2)
        return false;
    // Two bytes are enough to choose a reader: "BM" for BMP, FF D8 for the JPEG start marker, 89
    // 50 for the start of the PNG signature. The file name's extension plays no part.
    if (magic[0] == 0x42 && magic[1] == 0x4D)
        return LoadFromBMP(utf8Path, progress);
    if (magic[0] == 0xFF && magic[1] == 0xD8)
        return LoadFromJPEG(utf8Path, progress);
    if (magic[0] == 0x89 && magic[1] == 0x50)
        return LoadFromPNG(utf8Path, progress);
    GlobalLog.Logf("Image %s: not a BMP, JPEG or PNG file\n", utf8Path);
    return false;
}

// ---------------------------------------------------------------------------------------- BMP

bool koDIB::LoadFromBMP(const char* utf8Path, ProgressCallback progress)
{
    Release();
    FILE* fp = OpenForReading(utf8Path);
    if (!fp)
        return false;

    // The common way out once the file is open: it logs, closes and empties the object. The file
    // is closed afterwards, so each use must return at once.
    auto fail = [&](const char* why) {
        GlobalLog.Logf("BMP %s: %s\n", utf8Path, why);
        std::fclose(fp);
        Release();
        return false;
    };

    const long fileLength = FileLength(fp);
    unsigned char fileHeader[14];
    unsigned char info[40];
    // 0x4D42 is "BM" read as a little-endian number.
    if (std::fread(fileHeader, 1, 14, fp) != 14 || Le16(fileHeader) != 0x4D42)
        return fail("not a BMP file");
    if (std::fread(info, 1, 40, fp) != 40)
        return fail("header cut short");

    // The offset of the pixel data comes from the 14-byte file header; the other values come from
    // the info header that follows it.
    const uint32_t pixelOffset = Le32(fileHeader + 10);
    const uint32_t infoSize = Le32(info + 0);
    const int32_t width = (int32_t)Le32(info + 4);
    const int32_t height = (int32_t)Le32(info + 8);
    const int bits = Le16(info + 14);
    const uint32_t compression = Le32(info + 16);
    uint32_t colorCount = Le32(info + 32);

    // Longer info headers are accepted, but just their first 40 bytes are read. The full size
    // still matters below, because the colour table starts after it.
    if (infoSize < 40 || infoSize > 1024)
        return fail("unsupported info header size");
    if (bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail("unsupported bit count");
    if (bits == 32 ? (compression != 0 && compression != 3) : compression != 0)
        return fail("unsupported compression");
    // Top-down images (negative height) and empty ones are refused.
    if (!SizeAcceptable(width, height))
        return fail("unsupported image size");

    // A zero count stands for a full table: 16 entries at 4 bits, 256 at 8 bits.
    if (colorCount == 0 && bits <= 16)
        colorCount = 1u << bits;
    if (colorCount > 65536)
        return fail("colour table too large");
    // An 8-bit image gets a full table, so that every index has a colour.
    const uint32_t tableEntries = (bits == 8 && colorCount < 256) ? 256 : colorCount;

    // The byte count is computed in 64 bits for the comparison with the file length. 100 x 50
    // pixels at 24 bits give a stride of 300 and 15000 bytes.
    const int stride = StrideOf(width, bits);
    const unsigned long long imageBytes = (unsigned long long)stride * (unsigned long long)height;
    const unsigned long long tableOffset = 14ull + infoSize;
    // Refuse before allocating when the file cannot hold what its header announces.
    if (fileLength < 0 || tableOffset + colorCount * 4ull > (unsigned long long)fileLength ||
        (unsigned long long)pixelOffset + imageBytes > (unsigned long long)fileLength)
        return fail("file shorter than its header says");

    if (!AllocateBlock(width, height, bits, (int)tableEntries))
        return fail("out of memory");
    // Copying the file's header keeps values such as the resolution; the fields that must describe
    // this block are then overwritten.
    std::memcpy(_header, info, 40);
    // The header describes the block as it is now: a computed image size, the table it holds.
    PutLe32(_header + 0, 40);
    PutLe32(_header + 20, (uint32_t)imageBytes);

    if (colorCount > 0)
    {
        // Reads as many entries as the file has, not as many as were allocated. An 8-bit file with
        // 16 colours leaves entries 16 to 255 zeroed, so those indices show as black.
        if (std::fseek(fp, (long)tableOffset, SEEK_SET) != 0 ||
            std::fread(_header + 40, 4, colorCount, fp) != colorCount)
            return fail("colour table cut short");
    }

    if (std::fseek(fp, (long)pixelOffset, SEEK_SET) != 0)
        return fail("bad pixel data offset");
    if (!progress)
    {
        // The file's rows have the same order and padding as the storage, so they can be read in
        // one piece.
        if (std::fread(_pixels, 1, (size_t)imageBytes, fp) != imageBytes)
            return fail("pixel data cut short");
    }
    else
    {
        for (int i = 0; i < height; ++i)
        {
            if (std::fread(_pixels + (size_t)i * stride, 1, (size_t)stride, fp) != (size_t)stride)
                return fail("pixel data cut short");
            // Reports the share of rows before this one: for 200 rows the last report is 100 * 199
            // / 200 = 99.
            progress((int)(100LL * i / height));
        }
    }
    std::fclose(fp);
    return true;
}

// --------------------------------------------------------------------------------------- JPEG

namespace
{
// mgr must stay the first member: libjpeg hands back a pointer to it, and JpegErrorExit casts that
// pointer to the whole struct.
struct JpegError
{
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this callback does not return. The text is formatted before the jump
// because the handler in LoadFromJPEG logs it.
void JpegErrorExit(j_common_ptr cinfo)
{
    JpegError* err = (JpegError*)cinfo->err;
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A negative level is a warning. Other warnings and the trace messages are ignored, and nothing is
// printed.
void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    // A stream that ends early is decoded by the library as grey padding: treat it as broken.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        JpegErrorExit(cinfo);
}
} // namespace

bool koDIB::LoadFromJPEG(const char* utf8Path, ProgressCallback progress)
{
    Release();
    FILE* fp = OpenForReading(utf8Path);
    if (!fp)
        return false;

    jpeg_decompress_struct cinfo;
    JpegError err;
    unsigned char* volatile row = nullptr; // changed after setjmp, read by the handler
    // Zeroed so that the handler can call jpeg_destroy_decompress even when creation itself fails:
    // the library then finds no memory manager to release.
    std::memset(&cinfo, 0, sizeof(cinfo));
    // Fills in all default callbacks, so the two replacements have to be set after it, and all of
    // it before the first library call that can fail.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegEmitMessage;
    err.message[0] = 0;

    // Returns 0 when the jump point is set and 1 when an error jumps back. The checks below use
    // the same route: they write a message and jump, so cleanup stands in one place.
    if (setjmp(err.jump))
    {
        GlobalLog.Logf("JPEG %s: %s\n", utf8Path, err.message[0] ? err.message : "unreadable image");
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        std::fclose(fp);
        Release();
        return false;
    }

    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.num_components == 2)
    {
        std::snprintf(err.message, sizeof(err.message), "two-component images are not supported");
        std::longjmp(err.jump, 1);
    }
    if (!SizeAcceptable(cinfo.image_width, cinfo.image_height))
    {
        std::snprintf(err.message, sizeof(err.message), "unsupported image size %u x %u",
                      cinfo.image_width, cinfo.image_height);
        std::longjmp(err.jump, 1);
    }
    // One component becomes an 8-bit image with the grey table; three or more become 24-bit
    // colour.
    const bool grey = cinfo.num_components == 1;
    if (!Allocate((int)cinfo.image_width, (int)cinfo.image_height, grey ? 8 : 24, grey))
    {
        std::snprintf(err.message, sizeof(err.message), "out of memory");
        std::longjmp(err.jump, 1);
    }

    jpeg_start_decompress(&cinfo);
    const int components = cinfo.output_components;
    // The rows below are copied by the allocated width, so the decoder must deliver exactly the
    // size and layout the block was made for.
    if ((int)cinfo.output_width != _width || (int)cinfo.output_height != _height ||
        (grey ? components != 1 : components < 3))
    {
        std::snprintf(err.message, sizeof(err.message), "unexpected decoder output");
        std::longjmp(err.jump, 1);
    }
    // A decoded pixel may have more than three components and has red first, so rows pass through
    // this buffer instead of going directly into the bitmap.
    row = (unsigned char*)std::malloc((size_t)cinfo.output_width * components);
    if (!row)
    {
        std::snprintf(err.message, sizeof(err.message), "out of memory");
        std::longjmp(err.jump, 1);
    }
    while (cinfo.output_scanline < cinfo.output_height)
    {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const int y = (int)cinfo.output_scanline;
        if (progress)
            progress((int)(100LL * y / (int)cinfo.output_height));
        JSAMPROW scanline[1] = {row};
        jpeg_read_scanlines(&cinfo, scanline, 1);
        unsigned char* out = RowAddress(y);
        if (grey)
            std::memcpy(out, row, (size_t)_width);
        else
        {
            // Three channels are taken from each decoded pixel, whatever its component count.
            for (int x = 0; x < _width; ++x)
            {
                const unsigned char* in = row + (size_t)x * components;
                // Red, green, blue from the decoder become blue, green, red in storage.
                out[x * 3 + 0] = in[2];
                out[x * 3 + 1] = in[1];
                out[x * 3 + 2] = in[0];
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    std::fclose(fp);
    return true;
}

// ---------------------------------------------------------------------------------------- PNG

namespace
{
// Given to libpng as its error pointer, so that PngError can find the jump point and leave its
// message there.
struct PngContext
{
    jmp_buf jump;
    char message[256];
};

// libpng requires that this callback does not return. The text is cut to fit the 256-byte buffer.
void PngError(png_structp png, png_const_charp text)
{
    PngContext* ctx = (PngContext*)png_get_error_ptr(png);
    std::snprintf(ctx->message, sizeof(ctx->message), "%s", text ? text : "error");
    std::longjmp(ctx->jump, 1);
}

void PngWarning(png_structp, png_const_charp)
{
    // Warnings (unknown or dubious ancillary chunks) do not stop the read.
}
} // namespace

bool koDIB::LoadFromPNG(const char* utf8Path, ProgressCallback progress)
{
    Release();
    PngContext ctx;
    ctx.message[0] = 0;
    // The version string of the library we were built against, so the runtime check passes.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, PngError, PngWarning);
    if (!png)
        return false;
    // Until the jump point is set, each failure has to release by hand what exists so far.
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    FILE* fp = OpenForReading(utf8Path);
    if (!fp)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // png, info and fp are assigned before this point and not changed by the code below it, so
    // their values are still valid in the handler after a jump.
    if (setjmp(ctx.jump))
    {
        GlobalLog.Logf("PNG %s: %s\n", utf8Path, ctx.message[0] ? ctx.message : "unreadable image");
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        Release();
        return false;
    }

    unsigned char signature[8];
    // png_error ends in PngError and jumps to the handler, so no return is needed after it here or
    // below.
    if (std::fread(signature, 1, 8, fp) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        png_error(png, "not a PNG file");
    png_init_io(png, fp);
    // Tells libpng that the 8 signature bytes have been consumed; otherwise it would look for them
    // again.
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    if (!SizeAcceptable(width, height))
        png_error(png, "unsupported image size");
    if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_GRAY_ALPHA &&
        colorType != PNG_COLOR_TYPE_RGB && colorType != PNG_COLOR_TYPE_RGB_ALPHA &&
        colorType != PNG_COLOR_TYPE_PALETTE)
        png_error(png, "unsupported colour type");

    // Grey stays one 8-bit sample per pixel (with the grey table); grey with alpha, or with a
    // transparency chunk, becomes colour with alpha.
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool grey = colorType == PNG_COLOR_TYPE_GRAY && !transparency;
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    {
        // Samples are stretched to the full range, so a 1-bit image yields 0 and 255, matching the
        // 256-entry grey table.
        if (bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (!grey)
            png_set_gray_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    // A transparency chunk becomes a real alpha channel, 16-bit samples become 8-bit: every
    // image then decodes to 3 or 4 bytes per pixel.
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_strip_16(png);
    // The two values multiply to 1, which asks for no change of brightness.
    png_set_gamma(png, 2.2, 0.45454545454545453);
    png_set_bgr(png);
    // Gives 7 passes for an interlaced image and 1 for others. It has to come before
    // png_read_update_info, after which the channel count and row size describe the converted
    // output.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    if (png_get_bit_depth(png, info) != 8 || (channels != 3 && channels != 4 && !(grey && channels == 1)))
        png_error(png, "unsupported pixel layout");
    // The channel count selects the depth: 1 gives 8 bits with the grey table, 3 gives 24 and 4
    // gives 32.
    if (!Allocate((int)width, (int)height, channels * 8, channels == 1))
        png_error(png, "out of memory");
    // libpng writes whole rows into the block, so a row must fit the stride: 5 pixels of 3 bytes
    // need 15 of 16 bytes.
    if (png_get_rowbytes(png, info) > (size_t)_stride)
        png_error(png, "unexpected row size");

    // Decoded row by row straight into the bitmap (image row i is storage row height - 1 - i),
    // each pass of an interlaced image over every row, with progress as the rows come.
    const unsigned long long total = (unsigned long long)passes * height;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 i = 0; i < height; ++i)
        {
            // Progress runs over all passes: with 7 passes of 100 rows, pass 3 at row 50 gives 100
            // * 350 / 700 = 50.
            if (progress)
                progress((int)(100ULL * ((unsigned long long)pass * height + i) / total));
            // Every pass must be given the same row memory, since a later pass adds its pixels to
            // those already there.
            png_read_row(png, RowAddress((int)i), nullptr);
        }
    // Reads the chunks after the image data. An error here still goes to the handler and discards
    // the image.
    png_read_end(png, nullptr);

    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return true;
}
