#pragma once
// UTM and datum conversion of the terrain kit. Geographic coordinates are arc-seconds throughout
// (latitude north positive, longitude east positive); UTM coordinates are metres (easting,
// northing) in a zone 1..60 north or -1..-60 south.
//
// The module keeps a current ellipsoid, datum and zone. Every conversion that takes a zone or a
// datum selects them first, so callers need no set-up. That state belongs to the calling thread
// (each thread starts with the sphere of radius 6370997 m, no datum and no zone), so a tile loader
// on a worker thread never disturbs a conversion on the user-interface thread.
//
// Errors: a UTM zone of 0 or beyond +-60 is a fatal report (lodkit/minierror.h). Ellipsoid and
// datum codes outside the tables fall back to 3 (WGS 84) silently.

namespace miniutm
{
// Sets the current ellipsoid from its semi-major axis and inverse flattening (b = a when the
// inverse flattening is 0 or less). No datum is current afterwards.
void set_ellipsoid_flattening(double a, double inverse_flattening);

// Ellipsoid code 1..25 (others mean 3) with the given shift to WGS 84 in metres. No datum is
// current afterwards.
void set_ellipsoid(int code, double dx, double dy, double dz);

// Datum code 1..14 (others mean 3, WGS 84): its ellipsoid and shift. Does nothing when the datum
// is already current.
void select_datum(int code);

// Zone 1..60 north, -1..-60 south. Fatal for 0 or beyond +-60.
void select_utm_zone(int zone);

// Transverse Mercator forward and inverse on the current ellipsoid and zone.
void geographic_to_utm(double lat, double lon, double* easting, double* northing);
void utm_to_geographic(double easting, double northing, double* lat, double* lon);

// WGS 84 geographic to UTM of the given zone and datum, and back.
void ll_to_utm(double lat, double lon, int zone, int datum, double* easting, double* northing);
void utm_to_ll(double easting, double northing, int zone, int datum, double* lat, double* lon);
void ll_to_utm(float lat, float lon, int zone, int datum, float* easting, float* northing);
void utm_to_ll(float easting, float northing, int zone, int datum, float* lat, float* lon);

// Standard Molodensky shift of a geographic position (arc-seconds) and height (metres) from an
// ellipsoid (a, f) by (da, df) and (dx, dy, dz).
void molodensky_shift(double* lat, double* lon, double* height, double a, double f, double da,
                      double df, double dx, double dy, double dz);

// Shifts a geographic position from one datum to another; the target is current afterwards.
void change_datum(int from_datum, int to_datum, double* lat, double* lon);

// WGS 84 geodetic (arc-seconds, metres above the ellipsoid) to earth-centred cartesian metres and
// back. At the poles the height is measured along the polar axis.
void geodetic_to_ecef(double lat, double lon, double height, double* x, double* y, double* z);
void ecef_to_geodetic(double x, double y, double z, double* lat, double* lon, double* height);
void ll_to_ecef(float lat, float lon, float height, float* x, float* y, float* z);
void ecef_to_ll(float x, float y, float z, float* lat, float* lon, float* height);

// Metres per arc-second east (sizes[0]) and north (sizes[1]) at the latitude, on the sphere.
// Returns false, leaving the sizes alone, for a latitude beyond +-90 degrees or not a number.
bool arcsec_cell_size(float lat, float sizes[2]);

// A longitude in arc-seconds brought into [-648000, 648000] by adding or subtracting 1296000.
double wrap_longitude(double lon);

// The current datum code (0 when none) and zone (0 when none), for tests.
int current_datum();
int current_zone();
} // namespace miniutm
