#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"

#include <algorithm>

namespace QV
{
namespace
{
// Past this many rectangles the dirty area is kept as their bounds: painting one larger
// rectangle costs less than walking a long list on every control.
constexpr int MaxDirtyRectangles = 16;

LONG OverlayZ(const ControlRCPtr& control)
{
    return control->GetLayout() ? control->GetLayout()->zOrder : 0;
}
} // namespace

void LRootWindow::InvalidateClippedRect(const RectL& rect)
{
    RectL client;
    {
        Mutex::ScopedLock lock(mDirtyLock);
        client = mClientRect;
    }
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, client.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{rect.y} + rect.height, client.height);
    const LONG left = std::max<LONG>(rect.x, 0);
    const LONG top = std::max<LONG>(rect.y, 0);
    if (right - left <= 0 || bottom - top <= 0)
        return;
    const RectL clipped{left, top, static_cast<LONG>(right - left), static_cast<LONG>(bottom - top)};
    Mutex::ScopedLock lock(mDirtyLock);
    mDirtyArea.AddRect(clipped.x, clipped.y, clipped.x + clipped.width, clipped.y + clipped.height);
    if (mDirtyArea.GetCount() > MaxDirtyRectangles)
    {
        RectNode bounds;
        mDirtyArea.GetBounds(bounds);
        mDirtyArea.Clear();
        mDirtyArea.AddRect(bounds.left, bounds.top, bounds.right, bounds.bottom);
    }
    // Still under the lock: the OS window lets go of this window under it before it goes, so it
    // cannot go while another thread is inside it.
    if (mServices != nullptr)
        mServices->InvalidateRect(clipped);
}

void LRootWindow::TakeDirtyArea(RectList& out)
{
    if (mWholeRepaintPending)
    {
        const RectL client = GetClientRect();
        InvalidateClippedRect(RectL{0, 0, client.width, client.height});
        mWholeRepaintPending = false;
    }
    Mutex::ScopedLock lock(mDirtyLock);
    out.Clear();
    out.AddList(mDirtyArea);
    mDirtyArea.Clear();
}

void LRootWindow::Paint(const RectList& dirty)
{
    if (!mTopControl || dirty.IsEmpty() || !mRenderer)
        return;
    const RCPtr<LRootWindow> hold(this);
    const LRenderContextInfo* context = mRenderer->GetCurrentContext();
    if (context != nullptr && !context->saved.empty())
    {
        // A paint inside a paint would draw over a half-drawn surface; the window is painted
        // again once this one is done.
        if (mServices != nullptr)
            mServices->InvalidateAll();
        return;
    }
    RectD clip = mTopControl->GetRect();
    RectNode bounds;
    if (dirty.GetBounds(bounds))
    {
        const double right = std::min(clip.Right(), static_cast<double>(bounds.right));
        const double bottom = std::min(clip.y + clip.height, static_cast<double>(bounds.bottom));
        clip.x = std::max(clip.x, static_cast<double>(bounds.left));
        clip.y = std::max(clip.y, static_cast<double>(bounds.top));
        clip.width = right - clip.x;
        clip.height = bottom - clip.y;
    }
    const RectL client = GetClientRect();
    const RectD viewport(0, 0, client.width, client.height);
    mRenderer->PushClip(viewport, clip, nullptr, false);
    DrawControls(mTopControl, dirty, false);
    mRenderer->PopState();
}

void LRootWindow::DrawControls(const ControlRCPtr& control, const RectList& dirty, bool overlayPass)
{
    // Each pass keeps its own list: an overlay may itself hold overlays.
    std::vector<ControlRCPtr> overlays;
    control->Draw(DrawContext{mRenderer, &dirty, &overlays, overlayPass});
    std::stable_sort(overlays.begin(), overlays.end(),
                     [](const ControlRCPtr& a, const ControlRCPtr& b) { return OverlayZ(a) < OverlayZ(b); });
    for (const ControlRCPtr& overlay : overlays)
        DrawOverlay(overlay, dirty);
}

void LRootWindow::DrawOverlay(const ControlRCPtr& overlay, const RectList& dirty)
{
    // One origin for every overlay, through every ancestor's scroll and content origin.
    const PointD position = overlay->GetRootPosition();
    const RectD rect = overlay->GetRect();
    std::vector<ControlRCPtr> nested;
    mRenderer->PushState();
    // An overlay is drawn at its own opacity, outside any stencil it was found under.
    mRenderer->SetOpacity(1.0f);
    if (LRenderContextInfo* context = mRenderer->GetCurrentContext())
        context->current.stencilActive = false;
    mRenderer->PushOffset(PointD(position.x - rect.x, position.y - rect.y));
    overlay->Draw(DrawContext{mRenderer, &dirty, &nested, true});
    mRenderer->PopState();
    mRenderer->PopState();
    // An overlay's own overlays (a submenu's submenu) are placed from the window's origin too,
    // not from their owner's offset, which their root position already holds.
    std::stable_sort(nested.begin(), nested.end(),
                     [](const ControlRCPtr& a, const ControlRCPtr& b) { return OverlayZ(a) < OverlayZ(b); });
    for (const ControlRCPtr& inner : nested)
        DrawOverlay(inner, dirty);
}
} // namespace QV
