// SPDX-License-Identifier: MIT
#include "culture/koStructureArray3d.h"

#include "culture/koBuilding3d.h"
#include "culture/koFence3d.h"
#include "culture/koStructure3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/LocalCoordConverter.h"
#include "geodata/koFence.h"
#include "scene/koTransform.h"

// Links a structure array to the scene nodes of its members. The factories create the 3-D classes,
// which is what lets Get3dInterface cast a plain structure back to its 3-D side; releasing and
// showing go through that cast. Builds hand _terrain to the structure, so one built before
// SetTerrain gets a null terrain.
koStructureArray3d::koStructureArray3d() = default;

koStructure3d* koStructureArray3d::Get3dInterface(int index) const
{
    if (index < 0 || index >= GetSize())
        return nullptr;
    koStructure* s = GetAt(index);
    if (!s)
        return nullptr;
    // The casts give null for a structure of the right kind that is not of the 3-D class, so
    // callers must test the result.
    switch (s->GetKind())
    {
    case ST_BUILDING:
        return dynamic_cast<koBuilding3d*>(s);
    case ST_INSTANCE:
        return dynamic_cast<koStructInstance3d*>(s);
    case ST_FENCE:
        return dynamic_cast<koFence3d*>(s);
    default:
        return nullptr;
    }
}

void koStructureArray3d::ReleaseStructureNode(int index)
{
    if (koStructure3d* s = Get3dInterface(index))
        s->ReleaseNode();
}

koBuilding* koStructureArray3d::CreateBuilding()
{
    // As the plain array does; each building moves the converter to its own centre and latitude
    // when its local footprints are made.
    BuildingConverter.Configure(m_projection.UnitsCode(), DRect2(0.0, 1.0, 1.0, 0.0));
    return new koBuilding3d;
}

koFence* koStructureArray3d::CreateFence()
{
    return new koFence3d;
}

koStructInstance* koStructureArray3d::CreateInstance()
{
    return new koStructInstance3d;
}

void koStructureArray3d::MarkEditedEdge(koBuilding* building, int level, int edge)
{
    // The old mark is removed before the base call receives the new building. If both are the same
    // building, the rebuild here is skipped and it is rebuilt once, below. A null building only
    // clears the old mark.
    if (koBuilding* previous = m_editedBuilding)
    {
        previous->EraseTag("level");
        previous->EraseTag("edge");
        if (koBuilding3d* b = dynamic_cast<koBuilding3d*>(previous); b && b != building)
            BuildStructureNode(b);
    }
    koStructureArray::MarkEditedEdge(building, level, edge);
    if (building)
    {
        building->SetValueInt("level", level, true);
        building->SetValueInt("edge", edge, true);
        if (koBuilding3d* b = dynamic_cast<koBuilding3d*>(building))
            BuildStructureNode(b);
    }
}

void koStructureArray3d::SetEnabled(bool enabled)
{
    for (int i = 0; i < GetSize(); i++)
        if (koStructure3d* s = Get3dInterface(i))
        {
            if (s->GetContainer())
                s->GetContainer()->SetShown(enabled);
            else if (koNode* node = s->GetVisualNode()) // fences: the geometry node itself
                node->SetShown(enabled);
        }
    koEnabledBase::SetEnabled(enabled);
    // The loop above reaches only nodes that exist; structures still queued for paging are left to
    // the terrain.
    if (_terrain)
    {
        if (enabled)
            _terrain->ClearQueuedStructureFlags(this);
        else
            _terrain->DropQueuedStructures(this);
    }
}

bool koStructureArray3d::BuildStructureNode(koStructure3d* structure)
{
    // Null gives false, so a result of Get3dInterface can be passed in unchecked.
    return structure && structure->BuildNode(_terrain);
}
