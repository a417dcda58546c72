/*
 * Routes keys through nested panels by means of a path stored in the key itself. Each nested panel
 * tries its own children first, then appends itself to the path and calls its parent, which reads
 * the last entry to know where to go on. Focus movement stops at a nested panel's ends and is
 * continued by the parent, while a top-level panel goes round. Hot keys also travel inwards: a
 * nested panel listens to its parent for keys pressed in a sibling and reports back whether a
 * child took them.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"

namespace QV
{
namespace
{
// The control that passed the key on last; null for a key not passed on yet.
LControl* LastControlOnPath(const LKeyParam& key)
{
    const ULONG count = key.mObjects.GetCount();
    if (count == 0)
        return nullptr;
    return dynamic_cast<LControl*>(const_cast<LRefCountedObject*>(key.mObjects.GetAt(count - 1)->Get()));
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LPanel, LScrollView)

LPanel::LPanel(const ControlRCPtr& parent, const WideString& name) : LScrollView(parent, name)
{
    SetHoldsNoFocus(true);
}

LPanel::~LPanel()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LPanel::Initialize()
{
    const HRESULT result = LScrollView::Initialize();
    // Without a parent there is no sibling key to listen for, so the base's result is final.
    if (result < 0 || !GetParent())
        return result;
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LPanel>>(new LNotificationHandler<LPanel>(this));
    if (mNotificationHandlerRCPtr->RegisterForNotification(&LPanel::OnParentSiblingKey, GetParent(),
                                                           NID_SIBLING_KEY, 0) != S_OK)
        return E_FAIL;
    return S_OK;
}

NHRESULT LPanel::OnParentSiblingKey(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    auto* siblingKey = notification ? dynamic_cast<LSiblingKeyParam*>(notification->GetParameter().Get()) : nullptr;
    if (siblingKey == nullptr)
        return NH_HANDLED;
    // A new key object is used, so this search does not touch the path of the key being passed up.
    const RCPtr<LKeyParam> key(new LKeyParam(siblingKey->mKey, 1));
    // The parent learns whether a control inside this panel took the key.
    siblingKey->mResult = OnSiblingKey(key);
    return NH_HANDLED;
}

void LPanel::AppendToPath(const RCPtr<LKeyParam>& key)
{
    key->mObjects.Add(RCPtr<LRefCountedObject>(this));
}

LONG LPanel::OnKeyDown(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    // 1 means that no child took the key; another result ends the search, and the key is reported
    // as taken.
    if (OnSiblingKey(key) != 1)
        return 0;
    const ControlRCPtr parent = GetParent();
    // A top-level panel hands the key to the application's hot keys alone, not the window's.
    if (!parent)
        return RouteUnhandledKey(nullptr, key->mKey) == S_OK ? 0 : 1;
    // The path has to grow before the call, since the parent sees the key during it.
    AppendToPath(key);
    return parent->OnKeyDown(key);
}

ControlRCPtr LPanel::GetAdjacentChild(LControl* child, bool backward)
{
    ControlRCPtr adjacent = LScrollView::GetAdjacentChild(child, backward);
    if (!GetParent() || !adjacent)
        return adjacent;
    const LONG from = GetChildInOrder(child, TabOrder);
    const LONG to = GetChildInOrder(adjacent.Get(), TabOrder);
    // The base's step goes round, which shows as a position that does not advance: from the last
    // of two children, 1 to 0 going forwards. Equal positions count too, as when an only child is
    // its own neighbour.
    const bool wrapped = backward ? to >= from : to <= from;
    return wrapped ? nullptr : adjacent;
}

LONG LPanel::MoveFocus(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return E_INVALIDARG;
    const ControlRCPtr hold(this);
    const ControlRCPtr parent = GetParent();
    const bool backward = (key->mKey.code & KeyCode::ShiftBit) != 0;
    if ((key->mKey.code & KeyCode::CtrlBit) != 0)
    {
        AppendToPath(key);
        if (parent)
            parent->MoveFocus(key);
        return S_OK;
    }
    // In the panel nearest the focus this is the focused control; further out it is the nested
    // panel that has just given up.
    ControlRCPtr from(LastControlOnPath(*key));
    ControlRCPtr candidate = GetAdjacentChild(from.Get(), backward);
    // Ends at null past a nested panel's end, or at the start once a top-level panel has gone
    // round.
    while (candidate && candidate.Get() != from.Get())
    {
        if (candidate->CanTakeFocus() || candidate->CanFocus())
        {
            // A container then focuses its first child going forwards, its last going back.
            candidate->SetFocus(!backward);
            return S_OK;
        }
        // A start that is hidden or disabled is no reliable mark for the end of a round, so the
        // candidate just passed over replaces it.
        if (!from->IsShown(true) || !from->IsEnabled(true))
            from = candidate;
        candidate = GetAdjacentChild(candidate.Get(), backward);
    }
    // Leaves this panel as the last entry, so the parent looks for the neighbour of the panel and
    // not of a control inside it.
    AppendToPath(key);
    if (parent)
        parent->MoveFocus(key);
    return S_OK;
}
} // namespace QV
