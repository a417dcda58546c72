/*
 * Draws rectangles, lines, polygons, bitmaps' quads and text with fixed-function OpenGL, using one
 * GL context that is made current on a window or an offscreen surface in turn. A surface is
 * prepared by InitRenderContextInfo, then RenderStart sets its projection, translation and
 * scissor, the drawing calls follow, and RenderFinish presents the window or copies the surface
 * into a texture. Passes may nest, and the inner one hands GL back to the outer. Shapes are kept
 * as display lists in caches keyed by their source object. GL objects need the context current
 * when deleted, so timed purging runs before the outermost pass lets go of it.
 */
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLRenderer.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"
#include "Device/ZEDidivuriv/Application/TableText.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Platform/Window/Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace QV
{
namespace
{
struct SystemErrorText
{
    DWORD code;
    const WCHAR* text;
};

// The system's own words for the errors the WGL calls report, the sentence's end left to the message.
const SystemErrorText SystemErrorTexts[] = {
    {ERROR_INVALID_HANDLE, u"The handle is invalid"},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found"},
    {ERROR_INVALID_PIXEL_FORMAT, u"The pixel format is invalid"},
};

constexpr int MaxSystemErrorChars = 180;
constexpr int MaxArbFormats = 64;
// Compared as a whole with a format's flags, so a format with one flag more or less does not
// match.
constexpr DWORD CompositionGenericFlags = PFD_SUPPORT_COMPOSITION | PFD_SWAP_COPY | PFD_GENERIC_FORMAT |
                                          PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW | PFD_DOUBLEBUFFER;
// A format some drivers list as generic that is accelerated nonetheless.
constexpr int AcceleratedGenericIndex = 14;
// About 1/255. The alpha test passes greater values only, so a pixel of alpha 1 in 255 is dropped
// and one of 2 in 255 is drawn.
constexpr GLfloat AlphaThreshold = 0.003921569f;
// GL samples a pixel at its centre, half a pixel past its whole coordinates, where a line through
// whole coordinates would cover two pixels by halves; lines go through the centres instead, onto
// the pixels whose whole coordinates they name, as on the GDI+ renderer.
constexpr GLfloat LineCentre = 0.5f;

// Rounded half away from zero into the 32-bit range.
GLint RoundToInt(double value)
{
    // 2.5 gives 3 and -2.5 gives -3. The clamp has to come before the cast, because converting a
    // double outside the integer's range is undefined; 1e12 becomes 2147483647.
    const double rounded = RoundHalfAway(value);
    return static_cast<GLint>(std::clamp(rounded, static_cast<double>(std::numeric_limits<GLint>::min()),
                                         static_cast<double>(std::numeric_limits<GLint>::max())));
}

// Opacity scales alpha alone. The colour also tints textures drawn afterwards, since the texture
// environment multiplies the two.
void SetColor(const LColor& color, float opacity)
{
    glColor4f(color.red, color.green, color.blue, color.alpha * opacity);
}

// Zeroed but for the size and version, which the pixel format calls expect to be filled in.
PIXELFORMATDESCRIPTOR BareDescriptor()
{
    PIXELFORMATDESCRIPTOR descriptor{};
    descriptor.nSize = sizeof descriptor;
    descriptor.nVersion = 1;
    return descriptor;
}

// The dummy window a context is first made on, gone with this object.
class DummyWindow
{
public:
    // Either handle may end up null; the constructor does not throw, so its users check before
    // they draw on it.
    DummyWindow()
        : mWindow(CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr)),
          mDc(mWindow != nullptr ? GetDC(mWindow) : nullptr)
    {
    }
    // The device context is released while its window still exists.
    ~DummyWindow()
    {
        if (mDc != nullptr)
            ReleaseDC(mWindow, mDc);
        if (mWindow != nullptr)
            DestroyWindow(mWindow);
    }
    DummyWindow(const DummyWindow&) = delete;
    DummyWindow& operator=(const DummyWindow&) = delete;

    HWND Window() const { return mWindow; }
    HDC Dc() const { return mDc; }

private:
    HWND mWindow;
    HDC mDc;
};

// Holds a window's device context for a scope and releases it at the end, on an exception too.
// Copying is barred because two copies would release the same handle.
class WindowDc
{
public:
    explicit WindowDc(HWND window) : mWindow(window), mDc(GetDC(window)) {}
    ~WindowDc()
    {
        if (mDc != nullptr)
            ReleaseDC(mWindow, mDc);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;

    HDC Get() const { return mDc; }

private:
    HWND mWindow;
    HDC mDc;
};
} // namespace

// The same glyph renderer fills both processor places, so strings measured and strings drawn share
// one set of atlases. The renderer's constructor finds it again through the font renderer.
RCPtr<LRenderer> CreateOpenGLRenderer(HWND window)
{
    RCPtr<LGLGlyphRenderer> glyphs(new LGLGlyphRenderer);
    const RCPtr<LGlyphProcessor> processor(glyphs.Get());
    RCPtr<LFontRenderer> fonts(new LFreetypeFontRenderer(processor, processor));
    return RCPtr<LRenderer>(new LGLRenderer(fonts, window));
}

LGLRenderer::LGLRenderer(const RCPtr<LFontRenderer>& fontRenderer, HWND window)
    : mFontRenderer(fontRenderer), mWindow(window), mPolygonFillCache(new PolylineCache(256)),
      mPolygonOutlineCache(new PolylineCache(256)), mLineSegmentsCache(new PolylineCache(256)),
      mPolylineCache(new PolylineCache(256)), mColorRectListCache(new RectListCache(256)),
      mBitmapTextureCache(new TextureCache(64))
{
    // With some other kind of glyph processor this stays null, and the steps that delete atlas
    // textures are skipped.
    if (mFontRenderer)
        mGlyphRenderer = RCPtr<LGLGlyphRenderer>(dynamic_cast<LGLGlyphRenderer*>(mFontRenderer->GetGlyphProcessor().Get()));
    // Counting starts now, so the first pass does not purge at once. CreateContext comes last
    // because it may throw, and the destructor does not run for an object whose constructor threw.
    mLastPurgeTime = Milliseconds();
    CreateContext();
}

// The application's table is asked first; an entry that comes back empty counts as missing and
// leads to the built-in text.
WideString LGLRenderer::Text(const char* key) const
{
    if (IApplicationShell* shell = GetApplicationShell())
    {
        WideString text = shell->LookupString(WideString(key));
        if (!text.IsEmpty())
            return text;
    }
    // The framework's own English texts, for when the application's table has no entry.
    WideString text;
    GetBuiltinStringTable()->Lookup(WideString(key), text);
    return text;
}

// Without a shell the clock stands at 0.
DWORD LGLRenderer::Milliseconds() const
{
    IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetMilliseconds() : 0;
}

// Shows the message and then throws, so callers need no return after it and nothing following a
// failed step runs.
void LGLRenderer::Fail(const char* key, const std::source_location& place)
{
    const WideString text = Text(key) + Text("GL_ERROR_UPDATE_DRIVER");
    MessageBoxW(nullptr, text.GetBuffer(), Text("GL_ERROR_CAPTION").GetBuffer(), MB_OK | MB_ICONWARNING);
    ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, text.ToNarrow().GetBuffer(), place));
}

// Unlike Fail this returns, leaving the caller to report the failure. A code that is not in the
// table leaves the system's words empty, while its number is still shown.
void LGLRenderer::ShowSystemError(const char* key, DWORD error)
{
    WideString system;
    for (const SystemErrorText& row : SystemErrorTexts)
        if (row.code == error)
            system = WideString(row.text);
    system = system.Mid(0, MaxSystemErrorChars);
    const WideString message =
        FillTableText(Text(key), {NumberPlaceholder(static_cast<LONG>(error)), TextPlaceholder(system)}) +
        Text("GL_ERROR_UPDATE_DRIVER");
    MessageBoxW(nullptr, message.GetBuffer(), Text("GL_ERROR_CAPTION").GetBuffer(), MB_OK);
}

// Looks for a whole word in the space-separated list. "WGL_ARB_pixel_format" must not be found
// inside "WGL_ARB_pixel_format_float", so the character on each side of a match has to be a space
// or the end of the list. Needs a current context, because the function pointer is looked up
// through it.
bool LGLRenderer::HasWglExtension(const char* name, HDC dc)
{
    // A name with a space could match across two neighbouring entries, so it is refused, as an
    // empty one is.
    const std::string wanted(name != nullptr ? name : "");
    if (wanted.empty() || wanted.find(' ') != std::string::npos)
        return false;
    auto extensions = reinterpret_cast<PFNWGLGETEXTENSIONSSTRINGARBPROC>(wglGetProcAddress("wglGetExtensionsStringARB"));
    if (extensions == nullptr)
    {
        ShowSystemError("GL_ERROR_MESSAGE_GET_PROC_ADDRESS", GetLastError());
        return false;
    }
    const char* all = extensions(dc);
    const std::string list(all != nullptr ? all : "");
    // After a partial match the search goes on one character further, so a later whole word is
    // still found.
    for (std::size_t at = list.find(wanted); at != std::string::npos; at = list.find(wanted, at + 1))
    {
        const bool startsWord = at == 0 || list[at - 1] == ' ';
        const std::size_t end = at + wanted.size();
        if (startsWord && (end == list.size() || list[end] == ' '))
            return true;
    }
    return false;
}

// Makes the GL context in two stages. The first context is made on a dummy window, because a
// window's pixel format can be set only once and the real one must stay open for a better choice.
// If the first format lacks double buffering or a copying swap, the ARB selection is tried, and
// its context replaces the first one when it can be created. The context is left not current.
void LGLRenderer::CreateContext()
{
    PIXELFORMATDESCRIPTOR wanted = BareDescriptor();
    wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_SWAP_COPY | (mDoubleBuffered ? PFD_DOUBLEBUFFER : 0);
    wanted.iPixelType = PFD_TYPE_RGBA;
    wanted.cColorBits = 32;
    const WindowDc windowDc(mWindow);
    mPixelFormat = ChoosePixelFormat(windowDc.Get(), &wanted);
    if (mPixelFormat == 0)
        Fail("GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT");

    const DummyWindow dummy;
    if (dummy.Window() == nullptr || dummy.Dc() == nullptr)
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, "The dummy window could not be created"));
    if (!SetPixelFormat(dummy.Dc(), mPixelFormat, &wanted))
        Fail("GL_ERROR_MESSAGE_SET_PIXEL_FORMAT");
    mGlContext = wglCreateContext(dummy.Dc());
    if (mGlContext == nullptr)
        Fail("GL_ERROR_MESSAGE_CREATE_CONTEXT");
    // ChoosePixelFormat returns the nearest match, not necessarily what was asked for, so the
    // flags are read back and mDoubleBuffered turns from a wish into a fact.
    DescribePixelFormat(dummy.Dc(), mPixelFormat, sizeof mPixelFormatDescriptor, &mPixelFormatDescriptor);
    mDoubleBuffered = (mPixelFormatDescriptor.dwFlags & PFD_DOUBLEBUFFER) != 0;
    // A format that supports composition is not counted as keeping its back buffer after a swap,
    // even when it claims to copy.
    mSwapCopy = (mPixelFormatDescriptor.dwFlags & PFD_SWAP_COPY) != 0 &&
                (mPixelFormatDescriptor.dwFlags & PFD_SUPPORT_COMPOSITION) == 0;
    // Extension functions can be looked up only with a context current, so this precedes the
    // lookups below.
    wglMakeCurrent(dummy.Dc(), mGlContext);
    mPixelBufferFunctions = GLPixelBufferFunctions::Find();
    mBlendFuncSeparate = reinterpret_cast<PFNGLBLENDFUNCSEPARATEPROC>(wglGetProcAddress("glBlendFuncSeparate"));

    if ((!mDoubleBuffered || !mSwapCopy) && HasWglExtension("WGL_ARB_pixel_format", dummy.Dc()))
    {
        auto choose = reinterpret_cast<PFNWGLCHOOSEPIXELFORMATARBPROC>(wglGetProcAddress("wglChoosePixelFormatARB"));
        // Pairs of attribute and value, ended by the single 0.
        const int attributes[] = {WGL_DRAW_TO_WINDOW_ARB, 1, WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB,
                                  WGL_DOUBLE_BUFFER_ARB, 1, WGL_SWAP_METHOD_ARB, WGL_SWAP_COPY_ARB, 0};
        const FLOAT noFloats[] = {0, 0};
        int formats[MaxArbFormats] = {};
        UINT count = 0;
        if (choose != nullptr && choose(windowDc.Get(), attributes, noFloats, MaxArbFormats, formats, &count) &&
            count > 0)
        {
            PIXELFORMATDESCRIPTOR described = BareDescriptor();
            DescribePixelFormat(windowDc.Get(), formats[0], sizeof described, &described);
            DWORD flags = described.dwFlags;
            // Only this exact pairing of flags and index is taken as accelerated; other generic
            // formats are turned down and the first context stays.
            if (flags == CompositionGenericFlags && formats[0] == AcceleratedGenericIndex)
                flags &= ~PFD_GENERIC_FORMAT;
            if ((flags & PFD_GENERIC_FORMAT) == 0)
            {
                if (!SetPixelFormat(windowDc.Get(), formats[0], &described))
                {
                    // Released by hand, since Fail throws out of the constructor and the
                    // destructor will not run to do it.
                    wglMakeCurrent(nullptr, nullptr);
                    wglDeleteContext(mGlContext);
                    mGlContext = nullptr;
                    Fail("GL_ERROR_MESSAGE_SET_PIXEL_FORMAT");
                }
                // The old context is deleted only once the new one exists, so a failure here still
                // leaves a usable context.
                if (HGLRC better = wglCreateContext(windowDc.Get()))
                {
                    // A context is taken off the thread before it is deleted, and the fields below
                    // are then changed together to describe its successor.
                    wglMakeCurrent(nullptr, nullptr);
                    wglDeleteContext(mGlContext);
                    mGlContext = better;
                    mPixelFormatDescriptor = described;
                    mPixelFormat = formats[0];
                    mDoubleBuffered = (described.dwFlags & PFD_DOUBLEBUFFER) != 0;
                    mSwapCopy = (described.dwFlags & PFD_SWAP_COPY) != 0;
                }
            }
        }
    }
    wglMakeCurrent(nullptr, nullptr);
}

LGLRenderer::~LGLRenderer()
{
    // GL objects go while their context is current, then the context.
    if (mGlContext != nullptr)
    {
        // A GL context can be made current only on a device context of its own pixel format. The
        // renderer's window may be gone by now, so a dummy one is given that format instead.
        DummyWindow dummy;
        if (dummy.Dc() != nullptr && SetPixelFormat(dummy.Dc(), mPixelFormat, &mPixelFormatDescriptor))
            wglMakeCurrent(dummy.Dc(), mGlContext);
        PurgeAll();
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(mGlContext);
        mGlContext = nullptr;
    }
    mGlyphRenderer = nullptr;
    mFontRenderer = nullptr;
}

// Lets each cache drop what it no longer wants to keep; glyph atlases are not touched. The lists
// and textures let go are GL objects, so the context has to be current.
void LGLRenderer::PurgeCaches()
{
    mPolygonFillCache->Purge();
    mPolygonOutlineCache->Purge();
    mLineSegmentsCache->Purge();
    mPolylineCache->Purge();
    mColorRectListCache->Purge();
    mBitmapTextureCache->Purge();
}

// Replaces each cache by an empty one, which releases all their entries, and deletes the glyph
// atlases. The sizes repeat those in the constructor and have to be changed with them.
void LGLRenderer::PurgeAll()
{
    mPolygonFillCache.reset(new PolylineCache(256));
    mPolygonOutlineCache.reset(new PolylineCache(256));
    mLineSegmentsCache.reset(new PolylineCache(256));
    mPolylineCache.reset(new PolylineCache(256));
    mColorRectListCache.reset(new RectListCache(256));
    mBitmapTextureCache.reset(new TextureCache(64));
    if (mGlyphRenderer)
        mGlyphRenderer->ReleaseFonts();
}

// Without a font renderer the three results are left as they were.
HRESULT LGLRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent)
{
    if (!mFontRenderer)
        return E_FAIL;
    return mFontRenderer->GetFontMetrics(font, lineHeight, ascent, descent);
}

// Measures count characters from start, with both cut to the text; a negative count means to the
// end. For "Hello" with start 3 and count 10, n is the smaller of 10 and 2, so "lo" is measured.
// Without a font renderer the result is an empty rectangle.
RectF& LGLRenderer::MeasureString(RectF& out, const WideString& text, const ConstRCPtr<LFont>& font, int start,
                                  int count)
{
    out = RectF{};
    if (!mFontRenderer)
        return out;
    const int length = text.GetLength();
    const int from = std::clamp(start, 0, length);
    const int n = count < 0 ? length - from : std::min(count, length - from);
    out = mFontRenderer->MeasureString(text.Mid(from, n), font);
    return out;
}

// A context of this renderer names the device context to draw on; one of another type gives its
// plain one.
HDC LGLRenderer::DrawingDeviceContext(const LRenderContextInfo& context)
{
    const auto* glContext = dynamic_cast<const LGLRenderContextInfo*>(&context);
    return glContext != nullptr ? glContext->GetDrawingDeviceContext() : context.deviceContext;
}

// The single GL context moves between surfaces, so state such as blending, scissor and matrices
// moves with it and has to be set again for each surface.
bool LGLRenderer::MakeCurrent(LRenderContextInfo& context)
{
    if (wglMakeCurrent(DrawingDeviceContext(context), mGlContext))
        return true;
    ShowSystemError("GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT", GetLastError());
    return false;
}

void LGLRenderer::ApplyInitialState()
{
    glClearColor(0, 0, 0, 0);
    glColor4f(1, 1, 1, 1);
    glDisable(GL_LIGHTING);
    glDisable(GL_DITHER);
    glDisable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    BlendOver();
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    // Rows of pixel data are read without padding; at GL's default of 4, an image whose rows are
    // not a multiple of four bytes long would come out slanted.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, AlphaThreshold);
    // Texture colour times current colour: this is what tints text, and why untinted textures are
    // drawn in white.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_POLYGON_SMOOTH);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Stays on for good, so clipping is a matter of setting the box, and "no clip" is a box that
    // covers the surface.
    glEnable(GL_SCISSOR_TEST);
}

// Has to run for a context before its first pass. It gives the device context the GL context's
// pixel format, without which the two cannot be made current together. The result code tells
// success, not the out value, which is filled in before the steps that can fail.
HRESULT LGLRenderer::InitRenderContextInfo(const RectL& viewport, HWND window, bool offscreen,
                                           RCPtr<LRenderContextInfo>& out)
{
    RCPtr<LGLRenderContextInfo> context(new LGLRenderContextInfo(viewport, window, offscreen));
    out = RCPtr<LRenderContextInfo>(context.Get());
    const PIXELFORMATDESCRIPTOR descriptor = BareDescriptor();
    if (!SetPixelFormat(context->deviceContext, mPixelFormat, &descriptor))
        Fail("GL_ERROR_MESSAGE_SET_PIXEL_FORMAT");
    // Without a buffer of its own a surface would draw over its window; it is refused instead.
    if (offscreen && !context->CreatePixelBuffer(mPixelBufferFunctions, mPixelFormat))
        return E_FAIL;
    // The initial state belongs to the GL context, which is current only during a pass.
    const bool outside = GetCurrentContext() == nullptr;
    if (!MakeCurrent(*context))
        return E_FAIL;
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    context->maxViewportWidth = dims[0];
    context->maxViewportHeight = dims[1];
    ApplyInitialState();
    DrainGLErrors();
    if (outside)
        wglMakeCurrent(nullptr, nullptr);
    else
        MakeCurrent(*GetCurrentContext());
    return S_OK;
}

// Half-transparent drawing over an opaque pixel gives alpha 0.5 + 1 * 0.5 = 1 with the separate
// function; the plain one gives 0.5 * 0.5 + 1 * 0.5 = 0.75.
void LGLRenderer::BlendOver()
{
    // Alpha is composited as colour is, source over destination: blended like the colour, an
    // opaque pixel would lose opacity under every translucent drawing.
    if (mBlendFuncSeparate != nullptr)
        mBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Maps one unit to one pixel with y running down from the top left corner. Leaves the model-view
// matrix selected, which the translating code relies on.
HRESULT LGLRenderer::SetViewport(const RectL& viewport)
{
    LRenderer::SetViewport(viewport);
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    // GL limits a viewport to its largest size, so the projection is built from what was accepted,
    // not from what was asked.
    GLint actual[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, actual);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, actual[2], actual[3], 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    return S_OK;
}

// Takes a rectangle in surface coordinates, translation already added, and turns it over, as GL
// counts the scissor box from the bottom. On a surface 64 high, a box at (10, 4) of 20 by 16 has
// its bottom at 64 - (4 + 16) = 44, giving glScissor(10, 44, 20, 16).
void LGLRenderer::SetScissor(const RectD& rect)
{
    LRenderContextInfo* context = GetCurrentContext();
    if (context == nullptr)
        return;
    // In doubles until the end, so that a clip no surface reaches stays one that covers it.
    const double left = RoundHalfAway(rect.x);
    const double bottom = RoundHalfAway(context->viewport.height - (rect.y + rect.height));
    const double width = RoundHalfAway(rect.width);
    const double height = RoundHalfAway(rect.height);
    // The part left of or below the surface is cut from the size as the corner moves to 0: a left
    // of -5 with a width of 20 leaves 15.
    const double visibleWidth = left < 0 ? width + left : width;
    const double visibleHeight = bottom < 0 ? height + bottom : height;
    // GL rejects a negative size, so an empty clip becomes one pixel just past the right edge,
    // where nothing of the surface is drawn.
    if (visibleWidth > 0 && visibleHeight > 0)
        glScissor(RoundToInt(std::max(left, 0.0)), RoundToInt(std::max(bottom, 0.0)), RoundToInt(visibleWidth),
                  RoundToInt(visibleHeight));
    else
        glScissor(context->viewport.width, 0, 1, 1);
}

// The stored clip is relative to the current translation, while the scissor box knows no matrix,
// so the translation is added here.
void LGLRenderer::SetClipRect(const RectD& clip)
{
    LRenderer::SetClipRect(clip);
    if (LRenderContextInfo* context = GetCurrentContext())
    {
        RectD moved = clip;
        moved.x += context->current.translation.x;
        moved.y += context->current.translation.y;
        SetScissor(moved);
    }
}

// The base class tracks the offset for clipping, and the GL matrix has to follow it exactly, or
// drawing and clip would drift apart.
void LGLRenderer::Translate(const PointD& offset)
{
    LRenderer::Translate(offset);
    if (offset.x != 0 || offset.y != 0)
        glTranslatef(static_cast<GLfloat>(offset.x), static_cast<GLfloat>(offset.y), 0);
}

// Opens a pass, possibly inside another. The context is entered first because SetClipRect works on
// whatever context is current. The pushed matrix is popped by RenderFinish, so a successful start
// needs its finish.
HRESULT LGLRenderer::RenderStart(const RCPtr<LRenderContextInfo>& context)
{
    EnterContext(context);
    // A surface that cannot be made current is left again and the outer pass, if there is one,
    // gets GL back.
    if (!MakeCurrent(*context))
    {
        LeaveContext(context);
        if (LRenderContextInfo* outer = GetCurrentContext())
            wglMakeCurrent(DrawingDeviceContext(*outer), mGlContext);
        return E_FAIL;
    }
    // Fonts dropped between passes could not delete their textures; the context is current again
    // now.
    if (mGlyphRenderer)
        mGlyphRenderer->DeleteRetiredTextures();
    SetViewport(context->viewport);
    // The outer pass's translation is kept for its return, not inherited by this one.
    glPushMatrix();
    glLoadIdentity();
    const PointD& moved = context->current.translation;
    glTranslatef(static_cast<GLfloat>(moved.x), static_cast<GLfloat>(moved.y), 0);
    SetClipRect(context->current.clip);
    return S_OK;
}

// Shows the back buffer while keeping its contents, since a later pass may repaint just a part. A
// copying swap does that by itself. Otherwise a swap could leave the back buffer undefined, so its
// pixels are copied to the front instead.
void LGLRenderer::PresentWindow(LGLRenderContextInfo& context)
{
    if (!mDoubleBuffered)
    {
        glFlush();
        return;
    }
    if (mSwapCopy)
    {
        context.SwapBuffers();
        return;
    }
    glFlush();
    GLint readBuffer = 0;
    GLint drawBuffer = 0;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    // Source and target of the copy; both are put back at the end, so later drawing goes to the
    // back buffer again.
    glReadBuffer(GL_BACK);
    glDrawBuffer(GL_FRONT);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit per pixel from the bottom left, so the raster position (0, 0) is the corner the
    // copy starts at.
    gluOrtho2D(0, viewport[2], 0, viewport[3]);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Saves the current colour and raster position, which the copy needs to move.
    glPushAttrib(GL_CURRENT_BIT);
    glRasterPos4d(0, 0, 0, 1);
    GLint logicOp = GL_COPY;
    glGetIntegerv(GL_LOGIC_OP_MODE, &logicOp);
    glLogicOp(GL_COPY);
    glCopyPixels(0, 0, viewport[2], viewport[3], GL_COLOR);
    DrainGLErrors();
    glLogicOp(static_cast<GLenum>(logicOp));
    glPopAttrib();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glReadBuffer(static_cast<GLenum>(readBuffer));
    glDrawBuffer(static_cast<GLenum>(drawBuffer));
}

// Copies the finished surface into its texture, from which it is drawn later. Must run while the
// surface is still current, as the pixels come from its buffer. The rows arrive bottom first,
// which DrawSurfaceQuad allows for.
void LGLRenderer::KeepSurface(LGLRenderContextInfo& context)
{
    const RectL& viewport = context.viewport;
    if (viewport.width <= 0 || viewport.height <= 0)
        return;
    if (!context.surfaceTexture)
        context.surfaceTexture = RCPtr<LGLTexture>(new LGLTexture);
    LGLTexture& texture = *context.surfaceTexture;
    // A surface of 300 by 200 gets a texture of 512 by 256; the image sizes below record the part
    // in use.
    const int width = LGLTexture::NextPowerOfTwo(viewport.width);
    const int height = LGLTexture::NextPowerOfTwo(viewport.height);
    texture.Bind();
    if (texture.textureWidth != static_cast<float>(width) || texture.textureHeight != static_cast<float>(height))
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The null pointer reserves storage without filling it. This is done only when the size
        // changes; otherwise the copy reuses the texture.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        texture.textureWidth = static_cast<float>(width);
        texture.textureHeight = static_cast<float>(height);
    }
    texture.imageWidth = static_cast<float>(std::min(viewport.width, width));
    texture.imageHeight = static_cast<float>(std::min(viewport.height, height));
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, viewport.x, viewport.y, static_cast<GLsizei>(texture.imageWidth),
                        static_cast<GLsizei>(texture.imageHeight));
    DrainGLErrors();
}

HRESULT LGLRenderer::RenderFinish(const RCPtr<LRenderContextInfo>& context)
{
    // A mismatched finish changes nothing, not even what is current.
    if (GetCurrentContext() != context.Get())
        return LeaveContext(context);
    DrainGLErrors();
    // Undoes the push in RenderStart, which brings back the outer pass's translation.
    glPopMatrix();
    auto* glContext = dynamic_cast<LGLRenderContextInfo*>(context.Get());
    if (context->offscreen != 0)
    {
        glFlush();
        if (glContext != nullptr)
            KeepSurface(*glContext);
    }
    else if (glContext != nullptr)
        PresentWindow(*glContext);
    DrainGLErrors();
    // Left before asking for the current context, so that the answer is the outer pass or null.
    LeaveContext(context);

    LRenderContextInfo* outer = GetCurrentContext();
    if (outer == nullptr)
    {
        // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFFB to
        // 5 is 10.
        const DWORD now = Milliseconds();
        // Purged while the context is still current, so the GL objects go with it.
        if (now - mLastPurgeTime > PurgeInterval)
        {
            mLastPurgeTime = now;
            PurgeCaches();
        }
        wglMakeCurrent(nullptr, nullptr);
        return S_OK;
    }
    // The outer surface gets back its device context, projection and scissor box; its matrix was
    // restored by the pop above.
    wglMakeCurrent(DrawingDeviceContext(*outer), mGlContext);
    SetViewport(RectL{RoundToInt(outer->viewport.x), RoundToInt(outer->viewport.y), RoundToInt(outer->viewport.width),
                      RoundToInt(outer->viewport.height)});
    // The scissor box is the GL context's, which the inner pass moved to its own clip.
    RectD clip = outer->current.clip;
    clip.x += outer->current.translation.x;
    clip.y += outer->current.translation.y;
    SetScissor(clip);
    return S_OK;
}

void LGLRenderer::DrawText(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& origin,
                           const LColor& color)
{
    // Tested before colour and translation are touched, so an empty text changes no state.
    if (!mFontRenderer || text.IsEmpty())
        return;
    SetColor(color, GetOpacity());
    // The text is drawn at the origin of a moved coordinate system, and the opposite move below
    // undoes it; an early return between the two would shift all later drawing.
    Translate(PointD(origin.x, origin.y));
    mFontRenderer->RenderString(text, font, mFontRenderer->GetGlyphProcessor().Get(), GlyphPassRender);
    mFontRenderer->GetBounds();
    Translate(PointD(-origin.x, -origin.y));
}

void LGLRenderer::FrameRect(const RectL& rect, const LColor& color, float lineWidth)
{
    glLineWidth(lineWidth);
    SetColor(color, GetOpacity());
    RectD r(rect.x, rect.y, rect.width, rect.height);
    r.Normalize();
    r.x += LineCentre;
    r.y += LineCentre;
    glBegin(GL_LINE_STRIP);
    glVertex2d(r.x, r.y);
    glVertex2d(r.x + r.width, r.y);
    glVertex2d(r.x + r.width, r.y + r.height);
    glVertex2d(r.x, r.y + r.height);
    glVertex2d(r.x, r.y);
    glEnd();
}

// Either paints a blended quad or, without blending, clears the box to the clear colour set in
// ApplyInitialState. The quad needs no half-pixel shift: its edges fall between pixel centres, so
// x 8 and width 40 cover columns 8 to 47.
void LGLRenderer::FillRect(const RectL& rect, const LColor& color, bool blend)
{
    if (blend)
    {
        SetColor(color, GetOpacity());
        // With texturing on, the texture bound last would tint the fill. It is not turned on again
        // here; DrawSurfaceQuad enables it for itself.
        glDisable(GL_TEXTURE_2D);
        RectD r(rect.x, rect.y, rect.width, rect.height);
        r.Normalize();
        glBegin(GL_QUADS);
        glVertex2d(r.x, r.y);
        glVertex2d(r.x + r.width, r.y);
        glVertex2d(r.x + r.width, r.y + r.height);
        glVertex2d(r.x, r.y + r.height);
        glEnd();
        return;
    }
    LRenderContextInfo* context = GetCurrentContext();
    if (context == nullptr)
        return;
    const PointD& moved = context->current.translation;
    // glClear ignores the matrix but obeys the scissor box, so the box is translated by hand and
    // the clip is set again afterwards.
    SetScissor(RectD(rect.x + moved.x, rect.y + moved.y, rect.width, rect.height));
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RectD clip = context->current.clip;
    clip.x += moved.x;
    clip.y += moved.y;
    SetScissor(clip);
}

// Draws through a display list kept for the source object, compiling it on first use or after a
// change. The list holds whatever draw() issues, so anything meant to vary between calls, such as
// colour or position, has to be set outside it.
template <class Cache, class Source, class Draw>
void LGLRenderer::DrawCached(Cache& cache, const Source& source, bool cacheable, Draw draw)
{
    if (!cacheable)
    {
        // Dropped so that a list compiled earlier does not linger for a source that is no longer
        // cached.
        cache.Remove(source);
        draw();
        return;
    }
    // The editor sets the flag; reading it is what tells the cache to rebuild.
    Source& edited = const_cast<Source&>(source);
    const bool changed = edited.mChanged;
    edited.mChanged = false;
    // A reference into the cache: an empty slot means a new or changed source, and assigning to it
    // below stores the new list.
    RCPtr<LGLDisplayList>& slot = cache.Get(source, changed);
    if (slot)
    {
        slot->Call(0, 1);
        return;
    }
    RCPtr<LGLDisplayList> list = LGLDisplayList::Create(1);
    // If compiling cannot start, the shape is drawn directly and the slot stays empty, so the next
    // call tries again.
    if (list->BeginCompile(0) != S_OK)
    {
        draw();
        return;
    }
    // Recorded into the list first; the call after it is what draws.
    draw();
    list->EndCompile();
    slot = list;
    list->Call(0, 1);
}

void LGLRenderer::FillColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool cacheable)
{
    glPushMatrix();
    glTranslatef(static_cast<GLfloat>(offset.x), static_cast<GLfloat>(offset.y), 0);
    const auto draw = [&] {
        // Goes from the last entry to the first, so entry 0 ends up on top. Testing before the
        // decrement keeps the unsigned index right, and an empty list draws nothing.
        for (ULONG i = list.GetCount(); i-- > 0;)
        {
            LColor color;
            color.FromPacked(list.GetColorAt(i));
            const RectT<float>& r = list.GetAt(i);
            // Scaled, then rounded field by field: with a scale of 1.5, x 3 and width 5 give 4.5
            // and 7.5, so 5 and 8.
            const RectL rect{RoundToInt(static_cast<double>(list.mHorizontalScale) * r.x),
                             RoundToInt(static_cast<double>(list.mVerticalScale) * r.y),
                             RoundToInt(static_cast<double>(list.mHorizontalScale) * r.width),
                             RoundToInt(static_cast<double>(list.mVerticalScale) * r.height)};
            FillRect(rect, color, true);
        }
    };
    // A display list keeps the colours it was compiled with, so a faded list is drawn directly
    // and leaves the cache as it was.
    if (GetOpacity() < 1.0f)
        draw();
    else
        DrawCached(*mColorRectListCache, list, cacheable, draw);
    glPopMatrix();
}

void LGLRenderer::DrawLine(const PointF& from, const PointF& to, const LColor& color, float lineWidth)
{
    glLineWidth(lineWidth);
    SetColor(color, GetOpacity());
    glBegin(GL_LINES);
    glVertex2f(from.x + LineCentre, from.y + LineCentre);
    glVertex2f(to.x + LineCentre, to.y + LineCentre);
    glEnd();
}

// Common path of the point-based shapes. A point lands at offset + centre + scale * point, so the
// half-pixel shift is not scaled: point 10 with scale 2, offset 3 and centre 0.5 lands at 23.5.
// Colour, offset and scale are set outside the display list, so one list serves them all.
template <class Draw>
void LGLRenderer::DrawPoints(PolylineCache& cache, PolylineCache* sibling, const PolylineT<float>& points,
                             const LColor& color, const PointF& offset, const PointF& scale, bool cacheable,
                             bool untextured, GLfloat centre, Draw draw)
{
    glPushMatrix();
    glTranslatef(offset.x + centre, offset.y + centre, 0);
    glScalef(scale.x, scale.y, 1);
    if (untextured)
        glDisable(GL_TEXTURE_2D);
    SetColor(color, GetOpacity());
    // A polygon's outline and fill have separate caches but share one changed flag, which
    // DrawCached clears. The other cache's list is therefore removed first; otherwise the second
    // drawing would find the flag clear and use its old list.
    if (sibling != nullptr && points.mChanged)
        sibling->Remove(points);
    DrawCached(cache, points, cacheable, draw);
    glPopMatrix();
}

namespace
{
// The points are read in place as tightly packed pairs of floats. When this runs inside a display
// list, the coordinates and the line width are stored in it, so the list does not depend on the
// points afterwards.
void DrawArray(const PolylineT<float>& points, GLenum mode)
{
    if (points.GetCount() == 0)
        return;
    glLineWidth(points.mLineWidth);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, points.GetPoints());
    glDrawArrays(mode, 0, static_cast<GLsizei>(points.GetCount()));
    glDisableClientState(GL_VERTEX_ARRAY);
}
} // namespace

// Each pair of points is a line of its own; a single point left over at the end is ignored by GL.
void LGLRenderer::DrawLineSegments(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                                   const PointF& scale, bool cacheable)
{
    DrawPoints(*mLineSegmentsCache, nullptr, points, color, offset, scale, cacheable, true, LineCentre,
               [&] { DrawArray(points, GL_LINES); });
}

// Joins each point to the next and leaves the ends open.
void LGLRenderer::DrawPolyline(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                               const PointF& scale, bool cacheable)
{
    DrawPoints(*mPolylineCache, nullptr, points, color, offset, scale, cacheable, true, LineCentre,
               [&] { DrawArray(points, GL_LINE_STRIP); });
}

void LGLRenderer::DrawPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                              const PointF& scale, bool cacheable)
{
    DrawPoints(*mPolygonOutlineCache, mPolygonFillCache.get(), points, color, offset, scale, cacheable, false,
               LineCentre, [&] {
                   glBegin(GL_LINE_STRIP);
                   for (ULONG i = 0; i < points.GetCount(); ++i)
                       glVertex2f(points.GetPoints()[i].x, points.GetPoints()[i].y);
                   glEnd();
               });
}

// Filled areas take no half-pixel shift. For a cached polygon at rest the tessellation runs once,
// when the list is compiled, and later calls replay its result.
void LGLRenderer::FillPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                              const PointF& scale, bool cacheable)
{
    DrawPoints(*mPolygonFillCache, mPolygonOutlineCache.get(), points, color, offset, scale, cacheable, true, 0, [&] {
        CGLPolygon polygon;
        polygon.Tessellate(points);
    });
}

// Turns position and size into edges: a source at (2, 3) of 8 by 4 becomes left 2, top 3, right
// 10, bottom 7.
void LGLRenderer::DrawTextureQuad(LGLTexture& texture, const RectL& source, float left, float top, float right,
                                  float bottom)
{
    texture.DrawQuad(GLBox{static_cast<float>(source.x), static_cast<float>(source.y),
                           static_cast<float>(source.x + source.width), static_cast<float>(source.y + source.height)},
                     GLBox{left, top, right, bottom});
}

// Composes part of a finished surface onto the current one. Half-transparent red drawn on the
// empty surface was stored as red 0.5 with alpha 0.5; multiplying by alpha once more would darken
// it to 0.25.
HRESULT LGLRenderer::DrawOffscreenSurfacePart(const RCPtr<LRenderContextInfo>& surface, const PointL& destination,
                                              const RectL& source)
{
    auto* glSurface = dynamic_cast<LGLRenderContextInfo*>(surface.Get());
    if (glSurface == nullptr || glSurface->offscreen == 0)
        return E_INVALIDARG;
    // What a surface drew over its transparent start is premultiplied by its alpha already.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    DrawSurfaceQuad(*glSurface, destination, source);
    BlendOver();
    return S_OK;
}

// Draws without scaling, one texture pixel to one surface pixel. A surface with no texture yet,
// one whose pass has not finished, draws nothing. Blending is left to the caller.
void LGLRenderer::DrawSurfaceQuad(const LGLRenderContextInfo& surface, const PointL& destination, const RectL& source)
{
    if (!surface.surfaceTexture)
        return;
    const LGLTexture& texture = *surface.surfaceTexture;
    // Rows are counted from the bottom of the used part, not of the texture: with a surface 200
    // high in a texture 256 high, row 0 is at 200 / 256 = 0.78125 and row 50 at 150 / 256.
    const float viewportHeight = static_cast<float>(surface.viewport.height);
    const float w = static_cast<float>(source.width);
    const float h = static_cast<float>(source.height);
    const float px = static_cast<float>(destination.x);
    const float py = static_cast<float>(destination.y);
    const float sLeft = static_cast<float>(source.x) / texture.textureWidth;
    const float sRight = static_cast<float>(source.x + source.width) / texture.textureWidth;
    // The texture holds the surface's rows bottom first, as GL read them.
    const float tTop = (viewportHeight - static_cast<float>(source.y)) / texture.textureHeight;
    const float tBottom = (viewportHeight - static_cast<float>(source.y + source.height)) / texture.textureHeight;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    // White leaves the texture's colours unchanged; the renderer's opacity is not applied.
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(sLeft, tTop);
    glVertex2f(px, py);
    glTexCoord2f(sLeft, tBottom);
    glVertex2f(px, py + h);
    glTexCoord2f(sRight, tBottom);
    glVertex2f(px + w, py + h);
    glTexCoord2f(sRight, tTop);
    glVertex2f(px + w, py);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

// Redraws a surface's own picture onto itself moved by offset, as for scrolling: (0, -10) moves it
// up by ten rows. It opens a pass of its own on the surface, so its finish copies the moved
// picture back into the texture. Reading from the texture while drawing to the buffer lets the old
// and new places overlap.
HRESULT LGLRenderer::DrawOffscreenSurface(const RCPtr<LRenderContextInfo>& surface, const PointL& offset)
{
    auto* glSurface = dynamic_cast<LGLRenderContextInfo*>(surface.Get());
    if (glSurface == nullptr || glSurface->offscreen == 0)
        return E_INVALIDARG;
    const RectL viewport = glSurface->viewport;
    if (RenderStart(surface) != S_OK)
        return E_FAIL;
    const RectD whole(viewport.x, viewport.y, viewport.width, viewport.height);
    PushClip(whole, whole, RCPtr<LStencil>(), false);
    // The moved pixels replace what they land on instead of being blended with it.
    glBlendFunc(GL_ONE, GL_ZERO);
    DrawSurfaceQuad(*glSurface, offset, RectL{0, 0, viewport.width, viewport.height});
    BlendOver();
    // The pushed clip is undone while the surface is still current, before the finish leaves it.
    PopState();
    RenderFinish(surface);
    return S_OK;
}
} // namespace QV
