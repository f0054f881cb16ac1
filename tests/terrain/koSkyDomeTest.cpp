// SPDX-License-Identifier: MIT
#include "terrain/koSkyDome.h"

#include "geodata/koMatrix.h"
#include "scene/GLSceneFixture.h"
#include "support/LogCapture.h"
#include "scene/koCamera.h"
#include "scene/koGeom.h"
#include "scene/koLight.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "terrain/koMovGeom.h"
#include "terrain/koStarDome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
const std::string kSky = std::string(KO_SOURCE_DIR) + "/data/Sky/";

std::string SkyFile(const char* name)
{
    return kSky + name;
}

// A dome made as the terrain scene makes it, freed at the end of the test.
struct SkyHolder
{
    explicit SkyHolder(bool withSunLight = true, const std::string& sun = SkyFile("glow2.png"))
    {
        sky->Create(SkyFile("bsc.data").c_str(), 3, 1.0f, sun.c_str(), SkyFile("moon5_256.png").c_str());
        if (withSunLight)
        {
            sunLight = new koTransform;
            light = new koLight;
            sunLight->AddChild(light);
            sky->_sunLight = sunLight;
        }
    }
    ~SkyHolder()
    {
        sky->DropNative();
        if (sunLight)
            sunLight->DropNative();
    }
    koSkyDome* sky = new koSkyDome;
    koTransform* sunLight = nullptr;
    koLight* light = nullptr;
};

UtcTime MakeTime(const char* text)
{
    UtcTime t;
    EXPECT_TRUE(t.ParseText(text));
    return t;
}

// The point of a node's frame in the frame of the outermost transform of the chain (outermost
// first).
FPoint3 ThroughChain(std::initializer_list<koTransform*> chain, FPoint3 p)
{
    std::vector<koTransform*> list(chain);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
    {
        FMat4x4 m;
        (*it)->GetMatrix(m);
        FPoint3 q;
        m.TransformPoint(p, q);
        p = q;
    }
    return p;
}

// Elevation and azimuth (degrees, azimuth east of north) of a direction in the horizon frame
// (x east, y up, z south).
void ElevationAzimuth(const FPoint3& d, double& elevation, double& azimuth)
{
    elevation = std::asin(d.y / d.Length()) * 180.0 / M_PI;
    azimuth = std::atan2(d.x, -d.z) * 180.0 / M_PI;
    if (azimuth < 0)
        azimuth += 360.0;
}

// Index of the dome vertex nearest the elevation and azimuth (radians, azimuth 0 east, +pi/2
// north as in the vertex angle table).
int DomeVertex(const koSkyDome* sky, float elevation, float azimuth)
{
    int best = -1;
    float bestDistance = 1e9f;
    for (int i = 0; i < sky->GetDomeMesh()->VertexCount(); i++)
    {
        const float* a = sky->GetVertexAngles(i);
        float da = std::fabs(std::fabs(a[1]) - std::fabs(azimuth));
        const float d = std::fabs(a[2] - elevation) + da;
        if (d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void ExpectColor(const RGBAf& c, const RGBf& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(c.r, expected.r, tolerance);
    EXPECT_NEAR(c.g, expected.g, tolerance);
    EXPECT_NEAR(c.b, expected.b, tolerance);
    EXPECT_EQ(c.a, 1.0f);
}

RGBf Scaled(const RGBf& c, float k)
{
    return RGBf(c.r * k, c.g * k, c.b * k);
}

const RGBf kHorizon(0.7f, 0.85f, 1.0f);
const RGBf kZenith(0.12f, 0.32f, 0.7f);
} // namespace

TEST(koSkyDome, CreateBuildsTheNodeTree)
{
    kotest::LogCapture log;
    SkyHolder h(false);
    koSkyDome* sky = h.sky;
    EXPECT_STREQ(sky->GetNodeName(), "SkyDome");
    const std::string text = log.Text();
    for (const char* line : {"  koSkyDome::Create\n", "   Creating Dome Nodes\n", "   Creating Dome Materials\n",
                             "   Creating Dome Mesh\n", "   Creating Markers\n", "   Loading Sun Image\n",
                             "   Creating Sun Geom\n", "   Creating Sun Mesh\n", "  koStarDome::Create\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // Dome children and the celestial sphere's children, with the hidden helpers.
    for (const char* name : {"Celestial Sphere", "SkyDomeGeom", "Ticks", "Green Marker"})
    {
        koNode* node = sky->FindDescendant(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_TRUE(sky->HasChild(node)) << name;
    }
    koTransform* celestial = sky->GetCelestialSphere();
    for (const char* name : {"Sun xform", "Red Marker", "Celestial Sphere wireframe", "StarDome"})
    {
        koNode* node = celestial->FindDescendant(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_TRUE(celestial->HasChild(node)) << name;
    }
    EXPECT_FALSE(sky->GetTicks()->IsShown());
    EXPECT_FALSE(sky->GetGreenMarker()->IsShown());
    EXPECT_FALSE(sky->GetRedMarker()->IsShown());
    EXPECT_FALSE(sky->GetCelestialWireframe()->IsShown());

    // 33 x 9 dome vertices from the zenith down to the horizon, 37 tick angles of two ticks.
    koMesh* dome = sky->GetDomeMesh();
    ASSERT_EQ(dome->VertexCount(), 297);
    EXPECT_NEAR(sky->GetVertexAngles(0)[2], M_PI / 2, 1e-6);
    EXPECT_NEAR(sky->GetVertexAngles(296)[2], 0.0, 1e-6);
    EXPECT_NEAR(sky->GetVertexAngles(296)[0], 1.0, 1e-6);
    EXPECT_EQ(sky->GetTicks()->MeshAt(0)->VertexCount(), 148);
    EXPECT_EQ(dome->GetMatIndex(), 0);
    EXPECT_EQ(sky->GetMaterials()->GetAt(0), sky->GetDomeMaterial());
    EXPECT_FALSE(sky->GetDomeMaterial()->GetLighting());
    EXPECT_TRUE(sky->GetDomeMaterial()->GetCulling());
    EXPECT_EQ(sky->GetHorizonColor(), RGBf(0.5f, 1.0f, 1.0f));
    EXPECT_EQ(sky->GetZenithColor(), RGBf(0.3f, 0.3f, 0.9f));

    // The sun billboard faces the centre from (0, 0, -0.9).
    koMesh* sun = sky->GetSunTransform()->GetGeom()->MeshAt(0);
    ASSERT_EQ(sun->VertexCount(), 4);
    FPoint3 centre;
    for (int i = 0; i < 4; i++)
    {
        const FPoint3 v = sun->GetVertex(i);
        centre = FPoint3(centre.x + v.x / 4, centre.y + v.y / 4, centre.z + v.z / 4);
        EXPECT_NEAR(v.z, -0.9f, 1e-6);
    }
    EXPECT_NEAR(centre.x, 0.0f, 1e-6);
    EXPECT_NEAR(centre.y, 0.0f, 1e-6);
    EXPECT_TRUE(sky->GetMaterials()->GetAt(sun->GetMatIndex())->GetTransparent());

    // The star dome with the shipped catalogue and the moon.
    koStarDome* stars = sky->GetStarDome();
    ASSERT_NE(stars, nullptr);
    EXPECT_GT(stars->GetStarCount(), 4000);
    EXPECT_EQ(stars->GetStarMesh()->VertexCount(), stars->GetStarCount());
    EXPECT_FLOAT_EQ(stars->GetStar(0).relativeBrightness, 2.0f);
    ASSERT_NE(stars->GetMoonTransform(), nullptr);
    EXPECT_STREQ(stars->GetMoonTransform()->GetNodeName(), "Moon xform");
    EXPECT_NEAR(stars->GetMoonTransform()->GetGeom()->MeshAt(0)->GetVertex(0).y, 0.9f, 1e-6);

    // Scaled by the radius.
    koSkyDome* big = new koSkyDome;
    big->Create("", 3, 250.0f, "", "");
    FMat4x4 m;
    big->GetMatrix(m);
    EXPECT_FLOAT_EQ(m.m[0][0], 250.0f);
    EXPECT_FLOAT_EQ(m.m[1][1], 250.0f);
    EXPECT_EQ(big->GetSunTransform(), nullptr);
    EXPECT_EQ(big->GetStarDome(), nullptr);
    big->DropNative();
}

TEST(koSkyDome, UnreadableSunImageEndsCreation)
{
    kotest::LogCapture log;
    SkyHolder h(false, SkyFile("no-such-sun.png"));
    EXPECT_EQ(h.sky->GetSunTransform(), nullptr);
    EXPECT_EQ(h.sky->GetStarDome(), nullptr);
    ASSERT_NE(h.sky->GetDomeMesh(), nullptr);
    EXPECT_EQ(h.sky->GetDomeMesh()->VertexCount(), 297);
    EXPECT_EQ(log.Text().find("   Creating Sun Geom\n"), std::string::npos);
}

// Dome brightness, glow and the sun light by sun elevation.
TEST(koSkyDome, ColoursFollowTheSunElevation)
{
    SkyHolder h;
    koSkyDome* sky = h.sky;
    sky->AssignSkyColors(kHorizon, kZenith);
    osg::Light* light = h.light->GetOsgLightSource()->getLight();

    struct Case
    {
        float elevation;
        float brightness, ambient, intensity;
        RGBf direct; // colour of the direct light before the intensity
    };
    const Case cases[] = {
        {-10.0f, 0.15f, 0.0f, 0.0f, RGBf(1.0f, 0.6f, 0.4f)},
        {-5.0f, 0.15f, 0.0f, 0.0f, RGBf(1.0f, 0.6f, 0.4f)},
        {0.0f, 0.575f, 0.5f, 0.5f, RGBf(1.0f, 0.8f, 0.7f)},
        {1.99f, 0.74415f, 0.699f, 0.9975f, RGBf(1.0f, 0.999f, 0.9985f)},
        {2.0f, 0.745f, 0.7f, 1.0f, RGBf(1, 1, 1)},
        {10.0f, 1.0f, 1.0f, 1.0f, RGBf(1, 1, 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.elevation);
        sky->SetSunElevationAzimuth(c.elevation, 180.0f);
        sky->ColorDomeVertices();
        sky->ColorSunLight();
        // The zenith vertex has the zenith colour times the brightness (never a glow).
        ExpectColor(sky->GetDomeMesh()->GetColor(0), Scaled(kZenith, c.brightness), 2e-4f);
        const osg::Vec4 ambient = light->getAmbient(), diffuse = light->getDiffuse(), specular = light->getSpecular();
        EXPECT_NEAR(ambient.r(), c.ambient, 1e-4);
        EXPECT_NEAR(ambient.b(), c.ambient, 1e-4);
        EXPECT_NEAR(diffuse.r(), c.direct.r * c.intensity, 1e-4);
        EXPECT_NEAR(diffuse.g(), c.direct.g * c.intensity, 1e-4);
        EXPECT_NEAR(diffuse.b(), c.direct.b * c.intensity, 1e-4);
        EXPECT_NEAR(specular.g(), c.direct.g * c.intensity, 1e-4);
    }

    // The light shines from the sun: its forward axis points away from the sun's direction.
    sky->SetSunElevationAzimuth(30.0f, 90.0f);
    sky->ColorSunLight();
    const FPoint3 forward = h.sunLight->GetForward();
    double elevation, azimuth;
    ElevationAzimuth(FPoint3(-forward.x, -forward.y, -forward.z), elevation, azimuth);
    EXPECT_NEAR(elevation, 30.0, 1e-3);
    EXPECT_NEAR(azimuth, 90.0, 1e-3);
}

TEST(koSkyDome, HorizonBandAndSunsetGlow)
{
    SkyHolder h(false);
    koSkyDome* sky = h.sky;
    sky->AssignSkyColors(kHorizon, kZenith);

    // Sun high: no glow; below the band the colours blend, above it the zenith colour.
    sky->SetSunElevationAzimuth(10.0f, 270.0f);
    sky->ColorDomeVertices();
    const float ringStep = static_cast<float>(M_PI / 16); // 8 rings over 90 degrees
    struct Ring
    {
        int ring; // from the horizon up
        RGBf expected;
    };
    const auto mix = [](float f) {
        return RGBf((1 - f) * kHorizon.r + f * kZenith.r, (1 - f) * kHorizon.g + f * kZenith.g,
                    (1 - f) * kHorizon.b + f * kZenith.b);
    };
    const Ring rings[] = {{0, kHorizon}, {1, mix(0.125f / 0.3f)}, {2, mix(0.25f / 0.3f)}, {3, kZenith}, {8, kZenith}};
    for (const Ring& r : rings)
    {
        SCOPED_TRACE(r.ring);
        ExpectColor(sky->GetDomeMesh()->GetColor(DomeVertex(sky, r.ring * ringStep, 0.0f)), r.expected, 1e-5f);
    }

    // Sun on the western horizon: the horizon due west is exactly the glow colour, the north and
    // the eastern half keep the plain colour.
    sky->SetSunElevationAzimuth(0.0f, 270.0f);
    sky->ColorDomeVertices();
    const RGBf plainHorizon = Scaled(kHorizon, 0.575f);
    ExpectColor(sky->GetDomeMesh()->GetColor(DomeVertex(sky, 0.0f, static_cast<float>(M_PI))), RGBf(1.0f, 0.55f, 0.0f));
    ExpectColor(sky->GetDomeMesh()->GetColor(DomeVertex(sky, 0.0f, static_cast<float>(M_PI / 2))), plainHorizon);
    ExpectColor(sky->GetDomeMesh()->GetColor(DomeVertex(sky, 0.0f, 0.0f)), plainHorizon);
    ExpectColor(sky->GetDomeMesh()->GetColor(DomeVertex(sky, 0.0f, static_cast<float>(M_PI / 4))), plainHorizon);
    // Half way up the dome the glow is gone.
    ExpectColor(sky->GetDomeMesh()->GetColor(DomeVertex(sky, 4 * ringStep, static_cast<float>(M_PI))),
                Scaled(kZenith, 0.575f));

    // The sun in the east at -5 degrees: no glow anywhere (s = 1).
    sky->SetSunElevationAzimuth(-5.0f, 90.0f);
    sky->ColorDomeVertices();
    ExpectColor(sky->GetDomeMesh()->GetColor(DomeVertex(sky, 0.0f, 0.0f)), Scaled(kHorizon, 0.15f));
}

// The sun, the markers and the stars placed for the date, time and place: the sun billboard
// seen through the turned celestial sphere lies where the solar position puts the sun.
TEST(koSkyDome, SunAndStarsPlacedForTimeAndPlace)
{
    SkyHolder h;
    koSkyDome* sky = h.sky;
    sky->_longitude = 10.5;
    sky->_latitude = 47.0;

    struct Case
    {
        const char* time;
        bool stars;
    };
    const Case cases[] = {
        {"104 2 21 12 0 0", false}, // noon in March
        {"104 2 21 7 0 0", false},  // morning
        {"104 5 21 17 30 0", false},
        {"104 2 21 23 0 0", true}, // night
        {"104 11 1 2 0 0", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        sky->UpdateForTime(MakeTime(c.time));
        EXPECT_EQ(sky->GetStarDome()->IsShown(), c.stars);
        EXPECT_EQ(sky->GetStarDome()->IsShown(), sky->GetSunElevation() < -5.0f);

        double elevation, azimuth;
        const FPoint3 sun = ThroughChain({sky->GetCelestialSphere(), sky->GetSunTransform()}, FPoint3(0, 0, -0.9f));
        ElevationAzimuth(sun, elevation, azimuth);
        // Refraction and parallax stay well below a degree except near the horizon.
        EXPECT_NEAR(elevation, sky->GetSunElevation(), 0.6);
        EXPECT_NEAR(azimuth, sky->GetSunAzimuth(), 0.6 / std::cos(elevation * M_PI / 180.0));

        const FPoint3 red = ThroughChain({sky->GetCelestialSphere(), sky->GetRedMarker()}, FPoint3(0, 0, -0.94f));
        EXPECT_NEAR((red - FPoint3(sun.x * 0.94f / 0.9f, sun.y * 0.94f / 0.9f, sun.z * 0.94f / 0.9f)).Length(), 0.0f,
                    1e-4);
        ElevationAzimuth(ThroughChain({sky->GetGreenMarker()}, FPoint3(0, 0, -0.94f)), elevation, azimuth);
        EXPECT_NEAR(elevation, sky->GetSunElevation(), 1e-3);
        EXPECT_NEAR(azimuth, std::fmod(sky->GetSunAzimuth(), 360.0f), 1e-3);
    }

    // The celestial pole stands at the latitude above the northern horizon.
    double elevation, azimuth;
    ElevationAzimuth(ThroughChain({sky->GetCelestialSphere()}, FPoint3(0, 0, -1)), elevation, azimuth);
    EXPECT_NEAR(elevation, 47.0, 1e-3);
    EXPECT_NEAR(std::fmod(azimuth + 180.0, 360.0) - 180.0, 0.0, 1e-3);
}

// A texture covers the dome with white vertices; a texture that fails after an earlier one
// returns the dome to its plain material and colours.
TEST(koSkyDome, DomeTextureOnOffAndFailure)
{
    kotest::LogCapture log;
    SkyHolder h(false);
    koSkyDome* sky = h.sky;
    sky->AssignSkyColors(kHorizon, kZenith);
    sky->SetSunElevationAzimuth(30.0f, 180.0f);
    sky->ColorDomeVertices();
    koMesh* mesh = sky->GetDomeMesh();
    const int materials = sky->GetMaterials()->GetSize();
    const RGBAf zenith = mesh->GetColor(0);

    const std::string texture = SkyFile("moon5_256.png");
    ASSERT_TRUE(sky->ApplyDomeTexture(texture.c_str()));
    EXPECT_NE(log.Text().find("   SkyDome: Set Texture to '" + texture + "'.. loaded OK.\n    Image is 256 x 256, depth 24\n"),
              std::string::npos)
        << log.Text();
    EXPECT_TRUE(sky->IsTextured());
    ASSERT_NE(sky->GetTextureMaterial(), nullptr);
    EXPECT_EQ(sky->GetMaterials()->GetAt(mesh->GetMatIndex()), sky->GetTextureMaterial());
    EXPECT_EQ(mesh->GetOsgGeometry()->getStateSet(), sky->GetTextureMaterial()->GetOsgStateSet());
    ExpectColor(mesh->GetColor(0), RGBf(1, 1, 1));
    // The sky still moves, but the colours stay white.
    sky->UpdateForTime(MakeTime("104 2 21 23 0 0"));
    ExpectColor(mesh->GetColor(0), RGBf(1, 1, 1));
    ExpectColor(mesh->GetColor(296), RGBf(1, 1, 1));

    // A second texture replaces the first: still one texture material.
    ASSERT_TRUE(sky->ApplyDomeTexture(SkyFile("glow2.png").c_str()));
    EXPECT_EQ(sky->GetMaterials()->GetSize(), materials + 1);

    // A failing texture after that one: untextured, back on the plain material, coloured.
    sky->SetSunElevationAzimuth(30.0f, 180.0f);
    EXPECT_FALSE(sky->ApplyDomeTexture(SkyFile("no-such-texture.png").c_str()));
    const std::string text = log.Text();
    const size_t attempt = text.find("no-such-texture.png'.. ");
    ASSERT_NE(attempt, std::string::npos);
    EXPECT_NE(text.find("failed.\n", attempt), std::string::npos);
    EXPECT_FALSE(sky->IsTextured());
    EXPECT_EQ(sky->GetTextureMaterial(), nullptr);
    EXPECT_EQ(sky->GetMaterials()->GetSize(), materials);
    EXPECT_EQ(mesh->GetMatIndex(), 0);
    EXPECT_EQ(mesh->GetOsgGeometry()->getStateSet(), sky->GetDomeMaterial()->GetOsgStateSet());
    EXPECT_EQ(mesh->GetColor(0), zenith);

    // Failing on an untextured dome leaves it untextured; null takes nothing off.
    EXPECT_FALSE(sky->ApplyDomeTexture(SkyFile("no-such-texture.png").c_str()));
    EXPECT_FALSE(sky->IsTextured());
    EXPECT_TRUE(sky->ApplyDomeTexture(nullptr));
    EXPECT_NE(log.Text().find("   SkyDome: Setting to no Texture.\n"), std::string::npos);
    EXPECT_EQ(mesh->GetMatIndex(), 0);
    EXPECT_EQ(mesh->GetColor(0), zenith);
}

// Frames drawn through the scene: the noon sky is bright and blue, the night sky dark with
// stars; the stars show only at night.
class SkyFrames : public GLSceneFixture
{
};

TEST_F(SkyFrames, NoonAndNightDiffer)
{
    koGroup* root = new koGroup;
    SkyHolder h;
    koSkyDome* sky = h.sky;
    sky->AssignSkyColors(kHorizon, kZenith);
    sky->_longitude = 0.0;
    sky->_latitude = 47.0;
    sky->ScalePre(1000.0f, 1000.0f, 1000.0f);
    root->AddChild(h.sunLight);
    root->AddChild(sky);
    _scene->SetRootGroup(root);
    koCamera* camera = _scene->GetCamera();
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(5000.0f);
    // Looking north and up, toward the celestial pole and away from the noon sun.
    camera->ResetMatrix();
    camera->RotatePost(FPoint3(1, 0, 0), 35.0 * M_PI / 180.0);

    // The median pixel by blue, and the number of points brighter than both their neighbours
    // in the row (stars; the dome's colours change only smoothly).
    const auto frameStats = [&](int& points, std::array<int, 3>& median) {
        DrawFrame();
        points = 0;
        std::vector<std::array<int, 3>> pixels;
        for (int y = 0; y < Height; y++)
        {
            std::vector<int> sums;
            for (int x = 0; x < Width; x++)
            {
                const std::array<int, 3> p = Pixel(x, y);
                pixels.push_back(p);
                sums.push_back(p[0] + p[1] + p[2]);
            }
            for (int x = 1; x + 1 < Width; x++)
                if (sums[x] > sums[x - 1] + 60 && sums[x] > sums[x + 1] + 60)
                    points++;
        }
        std::sort(pixels.begin(), pixels.end(), [](const auto& a, const auto& b) { return a[2] < b[2]; });
        median = pixels[pixels.size() / 2];
    };

    int noonPoints = 0, nightPoints = 0;
    std::array<int, 3> noon{}, night{};
    sky->UpdateForTime(MakeTime("104 2 21 12 0 0"));
    ASSERT_GT(sky->GetSunElevation(), 30.0f);
    EXPECT_FALSE(sky->GetStarDome()->IsShown());
    frameStats(noonPoints, noon);
    sky->UpdateForTime(MakeTime("104 2 21 0 0 0"));
    ASSERT_LT(sky->GetSunElevation(), -20.0f);
    EXPECT_TRUE(sky->GetStarDome()->IsShown());
    frameStats(nightPoints, night);

    // Noon: bright blue between the horizon and zenith colours.
    EXPECT_GT(noon[2], 150);
    EXPECT_GT(noon[2], noon[0]);
    // Night: the same sky at 0.15 of the brightness.
    EXPECT_LT(night[2], 45);
    EXPECT_NEAR(night[2], noon[2] * 0.15, 12);
    // Stars only at night.
    EXPECT_EQ(noonPoints, 0);
    EXPECT_GT(nightPoints, 5);

    _scene->SetRootGroup(nullptr);
    root->RemoveChild(sky);
    root->RemoveChild(h.sunLight);
    root->DropNative();
}
