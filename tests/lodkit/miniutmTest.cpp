// UTM and datum conversion: the module's own cases, and agreement with OGR/PROJ on WGS 84.
#include "lodkit/miniutm.h"

#include "KitTestSupport.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>

namespace
{
// Checks a UTM and datum library against its own rules and against OGR/PROJ. Geographic values
// pass through the library in arc-seconds and grid values in metres, while OGR works in degrees,
// so the comparisons scale by 3600. The library keeps a current datum, ellipsoid and zone for the
// calling thread. Some calls name zone and datum themselves, others work from what was selected
// before, and several cases switch that state on purpose to see whether it leaks into a result.
struct LL
{
    double lat, lon;
};

LL ToLL(double e, double n, int zone, int datum)
{
    LL r{};
    miniutm::utm_to_ll(e, n, zone, datum, &r.lat, &r.lon);
    return r;
}

struct OgrTransform
{
    OGRSpatialReference geo, utm;
    std::unique_ptr<OGRCoordinateTransformation> toUtm, toGeo;

    explicit OgrTransform(int zone)
    {
        geo.importFromEPSG(4326);
        // Keeps x as longitude and y as latitude. EPSG 4326 otherwise puts latitude first, and the
        // Transform calls below would read their inputs swapped.
        geo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // Positive zones are northern, negative ones southern: 32 gives EPSG 32632, and -33 gives
        // 32700 + 33 = 32733.
        utm.importFromEPSG(zone > 0 ? 32600 + zone : 32700 - zone);
        utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        toUtm.reset(OGRCreateCoordinateTransformation(&geo, &utm));
        toGeo.reset(OGRCreateCoordinateTransformation(&utm, &geo));
    }
};
} // namespace

TEST(miniutm, CodesOutsideTheTablesMeanWgs84)
{
    miniutm::select_datum(99);
    EXPECT_EQ(miniutm::current_datum(), 3);
    const LL a = ToLL(600000, 5000000, 32, 99);
    const LL b = ToLL(600000, 5000000, 32, 3);
    EXPECT_EQ(a.lat, b.lat);
    EXPECT_EQ(a.lon, b.lon);

    // Ellipsoid 0 is ellipsoid 3; 17 and 19 are the same ellipsoid.
    double e0 = 0, n0 = 0, e3 = 0, n3 = 0, e17 = 0, n17 = 0, e19 = 0, n19 = 0;
    // geographic_to_utm takes neither ellipsoid nor zone, so both must be selected first. The
    // point at 10 degrees east lies one degree east of zone 32's central meridian.
    auto project = [](int code, double* e, double* n) {
        miniutm::set_ellipsoid(code, 0, 0, 0);
        miniutm::select_utm_zone(32);
        miniutm::geographic_to_utm(48 * 3600.0, 10 * 3600.0, e, n);
    };
    project(0, &e0, &n0);
    project(3, &e3, &n3);
    project(17, &e17, &n17);
    project(19, &e19, &n19);
    EXPECT_EQ(e0, e3);
    EXPECT_EQ(n0, n3);
    EXPECT_EQ(e17, e19);
    EXPECT_EQ(n17, n19);
    EXPECT_NE(e3, e17);
    EXPECT_EQ(miniutm::current_datum(), 0); // set_ellipsoid leaves no datum current
}

TEST(miniutm, EdgeCasesOfTheGrid)
{
    // The central meridian of zone 32 on the equator.
    LL p = ToLL(500000, 0, 32, 3);
    EXPECT_NEAR(p.lat, 0.0, 1e-6);
    EXPECT_NEAR(p.lon, 32400.0, 1e-6);

    // A southern zone counts northings from 10000000 at the equator.
    p = ToLL(500000, 10000000, -33, 3);
    EXPECT_NEAR(p.lat, 0.0, 1e-6);
    EXPECT_NEAR(p.lon, 15 * 3600.0, 1e-6);

    // Zone 1 (central meridian -177): +179 degrees lies 4 degrees west of it.
    double e = 0, n = 0;
    miniutm::ll_to_utm(10 * 3600.0, 179 * 3600.0, 1, 3, &e, &n);
    EXPECT_LT(e, 500000.0);
    double e2 = 0, n2 = 0;
    // -181 and +179 degrees are the same meridian, so the eastings match only if the difference
    // from -177 is wrapped to -4 degrees.
    miniutm::ll_to_utm(10 * 3600.0, -181 * 3600.0, 1, 3, &e2, &n2);
    EXPECT_NEAR(e, e2, 1e-6);

    // Zone 0 and zones beyond +-60 are fatal reports; the thread goes on.
    EXPECT_TRUE(RaisesFatal("miniutm", [] { miniutm::select_utm_zone(0); }));
    EXPECT_TRUE(RaisesFatal("miniutm", [] { miniutm::select_utm_zone(61); }));
    EXPECT_TRUE(RaisesFatal("miniutm", [] { miniutm::select_utm_zone(-61); }));
}

TEST(miniutm, DatumShiftsAndCurrentState)
{
    // Datums 1 and 9 share an ellipsoid but not the shift; 3 and 4 differ only in b.
    const LL d1 = ToLL(400000, 4500000, 15, 1);
    const LL d9 = ToLL(400000, 4500000, 15, 9);
    const LL d3 = ToLL(400000, 4500000, 15, 3);
    const LL d4 = ToLL(400000, 4500000, 15, 4);
    EXPECT_GT(std::hypot(d1.lat - d9.lat, d1.lon - d9.lon), 1.0); // over 30 m
    EXPECT_LT(std::hypot(d3.lat - d4.lat, d3.lon - d4.lon), 1e-4);

    // Alternating datums in one zone give what isolated calls give.
    std::thread([&] {
        // A new thread begins with no datum or zone, so its first call cannot lean on anything the
        // calls above left behind.
        const LL i1 = ToLL(400000, 4500000, 15, 1);
        EXPECT_EQ(i1.lat, d1.lat);
        EXPECT_EQ(i1.lon, d1.lon);
        const LL i9 = ToLL(400000, 4500000, 15, 9);
        EXPECT_EQ(i9.lat, d9.lat);
        EXPECT_EQ(i9.lon, d9.lon);
    }).join();
    // The zone stays the same while the datum changes, so a setup remembered by zone alone would
    // give the wrong shift here.
    for (int k = 0; k < 3; ++k)
    {
        const LL a = ToLL(400000, 4500000, 15, 1);
        const LL b = ToLL(400000, 4500000, 15, 9);
        EXPECT_EQ(a.lat, d1.lat);
        EXPECT_EQ(b.lon, d9.lon);
    }

    // An explicit ellipsoid clears the datum, so selecting that datum again is not skipped.
    miniutm::select_datum(6);
    // If datum 6 still counted as current, the next ToLL would compute with the axes set here.
    // Selecting datum 3 before the second call forces a full reselection, which gives the value to
    // compare with.
    miniutm::set_ellipsoid_flattening(6378137.0, 298.257223563);
    EXPECT_EQ(miniutm::current_datum(), 0);
    const LL again = ToLL(400000, 4500000, 15, 6);
    miniutm::select_datum(3);
    const LL fresh = ToLL(400000, 4500000, 15, 6);
    EXPECT_EQ(again.lat, fresh.lat);
    EXPECT_EQ(again.lon, fresh.lon);
}

TEST(miniutm, StateBelongsToTheCallingThread)
{
    miniutm::select_datum(11);
    miniutm::select_utm_zone(30);
    std::thread([] {
        // Zero means nothing is selected yet; the outer thread's 11 and 30 must not show here.
        EXPECT_EQ(miniutm::current_datum(), 0);
        EXPECT_EQ(miniutm::current_zone(), 0);
        miniutm::select_datum(1);
        miniutm::select_utm_zone(-5);
    }).join();
    EXPECT_EQ(miniutm::current_datum(), 11);
    EXPECT_EQ(miniutm::current_zone(), 30);
}

TEST(miniutm, AgreesWithOgrOnWgs84InSixZones)
{
    const int zones[] = {1, 17, 32, -33, -45, 60};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dLon(-3.0, 3.0);
    // The sign is folded to suit the zone below: northern points cover 0 to 84 degrees, southern
    // ones about -84.01 to -0.01, clear of the equator.
    std::uniform_real_distribution<double> dLat(-80.0, 84.0);
    double worstDouble = 0, worstBack = 0, worstFloat = 0;
    for (int zone : zones)
    {
        OgrTransform ogr(zone);
        ASSERT_TRUE(ogr.toUtm && ogr.toGeo);
        const double central = 6.0 * std::abs(zone) - 183.0;
        // Integer division gives 1666 points per zone, 9996 in all.
        for (int i = 0; i < 10000 / 6; ++i)
        {
            double lat = dLat(rng);
            if (zone < 0)
                lat = -std::fabs(lat) - 0.01;
            else
                lat = std::fabs(lat);
            double lon = central + dLon(rng);
            double x = lon, y = lat;
            ASSERT_TRUE(ogr.toUtm->Transform(1, &x, &y));

            double e = 0, n = 0;
            miniutm::ll_to_utm(lat * 3600.0, lon * 3600.0, zone, 3, &e, &n);
            worstDouble = std::max(worstDouble, std::hypot(e - x, n - y));

            // Back from OGR's grid position.
            const LL back = ToLL(x, y, zone, 3);
            double gx = x, gy = y;
            ASSERT_TRUE(ogr.toGeo->Transform(1, &gx, &gy));
            // Both geographic answers go through the same projection again, so that their
            // difference comes out in metres. e and n can be reused because the forward error is
            // already recorded.
            double ee = 0, nn = 0;
            miniutm::ll_to_utm(back.lat, back.lon, zone, 3, &ee, &nn);
            miniutm::ll_to_utm(gy * 3600.0, gx * 3600.0, zone, 3, &e, &n);
            worstBack = std::max(worstBack, std::hypot(ee - e, nn - n));

            // The float wrappers stay within float rounding of the double results.
            float fe = 0, fn = 0;
            miniutm::ll_to_utm(static_cast<float>(lat * 3600.0), static_cast<float>(lon * 3600.0),
                               zone, 3, &fe, &fn);
            // The double call gets inputs already rounded to float. At 84 degrees, 302400
            // arc-seconds, neighbouring floats are 1/32 apart, nearly a metre on the ground, which
            // would swamp the output rounding measured here.
            double de = 0, dn = 0;
            miniutm::ll_to_utm(static_cast<double>(static_cast<float>(lat * 3600.0)),
                               static_cast<double>(static_cast<float>(lon * 3600.0)), zone, 3, &de,
                               &dn);
            // A relative error, with a divisor of at least 1 so that northings near zero do not
            // inflate it.
            worstFloat = std::max(worstFloat, std::fabs(fn - dn) / std::max(1.0, std::fabs(dn)));
        }
    }
    EXPECT_LT(worstDouble, 0.001) << "metres";
    EXPECT_LT(worstBack, 0.001) << "metres";
    EXPECT_LT(worstFloat, 1.0e-7);
}

TEST(miniutm, MolodenskyAgreesWithProjsThreeParameterShift)
{
    struct Case
    {
        int datum;
        const char* proj;
    };
    const Case cases[] = {
        {1, "+proj=longlat +a=6378206.4 +b=6356583.8 +towgs84=-8,160,176 +no_defs"},
        {6, "+proj=longlat +a=6378388 +rf=297 +towgs84=-87,-98,-121 +no_defs"},
        {11, "+proj=longlat +a=6377563.396 +rf=299.3249646 +towgs84=375,-111,431 +no_defs"},
    };
    OGRSpatialReference wgs;
    wgs.importFromEPSG(4326);
    wgs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    for (const Case& c : cases)
    {
        OGRSpatialReference src;
        ASSERT_EQ(src.importFromProj4(c.proj), OGRERR_NONE);
        src.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&src, &wgs));
        ASSERT_TRUE(t);
        for (double lat : {-40.0, 0.0, 35.0, 52.0, 70.0})
            for (double lon : {-100.0, -3.0, 10.0, 120.0})
            {
                double x = lon, y = lat;
                ASSERT_TRUE(t->Transform(1, &x, &y));
                double mLat = lat * 3600.0, mLon = lon * 3600.0;
                miniutm::change_datum(c.datum, 3, &mLat, &mLon);
                // Degrees become metres at 111320 per degree; the east part shrinks with the
                // cosine of latitude, to half at 60 degrees.
                const double north = (mLat / 3600.0 - y) * 111320.0;
                const double east = (mLon / 3600.0 - x) * 111320.0 * std::cos(y * M_PI / 180.0);
                EXPECT_LT(std::hypot(north, east), 0.15)
                    << "datum " << c.datum << " at " << lat << ", " << lon;
            }
    }
}

TEST(miniutm, EcefRoundTripAndCellSizes)
{
    double x = 0, y = 0, z = 0;
    miniutm::geodetic_to_ecef(0, 0, 0, &x, &y, &z);
    EXPECT_NEAR(x, 6378137.0, 1e-6);
    EXPECT_NEAR(y, 0.0, 1e-6);
    EXPECT_NEAR(z, 0.0, 1e-6);
    for (double lat : {-60.0, 12.5, 47.0, 89.0})
    {
        miniutm::geodetic_to_ecef(lat * 3600, 33 * 3600, 250, &x, &y, &z);
        double la = 0, lo = 0, h = 0;
        miniutm::ecef_to_geodetic(x, y, z, &la, &lo, &h);
        EXPECT_NEAR(la, lat * 3600, 1e-4);
        EXPECT_NEAR(lo, 33 * 3600, 1e-4);
        EXPECT_NEAR(h, 250, 1e-3);
    }
    // At a pole the height is finite.
    miniutm::geodetic_to_ecef(324000, 0, 100, &x, &y, &z);
    double la = 0, lo = 0, h = 0;
    // Exact zeros put the point on the axis, where a height formula that divides by the cosine of
    // latitude breaks down. Longitude has no meaning there and is not checked.
    miniutm::ecef_to_geodetic(0, 0, z, &la, &lo, &h);
    EXPECT_NEAR(la, 324000, 1e-6);
    EXPECT_NEAR(h, 100, 1e-3);

    // sizes[0] is the east-west size and sizes[1] the north-south one, so at 60 degrees only the
    // first is halved.
    float sizes[2] = {-1, -1};
    ASSERT_TRUE(miniutm::arcsec_cell_size(0, sizes));
    EXPECT_NEAR(sizes[1], 30.887, 1e-3);
    EXPECT_NEAR(sizes[0], sizes[1], 1e-4);
    ASSERT_TRUE(miniutm::arcsec_cell_size(60 * 3600, sizes));
    EXPECT_NEAR(sizes[0], sizes[1] * 0.5, 1e-4);
    sizes[0] = sizes[1] = -1;
    // This is one arc-second past the pole at 324000. NaN fails ordinary range comparisons, so it
    // has to be caught as well, and a refused call leaves the output alone.
    EXPECT_FALSE(miniutm::arcsec_cell_size(324001, sizes));
    EXPECT_FALSE(miniutm::arcsec_cell_size(NAN, sizes));
    EXPECT_EQ(sizes[0], -1);
}
