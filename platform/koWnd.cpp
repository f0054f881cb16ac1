// SPDX-License-Identifier: MIT
// The window layer's core: window objects, procedures, the message queue, timers, invalidation
// and the pump. Without a back-end (the null back-end) windows live in memory only.
#include "platform/koWnd.h"

#include "platform/koClock.h"
#include "platform/koDataPathProperty.h"
#include "platform/koFile.h"
#include "platform/koWndBackend.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

// One window. System::windows holds the pointer while the window lives, and koDestroyWindow is the
// place that deletes it.
struct koWindowObject
{
    koWNDPROC proc = nullptr;
    void* userData = nullptr;
    koHWND parent = nullptr;
    // Destroying a window destroys these as well, and each one then removes itself from the list.
    std::vector<koHWND> children;
    // The position is relative to the parent; sizes are never negative.
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long style = 0;
    // The window's own flag, changed together with KO_WS_VISIBLE in style by koShowWindow; Shown
    // also looks at the parents' flags.
    bool visible = false;
    bool invalid = false;
    // Set once KO_WM_DESTROY was handled; from then on Valid is false while Live stays true until
    // the object is deleted.
    bool destroying = false;
    int id = 0;
    unsigned long native = 0;
    std::string title;
    koDC dc;
    unsigned long serial = 0;
};

namespace
{
struct Posted
{
    koHWND window;
    unsigned message;
    koWPARAM wParam;
    koLPARAM lParam;
};

struct Timer
{
    // Milliseconds, while due is in seconds of the monotonic clock.
    unsigned interval = 0;
    double due = 0.0;
};

// The single state of the window layer. No lock guards it, so calls must come from one thread.
struct System
{
    bool started = false;
    koWindowBackend kind = koWindowBackend::Null;
    bool offscreen = false;
    std::unique_ptr<koWndBackend> backend;
    // The windows not yet deleted; a handle is looked up here before it is dereferenced.
    std::set<koHWND> windows;
    std::vector<koHWND> order; // creation order, for painting
    std::map<unsigned long, koHWND> byNative;
    std::deque<Posted> queue;
    std::map<std::pair<koHWND, unsigned>, Timer> timers;
    koHWND focus = nullptr;
    // The window to focus again when the application becomes active; cleared by koSetFocus and
    // when that window is destroyed.
    koHWND focusBeforeDeactivation = nullptr;
    bool quit = false;
    bool lastPumpIdle = false; // the last pump found nothing to do (no message, no transfer)
    int exitCode = 0;
    int cursorX = 0, cursorY = 0;
    unsigned long nextSerial = 1;
};

System& Sys()
{
    static System* system = new System; // outlives static destructors of windows' owners
    return *system;
}

// The set lookup comes before the dereference, so the handle of a deleted window is turned down
// without its memory being read.
bool Valid(koHWND w)
{
    return w && Sys().windows.count(w) && !w->destroying;
}

// Also true during teardown, which lets procedures still receive messages and reach their user
// data then.
bool Live(koHWND w)
{
    return w && Sys().windows.count(w);
}

bool Shown(koHWND w)
{
    for (; w; w = w->parent)
        if (!w->visible)
            return false;
    return true;
}
} // namespace

koHWND koWindowFromNative(unsigned long native)
{
    auto it = Sys().byNative.find(native);
    return it == Sys().byNative.end() ? nullptr : it->second;
}

void koApplicationFocusChanged(bool active)
{
    System& s = Sys();
    if (!active)
    {
        if (s.focus)
        {
            koHWND old = s.focus;
            s.focusBeforeDeactivation = old;
            // Cleared before the message, so koGetFocus returns null inside the handler.
            s.focus = nullptr;
            koSendMessage(old, KO_WM_KILLFOCUS, 0, 0);
        }
    }
    else if (!s.focus && Valid(s.focusBeforeDeactivation))
    {
        koHWND w = s.focusBeforeDeactivation;
        s.focusBeforeDeactivation = nullptr;
        s.focus = w;
        koSendMessage(w, KO_WM_SETFOCUS, 0, 0);
    }
}

bool koInitWindowSystem(koWindowBackend backend, const char* display, bool offscreen)
{
    // Starting again destroys the windows of the earlier run. If the X11 back-end then cannot be
    // made, the system stays stopped.
    if (Sys().started)
        koShutdownWindowSystem();
    System& s = Sys();
    s.backend.reset();
    if (backend == koWindowBackend::X11)
    {
        s.backend.reset(koCreateX11Backend(display, offscreen));
        if (!s.backend)
            return false;
    }
    s.kind = backend;
    s.offscreen = offscreen;
    s.quit = false;
    s.exitCode = 0;
    s.started = true;
    return true;
}

void koShutdownWindowSystem()
{
    System& s = Sys();
    // Starts from the front each time, because one koDestroyWindow call removes a whole tree from
    // order. Climbing to the topmost parent makes the tree go from its root. The back-end is
    // released only afterwards, since destroying windows still uses it.
    while (!s.order.empty())
    {
        koHWND top = s.order.front();
        while (top->parent)
            top = top->parent;
        koDestroyWindow(top);
    }
    s.queue.clear();
    s.timers.clear();
    s.backend.reset();
    s.started = false;
    s.focus = s.focusBeforeDeactivation = nullptr;
}

koWindowBackend koCurrentWindowBackend()
{
    return Sys().kind;
}

bool koWindowSystemOffscreen()
{
    return Sys().offscreen;
}

koHWND koCreateWindow(koWNDPROC proc, koHWND parent, int x, int y, int width, int height,
                      unsigned long style, const char* title, int id, void* createParams)
{
    System& s = Sys();
    if (!s.started || !proc || (parent && !Valid(parent)))
    {
        koPlatformSetLastError(s.started ? "bad window procedure or parent" : "window system not started");
        return nullptr;
    }
    koHWND w = new koWindowObject;
    w->proc = proc;
    w->parent = parent;
    w->x = x;
    w->y = y;
    w->width = std::max(0, width);
    w->height = std::max(0, height);
    w->style = style;
    w->title = title ? title : "";
    w->id = id;
    w->dc.window = w;
    w->serial = s.nextSerial++;
    // Registered before any message is sent: koSendMessage drops messages to windows that are not
    // in the set.
    s.windows.insert(w);
    s.order.push_back(w);
    if (parent)
        parent->children.push_back(w);
    if (s.backend)
    {
        w->native = s.backend->CreateNative(w, parent ? parent->native : 0, x, y, std::max(1, width),
                                            std::max(1, height), w->title.c_str());
        if (!w->native)
        {
            koDestroyWindow(w);
            return nullptr;
        }
        s.byNative[w->native] = w;
    }
    // Lives on this stack frame, so a procedure may use it only while handling KO_WM_CREATE.
    koCreateStruct cs;
    cs.createParams = createParams;
    cs.parent = parent;
    cs.x = x;
    cs.y = y;
    cs.cx = width;
    cs.cy = height;
    cs.style = style;
    cs.title = w->title.c_str();
    cs.id = id;
    if (koSendMessage(w, KO_WM_CREATE, 0, reinterpret_cast<koLPARAM>(&cs)) == -1)
    {
        // Does nothing when the procedure already destroyed the window itself.
        koDestroyWindow(w);
        return nullptr;
    }
    if (!Valid(w))
        return nullptr;
    koSendMessage(w, KO_WM_SIZE, KO_SIZE_RESTORED, koMakeLParam(w->width, w->height));
    if (Valid(w) && (w->style & KO_WS_VISIBLE))
    {
        // The caller's style bit came in before the window was shown; it is dropped so that
        // koShowWindow sets bit and flag together.
        w->style &= ~KO_WS_VISIBLE;
        koShowWindow(w, true);
    }
    return Valid(w) ? w : nullptr;
}

bool koDestroyWindow(koHWND w)
{
    System& s = Sys();
    if (!Valid(w))
        return false;
    if (w->proc)
        koSendMessage(w, KO_WM_DESTROY, 0, 0);
    // Set after the message, so the procedure can still use its window while handling
    // KO_WM_DESTROY.
    w->destroying = true;
    // A copy, because each child erases itself from w->children.
    std::vector<koHWND> children = w->children;
    for (koHWND c : children)
        if (Live(c))
        {
            // koDestroyWindow turns away a window marked as destroying, so the mark is cleared to
            // let the child go as well.
            c->destroying = false;
            koDestroyWindow(c);
        }
    for (auto it = s.timers.begin(); it != s.timers.end();)
        it = it->first.first == w ? s.timers.erase(it) : std::next(it);
    // Messages already moved out of the queue by DispatchOnce are not found here; the Live test in
    // koSendMessage drops them.
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(), [w](const Posted& p) { return p.window == w; }),
                  s.queue.end());
    if (s.focus == w)
        s.focus = nullptr;
    if (s.focusBeforeDeactivation == w)
        s.focusBeforeDeactivation = nullptr;
    if (w->parent && Live(w->parent))
    {
        auto& sib = w->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    }
    if (w->native)
    {
        s.byNative.erase(w->native);
        // A child's native window goes with its parent's.
        if (s.backend && (!w->parent || !Live(w->parent) || !w->parent->destroying))
            s.backend->DestroyNative(w->native);
    }
    s.order.erase(std::remove(s.order.begin(), s.order.end(), w), s.order.end());
    // Leaves the set before the memory is freed, so no lookup accepts the dead pointer.
    s.windows.erase(w);
    delete w;
    return true;
}

bool koIsWindow(koHWND w)
{
    return Valid(w);
}

koHWND koGetParent(koHWND w)
{
    return Valid(w) ? w->parent : nullptr;
}

bool koSetParent(koHWND w, koHWND newParent)
{
    if (!Valid(w) || (newParent && !Valid(newParent)))
        return false;
    // A window must not become its own ancestor: the walks up the parent chain would never end.
    for (koHWND p = newParent; p; p = p->parent)
        if (p == w)
            return false;
    if (w->parent == newParent)
        return true;
    if (w->parent)
    {
        auto& siblings = w->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
    }
    w->parent = newParent;
    if (newParent)
        newParent->children.push_back(w);
    if (Sys().backend && w->native)
    {
        Sys().backend->ReparentNative(w->native, newParent ? newParent->native : 0, w->x, w->y);
        if (w->visible)
            Sys().backend->ShowNative(w->native, true, newParent == nullptr);
    }
    w->invalid = true;
    return true;
}

int koGetDlgCtrlID(koHWND w)
{
    return Valid(w) ? w->id : 0;
}

koWNDPROC koSetWindowProc(koHWND w, koWNDPROC proc)
{
    if (!Live(w) || !proc)
        return nullptr;
    koWNDPROC previous = w->proc;
    w->proc = proc;
    return previous;
}

koWNDPROC koGetWindowProc(koHWND w)
{
    return Live(w) ? w->proc : nullptr;
}

koLRESULT koCallWindowProc(koWNDPROC proc, koHWND w, unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    return proc ? proc(w, message, wParam, lParam) : koDefWindowProc(w, message, wParam, lParam);
}

koLRESULT koDefWindowProc(koHWND w, unsigned message, koWPARAM, koLPARAM)
{
    switch (message)
    {
    case KO_WM_PAINT:
        if (Live(w))
            w->invalid = false;
        return 0;
    case KO_WM_CLOSE:
        // The window may be gone after this, so a caller that let KO_WM_CLOSE through must test it
        // with koIsWindow.
        koDestroyWindow(w);
        return 0;
    case KO_WM_ERASEBKGND:
        return 1;
    default:
        return 0;
    }
}

void koSetWindowUserData(koHWND w, void* data)
{
    if (Live(w))
        w->userData = data;
}

void* koGetWindowUserData(koHWND w)
{
    return Live(w) ? w->userData : nullptr;
}

unsigned long koGetWindowStyle(koHWND w)
{
    return Live(w) ? w->style : 0;
}

void koSetWindowStyle(koHWND w, unsigned long style)
{
    // Visibility is changed only by koShowWindow; the caller's KO_WS_VISIBLE bit is replaced by
    // the current one.
    if (Live(w))
        w->style = (style & ~KO_WS_VISIBLE) | (w->style & KO_WS_VISIBLE);
}

// Runs the procedure at once, on the caller's stack. It may destroy the window, so code that goes
// on using the handle must test it again.
koLRESULT koSendMessage(koHWND w, unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    if (!Live(w) || !w->proc)
        return 0;
    return w->proc(w, message, wParam, lParam);
}

bool koPostMessage(koHWND w, unsigned message, koWPARAM wParam, koLPARAM lParam)
{
    // Quit is a flag and not a queue entry, so messages left in the queue do not hold it up.
    if (!w && message == KO_WM_QUIT)
    {
        koPostQuitMessage(int(wParam));
        return true;
    }
    if (!Valid(w))
        return false;
    Sys().queue.push_back(Posted{w, message, wParam, lParam});
    return true;
}

void koPostQuitMessage(int exitCode)
{
    Sys().quit = true;
    Sys().exitCode = exitCode;
}

bool koQuitPosted()
{
    return Sys().quit;
}

// Returns whether the window was visible before, not whether the call worked.
bool koShowWindow(koHWND w, bool show)
{
    if (!Valid(w))
        return false;
    bool was = w->visible;
    if (was == show)
        return was;
    w->visible = show;
    if (show)
        w->style |= KO_WS_VISIBLE;
    else
        w->style &= ~KO_WS_VISIBLE;
    if (Sys().backend && w->native)
        Sys().backend->ShowNative(w->native, show, w->parent == nullptr);
    koSendMessage(w, KO_WM_SHOWWINDOW, show ? 1 : 0, 0);
    if (show && Valid(w))
        w->invalid = true;
    return was;
}

bool koIsWindowVisible(koHWND w)
{
    return Valid(w) && Shown(w);
}

bool koMoveWindow(koHWND w, int x, int y, int width, int height)
{
    if (!Valid(w))
        return false;
    width = std::max(0, width);
    height = std::max(0, height);
    bool resized = width != w->width || height != w->height;
    w->x = x;
    w->y = y;
    w->width = width;
    w->height = height;
    if (Sys().backend && w->native)
        Sys().backend->MoveNative(w->native, x, y, std::max(1, width), std::max(1, height));
    if (resized)
        koSendMessage(w, KO_WM_SIZE, KO_SIZE_RESTORED, koMakeLParam(width, height));
    if (Valid(w))
        w->invalid = true;
    return true;
}

bool koGetClientRect(koHWND w, koRect& rect)
{
    if (!Valid(w))
        return false;
    rect = koRect{0, 0, w->width, w->height};
    return true;
}

bool koGetWindowRect(koHWND w, koRect& rect)
{
    if (!Valid(w))
        return false;
    int x = 0, y = 0;
    // Sums the offsets up to the root: a 30 by 40 child at (10, 20) in a parent at (100, 50) gives
    // {110, 70, 140, 110}.
    for (koHWND p = w; p; p = p->parent)
    {
        x += p->x;
        y += p->y;
    }
    rect = koRect{x, y, x + w->width, y + w->height};
    return true;
}

bool koInvalidateRect(koHWND w, bool)
{
    if (!Valid(w))
        return false;
    w->invalid = true;
    return true;
}

bool koIsInvalid(koHWND w)
{
    return Valid(w) && w->invalid;
}

bool koUpdateWindow(koHWND w)
{
    if (!Valid(w))
        return false;
    // A hidden window stays invalid and is painted once it is shown.
    if (w->invalid && Shown(w))
    {
        koSendMessage(w, KO_WM_PAINT, 0, 0);
        // Cleared even if the procedure did nothing, or each pump would paint it again.
        if (Valid(w))
            w->invalid = false;
    }
    return true;
}

koDC* koBeginPaint(koHWND w)
{
    if (!Valid(w))
        return nullptr;
    w->invalid = false;
    // Points into the window object and dies with it.
    return &w->dc;
}

void koEndPaint(koHWND) {}

koDC* koGetDC(koHWND w)
{
    return Valid(w) ? &w->dc : nullptr;
}

void koFillRect(koHWND w, const koRect& rect, unsigned rgb)
{
    if (Valid(w) && Sys().backend && w->native)
        Sys().backend->FillRect(w->native, rect, rgb);
}

unsigned koSetTimer(koHWND w, unsigned id, unsigned milliseconds)
{
    if (!Valid(w) || id == 0)
        return 0;
    Timer t;
    // At least 1 ms. Setting an id that is already running replaces it and starts the interval
    // anew.
    t.interval = std::max(1u, milliseconds);
    t.due = koMonotonicSeconds() + t.interval / 1000.0;
    Sys().timers[{w, id}] = t;
    return id;
}

bool koKillTimer(koHWND w, unsigned id)
{
    return Sys().timers.erase({w, id}) > 0;
}

koHWND koSetFocus(koHWND w)
{
    System& s = Sys();
    koHWND old = s.focus;
    if (w && !Valid(w))
        return nullptr;
    if (old == w)
        return old;
    // Changed before the messages, so koGetFocus already returns the new window inside the
    // KO_WM_KILLFOCUS handler.
    s.focus = w;
    s.focusBeforeDeactivation = nullptr;
    if (old)
        koSendMessage(old, KO_WM_KILLFOCUS, reinterpret_cast<koWPARAM>(w), 0);
    // The KO_WM_KILLFOCUS handler may have destroyed w.
    if (w && Valid(w))
    {
        if (s.backend && w->native)
            s.backend->FocusNative(w->native);
        koSendMessage(w, KO_WM_SETFOCUS, reinterpret_cast<koWPARAM>(old), 0);
    }
    return old;
}

koHWND koGetFocus()
{
    return Sys().focus;
}

bool koGetCursorPos(int& x, int& y)
{
    if (Sys().backend && Sys().backend->CursorPos(x, y))
        return true;
    x = Sys().cursorX;
    y = Sys().cursorY;
    return true;
}

void koSetCursorPos(int x, int y)
{
    Sys().cursorX = x;
    Sys().cursorY = y;
}

unsigned long koNativeWindowId(koHWND w)
{
    return Valid(w) ? w->native : 0;
}

void* koNativeDisplay()
{
    return Sys().backend ? Sys().backend->NativeDisplay() : nullptr;
}

void koFlushWindowSystem()
{
    if (Sys().backend)
        Sys().backend->Flush();
}

namespace
{
// One turn: native events, posted messages, due timers, then painting, so that changes made by the
// earlier steps are painted in the same turn. Returns how many things were handled.
int DispatchOnce()
{
    System& s = Sys();
    int count = 0;
    if (s.backend)
        count += s.backend->ProcessEvents();

    std::deque<Posted> posted;
    // Messages posted by the handlers go into the emptied queue and wait for the next turn, so a
    // handler that posts to itself cannot hold this loop forever.
    posted.swap(s.queue);
    for (const Posted& p : posted)
    {
        koSendMessage(p.window, p.message, p.wParam, p.lParam);
        ++count;
    }

    const double now = koMonotonicSeconds();
    // Collected first, since timer handlers may set or kill timers and so change the map.
    std::vector<std::pair<koHWND, unsigned>> due;
    for (auto& t : s.timers)
        if (t.second.due <= now)
        {
            due.push_back(t.first);
            // Ticks missed while the program was busy are not made up: one tick, then the next
            // one a whole interval later.
            t.second.due = std::max(t.second.due + t.second.interval / 1000.0, now + 0.0005);
        }
    // A timer killed by an earlier handler of this round is skipped.
    for (const auto& d : due)
        if (s.timers.count(d))
        {
            koSendMessage(d.first, KO_WM_TIMER, d.second, 0);
            ++count;
        }

    std::vector<koHWND> order = s.order;
    for (koHWND w : order)
        if (Valid(w) && w->invalid && Shown(w))
        {
            koSendMessage(w, KO_WM_PAINT, 0, 0);
            if (Valid(w))
                w->invalid = false;
            ++count;
        }
    return count;
}

int MillisecondsToNextTimer()
{
    System& s = Sys();
    if (s.timers.empty())
        return -1;
    double next = 1e300;
    for (const auto& t : s.timers)
        next = std::min(next, t.second.due);
    double ms = (next - koMonotonicSeconds()) * 1000.0;
    // Rounds up, so the wait does not end just before the timer is due: 0.2 ms left gives
    // int(1.199), which is 1.
    return ms <= 0 ? 0 : int(ms + 0.999);
}
} // namespace

// A negative timeout sets no limit of its own, 0 never waits and a positive one is the longest
// wait in milliseconds. At most one wait happens, followed by one more dispatch.
int koPumpMessages(int timeoutMs)
{
    System& s = Sys();
    if (!s.started)
        return 0;
    int count = DispatchOnce();
    // Transfers of data-path properties advance by one delivery per turn of the loop; while one
    // runs the loop does not wait.
    const int deliveries = koDataPathProperty::PumpAll();
    s.lastPumpIdle = count == 0 && deliveries == 0;
    if (deliveries > 0 && !count)
        return DispatchOnce();
    if (count || timeoutMs == 0 || s.quit)
        return count;
    int wait = MillisecondsToNextTimer();
    // With 100 ms allowed, a timer due in 40 ms gives 40 and no timer gives 100.
    if (timeoutMs > 0)
        wait = wait < 0 ? timeoutMs : std::min(wait, timeoutMs);
    if (s.backend)
        s.backend->Wait(wait);
    else if (wait > 0)
        koSleepMs(wait);
    else if (wait < 0)
        return 0; // nothing can ever arrive without a back-end or timer
    return DispatchOnce();
}

int koRunMessageLoop()
{
    System& s = Sys();
    while (s.started && !s.quit)
    {
        koPumpMessages(-1);
        // Without a window system and with no timer, nothing can ever arrive.
        if (!s.backend && s.timers.empty() && s.queue.empty() && !s.quit && s.lastPumpIdle)
            break;
    }
    // Cleared so that a later loop does not stop at once.
    s.quit = false;
    return s.exitCode;
}
