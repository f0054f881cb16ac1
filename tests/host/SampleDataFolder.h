#pragma once
// SPDX-License-Identifier: MIT
// The sample terrain's parameter file and grid copied into a data folder of their own (data +
// "/Terrains/Sample.xml", data + "/Elevation/Sample.bt.gz"), away from the bundled data.
#include <filesystem>
#include <string>

namespace kotest
{
inline void CopySampleGrid(const std::string& data)
{
    namespace fs = std::filesystem;
    fs::create_directories(data + "/Terrains");
    fs::create_directories(data + "/Elevation");
    fs::copy_file(KO_SOURCE_DIR "/data/Terrains/Sample.xml", data + "/Terrains/Sample.xml");
    fs::copy_file(KO_SOURCE_DIR "/data/Elevation/Sample.bt.gz", data + "/Elevation/Sample.bt.gz");
}
} // namespace kotest
