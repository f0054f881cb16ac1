#pragma once
// SPDX-License-Identifier: MIT
// Sends the process log to a fresh file in the temp folder for the life of the object, so that a
// test can read what was logged.
#include "geodata/DebugLog.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

class LogCapture
{
public:
    LogCapture()
    {
        static int serial = 0;
        _path = std::filesystem::temp_directory_path() /
                ("ko_scene_log_" + std::to_string(std::random_device()()) + "_" + std::to_string(serial++) + ".txt");
        GlobalLog.Open(_path.c_str());
    }
    ~LogCapture()
    {
        GlobalLog.Close();
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
    }
    // Everything logged so far.
    std::string Text() const
    {
        std::ifstream in(_path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path _path;
};
