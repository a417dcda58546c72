// A user-mode client of the control filter's private MIDI ports, as a Windows program reaches
// them: CreateFileW on the control filter's path, then property requests through DeviceIoControl,
// reads pended with an OVERLAPPED of their own. Buffers live in the client's process.
#pragma once

#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Kernel/Process.h"
#include "Platform/KernelStreaming/Ks.h"
#include "Platform/Win32/Win32.h"

#include <string>

namespace sim
{
class PrivateMidiPorts
{
public:
    PrivateMidiPorts(platform::Process& process, const std::u16string& controlPath);
    ~PrivateMidiPorts() { Close(); }
    PrivateMidiPorts(const PrivateMidiPorts&) = delete;
    PrivateMidiPorts& operator=(const PrivateMidiPorts&) = delete;

    bool IsOpen() const { return mHandle != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return mHandle; }
    platform::Process& Process() { return mProcess; }
    void Close();

    // An item of the set taking or answering one 32-bit value; the driver's status.
    NTSTATUS Get(ULONG id, ULONG* value);
    NTSTATUS Set(ULONG id, ULONG value = 0);
    NTSTATUS PortName(bool capture, ULONG port, control::MidiPortNameRecord* record);
    // `bytes` is memory of the client's process; the driver inverts its first byte when done.
    NTSTATUS Write(ULONG port, const void* bytes, ULONG length);
    NTSTATUS RegisterEvent(HANDLE event);

private:
    NTSTATUS Send(const void* request, ULONG requestSize, void* data, ULONG dataSize);

    platform::Process& mProcess;
    HANDLE mHandle = INVALID_HANDLE_VALUE;
};

// One read of a private capture port, sent on construction. It either ends at once or waits
// (Pending) until data arrives, the port or the handle closes, or it is cancelled.
class PrivateMidiRead
{
public:
    PrivateMidiRead(PrivateMidiPorts& ports, ULONG port, void* buffer, ULONG length);
    // Cancels a read still waiting and waits for its end.
    ~PrivateMidiRead();
    PrivateMidiRead(const PrivateMidiRead&) = delete;
    PrivateMidiRead& operator=(const PrivateMidiRead&) = delete;

    // The request was taken to wait (ERROR_IO_PENDING), or refused at once (Error()).
    bool Pending() const { return mPending; }
    DWORD Error() const { return mError; }
    bool Done();
    // Waits for the end: the bytes the request returned (the result's size, or 0 when it ended
    // with no data), or -1 with Error() set.
    long Finish();
    bool Cancel();
    const control::MidiReadResult& Result() const { return mResult; }

private:
    bool Collect(bool wait);

    PrivateMidiPorts& mPorts;
    HANDLE mHandle; // the one the read was sent on: it may be closed before the read ends
    control::MidiReadRequest mRequest{};
    control::MidiReadResult mResult{};
    OVERLAPPED mOverlapped{};
    bool mPending = false;
    bool mFinished = false;
    long mReturned = -1;
    DWORD mError = 0;
};
} // namespace sim
