// Feature files through the loader's dispatch on the file name: the first byte of the input picks
// the extension (".shp" with its ".shx" and ".dbf" split as in the shapefile harness, ".igc",
// ".dxf", and formats read through OGR that GDAL reads and writes locally: GeoJSON, GeoPackage,
// KML, GPX, CSV), the rest is the file. Whatever set is read is queried field by field, bounded,
// selected, and written out as a shapefile that is read back.
#include "fuzz/FuzzSupport.h"
#include "geodata/GdalSetup.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koFeatureLoader.h"
#include "geodata/koFeatureSet.h"

#include <cpl_conv.h>
#include <gdal.h>

#include <cstdlib>
#include <memory>

namespace
{
const char* const kNames[] = {"layer.shp", "track.igc",  "drawing.dxf", "layer.geojson",
                              "layer.gpkg", "layer.kml", "layer.gpx",   "layer.csv"};
// The OGR driver each OGR name is meant for. GDAL picks a driver by content, so a mutated file
// can land in any of its readers; those are GDAL's to fuzz, and an input that another driver
// would take is skipped.
const char* const kDrivers[] = {nullptr, nullptr, nullptr, "GeoJSON", "GPKG", "KML", "GPX", "CSV"};

bool MeantDriverTakes(const std::string& path, const char* driver)
{
    if (!driver)
        return true;
    const char* const only[] = {driver, driver[0] == 'K' ? "LIBKML" : nullptr, nullptr};
    return GDALIdentifyDriverEx(path.c_str(), GDAL_OF_VECTOR, only, nullptr) != nullptr;
}

void Exercise(koFeatureSet& set)
{
    // Every entity has its record, and no record is without its entity.
    if (set.NumRecords() != set.GetEntityCount())
        std::abort();
    for (int r = 0; r < set.NumRecords(); ++r)
        for (int c = 0; c < set.NumFields(); ++c)
        {
            koString text;
            set.FormatValue(r, c, text);
        }
    DRect2 rect;
    set.GetBoundingRect(rect);
    // Every record can be selected and cleared again.
    for (int r = 0; r < set.NumRecords(); ++r)
    {
        set.Select(r, true);
        set.Select(r, false);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    // Local files only: no reader may reach out for a referenced file on a server.
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "1");
    CPLSetConfigOption("CPL_VSIL_CURL_ALLOWED_EXTENSIONS", "none");
    CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t kind = data[0] % (sizeof kNames / sizeof kNames[0]);
    const char* name = kNames[kind];
    ++data;
    --size;
    const std::string path =
        kind == 0 ? fuzz::WriteShapefileInputs("layer", data, size) : fuzz::WriteInput(name, data, size);
    GdalSetup::EnsureVectorDrivers();
    if (!MeantDriverTakes(path, kDrivers[kind]))
        return 0;
    koFeatureLoader loader;
    std::unique_ptr<koFeatureSet> set(loader.LoadByExtension(path.c_str()));
    fuzz::RemoveInput(name);
    if (!set)
        return 0;
    Exercise(*set);
    const std::string out = (fuzz::TempFolder() / "copy.shp").string();
    if (set->SaveToSHP(out.c_str()))
    {
        std::unique_ptr<koFeatureSet> back(loader.LoadFromSHP(out.c_str()));
        if (back)
            Exercise(*back);
    }
    return 0;
}
