#pragma once
// SPDX-License-Identifier: MIT
// The sample's plant assets, made in code: a billboard PNG per species under "PlantModels/" (a
// tree silhouette on a transparent background) and the species file "PlantData/species.xml"
// naming the sample's four species in their index order.
#include <string>

// Writes every plant asset into the data folder (which ends with '/'), making its subfolders.
bool WritePlantAssets(const std::string& dataFolder);
