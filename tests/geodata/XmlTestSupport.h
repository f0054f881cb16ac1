#pragma once
// Helpers shared by the geodata tests: temporary folders removed at exit, files written from
// bytes, the debug log captured into a file, and a locale with a decimal comma.
#include "geodata/DebugLog.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace xmltest
{
inline std::vector<std::string>& TempDirList()
{
    struct Dirs
    {
        std::vector<std::string> list;
        ~Dirs()
        {
            std::error_code ec;
            for (auto& d : list)
                std::filesystem::remove_all(d, ec);
        }
    };
    static Dirs dirs;
    return dirs.list;
}

inline std::string TempDir()
{
    char tmpl[] = "/tmp/koxmlXXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d)
        return "/tmp";
    TempDirList().push_back(d);
    return d;
}

// A path for name in one temporary folder of the test program (removed at exit).
inline std::string TempPath(const std::string& name)
{
    static const std::string dir = TempDir();
    return dir + "/" + name;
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

// Sends the global log to a file for the lifetime of the object; Text() reads what was logged.
class LogCapture
{
public:
    LogCapture() : _path(TempDir() + "/log.txt") { GlobalLog.Open(_path.c_str()); }
    ~LogCapture() { GlobalLog.Close(); }
    std::string Text() const { return ReadBytes(_path); }

private:
    std::string _path;
};

// Switches LC_NUMERIC of the process to a locale with a decimal comma (building one with
// localedef when the machine has none installed); restores "C" on destruction.
class CommaLocale
{
public:
    CommaLocale()
    {
        _ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        if (!_ok)
        {
            std::string dir = TempDir();
            std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0 || std::filesystem::exists(dir + "/de_DE.UTF-8/LC_NUMERIC"))
            {
                setenv("LOCPATH", dir.c_str(), 1);
                _ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
            }
        }
    }
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
    }
    bool Ok() const { return _ok; }

private:
    bool _ok;
};
} // namespace xmltest
