// Headless windows: a window is a client area of a given size with a front buffer of 32-bit ARGB
// pixels (B, G, R, A in memory) that drawing reaches through device contexts and BitBlt, and that
// tests read back. A window exists from CreateHeadlessWindow or CreateWindowExW to DestroyWindow;
// WindowObjects.h and Messages.h give it a place among other windows and a queue. All functions may be called from any thread; one lock
// guards the window table and every window's size and pixels.
#pragma once

#include "Platform/Gdi/Gdi.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct HBITMAP__;
using HBITMAP = HBITMAP__*;
using HGDIOBJ = void*;

// The client rectangle, (0, 0, width, height); FALSE for a window that does not exist.
BOOL GetClientRect(HWND window, RECT* rect);
// Sends WM_DESTROY to the window, then destroys its children, then WM_NCDESTROY; its timers and
// update region go with it. FALSE for a window that does not exist.
BOOL DestroyWindow(HWND window);

// A bitmap of 32-bit ARGB pixels, copied from bits (rows of width pixels, top row first), or
// zero-filled when bits is null. Only one plane of 32 bits per pixel is made; null otherwise.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// Deletes a bitmap made here that is not selected into a device context.
BOOL DeleteObject(HGDIOBJ object);

constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr DWORD SRCCOPY = 0x00CC0020;

// 96 dots per inch on both axes and 32 bits per pixel, for any live device context; 0 otherwise.
int GetDeviceCaps(HDC dc, int index);
// A memory device context (a display context of the GDI stand-in, released with DeleteDC) holding
// the stock bitmap until another is selected.
HDC CreateCompatibleDC(HDC dc);
// Selects a bitmap into a memory device context and answers the one it held; null for anything
// else. Selecting the stock bitmap back releases the bitmap.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Copies a rectangle of the bitmap selected into a memory device context to a window's device
// context, cut to both. Only SRCCOPY; FALSE when either context is of another kind.
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);

constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
using HMENU = void*;

// A window of a class that RegisterClassExW made, or of the built-in "STATIC" class; the size is
// of the window rectangle (the client area is the same until a frame is set). Hidden unless
// WS_VISIBLE is given. WM_CREATE reaches the procedure before the call returns; -1 from it
// destroys the window. Null for an unknown class, a negative size or a parent that does not exist.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* parameter);

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The box is recorded, then answered: by the next scripted answer when there is one; while the
// program is being ended, by its default button without a person being asked; else by the
// presenter, where a person can see the box; else, with no one to press a button, IDOK.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace window
{
// Tells a window from a later one at the same address: never the same for two windows; 0 for a
// window that does not exist.
std::uint64_t WindowSerial(HWND window);
// The pixel format WGL gave the window, 0 for none or a window that does not exist. It goes with
// the window, so a later window at the same address starts without one.
int GetWindowPixelFormat(HWND window);
// FALSE for a window that does not exist or already has another format.
BOOL SetWindowPixelFormat(HWND window, int format);
// The buffer WGL draws the window's frames in, empty at first; null for a window that does not
// exist. It too goes with the window. Its pixels are WGL's to guard.
std::shared_ptr<std::vector<std::uint32_t>> GetWindowBackBuffer(HWND window);
} // namespace window

namespace window
{
struct RecordedMessageBox
{
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT type;
    // What the box answered, as the sink sees it; 0 in the record of boxes shown.
    int answer = 0;
};

// The buttons of a box of the type, left to right, and the one Enter presses.
std::vector<int> MessageBoxButtons(UINT type);
int MessageBoxDefaultAnswer(UINT type);
// The answer of a box left without a choice (Escape, its close box, the program's end): Cancel
// where it offers one, else the button that changes nothing (No, OK, Abort).
int MessageBoxLeftAnswer(UINT type);

// The boxes shown since the last call, oldest first; the record is emptied.
std::vector<RecordedMessageBox> TakeMessageBoxes();
// The answer of the next box not yet answered; answers queue in order.
void ScriptMessageBoxAnswer(int answer);
// Called with each box that no presenter showed, once answered, on the showing thread: where a
// program's user can read it. Null removes it.
void SetMessageBoxSink(std::function<void(const RecordedMessageBox&)> sink);
// Shows a box to a person and answers what they chose, on the showing thread; 0 when it cannot
// show it there. Null removes it.
void SetMessageBoxPresenter(std::function<int(const RecordedMessageBox&)> presenter);
// The system is ending the program: no one is asked any more, and a box that is up ends as left
// without a choice. Any thread.
void SetProgramEnding(bool ending);
bool IsProgramEnding();
// Empties the queue of scripted answers and says how many no box took.
std::size_t DropMessageBoxAnswers();

// A window whose client area is width x height pixels, transparent black; null for a negative size.
HWND CreateHeadlessWindow(LONG width, LONG height);
// The client area takes the new size; the pixels that both sizes share are kept, new ones are
// transparent black. FALSE for a window that does not exist or a negative size.
BOOL ResizeHeadlessWindow(HWND window, LONG width, LONG height);
bool IsWindow(HWND window);
// A copy of the front buffer, rows of width pixels, 0xAARRGGBB each; empty for no window.
std::vector<std::uint32_t> ReadFrontBuffer(HWND window);
// Changes with every drawing into the front buffer and every change of its size; 0 for no window.
std::uint64_t FrontBufferDrawn(HWND window);
// One pixel of the front buffer; 0 outside the client area or for no window.
std::uint32_t FrontBufferPixel(HWND window, LONG x, LONG y);
// Copies a rectangle of 0xAARRGGBB pixels (rows of sourceStride bytes) into the front buffer at
// (x, y), cut to the client area.
void WritePixels(HWND window, LONG x, LONG y, LONG width, LONG height, const std::uint8_t* source,
                 LONG sourceStride);

// The pixels of a bitmap made by CreateBitmap: width, height and a copy of its rows (stride
// width x 4); false for an unknown bitmap.
bool ReadBitmap(HBITMAP bitmap, LONG& width, LONG& height, std::vector<std::uint32_t>& pixels);
// Bitmaps made by CreateBitmap and not yet deleted.
std::size_t LiveBitmapCount();
} // namespace window
