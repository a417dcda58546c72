/*
 * Carries a key from a control outwards until something takes it; a result of 0 means taken and 1
 * means still free. OnKey offers the key to the control itself, first as NID_SIBLING_KEY and then
 * through OnKeyPress, adds the control to the key's path and, unless the key is a Tab, passes it
 * to the parent's OnKeyDown. There OnSiblingKey reads the sender from the end of that path and
 * asks the registered siblings, and the hot keys follow. A sibling's answer comes back in mResult
 * of the shared LSiblingKeyParam, not in a return value.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"

#include <vector>

namespace QV
{
namespace
{
constexpr ULONG VirtualKeyTab = 9;

// Tab, Shift+Tab and Ctrl+Tab going down: the keys that move the focus.
bool IsTabKey(const KeyCode& key)
{
    return key.GetVirtualKey() == VirtualKeyTab && (key.code & KeyCode::EmptyBit) == 0 &&
           (key.code & KeyCode::KeyDownBit) != 0;
}
} // namespace

LControl* LControl::LastOnPath(const LKeyParam& key)
{
    // Null comes back both for an empty path and for a last object that is not a control;
    // OnSiblingKey then treats the key as having no sender and skips nobody.
    const ULONG count = key.mObjects.GetCount();
    if (count == 0)
        return nullptr;
    // The path holds the controls themselves; the array only keeps them as plain objects.
    return dynamic_cast<LControl*>(const_cast<LRefCountedObject*>(key.mObjects.GetAt(count - 1)->Get()));
}

void LControl::PostCommand(LNotificationReceiver* receiver, const WCHAR* id,
                           const RCPtr<LRefCountedObject>& parameter)
{
    const NotificationRCPtr notification = LNotification::Create(id, parameter);
    if (notification && receiver != nullptr)
        receiver->ReceiveNotification(nullptr, notification);
}

LONG LControl::OnKey(const RCPtr<LKeyParam>& key)
{
    if (!key || !IsAvailable())
        return 1;
    // Handlers run from here on may drop the last outside reference to this control, and the
    // members are still needed afterwards.
    const ControlRCPtr hold(this);
    const RCPtr<LSiblingKeyParam> siblingKey(new LSiblingKeyParam(key->mKey, RCPtr<IControl>(this)));
    PostCommand(this, NID_SIBLING_KEY, siblingKey);
    if (siblingKey->mResult == 0)
        return 0;
    if (OnKeyPress(key) != 1)
        return 0;
    // This must come before the parent is called, since the parent finds the sender as the last
    // object on the path.
    key->mObjects.Add(RCPtr<LRefCountedObject>(this));
    if (IsTabKey(key->mKey))
    {
        // A control that wants Tab gets it through OnKeyPress above; if it left the key there, the
        // key is reported as free and the focus stays put.
        if (mWantsTab)
            return 1;
        if (mParent)
            mParent->MoveFocus(key);
        else if (IInputHost* host = GetInputHost())
            host->TabOut(key);
        // Tab ends here as taken even when there is neither a parent nor an input host, so it does
        // not reach the hot keys.
        return 0;
    }
    if (mParent)
        return mParent->OnKeyDown(key);
    return RouteUnhandledKey(GetRootWindowRef().Get(), key->mKey) == S_OK ? 0 : 1;
}

LONG LControl::OnKeyDown(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    if (OnSiblingKey(key) != 1)
        return 0;
    // The base goes no further up: the window's and the application's hot keys come next.
    return RouteUnhandledKey(GetRootWindowRef().Get(), key->mKey) == S_OK ? 0 : 1;
}

LONG LControl::OnSiblingKey(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    const RCPtr<LNotificationClientPool> pool = FindClientPool(InternID(NID_SIBLING_KEY));
    if (!pool || pool->GetClientCount() <= 0)
        return 1;
    const ControlRCPtr hold(this);
    // The receivers are copied out so that the order can be worked out over plain pointers. A
    // missing record keeps its place as null, which keeps positions in this list equal to pool
    // indexes.
    std::vector<const LNotificationReceiver*> registrations;
    for (LONG i = 0; i < pool->GetClientCount(); ++i)
    {
        const RCPtr<LNotificationRegisteredClientInfo> record = pool->GetRecord(i);
        registrations.push_back(record ? record->mClient.Get() : nullptr);
    }
    LControl* sender = LastOnPath(*key);
    std::vector<ULONG> order;
    OrderSiblingKeyTargets(sender, registrations, order);

    const RCPtr<LSiblingKeyParam> siblingKey(new LSiblingKeyParam(key->mKey, RCPtr<IControl>(sender)));
    const NotificationRCPtr notification = LNotification::Create(NID_SIBLING_KEY, siblingKey);
    const NotificationDistributorRCPtr self(this);
    // The order is walked from its end. With s0 to s3 registered and s1 sending, the siblings hear
    // the key as s0, s3, s2.
    for (size_t k = order.size(); k-- > 0;)
    {
        const ULONG index = order[k];
        // A handler may have taken registrations away meanwhile.
        if (static_cast<LONG>(index) >= pool->GetClientCount())
            continue;
        const RCPtr<LNotificationRegisteredClientInfo> record = pool->GetRecord(static_cast<LONG>(index));
        if (!record ||
            (sender != nullptr && record->mClient.Get() == static_cast<LNotificationReceiver*>(sender)))
            continue;
        pool->DispatchAt(self, static_cast<LONG>(index), notification);
        if (siblingKey->mResult == 0)
            return 0;
    }
    return 1;
}

NHRESULT LControl::OnSiblingKeyNotification(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr& notification)
{
    auto* key = dynamic_cast<LSiblingKeyParam*>(notification->GetParameter().Get());
    if (key == nullptr || !IsAvailable())
        return NH_HANDLED;
    const WideString command = mKeyBindings.FindCommand(key->mKey);
    if (command.IsEmpty())
        return NH_HANDLED;
    // The key is claimed before the command goes out, so it counts as taken whatever the command's
    // handler does.
    key->mResult = 0;
    PostCommand(this, command.GetBuffer(), notification->GetParameter());
    return NH_HANDLED;
}

KeyCode LControl::FindKeyBinding(const WideString& command) const
{
    const Array<KeyCode> keys = mKeyBindings.GetBindings(command);
    // Where several keys are bound to the command the first one is given; without a binding the
    // result is an empty KeyCode.
    return keys.GetCount() > 0 ? *keys.GetAt(0) : KeyCode();
}

bool LControl::HasKeyBinding(const WideString& command) const
{
    return mKeyBindings.HasCommand(command);
}
} // namespace QV
