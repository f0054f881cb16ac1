/*
 * Maps horizontal earth coordinates to scene metres by subtracting an origin and multiplying by
 * one scale per axis, and maps them back by dividing and adding the origin. Configure sets origin
 * and scales together and has to come first, because both scales start at zero; PlaceOrigin can
 * then move the origin alone. North is negated on its way to local z, which points south. The
 * origin is subtracted in double before narrowing to float, so large earth coordinates keep their
 * detail near the origin.
 */
#include "geodata/LocalCoordConverter.h"

#include <cmath>

namespace
{
// Metres per degree of latitude used for every geographic terrain.
constexpr double kLatitudeDegreeLength = 111317.1015625;
constexpr double kPi = 3.14159265358979323846;
} // namespace

// The constexpr constructor makes both objects constant-initialised, so initialisers of other
// statics can already read them, as zeros.
LocalCoordConverter WorldConverter;
LocalCoordConverter BuildingConverter;

// Shrinks with the cosine of the latitude: about 111317 m at the equator, half of that at 60
// degrees.
double LongitudeDegreeLength(double latitude)
{
    return std::cos(latitude * kPi / 180.0) * 6378000.0 * 2.0 * kPi / 360.0;
}

double UnitLengthInMeters(int units)
{
    switch (units)
    {
    case 2: return 0.3048;
    case 3: return 0.3048006096012192;
    default: return 1.0;
    }
}

void LocalCoordConverter::Configure(int units, const DRect2& extents)
{
    m_units = units;
    m_originX = extents.left;
    m_originY = extents.bottom;
    if (units == 0)
    {
        // Extents from 40 to 50 degrees take the scale of 45 degrees, about 78713 m, for every row
        // of the terrain.
        m_scaleX = LongitudeDegreeLength((extents.top + extents.bottom) / 2.0);
        m_scaleY = kLatitudeDegreeLength;
    }
    else
    {
        m_scaleX = m_scaleY = UnitLengthInMeters(units);
    }
}

// Keeps the scales, so for degrees the longitude scale still belongs to the centre latitude given
// to Configure.
void LocalCoordConverter::PlaceOrigin(const DPoint2& origin)
{
    m_originX = origin.x;
    m_originY = origin.y;
}

void LocalCoordConverter::EarthToLocal(const DPoint3& earth, FPoint3& local) const
{
    local.x = static_cast<float>((earth.x - m_originX) * m_scaleX);
    local.y = static_cast<float>(earth.z);
    local.z = static_cast<float>(-((earth.y - m_originY) * m_scaleY));
}

void LocalCoordConverter::LocalToEarth(const FPoint3& local, DPoint3& earth) const
{
    earth.x = ToEarthUnits(static_cast<double>(local.x), m_scaleX) + m_originX;
    earth.y = -ToEarthUnits(static_cast<double>(local.z), m_scaleY) + m_originY;
    earth.z = local.y;
}

void LocalCoordConverter::EarthXYToGround(double x, double y, float& localX, float& localZ) const
{
    localX = static_cast<float>((x - m_originX) * m_scaleX);
    localZ = static_cast<float>(-((y - m_originY) * m_scaleY));
}

void LocalCoordConverter::EarthToGround(const DPoint2& earth, float& localX, float& localZ) const
{
    EarthXYToGround(earth.x, earth.y, localX, localZ);
}

void LocalCoordConverter::GroundToEarth(float localX, float localZ, DPoint2& earth) const
{
    earth.x = ToEarthUnits(static_cast<double>(localX), m_scaleX) + m_originX;
    earth.y = -ToEarthUnits(static_cast<double>(localZ), m_scaleY) + m_originY;
}

void LocalCoordConverter::GroundOffsetToEarth(float localX, float localZ, DPoint2& earth) const
{
    earth.x = ToEarthUnits(static_cast<double>(localX), m_scaleX);
    earth.y = -ToEarthUnits(static_cast<double>(localZ), m_scaleY);
}

void LocalCoordConverter::GroundOffsetToEarth(const FPoint2& offset, DPoint2& earth) const
{
    GroundOffsetToEarth(offset.x, offset.y, earth);
}

void LocalCoordConverter::EarthOffsetToGround(const DPoint2& earth, float& localX, float& localZ) const
{
    localX = static_cast<float>(earth.x * m_scaleX);
    localZ = static_cast<float>(-(earth.y * m_scaleY));
}
