// What the control base asks of a few classes of the control library, which is built above it:
// the tool tip a control shows, the popup menu it opens on a right click, and the dialog a window
// closes from its system menu. The base finds them on the controls the factory made
// (dynamic_cast); a control made from a descriptor of another class plays no role and the base
// leaves it alone. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Notification/NotificationDistributor.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"

namespace QV
{
class LMenuDescriptor;

class IToolTipRole
{
public:
    // Times the tip's appearance from now.
    virtual void Start() = 0;
    // Hides the tip and queues it to be closed.
    virtual void Stop() = 0;

protected:
    ~IToolTipRole() = default;
};

class IPopupMenuRole
{
public:
    // E_INVALIDARG for null, else the entries are rebuilt from the menu. 0.
    virtual HRESULT SetMenu(const RCPtr<LMenuDescriptor>& menu) = 0;
    // Puts the menu at the pointer inside the window, shows it and gives it the focus.
    virtual void PlaceAtPointer() = 0;
    // Where the chosen entry's notification goes.
    virtual NotificationReceiverRCPtr GetCommandReceiver() const = 0;
    virtual void SetCommandReceiver(const NotificationReceiverRCPtr& receiver) = 0;

protected:
    ~IPopupMenuRole() = default;
};

class IDialogRole
{
public:
    // False when a receiver of the closing notification cancelled.
    virtual bool Close(LONG result) = 0;

protected:
    ~IDialogRole() = default;
};
} // namespace QV
