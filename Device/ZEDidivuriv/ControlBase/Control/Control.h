// The base of every visual element of the panel: a node of the control tree that owns its
// children, a notification client and distributor, a taggable object and the root window's input
// target. Controls belong to the user-interface thread and take no locks; only the internal
// reference counts are atomic, because a release from any thread reads them.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/Control/InputHost.h"
#include "Device/ZEDidivuriv/ControlBase/Control/MenuItemUpdater.h"
#include "Device/ZEDidivuriv/ControlBase/Control/UITarget.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/KeyBindingTable.h"
#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/Look.h"
#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"
#include "Device/ZEDidivuriv/Notification/NotificationHandler.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <array>
#include <map>
#include <set>
#include <vector>

namespace QV
{
class LControl;
using ControlRCPtr = RCPtr<LControl>;

// How a control's value range maps its fraction to user units.
enum ValueScale : LONG
{
    LinearScale = 0,
    LogarithmicScale = 1,
};

// What a root window offers to take the dirty rectangles of its tree, in its client coordinates.
class IInvalidationSink
{
public:
    virtual void InvalidateClippedRect(const RectL& rect) = 0;

protected:
    ~IInvalidationSink() = default;
};

// What a root window offers to lay out its tree: layouts run in its idle step, and its OS
// window's client area, placed by screen position and size.
class ILayoutHost
{
public:
    virtual void QueueLayout(const ControlRCPtr& control) = 0;
    // The queued layouts of the control and its descendants, which are leaving the window: the
    // queue must not keep them alive, nor lay them out there.
    virtual void DropQueuedLayouts(const LControl& subtree) = 0;
    virtual void SetWindowRect(const RectL& rect) = 0;

protected:
    ~ILayoutHost() = default;
};

// One axis's placement as the layout accessors exchange it; offsets in scaled pixels.
struct AxisPlacement
{
    LayoutReference position;
    // The position is taken in the parent's visible area, not its scrolled content.
    bool docked = false;
    LayoutReference size;
};

// An area in the control's own coordinates.
struct ControlArea
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// What one paint hands down the tree.
struct DrawContext
{
    RCPtr<LRenderer> renderer;
    // The rectangles to repaint, in the renderer's surface coordinates; without them nothing is.
    const RectList* dirty = nullptr;
    // The unclipped controls met on the way, drawn afterwards over everything else.
    std::vector<ControlRCPtr>* deferred = nullptr;
    // False for the normal pass, true for the pass that draws the deferred controls.
    bool unclippedPass = false;
};

// The orders a child list can be walked in.
enum ChildOrder : ULONG
{
    StoredOrder = 0,
    DrawingOrder = 1,
    TabOrder = 2,
};

// The condition bits of a control, which its condition notifications announce.
namespace ConditionBit
{
inline constexpr ULONG HasFocus = 0x1, ContainsFocus = 0x2, Hovered = 0x4, Pressed = 0x8;
// Per button, left, middle, right: down but not yet moved the drag threshold; then dragging.
inline constexpr ULONG LeftArmed = 0x10, MiddleArmed = 0x20, RightArmed = 0x40;
inline constexpr ULONG LeftDragging = 0x80, MiddleDragging = 0x100, RightDragging = 0x200;
inline constexpr ULONG Enabled = 0x400, Shown = 0x800, HoveredOrState = 0x1000;
} // namespace ConditionBit

// A font request as the control resolves it against its base font.
struct FontSpec
{
    WideString family; // empty: the base font's
    float size = 0;    // <= 0: the base font's; a factor of it when relative
    LONG style = -1;   // -1: the base font's
    bool relative = false;
};

class LControl : public LNotificationClient,
                 public LNotificationDistributor,
                 public LTaggableObject,
                 public UITarget,
                 public IControl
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
        // 1 when the child already has the name; E_FAIL when another child has it, E_INVALIDARG
        // when the child is not in the list (nothing changes). Else 0: the child is renamed and
        // the later siblings' placement and limit references follow the new name.
        HRESULT RenameChild(const ControlRCPtr& child, const WideString& name);
        // The child of that name, or null; names are unique among the children.
        LControl* FindByName(const WideString& name) const;
        // True the first time a name no child has is asked for since a child last took it, so
        // that a reference to it is reported once, not on every layout.
        bool NoteMissingName(const WideString& name);
        LONG GetOrderStamp() const { return mOrderStamp; }
        void AdvanceOrderStamp() { ++mOrderStamp; }

    private:
        void Detach(ULONG index);

        std::vector<ControlRCPtr> mItems;
        // Every child by its name, kept with mItems by Add, Detach and RenameChild, the only
        // places a child's name or membership changes: placement looks siblings up by name for
        // each reference on every layout.
        std::map<WideString, LControl*> mByName;
        std::set<WideString> mMissingNoted;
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

    // The creator registered with the control factory for the class LX: the whole creation
    // sequence, whose step results are not checked. A control refused by its parent's list (its
    // name is taken) is still built and answered, without parent.
    template <class LX>
    static ControlRCPtr& Create(ControlRCPtr& out, const ControlRCPtr& parent,
                                const RCPtr<LControlDescriptor>& descriptor,
                                const RCPtr<IRootWindow>& rootWindow)
    {
        const bool sortParent = ParentNeedsSort(parent, descriptor);
        out = ControlRCPtr(new LX(parent, DescriptorControlName(descriptor)));
        out->RunCreationSequence(descriptor, rootWindow, sortParent);
        return out;
    }

    // Tree.
    // 1 when newParent already is the parent; E_FAIL when one of its children already has this
    // control's name and E_INVALIDARG when it is this control or lies below it (the control then
    // stays where it was); else 0. A top control given a parent loses its root window. A pressed
    // control of the subtree that leaves its window gives the capture back first.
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
    // The child of that name, created first from every child descriptor of that name when there
    // is none (how deferred children come into being); null when none can be made.
    ControlRCPtr GetOrCreateChild(const WideString& name);
    // The index of the child in the order, or -1.
    LONG GetChildInOrder(const LControl* child, ULONG order);
    ControlRCPtr GetFocusChild();
    // Clear the list first; each answers the count collected.
    LONG FindAllByName(const WideString& name, std::vector<ControlRCPtr>& out);
    LONG CollectDescendants(std::vector<ControlRCPtr>& out);
    void IncrementUnclippedCount() { AdjustUnclippedCount(1); }
    void DecrementUnclippedCount() { AdjustUnclippedCount(-1); }
    LONG GetUnclippedCount() const { return mUnclippedCount; }

    // A named part of a class: the direct child of that name when it is a T; else null, so that
    // a part of the wrong class counts as missing.
    template <class T> RCPtr<T> GetPart(const WideString& name)
    {
        return RCPtr<T>(dynamic_cast<T*>(GetChild(name).Get()));
    }
    // The same for parts a class cannot work without: a missing one raises "Runtime Error" with
    // "Null Pointer" and "<className> couldn't find <name>".
    template <class T> RCPtr<T> RequirePart(const WideString& name, const char* className)
    {
        RCPtr<T> part = GetPart<T>(name);
        if (!part)
            ThrowMissingPart(className, name);
        return part;
    }

    // Closing children at the next idle pass. E_INVALIDARG for a control that is not a child.
    // One idle-update request is held while the queue is not empty.
    HRESULT QueueClose(const ControlRCPtr& child);
    HRESULT CloseQueuedChildren();
    ULONG GetQueuedCloseCount() const { return static_cast<ULONG>(mClosingChildren.size()); }

    // Overlays: children that float over the control (its context menu, a popup's submenu, a
    // dragged dropper) and go away when their work is done. A child leaves the list when it
    // leaves the control. RemoveOverlay: E_INVALIDARG for a control not in the list; else the
    // child is taken off it and queued for closing (capture released, hidden, closed at the next
    // idle pass), 0.
    HRESULT RemoveOverlay(const ControlRCPtr& child);
    ULONG GetOverlayCount() const { return static_cast<ULONG>(mOverlays.size()); }
    bool IsOverlay(const LControl* child) const;
    // Where the control asks to be placed among its siblings: E_INVALIDARG below 0, nothing
    // changed; -1 until one is given.
    HRESULT SetOrderIndex(LONG index);
    LONG GetOrderIndex() const { return mOrderIndex; }

    // Idle-update requests: while any is pending and the tree is hosted, the control is subscribed
    // to its root window's "NID_IDLE" and OnIdleTick runs on every idle pass. The first request
    // of a hosted control subscribes; a failure answers the error and drops every request. A
    // control not hosted keeps its requests until its tree joins a window.
    HRESULT RequestIdleUpdate();
    // Answers the requests left; the last one unsubscribes. A release with none pending does
    // nothing.
    LONG ReleaseIdleUpdate();
    LONG GetIdleUpdateCount() const { return mIdleUpdateCount; }

    // Handler entries of the control's own map. Subscribe registers with the distributor too:
    // E_INVALIDARG for null, E_FAIL when refused, the map unchanged either way; an entry that
    // exists for the pair stays. The form without distributor serves notifications handed to the
    // control directly: E_FAIL for an empty name. RemoveHandler: false when there is no entry.
    using HandlerMember = LNotificationHandler<LControl>::Member;
    HRESULT Subscribe(HandlerMember handler, const NotificationDistributorRCPtr& distributor, const WCHAR* name,
                      ULONG flags);
    HRESULT RegisterForNotification(HandlerMember handler, const WCHAR* name);
    bool RemoveHandler(const LNotificationDistributor* distributor, const WCHAR* name);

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
    bool IsNotFocusable() const { return mNotFocusable; }
    bool WantsTab() const { return mWantsTab; }
    bool UsesParentToolTip() const { return mUseParentToolTip; }
    // What the create parameter "USE_PARENT_TOOLTIP" sets; skin parts that stand for their owner set it too.
    void SetUsesParentToolTip(bool uses) { mUseParentToolTip = uses; }
    const WideString& GetToolTipTextMember() const { return mToolTipText; }
    const KeyBindingTable& GetKeyBindings() const { return mKeyBindings; }
    double GetValue() const { return mValue; }
    double GetRangeMin() const { return mRangeMin; }
    double GetRangeMax() const { return mRangeMax; }
    LONG GetScaleKind() const { return mScaleKind; }
    // Between the fraction and user units: the first extrapolates outside 0..1, the second clamps
    // to the range (a NaN to its top) and answers 0 for a range of equal bounds.
    double FractionToValue(double fraction) const;
    double ValueToFraction(double value) const;
    // The value in user units; answers the user value held afterwards.
    double SetUserValue(double value);
    double GetUserValue() const { return FractionToValue(mValue); }
    bool IsInLayout() const { return mInLayout; }
    bool LayoutFollowsParent() const { return mLayoutFollowsParent; }
    bool HasRelativeLimits() const { return mHasRelativeLimits; }
    RectD GetRect() const { return {mX, mY, mWidth, mHeight}; }

    // Looks and their weights, an empty entry for an empty look.
    ULONG GetLookCount() const { return static_cast<ULONG>(mLooks.size()); }
    // The look at an index within the looks, even an empty one; for any other index the first
    // look that exists with a weight above 0, else the first that exists, else null.
    RCPtr<LLook> GetLookAt(LONG index) const;
    // The first look that exists with a weight above 0; -1 for none.
    LONG GetActiveLookIndex() const;
    // The content rectangle of GetLookAt(index); the whole control without a look.
    RectD GetLookRect(LONG index) const;
    double GetLookWeight(ULONG index) const { return mLookWeights.at(index); }
    // E_INVALIDARG for an index outside the looks, else 0; a weight outside 0..1 is not stored.
    // With exclusive, every other look gets weight 0.
    HRESULT SetLookWeight(LONG index, double weight, bool exclusive);
    // The image over the client part of the look at the index (E_FAIL without one); null takes
    // it away. The control repaints when its showing look changed.
    HRESULT SetLookByIndex(const ConstRCPtr<IPartBitmap>& image, LONG mode, LONG index, bool replacesClientPart);
    // The same for every look, from the last; stops at the first failure and answers it.
    HRESULT SetAllLooksImage(const ConstRCPtr<IPartBitmap>& image, LONG mode, bool replacesClientPart);
    // The client part of the look at the index: E_FAIL without the look, E_INVALIDARG without a
    // part.
    HRESULT SetLookPart(const ConstRCPtr<LVisualPart>& part, LONG index);
    // Draw regions, in the control's coordinates; an empty region draws the whole look.
    void ClearLookRegions();
    // E_INVALIDARG without the look, else 0.
    HRESULT ClearLookRegion(LONG index);
    HRESULT SetLookRegion(LONG index, const RectList& region);
    // Look a paints the whole control except look b's region.
    HRESULT SetLookRegionExcept(LONG a, LONG b);
    // The label text moves with the scrolled content.
    void SetLabelFollowsScroll(bool follows) { mLabelFollowsScroll = follows; }
    bool LabelFollowsScroll() const { return mLabelFollowsScroll; }

    // Every unclipped control of the subtree, with visibleOnly only those shown with a size and
    // below such; includeSelf counts this control too. Answers how many were appended.
    LONG CollectUnclipped(std::vector<ControlRCPtr>& list, bool visibleOnly, bool includeSelf);
    // Repaints whatever unclipped controls draw outside this one, after it moved or changed.
    void InvalidateUnclipped();
    // The origin in root-window coordinates, through the parents' scroll and content origins.
    PointD GetRootPosition() const;

    // Layout parameters. Offsets are stored unscaled and read through the scale factor; 0, or
    // E_INVALIDARG for an axis other than 0 and 1, E_FAIL before the control has a layout.
    HRESULT GetLayoutParams(int axis, LayoutReference& position, LayoutReference& size) const;
    HRESULT GetLayoutParams(int axis, AxisPlacement& placement) const;
    // Stores the records, lays out at once and answers 0 when they read back as given, else 1;
    // E_INVALIDARG for an axis other than 0 and 1 and E_FAIL without a layout, nothing stored.
    HRESULT SetLayoutParams(int axis, const AxisPlacement& placement);
    // Both axes, one layout.
    HRESULT SetLayoutParams(const AxisPlacement& x, const AxisPlacement& y);
    HRESULT GetSizeParams(int axis, LayoutLimit& minimum, LayoutLimit& maximum) const;
    // Stores the limits, lays out and answers 0 when they read back as given, else 1; E_INVALIDARG
    // for an axis other than 0 and 1 and E_FAIL without a layout, nothing stored or laid out.
    HRESULT SetSizeParams(int axis, const LayoutLimit& minimum, const LayoutLimit& maximum);
    // 1.0 unless the control and its ancestors are scalable and a root window is reachable; then
    // every scale on the way times the root window's.
    float GetScaleFactor() const;
    // This control's layout, and with recursive every ancestor's too, allows scaling.
    bool IsScalable(bool recursive) const;

    // Size animations per axis, for a size of its own kind bounded by an absolute limit: the
    // size grows (expand) or shrinks (collapse) a pixel per millisecond until a limit holds it.
    // E_FAIL for an axis other than 0 or 1 or records that do not allow it; 1 when it runs already.
    HRESULT StartExpand(int axis);
    HRESULT StartCollapse(int axis);
    bool IsExpanding(int axis) const { return (axis == 0 || axis == 1) && mSizeAnimations[axis].expanding; }
    bool IsCollapsing(int axis) const { return (axis == 0 || axis == 1) && mSizeAnimations[axis].collapsing; }
    // The idle tick's step of the running animations; each stops, releasing its idle-update
    // request, when a layout leaves the size unchanged.
    void AdvanceSizeAnimations();

    // Applies a rectangle (position in the parent's content): 1 when it is the current one, with
    // nothing done; else 0, with the children told of a size change, the later siblings and the
    // parent laid out and a top control's window resized.
    HRESULT SetBounds(const PointD& position, const PointD& size);
    // The control's font merged with its looks' label fonts, last look first.
    RCPtr<LFontDescriptor> GetEffectiveFont() const;

    // The move, resize and content-drag gesture. The press bases it: the anchor is the pointer in
    // the parent's content coordinates, and nothing has been applied yet.
    void SetDragAnchor(const PointD& anchor);
    LONG GetDragMode() const { return mDragMode; }
    LONG GetDragEdges() const { return mDragEdges; }
    const ControlRCPtr& GetDropTarget() const { return mDrag.dropTarget; }
    // The idle tick's step of the automatic scrolling and flings on both axes; the dragged child
    // follows the pointer.
    void AdvanceAutoScroll();

    // Coordinates. The screen offset is the control's origin in the root window's client area.
    PointD GetScrollOffset() const { return {mScrollX, mScrollY}; }
    PointD GetScreenOffset() const;
    // A point in other's coordinates brought into this control's, the offsets rounded first.
    PointD ConvertPointFrom(const LControl& other, const PointD& point) const;

    // Hit testing. Levels are effective z-orders; the lowest LONG stands for "clipped".
    static constexpr LONG ClippedLevel = -2147483647 - 1;
    // The greatest zOrder among this control and its ancestors that do not clip.
    LONG GetEffectiveZOrder() const;
    // Set only while a search must look past the control.
    void SetHitTestExcluded(bool excluded) { mHitTestExcluded = excluded; }
    bool IsHitTestExcluded() const { return mHitTestExcluded; }

    // Create parameters and string tables.
    // False when the descriptor has no such parameter (or no parameter map).
    bool GetCreateParam(const WideString& name, WideString& text) const;
    // A flag parameter is true when its text, lower-cased and trimmed of blanks, is "true".
    static bool IsTrueFlag(const WideString& text);
    // Whether the child descriptor's "DEFER_CREATE" flag is set.
    static bool IsDeferred(const LControlDescriptor& childDescriptor);
    // The control's own copy of the descriptor's table, English its second language; a
    // descriptor without one leaves the table as it is.
    void SetStringTable(const RCPtr<LControlDescriptor>& descriptor);
    // Empty without a table or key.
    WideString GetTableString(const WideString& key);

    // Fonts.
    // The result of SetFont, or E_INVALIDARG when no base font can be had.
    HRESULT SetFontSpec(const FontSpec& spec);
    // 1 when it is the current font, E_INVALIDARG for null; else 0.
    HRESULT SetFont(const ConstRCPtr<LFont>& font);
    const ConstRCPtr<LFont>& GetFont() const { return mFont; }
    bool InheritsParentFont() const { return mInheritParentFont; }
    float GetFontSizeFactor() const { return mFontSizeFactor; }
    LONG GetXOverflow() const { return mXOverflow; }
    LONG GetYOverflow() const { return mYOverflow; }

    // The text: false when it is the current one. A top control's text is its window's title.
    // Relayout lays out a control that sizes itself to its text.
    bool ChangeText(const WideString& text, bool relayout);

    // Tool tips and context menus.
    // The control whose tool tip stands for this one: a control without text of its own that
    // uses its parent's defers to the parent's owner.
    ControlRCPtr FindToolTipOwner();
    // The text does not fit the text area of the current look.
    bool IsTextClipped();
    // Opens a popup menu of the menu at the pointer, a child named "contextMenu". E_INVALIDARG
    // for null; E_FAIL, nothing shown, when the skin makes no popup menu.
    HRESULT CreateContextMenu(const RCPtr<LMenuDescriptor>& menu);
    // Adds (or removes) a handler for every entry, sub-menus included, whose command is bound to a
    // key in the window's or the application's hot keys: choosing it acts as the key does.
    // E_INVALIDARG for null, else 0.
    HRESULT RegisterMenuCommands(const RCPtr<LMenuDescriptor>& menu, bool registerCommands);
    // Hands the command on to the window's hot-key receiver when the window binds it, else to the
    // application's; not handled when neither does.
    NHRESULT OnMenuCommand(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification);
    // The old menu's commands are removed and the new one's added. 0.
    HRESULT SetContextMenu(const RCPtr<LMenuDescriptor>& menu);
    // Where the commands of the context menus go; null for their own receivers. 0.
    HRESULT SetContextMenuTarget(const NotificationReceiverRCPtr& target);
    const NotificationReceiverRCPtr& GetContextMenuTarget() const { return mContextMenuTarget; }
    // Appends the menus of the string table's "CONTEXT_MENU" keys: one menu of the keys that
    // follow "CONTEXT_MENU.", else one per key group named before the first dot, in sorted order.
    // Answers 1.
    LONG BuildMenusFromStringTable(std::vector<RCPtr<LMenuDescriptor>>& menus);

    // A sibling passes a key on: a key bound among the control's own ("LHK") bindings is
    // marked handled and its command handed to the control itself. Answers 1.
    NHRESULT OnSiblingKeyNotification(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification);
    // Shown and enabled, with every ancestor.
    bool IsAvailable() const;

    // Input: pointer, focus, keys and conditions (ControlMouse.cpp, ControlFocus.cpp,
    // ControlKeys.cpp, ControlConditions.cpp).
    // The layout's visible flag and a size above 0 on both axes; withAncestors: every ancestor's too.
    bool IsShown(bool withAncestors) const;
    bool IsEnabled(bool withAncestors) const;
    bool HasFocus() const { return mHasFocus; }
    bool ContainsFocus() const { return mContainsFocus; }
    bool HasOrContainsFocus() const { return mHasFocus || mContainsFocus; }
    // withAncestors: up to the nearest focus boundary or the top, whichever comes first.
    bool IsFocusBlocked(bool withAncestors) const;
    // The control holds the focus itself (it has no child that could take it).
    bool CanTakeFocus();
    bool IsFocusBoundary() const { return mFocusBoundary; }
    void SetFocusBoundary(bool boundary) { mFocusBoundary = boundary; }
    // On the parent of a control that takes the focus: 1, or 0 for a broken focus path.
    LONG SetChildFocus(LControl* child);
    // Null when no child can take or pass the focus.
    ControlRCPtr GetFirstFocusableChild();
    ControlRCPtr GetLastFocusableChild();
    // The 13 condition bits (ConditionBit) as they are now.
    ULONG GetConditionFlags() const;
    // Announces a change of the condition bits, once per change.
    void UpdateConditions();
    const RCPtr<LConditionsParam>& GetConditions() const { return mConditions; }
    // Counts as hover for the hover bit.
    void SetStateFlag(bool flag);
    bool GetStateFlag() const { return mStateFlag; }
    // The control's own pointer cursor, null for none.
    void SetCursor(HCURSOR cursor);
    HCURSOR GetCursor() const { return mCursor; }
    // Hands a new notification straight to the receiver, nothing queued.
    static void PostCommand(LNotificationReceiver* receiver, const WCHAR* id,
                            const RCPtr<LRefCountedObject>& parameter);
    // The first key bound to the command among the control's own bindings, else the empty key.
    KeyCode FindKeyBinding(const WideString& command) const;
    bool HasKeyBinding(const WideString& command) const;
    bool IsHovered() const { return mHovered; }
    // button: MouseButton::Left, Middle or Right.
    bool IsArmed(LONG button) const;
    bool IsDragging(LONG button) const;
    // The wheel goes to this control and onwards until one takes it; 1 when none did, -1 for null.
    LONG RouteWheel(const LMouseWheelParam* event);
    // The control scrolls its own content on the axis at speed pixels per second, held within
    // min..max; child, when given, follows the pointer meanwhile. 0, E_INVALIDARG for a bad axis.
    HRESULT StartAutoScroll(int axis, double speed, double maximum, double minimum,
                            const ControlRCPtr& child);
    // 0 when the axis was scrolling, else 1.
    HRESULT StopAutoScroll(int axis);
    bool IsAutoScrolling(int axis) const { return (axis == 0 || axis == 1) && mAutoScroll[axis].scrolling; }
    bool IsFlinging(int axis) const { return (axis == 0 || axis == 1) && mAutoScroll[axis].fling; }
    double GetAutoScrollSpeed(int axis) const
    {
        return (axis == 0 || axis == 1) ? mAutoScroll[axis].speed : 0;
    }
    // One idle step: auto-scroll and fling on both axes, size animations, queued closes, then
    // OnIdleUpdate. Answers as a handler of the idle notification does.
    NHRESULT OnIdleTick(const NotificationDistributorRCPtr& distributor = nullptr,
                        const ConstNotificationRCPtr& notification = nullptr);

    // The control's own handler map; null until Initialize or a first subscription.
    const RCPtr<LNotificationHandler<LControl>>& GetNotificationHandler() const { return mHandler; }

    // IControl, the services' view of a control.
    RCPtr<IControl> GetParentControl() const override { return RCPtr<IControl>(mParent.Get()); }
    bool IsEditAvailable(LONG command) const override { return CanPerformEditKind(command); }

    // The virtual operations, in slot order. Those marked "hook" do nothing in this class.
    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override;
    HRESULT OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id) override;
    // 0 when the text changed, 1 when it was the current one.
    virtual HRESULT SetText(const WideString& text);
    // Stores the value clamped to 0..1; "NID_VALUE_CHANGE" when it changed; a NaN keeps the value.
    // Answers the value held afterwards, which a receiver of the notification may have changed.
    virtual double OnValueChange(double value);
    virtual void OnValueChanged() {} // hook: after a changed value is stored, before it is sent
    // Kind 0 linear, 1 logarithmic (both bounds above 0); E_INVALIDARG changes nothing. The value
    // keeps its fraction.
    virtual HRESULT SetValueRange(double minimum, double maximum, LONG scaleKind);
    virtual void BeginBoundsChange() {}
    virtual void EndBoundsChange() {}
    virtual void ApplyScrollOffset() {}
    virtual void Invalidate(LControl* child) {}
    virtual double GetPreferredSize(int axis);
    virtual PointD GetPreferredSizes();
    virtual double GetContentExtent(int axis);
    virtual PointD GetContentSize();
    // Answers the flag now in force.
    virtual bool SetClip(bool clip);
    // Each coordinate rounded half away from zero (a NaN keeps the current one): 1 when that is
    // the offset already. Else docked children follow, "NID_SCROLL_OFFSET_CHANGE" is sent and the
    // hover follows the moved content; 0.
    virtual HRESULT SetScrollOffset(const PointD& offset);
    // Computes the rectangle from the layout and applies it: SetBounds's answer; E_FAIL without a
    // layout, or for a top control without a root window to be placed in.
    virtual HRESULT UpdateLayout();
    virtual RCPtr<LStringTable> GetStringTable() { return mStringTable; }
    bool CanPerformEdit() const override { return false; }
    // This control when it takes edits, else the nearest ancestor that does; null for none.
    virtual ControlRCPtr GetEditTarget();
    virtual bool CanPerformEditKind(LONG kind) const { return false; } // hook
    // Raises a logic error: a class that takes edits overrides it.
    void PerformEdit(LONG kind) override;
    virtual HRESULT SetDragMode(LONG mode, LONG edges);
    // Bases the gesture; 1 and nothing done unless the control is pressed.
    virtual HRESULT BeginResize();
    // Bases it again where the last step left it.
    virtual HRESULT ContinueResize();
    // One step, the pointer in the control's own coordinates; 1 for a step begun inside another.
    virtual HRESULT TrackResize(const PointD& pointer);
    virtual void OnDragStep(const PointD& pointer) {} // hook
    virtual HRESULT EndResize();
    // The drop target for a dragged control, asked from this control outwards through its
    // clipping ancestors; point in root-window client coordinates. Null for none.
    virtual ControlRCPtr ControlAtPoint(LControl* dragged, const PointD& point);
    virtual bool AcceptsDrop(LControl* dragged) { return false; }   // hook
    virtual LONG GetDropAutoScroll(LControl* dragged) { return 0; } // hook
    // The scroll offsets allowed, from (x, y) to (x + width, y + height).
    virtual RectD GetScrollLimits(LControl* child);
    // The current look's size, or the control's without a look.
    virtual RectD GetClientArea();
    virtual void GetDragLimits(RectD& limits) {}                         // hook
    virtual void OnDragEnter(LControl* dragged) {}                       // hook
    // The pointer in this control's own coordinates.
    virtual void OnDragOver(LControl* dragged, const PointD& pointer) {} // hook
    virtual void OnDragLeave(LControl* dragged) {}                       // hook
    virtual HRESULT OnDrop(LControl* dragged) { return E_FAIL; }         // hook
    virtual HRESULT SetFocus(bool focus);
    // Keeps the tab stop's sign in agreement with the flag.
    virtual void SetNotFocusable(bool notFocusable);
    virtual bool CanFocus();
    virtual void OnConditionsChanged(const LConditionsParam& conditions) {} // hook
    // The focus moved to a descendant from a control outside it, nearest ancestors first: a
    // control that shows a part of its content brings the descendant into view. hook
    virtual void OnDescendantFocused(LControl& focused) {}
    virtual HRESULT Close();
    virtual HRESULT UnregisterIdleNotification();
    virtual HRESULT RegisterIdleNotification();
    virtual HRESULT OnChildRemoved(const ControlRCPtr& child, ULONG index) { return S_OK; } // hook
    // Answers whether the control is shown now, with its ancestors.
    virtual bool SetShown(bool shown);
    // True unless a look with a weight above 0 has an opaque pixel there.
    virtual bool IsTransparentAt(const PointL& point);
    // 0x00FFFFFF where no look is or the look draws nothing.
    virtual ULONG GetColorAtPoint(const PointL& point, LONG lookIndex);
    // A popup menu asks its owner for each entry as it opens: an override that decides sets
    // enabled and answers 0; 1 leaves it alone.
    virtual LONG QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>& menu, ULONG index, const WideString& command,
                                      bool& enabled)
    {
        return 1;
    }
    // E_INVALIDARG for null or a control that is not a child, 1 for one in the list already;
    // else the child joins the overlays, unclipped so that it is drawn last, 0.
    virtual HRESULT AddOverlay(const ControlRCPtr& child);
    virtual RCPtr<LMenuDescriptor> GetContextMenu() { return mContextMenu; }
    virtual void OnContextMenuCreated(const ControlRCPtr& popupMenu) {} // hook
    // "Look Index %02u:" below the look count, else "Undefined Look Index %02u:".
    virtual WideString GetLookName(ULONG index);
    // That look alone shows.
    virtual HRESULT SelectLook(LONG index) { return SetLookWeight(index, 1.0, true); }
    virtual HRESULT AddLook(const RCPtr<LLook>& look);
    // A top control may adjust the window rectangle offered and answer 1 to have it applied.
    virtual HRESULT AdjustTopBounds(RectD& rect) { return S_OK; } // hook
    virtual void SetEnabled(bool enabled);
    // The first application builds the control from the descriptor; once initialized, a new
    // application keeps the children whose names the descriptor still holds. E_INVALIDARG for
    // null, else 0.
    virtual HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor);
    // Draws the control and its clipped descendants where the dirty list touches them, its looks
    // at their weights, and hands the unclipped ones on in the context's deferred list. 0, or
    // E_INVALIDARG for a control that is not part of the context's pass (nothing drawn).
    virtual HRESULT Draw(const DrawContext& context);
    // Carries a rectangle up to the root window: rootRect in root-window coordinates, localRect in
    // this control's. With clip, what lies outside the parent's content is dropped on the way.
    // 1 when nothing is left to invalidate, else 0.
    virtual HRESULT InvalidateArea(const RectD& rootRect, bool clip, const RectD& localRect);
    // The area grown by a pixel on each side, for anti-aliased edges, then InvalidateArea.
    virtual HRESULT InvalidateRect(const ControlArea& area, bool clip);
    // The control under the point, null for none. level carries the effective z-order of the
    // best hit so far and is raised to the one returned; localPoint receives the point in the
    // returned control's coordinates.
    virtual ControlRCPtr HitTest(const PointL& point, bool allowClipped, LONG& level, PointL& localPoint);
    virtual void OnFontChanged() {} // hook
    // The nearest of this control and its ancestors that may hold the focus takes it. 0.
    virtual HRESULT FocusOnClick(LControl* child);
    virtual LONG OnLeftButtonDown(const LMouseButtonParam& event) { return 1; }     // hook
    virtual LONG OnLeftButtonUp(const LMouseButtonParam& event) { return 1; }       // hook
    virtual LONG OnMiddleButtonDown(const LMouseButtonParam& event) { return 1; }   // hook
    virtual LONG OnMiddleButtonUp(const LMouseButtonParam& event) { return 1; }     // hook
    virtual LONG OnRightButtonDown(const LMouseButtonParam& event) { return 1; }    // hook
    virtual LONG OnRightButtonUp(const LMouseButtonParam& event) { return 1; }      // hook
    virtual LONG OnPointerMove(const LPointWithModifiersParam& event) { return 1; } // hook
    virtual LONG OnVerticalWheel(const LMouseWheelParam& event) { return 1; }       // hook
    virtual LONG OnHorizontalWheel(const LMouseWheelParam& event) { return 1; }     // hook
    // E_INVALIDARG for null or a button other than 1, 2 and 4.
    virtual HRESULT OnClick(const LMouseButtonParam* event);
    virtual HRESULT OnLeftClick(const LMouseButtonParam* event);
    virtual HRESULT OnMiddleClick(const LMouseButtonParam* event);
    virtual HRESULT OnRightClick(const LMouseButtonParam* event);
    virtual void OnBeforeLeftClick() {}   // hook
    virtual void OnBeforeMiddleClick() {} // hook
    virtual void OnBeforeRightClick() {}  // hook
    // Left and top edges inside, right and bottom edges outside.
    virtual bool ContainsPoint(const PointL& point);
    // The next available child in tab order, round the ends; null when there is none.
    virtual ControlRCPtr GetAdjacentChild(LControl* child, bool backward);
    // Follows a change of the parent's font for what this control takes from it. 0.
    virtual HRESULT InheritFont();
    // An own scale <= 0 keeps the current one. The font follows the change of the total, then the
    // control and its children are laid out again.
    virtual HRESULT SetScale(double oldFactor, double newFactor, double ownScale);
    virtual HRESULT RescaleFromParent(double oldFactor, double newFactor);
    // E_INVALIDARG unless zoom > 0; else the zoom becomes the control's own scale under the
    // root window's.
    virtual HRESULT SetZoom(double zoom);
    virtual LONG OnKeyPress(const RCPtr<LKeyParam>& key) { return 1; } // hook, not handled
    // 1 not handled, 0 handled.
    virtual LONG OnSiblingKey(const RCPtr<LKeyParam>& key);
    // A key a child passed on: the siblings' bindings, then the window's and application's hot keys.
    virtual LONG OnKeyDown(const RCPtr<LKeyParam>& key);
    // Tab among the children (Shift: backwards); Ctrl+Tab leaves them for the next group.
    virtual LONG MoveFocus(const RCPtr<LKeyParam>& key);
    // Fills order with the indices of the registrations in the order their clients hear a
    // sibling key: clients outside the tab order first, then the focusable ones from the one
    // after the sender round to the sender. The sender may be null.
    virtual HRESULT OrderSiblingKeyTargets(const LControl* sender,
                                           const std::vector<const LNotificationReceiver*>& registrations,
                                           std::vector<ULONG>& order);
    // Lays out a control docked on either axis, so that it stays in view while its parent scrolls.
    virtual HRESULT ConditionalUpdateLayout(const PointD& oldOffset, const PointD& newOffset);
    // A child changed: a control whose limits depend on its children is laid out again.
    virtual HRESULT RequestLayout(LControl* child);
    virtual void OnIdleUpdate() {}                                       // hook
    // Once per dirty rectangle, clipped to it: after the looks' parts, and after the children.
    virtual HRESULT DrawContent(const DrawContext& context) { return S_OK; }    // hook
    virtual HRESULT DrawForeground(const DrawContext& context) { return S_OK; } // hook
    // Creates the children that are not deferred, a failed one left out. 0.
    virtual HRESULT CreateChildren(const RCPtr<LControlDescriptor>& descriptor);
    // The control's handler map and create parameters, then the tooltip and local key bindings
    // from its string table. Every class's override calls its base's first.
    virtual HRESULT Initialize();
    virtual HRESULT ReadCreateParams();
    // Re-attaches a kept child under a descriptor of a new application, or creates the child:
    // 1 with a child and no descriptor (nothing done), E_FAIL with neither, else the result of
    // re-parenting (0 for a new child).
    virtual HRESULT OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor);
    virtual HRESULT PostInitialize() { return S_OK; } // hook
    virtual WideString GetToolTipText() { return mToolTipText; }
    // Shows the tool tip as a new child named "toolTip", or stops the one shown. 0, also when
    // there is no text or the skin makes no tool tip (nothing is shown then).
    virtual HRESULT ShowToolTip(bool show);
    // The scroll offset and the current look's size, or the control's without a look.
    virtual RectD GetLayoutSize();

    // UITarget: a control that follows its parent is laid out again; a top control whose layout
    // keeps its size puts the window back to it.
    HRESULT OnBoundsChanged(const PointL& parentSize) override;
    // UITarget.
    LONG OnMouseEnter(const LPointWithModifiersParam& event) override;
    LONG OnMouseMove(const LPointWithModifiersParam& event) override;
    LONG OnMouseDown(const LMouseButtonParam& event) override;
    LONG OnMouseUp(const LMouseButtonParam& event) override;
    LONG OnMouseLeave(const LPointWithModifiersParam& event) override;
    LONG OnMousePress(LONG button, LONG x, LONG y) override;
    HRESULT OnCaptureReleased() override;
    LONG OnKey(const RCPtr<LKeyParam>& key) override;
    LONG HandleVerticalWheel(const LMouseWheelParam& event) override { return RouteWheel(&event); }
    LONG HandleHorizontalWheel(const LMouseWheelParam& event) override { return RouteWheel(&event); }
    LONG DropFocus() override;
    // File drags are passed on to the parent; a top control takes none (false, 1).
    bool OnDragFilesOver(const std::vector<WideString>& paths, const PointD& point) override;
    HRESULT OnDropFiles(const std::vector<WideString>& paths, const PointD& point) override;

    HRESULT ReleaseInternalReferences() override;

protected:
    ~LControl() override;

    void SetPressed(bool pressed) { mPressed = pressed; }
    void SetFocusFlags(bool hasFocus, bool containsFocus);
    void SetNotFocusableFlag(bool notFocusable) { mNotFocusable = notFocusable; }
    // A control that shows no focus of its own and takes no keys (a panel that only gathers others,
    // a button that only shows a state) never holds the focus inside a parent: it passes the focus
    // on to a child, or is no Tab stop. At the top of its window it still holds it, so that the
    // window's keys reach somewhere. A caller that sets it on a focused control moves the focus.
    void SetHoldsNoFocus(bool holdsNone) { mHoldsNoFocus = holdsNone; }
    double GetWidth() const { return mWidth; }
    double GetHeight() const { return mHeight; }
    // What the content drag measured, in pixels per second; a fast release flings on.
    void SetDragVelocity(double x, double y)
    {
        mDragVelocity[0] = x;
        mDragVelocity[1] = y;
    }
    // The pointer's control is found again when it lies over this control: the control's content
    // moved, or the control came to show, under a pointer at rest.
    void FollowHover();

private:
    friend class ChildControlList;

    // Whether the control could hold the focus were none of its descendants able to.
    bool CouldHoldFocus() const;

    static bool ParentNeedsSort(const ControlRCPtr& parent, const RCPtr<LControlDescriptor>& descriptor);
    static WideString DescriptorControlName(const RCPtr<LControlDescriptor>& descriptor);
    [[noreturn]] static void ThrowMissingPart(const char* className, const WideString& name);
    // Steps of the creator after the constructor.
    void RunCreationSequence(const RCPtr<LControlDescriptor>& descriptor,
                             const RCPtr<IRootWindow>& rootWindow, bool sortParent);

    HRESULT MoveTo(const ControlRCPtr& newParent);
    bool IsAncestorOrSelf(const LControl* control) const;
    // The pressed control of this subtree, if any, gives the capture back.
    void ReleaseCaptureBelow();
    // The control's subtree leaves its window.
    void DropQueuedLayouts();
    // On this control and every ancestor.
    void AdjustUnclippedCount(LONG delta);
    bool IsUnclipped() const { return mLayout && !mLayout->clip; }
    void InvalidateWhole() { InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, !IsUnclipped()); }
    bool IsShowing() const { return (!mLayout || mLayout->visible) && mWidth > 0 && mHeight > 0; }
    // Where this control's origin lies in its parent's own coordinates.
    PointD GetOriginInParent() const;
    bool IsDockedOnBothAxes() const { return mLayout && mLayout->xDocked && mLayout->yDocked; }
    // The child's part of HitTest's descent through one look.
    bool ShouldTryChild(const LControl& child, bool haveBest, LONG ownLevel, bool inside, bool allowClipped,
                        bool inLook) const;
    // The point lies in the parent's current look; only asked of a clipped, undocked child.
    bool InsideParentLook(const PointL& point) const;
    // What the root window finds under a point in its client coordinates.
    ControlRCPtr FindControlUnder(const PointD& point);
    // What the control adds to the unclipped counts above it.
    LONG UnclippedWeight() const { return mUnclippedCount + (IsUnclipped() ? 1 : 0); }

    // Steps of Draw.
    void DrawLookLayers(const DrawContext& context, bool partLayer);
    void DrawClippedToDirty(const DrawContext& context, HRESULT (LControl::*hook)(const DrawContext&));
    void DrawLookWithChildren(const DrawContext& context, size_t look, double weight);
    // The run of children from index on that the predicate accepts; answers where it ended.
    ULONG DrawChildRun(const DrawContext& context, ULONG index, bool (*belongs)(const LControl&), bool clipped,
                       const RectD& content);
    void DeferUnclippedDescendants(const DrawContext& context);

    // Parts of ApplyDescriptor.
    void ApplyLooks(const LControlDescriptor& descriptor);
    void ApplyFont(const LControlDescriptor& descriptor);
    void ReattachChildren(const LControlDescriptor& descriptor, std::vector<ControlRCPtr>& kept);
    void FillClientArea();
    // "NOT_FOCUSABLE", else the tab stop's sign.
    void ReadFocusability();
    // Steps of a text change after the comparison.
    void CarryOutTextChange(const WideString& text, bool relayout);
    // Idle subscriptions. The window's distributor, null when the tree is not hosted by one.
    NotificationDistributorRCPtr GetIdleDistributor();
    // The control's own map, made on first use.
    LNotificationHandler<LControl>& GetHandlerMap();
    // Every pending subscription of the subtree leaves the window; the requests stay.
    void DropIdleSubscriptions(const NotificationDistributorRCPtr& window);
    // The subtree's subscriptions follow it from one window to another (either may be null).
    void MoveIdleSubscriptions(const NotificationDistributorRCPtr& from, const NotificationDistributorRCPtr& to);
    // A control the factory made for a role it does not play is closed again.
    static void CloseStray(const ControlRCPtr& control);
    // The font a spec is resolved against; null when none can be had.
    ConstRCPtr<LFont> GetBaseFont();
    float GetRootScale();

    // Layout and gesture helpers.
    // Stores the axes given (null for one left as it is) and lays out once.
    void StorePlacements(const std::array<const AxisPlacement*, 2>& placements);
    void QueueOwnLayout();
    void SetTopWindowSize(const PointL& size);
    // The root window's pointer in its client coordinates; false without a root window.
    bool GetRootPointer(PointD& pointer);
    void TakeDragBase();
    void TakeDragOffsets();
    // What the drag limits and the one-pixel rule leave of a move or resize.
    PointD ClampDragDelta(PointD delta);
    void ApplyDragDelta(const PointD& delta);
    // A content drag's speed from the pointer's step since the previous move.
    void MeasureDragVelocity(const PointD& step);
    // Points in root-window client coordinates.
    void TrackDropTarget(const PointD& rootPointer);
    void UpdateAutoScroll(const PointD& rootPointer);
    // The references a gesture holds to other controls.
    void DropGestureReferences();

    RCPtr<LNotificationHandler<LControl>> mHandler;
    WideString mName;
    RCPtr<LControlDescriptor> mDescriptor;
    RCPtr<LLayoutDescriptor> mLayout;
    bool mLayoutFollowsParent = false;
    bool mHasRelativeLimits = false;
    // Whether the last skin applied enabled the control, apart from what the program set since.
    bool mSkinEnabled = true;
    double mX = 0;
    double mY = 0;
    double mWidth = 0;
    double mHeight = 0;
    double mScale = 1.0;
    struct SizeAnimation
    {
        bool expanding = false;
        DWORD expandStamp = 0;
        bool collapsing = false;
        DWORD collapseStamp = 0;
    };
    HRESULT StartSizeAnimation(int axis, bool expand);
    SizeAnimation mSizeAnimations[2];
    double mScrollX = 0;
    double mScrollY = 0;
    bool mHitTestExcluded = false;
    LONG mUnclippedCount = 0;
    RCPtr<LConditionsParam> mConditions;
    bool mHasFocus = false;
    bool mContainsFocus = false;
    bool mPressed = false;
    bool mShown = true;
    LONG mDragThreshold = 1;
    LONG mDragMode = 0;
    LONG mDragEdges = 0;
    // The gesture's base, taken by the press and BeginResize; offsets in scaled pixels.
    struct DragState
    {
        PointD anchor;
        PointD parentScroll;
        PointD startPosition;
        PointD startSize;
        PointD startPositionOffset;
        PointD startSizeOffset;
        PointD lastOffset;
        bool wasClipped = false;
        bool wasUndocked[2] = {false, false};
        bool inStep = false;
        ControlRCPtr dropTarget;
    };
    DragState mDrag;
    double mValue = 0;
    double mRangeMin = 0;
    double mRangeMax = 0;
    LONG mScaleKind = 0;
    std::vector<RCPtr<LLook>> mLooks;
    std::vector<double> mLookWeights;
    bool mLabelFollowsScroll = false;
    ControlRCPtr mParent;
    RCPtr<IRootWindow> mRootWindow;
    RCPtr<LStringTable> mStringTable;
    bool mWantsTab = false;
    KeyBindingTable mKeyBindings;
    bool mNotFocusable = true;
    bool mFocusBoundary = false;
    bool mHoldsNoFocus = false;
    bool mInheritParentFont = false;
    bool mFontNameInherited = false;
    bool mFontSizeDerived = false;
    bool mFontStyleInherited = false;
    bool mFontSizeRelative = false;
    float mFontSizeFactor = 1.0f;
    ConstRCPtr<LFont> mFont;
    LONG mXOverflow = 0;
    LONG mYOverflow = 0;
    WideString mText;
    RCPtr<LMenuDescriptor> mContextMenu;
    NotificationReceiverRCPtr mContextMenuTarget;
    WideString mToolTipText;
    bool mUseParentToolTip = false;
    bool mInitialized = false;
    bool mInLayout = false;
    LONG mIdleUpdateCount = 0;
    std::vector<ControlRCPtr> mClosingChildren;
    // Each is also in the child list; Detach takes it off both.
    std::vector<ControlRCPtr> mOverlays;
    LONG mOrderIndex = -1;
    // Whether the queue holds its idle-update request.
    bool mClosingRequestHeld = false;
    RCPtr<LMenuItemUpdater> mMenuItemUpdater;
    NotificationCenterRCPtr mNotificationCenter;

    // Input state.
    IInputHost* GetInputHost();
    void AnnounceConditionChanges(ULONG previous, ULONG flags);
    void RestoreCursor(IRootWindow& window);
    void RepairHover();
    // Steps of SetFocus.
    HRESULT EnterFocus(bool forward);
    HRESULT TakeFocus();
    // The control that passed the key on last; null for a key not passed on yet.
    static LControl* LastOnPath(const LKeyParam& key);
    // The key goes up to the parent's MoveFocus, or past the window's ends at the top.
    void PassTabUp(const RCPtr<LKeyParam>& key);
    // The first armed button in left, middle, right order: 0, 1, 2; -1 for none.
    int FirstArmed() const;
    void AdvanceAutoScroll(int axis);
    bool mHovered = false;
    bool mStateFlag = false;
    // Left, middle, right.
    bool mArmed[3] = {false, false, false};
    bool mDragging[3] = {false, false, false};
    RCPtr<LMouseButtonParam> mLastLeftPress;
    // The millisecond clock at pointer events and at the press and content-drag release.
    DWORD mMoveTime = 0;
    DWORD mPreviousMoveTime = 0;
    DWORD mPressTime = 0;
    DWORD mReleaseTime = 0;
    double mDragVelocity[2] = {0, 0};
    double mDeceleration = 1000.0;
    struct AutoScroll
    {
        bool scrolling = false;
        // Slows down from a second after the release until it stops.
        bool fling = false;
        double stepTime = 0;
        double speed = 0;
        double minimum = 0;
        double maximum = 0;
        ControlRCPtr child;
    };
    AutoScroll mAutoScroll[2];
    HCURSOR mCursor = nullptr;
    HCURSOR mSavedCursor = nullptr;
    ChildControlList mChildren;
};
} // namespace QV
