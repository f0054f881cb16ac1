// SPDX-License-Identifier: MIT
// The window layer over X11: one X window per window, X events turned into window messages.
// Pointer events go to the window under the pointer (a child window that takes no events of its
// own passes them to its parent, with coordinates in the parent's frame); key events go to the
// window that has the keyboard focus. Key auto-repeat gives repeated key-down messages without
// key-up messages in between. Closing a top-level window from the window manager sends WM_CLOSE.
#include "platform/koFile.h"
#include "platform/koWndBackend.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <set>

namespace
{
// Turns X events into window messages and carries out the window layer's requests as Xlib calls.
// Requests come in through the virtual methods of the back-end, which act on native ids. Events go
// the other way: ProcessEvents drains the connection into Dispatch, which looks up the window and
// calls back into the window layer, with keys and buttons handled by helpers of their own.
// Handlers run inside that loop and may destroy windows, so a handle is tested again before a
// second message goes to it. One display connection and one set of held keys serve all windows.
const long kEventMask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                        ButtonReleaseMask | PointerMotionMask | FocusChangeMask;

// Maps a keysym to a virtual key, 0 when there is none. The ranges rely on keysyms and key codes
// both running consecutively, so XK_KP_7 gives KO_VK_NUMPAD0 + 7. Both letter cases give the
// capital: 'a' and 'A' are the same key, and the case shows only in the character message.
unsigned VirtualKeyOf(KeySym sym)
{
    if (sym >= XK_a && sym <= XK_z)
        return unsigned('A' + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z)
        return unsigned('A' + (sym - XK_A));
    if (sym >= XK_0 && sym <= XK_9)
        return unsigned('0' + (sym - XK_0));
    if (sym >= XK_KP_0 && sym <= XK_KP_9)
        return KO_VK_NUMPAD0 + unsigned(sym - XK_KP_0);
    if (sym >= XK_F1 && sym <= XK_F24)
        return KO_VK_F1 + unsigned(sym - XK_F1);
    switch (sym)
    {
    case XK_BackSpace: return KO_VK_BACK;
    case XK_Tab: return KO_VK_TAB;
    case XK_Clear: return KO_VK_CLEAR;
    case XK_Return: case XK_KP_Enter: return KO_VK_RETURN;
    case XK_Shift_L: case XK_Shift_R: return KO_VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return KO_VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return KO_VK_MENU;
    case XK_Pause: return KO_VK_PAUSE;
    case XK_Caps_Lock: return KO_VK_CAPITAL;
    case XK_Escape: return KO_VK_ESCAPE;
    case XK_space: return KO_VK_SPACE;
    // The keypad sends these XK_KP_ navigation keysyms while Num Lock is off and the digit keysyms
    // tested above while it is on, so one physical key can give two virtual keys.
    case XK_Prior: case XK_KP_Prior: return KO_VK_PRIOR;
    case XK_Next: case XK_KP_Next: return KO_VK_NEXT;
    case XK_End: case XK_KP_End: return KO_VK_END;
    case XK_Home: case XK_KP_Home: return KO_VK_HOME;
    case XK_Left: case XK_KP_Left: return KO_VK_LEFT;
    case XK_Up: case XK_KP_Up: return KO_VK_UP;
    case XK_Right: case XK_KP_Right: return KO_VK_RIGHT;
    case XK_Down: case XK_KP_Down: return KO_VK_DOWN;
    case XK_Select: return KO_VK_SELECT;
    case XK_Print: return KO_VK_SNAPSHOT;
    case XK_Execute: return KO_VK_EXECUTE;
    case XK_Insert: case XK_KP_Insert: return KO_VK_INSERT;
    case XK_Delete: case XK_KP_Delete: return KO_VK_DELETE;
    case XK_Help: return KO_VK_HELP;
    case XK_KP_Multiply: return KO_VK_MULTIPLY;
    case XK_KP_Add: return KO_VK_ADD;
    case XK_KP_Separator: return KO_VK_SEPARATOR;
    case XK_KP_Subtract: return KO_VK_SUBTRACT;
    case XK_KP_Decimal: return KO_VK_DECIMAL;
    case XK_KP_Divide: return KO_VK_DIVIDE;
    case XK_Num_Lock: return KO_VK_NUMLOCK;
    case XK_Scroll_Lock: return KO_VK_SCROLL;
    default: return 0;
    }
}

// Translates the X modifier state into KO_MK_ flags. X numbers the middle button 2 and the right
// one 3. Other bits, such as Lock or the wheel buttons, are dropped.
unsigned MouseKeyFlags(unsigned state)
{
    unsigned flags = 0;
    if (state & Button1Mask) flags |= KO_MK_LBUTTON;
    if (state & Button2Mask) flags |= KO_MK_MBUTTON;
    if (state & Button3Mask) flags |= KO_MK_RBUTTON;
    if (state & ShiftMask) flags |= KO_MK_SHIFT;
    if (state & ControlMask) flags |= KO_MK_CONTROL;
    return flags;
}

// Gives the flag of a single button, for correcting a state that doesn't yet include it. Wheel
// buttons give 0, so setting or clearing the result changes nothing.
unsigned ButtonBit(unsigned button)
{
    switch (button)
    {
    case Button1: return KO_MK_LBUTTON;
    case Button2: return KO_MK_MBUTTON;
    case Button3: return KO_MK_RBUTTON;
    default: return 0;
    }
}

// Owns the display connection from construction to destruction; native ids and the pointer from
// NativeDisplay are of use only while it lives.
class X11Backend : public koWndBackend
{
public:
    X11Backend(Display* display, bool offscreen) : _display(display), _offscreen(offscreen)
    {
        _deleteWindow = XInternAtom(_display, "WM_DELETE_WINDOW", False);
        Bool supported = False;
        // Without detectable auto-repeat X reports a held key as release and press pairs. Each
        // release would take the key out of _pressed, and a repeat would look like a first press.
        XkbSetDetectableAutoRepeat(_display, True, &supported);
    }
    ~X11Backend() override
    {
        XCloseDisplay(_display);
    }

    // Creates the window unmapped; nothing appears until ShowNative. A child takes x, y in its
    // parent, a top-level window in the root.
    unsigned long CreateNative(koHWND, unsigned long parent, int x, int y, int width, int height,
                               const char* title) override
    {
        const int screen = DefaultScreen(_display);
        XSetWindowAttributes swa = {};
        swa.event_mask = kEventMask;
        swa.background_pixel = BlackPixel(_display, screen);
        swa.border_pixel = 0;
        Window w = XCreateWindow(_display, parent ? Window(parent) : RootWindow(_display, screen), x, y,
                                 unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWEventMask | CWBackPixel | CWBorderPixel, &swa);
        if (!w)
        {
            koPlatformSetLastError("XCreateWindow failed");
            return 0;
        }
        if (!parent)
        {
            if (title && *title)
                XStoreName(_display, w, title);
            // Having announced this protocol, the window gets a ClientMessage when the user closes
            // it, which Dispatch turns into WM_CLOSE; otherwise the window manager may simply cut
            // the connection.
            XSetWMProtocols(_display, w, &_deleteWindow, 1);
        }
        // Other connections (the GL context's) refer to the window at once.
        XSync(_display, False);
        return w;
    }

    // X destroys all subwindows along with the window, so native ids below it are invalid
    // afterwards too.
    void DestroyNative(unsigned long native) override
    {
        XDestroyWindow(_display, Window(native));
        XSync(_display, False);
    }

    void ShowNative(unsigned long native, bool show, bool topLevel) override
    {
        if (show)
        {
            // An off-screen top-level window is left unmapped. Its children may still be mapped,
            // but they don't become viewable under an unmapped ancestor.
            if (!(topLevel && _offscreen))
                XMapRaised(_display, Window(native));
        }
        else
            XUnmapWindow(_display, Window(native));
        XFlush(_display);
    }

    void ReparentNative(unsigned long native, unsigned long parent, int x, int y) override
    {
        // The server maps a window that was mapped again under its new parent; off screen, a
        // top-level window is never mapped, not even for a moment.
        if (!parent && _offscreen)
            XUnmapWindow(_display, Window(native));
        XReparentWindow(_display, Window(native), parent ? Window(parent) : RootWindow(_display, DefaultScreen(_display)),
                        x, y);
        XFlush(_display);
    }

    void MoveNative(unsigned long native, int x, int y, int width, int height) override
    {
        XMoveResizeWindow(_display, Window(native), x, y, unsigned(width), unsigned(height));
        // A move alone keeps the X stacking order; raising puts the new placement above its
        // siblings.
        XRaiseWindow(_display, Window(native));
        XFlush(_display);
    }

    void FocusNative(unsigned long native) override
    {
        XWindowAttributes a;
        // Setting the focus to a window that isn't viewable is a BadMatch error, which Xlib's
        // default handler answers by ending the program. A request skipped here is made up for
        // when MapNotify arrives for the top-level window.
        if (XGetWindowAttributes(_display, Window(native), &a) && a.map_state == IsViewable)
            XSetInputFocus(_display, Window(native), RevertToParent, CurrentTime);
        XFlush(_display);
    }

    bool CursorPos(int& x, int& y) override
    {
        Window root, child;
        int wx, wy;
        unsigned mask;
        // The root window's coordinates go into x and y, the window-relative ones are discarded.
        // The result is false when the pointer is on another screen.
        return XQueryPointer(_display, DefaultRootWindow(_display), &root, &child, &x, &y, &wx, &wy, &mask);
    }

    void FillRect(unsigned long native, const koRect& r, unsigned rgb) override
    {
        XGCValues v;
        v.foreground = rgb; // TrueColor 24-bit visuals take 0xRRGGBB pixels
        GC gc = XCreateGC(_display, Window(native), GCForeground, &v);
        // An inverted rectangle must be clamped before the cast: left 10 and right 4 give width
        // -6, which as unsigned would be 4294967290; clamped to 0 it draws nothing.
        XFillRectangle(_display, Window(native), gc, r.left, r.top, unsigned(std::max(0, r.Width())),
                       unsigned(std::max(0, r.Height())));
        XFreeGC(_display, gc);
        XFlush(_display);
    }

    // XPending is asked again after each event, so events that arrive while handlers run are
    // dispatched in the same call.
    int ProcessEvents() override
    {
        int count = 0;
        while (XPending(_display))
        {
            XEvent e;
            XNextEvent(_display, &e);
            count += Dispatch(e);
        }
        return count;
    }

    void Wait(int timeoutMs) override
    {
        XFlush(_display);
        // Events Xlib has already read into its own queue no longer make the socket readable, so
        // poll could sleep although work is waiting.
        if (XPending(_display))
            return;
        // A negative timeout makes poll wait without limit. It can also return early on a signal,
        // so coming back doesn't prove that an event is there.
        pollfd p = {ConnectionNumber(_display), POLLIN, 0};
        ::poll(&p, 1, timeoutMs);
    }

    void* NativeDisplay() override { return _display; }
    void Flush() override { XSync(_display, False); }

private:
    // Handles one event and returns the number of messages to report. The window is null when the
    // native id is no longer known, for example when an event was still queued as its window was
    // destroyed.
    int Dispatch(XEvent& e)
    {
        koHWND w = koWindowFromNative(e.xany.window);
        switch (e.type)
        {
        case Expose:
            // One exposure can come as several rectangles, with count telling how many follow.
            // Since the whole client area is invalidated, acting on the last is enough. The
            // painting comes later from the pump, hence the 0.
            if (w && e.xexpose.count == 0)
                koInvalidateRect(w, true);
            return 0;
        case ConfigureNotify:
            // Top-level windows resized by the window manager.
            if (w && !koGetParent(w))
            {
                koRect r;
                koGetClientRect(w, r);
                // Only a size that differs from the recorded one is passed on, so the event
                // echoing a resize made by the program itself stops here. The recorded position is
                // handed back unchanged.
                if (r.Width() != e.xconfigure.width || r.Height() != e.xconfigure.height)
                {
                    koRect wr;
                    koGetWindowRect(w, wr);
                    koMoveWindow(w, wr.left, wr.top, e.xconfigure.width, e.xconfigure.height);
                    return 1;
                }
            }
            return 0;
        case MapNotify:
            // The keyboard focus can only be given to a viewable window: give it now to the
            // focus window inside the window just shown.
            if (w && !koGetParent(w))
                for (koHWND f = koGetFocus(); f; f = koGetParent(f))
                    if (f == w)
                    {
                        FocusNative(koNativeWindowId(koGetFocus()));
                        break;
                    }
            return 0;
        case ClientMessage:
            if (w && Atom(e.xclient.data.l[0]) == _deleteWindow)
            {
                // Posted, not sent: the default handling of WM_CLOSE destroys the window, and this
                // way it happens from the message queue instead of in the middle of event
                // dispatch.
                koPostMessage(w, KO_WM_CLOSE);
                return 1;
            }
            return 0;
        case FocusIn:
        case FocusOut:
            // These don't mean that the application gained or lost the keyboard: NotifyInferior is
            // focus moving between a window and its own descendants, NotifyPointer follows from
            // the pointer's position, and grabs are temporary.
            if (e.xfocus.detail == NotifyInferior || e.xfocus.detail == NotifyPointer ||
                e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab)
                return 0;
            if (w && !koGetParent(w))
            {
                koApplicationFocusChanged(e.type == FocusIn);
                return 1;
            }
            return 0;
        case KeyPress:
        case KeyRelease:
            return Key(e.xkey);
        case ButtonPress:
        case ButtonRelease:
            return w ? Button(w, e.xbutton) : 0;
        case MotionNotify:
            if (!w)
                return 0;
            koSendMessage(w, KO_WM_MOUSEMOVE, MouseKeyFlags(e.xmotion.state),
                          koMakeLParam(e.xmotion.x, e.xmotion.y));
            return 1;
        default:
            return 0;
        }
    }

    // Sends a key-down or key-up message when the key has a virtual key, and a character message
    // for a press that yields exactly one byte. A comma has no virtual key here and gives only the
    // character; Ctrl+A gives key 'A' and character 1.
    int Key(XKeyEvent& k)
    {
        // Keys reaching the application mean that it has the keyboard again, even when the
        // window system told of the focus coming back late or not at all.
        if (!koGetFocus())
            koApplicationFocusChanged(true);
        koHWND target = koGetFocus();
        if (!target)
            target = koWindowFromNative(k.window);
        if (!target)
            return 0;
        char text[8] = {0};
        KeySym sym = 0;
        int n = XLookupString(&k, text, sizeof(text) - 1, &sym, nullptr);
        unsigned vk = VirtualKeyOf(sym);
        const bool down = k.type == KeyPress;
        // Read before the set is updated: a press of a key already in it is an auto-repeat.
        const bool wasDown = _pressed.count(k.keycode) > 0;
        if (down)
            _pressed.insert(k.keycode);
        else
            _pressed.erase(k.keycode);
        // Low word: repeat count 1; bits 16 to 23: the keycode; bit 30: the key was down before;
        // bit 31: it is being released. Without Alt, keycode 38 gives 0x00260001 when pressed,
        // 0x40260001 on repeats and 0xC0260001 when released.
        koLPARAM lParam = 1 | (koLPARAM(k.keycode & 0xff) << 16);
        if (k.state & Mod1Mask)
            lParam |= KO_KF_ALTDOWN_LPARAM;
        if (wasDown)
            lParam |= koLPARAM(1) << 30;
        if (!down)
            lParam |= (koLPARAM(1) << 30) | (koLPARAM(1) << 31);
        int count = 0;
        if (vk)
        {
            koSendMessage(target, down ? KO_WM_KEYDOWN : KO_WM_KEYUP, vk, lParam);
            ++count;
        }
        // The key-down handler may have destroyed the target, so the handle is tested again.
        if (down && n == 1 && koIsWindow(target))
        {
            // The unsigned char cast keeps bytes from 0x80 up from being sign-extended into a huge
            // wParam.
            koSendMessage(target, KO_WM_CHAR, static_cast<unsigned char>(text[0]), lParam);
            ++count;
        }
        return count;
    }

    // Sends the message for a button, or a wheel step for buttons 4 and 5. Clicks carry window
    // coordinates, while the wheel and context menu messages carry screen coordinates.
    int Button(koHWND w, XButtonEvent& b)
    {
        const bool down = b.type == ButtonPress;
        unsigned flags = MouseKeyFlags(b.state);
        // The state is the one before the event: add or remove the button itself.
        if (down)
            flags |= ButtonBit(b.button);
        else
            flags &= ~ButtonBit(b.button);
        const koLPARAM pos = koMakeLParam(b.x, b.y);
        unsigned message = 0;
        switch (b.button)
        {
        case Button1: message = down ? KO_WM_LBUTTONDOWN : KO_WM_LBUTTONUP; break;
        case Button2: message = down ? KO_WM_MBUTTONDOWN : KO_WM_MBUTTONUP; break;
        case Button3: message = down ? KO_WM_RBUTTONDOWN : KO_WM_RBUTTONUP; break;
        case Button4:
        case Button5:
            // X reports each wheel notch as a press and a release; only the press counts, or every
            // notch would scroll twice.
            if (!down)
                return 0;
            koSendMessage(w, KO_WM_MOUSEWHEEL,
                          (koWPARAM(uint16_t(b.button == Button4 ? 120 : -120)) << 16) | flags,
                          koMakeLParam(b.x_root, b.y_root));
            return 1;
        default: return 0;
        }
        koSendMessage(w, message, flags, pos);
        // The context menu follows the button-up message, whose handler may have destroyed the
        // window.
        if (message == KO_WM_RBUTTONUP && koIsWindow(w))
            koSendMessage(w, KO_WM_CONTEXTMENU, reinterpret_cast<koWPARAM>(w), koMakeLParam(b.x_root, b.y_root));
        return 1;
    }

    Display* _display;
    bool _offscreen;
    Atom _deleteWindow;
    // Keycodes now held down, for the whole connection and not per window, so a key stays known as
    // held when the focus moves between windows.
    std::set<unsigned> _pressed;
};
} // namespace

// Opens the connection and hands it to a new back-end object, which the caller owns; deleting the
// object closes the connection.
koWndBackend* koCreateX11Backend(const char* display, bool offscreen)
{
    // XInitThreads has to come before any other Xlib call of the process to make Xlib usable from
    // several threads; the static runs it once, on the first call.
    static bool threads = XInitThreads() != 0;
    (void)threads;
    Display* d = XOpenDisplay(display);
    if (!d)
    {
        koPlatformSetLastError("cannot open the X display");
        return nullptr;
    }
    return new X11Backend(d, offscreen);
}
