/*
 * Acts as an audio program towards the driver's control device, with its sample memory and events
 * belonging to a simulated process. Prepare has to succeed before Start, because it sets the
 * buffer size, allocates the block for all channels and halves, and gives the driver the addresses
 * and the two events. Step then polls the events, reads and refills the half that is free and
 * reports it done. mExpected carries which event is due from one call to the next, and mWritten
 * numbers the output frames so that the counter runs on across halves.
 */
#include "Simulation/Soak/AsioHost.h"

#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/KernelStreaming/Ks.h"
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"

#include <algorithm>
#include <cstring>

namespace soak
{
using namespace control;

namespace
{
// What the host asks for when the device does not say its range.
constexpr ULONG kFallbackFrames = 512;

// What the host writes on output channel c as its frame n: a counter the device records.
LONG OutValue(ULONG channel, uint64_t n)
{
    // The low 22 bits count and the next two hold the channel; the final shift puts these 24 bits
    // at the top of the 32-bit sample. Frame 0 of channel 1 gives 0x400001, stored as 0x40000100.
    return static_cast<LONG>(static_cast<uint32_t>(((n + 1) & 0x3FFFFF) | (uint64_t{channel} << 22)) << 8);
}
} // namespace

AsioHost::AsioHost(platform::Bitness bitness, const std::u16string& controlPath) : mProcess(bitness)
{
    win32::ProcessScope in(mProcess);
    mDevice = CreateFileW(controlPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
}

AsioHost::~AsioHost()
{
    Close();
}

bool AsioHost::IsOpen() const
{
    return mDevice != INVALID_HANDLE_VALUE;
}

// The outcome is taken from the thread's last error, not from the call's return value, so nothing
// may come between the two. The request runs inside the process because its handle and buffers
// belong there.
NTSTATUS AsioHost::Property(const GUID& set, ULONG id, ULONG flags, void* data, ULONG bytes)
{
    if (!IsOpen())
        return STATUS_INVALID_HANDLE;
    win32::ProcessScope in(mProcess);
    PropertyRequest request{set, id, flags};
    DWORD got = 0;
    ::DeviceIoControl(mDevice, IOCTL_KS_PROPERTY, &request, sizeof request, data, bytes, &got, nullptr);
    return win32::LastNtStatus();
}

NTSTATUS AsioHost::Transport(ULONG id, ULONG value)
{
    return Property(PROPSETID_AsioTransport, id, kSet, &value, sizeof value);
}

ULONG AsioHost::PickBufferSize(ULONG multiple)
{
    BufferSizeRecord sizes{};
    if (!NT_SUCCESS(Property(PROPSETID_AsioTransport, asio_transport::kBufferSizes, kGet, &sizes, sizeof sizes)) ||
        sizes.minimum == 0)
        return kFallbackFrames;
    // A multiple of 0 counts as 1. With a minimum of 16 and a multiple of 4 the result is 64, or
    // the maximum if that is smaller.
    return std::min(sizes.maximum, sizes.minimum * std::max(1u, multiple));
}

// The order matters: MapTable works out addresses and the half size from mFrames and mMemory, so
// both are set before it runs. A failure before the events exist leaves mEvents null, and Step
// then does nothing.
NTSTATUS AsioHost::Prepare(ULONG frames)
{
    ULONG size = frames;
    NTSTATUS status = Property(PROPSETID_DeviceControl, device_control::kBufferSize, kSet, &size, sizeof size);
    if (!NT_SUCCESS(status))
        return status;
    mFrames = frames;
    mMemory = static_cast<LONG*>(mProcess.Allocate(size_t{kInputs + kOutputs} * 2 * frames * kAsioSampleBytes));
    if (!mMemory)
        return STATUS_INSUFFICIENT_RESOURCES;
    for (bool input : {true, false})
        if (status = MapTable(input); !NT_SUCCESS(status))
            return status;
    {
        win32::ProcessScope in(mProcess);
        // Auto-reset and not signalled at first: a successful wait in Step uses the signal up, so
        // each one is answered once.
        mEvents[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        mEvents[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    // A 32-bit process packs its two handles into the first 8 bytes and leaves the rest zero; a
    // 64-bit one fills all 16.
    uint8_t pair[kAsioEventPairBytes] = {};
    if (mProcess.Is32Bit())
    {
        ULONG h[2] = {static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(mEvents[0])),
                      static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(mEvents[1]))};
        std::memcpy(pair, h, sizeof h);
    }
    else
    {
        std::memcpy(pair, &mEvents[0], 8);
        std::memcpy(pair + 8, &mEvents[1], 8);
    }
    status = Property(PROPSETID_AsioTransport, asio_transport::kSetEvents, kSet, pair, sizeof pair);
    WriteOutput(1); // the half the engine plays first
    return status;
}

// The entry for channel c, half h has index c * 2 + h, so channel 1, half 1 lies at byte 12 of the
// 32-bit table and at byte 24 of the 64-bit one. The half size sits at a different offset in each
// layout.
NTSTATUS AsioHost::MapTable(bool input)
{
    const ULONG channels = input ? kInputs : kOutputs;
    uint8_t table[sizeof(AsioBufferTable)] = {};
    const bool narrow = mProcess.Is32Bit();
    for (ULONG c = 0; c < channels; ++c)
        for (ULONG h = 0; h < 2; ++h)
        {
            auto p = reinterpret_cast<ULONG_PTR>(input ? In(c, h) : Out(c, h));
            if (narrow)
            {
                auto p32 = static_cast<ULONG>(p);
                std::memcpy(table + 4 * (c * 2 + h), &p32, 4);
            }
            else
                std::memcpy(table + 8 * (c * 2 + h), &p, 8);
        }
    const ULONG halfBytes = mFrames * kAsioSampleBytes;
    std::memcpy(table + (narrow ? offsetof(AsioBufferTable32, halfSizeBytes) : offsetof(AsioBufferTable, halfSizeBytes)),
                &halfBytes, 4);
    return Property(PROPSETID_AsioTransport, input ? asio_transport::kInputBuffers : asio_transport::kOutputBuffers,
                    kSet, table, narrow ? sizeof(AsioBufferTable32) : sizeof(AsioBufferTable));
}

void AsioHost::WriteOutput(ULONG half)
{
    for (ULONG c = 0; c < kOutputs; ++c)
        for (ULONG i = 0; i < mFrames; ++i)
            Out(c, half)[i] = OutValue(c, mWritten + i);
    // Advanced once after all channels, so that they share frame numbers within a half.
    mWritten += mFrames;
}

NTSTATUS AsioHost::Start()
{
    return Transport(asio_transport::kStart);
}

NTSTATUS AsioHost::Stop()
{
    return Transport(asio_transport::kStop);
}

// Never blocks, as both waits have a zero timeout. Two passes at most, one for each event, so the
// result is 0, 1 or 2.
unsigned AsioHost::Step()
{
    if (!IsOpen() || !mMemory || !mEvents[0])
        return 0;
    unsigned answered = 0;
    for (int tries = 0; tries < 2; ++tries)
    {
        bool signalled;
        {
            win32::ProcessScope in(mProcess);
            signalled = WaitForSingleObject(mEvents[mExpected], 0) == WAIT_OBJECT_0;
            // The other half's event alone means the host missed one: follow the engine.
            if (!signalled && WaitForSingleObject(mEvents[1 - mExpected], 0) == WAIT_OBJECT_0)
            {
                mExpected = 1 - mExpected;
                signalled = true;
            }
        }
        if (!signalled)
            break;
        // Event 1 frees half 0 and event 0 frees half 1.
        const ULONG half = 1 - mExpected;
        if (mKeepCaptured && mHalves > 0) // the first half holds one block at its end only
            for (ULONG c = 0; c < kInputs; ++c)
                for (ULONG i = 0; i < mFrames; ++i)
                    mCaptured[c].push_back(static_cast<uint32_t>(In(c, half)[i]) >> 8);
        // The output must be in place before the half is reported done. A refused half still
        // counts as answered, and its frame numbers are not used again.
        WriteOutput(half);
        if (!NT_SUCCESS(Transport(asio_transport::kHalfDone, half)))
        {
            // As the ASIO driver does: a refused half means the driver has status to tell.
            ++mRefusedHalfDone;
            mStatusSeen |= StatusBits();
        }
        ++mHalves;
        ++answered;
        mExpected = 1 - mExpected;
    }
    return answered;
}

ULONG AsioHost::StatusBits()
{
    ULONG bits = 0;
    Property(PROPSETID_AsioTransport, asio_transport::kStatusBits, kGet, &bits, sizeof bits);
    return bits;
}

// The driver is told to stop and to let go of events and buffers before the handles close. A
// second call returns at once, so the destructor may follow an explicit Close.
void AsioHost::Close()
{
    if (!IsOpen())
        return;
    Transport(asio_transport::kStop);
    Transport(asio_transport::kReleaseEvents);
    Transport(asio_transport::kUnmapInput);
    Transport(asio_transport::kUnmapOutput);
    win32::ProcessScope in(mProcess);
    for (HANDLE& e : mEvents)
        if (e)
        {
            CloseHandle(e);
            e = nullptr;
        }
    CloseHandle(mDevice);
    mDevice = INVALID_HANDLE_VALUE;
}
} // namespace soak
