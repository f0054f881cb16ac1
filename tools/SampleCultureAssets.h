#pragma once
// SPDX-License-Identifier: MIT
// The sample's culture assets, all made in code: a procedural PNG texture for every material of
// the sample materials file (walls, window walls, windows, doors, roofs, fences), a shop-front
// facade and a small OBJ hut under "BuildingModels/", a content file of the hut and the two
// traffic props (their models are written with the road assets), and the grass bank's profile
// shapefile under "BuildingData/".
#include <string>

// The texture of a material's source name ("Culture/brick.png" and so on) as RGB(A) pixels: the
// file name decides the pattern. False for a name no pattern is made for.
bool MakeSampleTexture(const std::string& source, int& width, int& height, int& channels, std::string& pixels);
// Writes the pixels as a PNG file. False (with the reason on stderr) when it cannot be written.
bool WritePng(const char* utf8Path, int width, int height, int channels, const std::string& pixels);
// Writes every asset into the data folder (which ends with '/'), making its subfolders.
bool WriteCultureAssets(const std::string& dataFolder);
