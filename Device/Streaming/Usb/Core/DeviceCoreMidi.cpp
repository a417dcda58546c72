// The device core's MIDI side. Until the MIDI engine is in, a core runs without MIDI.
#include "DeviceCore.h"

void DeviceCore::ConstructMidi() {}

void DeviceCore::DestroyMidi() {}

void DeviceCore::StopMidi(bool) {}

void DeviceCore::RestartMidiAfterStart() {}

void DeviceCore::DiscardMidiOutput() {}

bool DeviceCore::IsMidiRunning()
{
    return false;
}

NTSTATUS DeviceCore::ApplyMidiConfiguration(const MidiStreamerConfigurationContents&)
{
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS DeviceCore::RequestMidi(bool)
{
    return E_FAIL;
}

void DeviceCore::SetSpyBit(ULONG, ULONG, bool) {}

MidiStreamer* DeviceCore::GetMidiStreamer()
{
    return mMidiStreamer;
}
