// SPDX-License-Identifier: MIT
#pragma once
// koFeatureLoader reads a vector file into a new feature set of the class that fits it, chosen by
// the file's extension: shapefiles with their DBF table, IGC flight logs, DXF drawings and every
// other format an OGR data source opens. Only existing regular files are handed to OGR, so a
// name can never make it connect to a database or the network.
#include "geodata/ProgressCallback.h"
#include "geodata/koString.h"

class koFeatureSet;
class koFeatureSetLineString;
class koFeatureSetLineString3D;
class OGRLayer;

class koFeatureLoader
{
public:
    // Each returns a new set owned by the caller, or null.
    // ".shp", ".igc", ".dxf" (any case) or OGR.
    koFeatureSet* LoadByExtension(const char* fileName);
    // The error text says why when the result is null.
    koFeatureSet* LoadFromSHP(const char* fileName);
    // One polyline of the B records' points (longitude, latitude, pressure altitude), WGS84.
    koFeatureSetLineString3D* LoadFromIGC(const char* fileName);
    // The drawing's open polylines; null when the first entity is not one.
    koFeatureSetLineString* LoadFromDXF(const char* fileName, ProgressCallback progress = nullptr);
    // The first layer of the data source that holds features (layer 0 when none does).
    koFeatureSet* LoadWithOGR(const char* fileName, ProgressCallback progress = nullptr);
    koFeatureSet* LoadWithOGR(OGRLayer* layer, ProgressCallback progress = nullptr);

    const koString& GetErrorText() const { return _errorText; }

private:
    koString _errorText;
};
