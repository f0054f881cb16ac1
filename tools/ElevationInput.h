#pragma once
// SPDX-License-Identifier: MIT
// The elevation input of the tile and TIN tools (kotiles, kotin): a grid of heights read from any
// raster GDAL reads (GeoTIFF, BT, Erdas Imagine, ...), and its bilinear resampling to the square
// grids of 2^n + 1 posts that the tools build on. Rasters lie north-up; a post is the centre of a
// raster pixel. Heights are metres (rasters in feet are converted); a pixel with the band's
// no-data value, or one that is not a finite number, is a post without data.
#include <string>
#include <vector>

class OGRSpatialReference;

struct ElevationInput
{
    int width = 0, height = 0; // posts
    // Metres, row 0 the northern one, x fastest; NaN where a post has no data.
    std::vector<float> heights;
    // The corner posts in the spatial reference: south-west, north-west, north-east, south-east,
    // x then y each. The posts lie evenly between them.
    double corners[8] = {};
    std::string wkt; // the spatial reference (OGC WKT)

    float At(int i, int j) const { return heights[size_t(i) + size_t(j) * size_t(width)]; }
};

// Reads band 1 of a raster through GDAL. False, with the reason in error, for a file GDAL does not
// read, a raster without a spatial reference or with a rotated or south-up geotransform, one of
// fewer than 2 x 2 or more than kMaxInputPosts posts, and one without any post that has data.
bool ReadElevationWithGdal(const std::string& path, ElevationInput& grid, std::string& error);

// Largest raster the tools read (posts): 8192 x 8192.
constexpr long long kMaxInputPosts = 1LL << 26;

// The smallest 2^n + 1 (n >= 1) that is at least posts, but at most limit (itself 2^n + 1).
int SquareGridSize(int posts, int limit);

// The grid resampled bilinearly to size x size posts between the same corner posts. A post is
// without data when one of the posts it is interpolated from (with a weight above 0) is.
ElevationInput ResampleToSquare(const ElevationInput& grid, int size);

// The corner posts as WGS 84 longitude (x) and latitude (y) in arc-seconds. False, with the reason
// in error, when the spatial reference cannot be transformed.
bool CornersInArcSeconds(const ElevationInput& grid, double arcSeconds[8], std::string& error);

// The spatial reference as WKT on one line; false for one that has none (empty or not exported).
bool WktOf(const OGRSpatialReference& srs, std::string& wkt);
