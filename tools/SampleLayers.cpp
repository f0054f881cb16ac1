// SPDX-License-Identifier: MIT
#include "tools/SampleLayers.h"

#include "geodata/GdalSetup.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koProjection.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// The sample grid: 10 m posts from (500000, 5000000) over 10240 m.
constexpr double kLeft = 500000.0, kBottom = 5000000.0;

DPoint2 At(double east, double north)
{
    return DPoint2(kLeft + east, kBottom + north);
}

koProjection SampleProjection()
{
    koProjection p;
    p.SetWellKnownGeogCS("WGS84");
    p.SetUTM(32, TRUE);
    return p;
}

bool Report(bool ok, const std::string& path)
{
    if (!ok)
        std::fprintf(stderr, "sample layers: couldn't write '%s'\n", path.c_str());
    return ok;
}

bool WritePlaces(const std::string& path)
{
    struct Place
    {
        const char* name;
        double east, north;
    };
    const Place places[] = {{"Lakeside", 3200, 3900}, {"North Ridge", 5200, 8400}, {"Mill", 7300, 4600},
                            {"Old Oak", 4300, 5700}, {"Chapel", 6100, 2500}};
    koFeatureSetPoint2D set;
    for (const Place& p : places)
        set.AddPoint(At(p.east, p.north));
    set.AppendField("Name", FieldString, 24);
    for (int i = 0; i < set.GetEntityCount(); ++i)
        set.GetField(0)->strings[static_cast<size_t>(i)] = places[i].name;
    set.SetProjection(SampleProjection());
    return Report(set.SaveToSHP(path.c_str()), path);
}

bool WriteTrails(const std::string& path)
{
    const std::vector<std::vector<DPoint2>> trails = {
        {At(3200, 3900), At(3800, 4800), At(4300, 5700), At(4900, 7000), At(5200, 8400)},
        {At(4300, 5700), At(5600, 5300), At(7300, 4600)},
        {At(7300, 4600), At(6800, 3400), At(6100, 2500), At(5000, 2100)},
    };
    koFeatureSetLineString set;
    for (const auto& trail : trails)
    {
        DLine2 line;
        for (const DPoint2& p : trail)
            line.PushBack(p);
        set.AddPolyline(line);
    }
    set.AppendField("Name", FieldString, 16);
    const char* names[] = {"Ridge path", "Mill lane", "Chapel way"};
    for (int i = 0; i < set.GetEntityCount(); ++i)
        set.GetField(0)->strings[static_cast<size_t>(i)] = names[i];
    set.SetProjection(SampleProjection());
    return Report(set.SaveToSHP(path.c_str()), path);
}

DLine2 Rectangle(double e0, double n0, double e1, double n1, bool clockwise)
{
    DLine2 ring;
    if (clockwise)
        for (const DPoint2& p : {At(e0, n0), At(e0, n1), At(e1, n1), At(e1, n0)})
            ring.PushBack(p);
    else
        for (const DPoint2& p : {At(e0, n0), At(e1, n0), At(e1, n1), At(e0, n1)})
            ring.PushBack(p);
    return ring;
}

bool WriteFields(const std::string& path)
{
    koFeatureSetPolygon set;
    // The big field around a copse (its hole), then two plain ones.
    DRingPolygon2 big;
    big.push_back(Rectangle(5600, 5800, 7600, 7600, true));
    big.push_back(Rectangle(6300, 6400, 6900, 7000, false));
    set.AddPolygon(big);
    DRingPolygon2 small;
    small.push_back(Rectangle(7900, 5800, 8900, 6800, true));
    set.AddPolygon(small);
    DRingPolygon2 strip;
    strip.push_back(Rectangle(5600, 8000, 7600, 8500, true));
    set.AddPolygon(strip);
    set.AppendField("Name", FieldString, 16);
    const char* names[] = {"Copse field", "Upper meadow", "Long strip"};
    for (int i = 0; i < set.GetEntityCount(); ++i)
        set.GetField(0)->strings[static_cast<size_t>(i)] = names[i];
    set.SetProjection(SampleProjection());
    return Report(set.SaveToSHP(path.c_str()), path);
}

// The overlay: 256 x 256 pixels over 3000 m x 3000 m south-west of the centre, red to yellow
// bands with a blue frame.
bool WriteOverlay(const std::string& path)
{
    GdalSetup::EnsureRasterDrivers();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* png = GetGDALDriverManager()->GetDriverByName("PNG");
    if (!mem || !png)
        return Report(false, path);
    const int size = 256;
    GDALDataset* ds = mem->Create("", size, size, 3, GDT_Byte, nullptr);
    if (!ds)
        return Report(false, path);
    std::vector<unsigned char> band(static_cast<size_t>(size) * size);
    bool ok = true;
    for (int b = 0; b < 3 && ok; ++b)
    {
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const bool frame = x < 8 || y < 8 || x >= size - 8 || y >= size - 8;
                const unsigned char rgb[3] = {static_cast<unsigned char>(frame ? 20 : 230),
                                              static_cast<unsigned char>(frame ? 40 : ((y / 32) % 2 ? 200 : 60)),
                                              static_cast<unsigned char>(frame ? 230 : 30)};
                band[static_cast<size_t>(y) * size + x] = rgb[b];
            }
        ok = ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, size, size, band.data(), size, size, GDT_Byte, 0,
                                                0, nullptr) == CE_None;
    }
    GDALDataset* out = ok ? png->CreateCopy(path.c_str(), ds, FALSE, nullptr, nullptr, nullptr) : nullptr;
    GDALClose(ds);
    if (!out)
        return Report(false, path);
    GDALClose(out);
    std::remove((path + ".aux.xml").c_str());

    const double pixel = 3000.0 / size;
    const DPoint2 corner = At(2000, 5000);
    const std::string world = path.substr(0, path.size() - 4) + ".pgw";
    FILE* f = std::fopen(world.c_str(), "w");
    if (!f)
        return Report(false, world);
    std::fprintf(f, "%.6f\n0\n0\n%.6f\n%.6f\n%.6f\n", pixel, -pixel, corner.x + pixel / 2, corner.y - pixel / 2);
    std::fclose(f);
    const std::string prj = path.substr(0, path.size() - 4) + ".prj";
    char* wkt = nullptr;
    koProjection projection = SampleProjection();
    projection.exportToWkt(&wkt);
    f = std::fopen(prj.c_str(), "w");
    if (!f)
    {
        CPLFree(wkt);
        return Report(false, prj);
    }
    std::fputs(wkt ? wkt : "", f);
    std::fclose(f);
    CPLFree(wkt);
    return true;
}

bool WriteLocations(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return Report(false, path);
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<locations-file>\n", f);
    struct View
    {
        const char* name;
        double e1, n1, h1, e2, n2, h2;
    };
    const View views[] = {{"Over the lake", 3200, 1500, 900, 3200, 3900, 100},
                          {"North Ridge", 5200, 6000, 1200, 5200, 8400, 500},
                          {"Seeblick \xe2\x80\x93 S\xc3\xbc" "dufer", 6100, 900, 700, 6100, 2500, 200}};
    for (const View& v : views)
    {
        const DPoint2 p1 = At(v.e1, v.n1), p2 = At(v.e2, v.n2);
        std::fprintf(f,
                     "  <location>\n    <name>%s</name>\n    <point1>%.2f,%.2f,%.1f</point1>\n"
                     "    <point2>%.2f,%.2f,%.1f</point2>\n  </location>\n",
                     v.name, p1.x, p1.y, v.h1, p2.x, p2.y, v.h2);
    }
    std::fputs("</locations-file>\n", f);
    return Report(std::fclose(f) == 0, path);
}
} // namespace

bool SampleFlightKeys(SampleFlightKey* keys, int& count, int capacity)
{
    koProjection utm = SampleProjection();
    koProjection wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toGeo(OGRCreateCoordinateTransformation(&utm, &wgs84));
    if (!toGeo)
        return false;
    // Thirteen keys, 5 s apart: a loop round the centre at 1800 m, looking ahead and down.
    count = 0;
    for (int i = 0; i <= 12 && count < capacity; ++i)
    {
        const double a = i * M_PI / 6.0, ahead = a + 0.5;
        double x1 = kLeft + 5120 + 3500 * std::sin(a), y1 = kBottom + 5120 - 3500 * std::cos(a);
        double x2 = kLeft + 5120 + 2500 * std::sin(ahead), y2 = kBottom + 5120 - 2500 * std::cos(ahead);
        if (!toGeo->Transform(1, &x1, &y1) || !toGeo->Transform(1, &x2, &y2))
            return false;
        keys[count++] = SampleFlightKey{i * 5.0, x1, y1, 1800.0, x2, y2, 600.0};
    }
    return true;
}

namespace
{
bool WriteFlight(const std::string& path)
{
    SampleFlightKey keys[16];
    int count = 0;
    if (!SampleFlightKeys(keys, count, 16))
        return Report(false, path);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return Report(false, path);
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<animpath>\n", f);
    for (int i = 0; i < count; ++i)
        std::fprintf(f, "  <location p1=\"%.8f,%.8f,%.1f\" p2=\"%.8f,%.8f,%.1f\" time=\"%.1f\"/>\n", keys[i].lon1,
                     keys[i].lat1, keys[i].height1, keys[i].lon2, keys[i].lat2, keys[i].height2, keys[i].time);
    std::fputs("</animpath>\n", f);
    return Report(std::fclose(f) == 0, path);
}
} // namespace

bool WriteSampleLayers(const std::string& dataFolder)
{
    const std::string d = dataFolder.empty() || dataFolder.back() == '/' ? dataFolder : dataFolder + "/";
    return WritePlaces(d + "PointData/SamplePlaces.shp") && WriteTrails(d + "PointData/SampleTrails.shp") &&
           WriteFields(d + "PointData/SampleFields.shp") && WriteOverlay(d + "GeoSpecific/SampleOverlay.png") &&
           WriteLocations(d + "Locations/SampleLocations.xml") && WriteFlight(d + "Locations/SampleFlight.xml");
}
