// An ASIO-style host of the soak: a process of 32 or 64 bits that opens the control filter as the
// ASIO driver does, hands over double buffers of 2 inputs and 4 outputs and two half events, and
// answers each half event with its half done. Every call tolerates a device that is gone.
#pragma once

#include "Platform/Kernel/Process.h"
#include "Platform/Win32/Win32Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace soak
{
class AsioHost
{
public:
    static constexpr ULONG kInputs = 2;
    static constexpr ULONG kOutputs = 4;

    AsioHost(platform::Bitness bitness, const std::u16string& controlPath);
    ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    bool IsOpen() const;
    platform::Process& Process() { return mProcess; }

    NTSTATUS Property(const GUID& set, ULONG id, ULONG flags, void* data, ULONG bytes);
    NTSTATUS Transport(ULONG id, ULONG value = 1);
    // The smallest buffer size times `multiple`, within the device's range.
    ULONG PickBufferSize(ULONG multiple);
    // Buffer size, both tables and the events; the output's first half is written.
    NTSTATUS Prepare(ULONG frames);
    NTSTATUS Start();
    NTSTATUS Stop();
    // Answers the half events that came; the number answered.
    unsigned Step();
    ULONG StatusBits();
    // Stop, release, unmap, close the events and the handle.
    void Close();

    uint64_t Halves() const { return mHalves; }
    uint64_t RefusedHalfDone() const { return mRefusedHalfDone; }
    // The status bits the driver gave with refused halves.
    ULONG StatusSeen() const { return mStatusSeen; }
    // The IN counter of input channel c as the host read it, half by half, from the second half on.
    const std::vector<uint32_t>& Captured(ULONG channel) const { return mCaptured[channel]; }
    void KeepCaptured(bool keep) { mKeepCaptured = keep; }

private:
    NTSTATUS MapTable(bool input);
    void WriteOutput(ULONG half);
    LONG* In(ULONG channel, ULONG half) { return mMemory + (size_t{channel} * 2 + half) * mFrames; }
    LONG* Out(ULONG channel, ULONG half) { return In(kInputs + channel, half); }

    platform::Process mProcess;
    HANDLE mDevice;
    HANDLE mEvents[2] = {};
    LONG* mMemory = nullptr;
    ULONG mFrames = 0;
    ULONG mExpected = 1; // the engine fills the first half's end first
    uint64_t mWritten = 0;
    uint64_t mHalves = 0;
    uint64_t mRefusedHalfDone = 0;
    ULONG mStatusSeen = 0;
    bool mKeepCaptured = false;
    std::vector<uint32_t> mCaptured[kInputs];
};
} // namespace soak
