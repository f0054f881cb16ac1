#pragma once
// A data-path property that keeps every delivery in memory: OnDataAvailable appends what
// arrived at the end of the cache and leaves the cache's position where it was.
#include "platform/koDataPathProperty.h"
#include "platform/koMemFile.h"

class koCachedDataPathProperty : public koDataPathProperty
{
public:
    koMemFile& Cache() { return _cache; }

protected:
    void OnDataAvailable(size_t size, unsigned flags) override;

    koMemFile _cache;
};
