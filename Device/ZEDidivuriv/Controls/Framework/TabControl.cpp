/*
 * Switches between pages by the name of the tab button that stands for each: a click, a position
 * or a name ends in SelectTab, which asks listeners, hides the other pages, records the name and
 * shows the one page. Only that name is stored, so the selected index and page are looked up
 * afresh on each request and follow changes among the holders' children. Initialize has to find
 * both holders and make a first selection before clicks are registered.
 */
#include "Device/ZEDidivuriv/Controls/Framework/TabControl.h"

#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

namespace QV
{
namespace
{
const WCHAR* const ButtonHolderPart = u"buttonHolder";
const WCHAR* const PageHolderPart = u"pageHolder";
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LTabControl, LPanel)

LTabControl::LTabControl(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

LTabControl::~LTabControl()
{
    mSelectedName = WideString();
    mButtonHolder = nullptr;
    mPageHolder = nullptr;
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LTabControl::Initialize()
{
    if (LPanel::Initialize() < 0)
        return E_FAIL;
    mButtonHolder = GetChild(ButtonHolderPart);
    mPageHolder = GetChild(PageHolderPart);
    // Success here also means that both holders exist, since SelectTabAt and SelectTab return
    // E_FAIL without them; the loop below can therefore use mButtonHolder unchecked.
    const HRESULT result = SelectTabAt(0);
    if (result < 0)
        return result;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LTabControl>>(new LNotificationHandler<LTabControl>(this));
    ChildControlList& buttons = mButtonHolder->GetChildren();
    const ULONG count = buttons.GetCount();
    for (ULONG i = 0; i < count; ++i)
    {
        const ControlRCPtr& child = buttons.GetAt(i);
        if (dynamic_cast<LButton*>(child.Get()) != nullptr)
            mNotificationHandlerRCPtr->RegisterForNotification(&LTabControl::OnTabButtonClick,
                                                               NotificationDistributorRCPtr(child.Get()),
                                                               NID_LEFT_CLICK, 0);
    }
    return result;
}

ULONG LTabControl::GetTabCount()
{
    return mButtonHolder ? mButtonHolder->GetChildren().GetCount() : 0;
}

LONG LTabControl::GetTabIndex(const WideString& name)
{
    if (!mButtonHolder)
        return -1;
    ChildControlList& buttons = mButtonHolder->GetChildren();
    // Counting down makes the last of several equal names win: for a, b, a the name a gives 2. The
    // test reads the count before the decrement, so an empty holder never enters the loop.
    for (ULONG i = buttons.GetCount(); i-- > 0;)
        if (buttons.GetAt(i)->GetName() == name)
            return static_cast<LONG>(i);
    return -1;
}

WideString LTabControl::GetTabName(ULONG index)
{
    if (!mButtonHolder)
        return WideString();
    return mButtonHolder->GetChildren().GetAt(index)->GetName();
}

LONG LTabControl::GetSelectedIndex()
{
    return GetTabIndex(mSelectedName);
}

ControlRCPtr LTabControl::GetSelectedPage()
{
    const LONG index = GetSelectedIndex();
    // There may be more tabs than pages: index 2 with two pages gives null here.
    if (index < 0 || !mPageHolder || static_cast<ULONG>(index) >= mPageHolder->GetChildren().GetCount())
        return nullptr;
    return mPageHolder->GetChildren().GetAt(static_cast<ULONG>(index));
}

WideString LTabControl::GetSelectedTabName()
{
    return mSelectedName;
}

ControlRCPtr LTabControl::GetPage(const WideString& name)
{
    if (GetTabIndex(name) < 0 || !mPageHolder)
        return nullptr;
    return mPageHolder->GetOrCreateChild(name);
}

ControlRCPtr LTabControl::GetPageAt(ULONG index)
{
    return GetPage(GetTabName(index));
}

ControlRCPtr LTabControl::GetButton(const WideString& name)
{
    const LONG index = GetTabIndex(name);
    return index < 0 ? nullptr : GetButtonAt(static_cast<ULONG>(index));
}

ControlRCPtr LTabControl::GetButtonAt(ULONG index)
{
    // The count is 0 without a button holder, so this test also covers a null holder.
    if (index >= GetTabCount())
        return nullptr;
    return mButtonHolder->GetChildren().GetAt(index);
}

HRESULT LTabControl::SelectTabAt(ULONG index)
{
    if (!mButtonHolder || index >= mButtonHolder->GetChildren().GetCount())
        return E_FAIL;
    // Only this lookup uses tab order; from here on the name carries the choice. With tab stops 3,
    // 2, 1 on a, b, c, index 0 gives c, whose stored index is 2.
    const ControlRCPtr button = mButtonHolder->GetChildren().GetAt(index, TabOrder);
    if (dynamic_cast<LButton*>(button.Get()) == nullptr)
        return E_FAIL;
    return SelectTab(button->GetName());
}

HRESULT LTabControl::SelectTab(const WideString& name)
{
    if (!mButtonHolder || !mPageHolder)
        return E_FAIL;
    // Listeners run inside this call and may drop the last outside reference, so the control holds
    // itself until the end.
    const ControlRCPtr hold(this);
    const LONG current = GetSelectedIndex();
    const LONG next = GetTabIndex(name);
    // No question is put when nothing is selected yet or the same tab is selected again, but the
    // pages are still set and the selection is still announced.
    if (!mAsking && current >= 0 && current != next)
    {
        FlagScope asking(mAsking);
        const RCPtr<LTabBecomingUnselectedParams> change(new LTabBecomingUnselectedParams(current, next));
        Distribute(LNotification::Create(NID_TAB_BECOMING_UNSELECTED, RCPtr<LRefCountedObject>(change.Get())));
        // Returning from inside the scope keeps mAsking set during the nested SelectTab. For a
        // change from 0 to 2, a listener that writes back 0 leads here, and tab 0 is selected
        // again.
        if (change->mNewIndex != next)
            return SelectRedirected(change->mNewIndex);
    }
    // A tab that went while the pages were being hidden is skipped.
    for (ULONG i = GetTabCount(); i-- > 0;)
        if (static_cast<LONG>(i) != next && i < GetTabCount())
            if (const ControlRCPtr page = GetPageAt(i))
                page->SetShown(false);
    // Stored before the hook and the notification, so both already find the new tab through
    // GetSelectedIndex.
    mSelectedName = name;
    OnTabSelected(next);
    // A name no tab bears leaves every page hidden.
    if (next >= 0 && static_cast<ULONG>(next) < GetTabCount())
        if (const ControlRCPtr page = GetPageAt(static_cast<ULONG>(next)))
            page->SetShown(true);
    Distribute(LNotification::Create(NID_TAB_SELECTED, RCPtr<LRefCountedObject>(GetSelectedPage().Get())));
    return S_OK;
}

HRESULT LTabControl::SelectRedirected(LONG index)
{
    // Positions in stored order, as the listener was told them; the current one keeps the tab.
    if (index < 0 || static_cast<ULONG>(index) >= GetTabCount())
        return E_FAIL;
    return SelectTab(GetTabName(static_cast<ULONG>(index)));
}

NHRESULT LTabControl::OnTabButtonClick(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr&)
{
    const ControlRCPtr button(dynamic_cast<LControl*>(distributor.Get()));
    if (!button)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    const WideString name = button->GetName();
    const LONG clicked = GetTabIndex(name);
    if (clicked >= 0)
        Distribute(LNotification::Create(NID_TAB_BUTTON_CLICKED, RCPtr<LRefCountedObject>(button.Get())));
    SelectTab(name);
    // SelectTab may have ended on another tab than the one clicked, so the steps below work from
    // the selection it left.
    const LONG selected = GetSelectedIndex();
    if (selected < 0)
        return NH_HANDLED;
    // A refused or redirected change: the selected tab's radio button is checked again.
    if (selected != clicked)
        if (const ControlRCPtr kept = GetButtonAt(static_cast<ULONG>(selected)))
            kept->OnValueChange(1.0);
    if (const ControlRCPtr page = GetPageAt(static_cast<ULONG>(selected)))
        page->SetFocus(true);
    return NH_HANDLED;
}

void LTabControl::OnConditionsChanged(const LConditionsParam& conditions)
{
    // Bits that are on now and were off before, so the page takes the focus on becoming shown and
    // not on each later change of conditions.
    const ULONG set = conditions.mFlags & ~conditions.mPreviousFlags;
    if ((set & ConditionBit::Shown) != 0 && GetRootWindowRef())
        if (const ControlRCPtr page = GetPage(mSelectedName))
            page->SetFocus(true);
    LPanel::OnConditionsChanged(conditions);
}

HRESULT LTabControl::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    const HRESULT result = LPanel::ApplyDescriptor(descriptor);
    // Before Initialize the holders have not been looked up. Selecting the same name asks no
    // listener but announces the selection again; its result does not replace the one from the
    // panel.
    if (IsInitialized())
        SelectTab(mSelectedName);
    return result;
}
} // namespace QV
