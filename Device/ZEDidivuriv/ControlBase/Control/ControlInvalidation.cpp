/*
 * Carries dirty rectangles from a control up to its root window and repaints controls that are not
 * clipped to their parents. Two rectangles travel upwards: one fixed in root coordinates, and one
 * that is shifted into each parent's coordinates and narrowed by clipping. At the top their
 * overlap goes to the window's sink.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
namespace
{
RectD ToRectD(const ControlArea& area)
{
    return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}
} // namespace

HRESULT LControl::InvalidateRect(const ControlArea& area, bool clip)
{
    const RectD local = ToRectD(area);
    // One unit is added on every side: 0, 0, 10, 10 becomes -1, -1, 12, 12.
    const RectD grown(local.x - 1, local.y - 1, local.width + 2, local.height + 2);
    const PointD root = GetRootPosition();
    return InvalidateArea(RectD(root.x + grown.x, root.y + grown.y, grown.width, grown.height), clip, grown);
}

HRESULT LControl::InvalidateArea(const RectD& rootRect, bool clip, const RectD& localRect)
{
    // Each level tests this, so a hidden ancestor stops the rectangle as well.
    if (!IsShowing())
        return S_FALSE;
    RectD local = localRect;
    bool passOnClipped = false;
    if (clip && !IsUnclipped())
    {
        RectD visible(0, 0, mWidth, mHeight);
        LONG screenX = 0;
        LONG screenY = 0;
        LONG clientWidth = 0;
        LONG clientHeight = 0;
        if (mParent)
        {
            const PointD origin = GetOriginInParent();
            // The parent's area in this control's coordinates. With the origin at 0, -10 in a 100
            // by 100 parent, it starts at 0, 10.
            visible = RectD(-origin.x, -origin.y, mParent->mWidth, mParent->mHeight);
        }
        else if (mRootWindow && mRootWindow->GetClientArea(screenX, screenY, clientWidth, clientHeight))
            visible = RectD(0, 0, WidenInteger(clientWidth), WidenInteger(clientHeight));
        if (!local.Intersect(visible))
            return S_FALSE;
        passOnClipped = true;
    }
    if (mParent)
    {
        const PointD origin = GetOriginInParent();
        // An unclipped control passes false, which spares its rectangle the clipping of all its
        // ancestors.
        return mParent->InvalidateArea(
            rootRect, passOnClipped, RectD(local.x + origin.x, local.y + origin.y, local.width, local.height));
    }
    auto* sink = dynamic_cast<IInvalidationSink*>(mRootWindow.Get());
    if (sink == nullptr)
        return S_OK;
    RectD dirty = rootRect;
    // Nothing of any width is left to repaint.
    if (passOnClipped && !dirty.Intersect(local))
        return S_OK;
    sink->InvalidateClippedRect(dirty.ToRect());
    return S_OK;
}

LONG LControl::CollectUnclipped(std::vector<ControlRCPtr>& list, bool visibleOnly, bool includeSelf)
{
    // A hidden control ends the walk for its whole branch.
    if (visibleOnly && !IsShowing())
        return 0;
    LONG count = 0;
    if (includeSelf && IsUnclipped())
    {
        list.push_back(ControlRCPtr(this));
        ++count;
    }
    // Nothing below can add to the list.
    if (mUnclippedCount <= 0)
        return count;
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
    {
        const ControlRCPtr child = mChildren.GetAt(i, DrawingOrder);
        count += child->CollectUnclipped(list, visibleOnly, true);
    }
    return count;
}

void LControl::InvalidateUnclipped()
{
    if (mUnclippedCount <= 0)
    {
        if (IsUnclipped())
            InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, false);
        return;
    }
    // The list holds references, which keep the controls alive while they are invalidated.
    std::vector<ControlRCPtr> unclipped;
    CollectUnclipped(unclipped, true, true);
    for (size_t i = unclipped.size(); i-- > 0;)
        unclipped[i]->InvalidateWhole();
}
} // namespace QV
