// The control's dispatch interface _Dkoocx, its events, the persisted properties and the
// property pages it names. The members behind the properties are the control's own; the table
// here only converts and routes, and the setters with behaviour are the control's operations.
#include "control/CkoocxCtrl.h"

#include "control/CkoocxPropNavigation.h"
#include "control/CkoocxPropPage.h"
#include "control/CkoocxPropScreen.h"
#include "control/koocxDispIds.h"
#include "control/koocxIds.h"

#include "geodata/DebugLog.h"
#include "scene/koCamera.h"
#include "scene/koScene.h"

#include "platform/koMessageBox.h"
#include "platform/koPropertyFrame.h"
#include "platform/koPropExchange.h"
#include "platform/koPropertyBag.h"

using VT = koVariant::Type;

namespace
{
// The overlapped-window style bits that full screen takes away.
constexpr unsigned long kWsCaption = 0x00C00000ul;
constexpr unsigned long kWsSysMenu = 0x00080000ul;
constexpr unsigned long kWsThickFrame = 0x00040000ul;
constexpr unsigned long kWsMinimizeBox = 0x00020000ul;
constexpr unsigned long kWsMaximizeBox = 0x00010000ul;

// Property with a plain member: get returns it, set stores it and runs the notification.
template <typename T>
void AddMember(koDispatch& d, const char* name, int dispid, VT type, T& member, std::function<void()> changed)
{
    // Both handlers hold the member by reference, so the table may only be used while the object
    // that owns the member is alive. The type argument must suit T, because it alone picks the
    // variant field that is read or written.
    d.AddProperty(
        name, dispid, type,
        [&member, type](koVariant& v) {
            switch (type)
            {
            case VT::Bool: v = koVariant::FromBool(bool(member)); break;
            case VT::Int: v = koVariant::FromInt(int(member)); break;
            case VT::Float: v = koVariant::FromFloat(float(member)); break;
            default: v = koVariant::FromDouble(double(member)); break;
            }
            return KO_S_OK;
        },
        [&member, type, changed](const koVariant& v) {
            switch (type)
            {
            case VT::Bool: member = T(v.boolValue); break;
            // The trip through unsigned keeps the bit pattern of a colour whose top bit is set. A
            // set of -1 stores 0xFFFFFFFF in ClearColor, and the getter's int cast turns that back
            // into -1.
            case VT::Int: member = T(unsigned(v.intValue)); break;
            case VT::Float: member = T(v.floatValue); break;
            default: member = T(v.doubleValue); break;
            }
            // Runs after the store, so a notification such as OnFullscreenChanged already sees the
            // new value. There is no comparison with the old value: setting the same value again
            // notifies again.
            changed();
            return KO_S_OK;
        });
}

void AddString(koDispatch& d, const char* name, int dispid, std::function<std::string()> get,
               std::function<koHRESULT(const std::string&)> set)
{
    // The setter's result is passed on as the result of the property set, which is how Src can
    // report a refused path to the caller.
    d.AddProperty(
        name, dispid, VT::String,
        [get](koVariant& v) {
            v = koVariant::FromString(get());
            return KO_S_OK;
        },
        [set](const koVariant& v) { return set(v.stringValue); });
}
} // namespace

// Fills the dispatch and event tables. Every handler captures this or a reference to a member, so
// the tables belong to this one object and cannot serve a copy of it.
void CkoocxCtrl::BuildDispatch()
{
    koDispatch& d = _dispatch;
    // Shared by the properties whose change has no further effect here than marking the control as
    // modified.
    auto changed = [this] { OnMemberPropertyChanged(); };
    AddMember(d, "ClearColor", DISPID_CLEARCOLOR, VT::Int, _clearColor, changed);
    AddMember(d, "Stereo", DISPID_STEREO, VT::Bool, _stereo, changed);
    AddString(
        d, "TerrainFile", DISPID_TERRAINFILE, [this] { return GetTerrainFile(); },
        [this](const std::string& s) {
            SetTerrainFile(s.c_str());
            return KO_S_OK;
        });
    AddString(
        d, "TerrainPaths", DISPID_TERRAINPATHS, [this] { return GetTerrainPaths(); },
        [this](const std::string& s) {
            SetTerrainPaths(s.c_str());
            return KO_S_OK;
        });
    // The one string property whose set can fail: SetSrc returns false when the path was not taken
    // over, and the caller then gets KO_E_ACCESSDENIED.
    AddString(
        d, "Src", DISPID_SRC, [this] { return GetSrc(); },
        [this](const std::string& s) { return SetSrc(s.c_str()) ? KO_S_OK : KO_E_ACCESSDENIED; });
    AddString(
        d, "LocalSrc", DISPID_LOCALSRC, [this] { return GetLocalSrc(); },
        [this](const std::string& s) {
            SetLocalSrc(s.c_str());
            return KO_S_OK;
        });
    // Fullscreen and NavSpeed get notifications of their own, because a new value has to take
    // effect and not just be stored.
    AddMember(d, "Fullscreen", DISPID_FULLSCREEN, VT::Bool, _fullscreen, [this] { OnFullscreenChanged(); });
    AddMember(d, "PositionX", DISPID_POSITIONX, VT::Double, _positionX, changed);
    AddMember(d, "PositionY", DISPID_POSITIONY, VT::Double, _positionY, changed);
    AddMember(d, "PositionZ", DISPID_POSITIONZ, VT::Double, _positionZ, changed);
    AddMember(d, "NavSpeed", DISPID_NAVSPEED, VT::Float, _navSpeed, [this] { OnNavSpeedChanged(); });
    AddMember(d, "ContextMenu", DISPID_CONTEXTMENU, VT::Bool, _contextMenu, changed);
    // The handler reads a[0] without looking at the count or type, so it relies on the declared
    // {VT::Int} list being honoured before it is called.
    d.AddMethod("JumpToNo", DISPID_JUMPTONO, {VT::Int}, [this](const std::vector<koVariant>& a, koVariant&) {
        JumpToNo(a[0].intValue);
        return KO_S_OK;
    });
    d.AddMethod("ResetView", DISPID_RESETVIEW, {}, [this](const std::vector<koVariant>&, koVariant&) {
        ResetView();
        return KO_S_OK;
    });
    d.AddMethod("AboutBox", DISPID_ABOUTBOX, {}, [this](const std::vector<koVariant>&, koVariant&) {
        AboutBox();
        return KO_S_OK;
    });
    // Stock: read only (a set fails with the set-not-supported error).
    d.AddProperty(
        "ReadyState", DISPID_READYSTATE, VT::Int,
        [this](koVariant& v) {
            v = koVariant::FromInt(int(_readyState));
            return KO_S_OK;
        },
        nullptr);

    // The single Int declared here has to match the argument list that FireKeyPress builds.
    _eventSource.AddEvent("KeyPress", DISPID_KEYPRESS, {VT::Int});
    // Fired by a change of the ready state, which stays 1 (loading) from construction on.
    _eventSource.AddEvent("ReadyStateChange", DISPID_READYSTATECHANGE, {VT::Int});
    _srcProperty.SetControl(this);
}

koDispatch* CkoocxCtrl::GetDispatch()
{
    // Points at a member and takes no reference, so the pointer is good only while the control
    // lives.
    return &_dispatch;
}

koHRESULT CkoocxCtrl::GetIDOfName(const char* name, int& dispid)
{
    // A null name is answered here and never reaches the table.
    if (!name)
        return KO_E_POINTER;
    return _dispatch.GetIDOfName(name, dispid);
}

koHRESULT CkoocxCtrl::GetProperty(int dispid, koVariant& value)
{
    return _dispatch.GetProperty(dispid, value);
}

koHRESULT CkoocxCtrl::PutProperty(int dispid, const koVariant& value)
{
    return _dispatch.PutProperty(dispid, value);
}

koHRESULT CkoocxCtrl::Invoke(int dispid, unsigned flags, const std::vector<koVariant>& args, koVariant& result)
{
    return _dispatch.Invoke(dispid, flags, args, result);
}

unsigned CkoocxCtrl::AdviseEvents(koEventSink* sink)
{
    return _eventSource.Advise(sink);
}

bool CkoocxCtrl::UnadviseEvents(unsigned cookie)
{
    return _eventSource.Unadvise(cookie);
}

void CkoocxCtrl::FireKeyPress(short& keyAscii)
{
    // The character travels in a local argument list that is read back after the event. If a sink
    // replaces 65 ('A') with 97 ('a'), keyAscii leaves here as 97.
    std::vector<koVariant> args{koVariant::FromInt(keyAscii)};
    _eventSource.Fire(DISPID_KEYPRESS, args);
    // If the argument is no longer an Int after the event, the original character stands.
    if (args[0].type == VT::Int)
        keyAscii = short(args[0].intValue);
}

// ---------------------------------------------------------------- string properties

std::string CkoocxCtrl::GetTerrainFile() const
{
    return _terrainFile;
}

std::string CkoocxCtrl::GetTerrainPaths() const
{
    return _terrainPaths;
}

std::string CkoocxCtrl::GetSrc() const
{
    // The control keeps no copy of the path; the property object is the only place it is stored.
    return _srcProperty.GetPath();
}

bool CkoocxCtrl::SetSrc(const char* path)
{
    // Null counts as an empty path. The copy is also what the final comparison uses to tell
    // whether the property took the path over.
    const std::string p = path ? path : "";
    const bool taken = _srcProperty.Open(p);
    if (!taken)
        GlobalLog.Logf("SRC: %s\n", _srcProperty.LastError().c_str());
    _modified = true;
    // A path that was read or could not be opened is the property's now; a refused one is not.
    return _srcProperty.GetPath() == p;
}

std::string CkoocxCtrl::GetLocalSrc() const
{
    return _localSrc;
}

void CkoocxCtrl::SetLocalSrc(const char* text)
{
    // A null pointer clears the text; building a std::string from null would be undefined
    // behaviour.
    _localSrc = text ? text : "";
    _modified = true;
}

// ---------------------------------------------------------------- notifications and methods

void CkoocxCtrl::OnMemberPropertyChanged()
{
    // IsDirty reports this flag, and Save resets it when asked to.
    _modified = true;
}

void CkoocxCtrl::OnFullscreenChanged()
{
    if (_windowed.saved && _windowed.window != _window)
        _windowed.saved = false; // made for a window that is gone
    if (_window)
    {
        // Together these bits make 0x00CF0000.
        const unsigned long overlapped = kWsCaption | kWsSysMenu | kWsThickFrame | kWsMinimizeBox | kWsMaximizeBox;
        // The check of saved matters: a second set to true would otherwise record the full-screen
        // style and rectangle over the windowed ones.
        if (_fullscreen && !_windowed.saved)
        {
            // Remembered so that leaving full screen puts the window back where it was.
            _windowed.saved = true;
            _windowed.window = _window;
            // Parent, style and rectangle have to be read before the calls below change all three.
            _windowed.parent = koGetParent(_window);
            _windowed.style = koGetWindowStyle(_window);
            koGetWindowRect(_window, _windowed.rect);
            // Clears the frame bits and the child bit and adds popup, since the window is about to
            // lose its parent. The other bits of the recorded style carry over.
            koSetWindowStyle(_window, (_windowed.style & ~(overlapped | KO_WS_CHILD)) | KO_WS_POPUP);
            koSetParent(_window, nullptr);
            koMoveWindow(_window, 0, 0, 1600, 1000);
            koShowWindow(_window, true);
        }
        else if (!_fullscreen && _windowed.saved)
        {
            // Clearing the mark lets the next switch to full screen take a fresh record.
            _windowed.saved = false;
            koSetWindowStyle(_window, _windowed.style);
            // The former parent may have been destroyed in the meantime, so its handle is tested
            // before it is used again.
            if (koIsWindow(_windowed.parent))
                koSetParent(_window, _windowed.parent);
            koMoveWindow(_window, _windowed.rect.left, _windowed.rect.top, _windowed.rect.Width(),
                         _windowed.rect.Height());
        }
    }
    _modified = true;
}

void CkoocxCtrl::JumpToNo(long number)
{
    GlobalLog.Logf("JumpToNo(%d)\n", int(number));
    // The number is handed on unchecked; what counts as a valid location is up to the scene.
    _scene.JumpToLocation(int(number));
}

void CkoocxCtrl::ResetView()
{
    GlobalLog.Logf("ResetView()\n");
    // This is the process-wide scene, so the reset is seen by whatever else shows it. With no
    // scene or no camera the call ends after the log line, and the dispatch method still reports
    // success.
    koScene* scene = SceneInstance();
    koCamera* camera = scene ? scene->GetCamera() : nullptr;
    if (!camera)
        return;
    camera->SetTranslation(FPoint3(0.0f, 0.0f, 0.0f));
    // The target is one unit away from the new camera position, along the negative z axis.
    camera->AimAt(FPoint3(0.0f, 0.0f, -1.0f), true);
}

void CkoocxCtrl::AboutBox()
{
    koMessageBox(_window, "koocx Control, Version 1.0", "About koocx Control", KO_MB_OK);
}

// ---------------------------------------------------------------- persistence

void CkoocxCtrl::DoPropExchange(koPropExchange* px)
{
    // Version 1.0; there is no older layout to convert.
    px->ExchangeVersion(KOOCX_PERSIST_VERSION);
    // The stock properties: ReadyState is not persisted.
    PX_Color(px, "ClearColor", _clearColor, KOOCX_DEFAULT_CLEARCOLOR);
    PX_Bool(px, "Stereo", _stereo, false);
    // From here on the current value is passed as its own default, so falling back to the default
    // changes nothing, whereas ClearColor and Stereo fall back to fixed values. The members are
    // handed over directly, so SetTerrainFile and OnNavSpeedChanged are not called by this
    // exchange.
    PX_String(px, "TerrainFile", _terrainFile, _terrainFile);
    PX_String(px, "TerrainPaths", _terrainPaths, _terrainPaths);
    PX_String(px, "LocalSrc", _localSrc, _localSrc);
    PX_Float(px, "NavSpeed", _navSpeed, _navSpeed);
    PX_Bool(px, "ContextMenu", _contextMenu, _contextMenu);
    // The path is exchanged through the property object itself. Fullscreen and the three position
    // values are not persisted.
    PX_DataPath(px, "SRC", _srcProperty);
}

koHRESULT CkoocxCtrl::InitNew()
{
    // Reset mode works without a property bag, hence the null.
    koPropExchange px(koPropExchange::Mode::Reset, nullptr);
    DoPropExchange(&px);
    return KO_S_OK;
}

koHRESULT CkoocxCtrl::Load(koPropertyBag& bag)
{
    koPropExchange px(koPropExchange::Mode::Load, &bag);
    DoPropExchange(&px);
    // Errors while reading the bag are only logged; the host still gets KO_S_OK.
    for (const std::string& e : px.Errors())
        GlobalLog.Logf("Property bag: %s\n", e.c_str());
    return KO_S_OK;
}

koHRESULT CkoocxCtrl::Save(koPropertyBag& bag, bool clearDirty)
{
    koPropExchange px(koPropExchange::Mode::Save, &bag);
    DoPropExchange(&px);
    // With clearDirty false the control stays modified after the save, as suits a host that is
    // writing a copy.
    if (clearDirty)
        _modified = false;
    return KO_S_OK;
}

int CkoocxCtrl::GetPages(std::vector<std::string>& classIds)
{
    classIds = PropPageIds(); // General, View, Navigation
    return int(classIds.size());
}

bool CkoocxCtrl::ShowPropertyFrame()
{
    // Keep the order in step with PropPageIds: General, View, Navigation.
    koocxPropertyPageBase* pages[] = {new CkoocxPropPage, new CkoocxPropScreen, new CkoocxPropNavigation};
    std::vector<koPropertyPage*> shown;
    for (koocxPropertyPageBase* page : pages)
    {
        // Each page is given its control before the frame is shown.
        page->SetObjectControl(this);
        shown.push_back(page);
    }
    const bool ok = koShowPropertyFrame(_window, "koocx Control Properties", shown);
    // Gives up the reference held on each page since its creation. The list passed to the frame
    // holds plain pointers to the same objects, so it must not be used after this loop.
    for (koocxPropertyPageBase* page : pages)
        page->Release();
    return ok;
}
