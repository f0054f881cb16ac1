/*
 * Keeps the bytes in a vector with one position that reading and writing share and advance. The
 * position stays within 0 and the length, which the size arithmetic relies on.
 */
#include "platform/koMemFile.h"

#include <cstring>

size_t koMemFile::Read(void* buffer, size_t count)
{
    if (_position >= _data.size())
        return 0;
    // With 10 bytes and position 8, a request for 5 copies 2.
    size_t n = std::min(count, _data.size() - _position);
    std::memcpy(buffer, _data.data() + _position, n);
    _position += n;
    return n;
}

void koMemFile::Write(const void* buffer, size_t count)
{
    if (count == 0)
        return;
    // Grows only past the end: 5 bytes written at 8 of 10 give length 13.
    if (_position + count > _data.size())
        _data.resize(_position + count);
    std::memcpy(_data.data() + _position, buffer, count);
    _position += count;
}

size_t koMemFile::Seek(long long offset, SeekFrom from)
{
    long long base = from == SeekFrom::Begin ? 0 : from == SeekFrom::Current ? (long long)_position : (long long)_data.size();
    long long p = base + offset;
    if (p < 0)
        p = 0;
    if (p > (long long)_data.size())
        p = (long long)_data.size();
    _position = size_t(p);
    return _position;
}

std::vector<unsigned char> koMemFile::Detach()
{
    std::vector<unsigned char> out;
    out.swap(_data);
    _position = 0;
    return out;
}
