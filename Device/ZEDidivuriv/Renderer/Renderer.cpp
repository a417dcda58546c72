/*
 * Keeps the drawing state of the context on top of the renderer's context stack, and picks a
 * renderer by its type code. Operations that change state do nothing when GetCurrentContext
 * answers null. A push copies the current state to the saved stack before changing it; PopState
 * undoes the latest push through the virtual setters, so a renderer overriding them takes part.
 * Relative clips and offsets move the clip against the translation, which keeps it in place on the
 * surface.
 */
#include "Device/ZEDidivuriv/Renderer/Renderer.h"

#include "Device/ZEDidivuriv/Renderer/D3D9Renderer.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRenderer.h"
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLRenderer.h"

#include <iterator>

namespace QV
{
// A null window must not reach GetDC, which would answer the device context of the whole screen.
LRenderContextInfo::LRenderContextInfo(const RectL& viewportValue, HWND windowValue, bool offscreenValue)
    : window(windowValue), offscreen(offscreenValue ? 1 : 0), viewport(viewportValue),
      deviceContext(windowValue != nullptr ? GetDC(windowValue) : nullptr)
{
}

LRenderContextInfo::~LRenderContextInfo()
{
    if (deviceContext != nullptr)
        ReleaseDC(window, deviceContext);
}

int LMeasurementRenderer::MeasureCharacterRanges(const WideString& text, const ConstRCPtr<LFont>& font,
                                                 const IArray<int>& starts, IArray<RectF>& out)
{
    // Cleared before the checks, so a failing call leaves nothing of an earlier result.
    out.Clear();
    const ULONG n = starts.GetCount();
    if (n == 0)
        return E_INVALIDARG;
    const int length = text.GetLength();
    for (ULONG i = 0; i < n; ++i)
    {
        const int start = *starts.GetAt(i);
        // Starts 0 and 5 in ten characters give the ranges 0..5 and 5..10. Equal neighbours make
        // an empty range, which is measured too; a descending start fails as end < start.
        const int end = i + 1 < n ? *starts.GetAt(i + 1) : length;
        if (start < 0 || end < start || end > length)
            return E_FAIL;
        RectF rect;
        out.Add(MeasureString(rect, text, font, start, end - start));
    }
    return static_cast<int>(out.GetCount());
}

HRESULT LRenderer::SetViewport(const RectL& viewport)
{
    if (LRenderContextInfo* context = GetCurrentContext())
        context->viewport = viewport;
    return S_OK;
}

HRESULT LRenderer::SetStencil(const RCPtr<LStencil>& stencil)
{
    if (LRenderContextInfo* context = GetCurrentContext())
        context->current.stencil = stencil;
    return S_OK;
}

void LRenderer::FillAndFrameRect(const RectL& rect, const LColor& fill, const LColor& frame, float lineWidth)
{
    // The fill goes first, as it would otherwise paint over the frame.
    if (fill.alpha > 0)
        FillRect(rect, fill, true);
    if (frame.alpha > 0)
        FrameRect(rect, frame, lineWidth);
}

void LRenderer::PushOffset(const PointD& offset)
{
    LRenderContextInfo* context = GetCurrentContext();
    // Without a saved state there would be nothing for the matching PopState to restore.
    if (context == nullptr || context->saved.empty())
        return;
    PushState();
    // An offset of (7.5, -2.5) becomes (8, -3), and a clip at (0, 0) then moves to (-8, 3): the
    // same place on the surface, seen from the new origin.
    const PointD rounded(RoundHalfAway(offset.x), RoundHalfAway(offset.y));
    Translate(rounded);
    context->current.clip.x -= rounded.x;
    context->current.clip.y -= rounded.y;
}

void LRenderer::PushClip(const RectD& area, const RectD& clip, const RCPtr<LStencil>& stencil, bool relative)
{
    LRenderContextInfo* context = GetCurrentContext();
    if (context == nullptr)
        return;

    PointD origin(area.x, area.y);
    // An absolute area does not include the current translation as its base, so that translation
    // is taken off first; an area placed exactly at it gives an offset of zero.
    if (!relative)
    {
        origin.x -= context->current.translation.x;
        origin.y -= context->current.translation.y;
    }
    const PointD rounded(RoundHalfAway(origin.x), RoundHalfAway(origin.y));

    // The copy has to be taken before clip, translation and stencil change, or PopState would
    // restore the new values.
    PushState();

    RectD next = clip;
    if (relative)
    {
        const RectD& current = context->current.clip;
        // With a current clip of (0, 0, 100, 80), area (10, 20, 50, 40) and clip (5, 5, 200, 45),
        // the edges are 10, 20, 60 and 50, so next is (10, 20, 50, 30).
        const double left = std::max({area.x, clip.x, current.x});
        const double top = std::max({area.y, clip.y, current.y});
        const double right = std::min({area.Right(), clip.Right(), current.Right()});
        const double bottom = std::min({area.Bottom(), clip.Bottom(), current.Bottom()});
        next = RectD(left, top, right - left, bottom - top);
    }
    next.Normalize();

    SetClipRect(next);
    Translate(rounded);
    // The intersection was built in the coordinates before Translate and is moved to the new
    // origin: (10, 20, 50, 30) becomes (0, 0, 50, 30). An absolute clip stays as Normalize left
    // it.
    if (relative)
    {
        context->current.clip.x -= rounded.x;
        context->current.clip.y -= rounded.y;
    }

    if (stencil)
    {
        if (!context->current.stencilActive)
        {
            SetStencil(stencil);
            context->current.stencilActive = true;
        }
        else
        {
            // A nested stencil replaces the active one; stencils are not combined.
            SetStencil(RCPtr<LStencil>(new LStencil(stencil->width, stencil->height)));
        }
    }
}

void LRenderer::PushState()
{
    if (LRenderContextInfo* context = GetCurrentContext())
        context->saved.push_back(context->current);
}

void LRenderer::PopState()
{
    LRenderContextInfo* context = GetCurrentContext();
    if (context == nullptr || context->saved.empty())
        return;
    RenderState restored = std::move(context->saved.back());
    context->saved.pop_back();
    const PointD& now = context->current.translation;
    // Translate adds, so it gets the difference: going from (18, 19) back to (13, 14) takes (-5,
    // -5).
    Translate(PointD(restored.translation.x - now.x, restored.translation.y - now.y));
    SetClipRect(restored.clip);
    SetStencil(restored.stencil);
    // SetStencil stores only the pointer, so the flag is restored on its own.
    context->current.stencilActive = restored.stencilActive;
    SetOpacity(restored.opacity);
}

void LRenderer::SetClipRect(const RectD& clip)
{
    if (LRenderContextInfo* context = GetCurrentContext())
        context->current.clip = clip;
}

void LRenderer::Translate(const PointD& offset)
{
    if (LRenderContextInfo* context = GetCurrentContext())
    {
        context->current.translation.x += offset.x;
        context->current.translation.y += offset.y;
    }
}

void LRenderer::SetOpacity(float opacity)
{
    LRenderContextInfo* context = GetCurrentContext();
    if (context == nullptr)
        return;
    // NaN counts as nothing shown.
    context->current.opacity = opacity >= 1.0f ? 1.0f : (opacity > 0.0f ? opacity : 0.0f);
}

float LRenderer::GetOpacity() const
{
    const LRenderContextInfo* context = GetCurrentContext();
    return context != nullptr ? context->current.opacity : 1.0f;
}

namespace
{
struct RendererMaker
{
    int type;
    RCPtr<LRenderer> (*make)(HWND window);
};

// Ignores the window, but takes it so that the signature fits the table's function pointer.
RCPtr<LRenderer> MakeDirect3D9(HWND)
{
    return RCPtr<LRenderer>(new LD3D9Renderer());
}

constexpr RendererMaker RendererMakers[] = {
    {RendererTypeOpenGL, &CreateOpenGLRenderer},
    {RendererTypeGdiPlus, &CreateGdiPlusRenderer},
    {RendererTypeDirect3D9, &MakeDirect3D9},
};
} // namespace

RCPtr<LRenderer> LRenderer::Create(int type, HWND window)
{
    for (const RendererMaker& maker : RendererMakers)
        if (maker.type == type)
            return maker.make(window);
    ThrowDomainError(ErrorText(ErrorKind::DomainError).c_str());
}
} // namespace QV
