#pragma once
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// A fresh folder for one test, removed when the test program ends.
inline std::string koMakeTestDir()
{
    return kotest::NewTempDir("kotest");
}

inline void koWriteTestFile(const std::string& path, const std::string& content)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f)
    {
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
}
