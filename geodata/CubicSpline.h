// SPDX-License-Identifier: MIT
#pragma once
// A natural cubic spline through 3-D points with chord-length spacing, kept per segment as a
// cubic polynomial in a local parameter 0..1. Evaluate takes one parameter t: its integer part
// picks the segment (segment k runs from point k to point k + 1), its fraction the place in it.
#include "geodata/MathTypes.h"

#include <vector>

class CubicSpline
{
public:
    CubicSpline() = default;
    virtual ~CubicSpline();
    CubicSpline(const CubicSpline&) = delete;
    CubicSpline& operator=(const CubicSpline&) = delete;

    // Empties the points and the coefficients.
    void Clear();
    // Returns the number of points before the append.
    int AppendPoint(const DPoint3& point);
    // Builds the coefficients from the appended points; with three or more points the point list
    // is consumed. False for no points or for two equal consecutive points (three or more).
    bool ComputeCoefficients();
    // The curve at t (before 0 and past the last point the end segments extrapolate), with the
    // first and second derivatives by t when asked for (null: not computed). False, nothing
    // written, until a computation has succeeded.
    bool Evaluate(double t, DPoint3* position, DPoint3* first = nullptr, DPoint3* second = nullptr) const;

    int GetCount() const { return m_count; }
    int NumPendingPoints() const { return static_cast<int>(m_points.size()); }

private:
    std::vector<DPoint3> m_points;
    int m_count = 0;
    bool m_valid = false; // the last computation succeeded
    std::vector<DPoint3> m_a, m_b, m_c, m_d;
};
