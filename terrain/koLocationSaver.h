#pragma once
// SPDX-License-Identifier: MIT
// A terrain's saved viewpoints: named pairs of earth points (where the viewer stands and where
// the view goes) read from a locations file, with transformations between the terrain's
// coordinate system and geographic WGS84.
//
// The file: a "locations-file" root holding "location" elements at any depth, each with "name"
// (UTF-8 text), "point1" and "point2" ("x,y,altitude" in the terrain's coordinates) below it in
// any order and at any depth. Names are compared exactly; other elements and text are ignored.
#include "geodata/LocalCoordConverter.h"
#include "geodata/XMLVisitor.h"
#include "geodata/koArray.h"
#include "geodata/koProjection.h"
#include "geodata/koString.h"

#include <memory>
#include <string>

class OGRCoordinateTransformation;

struct koLocation
{
    koWideString name;
    double point1X = 0.0, point1Y = 0.0;
    float point1Altitude = 0.0f;
    double point2X = 0.0, point2Y = 0.0;
    float point2Altitude = 0.0f;
};

class koLocationSaver
{
public:
    koLocationSaver();
    ~koLocationSaver();
    koLocationSaver(const koLocationSaver&) = delete;
    koLocationSaver& operator=(const koLocationSaver&) = delete;

    // Appends the file's locations to the list. A file that does not open or parse logs "XML
    // parsing error: %s\n" and gives false; the locations finished before the error stay.
    bool LoadFromXML(const koString& path);
    // The terrain's system, paired with geographic WGS84; when no pairing can be made the old
    // transformations stay (logged).
    void UseProjection(const koProjection& projection);
    void SetConverter(const LocalCoordConverter& converter) { _converter = converter; }
    const LocalCoordConverter& GetConverter() const { return _converter; }
    void DeleteAll();

    int NumLocations() const { return _locations.GetSize(); }
    const koLocation* GetLocation(int i) const { return _locations[i]; }
    const koString& GetFileName() const { return _fileName; }
    OGRCoordinateTransformation* GetToWgs84() const { return _toWgs84.get(); }
    OGRCoordinateTransformation* GetFromWgs84() const { return _fromWgs84.get(); }

    // For the reader.
    void Append(koLocation* location) { _locations.PushBack(location); }

private:
    LocalCoordConverter _converter;
    koProjection _projection;
    koString _fileName;
    std::unique_ptr<OGRCoordinateTransformation> _toWgs84;
    std::unique_ptr<OGRCoordinateTransformation> _fromWgs84;
    koArray<koLocation*> _locations;
};

// The reader of a locations file. A location still open when the parse stops is deleted with
// the visitor.
class LocationVisitor : public XMLVisitor
{
public:
    explicit LocationVisitor(koLocationSaver* owner) : _owner(owner) {}
    ~LocationVisitor() override;
    LocationVisitor(const LocationVisitor&) = delete;
    LocationVisitor& operator=(const LocationVisitor&) = delete;

    void StartElement(const char* name, const XmlAttributeList& atts) override;
    void EndElement(const char* name) override;
    void CharacterData(const char* s, int length) override;

private:
    koLocationSaver* _owner;
    int _state = 0;
    koLocation* _current = nullptr;
    std::string _text;
};
