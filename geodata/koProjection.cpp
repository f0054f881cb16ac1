/*
 * Sets up, reads, writes and compares map coordinate systems on top of GDAL's OGRSpatialReference,
 * and builds the point transformations between them. Text and .prj input is parsed into a separate
 * projection and copied over only on success, so a failed read changes nothing for the caller.
 * Axis order is a setting of each object, so the paths that construct, clear or assign a system
 * set longitude-before-latitude order again. Small integer datum codes, EPSG numbers and datum
 * names are turned into one another through two constant tables and the global EpsgDatumTable,
 * which is only read here.
 */
#include "geodata/koProjection.h"

#include "geodata/DebugLog.h"
#include "geodata/DymaxOCT.h"
#include "geodata/FileHelpers.h"
#include "geodata/GdalSetup.h"
#include "geodata/LocaleGuard.h"
#include "platform/koFile.h"

#include <cmath>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

// Searched by DatumCode (by name) and DatumName (by code). While it has no rows, DatumCode gives
// -1 and DatumName gives "Bad" for codes of 24 and above.
koArray<EPSGDatum> EpsgDatumTable;

namespace
{
// The row number is the datum code, so rows must keep their places: inserting one in the middle
// changes the meaning of the codes after it.
struct OldDatum
{
    // Serves both ways: OldDatumName returns it for a code, and SetGeographicByWord matches it
    // exactly, including case.
    const char* name;
    const char* geographic; // the well-known geographic system of SetWellKnownGeogCS
};

// Indexed by the old datum code 0 to 23.
const OldDatum kOldDatums[] = {
    {"ADINDAN", "EPSG:4201"},     {"ARC1950", "EPSG:4209"},    {"ARC1960", "EPSG:4210"},
    {"AGD66", "EPSG:4202"},       {"AGD84", "EPSG:4203"},      {"CAMP AREA ASTRO", "WGS84"},
    {"CAPE", "EPSG:4222"},        {"ED50", "EPSG:4230"},       {"ED79", "WGS84"},
    {"GD49", "EPSG:4272"},        {"HONG KONG 1963", "WGS84"}, {"HU TZU SHAN", "EPSG:4236"},
    {"INDIAN", "WGS84"},          {"NAD27", "NAD27"},          {"NAD83", "NAD83"},
    {"OLD HAWAII", "EPSG:4135"},  {"OMAN", "EPSG:4232"},       {"OSGB 1936", "EPSG:4277"},
    {"PUERTO RICO", "EPSG:4139"}, {"PULKOVO 1942", "EPSG:4284"}, {"PSAD 1956", "EPSG:4248"},
    {"TOKYO", "EPSG:4301"},       {"WGS72", "WGS72"},          {"WGS84", "WGS84"},
};
// Also the border between two kinds of code: below it a code is a table row, from it upwards the
// code stands for an EPSG number plus 2000.
constexpr int kOldDatumCount = static_cast<int>(sizeof kOldDatums / sizeof kOldDatums[0]);

// A datum name as some files spell it, and the spelling to use in its place.
struct DatumAlias
{
    // Compared after the "D_" prefix is gone but before underscores become spaces, so it has to be
    // written with underscores and without the prefix.
    const char* alias;
    const char* official;
};

// NormalizeDatumName applies the first matching row only; a replaced name is not looked up a
// second time.
const DatumAlias kDatumAliases[] = {
    {"Militar_Geographische_Institute", "Militar_Geographische_Institut"},
    {"WGS_1984", "World_Geodetic_System_1984"},
    {"WGS_1972_Transit_Broadcast_Ephemeris", "WGS_72_Transit_Broadcast_Ephemeris"},
    {"WGS_1972", "World_Geodetic_System_1972"},
    {"European_Reference_System_1989", "European_Terrestrial_Reference_System_89"},
    {"Nouvelle_Triangulation_Francaise_Paris", "Nouvelle_Triangulation_Francaise_(Paris)"},
};

// The well-known geographic system of a datum code, as SetGeographic uses it.
koString GeographicNameOf(int datum)
{
    if (datum >= 0 && datum < kOldDatumCount)
        return kOldDatums[datum].geographic;
    // Example: code 6326 gives 6326 - 2000 = 4326, hence "EPSG:4326".
    if (datum >= kOldDatumCount)
    {
        koString name;
        name.Sprintf("EPSG:%d", datum - 2000);
        return name;
    }
    // Reached by negative codes only, so "Unknown" (-1), "None" (-2) and "Default" (-3) all mean
    // WGS84.
    return "WGS84";
}

// The geographic system named by the datum word of the simple text form: an old datum name
// ("Unknown", the word older files always carry, means the system's default, WGS84), or any name
// that SetWellKnownGeogCS knows.
OGRErr SetGeographicByWord(OGRSpatialReference& srs, const char* word)
{
    // Starts at -3 so that the three special words are matched as well as the table names. Table
    // names go first: "TOKYO" becomes EPSG:4301 here and never reaches GDAL as a word.
    for (int code = -3; code < kOldDatumCount; ++code)
    {
        if (std::strcmp(word, OldDatumName(code)) == 0)
            return srs.SetWellKnownGeogCS(GeographicNameOf(code).c_str());
    }
    return srs.SetWellKnownGeogCS(word);
}

// The datum word of the simple text form for a projection's geographic system: the short
// well-known name where there is one, else its EPSG code; "" when it has no EPSG code.
koString DatumWordOf(const OGRSpatialReference& srs)
{
    // Asking for the "GEOGCS" node gives the code of the geographic part, so a projected system is
    // named by its datum and not by its own EPSG code.
    const char* authority = srs.GetAuthorityName("GEOGCS");
    const char* code = srs.GetAuthorityCode("GEOGCS");
    if (!authority || !code || !EQUAL(authority, "EPSG"))
        return "";
    const int n = std::atoi(code);
    switch (n)
    {
    case 4326: return "WGS84";
    case 4322: return "WGS72";
    case 4267: return "NAD27";
    case 4269: return "NAD83";
    default: break;
    }
    koString word;
    word.Sprintf("EPSG:%d", n);
    return word;
}

bool EndsWithNoCase(const koString& text, const char* tail)
{
    // The length test comes first because a text shorter than the tail would put the compare
    // pointer before the start of the string.
    const int n = static_cast<int>(std::strlen(tail));
    return text.GetLength() >= n && strcasecmp(text.c_str() + text.GetLength() - n, tail) == 0;
}

// Reads the next number of a world file; false at the end of the file, at anything that is not
// a number, and at a number that is not finite.
bool ReadWorldValue(FILE* file, double& value)
{
    // The %lf conversion also accepts "inf" and "nan", hence the separate finite test. The local
    // keeps the caller's value unchanged on failure.
    double v = 0.0;
    if (std::fscanf(file, "%lf", &v) != 1 || !std::isfinite(v))
        return false;
    value = v;
    return true;
}
} // namespace

koProjection::koProjection() : m_dymaxion(false)
{
    GdalSetup::EnsureProcess();
    UseGisAxisOrder();
}

// Sets the axis order again, so a copy has the GIS order even when the source object was given
// another one.
koProjection::koProjection(const koProjection& other) : OGRSpatialReference(other), m_dymaxion(other.m_dymaxion)
{
    UseGisAxisOrder();
}

koProjection::~koProjection() = default;

koProjection& koProjection::operator=(const koProjection& other)
{
    if (this != &other)
    {
        if (other.GetRoot())
            OGRSpatialReference::operator=(other);
        UseGisAxisOrder();
        m_dymaxion = other.m_dymaxion;
    }
    return *this;
}

// By default GDAL 3 follows the authority's axis order, which for EPSG:4326 is latitude first.
// With this strategy x is the longitude and y the latitude.
void koProjection::UseGisAxisOrder()
{
    SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
}

// The sign of the zone carries the hemisphere: 33 is zone 33 north, -33 is zone 33 south. The
// range is not checked here; ImportText does so before it calls.
void koProjection::SetToUTM(int zone)
{
    LocaleGuard guard;
    // Puts a projected system around the geographic one already present, so the datum has to be
    // set before this call, as SetSimple and ImportText do.
    SetProjCS("unnamed");
    SetUTM(std::abs(zone), zone > 0);
}

// Reverses the sign rule of SetToUTM. A system that is not UTM gives 0, which ExportText uses as
// its test.
int koProjection::UTMZone() const
{
    LocaleGuard guard;
    int north = TRUE;
    const int zone = GetUTMZone(&north);
    return north ? zone : -zone;
}

// The old system is cleared first, so after an error the object does not have its earlier system
// back. Callers that need it kept work on a temporary, as ChangeDatum does for projected systems.
OGRErr koProjection::SetGeographic(int datum)
{
    LocaleGuard guard;
    Clear();
    UseGisAxisOrder();
    return SetWellKnownGeogCS(GeographicNameOf(datum).c_str());
}

// The datum goes in before the zone because SetGeographic clears the whole object and would wipe
// out a UTM setting made earlier.
bool koProjection::SetSimple(bool utm, int zone, int datum)
{
    if (SetGeographic(datum) != OGRERR_NONE)
        return false;
    if (utm)
        SetToUTM(zone);
    return true;
}

OGRErr koProjection::ChangeDatum(int datum)
{
    // Without a projection there is nothing to keep, so the whole system is replaced; this is also
    // the way for an empty object.
    if (!IsProjected())
        return SetGeographic(datum);
    LocaleGuard guard;
    // The new geographic system is built apart, so an unusable datum code returns its error while
    // the projected system is still whole.
    koProjection geographic;
    const OGRErr err = geographic.SetGeographic(datum);
    if (err != OGRERR_NONE)
        return err;
    // GDAL 3 keeps its own model of the system beside the node tree; CopyGeogCSFrom replaces
    // the geographic system (child 1 of the root) in both.
    return CopyGeogCSFrom(&geographic);
}

// Finds the datum by its full name, not by an EPSG code. The first table row whose name equals the
// normalized name exactly wins; -1 means no datum or no match.
int koProjection::DatumCode() const
{
    const char* value = GetAttrValue("DATUM");
    if (!value)
        return -1;
    koString name(value);
    NormalizeDatumName(name);
    for (int i = 0; i < EpsgDatumTable.GetSize(); ++i)
    {
        const EPSGDatum& row = EpsgDatumTable[i];
        if (row.name && name == row.name)
            return row.code;
    }
    return -1;
}

// Codes: 0 degrees, 1 metres, 2 international feet, 3 U.S. survey feet, 4 Dymaxion. The Dymaxion
// flag is tested first, as it overrides whatever system lies beneath. Any other linear unit also
// comes out as 1.
int koProjection::UnitsCode() const
{
    if (m_dymaxion)
        return 4;
    if (IsGeographic())
        return 0;
    const char* name = nullptr;
    const double metres = GetLinearUnits(&name);
    // The two feet differ by about 6.1e-7 m, so the tolerance of 1e-9 keeps them apart even when
    // only the size, not the name, is known.
    if ((name && strcasecmp(name, "Foot (International)") == 0) || std::fabs(metres - 0.3048) < 1e-9)
        return 2;
    if ((name && strcasecmp(name, "U.S. Foot") == 0) || std::fabs(metres - 0.3048006096012192) < 1e-9)
        return 3;
    return 1;
}

bool koProjection::ImportText(const char* type, const char* value)
{
    if (!type || !value)
        return false;
    LocaleGuard guard;
    // Read into a fresh projection, so that nothing of this one's earlier system survives and a
    // failure leaves this one unchanged.
    koProjection parsed;
    if (std::strcmp(type, "simple") == 0)
    {
        // The 59 in the scan formats below leaves room for the terminating zero; both numbers must
        // change together.
        char datum[60] = {0};
        if (std::strncmp(value, "geo", 3) == 0)
        {
            if (std::sscanf(value, "geo, datum %59s", datum) != 1)
                return false;
            if (SetGeographicByWord(parsed, datum) != OGRERR_NONE)
                return false;
        }
        else if (std::strncmp(value, "utm", 3) == 0)
        {
            int zone = 0;
            // In "utm, datum WGS84, zone 33" the %59s stops only at white space and so takes
            // "WGS84," with its comma, which is cut off below. The form without the comma reads
            // equally well.
            if (std::sscanf(value, "utm, datum %59s zone %d", datum, &zone) != 2)
                return false;
            const size_t n = std::strlen(datum);
            if (n > 0 && datum[n - 1] == ',')
                datum[n - 1] = 0;
            if (zone == 0 || zone < -60 || zone > 60)
                return false;
            if (SetGeographicByWord(parsed, datum) != OGRERR_NONE)
                return false;
            parsed.SetToUTM(zone);
            // Reads the zone back, sign included, to make sure that the system really became the
            // UTM zone asked for.
            if (parsed.UTMZone() != zone)
                return false;
        }
        else
        {
            return false;
        }
    }
    else if (std::strcmp(type, "wkt") == 0)
    {
        if (parsed.importFromWkt(value) != OGRERR_NONE || !parsed.GetRoot())
            return false;
    }
    else
    {
        return false;
    }
    // The base class assignment copies the coordinate system only; m_dymaxion keeps its value.
    OGRSpatialReference::operator=(parsed);
    UseGisAxisOrder();
    return true;
}

// Tries the short form first and falls back to WKT. An empty projection gives false, and on
// failure type and value are left unchanged.
bool koProjection::ExportText(koString& type, koString& value) const
{
    if (!GetRoot())
        return false;
    LocaleGuard guard;
    // The simple form names only a well-known geographic system and a UTM zone in metres; it is
    // used when it reads back to the same system, so that no datum or unit is lost.
    const koString word = DatumWordOf(*this);
    if (!word.IsEmpty())
    {
        koString simple;
        // A projected system that is not UTM leaves the text empty and goes on to WKT. Example of
        // the other case: zone 33 south on WGS84 gives "utm, datum WGS84, zone -33".
        if (IsGeographic())
            simple.Sprintf("geo, datum %s", word.c_str());
        else if (const int zone = UTMZone())
            simple.Sprintf("utm, datum %s, zone %d", word.c_str(), zone);
        koProjection check;
        if (!simple.IsEmpty() && check.ImportText("simple", simple.c_str()) && check.IsSame(this))
        {
            type = "simple";
            value = simple;
            return true;
        }
    }
    char* wkt = nullptr;
    if (exportToWkt(&wkt) != OGRERR_NONE || !wkt)
    {
        // GDAL may have allocated the text even when it reports an error; CPLFree accepts null.
        CPLFree(wkt);
        return false;
    }
    type = "wkt";
    value = wkt;
    CPLFree(wkt);
    return true;
}

// A .prj file that cannot be opened gives false without a log line; one that opens but does not
// parse is logged.
bool koProjection::LoadFromPrj(const char* fileName)
{
    koString path(fileName);
    // Opened only to find out which name exists: OpenPrjFile changes path to the name it opened,
    // and CSLLoad then reads that one.
    FILE* file = OpenPrjFile(path, "rb");
    if (!file)
        return false;
    std::fclose(file);

    LocaleGuard guard;
    // File names are UTF-8 bytes on this system, as GDAL takes them.
    char** lines = CSLLoad(path.c_str());
    koProjection parsed;
    const OGRErr err = lines ? parsed.importFromESRI(lines) : OGRERR_CORRUPT_DATA;
    CSLDestroy(lines);
    if (err != OGRERR_NONE || !parsed.GetRoot())
    {
        GlobalLog.Logf("Couldn't read the projection file %s.\n", path.c_str());
        return false;
    }
    OGRSpatialReference::operator=(parsed);
    UseGisAxisOrder();
    return true;
}

const char* OldDatumName(int code)
{
    if (code >= 0 && code < kOldDatumCount)
        return kOldDatums[code].name;
    switch (code)
    {
    case -1: return "Unknown";
    case -2: return "None";
    case -3: return "Default";
    default: return "Bad";
    }
}

// Codes below 24, negative ones included, go to the old names; the rest are looked up in
// EpsgDatumTable, where the short name is preferred if it is not empty.
const char* DatumName(int code)
{
    if (code < kOldDatumCount)
        return OldDatumName(code);
    for (int i = 0; i < EpsgDatumTable.GetSize(); ++i)
    {
        const EPSGDatum& row = EpsgDatumTable[i];
        if (row.code == code)
            return (row.shortName && *row.shortName) ? row.shortName : row.name;
    }
    return "Bad";
}

// The order of steps matters. "D_WGS_1984" loses its prefix, "WGS_1984" is replaced by
// "World_Geodetic_System_1984", and only then do the underscores become spaces, giving "World
// Geodetic System 1984" for the comparison in DatumCode.
void NormalizeDatumName(koString& name)
{
    if (std::strncmp(name.c_str(), "D_", 2) == 0)
        name = koString(name.c_str() + 2);
    for (const DatumAlias& alias : kDatumAliases)
    {
        if (name == alias.alias)
        {
            name = alias.official;
            break;
        }
    }
    for (int i = 0; i < name.GetLength(); ++i)
    {
        if (name.GetAt(i) == '_')
            name.ReplaceCharAt(i, ' ');
    }
}

// A name that already ends in .prj is tried as it is. Otherwise there are two tries, the second
// after one more StripExtension. fileName is left at the last name tried, also when null is
// returned.
FILE* OpenPrjFile(koString& fileName, const char* mode)
{
    if (EndsWithNoCase(fileName, ".prj"))
        return OpenUtf8File(fileName.c_str(), mode);
    koString stripped = fileName;
    StripExtension(stripped, false);
    fileName = stripped + ".prj";
    if (FILE* file = OpenUtf8File(fileName.c_str(), mode))
        return file;
    StripExtension(stripped, false);
    fileName = stripped + ".prj";
    return OpenUtf8File(fileName.c_str(), mode);
}

void LogTransformProjections(const koProjection* source, const koProjection* target)
{
    char* text = nullptr;
    if (source)
        source->exportToProj4(&text);
    GlobalLog.Logf(" Converting from: %s\n", text ? text : "");
    CPLFree(text);
    // Reset after freeing, or a null target would log the freed text of the source.
    text = nullptr;
    if (target)
        target->exportToProj4(&text);
    GlobalLog.Logf("   Converting to: %s\n", text ? text : "");
    CPLFree(text);
}

// Returns null when either projection is null or GDAL finds no conversion. The caller owns the
// result.
std::unique_ptr<OGRCoordinateTransformation> CreateTransform(const koProjection* source, const koProjection* target,
                                                             bool log)
{
    LocaleGuard guard;
    if (log)
        LogTransformProjections(source, target);

    // The detour is for entering the net only; between two Dymaxion projections the ordinary
    // transformation is made.
    const bool toDymaxion = target && target->IsDymaxion() && !(source && source->IsDymaxion());
    // Into the Dymaxion net the way is through the longitude and latitude of the target's
    // geographic system.
    std::unique_ptr<OGRSpatialReference> geographic;
    if (toDymaxion)
    {
        geographic.reset(target->CloneGeogCS());
        // The cloned system needs its own axis setting, so that the intermediate points arrive as
        // longitude, latitude.
        if (geographic)
            geographic->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    OGRCoordinateTransformation* created = nullptr;
    if (source && target && (!toDymaxion || geographic))
        created = OGRCreateCoordinateTransformation(source, toDymaxion ? geographic.get() : target);

    // A failure is logged even when log is false; the projections are then written here, since
    // they were not written above.
    if (log)
        GlobalLog.Logf(" Conversion: %s\n", created ? "succeeded" : "failed");
    else if (!created)
    {
        GlobalLog.Logf("Could not convert:\n");
        LogTransformProjections(source, target);
    }
    if (!created)
        return nullptr;
    // The GDAL transformation is the first stage, to degrees; DymaxOCT is given it and returned in
    // its place.
    if (toDymaxion)
        return std::unique_ptr<OGRCoordinateTransformation>(new DymaxOCT(created, true));
    return std::unique_ptr<OGRCoordinateTransformation>(created);
}

// With the same geographic system on both sides GDAL has no datum shift to apply. For a NAD27
// source and a target in UTM zone 10 on WGS84, the result is in UTM zone 10 on NAD27. Null
// arguments are passed on so that CreateTransform logs the failure.
std::unique_ptr<OGRCoordinateTransformation> CreateTransformNoDatumShift(const koProjection* source,
                                                                         const koProjection* target)
{
    if (!source || !target)
        return CreateTransform(source, target, false);
    LocaleGuard guard;
    // The target on the source's datum and ellipsoid: GDAL 3 takes the whole geographic system
    // of the source in, which keeps its model and its node tree in step.
    koProjection copy(*target);
    if (source->GetRoot() && copy.GetRoot())
    {
        std::unique_ptr<OGRSpatialReference> sourceGeographic(source->CloneGeogCS());
        if (sourceGeographic && copy.CopyGeogCSFrom(sourceGeographic.get()) == OGRERR_NONE)
            copy.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    return CreateTransform(source, &copy, false);
}

// Fills values only when all six numbers were read; on any failure the caller's array is
// untouched. Numbers after the sixth are ignored.
bool ReadWorldFile(const char* imageFileName, double values[6])
{
    if (!imageFileName || !*imageFileName)
        return false;
    const koString name(imageFileName);
    // The last extension names the image type: "a.b.jpg" has the world file "a.b.jgw".
    const koString ext = ExtensionOf(name, false);
    const char* worldExt = ".wld";
    // The match ignores case but the world extension is always lower case. Other types, ".jpeg"
    // and ".tiff" among them, use ".wld" directly.
    if (strcasecmp(ext.c_str(), ".jpg") == 0)
        worldExt = ".jgw";
    else if (strcasecmp(ext.c_str(), ".png") == 0)
        worldExt = ".pgw";
    else if (strcasecmp(ext.c_str(), ".tif") == 0)
        worldExt = ".tfw";

    koString worldName = WithNewExtension(name, worldExt);
    FILE* file = koOpenRegularFile(worldName.c_str(), "rb");
    // The second try is skipped when ".wld" was the first name already.
    if (!file && std::strcmp(worldExt, ".wld") != 0)
    {
        worldName = WithNewExtension(name, ".wld");
        file = koOpenRegularFile(worldName.c_str(), "rb");
    }
    if (!file)
        return false;

    // The decimal sign that fscanf expects depends on the locale, so the guard has to be in place
    // before the first number is read.
    LocaleGuard guard;
    double read[6];
    int count = 0;
    while (count < 6 && ReadWorldValue(file, read[count]))
        ++count;
    std::fclose(file);
    if (count < 6)
    {
        GlobalLog.Logf("Couldn't read the world file %s: %d of 6 numbers.\n", worldName.c_str(), count);
        return false;
    }
    for (int i = 0; i < 6; ++i)
        values[i] = read[i];
    return true;
}
