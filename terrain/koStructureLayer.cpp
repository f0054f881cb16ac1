// SPDX-License-Identifier: MIT
#include "terrain/koStructureLayer.h"

#include "culture/koStructure3d.h"
#include "scene/koGeom.h"
#include "scene/koTransform.h"

const koStructure* koStructureLayer::PagedStructure(int index) const
{
    return index >= 0 && index < GetSize() ? GetAt(index) : nullptr;
}

bool koStructureLayer::HasPagedNode(int index) const
{
    const koStructure3d* s = Get3dInterface(index);
    return s && s->HasNode();
}

koNode* koStructureLayer::GridNode(const koStructure3d* structure)
{
    if (!structure)
        return nullptr;
    if (koTransform* container = structure->GetContainer())
        return container;
    return structure->GetGeometryNode();
}

koNode* koStructureLayer::BuildPagedNode(int index)
{
    koStructure3d* s = Get3dInterface(index);
    if (!s || !BuildStructureNode(s))
        return nullptr;
    return GridNode(s);
}

koNode* koStructureLayer::PagedNode(int index) const
{
    const koStructure3d* s = Get3dInterface(index);
    return s && s->HasNode() ? GridNode(s) : nullptr;
}
