/*
 * Turns longitude and latitude into a point of the flat net in four steps: direction vector,
 * nearest face with sub-triangle, projection onto the face's plane, and affine map onto a net
 * triangle. Initialize derives the vertices, face frames and edge length from the constant tables;
 * the mapping methods only read them, so it has to run first, as the constructor sees to. The rows
 * of kFaceVertices and kNetTriangles list corners in the same order: vertices 0, 1, 2 of face 0 go
 * to net points 17, 22, 16.
 */
#include "geodata/DymaxionIcosahedron.h"

#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kH = 0.8660254037844386; // sqrt(3) / 2, the height of a net triangle

const double kVertices[12][3] = {
    {0.42015242670871, 0.9040825506150193, -0.07814524940278296},
    {0.9950094394362416, 0.040147175877166645, 0.09134779527642793},
    {0.5188367303273644, 0.18133183755726245, -0.8354203803782358},
    {-0.4146822253203352, 0.6306758078914754, -0.6559624054348008},
    {-0.5154559599440418, 0.7672009925177475, 0.381716898287133},
    {0.3557814025329447, 0.40223422660292557, 0.8435800024661781},
    {0.4146822253203352, -0.6306758078914754, 0.6559624054348008},
    {0.5154559599440418, -0.7672009925177475, -0.381716898287133},
    {-0.3557814025329447, -0.40223422660292557, -0.8435800024661781},
    {-0.9950094394362416, -0.040147175877166645, -0.09134779527642793},
    {-0.5188367303273644, -0.18133183755726245, 0.8354203803782358},
    {-0.42015242670871, -0.9040825506150193, 0.07814524940278296},
};

const int kFaceVertices[20][3] = {
    {0, 1, 2},  {0, 2, 3},  {0, 3, 4},   {0, 4, 5},  {0, 5, 1},  {7, 2, 1},   {2, 7, 8},
    {8, 3, 2},  {3, 8, 9},  {9, 4, 3},   {4, 9, 10}, {10, 5, 4}, {5, 10, 6},  {6, 1, 5},
    {1, 6, 7},  {11, 8, 7}, {11, 9, 8},  {11, 10, 9}, {11, 6, 10}, {11, 7, 6},
};

const double kNetPoints[27][2] = {
    {0.5, 0},     {1.5, 0},     {2.5, 0},     {3.5, 0},     {4.5, 0},
    {0.75, 0.4330127018922193}, {1.5, 0.5773502691896258}, {2, 0.2886751345948129},
    {0, kH},      {1, kH},      {2, kH},      {3, kH},      {4, kH},      {5, kH},    {5.5, kH},
    {0.5, 2 * kH}, {1.5, 2 * kH}, {2.5, 2 * kH}, {3.5, 2 * kH}, {4.5, 2 * kH}, {5.5, 2 * kH},
    {1, 3 * kH},  {2, 3 * kH},  {3, 3 * kH},  {4, 3 * kH},  {5, 3 * kH},  {6, kH},
};

// Net triangles of the faces; faces 8 and 15 have a second one for part of their sub-triangles.
const int kNetTriangles[20][3] = {
    {17, 22, 16}, {17, 16, 10}, {17, 10, 11}, {17, 11, 18}, {17, 23, 22},
    {21, 16, 22}, {16, 15, 9},  {9, 10, 16},  {10, 9, 1},   {2, 11, 10},
    {11, 3, 12},  {12, 18, 11}, {18, 12, 19}, {19, 24, 18}, {25, 19, 20},
    {0, 9, 8},    {0, 1, 9},    {4, 12, 3},   {13, 19, 12}, {13, 20, 19},
};
// Sub-triangles 4 and 5 are those where corner b is the farthest, the part of the face along the
// edge a-c. They keep net point 10 for corner a, but c moves from point 1 to point 2.
const int kFace8Split[3] = {10, 1, 2};   // sub-triangles 4 and 5
const int kFace15Split[3] = {13, 26, 20}; // sub-triangles 0, 4 and 5

DPoint3 Make(double x, double y, double z)
{
    DPoint3 p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

DPoint3 Sub(const DPoint3& a, const DPoint3& b)
{
    return Make(a.x - b.x, a.y - b.y, a.z - b.z);
}

double Dot(const DPoint3& a, const DPoint3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

DPoint3 Cross(const DPoint3& a, const DPoint3& b)
{
    return Make(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

double Length(const DPoint3& a)
{
    return std::sqrt(Dot(a, a));
}

DPoint3 Scaled(const DPoint3& a, double s)
{
    return Make(a.x * s, a.y * s, a.z * s);
}

DPoint3 Unit(const DPoint3& a)
{
    return Scaled(a, 1.0 / Length(a));
}

double Distance(const DPoint3& a, const DPoint3& b)
{
    return Length(Sub(a, b));
}
} // namespace

DymaxionIcosahedron::DymaxionIcosahedron() : m_edgeLength(0.0)
{
    Initialize();
}

// The z axis points to longitude -90, which keeps the axes right-handed: longitude 90 on the
// equator gives about (0, 0, -1).
DPoint3 DymaxionIcosahedron::UnitVector(double longitude, double latitude)
{
    const double lon = longitude * kPi / 180.0;
    const double lat = latitude * kPi / 180.0;
    return Make(std::cos(lat) * std::cos(lon), std::sin(lat), -std::cos(lat) * std::sin(lon));
}

void DymaxionIcosahedron::Initialize()
{
    for (int i = 0; i < 12; ++i)
        m_vertices[i] = Make(kVertices[i][0], kVertices[i][1], kVertices[i][2]);
    for (int i = 0; i < 27; ++i)
    {
        m_net[i].x = kNetPoints[i][0];
        m_net[i].y = kNetPoints[i][1];
    }
    for (int f = 0; f < 20; ++f)
    {
        const DPoint3& a = m_vertices[kFaceVertices[f][0]];
        const DPoint3& b = m_vertices[kFaceVertices[f][1]];
        const DPoint3& c = m_vertices[kFaceVertices[f][2]];
        Face& face = m_faces[f];
        face.a = a;
        // The sum needs no division by three, since Unit removes the scale.
        face.centre = Unit(Make(a.x + b.x + c.x, a.y + b.y + c.y, a.z + b.z + c.z));
        face.e1 = Unit(Sub(b, a));
        face.e2 = Unit(Sub(c, a));
        // e1 and e2 are 60 degrees apart, so their cross product is only about 0.866 long and has
        // to be normalised.
        face.normal = Unit(Cross(face.e1, face.e2));

        DMat4x4 frame;
        // Only the upper-left 3x3 part is overwritten below. The rest stays identity, so the
        // inverse holds the inverse of the face's frame in the same part.
        frame.SetIdentity();
        const DPoint3* columns[3] = {&face.e1, &face.e2, &face.normal};
        for (int col = 0; col < 3; ++col)
        {
            frame.m[0][col] = columns[col]->x;
            frame.m[1][col] = columns[col]->y;
            frame.m[2][col] = columns[col]->z;
        }
        DMat4x4 inverse;
        inverse.SetIdentity();
        inverse.SetInverse(frame);
        face.inverseFrame.SetFromMat4x4(inverse);
        // A point p lies on the plane when Dot(p, normal) + offset is 0; ProjectToFace solves this
        // equation.
        face.offset = -Dot(a, face.normal);
    }
    // All edges of a regular icosahedron are equal, so one edge of face 0, about 1.0515 on the
    // unit sphere, serves every face.
    m_edgeLength = Distance(m_vertices[kFaceVertices[0][0]], m_vertices[kFaceVertices[0][1]]);
}

void DymaxionIcosahedron::FindFace(const DPoint3& v, int& face, int& subTriangle) const
{
    face = -1;
    subTriangle = 0;
    double best = 1e9;
    for (int f = 0; f < 20; ++f)
    {
        const double d = Distance(v, m_faces[f].centre);
        if (d < best)
        {
            best = d;
            face = f;
        }
    }
    if (face < 0)
        return;
    const double da = Distance(v, m_vertices[kFaceVertices[face][0]]);
    const double db = Distance(v, m_vertices[kFaceVertices[face][1]]);
    const double dc = Distance(v, m_vertices[kFaceVertices[face][2]]);
    // A later test that holds overrides an earlier one.
    if (da <= db && db <= dc)
        subTriangle = 0;
    if (da <= dc && db >= dc)
        subTriangle = 5;
    if (da >= db && da <= dc)
        subTriangle = 1;
    if (db <= dc && da >= dc)
        subTriangle = 2;
    if (da >= dc && da <= db)
        subTriangle = 4;
    if (db >= dc && da >= db)
        subTriangle = 3;
}

void DymaxionIcosahedron::ProjectToFace(const DPoint3& v, int face, DPoint2& result) const
{
    const Face& f = m_faces[face];
    // s stretches v until it meets the plane. The nearest face's centre is at most about 37.4
    // degrees from v, which keeps the divisor well above zero; a face seen edge-on from the centre
    // would divide by zero.
    const double s = -f.offset / Dot(f.normal, v);
    const DPoint3 onPlane = Sub(Scaled(v, s), f.a);
    DPoint3 inFrame;
    f.inverseFrame.Transform(onPlane, inFrame);
    // The third coordinate, along the normal, is about zero for a point on the plane and is
    // dropped.
    result.x = inFrame.x;
    result.y = inFrame.y;
}

void DymaxionIcosahedron::NetTriangle(int face, int subTriangle, int& p, int& q, int& r) const
{
    const int* t = kNetTriangles[face];
    if (face == 8 && (subTriangle == 4 || subTriangle == 5))
        t = kFace8Split;
    else if (face == 15 && (subTriangle == 0 || subTriangle == 4 || subTriangle == 5))
        t = kFace15Split;
    p = t[0];
    q = t[1];
    r = t[2];
}

bool DymaxionIcosahedron::GeoToPlane(double longitude, double latitude, double& x, double& y) const
{
    const DPoint3 v = UnitVector(longitude, latitude);
    int face = -1;
    int subTriangle = 0;
    FindFace(v, face, subTriangle);
    if (face < 0 || face >= 20)
        return false;
    DPoint2 u;
    ProjectToFace(v, face, u);
    // Dividing by the edge length puts corner a at (0, 0), b at (1, 0) and c at (0, 1), the
    // weights of the net triangle's two edges. The middle of face 0 has w = k = 1/3, so x = 2.5 -
    // 0.5/3 - 1/3 = 2.
    const double w = u.x / m_edgeLength;
    const double k = u.y / m_edgeLength;
    int p, q, r;
    NetTriangle(face, subTriangle, p, q, r);
    const DPoint2& P = m_net[p];
    const DPoint2& Q = m_net[q];
    const DPoint2& R = m_net[r];
    x = P.x + w * (Q.x - P.x) + k * (R.x - P.x);
    y = P.y + w * (Q.y - P.y) + k * (R.y - P.y);
    return std::isfinite(x) && std::isfinite(y);
}
