// SPDX-License-Identifier: MIT
#pragma once
// Reading of the little-endian binary formats (VF plants, RMF road maps): the whole file in
// memory and a cursor that never reads past its end, so a count in a header can be checked
// against what the file holds before anything is allocated for it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Reads the whole file at the UTF-8 path; false when it cannot be opened or read.
bool ReadUtf8FileBytes(const char* path, std::vector<unsigned char>& bytes);

class ByteCursor
{
public:
    ByteCursor(const unsigned char* data, size_t size) : _data(data), _size(size) {}
    explicit ByteCursor(const std::vector<unsigned char>& bytes) : ByteCursor(bytes.data(), bytes.size()) {}

    size_t Remaining() const { return _size - _at; }
    size_t Position() const { return _at; }
    // True when at least count items of the given size remain (no overflow for any count).
    bool Holds(uint64_t count, size_t itemSize) const
    {
        return itemSize == 0 || count <= Remaining() / itemSize;
    }

    // Copies size bytes and advances; false (nothing read) when fewer remain.
    bool Take(void* out, size_t size)
    {
        if (size > Remaining())
            return false;
        std::memcpy(out, _data + _at, size);
        _at += size;
        return true;
    }
    // A little-endian value of a plain type.
    template <typename T>
    bool Get(T& value)
    {
        unsigned char raw[sizeof(T)];
        if (!Take(raw, sizeof(T)))
            return false;
        if (!MachineIsLittleEndian())
            for (size_t i = 0; i < sizeof(T) / 2; ++i)
            {
                const unsigned char t = raw[i];
                raw[i] = raw[sizeof(T) - 1 - i];
                raw[sizeof(T) - 1 - i] = t;
            }
        std::memcpy(&value, raw, sizeof(T));
        return true;
    }
    // The next bytes without advancing.
    const unsigned char* Here() const { return _data + _at; }
    bool Skip(size_t size)
    {
        if (size > Remaining())
            return false;
        _at += size;
        return true;
    }

    static bool MachineIsLittleEndian()
    {
        const uint16_t probe = 1;
        unsigned char first;
        std::memcpy(&first, &probe, 1);
        return first == 1;
    }

private:
    const unsigned char* _data;
    size_t _size;
    size_t _at = 0;
};

// Appends little-endian values to a byte buffer, for the writers of the same formats.
class ByteWriter
{
public:
    template <typename T>
    void Put(T value)
    {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        if (!ByteCursor::MachineIsLittleEndian())
            for (size_t i = 0; i < sizeof(T) / 2; ++i)
            {
                const unsigned char t = raw[i];
                raw[i] = raw[sizeof(T) - 1 - i];
                raw[sizeof(T) - 1 - i] = t;
            }
        bytes.insert(bytes.end(), raw, raw + sizeof(T));
    }
    void PutBytes(const void* data, size_t size)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    // Writes the buffer to the UTF-8 path; false when the file cannot be written whole.
    bool WriteTo(const char* path) const;

    std::vector<unsigned char> bytes;
};
