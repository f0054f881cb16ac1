#pragma once
// Shared by the fuzz harnesses: every reader takes a path, so each input is written to a file in
// a private temporary folder and the reader is run on that file. The log's standard-output copy
// is sent to /dev/null (libFuzzer reports on standard error) unless KO_FUZZ_VERBOSE is set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <zlib.h>

namespace fuzz
{
inline std::filesystem::path& TempFolderSlot()
{
    static std::filesystem::path folder;
    return folder;
}

inline void RemoveTempFolder()
{
    std::error_code ignored;
    if (!TempFolderSlot().empty())
        std::filesystem::remove_all(TempFolderSlot(), ignored);
}

// The harness's own folder, made on first use and removed at exit.
inline const std::filesystem::path& TempFolder()
{
    std::filesystem::path& folder = TempFolderSlot();
    if (folder.empty())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ko-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        std::atexit(&RemoveTempFolder);
    }
    return folder;
}

// Takes values of any type from the input, in order; a fallback once the bytes run out.
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    template <typename T>
    T Take(T fallback)
    {
        if (size - at < sizeof(T))
            return fallback;
        T value;
        std::memcpy(&value, data + at, sizeof(T));
        at += sizeof(T);
        return value;
    }
};

inline void QuietLog()
{
    if (!std::getenv("KO_FUZZ_VERBOSE"))
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
}

// Writes the bytes to the named file of the temporary folder and returns its path.
inline std::string WriteInput(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = (TempFolder() / name).string();
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        std::abort();
    if (size && std::fwrite(data, 1, size, fp) != size)
        std::abort();
    std::fclose(fp);
    return path;
}

// The same, gzip-compressed.
inline std::string WriteGzipInput(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = (TempFolder() / name).string();
    gzFile gz = gzopen(path.c_str(), "wb");
    if (!gz)
        std::abort();
    if (size && gzwrite(gz, data, static_cast<unsigned>(size)) != static_cast<int>(size))
        std::abort();
    gzclose(gz);
    return path;
}

inline void RemoveInput(const char* name)
{
    std::error_code ignored;
    std::filesystem::remove(TempFolder() / name, ignored);
}
} // namespace fuzz
