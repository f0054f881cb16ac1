#pragma once
// SPDX-License-Identifier: MIT
// The night sky: every star of a text star catalogue down to magnitude 5.8 as a grey point on a
// sphere of radius 0.95 (celestial north pole on -z), plus an optional moon billboard. The sky
// dome makes one as a child of its celestial sphere.
//
// Catalogue format (C numeric locale): a header "n brightest dimmest", then n lines
// "RAh RAm RAs DECd DECm DECs magnitude", every part of right ascension and declination with its
// own sign. The header's count is only an upper bound: records are kept as the lines arrive, so
// a wrong count never allocates more than the file holds.
#include "geodata/MathTypes.h"
#include "scene/koGroup.h"

#include <vector>

class koGeom;
class koImage;
class koMaterialArray;
class koMesh;
class koMovGeom;

class koStarDome : public koGroup
{
public:
    struct StarRecord
    {
        float ra = 0.0f;         // right ascension, hours
        float dec = 0.0f;        // declination, degrees
        float magnitude = 0.0f;  // visual magnitude
        float relativeBrightness = 0.0f;
        FPoint3 position;        // on the sphere of radius 0.95
    };

    // The dimmest magnitude drawn.
    static constexpr float kDimmestMagnitude = 5.8f;

    // An empty group: no materials, stars or moon.
    koStarDome();

    // Names the group "StarDome" and builds the star points from the catalogue (a catalogue that
    // does not load leaves an empty points mesh) and, with a moon image name, the moon
    // billboard (none when the image gives no pixels).
    void Create(const char* starFile, float brightnessFactor, const char* moonImage);

    // Reads the catalogue, keeping the stars of magnitude <= 5.8, sorted brightest first, with
    // their relative brightness. False (logged) when the file does not open, its header does not
    // read or gives a negative count, or it ends before the count of star lines; the stars read
    // before such an early end are kept, sorted and given their brightness all the same.
    bool LoadStarCatalogue(const char* path);
    // One vertex per kept star, in order, grey by relative brightness (white above 1).
    void AddStarVertices(koMesh* mesh);

    int GetStarCount() const { return static_cast<int>(_stars.size()); }
    const StarRecord& GetStar(int i) const { return _stars.at(static_cast<size_t>(i)); }
    float GetBrightestMagnitude() const { return _brightestMagnitude; }
    float GetDimmestMagnitude() const { return _dimmestMagnitude; }
    float GetMagnitudeRange() const { return _magnitudeRange; }
    void SetBrightnessFactor(float factor) { _brightnessFactor = factor; }

    koGeom* GetStarGeom() const { return _starGeom; }
    koMesh* GetStarMesh() const { return _starMesh; }
    koMovGeom* GetMoonTransform() const { return _moonTransform; }
    koMaterialArray* GetMaterials() const { return _materials; }

protected:
    ~koStarDome() override;

private:
    void ComputeBrightness();

    koGeom* _starGeom = nullptr;             // "StarDomeGeom", held by the group as a child
    koMesh* _starMesh = nullptr;             // held by the geometry
    koMovGeom* _moonTransform = nullptr;     // "Moon xform", held by the group as a child
    koMaterialArray* _materials = nullptr;   // one reference of ours
    koImage* _moonImage = nullptr;           // one reference of ours
    float _brightnessFactor = 1.0f;
    std::vector<StarRecord> _stars;
    float _brightestMagnitude = 0.0f;
    float _dimmestMagnitude = 0.0f;
    float _magnitudeRange = 0.0f;
};
