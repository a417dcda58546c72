// Layered windows, whose picture comes whole from a bitmap rather than from painting, and the GDI
// calls a program makes to hand that bitmap over: the bitmap's description and the stock objects.
#pragma once

#include "Platform/Window/Input.h"
#include "Platform/Window/WindowObjects.h"

constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr int SW_SHOWNOACTIVATE = 4;

using COLORREF = DWORD;

struct SIZE
{
    LONG cx;
    LONG cy;
};

struct BLENDFUNCTION
{
    std::uint8_t BlendOp;
    std::uint8_t BlendFlags;
    std::uint8_t SourceConstantAlpha;
    std::uint8_t AlphaFormat;
};

constexpr std::uint8_t AC_SRC_OVER = 0x00;
constexpr std::uint8_t AC_SRC_ALPHA = 0x01;
constexpr DWORD ULW_ALPHA = 0x00000002;

// Moves the window to destination (screen) and sizes it to size when given, then takes its
// picture from the bitmap selected into the source context from sourcePoint. Only per-pixel alpha
// (ULW_ALPHA with AC_SRC_ALPHA and constant alpha 255) is taken. FALSE for a window without
// WS_EX_LAYERED, or a source that is not a memory context.
BOOL UpdateLayeredWindow(HWND window, HDC screen, const POINT* destination, const SIZE* size, HDC source,
                         const POINT* sourcePoint, COLORREF key, const BLENDFUNCTION* blend, DWORD flags);

struct BITMAP
{
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    std::uint16_t bmPlanes;
    std::uint16_t bmBitsPixel;
    void* bmBits;
};

// For a bitmap made by CreateBitmap: fills a BITMAP and answers its size; 0 otherwise.
int GetObjectW(HGDIOBJ object, int size, void* description);

constexpr int BLACK_BRUSH = 4;
// A token that stands for the stock object; drawing with brushes is not offered.
HGDIOBJ GetStockObject(int kind);

inline LPCWSTR const IDI_APPLICATION = MakeCursorName(32512);
