// SPDX-License-Identifier: MIT
#pragma once
// The sun's place in the sky for a date, a time and a place on earth, by the published solar
// position algorithm in full: Julian days, the earth's heliocentric position from the periodic
// terms, nutation, aberration, sidereal time, the geocentric and topocentric sun, refraction, the
// incidence angle on a surface, and sunrise, transit and sunset. The sky dome reads the elevation
// (90 minus the incidence angle), the azimuth from north, the geocentric right ascension and
// declination and the apparent sidereal time.
//
// Where this differs from the current form of the standard: the seconds are whole; the refraction
// correction is applied at every elevation, also below the horizon; the azimuth westward from
// south is the raw atan2 result (-180..180] and the azimuth from north is that plus 180, in
// (0, 360]; the observer hour angle is not reduced to 0..360.

// Value of the rise, transit and set times on a day the sun does not rise or set.
constexpr double SolarNoRiseSet = -99999.0;

struct SolarPosition
{
    // Inputs.
    int year = 2000;  // four digits
    int month = 1;    // 1-12
    int day = 1;      // 1-31
    int hour = 0;     // local time
    int minute = 0;
    int second = 0;   // whole seconds
    float deltaT = 67.0f;        // terrestrial minus universal time, seconds
    float timeZone = 0.0f;       // hours, negative west of Greenwich
    float longitude = 0.0f;      // degrees, negative west of Greenwich
    float latitude = 0.0f;       // degrees, negative south of the equator
    float elevation = 0.0f;      // observer height, metres
    float pressure = 800.0f;     // annual mean local pressure, millibars
    float temperature = 18.0f;   // annual mean local temperature, degrees Celsius
    float slope = 0.0f;          // surface slope from the horizontal, degrees
    float azimuthRotation = 0.0f;        // surface azimuth rotation, degrees
    float atmosphericRefraction = 0.5667f; // refraction at sunrise and sunset, degrees

    // Results, degrees unless stated.
    double julianDay = 0;
    double julianCentury = 0;
    double julianEphemerisDay = 0;
    double julianEphemerisCentury = 0;
    double julianEphemerisMillennium = 0;
    double earthLongitude = 0;   // heliocentric
    double earthLatitude = 0;    // heliocentric
    double earthRadius = 0;      // radius vector, astronomical units
    double geocentricLongitude = 0;
    double geocentricLatitude = 0;
    double moonElongation = 0;   // mean elongation of the moon from the sun (X0)
    double sunAnomaly = 0;       // mean anomaly of the sun (X1)
    double moonAnomaly = 0;      // mean anomaly of the moon (X2)
    double moonLatitudeArgument = 0; // moon's argument of latitude (X3)
    double moonAscendingNode = 0;    // longitude of the moon's ascending node (X4)
    double nutationLongitude = 0;    // delta psi
    double nutationObliquity = 0;    // delta epsilon
    double meanObliquity = 0;        // arc seconds
    double trueObliquity = 0;
    double aberration = 0;
    double apparentSunLongitude = 0;
    double meanSiderealTime = 0;     // at Greenwich
    double apparentSiderealTime = 0; // at Greenwich
    double rightAscension = 0;       // geocentric
    double declination = 0;          // geocentric
    double hourAngle = 0;            // observer local hour angle
    double horizontalParallax = 0;   // equatorial
    double parallaxRightAscension = 0;
    double topocentricDeclination = 0;
    double topocentricRightAscension = 0;
    double topocentricHourAngle = 0;
    double elevationNoRefraction = 0;
    double refractionCorrection = 0;
    double topocentricElevation = 0;
    double zenith = 0;
    double azimuthFromSouth = 0;     // westward from south, -180..180
    double azimuth = 0;              // eastward from north, (0, 360]
    double incidence = 0;            // on the surface
    double incidenceComplement = 0;  // 90 minus the incidence angle
    double equationOfTime = 0;       // minutes
    double sunTransit = 0;           // local fractional hours
    double sunrise = 0;              // local fractional hours or SolarNoRiseSet
    double sunset = 0;               // local fractional hours or SolarNoRiseSet
};

// Fills the inputs (delta T 67 s, pressure 800 mbar, temperature 18 C, slope 0, azimuth rotation
// 0, refraction 0.5667) and runs the algorithm; the caller reads the record.
void ComputeSolarPosition(SolarPosition& s, float longitude, float latitude, int year, int month,
                          int day, int hour, int minute, int second, float timeZone,
                          float elevation);

// Every step on the filled record, the incidence angle and the rise, transit and set times
// included.
void RunSolarPositionAlgorithm(SolarPosition& s);

// The refraction correction (degrees) at the elevation without refraction e0 (degrees), for a
// pressure in millibars and a temperature in degrees Celsius, at any elevation. In the narrow
// band near e0 = -5.11 where the formula swings through infinities, and wherever it would exceed
// one degree, it gives 0.
double SolarRefractionCorrection(double pressure, double temperature, double elevation);
