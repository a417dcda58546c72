/*
 * Keeps the tree of controls: named children in stored, drawing and tab order, moves between
 * parents and windows, deferred closing, overlays and clipping. A parent's list holds its children
 * and each child holds its parent, a cycle that is counted in the internal reference count and
 * undone by Detach. Add and Detach are the two places that link and unlink a child, and they keep
 * the name map, the unclipped counts and the order stamp in step with the list. A new stamp makes
 * GetAt rebuild its sorted indices on the next sorted access. Only the root of a tree holds the
 * window, so whatever needs the old window must run before a control is unlinked.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace QV
{
namespace
{
// A control without a descriptor (or without a layout) sorts after every ordered sibling.
LONG DescriptorOrder(const LControl& control)
{
    const auto& descriptor = control.GetDescriptor();
    if (!descriptor || !descriptor->GetLayout())
        return std::numeric_limits<LONG>::max();
    return descriptor->GetLayout()->lOrder;
}

// The control's own layout goes before its descriptor. Add places a child by the descriptor's
// order alone, so a later Sort may move a child whose own layout says otherwise.
LONG OwnOrder(const LControl& control)
{
    return control.GetLayout() ? control.GetLayout()->lOrder : DescriptorOrder(control);
}

const LLayoutDescriptor& LayoutOf(const LControl& control)
{
    // One shared default object stands in for every missing layout, and being static it keeps the
    // returned reference valid. It is handed out as const because a change would reach all such
    // controls.
    static const RCPtr<LLayoutDescriptor> defaults(new LLayoutDescriptor());
    return control.GetLayout() ? *control.GetLayout() : *defaults;
}

int DockedAxes(const LLayoutDescriptor& layout)
{
    return (layout.xDocked ? 1 : 0) + (layout.yDocked ? 1 : 0);
}
} // namespace

// ChildControlList

const ControlRCPtr& LControl::ChildControlList::GetAt(ULONG index, ULONG order)
{
    // An index past the end throws, as does an unknown order below. The reference returned points
    // into the stored list, so a caller that may change the list has to copy it first.
    if (index >= GetCount())
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
    switch (order)
    {
    case StoredOrder:
        return mItems[index];
    case DrawingOrder:
    case TabOrder:
        // The indices are sorted only when the list has changed since the last sort, however many
        // changes came in between.
        if (mSortedStamp != mOrderStamp)
            SortIndices();
        // The sorted arrays hold stored positions: with mZOrder {1, 0}, drawing index 0 is the
        // child stored at 1.
        return mItems[order == DrawingOrder ? mZOrder[index] : mTabOrder[index]];
    default:
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
    }
}

HRESULT LControl::ChildControlList::Add(const ControlRCPtr& child)
{
    if (!child)
        return E_INVALIDARG;
    // Names are unique among siblings, since the map holds one child for each name.
    if (mByName.count(child->mName) != 0)
        return E_FAIL;
    // The child goes before the first sibling of a greater order, and so behind those of its own:
    // adding order 2 to 1, 2, 2, 5 gives index 3. The scan runs to the front without stopping, so
    // the lowest such index wins even in an unsorted list.
    const LONG key = DescriptorOrder(*child);
    size_t index = mItems.size();
    for (size_t i = mItems.size(); i-- > 0;)
        if (DescriptorOrder(*mItems[i]) > key)
            index = i;
    mOwner->AdjustUnclippedCount(child->UnclippedWeight());
    // The reference is taken before it is counted as internal, so that a concurrent release never
    // sees the owner held by its children alone while it is not.
    child->mParent = ControlRCPtr(mOwner);
    mOwner->IncrementInternalRefCount();
    mItems.insert(mItems.begin() + static_cast<std::ptrdiff_t>(index), child);
    // The map keeps a plain pointer; the reference in the list is what keeps the child alive, so
    // both entries must go together.
    mByName.emplace(child->mName, child.Get());
    // The name exists now, so if the child leaves later, its absence can be noted afresh.
    mMissingNoted.erase(child->mName);
    ++mOrderStamp;
    return S_OK;
}

void LControl::ChildControlList::Detach(ULONG index)
{
    // The list's entry may be the child's last reference.
    const ControlRCPtr child = mItems[index];
    // The weight added in Add is taken back from the owner and everything above it.
    mOwner->AdjustUnclippedCount(-child->UnclippedWeight());
    // The count drops before the reference does, for the same reason as in Add.
    mOwner->DecrementInternalRefCount();
    // The owner stays alive while the caller works on it: ReleaseInternalReferences and Remove
    // are only reached through a reference to the owner.
    child->mParent = nullptr;
    mItems.erase(mItems.begin() + index);
    if (auto named = mByName.find(child->mName); named != mByName.end() && named->second == child.Get())
        mByName.erase(named);
    // An overlay is always one of the owner's children, so it leaves this list along with the
    // other one.
    std::erase_if(mOwner->mOverlays, [&child](const ControlRCPtr& overlay) { return overlay.Get() == child.Get(); });
    ++mOrderStamp;
    // Called last, when the child has no parent and the lists agree again. The index is the place
    // the child had, not one it still has.
    mOwner->OnChildRemoved(child, index);
}

LONG LControl::ChildControlList::Remove(const ControlRCPtr& child)
{
    // Returns the stored position the child had before it was removed, or -1 when it is not in the
    // list.
    for (size_t i = mItems.size(); i-- > 0;)
    {
        if (mItems[i].Get() == child.Get())
        {
            Detach(static_cast<ULONG>(i));
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

HRESULT LControl::ChildControlList::Clear()
{
    if (mItems.empty())
        return S_FALSE;
    // Children go from the back, so no entry has to shift. The size is read anew each round, so
    // the loop does not rely on a count taken earlier.
    while (!mItems.empty())
        Detach(static_cast<ULONG>(mItems.size() - 1));
    return S_OK;
}

void LControl::ChildControlList::Sort()
{
    if (mItems.size() > 1)
    {
        // Stable: siblings of one order keep the order they came in, which placement relative to
        // the sibling before relies on; their addresses say nothing.
        std::stable_sort(mItems.begin(), mItems.end(), [](const ControlRCPtr& a, const ControlRCPtr& b) {
            return OwnOrder(*a) < OwnOrder(*b);
        });
    }
    // The drawing and tab indices refer to stored positions, which the sort may have changed.
    ++mOrderStamp;
}

LControl* LControl::ChildControlList::FindByName(const WideString& name) const
{
    const auto named = mByName.find(name);
    return named != mByName.end() ? named->second : nullptr;
}

bool LControl::ChildControlList::NoteMissingName(const WideString& name)
{
    // True the first time a name is noted and false after that, until Add takes in a child of that
    // name.
    return mMissingNoted.insert(name).second;
}

void LControl::ChildControlList::SortIndices()
{
    const ULONG count = GetCount();
    mZOrder.resize(count);
    mTabOrder.resize(count);
    for (ULONG i = 0; i < count; ++i)
        mZOrder[i] = mTabOrder[i] = i;
    // Unclipped and docked children draw last, over their siblings.
    std::sort(mZOrder.begin(), mZOrder.end(), [this](ULONG a, ULONG b) {
        const LLayoutDescriptor& x = LayoutOf(*mItems[a]);
        const LLayoutDescriptor& y = LayoutOf(*mItems[b]);
        // Clipped children come first, then those docked on fewer axes, and only then does zOrder
        // count: an undocked child of zOrder 5 draws before one docked on one axis with zOrder 1.
        if (x.clip != y.clip)
            return x.clip;
        if (DockedAxes(x) != DockedAxes(y))
            return DockedAxes(x) < DockedAxes(y);
        if (x.zOrder != y.zOrder)
            return x.zOrder < y.zOrder;
        // The sort is not stable, so the stored position breaks ties and keeps equal children in
        // list order.
        return a < b;
    });
    std::sort(mTabOrder.begin(), mTabOrder.end(), [this](ULONG a, ULONG b) {
        const LONG x = LayoutOf(*mItems[a]).tabStop;
        const LONG y = LayoutOf(*mItems[b]).tabStop;
        return x != y ? x < y : a < b;
    });
    mSortedStamp = mOrderStamp;
}

// LControl

LControl::LControl(const ControlRCPtr& parent, const WideString& name)
    : mName(name), mConditions(LConditionsParam::Create()), mChildren(this)
{
    // No reference to this control exists yet, so none is taken: a refused parent leaves the
    // control parentless for its creator to find.
    if (parent)
        (void)MoveTo(parent);
}

LControl::~LControl() = default;

// Walks up from the given control to its root, so null gives false and the control itself gives
// true.
bool LControl::IsAncestorOrSelf(const LControl* control) const
{
    for (const LControl* c = control; c != nullptr; c = c->mParent.Get())
        if (c == this)
            return true;
    return false;
}

HRESULT LControl::SetParent(const ControlRCPtr& newParent)
{
    if (newParent.Get() == mParent.Get())
        return S_FALSE;
    // Leaving the old parent may drop the last other reference to this control, and the code after
    // the move still uses it.
    const ControlRCPtr hold(this);
    // Taken before the move, because afterwards the control answers with the distributor of its
    // new place.
    const NotificationDistributorRCPtr oldWindow = GetIdleDistributor();
    const HRESULT result = MoveTo(newParent);
    MoveIdleSubscriptions(oldWindow, GetIdleDistributor());
    return result;
}

HRESULT LControl::MoveTo(const ControlRCPtr& newParent)
{
    if (newParent)
    {
        // A control placed below itself would make a loop, and the walks up the parent chain would
        // never end.
        if (IsAncestorOrSelf(newParent.Get()))
            return E_INVALIDARG;
        // A queued child may be the one that holds the name now.
        newParent->CloseQueuedChildren();
        // Refused before the control leaves its parent, so that a refusal changes nothing.
        if (newParent->GetChild(mName))
            return E_FAIL;
    }
    // The window sends every press to the capture control: one that leaves the window must not
    // keep it, and its release must still find the window.
    if ((mParent || mRootWindow) &&
        (!newParent || newParent->GetRootWindowRef().Get() != GetRootWindowRef().Get()))
    {
        ReleaseCaptureBelow();
        DropQueuedLayouts();
    }
    if (mParent)
    {
        // Done while the control still has its old parent, so that the area it leaves is repainted
        // there.
        InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, !IsUnclipped());
        mParent->mChildren.Remove(ControlRCPtr(this));
    }
    else
    {
        // Only a parentless control may hold a window itself, so the reference goes before the
        // control can get a parent.
        mRootWindow = nullptr;
    }
    if (newParent)
        return newParent->mChildren.Add(ControlRCPtr(this));
    return S_OK;
}

void LControl::ReleaseCaptureBelow()
{
    // Goes through the whole subtree, because the pressed control may lie at any depth below the
    // one that is moved.
    if (mPressed)
        OnCaptureReleased();
    for (ULONG i = mChildren.GetCount(); i-- > 0;)
        mChildren.GetAt(i)->ReleaseCaptureBelow();
}

void LControl::DropQueuedLayouts()
{
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    // The cast gives null when there is no window or when it keeps no layout queue, and then there
    // is nothing to drop.
    if (auto* host = dynamic_cast<ILayoutHost*>(window.Get()))
        host->DropQueuedLayouts(*this);
}

HRESULT LControl::SetRootWindow(const RCPtr<IRootWindow>& rootWindow)
{
    // A child reaches its window through its root and may not have one of its own.
    if (mParent)
        return E_FAIL;
    const ControlRCPtr hold(this);
    // Both clean-ups need the old window, so they run before it is replaced, and only when the
    // window really changes.
    if (mRootWindow.Get() != rootWindow.Get())
        DropQueuedLayouts();
    if (const NotificationDistributorRCPtr oldWindow = GetIdleDistributor();
        oldWindow && mRootWindow.Get() != rootWindow.Get())
        DropIdleSubscriptions(oldWindow);
    mRootWindow = rootWindow;
    if (!rootWindow)
        return S_OK;
    rootWindow->SetTitle(mText);
    RegisterIdleNotification();
    return S_OK;
}

ControlRCPtr LControl::GetRootControl()
{
    LControl* control = this;
    while (control->mParent)
        control = control->mParent.Get();
    return ControlRCPtr(control);
}

RCPtr<IRootWindow> LControl::GetRootWindowRef()
{
    // The window is stored on the root control alone; the result is null for a tree that is in no
    // window.
    return GetRootControl()->mRootWindow;
}

ControlRCPtr LControl::GetChild(const WideString& name)
{
    return ControlRCPtr(mChildren.FindByName(name));
}

LONG LControl::GetChildInOrder(const LControl* child, ULONG order)
{
    // Gives the place in the requested order, not the stored one: with tab stops 3, 1, 2 the child
    // stored first is at tab position 2. A control that is not a direct child gives -1.
    for (ULONG i = mChildren.GetCount(); i-- > 0;)
        if (mChildren.GetAt(i, order).Get() == child)
            return static_cast<LONG>(i);
    return -1;
}

ControlRCPtr LControl::GetFocusChild()
{
    for (ULONG i = mChildren.GetCount(); i-- > 0;)
    {
        const ControlRCPtr& child = mChildren.GetAt(i);
        if (child->mHasFocus || child->mContainsFocus)
            return child;
    }
    return nullptr;
}

LONG LControl::FindAllByName(const WideString& name, std::vector<ControlRCPtr>& out)
{
    out.clear();
    for (ULONG i = mChildren.GetCount(); i-- > 0;)
    {
        const ControlRCPtr child = mChildren.GetAt(i);
        if (child->mName == name)
            out.push_back(child);
        std::vector<ControlRCPtr> below;
        child->FindAllByName(name, below);
        // Each level reverses what the level below returned. If all names match, children A (with
        // A1 and A2) and B give B, A, A1, A2.
        out.insert(out.end(), below.rbegin(), below.rend());
    }
    return static_cast<LONG>(out.size());
}

LONG LControl::CollectDescendants(std::vector<ControlRCPtr>& out)
{
    out.clear();
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
    {
        // Parents come before their descendants, and siblings in stored order: A with A1 and A2,
        // then B, gives A, A1, A2, B. Each call clears its output, so every level needs a vector
        // of its own.
        const ControlRCPtr child = mChildren.GetAt(i);
        out.push_back(child);
        std::vector<ControlRCPtr> below;
        child->CollectDescendants(below);
        out.insert(out.end(), below.begin(), below.end());
    }
    return static_cast<LONG>(out.size());
}

void LControl::AdjustUnclippedCount(LONG delta)
{
    if (delta == 0)
        return;
    // The count changes here and in every ancestor. A control's own clip flag is counted from its
    // parent upwards, which is why SetClip calls this on the parent.
    for (LControl* control = this; control != nullptr; control = control->mParent.Get())
        control->mUnclippedCount += delta;
}

HRESULT LControl::QueueClose(const ControlRCPtr& child)
{
    if (!child || child->mParent.Get() != this)
        return E_INVALIDARG;
    // A pressed child gives up the capture before it is hidden. It then stays in the tree,
    // invisible, until the queue is worked off.
    if (child->mPressed)
        child->OnCaptureReleased();
    child->SetShown(false);
    mClosingChildren.push_back(child);
    // One request for the whole queue, given back when the queue has drained: a request per
    // child would outlive the queue and keep the idle pass running.
    if (!mClosingRequestHeld)
    {
        mClosingRequestHeld = true;
        RequestIdleUpdate();
    }
    return S_OK;
}

HRESULT LControl::CloseQueuedChildren()
{
    if (mClosingChildren.empty())
        return S_OK;
    // Handles no more entries than were queued at the start, so a child queued by a Close waits
    // for the next call. The second test covers a Close that empties the queue itself.
    for (size_t n = mClosingChildren.size(); n > 0 && !mClosingChildren.empty(); --n)
    {
        const ControlRCPtr child = mClosingChildren.front();
        child->Close();
        // The child is looked up again because Close may have changed the queue, and its old place
        // may no longer hold.
        const auto at = std::find_if(mClosingChildren.begin(), mClosingChildren.end(),
                                     [&child](const ControlRCPtr& queued) { return queued.Get() == child.Get(); });
        if (at != mClosingChildren.end())
            mClosingChildren.erase(at);
    }
    // If children were queued meanwhile, the request stays held for them.
    if (mClosingChildren.empty() && mClosingRequestHeld)
    {
        mClosingRequestHeld = false;
        ReleaseIdleUpdate();
    }
    return S_OK;
}

HRESULT LControl::AddOverlay(const ControlRCPtr& child)
{
    if (!child || child->mParent.Get() != this)
        return E_INVALIDARG;
    if (IsOverlay(child.Get()))
        return S_FALSE;
    mOverlays.push_back(child);
    // Drawn in the pass over everything else, and not cut to this control: a submenu lies beside
    // its menu.
    child->SetClip(false);
    return S_OK;
}

bool LControl::IsOverlay(const LControl* child) const
{
    return std::any_of(mOverlays.begin(), mOverlays.end(),
                       [child](const ControlRCPtr& overlay) { return overlay.Get() == child; });
}

HRESULT LControl::RemoveOverlay(const ControlRCPtr& child)
{
    const auto at = std::find_if(mOverlays.begin(), mOverlays.end(),
                                 [&child](const ControlRCPtr& overlay) { return overlay.Get() == child.Get(); });
    if (!child || at == mOverlays.end())
        return E_INVALIDARG;
    mOverlays.erase(at);
    // The overlay is still a child here, since Detach takes leaving children out of the overlays,
    // so QueueClose finds the parent it expects.
    return QueueClose(child);
}

HRESULT LControl::SetOrderIndex(LONG index)
{
    if (index < 0)
        return E_INVALIDARG;
    mOrderIndex = index;
    return S_OK;
}

RCPtr<LMenuItemUpdater> LControl::GetMenuItemUpdater()
{
    if (!mMenuItemUpdater)
    {
        mMenuItemUpdater = RCPtr<LMenuItemUpdater>(new LMenuItemUpdater(this));
        // Matched by the decrement in ReleaseInternalReferences; the two must stay paired.
        IncrementInternalRefCount();
    }
    return mMenuItemUpdater;
}

HRESULT LControl::SetDragThreshold(LONG pixels)
{
    if (pixels < 0)
        return E_INVALIDARG;
    mDragThreshold = pixels;
    return S_OK;
}

bool LControl::SetClip(bool clip)
{
    // The control gets a layout of its own, so that the flag is not written to the shared default
    // one.
    if (!mLayout)
        mLayout = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    if (mLayout->clip == clip)
        return clip;
    const ControlArea whole{0, 0, mWidth, mHeight};
    // The area an unclipped control drew outside its own must be repainted with the old flag.
    if (clip)
        InvalidateRect(whole, false);
    mLayout->clip = clip;
    // The clip flag is the first key of the parent's drawing order, so its indices go stale, and
    // the unclipped count above changes by one.
    if (mParent)
    {
        mParent->mChildren.AdvanceOrderStamp();
        mParent->AdjustUnclippedCount(clip ? -1 : 1);
    }
    // A control that is now unclipped may draw beyond its own area, so this repaint comes after
    // the flag is set.
    if (!clip)
        InvalidateRect(whole, false);
    return clip;
}

HRESULT LControl::OrderSiblingKeyTargets(const LControl* sender,
                                         const std::vector<const LNotificationReceiver*>& registrations,
                                         std::vector<ULONG>& order)
{
    struct Record
    {
        ULONG index;
        LONG position;
        bool focusable;
    };
    order.clear();
    std::vector<Record> records;
    // Registrations that are not children of this control get positions counted up from the lowest
    // number, so they sort before all children and keep their own order.
    LONG outside = std::numeric_limits<LONG>::min();
    for (ULONG i = 0; i < registrations.size(); ++i)
    {
        const auto* control = dynamic_cast<const LControl*>(registrations[i]);
        LONG position = control != nullptr && control->mParent.Get() == this ? GetChildInOrder(control, TabOrder) : -1;
        if (control == nullptr || control->mParent.Get() != this)
            position = outside++;
        records.push_back({i, position, control != nullptr && !control->mNotFocusable});
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.position < b.position; });
    // Everything ahead of the first focusable entry goes out first, unrotated.
    const auto firstFocusable =
        std::find_if(records.begin(), records.end(), [](const Record& r) { return r.focusable; });
    for (auto r = records.begin(); r != firstFocusable; ++r)
        order.push_back(r->index);
    // The rest is rotated to start behind the sender: with focusable children at tab positions 0
    // to 3 and the sender at 1, the order is 2, 3, 0, 1. Without a sender the position is -1, and
    // children come in plain tab order.
    const LONG senderPosition = sender != nullptr ? GetChildInOrder(sender, TabOrder) : -1;
    const auto after = std::find_if(firstFocusable, records.end(),
                                    [senderPosition](const Record& r) { return r.position > senderPosition; });
    for (auto r = after; r != records.end(); ++r)
        order.push_back(r->index);
    // The wrapped part ends with the sender itself. The three loops together put out each
    // registration's index exactly once.
    for (auto r = firstFocusable; r != after; ++r)
        order.push_back(r->index);
    return S_OK;
}

HRESULT LControl::ReleaseInternalReferences()
{
    NotifyClientsOfShutdown();
    if (mMenuItemUpdater)
    {
        // The updater is told to let go of the control before the reference to it is dropped,
        // since others may still hold the updater.
        mMenuItemUpdater->ClearControl();
        DecrementInternalRefCount();
        mMenuItemUpdater = nullptr;
    }
    DropGestureReferences();
    // Detaching every child ends the cycles between this control and its children, and takes back
    // the internal count that Add raised for each.
    mChildren.Clear();
    return LNotificationClient::ReleaseInternalReferences();
}

void LControl::SetFocusFlags(bool hasFocus, bool containsFocus)
{
    mHasFocus = hasFocus;
    mContainsFocus = containsFocus;
}
} // namespace QV
