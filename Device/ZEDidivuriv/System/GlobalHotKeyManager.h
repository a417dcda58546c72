// The framework's own hot keys: key combinations bound to notification names. A bound key sends
// its notification, with the key as parameter, to the manager's target: for a root window's
// manager the posting receiver of the window's own queue, for the application's that of the
// default notification centre, so the handlers run at the next idle pass. Nothing is registered
// with the system. User-interface thread only; no lock.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/KeyBindingTable.h"
#include "Device/ZEDidivuriv/Notification/NotificationDistributor.h"

namespace QV
{
class LGlobalHotKeyManager : public virtual LRefCountedObject
{
public:
    explicit LGlobalHotKeyManager(const NotificationReceiverRCPtr& target);
    ~LGlobalHotKeyManager() override;

    // 0 when the key is bound and its notification went to the target, 1 when it is not bound.
    HRESULT HandleKey(const KeyCode& key);

    KeyBindingTable& GetBindings() { return mBindings; }
    const KeyBindingTable& GetBindings() const { return mBindings; }
    // Where the bound keys' notifications go.
    const NotificationReceiverRCPtr& GetTarget() const { return mTarget; }

private:
    KeyBindingTable mBindings;
    NotificationReceiverRCPtr mTarget;
};

// A key that the focused control's own handling left: the root window's hot keys first, then the
// window itself (IRootWindow::CloseOnKey), then the application's hot keys. 0 when one of them took
// it, 1 otherwise. A null window (a control without one) goes to the application's hot keys
// directly.
HRESULT RouteUnhandledKey(IRootWindow* rootWindow, const KeyCode& key);

// The application's start-up step after its "GHK" bindings are loaded: Alt+F4 asks the application
// to exit, unless a binding of the string tables has taken that key already.
HRESULT BindApplicationExitKey(LGlobalHotKeyManager& manager);
} // namespace QV
