#pragma once
// The control's "SRC" data-path property: setting its path (through Src or a loaded property
// bag) starts reading the data, which arrives in deliveries from the host's loop. Every
// delivery is appended to the memory cache; with the last one the whole content is taken out
// and dropped, as nothing in the control uses it. Only local files and file: URLs are read.
#include "platform/koCachedDataPathProperty.h"

class CkoocxCtrl;

class CSrcProperty : public koCachedDataPathProperty
{
public:
    // Size of the reads from the delivered stream into the cache.
    static constexpr size_t ChunkBytes = 524288;

    void SetControl(CkoocxCtrl* control) { _control = control; }
    CkoocxCtrl* Control() const { return _control; }

    // Bytes the last completed transfer brought (the content itself is dropped).
    size_t LastTransferBytes() const { return _lastBytes; }
    int CompletedTransfers() const { return _completed; }

    void OnDataAvailable(size_t size, unsigned flags) override;
    void OnProgress(size_t progress, size_t progressMax) override;
    void Close() override;

private:
    CkoocxCtrl* _control = nullptr;
    size_t _lastBytes = 0;
    int _completed = 0;
};
