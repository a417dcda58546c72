// The device contexts of GDI and its enumeration of installed font families, as far as the
// framework uses them. A device context is an opaque handle; the installed fonts are the host's
// (fontconfig), one per family, named by the full name of the family's regular face, unless a
// test has set a list of its own (GdiTestSupport.h).
#pragma once

#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

struct HDC__;
using HDC = HDC__*;
using LPARAM = LONG_PTR;
using BYTE = UCHAR;

constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr LONG LF_FACESIZE = 32;
constexpr LONG LF_FULLFACESIZE = 64;
constexpr DWORD TRUETYPE_FONTTYPE = 4;

struct LOGFONTW
{
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

struct ENUMLOGFONTEXW
{
    LOGFONTW elfLogFont;
    WCHAR elfFullName[LF_FULLFACESIZE];
    WCHAR elfStyle[LF_FACESIZE];
    WCHAR elfScript[LF_FACESIZE];
};

// The cell metrics of an enumerated font, in logical units.
struct TEXTMETRICW
{
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};

// Called once per font with its ENUMLOGFONTEXW (through the LOGFONTW at its start); a zero
// answer ends the enumeration.
using FONTENUMPROCW = int (*)(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD fontType, LPARAM data);

// A device context for "DISPLAY"; null for any other driver. Released with DeleteDC.
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void* mode);
BOOL DeleteDC(HDC dc);

// The device context of a window's client area, null for a null window; given back with
// ReleaseDC, which answers 1 when the context was the window's.
HDC GetDC(HWND window);
INT ReleaseDC(HWND window, HDC dc);
// The window whose client area a context draws on; null for a display or memory context and for
// a context that is not live.
HWND WindowFromDC(HDC dc);

// Enumerates the installed families whose face name matches lfFaceName (every family when it is
// empty); the character set is not distinguished. Answers the callback's last answer, 1 when
// nothing was enumerated, and 0 without a device context or callback.
int EnumFontFamiliesExW(HDC dc, const LOGFONTW* font, FONTENUMPROCW callback, LPARAM data, DWORD flags);
