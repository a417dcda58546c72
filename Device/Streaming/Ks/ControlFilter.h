// The static control filter: the one filter the device descriptor declares, the user-mode door
// of the driver. Its property sets and its ASIO and MIDI clients are not built yet; what is here
// is its descriptor, its per-handle context with the notification event, and its registration
// with the device.
#pragma once

#include "Ks.h"

namespace control
{
constexpr GUID PROPSETID_DeviceControl{
    0x55A8C0F3, 0x67A0, 0x4AF8, {0x9C, 0x0D, 0xEC, 0x86, 0xAE, 0x3F, 0x67, 0x89}};
constexpr GUID PROPSETID_AsioTransport{
    0xEC564D60, 0x879D, 0x44B9, {0x8A, 0xFF, 0x9B, 0x96, 0x56, 0xA8, 0x0B, 0x36}};
constexpr GUID PROPSETID_AuxControl{
    0x3961234E, 0xB801, 0x4B28, {0x8F, 0xAA, 0x5B, 0xB5, 0xDC, 0x0E, 0xF6, 0x10}};
constexpr GUID PROPSETID_MidiClient{
    0xA0634132, 0x2F7F, 0x4FDA, {0x93, 0xBA, 0xEA, 0x6D, 0x7D, 0x1B, 0xDD, 0x0D}};

extern const KSFILTER_DESCRIPTOR kControlFilterDescriptor;

struct ControlFilterContext
{
    PKSFILTER filter;
    PKEVENT notificationEvent; // referenced; null when none is registered
    bool asioStreaming;
};

ControlFilterContext* ContextOf(PKSFILTER filter);
// Registers a referenced event as the handle's notification event; the context releases it.
void SetNotificationEvent(PKSFILTER filter, PKEVENT event);
// The rate ASIO clients last asked for, driver-wide.
ULONG GetAsioSampleRate();
} // namespace control
