/*
 * Opens and closes a control's part in answer to presses, keys and focus changes, and chooses the
 * side it opens on. A press passes through three steps whose order matters: SetFocus closes an
 * open part and notes it, OnOwnMouseDown turns that note into a skip for a left press, and
 * OnConditionsChanged uses up the skip instead of opening again. Showing and hiding go through the
 * derived class's ShowDropDown. Placement starts from the skin's layout each time, so that one
 * opening does not influence the next.
 */
#include "Device/ZEDidivuriv/Controls/Framework/DropDownControl.h"

#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <vector>

namespace QV
{
namespace
{
// The skin's vertical anchors of a part: its top or its bottom is the point it is placed by.
constexpr float TopAnchor = 0;
constexpr float BottomAnchor = 1;

constexpr ULONG DropDownEnterKey = 0x0D;
constexpr ULONG DropDownEscapeKey = 0x1B;
constexpr ULONG DropDownArrowDownKey = 0x28;
constexpr ULONG DropDownModifierBits =
    KeyCode::CtrlBit | KeyCode::ShiftBit | KeyCode::AltBit | KeyCode::CommandBit;

// A key going down that carries no character; releases and character input do not count. Modifiers
// are not looked at, so a caller that cares about them uses IsPlainPress.
bool IsPress(const KeyCode& key, ULONG virtualKey)
{
    return (key.code & KeyCode::KeyDownBit) != 0 && key.GetCharacter() == 0 &&
           key.GetVirtualKey() == virtualKey;
}

bool IsPlainPress(const KeyCode& key, ULONG virtualKey)
{
    return IsPress(key, virtualKey) && (key.code & DropDownModifierBits) == 0;
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LDropDownControl, LControl)

LDropDownControl::LDropDownControl(const ControlRCPtr& parent, const WideString& name)
    : LControl(parent, name)
{
}

LDropDownControl::~LDropDownControl()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LDropDownControl::Initialize()
{
    // A failure of the base is passed on before any handler exists. Every success becomes S_OK.
    const HRESULT result = LControl::Initialize();
    if (result < 0)
        return result;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LDropDownControl>>(new LNotificationHandler<LDropDownControl>(this));
    // The control listens to its own presses, because the skip has to be set before the armed
    // condition arrives.
    mNotificationHandlerRCPtr->RegisterForNotification(&LDropDownControl::OnOwnMouseDown,
                                                       NotificationDistributorRCPtr(this), NID_MOUSE_DOWN);
    return S_OK;
}

// Runs the same way for gaining and losing the focus, and the result is the base's whether or not
// a part was closed.
HRESULT LDropDownControl::SetFocus(bool focus)
{
    const ControlRCPtr hold(this);
    const HRESULT result = LControl::SetFocus(focus);
    // Closing hands the part's focus back here, which runs this again: the flag is written after.
    if (IsDropDownShown())
    {
        // The nested call finds the part closed and writes false; the line after this one then
        // writes true. This relies on IsDropDownShown already being false when the focus comes
        // back, as the nested call would otherwise try to close the part again.
        ShowDropDown(false);
        mWasOpenAtFocus = true;
    }
    else
        mWasOpenAtFocus = false;
    return result;
}

NHRESULT LDropDownControl::OnOwnMouseDown(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr& notification)
{
    // Only a left press opens: any other press that closed the part must not swallow the next
    // left press.
    const auto* press = dynamic_cast<const LMouseButtonParam*>(notification->GetParameter().Get());
    if (mWasOpenAtFocus && press != nullptr && press->mButton == MouseButton::Left)
        mSkipNextOpen = true;
    return NH_FORWARD_TO_BASE;
}

void LDropDownControl::OnConditionsChanged(const LConditionsParam& conditions)
{
    LControl::OnConditionsChanged(conditions);
    // Keeps the bits that have just been raised. A button held while other conditions change has
    // LeftArmed in both sets, gives 0 here and does not open the part a second time.
    const ULONG set = conditions.mFlags & ~conditions.mPreviousFlags;
    if ((set & ConditionBit::LeftArmed) == 0)
        return;
    if (mSkipNextOpen)
    {
        // The skip serves one press only, so the next one opens the part.
        mSkipNextOpen = false;
        return;
    }
    // Opening runs derived code and may release the last outside reference, so the control holds
    // itself until the call returns.
    const ControlRCPtr hold(this);
    ShowDropDown(true);
}

LONG LDropDownControl::DropFocus()
{
    const ControlRCPtr hold(this);
    // Closing hands the focus back to this control, so it has to come before the base drops the
    // focus; the other way round, the control could end up focused again.
    if (IsDropDownShown())
        ShowDropDown(false);
    return LControl::DropFocus();
}

bool LDropDownControl::IsOpenPart(const LControl& control)
{
    // The parent must be a drop-down control, this control must be its part and not another child
    // such as a text box, and the part must be open. A control without a parent fails the cast and
    // gives false.
    auto* owner = dynamic_cast<LDropDownControl*>(control.GetParent().Get());
    return owner != nullptr && owner->GetDropDownControl().Get() == &control && owner->IsDropDownShown();
}

// Gathers the floating parts first and closes them afterwards, so the list holds references while
// ShowDropDown changes the controls. Each part is tested again when its turn comes, which passes
// over one that an earlier close has already shut.
void LDropDownControl::CloseCarriedParts(LControl& container, const RectD* area)
{
    // Open parts float unclipped over the content, which spares a walk of the whole tree.
    std::vector<ControlRCPtr> floating;
    container.CollectUnclipped(floating, true, false);
    const PointD origin = container.GetRootPosition();
    for (const ControlRCPtr& part : floating)
    {
        if (!IsOpenPart(*part))
            continue;
        // The static cast is sound because IsOpenPart has just found this parent to be a drop-down
        // control.
        const DropDownControlRCPtr owner(static_cast<LDropDownControl*>(part->GetParent().Get()));
        if (area != nullptr)
        {
            const PointD at = owner->GetRootPosition();
            const RectD box{at.x - origin.x, at.y - origin.y, owner->GetRect().width,
                            owner->GetRect().height};
            // Touching an edge counts as inside. A box from 150 to 170 stays open in an area
            // ending at 190 and is closed in one ending at 120.
            if (box.x >= area->x && box.y >= area->y && box.x + box.width <= area->x + area->width &&
                box.y + box.height <= area->y + area->height)
                continue;
        }
        owner->ShowDropDown(false);
    }
}

LDropDownControl::Room LDropDownControl::MeasureRoom()
{
    LONG windowX = 0;
    LONG windowY = 0;
    LONG windowWidth = 0;
    LONG windowHeight = 0;
    if (const RCPtr<IRootWindow> window = GetRootWindowRef())
        window->GetClientArea(windowX, windowY, windowWidth, windowHeight);
    const double top = GetRootPosition().y;
    Room room;
    // With a window 200 high and a box from 125 to 145, above is 120 and below is 200 - 145 - 5 =
    // 50. Either can be negative, as for a box that fills its window, and without a window the
    // height counts as 0.
    room.above = top - WindowMargin;
    room.below = static_cast<double>(windowHeight) - (top + GetHeight()) - WindowMargin;
    return room;
}

HRESULT LDropDownControl::PlaceDropDown()
{
    const Room room = MeasureRoom();
    const ControlRCPtr part = GetDropDownControl();
    if (!part)
        return E_FAIL;
    // The derived class is offered the larger side, so a part too tall for both can be cut to fit
    // the better one.
    const double wanted = GetDropDownHeight(std::max(room.above, room.below));
    // The skin's anchor, not the present one, which every opening rewrites.
    const RCPtr<LControlDescriptor>& descriptor = part->GetDescriptor();
    if (!descriptor || !descriptor->GetLayout())
        return S_FALSE;
    const float anchor = descriptor->GetLayout()->yPosition.anchor;
    if (anchor != TopAnchor && anchor != BottomAnchor)
        return S_FALSE;
    const bool prefersBelow = anchor == TopAnchor;
    const bool fitsPreferred = (prefersBelow ? room.below : room.above) >= wanted;
    const bool fitsOther = (prefersBelow ? room.above : room.below) >= wanted;
    // The larger side, or below on a tie, is used only when the height fits neither. For a wanted
    // height of 112 with 120 above and 50 below, a part preferring below goes above because it
    // fits there.
    bool below = room.above <= room.below;
    if (fitsPreferred)
        below = prefersBelow;
    else if (fitsOther)
        below = !prefersBelow;

    AxisPlacement placement;
    // The present values are read first so that the rest of the axis placement is written back
    // unchanged.
    if (const HRESULT read = part->GetLayoutParams(1, placement); read < 0)
        return read;
    // Below, the part's top meets the parent's bottom edge; above, its bottom meets the parent's
    // top edge. Neither leaves a gap.
    placement.position = below ? LayoutReference{TopAnchor, PositionParent, WideString(), 1.0f, 0}
                               : LayoutReference{BottomAnchor, PositionParent, WideString(), 0.0f, 0};
    placement.docked = false;
    return part->SetLayoutParams(1, placement);
}

HRESULT LDropDownControl::FitDropDownAcross(LControl& part, bool correctLeft)
{
    const RCPtr<LControlDescriptor>& descriptor = part.GetDescriptor();
    const ControlRCPtr root = GetRootControl();
    if (!descriptor || !descriptor->GetLayout() || !root)
        return S_FALSE;
    // Starting from the scaled skin offset, not the present position, lets a part that was pushed
    // aside return once there is room.
    double x = descriptor->GetLayout()->xPosition.absOffset * GetScaleFactor();
    const double rootX = root->ConvertPointFrom(*this, PointD(x, 0)).x;
    const double partWidth = part.GetRect().width;
    const double rootWidth = root->GetRect().width;
    // A part 60 wide at 150 in a root 200 wide would end at 210, so its left edge goes to 140. One
    // wider than the root starts at 0 and runs over on the right.
    if (partWidth + rootX > rootWidth)
        x = ConvertPointFrom(*root, PointD(std::max(0.0, rootWidth - partWidth), 0)).x;
    else if (correctLeft && rootX < 0)
        x -= rootX;
    AxisPlacement placement;
    if (const HRESULT read = part.GetLayoutParams(0, placement); read < 0)
        return read;
    if (placement.position.absOffset == x)
        return S_FALSE;
    placement.position.absOffset = x;
    return part.SetLayoutParams(0, placement);
}

LONG LDropDownControl::OnDropDownKey(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    const ControlRCPtr hold(this);
    if (!IsDropDownShown())
    {
        // A closed part reacts only to Down and Enter, an open one only to Escape. Modifiers rule
        // out opening but not closing.
        if (!IsPlainPress(key->mKey, DropDownArrowDownKey) && !IsPlainPress(key->mKey, DropDownEnterKey))
            return 1;
        ShowDropDown(true);
        return 0;
    }
    return CloseOnEscape(key);
}

LONG LDropDownControl::CloseOnEscape(const RCPtr<LKeyParam>& key)
{
    if (!key || !IsPress(key->mKey, DropDownEscapeKey) || !IsDropDownShown())
        return 1;
    const ControlRCPtr hold(this);
    ShowDropDown(false);
    return 0;
}

LONG LDropDownControl::ChooseDropDownLook(bool partShown)
{
    // Disabled wins over everything else. The closed looks add up, so focus with hover gives 0 + 1
    // + 2 = 3, while an open part gives 4, or 5 with the pointer over the control.
    if (!IsEnabled(true))
        return DisabledLook;
    const bool hover = IsHovered();
    if (partShown)
        return hover ? OpenHoverFocusedLook : OpenFocusedLook;
    return ClosedLook + (HasOrContainsFocus() ? FocusedOffset : 0) + (hover ? HoverOffset : 0);
}
} // namespace QV
