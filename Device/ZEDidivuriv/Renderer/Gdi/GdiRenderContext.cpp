/*
 * Keeps the bitmaps that a GDI+ pass draws into and copies the finished part to the window. A
 * surface pairs a bitmap with the Graphics made from it, and a context holds two surfaces made for
 * the same viewport. PrepareSurfaces belongs before the drawing and Present after it. Both read
 * the context's update region: the first to decide whether old content may stay, the second to
 * choose what to copy.
 */
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRenderContext.h"

#include "Platform/Window/Window.h"

#include <algorithm>
#include <new>

namespace QV
{
namespace
{
LONG SurfaceSide(LONG side)
{
    return std::clamp<LONG>(side, 1, MaxGdiSurfaceSide);
}

// PrepareSurfaces compares with this clamped size: for a 6000 by 40 viewport it is 4096 by 40.
// Compared with the raw viewport, such surfaces would look outdated on every pass and lose their
// content.
SizeT<LONG> SurfaceSizeFor(SizeT<LONG> size)
{
    return {SurfaceSide(size.width), SurfaceSide(size.height)};
}
} // namespace

LGDIRendererOffscreenSurface::LGDIRendererOffscreenSurface(SizeT<LONG> size, HWND window) : mWindow(window)
{
    Resize(size);
}

HRESULT LGDIRendererOffscreenSurface::Resize(SizeT<LONG> size)
{
    // The Graphics draws on the bitmap, so it is released first. If a step below fails, the
    // holders stay empty; callers test GetGraphics and GetBitmap, not the result.
    mGraphics.Reset();
    mBitmap.Reset();
    const INT width = SurfaceSide(size.width);
    const INT height = SurfaceSide(size.height);
    GraphicsHolder display;
    if (display.Check(GdipCreateFromHWND(mWindow, display.Out())) == Ok)
        mBitmap.Check(GdipCreateBitmapFromGraphics(width, height, display.Get(), mBitmap.Out()));
    if (mBitmap)
        mGraphics.Check(GdipGetImageGraphicsContext(mBitmap.Get(), mGraphics.Out()));
    return S_OK;
}

SizeT<LONG> LGDIRendererOffscreenSurface::GetSize() const
{
    // The size is asked of the bitmap itself. A failed one gives (0, 0), which no clamped viewport
    // size equals, so the next PrepareSurfaces tries again.
    GpRectF bounds{};
    GpUnit unit = UnitPixel;
    if (!mBitmap || mBitmap.Check(GdipGetImageBounds(mBitmap.Get(), &bounds, &unit)) != Ok)
        return {0, 0};
    return {static_cast<LONG>(bounds.Width), static_cast<LONG>(bounds.Height)};
}

LGDIRenderContextInfo::LGDIRenderContextInfo(const RectL& viewportValue, HWND windowValue, bool offscreenValue)
    : LRenderContextInfo(viewportValue, windowValue, offscreenValue),
      mCurrent(new LGDIRendererOffscreenSurface(viewportValue.GetSize(), windowValue)),
      mSecond(new LGDIRendererOffscreenSurface(viewportValue.GetSize(), windowValue))
{
}

void LGDIRenderContextInfo::PrepareSurfaces()
{
    const SizeT<LONG> size = mCurrent->GetSize();
    if (size == SurfaceSizeFor(viewport.GetSize()))
    {
        const RectNode* only = updateRegion.GetHead();
        // The count is tested first, so the head is read only when there is one. Edges are
        // half-open: for a 64 by 48 viewport at the origin the rectangle must be (0, 0, 64, 48).
        const bool wholeViewport = updateRegion.GetCount() == 1 && only->left == viewport.x && only->top == viewport.y &&
                                   only->right - only->left == viewport.width &&
                                   only->bottom - only->top == viewport.height;
        if (!wholeViewport)
            return;
    }
    const_cast<LGDIRendererOffscreenSurface*>(mCurrent.Get())->Resize(viewport.GetSize());
    const_cast<LGDIRendererOffscreenSurface*>(mSecond.Get())->Resize(viewport.GetSize());
}

void LGDIRenderContextInfo::Present()
{
    // GDI+ may hold drawing back in a batch; the flush completes it before the pixels are read
    // below.
    const GraphicsHolder& graphics = mCurrent->GetGraphics();
    if (graphics)
        graphics.Check(GdipFlush(graphics.Get(), FlushIntentionSync));
    if (offscreen != 0 || !mCurrent->GetBitmap())
        return;
    // Only the update region's bounds are turned into a device bitmap, so that presenting a small
    // update costs in proportion to it rather than to the window.
    const SizeT<LONG> size = mCurrent->GetSize();
    RectNode bounds;
    if (!updateRegion.GetBounds(bounds))
        return;
    // Example: rectangles (10, 20, 13, 22) and (40, 5, 42, 9) have the bounds (10, 5, 42, 22), so
    // a 32 by 17 area is cloned. The first is then copied from (0, 15) within that area.
    const LONG left = std::max<LONG>(bounds.left, 0);
    const LONG top = std::max<LONG>(bounds.top, 0);
    const LONG right = std::min<LONG>(bounds.right, size.width);
    const LONG bottom = std::min<LONG>(bounds.bottom, size.height);
    if (right <= left || bottom <= top)
        return;
    const ImageHolder& surface = mCurrent->GetBitmap();
    ImageHolder area;
    HBITMAP pixels = nullptr;
    if (surface.Check(GdipCloneBitmapAreaI(left, top, right - left, bottom - top, PixelFormat32bppARGB, surface.Get(),
                                           area.Out())) != Ok ||
        area.Check(GdipCreateHBITMAPFromBitmap(area.Get(), &pixels, 0x00FFFFFFu)) != Ok)
        return;
    HDC memory = CreateCompatibleDC(deviceContext);
    HGDIOBJ previous = memory != nullptr ? SelectObject(memory, pixels) : nullptr;
    if (previous != nullptr)
    {
        // Beyond the surface nothing was drawn: those parts of the update are left alone.
        for (const RectNode* node = updateRegion.GetHead(); node != nullptr; node = node->next)
        {
            const LONG nodeLeft = std::max(node->left, left);
            const LONG nodeTop = std::max(node->top, top);
            const LONG nodeRight = std::min(node->right, right);
            const LONG nodeBottom = std::min(node->bottom, bottom);
            if (nodeRight > nodeLeft && nodeBottom > nodeTop)
                BitBlt(deviceContext, nodeLeft, nodeTop, nodeRight - nodeLeft, nodeBottom - nodeTop, memory,
                       nodeLeft - left, nodeTop - top, SRCCOPY);
        }
        // A bitmap cannot be deleted while it is selected into a device context, so the old object
        // goes back before the two deletions.
        SelectObject(memory, previous);
    }
    if (memory != nullptr)
        DeleteDC(memory);
    DeleteObject(pixels);
}

ConstRCPtr<LGDIRenderContextInfo> CreateGDIRenderContextInfo(const RectL& viewport, HWND window, bool offscreen)
{
    // A null result means that the context could not be allocated; InitRenderContextInfo turns it
    // into E_FAIL.
    auto* context = new (std::nothrow) LGDIRenderContextInfo(viewport, window, offscreen);
    return ConstRCPtr<LGDIRenderContextInfo>(context);
}
} // namespace QV
