#pragma once
// SPDX-License-Identifier: MIT
// One terrain: its parameters, its elevation source, the surface drawn from it, its engines and
// its error text. The terrain scene runs the creation steps in order: CreateRootGroup, then
// CreationStep1 (the elevation source by "Surface_Type") to CreationStep4 (the surface
// finished); a failing step stores an error text (logged "\t%s.\n") and returns false, and the
// terrain can still be destroyed. After creation the terrain answers height queries through
// its height field, which is the drawn surface once step 3 made one.
#include "culture/koContentManager3d.h"
#include "culture/koPlantInstanceArray3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/LocalCoordConverter.h"
#include "geodata/ProgressCallback.h"
#include "geodata/UtcTime.h"
#include "geodata/koHeightField.h"
#include "geodata/koProjection.h"
#include "geodata/koString.h"
#include "scene/RGBf.h"
#include "scene/koBounds.h"
#include "terrain/TParams.h"
#include "terrain/TextureUnitManager.h"
#include "terrain/koAnimPath.h"
#include "terrain/koLayer.h"
#include "terrain/koLocationSaver.h"
#include "terrain/koTerrainTextures.h"

#include <memory>
#include <vector>

class DLine2;
class koFeatureSet;
class koDynTerrainGeom;
class koLodGrid;
class koPagedStructureLodGrid;
class koSimpleLodGrid;
class koStructurePagingEngine;
class koStructureLayer;
class koElevationGrid;
class koEngine;
class koGroup;
class koImage;
class koMaterial;
class koMeshFactory;
class koRoadMap3d;
class koMovGeom;
class koNode;
class koSimpleBillboardEngine;
class koTiledGeom;
class koTin3d;
class koTransform;
class ScreenSprite;
struct ProjectedTexture;

class koTerrain : public CultureExtension, public koTerrainTextures, public koStructureTerrain
{
public:
    koTerrain();
    ~koTerrain() override;
    koTerrain(const koTerrain&) = delete;
    koTerrain& operator=(const koTerrain&) = delete;

    // The height of the culture (flag 1 structures, 2 roads) under the world point: the first
    // hit of a vertical segment through the point, from above. With true elevation the
    // terrain's vertical exaggeration is taken out.
    bool CultureHeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation,
                                   int cultureFlags) override;

    // Remembers the path, then ReadParams.
    bool LoadParamFile(const char* path);
    // Reads the remembered file into a fresh parameter set and applies it; on failure the
    // terrain keeps its parameters.
    bool ReadParams();
    // Copies the parameters; "Fog_Color" and "Background_Color" become the colours (each / 255)
    // when they hold three integers and the first is not -1.
    void ApplyParams(const TParams& params);
    TParams& GetParams() { return _params; }
    koString GetName() const;

    void SetProgressCallback(ProgressCallback callback) { _progress = callback; }
    // The callback's answer; false without one.
    bool ReportProgress(int percent);

    // The root group "Terrain Group" and the engine "Engines for " + Name (nothing when the root
    // group exists).
    void CreateRootGroup();
    // The elevation source.
    bool CreationStep1();
    // The ground textures, with the sun light's direction (null: straight down).
    bool CreationStep2(koTransform* sunLight = nullptr);
    // The surface.
    bool CreationStep3();
    // The surface finished.
    bool CreationStep4();
    // Everything on the surface that is not the surface: culture, feature and image layers,
    // locations and animation paths. Only a missing height field fails it; every file of the
    // step is optional (logged when it is not found or not read).
    bool CreationStep5();

    // The level-of-detail grids of step 5 (both need the height field; children of the root
    // group): "Structures LOD Grid", paged with its paging engine when "PagingStructures", and
    // "Vegetation LOD Grid".
    void CreateStructureGrid(float distance);
    void CreateVegetationGrid(float distance);
    koLodGrid* GetStructureGrid() const { return _structureGrid; }
    koPagedStructureLodGrid* GetPagedStructureGrid() const { return _pagedGrid; }
    koSimpleLodGrid* GetVegetationGrid() const { return _vegetationGrid; }
    koStructurePagingEngine* GetPagingEngine() const { return _pagingEngine; }
    // "Content_File" into the terrain's content items; false (logged) when the file is malformed.
    bool LoadTerrainContent();
    // A layer for every parameter layer of type "Structure" (found bare or under
    // "BuildingData/"), then their structures into the structure grid; an empty "Untitled.kost"
    // layer when there is none.
    void CreateStructureLayers();
    koStructureLayer* AddStructureLayer();
    // A new layer read from the file; null (layer dropped, logged) when it cannot be read.
    koStructureLayer* LoadStructuresFromXML(const char* path);
    // Every structure of the layer built into the structure grid, or with paging appended to
    // the paged grid as a reference.
    void CreateStructures(koStructureLayer* layer);
    // The structure's node into the grid cell under it; a structure outside the grid is warned
    // about and released.
    bool AddStructureToGrid(koStructureLayer* layer, int index);
    koStructureLayer* GetStructureLayer() const { return _structureLayer; }
    void ClearQueuedStructureFlags(koStructureArray3d* array) override;
    void DropQueuedStructures(koStructureArray3d* array) override;

    // The region the structure shadows are cast in: the structure grid's bound; with paging the
    // bound of what is built so far, or the terrain's own bounds while nothing is; radius -1
    // without either.
    FSphere ShadowSphere() const;
    // Paging changed what is built: when the scene's shadows are cast by this terrain's grid,
    // they are cast over the new bound and drawn again with the next frame.
    void RedrawStructureShadows();

    // The culture part of step 5: the billboard engine of the labels, and the terrain's
    // culture.
    void SetupCulture();
    // "Road_File" (found under "RoadData/") draped on the surface as the road group under the
    // root group, "Road_Height" above the ground; with "Road_Culture" its traffic props go into
    // the structure grid and every signalled node gets a signal engine "Traffic Control: Node %i"
    // under the terrain engine. A missing or unreadable file is logged: no roads.
    void CreateRoads();
    // The props and signal engines of the road map.
    void CreateTrafficControl();
    // The vegetation grid, then with "Trees" the species list ("PlantData/species.xml") and
    // "Tree_File" (found under "PlantData/"; a shapefile when the name ends in "shp", else a VF
    // file), every plant built into the grid. Missing or unreadable files are logged: no plants.
    void CreateVegetation();
    koRoadMap3d* GetRoadMap() const { return _roadMap; }
    koGroup* GetRoadGroup() const { return _roadGroup; }
    koPlantInstanceArray3d& GetPlants() { return _plants; }
    const PlantSpeciesList& GetPlantSpecies() const { return _plantSpecies; }
    // The signal engines, one per signalled node, in the road map's node order.
    const std::vector<koEngine*>& GetTrafficEngines() const { return _trafficEngines; }
    // Step 5's water: with "Ocean_Plane" or "Horizon", CreateOceanAndHorizon at the height
    // field's lowest height (0 for no data), then SetOceanPlaneLevel ("Ocean_Plane_Level").
    void CreateOcean();
    // The ocean plane "Ocean plane" (the terrain's own tile when centre, the 120 tiles around
    // it when outer, 11 x 11 terrain-sized tiles in all) and, when outer, the horizon plane
    // "Horizon plane" of the 120 outer tiles at the level; both children of the root group.
    // Without its texture ("GeoTypical/ocean1_256.jpg") the ocean is a plain blue.
    void CreateOceanAndHorizon(float level, bool ocean, bool outer, bool centre, float alpha);
    // Stored as "Ocean_Plane_Level"; the ocean plane moved to the level.
    void SetOceanPlaneLevel(float level);
    // The screen sprite of "HUD_Overlay" (file, x, y) in the group "Overlay", its lower left
    // corner at (x, y) in pixels from the view's lower left corner. The group is drawn over the
    // view, in pixel units, through the node "HUD" under the root group (GetHudNode).
    void CreateHUD();
    koNode* GetHudNode() const { return _hudNode; }
    koMovGeom* GetOceanPlane() const { return _oceanPlane; }
    koMovGeom* GetHorizonPlane() const { return _horizonPlane; }
    koGroup* GetOverlayGroup() const { return _overlayGroup; }
    ScreenSprite* GetHudSprite() const { return _hudSprite.get(); }

    // A layer for every parameter layer of type "Abstract", then their styled features.
    void CreateAbstractLayers();
    // Brings a feature set read from a file into the terrain's coordinate system: when both
    // systems are known and differ the set is transformed (and takes the terrain's system);
    // when either is unknown the set stays as it is. Each case is logged, and so is a set that
    // lies wholly outside the terrain.
    void FitFeaturesToTerrain(koFeatureSet& set, const char* path);
    // A layer for every parameter layer of type "Image" whose image knows its extents.
    void CreateImageLayers();
    // The image projected over the surface in its earth extents, on a texture unit of its own;
    // null without a surface, a free unit, an image or extents of both width and height.
    ProjectedTexture* AddImageOverlay(koImage* image, const DRect2& extents, int mode);
    // The earth polyline as one line strip of the factory following the surface, height offset
    // above it; resample subdivides each segment at the surface's resolution, spline smooths the
    // line. Returns the 3-D length drawn (0 without resampling or spline).
    float DrapeLineOnSurface(koMeshFactory* factory, const DLine2& line, float offset, bool resample,
                             bool spline, bool trueElevation);
    // The earth distance between resampled vertices of draped lines (0: no resampling).
    float DrapeSpacing(const DPoint2& firstPoint) const;

    // The data file of a name that the terrain's parameters give, located first as "prefix" +
    // name on the data paths; "" when it is not found or the name is empty, absolute or climbs
    // out of the data folder (logged).
    static koString LocateDataName(const char* prefix, const char* name);

    // The texture unit of the structure shadows, reserved on the first call; -1 when none is
    // free.
    int GetShadowTextureUnit();

    // Null before step 1 succeeded.
    koHeightField3d* GetHeightField() const { return _heightField; }

    // What the structures ask of the terrain.
    koHeightField3d* GetStructureHeightField() const override { return _heightField; }
    koContentManager3d* GetTerrainContentManager() override { return &_contentManager; }
    koContentManager3d* GetSharedContentManager() override;
    koContentManager3d& GetContentManager() { return _contentManager; }
    // The height field's converter into WorldConverter; nothing without a height field.
    void InstallCoordConverter();
    // WorldConverter as it was before step 1 changed it. The terrain does this itself when one
    // of its steps fails; the caller does it when a later step fails.
    void RestorePreviousConverter();

    void EnableFog(bool on);
    bool GetFogEnabled() const { return _fogOn; }
    void SetRootShown(bool shown);
    void SetEnginesEnabled(bool enabled);
    // Appends the engine as a child of the terrain engine.
    void AddEngine(koEngine* engine);

    // "Init_Time", or the current time when it does not parse.
    UtcTime GetInitialTime();
    // WGS84 longitude and latitude of the centre, computed once.
    DPoint2 GetCenterLonLat();

    void SetErrorText(const char* text);
    void SetCLODErrorText(int code, koElevationGrid* grid);
    const koString& GetErrorText() const { return _errorText; }

    koGroup* GetRootGroup() const { return _rootGroup; }
    koEngine* GetTerrainEngine() const { return _terrainEngine; }
    koTransform* GetScaledFeatures() const { return _scaledFeatures; }
    koSimpleBillboardEngine* GetBillboardEngine() const { return _billboardEngine; }
    LayerSet& GetLayers() { return _layers; }
    koLocationSaver& GetLocationSaver() { return _locationSaver; }
    koAnimContainer& GetAnimContainer() { return _animContainer; }
    koDynTerrainGeom* GetDynamicSurface() const { return _dynSurface; }
    koTransform* GetScalingTransform() const { return _scalingTransform; }
    koTin3d* GetTinSurface() const { return _tinSurface; }
    koTiledGeom* GetTiledSurface() const { return _tiledSurface; }
    koElevationGrid* GetElevationGrid() const { return _elevGrid; }
    float GetVerticalExag() const { return _verticalExag; }
    const RGBf& GetFogColor() const { return _fogColor; }
    const RGBf& GetBackgroundColor() const { return _backgroundColor; }
    const koProjection& GetProjection() const { return _projection; }
    const koString& GetParamFile() const { return _paramFile; }

protected:
    // The file of a step-1 parameter (what: "elevation", "texture") as prefix + name on the data
    // paths; false with the error text set when the name is refused, missing or not a regular
    // file.
    bool LocateParamFile(const char* prefix, const koString& name, const char* what, koString& path);
    bool CreateFromGrid();
    bool CreateFromTin();
    bool CreateFromTiles();
    bool CreateDynamicTerrain();
    // What the ground textures ask of the terrain.
    const TParams& GetTextureParams() const override { return _params; }
    const koHeightFieldGrid3d* GetTextureGrid() const override;
    TextureUnitManager& GetTextureUnitManager() override { return _textureUnits; }
    void ReportTextureError(const char* text) override { SetErrorText(text); }
    bool HasDetailSurface() const override { return _dynSurface != nullptr; }
    void ApplyDetailMaterial(koMaterial* material, float tiling, float fadeDistance) override;

    ProgressCallback _progress = nullptr;
    koGroup* _rootGroup = nullptr;
    koDynTerrainGeom* _dynSurface = nullptr;
    koTransform* _scalingTransform = nullptr;
    float _verticalExag = 1.0f;
    koTin3d* _tinSurface = nullptr;
    koTiledGeom* _tiledSurface = nullptr;
    TParams _params;
    koHeightField3d* _heightField = nullptr;
    bool _fogOn = false;
    RGBf _fogColor{1.0f, 1.0f, 1.0f};
    RGBf _backgroundColor{0.0f, 0.0f, 0.0f};
    // Culture whose heights the surfaces ask for (filled by the culture set-up): the structure
    // grid's node and the road group.
    koNode* _structureGridNode = nullptr;
    koGroup* _roadGroup = nullptr;
    TextureUnitManager _textureUnits;
    int _shadowTextureUnit = -1;
    koString _paramFile;
    koEngine* _terrainEngine = nullptr;
    koElevationGrid* _elevGrid = nullptr;
    double _centerLon = -999.0;
    double _centerLat = -999.0;
    koString _errorText;
    koProjection _projection;
    koContentManager3d _contentManager; // the terrain's own content items

    // Culture and layers of step 5.
    koLocationSaver _locationSaver;
    koAnimContainer _animContainer;
    LayerSet _layers;
    koTransform* _scaledFeatures = nullptr;
    koSimpleBillboardEngine* _billboardEngine = nullptr;
    koLodGrid* _structureGrid = nullptr;
    koPagedStructureLodGrid* _pagedGrid = nullptr; // the structure grid when paging
    koSimpleLodGrid* _vegetationGrid = nullptr;
    koStructurePagingEngine* _pagingEngine = nullptr;
    koStructureLayer* _structureLayer = nullptr; // the layer made last
    koRoadMap3d* _roadMap = nullptr;
    std::vector<koEngine*> _trafficEngines; // owned, children of the terrain engine
    PlantSpeciesList _plantSpecies;
    koPlantInstanceArray3d _plants;
    std::vector<koTransform*> _unfiledPlants; // built plants that no grid cell took
    std::vector<koTransform*> _trafficProps; // in the structure grid's cells, released here
    int _pagingMax = 0;
    float _pagingDist = 0.0f;
    koMovGeom* _oceanPlane = nullptr;
    koMovGeom* _horizonPlane = nullptr;
    koGroup* _overlayGroup = nullptr; // "Overlay", holding the HUD sprite's geometry
    koNode* _hudNode = nullptr;       // "HUD" under the root group: the overlay drawn over the view
    std::unique_ptr<ScreenSprite> _hudSprite;

private:
    // The paging engine (with what it built) and the grids.
    void ReleaseGrids();
    // Step 5's layers, paths and engines go before the surfaces and the engine they hang on.
    void ReleaseCulture();
    void DeleteLayers();
    // The road map with its signal engines and traffic props, and the plants no grid holds.
    void ReleaseRoadsAndPlants();
    void LoadPlantSpecies();
    // Takes the engine out of the terrain engine and deletes it.
    void DeleteEngine(koEngine* engine);
    // The ocean and horizon planes and the overlay group with its sprite.
    void ReleaseOceanAndHUD();

    double _surfaceStart = 0.0;
    LocalCoordConverter _previousConverter;
    bool _converterSaved = false;
    std::vector<koEngine*> _addedEngines; // through AddEngine
};
