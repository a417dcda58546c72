// The one drawing interface of the panel's controls. A window gets its renderer once from
// LRenderer::Create, a render context per surface from InitRenderContextInfo, and brackets each
// paint with RenderStart and RenderFinish; between them, controls draw and nest their clipping and
// translation on the current context's state stack, usually through CAutoClip. A renderer, its
// contexts and their stacks belong to the user-interface thread that paints; nothing here is
// locked.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/System/Color.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/DrawingRecords.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/RectList.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/Win32/UserHandles.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace QV
{
class LFont;
class LBitmap;

// The renderer type codes of Create and of the "RendererType" setting.
enum RendererType : int
{
    RendererTypeOpenGL = 0,
    RendererTypeGdiPlus = 1,
    RendererTypeDirect3D9 = 2,
};

enum BitmapResizeType : int
{
    ResizeStretch = 0,
    ResizeTile = 1,
    ResizeCenter = 2,
    ResizeFit = 3,
};

// Stored, saved and restored with the render state; no renderer applies it to its drawing.
class LStencil : public virtual LRefCountedObject
{
public:
    LStencil(int widthValue, int heightValue)
        : width(widthValue), height(heightValue), right(widthValue), bottom(heightValue)
    {
    }

    int width;
    int height;
    int left = 0;
    int top = 0;
    int right;
    int bottom;
};

// What the state stack saves and restores.
struct RenderState
{
    // The single-precision values nearest -5e15 and 1e16: a clip no surface reaches.
    static constexpr double UnboundedOrigin = -5000000136282112.0;
    static constexpr double UnboundedExtent = 10000000272564224.0;

    virtual ~RenderState() = default;

    PointD translation;
    RectD clip{UnboundedOrigin, UnboundedOrigin, UnboundedExtent, UnboundedExtent};
    bool stencilActive = false;
    RCPtr<LStencil> stencil;
    // What every drawing operation multiplies its alpha by; a cross-fading look lowers it for
    // what it draws.
    float opacity = 1.0f;
};

using RenderStateStack = std::deque<RenderState>;

// One drawing surface.
class LRenderContextInfo : public LRefCountedObject
{
public:
    // Takes the window's device context when a window is given.
    LRenderContextInfo(const RectL& viewportValue, HWND windowValue, bool offscreenValue);
    ~LRenderContextInfo() override;

    LRenderContextInfo(const LRenderContextInfo&) = delete;
    LRenderContextInfo& operator=(const LRenderContextInfo&) = delete;

    // The largest surface width and height the renderer supports.
    virtual SizeT<LONG> GetMaxSurfaceSize() const = 0;

    HWND window;
    ULONG offscreen;
    // Filled by the window that owns the context; presented at RenderFinish.
    RectList updateRegion;
    RectL viewport;
    RenderState current;
    RenderStateStack saved;
    HDC deviceContext;
};

// The measuring part of the interface: what text layout and fonts need of a renderer.
class LMeasurementRenderer : public virtual LRefCountedObject
{
public:
    // Line height in pixels; ascent as a non-positive offset from the baseline up to the top of
    // the font's line box; descent as a non-negative offset down to its bottom.
    virtual HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent) = 0;
    // The bounding box of count characters of text from start; answers out.
    virtual RectF& MeasureString(RectF& out, const WideString& text, const ConstRCPtr<LFont>& font, int start,
                                 int count) = 0;
    // One rectangle per range: range i runs from starts[i] to starts[i + 1], the last to the end
    // of the text. Answers the number of rectangles; E_INVALIDARG for no starts; E_FAIL at the
    // first range outside the text, keeping the rectangles measured before it.
    virtual int MeasureCharacterRanges(const WideString& text, const ConstRCPtr<LFont>& font,
                                       const IArray<int>& starts, IArray<RectF>& out);
};

class LRenderer : public LMeasurementRenderer
{
public:
    virtual int GetRendererType() const = 0;
    // The renderer's own kind of context for the window (or an offscreen one), replacing what out
    // held.
    virtual HRESULT InitRenderContextInfo(const RectL& viewport, HWND window, bool offscreen,
                                          RCPtr<LRenderContextInfo>& out) = 0;
    virtual HRESULT SetViewport(const RectL& viewport);
    virtual HRESULT SetStencil(const RCPtr<LStencil>& stencil);
    virtual HRESULT RenderStart(const RCPtr<LRenderContextInfo>& context) = 0;
    virtual HRESULT RenderFinish(const RCPtr<LRenderContextInfo>& context) = 0;
    // The origin is the top-left corner of the text line.
    virtual void DrawText(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& origin,
                          const LColor& color) = 0;
    virtual void FrameRect(const RectL& rect, const LColor& color, float lineWidth) = 0;
    // Blend false replaces the rectangle's pixels.
    virtual void FillRect(const RectL& rect, const LColor& color, bool blend) = 0;
    // Fills when the fill is visible, then frames when the frame is.
    virtual void FillAndFrameRect(const RectL& rect, const LColor& fill, const LColor& frame, float lineWidth);
    virtual void FillColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool cacheable) = 0;
    virtual void DrawLine(const PointF& from, const PointF& to, const LColor& color, float lineWidth) = 0;
    // The points are scaled, then offset.
    virtual void DrawLineSegments(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                                  const PointF& scale, bool cacheable) = 0;
    virtual void DrawPolyline(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                              const PointF& scale, bool cacheable) = 0;
    virtual void DrawPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                             const PointF& scale, bool cacheable) = 0;
    virtual void FillPolygon(const PolylineT<float>& points, const LColor& color, const PointF& offset,
                             const PointF& scale, bool cacheable) = 0;
    virtual void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType) = 0;
    virtual HRESULT DrawOffscreenSurfacePart(const RCPtr<LRenderContextInfo>& surface, const PointL& destination,
                                             const RectL& source) = 0;
    virtual HRESULT DrawOffscreenSurface(const RCPtr<LRenderContextInfo>& surface, const PointL& offset) = 0;

    // The state stack of the current context. Without a current context they change nothing.
    virtual void PushOffset(const PointD& offset);
    virtual void PushClip(const RectD& area, const RectD& clip, const RCPtr<LStencil>& stencil, bool relative);
    virtual void PushState();
    virtual void PopState();
    virtual void SetClipRect(const RectD& clip);
    virtual void Translate(const PointD& offset);
    // The opacity of the current state, 0..1 (a value outside is held at the nearer end); 1
    // without a current context.
    virtual void SetOpacity(float opacity);
    float GetOpacity() const;

    // Type 1 (GDI+), type 2 (Direct3D 9, drawing nothing); any type without a renderer raises
    // "Domain Error".
    static RCPtr<LRenderer> Create(int type, HWND window);

    // The context drawing goes to; null outside RenderStart and RenderFinish.
    LRenderContextInfo* GetCurrentContext() const
    {
        return mRenderContextStack.empty() ? nullptr : mRenderContextStack.back().Get();
    }
    size_t GetRenderContextDepth() const { return mRenderContextStack.size(); }

protected:
    // The stack half of RenderStart: the context becomes current.
    HRESULT EnterContext(const RCPtr<LRenderContextInfo>& context)
    {
        if (!context)
            ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, "Render context is NULL"));
        const bool started = std::any_of(mRenderContextStack.begin(), mRenderContextStack.end(),
                                         [&](const auto& held) { return held.Get() == context.Get(); });
        if (started)
            ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, "Render context reentered."));
        mRenderContextStack.push_back(context);
        return S_OK;
    }

    // The stack half of RenderFinish: the previous context becomes current again.
    HRESULT LeaveContext(const RCPtr<LRenderContextInfo>& context)
    {
        if (mRenderContextStack.empty() || mRenderContextStack.back().Get() != context.Get())
            ThrowRuntimeErrorString(
                ErrorText(ErrorKind::RuntimeError, "RenderFinish context does not match RenderStart context"));
        mRenderContextStack.pop_back();
        return S_OK;
    }

private:
    // The contexts between RenderStart and RenderFinish, innermost last.
    std::vector<RCPtr<LRenderContextInfo>> mRenderContextStack;
};

// How CAutoClip pushes: 0 a copy of the state, 1 a clip, 2 an offset.
enum ClipFlavor : int
{
    ClipFlavorState = 0,
    ClipFlavorClip = 1,
    ClipFlavorOffset = 2,
};

struct ClipDescription
{
    int flavor = ClipFlavorState;
    RectD area;
    RectD clip;
    RCPtr<LStencil> stencil;
    bool relative = false;
    PointD offset;
};

// One push on construction, its PopState on destruction; guards are destroyed in reverse order
// of construction, so every push is matched.
class CAutoClip
{
public:
    CAutoClip(const RCPtr<LRenderer>& renderer, const ClipDescription& description) : mRenderer(renderer)
    {
        THROW_IF_NULL(mRenderer, "CAutoClip needs a renderer");
        switch (description.flavor)
        {
        case ClipFlavorState:
            mRenderer->PushState();
            break;
        case ClipFlavorClip:
            mRenderer->PushClip(description.area, description.clip, description.stencil, description.relative);
            break;
        case ClipFlavorOffset:
            mRenderer->PushOffset(description.offset);
            break;
        default:
            ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, "Unknown PushClip flavor"));
        }
    }
    ~CAutoClip() { mRenderer->PopState(); }

    CAutoClip(const CAutoClip&) = delete;
    CAutoClip& operator=(const CAutoClip&) = delete;

private:
    RCPtr<LRenderer> mRenderer;
};
} // namespace QV
