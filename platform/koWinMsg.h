#pragma once
// SPDX-License-Identifier: MIT
// Window-message numbers, key and button flags, virtual-key codes and progress-bar messages, with
// the numeric values the rest of the system logs and dispatches on. The window layer
// (platform/koWnd.h) delivers the window system's events as these messages.
#include <cstdint>

typedef intptr_t koLRESULT;
typedef uintptr_t koWPARAM;
typedef intptr_t koLPARAM;

// Messages.
enum : unsigned
{
    KO_WM_CREATE = 1,
    KO_WM_DESTROY = 2,
    KO_WM_MOVE = 3,
    KO_WM_SIZE = 5,
    KO_WM_SETFOCUS = 7,
    KO_WM_KILLFOCUS = 8,
    KO_WM_PAINT = 15,
    KO_WM_CLOSE = 16,
    KO_WM_QUIT = 18,
    KO_WM_ERASEBKGND = 20,
    KO_WM_SHOWWINDOW = 24,
    KO_WM_SETCURSOR = 32,
    KO_WM_WINDOWPOSCHANGING = 70,
    KO_WM_WINDOWPOSCHANGED = 71,
    KO_WM_CONTEXTMENU = 123,
    KO_WM_NCHITTEST = 132,
    KO_WM_NCPAINT = 133,
    KO_WM_KEYDOWN = 256,
    KO_WM_KEYUP = 257,
    KO_WM_CHAR = 258,
    KO_WM_COMMAND = 273,
    KO_WM_TIMER = 275,
    KO_WM_MOUSEMOVE = 512,
    KO_WM_LBUTTONDOWN = 513,
    KO_WM_LBUTTONUP = 514,
    KO_WM_LBUTTONDBLCLK = 515,
    KO_WM_RBUTTONDOWN = 516,
    KO_WM_RBUTTONUP = 517,
    KO_WM_RBUTTONDBLCLK = 518,
    KO_WM_MBUTTONDOWN = 519,
    KO_WM_MBUTTONUP = 520,
    KO_WM_MBUTTONDBLCLK = 521,
    KO_WM_MOUSEWHEEL = 522,
    KO_WM_IME_SETCONTEXT = 641,
    KO_WM_USER = 0x400,
};

// Progress-bar messages.
enum : unsigned
{
    KO_PBM_SETRANGE = KO_WM_USER + 1, // lParam: low word minimum, high word maximum
    KO_PBM_SETPOS = KO_WM_USER + 2,   // wParam: new position
};

// Key and button state carried in wParam of the mouse messages.
enum : unsigned
{
    KO_MK_LBUTTON = 0x0001,
    KO_MK_RBUTTON = 0x0002,
    KO_MK_SHIFT = 0x0004,
    KO_MK_CONTROL = 0x0008,
    KO_MK_MBUTTON = 0x0010,
};

// WM_SIZE types.
enum : unsigned
{
    KO_SIZE_RESTORED = 0,
};

// Bit 29 of a key message's lParam (bit 13 of its high word): Alt was held.
constexpr koLPARAM KO_KF_ALTDOWN_LPARAM = koLPARAM(1) << 29;
// The same in the flags (the high word) a key handler is given.
constexpr unsigned KO_KF_ALTDOWN = 0x2000;

// Virtual-key codes (letters and digits are their upper-case ASCII codes).
enum : unsigned
{
    KO_VK_LBUTTON = 1,
    KO_VK_RBUTTON = 2,
    KO_VK_CANCEL = 3,
    KO_VK_MBUTTON = 4,
    KO_VK_BACK = 8,
    KO_VK_TAB = 9,
    KO_VK_CLEAR = 12,
    KO_VK_RETURN = 13,
    KO_VK_SHIFT = 16,
    KO_VK_CONTROL = 17,
    KO_VK_MENU = 18,
    KO_VK_PAUSE = 19,
    KO_VK_CAPITAL = 20,
    KO_VK_ESCAPE = 27,
    KO_VK_SPACE = 32,
    KO_VK_PRIOR = 33,
    KO_VK_NEXT = 34,
    KO_VK_END = 35,
    KO_VK_HOME = 36,
    KO_VK_LEFT = 37,
    KO_VK_UP = 38,
    KO_VK_RIGHT = 39,
    KO_VK_DOWN = 40,
    KO_VK_SELECT = 41,
    KO_VK_PRINT = 42,
    KO_VK_EXECUTE = 43,
    KO_VK_SNAPSHOT = 44,
    KO_VK_INSERT = 45,
    KO_VK_DELETE = 46,
    KO_VK_HELP = 47,
    KO_VK_NUMPAD0 = 96,
    KO_VK_MULTIPLY = 106,
    KO_VK_ADD = 107,
    KO_VK_SEPARATOR = 108,
    KO_VK_SUBTRACT = 109,
    KO_VK_DECIMAL = 110,
    KO_VK_DIVIDE = 111,
    KO_VK_F1 = 112,
    KO_VK_F12 = 123,
    KO_VK_F13 = 124,
    KO_VK_NUMLOCK = 144,
    KO_VK_SCROLL = 145,
};

// Message-box buttons and answers.
enum : unsigned
{
    KO_MB_OK = 0,
    KO_MB_OKCANCEL = 1,
    KO_MB_YESNO = 4,
    KO_IDOK = 1,
    KO_IDCANCEL = 2,
    KO_IDYES = 6,
    KO_IDNO = 7,
};

// Packing of two 16-bit words into an lParam, and their unsigned extraction.
constexpr koLPARAM koMakeLParam(int low, int high)
{
    return koLPARAM((uint32_t(uint16_t(low)) | (uint32_t(uint16_t(high)) << 16)));
}
constexpr unsigned koLoWord(uintptr_t value)
{
    return unsigned(value & 0xffff);
}
constexpr unsigned koHiWord(uintptr_t value)
{
    return unsigned((value >> 16) & 0xffff);
}

// Window styles.
enum : unsigned long
{
    KO_WS_POPUP = 0x80000000ul,
    KO_WS_CHILD = 0x40000000ul,
    KO_WS_VISIBLE = 0x10000000ul,
    KO_WS_CLIPSIBLINGS = 0x04000000ul,
    KO_WS_CLIPCHILDREN = 0x02000000ul,
};

// Popup-menu tracking flags.
enum : unsigned
{
    KO_TPM_RIGHTBUTTON = 0x0002,
    KO_TPM_NONOTIFY = 0x0080,
    KO_TPM_RETURNCMD = 0x0100,
};
