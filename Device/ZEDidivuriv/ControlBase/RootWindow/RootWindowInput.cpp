/*
 * Turns the input an OS window reports into calls on the controls of one tree. Pointer input goes
 * to the capture control when there is one, otherwise to the control a hit test finds, and that
 * same hit test keeps the hover control and the tooltip owner current. Keys go to the focus
 * control. Buttons, moves and the wheel are dropped while the window is inactive. A control's
 * handler may change the focus, the capture or the tree, so methods here hold the window and copy
 * a member control before calling it.
 */
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"

namespace QV
{
namespace
{
// Left 1, middle 2, right 4: the buttons that reach controls, and their double-click bits.
struct ButtonEntry
{
    LONG button;
    ULONG doubleClickBit;
};
constexpr ButtonEntry Buttons[] = {{MouseButton::Left, 0x1}, {MouseButton::Middle, 0x2}, {MouseButton::Right, 0x4}};

// Null for a button that is not in the table. OnMouseButton then delivers nothing, though the
// hover control and the tooltip have been updated by that time.
const ButtonEntry* FindButton(LONG button)
{
    for (const ButtonEntry& entry : Buttons)
        if (entry.button == button)
            return &entry;
    return nullptr;
}

struct ModifierKey
{
    ULONG virtualKey;
    ULONG mask;
};
// The masks are or-ed together: Control with Shift gives 0x9.
constexpr ModifierKey ModifierKeys[] = {{VirtualKeyControl, 0x1}, {VirtualKeyShift, 0x8}, {VirtualKeyMenu, 0x40}};
} // namespace

// The result is in client coordinates on both paths. An inactive window converts the application's
// screen position instead, and without a shell it converts screen point 0,0.
PointL LRootWindow::GetCursorPos()
{
    if (mServices == nullptr)
        return PointL{};
    if (mServices->IsActive())
        return mServices->GetCursorPos();
    LONG x = 0;
    LONG y = 0;
    if (const IApplicationShell* shell = GetApplicationShell())
        shell->GetCursorPosition(x, y);
    return mServices->ScreenToClient(PointL{x, y});
}

ULONG LRootWindow::GetMouseButtons()
{
    if (mServices == nullptr)
        return 0;
    if (mServices->IsActive())
        return mServices->GetMouseButtons();
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetMouseButtons() : 0;
}

ULONG LRootWindow::GetKeyModifiers() const
{
    const IApplicationShell* shell = GetApplicationShell();
    if (shell == nullptr)
        return 0;
    ULONG modifiers = 0;
    for (const ModifierKey& key : ModifierKeys)
    {
        bool down = false;
        bool toggled = false;
        // The toggled state is a required output but plays no part; only keys held down count.
        shell->GetKeyState(key.virtualKey, down, toggled);
        if (down)
            modifiers |= key.mask;
    }
    return modifiers;
}

ControlRCPtr LRootWindow::ControlAtPoint(const PointL& point, PointL& localPoint, bool updateHover)
{
    localPoint = PointL{};
    if (!mTopControl)
        return nullptr;
    // The hit test wants a point relative to the top control: with that control at 10,20 the
    // window point 15,50 becomes 5,30.
    const PointL origin = PointD(mTopControl->GetRect().x, mTopControl->GetRect().y).ToPoint();
    LONG level = LControl::ClippedLevel;
    const ControlRCPtr hit =
        mTopControl->HitTest(PointL{point.x - origin.x, point.y - origin.y}, true, level, localPoint);
    if (updateHover)
        SetHoverControl(hit);
    return hit;
}

HRESULT LRootWindow::SetHoverControl(const ControlRCPtr& control)
{
    // The tooltip, leave and enter calls below run control code that may release the window; this
    // reference keeps it alive to the end.
    const RCPtr<LRootWindow> hold(this);
    ControlRCPtr next = control;
    // While a control holds the capture, no other is under the pointer.
    if (mCaptureControl && next.Get() != mCaptureControl.Get())
        next = nullptr;
    if (next.Get() == mHoverControl.Get())
        return S_OK;

    ControlRCPtr owner;
    // A control that holds the capture gets no tooltip, so the owner stays null and a tip that was
    // showing is hidden.
    if (next && next.Get() != mCaptureControl.Get())
    {
        owner = next->FindToolTipOwner();
        if (owner && owner->GetToolTipText().IsEmpty())
            owner = nullptr;
    }
    // The owner is compared, not the hover control: moving between two controls that share an
    // owner neither hides nor shows the tip again.
    if (owner.Get() != mToolTipOwner.Get())
    {
        const ControlRCPtr old = mToolTipOwner;
        mToolTipOwner = owner;
        if (old)
            old->ShowToolTip(false);
        if (owner)
            owner->ShowToolTip(true);
    }

    const ControlRCPtr old = mHoverControl;
    // The new control is recorded before either one is told, so a handler that asks for the hover
    // control already sees it.
    mHoverControl = next;
    const PointL pointer = GetCursorPos();
    const ULONG modifiers = GetKeyModifiers();
    // A control taken out of every tree hears nothing more.
    if (old && (old->GetParent() || old->GetRootWindowRef()))
        old->OnMouseLeave(*LPointWithModifiersParam::Create(pointer.x, pointer.y, modifiers, 0));
    if (next)
        next->OnMouseEnter(*LPointWithModifiersParam::Create(pointer.x, pointer.y, modifiers, 0));
    return S_OK;
}

void LRootWindow::HideToolTip()
{
    if (mToolTipOwner)
        mToolTipOwner->ShowToolTip(false);
}

// Needs a capture control; callers check for one first. With an offset of 40,30 the point 50,35
// becomes 10,5, and a pointer left of or above the control gives negative values.
PointL LRootWindow::CaptureLocal(const PointL& point) const
{
    const PointL offset = mCaptureControl->GetScreenOffset().ToPoint();
    return PointL{point.x - offset.x, point.y - offset.y};
}

void LRootWindow::OnMouseButton(LONG action, LONG button, ULONG modifiers, const PointL& point, LONG pointerIndex)
{
    if (mServices == nullptr || !mServices->IsActive())
        return;
    const RCPtr<LRootWindow> hold(this);
    const PointL cursor = GetCursorPos();
    // The pointer may have moved on since the event. A move to the event's own point comes first,
    // so hover is right for it, and the capture is read only afterwards because that move may
    // change it.
    if (cursor.x != point.x || cursor.y != point.y)
        OnMouseMove(point, modifiers, pointerIndex);
    HideToolTip();

    const ButtonEntry* entry = FindButton(button);
    if (action == MouseActionDown || action == MouseActionDoubleClick)
    {
        ControlRCPtr target = mCaptureControl;
        PointL local;
        if (target)
            local = CaptureLocal(point);
        else
            target = ControlAtPoint(point, local, true);
        if (!target)
            return;
        const bool doubleClick = action == MouseActionDoubleClick;
        const RCPtr<LMouseButtonParam> event = LMouseButtonParam::Create(
            button, local.x, local.y, modifiers, doubleClick, GetMouseButtons(), pointerIndex);
        if (entry == nullptr)
            return;
        // The up event does not say whether it ends a double click, so the press leaves a bit per
        // button. A right double click sets 0x4, its release reports a double click and clears it;
        // a single press clears it too.
        if (doubleClick)
            mDoubleClickFlags |= entry->doubleClickBit;
        else
            mDoubleClickFlags &= ~entry->doubleClickBit;
        target->OnMouseDown(*event);
        return;
    }
    // A release is delivered only to a capture control; without one it is dropped.
    if (action != MouseActionUp || !mCaptureControl)
        return;
    const ControlRCPtr target = mCaptureControl;
    const PointL local = CaptureLocal(point);
    const bool doubleClick = entry != nullptr && (mDoubleClickFlags & entry->doubleClickBit) != 0;
    const RCPtr<LMouseButtonParam> event = LMouseButtonParam::Create(
        button, local.x, local.y, modifiers, doubleClick, GetMouseButtons(), pointerIndex);
    if (entry == nullptr)
        return;
    mDoubleClickFlags &= ~entry->doubleClickBit;
    target->OnMouseUp(*event);
}

void LRootWindow::OnMouseMove(const PointL& point, ULONG modifiers, LONG pointerIndex)
{
    if (mServices == nullptr || !mServices->IsActive())
        return;
    const RCPtr<LRootWindow> hold(this);
    PointL local;
    // Hover is updated even during a capture. SetHoverControl then turns a hit on another control
    // into null, so the capture control sees the pointer leave and enter while it still gets the
    // moves.
    const ControlRCPtr hit = ControlAtPoint(point, local, true);
    ControlRCPtr target = hit;
    if (mCaptureControl)
    {
        target = mCaptureControl;
        local = CaptureLocal(point);
    }
    if (target)
        target->OnMouseMove(*LPointWithModifiersParam::Create(local.x, local.y, modifiers, pointerIndex));
}

void LRootWindow::RouteWheel(const ControlRCPtr& target, const LMouseWheelParam& event, bool vertical)
{
    const LONG result = vertical ? target->HandleVerticalWheel(event) : target->HandleHorizontalWheel(event);
    // A result of 1 passes the event on to the focus control, whose own answer is ignored.
    if (result != 1 || !mFocusControl)
        return;
    const ControlRCPtr focus = mFocusControl;
    if (vertical)
        focus->HandleVerticalWheel(event);
    else
        focus->HandleHorizontalWheel(event);
}

void LRootWindow::OnMouseWheel(const PointL& point, ULONG modifiers, LONG direction)
{
    if (mServices == nullptr || !mServices->IsActive())
        return;
    const RCPtr<LRootWindow> hold(this);
    HideToolTip();
    ControlRCPtr target = mCaptureControl;
    if (!target)
    {
        PointL local;
        target = ControlAtPoint(point, local, true);
    }
    if (!target)
        return;
    // Unlike button and move events, this one carries the window's point, not one local to the
    // target.
    const RCPtr<LMouseWheelParam> event = LMouseWheelParam::Create(point.x, point.y, modifiers, direction);
    RouteWheel(target, *event, direction == 0 || direction == 1);
}

void LRootWindow::DeliverKey(const RCPtr<LKeyParam>& key)
{
    const RCPtr<LRootWindow> hold(this);
    HideToolTip();
    // Without a focus control the key is dropped.
    if (const ControlRCPtr focus = mFocusControl)
        focus->OnKey(key);
}

void LRootWindow::OnFocusGained()
{
    const RCPtr<LRootWindow> hold(this);
    // The remembered control is used only if it still belongs to this window; it may have been
    // removed or moved to another since. Otherwise the focus goes to the top control.
    if (!mFocusControl && mLastFocusControl && mLastFocusControl->GetRootWindowRef().Get() == this)
    {
        const ControlRCPtr last = mLastFocusControl;
        last->SetFocus(true);
        return;
    }
    if (const ControlRCPtr top = mTopControl)
        top->SetFocus(true);
}

void LRootWindow::OnFocusLost()
{
    const RCPtr<LRootWindow> hold(this);
    SetHoverControl(nullptr);
    const ControlRCPtr top = mTopControl;
    // A tree that does not have the focus is left alone.
    if (top && top->HasOrContainsFocus())
    {
        top->SetFocus(true);
        top->DropFocus();
    }
}

void LRootWindow::TabOut(const RCPtr<LKeyParam>& key)
{
    if (mServices == nullptr || !mServices->IsActive() || mServices->IsModal())
        return;
    const RCPtr<LRootWindow> hold(this);
    // A missing key counts as forward.
    const bool backward = key && (key->mKey.code & KeyCode::ShiftBit) != 0;
    IApplicationShell* shell = GetApplicationShell();
    const LONG count = shell != nullptr ? static_cast<LONG>(shell->GetRootWindowCount()) : 0;
    // With no other window to go to, tabbing wraps within this tree; the flag tells the top
    // control the direction, true for forward.
    if (count <= 1)
    {
        if (const ControlRCPtr top = mTopControl)
        {
            top->DropFocus();
            top->SetFocus(!backward);
        }
        return;
    }
    LONG index = -1;
    for (LONG i = count; i-- > 0;)
        if (shell->GetRootWindow(static_cast<ULONG>(i)).Get() == this)
        {
            index = i;
            break;
        }
    // Wraps at both ends: with three windows, forward from 2 gives 3 and so 0, backward from 0
    // gives -1 and so 2. A window not in the list has index -1 and goes to the first or the last.
    LONG next = backward ? index - 1 : index + 1;
    if (next < 0)
        next = count - 1;
    else if (next >= count)
        next = 0;
    const RCPtr<IRootWindow> window = shell->GetRootWindow(static_cast<ULONG>(next));
    auto* other = dynamic_cast<LRootWindow*>(window.Get());
    if (other != nullptr && other->mServices != nullptr && !other->mServices->IsActive())
        other->mServices->SetFocus();
}

HRESULT LRootWindow::SetMouseCapture(LControl* control)
{
    if (control == nullptr)
        return E_INVALIDARG;
    const RCPtr<LRootWindow> hold(this);
    // The old holder is told before the new one is recorded. If it answers by releasing the
    // capture, that clears only its own entry and not the new one.
    if (const ControlRCPtr previous = mCaptureControl)
        previous->OnCaptureReleased();
    mCaptureControl = ControlRCPtr(control);
    return S_OK;
}

// Ends the capture whichever control asks, and unlike SetMouseCapture does not call
// OnCaptureReleased.
HRESULT LRootWindow::ReleaseMouseCapture(LControl*)
{
    mCaptureControl = nullptr;
    return S_OK;
}

void LRootWindow::NotifyCaptureLost()
{
    if (const ControlRCPtr capture = mCaptureControl)
        capture->OnCaptureReleased();
}

void LRootWindow::SetFocusControl(LControl* control)
{
    mFocusControl = ControlRCPtr(control);
}

void LRootWindow::ClearFocusControl()
{
    // Clearing twice keeps the remembered control, which OnFocusGained needs to restore the focus.
    if (mFocusControl)
        mLastFocusControl = mFocusControl;
    mFocusControl = nullptr;
}

void LRootWindow::SetDragFiles(const std::vector<WideString>& files)
{
    // A new drag asks every target afresh; what the last one answered says nothing about these.
    EndDrag();
    mDragFiles = files;
}

bool LRootWindow::DragOver(const PointL& point)
{
    const RCPtr<LRootWindow> hold(this);
    PointL local;
    const ControlRCPtr hit = ControlAtPoint(point, local, false);
    // A control is asked once when the pointer reaches it, and its answer holds until the hit
    // changes. Hover is left alone during the drag.
    if (hit.Get() != mDropTargetControl.Get())
    {
        mDropTargetControl = hit;
        mDropAccepted = hit && hit->OnDragFilesOver(mDragFiles, PointD(local.x, local.y));
    }
    // Updated on each call, even when the control was not asked again, so the drop lands at the
    // latest position.
    mDropPoint = local;
    return mDropAccepted;
}

HRESULT LRootWindow::DropFiles()
{
    const RCPtr<LRootWindow> hold(this);
    // EndDrag clears these members, so they are copied first. The drag is already over when the
    // target runs, and a new one begun from its handler is not wiped out afterwards.
    const ControlRCPtr target = mDropTargetControl;
    const std::vector<WideString> files = mDragFiles;
    const bool accepted = mDropAccepted;
    const PointL point = mDropPoint;
    EndDrag();
    // A target that refused the files never takes them.
    if (!target || !accepted)
        return E_FAIL;
    return target->OnDropFiles(files, PointD(point.x, point.y));
}

void LRootWindow::EndDrag()
{
    mDragFiles.clear();
    mDropTargetControl = nullptr;
    mDropAccepted = false;
    mDropPoint = PointL{};
}
} // namespace QV
