#pragma once
// SPDX-License-Identifier: MIT
// A temp data folder over a flat square grid 10 m high from earth (0, 0) on UTM zone 33
// ("Elevation/flat.bt"), with the given sub-folders; it is the only data path while it lives
// (the old paths come back).
#include "geodata/BTFixture.h"
#include "geodata/DataPaths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

class FlatDataFolder
{
public:
    FlatDataFolder(const char* prefix, double side, int posts, std::initializer_list<const char*> folders)
        : _tmp(prefix)
    {
        std::filesystem::create_directories(std::filesystem::path(_tmp.Path()) / "Elevation");
        for (const char* sub : folders)
            std::filesystem::create_directories(std::filesystem::path(_tmp.Path()) / sub);
        BTSpec spec;
        spec.columns = spec.rows = posts;
        spec.left = 0;
        spec.right = side;
        spec.bottom = 0;
        spec.top = side;
        spec.heights = [](int, int) { return 10.0f; };
        EXPECT_TRUE(WriteFileBytes(File("Elevation/flat.bt"), MakeBT(spec)));
        _saved = DataPathList();
        ReplaceDataPaths({koString((_tmp.Path() + "/").c_str())});
    }
    ~FlatDataFolder() { ReplaceDataPaths(_saved); }
    FlatDataFolder(const FlatDataFolder&) = delete;
    FlatDataFolder& operator=(const FlatDataFolder&) = delete;

    std::string File(const std::string& name) const { return _tmp.File(name); }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(File(name), std::ios::binary) << text;
    }

private:
    kotest::TempDir _tmp;
    DataPathVector _saved;
};
