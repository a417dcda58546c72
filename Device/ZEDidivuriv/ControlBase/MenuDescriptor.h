// Menus as trees of descriptors: a menu holds its items in display order, and every item is a
// menu of its own whose items form its sub-menu. An item's link back to its menu counts as an
// internal reference of the menu, so a menu and its items go together when the last outside
// reference to the menu goes. Built and used on the user-interface thread; only the counts are
// atomic.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
class LMenuItemDescriptor;

struct MenuItemState
{
    bool enabled = false;
    bool checked = false;
    WideString label;
};

class LMenuDescriptor : public virtual LTaggableObject
{
public:
    LMenuDescriptor() = default;

    // Gives up the owner link of the previous owner and counts the new one.
    void SetOwner(const RCPtr<LMenuDescriptor>& menu);
    const RCPtr<LMenuDescriptor>& GetOwner() const { return mOwner; }

    HRESULT RemoveAllItems();
    // The index on success, the list's negative answer when the index lies beyond the end.
    LONG InsertItem(ULONG index, const RCPtr<LMenuItemDescriptor>& item);
    LONG InsertNewItem(ULONG index, const WideString& label, const WideString& notification, bool enabled,
                       bool checked);
    LONG InsertSeparator(ULONG index);
    // E_INVALIDARG, state cleared, for an index out of range.
    HRESULT GetItemState(ULONG index, MenuItemState& state) const;
    // A new menu with copies of every item, sharing nothing but the tags.
    HRESULT Clone(RCPtr<LMenuDescriptor>& copy) const;

    ULONG GetItemCount() const { return mItems.GetCount(); }
    RCPtr<LMenuItemDescriptor> GetItem(ULONG index) const;

    HRESULT ReleaseInternalReferences() override;

protected:
    ~LMenuDescriptor() override;

    void CopyItemsInto(LMenuDescriptor& copy) const;

private:
    RCPtrArray<LMenuItemDescriptor, 1, 0> mItems;
    RCPtr<LMenuDescriptor> mOwner;
};

class LMenuItemDescriptor : public LMenuDescriptor
{
public:
    LMenuItemDescriptor(const WideString& itemLabel, const WideString& notificationName, bool isEnabled,
                        bool isChecked, bool isSeparator);

    WideString ToString() const override { return WideString(label); }
    // The item with copies of its sub-items, its tag and texts and flags; no owner.
    HRESULT CopyItemsRecursive(RCPtr<LMenuItemDescriptor>& copy) const;

    WideString label;
    // Shown right of the label, such as a key combination.
    WideString hotKeyText;
    // The text after a bar in a numbered entry's text.
    WideString statusText;
    WideString notification;
    bool enabled;
    bool checked;
    bool separator;

protected:
    ~LMenuItemDescriptor() override = default;
};

// Builds a menu from (name, text) entries named "n.KEY" for the top menu and "LIST.n.KEY" for the
// sub-list LIST, numbered from 0 without gaps in the order they come; a key ending in "." opens
// the sub-list of that name, "-" is a separator, and a text "label|status" splits at its first
// bar. Null when nothing could be built. The whole tree holds at most MaxExpandedMenuItems items:
// sub-lists opened from several entries are built once per entry, so a few entries could
// otherwise ask for millions.
inline constexpr ULONG MaxExpandedMenuItems = 4096;
void ExpandNumberedNames(RCPtr<LMenuDescriptor>& menu, const Array<Pair<WideString, WideString>>& entries);
} // namespace QV
