/*
 * Shows a running log: the newest lines are kept in a ring buffer and shown through a few reused
 * text boxes, enough to fill the height. Appending only stores a line and marks a refresh as
 * pending; the idle update later sets the scroll extent and deals the lines out to the rows. The
 * selection, row tags and drag state hold ring indices, which are turned into display order,
 * oldest first, for ranges, copying and scrolling. Pointer handlers and drawing find a line
 * through its row's tag, so text and tag must change together.
 */
#include "Device/ZEDidivuriv/Controls/Framework/FiFoTextPanel.h"

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClock.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/ClipBoard.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
using LFiFoLine = LWrapperStringable<WideString, &StringToString, LTaggableObject>;

const WCHAR* const FirstRowName = u"TextBox0000";
const WCHAR* const TextBoxClass = u"Framework.TextBox";
const WCHAR* const Separator = u"-";
// A pointer this far in from the left edge finds the row under it.
constexpr double RowProbeX = 5;
// White at 48 / 255, about 19 percent opaque, so the text under the shade stays readable.
const LColor SelectionShade(1.0f, 1.0f, 1.0f, static_cast<float>(0x30) / 255.0f);

// A null command marks a separator, for which Initialize registers no notification.
struct FiFoMenuEntry
{
    const WCHAR* label;
    const WCHAR* command;
};
const FiFoMenuEntry FiFoMenuEntries[] = {
    {u"Clear", NID_CLEAR_FIFO_PANEL_REQ},
    {Separator, nullptr},
    {u"Select All", NID_SELECT_ALL_FIFO_PANEL_REQ},
    {u"Clear Selection", NID_CLEAR_SELECTION_FIFO_PANEL_REQ},
    {u"Copy Selection", NID_COPY_SELECTION_FIFO_PANEL_REQ},
};

// The binary search needs the ascending order that the selection is kept in.
bool Contains(const std::vector<ULONG>& sorted, ULONG value)
{
    return std::binary_search(sorted.begin(), sorted.end(), value);
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LFiFoTextPanel, LPanel)

LFiFoTextPanel::LFiFoTextPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name), mLines(DefaultCapacity + 1)
{
    // A list of lines in its own right: holding the focus, it is where a copy takes its lines.
    SetHoldsNoFocus(false);
}

LFiFoTextPanel::~LFiFoTextPanel()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LFiFoTextPanel::Initialize()
{
    const HRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    // The handler must exist before the loop, which adds each command to the menu and registers
    // for it in one go. One failed registration ends the setup with E_FAIL, before the menu is
    // attached.
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LFiFoTextPanel>>(new LNotificationHandler<LFiFoTextPanel>(this));
    mMenu = RCPtr<LMenuDescriptor>(new LMenuDescriptor);
    for (const FiFoMenuEntry& entry : FiFoMenuEntries)
    {
        if (entry.command == nullptr)
        {
            mMenu->InsertSeparator(mMenu->GetItemCount());
            continue;
        }
        mMenu->InsertNewItem(mMenu->GetItemCount(), entry.label, entry.command, true, false);
        if (mNotificationHandlerRCPtr->RegisterForNotification(&LFiFoTextPanel::OnMenuRequest, entry.command) < 0)
            return E_FAIL;
    }
    SetContextMenu(mMenu);
    SetAutoClientExtent(AutoExtentWidth, 0, 0);
    mFollowEnd = true;
    mRefreshPending = false;
    RequestIdleUpdate();
    return result;
}

// Undoes AdoptRow for each row before the base releases its own references: the row stops pointing
// at this panel as its menu target, and the internal count taken for that is given back.
HRESULT LFiFoTextPanel::ReleaseInternalReferences()
{
    while (!mRows.empty())
    {
        const TextBoxRCPtr row = mRows.back();
        mRows.pop_back();
        row->SetContextMenuTarget(nullptr);
        DecrementInternalRefCount();
    }
    return LPanel::ReleaseInternalReferences();
}

// Lines.

ULONG LFiFoTextPanel::GetLineCount() const
{
    // One slot more than the capacity is allocated, so equal head and tail can only mean empty.
    // Adding the slots first keeps the unsigned subtraction from wrapping: with 5 slots, tail 3
    // and head 1 the count is (1 + 5 - 3) % 5 = 3.
    const ULONG slots = static_cast<ULONG>(mLines.size());
    return (mHead + slots - mTail) % slots;
}

// Display 0 is the oldest line, at the tail. With 5 slots and tail 3, display 2 is ring slot 0.
ULONG LFiFoTextPanel::RingIndex(ULONG display) const
{
    return (mTail + display) % static_cast<ULONG>(mLines.size());
}

ULONG LFiFoTextPanel::DisplayIndex(ULONG ring) const
{
    const ULONG slots = static_cast<ULONG>(mLines.size());
    return (ring + slots - mTail) % slots;
}

// Writes into the free slot at the head and moves the head on. No row is touched here, so a burst
// of lines costs one refresh, not one for each line; the new change time restarts the quiet delay
// that OnIdleUpdate waits for.
void LFiFoTextPanel::AppendLine(const WideString& text)
{
    const ULONG slots = static_cast<ULONG>(mLines.size());
    mLines[mHead] = RCPtr<LTaggableObject>(new LFiFoLine(text));
    mHead = (mHead + 1) % slots;
    if (mHead == mTail)
    {
        // The oldest line gives way, and with it its place in the selection.
        mLines[mTail] = nullptr;
        // This slot receives the next line, which would appear selected if the old index stayed
        // behind.
        const auto found = std::lower_bound(mSelection.begin(), mSelection.end(), mTail);
        if (found != mSelection.end() && *found == mTail)
            mSelection.erase(found);
        mTail = (mTail + 1) % slots;
    }
    mLastChangeTime = ControlMilliseconds();
    mRefreshPending = true;
}

// Keeps the newest lines that fit and packs them from slot 0. With 5 lines cut to 3, display 2, 3
// and 4 move to slots 0, 1 and 2, the head becomes 3 and slot 3 is the free one. The selection is
// dropped because its indices belong to the old ring. A capacity of zero is refused and changes
// nothing.
HRESULT LFiFoTextPanel::SetCapacity(ULONG lines)
{
    if (lines == 0)
        return E_INVALIDARG;
    const ULONG count = GetLineCount();
    const ULONG kept = std::min(count, lines);
    std::vector<RCPtr<LTaggableObject>> ring(static_cast<size_t>(lines) + 1);
    for (ULONG i = 0; i < kept; ++i)
        ring[i] = mLines[RingIndex(count - kept + i)];
    mLines.swap(ring);
    mTail = 0;
    mHead = kept;
    mSelection.clear();
    mRefreshPending = true;
    return S_OK;
}

void LFiFoTextPanel::Clear()
{
    // Listeners run inside Distribute and may let go of the panel, which is still needed for
    // ClearSelection. They already find the ring empty.
    const ControlRCPtr hold(this);
    for (RCPtr<LTaggableObject>& line : mLines)
        line = nullptr;
    mHead = mTail = 0;
    mRefreshPending = true;
    Distribute(LNotification::Create(NID_ITEMS_CLEARED));
    ClearSelection();
}

// Selection.

void LFiFoTextPanel::InvalidateWholePanel()
{
    InvalidateRect(ControlArea{0, 0, GetWidth(), GetHeight()}, true);
}

void LFiFoTextPanel::ClearSelection()
{
    mSelection.clear();
    InvalidateWholePanel();
}

void LFiFoTextPanel::SelectAll()
{
    mSelection.clear();
    // Walking the slots upwards keeps the selection sorted without a search; the free slot and
    // unused ones are null and skipped.
    for (ULONG ring = 0; ring < mLines.size(); ++ring)
        if (mLines[ring])
            mSelection.push_back(ring);
    InvalidateWholePanel();
}

// Keeps the selection ascending and without duplicates, as the binary searches need; adding a
// selected line again does nothing.
void LFiFoTextPanel::AddToSelection(ULONG ring)
{
    const auto found = std::lower_bound(mSelection.begin(), mSelection.end(), ring);
    if (found == mSelection.end() || *found != ring)
        mSelection.insert(found, ring);
}

// The error for a line that is not selected is what ToggleSelection uses to tell that it must add
// it.
HRESULT LFiFoTextPanel::RemoveFromSelection(ULONG ring)
{
    const auto found = std::lower_bound(mSelection.begin(), mSelection.end(), ring);
    if (found == mSelection.end() || *found != ring)
        return E_INVALIDARG;
    mSelection.erase(found);
    return S_OK;
}

// Walks display order, since a range may cross the ring's end. With 5 slots and tail 3, rings 4
// and 1 are display 1 and 3, so rings 4, 0 and 1 are selected; counting from ring 1 to 4 would
// take the wrong lines. The ends may come in either order.
void LFiFoTextPanel::SelectRange(ULONG ringA, ULONG ringB)
{
    const ULONG a = DisplayIndex(ringA);
    const ULONG b = DisplayIndex(ringB);
    for (ULONG display = std::min(a, b); display <= std::max(a, b); ++display)
        AddToSelection(RingIndex(display));
}

void LFiFoTextPanel::ToggleSelection(ULONG ring)
{
    if (RemoveFromSelection(ring) != S_OK)
        AddToSelection(ring);
}

// True when what lies below the scroll offset fits the height, so also when the whole content
// does.
bool LFiFoTextPanel::IsScrolledToEnd()
{
    return GetHeight() >= GetClientExtent().y - GetScrollOffset().y;
}

HRESULT LFiFoTextPanel::CopySelection()
{
    std::vector<ULONG> shown;
    // The selection is sorted by ring slot, which is not reading order once the ring has wrapped;
    // display indices are collected and sorted instead.
    for (const ULONG ring : mSelection)
        if (ring < mLines.size() && mLines[ring])
            shown.push_back(DisplayIndex(ring));
    std::sort(shown.begin(), shown.end());
    WideString text;
    for (const ULONG display : shown)
    {
        const RCPtr<LFontText> layout(new LFontText(mLines[RingIndex(display)]->ToString(), GetFont(), 0xFF000000));
        // The laid-out lines carry the text without the markup the layout interprets.
        for (ULONG line = 0; line < static_cast<ULONG>(layout->Layout()); ++line)
            text += layout->GetLines().GetAt(line)->text;
        // One break for each stored line; pieces that the layout split it into are joined without
        // any.
        text += WideString(u"\n");
    }
    IApplicationShell* shell = GetApplicationShell();
    LClipboard* clipboard = shell != nullptr ? shell->GetClipboard() : nullptr;
    if (clipboard == nullptr)
        return E_FAIL;
    return clipboard->SetText(RCPtr<LRefCountedObject>(LClipboard::CreateTextData(text).Get())) < 0 ? E_FAIL : S_OK;
}

bool LFiFoTextPanel::CanPerformEditKind(LONG kind) const
{
    return kind == EditCopy;
}

void LFiFoTextPanel::PerformEdit(LONG kind)
{
    if (kind == EditCopy)
        CopySelection();
}

NHRESULT LFiFoTextPanel::OnMenuRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const WideString id = GetIDText(notification->GetID());
    if (id == NID_CLEAR_FIFO_PANEL_REQ)
        Clear();
    else if (id == NID_CLEAR_SELECTION_FIFO_PANEL_REQ)
        ClearSelection();
    else if (id == NID_SELECT_ALL_FIFO_PANEL_REQ)
        SelectAll();
    else if (id == NID_COPY_SELECTION_FIFO_PANEL_REQ)
        CopySelection();
    return NH_HANDLED;
}

// Rows.

HRESULT LFiFoTextPanel::RegisterIdleNotification()
{
    const HRESULT result = LPanel::RegisterIdleNotification();
    // Tried again at each registration while there are no rows, since InitTextControls gives up
    // quietly when the first text box is not found.
    if (mRows.empty())
        InitTextControls();
    return result;
}

// Ties a text box to the panel. The row's menu requests are aimed here, and the internal count
// accounts for that link until DropRow or ReleaseInternalReferences undoes it. Rows are left out
// of hit testing because the panel finds them itself with RowAtPoint.
void LFiFoTextPanel::AdoptRow(const TextBoxRCPtr& row)
{
    row->SetReadOnly(true);
    row->SetContextMenu(mMenu);
    row->SetContextMenuTarget(NotificationReceiverRCPtr(this));
    IncrementInternalRefCount();
    row->SetHitTestExcluded(true);
    mRows.push_back(row);
}

void LFiFoTextPanel::DropRow(const TextBoxRCPtr& row)
{
    row->SetContextMenuTarget(nullptr);
    DecrementInternalRefCount();
    row->Close();
}

void LFiFoTextPanel::InitTextControls()
{
    const TextBoxRCPtr first = GetPart<LTextBox>(FirstRowName);
    if (!first)
        return;
    AdoptRow(first);
    SetRowStepping(1, static_cast<LONG>(first->GetRect().height));
    UpdateScrollBars();
    UpdateRowControls();
}

// The first row's height stands for all rows. It is 0 without rows, so callers test it before
// dividing.
double LFiFoTextPanel::RowHeight() const
{
    return mRows.empty() ? 0 : mRows.front()->GetRect().height;
}

void LFiFoTextPanel::EndBoundsChange()
{
    LPanel::EndBoundsChange();
    UpdateRowControls();
    mRefreshPending = true;
    InvalidateWholePanel();
}

// Fits the number of rows to the height: existing rows are placed anew, missing ones cloned from
// the first, spare ones closed. A height of 100 with rows of 16 gives 6.25, rounded up to 7, so a
// partly visible row is covered too.
void LFiFoTextPanel::UpdateRowControls()
{
    const double h = RowHeight();
    if (mRows.empty() || h <= 0)
        return;
    const ControlRCPtr hold(this);
    const size_t needed = static_cast<size_t>(std::max(1.0, std::ceil(GetHeight() / h)));
    const auto placement = [&](size_t index) {
        AxisPlacement vertical;
        // Rows count from the bottom: of 7 rows 16 high, row 0 stands at 96 and row 6 at 0. A
        // change in the number needed therefore moves each row.
        vertical.position = LayoutReference{0, PositionClient, WideString(), 0,
                                            static_cast<double>(needed - 1 - index) * h};
        vertical.docked = true;
        vertical.size = LayoutReference{0, SizeSelf, WideString(), 0, h};
        return vertical;
    };
    for (size_t i = 0; i < mRows.size() && i < needed; ++i)
        mRows[i]->SetLayoutParams(1, placement(i));

    IApplicationShell* shell = GetApplicationShell();
    LControlFactory* factory = shell != nullptr ? shell->GetControlFactory() : nullptr;
    ControlCreateFunction create = nullptr;
    const RCPtr<LControlDescriptor> model = mRows.front()->GetDescriptor();
    // Without a factory or a model layout the create function stays null: no rows are added, but
    // spare ones are still dropped.
    if (factory != nullptr && model && model->GetLayout())
        factory->GetControlCreateFunction(TextBoxClass, create);
    while (mRows.size() < needed && create != nullptr)
    {
        const size_t index = mRows.size();
        const RCPtr<LLayoutDescriptor> layout = model->GetLayout()->Clone();
        const AxisPlacement vertical = placement(index);
        // The descriptor takes unscaled lengths, unlike the placement: a row of 32 at scale 2 is
        // stored as 16. A factor of zero or less counts as 1.
        const float scale = GetScaleFactor() > 0 ? GetScaleFactor() : 1.0f;
        layout->yPosition = vertical.position;
        layout->yPosition.absOffset /= scale;
        layout->yDocked = true;
        layout->ySize = vertical.size;
        layout->ySize.absOffset /= scale;
        const RCPtr<LControlDescriptor> descriptor = factory->CloneChildDescriptorWithCreateFunction(
            model, layout, WideString::Format(u"TextBox%d", static_cast<int>(index)), create);
        const TextBoxRCPtr row(dynamic_cast<LTextBox*>(factory->CreateControl(descriptor, ControlRCPtr(this)).Get()));
        // Without this exit the loop would never end, as the number of rows no longer grows.
        if (!row)
            break;
        AdoptRow(row);
    }
    while (mRows.size() > needed)
    {
        // Taken from the end, so the first row, the model for later clones, remains; at least one
        // row is always needed.
        const TextBoxRCPtr row = mRows.back();
        mRows.pop_back();
        DropRow(row);
    }
    mRefreshPending = true;
}

// The ring index of the line a row shows, or -1 for a blank row.
LONG LFiFoTextPanel::RowLine(const LTextBox& row)
{
    const auto* holder = dynamic_cast<const LHolder<int>*>(row.GetTag().Get());
    return holder != nullptr ? holder->GetValue() : -1;
}

void LFiFoTextPanel::ShowInRow(LTextBox& row, LONG ring)
{
    if (ring < 0)
    {
        row.SetText(WideString());
        row.SetTag(nullptr);
        return;
    }
    row.SetText(mLines[static_cast<size_t>(ring)] ? mLines[static_cast<size_t>(ring)]->ToString() : WideString());
    const RCPtr<LHolder<int>> tag(new LHolder<int>);
    tag->SetValue(ring);
    row.SetTag(ConstRCPtr<LRefCountedObject>(tag.Get()));
}

// Sets the scroll extent from the line count, follows the end if asked, then fills the rows from
// the bottom up with ever older lines. S_FALSE means the call came from within another refresh and
// did nothing but ask for a later one.
HRESULT LFiFoTextPanel::RefreshRows()
{
    if (mRefreshing)
    {
        // Refused while this panel refreshes already: the rows wait for the next pass.
        mRefreshPending = true;
        return S_FALSE;
    }
    const ControlRCPtr hold(this);
    // Clears the flag on each way out, and before the hold above is released.
    struct Guard
    {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{mRefreshing};
    mRefreshing = true;

    const ULONG n = GetLineCount();
    const ULONG r = static_cast<ULONG>(mRows.size());
    if (r == 0)
        return S_OK;
    const double h = RowHeight();
    // The extent and the bar's state are read before they change below; they decide whether the
    // view was at its end.
    const double oldExtent = GetClientExtent().y;
    const LScrollbar* bar = GetVerticalBar().Get();
    const bool barWasShown = IsBarUsable(bar);
    const bool barAtEnd = bar != nullptr && bar->GetValue() == 1.0;
    const RCPtr<LLook> look = GetLookAt(GetActiveLookIndex());
    const double lookHeight = look ? static_cast<double>(look->GetSize().height) : GetHeight();
    ULONG fill = 0;
    // Too few lines to fill the rows: blank them all, then use only the upper ones. With 3 lines
    // and 7 rows, start is 4, so rows 4 to 6 hold them with the oldest at the top.
    if (n < r)
    {
        for (const TextBoxRCPtr& row : mRows)
            ShowInRow(*row, -1);
        SetClientExtent(GetClientExtent().x, lookHeight);
        fill = n;
    }
    else
    {
        const double width = mRows.front()->GetRect().width;
        SetClientExtent(width, n * h);
        if (!barWasShown && IsBarUsable(GetVerticalBar().Get()))
            SetClientExtent(width, GetClientExtent().y);
        fill = r;
    }
    if (std::trunc(oldExtent) != std::trunc(GetClientExtent().y))
    {
        const LONG k = std::max<LONG>(0, static_cast<LONG>(n) - static_cast<LONG>(r) + 1);
        if (mFollowEnd || barAtEnd)
            ScrollToLine(k);
    }
    if (fill == 0)
        return S_OK;
    const LONG first = h > 0 ? SaturatedRound(GetScrollOffset().y / h) : 0;
    // The number of newest lines hidden below the view. With 20 lines, 7 rows and 5 lines scrolled
    // off, t is 20 - 11 - 1 = 8, so the bottom row shows display 11 and the top row display 5.
    const LONG t = std::max<LONG>(0, static_cast<LONG>(n) - (static_cast<LONG>(r) - 1 + first) - 1);
    const LONG slots = static_cast<LONG>(mLines.size());
    // The remainder is negative when t reaches the head, hence the second addition: head 2, t 4
    // and 10 slots give -3, then 7.
    LONG ring = ((static_cast<LONG>(mHead) - t - 1) % slots + slots) % slots;
    ULONG start = r - fill;
    if (IsScrolledToEnd() && n > fill)
    {
        // The bottom row stays blank while the view is at the end.
        --fill;
        start = 1;
        ShowInRow(*mRows.front(), -1);
    }
    for (ULONG i = 0; i < fill; ++i)
    {
        ShowInRow(*mRows[start + i], ring);
        ring = ring == 0 ? slots - 1 : ring - 1;
    }
    return S_OK;
}

void LFiFoTextPanel::ScrollToLine(LONG display)
{
    const PointD offset = GetScrollOffset();
    SetScrollOffset(PointD(offset.x, static_cast<double>(display) * RowHeight()));
}

void LFiFoTextPanel::OnIdleUpdate()
{
    const ControlRCPtr hold(this);
    const DWORD now = ControlMilliseconds();
    bool refreshed = false;
    // Waits for a pause in the appends, but no longer than MaxDelay since the last refresh, so a
    // steady stream still shows. The unsigned differences stay right when the clock wraps.
    if (mRefreshPending &&
        (static_cast<DWORD>(now - mLastChangeTime) >= QuietDelay || static_cast<DWORD>(now - mLastRefreshTime) >= MaxDelay))
    {
        // Cleared before the refresh, which may set it again.
        mRefreshPending = false;
        mLastRefreshTime = now;
        refreshed = RefreshRows() == S_OK;
    }
    // Goes on scrolling while a drag is held off the rows: 2 steps to newer lines, 1 to older
    // ones. The last row is the topmost, so its line tells where the view starts.
    if (mDragScroll != 0 && static_cast<DWORD>(now - mDragStart) > DragScrollStep && !mRows.empty())
    {
        // One line further in display order, whatever the ring's wrap.
        const LONG line = RowLine(*mRows.back());
        if (line >= 0)
        {
            const LONG display = static_cast<LONG>(DisplayIndex(static_cast<ULONG>(line))) + (mDragScroll == 2 ? 1 : -1);
            if (display >= 0)
                ScrollToLine(display);
        }
        mDragStart = now;
        // Scrolling alone does not change which lines the rows hold.
        mRefreshPending = true;
    }
    if (refreshed)
    {
        // Swapped out first, so a callback that queues another does not disturb this loop; the new
        // one waits for the next refresh.
        std::vector<std::function<void()>> callbacks;
        callbacks.swap(mAfterRefresh);
        for (const std::function<void()>& callback : callbacks)
            callback();
    }
}

// Pointer.

TextBoxRCPtr LFiFoTextPanel::RowAtPoint(const PointD& point)
{
    // The rows sit in the client area, past any border of the look, and scroll with the content.
    const RectD client = GetClientArea();
    const PointD content(point.x - client.x + GetScrollOffset().x, point.y - client.y + GetScrollOffset().y);
    for (const TextBoxRCPtr& row : mRows)
    {
        const RectD rect = row->GetRect();
        // The far edges are excluded, so a point on the border of two rows belongs to one.
        if (content.x >= rect.x && content.x < rect.x + rect.width && content.y >= rect.y &&
            content.y < rect.y + rect.height)
            return row;
    }
    return nullptr;
}

// A plain press clears the selection, a double click selects the line and Ctrl toggles it. A press
// on a row with a line also sets the anchor from which a drag selects.
LONG LFiFoTextPanel::OnLeftButtonDown(const LMouseButtonParam& event)
{
    const ULONG modifiers = event.mModifiers & (KeyModifier::Ctrl | KeyModifier::Shift | KeyModifier::Alt);
    if (modifiers == 0)
        ClearSelection();
    // The click's own point: a fixed probe would land in a look's border.
    const TextBoxRCPtr row = RowAtPoint(PointD(event.mX, event.mY));
    if (row)
    {
        if (row.Get() == mRows.front().Get() && IsScrolledToEnd() && GetLineCount() >= mRows.size())
            return 1;
        if (const LONG line = RowLine(*row); line >= 0)
        {
            mAnchorLine = line;
            if (event.mDoubleClick != 0)
            {
                if (modifiers != KeyModifier::Ctrl)
                    ClearSelection();
                AddToSelection(static_cast<ULONG>(line));
            }
            else if (modifiers == KeyModifier::Ctrl)
            {
                ToggleSelection(static_cast<ULONG>(line));
            }
        }
    }
    InvalidateWholePanel();
    return 1;
}

// Extends the selection from the anchor to the row at the pointer's height. Off the rows it only
// starts the scrolling that OnIdleUpdate carries out.
LONG LFiFoTextPanel::OnPointerMove(const LPointWithModifiersParam& event)
{
    const ULONG modifiers = event.mModifiers & (KeyModifier::Ctrl | KeyModifier::Shift | KeyModifier::Alt);
    if (!IsDragging(MouseButton::Left) || (modifiers != 0 && modifiers != KeyModifier::Shift))
        return 1;
    // Only the height counts while dragging: the probe stands inside the client area.
    const TextBoxRCPtr row = RowAtPoint(PointD(GetClientArea().x + RowProbeX, event.mY));
    if (!row)
    {
        // Compared where the lines are shown, not where the ring keeps them.
        const bool downwards = mAnchorLine >= 0 && mDragLine >= 0 &&
                               DisplayIndex(static_cast<ULONG>(mAnchorLine)) < DisplayIndex(static_cast<ULONG>(mDragLine));
        // The direction comes from the last dragged line against the anchor, not from the pointer;
        // without both lines it is upwards.
        mDragScroll = downwards ? 2 : 1;
        mDragStart = ControlMilliseconds();
        return 1;
    }
    mDragScroll = 0;
    if (const LONG line = RowLine(*row); line >= 0)
    {
        // A plain drag rebuilds the range on each move, so it can shrink again; with Shift the
        // range is added to what was selected.
        if (modifiers == 0)
            ClearSelection();
        if (mAnchorLine >= 0)
            SelectRange(static_cast<ULONG>(mAnchorLine), static_cast<ULONG>(line));
        mDragLine = line;
    }
    InvalidateWholePanel();
    return 1;
}

LONG LFiFoTextPanel::OnLeftButtonUp(const LMouseButtonParam& event)
{
    // Without an anchor, later moves select nothing until the next press on a line.
    mAnchorLine = -1;
    mDragScroll = 0;
    mRefreshPending = true;
    return 1;
}

// Shades by the line in each row's tag, so the shade follows the line when rows are reused.
HRESULT LFiFoTextPanel::DrawForeground(const DrawContext& context)
{
    if (!context.renderer)
        return S_OK;
    // The rows sit in the client area, which a look's border moves off the panel's origin.
    const RectD client = GetClientArea();
    // Reverses the vertical shift of RowAtPoint: a row at 176 with the client area at 4 and a
    // scroll of 160 is drawn at 20.
    const PointD origin(client.x, client.y - GetScrollOffset().y);
    for (const TextBoxRCPtr& row : mRows)
    {
        const LONG line = RowLine(*row);
        if (line < 0 || !Contains(mSelection, static_cast<ULONG>(line)))
            continue;
        const RectD rect = row->GetRect();
        context.renderer->FillRect(RectD(rect.x + origin.x, rect.y + origin.y, rect.width, rect.height).ToRect(),
                                   SelectionShade, true);
    }
    return S_OK;
}
} // namespace QV
