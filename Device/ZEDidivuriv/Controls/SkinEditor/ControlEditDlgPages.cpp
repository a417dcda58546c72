// The control edit dialog's class, layout and font pages and its menu bar: finding the pages'
// children, loading them from the edited copy, reading them back when the pages are applied, and
// the go-to and export commands of the bar.
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"
#include "Device/ZEDidivuriv/Controls/Framework/TabControl.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

namespace QV
{
namespace
{
// These names are looked up inside a size or position panel: the size panels, limits included, are
// relabelled through the first and the position panels through the second.
constexpr const WCHAR* SizeLabel = u"labelSizeToControl";
constexpr const WCHAR* PositionLabel = u"labelPositionToControl";
// The bar's menu that holds the go-to items, and its item that lists the sub-controls.
constexpr LONG GoToMenuIndex = 1;
// RefillGoToChildMenu uses this both to fetch the item and to check the item count, so the menu at
// GoToMenuIndex must hold at least two items for a refill to happen.
constexpr ULONG GoToChildItemIndex = 1;

// One panel layout serves both axes; the dialog names the axis on the panels' labels.
void Relabel(const RCPtr<LSizeOrPositionPanel>& panel, const WCHAR* labelName, const WideString& text)
{
    // If the label is not found, the panel keeps the text it already shows.
    if (const RCPtr<LLabel> label = EditorFields::Part<LLabel>(panel, labelName))
        label->SetText(text);
}

// The key is resolved through the label itself, so the lookup has to wait until the label has been
// found.
void RelabelFromTable(const RCPtr<LSizeOrPositionPanel>& panel, const WCHAR* labelName, const WCHAR* key)
{
    if (const RCPtr<LLabel> label = EditorFields::Part<LLabel>(panel, labelName))
        label->SetText(label->GetTableString(key));
}
} // namespace

// Fills the members that the load, read and apply methods work on, so it has to run before them. A
// part that is not found stays null, and those methods test each panel before using it.
void LControlEditDlg::InitializePages()
{
    mMainMenu = GetPart<LMainMenu>(u"mainMenu");
    if (mMainMenu)
        mMainMenu->SetMenuItemUpdater(GetMenuItemUpdater());
    const RCPtr<LTabControl> tabs = GetPart<LTabControl>(u"tabControl");
    const RCPtr<LScrollView> classPage = EditorFields::Page<LScrollView>(tabs, u"class");
    const RCPtr<LScrollView> layoutPage = EditorFields::Page<LScrollView>(tabs, u"layout");

    mClassName = EditorFields::Part<LTextBox>(classPage, u"textBoxClassName");
    // The class name is for display only: none of the methods that read the pages back takes it
    // from here.
    if (mClassName)
        mClassName->SetReadOnly(true);
    mCreateParamsPanel =
        EditorFields::Part<LControlEditStringPropertyPanel>(classPage, u"createParamsEditPanel");
    mStringsPanel = EditorFields::Part<LControlEditStringPropertyPanel>(classPage, u"strings");
    mChildrenPanel = EditorFields::Part<LControlEditStringPropertyPanel>(classPage, u"panelViewChildren");

    // The four state buttons sit one level deeper than the other layout parts, so they are
    // searched for in this container and not in the page.
    const RCPtr<LControl> appearance = EditorFields::Part<LControl>(layoutPage, u"appearance");
    mClipToParent = EditorFields::Part<LButton>(appearance, u"buttonClipToParent");
    mIsVisible = EditorFields::Part<LButton>(appearance, u"buttonIsVisible");
    mIsEnabled = EditorFields::Part<LButton>(appearance, u"buttonIsEnabled");
    mIsScaled = EditorFields::Part<LButton>(appearance, u"buttonIsScaled");
    mFont = EditorFields::Part<LFontSelectionPanel>(layoutPage, u"font");
    const auto layoutPanel = [&layoutPage](const WCHAR* name)
    { return EditorFields::Part<LSizeOrPositionPanel>(layoutPage, name); };
    mXMinimum = layoutPanel(u"xMinSizeToControl");
    mXMaximum = layoutPanel(u"xMaxSizeToControl");
    mXSize = layoutPanel(u"xSizeToControl");
    mXPosition = layoutPanel(u"xPosition");
    mYMinimum = layoutPanel(u"yMinSizeToControl");
    mYMaximum = layoutPanel(u"yMaxSizeToControl");
    mYSize = layoutPanel(u"ySizeToControl");
    mYPosition = layoutPanel(u"yPosition");

    // The raw pointers are borrowed for the loop below; the members keep the references. The class
    // name box is left out because it is read-only. A new editable part has to be added here, or
    // its changes will not reach OnPageValueChange.
    LControl* const sources[] = {
        mXMinimum.Get(),     mXMaximum.Get(),          mXSize.Get(),        mXPosition.Get(),
        mYMinimum.Get(),     mYMaximum.Get(),          mYSize.Get(),        mYPosition.Get(),
        mClipToParent.Get(), mIsVisible.Get(),         mIsEnabled.Get(),    mIsScaled.Get(),
        mFont.Get(),         mCreateParamsPanel.Get(), mStringsPanel.Get(), mChildrenPanel.Get()};
    for (LControl* source : sources)
        if (source != nullptr)
            mNotificationHandlerRCPtr->RegisterForNotification(
                &LControlEditDlg::OnPageValueChange, NotificationDistributorRCPtr(source), NID_VALUE_CHANGE);
}

// Names the other children of the class that holds the edited control. With children A, B and C
// and B being edited, the result is A and C. It is empty when the edited copy has no class name or
// its class definition is not found.
std::vector<WideString> LControlEditDlg::SiblingNames() const
{
    std::vector<WideString> siblings;
    if (!mEdited || mEdited->GetClassName().IsEmpty())
        return siblings;
    if (const RCPtr<LControlDescriptor> owner = mEdited->FindClassDefinition())
        for (const WideString& name : ChildNamesOf(*owner))
            if (name != mEdited->GetControlName())
                siblings.push_back(name);
    return siblings;
}

// Needs mEdited to be set. Without a layout it returns before touching any panel, so values and
// labels stay as they were.
void LControlEditDlg::LoadLayoutPage()
{
    const RCPtr<LLayoutDescriptor>& layout = mEdited->GetLayout();
    if (!layout)
        return;
    const std::vector<WideString> siblings = SiblingNames();
    // An empty class name marks a control placed in an application skin. SiblingNames tests the
    // same condition, so a top-level control goes to the panels with an empty sibling list.
    const bool topLevel = mEdited->GetClassName().IsEmpty();
    if (mXPosition)
        mXPosition->SetPosition(layout->xPosition, layout->xDocked, siblings, topLevel);
    if (mYPosition)
        mYPosition->SetPosition(layout->yPosition, layout->yDocked, siblings, topLevel);
    if (mXSize)
        mXSize->SetSize(layout->xSize, siblings, topLevel);
    if (mYSize)
        mYSize->SetSize(layout->ySize, siblings, topLevel);
    // Each panel is paired with the address of its layout field, so one loop serves all four
    // limits. Limits take no sibling names, unlike sizes and positions.
    for (const auto& [panel, limit] :
         {std::pair{mXMinimum.Get(), &layout->xMinimum}, std::pair{mXMaximum.Get(), &layout->xMaximum},
          std::pair{mYMinimum.Get(), &layout->yMinimum}, std::pair{mYMaximum.Get(), &layout->yMaximum}})
        if (panel != nullptr)
            panel->SetMinMaxSize(*limit);
    // The X minimum, X size and X position panels are not relabelled, so they keep the wording
    // they already have. The other five need their own text.
    Relabel(mXMaximum, SizeLabel, WideString(u"X Max Size To Control"));
    Relabel(mYMinimum, SizeLabel, WideString(u"Y Min Size To Control"));
    Relabel(mYMaximum, SizeLabel, WideString(u"Y Max Size To Control"));
    RelabelFromTable(mYPosition, PositionLabel, u"LABEL_Y_POSITION");
    RelabelFromTable(mYSize, SizeLabel, u"LABEL_Y_SIZE_TO_CONTROL");
}

// The reverse of LoadLayoutPage, writing into the caller's layout and not into mEdited. A field
// whose panel is missing keeps the value the caller passed in, so the layout should arrive already
// filled.
void LControlEditDlg::ReadLayoutPage(LLayoutDescriptor& layout) const
{
    if (mXPosition)
        mXPosition->GetPosition(layout.xPosition, layout.xDocked);
    if (mYPosition)
        mYPosition->GetPosition(layout.yPosition, layout.yDocked);
    if (mXSize)
        mXSize->GetSize(layout.xSize);
    if (mYSize)
        mYSize->GetSize(layout.ySize);
    for (const auto& [panel, limit] :
         {std::pair{mXMinimum.Get(), &layout.xMinimum}, std::pair{mXMaximum.Get(), &layout.xMaximum},
          std::pair{mYMinimum.Get(), &layout.yMinimum}, std::pair{mYMaximum.Get(), &layout.yMaximum}})
        if (panel != nullptr)
            panel->GetMinMaxSize(*limit);
}

void LControlEditDlg::LoadFontPage()
{
    if (!mFont)
        return;
    RCPtr<LFontDescriptor> parentFont;
    RCPtr<LFontDescriptor> applicationFont;
    GetInheritedFonts(parentFont, applicationFont);
    // A control placed in an application skin has no parent to inherit from.
    const bool inherits = !mEdited->GetClassName().IsEmpty() && mEdited->inheritsFromParent;
    // An empty class name gives false here whatever the stored flag says; otherwise the stored
    // flag decides.
    mFont->SetFontDescriptor(mEdited->font, applicationFont, parentFont, inherits);
}

void LControlEditDlg::ApplyFontPage()
{
    RCPtr<LFontDescriptor> font;
    bool fromParent = false;
    // A missing panel or a negative result leaves both the font and the inheritance flag of the
    // edited copy untouched.
    if (!mFont || mFont->GetFontDescriptor(font, fromParent) < 0)
        return;
    // The clone keeps the edited copy from sharing a descriptor with the panel. A null font from
    // the panel is replaced by the default one.
    mEdited->font = font ? font->Clone() : LFontDescriptor::CreateDefault();
    // The page offers no parent for a control placed in an application skin; its flag stays as
    // stored rather than turning into an edit of its own.
    if (!mEdited->GetClassName().IsEmpty())
        mEdited->inheritsFromParent = fromParent;
}

// Sets the two table members that ApplyClassPage later reads instead of asking the panels. A table
// the edited copy already has is handed on without being cloned here.
void LControlEditDlg::LoadClassPage()
{
    mCreateParams =
        mEdited->createParams ? mEdited->createParams : LCreateParamTable::Create(CreateParamMap{});
    // A control without a string table gets a new empty one to work with. It is held only by the
    // dialog and the panel until ApplyClassPage decides whether to store it.
    mStringTable = mEdited->stringTable ? mEdited->stringTable
                                        : RCPtr<LStringTable>(new LStringTable(StringTableEntries{}));
    if (mCreateParamsPanel)
        mCreateParamsPanel->SetCreateParamTable(mCreateParams);
    if (mStringsPanel)
        mStringsPanel->SetStringTable(mStringTable);
    if (mChildrenPanel)
        mChildrenPanel->SetControlDescriptor(mEdited);
}

void LControlEditDlg::ApplyClassPage()
{
    // An emptied table is stored as the baseline holds it, so that a control without one does not
    // gain an empty one, and show an edit, only because its page was applied.
    const bool stringsEmpty = !mStringTable || mStringTable->GetEntryMap().empty();
    // A table with entries is stored. An empty one is stored only if the baseline has a table too;
    // with no baseline, or a baseline without a table, the field becomes null.
    if (!stringsEmpty || (mBaseline && mBaseline->stringTable))
        mEdited->stringTable = mStringTable;
    else
        mEdited->stringTable = nullptr;
    // Decided separately from the strings, so one table can be stored while the other is set to
    // null.
    const bool paramsEmpty = !mCreateParams || mCreateParams->GetEntries().empty();
    if (!paramsEmpty || (mBaseline && mBaseline->createParams))
        mEdited->createParams = mCreateParams;
    else
        mEdited->createParams = nullptr;
}

// The menu bar.

HRESULT LControlEditDlg::RegisterIdleNotification()
{
    // The base registration is already the last step of RegisterMenuNotifications, so calling it
    // here as well would run it twice.
    return RegisterMenuNotifications();
}

HRESULT LControlEditDlg::RegisterMenuNotifications()
{
    // If the root window is not an LRootWindow the cast gives null; the menu commands are then not
    // hooked up, but the base registration still runs.
    const NotificationDistributorRCPtr window(dynamic_cast<LRootWindow*>(GetRootWindowRef().Get()));
    if (window && mNotificationHandlerRCPtr)
    {
        // Both go-to commands share one handler, which tells them apart by the notification's id.
        mNotificationHandlerRCPtr->RegisterForNotification(&LControlEditDlg::OnMenuGoTo, window,
                                                           NID_MENU_GOTO_PARENT);
        mNotificationHandlerRCPtr->RegisterForNotification(&LControlEditDlg::OnMenuGoTo, window,
                                                           NID_MENU_GOTO_CHILD);
        mNotificationHandlerRCPtr->RegisterForNotification(&LControlEditDlg::OnMenuFileExport, window,
                                                           NID_MENU_FILE_EXPORT);
    }
    // The call must name the base class: unqualified, it would reach this class's override, which
    // calls back into this method without end.
    return LDialog::RegisterIdleNotification();
}

LONG LControlEditDlg::QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>&, ULONG, const WideString& command,
                                           bool& enabled)
{
    return UpdateMenuItemState(command, enabled);
}

// The child command is switched on or off, while the parent command is only ever switched off. For
// any other command the caller's value of enabled is left alone.
LONG LControlEditDlg::UpdateMenuItemState(const WideString& command, bool& enabled) const
{
    if (command == NID_MENU_GOTO_CHILD)
        enabled = !mChildNames.empty();
    // Without a way up the item would do nothing.
    else if (command == NID_MENU_GOTO_PARENT && !HasParentRoute())
        enabled = false;
    return S_OK;
}

// A parent of the running control is enough. Otherwise the edited copy decides: an empty class
// name counts as a way up, while a named class needs at least one recorded ancestor.
bool LControlEditDlg::HasParentRoute() const
{
    if (mRunning && mRunning->GetParent())
        return true;
    if (!mEdited)
        return false;
    return mEdited->GetClassName().IsEmpty() || !mAncestorNames.empty();
}

// Works on a clone and hands it to the bar only once it is filled. On every false return the bar's
// menu has not been replaced.
bool LControlEditDlg::RefillGoToChildMenu(LMainMenu& bar, const std::function<void(LMenuItemDescriptor&)>& fill)
{
    const RCPtr<LMenuDescriptor> menu = bar.GetMenu(GoToMenuIndex);
    RCPtr<LMenuDescriptor> copy;
    // The count must exceed the index: one item fails, since 1 <= 1, and two pass.
    if (!menu || menu->Clone(copy) < 0 || !copy || copy->GetItemCount() <= GoToChildItemIndex)
        return false;
    const RCPtr<LMenuItemDescriptor> item = copy->GetItem(GoToChildItemIndex);
    if (!item)
        return false;
    // Clearing first makes each refill replace the earlier entries; otherwise they would pile up.
    item->RemoveAllItems();
    fill(*item);
    bar.SetMenu(GoToMenuIndex, copy);
    return true;
}

void LControlEditDlg::RebuildGoToChildMenu()
{
    if (mMainMenu && mEdited)
        RefillGoToChildMenu(*mMainMenu,
                            [this](LMenuItemDescriptor& item)
                            {
                                // The entries must be built before the notification is chosen,
                                // because that choice depends on the item count.
                                BuildGoToChildMenu(item, *mEdited);
                                // Chosen, the item opens its list: it names no child itself. Without
                                // children it stays the command the dialog turns off.
                                item.notification =
                                    item.GetItemCount() > 0 ? WideString() : WideString(NID_MENU_GOTO_CHILD);
                            });
}

NHRESULT LControlEditDlg::OnMenuGoTo(const NotificationDistributorRCPtr&,
                                     const ConstNotificationRCPtr& notification)
{
    // Going to another control may drop other references to this dialog; this one keeps it alive
    // until the handler returns.
    const ControlRCPtr hold(this);
    const WideString id = GetIDText(notification->GetID());
    if (id == NID_MENU_GOTO_PARENT)
    {
        OpenParentEditDlg();
        return NH_HANDLED;
    }
    // The child command carries the chosen entry as a menu and an index. A parameter or target of
    // another type gives null, and the command is then handled without going anywhere.
    const auto* chosen = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
    const auto* menu =
        chosen != nullptr ? dynamic_cast<const LMenuDescriptor*>(chosen->mTarget.Get()) : nullptr;
    // The index is signed and must be checked before the cast, since -1 would turn into a huge
    // unsigned index.
    if (menu != nullptr && chosen->mIndex >= 0)
        GoToChild(menu->GetItem(static_cast<ULONG>(chosen->mIndex)));
    return NH_HANDLED;
}

NHRESULT LControlEditDlg::OnMenuFileExport(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // Export goes through the dialog's own save and uses nothing from the notification.
    SaveSkinEdits();
    return NH_HANDLED;
}
} // namespace QV
