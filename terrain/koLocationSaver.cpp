// SPDX-License-Identifier: MIT
#include "terrain/koLocationSaver.h"

#include "geodata/DebugLog.h"
#include "geodata/LocaleGuard.h"
#include "geodata/XMLReader.h"
#include "geodata/xh_throwable.h"

#include <ogr_spatialref.h>

#include <cstdio>
#include <cstring>

// Keeps named viewpoints read from XML, and a pair of transformations to and from WGS84.
// LoadFromXML runs a LocationVisitor over the file, which fills one koLocation at a time and hands
// each finished one to the saver. From then on the saver owns it, until DeleteAll. UseProjection
// is independent of loading, as the points are stored just as the file gives them.
koLocationSaver::koLocationSaver() = default;

koLocationSaver::~koLocationSaver()
{
    DeleteAll();
}

void koLocationSaver::DeleteAll()
{
    for (int i = 0; i < _locations.GetSize(); ++i)
        delete _locations[i];
    _locations.Empty();
}

bool koLocationSaver::LoadFromXML(const koString& path)
{
    // The numbers are read with sscanf, which follows the C locale, so the guard is held for the
    // whole parse.
    const LocaleGuard guard;
    LocationVisitor visitor(this);
    try
    {
        ReadXmlFile(path.c_str(), visitor);
    }
    catch (const xh_io_exception& e)
    {
        GlobalLog.Logf("XML parsing error: %s\n", e.DisplayText().c_str());
        return false;
    }
    _fileName = path;
    return true;
}

void koLocationSaver::UseProjection(const koProjection& projection)
{
    _projection = projection;
    koProjection wgs84;
    const OGRErr err = wgs84.SetGeographic(6326);
    if (err != OGRERR_NONE)
    {
        GlobalLog.Logf("Can't set location saver's projection, error %d\n", static_cast<int>(err));
        return;
    }
    _toWgs84 = CreateTransform(&_projection, &wgs84, true);
    _fromWgs84 = CreateTransform(&wgs84, &_projection, true);
}

LocationVisitor::~LocationVisitor()
{
    // A location whose end the parse never reached.
    delete _current;
}

void LocationVisitor::StartElement(const char* name, const XmlAttributeList& /*atts*/)
{
    // State 0 is outside the root, 1 inside it and 2 inside a location.
    if (_state == 1 && std::strcmp(name, "location") == 0)
    {
        delete _current;
        _current = new koLocation;
        _state = 2;
    }
    else if (_state == 0 && std::strcmp(name, "locations-file") == 0)
        _state = 1;
    _text.clear();
}

void LocationVisitor::CharacterData(const char* s, int length)
{
    // Text is appended because a parser may deliver one element's text in several pieces.
    if (length > 0)
        _text.append(s, static_cast<size_t>(length));
}

void LocationVisitor::EndElement(const char* name)
{
    if (_state == 2 && _current)
    {
        // Fields that the text lacks keep their defaults: "10,20" sets x and y and leaves the
        // altitude at 0.
        if (std::strcmp(name, "point1") == 0)
            std::sscanf(_text.c_str(), "%lf,%lf,%f", &_current->point1X, &_current->point1Y,
                        &_current->point1Altitude);
        else if (std::strcmp(name, "point2") == 0)
            std::sscanf(_text.c_str(), "%lf,%lf,%f", &_current->point2X, &_current->point2Y,
                        &_current->point2Altitude);
        else if (std::strcmp(name, "name") == 0)
            Utf8ToWide(_current->name, _text.c_str());
        else if (std::strcmp(name, "location") == 0)
        {
            // The owner takes the location over; clearing the pointer keeps the destructor from
            // deleting it again.
            _owner->Append(_current);
            _current = nullptr;
            _state = 1;
        }
    }
    else if (_state == 1 && std::strcmp(name, "locations-file") == 0)
        _state = 0;
}
