// SPDX-License-Identifier: MIT
#include "host/koPngWriter.h"

#include "platform/koFile.h"

#include <osg/Image>
#include <osgDB/Registry>
#include <osgDB/ReaderWriter>

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace
{
// One row of the table below. The extension is both the key FindFormat compares with and the key
// the OpenSceneGraph plug-in is looked up by.
struct SnapshotFormat
{
    const char* extension; // lower case, without the dot
    bool alpha;            // the writer keeps the alpha channel
};

// The formats written: PNG by libpng, the others by OpenSceneGraph's plug-ins.
const SnapshotFormat kFormats[] = {
    {"png", true}, {"jpg", false}, {"jpeg", false}, {"bmp", false}, {"tga", true},
    {"tif", true}, {"tiff", true}, {"rgb", false}, {"rgba", true}, {"sgi", false},
};

// A dot counts only after the last slash: "shots.v2/frame" has no extension, "shots/frame.PNG"
// gives "png". A name that ends in a dot also gives an empty text, so FindFormat takes it as PNG.
std::string Extension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = path.substr(dot + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

// A name without an extension is written as PNG.
const SnapshotFormat* FindFormat(const std::string& path)
{
    const std::string e = Extension(path).empty() ? "png" : Extension(path);
    for (const SnapshotFormat& f : kFormats)
        if (e == f.extension)
            return &f;
    return nullptr;
}

// Builds the list for the error text from the table itself (".png, .jpg, ..."), so a new row shows
// up there without another change.
std::string FormatList()
{
    std::string list;
    for (const SnapshotFormat& f : kFormats)
        list += (list.empty() ? "" : ", ") + std::string(".") + f.extension;
    return list;
}

// Through the plug-in of the format, into memory, then beside the target and renamed when whole.
bool WriteWithPlugin(const std::string& path, const SnapshotFormat& format, int width, int height,
                     const std::vector<unsigned char>& rgba, std::string& error)
{
    // A row in the table does not mean that the plug-in is installed, so CanWriteSnapshot can
    // accept a name that is refused here.
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension(format.extension);
    if (!writer)
    {
        error = path + ": no image writer for ." + format.extension + " is installed";
        return false;
    }
    // The image's rows bottom first, as OpenSceneGraph keeps them.
    const int channels = format.alpha ? 4 : 3;
    // The ref_ptr frees the image on every return below.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, format.alpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE);
    for (int y = 0; y < height; ++y)
    {
        // Flips the rows: with height 3, row 0 of the image comes from row 2 of rgba, which is
        // stored top first.
        const unsigned char* from = rgba.data() + size_t(height - 1 - y) * size_t(width) * 4;
        unsigned char* to = image->data(0, y);
        // Copies 4 or 3 bytes out of each 4-byte pixel; with 3 the alpha byte is left behind.
        for (int x = 0; x < width; ++x)
            std::memcpy(to + size_t(x) * size_t(channels), from + size_t(x) * 4, size_t(channels));
    }
    std::ostringstream bytes;
    const osgDB::ReaderWriter::WriteResult result = writer->writeImage(*image, bytes);
    // A writer that reports success but gives no bytes counts as failed, so no empty file replaces
    // the target.
    if (!result.success() || bytes.str().empty())
    {
        error = path + ": the ." + format.extension + " writer failed" +
                (result.message().empty() ? std::string() : ": " + result.message());
        return false;
    }
    koReplacingFile out(path.c_str());
    FILE* f = out.File();
    const std::string data = bytes.str();
    // The order of the tests matters: Commit is reached only when the file is open and has taken
    // all bytes.
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || !out.Commit())
    {
        error = path + ": " + koPlatformLastError();
        return false;
    }
    return true;
}
} // namespace

// Judges the name alone, without touching the disk.
bool CanWriteSnapshot(const std::string& path, std::string& error)
{
    if (FindFormat(path))
        return true;
    error = path + ": cannot write ." + Extension(path) + " images (formats: " + FormatList() + ")";
    return false;
}

bool WriteSnapshot(const std::string& path, int width, int height, const std::vector<unsigned char>& rgba,
                   std::string& error)
{
    if (!CanWriteSnapshot(path, error))
        return false;
    // FindFormat cannot return null here, since CanWriteSnapshot has just found the same name.
    const SnapshotFormat& format = *FindFormat(path);
    if (std::strcmp(format.extension, "png") == 0)
        return WritePng(path, width, height, rgba, error);
    // A longer buffer is accepted and its surplus ignored; 640 x 480 needs 1,228,800 bytes. The
    // signs are tested first because a negative size cast to size_t would become huge.
    if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4)
    {
        error = "no image to write";
        return false;
    }
    return WriteWithPlugin(path, format, width, height, rgba, error);
}

bool WritePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgba,
              std::string& error)
{
    if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4)
    {
        error = "no image to write";
        return false;
    }
    // Written beside the target and renamed when whole: a failed write leaves no cut-off image.
    koReplacingFile out(path.c_str());
    FILE* f = out.File();
    if (!f)
    {
        error = koPlatformLastError();
        return false;
    }
    // With no error handlers given, libpng reports an error by jumping to the setjmp point below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info)
    {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng cannot start";
        return false;
    }
    // Built before setjmp, so that a jump back passes over no construction of this vector and its
    // destructor still runs on return.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(rgba.data() + size_t(y) * size_t(width) * 4);
    // The first pass gets 0 and goes on. An error in a later libpng call lands here with another
    // value, and the function returns without Commit.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        error = path + ": PNG write failed";
        return false;
    }
    png_init_io(png, f);
    // 8 bits in 4 channels match the 4 bytes per pixel of the rows set up above.
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Commit comes after png_write_end, when the whole PNG has been handed to the file.
    if (!out.Commit())
    {
        error = koPlatformLastError();
        return false;
    }
    return true;
}
