// SPDX-License-Identifier: MIT
// The feature loaders: dispatch by extension, shapefiles, OGR data sources, IGC tracks and DXF
// drawings.
#include "geodata/koFeatureLoader.h"

#include "geodata/DebugLog.h"
#include "geodata/DxfReader.h"
#include "geodata/FileHelpers.h"
#include "geodata/GdalSetup.h"
#include "geodata/LocaleGuard.h"
#include "geodata/ShapeFileHooks.h"
#include "geodata/koFeatureGeom.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
struct ShpCloser
{
    void operator()(SHPInfo* h) const { SHPClose(h); }
};

struct FileCloser
{
    void operator()(FILE* f) const { std::fclose(f); }
};

koFeatureSet* NewSetForShapeType(int shapeType)
{
    switch (shapeType)
    {
    case SHPT_POINT: return new koFeatureSetPoint2D;
    case SHPT_ARC: return new koFeatureSetLineString;
    case SHPT_POLYGON: return new koFeatureSetPolygon;
    case SHPT_POINTZ: return new koFeatureSetPoint3D;
    case SHPT_ARCZ: return new koFeatureSetLineString3D;
    default: return nullptr;
    }
}

// Points and line strings with z (of either z flavour) get the 3-D classes; multi-line strings
// are read as their members.
koFeatureSet* NewSetForOgrType(OGRwkbGeometryType type)
{
    const bool withZ = wkbHasZ(type);
    switch (wkbFlatten(type))
    {
    case wkbPoint: return withZ ? static_cast<koFeatureSet*>(new koFeatureSetPoint3D) : new koFeatureSetPoint2D;
    case wkbLineString:
    case wkbMultiLineString:
        return withZ ? static_cast<koFeatureSet*>(new koFeatureSetLineString3D) : new koFeatureSetLineString;
    case wkbPolygon:
    case wkbMultiPolygon: return new koFeatureSetPolygon;
    default: return nullptr;
    }
}

// The first layer that holds features (a GPS exchange file's first layer holds its waypoints,
// often none, before its routes and tracks); layer 0 when none does, null without layers.
OGRLayer* FirstLayerWithFeatures(GDALDataset& source)
{
    for (int i = 0; i < source.GetLayerCount(); ++i)
    {
        OGRLayer* layer = source.GetLayer(i);
        if (layer && layer->GetFeatureCount(TRUE) > 0)
            return layer;
    }
    return source.GetLayerCount() > 0 ? source.GetLayer(0) : nullptr;
}

// Vector drivers that reach beyond the named file: databases and web services opened from a
// connection text or a file that names one, virtual sources that open other sources, and a
// driver that runs an external program.
bool IsOutreachingDriver(const char* name)
{
    static const char* const outreaching[] = {
        "OGR_VRT", "GPSBabel", "WFS",  "OAPIF",   "CSW",     "PG",       "MySQL",     "ODBC",
        "PGeo",    "MSSQLSpatial", "OCI", "Elasticsearch", "CouchDB", "Carto", "AmigoCloud", "NGW",
        "PLSCENES", "EEDA", "MongoDBv3", "HANA", "Cloudant", "GFT", "SXF_Online", "WMS",
    };
    for (const char* o : outreaching)
        if (strcasecmp(o, name) == 0)
            return true;
    return false;
}

// The registered vector drivers allowed to open a local file, as a list for GDALOpenEx.
const std::vector<const char*>& AllowedVectorDrivers()
{
    static const std::vector<const char*> allowed = [] {
        std::vector<const char*> names;
        GDALDriverManager* manager = GetGDALDriverManager();
        for (int i = 0; i < manager->GetDriverCount(); ++i)
        {
            GDALDriver* driver = manager->GetDriver(i);
            const char* vector = driver->GetMetadataItem(GDAL_DCAP_VECTOR);
            if (vector && EQUAL(vector, "YES") && !IsOutreachingDriver(driver->GetDescription()))
                names.push_back(driver->GetDescription());
        }
        names.push_back(nullptr);
        return names;
    }();
    return allowed;
}

// The name as an absolute path of an existing regular file, or "" for anything else (a
// connection text such as "PG:dbname=x", a GDAL virtual path such as "/vsicurl/http://...",
// a folder, a missing file).
std::string LocalRegularFile(const char* fileName)
{
    if (!fileName || !*fileName || std::strncmp(fileName, "/vsi", 4) == 0)
        return std::string();
    std::error_code ec;
    const std::filesystem::path path(fileName);
    if (!std::filesystem::is_regular_file(path, ec))
        return std::string();
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return std::string();
    return absolute.string();
}

// Reads n characters at offset as an integer.
int Digits(const char* line, int offset, int n)
{
    char text[8] = {};
    std::memcpy(text, line + offset, static_cast<size_t>(n));
    return std::atoi(text);
}

// Minutes from "MM" at offset and "mmm" at offset + 2, read as "MM.mmm".
double Minutes(const char* line, int offset)
{
    char text[8] = {line[offset], line[offset + 1], '.', line[offset + 2], line[offset + 3], line[offset + 4], 0, 0};
    return std::strtod(text, nullptr);
}

double Hemisphere(char c, char positive, char negative)
{
    return c == positive ? 1.0 : c == negative ? -1.0 : 0.0;
}
} // namespace

koFeatureSet* koFeatureLoader::LoadByExtension(const char* fileName)
{
    const koString extension = koString(fileName).LastChars(3);
    if (strcasecmp(extension.c_str(), "shp") == 0)
        return LoadFromSHP(fileName);
    if (strcasecmp(extension.c_str(), "igc") == 0)
        return LoadFromIGC(fileName);
    if (strcasecmp(extension.c_str(), "dxf") == 0)
        return LoadFromDXF(fileName, nullptr);
    return LoadWithOGR(fileName, nullptr);
}

koFeatureSet* koFeatureLoader::LoadFromSHP(const char* fileName)
{
    GlobalLog.Print(" FeatureLoader LoadFromSHP\n");
    int shapeType = 0;
    {
        std::unique_ptr<SHPInfo, ShpCloser> shp(SHPOpenLL(LocalStringFromUtf8(fileName).c_str(), "rb", DataFileShapeHooks()));
        if (!shp)
        {
            _errorText = "Could not open file.";
            return nullptr;
        }
        SHPGetInfo(shp.get(), nullptr, &shapeType, nullptr, nullptr);
    }
    koFeatureSet* set = NewSetForShapeType(shapeType);
    if (!set)
    {
        _errorText = koString("Unsupported SHP geometry type: ") + ShapeTypeName(shapeType);
        return nullptr;
    }
    if (!set->LoadFromSHP(fileName, nullptr))
    {
        delete set;
        _errorText = "Could not open file.";
        return nullptr;
    }
    return set;
}

koFeatureSetLineString3D* koFeatureLoader::LoadFromIGC(const char* fileName)
{
    LocaleGuard guard;
    GlobalLog.Print(" FeatureLoader LoadFromIGC\n");
    std::unique_ptr<FILE, FileCloser> file(OpenUtf8File(fileName, "rb"));
    if (!file)
        return nullptr;
    auto* set = new koFeatureSetLineString3D;
    set->GetProjection().SetSimple(false, 0, 6326);

    DLine3 track;
    char piece[80];
    bool atLineStart = true;
    while (std::fgets(piece, sizeof piece, file.get()))
    {
        const size_t length = std::strlen(piece);
        const bool startsLine = atLineStart;
        atLineStart = length > 0 && piece[length - 1] == '\n';
        // Only a piece that starts its line is a record; a B record holds 35 characters.
        if (!startsLine || piece[0] != 'B')
            continue;
        size_t text = length;
        while (text > 0 && (piece[text - 1] == '\n' || piece[text - 1] == '\r'))
            --text;
        if (text < 35)
            continue;
        const double latitude = Hemisphere(piece[14], 'N', 'S') * (Digits(piece, 7, 2) + Minutes(piece, 9) / 60.0);
        const double longitude = Hemisphere(piece[23], 'E', 'W') * (Digits(piece, 15, 3) + Minutes(piece, 18) / 60.0);
        const int altitude = Digits(piece, 25, 5);
        track.PushBack(DPoint3(longitude, latitude, altitude));
    }
    set->AddPolyline(track);
    set->SetFilename(fileName);
    return set;
}

koFeatureSetLineString* koFeatureLoader::LoadFromDXF(const char* fileName, ProgressCallback progress)
{
    GlobalLog.Print("koFeatureLoader::LoadFromDXF():\n");
    std::vector<DxfEntityRecord> entities;
    std::vector<DxfLayerRecord> layers;
    DxfReader reader(fileName, entities, layers);
    if (!reader.Read(progress))
    {
        GlobalLog.Print(reader.GetErrorText().c_str());
        return nullptr;
    }
    if (entities.empty() || entities[0].type != 1)
        return nullptr;
    auto* set = new koFeatureSetLineString;
    int taken = 0;
    for (const DxfEntityRecord& entity : entities)
    {
        if (entity.type != 1)
            continue;
        DLine2 line;
        line.Reserve(static_cast<int>(entity.points.size()));
        for (const DPoint3& p : entity.points)
            line.PushBack(DPoint2(p.x, p.y));
        set->AddPolyline(line);
        ++taken;
    }
    GlobalLog.Logf("  Found %d entities of type Polyline.\n", taken);
    return set;
}

koFeatureSet* koFeatureLoader::LoadWithOGR(const char* fileName, ProgressCallback progress)
{
    GdalSetup::EnsureVectorDrivers();
    const std::string path = LocalRegularFile(fileName);
    GDALDatasetUniquePtr source;
    if (!path.empty())
        source.reset(GDALDataset::FromHandle(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                                        AllowedVectorDrivers().data(), nullptr, nullptr)));
    if (!source)
    {
        GlobalLog.Print("LoadWithOGR: data source is NULL.\n");
        return nullptr;
    }
    OGRLayer* layer = FirstLayerWithFeatures(*source);
    if (!layer)
        GlobalLog.Print("LoadWithOGR: OGRLayer is NULL.\n");
    koFeatureSet* set = LoadWithOGR(layer, progress);
    if (set)
        set->SetFilename(fileName);
    else
        GlobalLog.Print("LoadWithOGR: FeatureSet is NULL.\n");
    return set;
}

koFeatureSet* koFeatureLoader::LoadWithOGR(OGRLayer* layer, ProgressCallback progress)
{
    if (!layer)
    {
        GlobalLog.Print("OGRLayer is NULL in LoadWithOGR(OGRLayer)\n");
        return nullptr;
    }
    layer->ResetReading();
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    if (!definition)
        return nullptr;
    OGRwkbGeometryType type = definition->GetGeomType();
    if (type == wkbUnknown)
    {
        OGRFeature* first = layer->GetNextFeature();
        const OGRGeometry* geometry = first ? first->GetGeometryRef() : nullptr;
        const bool found = geometry != nullptr;
        type = found ? geometry->getGeometryType() : wkbUnknown;
        OGRFeature::DestroyFeature(first);
        if (!found)
            return nullptr;
    }
    koFeatureSet* set = NewSetForOgrType(type);
    if (!set)
        return nullptr;
    set->LoadFromOGR(layer, progress);
    return set;
}
