#pragma once
// SPDX-License-Identifier: MIT
// The system's texture image: an osg::Image behind the bitmap interface, with the file name,
// projection and earth extents that geo-referenced images carry.
//
// Images are read from files only through an allow-list of image formats: names ending in "tif",
// "tiff" or "gif" through GDAL (limited to the drivers of kImageRasterDrivers, and to rasters
// whose file can hold the pixels they declare),
// the extensions of kImageFileExtensions (BMP, JPEG, PNG) through the bitmap readers of koDIB.
// No OpenSceneGraph plug-in is chosen by a name from a data file: Debian's plug-ins include ones
// that run scripts, build shell commands or fetch from the network, and the image plug-ins do not
// survive corrupt files. Names with a URL scheme ("://") or a GDAL virtual file system prefix
// ("/vsi...") are refused.
//
// Pixels: unsigned bytes, 1 (luminance), 3 (red, green, blue) or 4 (red, green, blue, alpha) per
// pixel; storage row 0 is the bottom row, so bitmap row y lies at storage row height - 1 - y.
//
// Ownership: every constructor takes one reference for its creator; Release drops one and the
// image deletes itself at zero. Textures share the osg::Image by counted reference.
#include "geodata/MathTypes.h"
#include "geodata/ProgressCallback.h"
#include "geodata/koBitmapBase.h"
#include "geodata/koProjection.h"
#include "geodata/koString.h"

#include <osg/Image>
#include <osg/Referenced>
#include <osg/ref_ptr>

#include <cstddef>
#include <memory>

class GDALDataset;
class koDIB;

// The extensions (lower case, without the dot) read through the bitmap readers.
extern const char* const kImageFileExtensions[];

class koImage : public koBitmapBase, public osg::Referenced
{
public:
    koImage();
    explicit koImage(const koDIB& dib);
    // Reads the file; the result is not reported: test HasData before using the image.
    koImage(const char* utf8Path, bool cacheImages);

    // A fresh image of the size at depth 8, 24 or 32 (pixels not cleared); false for any other
    // depth or a size that is not sensible.
    bool Create(int width, int height, int depth);
    // Copies a DIB of 8, 24 or 32 bits (blue-green-red becomes red-green-blue); false for other
    // depths.
    bool CopyFromDIB(const koDIB& dib);
    // Reads an image file: GeoTIFF through GDAL, BMP, JPEG and PNG through the bitmap readers,
    // then the world file when the extents are still unset. False (logged) when the
    // file does not give an image; the image is then empty.
    bool Read(const char* utf8Path, bool cacheImages = true, ProgressCallback progress = nullptr);
    // The GDAL reader of Read.
    bool ReadTIF(const char* utf8Path, ProgressCallback progress = nullptr);
    // 16-bit internal texture formats (GL_RGB5, GL_RGB5_A1) for RGB and RGBA images.
    void Set16BitInternal(bool on);

    koString GetFilename() const { return _filename; }
    void Release() { unref(); }

    unsigned char GetPixel8(int x, int y) const override;
    void GetPixel24(int x, int y, RGBi& rgb) const override;
    void GetPixel32(int x, int y, RGBiAlpha& rgba) const override;
    void SetPixel8(int x, int y, unsigned char value) override;
    void SetPixel24(int x, int y, const RGBi& rgb) override;
    void SetPixel32(int x, int y, const RGBiAlpha& rgba) override;
    int GetWidth() const override;
    int GetHeight() const override;
    int GetDepth() const override;

    // True when the image holds pixel data.
    bool HasData() const { return _image.valid() && _image->data() != nullptr; }
    osg::Image* GetOsgImage() const { return _image.get(); }
    koProjection& GetProjection() { return _proj; }
    const koProjection& GetProjection() const { return _proj; }
    // Left, top, right, bottom in the projection's units; all four 0 when unset.
    DRect2& GetExtents() { return _extents; }
    const DRect2& GetExtents() const { return _extents; }
    int GetRowSize() const { return _rowSize; }
    // Start of bitmap row y (0 = top) in storage.
    unsigned char* RowAddress(int y) const
    {
        return _image->data() + static_cast<size_t>(_image->t() - 1 - y) * static_cast<size_t>(_rowSize);
    }

    // Largest side and pixel count an image may have.
    static const int kMaxSide = 32768;
    static const long long kMaxPixels = 1LL << 28;

protected:
    ~koImage() override;

private:
    bool Allocate(int width, int height, GLenum format);
    bool ReadImageFile(const char* utf8Path, bool cacheImages);
    void UpdateRowSize();
    int BytesPerPixel() const;

    koString _filename;
    int _rowSize = 0;
    osg::ref_ptr<osg::Image> _image;
    koProjection _proj;
    DRect2 _extents;
};

// True when a name may be read as an image: no URL scheme, no GDAL virtual file system.
bool IsSafeImageName(const char* utf8Path);

// The GDAL raster drivers images are read through (GeoTIFF, PNG, JPEG, BMP, GIF).
extern const char* const kImageRasterDrivers[];
// Closes a raster opened through GDAL.
struct koRasterCloser
{
    void operator()(GDALDataset* dataset) const;
};
using koRasterPtr = std::unique_ptr<GDALDataset, koRasterCloser>;
// Opens a raster read-only through those drivers only (after IsSafeImageName); null when it does
// not open. The pointer closes it.
koRasterPtr OpenImageRaster(const char* utf8Path);

// Size and depth (band count x 8) of a raster that GDAL's allowed raster drivers open.
bool ProbeRasterFile(const char* utf8Path, int& width, int& height, int& depth);
// The shared image of a file: from the image cache, or read and then cached. One reference for
// the caller; null when the file does not give an image (nothing is cached then).
koImage* LoadCachedImage(const char* utf8Path, bool cacheImages = true, ProgressCallback progress = nullptr);
// Drops the cache's references and clears OpenSceneGraph's object cache.
void ClearImageCache();
// Number of images in the cache.
int ImageCacheSize();
