// A terrain built from a parameter file: the input is the file's XML (plain), read into the
// terrain's parameters, then creation steps 1 to 4 over a small BT grid, the same ground as a
// TIN and as a tile set of two tiles, a texture and colour map that lie on the data path
// ("Elevation/g.bt", "Elevation/g.bt.gz", "Elevation/g.tin", "Elevation/ts.ini" with its colours
// "GeoSpecific/tt.ini", "GeoSpecific/tex.bmp", "GeoTypical/c.cmt"). The parameter values
// (surface type, level-of-detail method, triangle counts, exaggeration, texture modes, ...)
// all come from the input. Step 5 follows, with feature files ("PointData/p.shp", two named
// points; "PointData/lines.shp", two lines; "PointData/areas.shp", a field), a plant shapefile ("PlantData/t.shp", "Size" and "Species"), an image
// ("GeoSpecific/tex.bmp", also "PlantModels/pine.bmp" and two road textures), a one-triangle model
// ("BuildingModels/m.obj", "PlantModels/m.obj"), three building materials
// ("Culture/materials.xml"), a locations file and an animation path ("Locations/l.xml",
// "Locations/a.xml") for the input's layers to name.
// The culture files come from the input too: after the parameter file, each line
// "--next-file--" starts the next of a structure file ("BuildingData/s.kost"), a road map
// ("RoadData/r.rmf"), a plant file ("PlantData/p.vf"), the plant-kind list
// ("PlantData/species.xml"), a content file ("Culture/c.xml") and an elevation file
// ("Elevation/in.bt", a grid or a TIN); a file the input does not give is absent. A last part
// holds a number: with it, a progress callback stops the creation once it reaches that
// percentage.
#include "fuzz/FuzzSupport.h"
#include "geodata/DataPaths.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koTin.h"
#include "lodkit/database.h"
#include "terrain/koTerrain.h"

#include <cpl_conv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace
{
std::vector<uint8_t> Grid()
{
    // Version 1.3, 5 x 5 short posts (square, as the level-of-detail methods want), UTM zone
    // 33, extents 0..40 x 0..40.
    std::vector<uint8_t> v(256, 0);
    std::memcpy(v.data(), "binterr1.3", 10);
    auto put = [&v](size_t at, const void* p, size_t n) { std::memcpy(&v[at], p, n); };
    const int32_t columns = 5, rows = 5;
    const int16_t dataSize = 2, floats = 0, utm = 1, zone = 33, datum = 6326, external = 0;
    const double left = 0, right = 40, bottom = 0, top = 40;
    const float verticalScale = 1.0f;
    put(10, &columns, 4);
    put(14, &rows, 4);
    put(18, &dataSize, 2);
    put(20, &floats, 2);
    put(22, &utm, 2);
    put(24, &zone, 2);
    put(26, &datum, 2);
    put(28, &left, 8);
    put(36, &right, 8);
    put(44, &bottom, 8);
    put(52, &top, 8);
    put(60, &external, 2);
    put(62, &verticalScale, 4);
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
        {
            const int16_t h = static_cast<int16_t>((c + r) % 2 ? 7 : 0);
            v.push_back(static_cast<uint8_t>(h & 0xff));
            v.push_back(static_cast<uint8_t>(h >> 8));
        }
    return v;
}

std::vector<uint8_t> Bitmap()
{
    // An 8 x 8 24-bit BMP: large enough to fill 4 x 4 texture tiles of 2 pixels.
    const int w = 8, h = 8, stride = 24, pixels = stride * h, offset = 54;
    std::vector<uint8_t> b(offset + pixels, 0);
    auto put32 = [&b](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&b](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, offset + pixels);
    put32(10, offset);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    put16(26, 1);
    put16(28, 24);
    put32(34, pixels);
    for (int i = 0; i < pixels; ++i)
        b[offset + i] = static_cast<uint8_t>(i * 17);
    return b;
}

// The grid's ground as a TIN: its 5 x 5 posts, two triangles per cell, in the same projection.
void WriteTin(const char* name)
{
    koTin tin;
    tin.GetProjection().SetSimple(true, 33, 6326);
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
            tin.AddVertex(DPoint2(c * 10.0, r * 10.0), (c + r) % 2 ? 7.0f : 0.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            const int a = c * 5 + r, b = a + 5;
            tin.AddTriangle(a, b, b + 1);
            tin.AddTriangle(a, b + 1, a + 1);
        }
    tin.WriteFile((fuzz::TempFolder() / name).string().c_str());
}

// Three plants of the first two kinds, as the plant shapefiles of terrains give them.
void WritePlantShapes(const char* name)
{
    koFeatureSetPoint2D plants;
    plants.AddPoint(DPoint2(12, 8));
    plants.AddPoint(DPoint2(25, 30));
    plants.AddPoint(DPoint2(38, 2));
    plants.AppendField("Size", FieldFloat);
    plants.AppendField("Species", FieldInt);
    for (int i = 0; i < 3; ++i)
    {
        plants.GetField(0)->SetFromDouble(i, 4.0 + 3 * i);
        plants.GetField(1)->SetFromInt(i, i % 2);
    }
    plants.SaveToSHP((fuzz::TempFolder() / name).string().c_str());
}

// A description of two tiles side by side over the grid's ground, of tiles with the side given.
std::string TilesetDescriptionText(int side)
{
    koProjection utm;
    utm.SetSimple(true, 33, 6326);
    char* wkt = nullptr;
    utm.exportToWkt(&wkt);
    std::string text = "[TilesetDescription]\nColumns=2\nRows=1\nLOD0_Size=" + std::to_string(side) +
                       "\nExtent_Left=0\nExtent_Right=40\nExtent_Bottom=0\nExtent_Top=20\nElevation_Min=0\n"
                       "Elevation_Max=10\nCRS=" +
                       (wkt ? wkt : "") + "\n";
    CPLFree(wkt);
    return text;
}

// The two tiles of a set in the folder: 5 x 5 float heights, or 4 x 4 colours.
void WriteTiles(const std::string& folder, bool heights)
{
    std::filesystem::create_directories(fuzz::TempFolder() / folder);
    for (int c = 0; c < 2; ++c)
    {
        database db;
        const int n = heights ? 5 : 4;
        db.alloc_data(n, n, 1, 1, heights ? 2 : 3);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const float rgb[3] = {0.2f * c, 0.6f, 0.1f * j};
                if (heights)
                    db.set_value(i, j, 0, static_cast<float>((c * 4 + i + j) % 3));
                else
                    db.set_rgb(i, j, 0, rgb);
            }
        db.write_db_file((fuzz::TempFolder() / folder / ("tile." + std::to_string(c) + "-0.db")).string().c_str());
        db.release_data();
    }
}

// Two lines (the second leaves the ground) and a field with a hole, for layers to drape.
void WriteLinesAndAreas(const char* lines, const char* areas)
{
    koFeatureSetLineString paths;
    DLine2 path;
    for (const DPoint2& p : {DPoint2(2, 2), DPoint2(20, 25), DPoint2(38, 30)})
        path.PushBack(p);
    paths.AddPolyline(path);
    DLine2 away;
    away.PushBack(DPoint2(30, 10));
    away.PushBack(DPoint2(90, 10));
    paths.AddPolyline(away);
    paths.SaveToSHP((fuzz::TempFolder() / lines).string().c_str());
    koFeatureSetPolygon fields;
    DRingPolygon2 field;
    DLine2 outer, hole;
    for (const DPoint2& p : {DPoint2(5, 5), DPoint2(35, 5), DPoint2(35, 35), DPoint2(5, 35)})
        outer.PushBack(p);
    for (const DPoint2& p : {DPoint2(15, 15), DPoint2(15, 20), DPoint2(20, 20)})
        hole.PushBack(p);
    field.push_back(outer);
    field.push_back(hole);
    fields.AddPolygon(field);
    fields.SaveToSHP((fuzz::TempFolder() / areas).string().c_str());
}

// The files after the parameter file, in input order.
const char* const kInputFiles[] = {"BuildingData/s.kost",   "RoadData/r.rmf", "PlantData/p.vf",
                                   "PlantData/species.xml", "Culture/c.xml",  "Elevation/in.bt"};
const std::string_view kNextFile = "\n--next-file--\n";

// Writes the parameter file and the other files the input holds (the others are removed);
// returns the parameter file's path and sets the progress callback's stop (above 100: none).
std::string WriteInputFiles(const uint8_t* data, size_t size, int& stopAt)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t end = input.find(kNextFile);
    const std::string path =
        fuzz::WriteInput("terrain.xml", data, end == std::string_view::npos ? size : end);
    auto next = [&](std::string_view& part) {
        if (end == std::string_view::npos)
            return false;
        const size_t start = end + kNextFile.size();
        end = input.find(kNextFile, start);
        part = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        return true;
    };
    std::string_view part;
    for (const char* name : kInputFiles)
    {
        if (next(part))
            fuzz::WriteInput(name, reinterpret_cast<const uint8_t*>(part.data()), part.size());
        else
            fuzz::RemoveInput(name);
    }
    stopAt = 101;
    if (next(part))
        stopAt = static_cast<int>(std::clamp(std::strtol(std::string(part).c_str(), nullptr, 10), 0L, 101L));
    return path;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    const std::vector<uint8_t> grid = Grid();
    for (const char* folder :
         {"Elevation", "GeoSpecific", "GeoTypical", "PointData", "Locations", "BuildingData", "RoadData", "PlantData",
          "Culture", "BuildingModels", "PlantModels"})
        std::filesystem::create_directory(fuzz::TempFolder() / folder);
    fuzz::WriteInput("Elevation/g.bt", grid.data(), grid.size());
    fuzz::WriteGzipInput("Elevation/g.bt.gz", grid.data(), grid.size());
    WriteTin("Elevation/g.tin");
    // A tile set: heights "Elevation/ts.ini" with "Elevation/ts/", colours "GeoSpecific/tt.ini"
    // with "GeoSpecific/tt/"; a description the input gives ("Elevation/in.bt") finds the same
    // height tiles in "Elevation/in/".
    const std::string heights = TilesetDescriptionText(5), colours = TilesetDescriptionText(4);
    fuzz::WriteInput("Elevation/ts.ini", reinterpret_cast<const uint8_t*>(heights.data()), heights.size());
    fuzz::WriteInput("GeoSpecific/tt.ini", reinterpret_cast<const uint8_t*>(colours.data()), colours.size());
    WriteTiles("Elevation/ts", true);
    WriteTiles("Elevation/in", true);
    WriteTiles("GeoSpecific/tt", false);
    WritePlantShapes("PlantData/t.shp");
    WriteLinesAndAreas("PointData/lines.shp", "PointData/areas.shp");
    const std::vector<uint8_t> bmp = Bitmap();
    fuzz::WriteInput("GeoSpecific/tex.bmp", bmp.data(), bmp.size());
    // Also a plant kind's billboard and two of the road textures (the readers go by the bytes).
    for (const char* name : {"PlantModels/pine.bmp", "GeoTypical/roadside_32.png", "GeoTypical/pavement_256.jpg"})
        fuzz::WriteInput(name, bmp.data(), bmp.size());
    // One triangle, the model that content items, placed structures and plant kinds may name.
    const char model[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    for (const char* name : {"BuildingModels/m.obj", "PlantModels/m.obj"})
        fuzz::WriteInput(name, reinterpret_cast<const uint8_t*>(model), sizeof model - 1);
    const char materials[] =
        "<MaterialDescriptorArray><MaterialDescriptor Name=\"Siding\" Colorable=\"true\" "
        "Source=\"GeoSpecific/tex.bmp\" Scale=\"0.25, 0.5\"/><MaterialDescriptor Name=\"Stone\" RGB=\"a0 a0 98\"/>"
        "<MaterialDescriptor Name=\"Rooftiles\" Source=\"Culture/missing.png\" RGB=\"a0 40 30\"/>"
        "</MaterialDescriptorArray>";
    fuzz::WriteInput("Culture/materials.xml", reinterpret_cast<const uint8_t*>(materials), sizeof materials - 1);
    const char map[] = "colormap1\nblend: 1\nrelative: 1\nsize 2\n\telev 0 color 0 90 0\n\telev 1 color 250 250 250\n";
    fuzz::WriteInput("GeoTypical/c.cmt", reinterpret_cast<const uint8_t*>(map), sizeof map - 1);
    const char world[] = "10\n0\n0\n-5\n5\n17.5\n";
    fuzz::WriteInput("GeoSpecific/tex.wld", reinterpret_cast<const uint8_t*>(world), sizeof world - 1);
    koFeatureSetPoint2D points;
    points.AddPoint(DPoint2(10, 10));
    points.AddPoint(DPoint2(30, 15));
    points.AppendField("name", FieldString, 8);
    points.GetField(0)->strings[0] = "a";
    points.GetField(0)->strings[1] = "b";
    points.SaveToSHP((fuzz::TempFolder() / "PointData/p.shp").string().c_str());
    const char locations[] = "<locations-file><location><name>x</name><point1>1,2,3</point1></location></locations-file>";
    fuzz::WriteInput("Locations/l.xml", reinterpret_cast<const uint8_t*>(locations), sizeof locations - 1);
    const char path[] = "<p><location p1=\"0,0,9\" p2=\"1,0,9\" time=\"0\"/><location time=\"2\"/></p>";
    fuzz::WriteInput("Locations/a.xml", reinterpret_cast<const uint8_t*>(path), sizeof path - 1);
    ReplaceDataPaths({koString((fuzz::TempFolder().string() + "/").c_str())});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int stopAt = 101;
    const std::string path = WriteInputFiles(data, size, stopAt);
    koTerrain terrain;
    if (!terrain.LoadParamFile(path.c_str()))
        return 0;
    terrain.SetProgressCallback(fuzz::ProgressFor(stopAt <= 100, stopAt));
    terrain.CreateRootGroup();
    if (terrain.CreationStep1() && terrain.CreationStep2() && terrain.CreationStep3() && terrain.CreationStep4())
        terrain.CreationStep5();
    return 0;
}
