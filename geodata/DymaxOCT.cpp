/*
 * Runs a batch of points through the wrapped transformation in place, then replaces each resulting
 * longitude and latitude by its point in the net. Per-point flags carry failures of the first
 * stage into the second, which skips those points and zeroes them. The object deletes the wrapped
 * transformation, so a clone is built around a clone of it.
 */
#include "geodata/DymaxOCT.h"

#include <vector>

DymaxOCT::DymaxOCT(OGRCoordinateTransformation* wrapped, bool towardsPlane)
    : m_wrapped(wrapped), m_towardsPlane(towardsPlane)
{
    m_model.Initialize();
}

DymaxOCT::~DymaxOCT()
{
    delete m_wrapped;
}

OGRSpatialReference* DymaxOCT::GetSourceCS()
{
    return m_wrapped ? m_wrapped->GetSourceCS() : nullptr;
}

OGRSpatialReference* DymaxOCT::GetTargetCS()
{
    return m_wrapped ? m_wrapped->GetTargetCS() : nullptr;
}

int DymaxOCT::Transform(int count, double* x, double* y, double* z, double* t, int* success)
{
    if (count <= 0)
        return FALSE;
    std::vector<int> ok(static_cast<size_t>(count), TRUE);
    // First into longitude and latitude; a point the wrapped transformation cannot take is
    // left out of the net.
    if (m_wrapped && !m_wrapped->Transform(count, x, y, z, t, ok.data()))
        ok.assign(ok.size(), FALSE);
    int converted = 0;
    for (int i = 0; i < count; ++i)
    {
        // GeoToPlane takes longitude and latitude by value, so it can write its result into the
        // same x[i] and y[i] it was given.
        if (ok[i] && m_model.GeoToPlane(x[i], y[i], x[i], y[i]))
        {
            ++converted;
        }
        else
        {
            ok[i] = FALSE;
            x[i] = 0.0;
            y[i] = 0.0;
        }
        if (success)
            success[i] = ok[i];
    }
    if (success)
        return converted > 0 ? TRUE : FALSE;
    return converted == count ? TRUE : FALSE;
}

int DymaxOCT::TransformEx(int count, double* x, double* y, double* z, int* success)
{
    return Transform(count, x, y, z, nullptr, success);
}

OGRCoordinateTransformation* DymaxOCT::Clone() const
{
    return new DymaxOCT(m_wrapped ? m_wrapped->Clone() : nullptr, m_towardsPlane);
}

OGRCoordinateTransformation* DymaxOCT::GetInverse() const
{
    return nullptr;
}
