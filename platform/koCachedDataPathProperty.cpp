/*
 * Drains each delivery in 64 KiB blocks into the end of the cache, then restores the reader's
 * position.
 */
#include "platform/koCachedDataPathProperty.h"

void koCachedDataPathProperty::OnDataAvailable(size_t, unsigned)
{
    size_t position = _cache.GetPosition();
    _cache.Seek(0, koMemFile::SeekFrom::End);
    unsigned char buf[65536];
    size_t n;
    while ((n = Read(buf, sizeof buf)) > 0)
        _cache.Write(buf, n);
    _cache.Seek((long long)position, koMemFile::SeekFrom::Begin);
}
