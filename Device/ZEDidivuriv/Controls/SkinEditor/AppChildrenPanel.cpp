/*
 * Shows an application skin's top-level controls as rows and turns button clicks and menu choices
 * into changes of that skin. The skin is the truth and the list only a copy: each change goes into
 * the skin's children first, is announced, and then the rows are rebuilt by SetAppSkin, after
 * which Select corrects the chosen row. Initialize must have found the parts and registered the
 * handlers before any of this reacts. Questions and dialogs go through a replaceable runner, so
 * the same paths work without real windows.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppChildrenPanel.h"

#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinSourceTree.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace QV
{
namespace
{
constexpr LONG ClassColumn = 0;
constexpr LONG NameColumn = 1;
constexpr LONG ResultAccepted = 1;
constexpr INT AnswerYes = 6;
constexpr UINT YesNoButtons = 4;

WideString RemovalQuestion(const WideString& name)
{
    return WideString(
        (std::u16string(u"Are you sure you want to remove Control: ") + name.GetBuffer()).c_str());
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LAppChildrenPanel, LPanel)

LAppChildrenPanel::LAppChildrenPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name)
{
}

LAppChildrenPanel::~LAppChildrenPanel()
{
    // The handler was built on a bare pointer to this panel, so the panel's reference to it is
    // dropped first, while the list and buttons still exist.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LAppChildrenPanel::Initialize()
{
    const HRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    try
    {
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<LAppChildrenPanel>>(new LNotificationHandler<LAppChildrenPanel>(this));
        mList = GetPart<LMultiColumnListBox>(u"multiColumnListBox");
        if (mList)
        {
            mList->SetColumnHeaderText(ClassColumn, WideString(u"Control Class"));
            mList->SetColumnHeaderText(NameColumn, WideString(u"Control Name"));
        }
        mAddButton = GetPart<LButton>(u"buttonAddChild");
        mEditButton = GetPart<LButton>(u"buttonEditChild");
        mRemoveButton = GetPart<LButton>(u"buttonRemoveChild");
        auto& handler = *mNotificationHandlerRCPtr;
        // One handler serves all three buttons; OnButtonClick tells them apart by the distributor
        // it is given.
        for (const RCPtr<LButton>& button : {mAddButton, mEditButton, mRemoveButton})
            handler.RegisterForNotification(&LAppChildrenPanel::OnButtonClick,
                                            NotificationDistributorRCPtr(button.Get()), NID_LEFT_CLICK);
        const NotificationDistributorRCPtr list(mList.Get());
        handler.RegisterForNotification(&LAppChildrenPanel::OnSelectionChange, list, NID_SELECTION_CHANGE);
        handler.RegisterForNotification(&LAppChildrenPanel::OnItemRightClick, list, NID_ITEM_RIGHT_CLICK);

        std::vector<RCPtr<LMenuDescriptor>> menus;
        BuildMenusFromStringTable(menus);
        // The context menu is taken only when the string table yields exactly one. With none or
        // several the panel works on without it, and Initialize still succeeds.
        if (menus.size() == 1 && menus.front())
        {
            SetContextMenu(menus.front());
            const LMenuDescriptor& menu = *menus.front();
            for (ULONG i = 0; i < menu.GetItemCount(); ++i)
            {
                const RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
                if (!item || item->separator)
                    continue;
                // Registered by ID alone, without a distributor, so the entry is heard wherever in
                // the menu it comes from. A refusal throws, to leave both loop and setup through
                // the catch below as E_FAIL.
                if (handler.RegisterForNotification(&LAppChildrenPanel::OnMenuGoTo,
                                                    item->notification.GetBuffer()) < 0)
                    throw std::runtime_error("menu entry without a notification");
            }
        }
    }
    catch (const std::exception&)
    {
        return E_FAIL;
    }
    return S_OK;
}

IEntryDialogRunner& LAppChildrenPanel::Runner()
{
    // Made at first need, so a runner set beforehand is used instead and no application runner is
    // created.
    if (!mRunner)
        mRunner = CreateApplicationEntryDialogRunner();
    return *mRunner;
}

HRESULT LAppChildrenPanel::SetAppSkin(const RCPtr<LAppSkin>& skin)
{
    if (!skin)
        return E_INVALIDARG;
    // The skin shown again keeps its chosen control chosen; another skin starts at its first.
    const bool again = skin.Get() == mSkin.Get() && mList && mList->GetSelectedIndex() >= 0;
    // Read before the rows are cleared, since the text comes from the selected row. The name is
    // kept rather than the row number because an edit or removal may have shifted the rows.
    const WideString chosen = again ? SelectedText(NameColumn) : WideString();
    mSkin = skin;
    if (!mList)
        return S_OK;
    mList->RemoveAllRows();
    const auto& children = skin->GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = children.GetData()[i];
        // A null child still gets a row, with empty texts, so that row numbers and child indices
        // stay equal; Select is handed child indices.
        mList->InsertRow(static_cast<LONG>(mList->GetRowCount()),
                         {CreateStringValue(child ? child->GetName() : WideString()),
                          CreateStringValue(child ? child->GetControlName() : WideString())});
    }
    // A name no longer in the skin gives a negative index, which Select turns into row 0.
    if (children.GetCount() > 0)
        Select(again ? FindDescriptorIndexByName(*skin, chosen) : 0);
    // Called directly because an empty skin sets no selection here, and Edit and Remove must still
    // go off.
    UpdateButtons();
    return S_OK;
}

void LAppChildrenPanel::Select(LONG row)
{
    const LONG rows = mList ? static_cast<LONG>(mList->GetRowCount()) : 0;
    // The check on rows comes first because std::clamp needs its lower bound not above the upper,
    // and no rows would make the upper one -1. With two rows left, 2 becomes 1 and -1 becomes 0.
    if (rows > 0)
        mList->SetSelectedIndex(std::clamp<LONG>(row, 0, rows - 1), -1, true);
}

void LAppChildrenPanel::UpdateButtons()
{
    // Add is left out: it needs no selected row.
    const bool selected = mList && mList->GetSelectedIndex() >= 0 && mList->GetRowCount() > 0;
    for (const RCPtr<LButton>& button : {mEditButton, mRemoveButton})
        if (button)
            button->SetEnabled(selected);
}

void LAppChildrenPanel::Announce()
{
    // Carries no parameter, so listeners have to look at the skin to learn what changed.
    Distribute(LNotification::Create(NID_VALUE_CHANGE, nullptr));
}

WideString LAppChildrenPanel::SelectedText(LONG column) const
{
    const LONG row = mList ? mList->GetSelectedIndex() : -1;
    return row >= 0 ? mList->GetItemText(column, row) : WideString();
}

NHRESULT LAppChildrenPanel::OnSelectionChange(const NotificationDistributorRCPtr&,
                                              const ConstNotificationRCPtr&)
{
    UpdateButtons();
    return NH_FORWARD_TO_BASE;
}

NHRESULT LAppChildrenPanel::OnItemRightClick(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr& notification)
{
    // The parameter's value is the row. The clicked row is selected before the menu opens because
    // the menu entries act on the selected row, not on the click. Without a cell, or with a
    // negative row, the selection stays and the menu still opens.
    if (const auto* cell =
            dynamic_cast<const LMultiColumnListBox::CellParam*>(notification->GetParameter().Get());
        cell != nullptr && mList && cell->value >= 0)
        mList->SetSelectedIndex(cell->value, -1, true);
    if (const RCPtr<LMenuDescriptor> menu = GetContextMenu())
        CreateContextMenu(menu);
    return NH_HANDLED;
}

NHRESULT LAppChildrenPanel::OnMenuGoTo(const NotificationDistributorRCPtr&,
                                       const ConstNotificationRCPtr& notification)
{
    // The entries share this handler, so the ID decides: the first only opens the control's
    // dialog, the second passes running as true. Other IDs end here.
    const WideString id = GetIDText(notification->GetID());
    const bool child = id == NID_MENU_GOTO_CHILD;
    const bool running = id == NID_MENU_GOTO_CONTROL;
    if (!child && !running)
        return NH_HANDLED;
    // Only the application editor opens the control edit dialogs of a skin's controls; placed
    // anywhere else the entries do nothing.
    const ControlRCPtr root = GetRootControl();
    if (auto* opener = dynamic_cast<IAppChildEditDialogOpener*>(root.Get()))
        opener->OpenAppChildEditDlg(SelectedText(NameColumn), running);
    return NH_HANDLED;
}

NHRESULT LAppChildrenPanel::OnButtonClick(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr&)
{
    // Holds the panel through the click: dialogs and listeners run inside it, and one of them may
    // let go of the last other reference.
    const ControlRCPtr hold(this);
    const auto* sender = dynamic_cast<const LControl*>(distributor.Get());
    if (sender == nullptr)
        return NH_HANDLED;
    if (mRemoveButton && sender == mRemoveButton.Get())
        RemoveSelected();
    else
        AddOrEdit(!(mEditButton && sender == mEditButton.Get()));
    return NH_HANDLED;
}

void LAppChildrenPanel::RemoveSelected()
{
    if (!mSkin || !mList || mList->GetSelectedIndex() < 0)
        return;
    const WideString name = SelectedText(NameColumn);
    if (Runner().Confirm(RemovalQuestion(name), WideString(u"Remove Control"), YesNoButtons) != AnswerYes)
        return;
    // Looked up only after the answer, in the skin rather than the rows, so the index fits the
    // children as they are now.
    const LONG index = FindDescriptorIndexByName(*mSkin, name);
    if (index < 0)
        return;
    RCPtr<LControlDescriptor> removed;
    mSkin->GetChildren().RemoveItem(static_cast<ULONG>(index), removed);
    // Listeners hear this while the rows still show the old state; the skin is already changed.
    // The rebuild then no longer finds the removed name and picks the first row, which is why
    // Select has to come after it.
    Announce();
    SetAppSkin(mSkin);
    // The control that took the removed one's place, or the last.
    Select(index);
}

void LAppChildrenPanel::AddOrEdit(bool add)
{
    if (!mSkin)
        return;
    const RCPtr<LDialog> made = Runner().CreateEntryDialog(WideString(u"dialogAddEditChildControl"));
    const RCPtr<LAddEditControlDlg> dialog(dynamic_cast<LAddEditControlDlg*>(made.Get()));
    if (!dialog)
        return;
    auto& children = mSkin->GetChildren();
    StringArray names;
    // Collected from the skin before the dialog runs; for an edit the list includes the control's
    // own name.
    for (ULONG i = 0; i < children.GetCount(); ++i)
        names.Add(children.GetData()[i] ? children.GetData()[i]->GetControlName() : WideString());
    // Stays empty for an add; the steps after the dialog tell an add from an edit by it.
    WideString controlName;
    WideString oldClass;
    WideString shownSkin;
    if (!add)
    {
        const LONG row = mList ? mList->GetSelectedIndex() : -1;
        if (row < 0)
            return;
        const WideString className = mList->GetItemText(ClassColumn, row);
        controlName = mList->GetItemText(NameColumn, row);
        dialog->Setup(className, controlName);
        WideString skinName;
        for (ULONG i = 0; i < children.GetCount(); ++i)
        {
            // Name and class must both match, and the loop runs on after a hit, so the last match
            // with a skin descriptor gives the name. Without one it stays empty.
            const RCPtr<LControlDescriptor>& child = children.GetData()[i];
            if (child && child->GetControlName() == controlName && child->GetName() == className &&
                child->GetSkinDescriptor())
                skinName = child->GetSkinDescriptor()->GetSkinName();
        }
        dialog->SelectSkinName(skinName);
        // What the dialog shows at first: a private skin is not among its choices.
        dialog->GetSelectedSkinName(shownSkin);
        oldClass = className;
    }
    dialog->SetExistingControlNames(names);
    if (Runner().RunEntryDialog(*dialog) != ResultAccepted)
        return;
    WideString newClass;
    WideString newName;
    WideString newSkin;
    // The order of the tests matters: each value is compared only after the call that fills it has
    // succeeded. The skin is compared with what the dialog showed at first, not with the
    // descriptor's own name, because a private skin would differ even when nothing was touched.
    if (!controlName.IsEmpty() && dialog->GetControl(newClass, newName) >= 0 &&
        dialog->GetSelectedSkinName(newSkin) >= 0 && newClass == oldClass && newName == controlName &&
        newSkin == shownSkin)
        // OK on what was shown unchanged: the skin stays as it is, in its order.
        return;
    // For an add the test above stops at the empty name, so this call is what fills in class and
    // name. No skin means leaving before the children are touched.
    const RCPtr<LSkinDescriptor> skinDescriptor = ChosenChildSkin(*dialog, newClass, newName);
    if (!skinDescriptor)
        return;
    bool changed = false;
    if (controlName.IsEmpty())
    {
        const RCPtr<LControlDescriptor> child =
            LControlDescriptor::CreateForAppSkin(newClass, newName, mSkin->GetName());
        const RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        // A new control ends up with a layout equal to the default one; it is set only where the
        // created descriptor differs.
        if (!child->GetLayout() || !(*child->GetLayout() == *layout))
            child->SetLayout(layout);
        child->AttachSkinDescriptor(skinDescriptor);
        children.Add(child);
        changed = true;
    }
    else if (const LONG index = FindDescriptorIndexByName(*mSkin, controlName); index >= 0)
    {
        RCPtr<LControlDescriptor> child;
        // The descriptor is handed out rather than dropped: the local reference keeps it alive
        // while it is renamed outside the list. Listeners are told twice in an edit, once with the
        // control gone and once with it back.
        children.RemoveItem(static_cast<ULONG>(index), child);
        Announce();
        if (child)
        {
            child->SetClassName(newClass);
            child->SetControlName(newName);
            child->AttachSkinDescriptor(skinDescriptor);
            // An edited control moves to the end of the skin's list.
            children.Add(child);
            changed = true;
        }
    }
    Announce();
    // The rebuild looks for the name selected before the change, so its choice can be wrong here.
    // Editing the first of three to a new name leaves it at index 2 while the rebuild picks 0; the
    // Select below then moves the choice to 2.
    SetAppSkin(mSkin);
    // The control just added or edited, now the last, is the one chosen.
    if (changed)
        Select(static_cast<LONG>(children.GetCount()) - 1);
}
} // namespace QV
