// SPDX-License-Identifier: MIT
#pragma once
// What the 3-D structures need of the terrain they stand on: its height field, its own content
// items and the terrain scene's, its structure extension and the paging of its structure grid.
// The terrain engine implements it; culture code never sees the terrain itself.
class koContentManager3d;
class koHeightField3d;
class koStructInstance;
class koStructureArray3d;

class koStructureTerrain
{
public:
    virtual ~koStructureTerrain() = default;

    // The surface heights; null before the terrain has one.
    virtual koHeightField3d* GetStructureHeightField() const = 0;
    // The terrain's own content items ("Content_File"); null when it has none.
    virtual koContentManager3d* GetTerrainContentManager() = 0;
    // The content items shared by every terrain of the scene; null without a scene.
    virtual koContentManager3d* GetSharedContentManager() = 0;
    // A placed model with the "extend" tag; nothing when the terrain has no structure extension.
    virtual void ApplyStructureExtension(koStructInstance* instance) { (void)instance; }
    // Paging of the structure grid: the array's queued flags cleared (shown again), or its
    // queued entries dropped (hidden). Nothing without structure paging.
    virtual void ClearQueuedStructureFlags(koStructureArray3d* array) { (void)array; }
    virtual void DropQueuedStructures(koStructureArray3d* array) { (void)array; }
};
