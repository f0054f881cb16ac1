#pragma once
// 16-bit PGM files as GDAL writes them (maxval 65535, unsigned samples), with the kit's
// geo-reference block put into their header, and their samples as GDAL reads them back.
#include "lodkit/pnmbase.h"

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kotest
{
// Writes the samples (row 0 first) through GDAL's PNM driver, then adds the block's lines as
// comment lines after the magic line. Empty on failure.
inline std::string WriteGdalPgm16(const std::string& path, int width, int height, const std::vector<uint16_t>& samples,
                                  const pnm_comment& block)
{
    GDALAllRegister();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* pnm = GetGDALDriverManager()->GetDriverByName("PNM");
    if (!mem || !pnm || samples.size() != size_t(width) * size_t(height))
        return {};
    GDALDataset* ds = mem->Create("", width, height, 1, GDT_UInt16, nullptr);
    std::vector<uint16_t> copy = samples;
    bool ok = ds && ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, width, height, copy.data(), width, height,
                                                  GDT_UInt16, 0, 0) == CE_None;
    GDALDataset* out = ok ? pnm->CreateCopy(path.c_str(), ds, FALSE, nullptr, nullptr, nullptr) : nullptr;
    GDALClose(ds);
    if (!out)
        return {};
    GDALClose(out);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    VSIUnlink((path + ".aux.xml").c_str());
    CPLPopErrorHandler();

    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (bytes.compare(0, 3, "P5\n") != 0)
        return {};
    std::string comment;
    for (const char* t = block.text(); *t; ++t)
    {
        if (comment.empty() || comment.back() == '\n')
            comment += '#';
        comment += *t;
    }
    if (!comment.empty() && comment.back() != '\n')
        comment += '\n';
    bytes.insert(3, comment);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The samples of band 1 as GDAL reads the file; empty when it does not open.
inline std::vector<uint16_t> ReadWithGdal(const std::string& path, int* maxval = nullptr)
{
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return {};
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    std::vector<uint16_t> samples(size_t(w) * size_t(h));
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, samples.data(), w, h, GDT_UInt16, 0, 0) != CE_None)
        samples.clear();
    if (maxval)
    {
        const char* m = ds->GetRasterBand(1)->GetMetadataItem("MAXVAL");
        *maxval = m ? std::atoi(m) : 0;
    }
    GDALClose(ds);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    VSIUnlink((path + ".aux.xml").c_str());
    CPLPopErrorHandler();
    return samples;
}
} // namespace kotest
