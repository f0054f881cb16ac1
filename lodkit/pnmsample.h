#pragma once
// Normal maps of the terrain kit's tile sets.

// Merges a normal map into an RGB colour image in place: red and green become the normal map's
// red and green, bilinearly resampled to the colour image's size; blue becomes the colour's grey
// value (0.3 red + 0.2 blue + 0.5 (green + 1)). Sizes below 2 are fatal reports.
void merge_normal_map(unsigned char* rgb, int width, int height, const unsigned char* normals,
                      int normal_width, int normal_height);
