// SPDX-License-Identifier: MIT
#include "culture/koStructure3d.h"

#include "culture/CultureDataNames.h"
#include "culture/koContentManager3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/DebugLog.h"
#include "geodata/LocalCoordConverter.h"
#include "geodata/koHeightField.h"
#include "scene/ModelCache.h"
#include "scene/koGeom.h"
#include "scene/koMeshFactory.h"
#include "scene/koNativeNode.h"
#include "scene/koTransform.h"

#include <cmath>

// Puts a placed model into the scene, keeps it in position and takes it out again. BuildNode finds
// the model by file or item name, hangs it under the container transform and lets UpdateTransform
// work out scale, turn and position. The highlight sphere hangs beside the model in the same
// container, so it moves along with it. Releasing runs the other way: the model leaves first, then
// the container is taken from its parents and dropped.
void koStructure3d::DropContainer()
{
    if (!_container)
        return;
    // Each removal brings another parent to index 0; a refused one must end the loop, which would
    // otherwise ask for the same parent for ever.
    while (koGroup* parent = _container->ParentAt(0))
        if (!parent->RemoveChild(_container))
            break;
    _container->DropNative();
    _container = nullptr;
}

koStructInstance3d::~koStructInstance3d()
{
    ReleaseNode();
}

void koStructInstance3d::DropModel()
{
    if (!_model)
        return;
    if (_container)
        _container->RemoveChild(_model);
    if (!_modelIsItem)
        _model->DropNative();
    // Clearing both fields makes a second call harmless and keeps the next file model from being
    // taken for an item.
    _model = nullptr;
    _modelIsItem = false;
}

bool koStructInstance3d::BuildNode(koStructureTerrain* terrain)
{
    bool rebuild = false;
    if (_model)
    {
        DropModel();
        rebuild = true;
    }
    if (const char* file = GetValueString("filename", true))
    {
        // The name is tried as given first; "BuildingModels/" is put in front only when that finds
        // nothing and IsAllowedModelName accepts the name.
        koString path = LocateModelName(file);
        if (path.IsEmpty() && IsAllowedModelName(file))
            path = LocateModelName((koString("BuildingModels/") + file).c_str());
        if (path.IsEmpty())
        {
            GlobalLog.Logf("Couldn't find file '%s'\n", file);
            return false;
        }
        _model = LoadModelFile(path.c_str(), !rebuild, true);
        if (!_model)
        {
            GlobalLog.Logf("Couldn't load model from file '%s'\n", path.c_str());
            return false;
        }
    }
    // An item name wins over a file name when both are set.
    if (const char* item = GetValueString("itemname", true))
    {
        koContentManager3d* own = terrain ? terrain->GetTerrainContentManager() : nullptr;
        GlobalLog.Logf("Looking in terrain's content (%p, %d items)\n", static_cast<void*>(own),
                       own ? own->NumItems() : 0);
        koNode* node = own ? own->GetItemNode(item) : nullptr;
        if (!node && terrain)
            if (koContentManager3d* shared = terrain->GetSharedContentManager())
                node = shared->GetItemNode(item);
        if (!node)
            return false;
        DropModel(); // a file model loaded above is replaced, not leaked
        _model = node;
        _modelIsItem = true;
    }
    // The container outlives rebuilds, so the groups that hold it need no change when the model is
    // swapped.
    if (!_container)
    {
        _container = new koTransform;
        _container->SetNodeName("instance container");
    }
    if (_model)
        _container->AddChild(_model);
    // Has to come before UpdateTransform, which reads m_scale; without the tag the earlier scale
    // stays.
    float scale;
    if (GetValueFloat("scale", scale))
        m_scale = scale;
    if (terrain && FindTag("extend"))
        terrain->ApplyStructureExtension(this);
    UpdateTransform(terrain ? terrain->GetStructureHeightField() : nullptr);
    return true;
}

void koStructInstance3d::UpdateTransform(const koHeightField3d* heightField)
{
    if (!_container)
        return;
    // Starting from the identity keeps repeated calls from adding up. The translation is set last,
    // as a turn applied after it would swing the model round the world origin.
    _container->ResetMatrix();
    if (m_scale != 1.0f)
        _container->ScalePre(m_scale, m_scale, m_scale);
    if (m_rotation != 0.0f)
        _container->RotatePost(FPoint3(0, 1, 0), m_rotation);
    float x = 0, z = 0;
    const LocalCoordConverter& converter = heightField ? heightField->GetConverter() : WorldConverter;
    converter.EarthToGround(m_location, x, z);
    float y = m_elevationOffset;
    if (!m_absolute)
    {
        float ground = 0.0f;
        if (!heightField || !heightField->HeightAtWorldPoint(FPoint3(x, 0, z), ground, false, 2))
            ground = 0.0f;
        y = ground + m_elevationOffset;
    }
    _container->SetTranslation(FPoint3(x, y, z));
}

void koStructInstance3d::SetHighlight(bool on)
{
    if (on)
    {
        if (!_model || !_container)
            return;
        if (!_highlight)
        {
            FSphere sphere;
            _model->ComputeBoundSphere(sphere, false);
            _highlight = CreateBoundSphereGeom(sphere, 24);
            _container->AddChild(_highlight);
        }
        _highlight->SetShown(true);
    }
    else if (_highlight)
        _highlight->SetShown(false);
}

void koStructInstance3d::ReleaseNode()
{
    if (!_container)
        return;
    // DropModel needs the container to detach the model, so it must run before DropContainer
    // clears the pointer.
    DropModel();
    DropContainer();
    _highlight = nullptr; // went with the container
}

// Measures to the edge of the bounding sphere, not its centre: with radius 10, a point 30 from the
// centre gives 20 and one 4 away gives -6. The radius is converted to earth units first to match
// dx and dy. 1e9 stands for no hit, and is also returned when the radius is not below maxRadius.
double koStructInstance3d::PointDistance(const DPoint2& point, float maxRadius) const
{
    if (!_model)
        return 1e9;
    if (!_container)
        return koStructInstance::PointDistance(point, maxRadius);
    FSphere sphere;
    _model->ComputeBoundSphere(sphere, false);
    sphere.center += _container->GetTranslation();
    if (!(sphere.radius < maxRadius))
        return 1e9;
    DPoint2 centre, offset;
    WorldConverter.GroundToEarth(sphere.center.x, sphere.center.z, centre);
    WorldConverter.GroundOffsetToEarth(sphere.radius, 0.0f, offset);
    const double dx = point.x - centre.x, dy = point.y - centre.y;
    return std::sqrt(dx * dx + dy * dy) - offset.x;
}
