#pragma once
// SPDX-License-Identifier: MIT
// Writes an RGBA image (rows top first, 4 bytes per pixel) as an 8-bit RGBA PNG file.
#include <string>
#include <vector>

bool WritePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgba,
              std::string& error);
