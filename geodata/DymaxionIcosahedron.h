#pragma once
// The icosahedron of the Dymaxion map: 12 vertices on the unit sphere, 20 faces with their
// planes and frames, and the flat net of 20 triangles (edge length 1) onto which the faces
// unfold. A point is projected gnomonically onto the face whose centre is nearest and carried
// onto that face's net triangle by the face's affine map.
#include "geodata/MathTypes.h"
#include "geodata/koMatrix.h"

class DymaxionIcosahedron
{
public:
    struct Face
    {
        DPoint3 a;        // first vertex
        DPoint3 centre;   // mean of the three vertices, of unit length
        DPoint3 e1;       // unit vector from a towards the second vertex
        DPoint3 e2;       // unit vector from a towards the third vertex
        DPoint3 normal;   // e1 x e2, of unit length
        DMat3x3 inverseFrame; // inverse of the matrix whose columns are e1, e2, normal
        double offset;    // plane offset: -(a . normal)
    };

    DymaxionIcosahedron();

    // Fills vertices, faces, net points and edge length.
    void Initialize();

    // The face whose centre is nearest to a unit vector, and which of its six sub-triangles
    // (split by the perpendicular bisectors of its edges) holds the point.
    void FindFace(const DPoint3& v, int& face, int& subTriangle) const;
    // Where the ray from the centre through v meets the face's plane, in the face's frame:
    // the coordinates along e1 and e2.
    void ProjectToFace(const DPoint3& v, int face, DPoint2& result) const;
    // Longitude and latitude (degrees) to a point of the net. False when no face takes the
    // point (only for a direction that is not finite).
    bool GeoToPlane(double longitude, double latitude, double& x, double& y) const;

    // The unit vector of a longitude and latitude in degrees: y towards the north pole, x
    // towards longitude 0 on the equator.
    static DPoint3 UnitVector(double longitude, double latitude);

    const DPoint3& Vertex(int i) const { return m_vertices[i]; }
    const Face& GetFace(int i) const { return m_faces[i]; }
    const DPoint2& NetPoint(int i) const { return m_net[i]; }
    double EdgeLength() const { return m_edgeLength; }
    // The net points (P, Q, R) that the face's vertices a, b, c are carried to; the two split
    // faces (8 and 15) depend on the sub-triangle.
    void NetTriangle(int face, int subTriangle, int& p, int& q, int& r) const;

private:
    DPoint3 m_vertices[12];
    Face m_faces[20];
    DPoint2 m_net[27];
    double m_edgeLength;
};
