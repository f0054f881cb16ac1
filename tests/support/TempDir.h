#pragma once
// SPDX-License-Identifier: MIT
// A fresh folder for a test's files, made under $TMPDIR (or /tmp) and removed with everything in
// it when the object goes. ProgramTempDir() is one such folder for the life of the test program;
// NewTempDir() makes another each call, all removed when the program ends.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace kotest
{
// The folder temporary files go in: $TMPDIR when it names one, else /tmp.
inline std::string TempRoot()
{
    const char* env = std::getenv("TMPDIR");
    std::error_code ec;
    if (env && *env && std::filesystem::is_directory(env, ec))
        return env;
    return "/tmp";
}

class TempDir
{
public:
    // The folder's name starts with prefix; it holds letters and digits only.
    explicit TempDir(const std::string& prefix = "kotest")
    {
        std::string pattern = TempRoot() + "/" + prefix + "XXXXXX";
        if (const char* made = mkdtemp(pattern.data()))
            _path = made;
    }
    ~TempDir()
    {
        if (_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return _path; }
    // The path of name inside the folder (nothing is created).
    std::string File(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// One folder for the whole test program, removed when the program ends.
inline TempDir& ProgramTempDir()
{
    static TempDir dir("kotestprog");
    return dir;
}

// The path of a fresh folder that lives until the test program ends.
inline std::string NewTempDir(const std::string& prefix = "kotest")
{
    static std::deque<TempDir> dirs;
    return dirs.emplace_back(prefix).Path();
}
} // namespace kotest
