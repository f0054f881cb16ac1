// SPDX-License-Identifier: MIT
// The culture half of creation step 5 that culture 3-D serves: the terrain's content items and
// its structure layers, built into the structure grid or, with paging, handed to the paged grid
// as references that the paging engine builds as the camera nears them.
#include "terrain/koTerrain.h"

#include "culture/koMaterialDescriptorArray3d.h"
#include "culture/koStructure3d.h"
#include "geodata/DebugLog.h"
#include "geodata/xh_throwable.h"
#include "scene/koTransform.h"
#include "terrain/koLodGrid.h"
#include "terrain/koStructureLayer.h"

#include <cstring>

// Returns false only when reading the file throws xh_io_exception. A parameter that is absent or
// empty and a file that cannot be located both return true, so terrain-specific content is
// optional.
bool koTerrain::LoadTerrainContent()
{
    const char* name = _params.GetValueString("Content_File", true);
    if (!name || !*name)
        return true;
    GlobalLog.Logf(" Looking for terrain-specific content file: '%s'\n", name);
    const koString path = LocateDataName(nullptr, name);
    if (path.IsEmpty())
    {
        GlobalLog.Logf("  Not found.\n");
        return true;
    }
    GlobalLog.Logf("  Found.\n");
    try
    {
        _contentManager.LoadFromXML(path.c_str());
    }
    catch (const xh_io_exception& e)
    {
        GlobalLog.Logf("  XML error:%s\n", e.DisplayText().c_str());
        return false;
    }
    return true;
}

// Works in two passes. The first loads a layer for each "Structure" entry of the parameters; the
// second builds whatever structure layers _layers then holds, including layers that were in the
// list before this call.
void koTerrain::CreateStructureLayers()
{
    InitializeSharedMaterials();
    for (size_t k = 0; k < _params._layers.size(); ++k)
    {
        // k counts layers of every type, so the logged number is the position in the parameters,
        // not among the structure layers.
        const koTagArray& tags = _params._layers[k];
        const char* type = tags.GetValueString("Type", true);
        if (!type || std::strcmp(type, "Structure") != 0)
            continue;
        GlobalLog.Logf(" Layer %d: Structure\n", static_cast<int>(k));
        const char* name = tags.GetValueString("Filename", true);
        GlobalLog.Logf("\tLooking for structures file: %s\n", name ? name : "");
        koString path = LocateDataName(nullptr, name);
        if (path.IsEmpty())
        {
            GlobalLog.Logf("\tNot found.\n");
            const koString prefixed = koString("BuildingData/") + (name ? name : "");
            GlobalLog.Logf("\tLooking for structures file: %s\n", prefixed.c_str());
            // The bare name was tried first. The joined string above serves only the log; the
            // lookup takes prefix and name apart.
            path = LocateDataName("BuildingData/", name);
            if (path.IsEmpty())
            {
                GlobalLog.Logf("\tNot found.\n");
                // A missing file costs only its own layer; the loop goes on with the next entry.
                continue;
            }
        }
        GlobalLog.Logf("\tFound: %s\n", path.c_str());
        koStructureLayer* layer = LoadStructuresFromXML(path.c_str());
        bool visible = true;
        if (layer && tags.GetValueBool("visible", visible))
            layer->SetLayerVisible(visible);
    }
    int structureLayers = 0;
    for (int i = 0; i < _layers.GetSize(); ++i)
    {
        // Layers whose file failed to load are already out of _layers, so this pass does not meet
        // them.
        if (auto* layer = dynamic_cast<koStructureLayer*>(_layers[i]))
        {
            CreateStructures(layer);
            ++structureLayers;
        }
    }
    // A loaded layer without structures still counts, so the empty layer is added only when no
    // structure layer exists at all.
    if (structureLayers == 0)
    {
        koStructureLayer* empty = AddStructureLayer();
        empty->SetFileName("Untitled.kost");
    }
}

// Sets the terrain and projection before returning, so they are in place when the caller reads a
// file into the layer. The newest layer becomes _structureLayer.
koStructureLayer* koTerrain::AddStructureLayer()
{
    auto* layer = new koStructureLayer;
    layer->SetTerrain(this);
    layer->GetProjection() = _projection;
    _layers.PushBack(layer);
    _structureLayer = layer;
    return layer;
}

koStructureLayer* koTerrain::LoadStructuresFromXML(const char* path)
{
    GlobalLog.Logf("LoadStructuresFromXML '%s'\n", path);
    koStructureLayer* layer = AddStructureLayer();
    // With paging, structures are read from the file only when the pager needs them.
    const bool read = _pagedGrid ? layer->ReadStructureFileForPaging(path, _progress)
                                 : layer->ReadStructureFile(path, _progress);
    if (!read)
    {
        GlobalLog.Logf("\tCouldn't load file.\n");
        // AddStructureLayer has already listed the layer and made it _structureLayer. Both
        // pointers must go along with the delete, or they would dangle.
        _layers.RemoveValue(layer);
        delete layer;
        _structureLayer = nullptr;
        return nullptr;
    }
    return layer;
}

// With a paged grid only the layer and index are registered; otherwise each structure is built at
// once. On either path a structure that fails is logged and the rest continue.
void koTerrain::CreateStructures(koStructureLayer* layer)
{
    const int n = layer->GetSize();
    GlobalLog.Logf("CreateStructures, %d structs\n", n);
    if (_pagedGrid)
    {
        GlobalLog.Logf("\tAppending %d structures to the paged grid.\n", n);
        for (int i = 0; i < n; ++i)
        {
            // A structure outside the grid is never queued, so never built.
            if (!_pagedGrid->AddStructureToCell(layer, i))
                GlobalLog.Logf("\tWarning: Structure %d apparently not within bounds of terrain grid.\n", i);
        }
        return;
    }
    int successes = 0;
    for (int i = 0; i < n; ++i)
    {
        if (AddStructureToGrid(layer, i))
            ++successes;
        // Integer percentage of the structures before this one: with n = 200, i = 50 reports 25
        // and the last, i = 199, reports 99. The loop body runs only when n is above 0, so the
        // division is defined.
        ReportProgress(i * 100 / n);
    }
    GlobalLog.Logf("\tSuccessfully created and added %d of %d structures.\n", successes, n);
}

// Builds the structure's node, then offers it to the structure grid. True means the grid took it;
// a failed build or a refused node gives false.
bool koTerrain::AddStructureToGrid(koStructureLayer* layer, int index)
{
    koStructure3d* s = layer->Get3dInterface(index);
    if (!s || !layer->BuildStructureNode(s))
    {
        GlobalLog.Logf("\tFailed to create stucture %d\n", index);
        return false;
    }
    bool added = false;
    if (_structureGrid)
    {
        // A structure with a container transform is added through it; one without is added by its
        // plain grid node.
        if (koTransform* container = s->GetContainer())
            added = _structureGrid->AddTransformToCell(container);
        else if (koNode* node = koStructureLayer::GridNode(s))
            added = _structureGrid->AddNodeToCell(node);
    }
    // Also reached without a structure grid, as added then stays false. The node just built has no
    // place in the grid, so it is released again.
    if (!added)
    {
        GlobalLog.Logf("\tWarning: Structure %d apparently not within bounds of terrain grid.\n", index);
        layer->ReleaseStructureNode(index);
    }
    return added;
}

// Does nothing without paging, since structures are queued only through the paged grid. The cast
// yields null for an array that is not a structure layer.
void koTerrain::ClearQueuedStructureFlags(koStructureArray3d* array)
{
    if (_pagedGrid)
        _pagedGrid->ClearQueuedFlags(dynamic_cast<koStructureLayer*>(array));
}

// Goes through the paged grid in the same way as ClearQueuedStructureFlags, with the same cast to
// the layer type.
void koTerrain::DropQueuedStructures(koStructureArray3d* array)
{
    if (_pagedGrid)
        _pagedGrid->DropQueuedStructures(dynamic_cast<koStructureLayer*>(array));
}
