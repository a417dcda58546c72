/*
 * Fills in, updates and measures the entries of a popup menu, and sorts names that carry numbers.
 * Shortcut texts come from a walk down the menu tree that asks the key binding tables in the
 * caller's order, so the order of that vector decides which binding wins. Sorting splits names at
 * their dots and compares them token by token. The functions keep no state between calls; what
 * they change is the menu, entry or array passed in.
 */
#include "Device/ZEDidivuriv/Controls/Framework/MenuEntries.h"

#include <algorithm>
#include <string_view>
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
constexpr char16_t NameDot = u'.';

bool IsDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

// A token that begins with digits compares by their value: the digits without leading zeros,
// shorter first, then unit by unit.
std::u16string_view LeadingNumber(std::u16string_view token)
{
    size_t end = 0;
    while (end < token.size() && IsDigit(token[end]))
        ++end;
    std::u16string_view digits = token.substr(0, end);
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove_prefix(1);
    return digits;
}

// Only two tokens that both begin with a digit compare as numbers: "2" has fewer digits than "10"
// and comes first, with no conversion that a long number could overflow. Equal values fall through
// to the plain text, which puts "02" before "2" and "2a" before "2b".
int CompareTokens(std::u16string_view a, std::u16string_view b)
{
    if (!a.empty() && !b.empty() && IsDigit(a.front()) && IsDigit(b.front()))
    {
        const std::u16string_view x = LeadingNumber(a);
        const std::u16string_view y = LeadingNumber(b);
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        if (const int byValue = x.compare(y); byValue != 0)
            return byValue;
    }
    return a.compare(b);
}

// For "LIST.2.KEY" and "LIST.10.KEY" the first tokens are equal, then 2 against 10 decides and KEY
// is not looked at. Equal names give false, as the strict ordering std::stable_sort needs demands.
bool NumberedNameLess(const WideString& left, const WideString& right)
{
    std::u16string_view a(left.GetBuffer(), static_cast<size_t>(left.GetLength()));
    std::u16string_view b(right.GetBuffer(), static_cast<size_t>(right.GetLength()));
    while (!a.empty() || !b.empty())
    {
        // Without a further dot find returns npos, which min turns into the length of the rest:
        // the last token.
        const size_t aEnd = std::min(a.find(NameDot), a.size());
        const size_t bEnd = std::min(b.find(NameDot), b.size());
        if (const int order = CompareTokens(a.substr(0, aEnd), b.substr(0, bEnd)); order != 0)
            return order < 0;
        // A name that ends here comes first.
        if ((aEnd == a.size()) != (bEnd == b.size()))
            return aEnd == a.size();
        // Drops the token and its dot. After the last token there is no dot, so min keeps the
        // count within the view, and both views end up empty together.
        a.remove_prefix(std::min(aEnd + 1, a.size()));
        b.remove_prefix(std::min(bEnd + 1, b.size()));
    }
    return false;
}
} // namespace

void SortNumberedNames(Array<Pair<WideString, WideString>>& entries)
{
    std::vector<Pair<WideString, WideString>> sorted;
    for (ULONG i = 0; i < entries.GetCount(); ++i)
        sorted.push_back(*entries.GetAt(i));
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return NumberedNameLess(a.key, b.key); });
    for (ULONG i = 0; i < entries.GetCount(); ++i)
        *entries.GetAt(i) = sorted[i];
}

void AssignShortcutTexts(LMenuDescriptor& menu, const std::vector<const KeyBindingTable*>& tables)
{
    for (ULONG i = 0; i < menu.GetItemCount(); ++i)
    {
        const RCPtr<LMenuItemDescriptor> entry = menu.GetItem(i);
        if (!entry)
            continue;
        // An entry that opens a submenu gets no text itself, even when its notification is bound;
        // only its sub-items are visited.
        if (entry->GetItemCount() > 0)
            AssignShortcutTexts(*entry, tables);
        else if (entry->hotKeyText.IsEmpty() && !entry->separator && !entry->notification.IsEmpty())
            entry->hotKeyText = FirstShortcut(entry->notification, tables);
    }
}

HRESULT ApplyMenuItemState(LMenuItemDescriptor& entry, const MenuItemState& state, bool& labelChanged)
{
    labelChanged = false;
    // All three values are compared before the kind of entry matters, so a separator reported with
    // other flags gives S_OK although its flags stay.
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
    // Checked first, so that GetItem is not asked for an index beyond the entries.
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
    // Five entries with one separator, at heights 20 and 6, give 4 * 20 + 6 = 86.
    const LONG separators = static_cast<LONG>(CountMenuSeparators(menu));
    const LONG rows = static_cast<LONG>(menu.GetItemCount()) - separators;
    return rows * rowHeight + separators * separatorHeight;
}
} // namespace QV
