// SPDX-License-Identifier: MIT
#include "geodata/SolarPosition.h"
#include "geodata/SolarPositionTerms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The worked example of the published standard: 17 October 2003, 12:30:30 at UTC-7 in Golden,
// Colorado.
SolarPosition WorkedExample()
{
    SolarPosition s;
    s.year = 2003;
    s.month = 10;
    s.day = 17;
    s.hour = 12;
    s.minute = 30;
    s.second = 30;
    // Hours from UTC, negative to the west, so 12:30:30 local is 19:30:30 UTC. Julian days begin
    // at noon, and 7.508333 h / 24 gives the .312847 that the test expects after the day number.
    s.timeZone = -7.0f;
    s.deltaT = 67.0f;
    s.longitude = -105.1786f;
    s.latitude = 39.742476f;
    s.elevation = 1830.14f;
    s.pressure = 820.0f;
    s.temperature = 11.0f;
    s.slope = 30.0f;
    s.azimuthRotation = -10.0f;
    s.atmosphericRefraction = 0.5667f;
    // Must come after the assignments: the algorithm takes its inputs from s and leaves its
    // results in the same object.
    RunSolarPositionAlgorithm(s);
    return s;
}

TEST(SolarPosition, WorkedExampleOfTheStandard)
{
    const SolarPosition s = WorkedExample();
    // The single-precision latitude and longitude move the results by a few 1e-6 degrees.
    struct Case
    {
        const char* name;
        double value, expected, tolerance;
    };
    // Some rows follow from others: geocentric longitude is the earth longitude plus 180, and
    // geocentric latitude is the earth latitude with its sign turned. Rise and set are fractional
    // hours, so 06:12:43 is 6.211944 and the tolerance of 1/3600 allows one second.
    const Case cases[] = {
        {"zenith", s.zenith, 50.11162, 1e-5},
        {"azimuth", s.azimuth, 194.34024, 1e-5},
        {"julian day", s.julianDay, 2452930.312847, 1e-6},
        {"earth longitude", s.earthLongitude, 24.0182616917, 1e-6},
        {"earth latitude", s.earthLatitude, -0.0001011219, 1e-9},
        {"earth radius", s.earthRadius, 0.9965422974, 1e-9},
        {"geocentric longitude", s.geocentricLongitude, 204.0182616917, 1e-6},
        {"geocentric latitude", s.geocentricLatitude, 0.0001011219, 1e-9},
        {"nutation in longitude", s.nutationLongitude, -0.00399840, 1e-8},
        {"nutation in obliquity", s.nutationObliquity, 0.00166657, 1e-8},
        {"true obliquity", s.trueObliquity, 23.440465, 1e-6},
        {"apparent sun longitude", s.apparentSunLongitude, 204.0085519281, 1e-6},
        {"right ascension", s.rightAscension, 202.22741, 1e-5},
        {"declination", s.declination, -9.31434, 1e-5},
        {"hour angle", s.hourAngle, 11.105902, 1e-5},
        {"incidence", s.incidence, 25.18700, 1e-5},
        {"90 - incidence", s.incidenceComplement, 90.0 - 25.18700, 1e-5},
        {"azimuth from south", s.azimuthFromSouth, 194.34024 - 180.0, 1e-5},
        {"equation of time", s.equationOfTime, 14.641503, 1e-4},
        {"sunrise 06:12:43", s.sunrise, 6.0 + 12.0 / 60 + 43.0 / 3600, 1.0 / 3600},
        {"sunset 17:20:19", s.sunset, 17.0 + 20.0 / 60 + 19.0 / 3600, 1.0 / 3600},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.value, c.expected, c.tolerance);
    }
    // Zenith and refracted elevation come from one run and are complements, 50.11162 against
    // 39.88838, so this tolerance only has to cover double rounding.
    EXPECT_NEAR(s.zenith, 90.0 - s.topocentricElevation, 1e-12);
    EXPECT_GT(s.sunTransit, s.sunrise);
    EXPECT_LT(s.sunTransit, s.sunset);
}

TEST(SolarPosition, ComputeUsesTheFixedInputs)
{
    SolarPosition s;
    // Pressure and slope start with values that the call has to replace, so leftovers from an
    // earlier use of the object would show up below.
    s.pressure = 1.0f;
    s.slope = 45.0f;
    ComputeSolarPosition(s, -105.1786f, 39.742476f, 2003, 10, 17, 12, 30, 30, -7.0f, 1830.14f);
    // Exact comparison works because these inputs are stored, not calculated. The f suffix on
    // 0.5667f matters, since the double 0.5667 is a different number.
    EXPECT_EQ(s.deltaT, 67.0f);
    EXPECT_EQ(s.pressure, 800.0f);
    EXPECT_EQ(s.temperature, 18.0f);
    EXPECT_EQ(s.slope, 0.0f);
    EXPECT_EQ(s.azimuthRotation, 0.0f);
    EXPECT_EQ(s.atmosphericRefraction, 0.5667f);
    EXPECT_EQ(s.year, 2003);
    EXPECT_EQ(s.second, 30);
    // With slope 0 the complement of the incidence is the refracted elevation.
    EXPECT_NEAR(s.incidenceComplement, s.topocentricElevation, 1e-9);
    // Same sun as the worked example but other air: the refraction is what differs.
    const SolarPosition w = WorkedExample();
    // The worked example has pressure 820 and temperature 11 against 800 and 18 here. Air enters
    // only with the refraction, so the elevation before it and the azimuth have to agree.
    EXPECT_NEAR(s.elevationNoRefraction, w.elevationNoRefraction, 1e-12);
    EXPECT_NE(s.refractionCorrection, w.refractionCorrection);
    EXPECT_NEAR(s.azimuth, w.azimuth, 1e-12);
}

TEST(SolarPosition, PolarDayAndNightHaveNoRiseOrSet)
{
    struct Case
    {
        const char* name;
        float latitude;
        int month;
        bool sunUp;
    };
    const Case cases[] = {
        {"midnight sun", 80.0f, 6, true},
        {"polar night", 80.0f, 12, false},
        {"southern midnight sun", -80.0f, 12, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SolarPosition s;
        // Midnight at UTC+1 on longitude 15 is close to solar midnight, the sun's lowest point. At
        // 80 north it then stands near 80 + 23.4 - 90 = 13.4 degrees in June and near -33.4 in
        // December, so the sign tested below is far from doubtful.
        ComputeSolarPosition(s, 15.0f, c.latitude, 2010, c.month, 21, 0, 0, 0, 1.0f, 0.0f);
        // The marker is assigned, not calculated, so it can be compared exactly. It stands in all
        // three times, the transit included, and a caller has to test for it before using them as
        // hours.
        EXPECT_EQ(s.sunrise, SolarNoRiseSet);
        EXPECT_EQ(s.sunset, SolarNoRiseSet);
        EXPECT_EQ(s.sunTransit, SolarNoRiseSet);
        // The position is still computed.
        EXPECT_TRUE(std::isfinite(s.zenith));
        EXPECT_EQ(s.topocentricElevation > 0.0, c.sunUp);
    }
}

TEST(SolarPosition, AzimuthsStayInTheirRangesOverADay)
{
    // Southern latitude: at noon the sun stands due north, where the azimuth from north can come
    // out as 360 instead of 0.
    double smallestNoonDistanceToNorth = 360.0;
    // Steps of 7 minutes give 206 positions, from 00:00 to 23:55.
    for (int minute = 0; minute < 24 * 60; minute += 7)
    {
        SolarPosition s;
        ComputeSolarPosition(s, 0.0f, -35.0f, 2004, 3, 21, minute / 60, minute % 60, 0, 0.0f, 0.0f);
        SCOPED_TRACE(minute);
        // The range is open at 0 and closed at 360: due north has to come out as 360, and an exact
        // 0 fails here.
        EXPECT_GT(s.azimuth, 0.0);
        EXPECT_LE(s.azimuth, 360.0);
        EXPECT_GE(s.azimuthFromSouth, -180.0);
        EXPECT_LE(s.azimuthFromSouth, 180.0);
        EXPECT_NEAR(s.azimuth, s.azimuthFromSouth + 180.0, 1e-12);
        // Taking the smaller of azimuth and 360 - azimuth makes 358 and 2 both count as 2 degrees
        // from north. The window holds the transit, which at longitude 0 and UTC falls close to
        // 12:00.
        if (minute > 11 * 60 && minute < 13 * 60)
            smallestNoonDistanceToNorth =
                std::min(smallestNoonDistanceToNorth, std::min(s.azimuth, 360.0 - s.azimuth));
    }
    // Some sample lies within 3.5 minutes of the transit, which is 0.875 degrees of hour angle.
    // With the sun about 35 degrees from the zenith the azimuth moves about 1.74 times as fast, so
    // the nearest sample is some 1.5 degrees off north.
    EXPECT_LT(smallestNoonDistanceToNorth, 3.0);
}

TEST(SolarPosition, RefractionIsAppliedBelowTheHorizonButNeverBlowsUp)
{
    // At the horizon about half a degree; still applied below it.
    EXPECT_NEAR(SolarRefractionCorrection(1010.0, 10.0, 0.0), 0.4827, 1e-3);
    EXPECT_GT(SolarRefractionCorrection(800.0, 18.0, -2.0), 0.5);
    EXPECT_LT(SolarRefractionCorrection(800.0, 18.0, -20.0), 0.0);
    // Around -5.11 the formula divides by zero or by a tangent near zero.
    EXPECT_EQ(SolarRefractionCorrection(800.0, 18.0, -5.11), 0.0);
    double worst = 0.0;
    // The coarse sweep covers -6 to -4 degrees in steps of 0.001. Scaling an integer counter keeps
    // rounding errors from adding up.
    for (int i = -6000; i <= -4000; ++i)
        worst = std::max(worst, std::fabs(SolarRefractionCorrection(800.0, 18.0, i * 1e-3)));
    // The fine sweep covers 0.00005 degrees on either side of -5.11 in steps of 1e-9 and hits
    // -5.11 itself at i = 50000.
    for (int i = 0; i <= 100000; ++i)
    {
        double v = SolarRefractionCorrection(800.0, 18.0, -5.11 + (i - 50000) * 1e-9);
        // Checked before the maximum is taken, because std::max(worst, NaN) returns worst and
        // would hide a NaN.
        ASSERT_TRUE(std::isfinite(v));
        worst = std::max(worst, std::fabs(v));
    }
    EXPECT_LE(worst, 1.0);
}

// The compiled-in tables are generated from data/solar-position-terms.txt: they must agree.
TEST(SolarPosition, CompiledTermsMatchTheTermFile)
{
    // KO_SOURCE_DIR has to be a string from the build; it makes the test independent of the
    // working directory.
    std::ifstream file(std::string(KO_SOURCE_DIR) + "/data/solar-position-terms.txt");
    ASSERT_TRUE(file.good());
    struct Named
    {
        const char* name;
        const SolarEarthSeries& series;
    };
    const Named named[] = {
        {"L0", SolarLongitudeSeries[0]}, {"L1", SolarLongitudeSeries[1]},
        {"L2", SolarLongitudeSeries[2]}, {"L3", SolarLongitudeSeries[3]},
        {"L4", SolarLongitudeSeries[4]}, {"L5", SolarLongitudeSeries[5]},
        {"B0", SolarLatitudeSeries[0]},  {"B1", SolarLatitudeSeries[1]},
        {"R0", SolarRadiusSeries[0]},    {"R1", SolarRadiusSeries[1]},
        {"R2", SolarRadiusSeries[2]},    {"R3", SolarRadiusSeries[3]},
        {"R4", SolarRadiusSeries[4]},
    };
    std::string line;
    int seriesSeen = 0;
    bool nutationSeen = false;
    // The file is a run of blocks. A header, "series NAME COUNT" or "nutation COUNT", is followed
    // by exactly COUNT rows, which the inner loops take from the same stream.
    while (std::getline(file, line))
    {
        // Blank lines and # lines are skipped between blocks only. Inside a block each line is
        // taken as a row.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string kind, name;
        int count = 0;
        words >> kind;
        if (kind == "series")
        {
            words >> name >> count;
            const SolarEarthSeries* series = nullptr;
            for (const Named& n : named)
                if (name == n.name)
                    series = &n.series;
            ASSERT_NE(series, nullptr) << name;
            // Stops the test on a different count, so that the loop cannot index past the compiled
            // terms.
            ASSERT_EQ(series->count, count) << name;
            for (int i = 0; i < count; ++i)
            {
                ASSERT_TRUE(std::getline(file, line));
                std::istringstream row(line);
                double a, b, c;
                row >> a >> b >> c;
                // No tolerance: a changed last digit in either table is a difference.
                EXPECT_EQ(series->terms[i].a, a) << name << " row " << i;
                EXPECT_EQ(series->terms[i].b, b) << name << " row " << i;
                EXPECT_EQ(series->terms[i].c, c) << name << " row " << i;
            }
            ++seriesSeen;
        }
        else
        {
            ASSERT_EQ(kind, "nutation");
            words >> count;
            ASSERT_EQ(count, SolarNutationTermCount);
            for (int i = 0; i < count; ++i)
            {
                ASSERT_TRUE(std::getline(file, line));
                std::istringstream row(line);
                const SolarNutationTerm& t = SolarNutationTerms[i];
                for (int j = 0; j < 5; ++j)
                {
                    int y;
                    row >> y;
                    EXPECT_EQ(t.y[j], y) << "nutation row " << i;
                }
                double a, b, c, d;
                row >> a >> b >> c >> d;
                EXPECT_EQ(t.psiA, a);
                EXPECT_EQ(t.psiB, b);
                EXPECT_EQ(t.epsC, c);
                EXPECT_EQ(t.epsD, d);
            }
            nutationSeen = true;
        }
    }
    // Six longitude, two latitude and five radius series make 13. Without this count and the flag
    // below, a file that lacks a block would pass.
    EXPECT_EQ(seriesSeen, 13);
    EXPECT_TRUE(nutationSeen);
}

} // namespace
