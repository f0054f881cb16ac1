#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

// A fresh folder under /tmp for one test.
inline std::string koMakeTestDir()
{
    char tmpl[] = "/tmp/kotestXXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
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
