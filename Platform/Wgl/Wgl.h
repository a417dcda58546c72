// WGL over OSMesa: pixel formats of a table that tests set, GL rendering contexts that draw into a
// back buffer of their window or into a pixel buffer of their own, and swaps that copy the back
// buffer to the window's front buffer. GL 1.x and
// GLU are Mesa's own. A program that draws with GL links OSMesa itself (this folder's library
// does that for it), so that GLU's GL calls reach the same contexts. The pixel format table, the
// windows' formats and back buffers, the pixel buffers and the contexts are guarded by one lock;
// the current context belongs to the calling thread.
#pragma once

#include "Platform/Gdi/Gdi.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <string>
#include <vector>

struct HGLRC__;
using HGLRC = HGLRC__*;
struct HPBUFFERARB__;
using HPBUFFERARB = HPBUFFERARB__*;
using PROC = void (*)();
using WORD = unsigned short;
using FLOAT = float;

struct PIXELFORMATDESCRIPTOR
{
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

constexpr DWORD PFD_DOUBLEBUFFER = 0x00000001;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x00000004;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x00000020;
constexpr DWORD PFD_GENERIC_FORMAT = 0x00000040;
constexpr DWORD PFD_SWAP_COPY = 0x00000400;
constexpr DWORD PFD_SUPPORT_COMPOSITION = 0x00008000;
constexpr BYTE PFD_TYPE_RGBA = 0;
constexpr UINT WGL_SWAP_MAIN_PLANE = 0x00000001;
constexpr DWORD ERROR_INVALID_PIXEL_FORMAT = 2000;

constexpr int WGL_DRAW_TO_WINDOW_ARB = 0x2001;
constexpr int WGL_SWAP_METHOD_ARB = 0x2007;
constexpr int WGL_DOUBLE_BUFFER_ARB = 0x2011;
constexpr int WGL_PIXEL_TYPE_ARB = 0x2013;
constexpr int WGL_SWAP_COPY_ARB = 0x2029;
constexpr int WGL_TYPE_RGBA_ARB = 0x202B;

// Pixel buffers (WGL_ARB_pbuffer): offscreen drawing surfaces of a pixel format, each with its
// own pixels and device context, kept from one use to the next.
using PFNWGLCREATEPBUFFERARBPROC = HPBUFFERARB (*)(HDC dc, int format, int width, int height, const int* attributes);
using PFNWGLGETPBUFFERDCARBPROC = HDC (*)(HPBUFFERARB buffer);
using PFNWGLRELEASEPBUFFERDCARBPROC = int (*)(HPBUFFERARB buffer, HDC dc);
using PFNWGLDESTROYPBUFFERARBPROC = BOOL (*)(HPBUFFERARB buffer);
using PFNWGLGETEXTENSIONSSTRINGARBPROC = const char* (*)(HDC dc);
using PFNWGLCHOOSEPIXELFORMATARBPROC = BOOL (*)(HDC dc, const int* intAttributes, const FLOAT* floatAttributes,
                                               UINT maxFormats, int* formats, UINT* formatCount);

// The first format that draws to a window with OpenGL; 0 when there is none.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* wanted);
// A window takes one pixel format for its life; FALSE for an unknown format, a dead device context
// or a window that has another one (ERROR_INVALID_PIXEL_FORMAT).
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);
// Fills the descriptor of a format and answers the highest format index; 0 for an unknown format.
int DescribePixelFormat(HDC dc, int format, UINT size, PIXELFORMATDESCRIPTOR* descriptor);

// A context for windows of the device context's pixel format; null when the window has none.
HGLRC wglCreateContext(HDC dc);
BOOL wglDeleteContext(HGLRC context);
// The context draws into the back buffer of the device context's window, sized to its client
// area, or into the pixels of the pixel buffer whose device context it is; a null context
// releases the thread's current one. A context whose format is not double
// buffered with swap-copy draws to the front buffer, which shows its drawing when it is released.
BOOL wglMakeCurrent(HDC dc, HGLRC context);
HGLRC wglGetCurrentContext();
// Finishes the current context's drawing and copies the window's back buffer to its front buffer.
BOOL wglSwapLayerBuffers(HDC dc, UINT planes);
// "wglGetExtensionsStringARB", "wglChoosePixelFormatARB" and the four pixel-buffer functions
// unless withdrawn; otherwise null with ERROR_PROC_NOT_FOUND. A pixel buffer starts transparent
// black; a format of the table, a live device context and a size from 1 to the largest viewport
// are required (null with ERROR_INVALID_PIXEL_FORMAT, ERROR_INVALID_HANDLE or
// ERROR_INVALID_PARAMETER). Destroying a pixel buffer that is current releases the context first.
// GL functions past version 1.1 ("glBlendFuncSeparate", ...) are Mesa's, unless withdrawn.
PROC wglGetProcAddress(LPCSTR name);

namespace wgl
{
struct PixelFormat
{
    int index;
    DWORD flags;
};

// The formats the machine offers, in the order ChoosePixelFormat and wglChoosePixelFormatARB try
// them. By default one format, 1, double buffered with swap-copy.
void SetPixelFormats(const std::vector<PixelFormat>& formats);
void ResetPixelFormats();
// A withdrawn function is not found by wglGetProcAddress.
void WithdrawFunction(const std::string& name, bool withdrawn);
// While refused, wglMakeCurrent fails for every context with ERROR_INVALID_HANDLE, as a driver
// that lost its device does; releasing the current context still works.
void RefuseMakeCurrent(bool refused);
// Proxy textures wider or taller than this are refused as the driver's limit; 0 for Mesa's own.
void SetTextureSizeCap(GLsizei cap);
// Display lists compiled (glNewList), since the last call.
int TakeListCompilations();
// Level-0 images given to 2D textures (proxies aside), since the last call.
int TakeTextureDefinitions();
// Textures and display lists deleted, since the last call.
int TakeDeletes();
// Textures and display lists deleted while no context was current, since the last call.
int TakeDeletesWithoutContext();
} // namespace wgl
