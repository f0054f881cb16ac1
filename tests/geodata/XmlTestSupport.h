#pragma once
// Helpers shared by the geodata tests: temporary folders removed at exit, files written from
// bytes, the log captured.
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <cstdio>
#include <string>

namespace xmltest
{
using LogCapture = kotest::LogCapture;

// A fresh folder, removed when the test program ends.
inline std::string TempDir()
{
    return kotest::NewTempDir("koxml");
}

// A path for name in one temporary folder of the test program (removed at exit).
inline std::string TempPath(const std::string& name)
{
    return kotest::ProgramTempDir().File(name);
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

inline std::string ReadBytes(const std::string& path)
{
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}
} // namespace xmltest
