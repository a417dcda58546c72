// The static control filter: the one filter the device descriptor declares, the user-mode door
// of the driver. Every handle gets a context with its notification event and its ASIO client;
// the private property sets are answered from tables of items, each behind one gate.
#pragma once

#include "Device/Streaming/Ks/AsioClient.h"
#include "Device/Streaming/Ks/PrivateMidiClient.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/KernelStreaming/Ks.h"

namespace control
{
extern const KSFILTER_DESCRIPTOR kControlFilterDescriptor;

struct ControlFilterContext
{
    explicit ControlFilterContext(PKSFILTER owner, AVStreamDevice* device);
    virtual ~ControlFilterContext();

    PKSFILTER mFilter;
    // The notification event: set by the device from DISPATCH_LEVEL, so it is taken and
    // dropped under this lock. The lock is never held with another.
    KSPIN_LOCK mNotificationLock;
    HANDLE mNotificationHandle = nullptr;     // mNotificationLock
    PKEVENT mNotificationEvent = nullptr;     // mNotificationLock; referenced, null when none
    PFILE_OBJECT mNotificationFile = nullptr; // mNotificationLock
    AsioClient mAsio;                         // has its own locks
    // Closed before the ASIO client goes: declared after it, and emptied by the destructor.
    PrivateMidiClient mMidi; // requests under the ASIO client's request lock; has its own lock
    AVStreamDevice* mDevice;
};

ControlFilterContext* ContextOf(PKSFILTER filter);
// Registers a referenced event as the handle's notification event; the context releases it.
void SetNotificationEvent(PKSFILTER filter, PKEVENT event);
// Sets the handle's notification event, when it has one. Up to DISPATCH_LEVEL.
void SignalNotificationEvent(PKSFILTER filter);
// The device is gone: the handle's waiting MIDI reads end with no data, and no read waits again.
// Up to DISPATCH_LEVEL.
void EndMidiReads(PKSFILTER filter);
// The rate ASIO clients last asked for, driver-wide.
ULONG GetAsioSampleRate();
} // namespace control
