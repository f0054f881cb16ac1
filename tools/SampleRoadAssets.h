#pragma once
// SPDX-License-Identifier: MIT
// The sample's road textures, made in code under "GeoTypical/": the roadside and pavement
// textures, the road atlas "roadset_2k.jpg" (one vertical band per road kind, at the atlas
// columns the road geometry reads), the four-wheel track, the trail and the ocean
// ("ocean1_256.jpg"); and the OBJ models of
// the traffic props under "BuildingModels/" ("stopsign.obj", "stoplight.obj").
#include <string>

// Writes the road textures and prop models into the data folder (which ends with '/').
bool WriteRoadAssets(const std::string& dataFolder);
