/*
 * Turns the pointer, wheel and idle events of a control into presses, drags, clicks and scrolling.
 * A press captures the mouse and arms its button; enough travel turns armed into dragging, and the
 * release decides whether a click or a fling follows. mPressed, mArmed, mDragging and mDragMode
 * carry this state from one event to the next. A fling is an auto scroll that OnMouseUp starts,
 * idle ticks advance and a new press stops. The wheel instead goes up the parents, and beneath
 * floating layers, until a control takes it.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Win32/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace QV
{
namespace
{
// A release this soon after the last pointer event keeps a content drag going as a fling.
constexpr DWORD FlingReleaseWindowMs = 100;
constexpr double FlingMinimumSpeed = 1000.0;
// A fling runs at its release speed this long before it slows down.
constexpr DWORD FlingCruiseMs = 1000;
// Drag modes from this one on drag the control's own content.
constexpr LONG ContentDragMode = 6;
constexpr LONG HorizontalEdges = 1;
constexpr LONG VerticalEdges = 2;

// The count is unsigned and 32 bits wide and can wrap, so callers subtract two readings, which
// stays right across the wrap, rather than compare them.
DWORD NowMilliseconds()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetMilliseconds() : GetTickCount();
}

double NowSeconds()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetAppTime() : GetTickCount() / 1000.0;
}

// Left, middle, right as 0, 1, 2; -1 for any other code.
int ButtonIndex(LONG button)
{
    switch (button)
    {
    case MouseButton::Left:
        return 0;
    case MouseButton::Middle:
        return 1;
    case MouseButton::Right:
        return 2;
    default:
        return -1;
    }
}

// Rounded half away from zero and held within what a 64-bit step can say.
std::int64_t RoundStep(double value)
{
    // The largest 64-bit value is about 9.223e18, so a value clamped to this limit can be cast
    // without overflow. NaN is caught first, because clamping does not remove it and casting it is
    // undefined.
    constexpr double limit = 9.2e18;
    if (std::isnan(value))
        return 0;
    return static_cast<std::int64_t>(std::clamp(RoundHalfAway(value), -limit, limit));
}

// Pointer events hold their parameter; the notifications they send carry the same object.
template <class T> RCPtr<T> Shared(const T& event)
{
    // The const is cast away because holding the event changes its reference count. The event must
    // be an object that reference counting owns, not a local variable.
    return RCPtr<T>(const_cast<T*>(&event));
}

// Hides controls from hit testing for one search, also when the search throws.
class WheelExclusion
{
public:
    explicit WheelExclusion(const std::vector<ControlRCPtr>& controls) : mControls(controls) { Set(true); }
    ~WheelExclusion() { Set(false); }
    WheelExclusion(const WheelExclusion&) = delete;
    WheelExclusion& operator=(const WheelExclusion&) = delete;

private:
    void Set(bool excluded)
    {
        for (const ControlRCPtr& control : mControls)
            control->SetHitTestExcluded(excluded);
    }

    // Refers to the caller's list without a copy, so the list must outlive this object and stay
    // unchanged while it lives.
    const std::vector<ControlRCPtr>& mControls;
};
} // namespace

bool LControl::IsArmed(LONG button) const
{
    const int index = ButtonIndex(button);
    return index >= 0 && mArmed[index];
}

bool LControl::IsDragging(LONG button) const
{
    const int index = ButtonIndex(button);
    return index >= 0 && mDragging[index];
}

// OnMousePress refuses while mPressed is set, so it arms one button per press; a button that joins
// later is not armed.
int LControl::FirstArmed() const
{
    for (int index = 0; index < 3; ++index)
        if (mArmed[index])
            return index;
    return -1;
}

LONG LControl::OnMouseEnter(const LPointWithModifiersParam& event)
{
    mHovered = true;
    UpdateConditions();
    return 0;
}

LONG LControl::OnMouseLeave(const LPointWithModifiersParam& event)
{
    mHovered = false;
    UpdateConditions();
    return 0;
}

// Takes the focus if this control may hold it, else passes the request up to the parent. A focus
// boundary ignores what its ancestors block. The result is S_OK even when the top is reached and
// nobody took the focus.
HRESULT LControl::FocusOnClick(LControl* child)
{
    if (!mNotFocusable && (!mParent || mFocusBoundary || !mParent->IsFocusBlocked(true)))
        SetFocus(true);
    else if (mParent)
        mParent->FocusOnClick(this);
    return S_OK;
}

LONG LControl::OnMouseDown(const LMouseButtonParam& event)
{
    const LONG button = event.mButton;
    if (ButtonIndex(button) < 0)
        return E_INVALIDARG;
    const ControlRCPtr hold(this);
    // The first button of a press is checked and moves the focus. A further button joins the press
    // under way and goes straight to the handlers.
    if (!mPressed)
    {
        if (!IsShown(true) || !IsEnabled(false) || (mParent && !mParent->IsEnabled(true)))
            return 1;
        if (mNotFocusable || (mParent && !mFocusBoundary && mParent->IsFocusBlocked(true)))
        {
            if (mParent)
                mParent->FocusOnClick(this);
        }
        else
        {
            SetFocus(true);
        }
    }
    const RCPtr<LMouseButtonParam> shared = Shared(event);
    switch (button)
    {
    case MouseButton::Left:
        mLastLeftPress = shared;
        OnLeftButtonDown(event);
        break;
    case MouseButton::Middle:
        OnMiddleButtonDown(event);
        break;
    default:
        OnRightButtonDown(event);
        break;
    }
    Distribute(LNotification::Create(NID_MOUSE_DOWN, shared));
    // A handler or receiver may have started the press itself, so the flag is read again. A press
    // refused by OnMousePress still returns 0 here.
    if (!mPressed)
        OnMousePress(button, event.mX, event.mY);
    return 0;
}

// Availability is tested again because receivers of the mouse down may have disabled or hidden the
// control. Button 0 starts a press without a button: it skips the held check and the anchor, and
// arms nothing.
LONG LControl::OnMousePress(LONG button, LONG x, LONG y)
{
    if (!IsShown(true) || !IsEnabled(false) || (mParent && !mParent->IsEnabled(true)) || mPressed)
        return 1;
    IInputHost* host = GetInputHost();
    if (button != 0)
    {
        const IApplicationShell* shell = GetApplicationShell();
        // A button that is no longer held starts no press, as the capture could then outlast it.
        // Button codes double as bits of this mask. With neither host nor shell the mask is 0,
        // which refuses every real button.
        const ULONG held = host != nullptr    ? host->GetMouseButtons()
                           : shell != nullptr ? shell->GetMouseButtons()
                                              : 0;
        if ((held & static_cast<ULONG>(button)) == 0)
            return 1;
        // The control's position is added so that the anchor stays put if the control moves during
        // the drag; OnMouseMove subtracts the position of that moment.
        SetDragAnchor(PointD(mX + x, mY + y));
    }
    for (int axis = 0; axis < 2; ++axis)
        if (mAutoScroll[axis].fling)
            StopAutoScroll(axis);
    mPressed = true;
    mPressTime = mPreviousMoveTime = NowMilliseconds();
    // An old speed must not survive here, or a release could fling at the speed of an earlier
    // drag.
    mDragVelocity[0] = mDragVelocity[1] = 0;
    if (host != nullptr)
        host->SetMouseCapture(this);
    const int index = ButtonIndex(button);
    if (index >= 0)
        mArmed[index] = true;
    if (button == MouseButton::Left)
        mDragMode = 0;
    UpdateConditions();
    // With no threshold the press becomes a drag at once. The armed state was announced just
    // before, so the flag is tested again in case a receiver ended the press.
    if (mDragThreshold == 0 && index >= 0 && mArmed[index])
    {
        mArmed[index] = false;
        mDragging[index] = true;
        UpdateConditions();
        if (mDragging[0] && mDragMode != 0)
            TrackResize(PointD(x, y));
    }
    return 0;
}

LONG LControl::OnMouseMove(const LPointWithModifiersParam& event)
{
    const ControlRCPtr hold(this);
    mMoveTime = NowMilliseconds();
    if (const int armed = FirstArmed(); armed >= 0)
    {
        const LONG pressX = PointD(mDrag.anchor.x - mX, 0).ToPoint().x;
        const LONG pressY = PointD(0, mDrag.anchor.y - mY).ToPoint().y;
        // The longer axis counts, not the diagonal: 2 across and 2 down is a travel of 2, which
        // stays armed at a threshold of 3.
        const std::int64_t travel = std::max(std::llabs(static_cast<std::int64_t>(event.mX) - pressX),
                                             std::llabs(static_cast<std::int64_t>(event.mY) - pressY));
        if (travel >= mDragThreshold)
        {
            // Every armed flag is dropped before the move to the press point is handled: that move
            // travels nothing, which a threshold of 0 would take for a drag again, without end.
            for (bool& flag : mArmed)
                flag = false;
            const RCPtr<LPointWithModifiersParam> atPress =
                LPointWithModifiersParam::Create(pressX, pressY, event.mModifiers, event.mPointerIndex);
            // Handlers see this move before the dragging flag is set, so they know the press point
            // before the first move of the drag.
            OnMouseMove(*atPress);
            mDragging[armed] = true;
            UpdateConditions();
        }
    }
    OnPointerMove(event);
    Distribute(LNotification::Create(NID_MOUSE_MOVE, Shared(event)));
    if (mDragging[0] && mDragMode != 0)
        TrackResize(PointD(event.mX, event.mY));
    // Set last, so that while a move is handled the two times differ by the gap since the move
    // before. On the move that starts a drag, the nested call has already made them equal.
    mPreviousMoveTime = mMoveTime;
    return 0;
}

LONG LControl::OnMouseUp(const LMouseButtonParam& event)
{
    const LONG button = event.mButton;
    const int index = ButtonIndex(button);
    if (index < 0)
        return E_INVALIDARG;
    const ControlRCPtr hold(this);
    // A control disabled or hidden during its press still handles the release, or it would keep
    // the mouse capture.
    if ((!IsShown(true) || !IsEnabled(false) || (mParent && !mParent->IsEnabled(true))) && !mPressed)
        return 1;
    switch (button)
    {
    case MouseButton::Left:
        OnLeftButtonUp(event);
        break;
    case MouseButton::Middle:
        OnMiddleButtonUp(event);
        break;
    default:
        OnRightButtonUp(event);
        break;
    }
    // Decided before OnCaptureReleased clears these flags. A drag without a drag mode still counts
    // as a click.
    const bool click = mHovered && (mArmed[index] || (mDragging[index] && mDragMode == 0));
    if (button == MouseButton::Left && mDragging[0] && mDragMode >= ContentDragMode)
    {
        mReleaseTime = NowMilliseconds();
        if (mReleaseTime - mMoveTime < FlingReleaseWindowMs)
        {
            const RectD limits = GetScrollLimits(nullptr);
            const struct
            {
                LONG edges;
                double upper;
            } axes[2] = {{HorizontalEdges, limits.width}, {VerticalEdges, limits.height}};
            for (int axis = 0; axis < 2; ++axis)
            {
                // The negated comparison also turns down a speed of NaN.
                if ((mDragEdges & axes[axis].edges) == 0 ||
                    !(std::fabs(mDragVelocity[axis]) >= FlingMinimumSpeed))
                    continue;
                StartAutoScroll(axis, mDragVelocity[axis], axes[axis].upper, 0, nullptr);
                mAutoScroll[axis].fling = true;
            }
        }
    }
    const RCPtr<LMouseButtonParam> shared = Shared(event);
    Distribute(LNotification::Create(NID_MOUSE_UP, shared));
    // Other buttons still held keep the capture. The released one is masked out, so it does not
    // matter whether the event still counts it as held.
    if (mPressed && (event.mHeldButtons & ~static_cast<ULONG>(button)) == 0)
        OnCaptureReleased();
    // The click comes after the capture is gone, and availability is tested once more since
    // receivers of the release may have disabled the control.
    if (click && IsEnabled(false) && (!mParent || mParent->IsEnabled(true)))
        OnClick(shared.Get());
    return 0;
}

HRESULT LControl::OnCaptureReleased()
{
    if (!mPressed)
        return S_FALSE;
    const ControlRCPtr hold(this);
    // Cleared first, so that a call coming back while the host releases the capture returns
    // S_FALSE and does nothing.
    mPressed = false;
    for (int index = 0; index < 3; ++index)
        mArmed[index] = mDragging[index] = false;
    IInputHost* host = GetInputHost();
    const HRESULT result = host != nullptr ? host->ReleaseMouseCapture(this) : S_OK;
    UpdateConditions();
    mLastLeftPress = nullptr;
    return result;
}

HRESULT LControl::OnClick(const LMouseButtonParam* event)
{
    if (event == nullptr)
        return E_INVALIDARG;
    switch (event->mButton)
    {
    case MouseButton::Left:
        return OnLeftClick(event);
    case MouseButton::Middle:
        return OnMiddleClick(event);
    case MouseButton::Right:
        return OnRightClick(event);
    default:
        return E_INVALIDARG;
    }
}

HRESULT LControl::OnLeftClick(const LMouseButtonParam* event)
{
    if (event == nullptr)
        return E_INVALIDARG;
    OnBeforeLeftClick();
    Distribute(LNotification::Create(NID_LEFT_CLICK, Shared(*event)));
    return S_OK;
}

HRESULT LControl::OnMiddleClick(const LMouseButtonParam* event)
{
    if (event == nullptr)
        return E_INVALIDARG;
    OnBeforeMiddleClick();
    Distribute(LNotification::Create(NID_MIDDLE_CLICK, Shared(*event)));
    return S_OK;
}

HRESULT LControl::OnRightClick(const LMouseButtonParam* event)
{
    if (event == nullptr)
        return E_INVALIDARG;
    const ControlRCPtr hold(this);
    OnBeforeRightClick();
    Distribute(LNotification::Create(NID_RIGHT_CLICK, Shared(*event)));
    // Receivers of the click may have set or taken the menu: it is read after them.
    if (const RCPtr<LMenuDescriptor> menu = GetContextMenu(); menu && menu->GetItemCount() > 0)
        CreateContextMenu(menu);
    return S_OK;
}

// Offers the wheel from this control on until a handler answers something other than 1, which
// becomes the result. An answer of 1 means that nobody took it, and -1 that there was no event.
LONG LControl::RouteWheel(const LMouseWheelParam* event)
{
    if (event == nullptr)
        return -1;
    const bool vertical = event->mDirection == 0 || event->mDirection == 1;
    const ControlRCPtr hold(this);
    std::vector<ControlRCPtr> excluded;
    std::vector<LControl*> offered;
    ControlRCPtr candidate(this);
    while (candidate)
    {
        // Each control is offered the wheel once, whatever the tree does meanwhile.
        if (std::find(offered.begin(), offered.end(), candidate.Get()) != offered.end())
            break;
        offered.push_back(candidate.Get());
        const LONG result =
            vertical ? candidate->OnVerticalWheel(*event) : candidate->OnHorizontalWheel(*event);
        if (result != 1)
            return result;
        bool floating = false;
        // One unclipped ancestor makes the whole branch floating, so a child of a pop-up is
        // treated like the pop-up itself.
        for (const LControl* control = candidate.Get(); control != nullptr && !floating;
             control = control->mParent.Get())
            floating = control->IsUnclipped();
        if (!floating)
        {
            candidate = candidate->mParent;
            continue;
        }
        // A floating layer (a pop-up) that leaves the wheel hands it to what lies beneath it.
        excluded.push_back(candidate);
        // Lives to the end of this pass, so the flags are lifted before the next control's handler
        // runs. The list grows from pass to pass, and each search skips the floating controls that
        // left the wheel so far.
        const WheelExclusion exclusion(excluded);
        if (IInputHost* host = GetInputHost())
        {
            PointL local;
            candidate = host->ControlAtPoint(PointL{event->mX, event->mY}, local, false);
        }
        else
        {
            candidate = FindControlUnder(PointD(event->mX, event->mY));
        }
    }
    return 1;
}

// On a scroll already running this changes speed, limits and child but keeps stepTime, so no time
// is lost. Each running axis holds one idle request, which StopAutoScroll gives back.
HRESULT LControl::StartAutoScroll(int axis, double speed, double maximum, double minimum,
                                  const ControlRCPtr& child)
{
    if (axis != 0 && axis != 1)
        return E_INVALIDARG;
    AutoScroll& scroll = mAutoScroll[axis];
    scroll.speed = speed;
    scroll.maximum = maximum;
    scroll.minimum = minimum;
    scroll.child = child;
    if (!scroll.scrolling)
    {
        scroll.scrolling = true;
        scroll.stepTime = NowSeconds();
        RequestIdleUpdate();
    }
    return S_OK;
}

HRESULT LControl::StopAutoScroll(int axis)
{
    if (axis != 0 && axis != 1)
        return E_INVALIDARG;
    AutoScroll& scroll = mAutoScroll[axis];
    scroll.child = nullptr;
    if (!scroll.scrolling)
        return S_FALSE;
    scroll.scrolling = false;
    scroll.fling = false;
    ReleaseIdleUpdate();
    return S_OK;
}

void LControl::AdvanceAutoScroll(int axis)
{
    AutoScroll& scroll = mAutoScroll[axis];
    if (!scroll.scrolling)
        return;
    const double now = NowSeconds();
    const double elapsed = now - scroll.stepTime;
    const std::int64_t step = RoundStep(elapsed * scroll.speed);
    // Time that buys no whole pixel is kept, so that a slow scroll still moves on frequent ticks.
    if (step == 0)
        return;
    // The whole elapsed time counts as spent, and what rounding added or cut is not carried over:
    // 0.25 s at a speed of 250 is 62.5 and moves 63.
    scroll.stepTime = now;
    {
        PointD offset = GetScrollOffset();
        double& along = axis == 0 ? offset.x : offset.y;
        along += static_cast<double>(step);
        if (along < scroll.minimum)
            along = scroll.minimum;
        else if (along > scroll.maximum)
            along = scroll.maximum;
        const double reached = along;
        SetScrollOffset(offset);
        // The window that takes the input knows the pointer; else it is read from the shell.
        PointD rootPointer;
        bool pointerKnown = false;
        if (IInputHost* host = GetInputHost())
        {
            const PointL pointer = host->GetCursorPos();
            rootPointer = PointD(pointer.x, pointer.y);
            pointerKnown = true;
        }
        else
            pointerKnown = GetRootPointer(rootPointer);
        // The local reference keeps the child alive if tracking ends the scroll and clears
        // scroll.child. The child's screen offset is read after the content moved, so a pointer at
        // rest still gives it a new position.
        if (const ControlRCPtr child = scroll.child; child && pointerKnown)
        {
            const PointL origin = child->GetScreenOffset().ToPoint();
            child->TrackResize(PointD(rootPointer.x - origin.x, rootPointer.y - origin.y));
        }
        // A fling that has come to the end of what there is to scroll has nothing left to do.
        if (scroll.fling && ((scroll.speed > 0 && reached >= scroll.maximum) ||
                             (scroll.speed < 0 && reached <= scroll.minimum)))
        {
            StopAutoScroll(axis);
            return;
        }
    }
    // The step above ran at the old speed; the slowing applies to the next one. With a
    // deceleration of 1000, a step of 0.25 s takes 250 off the speed.
    if (scroll.fling && NowMilliseconds() - mReleaseTime > FlingCruiseMs)
    {
        const double slowing = RoundHalfAway(elapsed * mDeceleration);
        const double speed = scroll.speed > 0 ? scroll.speed - slowing : scroll.speed + slowing;
        // A zero or a change of sign means that the slowing used up the speed; going on would
        // scroll backwards.
        if ((scroll.speed > 0) != (speed > 0) || speed == 0)
            StopAutoScroll(axis);
        else
            scroll.speed = speed;
    }
}

void LControl::AdvanceAutoScroll()
{
    const ControlRCPtr hold(this);
    for (int axis = 0; axis < 2; ++axis)
        AdvanceAutoScroll(axis);
}

NHRESULT LControl::OnIdleTick(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification)
{
    const ControlRCPtr hold(this);
    AdvanceAutoScroll();
    AdvanceSizeAnimations();
    CloseQueuedChildren();
    // Read after the scrolls have advanced, so a fling that ended in this tick no longer counts as
    // an open request.
    if (mIdleUpdateCount > 0)
        OnIdleUpdate();
    return NH_HANDLED;
}
} // namespace QV
