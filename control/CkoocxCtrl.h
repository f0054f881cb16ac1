#pragma once
// SPDX-License-Identifier: MIT
// The control: its window with the OpenGL context, the 30 ms timer that invalidates the window,
// one frame of the process-wide scene per paint, the loading of a terrain by name, the camera's
// earth position after every frame, mouse and keyboard input, and the tear-down when the window
// goes. The host creates it through its class factory, sets properties, then asks it to create
// its window inside the host's window; from then on window messages drive everything.
#include "control/KOCapture.h"
#include "control/koControlInterface.h"
#include "control/koControlScene.h"
#include "control/koOleObjectFactory.h"
#include "control/CSrcProperty.h"

#include "platform/koDispatch.h"
#include "platform/koEventSink.h"

#include <memory>
#include <string>

class koGLContext;
class koPropExchange;

class CkoocxCtrl : public koIControl
{
public:
    class CkoocxCtrlFactory : public koOleObjectFactory
    {
    public:
        CkoocxCtrlFactory();
        bool UpdateRegistry(bool doRegister) override;

    protected:
        void* CreateObject(const char* iid) override;
    };

    CkoocxCtrl();
    ~CkoocxCtrl() override;

    // ---- koIControl
    unsigned AddRef() override;
    unsigned Release() override;
    koHRESULT CreateControlWindow(koHWND parent, const koRect& rect) override;
    void DestroyControlWindow() override;
    koHWND ControlWindow() const override { return _window; }
    koHRESULT GetIDOfName(const char* name, int& dispid) override;
    koHRESULT Invoke(int dispid, unsigned flags, const std::vector<koVariant>& args, koVariant& result) override;
    koDispatch* GetDispatch() override;
    unsigned AdviseEvents(koEventSink* sink) override;
    bool UnadviseEvents(unsigned cookie) override;
    koHRESULT InitNew() override;
    koHRESULT Load(koPropertyBag& bag) override;
    koHRESULT Save(koPropertyBag& bag, bool clearDirty) override;
    bool IsDirty() const override { return _modified; }
    int GetPages(std::vector<std::string>& classIds) override;
    koHRESULT GetProperty(int dispid, koVariant& value) override;
    koHRESULT PutProperty(int dispid, const koVariant& value) override;
    void Advise(koIControlEvents* sink) override { _events = sink; }
    bool DrawToImage(int& width, int& height, std::vector<unsigned char>& rgba) override;
    bool SetStartView(float heading, float pitch, float height) override;
    bool SetStartTarget(double east, double north) override;
    bool StartAnimPath(int index, double start) override;

    // ---- Window messages
    int OnCreate(koCreateStruct* cs);
    void OnDestroy();
    void OnSize(unsigned type, int cx, int cy);
    void OnPaint();
    void OnTimer(unsigned id);
    void OnShowWindow(bool show, unsigned status);
    void OnContextMenu(koHWND window, int x, int y);
    void OnChar(unsigned code, unsigned repeatCount, unsigned flags);
    void OnKeyDown(unsigned code, unsigned repeatCount, unsigned flags);
    void OnKeyUp(unsigned code, unsigned repeatCount, unsigned flags);
    // Focus leaving the window: every key is taken as released.
    void OnKillFocus();

    // ---- Rendering and terrain
    void StartRendering(koDC* dc);
    bool SetupGLContext();
    void CreateScene();
    void ApplyTerrainPaths(const std::string& text);
    void RenderFrame(koDC* dc = nullptr);
    bool LoadTerrain(const char* name);
    void Cleanup3DScene();
    virtual bool OnIdle(long count);
    void OnProperties();
    // The host's property frame with the General, View and Navigation pages on this control.
    bool ShowPropertyFrame();
    // Framework notifications that only log: all drawing happens in OnPaint.
    void OnDraw(koDC* dc, const koRect& bounds, const koRect& invalid);
    bool OnSetExtent(int width, int height);
    void OnResetState();

    // Class descriptors: class id, misc status, and the property pages in the order General,
    // View, Navigation.
    static const char* ClassId();
    static unsigned MiscStatus();
    static const std::vector<std::string>& PropPageIds();

    // ---- Properties with behaviour on set
    void SetTerrainFile(const char* text);
    void SetTerrainPaths(const char* text);
    void OnNavSpeedChanged();

    // ---- Dispatch interface _Dkoocx, events and persistence (CkoocxCtrlDispatch.cpp)
    std::string GetTerrainFile() const;
    std::string GetTerrainPaths() const;
    std::string GetSrc() const;
    // Hands the path to the SRC data-path property, which starts reading it. False when the
    // property refuses the path (only local files and file: URLs are read).
    bool SetSrc(const char* path);
    std::string GetLocalSrc() const;
    void SetLocalSrc(const char* text);
    void OnFullscreenChanged();
    void OnMemberPropertyChanged();
    void JumpToNo(long number);
    void ResetView();
    void AboutBox();
    void DoPropExchange(koPropExchange* px);
    // The stock KeyPress event; a sink may change the character.
    void FireKeyPress(short& keyAscii);
    CSrcProperty& SrcProperty() { return _srcProperty; }
    bool Fullscreen() const { return _fullscreen; }

    // ---- State, for the host and the tests
    const std::string& TerrainFile() const { return _terrainFile; }
    const std::string& TerrainPaths() const { return _terrainPaths; }
    double PositionX() const { return _positionX; }
    double PositionY() const { return _positionY; }
    double PositionZ() const { return _positionZ; }
    float NavSpeed() const { return _navSpeed; }
    void SetNavSpeed(float speed) { _navSpeed = speed; OnNavSpeedChanged(); }
    bool ContextMenuEnabled() const { return _contextMenu; }
    void SetContextMenuEnabled(bool on) { _contextMenu = on; }
    long ReadyState() const { return _readyState; }
    const unsigned char* KeyStateArray() const { return _keyStateArray; }
    koHWND ProgressBar() const { return _progressBar; }
    koDC* DeviceContext() const { return _dc; }
    bool HasGLContext() const { return _glContext != nullptr; }
    unsigned TimerId() const { return _timerId; }
    Capture* MouseCapture() const { return _capture.get(); }
    koControlScene& Scene() { return _scene; }
    bool IsModified() const { return _modified; }
    // Until the control's first paint, which loads its TerrainFile: each control loads its own,
    // also when another control of the process painted before it.
    bool FirstPaintPending() const { return _firstPaintPending; }

    static koLRESULT WindowProc(koHWND window, unsigned message, koWPARAM wParam, koLPARAM lParam);

private:
    koLRESULT Dispatch(unsigned message, koWPARAM wParam, koLPARAM lParam);
    void BuildDispatch();
    // The host's start view (SetStartView, SetStartTarget) on the last built terrain.
    void ApplyStartView();

    unsigned _refs = 1;
    koHWND _window = nullptr;
    koIControlEvents* _events = nullptr;
    bool _modified = false;
    long _readyState = 0;
    int _loadDepth = 0;
    bool _firstPaintPending = true;
    struct
    {
        bool set = false;
        float heading = 0.0f, pitch = 0.0f, height = 0.0f;
        bool target = false;
        DPoint2 at; // earth point looked at, when target
    } _startView;
    bool _sceneAcquired = false;
    bool _snapshotWanted = false;
    int _snapshotWidth = 0, _snapshotHeight = 0;
    std::vector<unsigned char> _snapshot;

    // Members in the order the control declares them.
    std::unique_ptr<koGLContext> _glContext;
    koDC* _dc = nullptr;
    std::unique_ptr<KOCapture> _capture;
    unsigned _timerId = 0;
    koControlScene _scene; // terrain scene, flyer and height constraint
    unsigned char _keyStateArray[512] = {};
    koHWND _progressBar = nullptr;
    unsigned _clearColor = 0x663333;
    bool _stereo = false;
    std::string _terrainFile;
    std::string _terrainPaths;
    CSrcProperty _srcProperty;
    std::string _localSrc;
    bool _fullscreen = false;
    double _positionX = 0.0, _positionY = 0.0, _positionZ = 0.0;
    float _navSpeed = 0.0f;
    bool _contextMenu = false;

    koDispatch _dispatch;
    koEventSource _eventSource;
    // Where the window was before full screen, to put it back.
    struct
    {
        bool saved = false;
        koHWND window = nullptr; // the window the record is of
        koHWND parent = nullptr;
        koRect rect;
        unsigned long style = 0;
    } _windowed;
};

// The last constructed control that is still alive (null when none is): it shows the progress of
// terrain building.
extern CkoocxCtrl* CurrentControl;

// The progress callback of every terrain: moves the progress bar of CurrentControl. Never asks to
// cancel.
bool TerrainProgress(int percent);
