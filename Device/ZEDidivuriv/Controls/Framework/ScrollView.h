// A control whose children form a content area that may be larger than the control: the content
// is shown through a viewport, moved by the scroll offset, and two optional scroll bars ("hBar",
// "vBar") with an optional "corner" piece, docked children from the skin, are kept in step with
// the offset. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ScrollBar.h"

namespace QV
{
class LScrollView : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(LScrollView);

public:
    // What the content extent follows by itself.
    enum AutoExtentMode : LONG
    {
        AutoExtentOff = 0,
        AutoExtentWidth = 1,
        AutoExtentHeight = 2,
        AutoExtentBoth = 3,
    };

    LScrollView(const ControlRCPtr& parent, const WideString& name);

    void BeginBoundsChange() override;
    void EndBoundsChange() override;
    // The bars follow the new offset without their changes coming back as offsets.
    void ApplyScrollOffset() override;
    // A docked child (a bar, the corner) re-decides the bars; any other child the extent.
    void Invalidate(LControl* child) override;
    PointD GetContentSize() override;
    HRESULT SetScrollOffset(const PointD& offset) override;
    RectD GetScrollLimits(LControl* child) override;
    // The current look's area less the room the usable bars take.
    RectD GetClientArea() override;
    HRESULT OnChildRemoved(const ControlRCPtr& child, ULONG index) override;
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    // Without a usable bar the wheel goes on, unless the view is a drop-down's open part.
    LONG OnVerticalWheel(const LMouseWheelParam& event) override;
    LONG OnHorizontalWheel(const LMouseWheelParam& event) override;
    // The least scroll on the axes with a usable bar that shows the focused control whole, or
    // its start when it is larger than the viewport.
    void OnDescendantFocused(LControl& focused) override;
    HRESULT Initialize() override;
    HRESULT ReadCreateParams() override;
    virtual HRESULT RefreshScrollBars() { return UpdateScrollBars(); }
    virtual void OnViewportChanged() {}            // hook
    virtual void OnBarShownChanged(int axis) {}    // hook: 0 horizontal, 1 vertical

    // 1 when both components are within 2.22e-15 of the current ones (nothing sent); else 0,
    // with the bars refreshed and "NID_CLIENT_EXTENT_CHANGE" sent.
    HRESULT SetClientExtent(double x, double y);
    PointD GetClientExtent() const { return mClientExtent; }
    HRESULT SetAutoClientExtent(LONG mode, LONG extraX, LONG extraY);
    // 1 with the mode off; 0 without change for an unknown mode; else SetClientExtent's answer.
    HRESULT UpdateAutoClientExtent();
    LONG GetAutoExtentMode() const { return mAutoExtentMode; }
    // The content's extent: the undocked children's right and bottom edges on each axis.
    PointL GetChildrenExtent();
    // The corner's size, else the vertical bar's width and the horizontal bar's height.
    PointD GetBarSizes();
    // 1 when it is already running, else 0.
    HRESULT UpdateScrollBars();
    void UpdateBarRanges();
    // Vertical scrolling in whole rows of a height above 0; anything else scrolls continuously.
    void SetRowStepping(LONG rowStepping, LONG rowHeight)
    {
        mRowStepping = rowStepping;
        mRowHeight = rowHeight;
    }
    PointD GetBarThickness() const { return mBarThickness; }
    const ScrollbarRCPtr& GetHorizontalBar() const { return mHorizontalBar; }
    const ScrollbarRCPtr& GetVerticalBar() const { return mVerticalBar; }
    const ControlRCPtr& GetCorner() const { return mCorner; }
    // Exists, visible and with a size on both axes.
    static bool IsBarUsable(const LScrollbar* bar);

protected:
    ~LScrollView() override;

    NHRESULT OnBarValueChange(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);

private:
    // Sets a bar's value without the bar's notification coming back to OnBarValueChange. Unlike
    // unregistering and registering again, it allocates nothing and keeps the order in which
    // the bar's listeners hear it.
    class BarMute
    {
    public:
        BarMute(LScrollView& view, const LScrollbar* bar) : mView(view), mPrevious(view.mMutedBar)
        {
            view.mMutedBar = bar;
        }
        ~BarMute() { mView.mMutedBar = mPrevious; }
        BarMute(const BarMute&) = delete;
        BarMute& operator=(const BarMute&) = delete;

    private:
        LScrollView& mView;
        const LScrollbar* mPrevious;
    };

    HRESULT InitBars();
    // E_FAIL for a width reference the thickness cannot be read from.
    HRESULT ReadCornerThickness(int axis, double& thickness);
    void SetBarShown(int axis, bool show);
    bool UsesRows() const { return mRowStepping != 0 && mRowHeight > 0; }
    void UpdateContinuousRange(LScrollbar& bar, int axis);
    void UpdateRowRange(LScrollbar& bar);
    void ScrollAxisTo(int axis, double position);
    // The wheel moves the bar by a step, forwards for directions 0 and 2.
    LONG WheelBar(LScrollbar* bar, const LMouseWheelParam& event);
    bool KeepsUnusedWheel() const;

    bool mUpdatingBars = false;
    bool mScrolling = false;
    bool mBoundsChanging = false;
    ScrollbarRCPtr mHorizontalBar;
    ScrollbarRCPtr mVerticalBar;
    ControlRCPtr mCorner;
    PointD mClientExtent;
    // Room for the vertical bar (x) and the horizontal bar (y), before scaling.
    PointD mBarThickness;
    LONG mRowStepping = 0;
    LONG mRowHeight = 0;
    LONG mAutoExtentMode = AutoExtentOff;
    PointL mAutoExtentExtra;
    bool mApplyingDescriptor = false;
    // The bars whose value changes reach OnBarValueChange; a bar left unwired is not followed and
    // not moved.
    bool mHorizontalBarWired = false;
    bool mVerticalBarWired = false;
    // The bar whose value the view is setting itself.
    const LScrollbar* mMutedBar = nullptr;
};

using ScrollViewRCPtr = RCPtr<LScrollView>;
} // namespace QV
