// UTM and datum conversion of the terrain kit.
#include "lodkit/miniutm.h"

#include "lodkit/minierror.h"

#include <cmath>

namespace
{
// The module name of fatal reports.
constexpr const char* kSource = "miniutm";

// Each public conversion takes and returns arc-seconds, so angles are multiplied by this on entry
// and by kRadToArcsec on exit. A latitude of 324000 becomes pi/2.
constexpr double kArcsecToRad = 4.84813681109536e-6;
constexpr double kRadToArcsec = 206264.80624709636;
constexpr double kPi = 3.14159265358979323846;
constexpr double kScale = 0.9996;          // UTM scale factor on the central meridian
// This radius also stands in row 11 of kEllipsoids and row 5 of kDatums, and it is the starting
// state of each thread.
constexpr double kSphereRadius = 6370997.0;

// WGS 84 constants of the cartesian conversions.
constexpr double kWgsA = 6378137.0;
constexpr double kWgsB = 6356752.314245;
// kWgsE2 is 1 - b*b/(a*a) and kWgsEp2 is e2/(1 - e2) for the two axes above, so the four constants
// must change together.
constexpr double kWgsE2 = 0.006694379990197554;
constexpr double kWgsEp2 = 0.0067394967423335395;

// One ellipsoid: semi-major axis and either the semi-minor axis (b > 0) or an inverse
// flattening (b <= 0, inverse flattening in `inv_f`; 0 means a sphere).
struct Ellipsoid
{
    double a;
    double b;
    double inv_f;
};

// Gives the semi-minor axis whichever way the row states its shape. {6378135.0, 0, 298.26} yields
// 6378135 * (1 - 1/298.26), about 6356750.52; a row with both fields 0 yields b = a, a sphere.
double MinorAxis(const Ellipsoid& e)
{
    if (e.b > 0.0)
        return e.b;
    return e.inv_f > 0.0 ? e.a * (1.0 - 1.0 / e.inv_f) : e.a;
}

// Codes are 1-based positions in this table, so rows must not be moved or removed. Row 3 has to
// stay WGS 84, because set_ellipsoid falls back to it.
const Ellipsoid kEllipsoids[25] = {
    {6378206.4, 6356583.8, 0},       {6378135.0, 0, 298.26},
    {6378137.0, 6356752.314245, 0},  {6378137.0, 6356752.31414, 0},
    {6378249.145, 0, 293.465},       {6378165.0, 6356783.287, 0},
    {6378145.0, 6356759.769356, 0},  {6378388.0, 0, 297.0},
    {6378157.5, 6356772.2, 0},       {6378140.0, 0, 298.257},
    {kSphereRadius, 0, 0},           {6377397.155, 6356078.96284, 0},
    {6377483.865, 0, 299.1528128},   {6378245.0, 0, 298.3},
    {6377563.396, 0, 299.3249646},   {6377340.189, 0, 299.3249646},
    {6378160.0, 0, 298.25},          {6377276.345, 0, 300.8017},
    {6378160.0, 0, 298.25},          {6378160.0, 0, 298.247},
    {6378166.0, 0, 298.3},           {6378155.0, 0, 298.3},
    {6378150.0, 0, 298.3},           {6378200.0, 0, 298.3},
    {6378270.0, 0, 297.0},
};

// An ellipsoid with its shift towards WGS 84 in metres. change_datum subtracts two such shifts to
// get from one datum to another.
struct Datum
{
    Ellipsoid ellipsoid;
    double dx, dy, dz;
};

// Indexed by code - 1, like kEllipsoids. Row 3 is the WGS 84 reference with a zero shift, and
// select_datum, change_datum and both UTM conversions count on it being there.
const Datum kDatums[14] = {
    {{6378206.4, 6356583.8, 0}, -8, 160, 176},
    {{6378135.0, 0, 298.26}, 0, 0, 0},
    {{6378137.0, 6356752.314245, 0}, 0, 0, 0},
    {{6378137.0, 6356752.31414, 0}, 0, 0, 0},
    {{kSphereRadius, 0, 0}, 0, 0, 0},
    {{6378388.0, 0, 297.0}, -87, -98, -121},
    {{6378388.0, 0, 297.0}, -86, -98, -119},
    {{6378206.4, 6356583.8, 0}, 61, -285, -181},
    {{6378206.4, 6356583.8, 0}, -133, -77, -51},
    {{6377397.155, 6356078.96284, 0}, -148, 507, 685},
    {{6377563.396, 0, 299.3249646}, 375, -111, 431},
    {{6378160.0, 0, 298.25}, -133, -48, 148},
    {{6378388.0, 0, 297.0}, 84, -22, 209},
    {{6378160.0, 0, 298.25}, -57, 1, -41},
};

// The calling thread's conversion state.
struct UtmState
{
    double a = kSphereRadius;
    double b = kSphereRadius;
    // 0 means that the axes were not set by select_datum, so the next select_datum cannot take its
    // early return.
    int datum = 0;
    double dx = 0.0, dy = 0.0, dz = 0.0;

    int zone = 0;
    bool zoneValid = false; // the zone constants match the current ellipsoid
    // In radians, unlike the arc-seconds of the interface.
    double centralMeridian = 0.0;
    double falseEasting = 500000.0;
    double falseNorthing = 0.0;
    // The eccentricities and the series coefficients below are derived from a and b by
    // select_utm_zone alone; SetAxes does not refresh them.
    double e2 = 0.0, ep2 = 0.0;
    // Coefficients of the meridian arc series. e2c belongs to sin(4 phi) and is not the squared
    // eccentricity e2. The starting values are those of a sphere, where the arc is simply a * phi.
    double e0 = 1.0, e1 = 0.0, e2c = 0.0, e3 = 0.0;
};

thread_local UtmState state;

// Changes of the axes go through here so that the zone constants computed from the old axes are
// marked stale. Setting a or b directly would let select_utm_zone keep them.
void SetAxes(double a, double b)
{
    state.a = a;
    state.b = b;
    state.zoneValid = false;
}

} // namespace

namespace miniutm
{
void set_ellipsoid_flattening(double a, double inverse_flattening)
{
    SetAxes(a, inverse_flattening > 0.0 ? a * (1.0 - 1.0 / inverse_flattening) : a);
    // The axes no longer belong to any datum: a later select_datum must not be skipped.
    state.datum = 0;
}

void set_ellipsoid(int code, double dx, double dy, double dz)
{
    if (code < 1 || code > 25)
        code = 3;
    const Ellipsoid& e = kEllipsoids[code - 1];
    SetAxes(e.a, MinorAxis(e));
    state.dx = dx;
    state.dy = dy;
    state.dz = dz;
    state.datum = 0;
}

void select_datum(int code)
{
    if (code < 1 || code > 14)
        code = 3;
    // This also leaves zoneValid alone, so repeated conversions in one datum and zone recompute
    // nothing. It relies on both ellipsoid setters resetting the datum to 0.
    if (code == state.datum)
        return;
    const Datum& d = kDatums[code - 1];
    SetAxes(d.ellipsoid.a, MinorAxis(d.ellipsoid));
    state.dx = d.dx;
    state.dy = d.dy;
    state.dz = d.dz;
    state.datum = code;
}

void select_utm_zone(int zone)
{
    if (zone == 0 || zone > 60 || zone < -60)
        report_error(kSource, __LINE__);
    // The same zone number is not enough: after a change of axes the constants must be computed
    // again.
    if (zone == state.zone && state.zoneValid)
        return;
    const int z = zone < 0 ? -zone : zone;
    state.zone = zone;
    // Zones are six degrees wide, counted eastward from 180 west. Zone 1 is centred on -177
    // degrees, zone 31 on 3 and zone 60 on 177; the sign of the zone plays no part.
    state.centralMeridian = (6.0 * z - 183.0) * 0.017453292519943295;
    state.falseEasting = 500000.0;
    // Northings south of the equator would be negative; the offset of 10000000 m keeps them
    // positive in the southern zones.
    state.falseNorthing = zone < 0 ? 10000000.0 : 0.0;
    // From here on the constants follow from the axes, so the ellipsoid or datum must be selected
    // before the zone.
    const double e2 = 1.0 - (state.b * state.b) / (state.a * state.a);
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    state.e2 = e2;
    state.ep2 = e2 / (1.0 - e2);
    state.e0 = 1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0;
    state.e1 = 3.0 * e2 / 8.0 + 3.0 * e4 / 32.0 + 45.0 * e6 / 1024.0;
    state.e2c = 15.0 * e4 / 256.0 + 45.0 * e6 / 1024.0;
    state.e3 = 35.0 * e6 / 3072.0;
    state.zoneValid = true;
}

// Transverse Mercator series around the central meridian. It reads the axes and the zone constants
// together, so select_utm_zone must have run since the axes last changed.
void geographic_to_utm(double lat, double lon, double* easting, double* northing)
{
    const UtmState& s = state;
    const double phi = lat * kArcsecToRad;
    double dl = lon * kArcsecToRad - s.centralMeridian;
    // Brings the difference to the short way round. In zone 1, centred on -177 degrees, a
    // longitude of 179 gives 356 and then -4, so a point just across the antimeridian stays near
    // its zone.
    while (dl > kPi)
        dl -= 2.0 * kPi;
    while (dl < -kPi)
        dl += 2.0 * kPi;

    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const double n = s.a / std::sqrt(1.0 - s.e2 * sinPhi * sinPhi);
    const double aa = dl * cosPhi;
    const double t = std::tan(phi) * std::tan(phi);
    const double c = s.ep2 * cosPhi * cosPhi;
    // The distance along the meridian from the equator to phi. It supplies the whole northing,
    // before scale and offset, of a point on the central meridian.
    const double m = s.a * (s.e0 * phi - s.e1 * std::sin(2.0 * phi) + s.e2c * std::sin(4.0 * phi) -
                            s.e3 * std::sin(6.0 * phi));
    // Both results are series in a2, nested to save powers. On the central meridian a2 is 0, which
    // leaves an easting of 500000 and a northing of 0.9996 * m plus the false northing.
    const double a2 = aa * aa;

    *easting = s.falseEasting +
               kScale * n * aa *
                   (1.0 + a2 / 6.0 *
                              ((1.0 - t + c) +
                               a2 / 20.0 * (5.0 - 18.0 * t + t * t + 72.0 * c - 58.0 * s.ep2)));
    *northing = s.falseNorthing +
                kScale * (m + n * std::tan(phi) * a2 *
                                  (0.5 + a2 / 24.0 *
                                             ((5.0 - t + 9.0 * c + 4.0 * c * c) +
                                              a2 / 30.0 *
                                                  (61.0 - 58.0 * t + t * t + 600.0 * c -
                                                   330.0 * s.ep2))));
}

// Inverse of geographic_to_utm, with the same need for current zone constants. It first finds the
// latitude whose meridian arc equals the northing, then corrects for the distance from the central
// meridian.
void utm_to_geographic(double easting, double northing, double* lat, double* lon)
{
    const UtmState& s = state;
    const double mu = (northing - s.falseNorthing) / (kScale * s.a);
    double phi = mu;
    // The arc series has no closed inverse, so phi is improved by fixed-point steps. A step below
    // 1e-10 radians is under a millimetre on the ground; six rounds are the limit. On a sphere the
    // first step is already 0.
    for (int i = 0; i < 6; ++i)
    {
        const double d = (mu + s.e1 * std::sin(2.0 * phi) - s.e2c * std::sin(4.0 * phi) +
                          s.e3 * std::sin(6.0 * phi)) /
                             s.e0 -
                         phi;
        phi += d;
        if (std::fabs(d) < 1e-10)
            break;
    }

    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const double w = 1.0 - s.e2 * sinPhi * sinPhi;
    const double n = s.a / std::sqrt(w);
    // Radius of curvature along the meridian, while n is the one across it. The latitude
    // correction needs their ratio.
    const double r = n * (1.0 - s.e2) / w;
    const double d = (easting - s.falseEasting) / (n * kScale);
    const double t = std::tan(phi) * std::tan(phi);
    const double c = s.ep2 * cosPhi * cosPhi;
    const double d2 = d * d;

    const double la =
        phi - (n * std::tan(phi) / r) * d2 *
                  (0.5 - d2 / 24.0 *
                             ((5.0 + 3.0 * t + 10.0 * c - 4.0 * c * c - 9.0 * s.ep2) -
                              d2 / 30.0 *
                                  (61.0 + 90.0 * t + 298.0 * c + 45.0 * t * t - 252.0 * s.ep2 -
                                   3.0 * c * c)));
    // The sum can pass 180 degrees at the outer edge of zone 1 or 60: 177 + 4 degrees is 651600
    // arc-seconds, which wrap_longitude turns into -644400.
    const double lo =
        s.centralMeridian +
        d * (1.0 - d2 / 6.0 *
                       ((1.0 + 2.0 * t + c) -
                        d2 / 20.0 * (5.0 - 2.0 * c + 28.0 * t - 3.0 * c * c + 8.0 * s.ep2 +
                                     24.0 * t * t))) /
            cosPhi;
    *lat = la * kRadToArcsec;
    *lon = wrap_longitude(lo * kRadToArcsec);
}

void ll_to_utm(double lat, double lon, int zone, int datum, double* easting, double* northing)
{
    // lat and lon are this function's own copies, so shifting them in place does not reach the
    // caller.
    change_datum(3, datum, &lat, &lon);
    // Still needed after change_datum, which returns without selecting anything when the datum
    // resolves to 3. The zone comes last because a change of datum invalidates it.
    select_datum(datum);
    select_utm_zone(zone);
    geographic_to_utm(lat, lon, easting, northing);
}

void utm_to_ll(double easting, double northing, int zone, int datum, double* lat, double* lon)
{
    select_datum(datum);
    select_utm_zone(zone);
    utm_to_geographic(easting, northing, lat, lon);
    // The result is still on the given datum until this shift. Unless that datum resolves to 3,
    // the shift leaves WGS 84 current and the zone stale, so current_zone then reports 0.
    change_datum(datum, 3, lat, lon);
}

void ll_to_utm(float lat, float lon, int zone, int datum, float* easting, float* northing)
{
    double e = 0.0, n = 0.0;
    // The casts pick the double overload. Only the final values are rounded to float, which near a
    // northing of 5000000 has steps of 0.5 m.
    ll_to_utm(static_cast<double>(lat), static_cast<double>(lon), zone, datum, &e, &n);
    *easting = static_cast<float>(e);
    *northing = static_cast<float>(n);
}

void utm_to_ll(float easting, float northing, int zone, int datum, float* lat, float* lon)
{
    double la = 0.0, lo = 0.0;
    utm_to_ll(static_cast<double>(easting), static_cast<double>(northing), zone, datum, &la, &lo);
    *lat = static_cast<float>(la);
    *lon = static_cast<float>(lo);
}

void molodensky_shift(double* lat, double* lon, double* height, double a, double f, double da,
                      double df, double dx, double dy, double dz)
{
    // Position and height are read before any output is written, so the three corrections all
    // refer to the starting point. da and df are target minus source.
    const double phi = *lat * kArcsecToRad;
    const double lam = *lon * kArcsecToRad;
    const double h = *height;
    const double sp = std::sin(phi), cp = std::cos(phi);
    const double sl = std::sin(lam), cl = std::cos(lam);
    const double e2 = 2.0 * f - f * f;
    const double w = 1.0 - e2 * sp * sp;
    const double rn = a / std::sqrt(w);
    const double rm = a * (1.0 - e2) / std::pow(w, 1.5);

    // rn and rm are the radii across and along the meridian. Corrections in radians come from
    // metres divided by the radius plus height; the longitude is not wrapped afterwards.
    const double dphi = (cp * (sp * (rn * (1.0 - f) + rm / (1.0 - f)) * df + dz) -
                         sp * (dx * cl + dy * sl) + e2 * sp * cp * rn * da / a) /
                        (rm + h);
    const double dlam = (dy * cl - dx * sl) / (cp * (rn + h));
    const double dh = cp * (dx * cl + dy * sl) + sp * dz - da * a / rn + df * sp * sp * rn * (1.0 - f);

    *lat += dphi * kRadToArcsec;
    *lon += dlam * kRadToArcsec;
    *height += dh;
}

void change_datum(int from_datum, int to_datum, double* lat, double* lon)
{
    // Bad codes are replaced before the comparison, so 0 and 3 count as the same datum.
    if (from_datum < 1 || from_datum > 14)
        from_datum = 3;
    if (to_datum < 1 || to_datum > 14)
        to_datum = 3;
    // Neither datum is selected on this path, and the current one stays as it was.
    if (from_datum == to_datum)
        return;
    select_datum(from_datum);
    // Copies, because selecting the target overwrites these fields.
    const double a1 = state.a, b1 = state.b;
    const double dx1 = state.dx, dy1 = state.dy, dz1 = state.dz;
    select_datum(to_datum);
    const double a2 = state.a, b2 = state.b;
    const double f1 = (a1 - b1) / a1;
    const double f2 = (a2 - b2) / a2;
    // The position is taken to lie on the source ellipsoid, and the height change is dropped.
    double h = 0.0;
    // Both shifts lead to WGS 84, so source minus target leads from one datum to the other. From 3
    // to 1 this passes 8, -160 and -176.
    molodensky_shift(lat, lon, &h, a1, f1, a2 - a1, f2 - f1, dx1 - state.dx, dy1 - state.dy,
                     dz1 - state.dz);
}

// Works on the fixed WGS 84 constants and neither reads nor changes the thread's current datum.
void geodetic_to_ecef(double lat, double lon, double height, double* x, double* y, double* z)
{
    const double phi = lat * kArcsecToRad;
    const double lam = lon * kArcsecToRad;
    const double sp = std::sin(phi);
    const double n = kWgsA / std::sqrt(1.0 - kWgsE2 * sp * sp);
    *x = (n + height) * std::cos(phi) * std::cos(lam);
    *y = (n + height) * std::cos(phi) * std::sin(lam);
    *z = (n * (1.0 - kWgsE2) + height) * sp;
}

void ecef_to_geodetic(double x, double y, double z, double* lat, double* lon, double* height)
{
    const double p = std::sqrt(x * x + y * y);
    // Bowring's closed formula: theta is an auxiliary latitude that makes one evaluation enough,
    // without iteration. atan2 also copes with p = 0 on the polar axis.
    const double theta = std::atan2(z * kWgsA, p * kWgsB);
    const double st = std::sin(theta), ct = std::cos(theta);
    const double phi = std::atan2(z + kWgsEp2 * kWgsB * st * st * st, p - kWgsE2 * kWgsA * ct * ct * ct);
    const double lam = std::atan2(y, x);
    const double sp = std::sin(phi);
    const double n = kWgsA / std::sqrt(1.0 - kWgsE2 * sp * sp);
    const double cp = std::cos(phi);
    *lat = phi * kRadToArcsec;
    *lon = lam * kRadToArcsec;
    // At the poles p / cos(phi) is undefined: measure along the polar axis instead.
    if (cp > 1e-12)
        *height = p / cp - n;
    else
        *height = std::fabs(z) - kWgsB;
}

void ll_to_ecef(float lat, float lon, float height, float* x, float* y, float* z)
{
    double dx = 0.0, dy = 0.0, dz = 0.0;
    // Computed in double throughout; a float coordinate near the earth's radius has steps of 0.5
    // m.
    geodetic_to_ecef(lat, lon, height, &dx, &dy, &dz);
    *x = static_cast<float>(dx);
    *y = static_cast<float>(dy);
    *z = static_cast<float>(dz);
}

void ecef_to_ll(float x, float y, float z, float* lat, float* lon, float* height)
{
    double la = 0.0, lo = 0.0, h = 0.0;
    ecef_to_geodetic(x, y, z, &la, &lo, &h);
    *lat = static_cast<float>(la);
    *lon = static_cast<float>(lo);
    *height = static_cast<float>(h);
}

bool arcsec_cell_size(float lat, float sizes[2])
{
    // Written as a negated test so that a NaN, which fails each comparison, is refused too.
    if (!(std::fabs(lat) <= 324000.0f))
        return false;
    // About 30.887 m for each arc-second. At 60 degrees (lat 216000) the eastward size is half of
    // that, about 15.44 m, because the parallels shrink with the cosine.
    const double north = kSphereRadius * kArcsecToRad;
    sizes[0] = static_cast<float>(north * std::cos(lat * kArcsecToRad));
    sizes[1] = static_cast<float>(north);
    return true;
}

// Values already in range keep both ends, so 648000 is not turned into -648000. Infinities and NaN
// are returned unchanged.
double wrap_longitude(double lon)
{
    // fmod rather than repeated steps: a huge value from a file must not loop for ever.
    if (!std::isfinite(lon) || std::fabs(lon) <= 648000.0)
        return lon;
    // The half turn is added first and taken off at the end: 650000 gives 1298000, then 2000, then
    // -646000.
    lon = std::fmod(lon + 648000.0, 1296000.0);
    // fmod keeps the sign of its first argument: -650000 leaves -2000, which becomes 1294000 and
    // finally 646000.
    if (lon < 0.0)
        lon += 1296000.0;
    return lon - 648000.0;
}

int current_datum()
{
    return state.datum;
}

int current_zone()
{
    // A zone whose constants no longer fit the axes counts as none.
    return state.zoneValid ? state.zone : 0;
}
} // namespace miniutm
