// SPDX-License-Identifier: MIT
#include "tools/ElevationInput.h"

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// Turns a raster file into a grid of heights in metres and prepares it for square tiles.
// ReadElevationWithGdal checks size, geotransform, spatial reference and unit before it reads any
// pixel, then fills the heights, with NaN marking gaps. ResampleToSquare relies on that NaN
// convention and on the corner posts, and CornersInArcSeconds on the WKT stored by the read. This
// deleter lets a unique_ptr own the dataset, so each early return of the reader closes it.
struct DatasetCloser
{
    void operator()(GDALDataset* ds) const { GDALClose(ds); }
};

// GDAL's own messages (debug lines, the errors of a file it cannot open) are kept off the
// tools' output while a raster is read: the tools say what is wrong in their own words.
void CPL_STDCALL IgnoreGdalMessage(CPLErr, CPLErrorNum, const char*) {}

// GDAL keeps a stack of error handlers, so each push needs exactly one pop. The destructor gives
// that on every return path, and copying is deleted because a copy would pop twice.
struct QuietGdal
{
    QuietGdal() { CPLPushErrorHandler(IgnoreGdalMessage); }
    ~QuietGdal() { CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
};

// Factor from the band's vertical unit to metres; 0 for a unit that is not a length we know.
double MetresPerUnit(const char* unit)
{
    // A band that names no unit is taken to be in metres.
    if (!unit || !*unit || std::strcmp(unit, "m") == 0 || std::strcmp(unit, "metre") == 0 ||
        std::strcmp(unit, "meter") == 0 || std::strcmp(unit, "metres") == 0 || std::strcmp(unit, "meters") == 0)
        return 1.0;
    if (std::strcmp(unit, "ft") == 0 || std::strcmp(unit, "foot") == 0 || std::strcmp(unit, "feet") == 0)
        return 0.3048;
    if (std::strcmp(unit, "US survey foot") == 0 || std::strcmp(unit, "us-ft") == 0)
        return 1200.0 / 3937.0;
    // Zero cannot be a real factor, so the caller uses it as the sign to refuse the raster.
    return 0.0;
}
} // namespace

bool ReadElevationWithGdal(const std::string& path, ElevationInput& grid, std::string& error)
{
    GDALAllRegister();
    // Declared before the dataset, so it is destroyed after it and messages from closing the file
    // are silenced as well.
    QuietGdal quiet;
    std::unique_ptr<GDALDataset, DatasetCloser> ds(
        GDALDataset::FromHandle(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    if (!ds)
    {
        error = path + " is not a raster that GDAL reads";
        return false;
    }
    if (ds->GetRasterCount() < 1)
    {
        error = path + " has no raster band";
        return false;
    }
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    // The product is taken in long long because two int sizes can overflow an int. The limit is on
    // the total: 16384 x 4096 posts is 2^26 and passes. Two posts each way are the least that
    // bilinear interpolation can work between.
    if (w < 2 || h < 2 || (long long)w * h > kMaxInputPosts)
    {
        error = path + " is " + std::to_string(w) + " x " + std::to_string(h) +
                " posts; the tools read 2 x 2 up to 8192 x 8192 posts";
        return false;
    }
    double gt[6];
    if (ds->GetGeoTransform(gt) != CE_None)
    {
        error = path + " has no geotransform: nothing says where its posts lie";
        return false;
    }
    // gt[2] and gt[4] are the rotation terms, gt[1] the pixel width and gt[5] the pixel height,
    // negative when row 0 is the northern one. The negated comparisons also refuse NaN.
    if (gt[2] != 0.0 || gt[4] != 0.0 || !(gt[1] > 0.0) || !(gt[5] < 0.0))
    {
        error = path + " is rotated or not north-up; warp it first (gdalwarp)";
        return false;
    }
    const OGRSpatialReference* srs = ds->GetSpatialRef();
    // grid.wkt is filled here, before later checks that can still fail, so the grid is complete
    // only when the function returns true.
    if (!srs || !WktOf(*srs, grid.wkt))
    {
        error = path + " has no spatial reference";
        return false;
    }

    GDALRasterBand* band = ds->GetRasterBand(1);
    const double toMetres = MetresPerUnit(band->GetUnitType());
    if (toMetres == 0.0)
    {
        error = path + " has heights in '" + band->GetUnitType() + "', not metres or feet";
        return false;
    }
    // At the largest size this buffer takes 512 MiB, besides the float heights of the grid.
    std::vector<double> values(size_t(w) * size_t(h));
    if (band->RasterIO(GF_Read, 0, 0, w, h, values.data(), w, h, GDT_Float64, 0, 0) != CE_None)
    {
        error = "cannot read the heights of " + path;
        return false;
    }
    int hasNoData = 0;
    const double noData = band->GetNoDataValue(&hasNoData);
    int hasScale = 0, hasOffset = 0;
    double scale = band->GetScale(&hasScale), offset = band->GetOffset(&hasOffset);
    if (!hasScale)
        scale = 1.0;
    if (!hasOffset)
        offset = 0.0;
    grid.width = w;
    grid.height = h;
    grid.heights.assign(values.size(), NAN);
    bool any = false;
    for (size_t k = 0; k < values.size(); ++k)
    {
        const double v = values[k];
        // RasterIO delivers stored values, so no-data is compared before scale and offset are
        // applied. A no-data value of NaN equals nothing, itself included, and is caught by the
        // isfinite test.
        if (!std::isfinite(v) || (hasNoData && v == noData))
            continue;
        // Scale and offset lead to the band's unit, and only then comes the unit factor: a stored
        // 100 with scale 0.5 and offset 10 in feet is 60 ft, or 18.288 m.
        const double metres = (v * scale + offset) * toMetres;
        if (!std::isfinite(metres))
            continue;
        grid.heights[k] = static_cast<float>(metres);
        any = true;
    }
    if (!any)
    {
        error = path + " has no post with data";
        return false;
    }
    // Post centres of the corner pixels.
    const double west = gt[0] + 0.5 * gt[1], east = gt[0] + (w - 0.5) * gt[1];
    // The geotransform gives the outer edge of the raster, half a pixel beyond the post. With an
    // edge at 100, a pixel height of -10 and 3 rows, north is 95 and south is 75.
    const double north = gt[3] + 0.5 * gt[5], south = gt[3] + (h - 0.5) * gt[5];
    const double corners[8] = {west, south, west, north, east, north, east, south};
    std::memcpy(grid.corners, corners, sizeof corners);
    return true;
}

int SquareGridSize(int posts, int limit)
{
    // Each step doubles the intervals: 3, 5, 9, 17 and so on. For 1000 posts and a limit of 4097
    // the result is 1025; with a limit of 513 it stops at 513.
    int n = 3;
    while (n < posts && n < limit)
        n = 2 * n - 1;
    return n;
}

ElevationInput ResampleToSquare(const ElevationInput& grid, int size)
{
    ElevationInput out;
    out.width = out.height = size;
    std::memcpy(out.corners, grid.corners, sizeof out.corners);
    out.wkt = grid.wkt;
    out.heights.assign(size_t(size) * size_t(size), NAN);
    // Counts intervals, not posts, so the first and last posts of both grids coincide. Four posts
    // resampled to five give a step of 0.75, and post 2 falls at 1.5, halfway between posts 1 and
    // 2. The size must be at least 2, or the divisor is zero.
    const double sx = double(grid.width - 1) / double(size - 1), sy = double(grid.height - 1) / double(size - 1);
    for (int j = 0; j < size; ++j)
    {
        const double y = j * sy;
        int j0 = static_cast<int>(std::floor(y));
        // The last row falls on the last post, which has no neighbour beyond it. Stepping back one
        // keeps j0 + 1 inside the grid, and fy becomes 1 instead of 0.
        if (j0 >= grid.height - 1)
            j0 = grid.height - 2;
        const double fy = y - j0;
        for (int i = 0; i < size; ++i)
        {
            const double x = i * sx;
            int i0 = static_cast<int>(std::floor(x));
            if (i0 >= grid.width - 1)
                i0 = grid.width - 2;
            const double fx = x - i0;
            const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            const float posts[4] = {grid.At(i0, j0), grid.At(i0 + 1, j0), grid.At(i0, j0 + 1),
                                    grid.At(i0 + 1, j0 + 1)};
            double sum = 0.0;
            bool missing = false;
            for (int k = 0; k < 4; ++k)
            {
                // A neighbour without weight must not count: NaN times zero is still NaN, and a
                // gap beside an exactly hit post would spread to it.
                if (weights[k] <= 0.0)
                    continue;
                if (std::isnan(posts[k]))
                    missing = true;
                else
                    sum += weights[k] * posts[k];
            }
            if (!missing)
                out.heights[size_t(i) + size_t(j) * size_t(size)] = static_cast<float>(sum);
        }
    }
    return out;
}

bool CornersInArcSeconds(const ElevationInput& grid, double arcSeconds[8], std::string& error)
{
    OGRSpatialReference source, wgs84;
    if (source.importFromWkt(grid.wkt.c_str()) != OGRERR_NONE || wgs84.importFromEPSG(4326) != OGRERR_NONE)
    {
        error = "the spatial reference is not understood";
        return false;
    }
    // Fixes the order as x then y, longitude then latitude. EPSG:4326 itself puts latitude first,
    // which would swap the results.
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toWgs84(OGRCreateCoordinateTransformation(&source, &wgs84));
    double x[4], y[4];
    for (int k = 0; k < 4; ++k)
    {
        x[k] = grid.corners[2 * k];
        y[k] = grid.corners[2 * k + 1];
    }
    if (!toWgs84 || !toWgs84->Transform(4, x, y))
    {
        error = "the corners cannot be turned into WGS 84 longitude and latitude";
        return false;
    }
    for (int k = 0; k < 4; ++k)
    {
        // The transformation yields degrees; 7.5 degrees becomes 27000 arc-seconds.
        arcSeconds[2 * k] = x[k] * 3600.0;
        arcSeconds[2 * k + 1] = y[k] * 3600.0;
    }
    return true;
}

bool WktOf(const OGRSpatialReference& srs, std::string& wkt)
{
    char* text = nullptr;
    const bool ok = !srs.IsEmpty() && srs.exportToWkt(&text) == OGRERR_NONE && text;
    if (ok)
        wkt = text;
    // GDAL allocates the text and the caller must free it; CPLFree accepts the null left when
    // nothing was exported.
    CPLFree(text);
    return ok;
}
