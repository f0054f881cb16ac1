// SPDX-License-Identifier: MIT
// The five geometry kinds of a feature set: entity lists, extents, moves, transformations and the
// shapefile geometry through shapelib.
#include "geodata/koFeatureGeom.h"

#include "geodata/DebugLog.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <vector>

namespace
{
// Reads every shape of an open shapefile: logs the reader's name, makes room for the entities,
// reports progress every 16 shapes and hands each shape (null when shapelib cannot return it) to
// take(index, shape), which returns false when the shape gave no entity. Shapes that gave none
// (null shapes, shapes without vertices) are counted in one log line.
template <class Take>
void ReadShapes(koFeatureSet& set, SHPHandle hSHP, ProgressCallback progress, const char* logLine, Take take)
{
    GlobalLog.Print(logLine);
    int count = 0;
    int shapeType = 0;
    if (!hSHP)
        return;
    SHPGetInfo(hSHP, &count, &shapeType, nullptr, nullptr);
    if (count < 1)
        return;
    set.ReserveEntities(set.GetEntityCount() + count);
    // Each shape is destroyed before the next is read, so shapelib may reuse one object.
    SHPSetFastModeReadObject(hSHP, TRUE);
    int skipped = 0;
    for (int i = 0; i < count; ++i)
    {
        if (progress && i % 16 == 0)
            progress(static_cast<int>(static_cast<long long>(i) * 100 / count));
        SHPObject* shape = SHPReadObject(hSHP, i);
        if (!take(i, shape))
            ++skipped;
        if (shape)
            SHPDestroyObject(shape);
    }
    SHPSetFastModeReadObject(hSHP, FALSE);
    if (skipped > 0)
        GlobalLog.Logf("  Skipped %d of %d shapes without usable geometry.\n", skipped, count);
}

// A shape without vertices (a null shape) gives no entity.
bool HasVertices(const SHPObject* shape)
{
    return shape && shape->nVertices > 0 && shape->padfX && shape->padfY;
}

// Vertex range [first, last) of part p of a shape, clamped to the shape's vertices. A shape
// without parts is one part of all its vertices (its part list may be allocated yet empty).
void PartRange(const SHPObject* shape, int p, int& first, int& last)
{
    const int n = shape->nVertices;
    if (shape->nParts <= 0 || !shape->panPartStart)
    {
        first = 0;
        last = n;
        return;
    }
    first = shape->panPartStart[p];
    last = p + 1 < shape->nParts ? shape->panPartStart[p + 1] : n;
    if (first < 0)
        first = 0;
    if (first > n)
        first = n;
    if (last > n)
        last = n;
    if (last < first)
        last = first;
}

// Writes n entities, each made into a shape object by make(i).
template <class Make>
void WriteShapes(SHPHandle hSHP, int n, ProgressCallback progress, Make make)
{
    for (int i = 0; i < n; ++i)
    {
        if (progress && i % 16 == 0)
            progress(static_cast<int>(static_cast<long long>(i) * 100 / n));
        SHPObject* shape = make(i);
        if (!shape)
            continue;
        SHPWriteObject(hSHP, -1, shape);
        SHPDestroyObject(shape);
    }
}

// Coordinate transformation of a whole set: progress every 200 entities, one call per point,
// failures counted and logged at the end.
class TransformRun
{
public:
    TransformRun(OGRCoordinateTransformation* transform, ProgressCallback progress, int entities)
        : _transform(transform), _progress(progress), _entities(entities)
    {
    }

    void BeginEntity(int i) const
    {
        if (_progress && i % 200 == 0)
            _progress(static_cast<int>(static_cast<long long>(i) * 99 / _entities));
    }

    void Point(double& x, double& y)
    {
        ++_total;
        int ok = FALSE;
        if (!_transform || !_transform->Transform(1, &x, &y, nullptr, &ok) || !ok)
            ++_failures;
    }

    template <class L>
    void Line(L& line)
    {
        for (int k = 0; k < line.GetSize(); ++k)
            Point(line[k].x, line[k].y);
    }

    bool Finish() const
    {
        if (_failures == 0)
            return true;
        GlobalLog.Logf("Warning: %d of %d coordinates did not transform correctly.\n", _failures, _total);
        return false;
    }

private:
    OGRCoordinateTransformation* _transform;
    ProgressCallback _progress;
    int _entities;
    int _total = 0;
    int _failures = 0;
};

// Runs each(run, i) on entities 0 .. n-1 inside one transformation run.
template <class Each>
bool TransformEntities(OGRCoordinateTransformation* transform, ProgressCallback progress, int n, Each each)
{
    if (n == 0)
        return true;
    TransformRun run(transform, progress, n);
    for (int i = 0; i < n; ++i)
    {
        run.BeginEntity(i);
        each(run, i);
    }
    return run.Finish();
}

// Extent accumulation by the rule of the extent rectangle: starts inverted, false when no
// coordinate was seen.
class Extent
{
public:
    template <class P>
    void Add(const P& p)
    {
        _rect.GrowToInclude(DPoint2(p.x, p.y));
        _any = true;
    }
    template <class Line>
    void AddLine(const Line& line)
    {
        for (int k = 0; k < line.GetSize(); ++k)
            Add(line[k]);
    }
    bool Result(DRect2& rect) const
    {
        if (_any)
            rect = _rect;
        return _any;
    }

private:
    DRect2 _rect{1e9, -1e9, -1e9, 1e9};
    bool _any = false;
};

// Signed area of a ring, positive counter-clockwise.
double RingArea(const DLine2& ring)
{
    double sum = 0.0;
    for (int p = ring.GetSize() - 1, q = 0; q < ring.GetSize(); p = q++)
        sum += ring[p].x * ring[q].y - ring[q].x * ring[p].y;
    return 0.5 * sum;
}

bool StrictlyInside(const DRect2& rect, double x, double y)
{
    return rect.left < x && x < rect.right && rect.bottom < y && y < rect.top;
}

double ZOf(const DPoint2&)
{
    return 0.0;
}
double ZOf(const DPoint3& p)
{
    return p.z;
}

// Shape coordinates of a polyline.
template <class Line>
SHPObject* LineShape(int shapeType, const Line& line, bool withZ)
{
    const int n = line.GetSize();
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)), z;
    if (withZ)
        z.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
    {
        x[static_cast<size_t>(k)] = line[k].x;
        y[static_cast<size_t>(k)] = line[k].y;
        if (withZ)
            z[static_cast<size_t>(k)] = ZOf(line[k]);
    }
    return SHPCreateSimpleObject(shapeType, n, x.data(), y.data(), withZ ? z.data() : nullptr);
}

} // namespace

// -------------------------------------------------------------------------------------- points

namespace
{
void SetVertex(DPoint2& p, double x, double y, double) { p.Set(x, y); }
void SetVertex(DPoint3& p, double x, double y, double z) { p.Set(x, y, z); }
} // namespace

template <class PointLine, class Point>
int koFeaturePointList<PointLine, Point>::AddPoint(const Point& p)
{
    const int index = _points.PushBack(p);
    AppendRecord();
    return index;
}

template <class PointLine, class Point>
void koFeaturePointList<PointLine, Point>::LoadGeomFromSHP(SHPHandle hSHP, ProgressCallback progress)
{
    const char* logLine = ShapeType() == SHPT_POINTZ ? " koFeatureSetPoint3D::LoadGeomFromSHP\n"
                                                     : " koFeatureSetPoint2D::LoadGeomFromSHP\n";
    ReadShapes(*this, hSHP, progress, logLine, [&](int i, SHPObject* shape) {
        if (i == 0)
        {
            _points.Resize(0); // the shapes replace the points; the room made stays
            ClearShapeIndices();
        }
        if (!HasVertices(shape))
            return false;
        Point p;
        SetVertex(p, shape->padfX[0], shape->padfY[0], shape->padfZ ? shape->padfZ[0] : 0.0);
        const int index = _points.PushBack(p);
        NoteShapeIndex(index, i);
        return true;
    });
}

template <class PointLine, class Point>
bool koFeaturePointList<PointLine, Point>::GetBoundingRect(DRect2& rect) const
{
    Extent extent;
    extent.AddLine(_points);
    return extent.Result(rect);
}

template <class PointLine, class Point>
void koFeaturePointList<PointLine, Point>::OffsetGeometry(const DPoint2& offset, bool selectedOnly)
{
    for (int i = 0; i < _points.GetSize(); ++i)
        if (!selectedOnly || (i < NumRecords() && IsSelected(i)))
        {
            _points[i].x += offset.x;
            _points[i].y += offset.y;
        }
}

template <class PointLine, class Point>
bool koFeaturePointList<PointLine, Point>::TransformGeometry(OGRCoordinateTransformation* transform,
                                                             ProgressCallback progress)
{
    return TransformEntities(transform, progress, _points.GetSize(),
                             [&](TransformRun& run, int i) { run.Point(_points[i].x, _points[i].y); });
}

template <class PointLine, class Point>
bool koFeaturePointList<PointLine, Point>::AppendFromSet(const koFeatureSet& other)
{
    const auto* from = dynamic_cast<const koFeaturePointList*>(&other);
    if (!from)
        return false;
    const int n = from->_points.GetSize();
    for (int i = 0; i < n; ++i)
        AddPoint(from->_points[i]);
    return true;
}

template <class PointLine, class Point>
bool koFeaturePointList<PointLine, Point>::EntityLiesInsideRect(int entity, const DRect2& rect) const
{
    return StrictlyInside(rect, _points[entity].x, _points[entity].y);
}

template <class PointLine, class Point>
void koFeaturePointList<PointLine, Point>::WriteGeomToSHP(SHPHandle hSHP, ProgressCallback progress) const
{
    const bool withZ = ShapeType() == SHPT_POINTZ;
    WriteShapes(hSHP, _points.GetSize(), progress, [&](int i) {
        double x = _points[i].x, y = _points[i].y, z = ZOf(_points[i]);
        return SHPCreateSimpleObject(ShapeType(), 1, &x, &y, withZ ? &z : nullptr);
    });
}

template <class PointLine, class Point>
void koFeaturePointList<PointLine, Point>::SetEntityCount(int n)
{
    _points.Resize(n < 0 ? 0 : n);
    MatchRecordsToEntities();
}

template class koFeaturePointList<DLine2, DPoint2>;
template class koFeaturePointList<DLine3, DPoint3>;

koFeatureSetPoint2D::koFeatureSetPoint2D()
{
    _geomType = 1; // wkbPoint
}

koFeatureSetPoint2D::~koFeatureSetPoint2D() = default;

koFeatureSetPoint3D::koFeatureSetPoint3D()
{
    _geomType = static_cast<int>(0x80000001u); // wkbPoint25D
}

koFeatureSetPoint3D::~koFeatureSetPoint3D() = default;

// ----------------------------------------------------------------------------------- polylines

template <class Line>
int koFeaturePolylineList<Line>::AddPolyline(const Line& line)
{
    _lines.push_back(line);
    AppendRecord();
    return static_cast<int>(_lines.size()) - 1;
}

template <class Line>
void koFeaturePolylineList<Line>::ReserveEntities(int n)
{
    if (n > 0)
        _lines.reserve(static_cast<size_t>(n));
}

template <class Line>
bool koFeaturePolylineList<Line>::GetBoundingRect(DRect2& rect) const
{
    Extent extent;
    for (const Line& line : _lines)
        extent.AddLine(line);
    return extent.Result(rect);
}

template <class Line>
void koFeaturePolylineList<Line>::OffsetGeometry(const DPoint2& offset, bool selectedOnly)
{
    for (int i = 0; i < GetEntityCount(); ++i)
        if (!selectedOnly || (i < NumRecords() && IsSelected(i)))
            _lines[static_cast<size_t>(i)].Shift(offset);
}

template <class Line>
bool koFeaturePolylineList<Line>::TransformGeometry(OGRCoordinateTransformation* transform,
                                                     ProgressCallback progress)
{
    return TransformEntities(transform, progress, GetEntityCount(),
                             [&](TransformRun& run, int i) { run.Line(_lines[static_cast<size_t>(i)]); });
}

template <class Line>
bool koFeaturePolylineList<Line>::AppendFromSet(const koFeatureSet& other)
{
    const auto* from = dynamic_cast<const koFeaturePolylineList*>(&other);
    if (!from)
        return false;
    const size_t n = from->_lines.size();
    _lines.reserve(_lines.size() + n);
    for (size_t i = 0; i < n; ++i)
        AddPolyline(from->_lines[i]);
    return true;
}

template <class Line>
int koFeaturePolylineList<Line>::CountVertices() const
{
    int total = 0;
    for (const Line& line : _lines)
        total += line.GetSize();
    return total;
}

template <class Line>
bool koFeaturePolylineList<Line>::EntityLiesInsideRect(int entity, const DRect2& rect) const
{
    return rect.Encloses(_lines[static_cast<size_t>(entity)]);
}

template <class Line>
void koFeaturePolylineList<Line>::CopyGeometry(int from, int to)
{
    _lines[static_cast<size_t>(to)] = _lines[static_cast<size_t>(from)];
}

template <class Line>
bool koFeaturePolylineList<Line>::TakeShapeParts(int shapeIndex, const SHPObject* shape)
{
    if (!HasVertices(shape))
        return false;
    const int parts = shape->nParts > 0 ? shape->nParts : 1;
    for (int p = 0; p < parts; ++p)
    {
        int first = 0, last = 0;
        PartRange(shape, p, first, last);
        Line line;
        line.Resize(last - first);
        for (int k = first; k < last; ++k)
            SetVertex(line[k - first], shape->padfX[k], shape->padfY[k], shape->padfZ ? shape->padfZ[k] : 0.0);
        _lines.push_back(std::move(line));
        NoteShapeIndex(GetEntityCount() - 1, shapeIndex);
    }
    return true;
}

template <class Line>
void koFeaturePolylineList<Line>::WriteGeomToSHP(SHPHandle hSHP, ProgressCallback progress) const
{
    const bool withZ = ShapeType() == SHPT_ARCZ;
    WriteShapes(hSHP, GetEntityCount(), progress,
                [&](int i) { return LineShape(ShapeType(), _lines[static_cast<size_t>(i)], withZ); });
}

template <class Line>
void koFeaturePolylineList<Line>::SetEntityCount(int n)
{
    _lines.resize(static_cast<size_t>(n < 0 ? 0 : n));
    MatchRecordsToEntities();
}

template class koFeaturePolylineList<DLine2>;
template class koFeaturePolylineList<DLine3>;

koFeatureSetLineString::koFeatureSetLineString()
{
    _geomType = 2; // wkbLineString
}

koFeatureSetLineString::~koFeatureSetLineString() = default;

void koFeatureSetLineString::LoadGeomFromSHP(SHPHandle hSHP, ProgressCallback progress)
{
    ReadShapes(*this, hSHP, progress, " koFeatureSetLineString::LoadGeomFromSHP\n",
               [&](int i, SHPObject* shape) { return TakeShapeParts(i, shape); });
}

koFeatureSetLineString3D::koFeatureSetLineString3D()
{
    _geomType = static_cast<int>(0x80000002u); // wkbLineString25D
}

koFeatureSetLineString3D::~koFeatureSetLineString3D() = default;

void koFeatureSetLineString3D::LoadGeomFromSHP(SHPHandle hSHP, ProgressCallback progress)
{
    ReadShapes(*this, hSHP, progress, " koFeatureSetLineString3D::LoadGeomFromSHP\n",
               [&](int i, SHPObject* shape) { return TakeShapeParts(i, shape); });
}

// ------------------------------------------------------------------------------------ polygons

koFeatureSetPolygon::koFeatureSetPolygon()
{
    _geomType = 3; // wkbPolygon
}

koFeatureSetPolygon::~koFeatureSetPolygon() = default;

int koFeatureSetPolygon::AddPolygon(const DRingPolygon2& polygon)
{
    _polygons.push_back(polygon);
    AppendRecord();
    return static_cast<int>(_polygons.size()) - 1;
}

void koFeatureSetPolygon::ReserveEntities(int n)
{
    if (n > 0)
        _polygons.reserve(static_cast<size_t>(n));
}

namespace
{
// True when the point lies inside the ring (crossing count; a point on the boundary may go
// either way).
bool RingContains(const DLine2& ring, const DPoint2& p)
{
    bool inside = false;
    for (int i = 0, j = ring.GetSize() - 1; i < ring.GetSize(); j = i++)
    {
        const DPoint2& a = ring[i];
        const DPoint2& b = ring[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

// The rings of a polygon shape, sorted into polygons. A shape stores each outer boundary
// clockwise and each hole counter-clockwise, in any order: an island is an outer ring of its
// own, so every clockwise ring starts a polygon, and a hole joins the smallest outer ring that
// holds it (the one before it when none does). A shape without any clockwise ring (its writer
// stored every ring the same way) is sorted by nesting instead: see PolygonsOfUnorientedRings.
std::vector<DRingPolygon2> PolygonsOfUnorientedRings(std::vector<DLine2>& rings, const std::vector<double>& area);

std::vector<DRingPolygon2> PolygonsOfRings(std::vector<DLine2>& rings)
{
    std::vector<DRingPolygon2> polygons;
    std::vector<double> area(rings.size());
    bool anyOuter = false;
    for (size_t r = 0; r < rings.size(); ++r)
    {
        area[r] = RingArea(rings[r]);
        anyOuter = anyOuter || area[r] <= 0.0;
    }
    if (!anyOuter)
        return PolygonsOfUnorientedRings(rings, area);
    std::vector<size_t> outerOf(rings.size()); // polygon index of every outer ring
    std::vector<size_t> outerRings;
    std::vector<DRect2> bounds(rings.size()); // of the outer rings, to test few of them closely
    for (size_t r = 0; r < rings.size(); ++r)
        if (area[r] <= 0.0)
        {
            outerOf[r] = polygons.size();
            outerRings.push_back(r);
            polygons.emplace_back();
            polygons.back().push_back(rings[r]);
            Extent extent;
            extent.AddLine(rings[r]);
            extent.Result(bounds[r]);
        }
    size_t previousOuter = outerRings.front();
    for (size_t r = 0; r < rings.size(); ++r)
    {
        if (area[r] <= 0.0)
        {
            previousOuter = r;
            continue;
        }
        size_t best = previousOuter;
        double bestArea = -1.0;
        const DPoint2& p = rings[r][0];
        for (size_t o : outerRings)
            if (bounds[o].left <= p.x && p.x <= bounds[o].right && bounds[o].bottom <= p.y && p.y <= bounds[o].top &&
                (bestArea < 0.0 || -area[o] < bestArea) && RingContains(rings[o], p))
            {
                best = o;
                bestArea = -area[o];
            }
        polygons[outerOf[best]].push_back(std::move(rings[r]));
    }
    return polygons;
}

// Rings whose orientation tells nothing: a ring inside an even number of the others (none, or a
// lake's island) is an outer boundary, one inside an odd number a hole of the smallest ring that
// holds it. A single ring is the boundary.
std::vector<DRingPolygon2> PolygonsOfUnorientedRings(std::vector<DLine2>& rings, const std::vector<double>& area)
{
    std::vector<DRingPolygon2> polygons;
    const size_t n = rings.size();
    std::vector<DRect2> bounds(n);
    for (size_t r = 0; r < n; ++r)
    {
        Extent extent;
        extent.AddLine(rings[r]);
        extent.Result(bounds[r]);
    }
    std::vector<size_t> parent(n, n); // the smallest ring that holds ring r, n for none
    std::vector<int> depth(n, 0);
    for (size_t r = 0; r < n && n > 1; ++r)
    {
        const DPoint2& p = rings[r][0];
        for (size_t o = 0; o < n; ++o)
            if (o != r && bounds[o].left <= p.x && p.x <= bounds[o].right && bounds[o].bottom <= p.y &&
                p.y <= bounds[o].top && std::fabs(area[o]) > std::fabs(area[r]) && RingContains(rings[o], p))
            {
                ++depth[r];
                if (parent[r] == n || std::fabs(area[o]) < std::fabs(area[parent[r]]))
                    parent[r] = o;
            }
    }
    std::vector<size_t> polygonOf(n, n);
    for (size_t r = 0; r < n; ++r)
        if (depth[r] % 2 == 0)
        {
            polygonOf[r] = polygons.size();
            polygons.emplace_back();
            polygons.back().push_back(std::move(rings[r]));
        }
    for (size_t r = 0; r < n; ++r)
        if (depth[r] % 2 == 1)
        {
            const size_t holder = polygonOf[parent[r]] < n ? polygonOf[parent[r]] : 0;
            polygons[holder].push_back(std::move(rings[r]));
        }
    return polygons;
}
} // namespace

void koFeatureSetPolygon::LoadGeomFromSHP(SHPHandle hSHP, ProgressCallback progress)
{
    ReadShapes(*this, hSHP, progress, " koFeatureSetPolygon::LoadGeomFromSHP\n", [&](int i, SHPObject* shape) {
        if (!HasVertices(shape) || shape->nVertices <= 2)
            return false;
        std::vector<DLine2> rings;
        const int parts = shape->nParts > 0 ? shape->nParts : 1;
        for (int p = 0; p < parts; ++p)
        {
            int first = 0, last = 0;
            PartRange(shape, p, first, last);
            // The closing vertex is dropped (a ring its writer left open keeps its last vertex);
            // a part without vertices gives no ring.
            if (last - 1 <= first)
                continue;
            const bool closed =
                shape->padfX[last - 1] == shape->padfX[first] && shape->padfY[last - 1] == shape->padfY[first];
            const int end = closed ? last - 1 : last;
            DLine2 ring;
            ring.Reserve(end - first);
            for (int k = first; k < end; ++k)
                ring.PushBack(DPoint2(shape->padfX[k], shape->padfY[k]));
            rings.push_back(std::move(ring));
        }
        if (rings.empty())
            return false;
        for (DRingPolygon2& polygon : PolygonsOfRings(rings))
        {
            _polygons.push_back(std::move(polygon));
            NoteShapeIndex(GetEntityCount() - 1, i);
        }
        return true;
    });
}

bool koFeatureSetPolygon::GetBoundingRect(DRect2& rect) const
{
    Extent extent;
    for (const DRingPolygon2& polygon : _polygons)
        for (const DLine2& ring : polygon)
            extent.AddLine(ring);
    return extent.Result(rect);
}

void koFeatureSetPolygon::OffsetGeometry(const DPoint2& offset, bool selectedOnly)
{
    for (int i = 0; i < GetEntityCount(); ++i)
        if (!selectedOnly || (i < NumRecords() && IsSelected(i)))
            _polygons[static_cast<size_t>(i)].Shift(offset);
}

bool koFeatureSetPolygon::TransformGeometry(OGRCoordinateTransformation* transform, ProgressCallback progress)
{
    return TransformEntities(transform, progress, GetEntityCount(), [&](TransformRun& run, int i) {
        for (DLine2& ring : _polygons[static_cast<size_t>(i)])
            run.Line(ring);
    });
}

bool koFeatureSetPolygon::AppendFromSet(const koFeatureSet& other)
{
    const auto* from = dynamic_cast<const koFeatureSetPolygon*>(&other);
    if (!from)
        return false;
    const size_t n = from->_polygons.size();
    _polygons.reserve(_polygons.size() + n);
    for (size_t i = 0; i < n; ++i)
        AddPolygon(from->_polygons[i]);
    return true;
}

bool koFeatureSetPolygon::EntityLiesInsideRect(int entity, const DRect2& rect) const
{
    const DRingPolygon2& polygon = _polygons[static_cast<size_t>(entity)];
    return !polygon.empty() && rect.Encloses(polygon[0]);
}

void koFeatureSetPolygon::CopyGeometry(int from, int to)
{
    DRingPolygon2& target = _polygons[static_cast<size_t>(to)];
    const DRingPolygon2& source = _polygons[static_cast<size_t>(from)];
    if (&target == &source)
        return;
    target.resize(source.size());
    for (size_t r = 0; r < source.size(); ++r)
        target[r] = source[r];
}

void koFeatureSetPolygon::WriteGeomToSHP(SHPHandle hSHP, ProgressCallback progress) const
{
    WriteShapes(hSHP, GetEntityCount(), progress, [&](int i) {
        std::vector<int> starts;
        std::vector<double> x, y;
        const DRingPolygon2& polygon = _polygons[static_cast<size_t>(i)];
        for (size_t r = 0; r < polygon.size(); ++r)
        {
            const DLine2& ring = polygon[r];
            const int n = ring.GetSize();
            if (n == 0)
                continue;
            // Shapefile readers tell the outer ring from holes by orientation: the outer ring
            // runs clockwise, holes counter-clockwise. A ring the other way round is written
            // backwards from its first vertex.
            const bool backwards = (RingArea(ring) > 0.0) == (r == 0);
            starts.push_back(static_cast<int>(x.size()));
            for (int k = 0; k <= n; ++k)
            {
                const DPoint2& p = ring[backwards ? (n - k) % n : k % n];
                x.push_back(p.x);
                y.push_back(p.y);
            }
        }
        return SHPCreateObject(SHPT_POLYGON, -1, static_cast<int>(starts.size()), starts.data(), nullptr,
                               static_cast<int>(x.size()), x.data(), y.data(), nullptr, nullptr);
    });
}

void koFeatureSetPolygon::SetEntityCount(int n)
{
    _polygons.resize(static_cast<size_t>(n < 0 ? 0 : n));
    MatchRecordsToEntities();
}
