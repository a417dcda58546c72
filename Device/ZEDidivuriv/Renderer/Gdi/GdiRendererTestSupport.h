// A GDI+ renderer over a headless window, with passes over the whole window.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRenderer.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
// Owns the shell double, window, renderer and one window context that a test shares. Constructing
// it opens no pass: a test calls Start or StartWhole before drawing and Finish afterwards.
class GdiRendererFixture : public testing::Test
{
protected:
    explicit GdiRendererFixture(LONG width = 64, LONG height = 48)
        : mWindow(window::CreateHeadlessWindow(width, height)), mViewport{0, 0, width, height}
    {
        // The clock is set before the renderer exists, so purge times in the tests are reckoned
        // from 1000.
        mShell.mMilliseconds = 1000;
        mRenderer = RCPtr<LGDIRenderer>(new LGDIRenderer());
        mShell.mMainRenderer = mRenderer.Get();
        RCPtr<LRenderContextInfo> context;
        EXPECT_EQ(mRenderer->InitRenderContextInfo(mViewport, mWindow, false, context), S_OK);
        mContext = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(context.Get()));
    }
    ~GdiRendererFixture() override
    {
        // Order matters: the context goes first, then the shell's plain pointer is cleared before
        // the renderer it points to is released, and the window goes last.
        mContext = RCPtr<LGDIRenderContextInfo>();
        mShell.mMainRenderer = nullptr;
        mRenderer = RCPtr<LGDIRenderer>();
        DestroyWindow(mWindow);
    }

    void Start(const RectL& update)
    {
        // The region outlives a pass, so the previous one is cleared first. AddRect takes edges,
        // not sizes: x 5 with width 10 is passed as 5 and 15.
        mContext->updateRegion.Clear();
        mContext->updateRegion.AddRect(update.x, update.y, update.x + update.width, update.y + update.height);
        mRenderer->RenderStart(mContext);
    }
    void StartWhole() { Start(mViewport); }
    void Finish() { mRenderer->RenderFinish(mContext); }

    GpBitmap* Surface() const { return mContext->GetCurrentSurface()->GetBitmap().Get(); }
    ARGB SurfacePixel(INT x, INT y) const
    {
        ARGB value = 0;
        GdipBitmapGetPixel(Surface(), x, y, &value);
        return value;
    }

    ApplicationShellDouble mShell;
    HWND mWindow;
    RectL mViewport;
    RCPtr<LGDIRenderer> mRenderer;
    RCPtr<LGDIRenderContextInfo> mContext;
};
} // namespace QV::Testing
