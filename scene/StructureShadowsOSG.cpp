// SPDX-License-Identifier: MIT
#include "scene/StructureShadowsOSG.h"

#include "geodata/DebugLog.h"
#include "scene/koNode.h"
#include "scene/koShadowCasterGrid.h"

#include <osg/CullFace>
#include <osg/FrameBufferObject>
#include <osg/GLExtensions>
#include <osg/State>

#include <algorithm>
#include <cmath>

namespace
{
// Keeps a shadow texture seen from the sun and projects it onto a receiver node. Init only builds
// the texture, the camera, the flat caster material and the texture-coordinate generator. Passes
// come from UpdateShadowCamera, which SetLightDirection calls after a large enough turn and
// RedrawIfRequested calls for a pending request. Each pass derives the camera and the projection
// planes from the same matrices, so the drawn texture and its place on the ground agree. The
// destructor undoes what Init added to the scene and the receiver.
constexpr float kRedrawAngle = 0.08726647f; // 5 degrees
constexpr osg::StateAttribute::GLModeValue kOnOverride = osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE;
const GLenum kTexGenModes[] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
} // namespace

CStructureShadowsOSG::CStructureShadowsOSG() = default;

CStructureShadowsOSG::~CStructureShadowsOSG()
{
    if (_camera.valid())
        _camera->removeChildren(0, _camera->getNumChildren());
    if (_sceneRoot.valid() && _texGen.valid())
        _sceneRoot->removeChild(_texGen.get());
    // The receiver draws unshadowed again.
    if (_receiver.valid() && _textureUnit >= 0)
    {
        if (osg::StateSet* state = _receiver->getStateSet())
        {
            state->removeTextureAttribute(static_cast<unsigned>(_textureUnit), osg::StateAttribute::TEXTURE);
            for (GLenum mode : kTexGenModes)
                state->removeTextureMode(static_cast<unsigned>(_textureUnit), mode);
        }
    }
}

bool CStructureShadowsOSG::Init(osgUtil::SceneView* sceneView, osg::Node* caster, osg::Node* receiver,
                                int textureSize, float darkness, int textureUnit, const FSphere& sphere)
{
    if (!sceneView || !caster || !receiver || textureUnit < 0)
        return false;
    GLint maxTexture = 0, maxRenderbuffer = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &maxRenderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    // A limit this context does not know leaves its error behind: cleared here, not met later.
    for (int i = 0; i < 4 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
    // The texture is square, so the smaller viewport side is the one that limits it.
    const int size = ClampTextureSize(textureSize, maxTexture, maxRenderbuffer, std::min(maxViewport[0], maxViewport[1]));
    if (textureSize < 1)
    {
        GlobalLog.Logf(" Shadow resolution %d is not a texture size: the shadow texture is %d x %d.\n", textureSize,
                       size, size);
        textureSize = size;
    }
    else if (size != textureSize)
    {
        GlobalLog.Logf(" Shadow resolution %d is more than the shadows can use (OpenGL limits: texture %d, render "
                       "buffer %d, viewport %d; at most %d): the shadow texture is %d x %d.\n",
                       textureSize, maxTexture, maxRenderbuffer, std::min(maxViewport[0], maxViewport[1]),
                       kMaxTextureSize, size, size);
        textureSize = size;
    }
    _darkness = darkness;
    _sceneView = sceneView;
    // The requested size is kept apart from the current one: copy mode may shrink the texture to
    // fit a small viewport, and a later pass can grow it back up to this value.
    _requestedSize = _textureSize = textureSize;
    _textureUnit = textureUnit;
    _sphere = sphere;
    _caster = caster;

    _texture = new osg::Texture2D;
    _texture->setTextureSize(textureSize, textureSize);
    _texture->setInternalFormat(GL_RGB);
    _texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    _texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    // Ground outside the square reads the white border, the same value as the cleared background,
    // so it stays unshadowed instead of repeating or smearing the edge texels.
    _texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_BORDER);
    _texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_BORDER);
    _texture->setBorderColor(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));

    _camera = new osg::Camera;
    _camera->setClearColor(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    _camera->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    _camera->setViewport(0, 0, textureSize, textureSize);
    _camera->setRenderOrder(osg::Camera::PRE_RENDER);
    _camera->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT, osg::Camera::FRAME_BUFFER);
    // The planes set in UpdateShadowCamera also go into the texture projection. Were
    // OpenSceneGraph to compute its own near and far during the cull, the two would no longer
    // match.
    _camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    // The view from the sun must stand alone: a relative frame would combine it with the matrices
    // of the view camera it hangs under during a pass.
    _camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    _camera->attach(osg::Camera::COLOR_BUFFER, _texture.get());
    _camera->addChild(caster);

    osg::StateSet* cameraState = _camera->getOrCreateStateSet();
    cameraState->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    // Only faces turned away from the sun are drawn; the outline of a closed solid is the same
    // either way.
    cameraState->setAttributeAndModes(new osg::CullFace(osg::CullFace::FRONT), kOnOverride);
    cameraState->setMode(GL_CULL_FACE, kOnOverride);
    _casterMaterial = new osg::Material;
    // The texel value left where a caster is drawn: darkness 0.8 gives a grey of 0.2. It is set as
    // emission, with the other colours black, so that the scene's lights cannot change it.
    const float grey = 1.0f - darkness;
    _casterMaterial->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    _casterMaterial->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    _casterMaterial->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    _casterMaterial->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(grey, grey, grey, 1.0f));
    _casterMaterial->setShininess(osg::Material::FRONT_AND_BACK, 0.0f);
    cameraState->setAttribute(_casterMaterial.get(), kOnOverride);

    _receiver = receiver;
    _texGen = new osg::TexGenNode;
    _texGen->setTextureUnit(static_cast<unsigned>(textureUnit));
    _texGen->getTexGen()->setMode(osg::TexGen::EYE_LINEAR);
    // Eye-linear planes are placed by the model-view matrix in force at the generator node. Under
    // the scene root, they can be given in the coordinates of the scene. Scene data that is not a
    // group gets no generator.
    _sceneRoot = sceneView->getSceneData() ? sceneView->getSceneData()->asGroup() : nullptr;
    if (_sceneRoot.valid())
        _sceneRoot->addChild(_texGen.get());
    osg::StateSet* receiverState = receiver->getOrCreateStateSet();
    // The override keeps state sets below the receiver from replacing the shadow texture on this
    // unit, unless they protect their own.
    receiverState->setTextureAttributeAndModes(static_cast<unsigned>(textureUnit), _texture.get(), kOnOverride);
    for (GLenum mode : kTexGenModes)
        receiverState->setTextureMode(static_cast<unsigned>(textureUnit), mode, kOnOverride);

    // Without frame-buffer objects the camera draws into the frame buffer and copies from it.
    // (The pixel-buffer render texture is a WGL extension: there is none under GLX.)
    const unsigned contextId = sceneView->getState() ? sceneView->getState()->getContextID() : 0;
    const osg::GLExtensions* extensions = osg::GLExtensions::Get(contextId, true);
    SetCopyMode(!extensions || !extensions->isFrameBufferObjectSupported);
    return true;
}

void CStructureShadowsOSG::SetCopyMode(bool copy)
{
    _copyMode = copy;
    if (_camera.valid())
        _camera->setRenderTargetImplementation(copy ? osg::Camera::FRAME_BUFFER : osg::Camera::FRAME_BUFFER_OBJECT,
                                               osg::Camera::FRAME_BUFFER);
}

// Limits that are not positive are skipped, since taking the minimum with 0 would leave no
// texture. A request of 8192 with limits 16384, 2048 and 0 is first cut to 4096, then to 2048.
int CStructureShadowsOSG::ClampTextureSize(int requested, int maxTexture, int maxRenderbuffer, int maxViewport)
{
    int size = std::min(requested < 1 ? kDefaultTextureSize : requested, kMaxTextureSize);
    for (int limit : {maxTexture, maxRenderbuffer, maxViewport})
        if (limit > 0)
            size = std::min(size, limit);
    return size;
}

// A request of 1024 in a 1280 x 720 viewport is cut to 720 and then down to 512. An empty viewport
// gives 0, which SetTextureSize ignores, so the previous size stays.
int CStructureShadowsOSG::CopyTextureSize(int requested, int viewportWidth, int viewportHeight)
{
    int size = std::min(requested, std::min(viewportWidth, viewportHeight));
    if (size < 1)
        return 0;
    int power = 1;
    while (power * 2 <= size)
        power *= 2;
    return power;
}

void CStructureShadowsOSG::SetTextureSize(int size)
{
    if (size == _textureSize || size < 1)
        return;
    _textureSize = size;
    _texture->setTextureSize(size, size);
    // A texture object already made keeps its old storage, so it is discarded and made anew at the
    // new size. The camera's viewport has to follow, or the drawing would not fill the texture
    // exactly.
    _texture->dirtyTextureObject();
    _camera->setViewport(0, 0, size, size);
}

void CStructureShadowsOSG::SetLightDirection(float x, float y, float z)
{
    FPoint3 direction(x, y, z);
    const float length = direction.Length();
    if (length > 0.0f)
        direction = FPoint3(x / length, y / length, z / length);
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives no
    // number and the comparison below would fail. The starting direction is zero, so the first
    // call gets cosine 0, a 90 degree turn, and draws.
    const float cosine = std::max(-1.0f, std::min(1.0f, direction.Dot(_lightDirection)));
    _lightDirection = direction;
    if (std::acos(cosine) > kRedrawAngle)
        UpdateShadowCamera();
}

void CStructureShadowsOSG::RedrawIfRequested()
{
    if (_redrawRequested)
        UpdateShadowCamera();
}

void CStructureShadowsOSG::UpdateShadowCamera()
{
    // Cleared before the checks, so a request counts as met even when no pass is drawn, as with a
    // negative radius.
    _redrawRequested = false;
    if (!_camera.valid() || !_sceneView.valid() || _sphere.radius < 0.0f)
        return;
    if (_copyMode)
    {
        const osg::Viewport* viewport = _sceneView->getViewport();
        const int width = viewport ? static_cast<int>(viewport->width()) : _requestedSize;
        const int height = viewport ? static_cast<int>(viewport->height()) : _requestedSize;
        SetTextureSize(CopyTextureSize(_requestedSize, width, height));
    }

    const osg::Vec3 centre(_sphere.center.x, _sphere.center.y, _sphere.center.z);
    const osg::Vec3 light(_lightDirection.x, _lightDirection.y, _lightDirection.z);
    const float radius = _sphere.radius;
    // The eye stands one unit outside the sphere. With radius 100, and a receiver bound of radius
    // 500 about the same centre, d1 and d2 are 101, the far plane is 601 and the near plane is
    // max(1, 0.601) = 1.
    const osg::Vec3 eye = centre + light * (radius + 1.0f);
    const osg::BoundingSphere& receiverBound = _receiver->getBound();
    const float d1 = (eye - centre).length();
    const float d2 = (eye - receiverBound.center()).length();
    const float farPlane = d2 + receiverBound.radius();
    // The lower bound keeps the near plane at no less than a thousandth of the far one.
    const float nearPlane = std::max(d1 - radius, farPlane * 0.001f);

    // An up vector along the light gives no view: a sun straight overhead looks with north up.
    osg::Vec3 up(0.0f, 0.1f, 0.0f);
    if ((light ^ osg::Vec3(0.0f, 1.0f, 0.0f)).length() < 1e-3f)
        up = osg::Vec3(0.0f, 0.0f, -1.0f);
    _camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    _camera->setProjectionMatrixAsOrtho(-radius, radius, -radius, radius, nearPlane, farPlane);
    _camera->setViewMatrixAsLookAt(eye, centre, up);
    // Matrices apply from left to right: view, projection, then a shift and a halving that turn
    // the range -1 to 1 into texture coordinates 0 to 1. The sphere's centre projects to 0 and so
    // reads the middle of the texture, 0.5.
    const osg::Matrixd planes = _camera->getViewMatrix() * _camera->getProjectionMatrix() *
                                osg::Matrixd::translate(1.0, 1.0, 1.0) * osg::Matrixd::scale(0.5, 0.5, 0.5);
    _texGen->getTexGen()->setPlanesFromMatrix(planes);

    // Every structure of a grid is drawn, and the pass pages nothing in.
    koShadowCasterGrid* grid = dynamic_cast<koShadowCasterGrid*>(koNode::FromNative(_caster.get()));
    float lodDistance = 0.0f;
    bool paging = false;
    if (grid)
    {
        // The grid is shared with the normal scene, so both settings are saved here and put back
        // after the draw.
        lodDistance = grid->GetLodDistance();
        paging = grid->GetPagingEnabled();
        grid->SetLodDistance(1.0e9f);
        grid->SetPagingEnabled(false);
    }
    // The sun below the horizon casts nothing: the texture stays white.
    const osg::Node::NodeMask casterMask = _caster->getNodeMask();
    if (_lightDirection.y < 0.0f)
        _caster->setNodeMask(0);

    osg::Camera* viewCamera = _sceneView->getCamera();
    osg::Node* sceneData = _sceneView->getSceneData();
    // The shadow camera hangs under the view camera for this one pass only; left there, it would
    // be drawn again with every frame. The scene data is masked out meanwhile, so the cull and
    // draw handle the shadow camera without the scene itself.
    viewCamera->addChild(_camera.get());
    const osg::Node::NodeMask sceneMask = sceneData ? sceneData->getNodeMask() : 0;
    if (sceneData)
        sceneData->setNodeMask(0);
    _sceneView->cull();
    _sceneView->draw();
    if (sceneData)
        sceneData->setNodeMask(sceneMask);
    viewCamera->removeChild(_camera.get());
    ++_passCount;

    if (grid)
    {
        grid->SetPagingEnabled(paging);
        grid->SetLodDistance(lodDistance);
    }
    // The mask belongs to the caster node itself, so leaving it at 0 would also hide the caster
    // wherever else it is drawn.
    _caster->setNodeMask(casterMask);
}
