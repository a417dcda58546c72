/*
 * Counts each control's requests for idle updates and keeps it subscribed to the root window's
 * NID_IDLE notification while requests are pending. The first request subscribes and the last
 * release unsubscribes. The count in mIdleUpdateCount belongs to the control, not to the window,
 * so a tree that changes windows can drop its subscriptions and make them again from the counts.
 * Subscriptions go through a handler map that is created on first use.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

namespace QV
{
LNotificationHandler<LControl>& LControl::GetHandlerMap()
{
    // Removal tests mHandler itself instead of calling this method, so that it does not create a
    // map only to search it.
    if (!mHandler)
        mHandler = RCPtr<LNotificationHandler<LControl>>(new LNotificationHandler<LControl>(this));
    return *mHandler;
}

HRESULT LControl::Subscribe(HandlerMember handler, const NotificationDistributorRCPtr& distributor, const WCHAR* name,
                            ULONG flags)
{
    return GetHandlerMap().RegisterForNotification(handler, distributor, name, flags);
}

HRESULT LControl::RegisterForNotification(HandlerMember handler, const WCHAR* name)
{
    return GetHandlerMap().RegisterForNotification(handler, name);
}

bool LControl::RemoveHandler(const LNotificationDistributor* distributor, const WCHAR* name)
{
    return mHandler && mHandler->RemoveHandler(distributor, name);
}

NotificationDistributorRCPtr LControl::GetIdleDistributor()
{
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    // A window that sends no notifications hosts no idle subscriptions.
    return NotificationDistributorRCPtr(dynamic_cast<LNotificationDistributor*>(window.Get()));
}

HRESULT LControl::RequestIdleUpdate()
{
    if (mIdleUpdateCount++ != 0)
        return S_OK;
    const NotificationDistributorRCPtr window = GetIdleDistributor();
    // Without a window the request still counts and succeeds; RegisterIdleNotification subscribes
    // it later.
    if (!window)
        return S_OK;
    const HRESULT result = Subscribe(&LControl::OnIdleTick, window, NID_IDLE, 0);
    if (result < 0)
    {
        // Back to 0, so that the next request tries to subscribe again.
        mIdleUpdateCount = 0;
        return result;
    }
    return S_OK;
}

LONG LControl::ReleaseIdleUpdate()
{
    // An unpaired release would leave the count below 0, and the next request would subscribe
    // nothing.
    if (mIdleUpdateCount <= 0)
        return mIdleUpdateCount;
    if (--mIdleUpdateCount == 0)
    {
        if (const NotificationDistributorRCPtr window = GetIdleDistributor())
        {
            UnregisterFromDistributor(window, NID_IDLE);
            RemoveHandler(window.Get(), NID_IDLE);
        }
    }
    return mIdleUpdateCount;
}

HRESULT LControl::RegisterIdleNotification()
{
    HRESULT result = S_OK;
    if (mIdleUpdateCount > 0)
    {
        const NotificationDistributorRCPtr window = GetIdleDistributor();
        // Unlike in RequestIdleUpdate, a missing window is an error here and clears the count.
        result = window ? Subscribe(&LControl::OnIdleTick, window, NID_IDLE, 0) : E_INVALIDARG;
        if (result < 0)
            mIdleUpdateCount = 0;
    }
    for (ULONG i = mChildren.GetCount(); i-- > 0;)
        mChildren.GetAt(i)->RegisterIdleNotification();
    return result;
}

HRESULT LControl::UnregisterIdleNotification()
{
    for (ULONG i = mChildren.GetCount(); i-- > 0;)
        mChildren.GetAt(i)->UnregisterIdleNotification();
    return S_OK;
}

void LControl::DropIdleSubscriptions(const NotificationDistributorRCPtr& window)
{
    // The count stays as it is, because RegisterIdleNotification needs it to subscribe in the next
    // window.
    if (mIdleUpdateCount > 0)
    {
        UnregisterFromDistributor(window, NID_IDLE);
        RemoveHandler(window.Get(), NID_IDLE);
    }
    for (ULONG i = mChildren.GetCount(); i-- > 0;)
        mChildren.GetAt(i)->DropIdleSubscriptions(window);
}

void LControl::MoveIdleSubscriptions(const NotificationDistributorRCPtr& from, const NotificationDistributorRCPtr& to)
{
    if (from.Get() == to.Get())
        return;
    // Otherwise a control that left the window would still tick with it, and its last release
    // could no longer find the window to leave.
    if (from)
        DropIdleSubscriptions(from);
    // RegisterIdleNotification looks the window up itself, so the tree must already be attached to
    // the new one. With no new window it must not run, since it would clear the pending counts.
    if (to)
        RegisterIdleNotification();
}
} // namespace QV
