// What the USB transport needs of the device that owns it: the remove lock that every request in
// flight holds, and the device object below the KS device that requests go down to.
#pragma once

#include "Platform/Kernel/Wdm.h"

class TransportOwner
{
public:
    virtual bool AcquireRemoveLock() = 0;
    virtual void ReleaseRemoveLock() = 0;
    // KSDEVICE.NextDeviceObject.
    virtual PDEVICE_OBJECT GetNextDeviceObject() = 0;
    // The stack size of that device object; our IRPs get one location more.
    virtual CHAR GetNextStackSize() = 0;

protected:
    ~TransportOwner() = default;
};
