/*
 * Implements the WGL and pixel-format calls on top of Mesa's off-screen renderer, so that GL
 * drawing lands in ordinary memory. wglMakeCurrent points Mesa at a window's back buffer or at a
 * pixel buffer's own pixels, and wglSwapLayerBuffers copies the back buffer to the window's front.
 * What is current is kept per thread in tCurrent, while formats, live handles, test switches and
 * counters are shared under gLock. That mutex is not recursive: functions named Locked expect it
 * held, and those that take it themselves must be called without it. The wgl namespace sets the
 * switches and collects the counts that the GL wrappers at the end gather on the way to Mesa.
 */
#include "Platform/Wgl/Wgl.h"

#include <GL/osmesa.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "Platform/Window/Window.h"

struct HGLRC__
{
    OSMesaContext mesa;
    // Fixed at creation; wglMakeCurrent accepts only a target whose format has the same index.
    int format;
};

struct HPBUFFERARB__
{
    int format;
    LONG width;
    LONG height;
    // Created for this buffer alone and deleted with it; PbufferOfDcLocked finds the buffer again
    // by comparing this handle.
    HDC dc;
    // Mesa draws straight into this memory, so it is sized once to width * height and must not be
    // reallocated while the buffer is current.
    std::vector<std::uint32_t> pixels;
};

namespace
{
// Meets both masks below: ChoosePixelFormat can pick it, and drawing stays in the back buffer
// until a swap.
constexpr DWORD DefaultFormatFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY;
constexpr DWORD ChoosableFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
constexpr DWORD SwapCopyFlags = PFD_DOUBLEBUFFER | PFD_SWAP_COPY;
constexpr char ExtensionsString[] = "WGL_ARB_extensions_string WGL_ARB_pixel_format WGL_ARB_pbuffer";
// Mesa's largest viewport; a larger buffer could never be drawn whole.
constexpr int MaxPbufferSide = 16384;

std::mutex gLock;
// Guarded by gLock.
std::vector<wgl::PixelFormat> gFormats{{1, DefaultFormatFlags}};
// Handles that are still live. Membership is tested before a handle is dereferenced, so a stale or
// foreign one is refused without being read.
std::set<HGLRC> gContexts;
std::set<HPBUFFERARB> gPbuffers;
// Names that wglGetProcAddress reports as not found, though the extension string goes on listing
// their extensions.
std::set<std::string> gWithdrawn;
// Zero means no cap; it affects only proxy queries, not real texture definitions.
GLsizei gTextureSizeCap = 0;
bool gMakeCurrentRefused = false;
int gDeletesWithoutContext = 0;
int gTextureDefinitions = 0;
int gListCompilations = 0;
int gDeletes = 0;

// What one thread has current. Either window and back are set or pbuffer is, and width and height
// are the size Mesa was given, which may differ from the window's present size.
struct Current
{
    HGLRC context = nullptr;
    HWND window = nullptr;
    HPBUFFERARB pbuffer = nullptr;
    // The window's back buffer, kept while Mesa may draw into it; its pixels are guarded by gLock.
    std::shared_ptr<std::vector<std::uint32_t>> back;
    LONG width = 0;
    LONG height = 0;
};
// Being per thread, the record itself needs no lock; only the pixels it refers to are shared.
thread_local Current tCurrent;

// Returns a pointer into gFormats, which SetPixelFormats may replace, so the result is valid only
// until gLock is released.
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
    // A pixel buffer has no back and ends here, as does a window destroyed while it was current.
    if (tCurrent.context == nullptr || !tCurrent.back || !window::IsWindow(tCurrent.window))
        return;
    // Mesa may still hold unfinished drawing; without this the copy could miss the latest
    // commands.
    glFinish();
    std::vector<std::uint32_t> pixels;
    {
        // The pixels are copied so that gLock is free again before the window code is called.
        std::lock_guard hold(gLock);
        pixels = *tCurrent.back;
    }
    // The buffer is shared and may have been resized since this thread made it current. With fewer
    // than width * height pixels the write would read past the end, so it is skipped. The last
    // argument is the row stride in bytes: 100 pixels give 400.
    if (pixels.size() >= static_cast<std::size_t>(tCurrent.width) * static_cast<std::size_t>(tCurrent.height))
        window::WritePixels(tCurrent.window, 0, 0, tCurrent.width, tCurrent.height,
                            reinterpret_cast<const std::uint8_t*>(pixels.data()), tCurrent.width * 4);
}

// True unless the format has both double buffering and swap copy; a format no longer in the list
// also counts as drawing to the front. Such contexts are shown on release, without waiting for a
// swap.
bool DrawsToFront(HGLRC context)
{
    std::lock_guard hold(gLock);
    const wgl::PixelFormat* format = FindFormatLocked(context->format);
    return format == nullptr || (format->flags & SwapCopyFlags) != SwapCopyFlags;
}

// Mesa renders into buffers of its own, shared by every target of one size, and writes them out to
// a target's pixels when it finishes; a target made current again gets its pixels drawn back, so
// that windows and pixel buffers of the same size never see each other's drawing.
void RestorePixels(const std::vector<std::uint32_t>& topRowFirst, LONG width, LONG height)
{
    // The row copies below rely on this many pixels being present.
    if (topRowFirst.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return;
    // glDrawPixels takes the bottom row first, so the rows are reversed: with height 3, row 0 goes
    // to row 2, row 1 stays and row 2 goes to row 0.
    std::vector<std::uint32_t> bottomRowFirst(topRowFirst.size());
    for (LONG row = 0; row < height; ++row)
        std::memcpy(&bottomRowFirst[static_cast<std::size_t>(height - 1 - row) * static_cast<std::size_t>(width)],
                    &topRowFirst[static_cast<std::size_t>(row) * static_cast<std::size_t>(width)],
                    static_cast<std::size_t>(width) * sizeof(std::uint32_t));
    // The program's GL state must come out unchanged. Attributes and client pixel-store settings
    // have their own stacks, while matrix contents are in neither and are pushed separately below.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Left on, these would blend, test, texture or fog the restored pixels rather than copy them
    // as they are.
    for (GLenum capability : {GL_BLEND, GL_ALPHA_TEST, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_DITHER,
                              GL_TEXTURE_1D, GL_TEXTURE_2D, GL_FOG, GL_COLOR_LOGIC_OP})
        glDisable(capability);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPixelZoom(1, 1);
    // Describes bottomRowFirst as tightly packed; the program's own row length or skips would make
    // Mesa read the wrong addresses.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // With both matrices set to identity, (-1, -1) is the lower left corner of the viewport, where
    // the image has to start.
    glRasterPos2f(-1, -1);
    glDrawPixels(width, height, GL_BGRA, GL_UNSIGNED_BYTE, bottomRowFirst.data());
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopClientAttrib();
    // Also brings back the program's matrix mode, viewport and raster position.
    glPopAttrib();
    // Errors raised here, for instance by a full matrix stack, must not turn up in the program's
    // next glGetError.
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

// Detaches this thread's context. The order matters: drawing is finished into the target, shown if
// the format draws to the front, then Mesa is detached, and only then is tCurrent cleared, since
// its back reference may be the last thing keeping the pixels alive.
void Release()
{
    if (tCurrent.context != nullptr)
        glFinish();
    if (tCurrent.context != nullptr && DrawsToFront(tCurrent.context))
        PresentCurrent();
    OSMesaMakeCurrent(nullptr, nullptr, GL_UNSIGNED_BYTE, 0, 0);
    tCurrent = Current{};
}

const char* GetExtensionsString(HDC)
{
    return ExtensionsString;
}

// Walks a list of name and value pairs ended by a zero name. A null list yields `absent`, and the
// first of two equal names wins. For {WGL_DOUBLE_BUFFER_ARB, 1, 0}, asking for the double buffer
// gives 1.
int Attribute(const int* attributes, int name, int absent)
{
    for (const int* p = attributes; p != nullptr && p[0] != 0; p += 2)
        if (p[0] == name)
            return p[1];
    return absent;
}

// Only three attributes narrow the choice; other integer attributes and the float list are
// ignored. The count returned is of formats stored, so with maxFormats 1 and three matches it is
// 1. No match still returns TRUE, with a count of 0.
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

HPBUFFERARB PbufferOfDcLocked(HDC dc)
{
    for (HPBUFFERARB buffer : gPbuffers)
        if (buffer->dc == dc)
            return buffer;
    return nullptr;
}

// A window's device context, or a pixel buffer's.
bool IsDrawableDc(HDC dc)
{
    if (dc == nullptr)
        return false;
    // Asked before gLock is taken, as window functions are called without it throughout.
    if (window::IsWindow(WindowFromDC(dc)))
        return true;
    std::lock_guard hold(gLock);
    return PbufferOfDcLocked(dc) != nullptr;
}

HPBUFFERARB CreatePbuffer(HDC dc, int format, int width, int height, const int*)
{
    if (!IsDrawableDc(dc))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Checked as ints before the multiplication below; the largest buffer is 16384 * 16384 pixels
    // of 4 bytes, which is 1 GiB.
    if (width < 1 || height < 1 || width > MaxPbufferSide || height > MaxPbufferSide)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        std::lock_guard hold(gLock);
        if (FindFormatLocked(format) == nullptr)
        {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return nullptr;
        }
    }
    HDC own = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    if (own == nullptr)
    {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    HPBUFFERARB buffer = nullptr;
    // An allocation this large can fail; the device context is then given back and the caller gets
    // an ordinary WGL error instead of an exception.
    try
    {
        buffer = new HPBUFFERARB__{format, width, height, own,
                                   std::vector<std::uint32_t>(static_cast<std::size_t>(width) *
                                                              static_cast<std::size_t>(height))};
    }
    catch (const std::bad_alloc&)
    {
        DeleteDC(own);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    std::lock_guard hold(gLock);
    gPbuffers.insert(buffer);
    return buffer;
}

HDC GetPbufferDc(HPBUFFERARB buffer)
{
    std::lock_guard hold(gLock);
    if (gPbuffers.count(buffer) == 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return buffer->dc;
}

// The buffer's one device context lives as long as the buffer does.
int ReleasePbufferDc(HPBUFFERARB buffer, HDC dc)
{
    std::lock_guard hold(gLock);
    if (gPbuffers.count(buffer) == 0 || buffer->dc != dc)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

BOOL DestroyPbuffer(HPBUFFERARB buffer)
{
    {
        std::lock_guard hold(gLock);
        // Erasing first means that of two calls for the same buffer only one goes on to delete it.
        // The lock is dropped afterwards because Release may take it again.
        if (gPbuffers.erase(buffer) == 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // Mesa must not keep drawing into pixels that are gone.
    if (tCurrent.pbuffer == buffer)
        Release();
    DeleteDC(buffer->dc);
    delete buffer;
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
    {"wglCreatePbufferARB", reinterpret_cast<PROC>(&CreatePbuffer)},
    {"wglGetPbufferDCARB", reinterpret_cast<PROC>(&GetPbufferDc)},
    {"wglReleasePbufferDCARB", reinterpret_cast<PROC>(&ReleasePbufferDc)},
    {"wglDestroyPbufferARB", reinterpret_cast<PROC>(&DestroyPbuffer)},
};

// Looks up the next definition of the name after this one in library load order. A plain reference
// would resolve to the wrapper itself and recurse.
template <class Function> Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

// The descriptor's contents are not examined: the first listed format that can draw to a window
// with OpenGL is the answer, and 0 means there is none.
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

// Returns the highest index, not the number of formats, so that callers can enumerate: formats 1
// and 5 give 5, and 2 to 4 then return 0. A null or too small descriptor is left untouched but
// still gets this answer.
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
    // BGRA bytes match the 32-bit pixels of windows and pixel buffers. The zeros ask for no depth,
    // stencil or accumulation buffer, and the null means no sharing of lists or textures with
    // another context.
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
    // Has to come before the context is destroyed, as Release reads its format and finishes its
    // drawing, and outside gLock, which Release takes.
    if (tCurrent.context == context)
        Release();
    OSMesaDestroyContext(context->mesa);
    delete context;
    return TRUE;
}

// Checks everything before letting go of the old context, so that a refusal in these checks leaves
// the previous one current. A null context releases and succeeds, even while RefuseMakeCurrent is
// in force.
BOOL wglMakeCurrent(HDC dc, HGLRC context)
{
    if (context == nullptr)
    {
        Release();
        return TRUE;
    }
    {
        std::lock_guard hold(gLock);
        if (gMakeCurrentRefused)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // What the current target drew reaches its pixels before a back buffer is resized.
    if (tCurrent.context != nullptr)
        glFinish();
    void* pixels = nullptr;
    Current next{context};
    {
        std::lock_guard hold(gLock);
        next.pbuffer = PbufferOfDcLocked(dc);
    }
    RECT client{};
    if (next.pbuffer == nullptr)
    {
        next.window = WindowFromDC(dc);
        if (next.window == nullptr || !GetClientRect(next.window, &client))
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // An empty client area, as of a minimised window, becomes one pixel wide or high, so Mesa
        // gets a valid size and a non-empty buffer.
        next.width = std::max<LONG>(client.right, 1);
        next.height = std::max<LONG>(client.bottom, 1);
        next.back = window::GetWindowBackBuffer(next.window);
        if (!next.back)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    {
        const int format = next.pbuffer != nullptr ? 0 : window::GetWindowPixelFormat(next.window);
        std::lock_guard hold(gLock);
        // gLock was free since the lookup, so another thread may have destroyed the buffer; it is
        // looked for again before its fields are read.
        if (next.pbuffer != nullptr && gPbuffers.count(next.pbuffer) == 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        const int wanted = next.pbuffer != nullptr ? next.pbuffer->format : format;
        // The order protects the read of context->format, which happens only for a live handle. A
        // window with no format set has 0 and is refused; a context made for format 1 cannot be
        // used on a window with format 2.
        if (gContexts.count(context) == 0 || wanted == 0 || wanted != context->format)
        {
            SetLastError(ERROR_INVALID_PIXEL_FORMAT);
            return FALSE;
        }
        if (next.pbuffer != nullptr)
        {
            next.width = next.pbuffer->width;
            next.height = next.pbuffer->height;
            pixels = next.pbuffer->pixels.data();
        }
        else
        {
            // Follows the window's present client size. Resizing may move the pixels, so the
            // address is taken afterwards.
            next.back->resize(static_cast<std::size_t>(next.width) * static_cast<std::size_t>(next.height));
            pixels = next.back->data();
        }
    }
    // Worked out before tCurrent is overwritten; compared later, the two would always agree and no
    // pixels would be restored.
    const bool sameTarget =
        tCurrent.context == context && tCurrent.back == next.back && tCurrent.pbuffer == next.pbuffer &&
        tCurrent.width == next.width && tCurrent.height == next.height;
    // Moving one context between targets skips this and just hands Mesa the new pixels below.
    if (tCurrent.context != nullptr && tCurrent.context != context)
        Release();
    if (!OSMesaMakeCurrent(context->mesa, pixels, GL_UNSIGNED_BYTE, next.width, next.height))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Rows top first, as the window's front buffer holds them.
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    // Replaces the old back reference only now that Mesa has left those pixels.
    tCurrent = next;
    if (!sameTarget)
    {
        // A copy, because RestorePixels makes Mesa draw into the very memory the pixels come from.
        std::vector<std::uint32_t> kept;
        {
            std::lock_guard hold(gLock);
            kept = next.pbuffer != nullptr ? next.pbuffer->pixels : *next.back;
        }
        RestorePixels(kept, next.width, next.height);
    }
    return TRUE;
}

HGLRC wglGetCurrentContext()
{
    return tCurrent.context;
}

// Works only for the window current on the calling thread. The back buffer is copied, not
// exchanged, so its contents remain after the swap.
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
        // A withdrawn name skips both the table and Mesa, so core GL functions can be made to
        // disappear as well.
        std::lock_guard hold(gLock);
        if (gWithdrawn.count(name) == 0)
        {
            for (const NamedProc& proc : Procs)
                if (std::strcmp(proc.name, name) == 0)
                    return proc.proc;
            // GL functions past 1.1 come from the driver, Mesa here.
            if (std::strncmp(name, "gl", 2) == 0)
                if (PROC found = reinterpret_cast<PROC>(OSMesaGetProcAddress(name)))
                    return found;
        }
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

void RefuseMakeCurrent(bool refused)
{
    std::lock_guard hold(gLock);
    gMakeCurrentRefused = refused;
}

void SetTextureSizeCap(GLsizei cap)
{
    std::lock_guard hold(gLock);
    gTextureSizeCap = cap;
}

// Reads and clears in one locked step, so a compilation on another thread falls into either this
// count or the next, and is not lost.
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

// Counts textures and lists deleted while Mesa had no current context; these are included in
// TakeDeletes as well.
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
    // Resolved on the first call and kept for later ones.
    static const auto next = Next<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                           const GLvoid*)>("glTexImage2D");
    GLsizei cap = 0;
    {
        std::lock_guard hold(gLock);
        // Only level 0 counts, so a texture with its whole mipmap chain is one definition, and
        // proxy queries are none.
        cap = gTextureSizeCap;
        if (target == GL_TEXTURE_2D && level == 0)
            ++gTextureDefinitions;
    }
    // Past Mesa's own limit, so that the proxy answers as it does for any texture too large.
    if (target == GL_PROXY_TEXTURE_2D && cap > 0 && (width > cap || height > cap))
    {
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
        // With a cap of 2048 and a Mesa limit of 16384, a 4096 wide query goes on as 32768 and is
        // rejected by Mesa itself. At or below the cap the size passes unchanged.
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
        // Adds names, not calls: deleting three textures at once counts as 3.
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
        // Counted by the range asked for, whether or not each list in it exists.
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
    // The leak checker's runtime finds this function by its name, hence the C linkage, and reads
    // one pattern per line from the text.
    return "leak:libOSMesa.so\n";
}

// Mesa's own threads order their work with primitives ThreadSanitizer cannot see, Mesa being built
// without it: a race reported between Mesa's frames is about Mesa, as with the leaks above.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libOSMesa.so\n";
}
