// SPDX-License-Identifier: MIT
#pragma once
// Small linear-algebra kit: 3x3 and 4x4 matrices of floats and doubles, rotation quaternions, and
// the geometric tests under height queries and ray casts (point in triangle, barycentric weights,
// three planes, ray and sphere), plus the random helpers and an integer logarithm.
// Matrices are row-major, m[row][column], and apply to column vectors (result = M * v); a 4x4
// matrix keeps its translation in the last column.

#include "geodata/MathTypes.h"

struct DMat4x4;

struct FMat3x3
{
    float m[3][3];

    FMat3x3() { SetIdentity(); }
    void SetIdentity();
    // m[0][i] = a, m[1][i] = b, m[2][i] = c.
    void SetColumn(int i, float a, float b, float c);
    // Rotation about a unit axis by an angle in radians (counter-clockwise looking down the axis).
    void SetRotation(const FPoint3& axis, float angle);
    // dst = M * src.
    void Transform(const FPoint3& src, FPoint3& dst) const;
    // this = this * other.
    void PostMultiply(const FMat3x3& other);
    // The rotation that turns the forward axis -z towards the direction: a heading about y and,
    // when pitch is set, a pitch about x.
    void SetOrientation(const FPoint3& direction, bool pitch);
};

struct FMat4x4
{
    float m[4][4];

    FMat4x4() { SetIdentity(); }
    void SetIdentity();
    // Upper 3x3 the rotation, no translation, bottom row 0, 0, 0, 1.
    void SetRotation(const FPoint3& axis, float angle);
    // Upper 3x3 copied, no translation, bottom row 0, 0, 0, 1.
    void SetRotationPart(const FMat3x3& rot);
    // this = other * this.
    void PreMultiply(const FMat4x4& other);
    void SetTranslation(float x, float y, float z);
    void AddTranslation(const FPoint3& t);
    FPoint3 GetTranslation() const;
    // dst = upper 3x4 applied to (src, 1).
    void TransformPoint(const FPoint3& src, FPoint3& dst) const;
    // dst = upper 3x3 applied to src.
    void TransformDirection(const FPoint3& src, FPoint3& dst) const;
};

struct DMat3x3
{
    double m[3][3];

    DMat3x3() { SetIdentity(); }
    void SetIdentity();
    // dst = M * src.
    void Transform(const DPoint3& src, DPoint3& dst) const;
    // Copies the upper-left 3x3.
    void SetFromMat4x4(const DMat4x4& mat);
};

struct DMat4x4
{
    double m[4][4];

    DMat4x4() { SetIdentity(); }
    void SetIdentity();
    // this = inverse of source. A source with no translation column is inverted as a matrix with
    // its translation in the bottom row; one with a non-zero bottom row (projective) by Gauss-Jordan
    // elimination; an affine one by its 3x3 part and translation column. False for a singular
    // source, this then unchanged. The source may be this matrix.
    bool SetInverse(const DMat4x4& source);
    // The three methods of SetInverse; each returns false, leaving this unchanged, when the
    // source cannot be inverted (a 3x3 determinant below 1e-12 in magnitude, or a zero pivot).
    bool InvertRowTranslation(const DMat4x4& source);
    bool InvertColumnTranslation(const DMat4x4& source);
    bool InvertGeneral(const DMat4x4& source);
};

// Rotation quaternion; w is the scalar part.
struct FQuaternion
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    FQuaternion() = default;
    FQuaternion(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

    void FromRotation(const FMat3x3& mat);
    // SetOrientation with pitch, then FromRotation.
    void FromDirection(const FPoint3& direction);
    FMat3x3 ToMat3x3() const;
    // Spherical linear interpolation from q1 (t = 0) to q2 (t = 1), the shorter way round; the
    // result is not renormalised.
    void Slerp(const FQuaternion& q1, const FQuaternion& q2, float t);
};

// True when p lies inside triangle a, b, c or on its border (vertices and edges included; a point
// on the line through an edge but beyond it is outside).
bool InsideTriangle(const FPoint2& p, const FPoint2& a, const FPoint2& b, const FPoint2& c);
bool InsideTriangle(const DPoint2& p, const DPoint2& a, const DPoint2& b, const DPoint2& c);

// Barycentric weights (wa, wb, wc) of p in triangle a, b, c; false for a degenerate triangle.
bool ComputeBarycentric(const FPoint2& a, const FPoint2& b, const FPoint2& c, const FPoint2& p,
                        FPoint3& out);
bool ComputeBarycentric(const DPoint2& a, const DPoint2& b, const DPoint2& c, const DPoint2& p,
                        DPoint3& out);

// Each plane is four floats (a, b, c, d) with a*x + b*y + c*z + d = 0. False when the planes do
// not meet in one point.
bool IntersectThreePlanes(const float plane1[4], const float plane2[4], const float plane3[4],
                          FPoint3& out);

// Intersections of the ray origin + t * direction (t >= 0) with a sphere: count is 0, 1 or 2,
// the nearer hit first; an origin inside the sphere gives the exit point only. True for a hit.
bool IntersectRaySphere(const FPoint3& origin, const FPoint3& direction, const FPoint3& centre,
                        float radius, int& count, FPoint3& hit1, FPoint3& hit2);

// The system's own 15-bit pseudo-random generator (0..32767), one sequence per thread; the same
// seed gives the same sequence.
void koRandomSeed(unsigned int seed);
int koRandom15();
// Uniform in [-x/2, x/2].
float RandomCentered(float x);
// Uniform in [0, x].
float RandomUpTo(float x);

// floor(log2 n) for n >= 1, 0 for n <= 1.
int IntLog2(int n);
