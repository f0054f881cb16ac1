/*
 * Runs script items against a control loaded from its registered module and turns the outcome into
 * an exit status. koRunScript starts the window system, installs handlers that answer message
 * boxes, menus and property frames without a user, opens a Session and lets a koScriptRunner drive
 * it. Session creates the control at once, but the control's window only when a frame, a key, a
 * menu or a snapshot first needs it. The menu answer and the frame count pass between the handlers
 * and Session through two globals. Pages, control and top window have to go before the window
 * system is shut down.
 */
#include "host/koScriptSession.h"

#include "control/koControlInterface.h"
#include "control/koocxIds.h"
#include "host/koHostWindow.h"
#include "host/koModuleCheck.h"
#include "host/koPngWriter.h"
#include "host/koScriptRunner.h"

#include "platform/koDispatch.h"
#include "platform/koEventSink.h"
#include "platform/koFile.h"
#include "platform/koMessageBox.h"
#include "platform/koModule.h"
#include "platform/koPopupMenu.h"
#include "platform/koPropertyFrame.h"
#include "platform/koPropertyPage.h"
#include "platform/koRegistry.h"
#include "platform/koWnd.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <strings.h>

namespace
{

// Answers OK at once, so a box does not hold up the script. The runner gets the texts from the
// message box journal, not from here.
int ShowBox(koHWND, const char* text, const char*, unsigned, void*)
{
    std::printf("message box: %s\n", text);
    return KO_IDOK;
}

// The answer of the next popup menu (0: none chosen), and the frames opened.
unsigned g_menuAnswer = 0;
// Raised by ShowFrame; read and set back to 0 by TakePropertyFrames.
int g_frames = 0;

unsigned AnswerMenu(const std::vector<koMenuItem>& items, int, int, unsigned, koHWND, void*)
{
    std::printf("popup menu:");
    for (const koMenuItem& item : items)
        std::printf(" [%u] %s", item.command, item.text.c_str());
    std::printf(" -> %u\n", g_menuAnswer);
    const unsigned answer = g_menuAnswer;
    // The answer serves one menu: a further menu that no command announced gets 0, nothing chosen.
    g_menuAnswer = 0;
    return answer;
}

bool ShowFrame(koHWND, const char* caption, const std::vector<koPropertyPage*>& pages, void*)
{
    ++g_frames;
    std::printf("property frame \"%s\":", caption);
    for (const koPropertyPage* page : pages)
        std::printf(" %s", page->Caption().c_str());
    std::printf("\n");
    return false; // closed with Cancel: nothing applied
}

// "{1234}" becomes "1234"; a text without both braces comes back unchanged. The size test also
// keeps front and back off an empty string.
std::string WithoutBraces(std::string s)
{
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, s.size() - 2);
    return s;
}

class EventPrinter : public koEventSink
{
public:
    void OnEvent(int dispid, const char* name, std::vector<koVariant>& args) override
    {
        std::printf("event %s (%d)", name, dispid);
        for (const koVariant& a : args)
            std::printf(" %s", a.ToText().c_str());
        std::printf("\n");
    }
};

// Owns the top window, the control and the property pages it has handed out. The runner gets plain
// pointers to the last two, which are valid until Close.
class Session : public koScriptHost
{
public:
    explicit Session(const koScriptOptions& o) : _o(o) {}
    // Releases the control and its pages but not the top window, which CloseAll destroys. After
    // CloseAll it finds nothing left to release.
    ~Session() override { Close(); }

    // Goes from registry to module, to top window, to control, to the options' properties, and
    // stops at the first failure. What was made by then stays until CloseAll, so the caller has to
    // call that after a failure too.
    bool Open(std::string& error)
    {
        std::string clsid;
        if (!koRegGetValue(KOOCX_PROGID_CTRL "\\CLSID", "", clsid) ||
            !koRegGetValue("CLSID\\" + clsid + "\\InprocServer32", "", _modulePath))
        {
            error = std::string(KOOCX_PROGID_CTRL) + " is not registered in " + koRegistryFile() +
                    " (run koview --register)";
            return false;
        }
        // The registry key above needs the id as it is stored, braces included; the class factory
        // is asked with the bare id.
        _clsid = WithoutBraces(clsid);
        koReportControlModule(_modulePath);
        koModuleHandle module = koLoadModule(_modulePath.c_str());
        _getClassObject =
            module ? reinterpret_cast<koDllGetClassObjectFn>(koModuleSymbol(module, "DllGetClassObject")) : nullptr;
        // One test covers both a module that did not load and a module without the entry point.
        if (!_getClassObject)
        {
            error = "cannot load the control from " + _modulePath + ": " + koPlatformLastError();
            return false;
        }
        _top = koHostWindow::Create(_o.width, _o.height, false);
        if (!_top)
        {
            error = std::string("cannot create the host window: ") + koPlatformLastError();
            return false;
        }
        if (!NewControl(error))
            return false;
        // Put in the given order and before the control has a window, so they are in place at its
        // first paint, which loads the terrain.
        for (const auto& s : _o.sets)
        {
            int id = 0;
            koHRESULT hr = _control->GetIDOfName(s.first.c_str(), id);
            if (koSucceeded(hr))
                hr = _control->PutProperty(id, koVariant::FromString(s.second));
            if (koFailed(hr))
            {
                error = "cannot set " + s.first + "=" + s.second + ": " + koDispatch::ResultText(hr);
                return false;
            }
        }
        return true;
    }

    koIControl* Control() override { return _control; }

    bool RunFrames(int count, std::string& error) override
    {
        if (!EnsureWindow(error))
            return false;
        // Paints is a running count: with 12 paints so far and 5 frames wanted, the target is 17.
        const int target = koHostWindow::Paints() + count;
        for (int turns = 0; koHostWindow::Paints() < target; ++turns)
        {
            // A frame every 30 ms: far more than enough turns of the loop.
            if (turns > 2000 + 100 * count || koQuitPosted() || !koIsWindow(koHostWindow::Control()))
            {
                // The number told is what was drawn: with target 17, count 5 and 14 paints
                // reached, it is 5 - 3 = 2.
                error = "the control stopped drawing after " + std::to_string(count - (target - koHostWindow::Paints())) +
                        " of " + std::to_string(count) + " frames";
                return false;
            }
            koPumpMessages(50);
        }
        return true;
    }

    bool PostKey(unsigned virtualKey, bool down, std::string& error) override
    {
        if (!EnsureWindow(error))
            return false;
        // Posted, not handled here: the control sees the key when RunFrames next pumps messages.
        // As in Win32 key messages, the low word is a repeat count of 1, and the two top bits mark
        // a release of a key that was down.
        koPostMessage(koHostWindow::Control(), down ? KO_WM_KEYDOWN : KO_WM_KEYUP, koWPARAM(virtualKey),
                      koLPARAM(down ? 1 : 0xC0000001u));
        return true;
    }

    bool PostChar(unsigned code, std::string& error) override
    {
        if (!EnsureWindow(error))
            return false;
        koPostMessage(koHostWindow::Control(), KO_WM_CHAR, koWPARAM(code), 1);
        return true;
    }

    bool Snapshot(const std::string& path, std::string& error) override
    {
        // Has to come before the test below, since it sets _paintsAtWindow when it makes the
        // window.
        if (!EnsureWindow(error))
            return false;
        // The control loads its terrain at its first paint: a snapshot taken before any frame
        // draws that frame first, so that it shows the terrain (or the load's failure is told).
        if (koHostWindow::Paints() == _paintsAtWindow && !RunFrames(1, error))
            return false;
        int w = 0, h = 0;
        std::vector<unsigned char> rgba;
        if (!_control->DrawToImage(w, h, rgba))
        {
            error = "no frame to write (the control has no drawing context)";
            return false;
        }
        if (!WriteSnapshot(path, w, h, rgba, error))
            return false;
        std::printf("snapshot %dx%d written to %s\n", w, h, path.c_str());
        return true;
    }

    // Keeps the loaded module and the top window. The start view and target are applied again, but
    // the properties from the options are not. The new control gets its window when a later
    // command needs one.
    bool RestartControl(std::string& error) override
    {
        Close();
        return NewControl(error);
    }

    koIPropertyPage* Page(const std::string& caption, std::string& error) override
    {
        // A page is made once and then reused, so texts set by one command are still on the same
        // page object for the next.
        for (auto& p : _pages)
            if (strcasecmp(p.first.c_str(), caption.c_str()) == 0)
                return p.second;
        std::vector<std::string> ids;
        _control->GetPages(ids);
        std::string captions;
        for (const std::string& id : ids)
        {
            void* object = nullptr;
            // A page that cannot be created is passed over, and so is missing from the list in the
            // error text.
            if (koFailed(_getClassObject(id.c_str(), KOOCX_IID_CLASSFACTORY, &object)) || !object)
                continue;
            auto* factory = static_cast<koIClassFactory*>(object);
            if (koFailed(factory->CreateInstance(KOOCX_IID_PROPERTYPAGE, &object)) || !object)
                continue;
            auto* page = static_cast<koIPropertyPage*>(object);
            // Copied, because the name is still needed for the list after the page is released.
            const std::string name = page->Page()->Caption();
            captions += (captions.empty() ? "" : ", ") + name;
            if (strcasecmp(name.c_str(), caption.c_str()) == 0)
            {
                // The page gets its control before it is activated, and its reference is kept in
                // _pages until Close.
                page->SetObjectControl(_control);
                page->Page()->Activate();
                _pages.emplace_back(name, page);
                return page;
            }
            page->Release();
        }
        error = "the control has no page \"" + caption + "\" (pages: " + captions + ")";
        return nullptr;
    }

    std::vector<std::string> TakeMessageBoxes() override
    {
        // Copied before the journal is cleared, so each box is handed out once.
        std::vector<std::string> boxes = koMessageBoxJournal();
        koClearMessageBoxJournal();
        return boxes;
    }

    bool ContextMenu(unsigned answer, std::string& error) override
    {
        if (!EnsureWindow(error))
            return false;
        // Set before the message is posted, because AnswerMenu reads it when the control opens the
        // menu.
        g_menuAnswer = answer;
        koPostMessage(koHostWindow::Control(), KO_WM_CONTEXTMENU, koWPARAM(koHostWindow::Control()), koMakeLParam(10, 10));
        return true;
    }

    int TakePropertyFrames() override
    {
        const int n = g_frames;
        g_frames = 0;
        return n;
    }

    void PrintPosition()
    {
        auto number = [this](const char* name) {
            int id = 0;
            koVariant v, d;
            // Each step runs only if the one before it worked. Any failure prints as 0, including
            // a control that is gone after a failed restart.
            if (!_control || koFailed(_control->GetIDOfName(name, id)) || koFailed(_control->GetProperty(id, v)) ||
                koFailed(v.ChangeType(koVariant::Type::Double, d)))
                return 0.0;
            return d.doubleValue;
        };
        std::printf("Frames: %d\n", koHostWindow::Paints());
        std::printf("Camera earth position: PositionX=%.6f PositionY=%.6f PositionZ=%.6f\n", number("PositionX"),
                    number("PositionY"), number("PositionZ"));
    }

    void CloseAll()
    {
        // The control's window lies inside the top window, so it is taken down first.
        Close();
        if (koIsWindow(_top))
            koDestroyWindow(_top);
        _top = nullptr;
    }

private:
    bool NewControl(std::string& error)
    {
        void* object = nullptr;
        koHRESULT hr = _getClassObject(_clsid.c_str(), KOOCX_IID_CLASSFACTORY, &object);
        // The same variable holds the factory first and then the control. A success code with a
        // null object is treated as a failure.
        if (koSucceeded(hr) && object)
            hr = static_cast<koIClassFactory*>(object)->CreateInstance(KOOCX_IID_CONTROL, &object);
        if (koFailed(hr) || !object)
        {
            error = "the control cannot be created: " + koDispatch::ResultText(hr);
            return false;
        }
        _control = static_cast<koIControl*>(object);
        // The control is initialised before the start view and target are set, and all of this
        // comes before its window exists.
        _control->InitNew();
        if (_o.view)
            _control->SetStartView(_o.heading, _o.pitch, _o.viewHeight);
        if (_o.viewTarget)
            _control->SetStartTarget(_o.viewEast, _o.viewNorth);
        // Close needs the cookie to end the subscription.
        _cookie = _control->AdviseEvents(&_events);
        return true;
    }

    bool EnsureWindow(std::string& error)
    {
        if (!_control)
        {
            error = "no control";
            return false;
        }
        // A control that has its window is left alone, so each command can call this without cost
        // to the frame counts.
        if (_control->ControlWindow())
            return true;
        if (koFailed(_control->CreateControlWindow(_top, koRect{0, 0, _o.width, _o.height})))
        {
            error = std::string("cannot create the control's window: ") + koPlatformLastError();
            return false;
        }
        // The key, character and menu messages find their target through koHostWindow::Control.
        koHostWindow::AttachControl(_control->ControlWindow());
        // Snapshot compares with this count, not with 0, because paints of a control before a
        // restart may already be counted.
        _paintsAtWindow = koHostWindow::Paints();
        return true;
    }

    // Pages go first because they refer to the control; then the events stop, the window goes and
    // the control is released. The fields are emptied, so a second call does no harm.
    void Close()
    {
        for (auto& p : _pages)
            p.second->Release();
        _pages.clear();
        if (_control)
        {
            _control->UnadviseEvents(_cookie);
            _control->DestroyControlWindow();
            _control->Release();
        }
        _control = nullptr;
        koHostWindow::AttachControl(nullptr);
    }

    // A reference, so the options must outlive the session.
    const koScriptOptions& _o;
    std::string _modulePath;
    std::string _clsid;
    koDllGetClassObjectFn _getClassObject = nullptr;
    koHWND _top = nullptr;
    koIControl* _control = nullptr;
    EventPrinter _events;
    unsigned _cookie = 0;
    int _paintsAtWindow = -1; // the paints counted when the control's window was made
    std::vector<std::pair<std::string, koIPropertyPage*>> _pages;
};
} // namespace

void koAddTerrainSets(const std::string& terrainFile, std::vector<std::pair<std::string, std::string>>& sets)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Made absolute so that a bare file name is recognised when the current folder is the
    // "Terrains" folder. "/data/Terrains/alps.ter" gives TerrainPaths "/data/".
    const fs::path file = fs::absolute(fs::path(terrainFile), ec);
    const fs::path folder = file.parent_path();
    if (!ec && strcasecmp(folder.filename().c_str(), "Terrains") == 0)
    {
        std::string data = folder.parent_path().string();
        // A file in "/Terrains" gives "/", which already ends in a slash and gets no second one.
        if (data.empty() || data.back() != '/')
            data += '/';
        sets.emplace_back("TerrainPaths", data);
    }
    // Added last, after the paths, and with the name as it was given, not the absolute one.
    // Without a "Terrains" folder it is the only entry.
    sets.emplace_back("TerrainFile", terrainFile);
}

// Searching backwards from position 0 matches at the start of the text only. These beginnings must
// stay equal to the control's messages, or load failures go unnoticed.
bool koIsTerrainLoadFailure(const std::string& text)
{
    return text.rfind("Couldn't find terrain file: ", 0) == 0 || text.rfind("Terrain creation failed.", 0) == 0;
}

// Returns 0 when all went well, 1 for a failed command or a script that cannot be opened, 2
// without a window system, 3 when the session cannot be opened and 7 when a terrain did not load.
int koRunScript(const koScriptOptions& o)
{
    if (!koInitWindowSystem(koWindowBackend::X11, nullptr, o.headless))
    {
        std::fprintf(stderr, "koview: %s (set DISPLAY, or run under xvfb-run)\n", koPlatformLastError());
        return 2;
    }
    // Installed before the control is created, so that a box shown while it starts is answered
    // too.
    koSetMessageBoxHandler(ShowBox, nullptr);
    koSetPopupMenuHandler(AnswerMenu, nullptr);
    koSetPropertyFrameHandler(ShowFrame, nullptr);
    int status = 0;
    {
        // The block ends the session's life before koShutdownWindowSystem is called below.
        Session session(o);
        std::string error;
        if (!session.Open(error))
        {
            std::fprintf(stderr, "koview: %s\n", error.c_str());
            // Called by hand because the destructor would run only at the return, after the
            // shutdown.
            session.CloseAll();
            koShutdownWindowSystem();
            return 3;
        }
        // One runner serves all items, so counts and waiting message boxes carry over from one
        // script to the next.
        koScriptRunner runner(session, stdout);
        int commandNo = 0;
        for (const koScriptOptions::Item& item : o.items)
        {
            if (!item.isFile)
            {
                runner.RunLine(item.text, "command " + std::to_string(++commandNo));
                continue;
            }
            FILE* in = item.text == "-" ? stdin : koOpenFile(item.text.c_str(), "rb");
            if (!in)
            {
                std::printf("%s: FAILED: cannot open the script: %s\n", item.text.c_str(), koPlatformLastError());
                // Kept in status because the runner does not count a script that could not be
                // opened. The remaining items still run.
                status = 1;
                continue;
            }
            runner.RunStream(in, item.text == "-" ? "stdin" : item.text);
            if (in != stdin)
                std::fclose(in);
        }
        // Reads the position from the control, so it has to come before CloseAll.
        session.PrintPosition();
        std::printf("%d passed, %d failed\n", runner.Passed(), runner.Failed());
        std::fflush(stdout);
        if (runner.Failed() > 0)
            status = 1;
        // Also before CloseAll, since collecting the last boxes may ask the control for
        // TerrainFile. Status 7 replaces a 1 set above.
        for (const std::string& failure : runner.LoadFailures())
        {
            std::fprintf(stderr, "koview: %s\n", failure.c_str());
            status = 7;
        }
        session.CloseAll();
    }
    koShutdownWindowSystem();
    return status;
}
