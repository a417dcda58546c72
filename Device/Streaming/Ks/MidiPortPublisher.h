// Publishes the MIDI port names of one device for user-mode readers, under the package's key
// named by the device's ids, retrying once a second until that key can be written.
#pragma once

#include "Device/Streaming/Ks/StreamingCore.h"
#include "Device/Streaming/Usb/Timers/Timers.h"

class MidiPortPublisher
{
public:
    static constexpr ULONG kPeriodMs = 1000;

    MidiPortPublisher(TimerOwner* device, core::ConfigurationInterface* configuration);
    virtual ~MidiPortPublisher();
    virtual void OnTimer();

    void SetIds(ULONG vendorId, ULONG productId);
    void Stop();
    NTSTATUS Publish();
    bool IsDone() const { return mDone; }
    bool IsTimerRunning() const { return mTimer.IsRunning(); }

private:
    static void TimerCallback(PVOID self);
    bool HasMidi();

    DpcTimer mTimer;
    bool mDone = false;
    core::ConfigurationInterface* mConfiguration;
    ULONG mVendorId = 0;
    ULONG mProductId = 0;
};
