#pragma once
// SPDX-License-Identifier: MIT
// A structure layer: the structures of one structure file in 3-D as one of the terrain's
// layers. Its name is the file's, its visibility the array's enabled state; the terrain's paged
// structure grid reaches its structures and their nodes through the paging source interface.
#include "culture/koStructureArray3d.h"
#include "terrain/koLayer.h"
#include "terrain/koLodGrid.h"

class koStructureLayer : public koStructureArray3d, public koLayer, public koPagedStructureSource
{
public:
    koStructureLayer() = default;

    void SetLayerName(const koString& name) override { SetFileName(name.c_str()); }
    koString GetLayerName() const override { return GetFileName(); }
    void SetLayerVisible(bool visible) override { SetEnabled(visible); }
    bool IsLayerVisible() const override { return GetEnabled(); }

    int NumPagedStructures() const override { return GetSize(); }
    const koStructure* PagedStructure(int index) const override;
    bool IsPagingShown() const override { return GetEnabled(); }
    bool HasPagedNode(int index) const override;
    koNode* BuildPagedNode(int index) override;
    koNode* PagedNode(int index) const override;
    void ReleasePagedNode(int index) override { ReleaseStructureNode(index); }

    // The node that goes into a grid cell: the container transform, else the geometry node.
    static koNode* GridNode(const koStructure3d* structure);
};
