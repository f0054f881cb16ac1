// A terrain built from a parameter file: the input is the file's XML (plain), read into the
// terrain's parameters, then creation steps 1 to 4 over a small BT grid, texture and colour
// map that lie on the data path ("Elevation/g.bt", "Elevation/g.bt.gz", "GeoSpecific/tex.bmp",
// "GeoTypical/c.cmt"). The parameter values
// (surface type, level-of-detail method, triangle counts, exaggeration, texture modes, ...)
// all come from the input. Step 5 follows, with a feature file ("PointData/p.shp", two named
// points), an image ("GeoSpecific/tex.bmp"), a locations file and an animation path
// ("Locations/l.xml", "Locations/a.xml") for the input's layers to name.
#include "fuzz/FuzzSupport.h"
#include "geodata/DataPaths.h"
#include "geodata/koFeatureGeom.h"
#include "terrain/koTerrain.h"

#include <cstring>
#include <filesystem>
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
    // A 4 x 4 24-bit BMP.
    const int w = 4, h = 4, stride = 12, pixels = stride * h, offset = 54;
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
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    const std::vector<uint8_t> grid = Grid();
    for (const char* folder : {"Elevation", "GeoSpecific", "GeoTypical", "PointData", "Locations"})
        std::filesystem::create_directory(fuzz::TempFolder() / folder);
    fuzz::WriteInput("Elevation/g.bt", grid.data(), grid.size());
    fuzz::WriteGzipInput("Elevation/g.bt.gz", grid.data(), grid.size());
    const std::vector<uint8_t> bmp = Bitmap();
    fuzz::WriteInput("GeoSpecific/tex.bmp", bmp.data(), bmp.size());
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
    const std::string path = fuzz::WriteInput("terrain.xml", data, size);
    koTerrain terrain;
    if (!terrain.LoadParamFile(path.c_str()))
        return 0;
    terrain.CreateRootGroup();
    if (terrain.CreationStep1() && terrain.CreationStep2() && terrain.CreationStep3() && terrain.CreationStep4())
        terrain.CreationStep5();
    return 0;
}
