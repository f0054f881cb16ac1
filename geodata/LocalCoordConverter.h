#pragma once
// Conversion between earth coordinates of a terrain's coordinate system (degrees, metres or feet,
// doubles) and local scene coordinates (metres, floats; x east, y up, z south). The map is an
// origin and one scale per horizontal axis; heights pass through unchanged. For geographic
// coordinates it is an equirectangular map around the terrain's centre latitude.
#include "geodata/MathTypes.h"

// Metres per degree of longitude at a latitude (degrees) on a sphere of radius 6378000 m.
double LongitudeDegreeLength(double latitude);

// Length in metres of a horizontal unit code: 2 international feet, 3 US survey feet,
// anything else (degrees, metres) 1.0.
double UnitLengthInMeters(int units);

class LocalCoordConverter
{
public:
    // Origin and scales 0.0, units 0 (degrees): nothing is converted until Configure.
    constexpr LocalCoordConverter() = default;

    // Sets the units (0 degrees, 1 metres, 2 international feet, 3 US survey feet) and puts the
    // origin at the extents' left and bottom. Degrees get a longitude scale fixed at the
    // extents' centre latitude and the constant latitude scale; other units one scale of
    // UnitLengthInMeters for both axes.
    void Configure(int units, const DRect2& extents);
    void PlaceOrigin(const DPoint2& origin);

    int GetUnits() const { return m_units; }
    DPoint2 GetOrigin() const { return DPoint2(m_originX, m_originY); }
    double GetScaleX() const { return m_scaleX; }
    double GetScaleY() const { return m_scaleY; }

    // Earth (X, Y, height) to local (x, height, z).
    void EarthToLocal(const DPoint3& earth, FPoint3& local) const;
    // Local (x, height, z) to earth (X, Y, height). Along an axis whose scale is 0 (a converter
    // never configured) the earth coordinate is the origin's, never an infinity.
    void LocalToEarth(const FPoint3& local, DPoint3& earth) const;

    // Horizontal position only: earth (X, Y) to local x and z, and back.
    void EarthXYToGround(double x, double y, float& localX, float& localZ) const;
    void EarthToGround(const DPoint2& earth, float& localX, float& localZ) const;
    void GroundToEarth(float localX, float localZ, DPoint2& earth) const;

    // Vectors (no origin): a local x/z offset in earth units and an earth offset in local units.
    void GroundOffsetToEarth(float localX, float localZ, DPoint2& earth) const;
    void GroundOffsetToEarth(const FPoint2& offset, DPoint2& earth) const;
    void EarthOffsetToGround(const DPoint2& earth, float& localX, float& localZ) const;

private:
    // A local length in earth units; 0 along an axis that has no scale.
    static double ToEarthUnits(double length, double scale) { return scale != 0.0 ? length / scale : 0.0; }

    int m_units = 0;
    double m_originX = 0.0;
    double m_originY = 0.0;
    double m_scaleX = 0.0; // metres per earth unit along x
    double m_scaleY = 0.0; // metres per earth unit along y
};

// The converter of the current terrain; zero until a terrain becomes current.
extern LocalCoordConverter WorldConverter;
// The converter of building and structure geometry.
extern LocalCoordConverter BuildingConverter;
