/*
 * Keeps a look's non-client list in step with the child controls that show it. SetNonClientList
 * fills the controls with mUpdating set, so that their notifications do not come back as edits,
 * and then loads the selected docked part into the fields. A changed field goes to
 * OnDockingChanged, which interns a new list, shows its name and ends in ApplyListChoice, as a
 * choice in the name box does. That method reads the name box, calls SetNonClientList again and
 * sends the value change. Through all this mCurrent is the list and mShown its docked parts in the
 * box's order.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/NonClientListEditPanel.h"

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LabelFormat.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenamePrompt.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <algorithm>
#include <cstddef>
#include <functional>

namespace QV
{
namespace
{
using EditorFields::Part;
using EditorFields::Show;
using EditorFields::Whole;
// The axis along which the override switch collapses when there is nothing to inherit.
constexpr int NonClientHorizontalAxis = 0;
// Offsets run from minus this to plus this; fixed sizes run from 1 up to it.
constexpr double NonClientOffsetLimit = 9999;
// The rename leaves the menu choice to whoever else listens.
constexpr NHRESULT NonClientNotHandled = 0;

// Compares the object, not the content: only the shared empty list matches, and null does not.
// SetNonClientList therefore also checks for null and for a count of zero.
bool IsEmptyList(const ConstRCPtr<LNonClientList>& list)
{
    return list.Get() == LNonClientList::GetEmpty().Get();
}

// Copies the references into a vector the panel may reorder and edit; the registered list itself
// stays untouched.
std::vector<ConstRCPtr<LDockedPart>> DockedPartsOf(const LNonClientList& list)
{
    const DockedPartList& held = list.GetDockedParts();
    return std::vector<ConstRCPtr<LDockedPart>>(held.GetData(), held.GetData() + held.GetCount());
}

// Whether the list holds these docked parts, each as often, whatever their order.
bool HoldsTheSame(const LNonClientList& list, const std::vector<ConstRCPtr<LDockedPart>>& dockedParts)
{
    // Both sides are reduced to sorted object addresses, so {A, B, A} equals {A, A, B} but not {A,
    // B, B}. Equal values in different objects do not match.
    const auto sorted = [](const std::vector<ConstRCPtr<LDockedPart>>& parts) {
        std::vector<const LDockedPart*> objects;
        for (const ConstRCPtr<LDockedPart>& docked : parts)
            objects.push_back(docked.Get());
        // std::less gives a total order even over pointers to unrelated objects, which the
        // built-in comparison does not promise.
        std::sort(objects.begin(), objects.end(), std::less<const LDockedPart*>());
        return objects;
    };
    return sorted(DockedPartsOf(list)) == sorted(dockedParts);
}

// All names, as a rename must not take one; else those the edited skins may choose.
std::vector<WideString> ListNames(bool includeAnonymous)
{
    // Leaving out the lists of the editor's own skin matches ApplyListChoice, which refuses such a
    // list when its name is typed.
    std::vector<WideString> names;
    GetNonClientListNames(names, includeAnonymous);
    return includeAnonymous ? names : WithoutNamesOf(names, FindEditorOwnSkin().records.nonClientLists);
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LNonClientListEditPanel, LPanel)

LNonClientListEditPanel::LNonClientListEditPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name)
{
}

// The handler was made with this panel as its target, so it is let go here in the body, before the
// panel's own members are destroyed.
LNonClientListEditPanel::~LNonClientListEditPanel()
{
    mNotificationHandlerRCPtr = nullptr;
}

// Looks up every child first and checks them together at the end. A row is handed to Part before
// anyone knows whether it was found, so Part has to accept a null parent. One null member is
// enough for false, and the other members may then still be set.
bool LNonClientListEditPanel::FindChildren()
{
    mHeader = GetPart<LPanel>(u"panelHeader");
    mNameRow = GetPart<LPanel>(u"panelNameCollapseButton");
    mOverride = Part<LButton>(mHeader, u"buttonOverrideNonClientList");
    mName = Part<LComboBox>(mNameRow, u"comboTextBoxName");
    mExpand = Part<LButton>(mNameRow, u"buttonExpandCollapse");
    mDockedPartRow = GetPart<LPanel>(u"panelDockedPartSelection");
    mEditArea = GetPart<LPanel>(u"panelEditNonClientList");
    mAdd = Part<LButton>(mDockedPartRow, u"buttonAddDockedPart");
    mDockedPart = Part<LComboBox>(mDockedPartRow, u"comboBoxShowDockedPart");
    mCount = Part<LLabel>(mDockedPartRow, u"labelNumberDockedParts");
    mRemove = Part<LButton>(mDockedPartRow, u"buttonRemoveDockedPart");
    mDocking = Part<LPanel>(mEditArea, u"panelDocking");
    mPart = Part<LPartEditPanel>(mEditArea, u"panelPart");
    mBottomOn = Part<LButton>(mDocking, u"buttonEnabledBottom");
    mHeightOn = Part<LButton>(mDocking, u"buttonEnabledHeight");
    mLeftOn = Part<LButton>(mDocking, u"buttonEnabledLeft");
    mRightOn = Part<LButton>(mDocking, u"buttonEnabledRight");
    mTopOn = Part<LButton>(mDocking, u"buttonEnabledTop");
    mWidthOn = Part<LButton>(mDocking, u"buttonEnabledWidth");
    mBottom = Part<LNumericUpDown>(mDocking, u"numericUpDownDockingBottom");
    mHeight = Part<LNumericUpDown>(mDocking, u"numericUpDownDockingHeight");
    mLeft = Part<LNumericUpDown>(mDocking, u"numericUpDownDockingLeft");
    mRight = Part<LNumericUpDown>(mDocking, u"numericUpDownDockingRight");
    mTop = Part<LNumericUpDown>(mDocking, u"numericUpDownDockingTop");
    mWidth = Part<LNumericUpDown>(mDocking, u"numericUpDownDockingWidth");
    return mHeader && mNameRow && mOverride && mName && mExpand && mDockedPartRow && mEditArea && mAdd &&
           mDockedPart && mCount && mRemove && mDocking && mPart && mBottomOn && mHeightOn && mLeftOn &&
           mRightOn && mTopOn && mWidthOn && mBottom && mHeight && mLeft && mRight && mTop && mWidth;
}

// The order matters: the handler must exist before anything registers with it, and the children
// must be found before they are set up. mUpdating starts out true and is cleared last, so a
// notification sent during the set-up is not taken for an edit. After a failure mReady stays
// false, and the public operations test it before they touch a child.
HRESULT LNonClientListEditPanel::Initialize()
{
    const HRESULT base = LPanel::Initialize();
    if (FAILED(base))
        return base;
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LNonClientListEditPanel>>(
        new LNotificationHandler<LNonClientListEditPanel>(this));
    mReady = FindChildren();
    if (!mReady)
        return E_FAIL;
    mExpand->SetAutoValueSet(true);
    for (LNumericUpDown* offset : {mTop.Get(), mLeft.Get(), mBottom.Get(), mRight.Get()})
        offset->SetValueRange(-NonClientOffsetLimit, NonClientOffsetLimit, 0);
    // A fixed size starts at 1, unlike the offsets, which may be negative.
    for (LNumericUpDown* size : {mWidth.Get(), mHeight.Get()})
        size->SetValueRange(1, NonClientOffsetLimit, 0);
    auto& handler = *mNotificationHandlerRCPtr;
    const auto listen = [&handler](LControl* child, const WCHAR* id, auto member)
    { handler.RegisterForNotification(member, NotificationDistributorRCPtr(child), id); };
    listen(mOverride.Get(), NID_VALUE_CHANGE, &LNonClientListEditPanel::UpdateSections);
    listen(mExpand.Get(), NID_VALUE_CHANGE, &LNonClientListEditPanel::UpdateSections);
    listen(mName.Get(), NID_SELECTION_CHANGE, &LNonClientListEditPanel::ApplyListChoice);
    listen(mDockedPart.Get(), NID_SELECTION_CHANGE, &LNonClientListEditPanel::ShowSelectedDockedPart);
    // All of these share one handler, which reads every field afresh and so need not know which
    // one changed. The casts give the differing classes the one type that the braced list needs.
    for (LControl* docking : {static_cast<LControl*>(mBottomOn.Get()),
                              static_cast<LControl*>(mHeightOn.Get()), static_cast<LControl*>(mLeftOn.Get()),
                              static_cast<LControl*>(mRightOn.Get()), static_cast<LControl*>(mTopOn.Get()),
                              static_cast<LControl*>(mWidthOn.Get()), static_cast<LControl*>(mBottom.Get()),
                              static_cast<LControl*>(mHeight.Get()), static_cast<LControl*>(mLeft.Get()),
                              static_cast<LControl*>(mRight.Get()), static_cast<LControl*>(mTop.Get()),
                              static_cast<LControl*>(mWidth.Get()), static_cast<LControl*>(mPart.Get())})
        listen(docking, NID_VALUE_CHANGE, &LNonClientListEditPanel::OnDockingChanged);
    listen(mAdd.Get(), NID_LEFT_CLICK, &LNonClientListEditPanel::OnAddRemoveClick);
    listen(mRemove.Get(), NID_LEFT_CLICK, &LNonClientListEditPanel::OnAddRemoveClick);
    LinkRenameMenu(*this, *mName, u"Rename NonClientList...");
    mMenuLinked = true;
    // Registered without a distributor, so this is not tied to one child as the registrations
    // above are.
    handler.RegisterForNotification(&LNonClientListEditPanel::OnRenameComponent, NID_RENAME_COMPONENT);
    mUpdating = false;
    return S_OK;
}

HRESULT LNonClientListEditPanel::ReleaseInternalReferences()
{
    // mMenuLinked is set only once the menu has been linked, so a panel whose Initialize failed
    // has nothing to unlink, and a second call does not unlink twice.
    if (mMenuLinked && mName)
        UnlinkRenameMenu(*this, *mName);
    mMenuLinked = false;
    return LPanel::ReleaseInternalReferences();
}

// Dereferences the switch without a check, so callers must have tested mReady.
bool LNonClientListEditPanel::IsOverrideOn() const
{
    return EditorFields::IsOn(*mOverride);
}

// The entry for no list goes in front, which makes index 0 mean "no list" wherever the name box's
// selection is tested.
void LNonClientListEditPanel::FillNames()
{
    std::vector<WideString> names = ListNames(false);
    names.insert(names.begin(), WideString(NoListText));
    mName->SetItemsFromCollection(names);
}

// A name starting with '*' belongs to an unnamed list and is not among the items, so it is shown
// as plain text with selection -1. As -1 is not 0, ApplyListChoice still takes it for a list and
// looks it up by that text.
void LNonClientListEditPanel::ShowName(const WideString& name)
{
    const ListBoxRCPtr& list = mName->GetListBox();
    const LONG index = list && !name.IsEmpty() && name.GetBuffer()[0] != u'*'
                           ? list->FindNextItemByText(name, -1, true)
                           : -1;
    if (index < 0)
        mName->SetSelectedIndex(-1);
    mName->SetText(name);
    if (index >= 0)
        mName->SetSelectedIndex(index);
}

HRESULT LNonClientListEditPanel::SetNonClientList(const ConstRCPtr<LNonClientList>& list, bool canOverride,
                                                  bool overrideOn)
{
    if (!mReady)
        return E_FAIL;
    // Keeps the panel alive until the call ends, even if code run by a notification lets go of it.
    const ControlRCPtr hold(this);
    {
        const FlagScope updating(mUpdating);
        mCanOverride = canOverride;
        if (!canOverride)
        {
            // Nothing to inherit: the look always has a list of its own.
            mOverride->SetChecked(true);
            mOverride->StartCollapse(NonClientHorizontalAxis);
        }
        else
            mOverride->SetChecked(false);
        // The names are filled in before one is chosen, since ShowName searches the items for it.
        FillNames();
        // A list that is null, the shared empty one or without docked parts has nothing to edit
        // and takes the other branch.
        const bool hasParts = list && !IsEmptyList(list) && list->GetDockedParts().GetCount() > 0;
        if (hasParts)
        {
            // overrideOn counts only here. With something to inherit, a null list leaves the
            // switch off and an empty one turns it on below, whatever the caller passed.
            if (canOverride)
                mOverride->SetChecked(overrideOn);
            mExpand->SetShown(true);
            // The list sorts its docked parts anew after each edit; while it holds what the box
            // shows, the box keeps its own order, so that no number moves to another part.
            if (!HoldsTheSame(*list, mShown))
                mShown = DockedPartsOf(*list);
            mCurrent = list;
            ShowName(list->GetName());
            const ULONG count = list->GetDockedParts().GetCount();
            WideString format;
            const RCPtr<LStringTable> table = mCount->GetStringTable();
            if (table && table->Lookup(u"LABEL", format))
                mCount->SetText(FormatLabel(format, {count}));
            mDockedPart->SetItemCount(count);
            for (ULONG i = 0; i < count; ++i)
                mDockedPart->SetItemText(static_cast<LONG>(i),
                                         WideString::Format(u"Docked Part %d", static_cast<int>(i + 1)));
            // The last docked part cannot be removed; RemoveDockedPart refuses it as well.
            mRemove->SetEnabled(count > 1);
            // Only a missing selection is replaced, so showing the list again after an edit stays
            // on the docked part being edited.
            if (mDockedPart->GetSelectedIndex() < 0)
                mDockedPart->SetSelectedIndex(0);
        }
        else
        {
            mName->SetSelectedIndex(0);
            mDockedPart->SetSelectedIndex(-1);
            // Closing the editors here means that the next list with docked parts starts closed.
            mExpand->SetChecked(false);
            mExpand->SetShown(false);
            mCurrent = nullptr;
            mShown.clear();
            // A look that overrides with no docked parts gets the shared empty list, which
            // GetNonClientList can tell from null, the answer for inheriting. Without anything to
            // inherit, mCurrent stays null.
            if (canOverride && list)
            {
                mCurrent = LNonClientList::GetEmpty();
                mOverride->SetChecked(true);
            }
        }
        // Without a distributor this only shows or hides the sections and cannot count as a turn
        // of the switch.
        UpdateSections(nullptr, nullptr);
    }
    // Runs after the flag's scope has ended, because ShowSelectedDockedPart does nothing while
    // mUpdating is set.
    if (mCurrent)
        ShowSelectedDockedPart(nullptr, nullptr);
    return S_OK;
}

HRESULT LNonClientListEditPanel::GetNonClientList(ConstRCPtr<LNonClientList>& list) const
{
    if (!mReady)
        return E_FAIL;
    // While the switch is off the answer is null, but mCurrent and the name box keep the list, so
    // turning the switch on again brings it back. On failure the caller's pointer is left as it
    // was.
    list = mCanOverride && !IsOverrideOn() ? nullptr : mCurrent;
    return S_OK;
}

NHRESULT LNonClientListEditPanel::ShowSelectedDockedPart(const NotificationDistributorRCPtr& distributor,
                                                         const ConstNotificationRCPtr& notification)
{
    if (!mReady || !mCurrent || mUpdating)
        return NH_HANDLED;
    LONG index = mDockedPart->GetSelectedIndex();
    // A selection past the end falls back to the last docked part: index 2 with two parts becomes
    // 1. With no parts the limit is -1, so the next test returns.
    index = std::min(index, static_cast<LONG>(mShown.size()) - 1);
    if (index < 0)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    const FlagScope updating(mUpdating);
    const ConstRCPtr<LDockedPart> docked = mShown[static_cast<std::size_t>(index)];
    // An unchanged part is not loaded again, so its editors stay as the user opened them.
    ConstRCPtr<LVisualPartDescriptor> shown;
    // mPartLoaded tells an editor that was never loaded from one that holds a null part; by the
    // pointers alone, a first docked part with a null part would look already loaded.
    if (mPartLoaded)
        mPart->GetPartDescriptor(shown);
    if (!mPartLoaded || shown.Get() != docked->GetPart().Get())
    {
        mPart->SetPartDescriptor(docked->GetPart());
        mPartLoaded = true;
    }
    UpdateSections(distributor, notification);
    const DockedPartPlacement& placement = docked->GetPlacement();
    // One row per switch. The field, and for the edges its label too, is visible only while the
    // switch is on.
    const struct
    {
        LButton& on;
        LNumericUpDown& field;
        bool set;
        const WCHAR* label;
    } edges[] = {
        {*mTopOn, *mTop, (placement.edgeFlags & DockedPartPlacement::EdgeTop) != 0, u"labelTopOffset"},
        {*mLeftOn, *mLeft, (placement.edgeFlags & DockedPartPlacement::EdgeLeft) != 0, u"labelLeftOffset"},
        {*mBottomOn, *mBottom, (placement.edgeFlags & DockedPartPlacement::EdgeBottom) != 0,
         u"labelBottomOffset"},
        {*mRightOn, *mRight, (placement.edgeFlags & DockedPartPlacement::EdgeRight) != 0,
         u"labelRightOffset"},
        {*mWidthOn, *mWidth, placement.hasWidth, nullptr},
        {*mHeightOn, *mHeight, placement.hasHeight, nullptr}};
    for (const auto& edge : edges)
    {
        edge.on.SetChecked(edge.set);
        edge.field.SetShown(edge.set);
        if (edge.label != nullptr)
            if (const ControlRCPtr label = mDocking->GetChild(edge.label))
                label->SetShown(edge.set);
        for (const WCHAR* name : {u"buttonUp", u"buttonDown"})
            if (const RCPtr<LButton> button = edge.field.GetPart<LButton>(name))
            {
                button->SetAutoRepeat(true);
                button->SetRepeating(false);
            }
    }
    const ConstRCPtr<LVisualPartDescriptor>& part = docked->GetPart();
    EditorFields::SetValue(*mTop, placement.top);
    EditorFields::SetValue(*mLeft, placement.left);
    EditorFields::SetValue(*mBottom, placement.bottom);
    EditorFields::SetValue(*mRight, placement.right);
    // With no fixed size the hidden field holds the part's own size. For a part 8 wide, turning
    // the width switch on therefore starts from a fixed width of 8.
    EditorFields::SetValue(*mWidth, placement.hasWidth ? placement.width : (part ? part->GetWidth() : 0));
    EditorFields::SetValue(*mHeight, placement.hasHeight ? placement.height : (part ? part->GetHeight() : 0));
    return NH_HANDLED;
}

// Lays out the sections even while mUpdating is set. Only a notification from the override switch
// goes on to change the list; one from the expand button, or a direct call, ends after the layout.
NHRESULT LNonClientListEditPanel::UpdateSections(const NotificationDistributorRCPtr& distributor,
                                                 const ConstNotificationRCPtr& notification)
{
    if (!mReady)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    EditorFields::ShowWhetherOpen(*mExpand);
    const bool editing = IsOverrideOn() && EditorFields::IsOn(*mExpand);
    Show(*mDockedPartRow, editing);
    Show(*mDocking, editing);
    mPart->SetHidden(!editing);
    Show(*mNameRow, IsOverrideOn());
    if (distributor.Get() != mOverride.Get() || !distributor)
        return NH_HANDLED;
    // With no list to go back to, the box moves to its first entry, and the selection change it
    // sends leads to ApplyListChoice.
    if (!mCurrent && mName->GetSelectedIndex() != 0)
    {
        mName->SetSelectedIndex(0);
        return NH_HANDLED;
    }
    return ApplyListChoice(distributor, notification);
}

NHRESULT LNonClientListEditPanel::ApplyListChoice(const NotificationDistributorRCPtr&,
                                                  const ConstNotificationRCPtr&)
{
    if (!mReady || mUpdating)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    ConstRCPtr<LNonClientList> chosen;
    // The lookup goes by the box's text rather than its index, because an unnamed list is not
    // among the items.
    if (mName->GetSelectedIndex() != 0)
    {
        chosen = FindNonClientList(mName->GetText(), true);
        // A list of the editor's own skin is not for the edited look and counts as no list.
        if (FindEditorOwnSkin().records.Holds(chosen.Get()))
            chosen = nullptr;
    }
    else if (mCanOverride && IsOverrideOn())
        chosen = LNonClientList::GetEmpty();
    SetNonClientList(chosen, mCanOverride, IsOverrideOn());
    // Sent after the new list is in place, so a host that answers with GetNonClientList gets the
    // new one.
    Distribute(LNotification::Create(NID_VALUE_CHANGE));
    return NH_HANDLED;
}

NHRESULT LNonClientListEditPanel::OnDockingChanged(const NotificationDistributorRCPtr& distributor,
                                                   const ConstNotificationRCPtr& notification)
{
    if (!mReady || mUpdating || !mCurrent)
        return NH_HANDLED;
    // There is no falling back to the last docked part here: without a valid selection nothing may
    // be replaced.
    const LONG index = mDockedPart->GetSelectedIndex();
    if (index < 0 || index >= static_cast<LONG>(mShown.size()))
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    ConstRCPtr<LVisualPartDescriptor> part;
    mPart->GetPartDescriptor(part);
    DockedPartPlacement placement;
    // Each switch contributes its own bit, so any combination of edges can be stored, including
    // none.
    placement.edgeFlags = (mTopOn->IsOn() ? DockedPartPlacement::EdgeTop : 0) |
                          (mLeftOn->IsOn() ? DockedPartPlacement::EdgeLeft : 0) |
                          (mBottomOn->IsOn() ? DockedPartPlacement::EdgeBottom : 0) |
                          (mRightOn->IsOn() ? DockedPartPlacement::EdgeRight : 0);
    placement.hasWidth = mWidthOn->IsOn();
    placement.hasHeight = mHeightOn->IsOn();
    placement.top = Whole(*mTop);
    placement.left = Whole(*mLeft);
    placement.bottom = Whole(*mBottom);
    placement.right = Whole(*mRight);
    placement.width = Whole(*mWidth);
    placement.height = Whole(*mHeight);
    // Works on a copy, so mShown stays as it was if no list comes back. The box then still names
    // the old list, and ApplyListChoice loads the old values into the fields again.
    std::vector<ConstRCPtr<LDockedPart>> dockedParts = mShown;
    dockedParts[static_cast<std::size_t>(index)] = LDockedPart::Create(part, placement);
    const ConstRCPtr<LNonClientList> edited = InternNonClientList(dockedParts);
    if (edited && edited.Get() != mCurrent.Get())
    {
        // The list may put the edited docked part elsewhere; the box keeps it where it was.
        mShown = dockedParts;
        mCurrent = edited;
        // Without the flag, the new name could itself count as a choice and report the edit twice.
        const FlagScope updating(mUpdating);
        ShowName(edited->GetName());
    }
    // Finds the edited list through the name just shown. SetNonClientList then sees that mShown
    // holds the same docked parts and keeps their order.
    return ApplyListChoice(distributor, notification);
}

HRESULT LNonClientListEditPanel::ShowEdited(const std::vector<ConstRCPtr<LDockedPart>>& dockedParts)
{
    const ControlRCPtr hold(this);
    // Set before the call below, which keeps this order because the new list holds the same docked
    // parts.
    mShown = dockedParts;
    const HRESULT shown = SetNonClientList(InternNonClientList(dockedParts), mCanOverride, IsOverrideOn());
    // A docked part added or removed is an edit of the look like any other: the host takes the
    // list now, or it would keep the old one and write that.
    if (SUCCEEDED(shown))
        Distribute(LNotification::Create(NID_VALUE_CHANGE));
    return shown;
}

HRESULT LNonClientListEditPanel::AddDockedPart()
{
    // The empty list has a non-null mCurrent but no docked parts, so mShown needs a test of its
    // own.
    if (!mReady || !mCurrent || mShown.empty())
        return E_FAIL;
    std::vector<ConstRCPtr<LDockedPart>> dockedParts = mShown;
    // The copy is a second reference to the same object: {A, B, C} becomes {A, B, C, C}. A later
    // edit replaces one place only, so the two can then differ.
    dockedParts.push_back(dockedParts.back());
    return ShowEdited(dockedParts);
}

HRESULT LNonClientListEditPanel::RemoveDockedPart()
{
    if (!mReady || !mCurrent)
        return E_FAIL;
    const LONG index = mDockedPart->GetSelectedIndex();
    if (index < 0 || index >= static_cast<LONG>(mShown.size()) || mShown.size() < 2)
        return E_FAIL;
    std::vector<ConstRCPtr<LDockedPart>> dockedParts = mShown;
    dockedParts.erase(dockedParts.begin() + index);
    // The box stays where the person was: on the docked part that took the removed one's place,
    // or on the one before it when the last one went.
    const LONG stay = std::min(index, static_cast<LONG>(dockedParts.size()) - 1);
    if (stay != index)
    {
        // Removing index 2 of three gives 1, while removing index 0 keeps 0. The flag stops the
        // move from loading fields out of mShown, which still has the removed docked part.
        const FlagScope updating(mUpdating);
        mDockedPart->SetSelectedIndex(stay);
    }
    return ShowEdited(dockedParts);
}

// The results are dropped, since a refused click has changed nothing.
NHRESULT LNonClientListEditPanel::OnAddRemoveClick(const NotificationDistributorRCPtr& distributor,
                                                   const ConstNotificationRCPtr&)
{
    const ControlRCPtr hold(this);
    if (distributor.Get() == mAdd.Get())
        AddDockedPart();
    else if (distributor.Get() == mRemove.Get())
        RemoveDockedPart();
    return NH_HANDLED;
}

NHRESULT LNonClientListEditPanel::OnRenameComponent(const NotificationDistributorRCPtr&,
                                                    const ConstNotificationRCPtr& notification)
{
    if (!mReady || !GetDescriptor())
        return NonClientNotHandled;
    const ControlRCPtr hold(this);
    const WideString oldName = mName->GetText();
    WideString newName;
    // All names are passed, unnamed lists included, so that the new one can be checked against
    // each.
    if (!PromptForMenuRename(notification, u"NonClientList", oldName, ListNames(true), newName))
        return NonClientNotHandled;
    const LONG renamed = RenameNonClientList(oldName, newName);
    {
        // Refilling the box must not count as a choice. A rename keeps the list object, so
        // mCurrent needs no update.
        const FlagScope updating(mUpdating);
        FillNames();
        ShowName(newName);
    }
    if (renamed >= 0)
        ReportComponentRename(*this);
    return NonClientNotHandled;
}
} // namespace QV
