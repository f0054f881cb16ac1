/*
 * Checks coordinate systems built from a zone and datum code, from text and from .prj files, along
 * with the transformations between them and the reading of world files. GDAL's own EPSG
 * definitions serve as the reference for UTM positions. Systems are exported, imported into a
 * fresh object and compared by sameness, UTM zone and the code of their geographic part. Two rules
 * run through the tests: coordinates go longitude first, and a failed import or load leaves the
 * projection as it was.
 */
#include "geodata/koProjection.h"

#include "geodata/DebugLog.h"
#include "geodata/DymaxOCT.h"

#include "support/CommaLocale.h"
#include "support/LogCapture.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
using xmltest::ReadBytes;
using xmltest::TempDir;

// A failed ASSERT leaves only this helper, not the test that called it. The text goes out up to
// its first zero byte, and binary mode keeps line ends as given.
void WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// GDAL's own system for an EPSG code, longitude first.
std::unique_ptr<OGRSpatialReference> Epsg(int code)
{
    std::unique_ptr<OGRSpatialReference> srs(new OGRSpatialReference);
    // Since version 3 GDAL follows the authority's axis order, which is latitude first for
    // EPSG:4326. Without this call x and y of the reference would be swapped.
    srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    EXPECT_EQ(srs->importFromEPSG(code), OGRERR_NONE);
    return srs;
}

// Gives the code of the geographic part, so a UTM system on WGS84 reports "4326" and not its own
// code. GDAL returns null when there is none, which becomes an empty string here.
std::string GeogAuthority(const OGRSpatialReference& srs)
{
    const char* code = srs.GetAuthorityCode("GEOGCS");
    return code ? code : "";
}
} // namespace

TEST(koProjection, UtmAgreesWithGdalToTheMillimetre)
{
    struct Case
    {
        const char* name;
        // A negative zone means the southern hemisphere: -33 corresponds to EPSG 32733.
        int zone;
        // The library's short datum code, not an EPSG number: 23 goes with 4326, 14 with 4269 and
        // 13 with 4267.
        int datum;
        int epsgGeographic;
        int epsgUtm;
        double lon, lat;
    } cases[] = {
        {"WGS84 32 north, central meridian", 32, 23, 4326, 32632, 9.0, 0.0},
        {"WGS84 32 north", 32, 23, 4326, 32632, 7.25, 47.5},
        {"WGS84 33 south", -33, 23, 4326, 32733, 16.5, -33.9},
        {"NAD83 10 north", 10, 14, 4269, 26910, -122.4, 37.8},
        {"NAD27 17 north", 17, 13, 4267, 26717, -80.1, 25.8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koProjection geo, utm;
        ASSERT_EQ(geo.SetGeographic(c.datum), OGRERR_NONE);
        ASSERT_TRUE(utm.SetSimple(true, c.zone, c.datum));
        EXPECT_EQ(utm.UTMZone(), c.zone);

        // The caller owns the returned transformation, so it goes straight into a unique_ptr.
        std::unique_ptr<OGRCoordinateTransformation> forward(CreateTransform(&geo, &utm));
        std::unique_ptr<OGRCoordinateTransformation> inverse(CreateTransform(&utm, &geo));
        ASSERT_TRUE(forward && inverse);

        auto refGeo = Epsg(c.epsgGeographic);
        auto refUtm = Epsg(c.epsgUtm);
        std::unique_ptr<OGRCoordinateTransformation> ref(OGRCreateCoordinateTransformation(refGeo.get(), refUtm.get()));
        ASSERT_TRUE(ref);

        // Two copies of the start point, because Transform overwrites its arguments.
        double x = c.lon, y = c.lat, rx = c.lon, ry = c.lat;
        ASSERT_TRUE(forward->Transform(1, &x, &y));
        ASSERT_TRUE(ref->Transform(1, &rx, &ry));
        EXPECT_NEAR(x, rx, 0.001);
        EXPECT_NEAR(y, ry, 0.001);
        // Zone 32 is centred on 32 * 6 - 183 = 9 degrees east, where the easting is 500000.
        // Swapped axes could not give this result.
        if (c.lon == 9.0 && c.lat == 0.0)
        {
            // Longitude goes first: on the central meridian at the equator.
            EXPECT_NEAR(x, 500000.0, 0.001);
            EXPECT_NEAR(y, 0.0, 0.001);
        }
        // x and y hold the UTM result at this point, so this checks the way back. 1e-8 degrees is
        // about a millimetre on the ground.
        ASSERT_TRUE(inverse->Transform(1, &x, &y));
        EXPECT_NEAR(x, c.lon, 1e-8);
        EXPECT_NEAR(y, c.lat, 1e-8);
    }
}

TEST(koProjection, GeographicByDatumCode)
{
    // Short codes and EPSG datum codes are both accepted: 7 and 6230 lead to the same system. The
    // codes 8, -1 and -7 end up at WGS84.
    struct Case
    {
        int datum;
        const char* geographic;
    } cases[] = {
        {23, "4326"}, {6326, "4326"}, {8, "4326"}, {-1, "4326"}, {-7, "4326"},
        {7, "4230"},  {13, "4267"},   {14, "4269"}, {22, "4322"}, {6230, "4230"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.datum);
        koProjection p;
        // Starts from a UTM system so that SetGeographic has to replace it and not merely add to
        // it.
        p.SetToUTM(10);
        ASSERT_EQ(p.SetGeographic(c.datum), OGRERR_NONE);
        EXPECT_TRUE(p.IsGeographic());
        EXPECT_EQ(GeogAuthority(p), c.geographic);
        EXPECT_EQ(p.UnitsCode(), 0);
    }
    koProjection bad;
    EXPECT_NE(bad.SetGeographic(2001), OGRERR_NONE); // "EPSG:-1"
    // A datum that cannot be imported also makes SetSimple fail, even with a valid zone.
    EXPECT_FALSE(bad.SetSimple(true, 10, 2001));

    EXPECT_STREQ(OldDatumName(23), "WGS84");
    EXPECT_STREQ(OldDatumName(17), "OSGB 1936");
    EXPECT_STREQ(OldDatumName(-2), "None");
    EXPECT_STREQ(OldDatumName(-9), "Bad");
    EXPECT_STREQ(DatumName(13), "NAD27");
    // DatumName does not know the EPSG datum code 6326, although SetGeographic accepts it.
    EXPECT_STREQ(DatumName(6326), "Bad");
}

TEST(koProjection, TextFormRoundTripsTheDatum)
{
    struct Case
    {
        const char* name;
        bool utm;
        int zone;
        int datum;
        const char* type;
        // Three datums are written by name, and ED50 by its EPSG code. Only UTM values carry a
        // zone.
        const char* value;
    } cases[] = {
        {"WGS84 UTM south", true, -33, 23, "simple", "utm, datum WGS84, zone -33"},
        {"NAD83 UTM", true, 10, 14, "simple", "utm, datum NAD83, zone 10"},
        {"NAD27 geographic", false, 0, 13, "simple", "geo, datum NAD27"},
        {"ED50 geographic", false, 0, 7, "simple", "geo, datum EPSG:4230"},
        {"ED50 UTM", true, 31, 7, "simple", "utm, datum EPSG:4230, zone 31"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koProjection p;
        ASSERT_TRUE(p.SetSimple(c.utm, c.zone, c.datum));
        koString type, value;
        ASSERT_TRUE(p.ExportText(type, value));
        EXPECT_STREQ(type.c_str(), c.type);
        EXPECT_STREQ(value.c_str(), c.value);

        koProjection back;
        ASSERT_TRUE(back.ImportText(type.c_str(), value.c_str()));
        // Sameness is checked together with the zone and the datum code, so a text that lost
        // either of them would be caught.
        EXPECT_TRUE(back.IsSame(&p));
        EXPECT_EQ(back.UTMZone(), c.utm ? c.zone : 0);
        EXPECT_EQ(GeogAuthority(back), GeogAuthority(p));
    }

    // A system the simple form cannot name goes out as WKT and comes back whole.
    koProjection feet;
    ASSERT_TRUE(feet.SetSimple(true, 11, 14));
    // The simple form has no place for units, so a UTM zone measured in survey feet needs WKT to
    // come back with unit code 3.
    feet.SetLinearUnits("US survey foot", 0.3048006096012192);
    koString type, value;
    ASSERT_TRUE(feet.ExportText(type, value));
    EXPECT_STREQ(type.c_str(), "wkt");
    koProjection back;
    ASSERT_TRUE(back.ImportText(type.c_str(), value.c_str()));
    EXPECT_TRUE(back.IsSame(&feet));
    EXPECT_EQ(back.UnitsCode(), 3);

    koProjection empty;
    // An empty projection has nothing to write, so the export returns false.
    EXPECT_FALSE(empty.ExportText(type, value));
}

TEST(koProjection, ImportTextRejectsWhatItCannotRead)
{
    // The simple form needs a known kind, a known datum and, for UTM, a zone whose size is 1 to
    // 60. The type word is compared exactly, so "Simple" is refused.
    struct Case
    {
        const char* type;
        const char* value;
    } cases[] = {
        {"simple", "lambert, datum WGS84"},
        {"simple", "geo, datum Nonsense"},
        {"simple", "geo"},
        {"simple", "utm, datum WGS84"},
        {"simple", "utm, datum WGS84, zone 0"},
        {"simple", "utm, datum WGS84, zone 61"},
        {"simple", "utm, datum Nonsense, zone 10"},
        {"wkt", "PROJCS[\"broken\""},
        {"wkt", ""},
        {"proj4", "+proj=longlat"},
        {"Simple", "geo, datum WGS84"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " / " + c.value);
        koProjection p;
        // Starts as NAD27 zone 32, which no case describes, so a half-applied import would change
        // the zone or the code checked below.
        ASSERT_TRUE(p.SetSimple(true, 32, 13));
        EXPECT_FALSE(p.ImportText(c.type, c.value));
        // Left as it was.
        EXPECT_EQ(p.UTMZone(), 32);
        EXPECT_EQ(GeogAuthority(p), "4267");
    }
    koProjection p;
    // A null type or value is refused and not read.
    EXPECT_FALSE(p.ImportText(nullptr, "geo, datum WGS84"));
    EXPECT_FALSE(p.ImportText("simple", nullptr));
}

TEST(koProjection, ImportTextReplacesTheWholeSystem)
{
    koProjection p;
    ASSERT_TRUE(p.SetSimple(true, 32, 13));
    // Going from UTM to geographic must drop the old projection entirely, so the zone becomes 0.
    ASSERT_TRUE(p.ImportText("simple", "geo, datum WGS84"));
    EXPECT_TRUE(p.IsGeographic());
    EXPECT_EQ(p.UTMZone(), 0);
    EXPECT_EQ(GeogAuthority(p), "4326");

    // Older files carry the datum word "Unknown": the system's default datum, WGS84.
    ASSERT_TRUE(p.ImportText("simple", "utm, datum Unknown, zone -20"));
    EXPECT_EQ(p.UTMZone(), -20);
    EXPECT_EQ(GeogAuthority(p), "4326");

    // A WKT far longer than any fixed buffer is read whole: its last nodes (the zone) survive.
    const std::string name(500, 'p'), geog(500, 'g'), datum(500, 'd'), ellipsoid(500, 'e');
    // The four names alone take 2000 characters, and the parameters that define the zone come
    // after them, so a text cut short would lose the zone.
    const std::string text = "PROJCS[\"" + name + "\",GEOGCS[\"" + geog + "\",DATUM[\"" + datum +
                             "\",SPHEROID[\"" + ellipsoid + "\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
                             "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
                             "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-153],"
                             "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
                             "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
    // Guards the premise of this check: if the text became shorter, the length would no longer be
    // put to the test.
    ASSERT_GT(text.size(), 1988u);
    ASSERT_TRUE(p.ImportText("wkt", text.c_str()));
    EXPECT_EQ(std::string(p.GetAttrValue("PROJCS")), name);
    // The name does not mention a zone. It follows from the central meridian: (-153 + 183) / 6 =
    // 5.
    EXPECT_EQ(p.UTMZone(), 5);
    koString type, value;
    ASSERT_TRUE(p.ExportText(type, value));
    EXPECT_STREQ(type.c_str(), "wkt");
    EXPECT_GT(value.GetLength(), 1988);
    koProjection back;
    ASSERT_TRUE(back.ImportText(type.c_str(), value.c_str()));
    EXPECT_TRUE(back.IsSame(&p));
    EXPECT_EQ(std::string(back.GetAttrValue("DATUM")), datum);
}

TEST(koProjection, NormalizeDatumName)
{
    // A leading "D_" is dropped and underscores become spaces. Some whole names are then replaced,
    // but only on a full match: "WGS_1984_extra" just gets its spaces.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"D_WGS_1984", "World Geodetic System 1984"},
        {"D_North_American_1983", "North American 1983"},
        {"WGS_1972", "World Geodetic System 1972"},
        {"D_Nouvelle_Triangulation_Francaise_Paris", "Nouvelle Triangulation Francaise (Paris)"},
        {"Militar_Geographische_Institute", "Militar Geographische Institut"},
        {"WGS_1984_extra", "WGS 1984 extra"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        koString name(c.in);
        // Changes the string in place.
        NormalizeDatumName(name);
        EXPECT_STREQ(name.c_str(), c.out) << c.in;
    }
    koProjection p;
    ASSERT_TRUE(p.SetSimple(false, 0, 23));
    // For WGS84 the datum code comes back as -1, not as the 23 that was passed in.
    EXPECT_EQ(p.DatumCode(), -1);
}

TEST(koProjection, UnitsCode)
{
    struct Case
    {
        const char* name;
        // The factor decides when it is very close to a known foot: 0.304801 is too far from both
        // and falls back to 1, the code for metres. The two entries with 0.31 are recognised by
        // name although the factor does not fit.
        double metres;
        int code;
    } cases[] = {
        {"metre", 1.0, 1},
        {"foot", 0.3048, 2},
        {"US survey foot", 0.3048006096012192, 3},
        {"Foot (International)", 0.31, 2},
        {"U.S. Foot", 0.31, 3},
        {"near foot", 0.304801, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koProjection p;
        ASSERT_TRUE(p.SetSimple(true, 10, 23));
        p.SetLinearUnits(c.name, c.metres);
        EXPECT_EQ(p.UnitsCode(), c.code);
    }
    koProjection geo;
    geo.SetGeographic(23);
    EXPECT_EQ(geo.UnitsCode(), 0);
    geo.SetDymaxion(true);
    // The Dymaxion flag wins over the geographic system underneath, which alone would give 0.
    EXPECT_EQ(geo.UnitsCode(), 4);
}

TEST(koProjection, AssignmentAndDatumChange)
{
    koProjection utm;
    ASSERT_TRUE(utm.SetSimple(true, 18, 23));
    koProjection copy;
    // The flag is set beforehand so that the assignment has to clear it.
    copy.SetDymaxion(true);
    copy = utm;
    EXPECT_TRUE(copy.IsSame(&utm));
    EXPECT_FALSE(copy.IsDymaxion());

    // An empty source keeps the system but takes the flag.
    koProjection empty;
    empty.SetDymaxion(true);
    copy = empty;
    EXPECT_EQ(copy.UTMZone(), 18);
    EXPECT_TRUE(copy.IsDymaxion());

    // Only the datum changes; the zone stays, and the new system must again put longitude first.
    ASSERT_EQ(utm.ChangeDatum(13), OGRERR_NONE);
    EXPECT_EQ(utm.UTMZone(), 18);
    EXPECT_EQ(GeogAuthority(utm), "4267");
    EXPECT_EQ(utm.GetAxisMappingStrategy(), OAMS_TRADITIONAL_GIS_ORDER);

    koProjection geo;
    // Also works on an empty projection.
    ASSERT_EQ(geo.ChangeDatum(14), OGRERR_NONE);
    EXPECT_EQ(GeogAuthority(geo), "4269");

    // The vegetation reader's order: the zone on an empty projection, then the datum.
    koProjection later;
    later.SetToUTM(-10);
    ASSERT_EQ(later.ChangeDatum(14), OGRERR_NONE);
    EXPECT_EQ(later.UTMZone(), -10);
    EXPECT_EQ(GeogAuthority(later), "4269");
    EXPECT_NE(later.ChangeDatum(2001), OGRERR_NONE);
    // A refused datum leaves the earlier one in place.
    EXPECT_EQ(GeogAuthority(later), "4269");
}

TEST(koProjection, TransformsIntoTheDymaxionNet)
{
    koProjection geo, utm, dymax;
    ASSERT_EQ(geo.SetGeographic(23), OGRERR_NONE);
    ASSERT_TRUE(utm.SetSimple(true, 32, 23));
    ASSERT_EQ(dymax.SetGeographic(23), OGRERR_NONE);
    // A Dymaxion system is an ordinary geographic one with a flag, and the flag is what makes
    // CreateTransform choose another kind of transformation.
    dymax.SetDymaxion(true);

    std::unique_ptr<OGRCoordinateTransformation> fromGeo(CreateTransform(&geo, &dymax));
    std::unique_ptr<OGRCoordinateTransformation> fromUtm(CreateTransform(&utm, &dymax));
    // The type is checked because a plain transformation between the two systems would also
    // succeed, but return degrees.
    ASSERT_NE(dynamic_cast<DymaxOCT*>(fromGeo.get()), nullptr);
    ASSERT_NE(dynamic_cast<DymaxOCT*>(fromUtm.get()), nullptr);

    // A UTM source goes through longitude and latitude first.
    double lon = 9.5, lat = 48.0, e = lon, n = lat;
    std::unique_ptr<OGRCoordinateTransformation> toUtm(CreateTransform(&geo, &utm));
    // Turns the copy into UTM metres, so that both routes into the net start from the same place
    // on the ground.
    ASSERT_TRUE(toUtm->Transform(1, &e, &n));
    ASSERT_TRUE(fromGeo->Transform(1, &lon, &lat));
    ASSERT_TRUE(fromUtm->Transform(1, &e, &n));
    // Both pairs hold positions in the net by now, despite the variable names.
    EXPECT_NEAR(e, lon, 1e-9);
    EXPECT_NEAR(n, lat, 1e-9);

    // Between two Dymaxion systems the plain transformation.
    std::unique_ptr<OGRCoordinateTransformation> plain(CreateTransform(&dymax, &dymax));
    ASSERT_TRUE(plain);
    EXPECT_EQ(dynamic_cast<DymaxOCT*>(plain.get()), nullptr);

    // Nothing to transform from: no transformation.
    koProjection empty;
    EXPECT_FALSE(CreateTransform(&empty, &geo, true));
    EXPECT_FALSE(CreateTransform(&empty, &dymax));
}

TEST(koProjection, TransformWithoutDatumShift)
{
    koProjection nad27utm, wgs84;
    ASSERT_TRUE(nad27utm.SetSimple(true, 17, 13));
    ASSERT_EQ(wgs84.SetGeographic(23), OGRERR_NONE);
    koProjection nad27;
    ASSERT_EQ(nad27.SetGeographic(13), OGRERR_NONE);

    // The target is WGS84, but the result must equal a conversion within NAD27, which is what
    // leaving out the datum shift means.
    std::unique_ptr<OGRCoordinateTransformation> noShift(CreateTransformNoDatumShift(&nad27utm, &wgs84));
    std::unique_ptr<OGRCoordinateTransformation> sameDatum(CreateTransform(&nad27utm, &nad27));
    ASSERT_TRUE(noShift && sameDatum);
    double x1 = 585000, y1 = 2855000, x2 = x1, y2 = y1;
    ASSERT_TRUE(noShift->Transform(1, &x1, &y1));
    ASSERT_TRUE(sameDatum->Transform(1, &x2, &y2));
    EXPECT_NEAR(x1, x2, 1e-9);
    EXPECT_NEAR(y1, y2, 1e-9);
    // Zone 17 is centred on 81 degrees west and the point lies 85 km east of that, hence about
    // -80.1.
    EXPECT_NEAR(x1, -80.1, 0.1); // longitude first
}

TEST(koProjection, PrjFiles)
{
    const std::string dir = TempDir();
    const std::string esri =
        "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
        "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

    // An image with a compression extension: "img.tif.prj" first, then "img.prj".
    WriteFile(dir + "/img.prj", esri);
    // name is both input and output: after a successful call it holds the path that was opened.
    koString name((dir + "/img.tif.gz").c_str());
    FILE* f = OpenPrjFile(name, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(std::string(name.c_str()), dir + "/img.prj");
    WriteFile(dir + "/img.tif.prj", esri);
    // Both candidates exist now, and the one that drops only the last extension must win.
    name = (dir + "/img.tif.gz").c_str();
    f = OpenPrjFile(name, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(std::string(name.c_str()), dir + "/img.tif.prj");
    name = (dir + "/IMG.PRJ").c_str();
    // On a file system that tells upper from lower case this file does not exist. The call gives
    // null and leaves name alone.
    EXPECT_EQ(OpenPrjFile(name, "rb"), nullptr);
    EXPECT_EQ(std::string(name.c_str()), dir + "/IMG.PRJ");

    koProjection p;
    // The path is that of a data file; its extension is replaced by ".prj" before loading.
    ASSERT_TRUE(p.LoadFromPrj((dir + "/img.bt").c_str()));
    EXPECT_TRUE(p.IsGeographic());
    EXPECT_EQ(p.GetAxisMappingStrategy(), OAMS_TRADITIONAL_GIS_ORDER);

    // Missing and malformed files fail and leave the projection as it was.
    struct Case
    {
        const char* name;
        const char* text;
    } bad[] = {
        {"garbage", "this is not a projection\n"},
        {"cut", "PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\",DATUM["},
        {"empty", ""},
        {"binary", "\x01\x02\xff\xfe"},
    };
    kotest::LogCapture log;
    for (const Case& c : bad)
    {
        SCOPED_TRACE(c.name);
        WriteFile(dir + "/" + c.name + ".prj", c.text);
        koProjection q;
        ASSERT_TRUE(q.SetSimple(true, 32, 23));
        // As above, the .shp path stands for the .prj file next to it; no .shp file is needed.
        EXPECT_FALSE(q.LoadFromPrj((dir + "/" + c.name + ".shp").c_str()));
        EXPECT_EQ(q.UTMZone(), 32);
    }
    EXPECT_NE(log.Text().find("Couldn't read the projection file " + dir + "/garbage.prj.\n"),
              std::string::npos);
    koProjection q;
    EXPECT_FALSE(q.LoadFromPrj((dir + "/missing.shp").c_str()));
}

TEST(koProjection, WorldFiles)
{
    const std::string dir = TempDir();
    // One number per line: x size, two rotation terms, y size, then the x and y of the upper left
    // pixel. The y size is negative because rows run downwards.
    const std::string six = "0.5\n0\n0\n-0.5\n1000.25\n2000.75\n";
    WriteFile(dir + "/a.b.jgw", six);
    WriteFile(dir + "/UP.jgw", six);
    WriteFile(dir + "/pic.wld", six);
    WriteFile(dir + "/five.tfw", "1\n0\n0\n-1\n100\n");
    WriteFile(dir + "/word.pgw", "1\n0\n0\n-1\nabc\n7\n");
    // Number parsers commonly accept "inf", so the reader has to reject values that are not
    // finite.
    WriteFile(dir + "/inf.tfw", "1\n0\n0\n-1\ninf\n7\n");
    struct Case
    {
        const char* image;
        bool ok;
    } cases[] = {
        {"a.b.jpg", true},  // the last extension names the type
        {"UP.JPG", true},   // compared ignoring case
        {"pic.bmp", true},  // ".wld" for other types
        {"pic.png", true},  // ".wld" when ".pgw" is missing
        {"five.tif", false}, // fewer than six numbers
        {"word.png", false},
        {"inf.tif", false},
        {"none.jpg", false},
    };
    kotest::LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.image);
        // Filled with 9 so that a failed read can be shown to leave all six values untouched.
        double v[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(ReadWorldFile((dir + "/" + c.image).c_str(), v), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(v[0], 0.5);
            EXPECT_EQ(v[3], -0.5);
            EXPECT_EQ(v[4], 1000.25);
            EXPECT_EQ(v[5], 2000.75);
        }
        else
        {
            for (double x : v)
                EXPECT_EQ(x, 9.0);
        }
    }

    EXPECT_NE(log.Text().find("Couldn't read the world file " + dir + "/five.tfw: 5 of 6 numbers.\n"),
              std::string::npos);

    // The numbers are read with a decimal point whatever the host's locale.
    {
        // Under a locale with a decimal comma, a parser that follows it would stop at the point
        // and read 1000.25 as 1000.
        kotest::CommaLocale comma;
        double v[6] = {0, 0, 0, 0, 0, 0};
        EXPECT_TRUE(ReadWorldFile((dir + "/a.b.jpg").c_str(), v));
        EXPECT_EQ(v[4], 1000.25);
    }
}
