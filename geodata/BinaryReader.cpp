// SPDX-License-Identifier: MIT
#include "geodata/BinaryReader.h"

#include "geodata/FileHelpers.h"

#include <cstdio>

// Moves a whole file between disk and a byte vector, with a short transfer counted as failure. A
// failed read leaves the vector empty, so no partial data gets out.
bool ReadUtf8FileBytes(const char* path, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    FILE* fp = path ? OpenUtf8File(path, "rb") : nullptr;
    if (!fp)
        return false;
    bool ok = std::fseek(fp, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(fp) : -1;
    ok = ok && size >= 0 && std::fseek(fp, 0, SEEK_SET) == 0;
    if (ok)
    {
        bytes.resize(static_cast<size_t>(size));
        ok = size == 0 || std::fread(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    }
    std::fclose(fp);
    if (!ok)
        bytes.clear();
    return ok;
}

bool ByteWriter::WriteTo(const char* path) const
{
    FILE* fp = path ? OpenUtf8File(path, "wb") : nullptr;
    if (!fp)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // fclose comes first so that the file is closed after a short write too, and a failed flush
    // still makes the result false.
    return std::fclose(fp) == 0 && written;
}
