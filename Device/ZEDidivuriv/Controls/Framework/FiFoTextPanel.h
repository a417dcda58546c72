// A scrolling log of text lines. The lines live in a ring of fixed capacity whose oldest line gives
// way when it is full; only as many read-only text box rows as fill the visible height exist, and
// a refresh copies the visible lines into them. Lines are selected with the pointer, and copied
// one per line feed. Refreshes wait for a short quiet, but never long. Selections, copies and
// drag scrolling follow the order the lines are shown in, across the ring's wrap.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"

#include <functional>
#include <vector>

namespace QV
{
class LFiFoTextPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LFiFoTextPanel);

public:
    static constexpr ULONG DefaultCapacity = 1024;
    // Milliseconds: the quiet a refresh waits for, and the longest it waits after the last one.
    static constexpr DWORD QuietDelay = 100;
    static constexpr DWORD MaxDelay = 250;
    // Milliseconds per line of drag scrolling.
    static constexpr DWORD DragScrollStep = 100;

    LFiFoTextPanel(const ControlRCPtr& parent, const WideString& name);

    void EndBoundsChange() override;
    bool CanPerformEdit() const override { return true; }
    // Only copying.
    bool CanPerformEditKind(LONG kind) const override;
    void PerformEdit(LONG kind) override;
    // The idle registration of any control, then the row pool from "TextBox0000".
    HRESULT RegisterIdleNotification() override;
    LONG OnLeftButtonDown(const LMouseButtonParam& event) override;
    LONG OnLeftButtonUp(const LMouseButtonParam& event) override;
    LONG OnPointerMove(const LPointWithModifiersParam& event) override;
    void OnIdleUpdate() override;
    // The selected rows lightened.
    HRESULT DrawForeground(const DrawContext& context) override;
    HRESULT Initialize() override;
    HRESULT ReleaseInternalReferences() override;

    // The newest line; the oldest goes when the ring is full.
    void AppendLine(const WideString& text);
    // Lines kept; the newest stay when it shrinks. E_INVALIDARG for 0.
    HRESULT SetCapacity(ULONG lines);
    ULONG GetCapacity() const { return static_cast<ULONG>(mLines.size()) - 1; }
    ULONG GetLineCount() const;
    // Every line goes, "NID_ITEMS_CLEARED" is sent and the selection emptied.
    void Clear();

    // Selections hold ring indices; ranges run in display order.
    void ClearSelection();
    void SelectAll();
    void AddToSelection(ULONG ring);
    // E_INVALIDARG when it is not selected.
    HRESULT RemoveFromSelection(ULONG ring);
    // Every line shown between the two, both included.
    void SelectRange(ULONG ringA, ULONG ringB);
    void ToggleSelection(ULONG ring);
    bool IsScrolledToEnd();
    // The selected lines in display order, each followed by a line feed, onto the clipboard.
    HRESULT CopySelection();
    const std::vector<ULONG>& GetSelection() const { return mSelection; }
    // The ring index of the line at a display position (0 the oldest), and back.
    ULONG RingIndex(ULONG display) const;
    ULONG DisplayIndex(ULONG ring) const;
    const std::vector<TextBoxRCPtr>& GetRows() const { return mRows; }
    // The ring index a row shows, -1 for none.
    static LONG RowLine(const LTextBox& row);
    bool IsRefreshPending() const { return mRefreshPending; }
    // Runs once after the next refresh.
    void AfterRefresh(std::function<void()> callback) { mAfterRefresh.push_back(std::move(callback)); }
    // 1 when a refresh of this panel is already running (it stays pending), else 0.
    HRESULT RefreshRows();

protected:
    ~LFiFoTextPanel() override;

private:
    NHRESULT OnMenuRequest(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    void InitTextControls();
    void UpdateRowControls();
    void AdoptRow(const TextBoxRCPtr& row);
    void DropRow(const TextBoxRCPtr& row);
    void ScrollToLine(LONG display);
    void ShowInRow(LTextBox& row, LONG ring);
    // The row under a point of the panel, null for none.
    TextBoxRCPtr RowAtPoint(const PointD& point);
    double RowHeight() const;
    void InvalidateWholePanel();

    RCPtr<LMenuDescriptor> mMenu;
    // Element 0 is the bottom row.
    std::vector<TextBoxRCPtr> mRows;
    // One slot more than the capacity: head == tail means empty.
    std::vector<RCPtr<LTaggableObject>> mLines;
    ULONG mHead = 0;
    ULONG mTail = 0;
    DWORD mLastChangeTime = 0;
    DWORD mLastRefreshTime = 0;
    bool mRefreshPending = false;
    bool mRefreshing = false;
    bool mFollowEnd = true;
    LONG mAnchorLine = -1;
    LONG mDragLine = -1;
    // Kept sorted.
    std::vector<ULONG> mSelection;
    DWORD mDragStart = 0;
    // 0 none, 1 up, 2 down.
    int mDragScroll = 0;
    std::vector<std::function<void()>> mAfterRefresh;
};
} // namespace QV
