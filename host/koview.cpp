// SPDX-License-Identifier: MIT
// koview: the container that embeds the terrain control. It finds the control by its ProgID in
// the class registry, loads its module, creates the control inside its own window, sets the
// properties it was given, and runs the message loop; when it ends it prints the camera's earth
// position. It also registers and unregisters the module, and renders off screen with a snapshot.
//
//   koview [options] [TERRAIN.xml]
//   koview --register [MODULE]      koview --unregister [MODULE]
#include "control/koControlInterface.h"
#include "control/koocxIds.h"
#include "host/koHostWindow.h"
#include "host/koModuleCheck.h"
#include "host/koPngWriter.h"
#include "host/koScriptSession.h"

#include "platform/koDebugOutput.h"
#include "platform/koDispatch.h"
#include "platform/koFile.h"
#include "platform/koMessageBox.h"
#include "platform/koModule.h"
#include "platform/koPopupMenu.h"
#include "platform/koRegistry.h"
#include "platform/koWnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <strings.h>
#include <string>
#include <vector>

#ifndef KO_SAMPLE_DATA_DIR
#define KO_SAMPLE_DATA_DIR ""
#endif

namespace
{
// One message to post to the control. The frame is a count of paints, as Run compares it with
// koHostWindow::Paints(), so an event marked @0 is due as soon as the loop starts.
struct InputEvent
{
    int frame = 0;
    unsigned message = 0;
    koWPARAM wParam = 0;
    koLPARAM lParam = 0;
};

// The parsed command line. ParseArguments fills it, and main either hands the whole of it to Run
// or SelfRegister, or copies part of it into a koScriptOptions for a scripted run.
struct Options
{
    enum class Mode
    {
        Run,
        Register,
        Unregister,
        Help,
    };
    Mode mode = Mode::Run;
    // Module path given with --register or --unregister; when empty, SelfRegister falls back to
    // koModuleBesideViewer().
    std::string module;
    // Empty when none was given: Run then looks for the bundled sample, while a scripted run opens
    // nothing by itself.
    std::string terrain;
    bool headless = false;
    // Negative means no limit. ParseArguments refuses counts below 1, and replaces a negative
    // value by 10 when the run is headless.
    int frames = -1;
    std::string snapshot;
    // Name and value pairs in the order given. They are applied after the terrain's own
    // properties, so a --set can replace one of those.
    std::vector<std::pair<std::string, std::string>> sets;
    int width = 800;
    int height = 600;
    // Kept in the order given, not by frame; Run sorts its own copy.
    std::vector<InputEvent> input;
    // --script, --page and --page-set, in the order given.
    std::vector<koScriptOptions::Item> script;
    // --view HEADING/PITCH/HEIGHT[/EAST/NORTH]
    bool view = false;
    float heading = 0.0f, pitch = 0.0f, viewHeight = 0.0f;
    // True only when --view carried all five numbers; viewEast and viewNorth count only then.
    bool viewTarget = false;
    double viewEast = 0.0, viewNorth = 0.0;
};

const char* kUsage =
    "usage: koview [options] [TERRAIN.xml]\n"
    "       koview --register [MODULE] | --unregister [MODULE]\n"
    "options:\n"
    "  --headless            render off screen (nothing is shown)\n"
    "  --frames N            stop after N frames\n"
    "  --snapshot FILE       write the last frame as an image file of the format its extension\n"
    "                        names: .png, .jpg, .bmp, .tga, .tif or .rgb\n"
    "  --set Name=Value      set a control property before the first paint (repeatable)\n"
    "  --size WxH            window size (default 800x600)\n"
    "  --view H/P/Z[/E/N]    start view of each terrain: Z metres above its centre (or the earth\n"
    "                        point E, N on it), looking at that point along heading H (degrees\n"
    "                        from north) and P degrees down\n"
    "  --input EVENTS        input sent at given frames, comma-separated:\n"
    "                        keydown:KEY@F keyup:KEY@F char:C@F focusout@F\n"
    "                        mouse:down|up:left|right|middle:X:Y@F mouse:move:X:Y@F\n"
    "                        (KEY: a letter, a digit, up, down, left, right, shift, control,\n"
    "                        alt, prior, next, home, end, insert, f1..f12)\n"
    "  --script FILE         run the commands of the file (\"-\": standard input), e.g.\n"
    "                        set NavSpeed 250 / get PositionX / call JumpToNo 2 / frames 30 /\n"
    "                        key Up 10 / snapshot out.png / save props.txt / load props.txt /\n"
    "                        page Navigation set 201 50 / expect NavSpeed 50;\n"
    "                        the exit status is 1 when a command or expectation fails,\n"
    "                        7 when a terrain it names does not load\n"
    "  --page NAME           print a property page (General, View, Navigation)\n"
    "  --page-set NAME ID TEXT  type TEXT into control ID of the page and apply it\n"
    "With no terrain the bundled sample terrain is opened (not with --script or --page).\n"
    "A terrain file in a \"Terrains\" folder has the folder above it added to the data paths.\n"
    "The log goes to standard error (and debug_ocx.txt); the exit status is 7 when the\n"
    "terrain does not load.\n";

// Turns a key name of --input into a virtual key code, ignoring case. It returns 0 for an unknown
// name, which ParseInput relies on to report the error.
unsigned VirtualKey(const std::string& name)
{
    static const std::map<std::string, unsigned> keys = {
        {"up", KO_VK_UP},         {"down", KO_VK_DOWN},   {"left", KO_VK_LEFT},   {"right", KO_VK_RIGHT},
        {"shift", KO_VK_SHIFT},   {"control", KO_VK_CONTROL}, {"alt", KO_VK_MENU}, {"prior", KO_VK_PRIOR},
        {"next", KO_VK_NEXT},     {"home", KO_VK_HOME},   {"end", KO_VK_END},     {"insert", KO_VK_INSERT},
        {"space", KO_VK_SPACE},   {"escape", KO_VK_ESCAPE},
    };
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto it = keys.find(n);
    if (it != keys.end())
        return it->second;
    // The virtual key codes of letters and digits equal their upper-case ASCII codes, so "a" gives
    // 65 and "7" gives 55. A lone "f" also returns here and never reaches the function key test.
    if (n.size() == 1 && std::isalnum(static_cast<unsigned char>(n[0])))
        return unsigned(std::toupper(static_cast<unsigned char>(n[0])));
    if (n.size() >= 2 && n[0] == 'f')
    {
        // "f5" reads as 5 and gives KO_VK_F1 + 4; "f13" is out of range and falls through to 0.
        const int f = std::atoi(n.c_str() + 1);
        if (f >= 1 && f <= 12)
            return KO_VK_F1 + unsigned(f - 1);
    }
    return 0;
}

// Cuts the text at each separator and keeps empty parts: "a,,b" gives "a", "" and "b". The result
// has at least one part even for empty text, so callers may read element 0 without a test.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        size_t end = text.find(separator, start);
        // At the last part end is npos, which makes the length huge; substr then stops at the end
        // of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Parses the comma-separated events of one --input and appends them to out, so a repeated option
// adds to the earlier ones. It stops at the first bad event with error set; events parsed before
// it stay in out, which is harmless only because the caller gives up on the whole command line.
bool ParseInput(const std::string& events, std::vector<InputEvent>& out, std::string& error)
{
    for (const std::string& item : Split(events, ','))
    {
        // Searched from the right so that '@' can itself be typed: "char:@@5" sends '@' at frame
        // 5.
        const size_t at = item.rfind('@');
        if (at == std::string::npos)
        {
            error = "input event without @FRAME: " + item;
            return false;
        }
        InputEvent e;
        e.frame = std::atoi(item.c_str() + at + 1);
        const std::vector<std::string> f = Split(item.substr(0, at), ':');
        if (f[0] == "keydown" || f[0] == "keyup")
        {
            // A missing or surplus field gives 0 as an unknown name does, so one test covers both.
            const unsigned vk = f.size() == 2 ? VirtualKey(f[1]) : 0;
            if (!vk)
            {
                error = "unknown key in " + item;
                return false;
            }
            e.message = f[0] == "keydown" ? KO_WM_KEYDOWN : KO_WM_KEYUP;
            e.wParam = vk;
            // As in Windows key messages, the low word is the repeat count, 1 here. A key-up also
            // sets bits 30 and 31, which say that the key was down before and is now being
            // released.
            e.lParam = f[0] == "keydown" ? 1 : koLPARAM(0xC0000001u);
        }
        else if (f[0] == "char" && f.size() == 2 && f[1].size() == 1)
        {
            e.message = KO_WM_CHAR;
            e.wParam = static_cast<unsigned char>(f[1][0]);
            e.lParam = 1;
        }
        else if (f[0] == "focusout" && f.size() == 1)
            e.message = KO_WM_KILLFOCUS;
        else if (f[0] == "mouse" && f.size() >= 4)
        {
            const bool move = f[1] == "move";
            if (move && f.size() == 4)
                e.message = KO_WM_MOUSEMOVE;
            else if (!move && f.size() == 5 && (f[1] == "down" || f[1] == "up"))
            {
                const bool down = f[1] == "down";
                // Each button's two messages, and the flag that marks it as held.
                struct
                {
                    const char* name;
                    unsigned downMessage, upMessage, flag;
                } buttons[] = {{"left", KO_WM_LBUTTONDOWN, KO_WM_LBUTTONUP, KO_MK_LBUTTON},
                               {"right", KO_WM_RBUTTONDOWN, KO_WM_RBUTTONUP, KO_MK_RBUTTON},
                               {"middle", KO_WM_MBUTTONDOWN, KO_WM_MBUTTONUP, KO_MK_MBUTTON}};
                for (const auto& b : buttons)
                    if (f[2] == b.name)
                    {
                        e.message = down ? b.downMessage : b.upMessage;
                        // As in Windows, wParam lists the buttons held after the event, so a
                        // release does not carry its own button's flag.
                        e.wParam = down ? b.flag : 0;
                    }
            }
            // The message is still 0 when no form above matched: a wrong field count, a word other
            // than move, down or up, or a button that is not in the table.
            if (!e.message)
            {
                error = "bad mouse event: " + item;
                return false;
            }
            // A move has no button field, so its coordinates start one place earlier:
            // "mouse:move:10:20" has X at index 2, "mouse:down:left:10:20" at index 3.
            const size_t first = move ? 2 : 3;
            e.lParam = koMakeLParam(std::atoi(f[first].c_str()), std::atoi(f[first + 1].c_str()));
        }
        else
        {
            error = "unknown input event: " + item;
            return false;
        }
        out.push_back(e);
    }
    return true;
}

// Reads the arguments from left to right into o. On failure it returns false with error set, and o
// is then only partly filled. For single values the last option given wins, while --set, --input,
// --script, --page and --page-set add up. --help does not end the parsing, so a bad option after
// it is still an error.
bool ParseArguments(int argc, char** argv, Options& o, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so that the loop does not read it again as
        // an option. A leading '-' is accepted, which lets a value such as a negative heading
        // through: "--view -90/30/500".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
            {
                error = a + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // A file or page name; an option in its place is not taken as one ("-" is standard input).
        auto name = [&](std::string& out, const char* what) {
            // Only looks ahead, leaving i alone, so that "--snapshot --headless" is reported
            // instead of writing to a file called "--headless".
            if (i + 1 < argc && argv[i + 1][0] == '-' && argv[i + 1][1] != '\0')
            {
                error = a + " needs " + what + ", not the option " + argv[i + 1];
                return false;
            }
            return value(out);
        };
        std::string v;
        if (a == "--help" || a == "-h")
            o.mode = Options::Mode::Help;
        else if (a == "--register" || a == "--unregister")
        {
            o.mode = a == "--register" ? Options::Mode::Register : Options::Mode::Unregister;
            // The module is optional, so the next argument is taken only when it does not look
            // like an option.
            if (i + 1 < argc && argv[i + 1][0] != '-')
                o.module = argv[++i];
        }
        else if (a == "--headless")
            o.headless = true;
        else if (a == "--frames")
        {
            if (!value(v))
                return false;
            // atoi gives 0 for text that is not a number, which the test below refuses along with
            // 0 and negative counts.
            o.frames = std::atoi(v.c_str());
            if (o.frames < 1)
            {
                error = "--frames needs a count of at least 1";
                return false;
            }
        }
        else if (a == "--snapshot")
        {
            // CanWriteSnapshot is asked during parsing, so a name it refuses ends the program
            // before any control is created or frame drawn.
            if (!name(o.snapshot, "a file name") || !CanWriteSnapshot(o.snapshot, error))
                return false;
        }
        else if (a == "--set")
        {
            if (!value(v))
                return false;
            // Split at the first '=', so the value may contain more of them: "A=b=c" sets A to
            // "b=c". An empty value is allowed, an empty name is not.
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0)
            {
                error = "--set needs Name=Value";
                return false;
            }
            o.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
        else if (a == "--size")
        {
            if (!value(v) || std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width < 1 ||
                o.height < 1 || o.width > 16384 || o.height > 16384)
            {
                error = "--size needs WxH";
                return false;
            }
        }
        else if (a == "--view")
        {
            // Receives a character left over after the fifth number. It makes the count 6, so
            // "0/30/500/1/2x" is refused.
            char end = 0;
            const int n = value(v) ? std::sscanf(v.c_str(), "%f/%f/%f/%lf/%lf%c", &o.heading, &o.pitch,
                                                 &o.viewHeight, &o.viewEast, &o.viewNorth, &end)
                                   : 0;
            // Either three or five numbers are valid; four would be an east without a north. The
            // ranges are written as a negated "inside" test because comparisons with NaN are
            // false, so a NaN pitch or height is refused too.
            if ((n != 3 && n != 5) || !std::isfinite(o.heading) || !(o.pitch >= 1.0f && o.pitch <= 89.0f) ||
                !(o.viewHeight > 0.0f && o.viewHeight < 1e7f) ||
                (n == 5 && (!std::isfinite(o.viewEast) || !std::isfinite(o.viewNorth))))
            {
                error = "--view needs HEADING/PITCH/HEIGHT[/EAST/NORTH] (pitch 1 to 89 degrees, height above 0)";
                return false;
            }
            o.view = true;
            // Set on every --view, so a later one with three numbers drops the target of an
            // earlier one with five.
            o.viewTarget = n == 5;
        }
        else if (a == "--script" || a == "--page")
        {
            if (!name(v, a == "--script" ? "a file name" : "a page name"))
                return false;
            // A page request becomes a script command: "--page View" is queued as "page View". A
            // single such item is enough to make main choose the scripted run.
            o.script.push_back({a == "--script", a == "--script" ? v : "page " + v});
        }
        else if (a == "--page-set")
        {
            // All three arguments must exist: the last one read is argv[i + 3], so i + 3 has to be
            // below argc.
            if (i + 3 >= argc)
            {
                error = "--page-set needs NAME ID TEXT";
                return false;
            }
            const std::string page = argv[i + 1];
            // Queues two commands, the change and then a print of the page: "--page-set Navigation
            // 201 50" gives "page Navigation set 201 50" and "page Navigation".
            o.script.push_back({false, "page " + page + " set " + argv[i + 2] + " " + argv[i + 3]});
            o.script.push_back({false, "page " + page});
            i += 3;
        }
        else if (a == "--input")
        {
            if (!value(v) || !ParseInput(v, o.input, error))
                return false;
        }
        else if (!a.empty() && a[0] == '-')
        {
            // Must stay behind the known options, since whatever starts with '-' and matched none
            // of them ends up here.
            error = "unknown option " + a;
            return false;
        }
        else if (o.terrain.empty())
            o.terrain = a;
        else
        {
            error = "more than one terrain file given";
            return false;
        }
    }
    // Done after the loop so that --headless and --frames work in either order. Without a limit an
    // off-screen run would have no window for a user to close.
    if (o.headless && o.frames < 0)
        o.frames = 10;
    return true;
}

// Loads the module and calls its own registration entry point. Returns 0 when that reports
// KO_S_OK, 1 for another result, and 2 when the module does not load or lacks the entry point. It
// needs no window system.
int SelfRegister(const Options& o)
{
    const std::string path = o.module.empty() ? koModuleBesideViewer() : o.module;
    koModuleHandle module = koLoadModule(path.c_str());
    if (!module)
    {
        std::fprintf(stderr, "koview: cannot load %s: %s\n", path.c_str(), koPlatformLastError());
        return 2;
    }
    const bool reg = o.mode == Options::Mode::Register;
    const char* entry = reg ? "DllRegisterServer" : "DllUnregisterServer";
    // One function type serves for both names, as both entry points take no arguments and return
    // an HRESULT.
    auto fn = reinterpret_cast<koDllRegisterServerFn>(koModuleSymbol(module, entry));
    if (!fn)
    {
        std::fprintf(stderr, "koview: %s has no %s\n", path.c_str(), entry);
        return 2;
    }
    const koHRESULT hr = fn();
    std::printf("%s %s: 0x%08x (registry %s)\n", entry, path.c_str(), unsigned(hr), koRegistryFile().c_str());
    return hr == KO_S_OK ? 0 : 1;
}

// The bundled sample: the first terrain parameter file of the sample data's "Terrains" folder.
std::string SampleTerrain(std::string& dataFolder)
{
    namespace fs = std::filesystem;
    // Handed back even when nothing is found, so that Run can name the folder it searched.
    dataFolder = KO_SAMPLE_DATA_DIR;
    // With an error code the iterator does not throw on a missing folder; the loop then has
    // nothing to visit and the result is "".
    std::error_code ec;
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(fs::path(dataFolder) / "Terrains", ec))
        if (e.is_regular_file(ec) && e.path().extension() == ".xml")
            found.push_back(e.path().string());
    // Directory order is unspecified; sorting makes the choice the same on each run, "a.xml"
    // before "b.xml".
    std::sort(found.begin(), found.end());
    return found.empty() ? "" : found.front();
}

// The message the control showed when the terrain did not load ("" while none).
std::string g_loadFailure;

// Stands in for the user: logs the box and answers OK at once, so that a run is not held up by it.
// Only the first terrain failure is kept, for Run to turn into exit status 7; later boxes are
// still logged.
int MessageBoxAnswer(koHWND, const char* text, const char*, unsigned, void*)
{
    std::fprintf(stderr, "koview: message box: %s\n", text);
    if (g_loadFailure.empty() && koIsTerrainLoadFailure(text))
        g_loadFailure = text;
    return KO_IDOK;
}

// Logs the menu and returns 0, which stands for no item chosen.
unsigned MenuAnswer(const std::vector<koMenuItem>& items, int x, int y, unsigned, koHWND, void*)
{
    std::fprintf(stderr, "koview: popup menu of %zu item(s) at %d, %d: none chosen\n", items.size(), x, y);
    return 0;
}


// Strips one pair of enclosing braces, "{1234}" to "1234"; text without both of them comes back
// unchanged.
std::string WithoutBraces(std::string s)
{
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, s.size() - 2);
    return s;
}

// Event sink that Run connects to the control. It counts key presses, prints nothing, and leaves
// the key passed by reference as it is.
class KeyPressPrinter : public koIControlEvents
{
public:
    void KeyPress(short&) override { ++count; }
    int count = 0;
};

// Reads a property by name for the closing report. A failure gives 0.0, which the report cannot
// tell from a real zero. The variant is read without conversion, so use it only for properties
// held as doubles.
double Number(koIControl* control, const char* name)
{
    int id = 0;
    koVariant v;
    if (koFailed(control->GetIDOfName(name, id)) || koFailed(control->GetProperty(id, v)))
        return 0.0;
    return v.doubleValue;
}

// The interactive or frame-limited run. Returns 0 on success, 2 without a window system, 3 when
// the control cannot be found, loaded or created, 4 when a property is refused, 5 when the windows
// fail, 6 when the snapshot fails, and 7 when the terrain did not load.
int Run(const Options& o)
{
    if (!koInitWindowSystem(koWindowBackend::X11, nullptr, o.headless))
    {
        std::fprintf(stderr, "koview: %s (set DISPLAY, or run under xvfb-run)\n", koPlatformLastError());
        return 2;
    }
    // Both handlers are installed before the control exists, so they also catch whatever it shows
    // while it is created or loads its terrain.
    koSetMessageBoxHandler(MessageBoxAnswer, nullptr);
    koSetPopupMenuHandler(MenuAnswer, nullptr);

    std::string clsid, module;
    // Two lookups: the ProgID gives the class id, and the class id gives the module path. The id
    // is used in the key just as it was read; its braces come off only for DllGetClassObject.
    if (!koRegGetValue(KOOCX_PROGID_CTRL "\\CLSID", "", clsid) ||
        !koRegGetValue("CLSID\\" + clsid + "\\InprocServer32", "", module))
    {
        std::fprintf(stderr, "koview: %s is not registered in %s (run koview --register)\n", KOOCX_PROGID_CTRL,
                     koRegistryFile().c_str());
        return 3;
    }
    koReportControlModule(module);
    koModuleHandle handle = koLoadModule(module.c_str());
    // The symbol is looked up only in a loaded module, so the single null test below covers both a
    // failed load and a missing entry point.
    auto getClassObject =
        handle ? reinterpret_cast<koDllGetClassObjectFn>(koModuleSymbol(handle, "DllGetClassObject")) : nullptr;
    if (!getClassObject)
    {
        std::fprintf(stderr, "koview: cannot load the control from %s: %s\n", module.c_str(), koPlatformLastError());
        return 3;
    }
    void* object = nullptr;
    koHRESULT hr = getClassObject(WithoutBraces(clsid).c_str(), KOOCX_IID_CLASSFACTORY, &object);
    if (koFailed(hr) || !object)
    {
        std::fprintf(stderr, "koview: no class object for %s: 0x%08x\n", clsid.c_str(), unsigned(hr));
        return 3;
    }
    // Saved under its own name because the next call overwrites object with the control.
    auto* factory = static_cast<koIClassFactory*>(object);
    hr = factory->CreateInstance(KOOCX_IID_CONTROL, &object);
    if (koFailed(hr) || !object)
    {
        std::fprintf(stderr, "koview: the control cannot be created: 0x%08x\n", unsigned(hr));
        return 3;
    }
    koIControl* control = static_cast<koIControl*>(object);
    KeyPressPrinter keys;
    // The control gets the address of a local variable, so keys has to outlive its events. Every
    // return after this point calls Release first.
    control->Advise(&keys);

    // Properties first, as a host restoring saved state does: the first paint loads the terrain.
    std::vector<std::pair<std::string, std::string>> sets;
    std::string terrain = o.terrain;
    if (terrain.empty())
    {
        std::string data;
        terrain = SampleTerrain(data);
        if (terrain.empty())
            std::fprintf(stderr, "koview: no sample terrain in %s/Terrains\n", data.c_str());
    }
    if (!terrain.empty())
        koAddTerrainSets(terrain, sets);
    // Appended after the terrain's properties because the loop below applies them in order and the
    // last value put wins.
    sets.insert(sets.end(), o.sets.begin(), o.sets.end());
    for (const auto& s : sets)
    {
        int id = 0;
        // hr carries a failure of either step, an unknown name or a refused value, to the one
        // message below.
        hr = control->GetIDOfName(s.first.c_str(), id);
        if (!koFailed(hr))
            hr = control->PutProperty(id, koVariant::FromString(s.second));
        if (koFailed(hr))
        {
            std::fprintf(stderr, "koview: cannot set %s=%s: %s\n", s.first.c_str(), s.second.c_str(),
                         koDispatch::ResultText(hr).c_str());
            control->Release();
            return 4;
        }
    }
    // The view and the target are set before the window exists, so they are in place when the
    // first paint loads the terrain.
    if (o.view)
        control->SetStartView(o.heading, o.pitch, o.viewHeight);
    if (o.viewTarget)
        control->SetStartTarget(o.viewEast, o.viewNorth);

    koHWND top = koHostWindow::Create(o.width, o.height, true);
    if (!top || koFailed(control->CreateControlWindow(top, koRect{0, 0, o.width, o.height})))
    {
        std::fprintf(stderr, "koview: cannot create the windows: %s\n", koPlatformLastError());
        control->Release();
        return 5;
    }
    // The loop below asks the host window for the control's window, so it has to be attached
    // before the loop starts.
    koHostWindow::AttachControl(control->ControlWindow());

    size_t nextInput = 0;
    std::vector<InputEvent> input = o.input;
    // Stable, so events of the same frame keep their order: "keydown:a@5,keyup:a@5,focusout@2"
    // posts the focus loss first, then the press, then the release.
    std::stable_sort(input.begin(), input.end(), [](const InputEvent& a, const InputEvent& b) { return a.frame < b.frame; });
    // Runs until a quit is posted, the frame limit is reached, or the control's window is gone.
    while (!koQuitPosted() && (o.frames < 0 || koHostWindow::Paints() < o.frames))
    {
        koPumpMessages(100);
        // Compares with <= because one pump may paint more than once: if the count goes from 3 to
        // 5, an event for frame 4 is still posted. Events are queued here and handled by a later
        // pump, so give them frames below the --frames limit.
        while (nextInput < input.size() && input[nextInput].frame <= koHostWindow::Paints() && koIsWindow(koHostWindow::Control()))
        {
            const InputEvent& e = input[nextInput++];
            koPostMessage(koHostWindow::Control(), e.message, e.wParam, e.lParam);
        }
        if (!koIsWindow(koHostWindow::Control()))
            break;
    }

    int status = 0;
    std::string report;
    // snprintf cuts the text to this size, so a very long snapshot path is shortened in the report
    // and does not overflow.
    char line[512];
    if (!o.snapshot.empty())
    {
        int w = 0, h = 0;
        std::vector<unsigned char> rgba;
        std::string error;
        // The image is drawn anew from the control, so this has to come before the windows are
        // destroyed.
        if (!koIsWindow(koHostWindow::Control()) || !control->DrawToImage(w, h, rgba))
        {
            std::fprintf(stderr, "koview: no frame to write (the control has no drawing context)\n");
            status = 6;
        }
        else if (!WriteSnapshot(o.snapshot, w, h, rgba, error))
        {
            std::fprintf(stderr, "koview: %s\n", error.c_str());
            status = 6;
        }
        else
        {
            std::snprintf(line, sizeof(line), "Snapshot %dx%d written to %s\n", w, h, o.snapshot.c_str());
            report += line;
        }
    }
    if (!g_loadFailure.empty())
    {
        std::fprintf(stderr, "koview: the terrain %s did not load: %s\n", terrain.c_str(), g_loadFailure.c_str());
        // A snapshot failure keeps its status 6; the terrain failure is then only logged.
        if (status == 0)
            status = 7;
    }
    std::snprintf(line, sizeof(line), "Frames: %d\n", koHostWindow::Paints());
    report += line;
    // The position is read while the control is still held; after Release below the pointer must
    // not be used.
    std::snprintf(line, sizeof(line), "Camera earth position: PositionX=%.6f PositionY=%.6f PositionZ=%.6f\n",
                  Number(control, "PositionX"), Number(control, "PositionY"), Number(control, "PositionZ"));
    report += line;

    // Teardown runs in the reverse order of the set-up: windows, control, window system. The host
    // window may already be gone if the user closed it.
    if (koIsWindow(top))
        koDestroyWindow(top);
    control->Release();
    koShutdownWindowSystem();
    // Last, after the control's own log lines.
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    return status;
}
} // namespace

// Parses the command line and picks one of three paths: registration, a scripted run or a plain
// run. Exit status 64 means a bad command line, the usual sysexits code for wrong usage.
int main(int argc, char** argv)
{
    // Standard output carries what was asked for (script results, the closing report); the
    // control's log goes to standard error beside the log file.
    koSetLogConsole(stderr);
    Options o;
    std::string error;
    if (!ParseArguments(argc, argv, o, error))
    {
        std::fprintf(stderr, "koview: %s\n%s", error.c_str(), kUsage);
        return 64;
    }
    switch (o.mode)
    {
    case Options::Mode::Help:
        // Usage that was asked for goes to standard output with status 0; after an error it goes
        // to standard error.
        std::fputs(kUsage, stdout);
        return 0;
    case Options::Mode::Register:
    case Options::Mode::Unregister:
        return SelfRegister(o);
    default:
        if (!o.script.empty())
        {
            // The frame limit, the snapshot and the input events are not carried over: a script
            // has its own commands for frames, keys and snapshots.
            koScriptOptions so;
            so.items = o.script;
            so.headless = o.headless;
            so.width = o.width;
            so.height = o.height;
            if (!o.terrain.empty())
                koAddTerrainSets(o.terrain, so.sets);
            // Same order as in Run, the terrain first, so that a --set can override it.
            so.sets.insert(so.sets.end(), o.sets.begin(), o.sets.end());
            so.view = o.view;
            so.heading = o.heading;
            so.pitch = o.pitch;
            so.viewTarget = o.viewTarget;
            so.viewEast = o.viewEast;
            so.viewNorth = o.viewNorth;
            so.viewHeight = o.viewHeight;
            return koRunScript(so);
        }
        return Run(o);
    }
}
