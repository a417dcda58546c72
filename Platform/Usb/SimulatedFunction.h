// What a simulated USB function implements to be plugged into the bus: its speed, its answers to
// control requests (standard requests included: descriptors, SET_CONFIGURATION, SET_INTERFACE),
// and its endpoints. The bus calls these with its own lock held, from whichever thread moves the
// transfer; the port's calls take no lock of the bus, so a function may make them from anywhere.
#pragma once

#include "Platform/Usb/Usb.h"

#include <cstdint>

namespace platform::usb
{
enum class Speed
{
    Full,
    High,
};

struct SetupPacket
{
    UCHAR bmRequestType;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
};

constexpr UCHAR kRequestGetDescriptor = 0x06;
constexpr UCHAR kRequestSetConfiguration = 0x09;
constexpr UCHAR kRequestSetInterface = 0x0B;

enum class Handshake
{
    Ack,
    Stall,
    Nak, // no answer yet: the transfer waits until the function calls EndpointReady
};

struct IsoPacket
{
    uint64_t frame;      // the frame number widened to 64 bits: it never wraps
    unsigned microframe; // 0..7 at high speed, 0 at full speed
    UCHAR* data;
    ULONG length;       // IN: room on entry, bytes produced on return; OUT: bytes sent
    USBD_STATUS status; // USBD_STATUS_SUCCESS on entry
};

// What the bus offers a plugged function.
class FunctionPort
{
public:
    // Retries the transfers waiting on the endpoint (0 for the control pipe).
    virtual void EndpointReady(UCHAR endpointAddress) = 0;
    // Pulls the function out after the current bus step, as a user pulling the cable would.
    virtual void RequestSurpriseRemoval() = 0;
    // The 1 ms frame now in progress, in the same count as IsoPacket::frame.
    virtual uint64_t CurrentFrame() const = 0;

protected:
    ~FunctionPort() = default;
};

class SimulatedFunction
{
public:
    virtual ~SimulatedFunction() = default;

    virtual Speed GetSpeed() const = 0;
    virtual void Attached(FunctionPort* port) { (void)port; }
    // Bus reset: after a re-enumeration the function is unconfigured again.
    virtual void Reset() {}
    virtual void Detached() {}

    // `data` holds wLength bytes: the OUT data, or the room for IN data, whose length goes to
    // `length`.
    virtual Handshake Control(const SetupPacket& setup, UCHAR* data, ULONG& length) = 0;

    // Bulk and interrupt endpoints. IN: fill at most `length` bytes and set it to the count.
    virtual Handshake BulkIn(UCHAR endpointAddress, UCHAR* data, ULONG& length)
    {
        (void)endpointAddress, (void)data, (void)length;
        return Handshake::Stall;
    }
    virtual Handshake BulkOut(UCHAR endpointAddress, const UCHAR* data, ULONG length)
    {
        (void)endpointAddress, (void)data, (void)length;
        return Handshake::Stall;
    }
    // SYNC_RESET_PIPE_AND_CLEAR_STALL of the endpoint.
    virtual void ClearHalt(UCHAR endpointAddress) { (void)endpointAddress; }

    // One isochronous packet, called in frame order per endpoint when its frame has passed.
    virtual void IsochIn(UCHAR endpointAddress, IsoPacket& packet)
    {
        (void)endpointAddress;
        packet.length = 0;
    }
    virtual void IsochOut(UCHAR endpointAddress, IsoPacket& packet) { (void)endpointAddress, (void)packet; }
};
} // namespace platform::usb
