/*
 * Runs a menu bar whose combo-menu children are its menus, found anew from the child list on each
 * call instead of being kept in a list of their own. Initialize connects the skin's menus and
 * fixes their count, which is the offset between absolute and run-time positions. Later menus come
 * from AddMenu, which clones the template; InsertMenu, AddMenuAt, the string table and a change of
 * skin build on it. A popup asks the bar's updater about its items, and QueryMenuItemEnabled
 * passes the question to the bound owner. When focus enters the bar, the control that had it is
 * remembered, and OnItemActivated gives it back.
 */
#include "Device/ZEDidivuriv/Controls/Framework/MainMenu.h"

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace QV
{
namespace
{
const WCHAR* const TemplateMenuName = u"templateMenu";
const WCHAR* const TitlePrefix = u"MENU_LABEL.";
// Appended to a menu's name while its place is handed on to the menu after it.
const WCHAR* const MovingSuffix = u"_";

// Borrows the control without a count, so the caller's list or handle must keep it alive. Null for
// an empty handle as well as for a control of another type.
LComboMenu* AsComboMenu(const ControlRCPtr& control)
{
    return dynamic_cast<LComboMenu*>(control.Get());
}

// Walks the parents upwards and starts above the control, so a control is not below itself. The
// control must not be null; a null ancestor gives false.
bool IsBelow(const LControl* control, const LControl* ancestor)
{
    for (const LControl* above = control->GetParent().Get(); above != nullptr;
         above = above->GetParent().Get())
        if (above == ancestor)
            return true;
    return false;
}

// Titles are numbered 0 to 255: the number sizes the title list, and string tables are edited and
// imported freely. A negative or missing number names no title.
constexpr LONG LastTitleNumber = 255;

// The decimal number after the title prefix; false for anything else or a number beyond the last.
bool ReadTitleNumber(const WideString& suffix, LONG& number)
{
    const std::u16string text(suffix.GetBuffer());
    // A key that is just the prefix has no number and must not count as title 0.
    if (text.empty())
        return false;
    number = 0;
    for (const char16_t unit : text)
    {
        if (unit < u'0' || unit > u'9')
            return false;
        // The limit is checked after each digit, so the number is at most 255 before the
        // multiplication and at most 2559 after it. A long run of digits is refused before LONG
        // can overflow.
        number = number * 10 + (unit - u'0');
        if (number > LastTitleNumber)
            return false;
    }
    return true;
}

// The titles by their numbers, empty where a number has none.
std::vector<WideString> ReadTitles(const LStringTable& table)
{
    // The list grows to the highest number found, so its size is that number plus one and not the
    // count of entries. MENU_LABEL.0 and MENU_LABEL.2 give three titles with number 1 empty. The
    // size matters because AddStringTableMenus compares it with the count of menus.
    const WideString prefix(TitlePrefix);
    LStringTable::TextList entries;
    table.FindEntriesWithPrefix(prefix, entries);
    std::vector<WideString> titles;
    for (ULONG i = 0; i < entries.GetCount(); ++i)
    {
        const WideString& key = entries.GetAt(i)->key;
        LONG number = 0;
        if (!ReadTitleNumber(key.Mid(prefix.GetLength(), key.GetLength() - prefix.GetLength()), number))
            continue;
        if (static_cast<size_t>(number) + 1 > titles.size())
            titles.resize(static_cast<size_t>(number) + 1);
        // Entries may come in any order. Two keys with the same value, such as MENU_LABEL.1 and
        // MENU_LABEL.01, share a place and the later one read wins.
        titles[static_cast<size_t>(number)] = entries.GetAt(i)->value;
    }
    return titles;
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LMainMenu, LControl)

LMainMenu::LMainMenu(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

LMainMenu::~LMainMenu()
{
    // The handler was made with a pointer to this bar, so the reference is dropped while the
    // LMainMenu part still exists.
    mNotificationHandlerRCPtr = nullptr;
}

// The base runs first and the string table last: AddStringTableMenus needs the template, the
// notification handler and the final count of skin menus, all of which are set up in between.
HRESULT LMainMenu::Initialize()
{
    const HRESULT result = LControl::Initialize();
    SetNotFocusable(true);
    SetFocusBoundary(true);
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LMainMenu>>(new LNotificationHandler<LMainMenu>(this));
    ChildControlList& children = GetChildren();
    RCPtr<LControlDescriptor> firstSkinMenu;
    // Going backwards keeps the remaining indexes valid when the template is closed inside the
    // loop. It also means the last assignment to firstSkinMenu comes from the first combo menu in
    // skin order.
    for (ULONG i = children.GetCount(); i-- > 0;)
    {
        const ComboMenuRCPtr combo(AsComboMenu(children.GetAt(i)));
        if (!combo)
            continue;
        if (combo->GetName() == TemplateMenuName)
        {
            // The descriptor is taken before the control is closed, as later menus are cloned from
            // it. The closed template is neither connected nor counted as a skin menu.
            mMenuTemplate = combo->GetDescriptor();
            mHasTemplateChild = true;
            combo->Close();
            continue;
        }
        ConnectMenu(*combo);
        ConnectReceiver(*combo);
        ++mSkinMenuCount;
        firstSkinMenu = combo->GetDescriptor();
    }
    if (!mMenuTemplate)
        mMenuTemplate = firstSkinMenu;
    AddStringTableMenus();
    return result;
}

// Each title serves as both the name and the text of its menu. Nothing is added without a string
// table or when the two lists differ in length.
void LMainMenu::AddStringTableMenus()
{
    const RCPtr<LStringTable> table = GetStringTable();
    if (!table)
        return;
    const std::vector<WideString> titles = ReadTitles(*table);
    std::vector<RCPtr<LMenuDescriptor>> menus;
    BuildMenusFromStringTable(menus);
    // Titles and menus pair up by position only; when they disagree, no pairing can be trusted.
    if (menus.empty() || menus.size() != titles.size())
        return;
    // Each menu that could not be added moves the later ones up one run-time place. If the second
    // of three fails, the third goes to index 2 - 1 = 1; index 2 would be past the end and be
    // refused as well.
    LONG skipped = 0;
    for (size_t i = 0; i < titles.size(); ++i)
        if (AddMenuAt(static_cast<LONG>(i) - skipped, titles[i], titles[i], menus[i]) < 0)
            ++skipped;
}

// Called for the skin's menus and for those made by AddMenu. A combo menu without a popup still
// becomes a focus boundary, but has nothing to connect.
void LMainMenu::ConnectMenu(LComboMenu& combo)
{
    // The bar takes no focus, so each menu must be able to hold it below the bar.
    combo.SetFocusBoundary(true);
    const PopupMenuRCPtr& popup = combo.GetPopupMenu();
    if (!popup)
        return;
    // This is the bar's own updater, not the one stored by SetMenuItemUpdater. Questions therefore
    // reach QueryMenuItemEnabled first, and the owner can be exchanged without touching the
    // popups.
    popup->SetItemUpdater(GetMenuItemUpdater());
    if (mNotificationHandlerRCPtr)
        mNotificationHandlerRCPtr->RegisterForNotification(
            &LMainMenu::OnItemActivated, NotificationDistributorRCPtr(popup.Get()), NID_ITEM_ACTIVATED);
}

void LMainMenu::ConnectReceiver(LComboMenu& combo)
{
    const PopupMenuRCPtr& popup = combo.GetPopupMenu();
    // The cast gives null when the bar is in no window, and the popup's receiver is then left as
    // it is. RegisterIdleNotification makes up for this later.
    auto* queue = dynamic_cast<LNotificationQueue*>(GetRootWindowRef().Get());
    if (popup && queue != nullptr)
        popup->SetCommandReceiver(NotificationReceiverRCPtr(queue->GetPostingReceiver().Get()));
}

// Menus connected before the bar had a window found no queue, so every menu is connected again
// here. Repeating it only sets the receiver anew.
HRESULT LMainMenu::RegisterIdleNotification()
{
    const LONG count = GetMenuCount();
    for (LONG i = 0; i < count; ++i)
        if (const ComboMenuRCPtr combo = GetMenuControl(i))
            ConnectReceiver(*combo);
    return LControl::RegisterIdleNotification();
}

void LMainMenu::RememberFocusBefore(const ControlRCPtr& control)
{
    // Both are cleared first, so at most one of the two is set afterwards and an old control
    // cannot survive a new entry of the focus.
    mFocusBefore = nullptr;
    mFocusBeforeAncestor = nullptr;
    // A control of the bar's own menus is no place to go back to.
    if (!control || control.Get() == this || IsBelow(control.Get(), this))
        return;
    if (IsBelow(this, control.Get()))
        mFocusBeforeAncestor = control.Get();
    else
        mFocusBefore = control;
}

// The counted control is answered directly. A remembered ancestor is looked for among the present
// parents, so a bar moved to another tree answers null instead of a pointer that may be stale.
ControlRCPtr LMainMenu::GetFocusBefore() const
{
    if (mFocusBefore)
        return mFocusBefore;
    if (mFocusBeforeAncestor == nullptr)
        return nullptr;
    // Only a control still above the bar is taken; the pointer is compared, never followed.
    for (LControl* above = GetParent().Get(); above != nullptr; above = above->GetParent().Get())
        if (above == mFocusBeforeAncestor)
            return ControlRCPtr(above);
    return nullptr;
}

void LMainMenu::OnConditionsChanged(const LConditionsParam& conditions)
{
    // Flags set now that were not set before: previous 01 and present 11 give 10. Focus moving
    // from one menu of the bar to another leaves ContainsFocus set, so the remembered control
    // stays.
    const ULONG began = conditions.mFlags & ~conditions.mPreviousFlags;
    if ((began & ConditionBit::ContainsFocus) != 0)
    {
        // A control outside the bar gave the focus up just now. An ancestor that held it still
        // stands as the window's focus, as it gave it up without dropping it.
        const auto* window = dynamic_cast<const LRootWindow*>(GetRootWindowRef().Get());
        ControlRCPtr before;
        if (window != nullptr)
        {
            const RCPtr<IControl> focus = window->GetFocusControl();
            before = ControlRCPtr(dynamic_cast<LControl*>(focus.Get()));
            // The window's present focus counts only when it stands above the bar; otherwise the
            // control that last had the focus is taken.
            if (!before || !IsBelow(this, before.Get()))
                before = window->GetLastFocusControl();
        }
        // Also called with null, when there is no window or no earlier focus, to clear what was
        // remembered before.
        RememberFocusBefore(before);
    }
    LControl::OnConditionsChanged(conditions);
}

NHRESULT LMainMenu::OnItemActivated(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // Moving the focus can run other code that lets go of the bar; this reference keeps it alive
    // until the method returns.
    const ControlRCPtr hold(this);
    // A remembered control that has since left its window is passed over, and the focus then stays
    // where it is.
    if (const ControlRCPtr before = GetFocusBefore(); before && before->GetRootWindowRef())
        before->SetFocus(true);
    return NH_HANDLED;
}

ControlRCPtr LMainMenu::GetEditTarget()
{
    if (const ControlRCPtr before = GetFocusBefore(); before && before->CanPerformEdit())
        return before;
    return LControl::GetEditTarget();
}

// The flag enabled is left untouched when there is no owner to ask, so the caller's preset value
// stands.
LONG LMainMenu::QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>& menu, ULONG index,
                                     const WideString& command, bool& enabled)
{
    if (!mItemUpdater)
        return S_FALSE;
    LControl* owner = mItemUpdater->GetControl();
    if (owner == nullptr)
        return E_FAIL;
    // The bar's own updater bound to itself would ask itself for ever.
    if (owner == this)
        return S_FALSE;
    return owner->QueryMenuItemEnabled(menu, index, command, enabled);
}

bool LMainMenu::SetMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater)
{
    // Compared before the assignment, since afterwards the two would be equal in every case.
    // Setting null when none was set also answers true.
    const bool same = mItemUpdater.Get() == updater.Get();
    mItemUpdater = updater;
    return same;
}

LONG LMainMenu::GetMenuCount()
{
    ChildControlList& children = GetChildren();
    LONG count = 0;
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (AsComboMenu(children.GetAt(i)) != nullptr)
            ++count;
    return count;
}

ComboMenuRCPtr LMainMenu::GetMenuControl(LONG index)
{
    if (index < 0)
        return nullptr;
    ChildControlList& children = GetChildren();
    // The index counts down at combo menus only, as the null test comes first and stops the
    // decrement for other children. With combo, button, combo and index 1, the first combo lowers
    // it to 0, the button is skipped and the second combo is the answer.
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (LComboMenu* combo = AsComboMenu(children.GetAt(i)); combo != nullptr && index-- == 0)
            return ComboMenuRCPtr(combo);
    return nullptr;
}

RCPtr<LMenuDescriptor> LMainMenu::GetComboMenuDescriptor(const LComboMenu& combo)
{
    const PopupMenuRCPtr& popup = combo.GetPopupMenu();
    return popup ? popup->GetMenu() : nullptr;
}

RCPtr<LMenuDescriptor> LMainMenu::GetMenu(LONG index)
{
    const ComboMenuRCPtr combo = GetMenuControl(index);
    return combo ? GetComboMenuDescriptor(*combo) : nullptr;
}

HRESULT LMainMenu::SetMenu(LONG index, const RCPtr<LMenuDescriptor>& menu)
{
    const ComboMenuRCPtr combo = GetMenuControl(index);
    if (!combo)
        return E_INVALIDARG;
    const PopupMenuRCPtr& popup = combo->GetPopupMenu();
    return popup ? popup->SetMenu(menu) : E_FAIL;
}

HRESULT LMainMenu::AddMenu(const WideString& name)
{
    // The name must be free among all children, not just the menus, as menus refer to each other
    // by name in their layouts.
    if (GetChild(name))
        return E_INVALIDARG;
    const IApplicationShell* shell = GetApplicationShell();
    LControlFactory* factory = shell != nullptr ? shell->GetControlFactory() : nullptr;
    if (factory == nullptr || !mMenuTemplate)
        return E_FAIL;
    // The layout is cloned because its x position may be changed below; the template must keep its
    // own placement for the next menu. A template without a layout starts from an empty one.
    const RCPtr<LLayoutDescriptor>& source = mMenuTemplate->GetLayout();
    RCPtr<LLayoutDescriptor> layout =
        source ? source->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    // Counted before the new menu is made, so that count - 1 is the menu it has to follow. With no
    // menu at all that is -1, no menu is found and the cloned placement stays.
    const LONG count = GetMenuCount();
    // The first run-time menu stands where the skin placed the template; every other one
    // starts where the last menu ends.
    if (!(count == mSkinMenuCount && mHasTemplateChild))
        if (const ComboMenuRCPtr last = GetMenuControl(count - 1))
            layout->xPosition = LayoutReference{0, PositionNamed, last->GetName(), 1.0f, 0};
    ControlRCPtr made;
    try
    {
        made = factory->CreateControl(factory->CloneChildDescriptor(mMenuTemplate, layout, name),
                                      ControlRCPtr(this));
    }
    catch (const std::exception&)
    {
        // A std::exception thrown while the control is made ends here, so callers need to check
        // only the HRESULT.
        return E_FAIL;
    }
    const ComboMenuRCPtr combo(AsComboMenu(made));
    // The template may yield something that is no combo menu, or the control may not have ended up
    // below the bar. It is closed so that no stray child remains.
    if (!combo || combo->GetParent().Get() != this)
    {
        if (made)
            made->Close();
        return E_FAIL;
    }
    ConnectMenu(*combo);
    ConnectReceiver(*combo);
    return S_OK;
}

// The new menu is appended and then the contents, titles and names move, while the controls stay
// in place. With file, a, b, c and x before b, position is 2 and x is added at 4. Place 4 takes
// over c, place 3 takes over b, and place 2 becomes x. The answer is 2 - 1 = 1 with one skin menu.
HRESULT LMainMenu::InsertMenu(const WideString& before, const WideString& name, const WideString& title,
                              const RCPtr<LMenuDescriptor>& menu)
{
    // Without a name to insert before, this is the place the appended menu will get, so the loop
    // that moves menus does not run.
    LONG position = GetMenuCount();
    if (!before.IsEmpty())
    {
        // An unknown name leaves -1, which is below the count of skin menus and so is refused by
        // the same test.
        position = -1;
        for (LONG i = GetMenuCount(); i-- > 0;)
            if (GetMenuControl(i)->GetName() == before)
            {
                position = i;
                break;
            }
        // The skin's menus keep their places.
        if (position < mSkinMenuCount)
            return E_INVALIDARG;
    }
    if (const HRESULT added = AddMenu(name); added < 0)
        return added;
    ChildControlList& children = GetChildren();
    // From the end downwards, so each menu is copied to the next place before its own place is
    // overwritten.
    for (LONG j = GetMenuCount() - 1; j > position; --j)
    {
        const ComboMenuRCPtr current = GetMenuControl(j);
        const ComboMenuRCPtr previous = GetMenuControl(j - 1);
        if (const PopupMenuRCPtr& popup = current->GetPopupMenu())
        {
            const RCPtr<LMenuDescriptor> content = GetComboMenuDescriptor(*previous);
            // A menu without a descriptor hands on an empty one, so the next place does not go on
            // showing its former entries.
            popup->SetMenu(content ? content : RCPtr<LMenuDescriptor>(new LMenuDescriptor));
        }
        current->SetText(previous->GetText());
        // Renaming through the list keeps the later menus' references to these names.
        const WideString former = previous->GetName();
        // The previous menu gives up its name before the current one takes it, so two children
        // never share it. The suffixed name lasts until the next round or the final rename below.
        children.RenameChild(ControlRCPtr(previous.Get()), former + WideString(MovingSuffix));
        children.RenameChild(ControlRCPtr(current.Get()), former);
    }
    const ComboMenuRCPtr inserted = GetMenuControl(position);
    inserted->SetText(title);
    if (const PopupMenuRCPtr& popup = inserted->GetPopupMenu(); popup && menu)
        popup->SetMenu(menu);
    children.RenameChild(ControlRCPtr(inserted.Get()), name);
    return position - mSkinMenuCount;
}

HRESULT LMainMenu::AddMenuAt(LONG index, const WideString& name, const WideString& title,
                             const RCPtr<LMenuDescriptor>& menu)
{
    // Kept at 0 or above in case fewer menus are left than the skin brought.
    const LONG runTime = std::max<LONG>(GetMenuCount() - mSkinMenuCount, 0);
    if (index < 0 || index > runTime)
        return E_INVALIDARG;
    // An index equal to the count of run-time menus means the end, which InsertMenu expects as an
    // empty name.
    const WideString before = index < runTime ? GetMenuName(index) : WideString();
    return InsertMenu(before, name, title, menu);
}

WideString LMainMenu::GetMenuName(LONG index)
{
    // Without this test -1 would be added to the skin count and name the last menu of the skin.
    if (index < 0)
        return WideString();
    const ComboMenuRCPtr combo = GetMenuControl(mSkinMenuCount + index);
    return combo ? combo->GetName() : WideString();
}

HRESULT LMainMenu::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    // Cleared first so that OnChildAttached can take a template from the new skin; its fallback to
    // a combo menu works only while none is set.
    mMenuTemplate = nullptr;
    struct SavedMenu
    {
        RCPtr<LMenuDescriptor> menu;
        WideString text;
        WideString name;
    };
    std::vector<SavedMenu> saved;
    std::vector<ComboMenuRCPtr> runTime;
    // Collected in one pass and closed in another, because closing a menu inside this loop would
    // shift the positions it counts through. The saved descriptors outlive the closed controls.
    for (LONG i = mSkinMenuCount; i < GetMenuCount(); ++i)
    {
        const ComboMenuRCPtr combo = GetMenuControl(i);
        saved.push_back({GetComboMenuDescriptor(*combo), combo->GetText(), combo->GetName()});
        runTime.push_back(combo);
    }
    // The new skin does not know the menus made at run time; they are made again from its template.
    for (const ComboMenuRCPtr& combo : runTime)
        combo->Close();
    const HRESULT result = LControl::ApplyDescriptor(descriptor);
    for (const SavedMenu& menu : saved)
    {
        // A menu that cannot be made again, for instance because the new skin has a child of that
        // name, is left out and the others still follow.
        if (AddMenu(menu.name) < 0)
            continue;
        // AddMenu appends, so the menu just made is the last one.
        const ComboMenuRCPtr combo = GetMenuControl(GetMenuCount() - 1);
        if (const PopupMenuRCPtr& popup = combo->GetPopupMenu(); popup && menu.menu)
            popup->SetMenu(menu.menu);
        combo->SetText(menu.text);
    }
    return result;
}

// A templateMenu descriptor that comes without a control is kept as the template and not passed to
// the base. It replaces a template chosen earlier, while an ordinary combo menu becomes the
// template only when there is none.
HRESULT LMainMenu::OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor)
{
    if (!child && descriptor && descriptor->GetControlName() == TemplateMenuName)
    {
        mMenuTemplate = descriptor;
        return S_OK;
    }
    const HRESULT result = LControl::OnChildAttached(child, descriptor);
    // When only a descriptor was given, the control is looked up by name after the base has run.
    const ControlRCPtr attached =
        child ? child : (descriptor ? GetChild(descriptor->GetControlName()) : nullptr);
    if (result >= 0 && !mMenuTemplate && AsComboMenu(attached) != nullptr)
        mMenuTemplate = attached->GetDescriptor();
    return result;
}

// Afterwards AddMenu answers E_FAIL for want of a template, and QueryMenuItemEnabled answers
// S_FALSE for want of an updater.
HRESULT LMainMenu::ReleaseInternalReferences()
{
    mFocusBefore = nullptr;
    mFocusBeforeAncestor = nullptr;
    mMenuTemplate = nullptr;
    mItemUpdater = nullptr;
    return LControl::ReleaseInternalReferences();
}
} // namespace QV
