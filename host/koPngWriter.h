#pragma once
// SPDX-License-Identifier: MIT
// Writes an RGBA image (rows top first, 4 bytes per pixel) as an image file.
#include <string>
#include <vector>

// An 8-bit RGBA PNG file, whatever the name's extension.
bool WritePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgba,
              std::string& error);

// The file format the name's extension gives (case ignored): PNG through libpng; JPEG (without
// alpha), BMP, TGA, TIFF and SGI RGB through OpenSceneGraph's image writers; PNG for a name
// without an extension. False, writing nothing, for another extension.
bool WriteSnapshot(const std::string& path, int width, int height, const std::vector<unsigned char>& rgba,
                   std::string& error);
// True when WriteSnapshot can write a file of this name; else false with the reason.
bool CanWriteSnapshot(const std::string& path, std::string& error);
