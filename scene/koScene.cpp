// SPDX-License-Identifier: MIT
#include "scene/koScene.h"

#include "scene/ModelCache.h"
#include "scene/OsgMsgTrap.h"
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "scene/koTransform.h"
#include "scene/koWindow.h"

#include "geodata/DebugLog.h"

#include <osg/DisplaySettings>
#include <osg/FrameStamp>
#include <osg/GL>
#include <osg/ContextData>
#include <osg/Polytope>
#include <osg/State>
#include <osgDB/Registry>

#include <cmath>
#include <iostream>

namespace
{
// OpenSceneGraph writes its messages through its notify handler, not through the C++ streams.
class NotifyToLog : public osg::NotifyHandler
{
public:
    void notify(osg::NotifySeverity, const char* message) override { GlobalLog.Print(message); }
};

// Frame numbers and reference times run over the whole process, from its first draw.
unsigned int g_frameNumber = 0;
bool g_firstDrawDone = false;
osg::Timer_t g_firstDrawTick = 0;
} // namespace

// Built in this order at load and destroyed in the reverse order at exit.
OsgMsgTrap GlobalMsgTrap;
koScene GlobalScene;

koScene* SceneInstance()
{
    return &GlobalScene;
}

double SecondsSinceInit()
{
    return GlobalScene.SecondsSinceInit();
}

double LastFrameSeconds()
{
    return GlobalScene.LastFrameSeconds();
}

int MaxTextureSize()
{
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

koScene::koScene() = default;

koScene::~koScene()
{
    _shadow = nullptr;
    _sceneData = nullptr;
    _sceneView = nullptr;
}

bool koScene::Setup(bool stereo, int stereoMode)
{
    ++_setupCount;

    // A trap already in place is not remembered as the stream it replaced.
    if (std::cout.rdbuf() != &GlobalMsgTrap)
        _previousCout = std::cout.rdbuf(&GlobalMsgTrap);
    if (std::cerr.rdbuf() != &GlobalMsgTrap)
        _previousCerr = std::cerr.rdbuf(&GlobalMsgTrap);
    if (!_previousNotify)
    {
        _previousNotify = osg::getNotifyHandler();
        osg::setNotifyHandler(new NotifyToLog);
    }

    // A further set-up (a second window sharing the scene) keeps the camera and window that
    // the first one's users hold; it only gets a scene view of its own context.
    if (!_defaultCamera)
    {
        _defaultCamera = new koCamera;
        _camera = _defaultCamera;
    }
    if (!_defaultWindow)
    {
        _defaultWindow = new koWindow;
        AddWindow(_defaultWindow);
    }

    osg::ref_ptr<osg::DisplaySettings> settings = new osg::DisplaySettings;
    if (stereo && (stereoMode == 0 || stereoMode == 1))
    {
        settings->setStereo(true);
        settings->setStereoMode(stereoMode == 0 ? osg::DisplaySettings::ANAGLYPHIC
                                                : osg::DisplaySettings::QUAD_BUFFER);
    }
    settings->readEnvironmentalVariables();

    _sceneView = new osgUtil::SceneView(settings.get());
    _sceneView->setDefaults();
    _sceneView->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    _sceneView->setLightingMode(osgUtil::SceneView::NO_SCENEVIEW_LIGHT);
    _sceneView->setCullingMode(_sceneView->getCullingMode() & ~osg::CullSettings::SMALL_FEATURE_CULLING);
    _sceneView->getGlobalStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    // The scene view draws into a context it did not make: its state gets a context id of its
    // own, never handed out again, so that no OpenGL object names of an earlier context are
    // taken for this one's.
    _sceneView->getState()->setContextID(osg::ContextData::createNewContextID());
    _extensionsReady = false;
    if (_sceneData)
        _sceneView->setSceneData(_sceneData.get());

    if (!_initialised)
    {
        _initialised = true;
        _setupTick = _currentTick = _previousTick = _timer.tick();
        _lastFrameTime = 0.0;
    }
    return true;
}

void koScene::ReleaseDefaults()
{
    if (_sceneView)
    {
        _sceneView->releaseAllGLObjects();
        _sceneView->flushAllDeletedGLObjects();
        _sceneView = nullptr;
    }
    if (_defaultCamera)
    {
        if (_camera == _defaultCamera)
            _camera = nullptr;
        _defaultCamera->DropNative();
        _defaultCamera = nullptr;
    }
    if (_defaultWindow)
    {
        // Out of the list first: nothing may draw into or resize a deleted window.
        RemoveWindow(_defaultWindow);
        delete _defaultWindow;
        _defaultWindow = nullptr;
    }
    _initialised = false;
}

void koScene::Shutdown()
{
    GlobalLog.Print("koScene::Shutdown\n");
    // While another set-up still uses the scene nothing is released.
    if (_setupCount > 1)
    {
        --_setupCount;
        return;
    }
    _setupCount = 0;
    _shadow = nullptr;
    // The cached models go first, while the scene view can still delete their OpenGL objects in
    // the context they were made in.
    ClearModelCache();
    ReleaseDefaults();
    ClearImageCache();
    osgDB::Registry::instance()->clearObjectCache();
    if (_previousCout && std::cout.rdbuf() == &GlobalMsgTrap)
        std::cout.rdbuf(_previousCout);
    if (_previousCerr && std::cerr.rdbuf() == &GlobalMsgTrap)
        std::cerr.rdbuf(_previousCerr);
    _previousCout = _previousCerr = nullptr;
    if (_previousNotify)
    {
        osg::setNotifyHandler(_previousNotify.get());
        _previousNotify = nullptr;
    }
}

void koScene::UpdateFrame()
{
    AdvanceTimer();
    if (_initialised)
        TickEngines(_engineRoot);
    // The engines may have changed the shadow casters (paged structures): one pass at most.
    if (_shadow && _shadow->IsRedrawRequested())
    {
        PrepareContext();
        _shadow->RedrawIfRequested();
    }
    DrawWindow(GetWindow(0));
}

void koScene::AdvanceTimer()
{
    _previousTick = _currentTick;
    _currentTick = _timer.tick();
    _lastFrameTime = _timer.delta_s(_previousTick, _currentTick);
}

void koScene::RestartFrameClock()
{
    _currentTick = _timer.tick();
}

double koScene::SecondsSinceInit() const
{
    return _timer.delta_s(_setupTick, _currentTick);
}

void koScene::DrawWindow(koWindow* window)
{
    if (!_initialised || !_sceneView || !window || !_camera || !_camera->GetOsgTransform())
        return;
    osgUtil::SceneView* view = _sceneView.get();

    view->setClearColor(osg::Vec4(window->clearRed, window->clearGreen, window->clearBlue, 1.0f));
    const int width = window->width;
    const int height = window->height;
    if (width == 0 || height == 0)
        GlobalLog.Logf("Warning: winsize %d %d\n", width, height);
    view->setViewport(0, 0, width, height);

    const float aspect = (width != 0 && height != 0) ? float(width) / float(height) : 1.0f;
    const double nearPlane = _camera->GetNearPlane();
    const double farPlane = _camera->GetFarPlane();
    if (_camera->IsOrthographic())
    {
        const float halfWidth = _camera->GetOrthoWidth() * 0.5f;
        const float halfHeight = halfWidth / aspect;
        view->setProjectionMatrixAsOrtho(-halfWidth, halfWidth, -halfHeight, halfHeight, nearPlane,
                                         farPlane);
    }
    else
    {
        const double fovy =
            std::atan2(std::tan(_camera->GetFieldOfView() * 0.5) / aspect, 1.0) * 114.59156;
        view->setProjectionMatrixAsPerspective(fovy, aspect, nearPlane, farPlane);
    }

    osg::Matrixf viewMatrix;
    viewMatrix.invert(osg::Matrixf(_camera->GetOsgTransform()->getMatrix()));
    view->setViewMatrix(osg::Matrix(viewMatrix));

    ComputeCullPlanes();

    osg::Timer* clock = osg::Timer::instance();
    if (!g_firstDrawDone)
    {
        g_firstDrawTick = clock->tick();
        g_firstDrawDone = true;
    }
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setFrameNumber(g_frameNumber++);
    const double referenceTime = clock->delta_s(g_firstDrawTick, clock->tick());
    stamp->setReferenceTime(referenceTime);
    stamp->setSimulationTime(referenceTime);
    view->setFrameStamp(stamp.get());

    PrepareContext();
    view->update();
    view->cull();
    view->draw();
}

void koScene::ComputeCullPlanes()
{
    if (!_sceneView)
        return;
    const osg::Matrixf m(_sceneView->getViewMatrix() * _sceneView->getProjectionMatrix());
    osg::Polytope frustum;
    frustum.setToUnitFrustum(true, true);
    frustum.transformProvidingInverse(osg::Matrix(m));
    const osg::Polytope::PlaneList& planes = frustum.getPlaneList();
    for (int i = 0; i < 6 && i < static_cast<int>(planes.size()); ++i)
    {
        for (int j = 0; j < 4; ++j)
            _cullPlanes[i][j] = float(-planes[i][j]);
    }
}

void koScene::ResizeWindow(int width, int height, koWindow* window)
{
    if (!_initialised)
        return;
    koSceneBase::ResizeWindow(width, height, window);
}

void koScene::SetRootGroup(koGroup* root)
{
    // The shadows belong to the scene data they were attached to.
    _shadow = nullptr;
    _sceneData = root ? root->GetOsgGroup() : nullptr;
    if (_sceneView)
        _sceneView->setSceneData(_sceneData.get());
    _rootGroup = root;
}

void koScene::PrepareContext()
{
    // The context is current now: the state's extension procedures can be looked up.
    if (_sceneView && !_extensionsReady)
    {
        _sceneView->getState()->initializeExtensionProcs();
        _extensionsReady = true;
    }
}

namespace
{
FPoint3 TowardsLight(koTransform* light)
{
    const FPoint3 forward = light->GetForward();
    return FPoint3(-forward.x, -forward.y, -forward.z);
}
} // namespace

bool koScene::AttachShadows(koTransform* light, koNode* caster, koNode* receiver, int resolution, float darkness,
                            int textureUnit, const FSphere& sphere)
{
    _shadow = nullptr;
    if (!_initialised || !_sceneView || !light || !caster || !receiver || !caster->GetOsgNode() ||
        !receiver->GetOsgNode())
    {
        GlobalLog.Logf(" Structure shadows need the scene, a light, a caster and a receiver.\n");
        return false;
    }
    PrepareContext();
    // Before the first frame the scene view has no viewport of the window yet: the copy mode's
    // texture must fit the window.
    if (koWindow* window = GetWindow(0))
    {
        if (window->width > 0 && window->height > 0)
            _sceneView->setViewport(0, 0, window->width, window->height);
    }
    if (!_sceneView->getFrameStamp())
        _sceneView->setFrameStamp(new osg::FrameStamp);
    osg::ref_ptr<CStructureShadowsOSG> shadow = new CStructureShadowsOSG;
    if (!shadow->Init(_sceneView.get(), caster->GetOsgNode(), receiver->GetOsgNode(), resolution, darkness,
                      textureUnit, sphere))
    {
        GlobalLog.Logf(" Structure shadows could not be set up.\n");
        return false;
    }
    _shadow = shadow;
    const FPoint3 l = TowardsLight(light);
    _shadow->SetLightDirection(l.x, l.y, l.z);
    _shadow->UpdateShadowCamera();
    return true;
}

void koScene::AimShadowLight(koTransform* light)
{
    if (!_shadow || !light)
        return;
    PrepareContext();
    const FPoint3 l = TowardsLight(light);
    _shadow->SetLightDirection(l.x, l.y, l.z);
}
