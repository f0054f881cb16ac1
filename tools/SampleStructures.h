#pragma once
// SPDX-License-Identifier: MIT
// The sample terrain's culture: a village of 50 buildings (rectangles, a round tower and an
// L-shaped house; 1 to 6 stories; flat, shed, gable and hip roofs; windows and doors) and fences
// of several kinds (wooden, chain-link, stone wall, hedge), placed on flat dry ground of the
// sample grid, a grass bank whose cross-section is a profile shapefile, and the material
// descriptors they name. The same grid always gives the same structures.
#include "geodata/koElevationGrid.h"
#include "geodata/koMaterialDescriptor.h"
#include "geodata/koStructure.h"

// Appends the sample's descriptors ("Plain" first) to the array.
void MakeSampleMaterials(koMaterialDescriptorArray& materials);
// Writes the descriptors as a "Culture/materials.xml" file. False when it cannot be written.
bool WriteMaterialsFile(const koMaterialDescriptorArray& materials, const char* utf8Path);

// The bank's profile, a file under "BuildingData/", and its points (metres across the bank and
// up, from its right foot over the crest to its left foot).
extern const char* const kSampleFenceProfile;
FLine2 SampleFenceProfile();
// Writes the profile as a polyline shapefile (.shp and .shx). False when it cannot be written.
bool WriteSampleFenceProfile(const char* utf8Path);

// Fills the array with the village on the grid's ground (the array takes the grid's projection).
// Material names are looked up in the global descriptor array, which should hold the sample's.
// False when the grid has no flat dry ground for it.
bool MakeSampleStructures(const koElevationGrid& grid, koStructureArray& structures);

// The village's centre (the flattest dry site of the grid) and half the side of its square of
// plots, in metres; false when the grid has no such site. The sample's other culture gathers
// around it.
bool FindVillageSite(const koElevationGrid& grid, DPoint2& centre, double& half);

// The number of structures of one kind in the array.
int CountStructures(const koStructureArray& structures, int kind);
