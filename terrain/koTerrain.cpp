// SPDX-License-Identifier: MIT
#include "terrain/koTerrain.h"

#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/LocaleGuard.h"
#include "geodata/koElevationGrid.h"
#include "platform/koClock.h"
#include "scene/ScreenSprite.h"
#include "scene/koEngine.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koMaterial.h"
#include "scene/koMaterialArray.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"
#include "terrain/BnTerrain.h"
#include "terrain/CustomTerrain.h"
#include "terrain/KwTerrain.h"
#include "terrain/LrTerrain.h"
#include "terrain/koTerrainScene.h"
#include "terrain/koTiledGeom.h"
#include "terrain/koTin3d.h"

#include <osg/StateSet>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// The clock is monotonic, so the construction time that step 4 logs cannot jump when the system
// time is set. The result is in milliseconds: step 3 stores one reading, and step 4 subtracts it
// from another and multiplies by 0.001 to get seconds.
double ClockMs()
{
    return koMonotonicSeconds() * 1000.0;
}

// Removes the node from every group that holds it, then drops the wrapper's hold on it.
void DetachAndRelease(koNode* node)
{
    if (!node)
        return;
    // This reference keeps the native node alive while its parents let go of it one by one; the
    // last removeChild could otherwise free the node that the loop still uses.
    osg::ref_ptr<osg::Node> native = node->GetOsgNode();
    if (native.valid())
    {
        // A copy of the parent list, because each removeChild takes an entry out of the node's own
        // list, and iterating over that list directly would invalidate the loop.
        const osg::Node::ParentList parents = native->getParents();
        for (osg::Group* parent : parents)
            parent->removeChild(native.get());
    }
    // The local hold goes first, so that the wrapper's DropNative is not followed by a reference
    // still kept here.
    native = nullptr;
    node->DropNative();
}
} // namespace

koTerrain::koTerrain() = default;

// Tears down from the leaves to the root: culture, elevation grid, roads, surfaces, root group,
// and the terrain engine last. Each pointer is nulled once its object is gone, and _heightField is
// cleared wherever it is the surface about to go, since it only aliases one of the elevation
// sources or surfaces and owns nothing.
koTerrain::~koTerrain()
{
    GlobalLog.Logf("Terrain destructing: '%s'\n", GetName().c_str());
    // Goes first because culture hangs on the surfaces, the root group and the terrain engine,
    // which must all still exist while it is taken down.
    ReleaseCulture();
    delete _elevGrid;
    _elevGrid = nullptr;
    if (_roadGroup)
        DetachAndRelease(_roadGroup);
    _roadGroup = nullptr;
    // Only the pointer is cleared; nothing is released through it here.
    _structureGridNode = nullptr;
    if (_dynSurface)
    {
        if (_scalingTransform)
            _scalingTransform->RemoveChild(_dynSurface);
        // The height field may be the surface, which goes now.
        if (_heightField == static_cast<koHeightField3d*>(_dynSurface))
            _heightField = nullptr;
        DetachAndRelease(_dynSurface);
        _dynSurface = nullptr;
    }
    if (_scalingTransform)
        DetachAndRelease(_scalingTransform);
    _scalingTransform = nullptr;
    // The TIN surface takes its geometry out of the root group as it goes.
    if (_heightField == static_cast<koHeightField3d*>(_tinSurface))
        _heightField = nullptr;
    // Must come before the root group is released below, because the TIN's destructor still
    // reaches into that group.
    delete _tinSurface;
    _tinSurface = nullptr;
    if (_tiledSurface)
    {
        if (_heightField == static_cast<koHeightField3d*>(_tiledSurface))
            _heightField = nullptr;
        DetachAndRelease(_tiledSurface);
        _tiledSurface = nullptr;
    }
    if (_rootGroup)
    {
        // The scene must not keep drawing a group that is gone.
        koScene* scene = SceneInstance();
        if (scene->GetRootGroup() == _rootGroup)
            scene->SetRootGroup(nullptr);
        DetachAndRelease(_rootGroup);
    }
    _rootGroup = nullptr;
    if (_terrainEngine)
    {
        // The scene deletes its engine tree at its end: a terrain engine left in that tree would
        // be deleted twice. It leaves the tree and goes now, unless it is the tree's root; then
        // the scene keeps it (it does nothing itself) and only this terrain's engines leave it.
        koScene* scene = SceneInstance();
        koEngine* root = scene->GetEngineRoot();
        if (root == _terrainEngine)
        {
            // _addedEngines exists for this case: it records which children came through
            // AddEngine, so that they can be taken out of an engine that outlives the terrain.
            for (koEngine* engine : _addedEngines)
                _terrainEngine->RemoveChild(engine);
        }
        else
        {
            if (root)
                root->RemoveChild(_terrainEngine);
            delete _terrainEngine;
        }
    }
    _addedEngines.clear();
    _terrainEngine = nullptr;
}

namespace
{
// The columns and rows a BT file's header declares (two little-endian 32-bit numbers at byte
// 10), read without any of the reader's checks; false when the file has no such header.
bool DeclaredGridSize(const char* path, long long& columns, long long& rows)
{
    // zlib's gzread also passes uncompressed files through unchanged, so one code path serves
    // plain and gzipped grids.
    gzFile f = OpenUtf8GzFile(path, "rb");
    if (!f)
        return false;
    // 18 bytes reach exactly to the end of the second number, which occupies bytes 14 to 17. A
    // shorter file fails the length test and counts as having no header.
    unsigned char head[18];
    const bool ok = gzread(f, head, sizeof head) == int(sizeof head) && std::memcmp(head, "binterr", 7) == 0;
    gzclose(f);
    if (!ok)
        return false;
    // Assembles the number byte by byte, so the result does not depend on the machine's byte
    // order: bytes 00 10 00 00 give 4096. The cast to int32_t keeps the sign of a negative count,
    // and the widening to long long lets the caller multiply two counts without overflow.
    auto number = [&head](int at) {
        return (long long)int32_t(uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 | uint32_t(head[at + 2]) << 16 |
                                  uint32_t(head[at + 3]) << 24);
    };
    columns = number(10);
    rows = number(14);
    return true;
}
} // namespace

// ------------------------------------------------------------------------------ parameters

koContentManager3d* koTerrain::GetSharedContentManager()
{
    return SceneContentManager();
}

bool koTerrain::LoadParamFile(const char* path)
{
    _paramFile = path;
    return ReadParams();
}

bool koTerrain::ReadParams()
{
    TParams params;
    const bool ok = params.Read(_paramFile.c_str());
    if (ok)
        ApplyParams(params);
    else
        SetErrorText(("The terrain parameter file could not be read: " + params.ReadProblem()).c_str());
    return ok;
}

void koTerrain::ApplyParams(const TParams& params)
{
    _params = params;
    // A red of -1 marks a colour that is not given, and the colour held so far then stays.
    // Otherwise each channel is scaled to 0..1, so 51 becomes 0.2. Nothing in the scene changes
    // here: the fog colour is handed on when EnableFog(true) is called.
    const RGBi fog = _params.GetValueRGBi("Fog_Color");
    if (fog.r != -1)
        _fogColor = RGBf(fog.r / 255.0f, fog.g / 255.0f, fog.b / 255.0f);
    const RGBi back = _params.GetValueRGBi("Background_Color");
    if (back.r != -1)
        _backgroundColor = RGBf(back.r / 255.0f, back.g / 255.0f, back.b / 255.0f);
}

koString koTerrain::GetName() const
{
    return koString(_params.GetValueString("Name"));
}

bool koTerrain::ReportProgress(int percent)
{
    return _progress ? _progress(percent) : false;
}

// --------------------------------------------------------------------------------- creation

void koTerrain::CreateRootGroup()
{
    // Makes a second call harmless. The first call has to come before step 3, which adds the
    // surface to _rootGroup without testing it.
    if (_rootGroup)
        return;
    _rootGroup = new koGroup;
    _rootGroup->SetNodeName("Terrain Group");
    _terrainEngine = new koEngine;
    // The name comes from the parameters, so they must be loaded before this call for the engine
    // to carry the terrain's name.
    koString name("Engines for ");
    name += GetName().c_str();
    _terrainEngine->SetName(name.c_str());
    SceneInstance()->AddEngine(_terrainEngine);
}

// Keeps only the latest text, so a later error replaces an earlier one; the log holds them all.
void koTerrain::SetErrorText(const char* text)
{
    _errorText = text;
    GlobalLog.Logf("\t%s.\n", text);
}

void koTerrain::SetCLODErrorText(int code, koElevationGrid* grid)
{
    // Stay 0 x 0 when there is no grid, so the messages of codes 2 and 3 can be formatted without
    // one.
    int columns = 0, rows = 0;
    if (grid)
        grid->GetGridSize(columns, rows);
    koString text;
    switch (code)
    {
    case 0:
        text = "No Error";
        break;
    case 1:
        text = "The elevation has empty extents.";
        break;
    case 2:
        text.Sprintf("The elevation grid (%d x %d) is not square.", columns, rows);
        break;
    case 3:
        text.Sprintf("The elevation grid (%d x %d) is of an unsupported size.", columns, rows);
        break;
    case 4:
        text = "Not enough memory for CLOD.";
        break;
    default:
        text = "Unknown error.";
        break;
    }
    SetErrorText(text.c_str());
}

// Does nothing until step 1 has saved a converter. The flag is not cleared, so repeated calls are
// harmless and put back the same converter each time.
void koTerrain::RestorePreviousConverter()
{
    if (_converterSaved)
        WorldConverter = _previousConverter;
}

bool koTerrain::LocateParamFile(const char* prefix, const koString& name, const char* what, koString& path)
{
    // This joined name serves the log line only; the search below gets the prefix and the name
    // separately.
    const koString lookFor = koString(prefix) + name.c_str();
    GlobalLog.Logf("\tLooking for %s file: %s\n", what, lookFor.c_str());
    koString refused;
    // An empty name names the folder itself: nothing to find.
    path = name.IsEmpty() ? koString() : LocateNamedDataFile(prefix, name.c_str(), &refused);
    if (!path.IsEmpty())
        return true;
    koString text;
    // The order of the tests picks the message: a name that is refused outright comes first, then
    // a match that is not a regular file, and whatever remains, an empty name included, is
    // reported as not found.
    if (!name.IsEmpty() && !IsPlainDataName(name.c_str()))
        text.Sprintf("Refusing %s '%s': the name must lie inside the data folders", what, name.c_str());
    else if (!refused.IsEmpty())
        text.Sprintf("The %s '%s' is not a regular file", what, name.c_str());
    else
    {
        GlobalLog.Logf("\t\tNot found.\n");
        text.Sprintf("Couldn't find %s '%s'", what, name.c_str());
    }
    SetErrorText(text.c_str());
    return false;
}

// Each branch below that succeeds leaves three things behind for the later steps: _heightField,
// _projection and the global WorldConverter. Each failure sets an error text first, and failures
// that come after the elevation file was located also restore the converter.
bool koTerrain::CreationStep1()
{
    LocaleGuard locale;
    GlobalLog.Logf("Step1\n");
    // One limit for every surface method: what the grid's world, the surface and the scaling
    // transform use.
    _verticalExag = koDynTerrainGeom::ClampExaggeration(_params.GetValueFloat("Vertical_Exag"));
    // A later failure puts back the converter of the terrain that is current now.
    _previousConverter = WorldConverter;
    _converterSaved = true;

    const koString elevName(_params.GetValueString("Elevation_Filename"));
    koString path;
    // Returns without restoring the converter, because WorldConverter has not been changed at this
    // point.
    if (!LocateParamFile("Elevation/", elevName, "elevation", path))
        return false;
    GlobalLog.Logf("\tFound elevation at: %s\n", path.c_str());

    const koSurfaceType surfaceType = _params.GetSurfaceType();
    if (surfaceType == koSurfaceType::Grid)
    {
        // Drops the grid of an earlier run, so the step can be repeated without leaking it.
        delete _elevGrid;
        _elevGrid = new koElevationGrid;
        // Outside the reader's codes: a failed allocation does not set it.
        int code = -1;
        if (!_elevGrid->ReadBTFile(path.c_str(), _progress, &code))
        {
            switch (code)
            {
            case 3:
                SetErrorText("Grid load failed: couldn't read projection");
                break;
            case 2:
                SetErrorText("Grid load failed: unsupported version");
                break;
            case 0:
                SetErrorText("Grid load failed: couldn't open");
                break;
            case 1:
                SetErrorText("Grid load failed: not a BT file");
                break;
            case 4:
            {
                // A sound header that only declares more posts than are read says so.
                long long columns = 0, rows = 0;
                // Code 4 covers both a damaged file and one with too many posts, so the header is
                // read again to tell them apart. Requiring at least 2 columns and 2 rows rejects
                // zero and negative counts; without it -5000 x -5000 would pass as 25000000 posts.
                // Two 32-bit counts multiply to at most 2^62, which fits in a long long.
                if (DeclaredGridSize(path.c_str(), columns, rows) && columns >= 2 && rows >= 2 &&
                    columns * rows > koElevationGrid::kMaxPosts)
                {
                    koString text;
                    text.Sprintf("Grid load failed: the grid (%lld x %lld) has more posts than the %lld this "
                                 "system reads",
                                 columns, rows, koElevationGrid::kMaxPosts);
                    SetErrorText(text.c_str());
                }
                else
                    SetErrorText("Grid load failed: the file is damaged or cut short");
                break;
            }
            case 5:
                SetErrorText("Grid load failed: cancelled");
                break;
            default:
                SetErrorText("Grid load failed: not enough memory");
                break;
            }
            // The grid that failed to load must not stay behind: GetTextureGrid and step 3 take a
            // non-null _elevGrid for a usable one.
            delete _elevGrid;
            _elevGrid = nullptr;
            RestorePreviousConverter();
            return false;
        }
        GlobalLog.Logf("\tGrid load succeeded.\n");
        _projection = _elevGrid->GetProjection();
        int columns = 0, rows = 0;
        _elevGrid->GetGridSize(columns, rows);
        const DRect2& e = _elevGrid->GetEarthExtents();
        GlobalLog.Logf("\t\tSize: %d x %d.\n", columns, rows);
        GlobalLog.Logf("\t\tEarth Extents LRTB: %lg %lg %lg %lg\n", e.left, e.right, e.top, e.bottom);
        GlobalLog.Logf("\t\tVertical exaggeration: %g\n", _verticalExag);
        _elevGrid->PrepareWorld(_verticalExag);
        // From here on the whole program converts coordinates in this terrain's system, which is
        // why a failure in step 3 has to call RestorePreviousConverter.
        WorldConverter = _elevGrid->GetConverter();
        const FRect2& w = _elevGrid->GetWorldExtents();
        GlobalLog.Logf("\t\tWorld Extents LRTB: %g %g %g %g\n", w.left, w.right, w.top, w.bottom);
        // The grid answers height queries only for now; CreateFromGrid hands that role to the
        // drawn surface.
        _heightField = _elevGrid;
        // Done before step 3 initialises the surface from this grid, so the surface is built from
        // the changed heights.
        if (_params.GetValueBool("Depress_Ocean"))
            _elevGrid->ReplaceAll(0.0f, _params.GetValueFloat("Depress_Ocean_Level"));
    }
    else if (surfaceType == koSurfaceType::Tin)
    {
        delete _tinSurface;
        _tinSurface = new koTin3d;
        // The reader logs the fault of a file that does not load.
        if (!_tinSurface->Read(path.c_str()))
        {
            delete _tinSurface;
            _tinSurface = nullptr;
            SetErrorText("TIN load failed.");
            RestorePreviousConverter();
            return false;
        }
        GlobalLog.Logf("\tTIN load succeeded.\n");
        _projection = _tinSurface->GetProjection();
        WorldConverter = _tinSurface->GetConverter();
        // Stays the height field for good, since CreateFromTin only adds geometry and does not
        // replace it.
        _heightField = _tinSurface;
        // A TIN is drawn at its true heights, so culture heights are not divided either.
        _verticalExag = 1.0f;
    }
    else if (surfaceType == koSurfaceType::Tileset)
    {
        // A tileset needs two files, the height tiles located above and this texture. Both are
        // found before anything is built, so a missing texture leaves an existing tiled surface
        // untouched.
        const koString texName(_params.GetValueString("Texture_Filename"));
        koString texPath;
        if (!LocateParamFile("GeoSpecific/", texName, "texture", texPath))
        {
            RestorePreviousConverter();
            return false;
        }
        GlobalLog.Logf("\tFound texture at: %s\n", texPath.c_str());
        if (_tiledSurface)
            DetachAndRelease(_tiledSurface);
        _tiledSurface = new koTiledGeom;
        _tiledSurface->SetNodeName("Tiled Geometry Container");
        _tiledSurface->SetVerticalExag(_verticalExag);
        _tiledSurface->SetVertexTarget(_params.GetValueInt("Vert_Count"));
        _tiledSurface->SetProgressCallback(_progress);
        // "Tile_Cache_Size" is not used: the data cache has no size limit.
        if (!_tiledSurface->LoadTileList(path.c_str(), texPath.c_str(), _params.GetValueBool("Tile_Threading"),
                                         _params.GetValueBool("Texture_Gradual")))
        {
            DetachAndRelease(_tiledSurface);
            _tiledSurface = nullptr;
            SetErrorText("Tile list load failed.");
            RestorePreviousConverter();
            return false;
        }
        // A tile list can load although none of its height tiles is readable. Such a surface would
        // have no heights to answer with, so it is refused here rather than in a later step.
        if (!_tiledSurface->AnyHeightTileReads())
        {
            DetachAndRelease(_tiledSurface);
            _tiledSurface = nullptr;
            koString text;
            text.Sprintf("Tile list load failed: no height tile of '%s' can be read", elevName.c_str());
            SetErrorText(text.c_str());
            RestorePreviousConverter();
            return false;
        }
        _heightField = _tiledSurface;
        WorldConverter = _tiledSurface->GetConverter();
        _projection = _tiledSurface->GetProjection();
        // Takes a unit out of the terrain's pool for the tiled surface, so that later reservations
        // such as GetShadowTextureUnit do not get the same one. The number itself is not needed
        // here.
        _textureUnits.ReserveUnit();
    }
    else
    {
        // Without a height field nothing below could be built or logged.
        koString text;
        text.Sprintf("Unknown surface type %d", static_cast<int>(surfaceType));
        SetErrorText(text.c_str());
        RestorePreviousConverter();
        return false;
    }

    koString type, value;
    _projection.ExportText(type, value);
    GlobalLog.Logf(" Projection of the terrain: %s, '%s'\n", type.c_str(), value.c_str());
    const DRect2& e = _heightField->GetEarthExtents();
    GlobalLog.Logf(" Earth extents LRTB: %lf %lf %lf %lf\n", e.left, e.right, e.top, e.bottom);
    return true;
}

// Runs before step 3 because the surfaces built there fetch the materials made here through
// GetTextureMaterials. It does not fail: a texture error arrives through ReportTextureError as an
// error text, and the terrain goes on without that texture.
bool koTerrain::CreationStep2(koTransform* sunLight)
{
    GlobalLog.Logf("Step2\n");
    if (_params.GetValueBool("Suppress_Surface"))
        return true;
    const koSurfaceType surfaceType = _params.GetSurfaceType();
    // A tileset is left out because it already took its texture in step 1, and a TIN can use only
    // a single image.
    if (surfaceType == koSurfaceType::Grid ||
        (surfaceType == koSurfaceType::Tin && _params.GetTextureMode() == koTextureMode::Single))
    {
        const FPoint3 light = sunLight ? sunLight->GetForward() : FPoint3(0.0f, -1.0f, 0.0f);
        CreateTextures(light, _progress);
    }
    return true;
}

const koHeightFieldGrid3d* koTerrain::GetTextureGrid() const
{
    // The elevation grid is preferred while it exists. Once CreateFromGrid has deleted it, the
    // drawn surface stands in; with neither, as for a TIN, the result is null.
    if (_elevGrid)
        return _elevGrid;
    return _dynSurface;
}

void koTerrain::ApplyDetailMaterial(koMaterial* material, float tiling, float fadeDistance)
{
    if (_dynSurface)
        _dynSurface->SetDetailMaterial(material, tiling, fadeDistance);
}

int koTerrain::GetShadowTextureUnit()
{
    // -1 means both not yet reserved and none free, so a reservation that failed is tried again on
    // the next call, while a successful one is kept.
    if (_shadowTextureUnit == -1)
        _shadowTextureUnit = _textureUnits.ReserveUnit();
    return _shadowTextureUnit;
}

bool koTerrain::CreationStep3()
{
    GlobalLog.Logf("Step3\n");
    // Without a surface the height field of step 1 stays in place, and so does the elevation grid,
    // so height queries still work.
    if (_params.GetValueBool("Suppress_Surface"))
        return true;
    bool ok = true;
    switch (_params.GetSurfaceType())
    {
    case koSurfaceType::Grid:
        ok = CreateFromGrid();
        break;
    case koSurfaceType::Tin:
        ok = CreateFromTin();
        break;
    case koSurfaceType::Tileset:
        ok = CreateFromTiles();
        break;
    default:
        break;
    }
    // Step 1 has already installed this terrain's converter, so the one of the terrain that was
    // current before it must come back.
    if (!ok)
        RestorePreviousConverter();
    return ok;
}

bool koTerrain::CreateFromGrid()
{
    GlobalLog.Logf(" CreateFromGrid\n");
    if (!_elevGrid)
    {
        SetErrorText("No elevation grid to build the surface from");
        return false;
    }
    // Read again in step 4, so the logged time covers everything between here and the end of
    // ConstructCLOD, including work done between the two steps.
    _surfaceStart = ClockMs();
    if (!CreateDynamicTerrain())
        return false;
    _dynSurface->SetShown(true);
    // Must happen before the grid is deleted below, because _heightField still points at that grid
    // and would dangle.
    _heightField = _dynSurface;
    if (!_params.GetValueBool("Allow_Sculpting"))
    {
        // The surface was initialised from the grid and now answers the height queries itself.
        // With sculpting allowed the grid stays, and GetTextureGrid keeps returning it.
        delete _elevGrid;
        _elevGrid = nullptr;
    }
    return true;
}

bool koTerrain::CreateFromTin()
{
    if (!_tinSurface)
    {
        SetErrorText("TIN load failed.");
        return false;
    }
    if (_params.GetTextureMode() == koTextureMode::Single)
        _tinSurface->SetMaterialArray(GetTextureMaterials());
    koGeom* geometry = _tinSurface->CreateGeometry(true);
    if (!geometry)
    {
        SetErrorText("TIN load failed.");
        return false;
    }
    // Only the geometry enters the scene. The koTin3d object stays with the terrain as its height
    // field and is deleted in the destructor.
    _rootGroup->AddChild(geometry);
    return true;
}

bool koTerrain::CreateFromTiles()
{
    if (!_tiledSurface)
    {
        SetErrorText("Tile list load failed.");
        return false;
    }
    // The tiles were loaded in step 1, so this step only puts the finished node into the scene.
    _rootGroup->AddChild(_tiledSurface);
    // Lets the surface ask this terrain for the heights of structures and roads, through
    // CultureHeightAtWorldPoint.
    _tiledSurface->SetCulture(this);
    return true;
}

// Creates the surface of the chosen LOD method, initialises it from the elevation grid and hangs
// it under a scaling transform in the root group. _dynSurface is set only after initialisation
// succeeds, so a non-null pointer means a usable surface. ConstructCLOD is left to step 4.
bool koTerrain::CreateDynamicTerrain()
{
    const koTextureMode mode = _params.GetTextureMode();
    const koLodMethod method = _params.GetLodMethod();
    GlobalLog.Logf(" LOD method %d\n", static_cast<int>(method));
    koDynTerrainGeom* surface = nullptr;
    switch (method)
    {
    case koLodMethod::Custom:
        surface = new CustomTerrain;
        surface->SetNodeName("CustomTerrain Geom");
        break;
    case koLodMethod::Lorvan:
        surface = new LrTerrain;
        surface->SetNodeName("Lorvan Geom");
        break;
    case koLodMethod::Kw:
        surface = new KwTerrain;
        surface->SetNodeName("Kw Geom");
        break;
    case koLodMethod::Bensil:
        surface = new BnTerrain;
        surface->SetNodeName("Bensil Geom");
        break;
    default:
        SetErrorText("Unknown LOD method.");
        return false;
    }
    if (mode == koTextureMode::Tiled && (method == koLodMethod::Kw || method == koLodMethod::Custom))
        GlobalLog.Logf("\tWarning: LOD method %d draws the surface with one material: of the tiled texture "
                       "(\"Texture\" 2) only the first tile shows, stretched over the whole terrain. Use "
                       "\"Texture\" 1 with one image, or LOD method 0 or 2, for the 4 x 4 tiles.\n",
                       static_cast<int>(method));
    // The second argument is the number of texture tiles along each side: 4 for the 4 x 4 tiled
    // texture, 1 for a single image.
    surface->SetOptions(_params.GetValueBool("Tristrips"), mode == koTextureMode::Tiled ? 4 : 1, _params.GetValueInt("Tile_Size"));
    const int code = surface->InitFromElevation(_elevGrid, _verticalExag);
    if (code != 0)
    {
        // The surface has no parent yet and _dynSurface does not point at it, so dropping the
        // native node is enough and the destructor will not meet it.
        surface->DropNative();
        SetCLODErrorText(code, _elevGrid);
        GlobalLog.Logf(" Could not initialize CLOD: %s\n", _errorText.c_str());
        return false;
    }
    _dynSurface = surface;
    // The exaggeration the surface kept (a method may limit it), so that what is drawn, the
    // surface's height queries and the rest of the terrain agree.
    _verticalExag = surface->GetVerticalExag();
    koMaterialArray* materials = GetTextureMaterials();
    // In single mode the one image is the first material, so testing that one is enough. A
    // transparent surface goes into OSG's transparent bin, which is drawn after the opaque
    // geometry, so that what lies behind it shows through.
    if (mode == koTextureMode::Single && materials && materials->GetSize() > 0)
    {
        koMaterial* first = dynamic_cast<koMaterial*>(materials->GetAt(0));
        if (first && first->GetTransparent())
            _dynSurface->GetOsgNode()->getOrCreateStateSet()->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    }
    _dynSurface->SetTriangleTarget(_params.GetValueInt("Tri_Count"));
    _dynSurface->SetMaterials(materials);

    _scalingTransform = new koTransform;
    _scalingTransform->SetNodeName("Dynamic Geometry Scaling Container");
    const FPoint2 step = _elevGrid->GetWorldStep();
    // Turns grid units into world units: columns become x, rows become negative z, and heights are
    // stretched by the exaggeration. With a step of 10 x 10 and an exaggeration of 2, the vertex
    // (3, 50, 4) lands at (30, 100, -40). It has to use the exaggeration read back from the
    // surface above, or the drawing and the height queries would disagree.
    _scalingTransform->ScalePre(step.x, _verticalExag, -step.y);
    _scalingTransform->AddChild(_dynSurface);
    _rootGroup->AddChild(_scalingTransform);
    _dynSurface->SetCulture(this);
    return true;
}

bool koTerrain::CreationStep4()
{
    GlobalLog.Logf("Step4\n");
    if (_dynSurface)
    {
        // Comes after step 3 has given the surface its triangle target, materials and place in the
        // scene.
        _dynSurface->ConstructCLOD();
        GlobalLog.Logf("CLOD construction: %.3f seconds.\n", (ClockMs() - _surfaceStart) * 0.001);
    }
    // Without a dynamic surface the detail texture is skipped with a log line.
    if (_params.GetValueBool("Detail_Texture"))
        CreateDetailTexture();
    return true;
}

// ----------------------------------------------------------------------------------- state

void koTerrain::InstallCoordConverter()
{
    // WorldConverter is shared by all terrains, so a terrain that becomes current has to put its
    // own converter there before coordinates are converted for it.
    if (_heightField)
        WorldConverter = _heightField->GetConverter();
}

void koTerrain::EnableFog(bool on)
{
    // The wish is remembered even without a root group, but creating the group does not apply it;
    // the fog then needs another call once the group exists.
    _fogOn = on;
    if (!_rootGroup)
        return;
    // The distance parameter is multiplied by 1000 for the fog's far end, so a "Fog_Distance" of
    // 2.5 ends the fog at 2500.
    if (on)
        _rootGroup->ApplyFog(true, 0.0f, _params.GetValueFloat("Fog_Distance") * 1000.0f, _fogColor, 0);
    else
        _rootGroup->ApplyFog(false, 0.0f, 10000.0f, RGBf(1.0f, 1.0f, 1.0f), 0);
}

void koTerrain::SetRootShown(bool shown)
{
    if (_rootGroup)
        _rootGroup->SetShown(shown);
}

void koTerrain::SetEnginesEnabled(bool enabled)
{
    if (_terrainEngine)
        _terrainEngine->SetEnabled(enabled);
}

void koTerrain::AddEngine(koEngine* engine)
{
    // Before CreateRootGroup there is no terrain engine. The call then does nothing, and the
    // engine stays with the caller.
    if (_terrainEngine && engine)
    {
        _terrainEngine->AddChild(engine);
        _addedEngines.push_back(engine);
    }
}

void koTerrain::DeleteEngine(koEngine* engine)
{
    if (!engine)
        return;
    // The engine leaves both the tree and _addedEngines before it is deleted; a stale entry would
    // have the destructor pass a freed pointer to RemoveChild.
    if (_terrainEngine)
        _terrainEngine->RemoveChild(engine);
    _addedEngines.erase(std::remove(_addedEngines.begin(), _addedEngines.end(), engine), _addedEngines.end());
    delete engine;
}

UtcTime koTerrain::GetInitialTime()
{
    const koString text(_params.GetValueString("Init_Time"));
    GlobalLog.Logf("Initial time: %s\n", text.c_str());
    UtcTime time;
    time.ParseText(text);
    return time;
}

DPoint2 koTerrain::GetCenterLonLat()
{
    // -999 lies outside the range of longitudes and so marks a centre not yet computed. Without a
    // height field the function returns (-999, -999) and tries again on the next call.
    if (_centerLon == -999.0 && _heightField)
    {
        const DRect2& e = _heightField->GetEarthExtents();
        // The midpoint in the terrain's own coordinates: a left of 500000 and a right of 510000
        // give 505000. When no transform can be made, or it fails, these unconverted values are
        // what is cached and returned.
        double x = (e.left + e.right) * 0.5;
        double y = (e.top + e.bottom) * 0.5;
        koProjection wgs84;
        wgs84.SetGeographic(6326);
        if (const auto transform = CreateTransformNoDatumShift(&_projection, &wgs84))
        {
            // The transform works on copies, so one that fails part way cannot leave x and y half
            // converted.
            double tx = x, ty = y;
            if (transform->Transform(1, &tx, &ty))
            {
                x = tx;
                y = ty;
            }
        }
        _centerLon = x;
        _centerLat = y;
    }
    return DPoint2(_centerLon, _centerLat);
}

// Only x and z of the point matter; its height is ignored, because the segment runs through the
// full height range. When nothing is hit the function returns false and leaves altitude as it was.
bool koTerrain::CultureHeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation, int cultureFlags)
{
    std::vector<osg::Node*> targets;
    // The flags are bits, so 3 searches structures and roads together. A kind of culture that has
    // not been built is skipped.
    if ((cultureFlags & 1) && _structureGridNode && _structureGridNode->GetOsgNode())
        targets.push_back(_structureGridNode->GetOsgNode());
    if ((cultureFlags & 2) && _roadGroup && _roadGroup->GetOsgNode())
        targets.push_back(_roadGroup->GetOsgNode());
    if (targets.empty() || !std::isfinite(p.x) || !std::isfinite(p.z))
        return false;
    float lo = 0.0f, hi = 0.0f;
    if (_heightField)
        _heightField->GetHeightRange(lo, hi);
    // The segment spans the drawn heights, which the exaggeration stretches.
    const float exag = _verticalExag;
    // Both the plain and the stretched height are considered, because an exaggeration below 1
    // shrinks heights and one above 1 stretches them. Heights from 0 to 500 with an exaggeration
    // of 2 give a segment from 2000 down to -1000. The extra 1000 at each end leaves room for
    // culture that rises above or reaches below the ground.
    const float top = std::max(hi, hi * exag) + 1000.0f;
    const float bottom = std::min(lo, lo * exag) - 1000.0f;
    const osg::Vec3d start(p.x, top, p.z), end(p.x, bottom, p.z);

    bool any = false;
    double bestRatio = 0.0;
    float bestY = 0.0f;
    for (osg::Node* node : targets)
    {
        osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(start, end);
        osgUtil::IntersectionVisitor visitor(intersector.get());
        node->accept(visitor);
        if (!intersector->containsIntersections())
            continue;
        const osgUtil::LineSegmentIntersector::Intersection& first = intersector->getFirstIntersection();
        // The ratio runs from 0 at the top of the segment to 1 at the bottom, so the smallest one
        // is the highest hit. On a segment from 2000 to -1000, a road at ratio 0.6 lies at 200 and
        // a roof at 0.5 lies at 500, so the roof wins.
        if (!any || first.ratio < bestRatio)
        {
            any = true;
            bestRatio = first.ratio;
            bestY = (float)first.getWorldIntersectPoint().y();
        }
    }
    if (!any)
        return false;
    // The hit is a drawn height. With an exaggeration of 2, a hit at 300 is returned as 300, or as
    // 150 when the true elevation is asked for; an exaggeration of 0 skips the division.
    altitude = bestY;
    // Every surface type draws its heights times the terrain's exaggeration.
    if (trueElevation && exag != 0.0f)
        altitude /= exag;
    return true;
}
