#pragma once
// SPDX-License-Identifier: MIT
// Animation paths: timed camera keys read from an XML file, every "location" element (at any
// depth) with "p1" (camera: longitude, latitude in WGS84 degrees, height), "p2" (a point it looks
// at, same form) and "time" (seconds). koAnimPath interpolates between neighbouring keys;
// koAnimPathEngine plays a path on its transform targets in real time and switches itself off on
// the last key; koAnimContainer holds the terrain's paths with their engines.
#include "geodata/MathTypes.h"
#include "geodata/XMLVisitor.h"
#include "geodata/koArray.h"
#include "geodata/koMatrix.h"
#include "geodata/koProjection.h"
#include "geodata/koString.h"
#include "scene/koEngine.h"

#include <cfloat>
#include <map>
#include <memory>

class OGRCoordinateTransformation;

struct PathKey
{
    FPoint3 position;
    FQuaternion rotation;

    // Position (1 - f) a + f b, rotation the slerp from a to b.
    static PathKey Blend(const PathKey& a, const PathKey& b, double f);
};

class koAnimPath
{
public:
    koAnimPath();
    virtual ~koAnimPath();
    koAnimPath(const koAnimPath&) = delete;
    koAnimPath& operator=(const koAnimPath&) = delete;

    // Copies the projection and pairs it with geographic WGS84; false (the old transformations
    // kept) when no pairing can be made.
    bool UseProjection(const koProjection& projection);
    // Adds the file's keys to those already held. A file that does not open or parse logs "XML
    // parsing error: %s\n" and gives false.
    bool LoadFromXML(const char* path);
    // The key at the time: the first key at or before the first time, the last after the last,
    // else the blend of the two keys around it. False without keys.
    virtual bool PointAtTime(double t, PathKey& out) const;
    double EndTime() const;
    double Duration() const;
    static void BlendKeys(double t0, const PathKey& k0, double t1, const PathKey& k1, double t, PathKey& out);

    // A key at the time (an equal time is replaced). A key whose view direction has no length
    // keeps the orientation of the key added before it.
    void AddKey(double time, const FPoint3& position, const FPoint3& lookAt);
    const std::map<double, PathKey>& GetKeys() const { return _keys; }
    OGRCoordinateTransformation* GetFromWgs84() const { return _fromWgs84.get(); }

private:
    std::map<double, PathKey> _keys;
    FQuaternion _lastRotation;
    koProjection _projection;
    std::unique_ptr<OGRCoordinateTransformation> _toWgs84;
    std::unique_ptr<OGRCoordinateTransformation> _fromWgs84;
};

class AnimPathVisitor : public XMLVisitor
{
public:
    explicit AnimPathVisitor(koAnimPath* path) : _path(path) {}
    void StartElement(const char* name, const XmlAttributeList& atts) override;

private:
    koAnimPath* _path;
};

// Plays its path (owned) on its transform targets. Created enabled; switching it on resumes
// from the stored path time without playing the time it was off.
class koAnimPathEngine : public koEngine
{
public:
    explicit koAnimPathEngine(koAnimPath* path);
    ~koAnimPathEngine() override;

    void SetEnabled(bool on) override;
    void Tick() override;
    void MoveTargets();

    koAnimPath* GetPath() const { return _path; }
    double GetPathTime() const { return _pathTime; }
    void SetPathTime(double t) { _pathTime = t; }

protected:
    koAnimPath* _path;
    bool _looping = false;
    double _lastRealTime = DBL_MAX;
    double _pathTime = 0.0;
    bool _positionOnly = false;
    double _speed = 1.0;
};

struct koAnimEntry
{
    koAnimPath* path = nullptr;
    koEngine* engine = nullptr; // deletes the path
    koString name;
};

// The terrain's paths; dropping an entry takes its engine out of the parent engine and deletes it.
class koAnimContainer : public koArray<koAnimEntry*>
{
public:
    ~koAnimContainer() override { Empty(); }
    void SetParentEngine(koEngine* engine) { _parentEngine = engine; }
    koEngine* GetParentEngine() const { return _parentEngine; }

protected:
    void DisposeItems(int first, int last) override;

private:
    koEngine* _parentEngine = nullptr;
};
