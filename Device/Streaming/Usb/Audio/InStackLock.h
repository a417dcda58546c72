// Holds an in-stack queued spin lock for a scope.
#pragma once

#include "Platform/Kernel/Wdm.h"

class InStackLock
{
public:
    explicit InStackLock(KSPIN_LOCK& lock) { KeAcquireInStackQueuedSpinLock(&lock, &handle); }
    ~InStackLock() { KeReleaseInStackQueuedSpinLock(&handle); }
    InStackLock(const InStackLock&) = delete;
    InStackLock& operator=(const InStackLock&) = delete;

private:
    KLOCK_QUEUE_HANDLE handle;
};
