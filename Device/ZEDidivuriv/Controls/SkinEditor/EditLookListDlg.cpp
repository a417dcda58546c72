/*
 * Edits an ordered list of looks in a two-column list box, one row per look index, with a label
 * and a choice of look name. SetLookList fills the rows and remembers the descriptors they came
 * from in mOrigins; GetLookList builds a list back from the row texts and consults mOrigins for
 * rows whose look is unchanged. Insert, remove and copy read the rows through GetLookList, change
 * that list and a copy of mOrigins in step, then refill the box through ShowAndSelect. Buttons and
 * context menu commands both end in these operations. Origins are matched to rows by index, so
 * both must keep the same order.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"

#include "Device/ZEDidivuriv/Application/NameList.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <algorithm>
#include <vector>

namespace QV
{
namespace
{
// Column numbers follow the order of the two values SetLookList passes to SetRow; GetLookList and
// BuildCopyMenu read the cells back by them.
constexpr LONG LabelColumn = 0;
constexpr LONG LookColumn = 1;

// The choices of every row but the first, the empty choice first, and those of the first row,
// without it: two lists that all rows share, over one item per name.
struct RowChoices
{
    ConstRCPtr<TaggableArray> withNoLook;
    ConstRCPtr<TaggableArray> withoutNoLook;
};

RowChoices BuildRowChoices(const std::vector<WideString>& names)
{
    Array<WideString> texts;
    texts.Add(WideString(LEditLookListDlg::NoLookText));
    for (const WideString& name : names)
        texts.Add(name);
    const RCPtr<TaggableArray> withNoLook = BuildNameList(texts);
    const RCPtr<TaggableArray> withoutNoLook = CreateTaggableArray(0, withNoLook->GetCount() - 1);
    // Starts at 1 to leave out the empty choice, so BuildNameList has to keep it first. With three
    // names, withNoLook holds four items and withoutNoLook shares items 1 to 3 of them.
    for (ULONG i = 1; i < withNoLook->GetCount(); ++i)
        withoutNoLook->Add(*withNoLook->GetAt(i));
    return {ConstRCPtr<TaggableArray>(withNoLook.Get()), ConstRCPtr<TaggableArray>(withoutNoLook.Get())};
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LEditLookListDlg, LDialog)

LEditLookListDlg::LEditLookListDlg(const ControlRCPtr& parent, const WideString& name) : LDialog(parent, name)
{
}

LEditLookListDlg::~LEditLookListDlg()
{
    // The handler was given a raw pointer to this dialog, so it is let go here, before the other
    // members are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LEditLookListDlg::Initialize()
{
    const HRESULT base = LDialog::Initialize();
    if (FAILED(base))
        return base;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LEditLookListDlg>>(new LNotificationHandler<LEditLookListDlg>(this));
    mAdd = GetPart<LButton>(u"buttonAddLook");
    mRemove = GetPart<LButton>(u"buttonRemoveLook");
    mList = GetPart<LMultiColumnListBox>(u"multiColumnListBoxLooksLookNames");
    // A missing child simply goes unheard: the handler refuses a null distributor.
    auto& handler = *mNotificationHandlerRCPtr;
    handler.RegisterForNotification(&LEditLookListDlg::OnButtonClick,
                                    NotificationDistributorRCPtr(mAdd.Get()), NID_LEFT_CLICK);
    handler.RegisterForNotification(&LEditLookListDlg::OnButtonClick,
                                    NotificationDistributorRCPtr(mRemove.Get()), NID_LEFT_CLICK);
    handler.RegisterForNotification(&LEditLookListDlg::OnItemRightClick,
                                    NotificationDistributorRCPtr(mList.Get()), NID_ITEM_RIGHT_CLICK);
    // These are registered without a distributor, unlike the clicks above; OnMenuCommand tells
    // them apart by their ID.
    for (const WCHAR* command :
         {NID_INSERT_LOOK_REQ, NID_REMOVE_LOOK_REQ, NID_COPY_TO_LOOK_REQ, NID_COPY_FROM_LOOK_REQ})
        handler.RegisterForNotification(&LEditLookListDlg::OnMenuCommand, command);
    return base;
}

// Replaces all rows and origins. The origins are taken even when there is no list box, in which
// case nothing is shown and GetLookList yields an empty list.
HRESULT LEditLookListDlg::SetLookList(const LookList& list, const ControlRCPtr& control)
{
    mControl = control;
    mOrigins.assign(list.GetData(), list.GetData() + list.GetCount());
    if (!mList)
        return S_OK;
    mList->RemoveAllRows();
    std::vector<WideString> names;
    GetLookNames(names, false);
    // Looks of the editor's own skin are not offered; GetLookList applies the matching filter with
    // KeepsOut when it reads the rows.
    names = WithoutNamesOf(names, FindEditorOwnSkin().records.looks);
    const ULONG count = list.GetCount();
    // One list per kind of row, not per row: a long look list over many looks would otherwise
    // hold rows times looks items.
    const RowChoices choices = BuildRowChoices(names);
    mList->SetRowCount(count);
    for (ULONG i = count; i-- > 0;)
    {
        const RCPtr<LLookDescriptor>& entry = *list.GetAt(i);
        // Without a control the label is the index padded to two digits: row 3 reads "Look Index
        // 03:".
        const WideString label = mControl ? mControl->GetLookName(i)
                                          : WideString::Format(u"Look Index %02u:", static_cast<unsigned>(i));
        WideString current(NoLookText);
        if (entry && entry->GetBaseLook())
            current = entry->GetBaseLook()->GetName();
        // Look index 0 always draws something: its row offers no empty choice.
        const bool first = i == 0;
        // A first row that has no look shows the first name on offer, and GetLookList then reads
        // that name back as its look. With no names at all, the empty text stays.
        if (first && current == WideString(NoLookText) && !names.empty())
            current = names.front();
        const ConstRCPtr<TaggableArray>& offered = first ? choices.withoutNoLook : choices.withNoLook;
        mList->SetRow(
            static_cast<LONG>(i),
            {CreateStringValue(label), ConstRCPtr<LTaggableObject>(new LSharedChoices(offered, current))});
    }
    if (count > 0)
        mList->SetSelectedIndex(0, 0, true);
    // Worked out again on each refill, since inserting and removing rows both come through here.
    if (mRemove)
        mRemove->SetEnabled(count >= 2);
    return S_OK;
}

// Reuses the caller's list after emptying it, or creates one if the pointer is null. The first
// pass makes a fresh entry from each row's text, the second swaps in a copy of the origin where
// the base look is the same.
HRESULT LEditLookListDlg::GetLookList(RCPtr<LookList>& list)
{
    if (!list)
        list = RCPtr<LookList>(new LookList());
    else
        list->SetCount(0);
    const ULONG rows = mList ? mList->GetRowCount() : 0;
    const EditorOwnSkin own = FindEditorOwnSkin();
    for (ULONG i = 0; i < rows; ++i)
    {
        ConstRCPtr<LLookDescriptorBase> named =
            FindLookDescriptorBase(mList->GetItemText(LookColumn, static_cast<LONG>(i)), true);
        if (KeepsOut(&own.records, named.Get()))
            named = nullptr;
        list->Add(LLookDescriptor::CreateForLook(named));
    }

    // Matched by where each row came from, not by name: a list may hold one look many times, each
    // with overrides of its own.
    for (ULONG i = 0; i < list->GetCount() && i < mOrigins.size(); ++i)
    {
        const RCPtr<LLookDescriptor>& origin = mOrigins[i];
        RCPtr<LLookDescriptor>& entry = list->GetData()[i];
        // If a row came from look A and the user picks B, the bases differ and the fresh entry for
        // B stays. Picking A again matches once more, because a pick in the row does not touch
        // mOrigins. Two entries without a base look also match.
        if (origin && entry && origin->GetBaseLook().Get() == entry->GetBaseLook().Get())
            if (const RCPtr<LLookDescriptor> copy = origin->Create(false))
                entry = copy;
    }
    return S_OK;
}

// SetLookList overwrites mOrigins with the entries of the list, so the edited origins arrive by
// value and are put back afterwards. Otherwise a row just inserted would count as its own origin,
// and a row switched to another look would lose the one it came from.
HRESULT LEditLookListDlg::ShowAndSelect(const LookList& list, std::vector<RCPtr<LLookDescriptor>> origins,
                                        LONG row)
{
    const HRESULT result = SetLookList(list, mControl);
    mOrigins = std::move(origins);
    // A row out of range leaves the selection SetLookList made, which is row 0 if there are rows.
    if (mList && row >= 0 && row < static_cast<LONG>(mList->GetRowCount()))
        mList->SetSelectedIndex(row, row, true);
    return result;
}

HRESULT LEditLookListDlg::InsertLookCopy()
{
    const LONG selected = mList ? mList->GetSelectedIndex() : -1;
    if (selected < 0)
        return E_FAIL;
    RCPtr<LookList> list;
    GetLookList(list);
    // After the selected row, as the menu says: the selected row stays the entry it was, and the
    // new one comes from none.
    const RCPtr<LLookDescriptor> entry = *list->GetAt(static_cast<ULONG>(selected));
    list->Insert(static_cast<ULONG>(selected) + 1, entry ? entry->Create(true) : nullptr);
    std::vector<RCPtr<LLookDescriptor>> origins = mOrigins;
    // Clamped so that the insert position never passes the end of origins. The null put there
    // marks the new row as having no origin.
    const std::size_t after = std::min(static_cast<std::size_t>(selected) + 1, origins.size());
    origins.insert(origins.begin() + static_cast<std::ptrdiff_t>(after), nullptr);
    return ShowAndSelect(*list, std::move(origins), selected);
}

HRESULT LEditLookListDlg::RemoveSelectedLook()
{
    const LONG selected = mList ? mList->GetSelectedIndex() : -1;
    if (selected < 0)
        return E_FAIL;
    RCPtr<LookList> list;
    GetLookList(list);
    RCPtr<LLookDescriptor> removed;
    list->RemoveItem(static_cast<ULONG>(selected), removed);
    std::vector<RCPtr<LLookDescriptor>> origins = mOrigins;
    if (static_cast<std::size_t>(selected) < origins.size())
        origins.erase(origins.begin() + selected);
    // The same index now selects the row that moved up. Removing row 3 of four leaves three rows,
    // so 3 is out of range and row 0 is selected instead.
    return ShowAndSelect(*list, std::move(origins), selected);
}

// Both row numbers are checked here, so callers may pass -1 when nothing is selected. Copying a
// row onto itself changes no entry but still refills the box. The selection stays where it was,
// whichever direction the copy went.
HRESULT LEditLookListDlg::CopyLook(LONG from, LONG to)
{
    const LONG rows = mList ? static_cast<LONG>(mList->GetRowCount()) : 0;
    if (from < 0 || from >= rows || to < 0 || to >= rows)
        return E_INVALIDARG;
    const LONG selected = mList->GetSelectedIndex();
    RCPtr<LookList> list;
    GetLookList(list);
    std::vector<RCPtr<LLookDescriptor>> origins = mOrigins;
    if (from != to)
    {
        const RCPtr<LLookDescriptor> entry = *list->GetAt(static_cast<ULONG>(from));
        *list->GetAt(static_cast<ULONG>(to)) = entry ? entry->Create(true) : nullptr;
        // The row replaced is a new one: the look it shows now, none of the overrides of either.
        if (static_cast<std::size_t>(to) < origins.size())
            origins[static_cast<std::size_t>(to)] = nullptr;
    }
    return ShowAndSelect(*list, std::move(origins), selected);
}

// Needs mList; BuildLookMenu calls it only once a row is selected. The selected row keeps its
// item, with the flag set to false, so that an item's position equals its row number, which
// OnMenuCommand relies on.
RCPtr<LMenuItemDescriptor> LEditLookListDlg::BuildCopyMenu(const WCHAR* label, const WCHAR* notification,
                                                           LONG selected)
{
    const RCPtr<LMenuItemDescriptor> menu(new LMenuItemDescriptor(label, WideString(), true, false, false));
    const ULONG rows = mList->GetRowCount();
    for (ULONG i = 0; i < rows; ++i)
        menu->InsertNewItem(i, mList->GetItemText(LabelColumn, static_cast<LONG>(i)), notification,
                            static_cast<LONG>(i) != selected, false);
    return menu;
}

RCPtr<LMenuDescriptor> LEditLookListDlg::BuildLookMenu()
{
    const RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
    const LONG selected = mList ? mList->GetSelectedIndex() : -1;
    if (selected < 0)
        return menu;
    menu->InsertNewItem(0, u"Insert After", NID_INSERT_LOOK_REQ, true, false);
    menu->InsertNewItem(1, u"Remove Selected", NID_REMOVE_LOOK_REQ, true, false);
    const RCPtr<LMenuItemDescriptor> copyTo =
        BuildCopyMenu(u"Copy Look To (Replaces Look)", NID_COPY_TO_LOOK_REQ, selected);
    const RCPtr<LMenuItemDescriptor> copyFrom =
        BuildCopyMenu(u"Copy Look From (Replaces Look)", NID_COPY_FROM_LOOK_REQ, selected);
    // Both submenus have one item per row, so testing one of them covers both.
    if (copyTo->GetItemCount() > 0)
    {
        menu->InsertSeparator(2);
        menu->InsertItem(3, copyTo);
        menu->InsertItem(4, copyFrom);
    }
    return menu;
}

NHRESULT LEditLookListDlg::OnButtonClick(const NotificationDistributorRCPtr& distributor,
                                         const ConstNotificationRCPtr&)
{
    // Holds a reference to the dialog until the handler returns, as the edit refills the list box
    // and may set off further notifications.
    const ControlRCPtr hold(this);
    if (mAdd && distributor.Get() == mAdd.Get())
        InsertLookCopy();
    else if (mRemove && distributor.Get() == mRemove.Get())
        RemoveSelectedLook();
    return NH_HANDLED;
}

NHRESULT LEditLookListDlg::OnItemRightClick(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr&)
{
    CreateContextMenu(BuildLookMenu());
    return NH_HANDLED;
}

NHRESULT LEditLookListDlg::OnMenuCommand(const NotificationDistributorRCPtr&,
                                         const ConstNotificationRCPtr& notification)
{
    if (!notification)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    const WideString command = GetIDText(notification->GetID());
    // Null when the notification carries no parameter or one of another type; the two copy
    // commands are then ignored, while insert and remove need only the selection.
    const auto* chosen = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
    const LONG selected = mList ? mList->GetSelectedIndex() : -1;
    if (command == WideString(NID_INSERT_LOOK_REQ))
        InsertLookCopy();
    else if (command == WideString(NID_REMOVE_LOOK_REQ))
        RemoveSelectedLook();
    else if (chosen != nullptr && command == WideString(NID_COPY_TO_LOOK_REQ))
        CopyLook(selected, chosen->mIndex);
    else if (chosen != nullptr && command == WideString(NID_COPY_FROM_LOOK_REQ))
        CopyLook(chosen->mIndex, selected);
    return NH_HANDLED;
}
} // namespace QV
