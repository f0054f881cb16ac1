#pragma once
// Shared by the fuzz harnesses: every reader takes a path, so each input is written to a file in
// a private temporary folder and the reader is run on that file. The log's standard-output copy
// is sent to /dev/null (libFuzzer reports on standard error) unless KO_FUZZ_VERBOSE is set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "geodata/ProgressCallback.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <vector>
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

// A progress callback that asks its loader to stop once the percentage reaches limit (above 100:
// never), so that the inputs reach the loaders' progress and cancel paths.
inline int& ProgressLimit()
{
    static int limit = 101;
    return limit;
}

inline bool StopAtLimit(int percent)
{
    return percent >= ProgressLimit();
}

inline ProgressCallback ProgressFor(bool wanted, int limit)
{
    ProgressLimit() = limit;
    return wanted ? &StopAtLimit : nullptr;
}

// A PNG's chunks with their CRCs made right, so that mutated images get past the CRC checks and
// into the decoder; other bytes are left alone.
inline void RepairPngCrcs(std::vector<uint8_t>& bytes)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 8 || !std::equal(signature, signature + 8, bytes.begin()))
        return;
    size_t at = 8;
    while (bytes.size() - at >= 12)
    {
        const uint32_t length = (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
                                (uint32_t(bytes[at + 2]) << 8) | uint32_t(bytes[at + 3]);
        if (length > bytes.size() - at - 12)
            return;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), &bytes[at + 4], length + 4);
        const size_t c = at + 8 + length;
        bytes[c] = uint8_t(crc >> 24);
        bytes[c + 1] = uint8_t(crc >> 16);
        bytes[c + 2] = uint8_t(crc >> 8);
        bytes[c + 3] = uint8_t(crc);
        at = c + 4;
    }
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

// A shapefile and its index and table from one input: two little-endian 32-bit lengths, then
// that many bytes of ".shp" and of ".shx", and the rest is the ".dbf". Returns the ".shp" path.
inline std::string WriteShapefileInputs(const char* stem, const uint8_t* data, size_t size)
{
    const auto length = [](const uint8_t* p) {
        return size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
    };
    size_t shpLength = 0, shxLength = 0;
    if (size >= 8)
    {
        shpLength = length(data);
        shxLength = length(data + 4);
        data += 8;
        size -= 8;
    }
    shpLength = std::min(shpLength, size);
    shxLength = std::min(shxLength, size - shpLength);
    const std::string base(stem);
    const std::string shp = WriteInput((base + ".shp").c_str(), data, shpLength);
    WriteInput((base + ".shx").c_str(), data + shpLength, shxLength);
    WriteInput((base + ".dbf").c_str(), data + shpLength + shxLength, size - shpLength - shxLength);
    return shp;
}

inline void RemoveInput(const char* name)
{
    std::error_code ignored;
    std::filesystem::remove(TempFolder() / name, ignored);
}
} // namespace fuzz
