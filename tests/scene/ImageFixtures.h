#pragma once
// SPDX-License-Identifier: MIT
// Image files made by the tests: rasters of known pixels written through GDAL (GeoTIFF directly,
// PNG, JPEG and BMP as copies of an in-memory raster), in a temp folder removed afterwards.
#include "geodata/GdalSetup.h"
#include "support/TempDir.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

class TempFolder
{
public:
    std::string operator/(const std::string& name) const { return _dir.File(name); }

private:
    kotest::TempDir _dir{"koimages"};
};

struct RasterSpec
{
    int width = 16;
    int height = 16;
    int bands = 3;
    GDALDataType type = GDT_Byte;
    // Sample of band b (0-based) at column x, line y (line 0 is the top).
    std::function<int(int x, int y, int b)> sample = [](int, int, int) { return 0; };
    std::vector<std::string> creationOptions;
    bool geoTransform = false;
    double transform[6] = {0, 1, 0, 0, 0, -1};
    // Palette entries (r, g, b) for a one-band palette raster.
    std::vector<std::array<short, 3>> palette;
    // Colour interpretation per band (GCI_Undefined keeps GDAL's default).
    std::vector<GDALColorInterp> interpretation;
};

// Writes the raster through the driver ("GTiff", "PNG", "JPEG", "BMP"). False on failure.
inline bool WriteRaster(const std::string& path, const char* driverName, const RasterSpec& spec)
{
    GdalSetup::EnsureRasterDrivers();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    if (!mem || !driver)
        return false;
    GDALDataset* ds = mem->Create("", spec.width, spec.height, spec.bands, spec.type, nullptr);
    if (!ds)
        return false;
    std::vector<double> row(static_cast<size_t>(spec.width));
    for (int b = 0; b < spec.bands; b++)
    {
        GDALRasterBand* band = ds->GetRasterBand(b + 1);
        for (int y = 0; y < spec.height; y++)
        {
            for (int x = 0; x < spec.width; x++)
                row[static_cast<size_t>(x)] = spec.sample(x, y, b);
            if (band->RasterIO(GF_Write, 0, y, spec.width, 1, row.data(), spec.width, 1, GDT_Float64, 0, 0,
                               nullptr) != CE_None)
            {
                GDALClose(ds);
                return false;
            }
        }
        if (b < static_cast<int>(spec.interpretation.size()) && spec.interpretation[b] != GCI_Undefined)
            band->SetColorInterpretation(spec.interpretation[b]);
    }
    if (!spec.palette.empty())
    {
        GDALColorTable table;
        for (size_t i = 0; i < spec.palette.size(); i++)
        {
            GDALColorEntry e = {spec.palette[i][0], spec.palette[i][1], spec.palette[i][2], 255};
            table.SetColorEntry(static_cast<int>(i), &e);
        }
        ds->GetRasterBand(1)->SetColorTable(&table);
        ds->GetRasterBand(1)->SetColorInterpretation(GCI_PaletteIndex);
    }
    if (spec.geoTransform)
        ds->SetGeoTransform(const_cast<double*>(spec.transform));
    std::vector<const char*> options;
    for (const std::string& o : spec.creationOptions)
        options.push_back(o.c_str());
    options.push_back(nullptr);
    GDALDataset* out = driver->CreateCopy(path.c_str(), ds, FALSE, const_cast<char**>(options.data()), nullptr,
                                          nullptr);
    GDALClose(ds);
    if (!out)
        return false;
    GDALClose(out);
    // Drivers write side files (".aux.xml") that a later read would take as georeferencing.
    std::remove((path + ".aux.xml").c_str());
    return true;
}

// Writes a text file.
inline void WriteText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Four solid quadrants: red top left, green top right, blue bottom left, white bottom right.
inline int QuadrantSample(int x, int y, int b, int width, int height)
{
    const bool right = x >= width / 2, bottom = y >= height / 2;
    static const int colors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    return colors[(bottom ? 2 : 0) + (right ? 1 : 0)][b % 3];
}
