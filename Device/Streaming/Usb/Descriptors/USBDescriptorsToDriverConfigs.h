// The configuration interface: the driver's stream configurations built from the device's
// descriptors, and the setters through which the device profile puts in place what the
// descriptors cannot say. "The audio record" is the record of the selected audio configuration,
// "the MIDI record" that of MIDI configuration 0; a slot that needs a record builds it on first
// use.
#pragma once

#include "Device/Streaming/Usb/Descriptors/DriverConfigurations.h"

class USBDescriptorsToDriverConfigs
{
public:
    virtual bool IsValid() = 0;
    virtual PCWSTR GetManufacturerName() = 0;
    virtual PCWSTR GetProductName() = 0;
    virtual PCWSTR GetSerialNumber() = 0;
    virtual bool HasAudio() = 0;
    virtual const AudioStreamerConfigurationContents* GetAudioConfiguration() = 0;
    virtual LONG GetLargestMinBufferFrames() = 0;
    virtual LONG GetBufferGranularity(ULONG rateIndex) = 0;
    virtual ULONG GetSampleRateCount() = 0;
    virtual ULONG GetSampleRate(ULONG index) = 0;
    virtual NTSTATUS SetSampleRates(ULONG count, const ULONG* rates) = 0;
    virtual NTSTATUS SetMaxFramesPerPacket(ULONG count, const LONG* values) = 0;
    virtual NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values) = 0;
    virtual NTSTATUS SetBufferGranularity(ULONG count, const LONG* values) = 0;
    virtual NTSTATUS SetCaptureChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                           const GUID* ids) = 0;
    virtual NTSTATUS SetRenderChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                          const GUID* ids) = 0;
    virtual NTSTATUS SetCaptureChannelNames(ULONG count, PCWSTR const* names) = 0;
    virtual NTSTATUS SetCaptureChannelTypes(ULONG count, const LONG* types) = 0;
    virtual NTSTATUS SetRenderChannelNames(ULONG count, PCWSTR const* names) = 0;
    virtual NTSTATUS SetRenderChannelTypes(ULONG count, const LONG* types) = 0;
    virtual NTSTATUS SetBufferThresholdFrames(ULONG frames) = 0;
    virtual NTSTATUS SetMaxBufferFrames(ULONG frames) = 0;
    virtual NTSTATUS SetAuxiliaryValue(ULONG64 value) = 0;
    virtual NTSTATUS SetCaptureGroups(ULONG count, const ChannelGroup* groups) = 0;
    virtual NTSTATUS SetRenderGroups(ULONG count, const ChannelGroup* groups) = 0;
    virtual bool HasMidi() = 0;
    virtual const MidiStreamerConfigurationContents* GetMidiConfiguration() = 0;
    virtual NTSTATUS SetMidiRenderPortNames(ULONG count, PCWSTR const* names) = 0;
    virtual NTSTATUS SetMidiCapturePortNames(ULONG count, PCWSTR const* names, ULONG spyCount,
                                             PCWSTR const* spyNames) = 0;
    virtual ULONG SetMidiRenderGroupIds(ULONG count, const LONG* ids) = 0;
    virtual ULONG SetMidiCaptureGroupIds(ULONG count, const LONG* ids) = 0;
    virtual ULONG SetMidiRenderMaxBytesPerSec(ULONG count, const LONG* values) = 0;
    virtual NTSTATUS DisableMidiRenderPorts(ULONG count, const ULONG* indexes) = 0;
    virtual NTSTATUS DisableMidiCapturePorts(ULONG count, const ULONG* indexes) = 0;
    virtual void Dump() = 0;

protected:
    ~USBDescriptorsToDriverConfigs() = default;
};
