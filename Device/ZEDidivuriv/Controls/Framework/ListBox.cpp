/*
 * Shows a list of records through a pool of item controls. With a template item, the template is
 * measured and closed, and controls are made from its descriptor until they cover the view;
 * otherwise the skin's own numbered items form the pool. Pool control k stands for the k-th record
 * that is not hidden, counted from mFirstVisibleIndex, and scrolling moves that index and binds
 * the controls again. The row height drives content height, bar steps and scroll offsets, so the
 * template is measured before any of them is set. Flags such as mFilling and mBulkUpdate make
 * nested or early calls return at once.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace QV
{
namespace
{
const WCHAR* const TemplateName = u"templateItem";
const WCHAR* const ItemControlFormat = u"ItemControl%d";
const WCHAR* const FixedItemFormat = u"item%d";
// "item" before the number of a fixed item's name.
constexpr int FixedItemPrefixLength = 4;
// Extents no further apart than this count as equal, so UpdateClientExtent does not set the same
// extent again.
constexpr double ExtentTolerance = 2.220446049250313e-15;
// These two are indexes into the skin's looks. A skin may have fewer, in which case
// OnConditionsChanged falls back to look 0.
constexpr LONG DisabledListLook = 1;
constexpr LONG FocusedListLook = 2;
// Scale factors are held in single precision: a measure scaled to a whole number plus that
// noise stays the whole number.
constexpr double ScaleRoundingSlack = 1e-4;
} // namespace

ConstRCPtr<LTaggableObject> CreateStringValue(const WideString& text)
{
    return ConstRCPtr<LTaggableObject>(new StringValue(text));
}

WideString ValueText(const ConstRCPtr<LTaggableObject>& value)
{
    return value ? value->ToString() : WideString();
}

QV_IMPLEMENT_CONTROL_HANDLER(LListBox, LScrollView)

LListBox::LListBox(const ControlRCPtr& parent, const WideString& name) : LScrollView(parent, name) {}

LListBox::~LListBox()
{
    // The handler was made with a bare pointer to this list, so it is let go before the members
    // are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

// The order matters: the template gives the row height, the row height gives the bar steps, and
// the records are loaded before the pool is made so that new controls have something to bind.
HRESULT LListBox::Initialize()
{
    const HRESULT result = LScrollView::Initialize();
    if (result < 0)
        return result;
    // This has to exist before any item is wired, since WireItemControl does nothing without it
    // and the items would stay deaf to the mouse.
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LListBox>>(new LNotificationHandler<LListBox>(this));
    SetAutoClientExtent(AutoExtentOff, 0, 0);
    if (const ControlRCPtr templateItem = GetChild(TemplateName))
    {
        // Taken before the template is closed, because every later pool control is made from this
        // descriptor.
        mTemplateDescriptor = templateItem->GetDescriptor();
        if (const auto* item = dynamic_cast<LListBoxItem*>(templateItem.Get()))
            mEditable = item->HasEditor();
        ApplyItemTemplate(templateItem);
        templateItem->Close();
        SetRowStepping(1, mRowHeight);
        UpdateBarRanges();
        if (const RCPtr<LStringTable> table = GetStringTable())
            LoadItemsFromStringTable(table);
        FillItemControlPool();
    }
    else
        RegisterFixedItems();
    return result;
}

// Takes over the items that the skin holds by name, counting up from item1 and stopping at the
// first number that is missing or is no list item. With item1, item2 and item4 the list has two
// rows. Each item gets a record of its own, filled with the text it came with.
void LListBox::RegisterFixedItems()
{
    bool first = true;
    for (LONG n = 1;; ++n)
    {
        const ControlRCPtr child = GetChild(WideString::Format(FixedItemFormat, n));
        auto* item = dynamic_cast<LListBoxItem*>(child.Get());
        if (item == nullptr)
            break;
        // The first item is measured for all of them, so the row height and text margin come from
        // it alone.
        if (first)
            ApplyItemTemplate(child);
        first = false;
        mPool.push_back(item);
        InsertItemRecord(static_cast<ULONG>(n - 1));
        GetItemRecord(static_cast<ULONG>(n - 1)).value = CreateStringValue(item->GetText());
        WireItemControl(*item);
        item->SetDropDown(mDropDownMode);
    }
    // No item was found, so nothing was measured and there is no row height to lay out with.
    if (first)
        return;
    RefreshItemControls(0);
    if (mDropDownMode)
        UpdateItemLayout(GetContentHeight());
    UpdateClientExtent();
    if (mAutoSort)
        SortAll();
}

void LListBox::WireItemControl(LListBoxItem& item)
{
    if (!mNotificationHandlerRCPtr)
        return;
    const NotificationDistributorRCPtr source(&item);
    LNotificationHandler<LListBox>& handler = *mNotificationHandlerRCPtr;
    handler.RegisterForNotification(&LListBox::OnItemMouseDown, source, NID_MOUSE_DOWN);
    handler.RegisterForNotification(&LListBox::OnItemMouseUp, source, NID_MOUSE_UP);
    handler.RegisterForNotification(&LListBox::OnItemLeftDragChange, source, NID_LEFT_DRAG_CONDITION_CHANGE);
    handler.RegisterForNotification(&LListBox::OnItemHoverChange, source, NID_HOVER_CONDITION_CHANGE);
    if (item.HasEditor())
        handler.RegisterForNotification(&LListBox::OnItemEdited, source, NID_ITEM_EDITED);
}

// The height that borders and the like take from the list: a list 104 high whose look is 100 high
// gives 4. Without a look the whole height counts as content.
double LListBox::NonClientHeight()
{
    if (!GetLookAt(GetActiveLookIndex()))
        return 0;
    return GetHeight() - GetLookRect(GetActiveLookIndex()).height;
}

double LListBox::LookWidth()
{
    if (!GetLookAt(GetActiveLookIndex()))
        return GetWidth();
    // The cast to LONG cuts off a fraction, so the content width is a whole number, never more
    // than the look has.
    return static_cast<double>(static_cast<LONG>(GetLookRect(GetActiveLookIndex()).width));
}

bool LListBox::TemplateExpands()
{
    return mTemplateDescriptor && mTemplateDescriptor->font &&
           mTemplateDescriptor->font->xOverflow == LFontDescriptor::OverflowExpand;
}

// The width kept free beside the content: the corner's if there is one, else the vertical bar's,
// else nothing.
double LListBox::CornerWidth()
{
    if (const ControlRCPtr& corner = GetCorner())
        return corner->GetRect().width;
    if (const ScrollbarRCPtr& bar = GetVerticalBar())
        return bar->GetRect().width;
    return 0;
}

// Gives the list a width of its own that leaves the asked width for content. With a list of 104
// and a look of 100, asking for 60 sets 4 + 60 = 64. This replaces whatever the width referred to
// before; RestoreDescriptorWidth brings that back.
HRESULT LListBox::SetWidthForContent(double width)
{
    AxisPlacement placement;
    if (GetLayoutParams(0, placement) != S_OK)
        return E_FAIL;
    placement.size.referenceKind = SizeSelf;
    placement.size.referenceName = WideString();
    placement.size.relOffset = 0;
    placement.size.absOffset = RoundHalfAway(GetWidth() - LookWidth() + width);
    return SetLayoutParams(0, placement);
}

void LListBox::RestoreDescriptorWidth()
{
    const RCPtr<LControlDescriptor>& descriptor = GetDescriptor();
    AxisPlacement placement;
    if (!descriptor || !descriptor->GetLayout() || GetLayoutParams(0, placement) != S_OK)
        return;
    const LayoutReference& own = descriptor->GetLayout()->xSize;
    placement.size.referenceKind = own.referenceKind;
    placement.size.referenceName = own.referenceName;
    placement.size.relOffset = own.relOffset;
    // The descriptor holds unscaled offsets; the layout is set in scaled ones.
    placement.size.absOffset = own.absOffset * GetScaleFactor();
    SetLayoutParams(0, placement);
}

// Measures one item for the row height and text margin that the whole list uses. The width limits
// are lifted first, since they could stop the list from being narrowed, and are put back before
// the width is.
HRESULT LListBox::ApplyItemTemplate(const ControlRCPtr& item)
{
    const double listWidth = GetWidth();
    LayoutLimit minimum;
    LayoutLimit maximum;
    const bool hasLayout = GetSizeParams(0, minimum, maximum) == S_OK;
    if (hasLayout)
    {
        SetSizeParams(0, LayoutLimit(), LayoutLimit());
        // With the list narrowed to no content, a template whose width follows the list's
        // measures its own. One of a width of its own needs no narrowing.
        const RCPtr<LControlDescriptor> own = item ? item->GetDescriptor() : nullptr;
        if (own && own->GetLayout() && own->GetLayout()->xSize.referenceKind != SizeSelf)
            SetWidthForContent(listWidth - LookWidth());
    }
    if (auto* listItem = dynamic_cast<LListBoxItem*>(item.Get()))
        listItem->MeasureItem(mTextMargin, mRowHeight);
    // The measures are kept together with the scale they were taken at. RescaleFromParent works
    // from these and not from the current values.
    mMeasuredRowHeight = mRowHeight;
    mMeasuredTextMargin = mTextMargin;
    mMeasuredScale = GetScaleFactor();
    if (hasLayout)
    {
        // Items that widen with their text widen the list no further than the skin made it.
        if (TemplateExpands() && !maximum.relative && maximum.absOffset == 0)
            maximum.absOffset = listWidth;
        SetSizeParams(0, minimum, maximum);
        RestoreDescriptorWidth();
    }
    // A drop-down list takes its height from its rows. An empty one is given room for one row.
    if (mDropDownMode)
        UpdateItemLayout(
            static_cast<LONG>(std::max<ULONG>(GetItemCount(), 1) * mRowHeight + std::lround(NonClientHeight())));
    // FillItemControlPool makes nothing until this is set, so no control is made with an
    // unmeasured row height.
    mTemplateApplied = true;
    return S_OK;
}

HRESULT LListBox::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    {
        // The flag holds back FillItemControlPool while the skin is half applied. It has to fall
        // before the call below, which would otherwise return at once; hence the inner block.
        FlagScope applying(mApplyingDescriptor);
        // Made controls are not in the skin: a new skin drops them, and the pool is made again
        // from the new template.
        if (mTemplateDescriptor)
            mPool.clear();
        // Cleared before the base class runs, so that a new skin without a template leaves it null
        // and the pool is not filled from the old one.
        mTemplateDescriptor = nullptr;
        LScrollView::ApplyDescriptor(descriptor);
    }
    if (!mFilling && mTemplateApplied && mTemplateDescriptor)
        FillItemControlPool();
    RefreshItemControls(mFirstVisibleIndex);
    if (IsInitialized())
        FitContentWidth();
    return S_OK;
}

// Makes a control from the new template just to measure it, and closes it again. Without a
// factory, or when making the control fails, the descriptor is still kept and S_OK returned, so
// applying the skin goes on with the measures the list already has.
HRESULT LListBox::TakeTemplate(const RCPtr<LControlDescriptor>& descriptor)
{
    mTemplateDescriptor = descriptor;
    LControlFactory* factory = GetApplicationShell() != nullptr ? GetApplicationShell()->GetControlFactory() : nullptr;
    if (factory == nullptr)
        return S_OK;
    ControlRCPtr made;
    try
    {
        made = factory->CreateControl(descriptor, ControlRCPtr(this));
    }
    catch (const std::exception&)
    {
        return S_OK;
    }
    if (!made)
        return S_OK;
    if (const auto* item = dynamic_cast<LListBoxItem*>(made.Get()))
        mEditable = item->HasEditor();
    ApplyItemTemplate(made);
    made->Close();
    return S_OK;
}

// Three cases come through here. A descriptor without a child is a skin entry that has no control
// yet, and the template is caught there so that it never becomes a visible row. A child without a
// descriptor has no place in the new skin. With both, the child stays and a fixed item is put back
// into the pool.
HRESULT LListBox::OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor)
{
    if (!child)
    {
        if (descriptor && descriptor->GetControlName() == TemplateName)
            return TakeTemplate(descriptor);
        return LScrollView::OnChildAttached(child, descriptor);
    }
    if (!descriptor)
    {
        // A pool control of the old skin: nothing shows it any more.
        if (dynamic_cast<LListBoxItem*>(child.Get()) != nullptr)
            child->Close();
        return S_OK;
    }
    const HRESULT result = LScrollView::OnChildAttached(child, descriptor);
    if (auto* item = dynamic_cast<LListBoxItem*>(child.Get()))
    {
        // A fixed item keeps its pool entry at its new place among the children.
        const WideString name = child->GetName();
        // Reads the digits after the prefix, so "item12" gives 12, and stops at the first other
        // character. Once the number has reached 1000000 no further digit is taken, which keeps it
        // below ten million and within a LONG.
        LONG number = 0;
        for (int i = FixedItemPrefixLength; i < name.GetLength() && name.GetBuffer()[i] >= u'0' &&
                                             name.GetBuffer()[i] <= u'9' && number < 1000000;
             ++i)
            number = number * 10 + (name.GetBuffer()[i] - u'0');
        // Items may come back in any order, so the pool is widened as needed. The places not yet
        // taken hold null until their item arrives, which is why users of PoolControl check what
        // they get.
        if (number >= 1 && item->GetParent().Get() == this && !mTemplateDescriptor)
        {
            // Leaving the old skin took the item's entry from the pool.
            if (static_cast<size_t>(number) > mPool.size())
                mPool.resize(static_cast<size_t>(number));
            mPool[static_cast<size_t>(number - 1)] = item;
        }
    }
    return result;
}

// The pool is filled first, because EnsureItemVisible counts rows by the controls there are. That
// call then closes a gap below the last record: with 10 records, the first visible at 7 and a view
// grown to 5 rows, the list moves back to record 5.
void LListBox::EndBoundsChange()
{
    LScrollView::EndBoundsChange();
    FillItemControlPool();
    EnsureItemVisible(mFirstVisibleIndex);
}

void LListBox::Invalidate(LControl* child)
{
    LScrollView::Invalidate(child);
    // Should making a control lead back here, mFilling lets the inner call return at once.
    FillItemControlPool();
}

void LListBox::OnConditionsChanged(const LConditionsParam& conditions)
{
    LScrollView::OnConditionsChanged(conditions);
    // Only a change of the enabled or focus bit picks a look again; other changes leave the
    // current one alone.
    const ULONG changed = conditions.mFlags ^ conditions.mPreviousFlags;
    if ((changed & (ConditionBit::Enabled | ConditionBit::HasFocus)) == 0)
        return;
    LONG look = 0;
    // Disabled goes before focused, so a list that is both shows the disabled look.
    if (!IsEnabled(true))
        look = DisabledListLook;
    else if (HasFocus())
        look = FocusedListLook;
    SelectLook(look < static_cast<LONG>(GetLookCount()) ? look : 0);
}

HRESULT LListBox::OnChildRemoved(const ControlRCPtr& child, ULONG index)
{
    // The pool holds its controls, not their places among the children: another child coming
    // or going moves those places.
    const auto entry = std::find_if(mPool.begin(), mPool.end(), [&child](const LListBoxItem* item) { return item == child.Get(); });
    // Dropping the entry here keeps the pool from handing out a control that has left the list.
    // The controls behind it move up by one place.
    if (entry != mPool.end())
        mPool.erase(entry);
    return LScrollView::OnChildRemoved(child, index);
}

RCPtr<LListBoxItem> LListBox::PoolControl(size_t poolIndex)
{
    if (poolIndex >= mPool.size())
        return nullptr;
    return RCPtr<LListBoxItem>(mPool[poolIndex]);
}

// Takes the -1 that GetItemControlIndex returns for a record without a control and gives null for
// it, so the two can be chained as in GetItemRect.
RCPtr<LListBoxItem> LListBox::GetItemControl(LONG poolIndex)
{
    return poolIndex < 0 ? nullptr : PoolControl(static_cast<size_t>(poolIndex));
}

// Adds one control at the end of the pool, made from a copy of the template's layout so that the
// template itself stays unchanged for the next one. Fails without a factory or template, or when
// the factory throws or makes something that is no list item.
HRESULT LListBox::CreateItemControl()
{
    LControlFactory* factory = GetApplicationShell() != nullptr ? GetApplicationShell()->GetControlFactory() : nullptr;
    if (factory == nullptr || !mTemplateDescriptor)
        return E_FAIL;
    const RCPtr<LLayoutDescriptor>& source = mTemplateDescriptor->GetLayout();
    RCPtr<LLayoutDescriptor> layout = source ? source->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    layout->yDocked = true;
    // Each control stands one row below the one before it.
    const RCPtr<LListBoxItem> previous = mPool.empty() ? nullptr : PoolControl(mPool.size() - 1);
    // The offset of 1.0 is relative to the previous control, which is found by name. The names
    // therefore have to differ, and they do by carrying the control's number in the pool.
    if (previous)
        layout->yPosition = LayoutReference{0, PositionNamed, previous->GetName(), 1.0f, 0};
    else
        layout->yPosition = LayoutReference{0, PositionClient, WideString(), 0, 0};
    const WideString name = WideString::Format(ItemControlFormat, static_cast<int>(mPool.size() + 1));
    ControlRCPtr made;
    try
    {
        made = factory->CreateControl(factory->CloneChildDescriptor(mTemplateDescriptor, layout, name),
                                      ControlRCPtr(this));
    }
    catch (const std::exception&)
    {
        return E_FAIL;
    }
    auto* item = dynamic_cast<LListBoxItem*>(made.Get());
    if (item == nullptr)
    {
        if (made)
            made->Close();
        return E_FAIL;
    }
    mEditable = item->HasEditor();
    WireItemControl(*item);
    item->SetDropDown(mDropDownMode);
    item->SetDragThreshold(mItemDragThreshold);
    // An item shows the list's tool tip unless it has one of its own.
    item->SetUsesParentToolTip(true);
    mPool.push_back(item);
    BindItemControl(mFirstVisibleIndex + static_cast<LONG>(mPool.size()) - 1);
    // Sent last, when the control is wired, in the pool and counted, so a listener finds it ready
    // for use.
    Distribute(LNotification::Create(NID_ITEM_CONTROL_CREATED, RCPtr<LRefCountedObject>(made.Get())));
    return S_OK;
}

// Makes controls until the last one reaches the bottom of the view. With rows of 20 and a view of
// 50 the bottoms are 20, 40 and 60, so three are made and the third is cut off. The pool is never
// made smaller here. S_FALSE means there is no measured template to make controls from.
HRESULT LListBox::FillItemControlPool()
{
    if (mFilling || mApplyingDescriptor)
        return S_OK;
    if (!mTemplateApplied || !mTemplateDescriptor)
        return S_FALSE;
    FlagScope filling(mFilling);
    const RectD look = GetLookAt(GetActiveLookIndex()) ? GetLookRect(GetActiveLookIndex()) : RectD{0, 0, 0, GetHeight()};
    // The scroll offset is added because item rectangles are in content coordinates, not in those
    // of the view.
    const double visibleBottom = look.y + look.height + GetScrollOffset().y;
    const auto bottomOf = [this](size_t k) {
        const RCPtr<LListBoxItem> item = PoolControl(k);
        return item ? item->GetRect().y + item->GetRect().height : 0.0;
    };
    double bottom = mPool.empty() ? 0.0 : bottomOf(mPool.size() - 1);
    // The last control made reached no lower than the one before: more would not either.
    if (mPool.size() >= 2 && bottom <= bottomOf(mPool.size() - 2))
        return S_OK;
    while (visibleBottom > bottom)
    {
        // A control that cannot be made, or one that does not reach lower, would never fill the view.
        if (CreateItemControl() < 0)
            break;
        const double newBottom = bottomOf(mPool.size() - 1);
        if (newBottom <= bottom)
            break;
        bottom = newBottom;
    }
    return S_OK;
}

// Turns a record index into a row number. With records 1 and 3 hidden, index 5 is row 3. The index
// may lie outside the list and is then held to its ends. The walk through the records is saved
// while nothing is hidden.
LONG LListBox::CountShownBefore(LONG index)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    if (!mAnyHidden)
        return std::clamp<LONG>(index, 0, count);
    LONG shown = 0;
    for (LONG i = 0; i < index && i < count; ++i)
        if (!GetItemRecord(static_cast<ULONG>(i)).hidden)
            ++shown;
    return shown;
}

// Finds the control for a record by counting the records not hidden from the first visible one on.
// With the first at 4 and record 5 hidden, record 6 gets control 1. poolIndex stays -1 when the
// record is above the view, hidden or beyond the pool.
HRESULT LListBox::BindItemControl(LONG index, LONG& poolIndex)
{
    poolIndex = -1;
    const LONG count = static_cast<LONG>(GetItemCount());
    if (index < mFirstVisibleIndex || (index < count && GetItemRecord(static_cast<ULONG>(index)).hidden))
        return S_FALSE;
    // Counting stops at the pool's end: a record further down has no control to bind.
    const LONG poolSize = static_cast<LONG>(mPool.size());
    LONG k = 0;
    // Places past the last record count as shown, just as in GetItemIndexOfControl, so both agree
    // on which control stands for which index.
    for (LONG i = mFirstVisibleIndex; i < index && k < poolSize; ++i)
        if (i >= count || !GetItemRecord(static_cast<ULONG>(i)).hidden)
            ++k;
    if (k >= poolSize)
        return S_FALSE;
    poolIndex = k;
    const RCPtr<LListBoxItem> item = PoolControl(static_cast<size_t>(k));
    if (!item)
        return S_FALSE;
    if (index < count)
        item->BindRecord(GetItemRecord(static_cast<ULONG>(index)), !mBindingQuietly);
    item->SetEnabled(index < count);
    return S_OK;
}

// Binds the pool again from record "from" on; records above the first visible one are skipped.
// Controls that can have no record left are emptied and disabled first.
HRESULT LListBox::RefreshItemControls(LONG from)
{
    if (mPool.empty())
        return S_FALSE;
    const LONG count = static_cast<LONG>(GetItemCount());
    const LONG last = static_cast<LONG>(mPool.size()) - 1;
    // The last control that can have a record. With 10 records, the first visible at 7 and 5
    // controls, this is min(2, 4) = 2, and controls 3 and 4 are emptied. It is -1 when no record
    // is left to show.
    const LONG c = mFirstVisibleIndex < count ? std::min(count - mFirstVisibleIndex - 1, last) : -1;
    for (LONG k = c + 1; k <= last; ++k)
        if (const RCPtr<LListBoxItem> item = PoolControl(static_cast<size_t>(k)))
        {
            item->BindRecord(ListBoxRecord(), !mBindingQuietly);
            item->SetEnabled(false);
        }
    if (c < 0)
        return S_FALSE;
    const RCPtr<LListBoxItem> lastShown = PoolControl(static_cast<size_t>(c));
    // Hidden records take up indexes but no controls, so the last index to bind can be greater
    // than mFirstVisibleIndex + c.
    const LONG through = GetItemIndexOfControl(lastShown.Get());
    HRESULT result = S_FALSE;
    for (LONG index = std::max(from, mFirstVisibleIndex); index <= through; ++index)
    {
        result = BindItemControl(index);
        if (result < 0)
            break;
    }
    return result;
}

LONG LListBox::GetItemControlIndex(LONG index)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    if (index < mFirstVisibleIndex || index >= count || GetItemRecord(static_cast<ULONG>(index)).hidden)
        return -1;
    const LONG poolSize = static_cast<LONG>(mPool.size());
    LONG k = 0;
    for (LONG i = mFirstVisibleIndex; i < index && k < poolSize; ++i)
        if (!GetItemRecord(static_cast<ULONG>(i)).hidden)
            ++k;
    return k < poolSize ? k : -1;
}

// The way back from a control to the index it stands for, or -1 for a control not in the pool. The
// result can lie past the last record, so callers compare it with the item count.
LONG LListBox::GetItemIndexOfControl(const LControl* item)
{
    if (item == nullptr)
        return -1;
    LONG k = -1;
    for (LONG i = static_cast<LONG>(mPool.size()) - 1; i >= 0; --i)
        if (PoolControl(static_cast<size_t>(i)).Get() == item)
        {
            k = i;
            break;
        }
    if (k < 0)
        return -1;
    // Beyond the records a control still stands for the index it would show.
    const LONG count = static_cast<LONG>(GetItemCount());
    LONG index = mFirstVisibleIndex;
    // The loop needs no end of its own: past the last record every index counts as shown, so the
    // count reaches k.
    for (LONG shown = 0;; ++index)
    {
        if (index >= count || !GetItemRecord(static_cast<ULONG>(index)).hidden)
        {
            if (shown == k)
                return index;
            ++shown;
        }
    }
}

// Counts from the top and stops at the first control that crosses the bottom edge, so a row cut
// off there is not counted: rows of 20 in a view of 50 give 2. Controls without a record count as
// well.
LONG LListBox::CountFullyVisibleItemControls()
{
    const RectD look = GetLookAt(GetActiveLookIndex()) ? GetLookRect(GetActiveLookIndex()) : RectD{0, 0, 0, GetHeight()};
    const double bottom = GetScrollOffset().y + look.y + look.height;
    LONG rows = 0;
    for (size_t k = 0; k < mPool.size(); ++k)
    {
        const RCPtr<LListBoxItem> item = PoolControl(k);
        if (!item || item->GetRect().y + item->GetRect().height > bottom)
            break;
        ++rows;
    }
    return rows;
}

// Turns a scroll offset into the record at the top. An offset of 45 with steps of 20 is two whole
// rows, so record 2, or record 3 if record 1 is hidden. An offset past the end gives the last
// record shown, and 0 is returned when all are hidden.
LONG LListBox::FirstVisibleForOffset(double y)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    if (count == 0)
        return 0;
    // A fixed list without row steps still scrolls by its row height.
    // Clamped before the cast: a far offset is no row count a LONG can hold.
    LONG rows = static_cast<LONG>(std::min(std::max(0.0, y) / RowStep(), static_cast<double>(count)));
    if (!mAnyHidden)
        return std::min(rows, count - 1);
    LONG lastShown = -1;
    for (LONG i = 0; i < count; ++i)
    {
        if (GetItemRecord(static_cast<ULONG>(i)).hidden)
            continue;
        if (rows == 0)
            return i;
        --rows;
        lastShown = i;
    }
    return lastShown < 0 ? 0 : lastShown;
}

// Scrolling by less than a row can leave the first record as it is, and then no control is bound
// again. When it does change, the controls get their new records before the base class moves the
// content.
HRESULT LListBox::SetScrollOffset(const PointD& offset)
{
    if (offset.y != GetScrollOffset().y)
    {
        const LONG first = FirstVisibleForOffset(offset.y);
        if (first != mFirstVisibleIndex)
        {
            mFirstVisibleIndex = first;
            RefreshItemControls(first);
            // The hovered item now shows another record: its look follows it.
            if (auto* window = dynamic_cast<LRootWindow*>(GetRootWindowRef().Get()))
            {
                const ControlRCPtr hover = window->GetHoverControl();
                if (dynamic_cast<LListBoxItem*>(hover.Get()) != nullptr && hover->GetParent().Get() == this)
                {
                    hover->SetShown(false);
                    hover->SetShown(true);
                }
            }
        }
    }
    return LScrollView::SetScrollOffset(offset);
}

// Scrolls as little as needed to bring a record into view. For a hidden record the nearest shown
// one above it stands in, or else the nearest below; S_FALSE means that all are hidden or there is
// no control yet.
HRESULT LListBox::EnsureItemVisible(LONG index)
{
    const LONG count = static_cast<LONG>(GetItemCount());
    if (index < 0 || index >= count)
        return E_INVALIDARG;
    if (GetItemRecord(static_cast<ULONG>(index)).hidden)
    {
        LONG shown = -1;
        for (LONG i = index - 1; i >= 0 && shown < 0; --i)
            if (!GetItemRecord(static_cast<ULONG>(i)).hidden)
                shown = i;
        for (LONG i = index + 1; i < count && shown < 0; ++i)
            if (!GetItemRecord(static_cast<ULONG>(i)).hidden)
                shown = i;
        if (shown < 0)
            return S_FALSE;
        index = shown;
    }
    if (mPool.empty())
        return S_FALSE;
    // At least one row is assumed, so a view lower than a single row still scrolls to the record.
    const LONG rows = std::max<LONG>(CountFullyVisibleItemControls(), 1);
    // The first record of the last page.
    LONG last = -1;
    // Walks up from the end until a full page is counted: 10 records and 4 rows give 6. Scrolling
    // further down than this would leave empty rows at the bottom.
    for (LONG i = count - 1, seen = 0; i >= 0; --i)
        if (!GetItemRecord(static_cast<ULONG>(i)).hidden && ++seen == rows)
        {
            last = i;
            break;
        }
    const LONG shownEnd = GetItemIndexOfControl(PoolControl(static_cast<size_t>(std::min<LONG>(rows, static_cast<LONG>(mPool.size())) - 1)).Get());
    if (index >= mFirstVisibleIndex && index <= shownEnd && last >= mFirstVisibleIndex)
        return S_OK;
    LONG first = -1;
    if (last < index)
        first = last;
    else if (index < mFirstVisibleIndex)
        first = index;
    else
    {
        // The record is below the view and becomes its last row. With 3 rows and index 5 the walk
        // goes up two shown records, so 3 becomes the first.
        first = index;
        for (LONG i = index - 1, above = 0; i >= 0 && above < rows - 1; --i)
            if (!GetItemRecord(static_cast<ULONG>(i)).hidden)
            {
                first = i;
                ++above;
            }
    }
    if (first < 0 || first == mFirstVisibleIndex)
        return S_OK;
    const bool dropDown = mDropDownMode;
    mDropDownMode = false;
    // The offset counts shown rows, not records: record 6 with one hidden record above it and
    // steps of 20 gives 100. FirstVisibleForOffset turns that back into the same record.
    SetScrollOffset(PointD(GetScrollOffset().x, CountShownBefore(first) * RowStep()));
    mDropDownMode = dropDown;
    return S_OK;
}

// Gives the record under a point, or -1 over the border, between items or on a control that has no
// record. The right and bottom edges do not belong to a rectangle, so a point where two rows meet
// belongs to the lower one.
LONG LListBox::ItemAtPoint(const PointD& point)
{
    const bool hasLook = static_cast<bool>(GetLookAt(GetActiveLookIndex()));
    const RectD look = hasLook ? GetLookRect(GetActiveLookIndex()) : RectD{0, 0, GetWidth(), GetHeight()};
    if (point.x < look.x || point.y < look.y || point.x >= look.x + look.width || point.y >= look.y + look.height)
        return -1;
    const PointD content(point.x + GetScrollOffset().x, point.y + GetScrollOffset().y);
    for (LONG k = static_cast<LONG>(mPool.size()) - 1; k >= 0; --k)
    {
        const RCPtr<LListBoxItem> item = PoolControl(static_cast<size_t>(k));
        if (!item)
            continue;
        const RectD r = item->GetRect();
        if (content.x >= r.x && content.y >= r.y && content.x < r.x + r.width && content.y < r.y + r.height)
        {
            const LONG index = GetItemIndexOfControl(item.Get());
            return index < static_cast<LONG>(GetItemCount()) ? index : -1;
        }
    }
    return -1;
}

RectD LListBox::GetItemRect(LONG index)
{
    const RCPtr<LListBoxItem> item = GetItemControl(GetItemControlIndex(index));
    return item ? item->GetRect() : RectD{};
}

// Hidden records take no height: 10 records, two of them hidden, with rows of 20 give 160.
LONG LListBox::GetContentHeight()
{
    return CountShownBefore(static_cast<LONG>(GetItemCount())) * mRowHeight;
}

// Measures a record's text once and keeps the result in the record, where a negative width means
// not measured yet. The font is that of the first pool control, so without a pool the result is 0
// and is not kept.
LONG LListBox::MeasureItemWidth(ULONG index)
{
    if (index >= GetItemCount() || mPool.empty())
        return 0;
    ListBoxRecord& record = GetItemRecord(index);
    if (record.measuredWidth >= 0)
        return record.measuredWidth;
    const RCPtr<LListBoxItem> item = PoolControl(0);
    const WideString text = ValueText(record.value);
    float width = 0;
    if (item && !text.IsEmpty())
    {
        RectF bounds;
        GetMeasurementRenderer().MeasureString(bounds, text, item->GetFont(), 0, text.GetLength());
        width = bounds.width;
    }
    // Adding a half before the cast rounds to the nearest whole number: a margin of 6 and a text
    // of 40.3 give 46.8, cut to 46.
    record.measuredWidth = static_cast<LONG>(static_cast<float>(mTextMargin) + (width + 0.5f));
    return record.measuredWidth;
}

HRESULT LListBox::SetContentWidth(LONG width)
{
    if (mBulkUpdate || width == mContentWidth)
        return S_FALSE;
    mContentWidth = width;
    UpdateClientExtent();
    if (TemplateExpands())
        SetWidthForContent(CornerWidth() + mContentWidth);
    return S_OK;
}

void LListBox::OnBarShownChanged(int axis)
{
    // The bar coming or going changes CornerWidth, so a list that widens with its text is fitted
    // again. The horizontal bar has no part in the width.
    if (axis == 1 && TemplateExpands())
        SetWidthForContent(CornerWidth() + mContentWidth);
}

// Takes over a new scale: new row height and text margin, then the widths, the bars, the extent
// and last the scroll offset, each built on the ones before. A row measured as 17 at scale 1
// becomes 22 at 1.25 and exactly 17 again when the scale goes back.
HRESULT LListBox::RescaleFromParent(double oldFactor, double newFactor)
{
    const HRESULT result = LScrollView::RescaleFromParent(oldFactor, newFactor);
    // Scaled from the measures of the template rather than from the last rows, so that rounding
    // up never adds up over a series of scales.
    const double ratio = GetScaleFactor() / mMeasuredScale;
    // A measured scale of zero makes the ratio infinite or no number at all, and the old measures
    // then stay.
    if (!std::isfinite(ratio) || ratio <= 0)
        return result;
    const auto scaled = [ratio](LONG measured) {
        return static_cast<LONG>(std::ceil(static_cast<double>(measured) * ratio - ScaleRoundingSlack));
    };
    // Held at 1 or more, because rows are counted by dividing by this height.
    const LONG rowHeight = std::max<LONG>(1, scaled(mMeasuredRowHeight));
    const LONG textMargin = scaled(mMeasuredTextMargin);
    if (rowHeight == mRowHeight && textMargin == mTextMargin)
        return result;
    mRowHeight = rowHeight;
    mTextMargin = textMargin;
    // The fonts changed with the scale: every width is measured again.
    const ULONG count = GetItemCount();
    for (ULONG i = 0; i < count; ++i)
        GetItemRecord(i).measuredWidth = -1;
    // The bar steps and the records it maps offsets to keep the same row height.
    if (mTemplateDescriptor)
    {
        SetRowStepping(1, mRowHeight);
        UpdateBarRanges();
    }
    UpdateClientExtent();
    FitContentWidth();
    // The old offset was counted in old rows. Setting it anew keeps the same record on top: with 5
    // rows above it and a height now 25, the offset is 125.
    SetScrollOffset(PointD(GetScrollOffset().x, CountShownBefore(mFirstVisibleIndex) * RowStep()));
    return result;
}

// Every record is looked at, but those with a kept width are not measured again. An empty list
// gives 0.
HRESULT LListBox::FitContentWidth()
{
    LONG widest = 0;
    const ULONG count = GetItemCount();
    for (ULONG i = 0; i < count; ++i)
        widest = std::max(widest, MeasureItemWidth(i));
    return SetContentWidth(widest);
}

// Tells the scroll view how large the content is. The width counts only where items have a width
// of their own; items that follow the list's width pass 0. During a bulk update nothing is set.
HRESULT LListBox::UpdateClientExtent()
{
    if (mBulkUpdate)
        return S_FALSE;
    bool fixedWidth = !mTemplateDescriptor;
    if (mTemplateDescriptor && mTemplateDescriptor->GetLayout())
        fixedWidth = mTemplateDescriptor->GetLayout()->xSize.referenceKind == SizeSelf;
    const double width = fixedWidth ? mContentWidth : 0;
    const double height = GetContentHeight();
    const PointD extent = GetClientExtent();
    if (std::fabs(extent.x - width) <= ExtentTolerance && std::fabs(extent.y - height) <= ExtentTolerance)
        return S_FALSE;
    SetClientExtent(width, height);
    return S_OK;
}

// Sets the list's height from the height of its rows. With rows of 200 in all, a border of 4 and a
// root 150 high, 146 is left for the rows and the list becomes 150 high. One row is kept even when
// the root has less room, unless the asked height is smaller still.
HRESULT LListBox::UpdateItemLayout(LONG height)
{
    if (mBulkUpdate)
        return S_FALSE;
    AxisPlacement placement;
    if (GetLayoutParams(1, placement) < 0)
        return E_FAIL;
    // Rows and border together stay within the window; what is more scrolls.
    double room = height;
    if (const ControlRCPtr root = GetRootControl())
        room = root->GetRect().height - NonClientHeight();
    const double capped = std::min(std::max(room, static_cast<double>(mRowHeight)), static_cast<double>(height));
    placement.size = LayoutReference{0, SizeSelf, WideString(), 0, RoundHalfAway(capped + NonClientHeight())};
    return SetLayoutParams(1, placement);
}

HRESULT LListBox::SnapHeightToRows()
{
    if (mRowHeight <= 0)
        return S_FALSE;
    const double n = NonClientHeight();
    // Cuts a height down to whole rows plus the border, with one row at least. With a border of 4
    // and rows of 20, 90 becomes 4 + 4 * 20 = 84.
    const auto snap = [&](double v) { return std::max(n + mRowHeight * std::trunc((v - n) / mRowHeight), n + mRowHeight); };
    LayoutLimit minimum;
    LayoutLimit maximum;
    if (GetSizeParams(1, minimum, maximum) == S_OK)
    {
        // A limit no greater than the border has no room for a row and stays as it is, which also
        // leaves a limit of 0 alone.
        if (minimum.absOffset > n)
            minimum.absOffset = snap(minimum.absOffset);
        if (maximum.absOffset > n)
            maximum.absOffset = snap(maximum.absOffset);
        if (minimum.absOffset > 0 || maximum.absOffset > 0)
            SetSizeParams(1, minimum, maximum);
    }
    AxisPlacement placement;
    if (GetLayoutParams(1, placement) == S_OK && placement.size.absOffset > 0)
    {
        const double s = placement.size.absOffset;
        placement.size.absOffset = std::max(n + mRowHeight * std::trunc(s / mRowHeight), n + mRowHeight);
        SetLayoutParams(1, placement);
    }
    return S_OK;
}

// Gives the list height for as many whole rows as fit in the asked height, but no more than are
// fully visible now. With 90 asked, rows of 20, 3 of them visible and a border of 4, the result is
// 64.
LONG LListBox::GetHeightForRows(LONG height)
{
    const double n = NonClientHeight();
    // Without a row height the division below would be by zero, so just the border is returned.
    if (mRowHeight == 0)
        return static_cast<LONG>(n);
    const LONG rows = std::min<LONG>(CountFullyVisibleItemControls(), static_cast<LONG>(static_cast<ULONG>(height) / static_cast<ULONG>(mRowHeight)));
    return static_cast<LONG>(n) + mRowHeight * rows;
}
} // namespace QV
