/*
 * Turns a key into a notification named by the command bound to it and passes it to the manager's
 * target. RouteUnhandledKey offers a key to up to three takers in turn and stops at the first that
 * takes it; any other answer sends the key on to the next. BindApplicationExitKey adds the default
 * exit binding and so must run after other bindings are loaded.
 */
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

namespace QV
{
namespace
{
// The value a hot key's parameter carries.
constexpr LONG HotKeyValue = 1;
} // namespace

LGlobalHotKeyManager::LGlobalHotKeyManager(const NotificationReceiverRCPtr& target) : mTarget(target) {}

LGlobalHotKeyManager::~LGlobalHotKeyManager() = default;

HRESULT LGlobalHotKeyManager::HandleKey(const KeyCode& key)
{
    const WideString command = mBindings.FindCommand(key);
    // Empty text is the table's answer for an unbound key.
    if (command.IsEmpty())
        return S_FALSE;
    RCPtr<LKeyParam> parameter(new LKeyParam(key, HotKeyValue));
    NotificationRCPtr notification = LNotification::Create(command.GetBuffer(), parameter);
    if (notification && mTarget)
        mTarget->ReceiveNotification(nullptr, notification);
    return S_OK;
}

HRESULT RouteUnhandledKey(IRootWindow* rootWindow, const KeyCode& key)
{
    if (rootWindow != nullptr)
    {
        // A window may have no manager; the key then goes on to CloseOnKey.
        if (LGlobalHotKeyManager* own = rootWindow->GetHotKeyManager(); own != nullptr && own->HandleKey(key) == S_OK)
            return S_OK;
        // Before the application's Alt+F4, which would end the program from inside a dialog.
        if (rootWindow->CloseOnKey(key))
            return S_OK;
    }
    IApplicationShell* shell = GetApplicationShell();
    LGlobalHotKeyManager* global = shell != nullptr ? shell->GetHotKeyManager() : nullptr;
    return global != nullptr ? global->HandleKey(key) : S_FALSE;
}

HRESULT BindApplicationExitKey(LGlobalHotKeyManager& manager)
{
    const KeyCode exitKey = KeyCode::Parse(u"Alt+VKEY_F4");
    if (!manager.GetBindings().FindCommand(exitKey).IsEmpty())
        return S_FALSE;
    return manager.GetBindings().AddBinding(exitKey, NID_APP_EXIT_REQ);
}
} // namespace QV
