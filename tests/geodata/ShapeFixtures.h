#pragma once
// Small shapefiles and DBF tables written by the tests through shapelib, and a way to read back
// what a written shapefile holds.
#include "XmlTestSupport.h"

#include "geodata/MathTypes.h"

#include <shapefil.h>

#include <string>
#include <vector>

namespace shapetest
{
// One shape to write: parts as start indices, vertices as x/y/z.
struct Shape
{
    std::vector<int> parts;
    std::vector<double> x, y, z;
};

// A point shape at (x, y, z).
inline Shape Point(double x, double y, double z = 0.0)
{
    return Shape{{0}, {x}, {y}, {z}};
}

// A shape of parts, each a list of (x, y) pairs.
inline Shape Parts(const std::vector<std::vector<std::pair<double, double>>>& parts)
{
    Shape s;
    for (const auto& part : parts)
    {
        s.parts.push_back(static_cast<int>(s.x.size()));
        for (const auto& p : part)
        {
            s.x.push_back(p.first);
            s.y.push_back(p.second);
            s.z.push_back(static_cast<double>(s.x.size()));
        }
    }
    return s;
}

// A polygon of the given rings, each a list of points (ring 0 the outer boundary).
inline DRingPolygon2 Polygon(const std::vector<std::vector<DPoint2>>& rings)
{
    DRingPolygon2 polygon;
    for (const auto& points : rings)
    {
        DLine2 ring;
        for (const DPoint2& p : points)
            ring.PushBack(p);
        polygon.push_back(ring);
    }
    return polygon;
}

// A square of the given side with a triangular hole, all counter-clockwise.
inline DRingPolygon2 SquareWithHole(double side)
{
    const double s = side / 10.0;
    return Polygon({{{0, 0}, {side, 0}, {side, side}, {0, side}}, {{2 * s, 2 * s}, {4 * s, 2 * s}, {3 * s, 4 * s}}});
}

// Writes a shapefile of one shape type; an entry without vertices is written as a null shape
// (shapelib cannot write a point without its vertex).
inline void WriteShapes(const std::string& path, int shapeType, const std::vector<Shape>& shapes)
{
    SHPHandle shp = SHPCreate(path.c_str(), shapeType);
    for (const Shape& s : shapes)
    {
        SHPObject* o = SHPCreateObject(s.x.empty() ? SHPT_NULL : shapeType, -1, static_cast<int>(s.parts.size()),
                                       s.parts.empty() ? nullptr : s.parts.data(), nullptr,
                                       static_cast<int>(s.x.size()), s.x.data(), s.y.data(), s.z.data(), nullptr);
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
    }
    SHPClose(shp);
}

// Writes a DBF of one integer field "ID" holding 100 + record index, and one string field
// "NAME" holding "r<index>".
inline void WriteIdTable(const std::string& dbfPath, int records)
{
    DBFHandle dbf = DBFCreate(dbfPath.c_str());
    DBFAddField(dbf, "ID", FTInteger, 6, 0);
    DBFAddField(dbf, "NAME", FTString, 8, 0);
    for (int r = 0; r < records; ++r)
    {
        DBFWriteIntegerAttribute(dbf, r, 0, 100 + r);
        DBFWriteStringAttribute(dbf, r, 1, ("r" + std::to_string(r)).c_str());
    }
    DBFClose(dbf);
}

// Writes a DBF of one string field holding the texts (bytes as given) under a declared code
// page: "LDID/<id>" goes into the table's header, anything else into a ".cpg" beside it.
inline void WriteTextTable(const std::string& dbfPath, const char* codePage, const char* fieldName,
                           const std::vector<std::string>& texts)
{
    DBFHandle dbf = DBFCreateEx(dbfPath.c_str(), codePage);
    DBFAddField(dbf, fieldName, FTString, 24, 0);
    for (size_t r = 0; r < texts.size(); ++r)
        DBFWriteStringAttribute(dbf, static_cast<int>(r), 0, texts[r].c_str());
    DBFClose(dbf);
}

// What a shapefile holds, shape by shape.
inline std::vector<Shape> ReadShapes(const std::string& path, int* shapeType = nullptr)
{
    std::vector<Shape> out;
    SHPHandle shp = SHPOpen(path.c_str(), "rb");
    if (!shp)
        return out;
    int count = 0, type = 0;
    SHPGetInfo(shp, &count, &type, nullptr, nullptr);
    if (shapeType)
        *shapeType = type;
    for (int i = 0; i < count; ++i)
    {
        SHPObject* o = SHPReadObject(shp, i);
        Shape s;
        if (o)
        {
            for (int p = 0; p < o->nParts; ++p)
                s.parts.push_back(o->panPartStart[p]);
            for (int k = 0; k < o->nVertices; ++k)
            {
                s.x.push_back(o->padfX[k]);
                s.y.push_back(o->padfY[k]);
                s.z.push_back(o->padfZ ? o->padfZ[k] : 0.0);
            }
            SHPDestroyObject(o);
        }
        out.push_back(s);
    }
    SHPClose(shp);
    return out;
}
} // namespace shapetest
