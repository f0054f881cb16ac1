#pragma once
// SPDX-License-Identifier: MIT
// A structure layer: the structures of one structure file in 3-D as one of the terrain's
// layers. Its name is the file's, its visibility the array's enabled state; the terrain's paged
// structure grid reaches its structures and their nodes through the paging source interface.
#include "culture/koStructureArray3d.h"
#include "terrain/koLayer.h"
#include "terrain/koLodGrid.h"

#include <memory>
#include <vector>

struct StructureFileIndex;

class koStructureLayer : public koStructureArray3d, public koLayer, public koPagedStructureSource
{
public:
    koStructureLayer();

    void SetLayerName(const koString& name) override { SetFileName(name.c_str()); }
    koString GetLayerName() const override { return GetFileName(); }
    void SetLayerVisible(bool visible) override { SetEnabled(visible); }
    bool IsLayerVisible() const override { return GetEnabled(); }

    ~koStructureLayer() override;

    // Reads a structure file for the paged grid: a GML file is only indexed, each structure a
    // placeholder of its kind with its extent known, read from the file when it is first needed
    // (PagedStructure, BuildPagedNode, ReadPendingStructures); any other file is read whole.
    // The result is ReadStructureFile's.
    bool ReadStructureFileForPaging(const char* path, ProgressCallback progress = nullptr);
    // Whether structure index is still a placeholder.
    bool IsPending(int index) const;
    void ReadPendingStructures() const override;

    int NumPagedStructures() const override { return GetSize(); }
    const koStructure* PagedStructure(int index) const override;
    bool PagedExtent(int index, DRect2& extent) const override;
    bool PagedViewDistance(int index, const DPoint2& position, const DPoint2& direction,
                           float& distance) const override;
    bool IsPagingShown() const override { return GetEnabled(); }
    bool HasPagedNode(int index) const override;
    koNode* BuildPagedNode(int index) override;
    koNode* PagedNode(int index) const override;
    void ReleasePagedNode(int index) override { ReleaseStructureNode(index); }

    // The node that goes into a grid cell: the container transform, else the geometry node.
    static koNode* GridNode(const koStructure3d* structure);

private:
    // Reads structure index in place of its placeholder.
    void ReadPending(int index) const;

    std::unique_ptr<StructureFileIndex> _index;
    int _firstIndexed = 0;            // array index of the index's first entry
    mutable std::vector<bool> _pending; // per entry: still a placeholder
};
