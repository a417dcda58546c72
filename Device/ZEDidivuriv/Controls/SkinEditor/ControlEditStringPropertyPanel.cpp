/*
 * Runs a property panel whose list edits one of three things: create params, string table entries
 * for a chosen language, or the child controls of a descriptor. Initialize picks the mode from the
 * buttons present in the skin, binds the parts and registers the notification handlers, so it has
 * to run before the setters that load data. A setter keeps the object it is given, drops the
 * sources of the other modes and refills the list while mUpdating suppresses edit handling. Button
 * clicks are routed by mode to the add, edit and remove steps, and edits made in the list are
 * announced to listeners as a value change. Reload goes back through the same setters, so
 * selection, sorting and an open cell edit are restored there.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <exception>

namespace QV
{
namespace
{
// The children of each mode, in mode order.
struct ModeParts
{
    const WCHAR* add;
    const WCHAR* edit;
    const WCHAR* remove;
    const WCHAR* list;
    const WCHAR* leftHeader;
    const WCHAR* rightHeader;
};
// Initialize indexes this table with mMode, so the rows must stay in the order of the mode
// constants; swapping two would bind one mode to the parts of another. The two header texts are
// fallbacks, used when the panel's own string table gives no heading.
constexpr ModeParts PartsOfMode[] = {
    {u"buttonAddCreateParam", u"buttonEditCreateParam", u"buttonRemoveCreateParam",
     u"listBox2ColumnSortableCreateParams", u"CREATE PARAM ID", u"VALUE"},
    {u"buttonAddStringTableEntry", u"buttonEditStringTableEntry", u"buttonRemoveStringTableEntry",
     u"listBox2ColumnSortableStringTable", u"STRING ID", u"VALUE"},
    {u"buttonAddChild", u"buttonEditChild", u"buttonRemoveChild", u"childViewMultiColumnListBox",
     u"CHILD CLASS", u"CHILD NAME"},
};

constexpr const WCHAR* LanguageChoiceName = u"checkedComboBoxLanguage";
constexpr UINT YesNoStyle = 4;
// ConfirmRemoval accepts this answer alone as consent. The 0 that Confirm returns without an
// application shell therefore counts as a refusal.
constexpr INT ConfirmAnswerYes = 6;

// The columns of a child row, and the number ranges of their cell editors.
constexpr LONG RowNameColumn = 1;
// These indices must match the cell order of the InsertRow call in SetControlDescriptor. The tab
// stop sits between the two named columns and is addressed as LayoutOrderColumn + 1, so the three
// order columns have to stay adjacent.
constexpr LONG LayoutOrderColumn = 2;
constexpr LONG ZOrderColumn = 4;
constexpr double LayoutOrderMinimum = 0;
constexpr double OrderMinimum = -999;
constexpr double OrderMaximum = 999;

ConstRCPtr<LTaggableObject> Text(const WideString& text)
{
    return CreateStringValue(text);
}

WideString Decimal(LONG value)
{
    // The cast makes the argument match %lld whatever the width of LONG is.
    return WideString::Format(u"%lld", static_cast<long long>(value));
}

// The leading decimal number of a cell, 0 for none.
LONG CellNumber(const WideString& text)
{
    // Parsing stops at the first character that does not fit instead of failing: "-12abc" gives
    // -12, while "abc" and "- 5" give 0.
    const WCHAR* at = text.GetBuffer();
    while (*at == u' ' || (*at >= u'\t' && *at <= u'\r'))
        ++at;
    // The sign is noted before it is skipped, since the digits are gathered as a positive number
    // and negated afterwards.
    const bool negative = *at == u'-';
    if (*at == u'+' || *at == u'-')
        ++at;
    long long value = 0;
    // Capping at 4294967296 after each digit keeps a long run of digits from overflowing the
    // accumulator, and the cap is still outside the 32-bit range. "99999999999" stops at the cap
    // and the clamp below turns it into 2147483647.
    for (; *at >= u'0' && *at <= u'9'; ++at)
        value = std::min(value * 10 + (*at - u'0'), 1LL << 32);
    value = negative ? -value : value;
    return static_cast<LONG>(std::clamp<long long>(value, -2147483647LL - 1, 2147483647LL));
}

// Connects the panel's dialog requests to the running application: it builds a dialog from a
// control name in the model skin editor skin, runs it modally and shows confirmation boxes. A
// missing application, factory, skin or descriptor ends in a null dialog, so callers must test the
// result.
class ApplicationEntryDialogRunner : public IEntryDialogRunner
{
public:
    RCPtr<LDialog> CreateEntryDialog(const WideString& controlName) override
    {
        auto* application = dynamic_cast<LFrameworkApp*>(GetApplicationShell());
        LControlFactory* factory = application != nullptr ? application->GetControlFactory() : nullptr;
        // The skin is looked up only when a factory exists, so a non-null skin also proves that
        // factory and application can be dereferenced further down.
        const RCPtr<LAppSkin> skin = factory != nullptr ? FindModelSkinEditorAppSkin() : nullptr;
        // The application refuses a window for a name its skin lacks by raising.
        const RCPtr<LControlDescriptor> descriptor =
            skin ? factory->FindControlDescriptor(controlName, skin) : nullptr;
        if (!descriptor)
            return nullptr;
        const RCPtr<LRootWindow> window =
            application->CreateRootWindow(descriptor, false, true, false, false);
        if (!window)
            return nullptr;
        // By now the window exists. If its root control is not a dialog, the window is asked to
        // close with the cancel result before null goes back, as the caller gets no handle through
        // which to close it.
        RCPtr<LDialog> dialog(dynamic_cast<LDialog*>(window->GetRootControl().Get()));
        if (!dialog)
            window->RequestClose(LDialog::ResultCancel);
        return dialog;
    }
    LONG RunEntryDialog(LDialog& dialog) override { return dialog.DoModal(); }
    INT Confirm(const WideString& text, const WideString& caption, UINT style) override
    {
        IApplicationShell* shell = GetApplicationShell();
        return shell != nullptr ? shell->MessageBox(text, caption, style) : 0;
    }

protected:
    // A protected destructor rules out stack instances and a direct delete from outside; the
    // object is meant to live behind an RCPtr.
    ~ApplicationEntryDialogRunner() override = default;
};
} // namespace

RCPtr<IEntryDialogRunner> CreateApplicationEntryDialogRunner()
{
    return RCPtr<IEntryDialogRunner>(new ApplicationEntryDialogRunner);
}

// InitializeLanguages inserts the rows in this order, which fixes their indices in the combo box.
// MarkLanguages matches them by locale id, so an application locale absent from this table has no
// row to check or select.
const LControlEditStringPropertyPanel::Language LControlEditStringPropertyPanel::Languages[15] = {
    {u"English", 9},
    {u"French", 0x0C},
    {u"Italian", 0x10},
    {u"German", 7},
    {u"Spanish", 0x0A},
    {u"Simplified Chinese", 4},
    {u"Traditional Chinese", 0x7C04},
    {u"Japanese", 0x11},
    {u"Korean", 0x12},
    {u"Portugese", 0x16},
    {u"Brazilian Portugese", 0x416},
    {u"Russian", 0x19},
    {u"Turkish", 0x1F},
    {u"Polish", 0x15},
    {u"Swedish", 0x1D},
};

QV_IMPLEMENT_CONTROL_HANDLER(LControlEditStringPropertyPanel, LPanel)

LControlEditStringPropertyPanel::LControlEditStringPropertyPanel(const ControlRCPtr& parent,
                                                                 const WideString& name)
    : LPanel(parent, name)
{
}

LControlEditStringPropertyPanel::~LControlEditStringPropertyPanel()
{
    // The handler was built with a pointer to this panel, so it is let go before the remaining
    // members are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

// The order of the steps matters: the handler comes first because the two mode-specific
// initializers register with it, and the mode comes before the parts because it selects their
// names. A standard exception from the steps inside the try block is turned into E_FAIL.
HRESULT LControlEditStringPropertyPanel::Initialize()
{
    const HRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    try
    {
        mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LControlEditStringPropertyPanel>>(
            new LNotificationHandler<LControlEditStringPropertyPanel>(this));
        // The mode follows from which Add button the skin contains, with create params tested
        // first. Children mode is the fallback, so it is also chosen when none of the Add buttons
        // exists.
        if (GetChild(PartsOfMode[ModeCreateParams].add))
            mMode = ModeCreateParams;
        else if (GetChild(PartsOfMode[ModeStringTable].add))
            mMode = ModeStringTable;
        else
            mMode = ModeChildren;
        const ModeParts& parts = PartsOfMode[mMode];
        mAddButton = GetPart<LButton>(parts.add);
        mEditButton = GetPart<LButton>(parts.edit);
        mRemoveButton = GetPart<LButton>(parts.remove);
        mList = GetPart<LMultiColumnListBox>(parts.list);
        if (mList)
        {
            // Headings from the control's string table win over the built-in ones, and left and
            // right fall back independently.
            const WideString left = GetTableString(u"COLUMN_LEFT_HEADER");
            const WideString right = GetTableString(u"COLUMN_RIGHT_HEADER");
            mList->SetColumnHeaderText(0, left.IsEmpty() ? WideString(parts.leftHeader) : left);
            mList->SetColumnHeaderText(1, right.IsEmpty() ? WideString(parts.rightHeader) : right);
        }
        if (mMode == ModeStringTable)
            InitializeLanguages();
        if (mMode == ModeChildren)
            InitializeChildList();
        // The three buttons share one handler; OnButtonClick tells them apart by comparing the
        // sender with the stored pointers.
        auto& handler = *mNotificationHandlerRCPtr;
        for (const RCPtr<LButton>& button : {mAddButton, mEditButton, mRemoveButton})
            handler.RegisterForNotification(&LControlEditStringPropertyPanel::OnButtonClick,
                                            NotificationDistributorRCPtr(button.Get()), NID_LEFT_CLICK);
        const NotificationDistributorRCPtr list(mList.Get());
        handler.RegisterForNotification(&LControlEditStringPropertyPanel::OnItemEdited, list,
                                        NID_ITEM_EDITED);
        handler.RegisterForNotification(&LControlEditStringPropertyPanel::OnSelectionChange, list,
                                        NID_SELECTION_CHANGE);
        // The list keeps no record of the column it sorted by; a refill needs it.
        for (ULONG n = 1; mList && n <= mList->GetHeaderCount(); ++n)
            handler.RegisterForNotification(
                &LControlEditStringPropertyPanel::OnHeaderClick,
                NotificationDistributorRCPtr(
                    mList->GetChild(WideString::Format(u"buttonColumnHeader%u", n)).Get()),
                NID_LEFT_CLICK);
    }
    catch (const std::exception&)
    {
        return E_FAIL;
    }
    return result;
}

void LControlEditStringPropertyPanel::InitializeLanguages()
{
    // A missing or differently typed choice control leaves mLanguages null, and the panel then
    // works without a language list.
    if (const ControlRCPtr choice = GetChild(LanguageChoiceName))
        if (auto* combo = dynamic_cast<LComboBox*>(choice.Get()))
            mLanguages = CheckedComboBoxRCPtr(dynamic_cast<LCheckedComboBox*>(combo));
    if (!mLanguages)
        return;
    for (const Language& language : Languages)
    {
        // The count is read again for each language so that the new row lands at the end and table
        // order is kept.
        const LONG count =
            mLanguages->GetListBox() ? static_cast<LONG>(mLanguages->GetListBox()->GetItemCount()) : 0;
        mLanguages->InsertItem(count, ConstRCPtr<LTaggableObject>(
                                          new LanguageValue(WideString(language.name), language.localeId)));
    }
    // Registration follows the insertions, so this handler is not yet listening while the rows are
    // added. Selection and check changes share one method, which separates them by notification
    // id.
    const NotificationDistributorRCPtr choice(mLanguages.Get());
    mNotificationHandlerRCPtr->RegisterForNotification(&LControlEditStringPropertyPanel::OnLanguageChange,
                                                       choice, NID_SELECTION_CHANGE);
    mNotificationHandlerRCPtr->RegisterForNotification(&LControlEditStringPropertyPanel::OnLanguageChange,
                                                       choice, NID_ITEM_CHECK_CHANGE);
}

void LControlEditStringPropertyPanel::InitializeChildList()
{
    auto& handler = *mNotificationHandlerRCPtr;
    handler.RegisterForNotification(&LControlEditStringPropertyPanel::OnListRightClick,
                                    NotificationDistributorRCPtr(mList.Get()), NID_ITEM_RIGHT_CLICK);
    std::vector<RCPtr<LMenuDescriptor>> menus;
    BuildMenusFromStringTable(menus);
    // A context menu is set up only when the string table yields exactly one menu; with none or
    // several, the panel assigns none here.
    if (menus.size() == 1 && menus.front())
    {
        SetContextMenu(menus.front());
        const LMenuDescriptor& menu = *menus.front();
        for (ULONG i = 0; i < menu.GetItemCount(); ++i)
        {
            const RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
            if (!item)
                continue;
            std::vector<RCPtr<LMenuItemDescriptor>> entries;
            // A top-level item without sub-items is an entry itself; otherwise its direct
            // sub-items take its place. Deeper levels are not visited.
            if (item->GetItemCount() == 0)
                entries.push_back(item);
            for (ULONG k = 0; k < item->GetItemCount(); ++k)
                entries.push_back(item->GetItem(k));
            // Separators are skipped, having nothing to trigger. A failed registration throws,
            // which the catch in Initialize turns into E_FAIL.
            for (const RCPtr<LMenuItemDescriptor>& entry : entries)
                if (entry && !entry->separator &&
                    handler.RegisterForNotification(&LControlEditStringPropertyPanel::OnMenuItem,
                                                    entry->notification.GetBuffer()) < 0)
                    throw std::runtime_error("menu entry without a notification");
        }
    }
    for (LONG column = LayoutOrderColumn; mList && column <= ZOrderColumn; ++column)
    {
        const ListBoxRCPtr list = mList->GetColumn(column);
        if (!list)
            continue;
        const NotificationDistributorRCPtr sender(list.Get());
        // Item controls already in the pool were created before this panel listened, so they are
        // passed to the handler by hand with the same kind of notification. Registering afterwards
        // covers controls created later; without this loop the existing editors would keep their
        // default range and button repeat.
        for (ULONG k = 0; k < list->GetPoolSize(); ++k)
            if (const RCPtr<LListBoxItem> item = list->GetItemControl(static_cast<LONG>(k)))
                OnItemControlCreated(sender, LNotification::Create(NID_ITEM_CONTROL_CREATED,
                                                                   RCPtr<LRefCountedObject>(item.Get())));
        handler.RegisterForNotification(&LControlEditStringPropertyPanel::OnItemControlCreated, sender,
                                        NID_ITEM_CONTROL_CREATED);
    }
}

// Loading.

HRESULT LControlEditStringPropertyPanel::SetCreateParamTable(const RCPtr<LCreateParamTable>& table)
{
    if (!table)
        return E_INVALIDARG;
    // The table is stored and the other sources are dropped before the mode is checked, so an
    // E_FAIL for the wrong mode still leaves the new table in place.
    mCreateParams = table;
    mStringTable = nullptr;
    mDescriptor = nullptr;
    if (mMode != ModeCreateParams)
        return E_FAIL;
    // While this flag is up OnItemEdited returns early, so an edit notification raised by the
    // refill is not reported as a user change.
    FlagScope updating(mUpdating);
    if (mList)
    {
        mList->RemoveAllRows();
        // Names are collected and sorted first so that the rows do not depend on the iteration
        // order of the table's container.
        std::vector<WideString> names;
        for (const auto& [name, entry] : table->GetEntries())
            names.push_back(name);
        std::sort(names.begin(), names.end(), WideStringLess());
        for (const WideString& name : names)
        {
            const auto found = table->GetEntries().find(name);
            if (found == table->GetEntries().end())
                continue;
            // The value cell carries the type name along with the value, so the row keeps both.
            mList->InsertRow(static_cast<LONG>(mList->GetRowCount()),
                             {Text(name), ConstRCPtr<LTaggableObject>(
                                              new ParamValue(found->second.value, found->second.typeName))});
        }
        if (mList->GetRowCount() > 0 && SelectedRow() < 0)
            mList->SetSelectedIndex(0, -1, true);
    }
    UpdateButtons();
    return S_OK;
}

LONG LControlEditStringPropertyPanel::MarkLanguages(const std::vector<ULONG>& locales, ULONG defaultLocale,
                                                    bool removeUnlisted)
{
    // Checks the rows whose locale is listed, unchecks the rest and returns the row of the default
    // locale, or -1. With locales {9, 7} and default 7, removal leaves English and German and the
    // result is 1; without removal German stays at row 3.
    if (!mLanguages || !mLanguages->GetListBox())
        return -1;
    const ListBoxRCPtr& items = mLanguages->GetListBox();
    // Walking from the end keeps the indices still to be visited valid when RemoveItem shifts the
    // later rows down.
    for (LONG i = static_cast<LONG>(items->GetItemCount()) - 1; i >= 0; --i)
    {
        mLanguages->SetItemChecked(i, false);
        const auto* value = dynamic_cast<const LanguageValue*>(mLanguages->GetItemValue(i).Get());
        const ULONG locale = value != nullptr ? value->value : 0;
        const bool listed = std::find(locales.begin(), locales.end(), locale) != locales.end();
        if (listed)
            mLanguages->SetItemChecked(i, true);
        else if (removeUnlisted)
        {
            // The selection is cleared before its row goes, so that it does not point at a removed
            // or shifted item.
            if (mLanguages->GetSelectedIndex() == i)
                mLanguages->SetSelectedIndex(-1);
            items->RemoveItem(static_cast<ULONG>(i));
        }
    }
    // The default is searched in a second pass because removals above may have changed its index.
    for (ULONG i = 0; i < items->GetItemCount(); ++i)
        if (const auto* value = dynamic_cast<const LanguageValue*>(mLanguages->GetItemValue(i).Get());
            value != nullptr && value->value == defaultLocale)
            return static_cast<LONG>(i);
    return -1;
}

HRESULT LControlEditStringPropertyPanel::SetStringTable(const RCPtr<LStringTable>& table)
{
    if (!table)
        return E_INVALIDARG;
    mStringTable = table;
    mDescriptor = nullptr;
    mCreateParams = nullptr;
    if (mMode != ModeStringTable)
        return E_FAIL;
    FlagScope updating(mUpdating);
    // English alone is offered when there is no current application descriptor to supply the
    // locales.
    std::vector<ULONG> locales{LanguageEnglish};
    ULONG defaultLocale = LanguageEnglish;
    if (const RCPtr<LApplicationDescriptor> application = GetCurrentApplicationDescriptor())
    {
        locales = application->locales;
        defaultLocale = application->currentLanguage;
    }
    const LONG chosen = MarkLanguages(locales, defaultLocale, true);
    if (mLanguages)
    {
        if (const RCPtr<LButton>& box = mLanguages->GetCheckBox())
            box->SetReadOnly(true);
        if (const CheckedListBoxRCPtr& list = mLanguages->GetCheckedList())
            list->SetCheckBoxesReadOnly(true);
        // Passing through -1 makes the next call a real change even if the same language was
        // selected before. That change reaches ShowLanguage through OnLanguageChange, and
        // ShowLanguage is what fills the list.
        mLanguages->SetSelectedIndex(-1);
        mLanguages->SetSelectedIndex(chosen);
    }
    return S_OK;
}

HRESULT LControlEditStringPropertyPanel::SetAppSkin(const RCPtr<LApplicationDescriptor>& application,
                                                    const AppSkinName& skin)
{
    if (!application)
        return E_INVALIDARG;
    mApplication = application;
    mAppSkin = application->FindAppSkin(skin);
    // An application without the named skin leaves the string table null, and ShowLanguage then
    // shows an empty list.
    mStringTable = mAppSkin ? mAppSkin->stringTable : nullptr;
    mDescriptor = nullptr;
    mCreateParams = nullptr;
    if (mMode != ModeStringTable)
        return E_FAIL;
    FlagScope updating(mUpdating);
    // Unlisted languages stay as unchecked rows here, unlike in SetStringTable, so the user can
    // still switch them on; OnLanguageChange writes the checks back to the application.
    const LONG chosen = MarkLanguages(application->locales, application->currentLanguage, false);
    if (mLanguages)
    {
        if (const RCPtr<LButton>& box = mLanguages->GetCheckBox())
            box->SetReadOnly(true);
        mLanguages->SetSelectedIndex(-1);
        mLanguages->SetSelectedIndex(chosen);
    }
    return S_OK;
}

HRESULT LControlEditStringPropertyPanel::SetControlDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor)
        return E_INVALIDARG;
    // The mode is tested before anything is stored, so a call in the wrong mode leaves the panel's
    // state untouched.
    if (mMode != ModeChildren)
        return E_FAIL;
    FlagScope updating(mUpdating);
    mDescriptor = descriptor;
    mStringTable = nullptr;
    mCreateParams = nullptr;
    if (!mList)
        return S_OK;
    mNotificationHandlerRCPtr->RegisterForNotification(&LControlEditStringPropertyPanel::OnListRightClick,
                                                       NotificationDistributorRCPtr(mList.Get()),
                                                       NID_RIGHT_CLICK);
    // Selection and open edit are captured before the rows are removed. Both are remembered by
    // control name, because a refill or sort can move the same child to another row.
    const LONG previousRow = SelectedRow();
    const WideString previousName =
        previousRow >= 0 ? mList->GetItemText(RowNameColumn, previousRow) : WideString();
    const EditedCell edited = FindEditedCell();
    mList->RemoveAllRows();
    const ControlDescriptorList* children = descriptor->GetChildren();
    for (ULONG i = 0; children != nullptr && i < children->GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = *children->GetAt(i);
        if (!child)
            continue;
        // A child without a layout descriptor shows 0 in the three order columns.
        const RCPtr<LLayoutDescriptor>& layout = child->GetLayout();
        mList->InsertRow(static_cast<LONG>(mList->GetRowCount()),
                         {Text(child->GetName()), Text(child->GetControlName()),
                          Text(Decimal(layout ? layout->lOrder : 0)),
                          Text(Decimal(layout ? layout->tabStop : 0)),
                          Text(Decimal(layout ? layout->zOrder : 0))});
    }
    const LONG rows = static_cast<LONG>(mList->GetRowCount());
    if (rows > 0)
    {
        // With no earlier selection the first row is chosen and no sort is repeated; this is the
        // path of a first load.
        if (previousRow < 0)
            mList->SetSelectedIndex(0, -1, true);
        else
        {
            // The list turns a column's direction round after each sort: the last one ran the
            // other way.
            if (mSortColumn >= 0)
                mList->SetSortDirection(mSortColumn, !mList->IsNextSortAscending(mSortColumn));
            if (!previousName.IsEmpty())
            {
                LONG row = -1;
                for (LONG r = 0; r < rows && row < 0; ++r)
                    if (mList->GetItemText(RowNameColumn, r) == previousName)
                        row = r;
                // If the named child is gone, the old position is used, limited to the last row:
                // with row 4 selected and four rows left, min(4, 3) selects row 3.
                mList->SetSelectedIndex(row >= 0 ? row : std::min(previousRow, rows - 1), -1, true);
            }
        }
    }
    // The edit is reopened last, once sorting and selection have settled which row the child
    // occupies.
    ResumeEdit(edited);
    UpdateButtons();
    return S_OK;
}

// Looks through the pooled item controls of each column for one in edit mode and returns its
// column with the child's control name. A row number would be useless after the refill.
LControlEditStringPropertyPanel::EditedCell LControlEditStringPropertyPanel::FindEditedCell()
{
    for (LONG column = 0; mList && column < static_cast<LONG>(mList->GetColumnCount()); ++column)
    {
        const ListBoxRCPtr list = mList->GetColumn(column);
        for (ULONG k = 0; list && k < list->GetPoolSize(); ++k)
            if (const RCPtr<LListBoxItem> item = list->GetItemControl(static_cast<LONG>(k));
                item && item->IsEditing())
            {
                // A pooled control need not belong to a current row, so indices outside the row
                // range are passed over.
                const LONG row = list->GetItemIndexOfControl(item.Get());
                if (row >= 0 && row < static_cast<LONG>(mList->GetRowCount()))
                    return EditedCell{column, mList->GetItemText(RowNameColumn, row)};
            }
    }
    return EditedCell{};
}

void LControlEditStringPropertyPanel::ResumeEdit(const EditedCell& edited)
{
    // A negative column or an empty name means there was no edit that could be found again.
    if (edited.column < 0 || edited.child.IsEmpty())
        return;
    const ListBoxRCPtr list = mList->GetColumn(edited.column);
    for (LONG row = 0; list && row < static_cast<LONG>(mList->GetRowCount()); ++row)
        if (mList->GetItemText(RowNameColumn, row) == edited.child)
        {
            // A row out of view has no cell to edit in: the edit stays closed.
            const LONG shown = list->GetItemControlIndex(row);
            if (const RCPtr<LListBoxItem> item = shown >= 0 ? list->GetItemControl(shown) : nullptr)
                item->BeginEditing();
            return;
        }
}

// Notifications.

NHRESULT LControlEditStringPropertyPanel::OnSelectionChange(const NotificationDistributorRCPtr&,
                                                            const ConstNotificationRCPtr&)
{
    UpdateButtons();
    return NH_FORWARD_TO_BASE;
}

NHRESULT LControlEditStringPropertyPanel::OnHeaderClick(const NotificationDistributorRCPtr& distributor,
                                                        const ConstNotificationRCPtr&)
{
    // Header buttons are numbered from 1 and columns from 0, so a click on buttonColumnHeader3
    // records column 2. SetControlDescriptor uses the recorded column to repeat the sort.
    for (LONG n = 1; mList && n <= static_cast<LONG>(mList->GetHeaderCount()); ++n)
        if (mList->GetChild(WideString::Format(u"buttonColumnHeader%d", n)).Get() ==
            dynamic_cast<LControl*>(distributor.Get()))
        {
            mSortColumn = n - 1;
        }
    return NH_FORWARD_TO_BASE;
}

NHRESULT LControlEditStringPropertyPanel::OnLanguageChange(const NotificationDistributorRCPtr&,
                                                           const ConstNotificationRCPtr& notification)
{
    if (!mLanguages)
        return NH_HANDLED;
    // A selection change shows the chosen language, and the -1 set by the loaders in between is
    // ignored. Other ids fall through to the check handling below.
    if (GetIDText(notification->GetID()) == NID_SELECTION_CHANGE)
    {
        const LONG item = mLanguages->GetSelectedIndex();
        if (item >= 0)
            ShowLanguage(item);
        return NH_HANDLED;
    }
    // Checks are stored only when an application was given through SetAppSkin; otherwise there is
    // nowhere to write them.
    if (!mApplication || !mLanguages->GetCheckedList())
        return NH_HANDLED;
    std::vector<ULONG> locales;
    const CheckedListBoxRCPtr& list = mLanguages->GetCheckedList();
    // The index from the checked list is also used to read the combo box value, so both must keep
    // the same row order. Running backwards stores the locales in reverse: English and German
    // checked gives {7, 9}.
    for (LONG i = static_cast<LONG>(list->GetItemCount()) - 1; i >= 0; --i)
        if (list->IsItemChecked(static_cast<ULONG>(i)))
            if (const auto* value = dynamic_cast<const LanguageValue*>(mLanguages->GetItemValue(i).Get()))
                locales.push_back(value->value);
    // The application is not left without a locale; with nothing checked it gets English.
    mApplication->locales = locales.empty() ? std::vector<ULONG>{LanguageEnglish} : locales;
    return NH_HANDLED;
}

void LControlEditStringPropertyPanel::ShowLanguage(LONG item)
{
    const auto* value = dynamic_cast<const LanguageValue*>(mLanguages->GetItemValue(item).Get());
    if (value == nullptr || !mList)
        return;
    // The rows are cleared even without a string table, so entries of the previous source do not
    // linger.
    mList->RemoveAllRows();
    if (mStringTable)
    {
        // The languages are set on the shared table object before its entries are read, so the
        // choice stays on the table after this method returns.
        mStringTable->currentLanguage = value->value;
        mStringTable->secondLanguage = LanguageEnglish;
        LStringTable::TextList entries;
        mStringTable->GetAllEntries(entries);
        for (ULONG i = 0; i < entries.GetCount(); ++i)
            mList->InsertRow(static_cast<LONG>(mList->GetRowCount()),
                             {Text(entries.GetAt(i)->key), Text(entries.GetAt(i)->value)});
        if (mList->GetRowCount() > 0 && SelectedRow() < 0)
            mList->SetSelectedIndex(0, -1, true);
    }
    UpdateButtons();
}

NHRESULT LControlEditStringPropertyPanel::OnItemEdited(const NotificationDistributorRCPtr&,
                                                       const ConstNotificationRCPtr& notification)
{
    if (mUpdating)
        return NH_FORWARD_TO_BASE;
    const auto* cell =
        notification ? dynamic_cast<const LMultiColumnListBox::CellParam*>(notification->GetParameter().Get())
                     : nullptr;
    // The whole row is written back, not just the edited cell: the three order columns are read as
    // text and parsed, so cells "3", "-1" and "" store 3, -1 and 0. The child is found by its
    // control name.
    if (mMode == ModeChildren && cell != nullptr && mList && mDescriptor)
    {
        const LONG row = cell->value;
        // A child that is gone leaves nothing to order; the change is announced all the same.
        SetChildOrder(*mDescriptor, mList->GetItemText(RowNameColumn, row),
                      CellNumber(mList->GetItemText(LayoutOrderColumn, row)),
                      CellNumber(mList->GetItemText(LayoutOrderColumn + 1, row)),
                      CellNumber(mList->GetItemText(ZOrderColumn, row)));
    }
    Report();
    return NH_FORWARD_TO_BASE;
}

NHRESULT
LControlEditStringPropertyPanel::OnItemControlCreated(const NotificationDistributorRCPtr& distributor,
                                                      const ConstNotificationRCPtr& notification)
{
    const auto* item = dynamic_cast<const LListBoxItem*>(notification->GetParameter().Get());
    // Items whose editor is not a numeric one need no setup and are passed on.
    auto* editor = item != nullptr ? dynamic_cast<LNumericUpDown*>(item->GetEditor().Get()) : nullptr;
    if (editor == nullptr)
        return NH_FORWARD_TO_BASE;
    // A held step button would run the order far past where the user meant to stop.
    for (const WCHAR* part : {u"buttonUp", u"buttonDown"})
        if (const RCPtr<LButton> button = editor->GetPart<LButton>(part))
        {
            button->SetAutoRepeat(false);
            button->SetRepeating(false);
        }
    // The sending list box decides the range, which is why InitializeChildList passes the column's
    // list as sender. Layout order gets 0 to 999, the other two columns -999 to 999.
    const bool layoutOrder =
        mList && mList->GetColumn(LayoutOrderColumn).Get() == dynamic_cast<LListBox*>(distributor.Get());
    editor->SetValueRange(layoutOrder ? LayoutOrderMinimum : OrderMinimum, OrderMaximum, LinearScale);
    return NH_FORWARD_TO_BASE;
}

NHRESULT LControlEditStringPropertyPanel::OnListRightClick(const NotificationDistributorRCPtr&,
                                                           const ConstNotificationRCPtr& notification)
{
    // The clicked row is selected before the menu opens, because OnMenuItem acts on the selection.
    // A notification without a cell parameter leaves the selection as it is.
    if (const auto* cell =
            dynamic_cast<const LMultiColumnListBox::CellParam*>(notification->GetParameter().Get());
        cell != nullptr && mList && cell->value >= 0)
        mList->SetSelectedIndex(cell->value, -1, true);
    if (const RCPtr<LMenuDescriptor> menu = GetContextMenu())
        CreateContextMenu(menu);
    return NH_HANDLED;
}

NHRESULT LControlEditStringPropertyPanel::OnMenuItem(const NotificationDistributorRCPtr&,
                                                     const ConstNotificationRCPtr& notification)
{
    // The menu's entries are all registered to this method, but only this one has an action here.
    if (GetIDText(notification->GetID()) != NID_MENU_GOTO_CHILD)
        return NH_HANDLED;
    // Only the control edit dialog knows how to open a child's; elsewhere the entry does nothing.
    const ControlRCPtr root = GetRootControl();
    if (auto* opener = dynamic_cast<IChildEditDialogOpener*>(root.Get()))
        opener->OpenChildEditDialog(SelectedText(RowNameColumn));
    return NH_HANDLED;
}

NHRESULT LControlEditStringPropertyPanel::OnButtonClick(const NotificationDistributorRCPtr& distributor,
                                                        const ConstNotificationRCPtr&)
{
    // This reference keeps the panel alive until the method returns, even if the dialog or a
    // listener releases the last other one meanwhile.
    const ControlRCPtr hold(this);
    const auto* sender = dynamic_cast<const LControl*>(distributor.Get());
    // The null tests matter: a missing button and a sender that is not a control would both be
    // null and compare equal. A sender that is neither Remove nor Edit is taken as Add, and the
    // Edit methods receive true in that case.
    const bool remove = mRemoveButton && sender == mRemoveButton.Get();
    const bool edit = !remove && mEditButton && sender == mEditButton.Get();
    switch (mMode)
    {
    case ModeCreateParams:
        remove ? RemoveCreateParam() : EditCreateParam(!edit);
        break;
    case ModeStringTable:
        remove ? RemoveStringTableEntry() : EditStringTableEntry(!edit);
        break;
    default:
        remove ? RemoveChild() : EditChild(!edit);
        break;
    }
    return NH_HANDLED;
}

// Shared steps.

LONG LControlEditStringPropertyPanel::SelectedRow()
{
    if (!mList)
        return -1;
    // Only the first selected index counts, so edit and remove work on one row even if the list
    // reports several.
    const std::vector<ULONG>& selected = mList->GetSelectedIndices();
    return selected.empty() ? -1 : static_cast<LONG>(selected.front());
}

WideString LControlEditStringPropertyPanel::SelectedText(LONG column)
{
    const LONG row = SelectedRow();
    // A row of 0 or more implies that mList exists, since SelectedRow returns -1 without it.
    return row >= 0 ? mList->GetItemText(column, row) : WideString();
}

void LControlEditStringPropertyPanel::UpdateButtons()
{
    // Edit and Remove need a row to act on; Add does not and is left alone.
    const bool selected = SelectedRow() >= 0;
    if (mEditButton)
        mEditButton->SetEnabled(selected);
    if (mRemoveButton)
        mRemoveButton->SetEnabled(selected);
}

void LControlEditStringPropertyPanel::Reload()
{
    // The setters take a reference to the very member passed here, so each must assign its own
    // member and not clear it first, or its argument would become null. If the member is already
    // null, the setter returns E_INVALIDARG and the list stays as it was.
    switch (mMode)
    {
    case ModeCreateParams:
        SetCreateParamTable(mCreateParams);
        break;
    case ModeStringTable:
        // A string table can arrive by two routes; a stored application means SetAppSkin, which
        // keeps unlisted languages visible.
        if (mApplication)
            SetAppSkin(mApplication, mAppSkin ? mAppSkin->GetName() : AppSkinName());
        else
            SetStringTable(mStringTable);
        break;
    default:
        SetControlDescriptor(mDescriptor);
        break;
    }
}

void LControlEditStringPropertyPanel::Report()
{
    // The notification carries no parameter, so listeners learn that something changed but not
    // what.
    Distribute(LNotification::Create(NID_VALUE_CHANGE, nullptr));
}

IEntryDialogRunner& LControlEditStringPropertyPanel::Runner()
{
    // The runner is made on first use and then kept; one already stored in mRunner is used
    // instead.
    if (!mRunner)
        mRunner = CreateApplicationEntryDialogRunner();
    return *mRunner;
}

bool LControlEditStringPropertyPanel::ConfirmRemoval(const WCHAR* text, const WCHAR* caption, LONG column)
{
    // The text is a format string filled with the selected row's cell, so it has to be called
    // while the row to be removed is still selected.
    return Runner().Confirm(WideString::Format(text, SelectedText(column).GetBuffer()), WideString(caption),
                            YesNoStyle) == ConfirmAnswerYes;
}

void LControlEditStringPropertyPanel::SelectAfterRemoval(LONG previous)
{
    if (!mList)
        return;
    const LONG rows = static_cast<LONG>(mList->GetRowCount());
    // Selects the row that moved into the gap, or the last one if the end was removed: taking row
    // 2 of three leaves two rows and min(2, 1) selects row 1. An empty list gets -1, and
    // UpdateButtons then disables Edit and Remove.
    mList->SetSelectedIndex(rows == 0 ? -1 : std::min(previous, rows - 1), -1, true);
    UpdateButtons();
}

} // namespace QV
