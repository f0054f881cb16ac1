// SPDX-License-Identifier: MIT
// Matrices, quaternions, geometric tests and the random helpers.
#include "geodata/koMatrix.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
// Does the arithmetic behind matrices and quaternions, the point, plane and sphere tests, and a
// small random generator. The float and double versions of each triangle test forward to one
// shared template. Orientation work is layered: SetOrientation multiplies two SetRotation results
// with PostMultiply, and FromDirection passes that matrix to FromRotation. SetInverse looks at
// where the source has non-zero entries and hands it to one of three inversions, two of which
// share Invert3x3. Angles are in radians throughout, and only the random helpers keep state
// between calls.
const float kPiF = 3.14159265358979323846f;

// Widening before the products matters for float points: a product of two floats is exact in
// double, so rounding can enter only at the subtraction. The sign tells the turn from u to v: (1,
// 0) and (0, 1) give +1, swapped they give -1.
template <class P>
double Cross2(const P& u, const P& v)
{
    return static_cast<double>(u.x) * v.y - static_cast<double>(u.y) * v.x;
}

// Either winding works, because only agreement between the signs counts. With a (0,0), b (4,0), c
// (0,4) and p (1,1) the tests give 8, 4 and 4, so p is inside. A NaN coordinate in p fails the
// span comparison and gives false.
template <class P>
bool InsideTriangleT(const P& p, const P& a, const P& b, const P& c)
{
    // The point is inside or on the border when the three edge tests do not disagree in sign.
    // Requiring all three pairs to agree (not only the pairs with the b-c edge) keeps a point on
    // the line through an edge, but beyond the edge, outside.
    double g = Cross2(c - b, p - b);
    double ga = Cross2(b - a, p - a);
    double gc = Cross2(a - c, p - c);
    // For the triangle (0,0), (4,0), (0,4), the point (5,-1) lies on the line through b and c: g
    // is 0, and only ga * gc = -4 * 20 shows that it is outside.
    if (g * ga < 0.0 || g * gc < 0.0 || ga * gc < 0.0)
        return false;
    // A point inside a triangle lies within its vertices' span. The sign tests alone cannot tell
    // for a degenerate triangle, where two or three of them vanish (or underflow) for points far
    // along its line: the span decides there, and it never excludes a point of a real triangle.
    auto lo = [](double u, double v, double w) { return std::fmin(u, std::fmin(v, w)); };
    auto hi = [](double u, double v, double w) { return std::fmax(u, std::fmax(v, w)); };
    // For the flat triangle (0,0), (1,0), (2,0) and p (5,0) all three cross products are 0; the x
    // span 0..2 is what rejects p.
    return lo(a.x, b.x, c.x) <= p.x && p.x <= hi(a.x, b.x, c.x) && lo(a.y, b.y, c.y) <= p.y &&
           p.y <= hi(a.y, b.y, c.y);
}

// Cofactor inverse of the upper 3x3 of a 4x4; false for a determinant below 1e-12 in magnitude.
bool Invert3x3(const double s[4][4], double inv[3][3])
{
    double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                 s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                 s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
    // The limit is absolute, so it depends on scale: a plain scaling by 1e-5 on each axis has
    // determinant 1e-15 and counts as singular.
    if (std::fabs(det) < 1e-12)
        return false;
    double r = 1.0 / det;
    // Each entry is the cofactor of the mirrored position (row and column exchanged) times 1/det;
    // the swapped order of the products already contains the cofactor's sign.
    inv[0][0] = (s[1][1] * s[2][2] - s[1][2] * s[2][1]) * r;
    inv[0][1] = (s[0][2] * s[2][1] - s[0][1] * s[2][2]) * r;
    inv[0][2] = (s[0][1] * s[1][2] - s[0][2] * s[1][1]) * r;
    inv[1][0] = (s[1][2] * s[2][0] - s[1][0] * s[2][2]) * r;
    inv[1][1] = (s[0][0] * s[2][2] - s[0][2] * s[2][0]) * r;
    inv[1][2] = (s[0][2] * s[1][0] - s[0][0] * s[1][2]) * r;
    inv[2][0] = (s[1][0] * s[2][1] - s[1][1] * s[2][0]) * r;
    inv[2][1] = (s[0][1] * s[2][0] - s[0][0] * s[2][1]) * r;
    inv[2][2] = (s[0][0] * s[1][1] - s[0][1] * s[1][0]) * r;
    return true;
}

// A thread that never seeds starts from 1 and so draws the same sequence as any other unseeded
// thread. Seeding one thread leaves the others as they were.
thread_local uint32_t tRandomState = 1;
// Solves p - c = wa * (a - c) + wb * (b - c) by taking dot products with both edges and applying
// Cramer's rule. With a (1,0), b (0,1), c (0,0) and p (0.25,0.25) the weights are 0.25, 0.25 and
// 0.5. A point outside the triangle is no failure; it gets at least one negative weight.
template <class P, class P3>
bool ComputeBarycentricT(const P& a, const P& b, const P& c, const P& p, P3& out)
{
    using T = decltype(P3::x);
    P e0 = a - c, e1 = b - c, q = p - c;
    T d00 = e0.Dot(e0), d11 = e1.Dot(e1), d01 = e0.Dot(e1);
    T det = d11 * d00 - d01 * d01;
    // det is the square of twice the triangle's area. Only an exact zero is refused, and out is
    // then left untouched.
    if (det == T(0))
        return false;
    T wa = (d11 * e0.Dot(q) - d01 * e1.Dot(q)) / det;
    T wb = (d00 * e1.Dot(q) - d01 * e0.Dot(q)) / det;
    // Taking the third weight as the remainder makes the three add up to one, apart from rounding.
    out = P3(wa, wb, T(1) - wa - wb);
    return true;
}
} // namespace

// ---- FMat3x3

void FMat3x3::SetIdentity()
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = (r == c) ? 1.0f : 0.0f;
}

void FMat3x3::SetColumn(int i, float a, float b, float c)
{
    m[0][i] = a;
    m[1][i] = b;
    m[2][i] = c;
}

// Rodrigues' formula. The axis is used as given, so a caller must normalise it first or the result
// is no rotation. For the z axis and a quarter turn, c = 0 and s = 1 give m[0][1] = -1 and m[1][0]
// = 1, which takes (1,0,0) to (0,1,0).
void FMat3x3::SetRotation(const FPoint3& axis, float angle)
{
    float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    float x = axis.x, y = axis.y, z = axis.z;
    m[0][0] = c + t * x * x;
    m[0][1] = t * x * y - s * z;
    m[0][2] = t * x * z + s * y;
    m[1][0] = t * x * y + s * z;
    m[1][1] = c + t * y * y;
    m[1][2] = t * y * z - s * x;
    m[2][0] = t * x * z - s * y;
    m[2][1] = t * y * z + s * x;
    m[2][2] = c + t * z * z;
}

void FMat3x3::Transform(const FPoint3& src, FPoint3& dst) const
{
    // The result is built in a local first, so src and dst may be the same point.
    FPoint3 r(m[0][0] * src.x + m[0][1] * src.y + m[0][2] * src.z,
              m[1][0] * src.x + m[1][1] * src.y + m[1][2] * src.z,
              m[2][0] * src.x + m[2][1] * src.y + m[2][2] * src.z);
    dst = r;
}

void FMat3x3::PostMultiply(const FMat3x3& other)
{
    // The old values of m are needed until the last entry is computed, hence the separate array;
    // other may even be this matrix.
    float r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[i][0] * other.m[0][j] + m[i][1] * other.m[1][j] + m[i][2] * other.m[2][j];
    std::memcpy(m, r, sizeof(m));
}

void FMat3x3::SetOrientation(const FPoint3& direction, bool pitch)
{
    SetIdentity();
    // Direction (0,0,-1) gives atan2(1, 0) - pi/2 = 0, so the forward axis needs no turn;
    // direction (1,0,0) gives -pi/2. The length of direction does not affect the heading.
    float heading = std::atan2(-direction.z, direction.x) - kPiF / 2.0f;
    FMat3x3 rot;
    rot.SetRotation(FPoint3(0.0f, 1.0f, 0.0f), heading);
    PostMultiply(rot);
    float p = 0.0f;
    // The division by the length lets direction have any length but zero. A positive y tips the
    // forward axis upwards.
    if (pitch)
        p = std::asin(direction.y / direction.Length());
    // Multiplied on the right, the pitch acts on a vector before the heading does, so it tilts
    // about the x axis before that axis is turned. Without pitch the angle is 0 and this step
    // multiplies by the identity.
    rot.SetRotation(FPoint3(1.0f, 0.0f, 0.0f), p);
    PostMultiply(rot);
}

// ---- FMat4x4

void FMat4x4::SetIdentity()
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = (r == c) ? 1.0f : 0.0f;
}

void FMat4x4::SetRotation(const FPoint3& axis, float angle)
{
    FMat3x3 rot;
    rot.SetRotation(axis, angle);
    SetRotationPart(rot);
}

void FMat4x4::SetRotationPart(const FMat3x3& rot)
{
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            m[r][c] = rot.m[r][c];
        m[r][3] = 0.0f;
    }
    m[3][0] = m[3][1] = m[3][2] = 0.0f;
    m[3][3] = 1.0f;
}

void FMat4x4::PreMultiply(const FMat4x4& other)
{
    // Since vectors stand on the right, the new matrix applies the old transform first and other
    // after it. The product needs the old m to the end, so it is gathered here.
    float r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = other.m[i][0] * m[0][j] + other.m[i][1] * m[1][j] + other.m[i][2] * m[2][j] +
                      other.m[i][3] * m[3][j];
    std::memcpy(m, r, sizeof(m));
}

// Replaces the last column and leaves the rotation alone. Call it after SetRotation or
// SetRotationPart, as both clear that column.
void FMat4x4::SetTranslation(float x, float y, float z)
{
    m[0][3] = x;
    m[1][3] = y;
    m[2][3] = z;
}

// With a bottom row of 0, 0, 0, 1 this equals pre-multiplying by a translation: t is measured in
// the output space and is not rotated by the upper 3x3.
void FMat4x4::AddTranslation(const FPoint3& t)
{
    m[0][3] += t.x;
    m[1][3] += t.y;
    m[2][3] += t.z;
}

FPoint3 FMat4x4::GetTranslation() const
{
    return FPoint3(m[0][3], m[1][3], m[2][3]);
}

void FMat4x4::TransformPoint(const FPoint3& src, FPoint3& dst) const
{
    // The bottom row is not read and nothing is divided by a fourth coordinate, so a projective
    // matrix gets only its affine part applied.
    FPoint3 r(m[0][0] * src.x + m[0][1] * src.y + m[0][2] * src.z + m[0][3],
              m[1][0] * src.x + m[1][1] * src.y + m[1][2] * src.z + m[1][3],
              m[2][0] * src.x + m[2][1] * src.y + m[2][2] * src.z + m[2][3]);
    dst = r;
}

void FMat4x4::TransformDirection(const FPoint3& src, FPoint3& dst) const
{
    // Leaving out the last column makes the result independent of translation. Any scale in the
    // matrix stays in the length of the result.
    FPoint3 r(m[0][0] * src.x + m[0][1] * src.y + m[0][2] * src.z,
              m[1][0] * src.x + m[1][1] * src.y + m[1][2] * src.z,
              m[2][0] * src.x + m[2][1] * src.y + m[2][2] * src.z);
    dst = r;
}

// ---- DMat3x3, DMat4x4

void DMat3x3::SetIdentity()
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = (r == c) ? 1.0 : 0.0;
}

void DMat3x3::Transform(const DPoint3& src, DPoint3& dst) const
{
    DPoint3 r(m[0][0] * src.x + m[0][1] * src.y + m[0][2] * src.z,
              m[1][0] * src.x + m[1][1] * src.y + m[1][2] * src.z,
              m[2][0] * src.x + m[2][1] * src.y + m[2][2] * src.z);
    dst = r;
}

void DMat3x3::SetFromMat4x4(const DMat4x4& mat)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = mat.m[r][c];
}

void DMat4x4::SetIdentity()
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = (r == c) ? 1.0 : 0.0;
}

bool DMat4x4::SetInverse(const DMat4x4& source)
{
    // This test comes first, so a matrix with neither a translation column nor a bottom row takes
    // this way too; its row terms are then simply zero.
    if (source.m[0][3] == 0.0 && source.m[1][3] == 0.0 && source.m[2][3] == 0.0)
        return InvertRowTranslation(source);
    // With both a translation column and a bottom row present, neither block formula below holds,
    // so the full elimination is needed.
    if (source.m[3][0] != 0.0 || source.m[3][1] != 0.0 || source.m[3][2] != 0.0)
        return InvertGeneral(source);
    return InvertColumnTranslation(source);
}

bool DMat4x4::InvertRowTranslation(const DMat4x4& source)
{
    double inv[3][3];
    if (!Invert3x3(source.m, inv) || source.m[3][3] == 0.0)
        return false;
    double e = 1.0 / source.m[3][3];
    // Gathered in a local because source may be this matrix and its bottom row is still read
    // below.
    double out[4][4];
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[r][c] = inv[r][c];
        out[r][3] = 0.0;
    }
    // For blocks A, 0 over t, w the inverse has -t * inverse(A) / w as its bottom row. With A the
    // identity, t = (5,0,0) and w = 1 the row becomes (-5,0,0).
    for (int c = 0; c < 3; ++c)
        out[3][c] = -e * (source.m[3][0] * inv[0][c] + source.m[3][1] * inv[1][c] +
                          source.m[3][2] * inv[2][c]);
    out[3][3] = e;
    std::memcpy(m, out, sizeof(m));
    return true;
}

bool DMat4x4::InvertColumnTranslation(const DMat4x4& source)
{
    double inv[3][3];
    if (!Invert3x3(source.m, inv) || source.m[3][3] == 0.0)
        return false;
    double e = 1.0 / source.m[3][3];
    double out[4][4];
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[r][c] = inv[r][c];
        // For blocks A, t over 0, w the last column of the inverse is -inverse(A) * t / w. With A
        // a scaling by 2, t = (6,0,0) and w = 1, it is (-3,0,0): x = 1 maps to 8, and 0.5 * 8 - 3
        // leads back to 1.
        out[r][3] = -e * (inv[r][0] * source.m[0][3] + inv[r][1] * source.m[1][3] +
                          inv[r][2] * source.m[2][3]);
    }
    out[3][0] = out[3][1] = out[3][2] = 0.0;
    out[3][3] = e;
    std::memcpy(m, out, sizeof(m));
    return true;
}

bool DMat4x4::InvertGeneral(const DMat4x4& source)
{
    // Gauss-Jordan elimination with full pivoting, on a copy so that a singular source leaves
    // this matrix as it was.
    double a[4][4];
    std::memcpy(a, source.m, sizeof(a));
    // ipiv marks the columns already used as pivots; indxr and indxc remember where each pivot was
    // found, so that the row exchanges can be undone at the end.
    int indxr[4], indxc[4], ipiv[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
    {
        double big = 0.0;
        int irow = -1, icol = -1;
        for (int j = 0; j < 4; ++j)
        {
            if (ipiv[j] == 1)
                continue;
            for (int k = 0; k < 4; ++k)
            {
                // The first free entry is taken whatever its size, so irow and icol are set even
                // when the remaining entries are all zero; the zero pivot is then refused below.
                if (ipiv[k] == 0 && (irow < 0 || std::fabs(a[j][k]) > big))
                {
                    big = std::fabs(a[j][k]);
                    irow = j;
                    icol = k;
                }
                else if (ipiv[k] > 1)
                    return false;
            }
        }
        if (icol < 0 || ++ipiv[icol] > 1)
            return false;
        // Brings the pivot onto the diagonal by exchanging rows only. The matching column exchange
        // is put off until the elimination is finished.
        if (irow != icol)
            for (int l = 0; l < 4; ++l)
                std::swap(a[irow][l], a[icol][l]);
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == 0.0)
            return false;
        double pivinv = 1.0 / a[icol][icol];
        // The inverse grows in the same array as the source shrinks: the 1 stored here becomes
        // pivinv in the scaling loop. Storing it before pivinv is taken would lose the pivot.
        a[icol][icol] = 1.0;
        for (int l = 0; l < 4; ++l)
            a[icol][l] *= pivinv;
        for (int ll = 0; ll < 4; ++ll)
        {
            if (ll == icol)
                continue;
            double dum = a[ll][icol];
            // Cleared after its value is saved, so that the subtraction leaves this column's part
            // of the inverse here.
            a[ll][icol] = 0.0;
            for (int l = 0; l < 4; ++l)
                a[ll][l] -= a[icol][l] * dum;
        }
    }
    // Undoes the exchanges as column swaps, last one first; going forwards would mix up the
    // columns when exchanges overlap.
    for (int l = 3; l >= 0; --l)
    {
        if (indxr[l] != indxc[l])
            for (int k = 0; k < 4; ++k)
                std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    }
    // Overflow or a NaN in the source shows up here, before m is touched.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(a[r][c]))
                return false;
    std::memcpy(m, a, sizeof(m));
    return true;
}

// ---- FQuaternion

void FQuaternion::FromRotation(const FMat3x3& mat)
{
    const float (*r)[3] = mat.m;
    float trace = r[0][0] + r[1][1] + r[2][2];
    // For a rotation matrix the trace is 4w² - 1, so a positive trace means w is above 0.5 and
    // dividing by it is well conditioned. The identity has trace 3: s = 2, w = 1 and x = y = z =
    // 0.
    if (trace > 0.0f)
    {
        float s = std::sqrt(trace + 1.0f);
        w = s / 2.0f;
        // s was 2w and becomes 1 / (4w), the factor that turns differences such as r[2][1] -
        // r[1][2] = 4wx into components.
        s = 0.5f / s;
        x = (r[2][1] - r[1][2]) * s;
        y = (r[0][2] - r[2][0]) * s;
        z = (r[1][0] - r[0][1]) * s;
        return;
    }
    // With w small, the largest diagonal entry picks the largest of x, y and z, which is then the
    // divisor.
    int i = 0;
    if (r[1][1] > r[0][0])
        i = 1;
    if (r[2][2] > r[i][i])
        i = 2;
    // j and k follow i cyclically (2 gives 0 and 1), which keeps the signs of the differences
    // below right for each choice of i.
    int j = (i + 1) % 3, k = (j + 1) % 3;
    float q[3];
    // The root is twice the chosen component. A half turn about x has the diagonal 1, -1, -1, so i
    // = 0, s = 2 and q[0] = 1.
    float s = std::sqrt(r[i][i] - (r[j][j] + r[k][k]) + 1.0f);
    q[i] = s / 2.0f;
    if (s != 0.0f)
        s = 0.5f / s;
    w = (r[k][j] - r[j][k]) * s;
    q[j] = (r[j][i] + r[i][j]) * s;
    q[k] = (r[k][i] + r[i][k]) * s;
    x = q[0];
    y = q[1];
    z = q[2];
}

void FQuaternion::FromDirection(const FPoint3& direction)
{
    FMat3x3 mat;
    mat.SetOrientation(direction, true);
    FromRotation(mat);
}

// Holds for a unit quaternion only, as nothing is normalised here. A quaternion and its negative
// give the same matrix.
FMat3x3 FQuaternion::ToMat3x3() const
{
    FMat3x3 r;
    r.m[0][0] = 1.0f - 2.0f * (y * y + z * z);
    r.m[0][1] = 2.0f * (x * y - w * z);
    r.m[0][2] = 2.0f * (x * z + w * y);
    r.m[1][0] = 2.0f * (x * y + w * z);
    r.m[1][1] = 1.0f - 2.0f * (x * x + z * z);
    r.m[1][2] = 2.0f * (y * z - w * x);
    r.m[2][0] = 2.0f * (x * z - w * y);
    r.m[2][1] = 2.0f * (y * z + w * x);
    r.m[2][2] = 1.0f - 2.0f * (x * x + y * y);
    return r;
}

void FQuaternion::Slerp(const FQuaternion& q1, const FQuaternion& q2in, float t)
{
    FQuaternion q2 = q2in;
    float c = q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w;
    // Negating all four components keeps the rotation but moves the end point to the nearer side,
    // so the path never exceeds a half turn.
    if (c < 0.0f)
    {
        c = -c;
        q2 = FQuaternion(-q2.x, -q2.y, -q2.z, -q2.w);
    }
    // Plain linear weights serve nearly equal rotations, where sin(a) would be a divisor close to
    // zero. The test below also keeps a c rounded to just above 1 away from acos, which would
    // return NaN.
    float k1 = 1.0f - t, k2 = t;
    if (1.0f - c > 1e-5f)
    {
        float a = std::acos(c);
        float sa = std::sin(a);
        // Halfway between quaternions with c = 0, a is pi/2 and both weights are sin(pi/4) =
        // 0.7071, which keeps the length at 1.
        k1 = std::sin((1.0f - t) * a) / sa;
        k2 = std::sin(t * a) / sa;
    }
    x = k1 * q1.x + k2 * q2.x;
    y = k1 * q1.y + k2 * q2.y;
    z = k1 * q1.z + k2 * q2.z;
    w = k1 * q1.w + k2 * q2.w;
}

// ---- geometric tests

bool InsideTriangle(const FPoint2& p, const FPoint2& a, const FPoint2& b, const FPoint2& c)
{
    return InsideTriangleT(p, a, b, c);
}

bool InsideTriangle(const DPoint2& p, const DPoint2& a, const DPoint2& b, const DPoint2& c)
{
    return InsideTriangleT(p, a, b, c);
}

bool ComputeBarycentric(const FPoint2& a, const FPoint2& b, const FPoint2& c, const FPoint2& p,
                        FPoint3& out)
{
    return ComputeBarycentricT(a, b, c, p, out);
}

bool ComputeBarycentric(const DPoint2& a, const DPoint2& b, const DPoint2& c, const DPoint2& p,
                        DPoint3& out)
{
    return ComputeBarycentricT(a, b, c, p, out);
}

bool IntersectThreePlanes(const float plane1[4], const float plane2[4], const float plane3[4],
                          FPoint3& out)
{
    FPoint3 p(plane1[0], plane1[1], plane1[2]);
    FPoint3 q(plane2[0], plane2[1], plane2[2]);
    FPoint3 r(plane3[0], plane3[1], plane3[2]);
    FPoint3 qr = q.CrossProduct(r), rp = r.CrossProduct(p), pq = p.CrossProduct(q);
    float det = p.Dot(qr);
    // The determinant scales with the lengths of the normals, so this limit means the same for
    // different planes only when their normals have similar lengths.
    if (std::fabs(det) < 1e-7f)
        return false;
    // Cramer's rule in vector form. The planes x = 1, y = 2, z = 3 have d values -1, -2, -3 and a
    // determinant of 1, which gives (1, 2, 3).
    out = (qr * -plane1[3] - rp * plane2[3] - pq * plane3[3]) / det;
    return true;
}

bool IntersectRaySphere(const FPoint3& origin, const FPoint3& direction, const FPoint3& centre,
                        float radius, int& count, FPoint3& hit1, FPoint3& hit2)
{
    const double ox = double(origin.x) - centre.x, oy = double(origin.y) - centre.y,
                 oz = double(origin.z) - centre.z;
    const double dx = direction.x, dy = direction.y, dz = direction.z;
    const double b = ox * dx + oy * dy + oz * dz;
    const double e = dx * dx + dy * dy + dz * dz;
    // The quadratic is e * t² + 2b * t + (distance² - radius²) = 0, so with the factor 2 left in,
    // disc is a quarter of the usual discriminant. For origin (0,0,-5), direction (0,0,1) and
    // radius 2 around zero: b = -5, e = 1, disc = 25 - 21 = 4, t = 3 and 7.
    const double disc = b * b - (ox * ox + oy * oy + oz * oz - double(radius) * radius) * e;
    auto at = [&](double t) {
        return FPoint3(origin.x + float(t) * direction.x, origin.y + float(t) * direction.y,
                       origin.z + float(t) * direction.z);
    };
    count = 0;
    // A direction of zero length defines no ray and would divide by zero below. On a miss count is
    // 0 and the hit points keep their old values.
    if (e == 0.0 || disc < 0.0)
        return false;
    if (disc == 0.0)
    {
        double t = -b / e;
        if (t >= 0.0)
        {
            count = 1;
            hit1 = at(t);
        }
        return count > 0;
    }
    double root = std::sqrt(disc);
    double t0 = (-b - root) / e, t1 = (root - b) / e;
    // e is positive, so t0 is the smaller one; if it is not behind the origin, t1 is not either.
    // When only t1 qualifies, hit2 is not written.
    if (t0 >= 0.0)
    {
        count = 2;
        hit1 = at(t0);
        hit2 = at(t1);
    }
    else if (t1 >= 0.0)
    {
        count = 1;
        hit1 = at(t1);
    }
    return count > 0;
}

// ---- random helpers and IntLog2

void koRandomSeed(unsigned int seed)
{
    tRandomState = seed;
}

// Unsigned arithmetic wraps at 2^32, which is the generator's modulus. From state 1 the next state
// is 1103527590 and the value returned is 16838.
int koRandom15()
{
    // Linear congruential generator; bits 16..30 of the state give 15 well-mixed bits.
    tRandomState = tRandomState * 1103515245u + 12345u;
    return static_cast<int>((tRandomState >> 16) & 0x7FFFu);
}

float RandomCentered(float x)
{
    // Dividing by 32767 and not 32768 lets the draw reach both ends of the range: 0 gives -x/2 and
    // 32767 gives x/2.
    const float r = 1.0f / 32767.0f;
    return (static_cast<float>(koRandom15()) * r - 0.5f) * x;
}

float RandomUpTo(float x)
{
    const float r = 1.0f / 32767.0f;
    return static_cast<float>(koRandom15()) * r * x;
}

int IntLog2(int n)
{
    int count = 0;
    // 10 goes to 5, 2 and 1 in three halvings, so the result is 3. Zero and negative values never
    // enter the loop.
    while (n > 1)
    {
        n >>= 1;
        ++count;
    }
    return count;
}
