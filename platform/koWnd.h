#pragma once
// SPDX-License-Identifier: MIT
// Windows, messages, timers and painting. A window is a handle with a window procedure that
// receives numbered messages (platform/koWinMsg.h); a procedure can be replaced (subclassing) and
// the replacement passes messages on to the one it replaced, so the procedures of a window form a
// chain. The window system's events arrive as messages; timers and invalidation are served by
// one message pump that waits on the window system and the next timer due. A tick of a timer is
// never queued twice, and all invalidations before a paint give one WM_PAINT.
//
// Two back-ends: "null" keeps windows in memory only (no display: tests and tools run without
// one), "x11" gives every window an X window and maps X events to messages. With the offscreen
// option top-level windows are never mapped, so a program draws without showing anything.
// Everything runs on one thread, the user-interface thread.
#include "platform/koWinMsg.h"

#include <string>

typedef struct koWindowObject* koHWND;
typedef koLRESULT (*koWNDPROC)(koHWND window, unsigned message, koWPARAM wParam, koLPARAM lParam);

struct koRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// lParam of WM_CREATE.
struct koCreateStruct
{
    void* createParams = nullptr;
    koHWND parent = nullptr;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned long style = 0;
    const char* title = "";
    int id = 0;
};

// A drawing target: the window it draws into. One per window, valid for the window's life.
struct koDC
{
    koHWND window = nullptr;
};

enum class koWindowBackend
{
    Null,
    X11,
};

// Starts the window system. X11 connects to the display (null: $DISPLAY); false, with the
// reason in koPlatformLastError(), when it cannot. A second call shuts the first down.
bool koInitWindowSystem(koWindowBackend backend, const char* display = nullptr, bool offscreen = false);
// Destroys every window left and disconnects.
void koShutdownWindowSystem();
koWindowBackend koCurrentWindowBackend();
bool koWindowSystemOffscreen();

// Creates a window (parent null: a top-level window) and sends WM_CREATE, then WM_SIZE and, with
// KO_WS_VISIBLE, WM_SHOWWINDOW. Null when the system is not started or WM_CREATE answers -1.
koHWND koCreateWindow(koWNDPROC proc, koHWND parent, int x, int y, int width, int height,
                      unsigned long style, const char* title = "", int id = 0,
                      void* createParams = nullptr);
// Sends WM_DESTROY to the window, then destroys its children the same way, its timers, its
// queued messages and the window. False for a handle that is not a window.
bool koDestroyWindow(koHWND window);
bool koIsWindow(koHWND window);
koHWND koGetParent(koHWND window);
// Moves the window under another parent (null: a top-level window) at the same x, y, now taken
// in the new parent. False for a parent that is the window itself or inside it.
bool koSetParent(koHWND window, koHWND newParent);
int koGetDlgCtrlID(koHWND window);

// Subclassing: installs a procedure and returns the one it replaces (null for a bad handle).
koWNDPROC koSetWindowProc(koHWND window, koWNDPROC proc);
koWNDPROC koGetWindowProc(koHWND window);
koLRESULT koCallWindowProc(koWNDPROC proc, koHWND window, unsigned message, koWPARAM wParam, koLPARAM lParam);
// Default handling: WM_PAINT validates, WM_CLOSE destroys, WM_ERASEBKGND answers 1, others 0.
koLRESULT koDefWindowProc(koHWND window, unsigned message, koWPARAM wParam, koLPARAM lParam);

// One pointer of the owner's choice per window.
void koSetWindowUserData(koHWND window, void* data);
void* koGetWindowUserData(koHWND window);

unsigned long koGetWindowStyle(koHWND window);
void koSetWindowStyle(koHWND window, unsigned long style);

// Calls the window's procedure now (0 for a bad handle).
koLRESULT koSendMessage(koHWND window, unsigned message, koWPARAM wParam = 0, koLPARAM lParam = 0);
// Queues the message for the pump. Window null with KO_WM_QUIT ends koRunMessageLoop.
bool koPostMessage(koHWND window, unsigned message, koWPARAM wParam = 0, koLPARAM lParam = 0);
void koPostQuitMessage(int exitCode);

// Shows or hides; sends WM_SHOWWINDOW when the state changes.
bool koShowWindow(koHWND window, bool show);
bool koIsWindowVisible(koHWND window);
// Moves and resizes (position relative to the parent's client area); sends WM_SIZE when the size
// changes. Child windows keep their stacking place; the new placement is shown above its siblings.
bool koMoveWindow(koHWND window, int x, int y, int width, int height);
bool koGetClientRect(koHWND window, koRect& rect);
bool koGetWindowRect(koHWND window, koRect& rect);

// Marks the whole client area for repainting.
bool koInvalidateRect(koHWND window, bool erase);
// Sends WM_PAINT now when the window is invalid.
bool koUpdateWindow(koHWND window);
bool koIsInvalid(koHWND window);
// Painting: validates the window and gives its drawing target.
koDC* koBeginPaint(koHWND window);
void koEndPaint(koHWND window);
// The window's drawing target (the same for the window's life).
koDC* koGetDC(koHWND window);
// Fills a rectangle of the window's client area with a colour (0xRRGGBB); nothing without a display.
void koFillRect(koHWND window, const koRect& rect, unsigned rgb);

// Starts or restarts a timer (id 0 is refused); returns the id, 0 on failure.
unsigned koSetTimer(koHWND window, unsigned id, unsigned milliseconds);
bool koKillTimer(koHWND window, unsigned id);

// Keyboard focus: sends WM_KILLFOCUS to the window losing it and WM_SETFOCUS to the new one.
koHWND koSetFocus(koHWND window);
koHWND koGetFocus();

// Pointer position in screen coordinates.
bool koGetCursorPos(int& x, int& y);
// Without a display the position is what was last set here (tests).
void koSetCursorPos(int x, int y);

// The native window and display, opaque (0/null without a display).
unsigned long koNativeWindowId(koHWND window);
void* koNativeDisplay();
// Waits for the window system to finish what was asked of it so far.
void koFlushWindowSystem();

// Runs the pump once: window-system events, queued messages, timers due, then paints. Waits up
// to timeoutMs (0: not at all; negative: until something arrives) when nothing is to do.
// Returns the number of messages dispatched.
int koPumpMessages(int timeoutMs);
// Pumps until WM_QUIT is posted; returns its exit code. Without a window system it also returns
// once no timer and no queued message is left (nothing else could arrive).
int koRunMessageLoop();
bool koQuitPosted();
