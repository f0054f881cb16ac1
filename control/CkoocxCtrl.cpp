// SPDX-License-Identifier: MIT
#include "control/CkoocxCtrl.h"

#include "control/koocxIds.h"
#include "control/koocxRegistration.h"

#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "geodata/koString.h"

#include "platform/koAppData.h"
#include "platform/koFile.h"
#include "platform/koGLContext.h"
#include "platform/koLocale.h"
#include "platform/koMessageBox.h"
#include "platform/koPopupMenu.h"
#include "platform/koProfile.h"
#include "platform/koProgressBar.h"
#include "platform/koRegistry.h"
#include "scene/koKeyCodes.h"

#include <GL/gl.h>
#include <osgDB/Registry>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

// TerrainProgress is a plain function without a control argument and reaches the progress bar
// through this pointer. It is null when no control is alive.
CkoocxCtrl* CurrentControl = nullptr;

namespace
{
// Controls alive, in construction order: CurrentControl is the last of them.
std::vector<CkoocxCtrl*>& LiveControls()
{
    // The list is never deleted, so a control destroyed while static objects are going away can
    // still take itself out of it.
    static std::vector<CkoocxCtrl*>* list = new std::vector<CkoocxCtrl*>;
    return *list;
}

// Keeps the low 32 bits of a pointer for the %x fields of the log: 0x7f0012345678 prints as
// 12345678. The result identifies an object in the log only and cannot be turned back into a
// pointer.
unsigned Handle(const void* p)
{
    return unsigned(reinterpret_cast<uintptr_t>(p));
}

} // namespace

// ---------------------------------------------------------------- factory

CkoocxCtrl::CkoocxCtrlFactory::CkoocxCtrlFactory() : koOleObjectFactory(KOOCX_CLSID_CTRL, false, KOOCX_PROGID_CTRL) {}

// A null interface id is accepted like the control's own, which is compared without regard to
// case. The result is a koIControl pointer behind void*, so the caller must cast it back to
// exactly that type.
void* CkoocxCtrl::CkoocxCtrlFactory::CreateObject(const char* iid)
{
    if (iid && strcasecmp(iid, KOOCX_IID_CONTROL) != 0)
        return nullptr;
    return static_cast<koIControl*>(new CkoocxCtrl);
}

// The steps run in order and stop at the first failure; steps already done are not undone.
// Unregistering leaves both categories before the class itself is removed.
bool CkoocxCtrl::CkoocxCtrlFactory::UpdateRegistry(bool doRegister)
{
    if (doRegister)
    {
        // The categories are published, but the control is not listed as safe for scripting or
        // for initialisation: its properties name files and folders, which only the trusted local
        // user of the host should choose.
        if (koFailed(RegisterComponentCategory(KOOCX_CATID_SAFEFORSCRIPTING, "Controls that are safely scriptable")))
            return false;
        if (koFailed(RegisterComponentCategory(KOOCX_CATID_SAFEFORINITIALIZING,
                                               "Controls safely initializable from persistent data")))
            return false;
        return koRegisterControlClass(KOOCX_CLSID_CTRL, KOOCX_PROGID_CTRL, "koocx Control", 1, KOOCX_MISC_STATUS,
                                      KOOCX_LIBID, 1, 0);
    }
    if (koFailed(RemoveClassFromCategory(KOOCX_CLSID_CTRL, KOOCX_CATID_SAFEFORSCRIPTING)))
        return false;
    if (koFailed(RemoveClassFromCategory(KOOCX_CLSID_CTRL, KOOCX_CATID_SAFEFORINITIALIZING)))
        return false;
    return koUnregisterClass(KOOCX_CLSID_CTRL, KOOCX_PROGID_CTRL);
}

// ---------------------------------------------------------------- construction

CkoocxCtrl::CkoocxCtrl()
{
    // Counted here and given back at the end of the destructor, so the factory's count of living
    // objects stays balanced.
    koOleObjectFactory::ObjectCreated();
    LiveControls().push_back(this);
    CurrentControl = this;

    // The module's own folder goes in front of the plug-in search path, so that plug-ins shipped
    // beside the module are found first and the library's own plug-ins still are.
    std::string module;
    // The module's path comes from its registry entry: /opt/ko/koocx.so gives /opt/ko. Without an
    // entry, with a path of 1024 characters or more, or with one that has no slash, the search
    // path stays as it is. A folder already listed is not added again, so further controls do not
    // lengthen the list.
    if (koRegGetValue("CLSID\\{" KOOCX_CLSID_CTRL "}\\InprocServer32", "", module) && module.size() < 1024)
    {
        const size_t slash = module.rfind('/');
        if (slash != std::string::npos)
        {
            const std::string folder = module.substr(0, slash);
            osgDB::FilePathList& paths = osgDB::Registry::instance()->getLibraryFilePathList();
            if (std::find(paths.begin(), paths.end(), folder) == paths.end())
                paths.push_front(folder);
        }
    }

    GlobalLog.Open("debug_ocx.txt");
    GlobalLog.Logf("Started debug_ocx.txt...\n\n");

    _readyState = 1;
    {
        // The default 0, which unreadable text also gives, means that no speed was chosen;
        // LoadTerrain then takes the terrain's own. The guard covers the conversion because atof
        // follows the locale's decimal sign: with a decimal comma, 2.5 would be read as 2.
        const std::string speed = koGetProfileString("koocx", "Navigation", "NavSpeed", "0");
        LocaleGuard c;
        _navSpeed = float(std::atof(speed.c_str()));
    }
    _contextMenu = false;
    BuildDispatch();
}

// The window goes first, while the members OnDestroy works on still exist. CurrentControl then
// falls back to the newest control left: with A, B and C alive, deleting C makes B current, while
// deleting A changes nothing.
CkoocxCtrl::~CkoocxCtrl()
{
    if (_window)
        koDestroyWindow(_window);
    auto& live = LiveControls();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (CurrentControl == this)
        CurrentControl = live.empty() ? nullptr : live.back();
    koOleObjectFactory::ObjectDestroyed();
}

unsigned CkoocxCtrl::AddRef()
{
    return ++_refs;
}

unsigned CkoocxCtrl::Release()
{
    // The count is copied because the object, with its counter, is gone after the delete.
    const unsigned left = --_refs;
    if (!left)
        delete this;
    return left;
}

// ---------------------------------------------------------------- window

koLRESULT CkoocxCtrl::WindowProc(koHWND window, unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    // The user data holds the control from KO_WM_CREATE until KO_WM_DESTROY has been handled;
    // messages outside that span get the default handling. On creation the pointer comes from the
    // create parameters, and _window is set before Dispatch because OnCreate already uses it.
    auto* self = static_cast<CkoocxCtrl*>(koGetWindowUserData(window));
    if (message == KO_WM_CREATE)
    {
        auto* cs = reinterpret_cast<koCreateStruct*>(lParam);
        self = static_cast<CkoocxCtrl*>(cs->createParams);
        koSetWindowUserData(window, self);
        self->_window = window;
    }
    if (!self)
        return koDefWindowProc(window, message, wParam, lParam);
    return self->Dispatch(message, wParam, lParam);
}

koLRESULT CkoocxCtrl::Dispatch(unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    // For key messages the low word is the repeat count and the high word the key flags. The other
    // cases read lParam in their own way and ignore these two.
    const unsigned repeat = koLoWord(uintptr_t(lParam));
    const unsigned flags = koHiWord(uintptr_t(lParam));
    switch (message)
    {
    case KO_WM_CREATE:
        return OnCreate(reinterpret_cast<koCreateStruct*>(lParam));
    case KO_WM_DESTROY:
    {
        // OnDestroy still needs _window for its timer and scene, so the handle is cleared only
        // afterwards. The null then keeps the destructor and DestroyControlWindow from destroying
        // the window again, and lets CreateControlWindow make a new one.
        koHWND window = _window;
        OnDestroy();
        koSetWindowUserData(window, nullptr);
        _window = nullptr;
        return 0;
    }
    case KO_WM_SIZE:
        OnSize(unsigned(wParam), int(koLoWord(uintptr_t(lParam))), int(koHiWord(uintptr_t(lParam))));
        return 0;
    case KO_WM_PAINT:
        OnPaint();
        return 0;
    case KO_WM_TIMER:
        OnTimer(unsigned(wParam));
        return 0;
    case KO_WM_SHOWWINDOW:
        OnShowWindow(wParam != 0, unsigned(lParam));
        return 0;
    case KO_WM_CONTEXTMENU:
        // The casts to 16 bits restore the sign, as a screen position can be negative: the word
        // 65535 becomes -1.
        OnContextMenu(reinterpret_cast<koHWND>(wParam), int(int16_t(koLoWord(uintptr_t(lParam)))),
                      int(int16_t(koHiWord(uintptr_t(lParam)))));
        return 0;
    case KO_WM_CHAR:
        OnChar(unsigned(wParam), repeat, flags);
        return 0;
    case KO_WM_KEYDOWN:
        OnKeyDown(unsigned(wParam), repeat, flags);
        return 0;
    case KO_WM_KEYUP:
        OnKeyUp(unsigned(wParam), repeat, flags);
        return 0;
    case KO_WM_KILLFOCUS:
        OnKillFocus();
        return 0;
    default:
        return koDefWindowProc(_window, message, wParam, lParam);
    }
}

koHRESULT CkoocxCtrl::CreateControlWindow(koHWND parent, const koRect& rect)
{
    // An existing window counts as success, so a repeated call does not make a second one.
    if (_window)
        return KO_S_OK;
    // The last argument carries this control to WindowProc, which stores the new handle in _window
    // during KO_WM_CREATE; the returned handle serves only as the success test.
    koHWND w = koCreateWindow(&CkoocxCtrl::WindowProc, parent, rect.left, rect.top, rect.Width(), rect.Height(),
                              KO_WS_CHILD | KO_WS_VISIBLE, "", 0, this);
    return w ? KO_S_OK : KO_E_FAIL;
}

void CkoocxCtrl::DestroyControlWindow()
{
    if (_window)
        koDestroyWindow(_window);
}

int CkoocxCtrl::OnCreate(koCreateStruct* cs)
{
    GlobalLog.Logf("OnCreate\n");
    cs->style |= KO_WS_CLIPSIBLINGS | KO_WS_CLIPCHILDREN;
    koSetWindowStyle(_window, koGetWindowStyle(_window) | KO_WS_CLIPSIBLINGS | KO_WS_CLIPCHILDREN);

    _progressBar = koCreateProgressBar(_window, koRect{0, 0, 256, 30}, 1, KO_WS_CHILD | KO_WS_VISIBLE);
    if (!_progressBar)
        koMessageBox(_window, "Unable to create progress render control.");
    koSendMessage(_progressBar, KO_PBM_SETRANGE, 0, koMakeLParam(0, 100));

    // A device context already set means that rendering has been started. If StartRendering fails
    // it resets _dc, and the window lives on without drawing.
    if (!_dc)
        StartRendering(koGetDC(_window));

    koInvalidateRect(_window, true);
    koUpdateWindow(_window);
    koSetFocus(_window);
    GlobalLog.Logf("OnCreate exit.\n");
    return 0;
}

// The order matters: the scene needs a current OpenGL context and the key table, and the timer
// comes last so that ticks are requested only for a finished scene. Without a context nothing else
// is set up.
void CkoocxCtrl::StartRendering(koDC* dc)
{
    _dc = dc;
    GlobalLog.Logf(" got from handle dc: %x (m_hDC %x)\n", Handle(dc), Handle(dc ? dc->window : nullptr));
    if (!SetupGLContext())
    {
        _dc = nullptr;
        return;
    }
    _capture.reset(new KOCapture(_window));
    _capture->HookWindow();

    // The scene is given a pointer to this array, not a copy, so key changes reach it directly.
    // Cleanup3DScene withdraws the pointer before the control goes.
    std::memset(_keyStateArray, 0, sizeof(_keyStateArray));
    koControlScene::SetKeyStateTable(_keyStateArray);

    CreateScene();

    GlobalLog.Logf("Calling SetTimer\n");
    _timerId = koSetTimer(_window, 1, 30);
    GlobalLog.Logf(" nTimer: %d\n", _timerId);
}

bool CkoocxCtrl::SetupGLContext()
{
    GlobalLog.Logf("SetupGLContext\n");
    koRect rc;
    koGetClientRect(_window, rc);
    koGLContextOptions o;
    o.kind = koGLContextOptions::Kind::Window;
    o.parentWindow = koNativeWindowId(_window);
    // A window that has no area yet still asks for a drawing area of at least 1 x 1.
    o.width = std::max(1, rc.Width());
    o.height = std::max(1, rc.Height());
    o.visible = true;
    // Pointer and key events of the drawing area belong to the control's window.
    o.selectInput = false;
    if (!o.parentWindow)
    {
        GlobalLog.Logf("SetPixelFormat error: %d (0x%x)\n", 0, 0);
        GlobalLog.Logf(" no native window to draw into\n");
        return false;
    }
    // Held locally until it has been made current; a failure on the way destroys it, and
    // _glContext is set only for a context that could be used.
    std::unique_ptr<koGLContext> context = koGLContext::Create(o);
    GlobalLog.Logf(" made glcontext: %x\n", Handle(context.get()));
    if (!context)
    {
        GlobalLog.Logf("wglCreateContext error: %d (0x%x)\n", 0, 0);
        GlobalLog.Logf(" %s\n", koPlatformLastError());
        return false;
    }
    if (!context->MakeCurrent())
    {
        GlobalLog.Logf(" %s\n", koPlatformLastError());
        return false;
    }
    _glContext = std::move(context);
    return true;
}

void CkoocxCtrl::CreateScene()
{
    GlobalLog.Logf("CreateScene\n");
    // The result is remembered so that Cleanup3DScene releases the shared scene only if this
    // control acquired it.
    _sceneAcquired = koControlScene::AcquireScene(10.0f, 100000.0f);
    _scene.CreateTerrainScene();

    // The data-path file: current folder, then the user's folder (there is no common folder).
    const std::string user = koUserAppDataFolder();
    ReadDataPathConfig(user.c_str(), nullptr);
    ApplyTerrainPaths(_terrainPaths);

    // Root group, flyer and height constraint; the sky's images are found on the data paths.
    _scene.BeginTerrainScene();
}

// Adds the folders of a list separated by semicolons behind the known data paths. Earlier entries
// stay and repeated ones are not filtered out, so applying the same text twice lists its folders
// twice.
void CkoocxCtrl::ApplyTerrainPaths(const std::string& text)
{
    DataPathVector paths = DataPathList();
    // SplitTokens takes a writable, zero-terminated buffer, hence the copy of the text.
    std::vector<char> work(text.begin(), text.end());
    work.push_back('\0');
    std::vector<koString> parts;
    SplitTokens(work.data(), ";", parts);
    GlobalLog.Logf("From client, got %d:\n", int(parts.size()));
    for (const koString& p : parts)
    {
        GlobalLog.Print("\t");
        GlobalLog.Print(p.c_str());
        GlobalLog.Print("\n");
        paths.push_back(p);
    }
    ReplaceDataPaths(paths);
}

void CkoocxCtrl::OnTimer(unsigned)
{
    // A tick only marks the window as needing paint; the frame itself is drawn in OnPaint. The
    // background is not erased, as the frame covers it.
    koInvalidateRect(_window, false);
}

void CkoocxCtrl::OnPaint()
{
    koDC* dc = koBeginPaint(_window);
    RenderFrame(dc);
    // The terrain is loaded after the first frame, so the window already shows something while a
    // long load runs. A name set before the scene existed is also picked up here.
    if (_firstPaintPending)
    {
        // Cleared before loading: anything the load shows may let other paints through, and
        // they must not start the same load again.
        _firstPaintPending = false;
        if (!_terrainFile.empty())
            LoadTerrain(_terrainFile.c_str());
    }
    koEndPaint(_window);
}

// Draws one frame, falling back to the stored device context when called without one, as
// DrawToImage does. It returns without drawing if rendering was never started.
void CkoocxCtrl::RenderFrame(koDC* dc)
{
    koDC* target = dc ? dc : _dc;
    if (!target || !_glContext)
        return;
    // Another control's context may be current when several controls draw in one process.
    if (!_glContext->IsCurrent())
        _glContext->MakeCurrent();
    koControlScene::UpdateFrame();
    // The pixels are read between drawing and SwapBuffers, because the content of the back buffer
    // is undefined after a swap.
    if (_snapshotWanted)
    {
        _snapshotWanted = false;
        int w = 0, h = 0;
        _glContext->GetSize(w, h);
        _snapshot.assign(size_t(w) * size_t(h) * 4, 0);
        glFinish();
        glReadBuffer(GL_BACK);
        // Rows must lie w * 4 bytes apart to fit the buffer. With an alignment of 8, a row of 3
        // pixels would take 16 bytes instead of 12.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, _snapshot.data());
        // Rows come bottom first.
        const size_t row = size_t(w) * 4;
        // Swaps row y with row h - 1 - y to put the top row first. With h = 5, rows 0 and 4 and
        // rows 1 and 3 change places, and row 2 stays.
        for (int y = 0; y < h / 2; ++y)
            std::swap_ranges(_snapshot.begin() + ptrdiff_t(y * row), _snapshot.begin() + ptrdiff_t((y + 1) * row),
                             _snapshot.begin() + ptrdiff_t((h - 1 - y) * row));
        _snapshotWidth = w;
        _snapshotHeight = h;
    }
    _glContext->SwapBuffers();
    koControlScene::CameraEarthPosition(_positionX, _positionY, _positionZ);
}

bool CkoocxCtrl::DrawToImage(int& width, int& height, std::vector<unsigned char>& rgba)
{
    if (!_glContext || !_dc)
        return false;
    // The flag works as a request and a receipt: RenderFrame clears it when it takes the picture,
    // so a flag still set afterwards means that nothing was drawn.
    _snapshotWanted = true;
    RenderFrame();
    if (_snapshotWanted)
    {
        _snapshotWanted = false;
        return false;
    }
    width = _snapshotWidth;
    height = _snapshotHeight;
    // Hands the pixels over without copying them; the caller's old content lands in _snapshot and
    // is cleared.
    rgba.swap(_snapshot);
    _snapshot.clear();
    return width > 0 && height > 0;
}

bool CkoocxCtrl::SetStartView(float heading, float pitch, float height)
{
    // The ranges are tested in negated form so that NaN is refused too, as every comparison with
    // it is false. Pitch runs from 1 to 89 inclusive, and height must be above 0 and below 1e7. A
    // refused call leaves the stored view unchanged.
    if (!std::isfinite(heading) || !(pitch >= 1.0f && pitch <= 89.0f) || !(height > 0.0f && height < 1e7f))
        return false;
    GlobalLog.Logf("SetStartView(%g, %g, %g)\n", double(heading), double(pitch), double(height));
    _startView.set = true;
    _startView.heading = heading;
    _startView.pitch = pitch;
    _startView.height = height;
    ApplyStartView();
    return true;
}

bool CkoocxCtrl::SetStartTarget(double east, double north)
{
    if (!std::isfinite(east) || !std::isfinite(north))
        return false;
    GlobalLog.Logf("SetStartTarget(%.2f, %.2f)\n", east, north);
    _startView.target = true;
    _startView.at = DPoint2(east, north);
    // A target alone does not move the camera; it is kept until SetStartView supplies the angles
    // and height.
    if (_startView.set)
        ApplyStartView();
    return true;
}

void CkoocxCtrl::ApplyStartView()
{
    _scene.ViewTerrainFrom(_startView.heading, _startView.pitch, _startView.height,
                           _startView.target ? &_startView.at : nullptr);
}

bool CkoocxCtrl::StartAnimPath(int index, double start)
{
    GlobalLog.Logf("StartAnimPath(%d, %g)\n", index, start);
    return _scene.StartAnimPath(index, start);
}

// Finds the file on the data paths, builds the terrain and then applies view and speed. It returns
// false if there is no scene, a load is running, the file is not found or the creation fails; the
// last two also show a message.
bool CkoocxCtrl::LoadTerrain(const char* name)
{
    GlobalLog.Logf("LoadTerrain(%s)\n", name ? name : "");
    if (!_scene.HasTerrainScene())
        return false;
    // Message boxes and progress updates can let other messages in, and one of those may ask for a
    // load while this one is still under way.
    if (_loadDepth > 0)
    {
        GlobalLog.Logf("LoadTerrain: a load is already running\n");
        return false;
    }
    // The destructor lowers the count on every way out, including the early returns and
    // exceptions, so a failed load does not block later ones.
    struct Depth
    {
        int& d;
        explicit Depth(int& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(_loadDepth);

    const koString path = LocateOnDataPaths(DataPathList(), name ? name : "");
    if (path.IsEmpty())
    {
        const std::string text = std::string("Couldn't find terrain file: ") + (name ? name : "");
        koMessageBox(_window, text.c_str());
        return false;
    }
    koShowWindow(_progressBar, true);
    if (!_scene.AddAndCreateTerrain(path.c_str(), &TerrainProgress))
    {
        koShowWindow(_progressBar, false);
        // The reason follows, so that the user can mend the terrain.
        std::string text = "Terrain creation failed.";
        const std::string& reason = _scene.LastError();
        // Adds the reason as a sentence with exactly one full stop: "No elevation" gives "Terrain
        // creation failed. No elevation."
        if (!reason.empty())
            text += " " + reason + (reason.back() == '.' ? "" : ".");
        koMessageBox(_window, text.c_str());
        return false;
    }
    // Activation comes first, so that a start view chosen by the host is applied to the new
    // terrain and has the last word.
    _scene.ActivateLastTerrain();
    if (_startView.set)
        ApplyStartView();
    // The terrain's speed is taken only while none is set. It is stored in _navSpeed, so terrains
    // loaded later keep it unless it is set to 0 again.
    if (_navSpeed == 0.0f)
        _navSpeed = _scene.TerrainNavSpeed();
    GlobalLog.Logf("using NavSpeed: %f\n", double(_navSpeed));
    _scene.SetFlyerSpeed(_navSpeed);
    koShowWindow(_progressBar, false);
    return true;
}

// Handed to AddAndCreateTerrain by LoadTerrain; it moves the bar of CurrentControl, whose range
// OnCreate set to 0 to 100.
bool TerrainProgress(int percent)
{
    if (CurrentControl && CurrentControl->ProgressBar())
        koSendMessage(CurrentControl->ProgressBar(), KO_PBM_SETPOS, koWPARAM(percent));
    return false;
}

void CkoocxCtrl::OnSize(unsigned, int cx, int cy)
{
    GlobalLog.Logf("OnSize(%d, %d)\n", cx, cy);
    if (_glContext)
    {
        // glViewport acts on whichever context is current, so this control's own must be made
        // current first.
        if (!_glContext->IsCurrent())
            _glContext->MakeCurrent();
        // The drawing area is a window of its own inside the control's: it follows the size.
        if (cx > 0 && cy > 0)
            _glContext->Resize(cx, cy);
        glViewport(0, 0, cx, cy);
    }
    koControlScene::ResizeWindow(cx, cy);
    koRect rc;
    koGetClientRect(_window, rc);
    // Keeps the bar as a strip 16 pixels high along the bottom edge: in a client area 600 high it
    // starts at 584.
    koMoveWindow(_progressBar, 0, rc.bottom - 16, rc.right, 16);
}

void CkoocxCtrl::OnShowWindow(bool show, unsigned)
{
    GlobalLog.Logf("OnShowWindow: ");
    if (show)
    {
        koRect rc;
        koGetClientRect(_window, rc);
        GlobalLog.Logf("ClientRect: %d, %d\n", rc.Width(), rc.Height());
    }
}

void CkoocxCtrl::OnDestroy()
{
    GlobalLog.Logf("OnDestroy\n");
    // The timer stops first so that no further paints are requested during the teardown. The scene
    // then goes before the context, because its OpenGL objects need that context to be released.
    if (_timerId)
    {
        koKillTimer(_window, _timerId);
        _timerId = 0;
    }
    Cleanup3DScene();
    // The capture leaves the registry with its window.
    _capture.reset();
    GlobalLog.Logf("calling COleControl::OnDestroy\n");
    GlobalLog.Logf("calling wglDeleteContext\n");
    _glContext.reset();
    GlobalLog.Logf("OnDestroy done.\n");
}

void CkoocxCtrl::Cleanup3DScene()
{
    GlobalLog.Logf("Cleanup3DScene\n");
    // The scene releases its OpenGL objects in the context they were made in.
    if (_glContext && !_glContext->IsCurrent())
        _glContext->MakeCurrent();
    // Each part is released only if it was set up, so this also works when StartRendering failed
    // halfway or the cleanup has already run.
    if (_scene.HasTerrainScene())
    {
        _scene.CleanupTerrainScene();
    }
    if (_sceneAcquired)
    {
        // The key table is shared by all controls; one started later may have put its own array
        // there, which has to stay.
        if (koControlScene::KeyStateTable() == _keyStateArray)
            koControlScene::SetKeyStateTable(nullptr);
        _sceneAcquired = false;
        koControlScene::ReleaseScene();
    }
}

bool CkoocxCtrl::OnIdle(long count)
{
    GlobalLog.Logf("OnIdle %d\n", int(count));
    return false;
}

void CkoocxCtrl::OnDraw(koDC* dc, const koRect& bounds, const koRect& invalid)
{
    // Only logs the call; the picture is drawn through OnPaint and RenderFrame.
    GlobalLog.Logf("OnDraw, dc %x (m_hDC %x), bounds LRTB [%d %d %d %d] invalid [%d %d %d %d]\n", Handle(dc),
                   Handle(dc ? dc->window : nullptr), bounds.left, bounds.right, bounds.top, bounds.bottom,
                   invalid.left, invalid.right, invalid.top, invalid.bottom);
}

bool CkoocxCtrl::OnSetExtent(int width, int height)
{
    GlobalLog.Logf("OnSetExtent(%d, %d)\n", width, height);
    return true;
}

void CkoocxCtrl::OnResetState()
{
    GlobalLog.Logf("OnResetState\n");
}

const char* CkoocxCtrl::ClassId()
{
    return KOOCX_CLSID_CTRL;
}

unsigned CkoocxCtrl::MiscStatus()
{
    return KOOCX_MISC_STATUS;
}

const std::vector<std::string>& CkoocxCtrl::PropPageIds()
{
    // Filled on the first request and reused.
    static const std::vector<std::string> ids = {KOOCX_CLSID_PROPPAGE, KOOCX_CLSID_PROPSCREEN,
                                                 KOOCX_CLSID_PROPNAVIGATION};
    return ids;
}

void CkoocxCtrl::OnProperties()
{
    GlobalLog.Logf("OnProperties\n");
    ShowPropertyFrame();
}

// ---------------------------------------------------------------- input

void CkoocxCtrl::OnKeyDown(unsigned code, unsigned, unsigned)
{
    // A code without a translation gives -1 and must not be used as an index. The entry stays 1
    // until OnKeyUp or OnKillFocus clears it.
    const int key = TranslateKeyCode(code);
    if (key != -1)
        _keyStateArray[key] = 1;
}

void CkoocxCtrl::OnKeyUp(unsigned code, unsigned, unsigned)
{
    const int key = TranslateKeyCode(code);
    if (key != -1)
        _keyStateArray[key] = 0;
}

void CkoocxCtrl::OnKillFocus()
{
    // Key-up messages for keys released elsewhere never reach this window.
    std::memset(_keyStateArray, 0, sizeof(_keyStateArray));
}

void CkoocxCtrl::OnChar(unsigned code, unsigned, unsigned flags)
{
    // Control and Shift come from the table that OnKeyDown and OnKeyUp maintain, Alt from the
    // flags of the message itself. The scene gets the key first, then the event listeners, if
    // there are any.
    int modifiers = 0;
    if (_keyStateArray[koKey::Control])
        modifiers |= koKeyModifier::Control;
    if (_keyStateArray[koKey::Shift])
        modifiers |= koKeyModifier::Shift;
    if (flags & KO_KF_ALTDOWN)
        modifiers |= koKeyModifier::Alt;
    koControlScene::DispatchKey(int(code), modifiers);
    short keyAscii = short(code);
    FireKeyPress(keyAscii);
    if (_events)
        _events->KeyPress(keyAscii);
}

namespace
{
// The command of the context menu's one item.
constexpr unsigned kPropertiesCommand = 9000;
} // namespace

void CkoocxCtrl::OnContextMenu(koHWND, int, int)
{
    // The menu appears only when the host has switched it on, as the constructor leaves it off.
    if (!_contextMenu)
        return;
    koHMENU menu = koCreatePopupMenu();
    koAppendMenu(menu, kPropertiesCommand, "&Properties...");
    int x = 0, y = 0;
    koGetCursorPos(x, y);
    // With KO_TPM_RETURNCMD the choice comes back as the result instead of as a message; closing
    // the menu without a choice matches no command.
    const unsigned chosen =
        koTrackPopupMenu(menu, KO_TPM_RETURNCMD | KO_TPM_NONOTIFY | KO_TPM_RIGHTBUTTON, x, y, _window);
    if (chosen == kPropertiesCommand)
        OnProperties();
    koDestroyMenu(menu);
}

// ---------------------------------------------------------------- properties

void CkoocxCtrl::SetTerrainFile(const char* text)
{
    // A changed name is loaded at once. Before the scene exists LoadTerrain refuses, but the name
    // is kept and the first paint loads it.
    const std::string old = _terrainFile;
    _terrainFile = text ? text : "";
    if (_terrainFile != old)
        LoadTerrain(_terrainFile.c_str());
}

void CkoocxCtrl::SetTerrainPaths(const char* text)
{
    // Unchanged text is ignored, since ApplyTerrainPaths appends and would list the same folders
    // again.
    const std::string old = _terrainPaths;
    _terrainPaths = text ? text : "";
    if (_terrainPaths != old)
        ApplyTerrainPaths(_terrainPaths);
}

void CkoocxCtrl::OnNavSpeedChanged()
{
    GlobalLog.Logf("OnNavSpeedChanged: %f\n", double(_navSpeed));
    // Without a scene the new speed is only kept; LoadTerrain passes it to the flyer later.
    if (_scene.HasTerrainScene())
        _scene.SetFlyerSpeed(_navSpeed);
    _modified = true;
}

// The dispatch interface, the events, persistence and the property pages are in
// CkoocxCtrlDispatch.cpp.
