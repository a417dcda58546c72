/*
 * Opens a control's context menu, routes the commands chosen in it, and builds menu descriptors
 * from the string table. SetContextMenu registers OnMenuCommand for those menu commands that some
 * hot key is bound to, and OnMenuCommand later posts the command to the target of the hot key
 * manager that binds it. The window's hot keys are asked before the application's in both steps.
 * CreateContextMenu is separate: it makes the popup from the skin and adds it as an overlay.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/NumberedNames.h"
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace QV
{
namespace
{
// Serves both as the name looked up in the skin and as the name of the child control, which is how
// CreateContextMenu finds a menu that is already open.
const WCHAR* const ContextMenuName = u"contextMenu";
const WCHAR* const ContextMenuPrefix = u"CONTEXT_MENU";
constexpr WCHAR KeyDot = u'.';

// May be null, without a window or when the window has no manager. Binds accepts that and reports
// no binding.
const LGlobalHotKeyManager* WindowHotKeys(const RCPtr<IRootWindow>& window)
{
    return window ? window->GetHotKeyManager() : nullptr;
}

const LGlobalHotKeyManager* ApplicationHotKeys()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetHotKeyManager() : nullptr;
}

using KeyTexts = std::vector<std::pair<WideString, WideString>>;

bool Binds(const LGlobalHotKeyManager* hotKeys, const WideString& command)
{
    return hotKeys != nullptr && hotKeys->GetBindings().HasCommand(command);
}

// One menu of the (key, text) pairs, each key without its first `cut` units.
void AppendMenu(const KeyTexts& pairs, int cut, std::vector<RCPtr<LMenuDescriptor>>& menus)
{
    Array<Pair<WideString, WideString>> entries;
    // Cutting leaves the numbered part: "CONTEXT_MENU.0.NID_A" with a cut of 13 becomes "0.NID_A".
    for (const auto& [key, text] : pairs)
        entries.Add({key.Mid(cut, key.GetLength() - cut), text});
    // The numbering rule stops at the first gap, and keys come in text order.
    SortNumberedNames(entries);
    RCPtr<LMenuDescriptor> menu;
    ExpandNumberedNames(menu, entries);
    // Entries that expand to nothing leave the pointer null, and no empty menu is added.
    if (menu)
        menus.push_back(menu);
}
} // namespace

HRESULT LControl::CreateContextMenu(const RCPtr<LMenuDescriptor>& menu)
{
    if (!menu)
        return E_INVALIDARG;
    // Keeps this control alive to the end of the method, across the factory and the overridable
    // calls below. It is also the parent handed to the factory.
    const ControlRCPtr hold(this);
    const IApplicationShell* shell = GetApplicationShell();
    LControlFactory* factory = shell != nullptr ? shell->GetControlFactory() : nullptr;
    const RCPtr<LControlDescriptor> descriptor =
        factory != nullptr ? factory->FindControlDescriptor(ContextMenuName, nullptr) : nullptr;
    if (!descriptor)
        return E_FAIL;
    // The menu open now may close itself while the new one is made.
    const ControlRCPtr previous = GetChild(ContextMenuName);
    const ControlRCPtr control = factory->CreateControl(descriptor, hold);
    auto* popup = dynamic_cast<IPopupMenuRole*>(control.Get());
    // A control that was not made at all lands here too, as the cast of null gives null and the
    // parent is then not asked for. A control of the wrong class or under another parent is closed
    // so that no child stays behind.
    if (popup == nullptr || control->GetParent().Get() != this)
    {
        CloseStray(control);
        return E_FAIL;
    }
    // Hidden before it is filled, so the popup is not seen half made. The receiver is set ahead of
    // the menu, and placing comes last, once the owner has had its say in OnContextMenuCreated.
    control->SetShown(false);
    // Without a target of its own the control leaves the popup's receiver as it is.
    if (mContextMenuTarget && mContextMenuTarget.Get() != popup->GetCommandReceiver().Get())
        popup->SetCommandReceiver(mContextMenuTarget);
    popup->SetMenu(menu);
    AddOverlay(control);
    OnContextMenuCreated(control);
    popup->PlaceAtPointer();
    return S_OK;
}

HRESULT LControl::RegisterMenuCommands(const RCPtr<LMenuDescriptor>& menu, bool registerCommands)
{
    if (!menu)
        return E_INVALIDARG;
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    for (ULONG i = 0; i < menu->GetItemCount(); ++i)
    {
        const RCPtr<LMenuItemDescriptor> item = menu->GetItem(i);
        if (!item)
            continue;
        // An item with items of its own is treated as a sub-menu: its children are registered and
        // its own command is not.
        if (item->GetItemCount() != 0)
        {
            RegisterMenuCommands(RCPtr<LMenuDescriptor>(item.Get()), registerCommands);
            continue;
        }
        const WideString& command = item->notification;
        // Commands without a key binding get no handler here, neither when adding nor when
        // removing.
        if (!Binds(WindowHotKeys(window), command) && !Binds(ApplicationHotKeys(), command))
            continue;
        if (registerCommands)
            RegisterForNotification(&LControl::OnMenuCommand, command.GetBuffer());
        else
            RemoveHandler(nullptr, command.GetBuffer());
    }
    return S_OK;
}

NHRESULT LControl::OnMenuCommand(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification)
{
    if (!notification)
        return NH_FORWARD_TO_BASE;
    const WideString command = GetIDText(notification->GetID());
    const LGlobalHotKeyManager* hotKeys = WindowHotKeys(GetRootWindowRef());
    // A command bound in both places goes to the window's target, as the application is asked only
    // when the window does not bind it.
    if (!Binds(hotKeys, command))
        hotKeys = ApplicationHotKeys();
    // The binding may have gone since the entry was registered.
    if (!Binds(hotKeys, command) || !hotKeys->GetTarget())
        return NH_FORWARD_TO_BASE;
    PostCommand(hotKeys->GetTarget().Get(), command.GetBuffer(), nullptr);
    return NH_HANDLED;
}

HRESULT LControl::SetContextMenu(const RCPtr<LMenuDescriptor>& menu)
{
    // Compared by object, not by content: a new menu with the same commands is still taken off and
    // registered afresh.
    if (menu.Get() == mContextMenu.Get())
        return S_OK;
    // The old commands go first. In the other order, a command that both menus hold would lose the
    // handler just registered for it.
    if (mContextMenu)
        RegisterMenuCommands(mContextMenu, false);
    mContextMenu = menu;
    if (mContextMenu)
        RegisterMenuCommands(mContextMenu, true);
    return S_OK;
}

HRESULT LControl::SetContextMenuTarget(const NotificationReceiverRCPtr& target)
{
    // Read when a popup is created, so a menu already open keeps the receiver it has.
    mContextMenuTarget = target;
    return S_OK;
}

LONG LControl::BuildMenusFromStringTable(std::vector<RCPtr<LMenuDescriptor>>& menus)
{
    const RCPtr<LStringTable> table = GetStringTable();
    // Every path returns 1, so the result does not tell whether menus were added. Callers have to
    // look at the vector, which is appended to and not cleared.
    if (!table)
        return 1;
    const WideString prefix(ContextMenuPrefix);
    const int prefixLength = prefix.GetLength();
    LStringTable::TextList found;
    // Keys with a dot straight after the prefix win: if there is one, they form the single menu
    // and the groups below are not looked at.
    table->FindEntriesWithPrefix(prefix + WideString(KeyDot), found);
    if (found.GetCount() != 0)
    {
        KeyTexts pairs;
        for (ULONG i = 0; i < found.GetCount(); ++i)
            pairs.emplace_back(found.GetAt(i)->key, found.GetAt(i)->value);
        AppendMenu(pairs, prefixLength + 1, menus);
        return 1;
    }
    table->FindEntriesWithPrefix(prefix, found);
    std::vector<WideString> groups;
    for (ULONG i = 0; i < found.GetCount(); ++i)
    {
        const WideString& key = found.GetAt(i)->key;
        // The group is all before the first dot, so "CONTEXT_MENU_A.0.NID_A" belongs to
        // "CONTEXT_MENU_A". A key without a dot belongs to no group and is skipped.
        const int dot = key.Find(WideString(KeyDot));
        if (dot < 0)
            continue;
        const WideString group = key.Mid(0, dot);
        if (std::none_of(groups.begin(), groups.end(), [&group](const WideString& g) { return g == group; }))
            groups.push_back(group);
    }
    // Makes the order of the menus depend on the group names and not on the order of keys in the
    // table.
    std::sort(groups.begin(), groups.end(), WideStringLess());
    for (const WideString& group : groups)
    {
        // The group's own keys only: "CONTEXT_MENU_A" is not a prefix of "CONTEXT_MENU_AB.x".
        const WideString lead = group + WideString(KeyDot);
        KeyTexts pairs;
        for (ULONG i = 0; i < found.GetCount(); ++i)
        {
            const WideString& key = found.GetAt(i)->key;
            if (key.GetLength() >= lead.GetLength() && key.Mid(0, lead.GetLength()) == lead)
                pairs.emplace_back(key, found.GetAt(i)->value);
        }
        AppendMenu(pairs, lead.GetLength(), menus);
    }
    return 1;
}
} // namespace QV
