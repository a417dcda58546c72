#include "Device/ZEDidivuriv/Controls/Framework/MenuEntries.h"

#include <vector>

namespace QV
{
namespace
{
WideString FirstShortcut(const WideString& command, const std::vector<const KeyBindingTable*>& tables)
{
    for (const KeyBindingTable* table : tables)
    {
        if (table == nullptr)
            continue;
        const Array<KeyCode> keys = table->GetBindings(command);
        if (keys.GetCount() > 0)
            return KeyCode::ToDisplayText(*keys.GetAt(0));
    }
    return WideString();
}
} // namespace

void AssignShortcutTexts(LMenuDescriptor& menu, const std::vector<const KeyBindingTable*>& tables)
{
    for (ULONG i = 0; i < menu.GetItemCount(); ++i)
    {
        const RCPtr<LMenuItemDescriptor> entry = menu.GetItem(i);
        if (!entry)
            continue;
        if (entry->GetItemCount() > 0)
            AssignShortcutTexts(*entry, tables);
        else if (entry->hotKeyText.IsEmpty() && !entry->separator && !entry->notification.IsEmpty())
            entry->hotKeyText = FirstShortcut(entry->notification, tables);
    }
}

HRESULT ApplyMenuItemState(LMenuItemDescriptor& entry, const MenuItemState& state, bool& labelChanged)
{
    labelChanged = false;
    if (entry.enabled == state.enabled && entry.checked == state.checked && entry.label == state.label)
        return S_FALSE;
    if (!entry.separator)
    {
        entry.enabled = state.enabled;
        // A submenu's entry shows its arrow where a check would be.
        if (entry.GetItemCount() == 0)
            entry.checked = state.checked;
    }
    if (entry.label != state.label)
    {
        entry.label = state.label;
        labelChanged = true;
    }
    return S_OK;
}

bool IsMenuEntrySelectable(const LMenuDescriptor& menu, ULONG index)
{
    if (index >= menu.GetItemCount())
        return false;
    const RCPtr<LMenuItemDescriptor> entry = menu.GetItem(index);
    return entry && entry->enabled && !entry->separator;
}

ULONG CountMenuSeparators(const LMenuDescriptor& menu)
{
    ULONG count = 0;
    for (ULONG i = 0; i < menu.GetItemCount(); ++i)
        if (const RCPtr<LMenuItemDescriptor> entry = menu.GetItem(i); entry && entry->separator)
            ++count;
    return count;
}

LONG MenuContentHeight(const LMenuDescriptor& menu, LONG rowHeight, LONG separatorHeight)
{
    const LONG separators = static_cast<LONG>(CountMenuSeparators(menu));
    const LONG rows = static_cast<LONG>(menu.GetItemCount()) - separators;
    return rows * rowHeight + separators * separatorHeight;
}
} // namespace QV
