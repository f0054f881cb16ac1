#pragma once
// SPDX-License-Identifier: MIT
// The sample terrain's vegetation and roads, made from its elevation grid: plants of four kinds
// scattered over the mid slopes and a grove around the village, and a small road network on the
// low ground (a highway, paved and dirt roads, a signalled crossing by the village, one junction
// with stop signs, and one node that no road uses). The same grid always gives the same files.
class koElevationGrid;
class koPlantInstanceArray;
class koRoadMap;
class PlantSpeciesList;

// The species of the sample, in the order of their indices.
void AddSampleSpecies(PlantSpeciesList& list);
// Appends about count plants (fewer when the grid has little mid-slope ground), then a grove of
// broadleaves around the village (SampleStructures.h) that keeps clear of the roads.
void MakeSamplePlants(const koElevationGrid& grid, koPlantInstanceArray& plants, int count = 3000,
                      const koRoadMap* roads = nullptr);
// False when the grid has too little low ground for a network. A crossing just south of the
// village takes the signal lights.
bool MakeSampleRoads(const koElevationGrid& grid, koRoadMap& roads);
// Writes PlantData/Sample.vf, PlantData/SamplePlants.shp (.shx, .dbf, .prj) and
// RoadData/Sample.rmf under the data folder; prints what it wrote.
bool WriteSampleCulture(const koElevationGrid& grid, const char* dataFolder);
