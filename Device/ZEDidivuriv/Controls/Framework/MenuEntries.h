// What a popup menu makes of its entries: the shortcut texts shown beside them, the states its
// owner reports for them, which of them can be chosen and how tall they stand. A separator is a
// row of its own height; an entry with sub-items opens a submenu. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/KeyBindingTable.h"
#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"

#include <vector>

namespace QV
{
// Every entry without a shortcut text, sub-menus included, gets the display text of the first key
// bound to its notification in the first table (in order; null tables are skipped) that binds it.
// A text already set stays; an unbound entry keeps an empty one.
void AssignShortcutTexts(LMenuDescriptor& menu, const std::vector<const KeyBindingTable*>& tables);

// Puts numbered names ("LIST.n.KEY", "n.KEY") in the order of their numbers, so that "2.X" comes
// before "10.X" and a menu of more than ten entries keeps them all. Names that differ elsewhere
// keep the order of their texts; equal ones their order.
void SortNumberedNames(Array<Pair<WideString, WideString>>& entries);

// Applies what the owner reports for an entry: 1 when the entry already shows it, nothing done.
// Else a separator keeps its flags and an entry with sub-items its check; labelChanged tells
// whether the label was replaced, which calls for new widths. 0.
HRESULT ApplyMenuItemState(LMenuItemDescriptor& entry, const MenuItemState& state, bool& labelChanged);

// An entry that is enabled and no separator; false beyond the entries.
bool IsMenuEntrySelectable(const LMenuDescriptor& menu, ULONG index);
ULONG CountMenuSeparators(const LMenuDescriptor& menu);
// The rows of the entries that are no separators, and the separators at their own height.
LONG MenuContentHeight(const LMenuDescriptor& menu, LONG rowHeight, LONG separatorHeight);
} // namespace QV
