// SPDX-License-Identifier: MIT
#include "terrain/koStarDome.h"

#include "support/CommaLocale.h"
#include "support/LogCapture.h"
#include "scene/koGeom.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "terrain/koMovGeom.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Gives a test its own directory for small catalogue files. Write creates or replaces a file there
// and returns its path, while Path only names one.
class TempFolder
{
public:
    std::string Write(const std::string& name, const std::string& text) const
    {
        const fs::path path = _dir.File(name);
        // Binary mode keeps the line ends exactly as the test wrote them. The stream is a
        // temporary, so it is flushed and closed at the end of this statement, before the loader
        // opens the path.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Creates nothing, so a name never passed to Write gives the path of an absent file.
    std::string Path(const std::string& name) const { return _dir.File(name); }

private:
    kotest::TempDir _dir{"kostardome"};
};

// A star dome for one test, freed at the end.
struct DomeHolder
{
    // Runs on an early return from a failed ASSERT as well, so the tests need no cleanup of their
    // own for the dome.
    ~DomeHolder() { dome->DropNative(); }
    koStarDome* dome = new koStarDome;
};

// Brightest -1.46, lines: 5.8, 2.17, 5.81 (dropped), the brightest star at RA 6 45 8.9 and
// Dec -16 -42 -58, and a star with negative parts below one degree.
const char* kCatalogue = "5 -1.46 7.96\n"
                         "1 2 3.0 4 5 6 5.8\n"
                         "2 0 0.0 45 0 0 2.17\n"
                         "3 0 0.0 10 0 0 5.81\n"
                         "6 45 8.9 -16 -42 -58 -1.46\n"
                         "0 30 0.0 0 -30 0 4.0\n";
} // namespace

// Loads five unsorted stars, then checks in turn the magnitude limit, the sort, the brightness,
// the positions and the mesh colours.
TEST(koStarDome, ReadsKeepsSortsAndGrades)
{
    TempFolder folder;
    const std::string path = folder.Write("stars.data", kCatalogue);
    DomeHolder h;
    // Set ahead of the load, because loading already works out each star's relative brightness
    // from this factor.
    h.dome->SetBrightnessFactor(2.0f);
    ASSERT_TRUE(h.dome->LoadStarCatalogue(path.c_str()));

    // The header announces five stars, but the one of magnitude 5.81 lies past the 5.8 limit and
    // is not kept.
    ASSERT_EQ(h.dome->GetStarCount(), 4);
    EXPECT_FLOAT_EQ(h.dome->GetBrightestMagnitude(), -1.46f);
    // The dimmest magnitude is the 5.8 limit, not the 7.96 of the header, so the range is 5.8 +
    // 1.46 = 7.26.
    EXPECT_FLOAT_EQ(h.dome->GetDimmestMagnitude(), 5.8f);
    EXPECT_FLOAT_EQ(h.dome->GetMagnitudeRange(), 7.26f);

    struct Expected
    {
        float magnitude, ra, dec, brightness;
    };
    // Brightness is (5.8 - magnitude) * factor / range: 2.17 gives 3.63 * 2 / 7.26 = 1, and the
    // limit itself gives 0. Right ascension stays in hours, so 6 45 8.9 becomes 6 + 45/60 +
    // 8.9/3600 = 6.7525. In a declination each part carries its own sign, which is how 0 -30 0
    // comes out as -0.5 and not +0.5.
    const Expected expected[] = {
        {-1.46f, 6.7525f, -16.71611f, 2.0f},
        {2.17f, 2.0f, 45.0f, 1.0f},
        {4.0f, 0.5f, -0.5f, (5.8f - 4.0f) * 2.0f / 7.26f},
        {5.8f, 1.0 + 2 / 60.0 + 3 / 3600.0, 4 + 5 / 60.0 + 6 / 3600.0, 0.0f},
    };
    for (int i = 0; i < 4; i++)
    {
        SCOPED_TRACE(i);
        const koStarDome::StarRecord& s = h.dome->GetStar(i);
        EXPECT_FLOAT_EQ(s.magnitude, expected[i].magnitude);
        EXPECT_NEAR(s.ra, expected[i].ra, 1e-4);
        EXPECT_NEAR(s.dec, expected[i].dec, 1e-4);
        EXPECT_NEAR(s.relativeBrightness, expected[i].brightness, 2e-3);
        // Declination is in degrees but right ascension in hours, and 24 hours make a full turn,
        // hence the 12.
        const double dec = s.dec * M_PI / 180.0, ra = s.ra * M_PI / 12.0;
        // Stars lie on a sphere of radius 0.95 with the north celestial pole at -z, 0 hours toward
        // +y and 6 hours toward +x. The star at 2 h, +45 degrees lands near (0.336, 0.582,
        // -0.672).
        EXPECT_NEAR(s.position.x, 0.95 * std::cos(dec) * std::sin(ra), 1e-5);
        EXPECT_NEAR(s.position.y, 0.95 * std::cos(dec) * std::cos(ra), 1e-5);
        EXPECT_NEAR(s.position.z, -0.95 * std::sin(dec), 1e-5);
        EXPECT_NEAR(s.position.Length(), 0.95, 1e-5);
    }

    // Vertices in star order, grey by brightness, white above 1.
    koMesh* mesh = new koMesh(koMeshBase::Points, koMeshBase::Colors, 4);
    h.dome->AddStarVertices(mesh);
    ASSERT_EQ(mesh->VertexCount(), 4);
    // The brightest star has brightness 2, which is cut to full white.
    EXPECT_EQ(mesh->GetColor(0), RGBAf(1, 1, 1, 1));
    EXPECT_NEAR(mesh->GetColor(1).r, 1.0f, 2e-3);
    EXPECT_NEAR(mesh->GetColor(2).g, expected[2].brightness, 1e-6);
    // A star right at the limit is black but keeps an alpha of 1.
    EXPECT_EQ(mesh->GetColor(3), RGBAf(0, 0, 0, 1));
    EXPECT_FLOAT_EQ(mesh->GetVertex(0).z, h.dome->GetStar(0).position.z);
    // This mesh was never handed to a geom, so the test gives up its own reference.
    mesh->Release();
}

// Headers and files that do not give a complete catalogue. An early end keeps, sorts and grades
// the stars read so far; a count that is negative, or far beyond what the file holds, never
// decides an allocation.
TEST(koStarDome, BadCataloguesFailCleanly)
{
    struct Case
    {
        const char* name;
        const char* text;  // null: no file
        bool result;
        // Checked after a failed load too, since stars read before an early end stay in the dome.
        int stars;
        // Text the log must contain; null means that nothing at all may be logged.
        const char* logged;
    };
    // Reading stops at the first line that does not parse: in the last case the valid star after
    // the text line is not picked up, leaving one star.
    const Case cases[] = {
        {"missing file", nullptr, false, 0, "Couldn't open "},
        {"empty file", "", false, 0, "Couldn't read number of stars from "},
        {"header not a number", "many stars\n", false, 0, "Couldn't read number of stars from "},
        {"header without magnitudes", "3\n", false, 0, "Couldn't read number of stars from "},
        {"negative count", "-5 -1.46 7.96\n1 0 0 0 0 0 1.0\n", false, 0, "negative number of stars"},
        {"no stars", "0 -1.46 7.96\n", true, 0, nullptr},
        {"huge count, short file", "2147483647 -1.46 7.96\n1 0 0 0 0 0 3.0\n2 0 0 0 0 0 1.0\n", false, 2,
         "ends after 2 of 2147483647 stars"},
        {"file shorter than its count", "4 -1.46 7.96\n1 0 0 0 0 0 3.0\n2 0 0 0 0 0 1.0\n", false, 2,
         "ends after 2 of 4 stars"},
        {"line not numbers", "3 -1.46 7.96\n1 0 0 0 0 0 3.0\nRA DEC MAG\n2 0 0 0 0 0 1.0\n", false, 1,
         "ends after 1 of 3 stars"},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case with text overwrites the same file, and absent.data is never written.
        const std::string path = c.text ? folder.Write("cat.data", c.text) : folder.Path("absent.data");
        // A new capture and a new dome for each case keep messages and stars of earlier cases out
        // of the checks.
        kotest::LogCapture log;
        DomeHolder h;
        h.dome->SetBrightnessFactor(2.0f);
        EXPECT_EQ(h.dome->LoadStarCatalogue(path.c_str()), c.result);
        ASSERT_EQ(h.dome->GetStarCount(), c.stars);
        if (c.logged)
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        else
            EXPECT_EQ(log.Text(), "");
        // Both cut-off files list magnitude 3.0 before 1.0, so finding 1.0 first proves that the
        // sort still ran.
        if (c.stars == 2)
        {
            // Sorted brightest first and graded as after a complete read.
            EXPECT_FLOAT_EQ(h.dome->GetStar(0).magnitude, 1.0f);
            EXPECT_FLOAT_EQ(h.dome->GetStar(1).magnitude, 3.0f);
            // Grading uses the fixed limit, not the dimmest star read (3.0), so magnitude 1.0 gets
            // 4.8 * 2 / 7.26, about 1.32.
            EXPECT_FLOAT_EQ(h.dome->GetDimmestMagnitude(), 5.8f);
            EXPECT_NEAR(h.dome->GetStar(0).relativeBrightness, (5.8 - 1.0) * 2.0 / 7.26, 1e-5);
        }
    }
}

// The shipped catalogue: every star of magnitude 5.8 or brighter, brightest first.
TEST(koStarDome, LoadsTheShippedCatalogue)
{
    const std::string path = std::string(KO_SOURCE_DIR) + "/data/Sky/bsc.data";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string line;
    // Skips the header, so that only star lines are counted.
    std::getline(in, line);
    int bright = 0, lines = 0;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        double parts[7];
        for (double& p : parts)
            fields >> p;
        // Fails if any of the seven numbers did not parse; the magnitude is the last of them.
        ASSERT_TRUE(fields) << line;
        lines++;
        // As a double, 5.8f is slightly above 5.8, so a star listed at exactly 5.8 counts as
        // bright.
        if (parts[6] <= 5.8f)
            bright++;
    }

    DomeHolder h;
    h.dome->SetBrightnessFactor(2.0f);
    ASSERT_TRUE(h.dome->LoadStarCatalogue(path.c_str()));
    // These lower bounds keep the comparison of counts below from passing on a nearly empty file.
    EXPECT_GT(lines, 9000);
    EXPECT_GT(bright, 4000);
    ASSERT_EQ(h.dome->GetStarCount(), bright);
    // Equal magnitudes may stand next to each other, so the order is checked with less-or-equal.
    for (int i = 1; i < h.dome->GetStarCount(); i++)
        ASSERT_LE(h.dome->GetStar(i - 1).magnitude, h.dome->GetStar(i).magnitude);
    EXPECT_LE(h.dome->GetStar(h.dome->GetStarCount() - 1).magnitude, 5.8f);
    // The brightest star of the sky.
    EXPECT_NEAR(h.dome->GetStar(0).ra, 6.7525, 1e-3);
    EXPECT_NEAR(h.dome->GetStar(0).dec, -16.7161, 1e-3);
    EXPECT_FLOAT_EQ(h.dome->GetStar(0).relativeBrightness, 2.0f);
}

// The creation: star points with the additive material, the moon; a missing catalogue leaves an
// empty points mesh and a moon image without pixels no moon.
TEST(koStarDome, CreateBuildsPointsAndMoon)
{
    const std::string sky = std::string(KO_SOURCE_DIR) + "/data/Sky/";
    {
        kotest::LogCapture log;
        DomeHolder h;
        h.dome->Create((sky + "bsc.data").c_str(), 2.0f, (sky + "moon5_256.png").c_str());
        EXPECT_NE(log.Text().find("  koStarDome::Create\n"), std::string::npos);
        EXPECT_STREQ(h.dome->GetNodeName(), "StarDome");
        ASSERT_NE(h.dome->GetStarGeom(), nullptr);
        EXPECT_STREQ(h.dome->GetStarGeom()->GetNodeName(), "StarDomeGeom");
        EXPECT_TRUE(h.dome->HasChild(h.dome->GetStarGeom()));
        koMesh* points = h.dome->GetStarMesh();
        EXPECT_EQ(points->GetPrimType(), koMeshBase::Points);
        EXPECT_EQ(points->VertexCount(), h.dome->GetStarCount());
        // The mesh holds only an index, which is looked up in the dome's own material array.
        koMaterial* material = h.dome->GetMaterials()->GetAt(points->GetMatIndex());
        EXPECT_TRUE(material->GetTransparent());
        EXPECT_FALSE(material->GetLighting());
        EXPECT_FALSE(material->GetCulling());
        ASSERT_NE(h.dome->GetMoonTransform(), nullptr);
        EXPECT_TRUE(h.dome->HasChild(h.dome->GetMoonTransform()));
        EXPECT_STREQ(h.dome->GetMoonTransform()->GetGeom()->GetNodeName(), "Moon geom");
        koMesh* moon = h.dome->GetMoonTransform()->GetGeom()->MeshAt(0);
        ASSERT_EQ(moon->VertexCount(), 4);
        EXPECT_NEAR(moon->GetVertex(0).x, -0.05f, 1e-6);
        EXPECT_NEAR(moon->GetVertex(2).z, 0.05f, 1e-6);
    }
    {
        kotest::LogCapture log;
        DomeHolder h;
        // With both files absent, Create must still get past the failed catalogue and build the
        // star mesh.
        h.dome->Create((sky + "no-such.data").c_str(), 2.0f, (sky + "no-such-moon.png").c_str());
        EXPECT_NE(log.Text().find("Couldn't open "), std::string::npos);
        EXPECT_EQ(h.dome->GetStarCount(), 0);
        ASSERT_NE(h.dome->GetStarMesh(), nullptr);
        EXPECT_EQ(h.dome->GetStarMesh()->VertexCount(), 0);
        EXPECT_EQ(h.dome->GetMoonTransform(), nullptr);
    }
}

// Numbers are read the same whatever the caller's numeric locale.
TEST(koStarDome, ReadsUnderACommaLocale)
{
    TempFolder folder;
    const std::string path = folder.Write("stars.data", kCatalogue);
    DomeHolder h;
    h.dome->SetBrightnessFactor(2.0f);
    // Declared outside the block so that the result can be checked after the comma locale's scope
    // has ended.
    bool loaded = false;
    {
        kotest::CommaLocale comma;
        // Without a working comma locale the test would prove nothing, so it stops here.
        ASSERT_TRUE(comma.Ok());
        loaded = h.dome->LoadStarCatalogue(path.c_str());
    }
    ASSERT_TRUE(loaded);
    ASSERT_EQ(h.dome->GetStarCount(), 4);
    // A reader that followed the locale would stop at the point and take -1.46 as -1.
    EXPECT_FLOAT_EQ(h.dome->GetBrightestMagnitude(), -1.46f);
    EXPECT_FLOAT_EQ(h.dome->GetStar(1).magnitude, 2.17f);
    EXPECT_NEAR(h.dome->GetStar(0).ra, 6.7525, 1e-4);
}
