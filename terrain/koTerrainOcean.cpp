// SPDX-License-Identifier: MIT
// The water and the head-up overlay of creation step 5: the ocean plane and the horizon plane
// (11 x 11 tiles the size of the terrain, the terrain's own tile in the middle), and the
// screen sprite of "HUD_Overlay".
#include "terrain/koTerrain.h"

#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "scene/ScreenSprite.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koNativeNode.h"
#include "terrain/koMovGeom.h"

#include <osg/Camera>
#include <osg/Depth>
#include <osg/NodeCallback>
#include <osgUtil/CullVisitor>

namespace
{
constexpr int kTileReach = 5; // tiles on each side of the terrain's own
constexpr float kOceanTextureRepeat = 5.0f;
const RGBf kPlainOcean(0.05f, 0.2f, 0.55f); // the ocean without its texture
const RGBf kHorizonColor(1.0f, 0.8f, 0.6f);

// Before the overlay camera below it is culled: its projection maps the pixels of the view it is
// drawn in (x right, y up from the lower left corner).
class FitToViewport : public osg::NodeCallback
{
public:
    explicit FitToViewport(osg::Camera* camera) : _camera(camera) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        auto* cv = dynamic_cast<osgUtil::CullVisitor*>(nv);
        const osg::Viewport* viewport = cv ? cv->getViewport() : nullptr;
        if (viewport && viewport->width() > 0 && viewport->height() > 0)
            _camera->setProjectionMatrixAsOrtho2D(0.0, viewport->width(), 0.0, viewport->height());
        traverse(node, nv);
    }

private:
    osg::Camera* _camera; // the node's child
};

// The group "HUD" holding a camera that draws the overlay after the scene, over it, in the
// view's pixels: no lighting, no depth test, the view's depth cleared.
osg::ref_ptr<osg::Group> MakeHudGroup(osg::Node* overlay)
{
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->setName("HUD Camera");
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setViewMatrix(osg::Matrix::identity());
    camera->setProjectionMatrixAsOrtho2D(0.0, 1.0, 0.0, 1.0);
    camera->setRenderOrder(osg::Camera::POST_RENDER);
    camera->setClearMask(GL_DEPTH_BUFFER_BIT);
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setAllowEventFocus(false);
    osg::StateSet* state = camera->getOrCreateStateSet();
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    state->setMode(GL_FOG, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    camera->addChild(overlay);
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("HUD");
    group->setCullingActive(false);
    group->setCullCallback(new FitToViewport(camera.get()));
    group->addChild(camera.get());
    return group;
}

// Tile (i, j) of the terrain-sized tiling at height y, as one rectangle of a triangle strip.
koMesh* MakeTile(const FRect2& w, int i, int j, float y, bool texCoords)
{
    const float width = w.right - w.left, depth = w.top - w.bottom; // depth < 0: z points south
    const int type = koMeshBase::Normals | (texCoords ? koMeshBase::TexCoords : 0);
    auto* mesh = new koMesh(koMeshBase::TriangleStrip, type, 4);
    const FPoint2 low(w.left + i * width, w.top - (j + 1) * depth);
    const FPoint2 high(w.left + (i + 1) * width, w.top - j * depth);
    mesh->AddRectangleGrid(1, 1, 0, 2, 1, low, high, y, kOceanTextureRepeat);
    return mesh;
}

// A geometry of the tiles that the test accepts, each with the material, in a movable geometry
// under the root group.
template <class Accept>
koMovGeom* MakePlane(koGroup* root, koMaterialArray* materials, int material, const FRect2& w, float y,
                     bool texCoords, const char* name, Accept accept)
{
    auto* geom = new koGeom;
    geom->SetMaterials(materials);
    for (int i = -kTileReach; i <= kTileReach; ++i)
        for (int j = -kTileReach; j <= kTileReach; ++j)
        {
            if (!accept(i, j))
                continue;
            koMesh* tile = MakeTile(w, i, j, y, texCoords);
            geom->AddMesh(tile, material);
            tile->Release(); // the geometry holds it
        }
    auto* plane = new koMovGeom(geom);
    plane->SetNodeName(name);
    if (root)
        root->AddChild(plane);
    return plane;
}

void RemoveAndRelease(koGroup* root, koNode* node)
{
    if (!node)
        return;
    if (root)
        root->RemoveChild(node);
    node->DropNative();
}
} // namespace

void koTerrain::CreateOcean()
{
    const bool ocean = _params.GetValueBool("Ocean_Plane");
    const bool horizon = _params.GetValueBool("Horizon");
    if (!_heightField || (!ocean && !horizon))
        return;
    float minimum = 0.0f, maximum = 0.0f;
    _heightField->GetHeightRange(minimum, maximum);
    if (minimum == -32768.0f)
        minimum = 0.0f;
    CreateOceanAndHorizon(minimum, ocean, horizon, ocean, 0.5f);
    SetOceanPlaneLevel(_params.GetValueFloat("Ocean_Plane_Level"));
}

void koTerrain::CreateOceanAndHorizon(float level, bool ocean, bool outer, bool centre, float alpha)
{
    if (!_heightField || _oceanPlane || _horizonPlane)
        return;
    const FRect2& w = _heightField->GetWorldExtents();
    auto* materials = new koMaterialArray;
    const koString texture = LocateOnDataPaths(DataPathList(), "GeoTypical/ocean1_256.jpg");
    int oceanMaterial = materials->AddTextureMaterialFromFile(texture.c_str(), false, false, false, false, 0.3f,
                                                              1.0f, alpha, 0.1f, false, false, false);
    if (oceanMaterial < 0)
    {
        GlobalLog.Logf("Ocean texture 'GeoTypical/ocean1_256.jpg' not found: the ocean is plain.\n");
        oceanMaterial = materials->AddRGBMaterialFromDiffuse(kPlainOcean, false, false, false, alpha, 0.1f);
    }
    const int horizonMaterial = materials->AddRGBMaterialFromDiffuse(kHorizonColor, false, true, false, 1.0f, 0.0f);

    if (ocean)
        _oceanPlane = MakePlane(_rootGroup, materials, oceanMaterial, w, 0.0f, true, "Ocean plane", [&](int i, int j) {
            return (i == 0 && j == 0) ? centre : outer;
        });
    if (outer)
        _horizonPlane = MakePlane(_rootGroup, materials, horizonMaterial, w, level, false, "Horizon plane",
                                  [](int i, int j) { return i != 0 || j != 0; });
    materials->Release(); // the geometries hold it
}

void koTerrain::SetOceanPlaneLevel(float level)
{
    _params.SetValueFloat("Ocean_Plane_Level", level);
    if (_oceanPlane)
        _oceanPlane->SetTranslation(FPoint3(0.0f, level, 0.0f));
}

void koTerrain::CreateHUD()
{
    koString file;
    int x = 0, y = 0;
    if (_overlayGroup)
        return;
    if (!_params.GetHudOverlay(file, x, y))
    {
        // No key, or an empty one, asks for no overlay; a value that is not "file,x,y" is a mistake.
        const char* text = _params.GetValueString("HUD_Overlay", true);
        if (text && *text)
            GlobalLog.Logf("HUD overlay '%s' is not \"file,x,y\": no overlay.\n", text);
        return;
    }
    const koString path = LocateDataName("", file.c_str());
    auto sprite = std::make_unique<ScreenSprite>();
    if (path.IsEmpty() || !sprite->CreateFromFile(path.c_str(), true))
    {
        GlobalLog.Logf("HUD overlay '%s' not found or not read.\n", file.c_str());
        return;
    }
    _overlayGroup = new koGroup;
    _overlayGroup->SetNodeName("Overlay");
    const float left = static_cast<float>(x), bottom = static_cast<float>(y);
    sprite->SetPosition(left, bottom + sprite->GetHeight(), left + sprite->GetWidth(), bottom, 0.0f);
    _overlayGroup->AddChild(sprite->GetGeom());
    _hudSprite = std::move(sprite);
    if (_rootGroup)
    {
        _hudNode = new koNativeNode(MakeHudGroup(_overlayGroup->GetOsgNode()).get());
        _rootGroup->AddChild(_hudNode);
    }
}

void koTerrain::ReleaseOceanAndHUD()
{
    RemoveAndRelease(_rootGroup, _oceanPlane);
    _oceanPlane = nullptr;
    RemoveAndRelease(_rootGroup, _horizonPlane);
    _horizonPlane = nullptr;
    if (_hudNode)
    {
        // The overlay group first leaves the camera, so that it is its wrapper's alone.
        osg::Group* hud = _hudNode->GetOsgNode()->asGroup();
        if (hud && hud->getNumChildren() > 0 && hud->getChild(0)->asGroup())
            hud->getChild(0)->asGroup()->removeChildren(0, hud->getChild(0)->asGroup()->getNumChildren());
        RemoveAndRelease(_rootGroup, _hudNode);
        _hudNode = nullptr;
    }
    _hudSprite.reset(); // its geometry is the overlay group's
    RemoveAndRelease(nullptr, _overlayGroup);
    _overlayGroup = nullptr;
}
