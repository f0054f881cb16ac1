// SPDX-License-Identifier: MIT
// The roads and vegetation of creation step 5: the road network draped on the surface with its
// traffic props in the structure grid and a signal engine per signalled node, and the plants
// built through the species list into the vegetation grid. Both files are optional: a file that
// is missing or does not read is logged and the step goes on without it.
#include "terrain/koTerrain.h"

#include "culture/koPlantInstanceArray3d.h"
#include "culture/koRoadMap3d.h"
#include "culture/koTrafficProps.h"
#include "geodata/DebugLog.h"
#include "geodata/LocaleGuard.h"
#include "platform/koClock.h"
#include "scene/koGroup.h"
#include "scene/koTransform.h"
#include "terrain/koLodGrid.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{
// What the road surface lies above the ground when "Road_Height" gives no usable number.
constexpr float kDefaultRoadHeight = 1.0f;

// The structure grid as the traffic props see it: what goes into a cell is also listed, so that
// the terrain releases the props itself (a paged grid does not release what its cells hold).
class ListingGrid : public koCultureLodGrid
{
public:
    ListingGrid(koCultureLodGrid* grid, std::vector<koTransform*>& placed) : _grid(grid), _placed(placed) {}
    bool AddTransformToCell(koTransform* transform) override
    {
        if (!_grid || !_grid->AddTransformToCell(transform))
            return false;
        _placed.push_back(transform);
        return true;
    }

private:
    koCultureLodGrid* _grid;
    std::vector<koTransform*>& _placed;
};

// Takes the transform out of every group that holds it and releases it with what it holds.
void DetachAndDrop(koTransform* transform)
{
    while (koGroup* parent = transform->ParentAt(0))
        if (!parent->RemoveChild(transform))
            break;
    transform->DropNative();
}

bool EndsWithShp(const char* name)
{
    const size_t n = name ? std::strlen(name) : 0;
    return n >= 3 && strcasecmp(name + n - 3, "shp") == 0;
}
} // namespace

void koTerrain::CreateRoads()
{
    if (!_heightField || _roadMap)
        return;
    LocaleGuard cLocale(LC_NUMERIC);
    const char* name = _params.GetValueString("Road_File", true);
    const koString path = LocateDataName("RoadData/", name);
    if (path.IsEmpty())
    {
        GlobalLog.Logf(" Road file '%s' not found: no roads.\n", name ? name : "");
        return;
    }
    GlobalLog.Logf("Creating Roads: ");
    auto* map = new koRoadMap3d;
    GlobalLog.Logf("  Reading from file '%s'\n", path.c_str());
    if (!map->ReadRoadFile(path.c_str(), _params.GetValueBool("Highway"), _params.GetValueBool("Paved"),
                           _params.GetValueBool("Dirt")))
    {
        GlobalLog.Logf("\tread failed.\n");
        delete map;
        return;
    }
    _roadMap = map;
    map->RemoveUnusedNodes();
    map->AssignLinkTextures();
    float height = _params.GetValueFloat("Road_Height");
    if (!std::isfinite(height))
    {
        GlobalLog.Logf("\tRoad_Height is not a number: roads lie %.1f m above the ground.\n", kDefaultRoadHeight);
        height = kDefaultRoadHeight;
    }
    RoadHeight = height;
    map->FitToHeightField(_heightField);
    map->ComputeNodeOutlines();
    map->SetVisibleDistance(_params.GetValueFloat("Road_Distance") * 1000.0f);
    _roadGroup = map->GenerateGeometry(_params.GetValueBool("Road_Texture"), _progress);
    if (_roadGroup && _rootGroup)
        _rootGroup->AddChild(_roadGroup);
    if (_params.GetValueBool("Road_Culture"))
        CreateTrafficControl();
}

void koTerrain::CreateTrafficControl()
{
    if (!_roadMap)
        return;
    ListingGrid grid(_structureGrid, _trafficProps);
    PlaceTrafficProps(*_roadMap, _structureGrid ? &grid : nullptr, this);
    for (TNode* node = _roadMap->GetFirstNode(); node; node = node->next)
    {
        if (!node->HasSignalLights())
            continue;
        auto* engine = new koIntersectionEngine(static_cast<NodeGeom*>(node));
        char engineName[48];
        std::snprintf(engineName, sizeof engineName, "Traffic Control: Node %i", node->id);
        engine->SetName(engineName);
        _trafficEngines.push_back(engine);
        AddEngine(engine);
    }
}

void koTerrain::LoadPlantSpecies()
{
    const koString path = LocatePlantSpeciesFile();
    if (path.IsEmpty())
    {
        GlobalLog.Logf("\tNo plant species file (PlantData/species.xml): plants are not drawn.\n");
        return;
    }
    GlobalLog.Logf("\tPlant species: %s\n", path.c_str());
    if (!ReadPlantSpeciesFile(path.c_str(), _plantSpecies))
        GlobalLog.Logf("\tCouldn't read the plant species file: plants are not drawn.\n");
}

void koTerrain::CreateVegetation()
{
    if (!_heightField)
        return;
    CreateVegetationGrid(_params.GetValueFloat("Tree_Distance"));
    _plants.SetHeightField(_heightField);
    _plants.SetProjection(_projection);
    const double start = koMonotonicSeconds();
    if (_params.GetValueBool("Trees"))
    {
        // The species list comes first: plant files name their plants' species by index.
        LoadPlantSpecies();
        if (_plantSpecies.NumSpecies() > 0)
            _plants.SetSpeciesList(&_plantSpecies);
        const char* name = _params.GetValueString("Tree_File", true);
        GlobalLog.Logf("\tLooking for plants file: %s\n", (koString("PlantData/") + (name ? name : "")).c_str());
        const koString path = LocateDataName("PlantData/", name);
        if (path.IsEmpty())
            GlobalLog.Logf("\tNot found.\n");
        else
        {
            GlobalLog.Logf("\tFound: %s\n", path.c_str());
            LocaleGuard cLocale(LC_NUMERIC);
            const bool read = EndsWithShp(name) ? _plants.ReadPlantsFromSHP(path.c_str())
                                                : _plants.ReadVFFile(path.c_str());
            if (read)
            {
                GlobalLog.Logf("\tLoaded plants file.\n");
                _plants.SetFilename(path.c_str());
            }
            else
                GlobalLog.Logf("\tCouldn't load VF file.\n");
        }
    }
    GlobalLog.Logf("  Creating Plant geometry..\n");
    const int built = _plants.BuildAllPlantNodes(_progress);
    GlobalLog.Logf("\tCreated: %d of %d plants\n", built, _plants.GetEntityCount());
    if (_plants.OffTerrainCount() != 0)
        GlobalLog.Logf("\t%d were off the terrain.\n", _plants.OffTerrainCount());
    for (int i = 0; i < _plants.NumRecords(); ++i)
    {
        koTransform* transform = _plants.GetInstanceTransform(static_cast<unsigned int>(i));
        if (!transform)
            continue;
        // A plant on the very edge may round outside the grid: it is kept to be released with
        // the terrain, not shown.
        if (!_vegetationGrid || !_vegetationGrid->AddTransformToCell(transform))
            _unfiledPlants.push_back(transform);
    }
    GlobalLog.Logf(" Vegetation: %.3f seconds.\n", koMonotonicSeconds() - start);
}

void koTerrain::ReleaseRoadsAndPlants()
{
    // The signal engines point into the road map: they leave the engine tree first.
    for (koEngine* engine : _trafficEngines)
        DeleteEngine(engine);
    _trafficEngines.clear();
    delete _roadMap;
    _roadMap = nullptr;
    for (koTransform* prop : _trafficProps)
        DetachAndDrop(prop);
    _trafficProps.clear();
    for (koTransform* transform : _unfiledPlants)
    {
        koPlantInstance3d record;
        record.m_transform = transform;
        record.Clear();
        transform->DropNative();
    }
    _unfiledPlants.clear();
}
