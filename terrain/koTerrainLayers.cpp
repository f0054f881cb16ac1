// SPDX-License-Identifier: MIT
// Creation step 5 of a terrain: what goes on the surface (culture, feature and image layers,
// locations, animation paths), the image overlays the layers drape over the surface and the
// draped lines of feature layers.
#include "terrain/koTerrain.h"

#include "geodata/CubicSpline.h"
#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "geodata/LocaleGuard.h"
#include "geodata/koFeatureLoader.h"
#include "geodata/koFeatureSet.h"
#include "scene/ProjectedTexture.h"
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "scene/koMeshFactory.h"
#include "scene/koScene.h"
#include "scene/koSimpleBillboardEngine.h"
#include "scene/koTransform.h"
#include "terrain/koAbstractLayer.h"
#include "terrain/koDynTerrainGeom.h"
#include "terrain/koImageLayer.h"
#include "terrain/koStructureLayer.h"
#include "terrain/koTin3d.h"
#include "terrain/koTiledGeom.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Fills a terrain once its height field exists: CreationStep5 sets up the culture, then the
// feature and image layers, then locations and animation paths, and ReleaseCulture takes them
// down. Feature and image layers come from separate passes over one parameter list, where
// LocateLayerFile picks the entries of a type; both append to _layers, which DeleteLayers empties.
// A layer or path that fails to load is skipped and the step goes on. AddImageOverlay maps an
// image's extents onto the surface in use, and DrapeLineOnSurface turns a line in earth
// coordinates into grounded world vertices, spaced by DrapeSpacing.
void LogLayerTags(int index, const char* type, const koTagArray& tags)
{
    GlobalLog.Logf(" Layer %d: %s\n", index, type);
    for (int i = 0; i < tags.NumTags(); ++i)
        GlobalLog.Logf("   Tag '%s': '%s'\n", tags.TagAt(i)->name.c_str(), tags.TagAt(i)->value.c_str());
}

// For a parameter layer of the type: its tags logged and its file located ("prefix" + name
// tried first); true with the path, false (logged with the not-found format) without one.
bool LocateLayerFile(const koTagArray& tags, int index, const char* type, const char* prefix, const char* notFound,
                     koString& path)
{
    // The comparison is exact, case included. An entry of another type, or without a type, is left
    // without logging, since the pass for its own type reports it.
    const char* layerType = tags.GetValueString("Type", true);
    if (!layerType || std::strcmp(layerType, type) != 0)
        return false;
    LogLayerTags(index, type, tags);
    const char* name = tags.GetValueString("Filename", true);
    path = koTerrain::LocateDataName(prefix, name);
    if (path.IsEmpty())
    {
        // The caller's text serves as the format itself, so it must hold a single %s for the name.
        GlobalLog.Logf(notFound, name ? name : "");
        return false;
    }
    return true;
}

float Distance3(const FPoint3& a, const FPoint3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
} // namespace

// A plain name is tried under the prefix and then on its own: "Locations/" with "a.xml" looks for
// "Locations/a.xml", then "a.xml". An absent, empty or non-plain name gets one lookup with the
// prefix and no second try. An empty result means not found.
koString koTerrain::LocateDataName(const char* prefix, const char* name)
{
    if (!name || !*name || !IsPlainDataName(name))
        return LocateNamedDataFile(prefix, name);
    koString found;
    if (prefix && *prefix)
        found = LocateNamedDataFile(prefix, name);
    if (found.IsEmpty())
        found = LocateNamedDataFile("", name);
    return found;
}

bool koTerrain::CreationStep5()
{
    GlobalLog.Logf("Step5\n");
    if (!_heightField)
        return false;

    // Only the y axis is scaled, so what hangs under this node follows the vertical exaggeration
    // while its ground position stays put.
    _scaledFeatures = new koTransform;
    _scaledFeatures->SetNodeName("Scaled Features");
    _scaledFeatures->ScalePre(1.0f, _verticalExag, 1.0f);
    if (_rootGroup)
        _rootGroup->AddChild(_scaledFeatures);

    // SetupCulture may stop early on bad content; that does not fail the step, and the layers,
    // locations and paths below are still created.
    SetupCulture();
    CreateOcean();

    CreateAbstractLayers();
    CreateImageLayers();

    if (_terrainEngine)
        _terrainEngine->SetEnabled(false);

    // Locations.
    const koString locations = LocateDataName("Locations/", _params.GetValueString("Locations_File", true));
    if (!locations.IsEmpty())
    {
        GlobalLog.Logf("Reading locations file: %s.\n", locations.c_str());
        _locationSaver.LoadFromXML(locations);
    }
    GlobalLog.Logf("Setup location saver coordinate conversion.\n");
    _locationSaver.SetConverter(_heightField->GetConverter());
    _locationSaver.UseProjection(_projection);

    // Animation paths, each played by an engine that starts switched off.
    _animContainer.SetParentEngine(_terrainEngine);
    for (const koString& name : _params._animPaths)
    {
        const koString path = LocateDataName("Locations/", name.c_str());
        if (path.IsEmpty())
            continue;
        GlobalLog.Logf("Reading animpath: %s.\n", path.c_str());
        auto* anim = new koAnimPath;
        // The projection is set before the file is read, and a path that fails either call is
        // deleted here, before an engine or entry can refer to it.
        if (!anim->UseProjection(_projection) || !anim->LoadFromXML(path.c_str()))
        {
            delete anim;
            continue;
        }
        auto* engine = new koAnimPathEngine(anim);
        engine->SetName("AnimPathEngine");
        // Without a scene or a camera the engine is still created and listed, but gets no target
        // here.
        if (koScene* scene = SceneInstance())
            if (scene->GetCamera())
                engine->SetFirstTarget(scene->GetCamera());
        engine->SetEnabled(false);
        if (_terrainEngine)
            _terrainEngine->AddChild(engine);
        auto* entry = new koAnimEntry;
        entry->path = anim;
        entry->engine = engine;
        entry->name = name;
        _animContainer.PushBack(entry);
    }
    return true;
}

void koTerrain::SetupCulture()
{
    // A malformed content file ends the culture set-up.
    if (!LoadTerrainContent())
        return;
    // The structure grid comes before the roads because CreateTrafficControl places its props in
    // that grid; made later, the props would find no grid to go into.
    CreateStructureGrid(_params.GetValueFloat("Structure_Distance"));
    if (_params.GetValueBool("Roads"))
        CreateRoads();
    // Labels of feature layers turn to face the camera.
    _billboardEngine = new koSimpleBillboardEngine(static_cast<float>(M_PI / 2.0));
    _billboardEngine->SetName("Billboard Engine");
    if (_terrainEngine)
        _terrainEngine->AddChild(_billboardEngine);
    CreateVegetation();
    CreateStructureLayers();
    CreateHUD();
}

// The order follows who points at whom: built structures go back before their layers are deleted,
// and the road props and layers go before the grids. ReleaseGrids calls ReleaseAll once more
// before it deletes the paging engine, so that call must tolerate having nothing left to release.
void koTerrain::ReleaseCulture()
{
    // What the paging engine built goes back while its layers still exist.
    if (_pagingEngine)
        _pagingEngine->ReleaseAll();
    ReleaseRoadsAndPlants();
    DeleteLayers();
    ReleaseGrids();
    ReleaseOceanAndHUD();
    // The path engines leave the terrain engine before it goes.
    _animContainer.Empty();
    // The engine is taken out of its parent before it is deleted, otherwise the terrain engine
    // would keep a dangling child. Setting the pointer to null lets a repeated call pass over it.
    if (_billboardEngine)
    {
        if (_terrainEngine)
            _terrainEngine->RemoveChild(_billboardEngine);
        delete _billboardEngine;
        _billboardEngine = nullptr;
    }
    if (_scaledFeatures)
    {
        if (_rootGroup)
            _rootGroup->RemoveChild(_scaledFeatures);
        _scaledFeatures->DropNative();
        _scaledFeatures = nullptr;
    }
}

// Deletes the abstract, image and structure layers, last one first; a layer of another kind is
// only dropped from the list, not deleted. _structureLayer is cleared as well, so that it cannot
// outlast the layer it may point to.
void koTerrain::DeleteLayers()
{
    for (int i = _layers.GetSize() - 1; i >= 0; --i)
    {
        koLayer* layer = _layers[i];
        if (dynamic_cast<koAbstractLayer*>(layer) || dynamic_cast<koImageLayer*>(layer) ||
            dynamic_cast<koStructureLayer*>(layer))
            delete layer;
    }
    _layers.Empty();
    _structureLayer = nullptr;
}

// Works in two passes: the first loads the sets and appends their layers, the second builds the
// styled features once the whole list is in place. The index k counts entries of all types, so the
// layer numbers in the log match positions in the parameters, not in _layers.
void koTerrain::CreateAbstractLayers()
{
    for (size_t k = 0; k < _params._layers.size(); ++k)
    {
        const koTagArray& tags = _params._layers[k];
        koString path;
        if (!LocateLayerFile(tags, static_cast<int>(k), "Abstract", "PointData/", "Couldn't find features file '%s'\n",
                             path))
            continue;
        koFeatureLoader loader;
        koFeatureSet* set = loader.LoadByExtension(path.c_str());
        if (!set)
        {
            GlobalLog.Logf("Couldn't read features from file '%s'\n", path.c_str());
            continue;
        }
        GlobalLog.Logf("Successfully read features from file '%s'\n", path.c_str());
        FitFeaturesToTerrain(*set, path.c_str());
        GlobalLog.Logf("  Setting featureset properties.\n");
        // The layer's tags become properties of its feature set, and they must be there before
        // CreateStyledFeatures runs in the second pass.
        for (int i = 0; i < tags.NumTags(); ++i)
            set->GetProperties().SetValueString(tags.TagAt(i)->name.c_str(), tags.TagAt(i)->value.c_str(), true);
        GlobalLog.Logf("  Constructing and appending layer.\n");
        auto* layer = new koAbstractLayer(this);
        layer->SetFeatureSet(set);
        _layers.PushBack(layer);
    }
    for (int i = 0; i < _layers.GetSize(); ++i)
        if (auto* layer = dynamic_cast<koAbstractLayer*>(_layers[i]))
            layer->CreateStyledFeatures();
}

// Brings the set into the terrain's coordinate system where both systems are known and differ.
// Failure here is never fatal: the features keep their coordinates, the log says why, and the
// caller still makes a layer of them.
void koTerrain::FitFeaturesToTerrain(koFeatureSet& set, const char* path)
{
    const koProjection& from = set.GetProjection();
    const bool setKnown = from.GetRoot() != nullptr;
    const bool terrainKnown = _projection.GetRoot() != nullptr;
    if (!setKnown || !terrainKnown)
    {
        const char* whose = !setKnown && !terrainKnown ? "the features' and the terrain's coordinate systems are"
                            : !setKnown                ? "the features' coordinate system is"
                                                       : "the terrain's coordinate system is";
        GlobalLog.Logf("  Features of '%s': %s not known, so they are drawn untransformed.\n", path, whose);
    }
    else if (!from.IsSame(&_projection) || from.IsDymaxion() != _projection.IsDymaxion())
    {
        std::unique_ptr<OGRCoordinateTransformation> transform = CreateTransform(&from, &_projection, false);
        if (!transform)
            GlobalLog.Logf("  Features of '%s' are in another coordinate system than the terrain, and cannot be "
                           "transformed into it; they are drawn untransformed.\n",
                           path);
        else
        {
            GlobalLog.Logf("  Features of '%s' are in another coordinate system than the terrain: transforming "
                           "them into the terrain's.\n",
                           path);
            if (!set.TransformGeometry(transform.get(), _progress))
                GlobalLog.Logf("  Some features of '%s' could not be transformed.\n", path);
            // The set takes the terrain's projection even if some features failed, because its
            // other coordinates are now in that system.
            set.SetProjection(_projection);
        }
    }
    // This runs for untransformed sets too, so mismatched coordinate systems often show up here.
    // Rectangles that merely touch at an edge do not count as outside, and the result is only
    // logged.
    DRect2 features;
    if (_heightField && set.GetBoundingRect(features))
    {
        const DRect2& terrain = _heightField->GetEarthExtents();
        if (features.right < terrain.left || features.left > terrain.right || features.top < terrain.bottom ||
            features.bottom > terrain.top)
            GlobalLog.Logf("  Features of '%s' lie wholly outside the terrain.\n", path);
    }
}

void koTerrain::CreateImageLayers()
{
    if (!_heightField)
        return;
    for (size_t k = 0; k < _params._layers.size(); ++k)
    {
        koString path;
        if (!LocateLayerFile(_params._layers[k], static_cast<int>(k), "Image", "GeoSpecific/",
                             "Couldn't find image layer file '%s'\n", path))
            continue;
        auto* layer = new koImageLayer;
        if (!layer->_image->Read(path.c_str(), true, _progress))
        {
            GlobalLog.Logf("Couldn't read image from file '%s'\n", path.c_str());
            delete layer;
            continue;
        }
        GlobalLog.Logf("Read image from file '%s'\n", path.c_str());
        // An image must cover an area: a width and a height.
        const DRect2& extents = layer->_image->GetExtents();
        if (extents.left == extents.right || extents.top == extents.bottom)
        {
            GlobalLog.Logf("Couldn't get extents from image, so we can't use it as an image overlay.\n");
            delete layer;
            continue;
        }
        _layers.PushBack(layer);
        // The layer is already in the list at this point and stays there with a null overlay if no
        // surface or texture unit is available.
        layer->_overlay = AddImageOverlay(layer->_image, extents, GL_DECAL);
    }
}

// Returns null without an image, a height field, a surface or a free texture unit. Zero-sized
// extents are refused because the scales and offsets divide by the width and height.
ProjectedTexture* koTerrain::AddImageOverlay(koImage* image, const DRect2& extents, int mode)
{
    if (!image || !_heightField || extents.Width() == 0.0 || extents.Height() == 0.0)
        return nullptr;
    koNode* target = nullptr;
    if (_dynSurface)
        target = _dynSurface;
    else if (_tiledSurface)
        target = _tiledSurface;
    else if (_tinSurface)
        target = _tinSurface->GetGeometry();
    if (!target)
        return nullptr;
    // The unit is reserved only after a surface is found, so a call that has nothing to draw on
    // does not use one up.
    const int unit = _textureUnits.ReserveUnit();
    if (unit < 0)
        return nullptr;
    const DRect2& terrain = _heightField->GetEarthExtents();
    double scaleX, scaleZ;
    if (_dynSurface)
    {
        // The dynamic surface draws in grid units.
        int columns = 0, rows = 0;
        _dynSurface->GetGridSize(columns, rows);
        // Posts number one more than the steps between them. With a terrain 1000 wide, an image
        // 500 wide and 101 columns, scaleX is 2 / 100 = 0.02, so 50 grid steps span the image
        // once.
        scaleX = (terrain.Width() / extents.Width()) / (columns - 1);
        scaleZ = (terrain.Height() / extents.Height()) / (rows - 1);
    }
    else if (_tiledSurface)
    {
        // The tiled surface draws in world units, which are not its earth units for a
        // geographic tileset: the image's extents measured in world units.
        float x0, z0, x1, z1;
        const LocalCoordConverter& c = _tiledSurface->GetConverter();
        c.EarthXYToGround(extents.left, extents.bottom, x0, z0);
        c.EarthXYToGround(extents.right, extents.top, x1, z1);
        scaleX = 1.0 / (x1 - x0);
        scaleZ = 1.0 / (z1 - z0);
    }
    else
    {
        scaleX = 1.0 / extents.Width();
        scaleZ = -1.0 / extents.Height();
    }
    // Offsets are measured in image sizes, not earth units: an image 500 wide that starts 250
    // inside the terrain's left edge gives 0.5.
    const double offsetX = (extents.left - terrain.left) / extents.Width();
    const double offsetZ = (extents.bottom - terrain.bottom) / extents.Height();
    return target->AddProjectedTexture(unit, image, mode, static_cast<float>(scaleX), static_cast<float>(scaleZ),
                                       static_cast<float>(offsetX), static_cast<float>(offsetZ));
}

// Gives the distance in world units between draped vertices, or 0 without a surface, which callers
// must treat as "use the minimum steps". Grid steps of 30 by 20 give 10, half the smaller one; a
// TIN of 3000 by 4000 gives 5, a thousandth of its 5000 diagonal. Only the tiled surface looks at
// firstPoint, as its spacing depends on the place.
float koTerrain::DrapeSpacing(const DPoint2& firstPoint) const
{
    if (_dynSurface)
    {
        const FPoint2 step = _dynSurface->GetWorldStep();
        return 0.5f * std::min(std::fabs(step.x), std::fabs(step.y));
    }
    if (_tinSurface)
    {
        const DRect2& e = _tinSurface->GetEarthExtents();
        const LocalCoordConverter& c = _tinSurface->GetConverter();
        float x0, z0, x1, z1;
        c.EarthXYToGround(e.left, e.bottom, x0, z0);
        c.EarthXYToGround(e.right, e.top, x1, z1);
        return 0.001f * std::sqrt((x1 - x0) * (x1 - x0) + (z1 - z0) * (z1 - z0));
    }
    if (_tiledSurface)
    {
        const FPoint2 spacing = _tiledSurface->SpacingAtEarthPoint(firstPoint);
        return std::min(std::fabs(spacing.x), std::fabs(spacing.y));
    }
    return 0.0f;
}

// Emits one primitive and returns its length in world units, measured in 3D between grounded
// vertices, so slopes add to it. Spline mode takes precedence over resample. With neither, the
// line's own points are used and the result is 0, because that branch does not measure.
float koTerrain::DrapeLineOnSurface(koMeshFactory* factory, const DLine2& line, float offset, bool resample,
                                    bool spline, bool trueElevation)
{
    if (!factory || !_heightField)
        return 0.0f;
    const LocalCoordConverter& conv = _heightField->GetConverter();
    const int count = line.GetSize();
    float length = 0.0f;
    bool first = true;
    FPoint3 previous;
    // Grounds the world point (a point off the surface stays at the offset) and adds it.
    auto add = [&](float x, float z, bool measure) {
        FPoint3 p(x, 0.0f, z);
        float altitude = 0.0f;
        if (!_heightField->HeightAtWorldPoint(p, altitude, trueElevation, 0, nullptr))
            altitude = 0.0f;
        p.y = altitude + offset;
        factory->AddVertex(p);
        if (measure && !first)
            length += Distance3(previous, p);
        previous = p;
        first = false;
    };

    factory->BeginPrimitive();
    // A spline needs two points.
    spline = spline && count >= 2;
    const float spacing = (resample && count > 0) ? DrapeSpacing(line[0]) : 0.0f;
    if (spline)
    {
        CubicSpline curve;
        curve.AppendPoint(DPoint3(line[0].x, line[0].y, 0.0));
        curve.AppendPoint(DPoint3(line[1].x, line[1].y, 0.0));
        int appended = 2;
        DPoint2 last = line[1];
        for (int i = 2; i < count; ++i)
        {
            // Consecutive repeats are left out so that the curve gets no zero-length segment from
            // them; appended counts the points really given to it.
            if (line[i].x == last.x && line[i].y == last.y)
                continue;
            curve.AppendPoint(DPoint3(line[i].x, line[i].y, 0.0));
            last = line[i];
            ++appended;
        }
        if (curve.ComputeCoefficients())
        {
            float lx = 0.0f, lz = 0.0f;
            // The straight path length, converted as an offset along x, estimates the curve's
            // world length. It only sets the number of steps: 1000 units at a spacing of 30 give
            // 33.
            conv.EarthOffsetToGround(DPoint2(line.PathLength(), 0.0), lx, lz);
            const int m = appended - 1;
            int steps = spacing > 0.0f ? static_cast<int>(std::fabs(lx) / spacing) : 3;
            steps = std::max(steps, 3);
            // Integer steps: the last vertex lies exactly on the last point.
            for (int k = 0; k <= steps; ++k)
            {
                // The parameter advances by 1 from one curve point to the next, so m is its end
                // value. With 4 points and 6 steps, t runs 0, 0.5, 1 and so on up to 3.
                const double t = static_cast<double>(m) * k / steps;
                DPoint3 p;
                if (!curve.Evaluate(t, &p))
                    continue;
                float x, z;
                conv.EarthXYToGround(p.x, p.y, x, z);
                add(x, z, true);
            }
        }
    }
    else if (resample)
    {
        float x0 = 0.0f, z0 = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            float x1, z1;
            conv.EarthXYToGround(line[i].x, line[i].y, x1, z1);
            if (i >= 1)
            {
                const float d = std::sqrt((x1 - x0) * (x1 - x0) + (z1 - z0) * (z1 - z0));
                // Rounding down makes the pieces at least as long as the spacing once a segment
                // reaches it: 25 units at a spacing of 10 give 2 pieces of 12.5. A shorter
                // segment, or a spacing of 0, gives one piece.
                int n = spacing > 0.0f ? static_cast<int>(d / spacing) : 1;
                n = std::max(n, 1);
                // Only the first segment emits its start; later ones begin at j = 1, since their
                // start was the previous segment's last vertex and would otherwise appear twice.
                for (int j = (i == 1 ? 0 : 1); j <= n; ++j)
                {
                    const float f = static_cast<float>(j) / static_cast<float>(n);
                    add(x0 + f * (x1 - x0), z0 + f * (z1 - z0), true);
                }
            }
            x0 = x1;
            z0 = z1;
        }
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            float x, z;
            conv.EarthToGround(line[i], x, z);
            add(x, z, false);
        }
    }
    factory->EndPrimitive();
    return length;
}
