/*
 * Folds a control's focus, hover, press, drag, enabled and shown state into one bit set and tells
 * listeners whenever that set changes. SetStateFlag, SetShown and SetEnabled alter their state
 * first and then call UpdateConditions, which compares fresh bits with the stored ones, swaps the
 * cursor, announces the change, repairs the hover and goes down to the children. Enabled and shown
 * depend on the ancestors as well, so a change at one control has to travel down its subtree.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

namespace QV
{
namespace
{
struct ConditionNotification
{
    // A mask rather than a single bit: the drag entries join armed and dragging, so passing from
    // armed to dragging sends one drag notification.
    ULONG bits;
    const WCHAR* id;
};
// In the order they are sent, each after "NID_CONDITION_CHANGE" and only when its bits changed.
constexpr ConditionNotification ConditionNotifications[] = {
    {ConditionBit::HasFocus, NID_HAS_FOCUS_CONDITION_CHANGE},
    {ConditionBit::ContainsFocus, NID_CONTAINS_FOCUS_CONDITION_CHANGE},
    {ConditionBit::HoveredOrState, NID_HOVER_CONDITION_CHANGE},
    {ConditionBit::Pressed, NID_CAPTURE_CONDITION_CHANGE},
    {ConditionBit::LeftArmed | ConditionBit::LeftDragging, NID_LEFT_DRAG_CONDITION_CHANGE},
    {ConditionBit::MiddleArmed | ConditionBit::MiddleDragging, NID_MIDDLE_DRAG_CONDITION_CHANGE},
    {ConditionBit::RightArmed | ConditionBit::RightDragging, NID_RIGHT_DRAG_CONDITION_CHANGE},
    {ConditionBit::Enabled, NID_ENABLED_CONDITION_CHANGE},
    {ConditionBit::Shown, NID_VISIBLITY_CONDITION_CHANGE},
};

constexpr ULONG ArmedBits[3] = {ConditionBit::LeftArmed, ConditionBit::MiddleArmed, ConditionBit::RightArmed};
constexpr ULONG DraggingBits[3] = {ConditionBit::LeftDragging, ConditionBit::MiddleDragging,
                                   ConditionBit::RightDragging};
} // namespace

bool LControl::IsShown(bool withAncestors) const
{
    for (const LControl* control = this; control != nullptr; control = control->mParent.Get())
    {
        // Where there is a layout, its flag decides and mShown is not asked.
        const bool visible = control->mLayout ? control->mLayout->visible : control->mShown;
        // Written as !(size > 0) so that a NaN counts as not shown, like zero and negative sizes.
        if (!visible || !(control->mWidth > 0) || !(control->mHeight > 0))
            return false;
        if (!withAncestors)
            break;
    }
    return true;
}

bool LControl::IsEnabled(bool withAncestors) const
{
    for (const LControl* control = this; control != nullptr; control = control->mParent.Get())
    {
        // A control without a layout counts as enabled.
        if (control->mLayout && !control->mLayout->enabled)
            return false;
        if (!withAncestors)
            break;
    }
    return true;
}

bool LControl::IsAvailable() const
{
    return IsShown(true) && IsEnabled(false) && (!mParent || mParent->IsEnabled(true));
}

// Computes the bits from the present state and stores nothing; mConditions keeps those of the last
// evaluation, so the two may differ until UpdateConditions runs.
ULONG LControl::GetConditionFlags() const
{
    ULONG flags = 0;
    if (mHasFocus)
        flags |= ConditionBit::HasFocus;
    if (mContainsFocus)
        flags |= ConditionBit::ContainsFocus;
    if (mHovered)
        flags |= ConditionBit::Hovered;
    if (mPressed)
        flags |= ConditionBit::Pressed;
    for (int button = 0; button < 3; ++button)
    {
        if (mArmed[button])
            flags |= ArmedBits[button];
        if (mDragging[button])
            flags |= DraggingBits[button];
    }
    if (IsEnabled(false) && (!mParent || mParent->IsEnabled(true)))
        flags |= ConditionBit::Enabled;
    if (IsShown(true))
        flags |= ConditionBit::Shown;
    if (mHovered || mStateFlag)
        flags |= ConditionBit::HoveredOrState;
    return flags;
}

void LControl::UpdateConditions()
{
    const ULONG flags = GetConditionFlags();
    const ULONG previous = mConditions->mFlags;
    if (flags == previous)
        return;
    // Stored before anything is announced: a handler that causes a nested evaluation is compared
    // with these bits and does not announce the same change again.
    mConditions->mPreviousFlags = previous;
    mConditions->mFlags = flags;
    mConditions->mPointX = mDrag.anchor.x;
    mConditions->mPointY = mDrag.anchor.y;
    // From Enabled|Shown to Enabled|Shown|Hovered, set is Hovered and cleared is 0.
    const ULONG set = flags & ~previous;
    const ULONG cleared = previous & ~flags;

    if (mCursor != nullptr)
    {
        if (const RCPtr<IRootWindow> window = GetRootWindowRef())
        {
            // A press holds the cursor. Entering during a press must not save again, or
            // mSavedCursor could become the control's own cursor; the old one returns only once
            // neither hover nor press is left.
            if ((set & ConditionBit::Hovered) != 0 && !mPressed)
                mSavedCursor = window->SetCursor(mCursor);
            if (((cleared & ConditionBit::Hovered) != 0 && !mPressed) ||
                ((cleared & ConditionBit::Pressed) != 0 && !mHovered))
                window->SetCursor(mSavedCursor);
        }
    }
    // The end of a resize comes before the announcement and its start after it, so drag listeners
    // run outside the BeginResize and EndResize pair.
    if (mDragMode != 0 && (cleared & ConditionBit::LeftDragging) != 0)
        EndResize();
    AnnounceConditionChanges(previous, flags);
    if (mDragMode != 0 && (set & ConditionBit::LeftDragging) != 0)
        BeginResize();

    const ULONG changed = previous ^ flags;
    // The pointer may now be over another control in two cases: this one was hidden under it, or a
    // press ended outside. IsShown is asked afresh because a handler may have changed it.
    if ((mHovered && (changed & ConditionBit::Shown) != 0 && !IsShown(true) && !mPressed) ||
        ((cleared & ConditionBit::Pressed) != 0 && !mHovered))
        RepairHover();
    if ((changed & (ConditionBit::Enabled | ConditionBit::Shown)) != 0)
    {
        for (ULONG i = mChildren.GetCount(); i-- > 0;)
        {
            // A handler may have taken the child out of the list meanwhile.
            if (i >= mChildren.GetCount())
                continue;
            // A child whose own bits stay the same returns at once, which also spares its subtree:
            // below an already disabled child nobody hears of a disabled ancestor.
            const ControlRCPtr child = mChildren.GetAt(i);
            child->UpdateConditions();
        }
    }
}

void LControl::AnnounceConditionChanges(ULONG previous, ULONG flags)
{
    // The parameter is the control's own: a handler that changes the control again reads the
    // newest bits, as the nested evaluation leaves them.
    const RCPtr<LConditionsParam> conditions = mConditions;
    OnConditionsChanged(*conditions);
    Distribute(LNotification::Create(NID_CONDITION_CHANGE, conditions));
    // Taken from the arguments and not from the shared parameter, so nested changes do not alter
    // which particular notifications are sent here.
    const ULONG changed = previous ^ flags;
    for (const ConditionNotification& entry : ConditionNotifications)
        if ((changed & entry.bits) != 0)
            Distribute(LNotification::Create(entry.id, conditions));
}

// Called for its effect on the host; neither the control found nor the local point is used.
void LControl::RepairHover()
{
    IInputHost* host = GetInputHost();
    if (host == nullptr)
        return;
    PointL local;
    host->ControlAtPoint(host->GetCursorPos(), local, true);
}

IInputHost* LControl::GetInputHost()
{
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    // The root window outlives the call: its top control holds it.
    return dynamic_cast<IInputHost*>(window.Get());
}

void LControl::SetStateFlag(bool flag)
{
    if (flag == mStateFlag)
        return;
    mStateFlag = flag;
    UpdateConditions();
}

void LControl::SetCursor(HCURSOR cursor)
{
    if (cursor == mCursor)
        return;
    const HCURSOR old = mCursor;
    mCursor = cursor;
    // When not hovered, storing is enough: UpdateConditions applies the cursor on entry.
    if (!mHovered)
        return;
    if (const RCPtr<IRootWindow> window = GetRootWindowRef())
    {
        const HCURSOR replaced = window->SetCursor(cursor);
        // With an earlier cursor set, the replaced one is this control's own, and saving it would
        // bring back the wrong cursor on leaving.
        if (old == nullptr)
            mSavedCursor = replaced;
    }
}

bool LControl::SetShown(bool shown)
{
    const bool visible = mLayout ? mLayout->visible : mShown;
    if (visible != shown)
    {
        // Focus and condition handlers may drop the last other reference to this control.
        const ControlRCPtr hold(this);
        if (!shown)
        {
            // Invalidated while the control's own flag still says shown; the other branch sets the
            // flag first for the same reason.
            InvalidateWhole();
            InvalidateUnclipped();
            mShown = false;
            if (mLayout)
                mLayout->visible = false;
            if (HasOrContainsFocus() && mParent)
                mParent->SetFocus(true);
        }
        else
        {
            mShown = true;
            if (mLayout)
                mLayout->visible = true;
            // The counterpart of hiding: focus that the parent itself holds goes to the control
            // that appears.
            if ((CanTakeFocus() || CanFocus()) && mParent && mParent->mHasFocus)
                SetFocus(true);
            InvalidateWhole();
            InvalidateUnclipped();
        }
        UpdateConditions();
    }
    return IsShown(true);
}

void LControl::SetEnabled(bool enabled)
{
    if (!mLayout)
        mLayout = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    if (mLayout->enabled == enabled)
        return;
    const ControlRCPtr hold(this);
    mLayout->enabled = enabled;
    if (!enabled && HasOrContainsFocus() && mParent)
        mParent->SetFocus(true);
    if ((CanTakeFocus() || CanFocus()) && mParent && mParent->mHasFocus)
        SetFocus(true);
    UpdateConditions();
    InvalidateWhole();
    InvalidateUnclipped();
}
} // namespace QV
