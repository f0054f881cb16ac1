#pragma once
// SPDX-License-Identifier: MIT
// The one process-wide scene: the OpenSceneGraph scene view that draws the wrapped scene graph
// into the OpenGL context current on the calling thread, the frame timer, the six world-space
// cull planes that self-drawn geometry reads while drawing, and the routing of OpenSceneGraph's
// messages into the debug log. Everything runs on the user-interface thread.
#include "scene/StructureShadowsOSG.h"
#include "scene/koSceneBase.h"

#include <osg/Group>
#include <osg/Notify>
#include <osg/Timer>
#include <osg/ref_ptr>
#include <osgUtil/SceneView>

#include <streambuf>

class koNode;
class koTransform;

class koScene : public koSceneBase
{
public:
    koScene();
    ~koScene() override;

    // Call with an OpenGL context current. Puts the message trap under standard output and
    // standard error and OpenSceneGraph's messages into the log, makes the default camera (also
    // the current one) and the default window, the display settings (stereo mode 0 anaglyphic,
    // 1 quad-buffer, others none; then the OSG_* environment) and the scene view, and starts
    // the frame timer. Set-ups are counted: a further one before Shutdown (another window
    // sharing the scene) keeps the camera, the window and the timer and makes only a new scene
    // view for the context now current. Returns true.
    bool Setup(bool stereo = false, int stereoMode = 0);
    // Logs "koScene::Shutdown\n". The last Shutdown of the set-ups releases what Setup made:
    // the scene view's OpenGL objects (call it while the context is still current), the default
    // camera and window, the plug-in object cache, the trap; no frame is drawn after it until
    // the next Setup. An earlier one only counts down.
    void Shutdown();
    bool IsInitialised() const { return _initialised; }

    // One frame: the timer, the enabled engines, the first window with the current camera.
    void UpdateFrame();
    // Draws the window with the current camera; nothing before set-up.
    void DrawWindow(koWindow* window);
    // The per-frame timing step.
    void AdvanceTimer();
    // Starts the frame clock anew: the next frame's time counts from now, not from the last
    // frame (after work that belongs to no frame, such as loading a terrain).
    void RestartFrameClock();
    // The six cull planes from the scene view's current view and projection.
    void ComputeCullPlanes();

    // Nothing before set-up.
    void ResizeWindow(int width, int height, koWindow* window = nullptr) override;
    void SetRootGroup(koGroup* root) override;

    // Structure shadows: a new shadow object (replacing the one before) casting the caster's
    // shadow onto the receiver on the texture unit, its light the negated forward direction of
    // the light transform, drawn once now. A negative sphere radius draws no pass. Call with the
    // scene's OpenGL context current; false (logged) before set-up or when it cannot be made.
    bool AttachShadows(koTransform* light, koNode* caster, koNode* receiver, int resolution, float darkness,
                       int textureUnit, const FSphere& sphere);
    // The shadow light follows the light transform (redrawn past 5 degrees); nothing without
    // shadows.
    void AimShadowLight(koTransform* light);
    CStructureShadowsOSG* GetShadows() const { return _shadow.get(); }

    // Left, right, bottom, top, near, far; each (a, b, c, d) with a*x + b*y + c*z + d positive
    // outside the frustum and negative inside.
    const float (&GetCullPlanes() const)[6][4] { return _cullPlanes; }
    osgUtil::SceneView* GetSceneView() const { return _sceneView.get(); }

    // Seconds from set-up to the last AdvanceTimer.
    double SecondsSinceInit() const;
    // Seconds between the last two AdvanceTimer calls (the first after set-up counts from it).
    double LastFrameSeconds() const { return _lastFrameTime; }

private:
    void ReleaseDefaults();
    // The context's extension procedures, looked up once per scene view (context current).
    void PrepareContext();

    osg::ref_ptr<osgUtil::SceneView> _sceneView;
    float _cullPlanes[6][4] = {};
    osg::ref_ptr<osg::Group> _sceneData;
    osg::Timer _timer;
    osg::Timer_t _setupTick = 0;
    osg::Timer_t _previousTick = 0;
    osg::Timer_t _currentTick = 0;
    double _lastFrameTime = 0.0;
    bool _initialised = false;

    int _setupCount = 0;
    bool _extensionsReady = false;
    std::streambuf* _previousCout = nullptr;
    std::streambuf* _previousCerr = nullptr;
    osg::ref_ptr<osg::NotifyHandler> _previousNotify;
    osg::ref_ptr<CStructureShadowsOSG> _shadow;
};

// The one scene of the process.
koScene* SceneInstance();
// Seconds from the scene's set-up to the current frame.
double SecondsSinceInit();
// The last frame time in seconds.
double LastFrameSeconds();
// GL_MAX_TEXTURE_SIZE of the current OpenGL context; 0 when no context answers.
int MaxTextureSize();
