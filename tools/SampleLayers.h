#pragma once
// SPDX-License-Identifier: MIT
// The sample terrain's layers, written into a data folder: in PointData/ the places (points with a
// name), trails (polylines) and fields (polygons, one with a hole) as shapefiles; in GeoSpecific/
// a geo-referenced overlay image (PNG with its world file and ".prj"); in Locations/ three
// viewpoints and a 60-second flight over the terrain. Everything lies on the sample grid's UTM
// zone 32 north ground. False (with the reason on standard error) when a file is not written.
#include <string>

bool WriteSampleLayers(const std::string& dataFolder);

// The flight's keys: time (seconds), camera and look-at points as longitude, latitude, height.
struct SampleFlightKey
{
    double time;
    double lon1, lat1, height1;
    double lon2, lat2, height2;
};
// The keys of the sample flight, first to last.
bool SampleFlightKeys(SampleFlightKey* keys, int& count, int capacity);
