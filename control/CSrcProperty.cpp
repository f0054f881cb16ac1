/*
 * Appends each delivery to the end of the memory cache while keeping the cache's own position,
 * then detaches the content after the last one, leaving only its size and a transfer count.
 */
#include "control/CSrcProperty.h"

#include <vector>

void CSrcProperty::OnDataAvailable(size_t, unsigned flags)
{
    const size_t position = _cache.GetPosition();
    _cache.Seek(0, koMemFile::SeekFrom::End);
    try
    {
        std::vector<unsigned char> chunk(ChunkBytes);
        size_t n;
        while ((n = Read(chunk.data(), chunk.size())) > 0)
            _cache.Write(chunk.data(), n);
    }
    catch (...)
    {
        // A failed read or write also puts the position back before the error goes on.
        _cache.Seek((long long)position, koMemFile::SeekFrom::Begin);
        throw;
    }
    _cache.Seek((long long)position, koMemFile::SeekFrom::Begin);

    if (flags & LastData)
    {
        std::vector<unsigned char> content = _cache.Detach();
        _lastBytes = content.size();
        ++_completed;
        // Nothing else reads the downloaded data: it is freed here.
    }
}

void CSrcProperty::OnProgress(size_t progress, size_t progressMax)
{
    koCachedDataPathProperty::OnProgress(progress, progressMax);
}

void CSrcProperty::Close()
{
    koCachedDataPathProperty::Close();
}
