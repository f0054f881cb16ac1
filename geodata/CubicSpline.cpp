// SPDX-License-Identifier: MIT
#include "geodata/CubicSpline.h"

#include <cmath>

// Works in two stages: AppendPoint collects points, then ComputeCoefficients solves for the second
// derivatives and stores one cubic per segment. Evaluate reads only those cubics, so points
// appended later do not change the curve until the next computation.
CubicSpline::~CubicSpline()
{
    Clear();
}

void CubicSpline::Clear()
{
    m_points.clear();
    m_a.clear();
    m_b.clear();
    m_c.clear();
    m_d.clear();
    m_count = 0;
    m_valid = false;
}

int CubicSpline::AppendPoint(const DPoint3& point)
{
    m_points.push_back(point);
    return static_cast<int>(m_points.size()) - 1;
}

bool CubicSpline::ComputeCoefficients()
{
    const int n = static_cast<int>(m_points.size());
    if (n == 0)
        return false;
    // Reset only after the empty check: a repeat call once the points were consumed returns false
    // and keeps the finished curve.
    m_valid = false;
    m_count = n;
    m_a.assign(n, DPoint3());
    m_b.assign(n, DPoint3());
    m_c.assign(n, DPoint3());
    m_d.assign(n, DPoint3());
    const std::vector<DPoint3>& p = m_points;
    if (n == 1)
    {
        m_a[0] = p[0];
        m_valid = true;
        return true;
    }
    if (n == 2)
    {
        m_a[0] = p[0];
        m_b[0] = p[1] - p[0];
        m_valid = true;
        return true;
    }

    std::vector<double> h(n - 1);
    for (int j = 0; j < n - 1; ++j)
    {
        h[j] = (p[j + 1] - p[j]).Length();
        if (h[j] == 0.0)
            return false;
    }

    // Second derivatives M_1..M_{n-2} of the tridiagonal system (natural ends M_0 = M_{n-1} = 0).
    std::vector<DPoint3> m(n), rhs(n - 2);
    std::vector<double> pivot(n - 2);
    for (int j = 0; j < n - 2; ++j)
        rhs[j] = ((p[j + 2] - p[j + 1]) / h[j + 1] - (p[j + 1] - p[j]) / h[j]) * 6.0;
    pivot[0] = 2.0 * (h[0] + h[1]);
    for (int j = 1; j < n - 2; ++j)
    {
        // Forward elimination; h[j] is the entry on both sides of the diagonal. The pivots stay
        // positive because the lengths are.
        const double factor = h[j] / pivot[j - 1];
        pivot[j] = 2.0 * (h[j] + h[j + 1]) - h[j] * factor;
        rhs[j] -= rhs[j - 1] * factor;
    }
    // Row j solves for m[j + 1]. With three points this line is the whole solution and the loop
    // below does not run.
    m[n - 2] = rhs[n - 3] / pivot[n - 3];
    for (int j = n - 4; j >= 0; --j)
        m[j + 1] = (rhs[j] - m[j + 2] * h[j + 1]) / pivot[j];

    const double sixth = 0.16666666666666666;
    for (int k = 0; k < n - 1; ++k)
    {
        const double hh = h[k] * h[k];
        m_a[k] = p[k];
        // The stored cubic runs over u in 0..1, not over length, so each derivative by u brings in
        // a factor h[k].
        m_b[k] = (p[k + 1] - p[k]) - (m[k + 1] + m[k] * 2.0) * (hh * sixth);
        m_c[k] = m[k] * (hh / 2.0);
        m_d[k] = (m[k + 1] - m[k]) * (hh * sixth);
    }
    m_points.clear();
    m_valid = true;
    return true;
}

bool CubicSpline::Evaluate(double t, DPoint3* position, DPoint3* first, DPoint3* second) const
{
    if (!m_valid || m_count < 1)
        return false;
    const int last = m_count >= 2 ? m_count - 2 : 0;
    double fk = std::floor(t);
    int k = 0;
    // Compared as doubles, so a huge t is never cast to int. With 5 points last is 3: t = 4 gives
    // segment 3 with u = 1, the final point.
    if (fk > 0.0)
        k = fk >= last ? last : static_cast<int>(fk);
    const double u = t - k;
    const DPoint3 &a = m_a[k], &b = m_b[k], &c = m_c[k], &d = m_d[k];
    if (position)
        *position = a + (b + (c + d * u) * u) * u;
    if (first)
        *first = b + (c * 2.0 + d * (3.0 * u)) * u;
    if (second)
        *second = c * 2.0 + d * (6.0 * u);
    return true;
}
