// SPDX-License-Identifier: MIT
// The star dome: catalogue reading, star points and the moon billboard.
#include "terrain/koStarDome.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/LocaleGuard.h"
#include "geodata/koMatrix.h"
#include "scene/koGeom.h"
#include "scene/koImage.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "terrain/koMovGeom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Builds the night sky as one points mesh, with an optional moon quad beside it that shares its
// material array. Create drives the work: it loads the catalogue into _stars, and only then sizes
// and fills the mesh from that list. Loading filters and sorts the records, then derives each
// star's grey from its magnitude, so the brightness factor has to be set beforehand.
constexpr double kPi = 3.14159265358979323846;
constexpr float kSphereRadius = 0.95f;
// Records reserved up front at most: the header's count is not trusted for allocation.
constexpr int kMaxReserve = 16384;
} // namespace

koStarDome::koStarDome() = default;

// Gives back only the two references this object holds itself; the geometries are children of the
// group and go with it.
koStarDome::~koStarDome()
{
    if (_moonImage)
        _moonImage->Release();
    if (_materials)
        _materials->Release();
}

void koStarDome::Create(const char* starFile, float brightnessFactor, const char* moonImage)
{
    GlobalLog.Logf("  koStarDome::Create\n");
    SetNodeName("StarDome");

    _starGeom = new koGeom;
    _starGeom->SetNodeName("StarDomeGeom");
    // Cleared here as well because LoadStarCatalogue returns before its own clear when the file or
    // header fails, which would leave earlier stars in place.
    _stars.clear();
    _brightnessFactor = brightnessFactor;
    // The result is not checked: whatever stars were kept, even none, go into the mesh.
    LoadStarCatalogue(starFile ? starFile : "");

    if (!_materials)
        _materials = new koMaterialArray;
    const int starIndex = _materials->AddRGBMaterialFromDiffuse(RGBf(0, 0, 0), false, false, false, 1.0f, 0.0f);
    if (starIndex >= 0)
        _materials->GetAt(starIndex)->SetTransparent(true, true);
    _starGeom->SetMaterials(_materials);

    _starMesh = new koMesh(koMeshBase::Points, koMeshBase::Colors, GetStarCount());
    AddStarVertices(_starMesh);
    _starGeom->AddMesh(_starMesh, starIndex);
    _starMesh->Release(); // the geometry holds it
    AddChild(_starGeom);

    if (!moonImage || !*moonImage)
        return;
    _moonImage = new koImage;
    _moonImage->Read(moonImage);
    if (!_moonImage->HasData())
    {
        // Setting the pointer to null keeps the destructor from releasing the image a second time.
        _moonImage->Release();
        _moonImage = nullptr;
        return;
    }
    const int moonIndex = _materials->AddTextureMaterial(_moonImage, false, false, true, true, 1.0f, 1.0f, 1.0f, 0.0f,
                                                         false, false, false);
    if (moonIndex < 0)
        return;
    koGeom* moonGeom = new koGeom;
    moonGeom->SetNodeName("Moon geom");
    moonGeom->SetMaterials(_materials);
    koMesh* moonMesh = new koMesh(koMeshBase::TriangleFan, koMeshBase::TexCoords, 4);
    moonMesh->AddRectangle(0.1f, 0.1f);
    FMat4x4 move;
    // At 0.9 from the centre the moon lies inside the star sphere of radius 0.95, so it is nearer
    // than the stars. The offset goes into the vertices, not into _moonTransform.
    move.SetTranslation(0.0f, 0.9f, 0.0f);
    moonMesh->ApplyMatrix(move);
    moonGeom->AddMesh(moonMesh, moonIndex);
    moonMesh->Release();
    _moonTransform = new koMovGeom(moonGeom);
    _moonTransform->SetNodeName("Moon xform");
    AddChild(_moonTransform);
}

bool koStarDome::LoadStarCatalogue(const char* path)
{
    // Under a locale with a decimal comma, fscanf would stop at the point in a number such as 5.8.
    LocaleGuard locale(LC_NUMERIC, "C");

    FILE* fp = OpenUtf8File(path, "r");
    if (!fp)
    {
        GlobalLog.Logf("Couldn't open %s\n", path);
        return false;
    }

    int count = 0;
    float brightest = 0.0f, dimmest = 0.0f;
    if (std::fscanf(fp, "%d %f %f\n", &count, &brightest, &dimmest) != 3)
    {
        GlobalLog.Logf("Couldn't read number of stars from %s\n", path);
        std::fclose(fp);
        return false;
    }
    if (count < 0)
    {
        GlobalLog.Logf("Star catalogue %s gives a negative number of stars (%d)\n", path, count);
        std::fclose(fp);
        return false;
    }
    _brightestMagnitude = brightest;
    _dimmestMagnitude = dimmest;
    _stars.clear();
    _stars.reserve(static_cast<size_t>(std::min(count, kMaxReserve)));

    bool complete = true;
    int read = 0;
    for (; read < count; read++)
    {
        int raHours = 0, raMinutes = 0, decDegrees = 0, decMinutes = 0, decSeconds = 0;
        float raSeconds = 0.0f, magnitude = 0.0f;
        if (std::fscanf(fp, "%d %d %f %d %d %d %f\n", &raHours, &raMinutes, &raSeconds, &decDegrees, &decMinutes,
                        &decSeconds, &magnitude) != 7)
        {
            complete = false;
            break;
        }
        // Written as a negated comparison so that a NaN magnitude is dropped too; it would break
        // the ordering the sort needs. A skipped star still counts as a line read.
        if (!(magnitude <= kDimmestMagnitude))
            continue;
        StarRecord star;
        // Each part is added with its own sign: a declination of -16 -42 -58 gives -16 - 0.7 -
        // 0.016, about -16.716 degrees.
        star.ra = raHours + raMinutes / 60.0f + raSeconds / 3600.0f;
        star.dec = decDegrees + decMinutes / 60.0f + decSeconds / 3600.0f;
        star.magnitude = magnitude;
        const double dec = star.dec * kPi / 180.0;
        // Right ascension is in hours, so 12 hours make pi radians. A star at 6 h and declination
        // 0 lands on (0.95, 0, 0), one at 0 h on (0, 0.95, 0).
        const double ra = star.ra * kPi / 12.0;
        star.position = FPoint3(static_cast<float>(kSphereRadius * std::cos(dec) * std::sin(ra)),
                                static_cast<float>(kSphereRadius * std::cos(dec) * std::cos(ra)),
                                static_cast<float>(-kSphereRadius * std::sin(dec)));
        _stars.push_back(star);
    }
    std::fclose(fp);
    if (!complete)
        GlobalLog.Logf("Star catalogue %s ends after %d of %d stars\n", path, read, count);

    // The stars read before an early end are drawn too, so they are sorted and given their
    // brightness like those of a complete catalogue.
    std::stable_sort(_stars.begin(), _stars.end(),
                     [](const StarRecord& a, const StarRecord& b) { return a.magnitude < b.magnitude; });
    ComputeBrightness();
    return complete;
}

// Scales brightness linearly, from 0 at magnitude 5.8 up to the brightness factor at the header's
// brightest magnitude when that is negative. With a brightest of -1.46 and factor 1 the range is
// 7.26, so magnitude 0 gives 5.8 / 7.26, about 0.8. The dimmest magnitude from the header is
// replaced by the drawing limit.
void koStarDome::ComputeBrightness()
{
    _dimmestMagnitude = kDimmestMagnitude;
    const float brightest = std::fabs(_brightestMagnitude);
    _magnitudeRange = brightest + kDimmestMagnitude;
    for (StarRecord& star : _stars)
        star.relativeBrightness =
            (_magnitudeRange - (brightest + star.magnitude)) / (_magnitudeRange / _brightnessFactor);
}

void koStarDome::AddStarVertices(koMesh* mesh)
{
    for (const StarRecord& star : _stars)
    {
        const int index = mesh->AddVertex(star.position);
        const float b = star.relativeBrightness;
        mesh->SetColor(index, b > 1.0f ? RGBAf(1.0f, 1.0f, 1.0f, 1.0f) : RGBAf(b, b, b, 1.0f));
    }
}
