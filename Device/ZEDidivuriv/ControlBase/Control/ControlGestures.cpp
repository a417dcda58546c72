/*
 * Runs the drag gestures of a control: moving it, moving it onto a drop target, resizing it by its
 * edges and dragging its content. BeginResize takes a base of position, size, layout offsets and
 * parent scroll, TrackResize measures the way from the anchor at each step and applies it, and
 * EndResize puts back what was changed for the drag. ContinueResize makes the current state the
 * new base in mid-gesture. The drag mode is compared by range, so the order of its values matters:
 * moves lie below DragFirstResize, content drags start at DragFirstContent.
 */
#include "Device/ZEDidivuriv/Application/ShellConstants.h"
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlClock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace QV
{
namespace
{
enum DragMode : LONG
{
    DragMoveWithDrop = 1,
    DragFirstResize = 4,
    DragFirstContent = 6,
};

// Axes a move or a content drag may take.
enum DragAxis : LONG
{
    DragAlongX = 0x1,
    DragAlongY = 0x2,
};

// The edges a resize moves and the directions auto-scroll may take share their bits.
enum DragEdge : LONG
{
    EdgeRight = 0x4,
    EdgeLeft = 0x8,
    EdgeTop = 0x10,
    EdgeBottom = 0x20,
};

struct EdgeRule
{
    LONG bit;
    int axis;
    // The near edge moves the position along with the size.
    bool nearEdge;
};

constexpr EdgeRule ResizeEdges[] = {
    {EdgeRight, 0, false},
    {EdgeLeft, 0, true},
    {EdgeBottom, 1, false},
    {EdgeTop, 1, true},
};

constexpr LONG TowardsFar[2] = {EdgeRight, EdgeBottom};
constexpr LONG TowardsNear[2] = {EdgeLeft, EdgeTop};
constexpr LONG AlongAxis[2] = {DragAlongX, DragAlongY};

constexpr double AutoScrollZone = 30;
constexpr double AutoScrollPixelsPerSecond = 15;
// This is 2^52 and exact in a double, so a range from -Unbounded with an extent of 2 * Unbounded
// ends at Unbounded. With infinities the same sum would be NaN.
constexpr double Unbounded = 4503599627370496.0;

PointD Minus(const PointD& a, const PointD& b)
{
    return {a.x - b.x, a.y - b.y};
}

PointD Rounded(const PointD& point)
{
    return {RoundHalfAway(point.x), RoundHalfAway(point.y)};
}

// A delta that keeps the span [near + delta, far + delta] between low and high where it can.
double ClampShift(double delta, double near, double far, double low, double high)
{
    // For the span 10 to 30 within 0 to 100 the delta may run from -10 to 70. A span too long for
    // the range is aligned with the low end, since least wins over most.
    const double most = high - far;
    const double least = low - near;
    return std::max(least, std::min(delta, std::max(most, least)));
}

void SetRootCursor(const RCPtr<IRootWindow>& window, const WCHAR* name)
{
    const IApplicationShell* shell = GetApplicationShell();
    if (window && shell != nullptr)
        window->SetCursor(shell->GetCursor(name));
}

// Marks a gesture step as running until it ends, also when it throws.
class StepGuard
{
public:
    // Not nestable: the destructor sets the flag to false whatever it was before, so the caller
    // has to test the flag first.
    explicit StepGuard(bool& flag) : mFlag(flag) { mFlag = true; }
    ~StepGuard() { mFlag = false; }
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;

private:
    bool& mFlag;
};

// Keeps the controls out of hit testing for one search, also when the search throws.
class DraggedSubtreeHidden
{
public:
    // Counted references keep the controls alive until the destructor has cleared their marks,
    // even if the tree changes meanwhile.
    explicit DraggedSubtreeHidden(LControl& dragged)
    {
        mHidden.push_back(ControlRCPtr(&dragged));
        dragged.CollectDescendants(mDescendants);
        mHidden.insert(mHidden.end(), mDescendants.begin(), mDescendants.end());
        for (const ControlRCPtr& control : mHidden)
            control->SetHitTestExcluded(true);
    }
    ~DraggedSubtreeHidden()
    {
        for (const ControlRCPtr& control : mHidden)
            control->SetHitTestExcluded(false);
    }
    DraggedSubtreeHidden(const DraggedSubtreeHidden&) = delete;
    DraggedSubtreeHidden& operator=(const DraggedSubtreeHidden&) = delete;

private:
    std::vector<ControlRCPtr> mHidden;
    std::vector<ControlRCPtr> mDescendants;
};
} // namespace

void LControl::SetDragAnchor(const PointD& anchor)
{
    mDrag.anchor = anchor;
    mDrag.lastOffset = PointD(0, 0);
}

void LControl::TakeDragBase()
{
    mDrag.startSize = PointD(mWidth, mHeight);
    mDrag.startPosition = PointD(mX, mY);
    mDrag.parentScroll = mParent ? mParent->GetScrollOffset() : PointD(0, 0);
}

void LControl::TakeDragOffsets()
{
    for (int axis = 0; axis < 2; ++axis)
    {
        AxisPlacement placement;
        // An axis without layout parameters keeps its old values; ApplyDragDelta skips such an
        // axis by the same test.
        if (GetLayoutParams(axis, placement) != S_OK)
            continue;
        Along(mDrag.startPositionOffset, axis) = placement.position.absOffset;
        Along(mDrag.startSizeOffset, axis) = placement.size.absOffset;
    }
}

HRESULT LControl::BeginResize()
{
    if (!mPressed)
        return S_FALSE;
    TakeDragBase();
    if (mDragMode == DragMoveWithDrop)
    {
        mDrag.dropTarget = nullptr;
        mDrag.wasClipped = !IsUnclipped();
        // Dragged across its parent's border, the control must draw outside it.
        SetClip(false);
        for (int axis = 0; axis < 2; ++axis)
        {
            AxisPlacement placement;
            mDrag.wasUndocked[axis] = GetLayoutParams(axis, placement) == S_OK && !placement.docked;
            if (!mDrag.wasUndocked[axis])
                continue;
            // Held in the visible area, the control stays under the pointer while content scrolls.
            placement.docked = true;
            // Turns a position in the content into one in the visible area: 120 in a parent
            // scrolled by 100 becomes 20.
            placement.position.absOffset = Along(mDrag.startPosition, axis) - Along(mDrag.parentScroll, axis);
            SetLayoutParams(axis, placement);
        }
    }
    // Taken after the docking above, so that the offsets match the placement the steps will
    // change.
    TakeDragOffsets();
    return S_OK;
}

HRESULT LControl::ContinueResize()
{
    // Has to come before lastOffset is cleared. With the anchor at 110 and 5 already applied the
    // new anchor is 115, so an unmoved pointer now gives a delta of 0.
    mDrag.anchor = PointD(mDrag.anchor.x + mDrag.lastOffset.x, mDrag.anchor.y + mDrag.lastOffset.y);
    // What the last step applied is now part of the base.
    mDrag.lastOffset = PointD(0, 0);
    TakeDragBase();
    TakeDragOffsets();
    return S_OK;
}

HRESULT LControl::TrackResize(const PointD& pointer)
{
    // A step that leads back here (a hook, a scroll) must not start another on a half-made base.
    if (mDrag.inStep)
        return S_FALSE;
    // Keeps the control alive through the hooks that the step calls, should they drop other
    // references.
    const ControlRCPtr self(this);
    const StepGuard step(mDrag.inStep);
    // Computed before ApplyDragDelta moves the control, since the pointer is relative to its
    // position at the start of the step.
    const PointD rootPointer(pointer.x + GetScreenOffset().x, pointer.y + GetScreenOffset().y);
    // Adding mX turns the pointer into a parent coordinate that does not change as the control
    // follows. With anchor 110, mX 100 and pointer 15 the delta is 5; after the move to 105 the
    // pointer reads 10 and the delta is still 5.
    PointD delta = Minus(PointD(mX + pointer.x, mY + pointer.y), mDrag.anchor);
    if (mDragMode != DragMoveWithDrop && mDragMode < DragFirstContent)
        delta = ClampDragDelta(delta);
    ApplyDragDelta(delta);
    if (mDragMode == DragMoveWithDrop)
        TrackDropTarget(rootPointer);
    if (mDragMode < DragFirstContent)
        UpdateAutoScroll(rootPointer);
    // Stored after the delta is applied, because a content drag needs the previous step's value
    // for its scroll and its velocity.
    mDrag.lastOffset = delta;
    OnDragStep(pointer);
    return S_OK;
}

PointD LControl::ClampDragDelta(PointD delta)
{
    RectD limits(-Unbounded, -Unbounded, 2 * Unbounded, 2 * Unbounded);
    GetDragLimits(limits);
    for (int axis = 0; axis < 2; ++axis)
    {
        const double near = Along(mDrag.startPosition, axis);
        const double size = Along(mDrag.startSize, axis);
        const double far = near + size;
        const double low = NearOf(limits, axis);
        const double high = std::max(low, low + ExtentOf(limits, axis));
        // A reference, so the branches below write into delta. For a far edge at 150 of a control
        // 50 wide, -80 becomes -49 and the width stops at 1.
        double& d = Along(delta, axis);
        if (mDragMode < DragFirstResize)
            d = ClampShift(d, near, far, low, high);
        // The opposite edge stays put, a pixel away at least.
        else if (mDragEdges & TowardsFar[axis])
            d = std::max(std::clamp(far + d, low, high) - far, 1 - size);
        else if (mDragEdges & TowardsNear[axis])
            d = std::min(std::clamp(near + d, low, high) - near, size - 1);
    }
    return delta;
}

void LControl::ApplyDragDelta(const PointD& delta)
{
    const PointD parentScroll = mParent ? mParent->GetScrollOffset() : PointD(0, 0);
    const PointD scrolledSince = Minus(parentScroll, mDrag.parentScroll);
    if (mDragMode >= DragFirstContent)
    {
        MeasureDragVelocity(Minus(mDrag.lastOffset, delta));
        const RectD limits = GetScrollLimits(nullptr);
        PointD scroll = GetScrollOffset();
        for (int axis = 0; axis < 2; ++axis)
        {
            if (!(mDragEdges & AlongAxis[axis]))
                continue;
            const double low = NearOf(limits, axis);
            // Scrolling runs against the pointer and takes just the change since the last step:
            // scroll 40, last offset 10 and delta 15 give 35.
            const double wanted = Along(scroll, axis) + Along(mDrag.lastOffset, axis) - Along(delta, axis);
            Along(scroll, axis) = std::clamp(wanted, low, std::max(low, low + ExtentOf(limits, axis)));
        }
        SetScrollOffset(scroll);
        return;
    }
    for (int axis = 0; axis < 2; ++axis)
    {
        AxisPlacement placement;
        if (GetLayoutParams(axis, placement) != S_OK)
            continue;
        const double d = Along(delta, axis);
        // A docked position is in the visible area, which the parent's scrolling does not move.
        const double position =
            d + Along(mDrag.startPositionOffset, axis) - (placement.docked ? Along(scrolledSince, axis) : 0);
        bool moved = false;
        if (mDragMode < DragFirstResize)
        {
            moved = (mDragEdges & AlongAxis[axis]) != 0;
            placement.position.absOffset = position;
        }
        for (const EdgeRule& edge : ResizeEdges)
        {
            if (mDragMode < DragFirstResize || edge.axis != axis || !(mDragEdges & edge.bit))
                continue;
            if (edge.nearEdge)
                placement.position.absOffset = position;
            // Pulling the left edge 10 to the right moves the position by 10 and shrinks the size
            // by 10, so the right edge stays put.
            placement.size.absOffset = Along(mDrag.startSize, axis) + (edge.nearEdge ? -d : d);
            moved = true;
        }
        if (moved)
            SetLayoutParams(axis, placement);
    }
}

void LControl::MeasureDragVelocity(const PointD& step)
{
    // Moves within one millisecond keep the speed of the last one timed.
    const DWORD elapsed = mMoveTime - mPreviousMoveTime;
    // The unsigned difference survives a wrap of the clock, and a value above 0x7FFFFFFF means
    // that time ran backwards. A step of 6 pixels in 12 ms gives a velocity of 500 per second.
    if (elapsed == 0 || elapsed > 0x7FFFFFFF)
        return;
    for (int axis = 0; axis < 2; ++axis)
        if (mDragEdges & AlongAxis[axis])
            mDragVelocity[axis] = Along(step, axis) * 1000.0 / elapsed;
}

void LControl::TrackDropTarget(const PointD& rootPointer)
{
    // The hit-test marks are lifted at the end of the scope below, before the leave, enter and
    // over hooks run on the targets.
    ControlRCPtr target;
    {
        const DraggedSubtreeHidden hidden(*this);
        if (const ControlRCPtr under = FindControlUnder(rootPointer))
            target = under->ControlAtPoint(this, rootPointer);
    }
    if (target.Get() != mDrag.dropTarget.Get())
    {
        if (const ControlRCPtr left = mDrag.dropTarget)
        {
            left->StopAutoScroll(0);
            left->StopAutoScroll(1);
            left->OnDragLeave(this);
        }
        // The old target is left before the new one is recorded and entered. A step that stays
        // over the same target calls just OnDragOver.
        mDrag.dropTarget = target;
        if (target)
            target->OnDragEnter(this);
    }
    SetRootCursor(GetRootWindowRef(), target ? UI_CURSOR_DROP_MOVE : UI_CURSOR_NO_DROP);
    if (target)
        target->OnDragOver(this, Minus(rootPointer, Rounded(target->GetScreenOffset())));
}

void LControl::UpdateAutoScroll(const PointD& rootPointer)
{
    const ControlRCPtr scroller = mDragMode == DragMoveWithDrop ? mDrag.dropTarget : mParent;
    if (!scroller)
        return;
    // For a resize the edge bits serve as scroll directions unchanged; a plain move has axis bits,
    // which allow both directions of their axis.
    LONG allowed = mDragEdges;
    if (mDragMode == DragMoveWithDrop)
        allowed = scroller->GetDropAutoScroll(this);
    else if (mDragMode < DragFirstResize)
        allowed = ((mDragEdges & DragAlongX) ? (EdgeLeft | EdgeRight) : 0) |
                  ((mDragEdges & DragAlongY) ? (EdgeTop | EdgeBottom) : 0);
    const PointD inScroller = Minus(rootPointer, scroller->GetScreenOffset());
    const RectD visible = scroller->GetClientArea();
    for (int axis = 0; axis < 2; ++axis)
    {
        const double p = Along(inScroller, axis);
        const double near = NearOf(visible, axis);
        const double far = near + ExtentOf(visible, axis);
        const double middle = near + ExtentOf(visible, axis) / 2;
        // The speed grows with the depth in the zone. With the far edge at 200 the zone starts at
        // 170, so 190 gives (20 + 1) * 15 = 315, and from 200 on it stays at 465.
        double speed = 0;
        // Only past the middle, so that a small area does not scroll both ways at once.
        if ((allowed & TowardsFar[axis]) && p > middle && p >= far - AutoScrollZone)
            speed = (std::min(AutoScrollZone, p - (far - AutoScrollZone)) + 1) * AutoScrollPixelsPerSecond;
        else if ((allowed & TowardsNear[axis]) && p < middle && p <= near + AutoScrollZone)
            speed = -(std::min(AutoScrollZone, near + AutoScrollZone - p) + 1) * AutoScrollPixelsPerSecond;
        if (speed == 0)
        {
            scroller->StopAutoScroll(axis);
            continue;
        }
        const RectD limits = scroller->GetScrollLimits(this);
        const double low = NearOf(limits, axis);
        scroller->StartAutoScroll(axis, speed, low + ExtentOf(limits, axis), low, ControlRCPtr(this));
    }
}

HRESULT LControl::EndResize()
{
    const ControlRCPtr self(this);
    if (mDragMode != DragMoveWithDrop)
    {
        if (const ControlRCPtr parent = mParent)
        {
            parent->StopAutoScroll(0);
            parent->StopAutoScroll(1);
        }
        EndBoundsChange();
        return S_OK;
    }
    SetRootCursor(GetRootWindowRef(), UI_CURSOR_ARROW);
    if (mDrag.wasClipped)
        SetClip(true);
    const PointD parentScroll = mParent ? mParent->GetScrollOffset() : PointD(0, 0);
    for (int axis = 0; axis < 2; ++axis)
    {
        AxisPlacement placement;
        if (!mDrag.wasUndocked[axis] || GetLayoutParams(axis, placement) != S_OK)
            continue;
        mDrag.wasUndocked[axis] = false;
        placement.docked = false;
        // Reverses the docking of BeginResize with the present scroll: an offset of 20 in a parent
        // now scrolled by 150 becomes 170.
        placement.position.absOffset += Along(parentScroll, axis);
        SetLayoutParams(axis, placement);
    }
    // The local reference keeps the target alive through its own hooks. The placement is back in
    // content coordinates by now, so OnDrop finds the control undocked again where the drag had
    // docked it.
    if (const ControlRCPtr target = mDrag.dropTarget)
    {
        target->StopAutoScroll(0);
        target->StopAutoScroll(1);
        target->OnDrop(this);
        target->OnDragLeave(this);
        mDrag.dropTarget = nullptr;
    }
    return S_OK;
}

bool LControl::GetRootPointer(PointD& pointer)
{
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    const IApplicationShell* shell = GetApplicationShell();
    if (!window || shell == nullptr)
        return false;
    LONG clientX = 0, clientY = 0, clientWidth = 0, clientHeight = 0;
    window->GetClientArea(clientX, clientY, clientWidth, clientHeight);
    LONG x = 0, y = 0;
    shell->GetCursorPosition(x, y);
    // Widened to 64 bits first, because the difference of two LONG values can overflow a LONG.
    pointer = PointD(WidenInteger(std::int64_t{x} - clientX), WidenInteger(std::int64_t{y} - clientY));
    return true;
}

void LControl::DropGestureReferences()
{
    // Stops this control's own scrolling and lets go of the drop target, which the counted
    // reference would otherwise keep alive.
    StopAutoScroll(0);
    StopAutoScroll(1);
    mDrag.dropTarget = nullptr;
}
} // namespace QV
