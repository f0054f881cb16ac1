// SPDX-License-Identifier: MIT
#include "scene/koImage.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/GdalSetup.h"
#include "geodata/koDIB.h"
#include "platform/koFile.h"

#include <osgDB/Options>
#include <osgDB/Registry>

#include <gdal_priv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

// Decodes raster files into osg::Image pixels of one, three or four bytes and keeps a map of
// images shared by file name. Read chooses the path by the name's ending: TIFF and GIF go to
// ReadTIF and GDAL, the rest to ReadImageFile, which decodes through koDIB or takes a picture from
// OSG's object cache. Newly decoded pixels go into storage from Allocate, which bounds the size
// and sets the row size. LoadCachedImage sits on top of Read and hands each caller a counted
// reference.
const char* const kImageFileExtensions[] = {"png", "jpg", "jpeg", "jpe", "bmp", nullptr};

// GDALOpenEx takes this as its list of allowed drivers, so content in another format is not opened
// whatever the file is called. GDAL needs the null at the end.
const char* const kImageRasterDrivers[] = {"GTiff", "PNG", "JPEG", "BMP", "GIF", nullptr};

namespace
{
// The shared images by file name (byte-wise order). The map's references are its own.
std::map<koString, osg::ref_ptr<koImage>>& ImageCache()
{
    // Being local to the function, the map is built on first use and does not depend on the order
    // of static initialisation.
    static std::map<koString, osg::ref_ptr<koImage>> cache;
    return cache;
}

// The reader options made when the registry had none.
osg::ref_ptr<osgDB::Options>& ImageReaderOptions()
{
    static osg::ref_ptr<osgDB::Options> options;
    return options;
}

// The dot is looked for only after the last slash, so "maps.v2/image" has no extension instead of
// "v2/image".
std::string LowerExtension(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    std::string ext = dot ? dot + 1 : "";
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Only the text is lowered, so the suffix must be given in lower case.
bool EndsWithNoCase(const char* text, const char* suffix)
{
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    if (n < m)
        return false;
    for (size_t i = 0; i < m; i++)
        if (std::tolower(static_cast<unsigned char>(text[n - m + i])) != suffix[i])
            return false;
    return true;
}

bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop stops at the end of the shorter string; comparing the characters there tells "none"
    // from "nonesuch".
    return *a == *b;
}

bool IsImageFileExtension(const std::string& ext)
{
    for (const char* const* e = kImageFileExtensions; *e; e++)
        if (ext == *e)
            return true;
    return false;
}

// The formats a koImage holds, with their bytes per pixel; 0 for any other.
int FormatBytes(GLenum format)
{
    switch (format)
    {
    case GL_LUMINANCE: return 1;
    case GL_RGB: return 3;
    case GL_RGBA: return 4;
    default: return 0;
    }
}

// True when every pixel of an 8-bit DIB has a grey table colour equal to its index.
bool HasGreyColors(const koDIB& dib)
{
    // Only colours that pixels use are looked at, so unused table entries may hold anything. An
    // inverted grey table fails as well, and ReadImageFile then expands the image to RGB.
    RGBi rgb;
    for (int y = 0; y < dib.GetHeight(); y++)
        for (int x = 0; x < dib.GetWidth(); x++)
        {
            const unsigned char v = dib.GetPixel8(x, y);
            dib.GetPixel24(x, y, rgb);
            if (rgb.r != v || rgb.g != v || rgb.b != v)
                return false;
        }
    return true;
}

// Decoded bytes per byte of a compressed file beyond which a size is not believed: above what
// deflate (about 1032) and LZW (about 2730) can reach on the plainest image.
const long long kMaxDecodeRatio = 4096;

// True when the file's bytes can give the decoded bytes its raster declares: all of them for an
// uncompressed TIFF, at most kMaxDecodeRatio per byte for any compressed data. Checked before
// any pixel memory is taken, as the BMP and BT readers do.
bool FileCanHold(GDALDataset* dataset, const char* utf8Path, long long decodedBytes)
{
    // An empty file or a size that cannot be found counts as unable to hold any pixels.
    const long long fileBytes = FileSizeOf(utf8Path);
    if (fileBytes <= 0)
        return false;
    const char* compression = dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    GDALDriver* driver = dataset->GetDriver();
    const bool plainTiff = driver && std::strcmp(driver->GetDescription(), "GTiff") == 0 &&
                           (!compression || EqualNoCase(compression, "NONE"));
    if (plainTiff)
        return decodedBytes <= fileBytes;
    // Dividing avoids the overflow that multiplying the file size could cause. For 100,000,000
    // decoded bytes the quotient is 24,414, so a file of 24,414 bytes passes and one of 24,413
    // does not.
    return decodedBytes / kMaxDecodeRatio <= fileBytes;
}

// Text raised by the GeoTIFF reader; caught at its end.
struct ReadProblem
{
    std::string text;
};

// Because it never returns, code after a call may rely on the condition just tested, as ReadTIF
// does with its bands.
[[noreturn]] void Problem(const char* format, ...) KO_PRINTF_FORMAT(1, 2);
void Problem(const char* format, ...)
{
    // Longer text is cut to 511 characters; the throw copies it into a string before the buffer
    // goes out of scope.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw ReadProblem{buffer};
}
} // namespace

// Judges only the text of the name; whether the file exists is left to the open. Null and empty
// names are refused, so callers need no test of their own.
bool IsSafeImageName(const char* utf8Path)
{
    if (!utf8Path || !*utf8Path)
        return false;
    if (std::strstr(utf8Path, "://"))
        return false;
    // GDAL's virtual file systems (/vsicurl/, /vsizip/, /vsistdin/, ...).
    if (std::strncmp(utf8Path, "/vsi", 4) == 0)
        return false;
    return true;
}

// Lets the smart pointer close its dataset on every way out of a function, also when ReadTIF
// throws.
void koRasterCloser::operator()(GDALDataset* dataset) const
{
    GDALClose(GDALDataset::ToHandle(dataset));
}

koRasterPtr OpenImageRaster(const char* utf8Path)
{
    if (!IsSafeImageName(utf8Path))
        return nullptr;
    // GDAL would wait on a FIFO or a device.
    if (koKindOfPath(utf8Path) == koPathKind::NotRegular)
    {
        GlobalLog.Logf("\t%s: %s\n", utf8Path, koNotRegularFileText);
        return nullptr;
    }
    // The drivers have to be registered before the open, or the names in kImageRasterDrivers would
    // match nothing.
    GdalSetup::EnsureRasterDrivers();
    return koRasterPtr(GDALDataset::FromHandle(
        GDALOpenEx(utf8Path, GDAL_OF_RASTER | GDAL_OF_READONLY, kImageRasterDrivers, nullptr, nullptr)));
}

// koImage ------------------------------------------------------------------------------------

koImage::koImage() : _image(new osg::Image)
{
    // The creator starts out owning one reference and gives it up with Release. The other
    // constructors delegate here, so they start the same way.
    ref();
}

koImage::koImage(const koDIB& dib) : koImage()
{
    CopyFromDIB(dib);
}

koImage::koImage(const char* utf8Path, bool cacheImages) : koImage()
{
    // A constructor cannot return the result of Read. Code that needs it builds an empty image and
    // calls Read itself, as LoadCachedImage does.
    Read(utf8Path, cacheImages, nullptr);
}

koImage::~koImage() = default;

// Has to run after each replacement of _image, because the row size belongs to the image's width
// and format.
void koImage::UpdateRowSize()
{
    // An empty osg::Image has no format to compute a row from.
    _rowSize = HasData() ? static_cast<int>(_image->getRowStepInBytes()) : 0;
}

// Zero means an empty image or a format that FormatBytes does not list; the pixel methods take it
// as the sign to do nothing.
int koImage::BytesPerPixel() const
{
    return _image.valid() ? FormatBytes(_image->getPixelFormat()) : 0;
}

// The new image is built in a local and replaces _image only once its memory is there, so a
// refused size or failed allocation leaves the old picture and row size untouched.
bool koImage::Allocate(int width, int height, GLenum format)
{
    // The product is formed in long long, since two sides that each pass their own limit could
    // still overflow an int.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<long long>(width) * height > kMaxPixels)
        return false;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    try
    {
        // The last argument is a packing of 1, so rows carry no padding: 5 RGB pixels take 15
        // bytes.
        image->allocateImage(width, height, 1, format, GL_UNSIGNED_BYTE, 1);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!image->data())
        return false;
    image->setInternalTextureFormat(static_cast<GLint>(format));
    image->setFileName(_filename.c_str());
    _image = image;
    UpdateRowSize();
    return true;
}

// The depth is in bits per pixel. The new pixels are not filled here, so the caller has to write
// them all.
bool koImage::Create(int width, int height, int depth)
{
    GLenum format;
    switch (depth)
    {
    case 8: format = GL_LUMINANCE; break;
    case 24: format = GL_RGB; break;
    case 32: format = GL_RGBA; break;
    default: return false;
    }
    return Allocate(width, height, format);
}

// An 8-bit DIB is copied as raw indices without its colour table. That gives the right greys only
// when each index equals its grey, which ReadImageFile checks with HasGreyColors first.
bool koImage::CopyFromDIB(const koDIB& dib)
{
    const int width = dib.GetWidth(), height = dib.GetHeight(), depth = dib.GetDepth();
    GLenum format;
    switch (depth)
    {
    case 8: format = GL_LUMINANCE; break;
    case 24: format = GL_RGB; break;
    case 32: format = GL_RGBA; break;
    default: return false; // 4- and 16-bit DIBs have no colour layout to copy
    }
    if (!Allocate(width, height, format))
        return false;
    const int bpp = depth / 8;
    // Counts pixel bytes only. DIB rows are padded to a multiple of 4 bytes, so a 5-pixel 24-bit
    // row takes 16 bytes, of which 15 are copied.
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    for (int row = 0; row < height; row++)
    {
        // Storage row to storage row: both are bottom-up.
        const unsigned char* from = dib.RowAddress(height - 1 - row);
        unsigned char* to = _image->data() + static_cast<size_t>(row) * _rowSize;
        std::memcpy(to, from, rowBytes);
        // A DIB stores blue first and GL_RGB wants red first, so the first and third bytes change
        // places; green and alpha stay where they are.
        if (bpp >= 3)
            for (int x = 0; x < width; x++)
                std::swap(to[x * bpp], to[x * bpp + 2]);
    }
    // Raises the image's modified count, by which OSG textures notice that they have to upload the
    // pixels again.
    _image->dirty();
    return true;
}

// Changes only the format asked of OpenGL for the texture; the pixels in memory keep 8 bits per
// channel. Luminance has no 16-bit choice here and stays as it is, and GL_RGB5_A1 leaves a single
// bit for alpha.
void koImage::Set16BitInternal(bool on)
{
    if (!_image.valid())
        return;
    const GLenum format = _image->getPixelFormat();
    if (!on)
        _image->setInternalTextureFormat(static_cast<GLint>(format));
    else if (format == GL_RGB)
        _image->setInternalTextureFormat(GL_RGB5);
    else if (format == GL_RGBA)
        _image->setInternalTextureFormat(GL_RGB5_A1);
}

bool koImage::Read(const char* utf8Path, bool cacheImages, ProgressCallback progress)
{
    // Stored before any decoding, because Allocate copies the name onto the new osg::Image.
    _filename = utf8Path ? utf8Path : "";
    if (!IsSafeImageName(_filename))
    {
        GlobalLog.Logf("  refused to read '%s': not a plain file name\n", _filename.c_str());
        // An empty image takes the place of the old one, so a refused name does not go on showing
        // the previous picture.
        _image = new osg::Image;
        UpdateRowSize();
        return false;
    }
    // TIFF and GIF are read through GDAL's drivers.
    if (EndsWithNoCase(_filename, "tif") || EndsWithNoCase(_filename, "tiff") || EndsWithNoCase(_filename, "gif"))
    {
        if (!ReadTIF(_filename, progress))
            return false;
    }
    else
    {
        if (!ReadImageFile(_filename, cacheImages))
        {
            GlobalLog.Logf("  failed to read '%s'\n", _filename.c_str());
            _image = new osg::Image;
            UpdateRowSize();
            return false;
        }
        // Needed for a picture from the object cache, which replaces _image without passing
        // through Allocate.
        UpdateRowSize();
    }

    // Extents that are already set, such as those from a geotransform in ReadTIF, take precedence
    // over a world file.
    if (_extents.left == _extents.right && _extents.top == _extents.bottom)
    {
        double w[6]; // A, D, B, E, C, F
        if (ReadWorldFile(_filename, w))
        {
            // C and F locate the centre of the upper-left pixel: the image's corner lies half a
            // pixel further out, as it does for a geotransform.
            _extents.left = w[4] - w[0] * 0.5;
            // E is normally negative, as rows run southwards. With F = 4995, E = -10 and 50 rows,
            // top is 4995 + 5 = 5000 and bottom is 5000 - 500 = 4500. The rotation terms D and B
            // are not used.
            _extents.top = w[5] - w[3] * 0.5;
            _extents.right = _extents.left + w[0] * GetWidth();
            _extents.bottom = _extents.top + w[3] * GetHeight();
        }
    }
    return true;
}

bool koImage::ReadImageFile(const char* utf8Path, bool cacheImages)
{
    const std::string ext = LowerExtension(utf8Path);
    if (!IsImageFileExtension(ext))
    {
        GlobalLog.Logf("  image format '%s' is not one of the readable image formats\n", ext.c_str());
        return false;
    }

    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::Options* options = registry->getOptions();
    if (!options)
    {
        ImageReaderOptions() = new osgDB::Options;
        options = ImageReaderOptions().get();
    }
    // The options are shared through the registry, so the changed caching hint stays in force for
    // later reads that use them.
    int hint = options->getObjectCacheHint();
    if (cacheImages)
        hint |= osgDB::Options::CACHE_IMAGES;
    else
        hint &= ~osgDB::Options::CACHE_IMAGES;
    options->setObjectCacheHint(static_cast<osgDB::Options::CacheHintOptions>(hint));
    registry->setOptions(options);

    if (cacheImages)
    {
        // The lookup returns a temporary reference; the ref_ptr takes its own before that one ends
        // with the statement.
        osg::ref_ptr<osg::Image> cached =
            dynamic_cast<osg::Image*>(registry->getRefFromObjectCache(utf8Path, options).get());
        if (cached.valid())
        {
            // The osg::Image itself is shared, so writing pixels through one koImage changes every
            // other one that took the same cache entry.
            _image = cached;
            return true;
        }
    }
    // BMP, JPEG and PNG are decoded by the bitmap readers, which bound the image size and turn
    // every decoding error into a failed read; no OpenSceneGraph plug-in is chosen by a name
    // from a data file.
    koDIB dib;
    if (!dib.LoadFromFile(utf8Path, nullptr))
        return false;
    if (dib.GetDepth() == 8 && !HasGreyColors(dib))
    {
        // An 8-bit image with a colour table: its colours, not its indices.
        if (!Create(dib.GetWidth(), dib.GetHeight(), 24))
            return false;
        // GetPixel24 resolves the index through the colour table, and SetPixel24 stores the result
        // in RGB order.
        RGBi rgb;
        for (int y = 0; y < dib.GetHeight(); y++)
            for (int x = 0; x < dib.GetWidth(); x++)
            {
                dib.GetPixel24(x, y, rgb);
                SetPixel24(x, y, rgb);
            }
    }
    else if (!CopyFromDIB(dib))
        return false;
    _image->setFileName(utf8Path);
    // Entered under the same path and options as the lookup above uses, or a later read would not
    // find it.
    if (cacheImages)
        registry->addEntryToObjectCache(utf8Path, _image.get(), 0.0, options);
    return true;
}

// Every refusal goes through Problem to the one catch at the end, which logs the text and gives
// false. The declared size is checked against the file before Allocate, and the block size before
// the first RasterIO, so a small file with huge dimensions fails before its pixels take memory.
bool koImage::ReadTIF(const char* utf8Path, ProgressCallback progress)
{
    koRasterPtr dataset;
    std::vector<unsigned char> buffers[4];
    bool ok = false;
    try
    {
        dataset = OpenImageRaster(utf8Path);
        if (!dataset)
            Problem("Couldn't open that file.");

        koProjection proj;
        const char* wkt = dataset->GetProjectionRef();
        // The .prj file beside the image is consulted only when the embedded projection is absent
        // or cannot be parsed.
        if (wkt && *wkt && proj.importFromWkt(wkt) == OGRERR_NONE)
            _proj = proj;
        else if (proj.LoadFromPrj(utf8Path))
            _proj = proj;

        double g[6];
        if (dataset->GetGeoTransform(g) == CE_None)
        {
            // A geotransform starts at the outer corner of the upper-left pixel, so no half-pixel
            // shift is needed, unlike with a world file. The rotation terms g[2] and g[4] are not
            // used.
            _extents.left = g[0];
            _extents.right = g[0] + dataset->GetRasterXSize() * g[1];
            _extents.top = g[3];
            _extents.bottom = g[3] + dataset->GetRasterYSize() * g[5];
        }

        const int width = dataset->GetRasterXSize(), height = dataset->GetRasterYSize();
        const int bandCount = dataset->GetRasterCount();
        GDALRasterBand* bands[4] = {nullptr, nullptr, nullptr, nullptr};
        GDALColorTable* table = nullptr;
        GLenum format = GL_RGB;
        int used = 0;
        // The buffers hold one byte per sample. Without this test RasterIO would convert wider
        // samples to bytes and clamp their values without an error.
        auto requireByte = [](GDALRasterBand* band) {
            if (band->GetRasterDataType() != GDT_Byte)
                Problem("Band is of type %s, but we support type Byte.",
                        GDALGetDataTypeName(band->GetRasterDataType()));
        };
        if (bandCount == 1)
        {
            bands[0] = dataset->GetRasterBand(1);
            requireByte(bands[0]);
            const GDALColorInterp interp = bands[0]->GetColorInterpretation();
            if (interp == GCI_PaletteIndex)
            {
                // A palette image becomes RGB: the indices are read as one band and looked up in
                // the table while the pixels are written.
                table = bands[0]->GetColorTable();
                if (!table)
                    Problem("Couldn't get color table.");
                format = GL_RGB;
            }
            else if (interp == GCI_GrayIndex)
                format = GL_LUMINANCE;
            else
                Problem("Unsupported color interpretation.");
            used = 1;
        }
        else if (bandCount == 3 || bandCount == 4)
        {
            for (int i = 1; i <= bandCount; i++)
            {
                GDALRasterBand* band = dataset->GetRasterBand(i);
                requireByte(band);
                // Bands are placed by their colour meaning, not their position, so a file that
                // stores blue first still comes out as RGB. If two bands claim the same colour the
                // later one wins, and the slot left empty is caught by the checks below.
                switch (band->GetColorInterpretation())
                {
                case GCI_RedBand: bands[0] = band; break;
                case GCI_GreenBand: bands[1] = band; break;
                case GCI_BlueBand: bands[2] = band; break;
                case GCI_AlphaBand: bands[3] = band; break;
                default: break;
                }
            }
            if (bandCount == 3 && (!bands[0] || !bands[1] || !bands[2]))
                Problem("Couldn't find bands for Red, Green, Blue.");
            if (bandCount == 4 && (!bands[0] || !bands[1] || !bands[2] || !bands[3]))
                Problem("Couldn't find bands for Red, Green, Blue, ALpha.");
            format = bandCount == 3 ? GL_RGB : GL_RGBA;
            used = bandCount;
        }
        else
            Problem("Image has %d bands (not 1, 3, or 4).", bandCount);

        // Counts the bands in the file, not the bytes in memory: a palette image counts one byte
        // per pixel here although three are allocated.
        if (!FileCanHold(dataset.get(), utf8Path, static_cast<long long>(width) * height * bandCount))
            Problem("Image of %d x %d pixels is more than its file can hold.", width, height);
        if (!Allocate(width, height, format))
            Problem("Image of %d x %d pixels is too large.", width, height);

        int blockWidth = 0, blockHeight = 0;
        // Stepping by the first band's blocks keeps GDAL from decoding the same tile or strip for
        // several separate reads.
        bands[0]->GetBlockSize(&blockWidth, &blockHeight);
        if (blockWidth <= 0 || blockHeight <= 0)
            Problem("Problem reading the image data.");
        // GDAL reads whole blocks: one the file cannot give (a tile far larger than the image)
        // is refused before GDAL asks for its memory.
        const long long blockPixels = static_cast<long long>(blockWidth) * blockHeight;
        if (blockPixels > kMaxPixels || !FileCanHold(dataset.get(), utf8Path, blockPixels * bandCount))
            Problem("Image blocks of %d x %d pixels are more than its file can hold.", blockWidth, blockHeight);
        // Clamped only after the check above, which needs the full block that GDAL will load. A
        // 256-pixel tile on an image 100 pixels wide needs buffers only 100 wide.
        blockWidth = std::min(blockWidth, width);
        blockHeight = std::min(blockHeight, height);
        try
        {
            for (int b = 0; b < used; b++)
                buffers[b].resize(static_cast<size_t>(blockWidth) * blockHeight);
        }
        catch (const std::bad_alloc&)
        {
            // Turned into a ReadProblem because the outer catch takes nothing else.
            Problem("Couldnt allocate scan line.");
        }

        // Rounds up so that a partial block at the edge is included: 1000 pixels in blocks of 256
        // give 1255 / 256 = 4 blocks, the last one 1000 - 768 = 232 pixels wide.
        const int across = (width + blockWidth - 1) / blockWidth;
        const int down = (height + blockHeight - 1) / blockHeight;
        const int colorCount = table ? table->GetColorEntryCount() : 0;
        const int bpp = FormatBytes(format);
        for (int j = 0; j < down; j++)
        {
            // Reported before each row of blocks, so 100 is not reached: four rows give 0, 25, 50
            // and 75.
            if (progress)
                progress(100 * j / down);
            for (int k = 0; k < across; k++)
            {
                const int x0 = k * blockWidth, y0 = j * blockHeight;
                const int validW = std::min(blockWidth, width - x0);
                const int validH = std::min(blockHeight, height - y0);
                // The valid part of the block, whatever block layout each band has.
                for (int b = 0; b < used; b++)
                    if (bands[b]->RasterIO(GF_Read, x0, y0, validW, validH, buffers[b].data(), validW, validH,
                                           GDT_Byte, 0, 0, nullptr) != CE_None)
                        Problem(used == 1 ? "Problem reading the image data." : "Cannot read data.");
                for (int l = 0; l < validH; l++)
                {
                    unsigned char* row = RowAddress(y0 + l) + static_cast<size_t>(x0) * bpp;
                    const size_t at = static_cast<size_t>(l) * validW;
                    for (int m = 0; m < validW; m++)
                    {
                        unsigned char* p = row + static_cast<size_t>(m) * bpp;
                        if (table)
                        {
                            const int index = buffers[0][at + m];
                            // An index beyond the end of the table gives black instead of a read
                            // outside it.
                            const GDALColorEntry* e = index < colorCount ? table->GetColorEntry(index) : nullptr;
                            p[0] = e ? static_cast<unsigned char>(e->c1) : 0;
                            p[1] = e ? static_cast<unsigned char>(e->c2) : 0;
                            p[2] = e ? static_cast<unsigned char>(e->c3) : 0;
                        }
                        else
                            for (int b = 0; b < used; b++)
                                p[b] = buffers[b][at + m];
                    }
                }
            }
        }
        _image->dirty();
        ok = true;
    }
    catch (const ReadProblem& problem)
    {
        GlobalLog.Logf("Problem: %s\n", problem.text.c_str());
    }
    return ok;
}

// Pixels --------------------------------------------------------------------------------------
// Each operation works on the image's own layout: a colour read of a luminance image gives
// grey, a read of alpha from an RGB image gives 255, so no call reads outside the pixel.

unsigned char koImage::GetPixel8(int x, int y) const
{
    // On a colour image this gives the first channel, red, not a grey mean. The coordinates are
    // not tested here, so the caller keeps them inside the image.
    const int bpp = BytesPerPixel();
    if (!bpp || !_image->data())
        return 0;
    return RowAddress(y)[static_cast<size_t>(x) * bpp];
}

void koImage::GetPixel24(int x, int y, RGBi& rgb) const
{
    const int bpp = BytesPerPixel();
    if (!bpp || !_image->data())
    {
        rgb = RGBi();
        return;
    }
    const unsigned char* p = RowAddress(y) + static_cast<size_t>(x) * bpp;
    if (bpp == 1)
        rgb = RGBi(p[0], p[0], p[0]);
    else
        rgb = RGBi(p[0], p[1], p[2]);
}

void koImage::GetPixel32(int x, int y, RGBiAlpha& rgba) const
{
    const int bpp = BytesPerPixel();
    if (!bpp || !_image->data())
    {
        rgba = RGBiAlpha();
        return;
    }
    const unsigned char* p = RowAddress(y) + static_cast<size_t>(x) * bpp;
    if (bpp == 1)
        rgba = RGBiAlpha(p[0], p[0], p[0], 255);
    else
        rgba = RGBiAlpha(p[0], p[1], p[2], bpp == 4 ? p[3] : 255);
}

void koImage::SetPixel8(int x, int y, unsigned char value)
{
    const int bpp = BytesPerPixel();
    if (!bpp || !_image->data())
        return;
    unsigned char* p = RowAddress(y) + static_cast<size_t>(x) * bpp;
    // Writes the value as grey to the colour bytes; on a 32-bit image the fourth byte, alpha,
    // keeps its value.
    for (int i = 0; i < (bpp == 4 ? 3 : bpp); i++)
        p[i] = value;
}

void koImage::SetPixel24(int x, int y, const RGBi& rgb)
{
    const int bpp = BytesPerPixel();
    if (!bpp || !_image->data())
        return;
    unsigned char* p = RowAddress(y) + static_cast<size_t>(x) * bpp;
    if (bpp == 1)
    {
        // A luminance image stores the plain mean, so pure red (255, 0, 0) becomes 85. The masks
        // keep the low 8 bits, as the casts below do for colour images.
        p[0] = static_cast<unsigned char>(((rgb.r & 0xff) + (rgb.g & 0xff) + (rgb.b & 0xff)) / 3);
        return;
    }
    p[0] = static_cast<unsigned char>(rgb.r);
    p[1] = static_cast<unsigned char>(rgb.g);
    p[2] = static_cast<unsigned char>(rgb.b);
}

void koImage::SetPixel32(int x, int y, const RGBiAlpha& rgba)
{
    // SetPixel24 handles each layout, luminance included; alpha is then stored only where the
    // pixel has a fourth byte.
    SetPixel24(x, y, RGBi(rgba.r, rgba.g, rgba.b));
    if (BytesPerPixel() == 4 && _image->data())
        RowAddress(y)[static_cast<size_t>(x) * 4 + 3] = static_cast<unsigned char>(rgba.a);
}

int koImage::GetWidth() const
{
    return _image.valid() ? _image->s() : 0;
}

int koImage::GetHeight() const
{
    return _image.valid() ? _image->t() : 0;
}

int koImage::GetDepth() const
{
    return HasData() ? static_cast<int>(_image->getPixelSizeInBits()) : 0;
}

// Probe and cache ---------------------------------------------------------------------------

bool ProbeRasterFile(const char* utf8Path, int& width, int& height, int& depth)
{
    // Opens the dataset for its metadata without reading pixels. On failure the three outputs keep
    // their earlier values.
    const koRasterPtr dataset = OpenImageRaster(utf8Path);
    if (!dataset)
        return false;
    width = dataset->GetRasterXSize();
    height = dataset->GetRasterYSize();
    // Counts 8 bits per band whatever the sample type. A palette file therefore reports 8,
    // although ReadTIF would load it as 24.
    depth = dataset->GetRasterCount() * 8;
    return true;
}

koImage* LoadCachedImage(const char* utf8Path, bool cacheImages, ProgressCallback progress)
{
    const koString key(utf8Path);
    auto& cache = ImageCache();
    auto found = cache.find(key);
    if (found != cache.end())
    {
        // The caller gets a reference of its own and must release it, just as after a first load.
        // On a hit cacheImages and progress have no effect.
        found->second->ref();
        return found->second.get();
    }
    koImage* image = new koImage;
    if (!image->Read(key, cacheImages, progress))
    {
        // Gives up the constructor's reference, which frees the image. Failures are not
        // remembered, so the next call tries the file again.
        image->Release();
        return nullptr;
    }
    // The map's ref_ptr adds its own reference, while the one from the constructor passes to the
    // caller: two in all after a first load.
    cache[key] = image;
    return image;
}

void ClearImageCache()
{
    GlobalLog.Logf("Clearing image cache\n");
    // Drops only the map's references: an image that a caller still holds lives on, but the next
    // load of its name makes a new one.
    ImageCache().clear();
    // OSG's own cache has to go too, or a later read with cacheImages could still return the old
    // pixels.
    osgDB::Registry::instance()->clearObjectCache();
}

int ImageCacheSize()
{
    return static_cast<int>(ImageCache().size());
}
