/*
 * Animates a control's own size along one axis, growing or shrinking it by one layout unit per
 * elapsed millisecond. Starting records the direction and a time stamp and requests idle updates;
 * AdvanceSizeAnimations then moves the size and lays the control out until a layout reports
 * S_FALSE. At most one direction runs per axis, and an axis holds one idle-update request while it
 * runs.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClock.h"

#include <algorithm>
#include <cmath>

namespace QV
{
HRESULT LControl::StartExpand(int axis)
{
    return StartSizeAnimation(axis, true);
}

HRESULT LControl::StartCollapse(int axis)
{
    return StartSizeAnimation(axis, false);
}

HRESULT LControl::StartSizeAnimation(int axis, bool expand)
{
    // The axis indexes the animation state, so it is checked before anything is read.
    if ((axis != 0 && axis != 1) || !mLayout)
        return E_FAIL;
    SizeAnimation& animation = mSizeAnimations[axis];
    if (expand ? animation.expanding : animation.collapsing)
        return S_FALSE;
    LayoutReference& size = axis == 0 ? mLayout->xSize : mLayout->ySize;
    const LayoutLimit& maximum = axis == 0 ? mLayout->xMaximum : mLayout->yMaximum;
    const LayoutLimit& minimum = axis == 0 ? mLayout->xMinimum : mLayout->yMinimum;
    if (size.referenceKind != SizeSelf)
        return E_FAIL;
    if (expand && (maximum.relative || maximum.absOffset == 0))
        return E_FAIL;
    if (!expand && minimum.relative)
        return E_FAIL;
    // Starts from the size now shown, taken back to unscaled units: a width of 101 at scale 1.5
    // gives 67.
    size.absOffset = std::trunc((axis == 0 ? mWidth : mHeight) / GetScaleFactor());
    // One idle-update request serves the axis whichever way it runs.
    const bool requestHeld = animation.expanding || animation.collapsing;
    animation.expanding = expand;
    animation.collapsing = !expand;
    (expand ? animation.expandStamp : animation.collapseStamp) = ControlMilliseconds();
    if (!requestHeld)
        RequestIdleUpdate();
    return S_OK;
}

void LControl::AdvanceSizeAnimations()
{
    for (int axis = 0; axis < 2; ++axis)
    {
        SizeAnimation& animation = mSizeAnimations[axis];
        if (!mLayout || !(animation.expanding || animation.collapsing))
            continue;
        DWORD& stamp = animation.expanding ? animation.expandStamp : animation.collapseStamp;
        const DWORD now = ControlMilliseconds();
        // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
        // 0x10 is 32.
        const DWORD elapsed = now - stamp;
        if (elapsed < 1)
            continue;
        LayoutReference& size = axis == 0 ? mLayout->xSize : mLayout->ySize;
        if (animation.expanding)
            size.absOffset += elapsed;
        else
            size.absOffset = std::max(0.0, size.absOffset - elapsed);
        stamp = now;
        // S_FALSE is the only end of a run; the size offset itself is not compared with the
        // maximum. Clearing both flags goes with releasing the one request, so the two stay
        // balanced.
        if (UpdateLayout() == S_FALSE)
        {
            animation.expanding = animation.collapsing = false;
            ReleaseIdleUpdate();
        }
    }
}
} // namespace QV
