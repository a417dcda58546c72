// An ASIO-style host for the demos: a process of 32 or 64 bits that opens the control filter,
// hands over double buffers of 2 inputs and 4 outputs and two half events, and streams.
#pragma once

#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Kernel/Process.h"
#include "Platform/KernelStreaming/Ks.h"
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"

#include <cstring>
#include <string>

namespace demo
{
// The constructor reports no error, so callers check IsOpen first. Prepare must succeed before In,
// Out or WaitHalf are of use, since the buffer pointers and events are null until then. Each Win32
// call on the device or the events runs inside a ProcessScope of mProcess, the process that opened
// them.
class DemoAsioHost
{
public:
    static constexpr ULONG kInputs = 2;
    static constexpr ULONG kOutputs = 4;

    DemoAsioHost(platform::Bitness bitness, const std::u16string& path) : mProcess(bitness)
    {
        win32::ProcessScope in(mProcess);
        mDevice = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    }
    ~DemoAsioHost() { Close(); }

    platform::Process& Process() { return mProcess; }
    bool IsOpen() const { return mDevice != INVALID_HANDLE_VALUE; }

    NTSTATUS Send(const GUID& set, ULONG id, ULONG flags, void* data, ULONG bytes)
    {
        win32::ProcessScope in(mProcess);
        control::PropertyRequest request{set, id, flags};
        DWORD got = 0;
        ::DeviceIoControl(mDevice, IOCTL_KS_PROPERTY, &request, sizeof request, data, bytes, &got, nullptr);
        // Read while the scope still holds and before another call can replace it; the byte count
        // in got is dropped.
        return win32::LastNtStatus();
    }
    NTSTATUS Set(const GUID& set, ULONG id, ULONG value)
    {
        return Send(set, id, control::kSet, &value, sizeof value);
    }
    NTSTATUS Transport(ULONG id, ULONG value = 1) { return Set(control::PROPSETID_AsioTransport, id, value); }
    // The status bits, which the driver then clears: read whenever a half report is refused.
    ULONG TakeStatusBits()
    {
        // Starts at 0, so a request that writes nothing reads as no bits set.
        ULONG bits = 0;
        Send(control::PROPSETID_AsioTransport, control::asio_transport::kStatusBits, control::kGet, &bits,
             sizeof bits);
        return bits;
    }

    // Buffer size, tables and events; then Start.
    NTSTATUS Prepare(ULONG frames)
    {
        mFrames = frames;
        NTSTATUS status = Set(control::PROPSETID_DeviceControl, control::device_control::kBufferSize, frames);
        if (!NT_SUCCESS(status))
            return status;
        // One block holds all channels, two halves each, in 4-byte samples: 64 frames take 6 * 2 *
        // 64 * 4 = 3072 bytes.
        auto* memory = static_cast<LONG*>(mProcess.Allocate(size_t{kInputs + kOutputs} * 2 * frames * 4));
        if (!memory)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Inputs come first, then outputs, with a channel's halves side by side. At 64 frames,
        // output 1 half 1 has c = 3 and starts at sample (3 * 2 + 1) * 64 = 448.
        for (ULONG c = 0; c < kInputs + kOutputs; ++c)
            for (ULONG h = 0; h < 2; ++h)
                (c < kInputs ? mIn[c][h] : mOut[c - kInputs][h]) = memory + (size_t{c} * 2 + h) * frames;
        for (bool input : {true, false})
        {
            status = MapTable(input);
            if (!NT_SUCCESS(status))
                return status;
        }
        {
            win32::ProcessScope in(mProcess);
            // Auto-reset and initially unset: a wait that succeeds consumes the signal, so
            // WaitHalf reports each one once.
            mHalves[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            mHalves[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
        uint8_t pair[control::kAsioEventPairBytes] = {};
        // Handles are packed at the client's own width: two of 4 bytes in the first 8, the rest
        // left zero, or two of 8 bytes. The whole pair is sent either way.
        if (mProcess.Is32Bit())
        {
            ULONG h[2] = {static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(mHalves[0])),
                          static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(mHalves[1]))};
            std::memcpy(pair, h, sizeof h);
        }
        else
        {
            std::memcpy(pair, &mHalves[0], 8);
            std::memcpy(pair + 8, &mHalves[1], 8);
        }
        return Send(control::PROPSETID_AsioTransport, control::asio_transport::kSetEvents, control::kSet,
                    pair, sizeof pair);
    }

    LONG* In(ULONG channel, ULONG half) { return mIn[channel][half]; }
    LONG* Out(ULONG channel, ULONG half) { return mOut[channel][half]; }
    ULONG Frames() const { return mFrames; }

    // Whether half event h came within `ms` (0: already set).
    bool WaitHalf(ULONG h, DWORD ms)
    {
        win32::ProcessScope in(mProcess);
        return WaitForSingleObject(mHalves[h], ms) == WAIT_OBJECT_0;
    }

    // Stop, release and unmap, close the events and the handle.
    void Close()
    {
        // Makes a second call do nothing, such as the destructor's after an explicit Close.
        if (!IsOpen())
            return;
        // Streaming stops before the driver is told to give up the events and buffers it uses. The
        // results are ignored, so a host that was never fully prepared still gets its handles
        // closed.
        Transport(control::asio_transport::kStop);
        Transport(control::asio_transport::kReleaseEvents);
        Transport(control::asio_transport::kUnmapInput);
        Transport(control::asio_transport::kUnmapOutput);
        win32::ProcessScope in(mProcess);
        for (HANDLE& e : mHalves)
            if (e)
            {
                CloseHandle(e);
                e = nullptr;
            }
        CloseHandle(mDevice);
        mDevice = INVALID_HANDLE_VALUE;
    }

private:
    // Hands one direction's buffer addresses to the driver in the layout of the client's bitness.
    // Entry c * 2 + h holds channel c, half h, so output 1 half 1 is entry 3, at byte 12 for 32
    // bits or 24 for 64. Entries of channels the host lacks stay zero.
    NTSTATUS MapTable(bool input)
    {
        const ULONG channels = input ? kInputs : kOutputs;
        uint8_t table[sizeof(control::AsioBufferTable)] = {};
        const bool narrow = mProcess.Is32Bit();
        for (ULONG c = 0; c < channels; ++c)
            for (ULONG h = 0; h < 2; ++h)
            {
                auto p = reinterpret_cast<ULONG_PTR>(input ? mIn[c][h] : mOut[c][h]);
                if (narrow)
                {
                    // Keeps the full address only while the 32-bit process's memory lies below 4
                    // GB.
                    auto p32 = static_cast<ULONG>(p);
                    std::memcpy(table + 4 * (c * 2 + h), &p32, 4);
                }
                else
                    std::memcpy(table + 8 * (c * 2 + h), &p, 8);
            }
        const ULONG halfBytes = mFrames * 4;
        // The size of one half in bytes follows the addresses, at 256 or 512 by pointer width; 64
        // frames give 256 bytes.
        std::memcpy(table + (narrow ? 256 : 512), &halfBytes, 4);
        return Send(control::PROPSETID_AsioTransport,
                    input ? control::asio_transport::kInputBuffers : control::asio_transport::kOutputBuffers,
                    control::kSet, table,
                    narrow ? sizeof(control::AsioBufferTable32) : sizeof(control::AsioBufferTable));
    }

    platform::Process mProcess;
    HANDLE mDevice = INVALID_HANDLE_VALUE;
    HANDLE mHalves[2] = {};
    ULONG mFrames = 0;
    // Indexed by channel, then half; these point into the block Prepare allocates in mProcess.
    LONG* mIn[kInputs][2] = {};
    LONG* mOut[kOutputs][2] = {};
};
} // namespace demo
