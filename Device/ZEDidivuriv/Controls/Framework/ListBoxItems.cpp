/*
 * Keeps a list box's records and the controls that show them in step while items are inserted,
 * removed, replaced, hidden, sorted, searched, loaded from a string table or edited in place. A
 * change goes to the record first; then the pooled item controls are rebound, and content width,
 * scroll extent and drop-down layout follow where they are affected. Removal and sorting also
 * adjust the anchor and caret, which are plain record indexes. Operations on many records open a
 * BulkScope, so that the single-record methods skip their width measuring and the outer method
 * does it once at the end.
 */
#include "Device/ZEDidivuriv/Application/NameList.h"
#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"

#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <utility>

namespace QV
{
namespace
{
const WCHAR* const StringTableItemPrefix = u"ITEM.";
constexpr int StringTableItemPrefixLength = 5;

// Folds only A to Z, by adding 32 ('B', 66, becomes 'b', 98). Accented letters stay as they are,
// so the result does not depend on the locale.
WCHAR FoldCase(WCHAR unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<WCHAR>(unit + (u'a' - u'A')) : unit;
}

// Ordinal comparison with the C locale's letters folded.
int CompareNoCase(const WideString& a, const WideString& b)
{
    const int length = std::min(a.GetLength(), b.GetLength());
    const WCHAR* pa = a.GetBuffer();
    const WCHAR* pb = b.GetBuffer();
    for (int i = 0; i < length; ++i)
    {
        // Folding goes to lower case, which matters for the characters between 'Z' and 'a': '_'
        // (95) sorts before every letter.
        const WCHAR ca = FoldCase(pa[i]);
        const WCHAR cb = FoldCase(pb[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // With an equal common part the shorter text comes first, so "ab" precedes "ABC".
    return a.GetLength() == b.GetLength() ? 0 : (a.GetLength() < b.GetLength() ? -1 : 1);
}

bool TextsMatch(const WideString& a, const WideString& b, bool caseSensitive)
{
    return caseSensitive ? a == b : CompareNoCase(a, b) == 0;
}

// The item number of an "ITEM." key: its leading decimal digits, 0 for none; -1 for a sign or a
// number past the largest item.
LONG StringTableItemNumber(const WideString& key)
{
    // The key must begin with the prefix, as the keys found by the prefix search do. The scan has
    // no length check and relies on the terminating zero to stop it.
    const WCHAR* text = key.GetBuffer() + StringTableItemPrefixLength;
    while (*text == u' ' || *text == u'\t')
        ++text;
    if (*text == u'-')
        return -1;
    if (*text == u'+')
        ++text;
    LONG number = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text)
    {
        // The limit is tested after each digit, so a long run of digits is rejected before the
        // number can overflow.
        number = number * 10 + (*text - u'0');
        if (number > LListBox::MaximumStringTableItem)
            return -1;
    }
    return number;
}
} // namespace

int LListBox::CompareItemTexts(const WideString& a, const WideString& b)
{
    return CompareNoCase(a, b);
}

// Changes the record array alone; an index equal to the count appends. Controls, extent and width
// are the caller's work, and references to records taken earlier are no longer valid.
HRESULT LListBox::InsertItemRecord(ULONG index)
{
    mRecords.insert(mRecords.begin() + index, ListBoxRecord());
    return S_OK;
}

// The index must name an existing record, since nothing is checked here. Deselecting the record
// first is up to the caller.
HRESULT LListBox::EraseItemRecord(ULONG index)
{
    mRecords.erase(mRecords.begin() + index);
    return S_OK;
}

// Whole records change places, so value, selection and flags travel together. The anchor and caret
// do not follow; SortItems moves them itself.
HRESULT LListBox::SwapItems(ULONG a, ULONG b)
{
    std::swap(GetItemRecord(a), GetItemRecord(b));
    return S_OK;
}

// Returns the position where the new record ends up, or -1 on failure. An index equal to the count
// appends.
LONG LListBox::InsertItem(ULONG index, const ConstRCPtr<LTaggableObject>& value)
{
    if (index > GetItemCount())
        return -1;
    InsertItemRecord(index);
    GetItemRecord(index).value = value;
    FillItemControlPool();
    RefreshItemControls(static_cast<LONG>(index));
    UpdateClientExtent();
    // A new record can only widen the list, so measuring it alone is enough.
    if (!mBulkUpdate)
        if (const LONG width = MeasureItemWidth(index); width > mContentWidth)
            SetContentWidth(width);
    if (mDropDownMode)
        UpdateItemLayout(GetContentHeight());
    if (mAutoSort)
        SortAll();
    // Sorting may have moved the record, so it is looked up by object identity, not by text.
    // Inserting "b" at 0 into "a", "c" with automatic sorting returns 1. If several records share
    // the object and the requested index does not hold it, the highest position is returned.
    const ULONG count = GetItemCount();
    if (index < count && GetItemRecord(index).value.Get() == value.Get())
        return static_cast<LONG>(index);
    for (LONG i = static_cast<LONG>(count) - 1; i >= 0; --i)
        if (GetItemRecord(static_cast<ULONG>(i)).value.Get() == value.Get())
            return i;
    return -1;
}

// Returns the number of records left, or a negative error; SetItemCount relies on the sign to stop
// its loop.
LONG LListBox::RemoveItem(ULONG index)
{
    if (index >= GetItemCount())
        return E_INVALIDARG;
    // Measured before the record goes, because the whole list needs measuring again only if one of
    // its widest records is lost.
    const LONG width = mBulkUpdate ? -1 : MeasureItemWidth(index);
    // One removal may take several records along; the span is cut to those that exist from this
    // index on.
    const LONG span = static_cast<LONG>(std::min(GetRemovalSpan(index), GetItemCount() - index));
    // Every record that goes leaves the selection first, so that the count stays true.
    for (LONG i = static_cast<LONG>(index) + span - 1; i >= static_cast<LONG>(index); --i)
        DeselectItem(static_cast<ULONG>(i));
    // This single call has to take out the whole span, because the indexes below are moved by that
    // amount.
    EraseItemRecord(index);
    const LONG first = static_cast<LONG>(index);
    const LONG last = first + span - 1;
    // Removing records 3 and 4 turns anchor 6 and caret 7 into 4 and 5. Anchor 2 with caret 6 is a
    // range cut in the middle, so both become -1. Ends that both lie before record 3 stay.
    const bool beforeAnchor = last < mAnchorIndex;
    const bool beforeCaret = last < mCaretIndex;
    const auto removed = [&](LONG end) { return end >= first && end <= last; };
    if (beforeAnchor && beforeCaret)
    {
        mAnchorIndex -= span;
        mCaretIndex -= span;
    }
    // An end that lay on a removed record, or a range the removal cut, no longer names a record.
    else if (beforeAnchor || beforeCaret || removed(mAnchorIndex) || removed(mCaretIndex))
    {
        mAnchorIndex = -1;
        mCaretIndex = -1;
    }
    FillItemControlPool();
    RefreshItemControls(first);
    if (width == mContentWidth)
        FitContentWidth();
    // The records that went take their rows out of the height the bar scrolls over.
    UpdateClientExtent();
    if (mDropDownMode)
        UpdateItemLayout(GetContentHeight());
    const ULONG count = GetItemCount();
    // The old first row may now lie past the end: with first row 9 and nine records left, row 8 is
    // brought into view.
    if (count > 0 && !mBulkUpdate)
        EnsureItemVisible(std::min(mFirstVisibleIndex, static_cast<LONG>(count) - 1));
    return static_cast<LONG>(count);
}

HRESULT LListBox::RemoveAllItems()
{
    if (GetItemCount() == 0)
        return S_FALSE;
    // Scrolling and deselecting both work on records, so they come before the erasing.
    EnsureItemVisible(0);
    DeselectAll();
    HRESULT result = S_OK;
    for (LONG i = static_cast<LONG>(GetItemCount()) - 1; i >= 0; --i)
        if (EraseItemRecord(static_cast<ULONG>(i)) < 0)
        {
            result = E_FAIL;
            break;
        }
    // This also runs after a failed erase, so that the controls match whatever records remain.
    FillItemControlPool();
    RefreshItemControls(0);
    FitContentWidth();
    if (mDropDownMode)
        UpdateItemLayout(GetContentHeight());
    return result;
}

// Grows with empty records at the end or shrinks from the end. Returns the count if it was
// reached, otherwise the negated count that was: asking for 5 and stopping at 3 gives -3.
LONG LListBox::SetItemCount(ULONG count)
{
    if (count == GetItemCount())
        return static_cast<LONG>(count);
    {
        BulkScope bulk(*this);
        while (GetItemCount() < count)
            if (InsertItem(GetItemCount(), nullptr) < 0)
                break;
        while (GetItemCount() > count)
            if (RemoveItem(GetItemCount() - 1) < 0)
                break;
    }
    // The width first, so that one extent change carries both.
    FitContentWidth();
    UpdateClientExtent();
    if (mDropDownMode)
        UpdateItemLayout(GetContentHeight());
    // The bulk removals skip their own scrolling, so a first row left past the end is corrected
    // here.
    if (mFirstVisibleIndex >= static_cast<LONG>(GetItemCount()) && GetItemCount() > 0)
        EnsureItemVisible(static_cast<LONG>(GetItemCount()) - 1);
    const ULONG reached = GetItemCount();
    return reached == count ? static_cast<LONG>(count) : -static_cast<LONG>(reached);
}

HRESULT LListBox::SetItems(const std::vector<ConstRCPtr<LTaggableObject>>* values)
{
    if (values == nullptr)
        return E_INVALIDARG;
    // The record count is settled first, so that the loop below only replaces values.
    SetItemCount(static_cast<ULONG>(values->size()));
    const bool quiet = mBindingQuietly;
    // Binding is quiet only while the list is not shown. The former setting is put back at the
    // end, so a surrounding caller keeps its own.
    mBindingQuietly = !IsShown(true);
    HRESULT result = S_OK;
    // The width the records set one by one would leave is followed here and applied once: set one
    // by one, each record that replaces one of the widest measures the whole list again, and a
    // list of many texts of one width is measured a square number of times. Once one of the
    // widest is replaced, the width is the widest of the new records.
    const bool fitting = !mBulkUpdate;
    LONG width = mContentWidth;
    bool widestReplaced = false;
    {
        BulkScope bulk(*this);
        for (LONG i = static_cast<LONG>(values->size()) - 1; i >= 0; --i)
        {
            const auto index = static_cast<ULONG>(i);
            // The old record must be measured before it is replaced. With width 50 and old widths
            // 50, 30 replaced by 40, 60, record 1 raises the width to 60; record 0, at 50, is then
            // no longer the widest, and 60 stands without measuring the whole list.
            if (fitting && !widestReplaced)
                widestReplaced = MeasureItemWidth(index) == width;
            result = SetItemValue(index, (*values)[static_cast<size_t>(i)]);
            if (result < 0)
                break;
            if (fitting && !widestReplaced)
                width = std::max(width, MeasureItemWidth(index));
        }
    }
    // Under a bulk scope opened by a caller, the width and layout are left to that caller.
    if (fitting)
    {
        if (widestReplaced)
            FitContentWidth();
        else
            SetContentWidth(width);
        if (mDropDownMode)
        {
            UpdateClientExtent();
            UpdateItemLayout(GetContentHeight());
        }
    }
    mBindingQuietly = quiet;
    return result;
}

// An index past the end changes nothing and still answers S_OK.
HRESULT LListBox::SetItemValue(ULONG index, const ConstRCPtr<LTaggableObject>& value)
{
    if (index >= GetItemCount())
        return S_OK;
    const LONG before = mBulkUpdate ? -1 : MeasureItemWidth(index);
    ListBoxRecord& record = GetItemRecord(index);
    record.value = value;
    // The width kept for the old value no longer applies; -1 marks it as unmeasured.
    record.measuredWidth = -1;
    if (GetItemControlIndex(static_cast<LONG>(index)) >= 0)
        BindItemControl(static_cast<LONG>(index));
    if (mDropDownMode)
    {
        UpdateClientExtent();
        UpdateItemLayout(GetContentHeight());
    }
    if (mBulkUpdate)
        return S_OK;
    // Replacing one of the widest records may narrow the list, which takes a full measurement;
    // otherwise the new value can only widen it.
    if (before == mContentWidth)
        FitContentWidth();
    else if (const LONG width = MeasureItemWidth(index); width > mContentWidth)
        SetContentWidth(width);
    return S_OK;
}

// Writes the fields straight into the record and rebinds it, leaving the hidden flag alone.
// Selected count, content width and extent are not brought up to date here, so a caller that
// affects them must do so.
HRESULT LListBox::SetItemRecord(ULONG index, const ConstRCPtr<LTaggableObject>& value, double selection,
                                bool alternate, bool separator)
{
    if (index >= GetItemCount())
        return S_OK;
    ListBoxRecord& record = GetItemRecord(index);
    if (record.value.Get() != value.Get())
        record.measuredWidth = -1;
    record.value = value;
    record.selection = selection;
    record.alternate = alternate;
    record.separator = separator;
    BindItemControl(static_cast<LONG>(index));
    return S_OK;
}

bool LListBox::SetItemAlternate(ULONG index, bool alternate)
{
    if (index >= GetItemCount())
        return false;
    GetItemRecord(index).alternate = alternate;
    BindItemControl(static_cast<LONG>(index));
    return true;
}

bool LListBox::SetItemSeparator(ULONG index, bool separator)
{
    if (index >= GetItemCount())
        return false;
    GetItemRecord(index).separator = separator;
    BindItemControl(static_cast<LONG>(index));
    return true;
}

// Turns the record index into a pool index first; a record without a control gives S_FALSE. The
// flag is put on the control, not in the record.
HRESULT LListBox::SetItemControlState(ULONG index, bool flag)
{
    const RCPtr<LListBoxItem> item = GetItemControl(GetItemControlIndex(static_cast<LONG>(index)));
    if (!item)
        return S_FALSE;
    item->SetStateFlag(flag);
    return S_OK;
}

HRESULT LListBox::SelectItemControlLook(ULONG index, LONG look)
{
    const RCPtr<LListBoxItem> item = GetItemControl(GetItemControlIndex(static_cast<LONG>(index)));
    if (!item || look < 0 || look >= static_cast<LONG>(item->GetLookCount()))
        return S_FALSE;
    item->SelectLook(look);
    return S_OK;
}

// The shared empty value gives an index past the end something to refer to. A reference to a real
// record's value lasts only until the records are inserted, erased or moved.
const ConstRCPtr<LTaggableObject>& LListBox::GetItemValue(ULONG index)
{
    static const ConstRCPtr<LTaggableObject> none;
    return index < GetItemCount() ? GetItemRecord(index).value : none;
}

bool LListBox::IsItemAlternate(ULONG index)
{
    return index < GetItemCount() && GetItemRecord(index).alternate;
}

bool LListBox::IsItemHidden(ULONG index)
{
    return index < GetItemCount() && GetItemRecord(index).hidden;
}

HRESULT LListBox::SetItemHidden(ULONG index, bool hidden)
{
    if (index >= GetItemCount())
        return E_INVALIDARG;
    if (GetItemRecord(index).hidden == hidden)
        return S_FALSE;
    GetItemRecord(index).hidden = hidden;
    if (hidden)
    {
        mAnyHidden = true;
        // Hiding a record takes it out of the selection; showing it again does not select it.
        DeselectItem(index);
        if (static_cast<LONG>(index) == mFirstVisibleIndex)
        {
            // Forces the scroll below to rebind from the nearest shown record.
            mFirstVisibleIndex = static_cast<LONG>(GetItemCount());
            EnsureItemVisible(static_cast<LONG>(index));
        }
    }
    RefreshItemControls(mFirstVisibleIndex);
    UpdateClientExtent();
    return S_OK;
}

HRESULT LListBox::RefreshItem(ULONG index)
{
    if (GetItemControlIndex(static_cast<LONG>(index)) >= 0)
        BindItemControl(static_cast<LONG>(index));
    if (mDropDownMode)
    {
        UpdateClientExtent();
        UpdateItemLayout(GetContentHeight());
    }
    return S_OK;
}

HRESULT LListBox::SortItems(ULONG start, ULONG count)
{
    if (count == 0)
        return S_FALSE;
    // The second test catches a sum that wraps round, which would otherwise pass as a small end
    // position.
    if (start + count > GetItemCount() || start + count < start)
        return E_INVALIDARG;
    struct Entry
    {
        ULONG index;
        WideString text;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (ULONG i = start; i < start + count; ++i)
        entries.push_back(Entry{i, ValueText(GetItemRecord(i).value)});
    // Afterwards entries[i].index is the former index of the record that belongs at start + i.
    // Records with equal texts may come out in any order.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return CompareNoCase(a.text, b.text) < 0; });
    // where[i]: the position that now holds the record first at i.
    std::vector<ULONG> where(count);
    // The inverse of where: holder[i] is the former index of the record now at start + i.
    std::vector<ULONG> holder(count);
    for (ULONG i = 0; i < count; ++i)
        where[i] = holder[i] = start + i;
    // Moves an index along with its record. It must stop at the first match, because the changed
    // index could match a later entry. For "d", "b", "c", "a" the entries are 3, 1, 2, 0, so a
    // caret on 0 goes to 3.
    const auto follow = [&](LONG& end) {
        if (end >= static_cast<LONG>(start) && end < static_cast<LONG>(start + count))
            for (ULONG i = 0; i < count; ++i)
                if (entries[i].index == static_cast<ULONG>(end))
                {
                    end = static_cast<LONG>(start + i);
                    break;
                }
    };
    follow(mAnchorIndex);
    follow(mCaretIndex);
    // Each pass puts one record in its final place. With entries 3, 1, 2, 0 the first pass swaps
    // positions 0 and 3, and the others find their record already there.
    for (ULONG i = 0; i < count; ++i)
    {
        const ULONG target = start + i;
        const ULONG from = where[entries[i].index - start];
        if (from == target)
            continue;
        SwapItems(target, from);
        // The record that stood at the target went to where the wanted one was.
        const ULONG displaced = holder[i];
        where[displaced - start] = from;
        holder[from - start] = displaced;
        where[entries[i].index - start] = target;
        holder[i] = entries[i].index;
    }
    // The swaps touched only the records, so the visible rows are bound again.
    RefreshItemControls(mFirstVisibleIndex);
    if (mCaretIndex >= 0)
        EnsureItemVisible(mCaretIndex);
    return S_OK;
}

// Searches from the end, so the last of several matches is returned. Records without a value are
// skipped, and the selection stays as it is.
LONG LListBox::FindItemByText(const WideString& text, bool caseSensitive)
{
    for (LONG i = static_cast<LONG>(GetItemCount()) - 1; i >= 0; --i)
    {
        const ConstRCPtr<LTaggableObject>& value = GetItemRecord(static_cast<ULONG>(i)).value;
        if (value && TextsMatch(value->ToString(), text, caseSensitive))
            return i;
    }
    return -1;
}

LONG LListBox::FindNextItemByText(const WideString& text, LONG after, bool caseSensitive)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    if (after >= count || after < -1)
        after = -1;
    // Wraps round and tries the starting record last: with 5 records and after = 3 the order is 4,
    // 0, 1, 2, 3. An empty list skips the loop, so there is no division by zero.
    for (LONG step = 1; step <= count; ++step)
    {
        const LONG i = (after + step) % count;
        const ConstRCPtr<LTaggableObject>& value = GetItemRecord(static_cast<ULONG>(i)).value;
        if (value && TextsMatch(value->ToString(), text, caseSensitive))
        {
            SetSelectedIndex(i, -1, true);
            return i;
        }
    }
    return -1;
}

HRESULT LListBox::LoadItemsFromStringTable(const RCPtr<LStringTable>& table)
{
    if (!table)
        return E_INVALIDARG;
    RemoveAllItems();
    LStringTable::TextList entries;
    table->FindEntriesWithPrefix(WideString(StringTableItemPrefix), entries);
    std::vector<WideString> texts;
    for (ULONG i = 0; i < entries.GetCount(); ++i)
    {
        const auto& entry = entries.GetAt(i);
        // A number outside the items' range would ask for that many empty items.
        const LONG number = StringTableItemNumber(entry->key);
        if (number < 0)
            continue;
        // Gaps become items with empty text: numbers 0 and 3 alone make four items. If a number
        // occurs twice, the later entry wins.
        if (static_cast<size_t>(number) >= texts.size())
            texts.resize(static_cast<size_t>(number) + 1);
        texts[static_cast<size_t>(number)] = entry->value;
    }
    {
        // Setting the values one by one would measure the list repeatedly; the width is fitted
        // once after the scope.
        BulkScope bulk(*this);
        SetItemCount(static_cast<ULONG>(texts.size()));
        for (size_t i = 0; i < texts.size(); ++i)
            SetItemValue(static_cast<ULONG>(i), CreateStringValue(texts[i]));
    }
    FitContentWidth();
    UpdateClientExtent();
    if (mDropDownMode)
        UpdateItemLayout(GetContentHeight());
    return S_OK;
}

NHRESULT LListBox::OnItemEdited(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification)
{
    auto* item = dynamic_cast<LListBoxItem*>(const_cast<LNotificationDistributor*>(distributor.Get()));
    const LONG index = GetItemIndexOfControl(item);
    if (item == nullptr || index < 0 || index >= static_cast<LONG>(GetItemCount()))
        return NH_HANDLED;
    const auto* text = notification ? dynamic_cast<const StringValue*>(notification->GetParameter().Get()) : nullptr;
    if (text != nullptr)
    {
        // Works on a copy of the item's bound record, which is then given to the item and its
        // value to the list.
        ListBoxRecord record = item->GetBoundRecord();
        // A record edited through a combo keeps its choices, now showing the chosen one; a record
        // of any other value takes the text itself.
        auto* shown = item->IsComboBoxEditor() ? const_cast<LTaggableObject*>(record.value.Get()) : nullptr;
        if (shown == nullptr || !ShowChoice(*shown, *text))
            record.value = CreateStringValue(*text);
        item->BindEditedRecord(record);
        // Needed even when a combo keeps the same value object, since its shown text changed and
        // the measured width must be dropped.
        SetItemValue(static_cast<ULONG>(index), record.value);
        RefreshItem(static_cast<ULONG>(index));
    }
    RCPtr<LHolder<int>> edited(new LHolder<int>());
    edited->SetValue(index);
    // Sent after the record is updated, so listeners can read the new value at the index it
    // carries. It is also sent when the incoming notification held no text.
    Distribute(LNotification::Create(NID_ITEM_EDITED, RCPtr<LRefCountedObject>(edited.Get())));
    return NH_HANDLED;
}
} // namespace QV
