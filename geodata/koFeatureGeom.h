// SPDX-License-Identifier: MIT
#pragma once
// The five geometry kinds of a feature set: 2-D and 3-D points, 2-D and 3-D polylines, and
// polygons with holes (ring 0 the outer boundary). Each holds its entity list and implements the
// geometry operations of koFeatureSet, shapefile reading and writing included. The append
// operations add the entity's record too, so record i stays with entity i.
//
// The 2-D and 3-D twins share their code through koFeaturePointList and koFeaturePolylineList;
// callers use the five named classes.
#include "geodata/koFeatureSet.h"

#include <vector>

// Points: the entity list is one line used as a list of points (DLine2 or DLine3).
template <class PointLine, class Point>
class koFeaturePointList : public koFeatureSet
{
public:
    // The new point's index, or -1 when the list cannot grow (the record is appended anyway).
    int AddPoint(const Point& p);
    const Point& GetPoint(int i) const { return _points[i]; }
    void SetPoint(int i, const Point& p) { _points[i] = p; }
    PointLine& GetAllPoints() { return _points; }
    const PointLine& GetAllPoints() const { return _points; }

    // Replaces the points with the first vertex of every shape; shapes without vertices (null
    // shapes) give no point.
    void LoadGeomFromSHP(SHPHandle hSHP, ProgressCallback progress) override;
    int GetEntityCount() const override { return _points.GetSize(); }
    void ReserveEntities(int n) override { _points.Reserve(n); }
    bool GetBoundingRect(DRect2& rect) const override;
    void OffsetGeometry(const DPoint2& offset, bool selectedOnly) override;
    bool TransformGeometry(OGRCoordinateTransformation* transform, ProgressCallback progress) override;
    bool AppendFromSet(const koFeatureSet& other) override;
    bool EntityLiesInsideRect(int entity, const DRect2& rect) const override;
    void CopyGeometry(int from, int to) override { _points[to] = _points[from]; }
    void WriteGeomToSHP(SHPHandle hSHP, ProgressCallback progress) const override;
    void SetEntityCount(int n) override;

protected:
    PointLine _points;
};

// Polylines: an ordered list of lines (DLine2 or DLine3).
template <class Line>
class koFeaturePolylineList : public koFeatureSet
{
public:
    // Appends a copy; returns its index.
    int AddPolyline(const Line& line);
    Line& GetPolyline(int i) { return _lines[static_cast<size_t>(i)]; }
    const Line& GetPolyline(int i) const { return _lines[static_cast<size_t>(i)]; }

    int GetEntityCount() const override { return static_cast<int>(_lines.size()); }
    void ReserveEntities(int n) override;
    bool GetBoundingRect(DRect2& rect) const override;
    void OffsetGeometry(const DPoint2& offset, bool selectedOnly) override;
    bool TransformGeometry(OGRCoordinateTransformation* transform, ProgressCallback progress) override;
    bool AppendFromSet(const koFeatureSet& other) override;
    int CountVertices() const override;
    bool EntityLiesInsideRect(int entity, const DRect2& rect) const override;
    void CopyGeometry(int from, int to) override;
    void WriteGeomToSHP(SHPHandle hSHP, ProgressCallback progress) const override;
    void SetEntityCount(int n) override;

protected:
    // Appends one polyline per part of a shape read from a shapefile, each noted as coming from
    // that shape; false (nothing appended) for a shape without vertices.
    bool TakeShapeParts(int shapeIndex, const SHPObject* shape);

    std::vector<Line> _lines;
};

class koFeatureSetPoint2D : public koFeaturePointList<DLine2, DPoint2>
{
public:
    koFeatureSetPoint2D();
    ~koFeatureSetPoint2D() override;
    int ShapeType() const override { return SHPT_POINT; }
};

class koFeatureSetPoint3D : public koFeaturePointList<DLine3, DPoint3>
{
public:
    koFeatureSetPoint3D();
    ~koFeatureSetPoint3D() override;
    int ShapeType() const override { return SHPT_POINTZ; }
};

class koFeatureSetLineString : public koFeaturePolylineList<DLine2>
{
public:
    koFeatureSetLineString();
    ~koFeatureSetLineString() override;
    // Appends one polyline per part of every shape; shapes without vertices give none.
    void LoadGeomFromSHP(SHPHandle hSHP, ProgressCallback progress) override;
    int ShapeType() const override { return SHPT_ARC; }
};

class koFeatureSetLineString3D : public koFeaturePolylineList<DLine3>
{
public:
    koFeatureSetLineString3D();
    ~koFeatureSetLineString3D() override;
    // Appends one polyline per part of every shape (x, y, z); shapes without vertices give none.
    void LoadGeomFromSHP(SHPHandle hSHP, ProgressCallback progress) override;
    int ShapeType() const override { return SHPT_ARCZ; }
};

class koFeatureSetPolygon : public koFeatureSet
{
public:
    koFeatureSetPolygon();
    ~koFeatureSetPolygon() override;

    int AddPolygon(const DRingPolygon2& polygon);
    DRingPolygon2& GetPolygon(int i) { return _polygons[static_cast<size_t>(i)]; }
    const DRingPolygon2& GetPolygon(int i) const { return _polygons[static_cast<size_t>(i)]; }

    // Appends one polygon per outer ring of every shape of more than 2 vertices (an island is a
    // polygon of its own, with the holes inside it), each ring without its closing vertex.
    void LoadGeomFromSHP(SHPHandle hSHP, ProgressCallback progress) override;
    int GetEntityCount() const override { return static_cast<int>(_polygons.size()); }
    void ReserveEntities(int n) override;
    bool GetBoundingRect(DRect2& rect) const override;
    void OffsetGeometry(const DPoint2& offset, bool selectedOnly) override;
    bool TransformGeometry(OGRCoordinateTransformation* transform, ProgressCallback progress) override;
    bool AppendFromSet(const koFeatureSet& other) override;
    // False for a polygon without a ring.
    bool EntityLiesInsideRect(int entity, const DRect2& rect) const override;
    void CopyGeometry(int from, int to) override;
    // Rings are written closed, the outer ring clockwise and holes counter-clockwise as the
    // format has them; empty rings are left out, so a polygon without rings is a shape without
    // parts.
    void WriteGeomToSHP(SHPHandle hSHP, ProgressCallback progress) const override;
    void SetEntityCount(int n) override;
    int ShapeType() const override { return SHPT_POLYGON; }

protected:
    std::vector<DRingPolygon2> _polygons;
};

extern template class koFeaturePointList<DLine2, DPoint2>;
extern template class koFeaturePointList<DLine3, DPoint3>;
extern template class koFeaturePolylineList<DLine2>;
extern template class koFeaturePolylineList<DLine3>;
