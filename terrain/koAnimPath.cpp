// SPDX-License-Identifier: MIT
#include "terrain/koAnimPath.h"

#include "geodata/DebugLog.h"
#include "geodata/LocalCoordConverter.h"
#include "geodata/LocaleGuard.h"
#include "geodata/XMLReader.h"
#include "geodata/xh_throwable.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Turns timed camera keys from an XML file into motion of scene transforms. While LoadFromXML
// runs, the visitor converts each "location" element to local coordinates and hands it to AddKey,
// which stores it in a map ordered by time. On each Tick the engine adds the elapsed real time to
// its path time, and MoveTargets asks PointAtTime for the blended key and writes it to the
// targets. UseProjection has to come before LoadFromXML, because keys are converted as they are
// read; without a transformation the coordinates reach WorldConverter as given.
PathKey PathKey::Blend(const PathKey& a, const PathKey& b, double f)
{
    const float ff = static_cast<float>(f);
    PathKey out;
    out.position.x = (1.0f - ff) * a.position.x + ff * b.position.x;
    out.position.y = (1.0f - ff) * a.position.y + ff * b.position.y;
    out.position.z = (1.0f - ff) * a.position.z + ff * b.position.z;
    out.rotation.Slerp(a.rotation, b.rotation, ff);
    return out;
}

// Constructor and destructor are defined here, where ogr_spatialref.h completes
// OGRCoordinateTransformation: the unique_ptr members need the full type to delete it.
koAnimPath::koAnimPath() = default;

koAnimPath::~koAnimPath()
{
}

bool koAnimPath::UseProjection(const koProjection& projection)
{
    _projection = projection;
    koProjection wgs84;
    if (wgs84.SetGeographic(6326) != OGRERR_NONE)
        return false;
    _toWgs84 = CreateTransform(&_projection, &wgs84, true);
    _fromWgs84 = CreateTransform(&wgs84, &_projection, true);
    return true;
}

bool koAnimPath::LoadFromXML(const char* path)
{
    // Held for the whole read, since StartElement parses its numbers with sscanf, which follows
    // the decimal separator of the C locale.
    const LocaleGuard guard;
    AnimPathVisitor visitor(this);
    try
    {
        ReadXmlFile(path, visitor);
    }
    catch (const xh_io_exception& e)
    {
        GlobalLog.Logf("XML parsing error: %s\n", e.DisplayText().c_str());
        return false;
    }
    return true;
}

void koAnimPath::AddKey(double time, const FPoint3& position, const FPoint3& lookAt)
{
    PathKey key;
    key.position = position;
    const FPoint3 direction(lookAt.x - position.x, lookAt.y - position.y, lookAt.z - position.z);
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // A camera looking at its own position has no direction: it keeps the one before.
    if (length > 1e-6f && std::isfinite(length))
        key.rotation.FromDirection(direction);
    else
        key.rotation = _lastRotation;
    _lastRotation = key.rotation;
    _keys[time] = key;
}

bool koAnimPath::PointAtTime(double t, PathKey& out) const
{
    if (_keys.empty())
        return false;
    // The first key at or after t, so a time that hits a key exactly blends with f = 1 and gives
    // that key.
    const auto k = _keys.lower_bound(t);
    if (k == _keys.begin())
        out = k->second;
    else if (k != _keys.end())
    {
        const auto before = std::prev(k);
        BlendKeys(before->first, before->second, k->first, k->second, t, out);
    }
    else
        out = _keys.rbegin()->second;
    return true;
}

double koAnimPath::EndTime() const
{
    return _keys.empty() ? 0.0 : _keys.rbegin()->first;
}

double koAnimPath::Duration() const
{
    return _keys.empty() ? 0.0 : _keys.rbegin()->first - _keys.begin()->first;
}

void koAnimPath::BlendKeys(double t0, const PathKey& k0, double t1, const PathKey& k1, double t, PathKey& out)
{
    // Equal times would divide by zero. Otherwise f is the share of the interval that has passed:
    // t0 = 2, t1 = 6 and t = 3 give 0.25.
    if (t0 == t1)
        out = k0;
    else
        out = PathKey::Blend(k0, k1, (t - t0) / (t1 - t0));
}

namespace
{
// A missing attribute leaves p untouched and a short one fills only its leading numbers, so the
// caller sets defaults first.
void ReadTriple(const XmlAttributeList& atts, const char* name, DPoint3& p)
{
    if (const char* text = atts.ValueOf(name))
        std::sscanf(text, "%lf,%lf,%lf", &p.x, &p.y, &p.z);
}
} // namespace

void AnimPathVisitor::StartElement(const char* name, const XmlAttributeList& atts)
{
    if (std::strcmp(name, "location") != 0)
        return;
    DPoint3 p1(0.0, 0.0, 0.0), p2(0.0, 0.0, 0.0);
    float time = 0.0f;
    ReadTriple(atts, "p1", p1);
    ReadTriple(atts, "p2", p2);
    if (const char* text = atts.ValueOf("time"))
        std::sscanf(text, "%f", &time);
    if (OGRCoordinateTransformation* transform = _path->GetFromWgs84())
    {
        // Only x and y are transformed; z keeps the height as read.
        transform->Transform(1, &p1.x, &p1.y);
        transform->Transform(1, &p2.x, &p2.y);
    }
    FPoint3 a, b;
    WorldConverter.EarthToLocal(p1, a);
    WorldConverter.EarthToLocal(p2, b);
    _path->AddKey(static_cast<double>(time), a, b);
}

koAnimPathEngine::koAnimPathEngine(koAnimPath* path) : _path(path) {}

koAnimPathEngine::~koAnimPathEngine()
{
    delete _path;
}

void koAnimPathEngine::SetEnabled(bool on)
{
    const bool wasOn = GetEnabled();
    koEngine::SetEnabled(on);
    // The time while switched off is not played.
    if (on && !wasOn)
        _lastRealTime = SecondsSinceInit();
}

void koAnimPathEngine::Tick()
{
    if (!_path)
        return;
    const double now = SecondsSinceInit();
    // DBL_MAX marks an engine that has not ticked yet: its first tick counts no elapsed time.
    if (_lastRealTime == DBL_MAX)
        _lastRealTime = now;
    _pathTime += (now - _lastRealTime) * _speed;
    // Clamped before MoveTargets, so the targets still land on the last key in the tick that
    // switches the engine off. With an end time of 12, a path time of 12.1 becomes 12.
    if (_path->EndTime() < _pathTime)
    {
        _pathTime = _path->EndTime();
        SetEnabled(false);
    }
    MoveTargets();
    _lastRealTime = now;
}

void koAnimPathEngine::MoveTargets()
{
    PathKey key;
    if (!_path || !_path->PointAtTime(_pathTime, key))
        return;
    for (unsigned int i = 0; i < NumTargets(); ++i)
    {
        auto* transform = dynamic_cast<koTransform*>(TargetAt(i));
        if (!transform)
            continue;
        FMat4x4 m;
        m.SetRotationPart(key.rotation.ToMat3x3());
        m.SetTranslation(key.position.x, key.position.y, key.position.z);
        transform->SetMatrix(m);
    }
}

void koAnimContainer::DisposeItems(int first, int last)
{
    for (int i = first; i <= last; ++i)
    {
        koAnimEntry* entry = (*this)[i];
        if (!entry)
            continue;
        // Taken out of the parent before the delete, which would otherwise leave the parent with a
        // dangling child.
        if (_parentEngine && entry->engine)
            _parentEngine->RemoveChild(entry->engine);
        delete entry->engine;
        delete entry;
    }
}
