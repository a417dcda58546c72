// The static control filter: the one filter the device descriptor declares, the user-mode door
// of the driver. Every handle gets a context with its notification event and its ASIO client;
// the private property sets are answered from tables of items, each behind one gate.
#pragma once

#include "Device/Streaming/Ks/AsioClient.h"
#include "Platform/KernelStreaming/Ks.h"
#include "Device/Streaming/Ks/PrivateProperties.h"

namespace control
{
extern const KSFILTER_DESCRIPTOR kControlFilterDescriptor;

struct ControlFilterContext
{
    explicit ControlFilterContext(PKSFILTER owner, AVStreamDevice* device);
    virtual ~ControlFilterContext();

    PKSFILTER filter;
    // The notification event: set by the device from DISPATCH_LEVEL, so it is taken and
    // dropped under this lock.
    KSPIN_LOCK notificationLock;
    HANDLE notificationHandle = nullptr;
    PKEVENT notificationEvent = nullptr; // referenced; null when none is registered
    PFILE_OBJECT notificationFile = nullptr;
    AsioClient asio;
};

ControlFilterContext* ContextOf(PKSFILTER filter);
// Registers a referenced event as the handle's notification event; the context releases it.
void SetNotificationEvent(PKSFILTER filter, PKEVENT event);
// Sets the handle's notification event, when it has one. Up to DISPATCH_LEVEL.
void SignalNotificationEvent(PKSFILTER filter);
// The rate ASIO clients last asked for, driver-wide.
ULONG GetAsioSampleRate();
} // namespace control
