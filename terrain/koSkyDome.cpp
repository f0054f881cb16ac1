// SPDX-License-Identifier: MIT
// The sky dome: node tree, sun placement, dome and sun-light colours, dome texture.
#include "terrain/koSkyDome.h"

#include "geodata/DebugLog.h"
#include "geodata/SolarPosition.h"
#include "geodata/koMatrix.h"
#include "scene/koGeom.h"
#include "scene/koImage.h"
#include "scene/koLight.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koMeshFactory.h"
#include "terrain/koMovGeom.h"
#include "terrain/koStarDome.h"

#include <algorithm>
#include <cmath>

namespace
{
// Builds a unit-size sky scaled to the wanted radius, then recolours and turns it for a given time
// and place. Creation has to come first, since it makes the mesh, the material array and the
// per-vertex angles that the later steps read. Each time update computes the sun's elevation and
// azimuth, stores them, and from them turns the celestial sphere, places the sun, switches the
// stars and colours the sun light and the dome. Changing the sky colours reuses the stored sun
// angles. While a dome texture is on, the vertex colouring is skipped; taking the texture off runs
// it again.
constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.14159265f;

double Radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// Unlit wireframe lines in the colour.
int AddMarkerMaterial(koMaterialArray* materials, const RGBf& color)
{
    return materials->AddRGBMaterialFromDiffuse(color, false, false, true, 1.0f, 0.0f);
}

// Dome brightness for the sun elevation.
float DomeBrightness(float elevation)
{
    if (elevation < -5.0f)
        return 0.15f;
    // The ramp meets both constant ends without a jump: -5 degrees gives 0.15, 0 gives 0.575 and 5
    // gives 1.0.
    if (elevation <= 5.0f)
        return (elevation + 5.0f) * 0.085f + 0.15f;
    return 1.0f;
}
} // namespace

koSkyDome::koSkyDome() = default;

koSkyDome::~koSkyDome()
{
    // Both pointers may be null here: the image when none was given or it could not be read, the
    // array when Create never ran.
    if (_sunImage)
        _sunImage->Release();
    if (_materials)
        _materials->Release();
}

void koSkyDome::Create(const char* starFile, int /*ignored*/, float radius, const char* sunImage,
                       const char* moonImage)
{
    GlobalLog.Logf("  koSkyDome::Create\n");
    SetNodeName("SkyDome");

    GlobalLog.Logf("   Creating Dome Nodes\n");
    _celestialSphere = new koTransform;
    _celestialSphere->SetNodeName("Celestial Sphere");
    AddChild(_celestialSphere);
    _domeGeom = new koGeom;
    _domeGeom->SetNodeName("SkyDomeGeom");
    AddChild(_domeGeom);

    GlobalLog.Logf("   Creating Dome Materials\n");
    _materials = new koMaterialArray;
    // The plain dome material is the first one appended, so it has index 0, which the dome mesh is
    // added with further down.
    _domeGeom->SetMaterials(_materials);
    _domeMaterial = new koMaterial;
    _domeMaterial->SetLighting(false);
    _domeMaterial->SetCulling(true);
    _materials->AppendMaterial(_domeMaterial);

    GlobalLog.Logf("   Creating Dome Mesh\n");
    _domeMesh = new koMesh(koMeshBase::TriangleStrip, koMeshBase::Colors | koMeshBase::TexCoords, 297);
    _domeMesh->AddEllipsoid(FPoint3(0, 0, 0), FPoint3(1, 1, 1), 16, true, false);
    _domeGeom->AddMesh(_domeMesh, 0);
    _domeMesh->Release(); // the geometry holds it

    GlobalLog.Logf("   Creating Markers\n");
    BuildMarkers();
    // The markers start hidden, yet RefreshSky goes on placing the green and red ones, so they are
    // in position whenever they are shown.
    _ticks->SetShown(false);
    _greenMarker->SetShown(false);
    _redMarker->SetShown(false);
    _celestialWireframe->SetShown(false);

    // The table must have its full size before the angles are computed, because
    // ComputeVertexAngles fills no more entries than it finds.
    _vertexAngles.assign(static_cast<size_t>(_domeMesh->VertexCount()), {0.0f, 0.0f, 0.0f});
    ComputeVertexAngles();

    // The parts are modelled around a dome of radius 1, with the sun at 0.9 and the markers at
    // 0.94; this one scale brings them to the real radius together.
    ScalePre(radius, radius, radius);

    _horizonColor = RGBf(0.5f, 1.0f, 1.0f);
    _zenithColor = RGBf(0.3f, 0.3f, 0.9f);
    _horizonBand = 0.3f;

    if (sunImage && *sunImage)
    {
        GlobalLog.Logf("   Loading Sun Image\n");
        _sunImage = new koImage;
        if (!_sunImage->Read(sunImage))
        {
            _sunImage->Release();
            _sunImage = nullptr;
            return;
        }
        const int sunIndex = _materials->AddTextureMaterial(_sunImage, false, false, true, true, 1.0f, 1.0f, 1.0f,
                                                            0.0f, false, false, false);
        // A negative index means no material was made, and the sun material stays null.
        _sunMaterial = sunIndex >= 0 ? _materials->GetAt(sunIndex) : nullptr;

        GlobalLog.Logf("   Creating Sun Geom\n");
        koGeom* sunGeom = new koGeom;
        sunGeom->SetNodeName("Sun geom");
        sunGeom->SetMaterials(_materials);
        _sunTransform = new koMovGeom(sunGeom);
        _sunTransform->SetNodeName("Sun xform");

        GlobalLog.Logf("   Creating Sun Mesh\n");
        koMesh* sunMesh = new koMesh(koMeshBase::TriangleFan, koMeshBase::TexCoords, 4);
        sunMesh->AddRectangle(0.5f, 0.5f);
        // The square is first pushed out to 0.9 along y, then given a quarter turn about x. That
        // puts it on the z axis, where the sky markers also sit, so PlaceOnCelestialSphere can
        // serve both.
        FMat4x4 move;
        move.SetTranslation(0.0f, 0.9f, 0.0f);
        sunMesh->ApplyMatrix(move);
        FMat4x4 turn;
        turn.SetRotation(FPoint3(1, 0, 0), -kPiF / 2.0f);
        sunMesh->ApplyMatrix(turn);
        sunGeom->AddMesh(sunMesh, sunIndex);
        sunMesh->Release();
        _celestialSphere->AddChild(_sunTransform);
    }

    if (starFile && *starFile)
    {
        _starDome = new koStarDome;
        _starDome->Create(starFile, 2.0f, moonImage ? moonImage : "");
        _starDome->SetNodeName("StarDome");
        _celestialSphere->AddChild(_starDome);
    }
}

// Makes the tick arcs and the two sun markers. The green marker hangs under the dome and is aimed
// by elevation and azimuth; the red one hangs under the celestial sphere and is placed by right
// ascension and declination. Needs the material array and the celestial sphere to exist.
void koSkyDome::BuildMarkers()
{
    const int yellow = AddMarkerMaterial(_materials, RGBf(1, 1, 0));
    // Each step adds two lines of two points, so 148 vertices cover 37 steps. Half a circle in 5
    // degree steps needs 36; the spare one covers a summed angle that rounding leaves just below
    // pi.
    koMesh* ticks = new koMesh(koMeshBase::Lines, 0, 148);
    // The angle is held in a float, as the tick positions are computed in single precision.
    const float step = 5.0f * kPiF / 180.0f;
    for (float t = 0.0f; t < kPiF; t += step)
    {
        // One arc runs over the top in the plane x = 0, the other in the plane z = 0.
        const float s = 0.95f * std::sin(t), c = 0.95f * std::cos(t);
        ticks->AddLineByPoints(FPoint3(-0.05f, s, c), FPoint3(0.05f, s, c));
        ticks->AddLineByPoints(FPoint3(c, s, -0.05f), FPoint3(c, s, 0.05f));
    }
    _ticks = new koGeom;
    _ticks->SetNodeName("Ticks");
    _ticks->SetMaterials(_materials);
    _ticks->AddMesh(ticks, yellow);
    ticks->Release();
    AddChild(_ticks);

    _greenMarker = BuildSkyMarker(_materials, RGBf(0, 1, 0));
    _greenMarker->SetNodeName("Green Marker");
    AddChild(_greenMarker);
    _redMarker = BuildSkyMarker(_materials, RGBf(1, 0, 0));
    _redMarker->SetNodeName("Red Marker");
    _celestialSphere->AddChild(_redMarker);

    _celestialWireframe = CreateBoundSphereGeom(FSphere(FPoint3(0, 0, 0), 0.99f), 60);
    _celestialWireframe->SetNodeName("Celestial Sphere wireframe");
    _celestialSphere->AddChild(_celestialWireframe);
}

// The cross is drawn off centre at z = -0.94 under a transform without an offset, so turning the
// transform swings the marker across the sky.
koTransform* BuildSkyMarker(koMaterialArray* materials, const RGBf& color)
{
    const int index = AddMarkerMaterial(materials, color);
    koMesh* mesh = new koMesh(koMeshBase::Lines, 0, 4);
    mesh->AddVertex(FPoint3(-0.07f, 0.0f, -0.94f));
    mesh->AddVertex(FPoint3(0.07f, 0.0f, -0.94f));
    mesh->AddVertex(FPoint3(0.0f, -0.07f, -0.94f));
    mesh->AddVertex(FPoint3(0.0f, 0.07f, -0.94f));
    mesh->AddLine(0, 1);
    mesh->AddLine(2, 3);
    koGeom* geom = new koGeom;
    geom->SetNodeName("sky marker");
    geom->SetMaterials(materials);
    geom->AddMesh(mesh, index);
    mesh->Release();
    koTransform* t = new koTransform;
    t->AddChild(geom);
    return t;
}

// An object on the -z axis stays there for elevation 0 and azimuth 0. The elevation turn must come
// before the azimuth turn, otherwise the tilt would be about an axis that no longer lies across
// the object's direction.
void AimByElevationAzimuth(koTransform* t, float elevation, float azimuth)
{
    t->ResetMatrix();
    t->RotatePost(FPoint3(1, 0, 0), Radians(elevation));
    t->RotateInPlace(FPoint3(0, 1, 0), -Radians(azimuth));
}

// Stores radius, angle around the vertical and angle above the horizontal for each vertex. The
// second is 0 at +x, a quarter turn at -z and half a turn at -x. The values come from the unscaled
// mesh and must be computed again if its vertices change.
void koSkyDome::ComputeVertexAngles()
{
    if (!_domeMesh)
        return;
    const int count = std::min(_domeMesh->VertexCount(), static_cast<int>(_vertexAngles.size()));
    for (int i = 0; i < count; i++)
    {
        const FPoint3 p = _domeMesh->GetVertex(i);
        _vertexAngles[static_cast<size_t>(i)] = {std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), std::atan2(-p.z, p.x),
                                                 std::atan2(p.y, std::sqrt(p.x * p.x + p.z * p.z))};
    }
}

// Takes effect at once with the last sun position. On a textured dome the colours are only stored
// and show after the texture is removed.
void koSkyDome::AssignSkyColors(const RGBf& horizon, const RGBf& zenith)
{
    _horizonColor = horizon;
    _zenithColor = zenith;
    ColorDomeVertices();
}

void koSkyDome::UpdateForTime(const UtcTime& time)
{
    _time = time;
    RefreshSky();
}

// Declination 90 gives no tilt and leaves the object on the z axis, the pole of the sphere;
// declination 0 tilts it a full 90 degrees away. Right ascension then turns it about that pole.
void koSkyDome::PlaceOnCelestialSphere(koTransform* t, double rightAscension, double declination)
{
    t->ResetMatrix();
    t->RotatePost(FPoint3(1, 0, 0), Radians(90.0 - declination));
    t->RotateInPlace(FPoint3(0, 0, 1), -Radians(rightAscension));
}

void koSkyDome::RefreshSky()
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    _time.GetYearMonthDay(year, month, day);
    _time.GetHourMinuteSecond(hour, minute, second);

    // One fifteenth of the longitude is passed as well: 30 degrees gives 2, the hours the earth
    // takes to turn that far.
    SolarPosition sun;
    ComputeSolarPosition(sun, static_cast<float>(_longitude), static_cast<float>(_latitude), year, month, day, hour,
                         minute, second, static_cast<float>(_longitude * 0.06666667), 0.0f);
    _sunElevation = static_cast<float>(sun.incidenceComplement);
    _sunAzimuth = static_cast<float>(sun.azimuth);

    if (_celestialSphere)
    {
        // Starting from the identity keeps turns from piling up over updates. Latitude tilts the
        // pole and sidereal time plus longitude spins the sphere about it; the two turns cannot be
        // swapped.
        _celestialSphere->ResetMatrix();
        _celestialSphere->RotatePre(FPoint3(1, 0, 0), Radians(_latitude));
        _celestialSphere->RotatePre(FPoint3(0, 0, 1), Radians(sun.apparentSiderealTime + _longitude));
    }
    if (_sunTransform)
        PlaceOnCelestialSphere(_sunTransform, sun.rightAscension, sun.declination);
    if (_starDome)
        _starDome->SetShown(_sunElevation < _starThreshold);
    if (_sunLight)
        ColorSunLight();
    ColorDomeVertices();
    if (_greenMarker)
        AimByElevationAzimuth(_greenMarker, _sunElevation, _sunAzimuth);
    if (_redMarker)
        PlaceOnCelestialSphere(_redMarker, sun.rightAscension, sun.declination);
}

void koSkyDome::ColorDomeVertices()
{
    const float elevation = _sunElevation, azimuth = _sunAzimuth;
    const float k = DomeBrightness(elevation);
    // A textured dome keeps its white vertices, so time updates must not write sky colours over
    // them.
    if (_textured || !_domeMesh)
        return;

    const bool glowing = elevation >= -5.0f && elevation <= 5.0f;
    const float halfPi = kPiF / 2.0f, twoOverPi = 2.0f / kPiF;
    const int count = std::min(_domeMesh->VertexCount(), static_cast<int>(_vertexAngles.size()));
    for (int i = 0; i < count; i++)
    {
        const float a = _vertexAngles[static_cast<size_t>(i)][1];
        const float e = _vertexAngles[static_cast<size_t>(i)][2];
        // Height as a fraction: 0 at the horizon, 0.5 at 45 degrees, 1 straight up. The absolute
        // value makes the lower half mirror the upper.
        const float h = 1.0f - std::fabs(halfPi - std::fabs(e)) * twoOverPi;

        RGBf c = _zenithColor;
        if (h <= _horizonBand)
        {
            // With a band of 0.3, a vertex at height 0.15 gets half of each colour. At the top of
            // the band the blend reaches the pure zenith colour, so no edge shows.
            const float f = h / _horizonBand;
            c = RGBf((1 - f) * _horizonColor.r + f * _zenithColor.r, (1 - f) * _horizonColor.g + f * _zenithColor.g,
                     (1 - f) * _horizonColor.b + f * _zenithColor.b);
        }
        c = RGBf(c.r * k, c.g * k, c.b * k);

        // The glow is mixed in after the brightness scaling, so the twilight dimming does not
        // darken it.
        if (glowing && h <= 0.5f)
        {
            const float s = std::fabs(elevation) * 0.2f;
            float w = 0.0f;
            // Up to azimuth 180 the glow lies on the +x half, beyond that on the -x half. The
            // weight is 1 in the middle of that half and falls to 0 at its edges.
            if (azimuth > 180.0f)
            {
                if (std::fabs(a) > halfPi)
                    w = (std::fabs(a) - halfPi) * twoOverPi;
            }
            else if (std::fabs(a) <= halfPi)
                w = (halfPi - std::fabs(a)) * twoOverPi;
            // The glow fades with height, with the sun's distance from the horizon and sideways.
            // Height 0.25, elevation 2.5 and full side weight give 0.5 * 0.5 * 1 = 0.25.
            const float v = (1 - 2 * h) * (1 - s) * w;
            c = RGBf(c.r * (1 - v) + _glowColor.r * v, c.g * (1 - v) + _glowColor.g * v,
                     c.b * (1 - v) + _glowColor.b * v);
        }
        _domeMesh->SetColor(i, RGBAf(c.r, c.g, c.b, 1.0f));
    }
    _domeMesh->MarkModified();
}

void koSkyDome::ColorSunLight()
{
    if (!_sunLight)
        return;
    const float elevation = _sunElevation, azimuth = _sunAzimuth;
    _sunLight->ResetMatrix();
    // The light gets a half turn that the green marker does not, then the same elevation and
    // azimuth turns.
    _sunLight->RotatePost(FPoint3(1, 0, 0), kPi);
    _sunLight->RotatePost(FPoint3(1, 0, 0), Radians(elevation));
    _sunLight->RotatePost(FPoint3(0, 1, 0), -Radians(azimuth));

    float ambient = 1.0f;
    if (elevation < -5.0f)
        ambient = 0.0f;
    else if (elevation <= 5.0f)
        ambient = (elevation + 5.0f) * 0.1f;

    RGBf color(1.0f, 0.6f, 0.4f);
    float intensity = 0.0f;
    if (elevation >= 2.0f)
    {
        color = RGBf(1, 1, 1);
        intensity = 1.0f;
    }
    else if (elevation >= -2.0f)
    {
        // At elevation 0, t is 0.5: the colour is (1, 0.8, 0.7) and, scaled by the intensity, the
        // direct light is (0.5, 0.4, 0.35). At 2 degrees this meets the full white above.
        const float t = (elevation + 2.0f) * 0.25f;
        color = RGBf(1.0f, 0.6f + 0.4f * t, 0.4f + 0.6f * t);
        intensity = t;
    }

    // The light must be the first child of its transform; with anything else there, the transform
    // is still turned but no colours are set.
    koLight* light = dynamic_cast<koLight*>(_sunLight->ChildAt(0));
    if (light)
    {
        const RGBf direct(color.r * intensity, color.g * intensity, color.b * intensity);
        light->SetDiffuse(direct);
        light->SetAmbient(RGBf(ambient, ambient, ambient));
        light->SetSpecular(direct);
    }
}

bool koSkyDome::ApplyDomeTexture(const char* file)
{
    if (file)
        GlobalLog.Logf("   SkyDome: Set Texture to '%s'.. ", file);
    else
        GlobalLog.Logf("   SkyDome: Setting to no Texture.\n");

    // The old texture material leaves the array before it is deleted, so the array never holds a
    // dangling pointer.
    if (_textureMaterial)
    {
        _materials->RemoveMaterial(_textureMaterial);
        delete _textureMaterial;
        _textureMaterial = nullptr;
    }
    if (!file)
    {
        RemoveDomeTexture();
        return true;
    }
    if (!_materials || !_domeMesh)
    {
        GlobalLog.Logf("failed.\n");
        return false;
    }

    koImage* image = LoadCachedImage(file);
    if (!image)
    {
        GlobalLog.Logf("failed.\n");
        // The texture material of an earlier texture is gone: the dome goes back to its plain
        // material and vertex colours rather than drawing with a deleted material.
        RemoveDomeTexture();
        return false;
    }
    GlobalLog.Logf("loaded OK.\n");
    GlobalLog.Logf("    Image is %d x %d, depth %d\n", image->GetWidth(), image->GetHeight(), image->GetDepth());
    const int index = _materials->AddTextureMaterial(image, false, false, false, false, 0.0f, 1.0f, 1.0f, 0.0f, false,
                                                     false, false);
    image->Release();
    if (index < 0)
    {
        RemoveDomeTexture();
        return false;
    }
    _textureMaterial = _materials->GetAt(index);
    // White replaces the sky colours left from the last colouring, which would otherwise stay on
    // the textured dome.
    for (int i = 0; i < _domeMesh->VertexCount(); i++)
        _domeMesh->SetColor(i, RGBAf(1, 1, 1, 1));
    _domeGeom->SetMeshMaterial(_domeMesh, index);
    _domeMesh->MarkModified();
    _textured = true;
    return true;
}

void koSkyDome::RemoveDomeTexture()
{
    // Must be cleared before the recolouring below, which does nothing while the flag is set.
    _textured = false;
    if (!_domeGeom || !_domeMesh || !_materials)
        return;
    // The plain material is searched by pointer, so the result does not depend on its place in the
    // array.
    int index = -1;
    for (int i = 0; i < _materials->GetSize(); i++)
        if (_materials->GetAt(i) == _domeMaterial)
        {
            index = i;
            break;
        }
    _domeGeom->SetMeshMaterial(_domeMesh, index);
    ColorDomeVertices();
}
