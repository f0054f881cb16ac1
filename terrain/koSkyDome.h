#pragma once
// SPDX-License-Identifier: MIT
// The sky of the terrain scene: a hemisphere of unit radius (scaled by its owner) whose vertex
// colours follow the sun, a celestial sphere carrying the sun billboard and the star dome turned
// to the sky of the terrain's place and moment, the sun light coloured by the sun's height, and
// an optional texture that covers the dome instead of the colours.
//
// Frames: the dome's own frame is the scene's horizon frame (x east, y up, z south, so north is
// -z); the celestial sphere's frame has the celestial north pole on -z, and the sun, the red
// marker and the star dome live in it. The time is taken as the local mean solar time of the
// terrain's meridian (time zone = longitude / 15).
#include "geodata/UtcTime.h"
#include "scene/RGBf.h"
#include "scene/koTransform.h"

#include <array>
#include <vector>

class koGeom;
class koImage;
class koMaterial;
class koMaterialArray;
class koMesh;
class koMovGeom;
class koStarDome;

class koSkyDome : public koTransform
{
public:
    // An empty dome: star threshold -5, the time now, sun elevation and azimuth 0, no nodes.
    koSkyDome();

    // Builds the node tree: celestial sphere, dome geometry and mesh, the hidden markers, the
    // dome scaled by the radius; with a sun image name the sun billboard (an unreadable sun image
    // ends the creation: no sun and no star dome); with a star file the star dome. The integer is
    // not used.
    void Create(const char* starFile, int ignored, float radius, const char* sunImage, const char* moonImage);

    // Stores both colours and recolours the dome.
    void AssignSkyColors(const RGBf& horizon, const RGBf& zenith);
    // Copies the time and refreshes the sky.
    void UpdateForTime(const UtcTime& time);
    // Sun position for the time, longitude and latitude; rotations of the celestial sphere and
    // the sun; star visibility; sun light; dome colours; markers.
    void RefreshSky();
    // Puts the image on the dome (through the image cache), or with null takes the texture off.
    // False when the image does not load or gives no material: the dome is then untextured and
    // vertex coloured, also when an earlier texture was on it.
    bool ApplyDomeTexture(const char* file);

    void ColorDomeVertices();
    void ColorSunLight();
    void ComputeVertexAngles();

    // Set by the owner.
    double _longitude = 0.0;        // degrees east
    double _latitude = 0.0;         // degrees north
    koTransform* _sunLight = nullptr; // the transform holding the scene's sun light; not owned

    // Degrees; results of the last RefreshSky (set directly only to recolour for a given sun).
    float GetSunElevation() const { return _sunElevation; }
    float GetSunAzimuth() const { return _sunAzimuth; }
    void SetSunElevationAzimuth(float elevation, float azimuth)
    {
        _sunElevation = elevation;
        _sunAzimuth = azimuth;
    }
    const UtcTime& GetTime() const { return _time; }
    float GetStarThreshold() const { return _starThreshold; }
    bool IsTextured() const { return _textured; }
    RGBf GetHorizonColor() const { return _horizonColor; }
    RGBf GetZenithColor() const { return _zenithColor; }

    koStarDome* GetStarDome() const { return _starDome; }
    koTransform* GetCelestialSphere() const { return _celestialSphere; }
    koGeom* GetDomeGeom() const { return _domeGeom; }
    koMesh* GetDomeMesh() const { return _domeMesh; }
    koMaterialArray* GetMaterials() const { return _materials; }
    koMaterial* GetDomeMaterial() const { return _domeMaterial; }
    koMaterial* GetTextureMaterial() const { return _textureMaterial; }
    koMovGeom* GetSunTransform() const { return _sunTransform; }
    koGeom* GetTicks() const { return _ticks; }
    koGeom* GetCelestialWireframe() const { return _celestialWireframe; }
    koTransform* GetGreenMarker() const { return _greenMarker; }
    koTransform* GetRedMarker() const { return _redMarker; }
    // Radius, azimuth (0 east, +pi/2 north) and elevation of dome vertex i, radians.
    const float* GetVertexAngles(int i) const { return _vertexAngles.at(static_cast<size_t>(i)).data(); }

protected:
    ~koSkyDome() override;

private:
    void BuildMarkers();
    // The sun's turn in the celestial sphere for the right ascension and declination (degrees).
    static void PlaceOnCelestialSphere(koTransform* t, double rightAscension, double declination);
    // Back to the plain, vertex-coloured dome.
    void RemoveDomeTexture();

    UtcTime _time;
    float _sunElevation = 0.0f;
    float _sunAzimuth = 0.0f;
    float _starThreshold = -5.0f;
    koStarDome* _starDome = nullptr;
    RGBf _horizonColor{0.5f, 1.0f, 1.0f};
    RGBf _zenithColor{0.3f, 0.3f, 0.9f};
    RGBf _glowColor{1.0f, 0.55f, 0.0f};
    float _horizonBand = 0.3f;
    std::vector<std::array<float, 3>> _vertexAngles;

    // Children, held by the node tree.
    koTransform* _celestialSphere = nullptr;
    koGeom* _domeGeom = nullptr;
    koMaterialArray* _materials = nullptr; // one reference of ours
    koMaterial* _domeMaterial = nullptr;
    koMaterial* _textureMaterial = nullptr;
    koMesh* _domeMesh = nullptr;           // held by the dome geometry
    koMovGeom* _sunTransform = nullptr;
    koMaterial* _sunMaterial = nullptr;
    koImage* _sunImage = nullptr;          // one reference of ours
    bool _textured = false;
    koGeom* _ticks = nullptr;
    koGeom* _celestialWireframe = nullptr;
    koTransform* _greenMarker = nullptr;
    koTransform* _redMarker = nullptr;
};

// A new transform holding a small cross (a "sky marker" geometry on -z) in the colour.
koTransform* BuildSkyMarker(koMaterialArray* materials, const RGBf& color);
// Turns the transform so that a marker on -z points at the elevation and azimuth (degrees;
// azimuth 90 = east).
void AimByElevationAzimuth(koTransform* t, float elevation, float azimuth);
