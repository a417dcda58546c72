// Input as the system gives it to windows: the key state a thread sees, the cursor, capture,
// focus and the active window, characters from keys, cursors by id and the messages input makes.
// The key state of GetKeyState is the calling thread's and follows the input messages it takes;
// GetAsyncKeyState, the cursor position, capture, focus and activation are one state for the
// process. All calls may be made from any thread; the window messages they cause are sent.
#pragma once

#include "Platform/Window/WindowObjects.h"

using WORD = std::uint16_t;

constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr UINT WM_DPICHANGED = 0x02E0;
constexpr UINT WM_RENDERFORMAT = 0x0305;
constexpr UINT WM_RENDERALLFORMATS = 0x0306;
constexpr UINT WM_DESTROYCLIPBOARD = 0x0307;

constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;
constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;
constexpr WPARAM HTCAPTION = 2;
constexpr WPARAM HTBORDER = 18;

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

// Flags of the high word of a key message's lParam.
constexpr WORD KF_EXTENDED = 0x0100;
constexpr WORD KF_ALTDOWN = 0x2000;
constexpr WORD KF_REPEAT = 0x4000;
constexpr WORD KF_UP = 0x8000;

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_LWIN = 0x5B;
constexpr int VK_RWIN = 0x5C;
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
constexpr int VK_F1 = 0x70;
constexpr int VK_F4 = 0x73;
constexpr int VK_F10 = 0x79;
constexpr int VK_F24 = 0x87;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;

struct COPYDATASTRUCT
{
    ULONG_PTR dwData;
    DWORD cbData;
    void* lpData;
};

// Bit 15 while the key is down, bit 0 while it is toggled on: for the calling thread, as of the
// input message it took last.
SHORT GetKeyState(int virtualKey);
// The same bits as input arrives, before any thread takes it.
SHORT GetAsyncKeyState(int virtualKey);
BOOL GetKeyboardState(std::uint8_t* keys);

// In screen coordinates.
BOOL GetCursorPos(POINT* point);
// Moves the cursor; the window under it (or the capturing one) gets WM_MOUSEMOVE.
BOOL SetCursorPos(int x, int y);

// The window gets every mouse message until it releases it; the window losing the capture gets
// WM_CAPTURECHANGED with the new one in lParam. Answers the window that had it.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// WM_KILLFOCUS to the window losing the focus, then WM_SETFOCUS to the new one; the window's
// top-level window is activated first. Answers the window that had the focus.
HWND SetFocus(HWND window);
HWND GetFocus();
// WM_ACTIVATE with WA_INACTIVE to the window deactivated, then WA_ACTIVE to the new one, whose
// default handling gives it the focus. Answers the window that was active.
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);

// The deepest visible window whose window rectangle holds the point, a disabled child giving it
// to its parent; null for none.
HWND WindowFromPoint(POINT point);

// Generates WM_CHAR (WM_SYSCHAR with Alt) from a key-down message by a US keyboard layout, unless
// the back end makes the characters; the character comes before any other queued message. TRUE
// when it made one.
BOOL TranslateMessage(const MSG* message);

constexpr UINT GetDoubleClickTime()
{
    return 500;
}

constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;

inline LPCWSTR MakeCursorName(std::uint16_t id)
{
    return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id));
}

inline LPCWSTR const IDC_ARROW = MakeCursorName(32512);
inline LPCWSTR const IDC_IBEAM = MakeCursorName(32513);
inline LPCWSTR const IDC_WAIT = MakeCursorName(32514);
inline LPCWSTR const IDC_CROSS = MakeCursorName(32515);
inline LPCWSTR const IDC_UPARROW = MakeCursorName(32516);
inline LPCWSTR const IDC_SIZENWSE = MakeCursorName(32642);
inline LPCWSTR const IDC_SIZENESW = MakeCursorName(32643);
inline LPCWSTR const IDC_SIZEWE = MakeCursorName(32644);
inline LPCWSTR const IDC_SIZENS = MakeCursorName(32645);
inline LPCWSTR const IDC_SIZEALL = MakeCursorName(32646);
inline LPCWSTR const IDC_NO = MakeCursorName(32648);
inline LPCWSTR const IDC_HAND = MakeCursorName(32649);
inline LPCWSTR const IDC_APPSTARTING = MakeCursorName(32650);
inline LPCWSTR const IDC_HELP = MakeCursorName(32651);

// A cursor by numeric id: the system's set without a module, the program's own (its resource
// ids) with one. Named cursors are not kept; null for them.
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
// Answers the cursor before.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The process's cursor display count, raised by TRUE and lowered by FALSE; answers the new count.
// The cursor is shown while it is not negative.
int ShowCursor(BOOL show);

// An icon by numeric id, as LoadCursorW finds cursors: the system's set without a module, the
// program's own with one; null for named icons.
HICON LoadIconW(HINSTANCE module, LPCWSTR name);

namespace window
{
struct CursorIdentity
{
    bool program;
    std::uint16_t id;
};

// What LoadCursorW was asked for; false for a handle it did not make.
bool IdentifyCursor(HCURSOR cursor, CursorIdentity& identity);
// What LoadIconW was asked for; false for a handle it did not make.
bool IdentifyIcon(HICON icon, CursorIdentity& identity);
enum class MouseButton
{
    Left,
    Right,
    Middle,
};

// Input arriving from a device, as a back end reports it: the state is updated and the messages
// are queued for the window the system routes them to, with the key state of that moment.
// Mouse input goes to the capturing window, else to the window under the cursor when it and its
// ancestors are enabled; a press first activates the top-level window. A press of a window whose
// class has CS_DBLCLKS becomes a double click when the previous press was of the same button on
// the same window, at most GetDoubleClickTime() earlier and at most 2 pixels away on each axis.
void InjectMouseMove(POINT screen);
// The same, from a display that found the pointer over one of the top-level windows: the display
// stacks and places its windows itself, so at that point the window holds the pointer whatever
// the stand-in's own stacking says; WindowFromPoint answers so for the cursor's point until the
// pointer moves again.
void InjectMouseMove(POINT screen, HWND over);
void InjectButton(MouseButton button, bool down);
// In 120ths of a notch, to the focus window (else the one under the cursor); screen coordinates.
void InjectWheel(int delta, bool horizontal);
// Generic modifier keys stand for their left key. Keys go to the focus window, else to the
// active window as system keys; Alt without Ctrl, or F10, makes them system keys.
void InjectKey(int virtualKey, bool down);
// One UTF-16 unit as WM_CHAR, as text typed through an input method arrives; WM_SYSCHAR while
// Alt without Ctrl is held or no window has the focus, as InjectKey makes its key a system key.
void InjectCharacter(char16_t unit);

// A back end whose keyboard gives its own characters reports them through InjectCharacter; then
// TranslateMessage makes none, so that no key gives two.
void SetBackEndMakesCharacters(bool makes);

// The state of keys, cursor, capture, focus, activation and clicks as at start; for tests.
void ResetInput();
} // namespace window
