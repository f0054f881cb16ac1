#pragma once
// SPDX-License-Identifier: MIT
// An owning list of materials: dropping entries deletes them.
#include "geodata/koArray.h"
#include "scene/koMaterial.h"

class koMaterialArrayBase : public koArray<koMaterial*>
{
public:
    koMaterialArrayBase() = default;
    koMaterialArrayBase(const koMaterialArrayBase&) = delete;
    koMaterialArrayBase& operator=(const koMaterialArrayBase&) = delete;
    ~koMaterialArrayBase() override { Empty(); }

    // Takes ownership; the index, or -1 when the list cannot grow.
    virtual int AppendMaterial(koMaterial* material) = 0;

protected:
    void DisposeItems(int first, int last) override
    {
        for (int i = first; i <= last; i++)
        {
            delete _data[i];
            _data[i] = nullptr;
        }
    }
};
