#include "Platform/Wgl/Wgl.h"

#include <GL/osmesa.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "Platform/Window/Window.h"

struct HGLRC__
{
    OSMesaContext mesa;
    int format;
};

namespace
{
constexpr DWORD DefaultFormatFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY;
constexpr DWORD ChoosableFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
constexpr DWORD SwapCopyFlags = PFD_DOUBLEBUFFER | PFD_SWAP_COPY;
constexpr char ExtensionsString[] = "WGL_ARB_extensions_string WGL_ARB_pixel_format";

std::mutex gLock;
// Guarded by gLock.
std::vector<wgl::PixelFormat> gFormats{{1, DefaultFormatFlags}};
std::map<HWND, std::vector<std::uint32_t>> gBackBuffers;
std::set<HGLRC> gContexts;
std::set<std::string> gWithdrawn;
GLsizei gTextureSizeCap = 0;
int gDeletesWithoutContext = 0;
int gTextureDefinitions = 0;
int gListCompilations = 0;
int gDeletes = 0;

struct Current
{
    HGLRC context = nullptr;
    HWND window = nullptr;
    LONG width = 0;
    LONG height = 0;
};
thread_local Current tCurrent;

const wgl::PixelFormat* FindFormatLocked(int index)
{
    for (const wgl::PixelFormat& format : gFormats)
        if (format.index == index)
            return &format;
    return nullptr;
}

// The current context's back buffer shown in its window's front buffer.
void PresentCurrent()
{
    if (tCurrent.context == nullptr || !window::IsWindow(tCurrent.window))
        return;
    glFinish();
    std::vector<std::uint32_t> pixels;
    {
        std::lock_guard hold(gLock);
        pixels = gBackBuffers[tCurrent.window];
    }
    if (pixels.size() >= static_cast<std::size_t>(tCurrent.width) * static_cast<std::size_t>(tCurrent.height))
        window::WritePixels(tCurrent.window, 0, 0, tCurrent.width, tCurrent.height,
                            reinterpret_cast<const std::uint8_t*>(pixels.data()), tCurrent.width * 4);
}

bool DrawsToFront(HGLRC context)
{
    std::lock_guard hold(gLock);
    const wgl::PixelFormat* format = FindFormatLocked(context->format);
    return format == nullptr || (format->flags & SwapCopyFlags) != SwapCopyFlags;
}

void Release()
{
    if (tCurrent.context != nullptr && DrawsToFront(tCurrent.context))
        PresentCurrent();
    OSMesaMakeCurrent(nullptr, nullptr, GL_UNSIGNED_BYTE, 0, 0);
    tCurrent = Current{};
}

const char* GetExtensionsString(HDC)
{
    return ExtensionsString;
}

int Attribute(const int* attributes, int name, int absent)
{
    for (const int* p = attributes; p != nullptr && p[0] != 0; p += 2)
        if (p[0] == name)
            return p[1];
    return absent;
}

BOOL ChoosePixelFormatArb(HDC dc, const int* intAttributes, const FLOAT*, UINT maxFormats, int* formats,
                          UINT* formatCount)
{
    if (dc == nullptr || formats == nullptr || formatCount == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD required = 0;
    if (Attribute(intAttributes, WGL_DRAW_TO_WINDOW_ARB, 0) != 0)
        required |= PFD_DRAW_TO_WINDOW;
    if (Attribute(intAttributes, WGL_DOUBLE_BUFFER_ARB, 0) != 0)
        required |= PFD_DOUBLEBUFFER;
    if (Attribute(intAttributes, WGL_SWAP_METHOD_ARB, 0) == WGL_SWAP_COPY_ARB)
        required |= PFD_SWAP_COPY;
    std::lock_guard hold(gLock);
    *formatCount = 0;
    for (const wgl::PixelFormat& format : gFormats)
        if ((format.flags & required) == required && *formatCount < maxFormats)
            formats[(*formatCount)++] = format.index;
    return TRUE;
}

struct NamedProc
{
    const char* name;
    PROC proc;
};

const NamedProc Procs[] = {
    {"wglGetExtensionsStringARB", reinterpret_cast<PROC>(&GetExtensionsString)},
    {"wglChoosePixelFormatARB", reinterpret_cast<PROC>(&ChoosePixelFormatArb)},
};

template <class Function> Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* wanted)
{
    if (dc == nullptr || wanted == nullptr)
        return 0;
    std::lock_guard hold(gLock);
    for (const wgl::PixelFormat& format : gFormats)
        if ((format.flags & ChoosableFlags) == ChoosableFlags)
            return format.index;
    return 0;
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*)
{
    if (dc == nullptr || !window::IsWindow(WindowFromDC(dc)))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard hold(gLock);
        if (FindFormatLocked(format) == nullptr)
        {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
    }
    if (!window::SetWindowPixelFormat(WindowFromDC(dc), format))
    {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    return TRUE;
}

int DescribePixelFormat(HDC, int format, UINT size, PIXELFORMATDESCRIPTOR* descriptor)
{
    std::lock_guard hold(gLock);
    const wgl::PixelFormat* found = FindFormatLocked(format);
    if (found == nullptr)
        return 0;
    if (descriptor != nullptr && size >= sizeof(PIXELFORMATDESCRIPTOR))
    {
        *descriptor = PIXELFORMATDESCRIPTOR{};
        descriptor->nSize = sizeof(PIXELFORMATDESCRIPTOR);
        descriptor->nVersion = 1;
        descriptor->dwFlags = found->flags;
        descriptor->iPixelType = PFD_TYPE_RGBA;
        descriptor->cColorBits = 32;
        descriptor->cAlphaBits = 8;
    }
    int highest = 0;
    for (const wgl::PixelFormat& each : gFormats)
        highest = std::max(highest, each.index);
    return highest;
}

HGLRC wglCreateContext(HDC dc)
{
    const int format = window::GetWindowPixelFormat(WindowFromDC(dc));
    if (format == 0)
    {
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
        return nullptr;
    }
    OSMesaContext mesa = OSMesaCreateContextExt(OSMESA_BGRA, 0, 0, 0, nullptr);
    if (mesa == nullptr)
    {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    HGLRC context = new HGLRC__{mesa, format};
    std::lock_guard hold(gLock);
    gContexts.insert(context);
    return context;
}

BOOL wglDeleteContext(HGLRC context)
{
    {
        std::lock_guard hold(gLock);
        if (gContexts.erase(context) == 0)
            return FALSE;
    }
    if (tCurrent.context == context)
        Release();
    OSMesaDestroyContext(context->mesa);
    delete context;
    return TRUE;
}

BOOL wglMakeCurrent(HDC dc, HGLRC context)
{
    if (context == nullptr)
    {
        Release();
        return TRUE;
    }
    RECT client{};
    const HWND target = WindowFromDC(dc);
    if (target == nullptr || !GetClientRect(target, &client))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    void* pixels = nullptr;
    const LONG width = std::max<LONG>(client.right, 1);
    const LONG height = std::max<LONG>(client.bottom, 1);
    {
        const int format = window::GetWindowPixelFormat(target);
        std::lock_guard hold(gLock);
        if (gContexts.count(context) == 0 || format == 0 || format != context->format)
        {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
        std::vector<std::uint32_t>& back = gBackBuffers[target];
        back.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        pixels = back.data();
    }
    if (tCurrent.context != nullptr && tCurrent.context != context)
        Release();
    if (!OSMesaMakeCurrent(context->mesa, pixels, GL_UNSIGNED_BYTE, width, height))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Rows top first, as the window's front buffer holds them.
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    tCurrent = Current{context, target, width, height};
    return TRUE;
}

HGLRC wglGetCurrentContext()
{
    return tCurrent.context;
}

BOOL wglSwapLayerBuffers(HDC dc, UINT planes)
{
    if (dc == nullptr || (planes & WGL_SWAP_MAIN_PLANE) == 0 || tCurrent.context == nullptr ||
        WindowFromDC(dc) != tCurrent.window)
        return FALSE;
    PresentCurrent();
    return TRUE;
}

PROC wglGetProcAddress(LPCSTR name)
{
    if (name != nullptr)
    {
        std::lock_guard hold(gLock);
        for (const NamedProc& proc : Procs)
            if (std::strcmp(proc.name, name) == 0 && gWithdrawn.count(name) == 0)
                return proc.proc;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

namespace wgl
{
void SetPixelFormats(const std::vector<PixelFormat>& formats)
{
    std::lock_guard hold(gLock);
    gFormats = formats;
}

void ResetPixelFormats()
{
    SetPixelFormats({{1, DefaultFormatFlags}});
}

void WithdrawFunction(const std::string& name, bool withdrawn)
{
    std::lock_guard hold(gLock);
    if (withdrawn)
        gWithdrawn.insert(name);
    else
        gWithdrawn.erase(name);
}

void SetTextureSizeCap(GLsizei cap)
{
    std::lock_guard hold(gLock);
    gTextureSizeCap = cap;
}

int TakeListCompilations()
{
    std::lock_guard hold(gLock);
    return std::exchange(gListCompilations, 0);
}

int TakeTextureDefinitions()
{
    std::lock_guard hold(gLock);
    return std::exchange(gTextureDefinitions, 0);
}

int TakeDeletes()
{
    std::lock_guard hold(gLock);
    return std::exchange(gDeletes, 0);
}

int TakeDeletesWithoutContext()
{
    std::lock_guard hold(gLock);
    return std::exchange(gDeletesWithoutContext, 0);
}
} // namespace wgl

// The driver's side of the calls the stand-in watches; each goes on to Mesa's own.
extern "C" {
void GLAPIENTRY glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                             GLint border, GLenum format, GLenum type, const GLvoid* pixels)
{
    static const auto next = Next<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                           const GLvoid*)>("glTexImage2D");
    GLsizei cap = 0;
    {
        std::lock_guard hold(gLock);
        cap = gTextureSizeCap;
        if (target == GL_TEXTURE_2D && level == 0)
            ++gTextureDefinitions;
    }
    // Past Mesa's own limit, so that the proxy answers as it does for any texture too large.
    if (target == GL_PROXY_TEXTURE_2D && cap > 0 && (width > cap || height > cap))
    {
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
        width = largest * 2;
    }
    next(target, level, internalFormat, width, height, border, format, type, pixels);
}

void GLAPIENTRY glNewList(GLuint list, GLenum mode)
{
    static const auto next = Next<void (*)(GLuint, GLenum)>("glNewList");
    {
        std::lock_guard hold(gLock);
        ++gListCompilations;
    }
    next(list, mode);
}

void GLAPIENTRY glDeleteTextures(GLsizei count, const GLuint* names)
{
    static const auto next = Next<void (*)(GLsizei, const GLuint*)>("glDeleteTextures");
    {
        std::lock_guard hold(gLock);
        gDeletes += count;
        if (OSMesaGetCurrentContext() == nullptr)
            gDeletesWithoutContext += count;
    }
    next(count, names);
}

void GLAPIENTRY glDeleteLists(GLuint list, GLsizei range)
{
    static const auto next = Next<void (*)(GLuint, GLsizei)>("glDeleteLists");
    {
        std::lock_guard hold(gLock);
        gDeletes += range;
        if (OSMesaGetCurrentContext() == nullptr)
            gDeletesWithoutContext += range;
    }
    next(list, range);
}
}

// Mesa keeps a few hundred bytes per context it made current for the life of the process; only
// its own allocations are excused, wherever the stand-in is linked and however the program runs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libOSMesa.so\n";
}
