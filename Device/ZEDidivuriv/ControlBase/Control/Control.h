// The base of every visual element of the panel: a node of the control tree that owns its
// children, a notification client and distributor, a taggable object and the root window's input
// target. Controls belong to the user-interface thread and take no locks; only the internal
// reference counts are atomic, because a release from any thread reads them.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/Control/MenuItemUpdater.h"
#include "Device/ZEDidivuriv/ControlBase/Control/UITarget.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/Notification/NotificationDistributor.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"

#include <vector>

namespace QV
{
class LControl;
using ControlRCPtr = RCPtr<LControl>;

// An area in the control's own coordinates.
struct ControlArea
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The orders a child list can be walked in.
enum ChildOrder : ULONG
{
    StoredOrder = 0,
    DrawingOrder = 1,
    TabOrder = 2,
};

class LControl : public LNotificationClient,
                 public LNotificationDistributor,
                 public LTaggableObject,
                 public UITarget
{
public:
    // The children of one control. The list holds the only structural reference to each child;
    // each child's reference back to the owner counts as one internal reference of the owner.
    class ChildControlList
    {
    public:
        explicit ChildControlList(LControl* owner) : mOwner(owner) {}
        virtual ~ChildControlList() = default;
        ChildControlList(const ChildControlList&) = delete;
        ChildControlList& operator=(const ChildControlList&) = delete;

        ULONG GetCount() const { return static_cast<ULONG>(mItems.size()); }
        // Raises a runtime error for an index not below the count or an unknown order: a walk
        // that meets one has seen the list change under it.
        const ControlRCPtr& GetAt(ULONG index, ULONG order = StoredOrder);
        // E_INVALIDARG for null, E_FAIL when a child already has the name (nothing changes);
        // else 0, the child placed after every sibling of lower or equal descriptor order.
        HRESULT Add(const ControlRCPtr& child);
        // The index the child had, or -1 when it is not a child.
        LONG Remove(const ControlRCPtr& child);
        // 1 when the list was empty, else 0.
        HRESULT Clear();
        void Sort();
        void SortIndices();
        LONG GetOrderStamp() const { return mOrderStamp; }
        void AdvanceOrderStamp() { ++mOrderStamp; }

    private:
        void Detach(ULONG index);

        std::vector<ControlRCPtr> mItems;
        std::vector<ULONG> mTabOrder;
        std::vector<ULONG> mZOrder;
        // The drawing and tab orders are rebuilt lazily when their stamp lags the list's.
        LONG mOrderStamp = 1;
        LONG mSortedStamp = 0;
        LControl* const mOwner;
    };

    LControl(const ControlRCPtr& parent, const WideString& name);
    LControl(const LControl&) = delete;
    LControl& operator=(const LControl&) = delete;

    // Tree.
    // 1 when newParent already is the parent; E_FAIL when one of its children already has this
    // control's name and E_INVALIDARG when it is this control or lies below it (the control then
    // stays where it was); else 0. A top control given a parent loses its root window.
    HRESULT SetParent(const ControlRCPtr& newParent);
    // E_FAIL for a control that has a parent.
    HRESULT SetRootWindow(const RCPtr<IRootWindow>& rootWindow);
    const ControlRCPtr& GetParent() const { return mParent; }
    ControlRCPtr GetRootControl();
    // The root window of the topmost ancestor; null when the tree is not hosted.
    RCPtr<IRootWindow> GetRootWindowRef();
    ChildControlList& GetChildren() { return mChildren; }
    // Null when no child has the name.
    ControlRCPtr GetChild(const WideString& name);
    // The index of the child in the order, or -1.
    LONG GetChildInOrder(const LControl* child, ULONG order);
    ControlRCPtr GetFocusChild();
    // Clear the list first; each answers the count collected.
    LONG FindAllByName(const WideString& name, std::vector<ControlRCPtr>& out);
    LONG CollectDescendants(std::vector<ControlRCPtr>& out);
    void IncrementUnclippedCount() { AdjustUnclippedCount(1); }
    void DecrementUnclippedCount() { AdjustUnclippedCount(-1); }
    LONG GetUnclippedCount() const { return mUnclippedCount; }

    // Closing children at the next idle pass. E_INVALIDARG for a control that is not a child.
    // One idle-update request is held while the queue is not empty.
    HRESULT QueueClose(const ControlRCPtr& child);
    HRESULT CloseQueuedChildren();
    ULONG GetQueuedCloseCount() const { return static_cast<ULONG>(mClosingChildren.size()); }

    // Idle-update requests: the idle pass runs for the control while any is pending.
    void RequestIdleUpdate() { ++mIdleUpdateCount; }
    void ReleaseIdleUpdate();
    LONG GetIdleUpdateCount() const { return mIdleUpdateCount; }

    // Created on first use; its reference to this control counts as internal.
    RCPtr<LMenuItemUpdater> GetMenuItemUpdater();

    // E_INVALIDARG for a negative value.
    HRESULT SetDragThreshold(LONG pixels);
    LONG GetDragThreshold() const { return mDragThreshold; }

    const WideString& GetName() const { return mName; }
    const RCPtr<LControlDescriptor>& GetDescriptor() const { return mDescriptor; }
    const RCPtr<LLayoutDescriptor>& GetLayout() const { return mLayout; }
    const WideString& GetText() const { return mText; }
    bool IsPressed() const { return mPressed; }
    bool IsInitialized() const { return mInitialized; }

    // Operations later classes override.
    virtual void SetText(const WideString& text);
    // Answers the flag now in force.
    virtual bool SetClip(bool clip);
    virtual void InvalidateRect(const ControlArea& area, bool clip);
    virtual HRESULT SetFocus(bool focus);
    virtual HRESULT Close();
    virtual HRESULT UnregisterIdleNotification();
    virtual HRESULT RegisterIdleNotification();
    virtual HRESULT OnChildRemoved(const ControlRCPtr& child, ULONG index);
    virtual void SetShown(bool shown);
    // Takes the descriptor and a copy of its layout, keeping the parent's counts and orders true.
    virtual HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor);
    // Fills order with the indices of the registrations in the order their clients hear a
    // sibling key: clients outside the tab order first, then the focusable ones from the one
    // after the sender round to the sender. The sender may be null.
    virtual HRESULT OrderSiblingKeyTargets(const LControl* sender,
                                           const std::vector<const LNotificationReceiver*>& registrations,
                                           std::vector<ULONG>& order);

    HRESULT ReleaseInternalReferences() override;

protected:
    ~LControl() override;

    void SetPressed(bool pressed) { mPressed = pressed; }
    void SetFocusFlags(bool hasFocus, bool containsFocus);
    void SetNotFocusableFlag(bool notFocusable) { mNotFocusable = notFocusable; }
    bool IsNotFocusable() const { return mNotFocusable; }
    double GetWidth() const { return mWidth; }
    double GetHeight() const { return mHeight; }
    void SetSize(double width, double height);

private:
    friend class ChildControlList;

    HRESULT MoveTo(const ControlRCPtr& newParent);
    bool IsAncestorOrSelf(const LControl* control) const;
    // On this control and every ancestor.
    void AdjustUnclippedCount(LONG delta);
    bool IsUnclipped() const { return mLayout && !mLayout->clip; }
    // What the control adds to the unclipped counts above it.
    LONG UnclippedWeight() const { return mUnclippedCount + (IsUnclipped() ? 1 : 0); }

    WideString mName;
    RCPtr<LControlDescriptor> mDescriptor;
    RCPtr<LLayoutDescriptor> mLayout;
    double mWidth = 0;
    double mHeight = 0;
    LONG mUnclippedCount = 0;
    bool mHasFocus = false;
    bool mContainsFocus = false;
    bool mPressed = false;
    bool mShown = true;
    LONG mDragThreshold = 1;
    ControlRCPtr mParent;
    RCPtr<IRootWindow> mRootWindow;
    bool mNotFocusable = true;
    WideString mText;
    bool mInitialized = false;
    LONG mIdleUpdateCount = 0;
    std::vector<ControlRCPtr> mClosingChildren;
    // Whether the queue holds its idle-update request.
    bool mClosingRequestHeld = false;
    RCPtr<LMenuItemUpdater> mMenuItemUpdater;
    ChildControlList mChildren;
};
} // namespace QV
