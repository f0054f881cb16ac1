#pragma once
// SPDX-License-Identifier: MIT
// A layer of a terrain: something drawn over it from one file (feature layers, image layers and,
// with the terrain's culture, structure layers) with a name and a visibility. The terrain keeps
// its layers in a LayerSet, in creation order, and deletes them itself.
#include "geodata/koArray.h"
#include "geodata/koString.h"

class koLayer
{
public:
    virtual ~koLayer() = default;
    virtual void SetLayerName(const koString& name) = 0;
    virtual koString GetLayerName() const = 0;
    virtual void SetLayerVisible(bool visible) = 0;
    virtual bool IsLayerVisible() const = 0;
};

// The terrain's layers; the array does not delete them.
using LayerSet = koArray<koLayer*>;
