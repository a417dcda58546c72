#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
namespace
{
// The key a group hands up when Ctrl+Tab leaves it: a Tab character, climbing past the group.
constexpr ULONG TabCharacter = 9;
} // namespace

bool LControl::IsFocusBlocked(bool withAncestors) const
{
    for (const LControl* control = this; control != nullptr; control = control->mParent.Get())
    {
        if (control->mNotFocusable)
            return true;
        // A boundary (a pop-up menu) keeps what lies above it out of the question.
        if (!withAncestors || !control->mParent || control->mFocusBoundary)
            return false;
    }
    return false;
}

bool LControl::CanFocus()
{
    if (!IsAvailable() || mNotFocusable)
        return false;
    for (ULONG i = mChildren.GetCount(); i-- > 0;)
    {
        const ControlRCPtr& child = mChildren.GetAt(i);
        // Each subtree is asked once: asking the child whether it takes the focus itself would
        // walk its subtree again, and every level of nesting would double the walk.
        if (child->CanFocus() || child->CouldHoldFocus())
            return true;
    }
    return false;
}

bool LControl::CanTakeFocus()
{
    return CouldHoldFocus() && !CanFocus();
}

bool LControl::CouldHoldFocus() const
{
    if (mHoldsNoFocus && mParent)
        return false;
    return IsAvailable() && !mNotFocusable && (!mParent || mFocusBoundary || !mParent->IsFocusBlocked(true));
}

HRESULT LControl::SetFocus(bool forward)
{
    const ControlRCPtr hold(this);
    if (!mHasFocus)
    {
        if (const RCPtr<IRootWindow> window = GetRootWindowRef())
        {
            const RCPtr<IControl> focus = window->GetFocusControl();
            if (auto* current = dynamic_cast<LControl*>(focus.Get());
                current != nullptr && !current->CommitInput())
                return E_FAIL;
        }
    }
    if (mHasFocus && CanTakeFocus())
        return S_OK;
    if (CanFocus())
    {
        if (mContainsFocus)
        {
            const ControlRCPtr child = GetFocusChild();
            if (!child)
                return E_FAIL;
            if (child->CanTakeFocus() || child->CanFocus())
                return child->SetFocus(forward);
        }
        return EnterFocus(forward);
    }
    if (CanTakeFocus())
        return TakeFocus();
    // Neither held nor passed on here: the focus is set right from the top of the tree.
    if (mHasFocus)
        return E_FAIL;
    const ControlRCPtr root = GetRootControl();
    if (!root->HasOrContainsFocus())
        return S_FALSE;
    if (root.Get() != this)
        return root->SetFocus(true);
    // The top control itself can take the focus no more: asking it again would never end, so
    // its branch lets the focus go.
    DropFocus();
    if (IInputHost* host = GetInputHost())
        host->ClearFocusControl();
    return S_FALSE;
}

HRESULT LControl::EnterFocus(bool forward)
{
    const ControlRCPtr target = forward ? GetFirstFocusableChild() : GetLastFocusableChild();
    return target ? target->SetFocus(forward) : E_FAIL;
}

HRESULT LControl::TakeFocus()
{
    ControlRCPtr before;
    if (const RCPtr<IRootWindow> window = GetRootWindowRef())
    {
        const RCPtr<IControl> focus = window->GetFocusControl();
        before = ControlRCPtr(dynamic_cast<LControl*>(focus.Get()));
    }
    mHasFocus = true;
    HRESULT result = S_OK;
    if (mContainsFocus)
    {
        mContainsFocus = false;
        if (const ControlRCPtr child = GetFocusChild())
            child->DropFocus();
        else
            result = E_FAIL;
    }
    else if (mParent)
    {
        // Its answer is 1 when the path above took the focus, 0 when that path had lost its
        // holder; the flags are set either way, so the focus has moved and the answer is 0.
        mParent->SetChildFocus(this);
    }
    // A handler the move above reached may have passed the focus on (a list item to its editor):
    // the window then already records where it went.
    if (IInputHost* host = GetInputHost(); host != nullptr && mHasFocus)
        host->SetFocusControl(this);
    UpdateConditions();
    // The person follows the focus from one control to the next; a window given its focus back,
    // or a control taking it back from a part of its own, stays scrolled where it was.
    if (before && !IsAncestorOrSelf(before.Get()))
        for (ControlRCPtr ancestor = mParent; ancestor && mHasFocus; ancestor = ancestor->mParent)
            ancestor->OnDescendantFocused(*this);
    return result;
}

LONG LControl::SetChildFocus(LControl* child)
{
    if (mContainsFocus)
    {
        for (ULONG i = mChildren.GetCount(); i-- > 0;)
        {
            const ControlRCPtr other = mChildren.GetAt(i);
            if (other.Get() != child && other->HasOrContainsFocus())
            {
                other->DropFocus();
                return 1;
            }
        }
        return 0;
    }
    mContainsFocus = true;
    if (mHasFocus)
        mHasFocus = false;
    else if (mParent)
        mParent->SetChildFocus(this);
    UpdateConditions();
    return 1;
}

LONG LControl::DropFocus()
{
    if (mHasFocus)
    {
        mHasFocus = false;
        UpdateConditions();
        if (IInputHost* host = GetInputHost())
            host->ClearFocusControl();
        return 1;
    }
    mContainsFocus = false;
    const ControlRCPtr child = GetFocusChild();
    if (child)
        child->DropFocus();
    UpdateConditions();
    return child ? 1 : 0;
}

ControlRCPtr LControl::GetAdjacentChild(LControl* child, bool backward)
{
    if (child == nullptr || child->mParent.Get() != this)
        return nullptr;
    const LONG count = static_cast<LONG>(mChildren.GetCount());
    const LONG at = GetChildInOrder(child, TabOrder);
    if (at < 0)
        return nullptr;
    const auto step = [count, backward](LONG position)
    {
        return backward ? (position == 0 ? count - 1 : position - 1)
                        : (position + 1 == count ? 0 : position + 1);
    };
    if (step(at) == at)
        return child->IsAvailable() ? ControlRCPtr(child) : nullptr;
    for (LONG position = step(at); position != at; position = step(position))
    {
        const ControlRCPtr& candidate = mChildren.GetAt(static_cast<ULONG>(position), TabOrder);
        if (candidate->IsAvailable())
            return candidate;
    }
    return nullptr;
}

ControlRCPtr LControl::GetFirstFocusableChild()
{
    const ULONG count = mChildren.GetCount();
    if (count == 0)
        return nullptr;
    const bool backward = false;
    const ControlRCPtr first = mChildren.GetAt(0, TabOrder);
    if (first->CanTakeFocus() || first->CanFocus())
        return first;
    // An unavailable first child is never met again on the way round, so the walk is bounded by
    // the number of children.
    ControlRCPtr current = first;
    for (ULONG steps = 0; steps < count; ++steps)
    {
        current = GetAdjacentChild(current.Get(), backward);
        if (!current || current.Get() == first.Get())
            return nullptr;
        if (current->CanTakeFocus() || current->CanFocus())
            return current;
    }
    return nullptr;
}

ControlRCPtr LControl::GetLastFocusableChild()
{
    const ULONG count = mChildren.GetCount();
    if (count == 0)
        return nullptr;
    const bool backward = true;
    const ControlRCPtr last = mChildren.GetAt(count - 1, TabOrder);
    if (last->CanTakeFocus() || last->CanFocus())
        return last;
    ControlRCPtr current = last;
    for (ULONG steps = 0; steps < count; ++steps)
    {
        current = GetAdjacentChild(current.Get(), backward);
        if (!current || current.Get() == last.Get())
            return nullptr;
        if (current->CanTakeFocus() || current->CanFocus())
            return current;
    }
    return nullptr;
}

void LControl::SetNotFocusable(bool notFocusable)
{
    const bool tabStopAgrees = !mLayout || (mLayout->tabStop < 0) == notFocusable;
    if (mNotFocusable == notFocusable && tabStopAgrees)
        return;
    mNotFocusable = notFocusable;
    if (!tabStopAgrees)
        mLayout->tabStop = mLayout->tabStop == 0 ? -1 : -mLayout->tabStop;
    if (mParent)
        mParent->mChildren.AdvanceOrderStamp();
    const ControlRCPtr hold(this);
    if ((CanTakeFocus() || CanFocus()) && mParent && mParent->mHasFocus)
        SetFocus(true);
    else if (notFocusable && mHasFocus && mParent)
        mParent->SetFocus(true);
}

void LControl::PassTabUp(const RCPtr<LKeyParam>& key)
{
    key->mObjects.Add(RCPtr<LRefCountedObject>(this));
    if (mParent)
        mParent->MoveFocus(key);
    else if (IInputHost* host = GetInputHost())
        host->TabOut(key);
}

LONG LControl::MoveFocus(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return E_INVALIDARG;
    const ControlRCPtr hold(this);
    const bool backward = (key->mKey.code & KeyCode::ShiftBit) != 0;
    if ((key->mKey.code & KeyCode::CtrlBit) != 0)
    {
        // The group of siblings is left: the next group is sought one level up, as a Tab that
        // this control passed on.
        const ULONG tab = backward ? KeyCode::ShiftBit | TabCharacter : TabCharacter;
        PassTabUp(RCPtr<LKeyParam>(new LKeyParam(KeyCode(tab, 0, 0), 0)));
        return S_OK;
    }
    ControlRCPtr from(LastOnPath(*key));
    ControlRCPtr candidate = GetAdjacentChild(from.Get(), backward);
    while (candidate && candidate.Get() != from.Get())
    {
        if (key->mValue == 0)
        {
            const LONG fromAt = GetChildInOrder(from.Get(), TabOrder);
            const LONG candidateAt = GetChildInOrder(candidate.Get(), TabOrder);
            if (backward ? fromAt <= candidateAt : fromAt >= candidateAt)
            {
                PassTabUp(key);
                return S_OK;
            }
        }
        if (candidate->CanTakeFocus() || candidate->CanFocus())
        {
            candidate->SetFocus(!backward);
            return S_OK;
        }
        if (!from->IsAvailable())
            from = candidate;
        candidate = GetAdjacentChild(candidate.Get(), backward);
    }
    if (key->mValue == 0)
        PassTabUp(key);
    return S_OK;
}

HRESULT LControl::Close()
{
    const ControlRCPtr hold(this);
    if (!mParent)
        UnregisterIdleNotification();
    SetShown(false);
    SetClip(true);
    if (mPressed)
        OnCaptureReleased();
    ShowToolTip(false);
    DropGestureReferences();
    CloseQueuedChildren();
    while (mIdleUpdateCount > 0)
        ReleaseIdleUpdate();
    if (mParent)
        return SetParent(nullptr);
    return SetRootWindow(nullptr);
}
} // namespace QV
