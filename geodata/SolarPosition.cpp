// SPDX-License-Identifier: MIT
// The solar position algorithm, step by step in the order of the standard; the periodic terms
// come from the compiled-in tables of SolarPositionTerms.
#include "geodata/SolarPosition.h"

#include "geodata/SolarPositionTerms.h"

#include <cmath>

namespace {

// Fills a SolarPosition record with the sun's place in the sky and the times of rise, transit and
// set. ComputeSolarPosition writes the inputs and calls RunSolarPositionAlgorithm, which takes the
// Julian day first and then lets GeocentricSun store the geocentric results that the hour angle,
// parallax, refraction and incidence steps read back from the record. The order of the steps
// therefore matters. RiseTransitSet comes last and runs GeocentricSun on a copy for three
// neighbouring days, writing only the three times back. Angles in the record are degrees, except
// the mean obliquity, and are turned to radians at each trigonometric call.
constexpr double Pi = 3.14159265358979323846;
constexpr double SunRadius = 0.26667; // degrees

double Rad(double degrees) { return degrees * (Pi / 180.0); }
double Deg(double radians) { return radians * (180.0 / Pi); }

// Keeps the fraction of a full turn, so -30 becomes 330 and 725 becomes 5. A tiny negative angle
// can round up to 360 itself.
double LimitDegrees(double degrees)
{
    double limited = 360.0 * (degrees / 360.0 - std::floor(degrees / 360.0));
    return limited < 0.0 ? limited + 360.0 : limited;
}

// std::fmod keeps the sign of its input and stays within one turn, so a single shift is enough:
// 350 gives -10 and -190 gives 170, while 180 and -180 stay as they are.
double LimitDegrees180(double degrees)
{
    double limited = std::fmod(degrees, 360.0);
    if (limited < -180.0)
        limited += 360.0;
    else if (limited > 180.0)
        limited -= 360.0;
    return limited;
}

// The floor makes negative values wrap upwards: 1.25 and -0.75 both give 0.25.
double LimitZeroToOne(double value) { return value - std::floor(value); }

// The equation of time comes from two angles that each wrap at 360 degrees, and 360 degrees are
// 1440 minutes. With a mean longitude of 1 and a right ascension of 359 the difference gives
// -1432, which becomes 8.
double LimitMinutes(double minutes)
{
    if (minutes < -20.0)
        return minutes + 1440.0;
    if (minutes > 20.0)
        return minutes - 1440.0;
    return minutes;
}

double JulianDay(int year, int month, int day, int hour, int minute, int second, double timeZone)
{
    // The time zone is taken off here, so the day may fall below or above the calendar day: 02:00
    // at zone +5 is the day minus 0.125. No calendar carry is needed because the day is simply
    // added below.
    double dayDecimal = day + (hour - timeZone + (minute + second / 60.0) / 60.0) / 24.0;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year. Both formulas below depend on this shift.
    if (month < 3)
    {
        month += 12;
        year--;
    }
    double jd = std::floor(365.25 * (year + 4716.0)) + std::floor(30.6001 * (month + 1)) +
                dayDecimal - 1524.5;
    // Later days get the Gregorian century correction; earlier ones stay in the Julian calendar.
    if (jd > 2299160.0)
    {
        double a = std::trunc(year / 100.0);
        jd += 2.0 - a + std::trunc(a / 4.0);
    }
    return jd;
}

// Sum over the series of (sum of a cos(b + c t)) t^i, divided by 10^8 (radians or AU).
double EarthValue(const SolarEarthSeries* series, int seriesCount, double millennium)
{
    double value = 0.0;
    // Carries t to the power i from one series to the next, so it must be multiplied after the
    // series has been added.
    double power = 1.0;
    for (int i = 0; i < seriesCount; ++i)
    {
        double sum = 0.0;
        for (int k = 0; k < series[i].count; ++k)
        {
            const SolarEarthTerm& t = series[i].terms[k];
            sum += t.a * std::cos(t.b + t.c * millennium);
        }
        value += sum * power;
        power *= millennium;
    }
    return value / 1.0e8;
}

// Horner's scheme with the constant first: a + b x + c x^2 + d x^3.
double ThirdOrder(double a, double b, double c, double d, double x)
{
    return ((d * x + c) * x + b) * x + a;
}

// From the Julian day and delta T: the Julian centuries and millennium, the earth's position,
// nutation, obliquity, aberration, sidereal time and the geocentric right ascension and
// declination.
void GeocentricSun(SolarPosition& s)
{
    // Two time scales run side by side: this century counts universal time and serves the sidereal
    // time, while the ephemeris values add delta T and serve the orbit and nutation. A delta T of
    // 67 s shifts the day by about 0.000775.
    s.julianCentury = (s.julianDay - 2451545.0) / 36525.0;
    s.julianEphemerisDay = s.julianDay + s.deltaT / 86400.0;
    s.julianEphemerisCentury = (s.julianEphemerisDay - 2451545.0) / 36525.0;
    s.julianEphemerisMillennium = s.julianEphemerisCentury / 10.0;
    const double jme = s.julianEphemerisMillennium;
    const double jce = s.julianEphemerisCentury;

    s.earthLongitude = LimitDegrees(Deg(EarthValue(SolarLongitudeSeries, 6, jme)));
    s.earthLatitude = Deg(EarthValue(SolarLatitudeSeries, 2, jme));
    s.earthRadius = EarthValue(SolarRadiusSeries, 5, jme);

    // The sun seen from the earth lies opposite the earth seen from the sun, so longitude 200
    // becomes 20 and the latitude changes sign.
    s.geocentricLongitude = LimitDegrees(s.earthLongitude + 180.0);
    s.geocentricLatitude = -s.earthLatitude;

    s.moonElongation = ThirdOrder(297.85036, 445267.111480, -0.0019142, 1.0 / 189474.0, jce);
    s.sunAnomaly = ThirdOrder(357.52772, 35999.050340, -0.0001603, -1.0 / 300000.0, jce);
    s.moonAnomaly = ThirdOrder(134.96298, 477198.867398, 0.0086972, 1.0 / 56250.0, jce);
    s.moonLatitudeArgument = ThirdOrder(93.27191, 483202.017538, -0.0036825, 1.0 / 327270.0, jce);
    s.moonAscendingNode = ThirdOrder(125.04452, -1934.136261, 0.0020708, 1.0 / 450000.0, jce);

    // The order must match the columns of SolarNutationTerm::y, since the multipliers are applied
    // by index.
    const double x[5] = {s.moonElongation, s.sunAnomaly, s.moonAnomaly, s.moonLatitudeArgument,
                         s.moonAscendingNode};
    double sumPsi = 0.0;
    double sumEpsilon = 0.0;
    for (const SolarNutationTerm& t : SolarNutationTerms)
    {
        double argument = 0.0;
        for (int j = 0; j < 5; ++j)
            argument += x[j] * t.y[j];
        argument = Rad(argument);
        sumPsi += (t.psiA + t.psiB * jce) * std::sin(argument);
        sumEpsilon += (t.epsC + t.epsD * jce) * std::cos(argument);
    }
    // The rows are in 0.0001 arc seconds, so 3600 x 10000 turns the sums into degrees.
    s.nutationLongitude = sumPsi / 36000000.0;
    s.nutationObliquity = sumEpsilon / 36000000.0;

    // The obliquity polynomial runs in units of ten millennia and gives arc seconds; they become
    // degrees only in the true obliquity.
    const double u = jme / 10.0;
    s.meanObliquity =
        84381.448 +
        u * (-4680.93 +
             u * (-1.55 +
                  u * (1999.25 +
                       u * (-51.38 +
                            u * (-249.67 +
                                 u * (-39.05 + u * (7.12 + u * (27.87 + u * (5.79 + u * 2.45)))))))));
    s.trueObliquity = s.meanObliquity / 3600.0 + s.nutationObliquity;

    s.aberration = -20.4898 / (3600.0 * s.earthRadius);
    s.apparentSunLongitude = s.geocentricLongitude + s.nutationLongitude + s.aberration;

    const double jc = s.julianCentury;
    s.meanSiderealTime = LimitDegrees(280.46061837 +
                                      360.98564736629 * (s.julianDay - 2451545.0) +
                                      jc * jc * (0.000387933 - jc / 38710000.0));
    s.apparentSiderealTime =
        s.meanSiderealTime + s.nutationLongitude * std::cos(Rad(s.trueObliquity));

    const double lambda = Rad(s.apparentSunLongitude);
    const double epsilon = Rad(s.trueObliquity);
    const double beta = Rad(s.geocentricLatitude);
    // atan2 keeps the quadrant that a plain arctangent would lose; the reduction then moves its
    // -180..180 result to 0..360.
    s.rightAscension = LimitDegrees(
        Deg(std::atan2(std::sin(lambda) * std::cos(epsilon) - std::tan(beta) * std::sin(epsilon),
                       std::cos(lambda))));
    s.declination = Deg(std::asin(std::sin(beta) * std::cos(epsilon) +
                                  std::cos(beta) * std::sin(epsilon) * std::sin(lambda)));
}

// Interpolates a value of the day (values of the day before, the day, the day after) at the
// day fraction n.
double InterpolateDay(const double values[3], double n)
{
    double a = values[1] - values[0];
    double b = values[2] - values[1];
    // A step above 2 degrees means that the right ascension wrapped at 360. From 359.5 to 0.4 the
    // difference is -359.1, and its fraction above the floor is 0.9, the true step.
    if (std::fabs(a) > 2.0)
        a = LimitZeroToOne(a);
    if (std::fabs(b) > 2.0)
        b = LimitZeroToOne(b);
    // A parabola through the three days: n = 0 gives the middle value, n = 1 the day after and n =
    // -1 the day before.
    return values[1] + n * (a + b + (b - a) * n) / 2.0;
}

// Gives the time of day without a date: fraction 0.75 at zone +8 is 1.083, which wraps to 2 hours.
double DayFractionToLocalHours(double fraction, double timeZone)
{
    return 24.0 * LimitZeroToOne(fraction + timeZone / 24.0);
}

// Sunrise, sun transit and sunset of the day of the record (local time).
void RiseTransitSet(SolarPosition& s)
{
    // A copy, because GeocentricSun overwrites the results that belong to the record's own moment.
    SolarPosition day = s;
    // The three days are evaluated with no delta T; the record's own value enters below through n.
    day.deltaT = 0.0f;
    day.julianDay = JulianDay(s.year, s.month, s.day, 0, 0, 0, 0.0);
    GeocentricSun(day);
    // Taken before the loop, which moves the copy on to other days.
    const double nu = day.apparentSiderealTime;

    double alpha[3], delta[3];
    const double jd0 = day.julianDay;
    for (int i = 0; i < 3; ++i)
    {
        day.julianDay = jd0 + (i - 1);
        GeocentricSun(day);
        alpha[i] = day.rightAscension;
        delta[i] = day.declination;
    }

    const double latitude = Rad(s.latitude);
    // With the default refraction this is -0.83337 degrees: the sun's upper edge touches the
    // horizon while its centre is still below it.
    const double h0Prime = -(SunRadius + s.atmosphericRefraction);
    const double transit0 = (alpha[1] - s.longitude - nu) / 360.0;
    const double cosH0 = (std::sin(Rad(h0Prime)) - std::sin(latitude) * std::sin(Rad(delta[1]))) /
                         (std::cos(latitude) * std::cos(Rad(delta[1])));
    // Written as a negation so that a NaN also ends here. Above 1 the sun stays below the horizon
    // all day, below -1 it stays above; the transit is marked as well.
    if (!(std::fabs(cosH0) <= 1.0))
    {
        s.sunTransit = s.sunrise = s.sunset = SolarNoRiseSet;
        return;
    }
    const double h0 = Deg(std::acos(cosH0));

    // 0 transit, 1 rise, 2 set
    double m[3] = {LimitZeroToOne(transit0), LimitZeroToOne(transit0 - h0 / 360.0),
                   LimitZeroToOne(transit0 + h0 / 360.0)};
    double hourAngle[3], altitude[3], declination[3];
    for (int i = 0; i < 3; ++i)
    {
        const double siderealTime = nu + 360.985647 * m[i];
        const double n = m[i] + s.deltaT / 86400.0;
        const double alphaPrime = InterpolateDay(alpha, n);
        declination[i] = InterpolateDay(delta, n);
        // The hour angle is used as a small correction, so 359 must read as -1 or the time would
        // move by almost a day.
        hourAngle[i] = LimitDegrees180(siderealTime + s.longitude - alphaPrime);
        altitude[i] = Deg(std::asin(std::sin(latitude) * std::sin(Rad(declination[i])) +
                                    std::cos(latitude) * std::cos(Rad(declination[i])) *
                                        std::cos(Rad(hourAngle[i]))));
    }

    s.sunTransit = DayFractionToLocalHours(m[0] - hourAngle[0] / 360.0, s.timeZone);
    double riseSet[2];
    for (int i = 1; i <= 2; ++i)
    {
        // One correction step: the altitude error divided by the rate at which the altitude
        // changes. The sine is negative at rise, so a sun already too high there moves the time
        // earlier, and at set later.
        riseSet[i - 1] = m[i] + (altitude[i] - h0Prime) /
                                    (360.0 * std::cos(Rad(declination[i])) * std::cos(latitude) *
                                     std::sin(Rad(hourAngle[i])));
    }
    s.sunrise = DayFractionToLocalHours(riseSet[0], s.timeZone);
    s.sunset = DayFractionToLocalHours(riseSet[1], s.timeZone);
}

} // namespace

// The first two factors are 1 at 1010 millibars and 10 degrees, and the 60 turns arc minutes into
// degrees. At elevation 0 the result is then about 0.48, and with 800 millibars and 18 degrees
// about 0.37.
double SolarRefractionCorrection(double pressure, double temperature, double elevation)
{
    double correction = (pressure / 1010.0) * (283.0 / (273.0 + temperature)) * 1.02 /
                        (60.0 * std::tan(Rad(elevation + 10.3 / (elevation + 5.11))));
    // Near an elevation of -5.11 degrees the formula swings through every value; no refraction
    // comes near a degree.
    if (!std::isfinite(correction) || std::fabs(correction) > 1.0)
        return 0.0;
    return correction;
}

void RunSolarPositionAlgorithm(SolarPosition& s)
{
    s.julianDay = JulianDay(s.year, s.month, s.day, s.hour, s.minute, s.second, s.timeZone);
    GeocentricSun(s);

    s.hourAngle = s.apparentSiderealTime + s.longitude - s.rightAscension;

    s.horizontalParallax = 8.794 / (3600.0 * s.earthRadius);
    const double latitude = Rad(s.latitude);
    const double xi = Rad(s.horizontalParallax);
    const double delta = Rad(s.declination);
    const double h = Rad(s.hourAngle);
    // Parallax treats the earth as flattened: x and y are the observer's distances from the axis
    // and from the equator plane, in equatorial radii, with the height in metres scaled to match.
    const double u = std::atan(0.99664719 * std::tan(latitude));
    const double x = std::cos(u) + s.elevation * std::cos(latitude) / 6378140.0;
    const double y = 0.99664719 * std::sin(u) + s.elevation * std::sin(latitude) / 6378140.0;
    const double denominator = std::cos(delta) - x * std::sin(xi) * std::cos(h);
    const double deltaAlpha = std::atan2(-x * std::sin(xi) * std::sin(h), denominator);
    s.parallaxRightAscension = Deg(deltaAlpha);
    s.topocentricDeclination =
        Deg(std::atan2((std::sin(delta) - y * std::sin(xi)) * std::cos(deltaAlpha), denominator));
    s.topocentricRightAscension = s.rightAscension + s.parallaxRightAscension;
    // Must use the same parallax as the right ascension, with the opposite sign, so that the two
    // still add up to the local sidereal time.
    s.topocentricHourAngle = s.hourAngle - s.parallaxRightAscension;

    const double deltaPrime = Rad(s.topocentricDeclination);
    const double hPrime = Rad(s.topocentricHourAngle);
    s.elevationNoRefraction =
        Deg(std::asin(std::sin(latitude) * std::sin(deltaPrime) +
                      std::cos(latitude) * std::cos(deltaPrime) * std::cos(hPrime)));
    s.refractionCorrection =
        SolarRefractionCorrection(s.pressure, s.temperature, s.elevationNoRefraction);
    s.topocentricElevation = s.elevationNoRefraction + s.refractionCorrection;
    s.zenith = 90.0 - s.topocentricElevation;

    s.azimuthFromSouth = Deg(std::atan2(std::sin(hPrime), std::cos(hPrime) * std::sin(latitude) -
                                                              std::tan(deltaPrime) * std::cos(latitude)));
    s.azimuth = s.azimuthFromSouth + 180.0;

    const double zenith = Rad(s.zenith);
    const double slope = Rad(s.slope);
    // With slope 0 the second product vanishes and the incidence equals the zenith angle, so its
    // complement is the refracted elevation.
    s.incidence = Deg(std::acos(std::cos(zenith) * std::cos(slope) +
                                std::sin(slope) * std::sin(zenith) *
                                    std::cos(Rad(s.azimuthFromSouth - s.azimuthRotation))));
    s.incidenceComplement = 90.0 - s.incidence;

    const double jme = s.julianEphemerisMillennium;
    const double sunMeanLongitude = LimitDegrees(
        280.4664567 +
        jme * (360007.6982779 +
               jme * (0.03032028 + jme * (1.0 / 49931.0 + jme * (-1.0 / 15300.0 + jme * (-1.0 / 2000000.0))))));
    // One degree of the earth's turning is 4 minutes of time.
    s.equationOfTime = LimitMinutes(4.0 * (sunMeanLongitude - 0.0057183 - s.rightAscension +
                                           s.nutationLongitude * std::cos(Rad(s.trueObliquity))));

    RiseTransitSet(s);
}

// Overwrites every input of the record, so delta T, pressure or slope set beforehand are lost. For
// other values fill the record and call RunSolarPositionAlgorithm.
void ComputeSolarPosition(SolarPosition& s, float longitude, float latitude, int year, int month,
                          int day, int hour, int minute, int second, float timeZone,
                          float elevation)
{
    s.year = year;
    s.month = month;
    s.day = day;
    s.hour = hour;
    s.minute = minute;
    s.second = second;
    s.deltaT = 67.0f;
    s.timeZone = timeZone;
    s.longitude = longitude;
    s.latitude = latitude;
    s.elevation = elevation;
    s.pressure = 800.0f;
    s.temperature = 18.0f;
    s.slope = 0.0f;
    s.azimuthRotation = 0.0f;
    s.atmosphericRefraction = 0.5667f;
    RunSolarPositionAlgorithm(s);
}
