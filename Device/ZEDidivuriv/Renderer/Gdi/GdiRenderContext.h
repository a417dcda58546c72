// The drawing surfaces of the GDI+ renderer: each window, and each offscreen surface, has a context
// with two bitmaps of the viewport's size. The renderer draws into the current one; a window
// context copies the rectangles of its update region to the window at the end of a pass, and an
// offscreen context moves its content by drawing the current bitmap into the second and swapping
// them. Used on the user-interface thread only, not locked.
#pragma once

#include "Device/ZEDidivuriv/Renderer/Gdi/GdiplusHolder.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"

namespace QV
{
// The largest surface side: a larger viewport is drawn into a surface of this size, clipped.
constexpr LONG MaxGdiSurfaceSide = 4096;

class LGDIRendererOffscreenSurface : public LRefCountedObject
{
public:
    LGDIRendererOffscreenSurface(SizeT<LONG> size, HWND window);

    // Made afresh at the size (1 for 0 or less, MaxGdiSurfaceSide for more), in the window's pixel
    // format; the content is gone.
    HRESULT Resize(SizeT<LONG> size);
    // (0, 0) without a bitmap.
    SizeT<LONG> GetSize() const;
    const GraphicsHolder& GetGraphics() const { return mGraphics; }
    const ImageHolder& GetBitmap() const { return mBitmap; }

protected:
    ~LGDIRendererOffscreenSurface() override = default;

private:
    HWND mWindow;
    GraphicsHolder mGraphics;
    ImageHolder mBitmap;
};

class LGDIRenderContextInfo : public LRenderContextInfo
{
public:
    LGDIRenderContextInfo(const RectL& viewport, HWND window, bool offscreen);

    SizeT<LONG> GetMaxSurfaceSize() const override { return {MaxGdiSurfaceSide, MaxGdiSurfaceSide}; }

    const GraphicsHolder& GetGraphics() const { return mCurrent->GetGraphics(); }
    const ConstRCPtr<LGDIRendererOffscreenSurface>& GetCurrentSurface() const { return mCurrent; }
    const ConstRCPtr<LGDIRendererOffscreenSurface>& GetSecondSurface() const { return mSecond; }
    // Both surfaces are made afresh when their size differs from the viewport's (as far as the
    // largest surface reaches) or the update region is exactly the whole viewport; otherwise they
    // keep their content.
    void PrepareSurfaces();
    // Flushes; a window context then copies its update rectangles to the window.
    void Present();
    void SwapSurfaces() { std::swap(mCurrent, mSecond); }

protected:
    ~LGDIRenderContextInfo() override = default;

private:
    ConstRCPtr<LGDIRendererOffscreenSurface> mCurrent;
    ConstRCPtr<LGDIRendererOffscreenSurface> mSecond;
};

ConstRCPtr<LGDIRenderContextInfo> CreateGDIRenderContextInfo(const RectL& viewport, HWND window, bool offscreen);
} // namespace QV
