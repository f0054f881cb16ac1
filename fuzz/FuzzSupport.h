#pragma once
// Shared by the fuzz harnesses: every reader takes a path, so each input is written to a file in
// a private temporary folder and the reader is run on that file. The log's standard-output copy
// is sent to /dev/null (libFuzzer reports on standard error) unless KO_FUZZ_VERBOSE is set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fuzzer/FuzzedDataProvider.h>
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

// Values taken from the front of an input, in the input's byte order, for the harnesses that
// build their arguments from bytes; once the input is used up every value is its fallback.
class InputReader
{
public:
    InputReader(const uint8_t* data, size_t size) : _provider(data, size) {}

    template <typename T>
    T Take(T fallback)
    {
        if (_provider.remaining_bytes() < sizeof(T))
            return fallback;
        T value;
        _provider.ConsumeData(&value, sizeof(T));
        return value;
    }

private:
    FuzzedDataProvider _provider;
};

inline void RemoveInput(const char* name)
{
    std::error_code ignored;
    std::filesystem::remove(TempFolder() / name, ignored);
}
} // namespace fuzz
