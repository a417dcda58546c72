// Headless windows: a window is a client area of a given size with a front buffer of 32-bit ARGB
// pixels that drawing reaches and tests read back. There is no frame, no message queue and no
// screen. All functions may be called from any thread; one lock guards the window table and every
// window's size and pixels.
#pragma once

#include "Platform/Gdi/Gdi.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <cstdint>
#include <string>
#include <vector>

struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// The client rectangle, (0, 0, width, height); FALSE for a window that does not exist.
BOOL GetClientRect(HWND window, RECT* rect);
// FALSE for a window that does not exist.
BOOL DestroyWindow(HWND window);

constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
using HMENU = void*;

// Only the "STATIC" class is registered: a headless window of the given size, hidden (there is no
// screen). Null for any other class or a negative size.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* parameter);

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr int IDOK = 1;

// No one is there to press a button: the box is recorded and answered with IDOK.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace window
{
struct RecordedMessageBox
{
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT type;
};

// The boxes shown since the last call, oldest first; the record is emptied.
std::vector<RecordedMessageBox> TakeMessageBoxes();

// A window whose client area is width x height pixels, transparent black; null for a negative size.
HWND CreateHeadlessWindow(LONG width, LONG height);
bool IsWindow(HWND window);
// A copy of the front buffer, rows of width pixels, 0xAARRGGBB each; empty for no window.
std::vector<std::uint32_t> ReadFrontBuffer(HWND window);
// One pixel of the front buffer; 0 outside the client area or for no window.
std::uint32_t FrontBufferPixel(HWND window, LONG x, LONG y);
// Copies a rectangle of 0xAARRGGBB pixels (rows of sourceStride bytes) into the front buffer at
// (x, y), cut to the client area.
void WritePixels(HWND window, LONG x, LONG y, LONG width, LONG height, const std::uint8_t* source,
                 LONG sourceStride);
} // namespace window
