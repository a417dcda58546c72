/*
 * Keeps menus as trees in which a menu holds its items and each inserted item points back to its
 * menu, and builds such trees from numbered names. Insertion sets the back link and counts it on
 * the menu; removal undoes both, which is what lets the mutual references come apart. Copying
 * walks the tree downwards and inserts each copy anew, so the links in the copy point into the
 * copy. Expansion first sorts the entries into a top list and named sub-lists, then builds
 * recursively from the top list under one shared item budget.
 */
#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace QV
{
LMenuDescriptor::~LMenuDescriptor() = default;

void LMenuDescriptor::SetOwner(const RCPtr<LMenuDescriptor>& menu)
{
    // The old owner is uncounted while mOwner still refers to it, because the assignment below may
    // give up the last reference.
    if (mOwner)
        mOwner->DecrementInternalRefCount();
    mOwner = menu;
    if (mOwner)
        mOwner->IncrementInternalRefCount();
}

HRESULT LMenuDescriptor::RemoveAllItems()
{
    // Going from the end keeps the lower indexes valid after each removal. The link is cut first,
    // since the removal may free the item.
    for (ULONG i = mItems.GetCount(); i-- > 0;)
    {
        (*mItems.GetAt(i))->SetOwner(nullptr);
        mItems.RemoveRange(i, 1);
    }
    // The menu's own link upwards goes too, so an item that is already in a menu loses its owner
    // when it is emptied.
    SetOwner(nullptr);
    return S_OK;
}

HRESULT LMenuDescriptor::ReleaseInternalReferences()
{
    // Menu and items refer to each other; without emptying the list here those references would
    // keep the whole tree alive.
    RemoveAllItems();
    return LRefCountedObject::ReleaseInternalReferences();
}

LONG LMenuDescriptor::InsertItem(ULONG index, const RCPtr<LMenuItemDescriptor>& item)
{
    // The owner is set only after the list has accepted the item, so a refused index leaves the
    // item and the menu's count untouched.
    const LONG result = mItems.Insert(index, item);
    if (result >= 0 && item)
        item->SetOwner(RCPtr<LMenuDescriptor>(this));
    return result;
}

LONG LMenuDescriptor::InsertNewItem(ULONG index, const WideString& label, const WideString& notification,
                                    bool enabled, bool checked)
{
    return InsertItem(index, RCPtr<LMenuItemDescriptor>(
                                 new LMenuItemDescriptor(label, notification, enabled, checked, false)));
}

LONG LMenuDescriptor::InsertSeparator(ULONG index)
{
    return InsertItem(index, RCPtr<LMenuItemDescriptor>(
                                 new LMenuItemDescriptor(WideString(), WideString(), true, false, true)));
}

HRESULT LMenuDescriptor::GetItemState(ULONG index, MenuItemState& state) const
{
    // Cleared before the index is checked, so a failed call leaves no old values behind.
    state = MenuItemState();
    if (index >= mItems.GetCount())
        return E_INVALIDARG;
    const LMenuItemDescriptor& item = **mItems.GetAt(index);
    state.enabled = item.enabled;
    state.checked = item.checked;
    state.label = item.label;
    return S_OK;
}

RCPtr<LMenuItemDescriptor> LMenuDescriptor::GetItem(ULONG index) const
{
    return index < mItems.GetCount() ? *mItems.GetAt(index) : nullptr;
}

void LMenuDescriptor::CopyItemsInto(LMenuDescriptor& copy) const
{
    // CopyItemsRecursive calls back into this method for the item's own sub-items, so one call
    // copies every level below.
    for (ULONG i = 0; i < mItems.GetCount(); ++i)
    {
        RCPtr<LMenuItemDescriptor> item;
        (*mItems.GetAt(i))->CopyItemsRecursive(item);
        copy.InsertItem(copy.GetItemCount(), item);
    }
}

HRESULT LMenuDescriptor::Clone(RCPtr<LMenuDescriptor>& copy) const
{
    // The result is a plain menu without an owner. Called on an item, this copies its sub-menu but
    // not its label or flags; CopyItemsRecursive keeps those.
    RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    CopyItemsInto(*menu);
    menu->SetTag(GetTag());
    copy = menu;
    return S_OK;
}

LMenuItemDescriptor::LMenuItemDescriptor(const WideString& itemLabel, const WideString& notificationName,
                                         bool isEnabled, bool isChecked, bool isSeparator)
    : label(itemLabel), notification(notificationName), enabled(isEnabled), checked(isChecked),
      separator(isSeparator)
{
}

HRESULT LMenuItemDescriptor::CopyItemsRecursive(RCPtr<LMenuItemDescriptor>& copy) const
{
    RCPtr<LMenuItemDescriptor> item(
        new LMenuItemDescriptor(label, notification, enabled, checked, separator));
    CopyItemsInto(*item);
    item->SetTag(GetTag());
    item->hotKeyText = hotKeyText;
    item->statusText = statusText;
    copy = item;
    return S_OK;
}

namespace
{
using EntryList = std::vector<std::pair<WideString, WideString>>;
using SubLists = std::map<WideString, EntryList, WideStringLess>;

const WCHAR Dot = u'.';
const WCHAR Bar = u'|';
const WideString SeparatorKey(u"-");

bool IsDigit(WCHAR unit)
{
    return unit >= u'0' && unit <= u'9';
}

// Two adjacent dots give an empty token; a final dot gives none.
std::vector<WideString> SplitAtDots(const WideString& name)
{
    std::vector<WideString> tokens;
    const WCHAR* text = name.GetBuffer();
    const int length = name.GetLength();
    int start = 0;
    // The loop runs one step past the last character to close the final token: "2.EDIT." gives "2"
    // and "EDIT", "0..x" gives "0", "" and "x".
    for (int i = 0; i <= length; ++i)
        if (i == length || text[i] == Dot)
        {
            if (i < length || start < length)
                tokens.push_back(name.Mid(start, i - start));
            start = i + 1;
        }
    return tokens;
}

// An optional sign and the leading digits; numbers beyond any list length saturate.
long long LeadingIndex(const WideString& token)
{
    // Characters are read until one is not a digit, without a length check, so the buffer must end
    // with a terminator even for an empty token.
    const WCHAR* text = token.GetBuffer();
    int i = 0;
    const bool negative = text[0] == u'-';
    if (text[0] == u'-' || text[0] == u'+')
        ++i;
    constexpr long long Limit = 1LL << 40;
    long long value = 0;
    // Capping at each step keeps the multiplication in range however many digits follow. "1junk"
    // gives 1, and a token without digits gives 0.
    for (; IsDigit(text[i]); ++i)
        value = std::min(Limit, value * 10 + (text[i] - u'0'));
    return negative ? -value : value;
}

// The key without the dots at its ends.
WideString SubListName(const WideString& key)
{
    const WCHAR* text = key.GetBuffer();
    int first = 0;
    int last = key.GetLength();
    while (first < last && text[first] == Dot)
        ++first;
    while (last > first && text[last - 1] == Dot)
        --last;
    return key.Mid(first, last - first);
}

RCPtr<LMenuItemDescriptor> NewItem(const WideString& label, const WideString& notification,
                                   const WideString& status)
{
    RCPtr<LMenuItemDescriptor> item(new LMenuItemDescriptor(label, notification, true, false, false));
    if (!status.IsEmpty())
        item->statusText = status;
    return item;
}

// open holds the sub-lists being built further up, so that a sub-list that opens itself, or one
// of its openers, ends there instead of recursing without end; budget counts the items the
// whole tree may still take.
void BuildMenuFromEntries(const EntryList& entries, const SubLists& subLists, LMenuDescriptor& menu,
                          std::set<WideString, WideStringLess>& open, ULONG& budget)
{
    menu.RemoveAllItems();
    for (const auto& [key, text] : entries)
    {
        // All levels share the budget, so it bounds the depth as well as the number of items. Once
        // it is spent, the outer levels still append the item they were filling and stop at their
        // next entry.
        if (budget == 0)
            return;
        --budget;
        const int bar = text.Find(WideString(Bar));
        const WideString label = bar < 0 ? text : text.Mid(0, bar);
        const WideString status = bar < 0 ? WideString() : text.Mid(bar + 1);
        const int keyLength = key.GetLength();
        if (keyLength > 0 && key.GetBuffer()[keyLength - 1] == Dot)
        {
            const WideString name = SubListName(key);
            const auto found = subLists.find(name);
            if (found == subLists.end() || open.count(name) != 0)
                continue;
            // Built before it is appended: emptying a menu also drops its own owner link.
            const RCPtr<LMenuItemDescriptor> item = NewItem(label, WideString(), status);
            // The name is marked only while its own list is being built, so two neighbouring
            // entries can both open the same sub-list.
            open.insert(name);
            BuildMenuFromEntries(found->second, subLists, *item, open, budget);
            open.erase(name);
            menu.InsertItem(menu.GetItemCount(), item);
        }
        else if (key == SeparatorKey)
            menu.InsertSeparator(menu.GetItemCount());
        else
            menu.InsertItem(menu.GetItemCount(), NewItem(label, key, status));
    }
}
} // namespace

void ExpandNumberedNames(RCPtr<LMenuDescriptor>& menu, const Array<Pair<WideString, WideString>>& entries)
{
    EntryList top;
    SubLists subLists;
    for (ULONG i = 0; i < entries.GetCount(); ++i)
    {
        const Pair<WideString, WideString>& entry = *entries.GetAt(i);
        const std::vector<WideString> tokens = SplitAtDots(entry.key);
        // A lone number such as "0" or "0." has one token and is skipped, as is a name starting
        // with a dot.
        if (tokens.size() < 2 || tokens[0].IsEmpty())
            continue;
        // A leading digit means the top menu: "0.A" has its number in token 0, "EDIT.0.A" in token
        // 1.
        const bool inSubList = !IsDigit(tokens[0].GetBuffer()[0]);
        const size_t numberIndex = inSubList ? 1 : 0;
        const long long number = LeadingIndex(tokens[numberIndex]);
        WideString key = numberIndex + 1 < tokens.size() ? tokens[numberIndex + 1] : WideString();
        const int nameLength = entry.key.GetLength();
        // Splitting drops a final dot, so it is put back here to mark a key that opens a sub-list.
        // Tokens after the key are ignored.
        if (entry.key.GetBuffer()[nameLength - 1] == Dot)
            key += WideString(Dot);
        // The list is created even if the entry is then refused, so a sub-list with only
        // misnumbered entries exists but is empty.
        EntryList& list = inSubList ? subLists[tokens[0]] : top;
        // The number must equal the count accepted so far, which drops gaps and repeats: after
        // "0.A", "2.C" is refused because the list holds one entry.
        if (number == static_cast<long long>(list.size()))
            list.emplace_back(key, entry.value);
    }
    // Building into a separate menu replaces the caller's only at the end; with no accepted
    // entries the caller gets an empty menu.
    RCPtr<LMenuDescriptor> built(new LMenuDescriptor);
    std::set<WideString, WideStringLess> open;
    ULONG budget = MaxExpandedMenuItems;
    BuildMenuFromEntries(top, subLists, *built, open, budget);
    menu = built;
}
} // namespace QV
