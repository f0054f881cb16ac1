// The elevation grid and its BT reader on fixtures generated here: every version, short and
// float posts, plain and gzip, the error codes on bad files, storage and queries.
#include "geodata/koElevationGrid.h"

#include "geodata/BTFixture.h"
#include "geodata/HeightColorMap.h"
#include "geodata/koDIB.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace
{
using xmltest::TempPath;

// A failed write is recorded without stopping the test, and the path is returned either way. Tests
// that reuse a name overwrite the earlier file.
std::string WriteBT(const std::string& name, const BTSpec& spec, bool gzip = false)
{
    const std::string path = TempPath(name);
    EXPECT_TRUE(WriteFileBytes(path, MakeBT(spec), gzip));
    return path;
}

// Shared by both progress callbacks and not reset by them, so a test that checks the count sets it
// to 0 just before its read.
int g_calls = 0;
// Returning true from the progress callback asks the reader to cancel, which it reports as error
// 5.
bool StopAtOnce(int)
{
    ++g_calls;
    return true;
}
bool GoOn(int)
{
    ++g_calls;
    return false;
}
} // namespace

TEST(koElevationGrid, EveryVersionPlainAndGzip)
{
    // Four versions, two post types and two packings make 16 files, all read back against the same
    // expectations.
    for (const char* version : {"1.0", "1.1", "1.2", "1.3"})
        for (bool floats : {false, true})
            for (bool gzip : {false, true})
            {
                SCOPED_TRACE(std::string(version) + (floats ? " float" : " short") + (gzip ? " gzip" : ""));
                BTSpec spec;
                spec.version = version;
                spec.columns = 4;
                spec.rows = 3;
                spec.floats = floats;
                // Post (2, 1) has no data. The others run from -2 at column 0, row 2 to 300 at
                // column 3, row 0, and both ends are checked below as the height range. If -32768
                // were counted, the low end would be wrong.
                spec.heights = [](int c, int r) { return c == 2 && r == 1 ? -32768.0f : (float)(100 * c - r); };
                const std::string path = WriteBT("grid.bt", spec, gzip);
                koElevationGrid grid;
                // -7 is outside the reader's codes 0 to 5, so finding it afterwards shows the
                // variable was not written.
                int error = -7;
                g_calls = 0;
                ASSERT_TRUE(grid.ReadBTFile(path.c_str(), &GoOn, &error));
                EXPECT_EQ(error, -7); // set only on failure
                // One progress call for each of the 4 columns.
                EXPECT_EQ(g_calls, 4);
                int columns, rows;
                grid.GetGridSize(columns, rows);
                EXPECT_EQ(columns, 4);
                EXPECT_EQ(rows, 3);
                EXPECT_EQ(grid.IsFloatMode(), floats);
                const DRect2& e = grid.GetEarthExtents();
                EXPECT_DOUBLE_EQ(e.left, 1000);
                EXPECT_DOUBLE_EQ(e.right, 1020);
                EXPECT_DOUBLE_EQ(e.bottom, 2000);
                EXPECT_DOUBLE_EQ(e.top, 2010);
                // Corner 2 is the north-east one: the right edge with the top edge.
                EXPECT_DOUBLE_EQ(grid.GetCorners()[2].x, 1020);
                EXPECT_DOUBLE_EQ(grid.GetCorners()[2].y, 2010);
                // Exact comparison works because every height is a whole number that both a 16-bit
                // integer and a float hold without rounding.
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 3; ++r)
                        EXPECT_EQ(grid.ValueAt(c, r), spec.heights(c, r)) << c << "," << r;
                float lo, hi;
                grid.GetHeightRange(lo, hi);
                EXPECT_EQ(lo, -2.0f);
                EXPECT_EQ(hi, 300.0f);
                EXPECT_EQ(grid.GetProjection().UTMZone(), 33);
            }
}

TEST(koElevationGrid, VerticalScaleOfVersion13)
{
    BTSpec spec;
    spec.verticalScale = 0.1f;
    // A stored 1234 with scale 0.1 reads as 123.4, while the no-data mark must be recognised
    // before scaling, or it would come back as about -3276.8 and pass for a real height.
    spec.heights = [](int c, int r) { return c == 0 && r == 0 ? -32768.0f : 1234.0f; };
    const std::string path = WriteBT("scaled.bt", spec);
    koElevationGrid grid;
    ASSERT_TRUE(grid.ReadBTFile(path.c_str()));
    EXPECT_NEAR(grid.ValueAt(1, 1), 123.4f, 1e-3);
    EXPECT_EQ(grid.ShortValueAt(1, 1), 123);
    EXPECT_EQ(grid.ValueAt(0, 0), -32768.0f);
    grid.StoreValue(2, 2, 50.0f);
    // StoreValue divides by the scale, so 50 is kept as the raw post 500. Posts lie in one flat
    // array, and with 3 x 3 posts index 2 * 3 + 2 = 8 is the last one.
    EXPECT_EQ(grid.GetShortPosts()[2 * 3 + 2], 500);

    // Before 1.3 the scale stays what it was.
    spec.version = "1.2";
    const std::string older = WriteBT("older.bt", spec);
    // A fresh grid is used so that the scale of the file read before cannot carry over.
    koElevationGrid plain;
    ASSERT_TRUE(plain.ReadBTFile(older.c_str()));
    EXPECT_EQ(plain.GetVerticalScale(), 1.0f);
    EXPECT_EQ(plain.ValueAt(1, 1), 1234.0f);
}

TEST(koElevationGrid, ErrorCodes)
{
    BTSpec good;
    const std::vector<unsigned char> goodBytes = MakeBT(good);
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        bool gzip;
        int code;
    };
    std::vector<Case> cases;
    // Builds the bytes of a file that differs from the default good one by a single change, so the
    // expected code can be put down to that change.
    auto with = [&](auto change) {
        BTSpec s;
        change(s);
        return MakeBT(s);
    };
    cases.push_back({"capital magic", with([](BTSpec&) {}), false, 1});
    // The magic is compared by case: the rest of the file is good, yet a capital first letter
    // gives code 1.
    cases.back().bytes[0] = 'B';
    cases.push_back({"version 1.4", with([](BTSpec& s) { s.version = "1.4"; }), false, 2});
    cases.push_back({"version 2.0", with([](BTSpec& s) { s.version = "2.0"; }), false, 2});
    // The header points to an external projection, but this test puts no .prj file beside bad.bt,
    // which gives code 3.
    cases.push_back({"external projection missing", with([](BTSpec& s) {
                         s.version = "1.1";
                         s.external = 1;
                     }),
                     false, 3});
    cases.push_back({"one byte short", std::vector<unsigned char>(goodBytes.begin(), goodBytes.end() - 1), false, 4});
    // The bytes are cut before they are compressed, so the shortage shows in the unpacked data and
    // not in the size of the file on disk.
    cases.push_back({"one byte short, gzip", std::vector<unsigned char>(goodBytes.begin(), goodBytes.end() - 1), true, 4});
    cases.push_back({"header only", std::vector<unsigned char>(goodBytes.begin(), goodBytes.begin() + 256), false, 4});
    // Forty bytes still hold the magic and the version, so this is code 4 for bad data rather than
    // code 1 or 2.
    cases.push_back({"header cut short", std::vector<unsigned char>(goodBytes.begin(), goodBytes.begin() + 40), false, 4});
    // A grid needs at least two posts each way to have a cell.
    cases.push_back({"one column", with([](BTSpec& s) { s.columns = 1; }), false, 4});
    cases.push_back({"negative rows", with([](BTSpec& s) { s.rows = -3; }), false, 4});
    // A top of 1000 lies below the default bottom of 2000.
    cases.push_back({"inverted extents", with([](BTSpec& s) { s.top = 1000; }), false, 4});
    // With no bytes there is no magic to match, so the code is 1 and not 4.
    cases.push_back({"empty file", {}, false, 1});
    cases.push_back({"empty gzip", {}, true, 1});
    // The fixed seed makes the noise the same on every run.
    std::mt19937 random(7);
    std::vector<unsigned char> noise(600);
    for (auto& b : noise)
        b = (unsigned char)random();
    cases.push_back({"random bytes", noise, false, 1});
    cases.back().bytes.resize(600);
    // The header of a huge grid in front of a few posts: refused before any allocation, even
    // when compressed.
    {
        std::vector<unsigned char> v = goodBytes;
        // 16000 x 16000 is 256 million posts, which still fits an int. The refusal therefore has
        // to come from comparing the posts promised with the data present, not from an overflow
        // check. The column count is patched at byte 10 and the row count at byte 14.
        int32_t big = 16000;
        std::memcpy(&v[10], &big, 4);
        std::memcpy(&v[14], &big, 4);
        cases.push_back({"huge grid, few posts", v, false, 4});
        cases.push_back({"huge grid, few posts, gzip", v, true, 4});
        // Sizes whose byte count does not fit 64 bits: refused by the post count alone.
        int32_t largest = INT32_MAX, smallest = INT32_MIN;
        std::memcpy(&v[10], &largest, 4);
        std::memcpy(&v[14], &largest, 4);
        // The square of 2^31 - 1 is just under 2^62. At 2 bytes a post the total still fits a
        // signed 64-bit integer, at 4 bytes it does not, hence float posts here.
        const int16_t floats = 1;
        std::memcpy(&v[20], &floats, 2);
        cases.push_back({"largest sizes, float posts", v, false, 4});
        // Two negative sizes multiply to a positive 2^62, so checking the sign of the product
        // would not catch them; each size has to be checked by itself.
        std::memcpy(&v[10], &smallest, 4);
        std::memcpy(&v[14], &smallest, 4);
        cases.push_back({"smallest sizes, gzip", v, true, 4});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("bad.bt");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes, c.gzip));
        koElevationGrid grid;
        // -1 is not a reader code, so a failure that forgot to set the error would show up here.
        int error = -1;
        EXPECT_FALSE(grid.ReadBTFile(path.c_str(), nullptr, &error));
        EXPECT_EQ(error, c.code);
        EXPECT_FALSE(grid.HasData());
    }
    {
        SCOPED_TRACE("posts overflow int");
        BTSpec s;
        std::vector<unsigned char> v = MakeBT(s);
        // 65536 x 65536 is 2^32, which wraps to 0 in 32-bit arithmetic and would look like a grid
        // that needs no data at all. The product must be formed in a wider type.
        int32_t big = 65536;
        std::memcpy(&v[10], &big, 4);
        std::memcpy(&v[14], &big, 4);
        const std::string path = TempPath("overflow.bt");
        ASSERT_TRUE(WriteFileBytes(path, v));
        koElevationGrid grid;
        int error = -1;
        EXPECT_FALSE(grid.ReadBTFile(path.c_str(), nullptr, &error));
        EXPECT_EQ(error, 4);
    }
    koElevationGrid grid;
    int error = -1;
    EXPECT_FALSE(grid.ReadBTFile(TempPath("missing.bt").c_str(), nullptr, &error));
    EXPECT_EQ(error, 0);
    error = -1;
    // A directory gives the same code as a missing file. On Linux fopen can succeed on a
    // directory, so a successful open is not proof of a readable file.
    EXPECT_FALSE(grid.ReadBTFile("/tmp", nullptr, &error));
    EXPECT_EQ(error, 0);

    // Cancelled at the first call, before any column is read.
    const std::string path = WriteBT("cancel.bt", good);
    g_calls = 0;
    error = -1;
    EXPECT_FALSE(grid.ReadBTFile(path.c_str(), &StopAtOnce, &error));
    EXPECT_EQ(error, 5);
    EXPECT_EQ(g_calls, 1);
}

TEST(koElevationGrid, MutatedHeadersNeverCrash)
{
    BTSpec spec;
    spec.columns = 5;
    spec.rows = 4;
    const std::vector<unsigned char> good = MakeBT(spec);
    std::mt19937 random(11);
    for (int n = 0; n < 400; ++n)
    {
        std::vector<unsigned char> v = good;
        // Up to two bytes at offsets 7 to 66 are overwritten, which leaves the seven magic bytes
        // intact so that the reader gets past its first check. Odd rounds are written compressed.
        for (int k = 0; k < 2; ++k)
            v[7 + random() % 60] = (unsigned char)random();
        const std::string path = TempPath("mutated.bt");
        ASSERT_TRUE(WriteFileBytes(path, v, n % 2 == 1));
        koElevationGrid grid;
        int error = -1;
        // Either outcome is accepted. A successful read must give a usable grid of at least 2 x 2
        // posts, and a failure must carry a code from 0 to 5.
        if (grid.ReadBTFile(path.c_str(), nullptr, &error))
        {
            int columns, rows;
            grid.GetGridSize(columns, rows);
            EXPECT_GE(columns, 2);
            EXPECT_GE(rows, 2);
            grid.PrepareWorld(1.0f);
            float a;
            // The answer is not checked, since mutated extents may put the point anywhere; the
            // call just has to survive them.
            grid.HeightAtWorldPoint(FPoint3(1, 0, -1), a, false, 0, nullptr);
        }
        else
            EXPECT_TRUE(error >= 0 && error <= 5) << error;
    }
}

TEST(koElevationGrid, ProjectionsFromHeaderAndPrjFile)
{
    BTSpec v10;
    v10.version = "1.0";
    // With version 1.0 and projection type 0 the header means geographic coordinates, so the
    // extents are given as degrees.
    v10.projType = 0;
    v10.left = 10;
    v10.right = 11;
    v10.bottom = 50;
    v10.top = 51;
    koElevationGrid geo;
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // during the read.
    ASSERT_TRUE(geo.ReadBTFile(WriteBT("geo10.bt", v10).c_str()));
    EXPECT_TRUE(geo.GetProjection().IsGeographic());
    EXPECT_EQ(geo.GetProjection().UnitsCode(), 0);

    BTSpec ext;
    ext.version = "1.1";
    ext.external = 1;
    const std::string path = WriteBT("withprj.bt", ext);
    // The reader finds this file by the base name it shares with withprj.bt, so the two names must
    // stay in step, and it must be closed before the read.
    const std::string prj = TempPath("withprj.prj");
    FILE* fp = std::fopen(prj.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fputs("PROJCS[\"WGS_1984_UTM_Zone_32N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
               "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
               "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\","
               "0.0],PARAMETER[\"Central_Meridian\",9.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_"
               "Origin\",0.0],UNIT[\"Meter\",1.0]]\n",
               fp);
    std::fclose(fp);
    koElevationGrid utm;
    int error = -1;
    ASSERT_TRUE(utm.ReadBTFile(path.c_str(), nullptr, &error));
    // Zone 32 matches the central meridian of 9 degrees in the .prj text. The fixture's default
    // projection is zone 33, so this shows that the external file was used.
    EXPECT_EQ(utm.GetProjection().UTMZone(), 32);
}

TEST(koElevationGrid, StorageAndRange)
{
    koElevationGrid grid;
    grid.InitGrid(1, DRect2(0, 10, 10, 0), 0, 0, 5000, 5000);
    grid.SetFloatMode(true);
    // The limit is static and so applies to every grid. It has to go back to 0 after the check, or
    // later allocations here and in other tests would be held to 1 MB.
    koElevationGrid::SetStorageLimit(1 << 20);
    EXPECT_FALSE(grid.AllocateStorage());
    koElevationGrid::SetStorageLimit(0);
    // 5000 x 5000 posts of 4 bytes are 100,000,000 bytes, or 95.4 units of 1048576, shown as 95
    // MB.
    EXPECT_STREQ(grid.GetErrorText().c_str(),
                 "Could not allocate a floating-point elevation grid of size 5000 x 5000 (95 MB)\n");

    koElevationGrid small;
    small.InitGrid(1, DRect2(0, 10, 10, 0), 0, 0, 2, 2);
    ASSERT_TRUE(small.AllocateStorage());
    small.RescanHeightRange();
    float lo, hi;
    small.GetHeightRange(lo, hi);
    // With no valid post the scan leaves its starting values, so low above high marks an empty
    // range.
    EXPECT_EQ(lo, 100000.0f);
    EXPECT_EQ(hi, -100000.0f);

    small.FillAll(0.0f);
    small.StoreValue(1, 1, 7.0f);
    // Just the posts equal to 0 change, so the 7 stays. The range read next is already up to date
    // without a call to RescanHeightRange.
    small.ReplaceAll(0.0f, -2.0f);
    EXPECT_EQ(small.ValueAt(0, 0), -2.0f);
    EXPECT_EQ(small.ValueAt(1, 1), 7.0f);
    small.GetHeightRange(lo, hi);
    EXPECT_EQ(lo, -2.0f);
    EXPECT_EQ(hi, 7.0f);

    // Short storage truncates and stays inside the 16-bit range.
    small.StoreValue(0, 1, 12.9f);
    EXPECT_EQ(small.ValueAt(0, 1), 12.0f);
    // The clamp has to come before the conversion, because C++ leaves converting an out-of-range
    // float to a 16-bit integer undefined.
    small.StoreValue(0, 1, 1e9f);
    EXPECT_EQ(small.ValueAt(0, 1), 32767.0f);
}

TEST(koElevationGrid, WorldAndEarthQueries)
{
    BTSpec spec; // 3 x 3 posts over earth 1000..1020 x 2000..2010: steps 10 x 5
    spec.heights = [](int c, int r) { return c == 0 && r == 2 ? -32768.0f : (float)(10 * c + r); };
    koElevationGrid grid;
    ASSERT_TRUE(grid.ReadBTFile(WriteBT("query.bt", spec).c_str()));
    // World x runs east from 0 to 20 and z runs from 0 to -10 going north. Heights are drawn at
    // twice their true value.
    grid.PrepareWorld(2.0f);
    const FRect2& w = grid.GetWorldExtents();
    ASSERT_FLOAT_EQ(w.right, 20.0f);
    ASSERT_FLOAT_EQ(w.top, -10.0f);

    float a = -1;
    FPoint3 n;
    // Inside, on a plane: true elevation and the draw scale.
    EXPECT_TRUE(grid.HeightAtWorldPoint(FPoint3(15, 0, -2.5f), a, true));
    EXPECT_FLOAT_EQ(a, 15.5f);
    EXPECT_TRUE(grid.HeightAtWorldPoint(FPoint3(15, 0, -2.5f), a, false));
    EXPECT_FLOAT_EQ(a, 31.0f);
    EXPECT_TRUE(grid.HeightAtWorldPoint(FPoint3(15, 0, -2.5f), a, true, 0, &n));
    EXPECT_FLOAT_EQ(a, 15.5f);
    // The slopes are those of true heights: 10 up over a step of 10 east, 1 up over 5 north. North
    // is -z, so ground rising northwards tilts the normal towards +z.
    EXPECT_NEAR(n.x, -1 / std::sqrt(1 + 1 + 0.04), 1e-5); // slope 1 east, 0.2 north
    EXPECT_NEAR(n.z, 0.2 / std::sqrt(1 + 1 + 0.04), 1e-5);
    // Exactly on the east edge inside the z range: the east column's post.
    EXPECT_TRUE(grid.HeightAtWorldPoint(FPoint3(20, 0, -5), a, true));
    EXPECT_FLOAT_EQ(a, 21.0f);
    // On the east edge north of the grid: nothing.
    EXPECT_FALSE(grid.HeightAtWorldPoint(FPoint3(20, 0, -12), a, true, 0, &n));
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(n, FPoint3(0, 1, 0));
    // Half a cell west or south of the grid is outside, not cell 0.
    EXPECT_FALSE(grid.HeightAtWorldPoint(FPoint3(-5, 0, -2), a, true));
    EXPECT_FALSE(grid.HeightAtWorldPoint(FPoint3(5, 0, 2), a, true));
    // A cell with a post without data answers nothing (no -32768 blended into heights).
    EXPECT_FALSE(grid.HeightAtWorldPoint(FPoint3(2, 0, -8), a, true));
    EXPECT_FALSE(grid.HeightAtWorldPoint(FPoint3(2, 0, -8), a, true, 0, &n));
    EXPECT_TRUE(grid.HeightAtWorldPoint(FPoint3(12, 0, -8), a, true));

    EXPECT_TRUE(grid.HeightAtEarthPoint(DPoint2(1015, 2002.5), a));
    EXPECT_FLOAT_EQ(a, 15.5f);
    // Unlike the world query, the earth query does not count the east edge as inside.
    EXPECT_FALSE(grid.HeightAtEarthPoint(DPoint2(1020, 2002.5), a)); // the east edge
    EXPECT_FALSE(grid.HeightAtEarthPoint(DPoint2(995, 2002.5), a));
    EXPECT_FALSE(grid.HeightAtEarthPoint(DPoint2(1002, 2008), a));

    FPoint3 p;
    // Post (2, 1) is 21 high and drawn at 42. Column 3 is off the grid, and its no-data mark comes
    // back unscaled.
    grid.GridPointToWorld(2, 1, p, false);
    EXPECT_EQ(p, FPoint3(20, 42, -5));
    grid.GridPointToWorld(3, 1, p, false);
    EXPECT_EQ(p.y, -32768.0f);
    EXPECT_EQ(grid.HeightAtGridPoint(-1, 0), -32768.0f);
    EXPECT_EQ(grid.HeightAtGridPoint(1, 2), 12.0f);
}

// A grid written by GDAL's own BT driver with 32-bit integer posts reads back post for post, as
// float posts; 32-bit integers beyond the 16-bit range keep their value.
TEST(koElevationGrid, ThirtyTwoBitIntegerPostsWrittenByGdal)
{
    // The drivers must be registered before they can be looked up by name.
    GDALAllRegister();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* bt = GetGDALDriverManager()->GetDriverByName("BT");
    ASSERT_TRUE(mem && bt);
    const int columns = 5, rows = 4;
    // Heights run from -121 at post (0, 3) to 159900 at post (4, 0). All are below 2^24 in size,
    // so a float holds them exactly.
    auto value = [](int c, int r) { return c == 3 && r == 2 ? -32768 : 40000 * c - 7 * r - 100; };
    GDALDatasetUniquePtr source(mem->Create("", columns, rows, 1, GDT_Int32, nullptr));
    ASSERT_TRUE(source);
    // The negative line height makes the raster run from north to south, while grid rows count
    // from the south; the fill loop turns them over.
    double transform[6] = {300000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0};
    source->SetGeoTransform(transform);
    OGRSpatialReference utm;
    utm.SetWellKnownGeogCS("WGS84");
    utm.SetUTM(33, TRUE);
    source->SetSpatialRef(&utm);
    std::vector<int32_t> raster(columns * rows);
    for (int line = 0; line < rows; ++line)
        for (int c = 0; c < columns; ++c)
            raster[line * columns + c] = value(c, rows - 1 - line); // raster line 0 is the north row
    ASSERT_EQ(source->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, columns, rows, raster.data(), columns, rows,
                                                 GDT_Int32, 0, 0, nullptr),
              CE_None);
    const std::string path = TempPath("int32.bt");
    GDALDatasetUniquePtr written(bt->CreateCopy(path.c_str(), source.get(), FALSE, nullptr, nullptr, nullptr));
    ASSERT_TRUE(written);
    // Closing the data set flushes it, so the file is complete before the grid opens it.
    written.reset();

    koElevationGrid grid;
    int error = -7;
    ASSERT_TRUE(grid.ReadBTFile(path.c_str(), nullptr, &error)) << error;
    EXPECT_TRUE(grid.IsFloatMode());
    int c0, r0;
    grid.GetGridSize(c0, r0);
    ASSERT_EQ(c0, columns);
    ASSERT_EQ(r0, rows);
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            EXPECT_EQ(grid.ValueAt(c, r), (float)value(c, r)) << c << " " << r;
    float lo, hi;
    grid.GetHeightRange(lo, hi);
    EXPECT_EQ(lo, (float)value(0, rows - 1));
    EXPECT_EQ(hi, (float)value(columns - 1, 0));
}

// The header's data size decides the width of integer posts; widths that no BT writer uses are
// refused instead of being read as 16-bit noise.
TEST(koElevationGrid, IntegerPostWidthFromTheDataSize)
{
    struct Case
    {
        const char* version;
        int dataSize;
        bool floats;
        bool reads;
    };
    // The 4-byte row here has float posts; 4-byte integers are covered by the GDAL test above.
    const Case cases[] = {
        {"1.3", 2, false, true}, {"1.0", 2, false, true}, {"1.3", 4, true, true},
        {"1.3", 3, false, false}, {"1.3", 8, false, false}, {"1.0", 1, false, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.version) + " data size " + std::to_string(k.dataSize));
        BTSpec spec;
        spec.version = k.version;
        spec.dataSize = k.dataSize;
        spec.floats = k.floats;
        koElevationGrid grid;
        int error = -7;
        const bool read = grid.ReadBTFile(WriteBT("size.bt", spec).c_str(), nullptr, &error);
        EXPECT_EQ(read, k.reads);
        if (read)
            EXPECT_EQ(grid.ValueAt(2, 1), 21.0f);
        else
            EXPECT_EQ(error, 4);
    }
}

// NaN and infinite float posts are posts without data: for the height range, the colouring
// (red, reported) and the shading (left unchanged).
TEST(koElevationGrid, NotANumberPostsHaveNoData)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    BTSpec spec;
    spec.columns = 5;
    spec.rows = 5;
    spec.floats = true;
    // The four posts around cell (1, 1) have none, so its corner pixel has no ground at all.
    spec.heights = [=](int c, int r) {
        if ((c == 1 || c == 2) && r == 1)
            return nan;
        if (c == 1 && r == 2)
            return inf;
        if (c == 2 && r == 2)
            return -inf;
        // The cast keeps every return a float, which a lambda without a declared return type
        // requires.
        return (float)(10 * c + r);
    };
    koElevationGrid grid;
    ASSERT_TRUE(grid.ReadBTFile(WriteBT("nan.bt", spec).c_str()));
    for (int c = 1; c <= 2; ++c)
        for (int r = 1; r <= 2; ++r)
            EXPECT_EQ(grid.ValueAt(c, r), kNoData) << c << " " << r;
    float lo, hi;
    grid.GetHeightRange(lo, hi);
    // The range comes from posts (0, 0) and (4, 4); one infinite post let through would replace an
    // end.
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 44.0f);
    // Storing must apply the same rule as reading. From here on post (0, 0) has no data either.
    grid.StoreValue(0, 0, nan);
    EXPECT_EQ(grid.ValueAt(0, 0), kNoData);
    grid.PrepareWorld(1.0f);

    HeightColorMap map;
    map.InsertEntry(0.0f, RGBi(0, 0, 0));
    map.InsertEntry(50.0f, RGBi(0, 200, 0));
    koDIB dib;
    ASSERT_TRUE(dib.Allocate(5, 5, 24));
    // True reports that posts without data were met. The bitmap is 5 x 5 like the grid, so each
    // pixel matches one post.
    EXPECT_TRUE(grid.ColorDibFromElevation(&dib, &map, 100, nullptr));
    RGBi c;
    dib.GetPixel24(1, 3, c); // post (1, 1): bitmap row 0 is the north edge
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 0);
    dib.GetPixel24(4, 0, c);
    EXPECT_EQ(c.r, 0);
    EXPECT_GT(c.g, 0);

    // An even grey replaces the colours, so any change that shading makes can be seen.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            dib.SetPixel24(x, y, RGBi(100, 100, 100));
    grid.ShadeFromLight(&dib, FPoint3(0.0f, -1.0f, 0.0f), 1.0f, 0.25f, 0.8f, true, nullptr);
    dib.GetPixel24(1, 3, c);
    EXPECT_EQ(c.r, 100); // no data: unchanged
    // This pixel is post (2, 4) on the north edge, where there is ground, so shading must alter
    // it.
    dib.GetPixel24(2, 0, c);
    EXPECT_NE(c.r, 100);
}
