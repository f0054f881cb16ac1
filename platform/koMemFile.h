#pragma once
// A growable file in memory with a current position, as the cache of a downloaded property.
#include <cstddef>
#include <vector>

class koMemFile
{
public:
    enum class SeekFrom
    {
        Begin,
        Current,
        End,
    };

    size_t Read(void* buffer, size_t count);
    // Writes at the position, growing the file as needed.
    void Write(const void* buffer, size_t count);
    // Moves the position (clamped to 0 .. length) and returns it.
    size_t Seek(long long offset, SeekFrom from);
    size_t GetPosition() const { return _position; }
    size_t GetLength() const { return _data.size(); }
    // Hands the whole content to the caller and leaves the file empty at position 0.
    std::vector<unsigned char> Detach();

private:
    std::vector<unsigned char> _data;
    size_t _position = 0;
};
