#pragma once
// The coordinate system of earth coordinates: a GDAL/OGR spatial reference plus a flag for the
// Dymaxion map. Every projection keeps longitude (or easting) first and latitude (or northing)
// second, whatever axis order the authority defines. Beside the class: the old datum codes, the
// system's two-string text form, ".prj" and world files and coordinate transformations.
#include "geodata/koArray.h"
#include "geodata/koString.h"

#include <cstdio>
#include <memory>
#include <ogr_spatialref.h>

class koProjection : public OGRSpatialReference
{
public:
    // An empty spatial reference (no root node), not Dymaxion.
    koProjection();
    koProjection(const koProjection& other);
    ~koProjection() override;

    // Takes the other's spatial reference when it has one (an empty one leaves this one's
    // own), then its Dymaxion flag.
    koProjection& operator=(const koProjection& other);

    void SetDymaxion(bool dymaxion) { m_dymaxion = dymaxion; }
    bool IsDymaxion() const { return m_dymaxion; }

    // UTM in the zone of the current geographic system; a negative zone is the southern
    // hemisphere.
    void SetToUTM(int zone);
    // The UTM zone, negative in the southern hemisphere; 0 when the projection is not UTM.
    int UTMZone() const;

    // Clears, then sets the geographic system of an old datum code (or of an EPSG datum code
    // 6xxx, which gives the geographic system 4xxx). Returns the OGR error code.
    OGRErr SetGeographic(int datum);
    // The geographic system of the datum, then UTM in the zone when utm is set. False when the
    // datum cannot be set.
    bool SetSimple(bool utm, int zone, int datum);
    // Puts the geographic system of the datum under this projection (or makes this projection
    // that geographic system when it is not projected). Returns the OGR error code.
    OGRErr ChangeDatum(int datum);

    // The datum's code in the EPSG datum table; -1 when unknown.
    int DatumCode() const;
    // The horizontal units of the coordinates as the codes of LocalCoordConverter: 0 degrees,
    // 1 metres, 2 international feet, 3 US survey feet, 4 the Dymaxion net.
    int UnitsCode() const;

    // Reads the system's text form: type "simple" with "geo, datum D" or "utm, datum D, zone Z",
    // or type "wkt" with the WKT. True when the whole text was understood; on false the
    // projection is left as it was.
    bool ImportText(const char* type, const char* value);
    // Writes the text form. The simple form is written only when it reads back to this same
    // coordinate system; anything else is written as WKT. False for an empty projection or a
    // failed export.
    bool ExportText(koString& type, koString& value) const;

    // Reads the ".prj" file that belongs to a data file (see OpenPrjFile). True when a file was
    // found and understood; on false the projection is left as it was.
    bool LoadFromPrj(const char* fileName);

private:
    // Longitude/easting first, whatever the authority says.
    void UseGisAxisOrder();

    bool m_dymaxion;
};

// A row of the EPSG datum table.
struct EPSGDatum
{
    int unused;
    int code;
    const char* name;
    const char* shortName;
};

// The process-wide EPSG datum table; nothing fills it, so every lookup in it fails.
extern koArray<EPSGDatum> EpsgDatumTable;

// The name of an old datum code ("WGS84", "NAD27", "Unknown", ...).
const char* OldDatumName(int code);
// The name of a datum code: old codes by OldDatumName, others from the EPSG datum table;
// "Bad" when there is none.
const char* DatumName(int code);
// Turns an ESRI-style datum name into the official one: "D_WGS_1984" becomes
// "World Geodetic System 1984".
void NormalizeDatumName(koString& name);

// Opens the ".prj" file of a data file: the name itself when it ends in ".prj", else the name
// with its last extension replaced by ".prj", then with its last two replaced. The name is set to
// the path tried last. Null when none opens.
FILE* OpenPrjFile(koString& fileName, const char* mode);

// A transformation from source to target coordinates, owned by the caller through the pointer;
// null when none can be made (logged). For a Dymaxion target it maps into the Dymaxion net. With log set, both systems
// and the outcome are logged.
std::unique_ptr<OGRCoordinateTransformation> CreateTransform(const koProjection* source,
                                                             const koProjection* target, bool log = false);
// As CreateTransform, but the target is taken on the source's datum, so that no datum shift is
// applied.
std::unique_ptr<OGRCoordinateTransformation> CreateTransformNoDatumShift(const koProjection* source,
                                                                         const koProjection* target);
// Logs both systems as PROJ.4 strings.
void LogTransformProjections(const koProjection* source, const koProjection* target);

// Reads the world file of an image into six values in file order: pixel size in x, the two
// rotation terms, pixel size in y, x and y of the upper-left pixel. The world file is named after
// the image's last extension (".jpg" ".jgw", ".png" ".pgw", ".tif" ".tfw", else ".wld"), with
// ".wld" as the fallback. True only when six numbers were read; the values are unchanged otherwise.
bool ReadWorldFile(const char* imageFileName, double values[6]);
