// A user-mode program of the simulated machine that talks to the control filter as the ASIO
// driver does: CreateFileW on the filter's path and DeviceIoControl with property requests,
// from a process of 64 or 32 bits.
#pragma once

#include "Device/Streaming/Ks/DriverTestSupport.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/StreamManagerDouble.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace driver::testing
{
// Ties one simulated process to the one filter handle it opened. The Win32 calls are made inside a
// ProcessScope, since a handle value has meaning only in the process that owns it, and the helpers
// further down lay out pointers and handles for that process's bitness.
class Host
{
public:
    // A failed open is not reported here; it leaves INVALID_HANDLE_VALUE in mHandle, which IsOpen
    // tests.
    Host(platform::Bitness bitness, const std::u16string& path) : mProcess(bitness)
    {
        win32::ProcessScope in(mProcess);
        mHandle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    }
    // The destructor body runs before the members are destroyed, so mProcess still exists when
    // Close enters it.
    ~Host() { Close(); }

    platform::Process& Process() { return mProcess; }
    HANDLE Handle() const { return mHandle; }
    bool IsOpen() const { return mHandle != INVALID_HANDLE_VALUE; }
    PKSFILTER Filter()
    {
        // ObjectOf turns the handle into the file object behind it, and the filter is read from
        // its FsContext. A handle without an object gives null.
        auto* file = static_cast<PFILE_OBJECT>(mProcess.ObjectOf(mHandle));
        return file ? static_cast<PKSFILTER>(file->FsContext) : nullptr;
    }
    // Needs an open handle: Filter gives null without a file object, and its result is used at
    // once.
    AsioClient& Asio() { return control::ContextOf(Filter())->mAsio; }

    void Close()
    {
        // Resetting mHandle below makes a second Close, or the destructor after an explicit Close,
        // do nothing.
        if (IsOpen())
        {
            win32::ProcessScope in(mProcess);
            CloseHandle(mHandle);
            mHandle = INVALID_HANDLE_VALUE;
        }
    }

    // One property request; the driver's status. `request` may carry more than the 24 bytes.
    NTSTATUS Send(const void* request, ULONG requestSize, void* data, ULONG dataSize,
                  ULONG* returned = nullptr)
    {
        win32::ProcessScope in(mProcess);
        DWORD got = 0;
        ::DeviceIoControl(mHandle, IOCTL_KS_PROPERTY, const_cast<void*>(request), requestSize, data, dataSize,
                          &got, nullptr);
        // The count is handed over whether the request succeeded or not. As got starts at 0, a
        // call that writes no count reports 0 bytes.
        if (returned)
            *returned = got;
        // Read before the scope ends and with no other Win32 call in between, so it is the status
        // of this request.
        return win32::LastNtStatus();
    }
    NTSTATUS Property(const GUID& set, ULONG id, ULONG flags, void* data, ULONG dataSize,
                      ULONG* returned = nullptr)
    {
        control::PropertyRequest request{set, id, flags};
        return Send(&request, sizeof request, data, dataSize, returned);
    }
    NTSTATUS Indexed(const GUID& set, ULONG id, ULONG index, void* data, ULONG dataSize)
    {
        // The index travels behind the ordinary property header, which is why Send takes a request
        // size.
        control::IndexedPropertyRequest request{{set, id, control::kGet}, index, 0};
        return Send(&request, sizeof request, data, dataSize);
    }
    template <typename T> NTSTATUS Get(const GUID& set, ULONG id, T* value)
    {
        return Property(set, id, control::kGet, value, sizeof *value);
    }
    NTSTATUS Set(const GUID& set, ULONG id, ULONG value)
    {
        // The driver works on this call's own copy of value, so nothing it writes there reaches
        // the caller.
        return Property(set, id, control::kSet, &value, sizeof value);
    }
    NTSTATUS Transport(ULONG id, ULONG value = 1) { return Set(control::PROPSETID_AsioTransport, id, value); }
    ULONG StatusBits()
    {
        // Preset so that a request that writes nothing shows up as 0xDEAD; the status of the
        // request itself is dropped here.
        ULONG bits = 0xDEAD;
        Get(control::PROPSETID_AsioTransport, control::asio_transport::kStatusBits, &bits);
        return bits;
    }

    HANDLE CreateEvent(bool manualReset)
    {
        win32::ProcessScope in(mProcess);
        return CreateEventW(nullptr, manualReset, FALSE, nullptr);
    }
    void CloseEvent(HANDLE event)
    {
        win32::ProcessScope in(mProcess);
        CloseHandle(event);
    }
    bool Signalled(HANDLE event)
    {
        win32::ProcessScope in(mProcess);
        // A timeout of 0 polls without blocking. On an auto-reset event a successful wait also
        // consumes the signal: after one set, the first call returns true and the second false.
        return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }
    // Enables event 0 of the device-control set on the handle.
    NTSTATUS EnableChangeEvent(HANDLE event)
    {
        win32::ProcessScope in(mProcess);
        KSEVENT request{control::PROPSETID_DeviceControl, control::device_control::kChangeEvent,
                        KSEVENT_TYPE_ENABLE};
        // The vector starts zero-filled, so bytes not written below, such as the gap between the
        // type and a 64-bit handle, are sent as 0.
        std::vector<uint8_t> data(mProcess.Is32Bit() ? kKsEventData32Size : sizeof(KSEVENTDATA));
        ULONG type = KSEVENTF_EVENT_HANDLE;
        std::memcpy(data.data(), &type, 4);
        // The handle follows the 4-byte type directly in the 32-bit layout. In the 64-bit one it
        // sits at offset 8, because a pointer-sized field is aligned to 8 bytes.
        if (mProcess.Is32Bit())
        {
            auto h32 = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(event));
            std::memcpy(data.data() + 4, &h32, 4);
        }
        else
            std::memcpy(data.data() + 8, &event, 8);
        DWORD got;
        ::DeviceIoControl(mHandle, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, data.data(),
                          static_cast<DWORD>(data.size()), &got, nullptr);
        return win32::LastNtStatus();
    }

    // ASIO buffers: per channel and half, `frames` 4-byte samples in memory of this process.
    struct Buffers
    {
        // Indexed by channel, then by half 0 or 1. Channels that were not allocated stay null, and
        // Table writes them as zero entries.
        LONG* at[control::kAsioChannels][2] = {};
        ULONG frames = 0;
    };
    // A nonzero `at` asks for memory at that address, 0 leaves the choice to the process. channels
    // must not exceed kAsioChannels, the extent of Buffers::at. When no memory is given, the
    // result has frames set but only null pointers.
    Buffers Allocate(ULONG channels, ULONG frames, ULONG_PTR at = 0)
    {
        Buffers b;
        b.frames = frames;
        const size_t bytes = size_t{channels} * 2 * frames * 4;
        void* memory = at ? mProcess.AllocateAt(at, bytes) : mProcess.Allocate(bytes);
        if (!memory)
            return b;
        mRegions.push_back(memory);
        auto* samples = static_cast<LONG*>(memory);
        // The two halves of a channel lie next to each other. With 64 frames, channel 1 starts at
        // sample (1 * 2 + 0) * 64 = 128 and its second half at 192.
        for (ULONG c = 0; c < channels; ++c)
            for (ULONG h = 0; h < 2; ++h)
                b.at[c][h] = samples + (size_t{c} * 2 + h) * frames;
        return b;
    }
    // The buffer table in the caller's own layout: 520 bytes, or 260 from a 32-bit process.
    std::vector<uint8_t> Table(const Buffers& b, ULONG halfBytes, bool narrow)
    {
        // narrow is the caller's choice and not read from the process, so a table can also be
        // built in the layout of the other bitness.
        std::vector<uint8_t> table(narrow ? sizeof(control::AsioBufferTable32)
                                          : sizeof(control::AsioBufferTable));
        for (ULONG i = 0; i < control::kAsioBuffers; ++i)
        {
            // Entry i is half i % 2 of channel i / 2. Entry 5 is the second half of channel 2 and
            // lands at offset 20 in the narrow table, 40 in the wide one.
            auto p = reinterpret_cast<ULONG_PTR>(b.at[i / 2][i % 2]);
            if (narrow)
            {
                auto p32 = static_cast<ULONG>(p);
                std::memcpy(table.data() + 4 * i, &p32, 4);
            }
            else
                std::memcpy(table.data() + 8 * i, &p, 8);
        }
        // The length of one half follows the last pointer entry.
        std::memcpy(table.data() + (narrow ? 256 : 512), &halfBytes, 4);
        return table;
    }
    NTSTATUS MapTable(bool input, const std::vector<uint8_t>& table)
    {
        // Property takes a writable buffer; the copy keeps the caller's table unchanged, so it can
        // be sent again.
        auto copy = table;
        return Property(control::PROPSETID_AsioTransport,
                        input ? control::asio_transport::kInputBuffers
                              : control::asio_transport::kOutputBuffers,
                        control::kSet, copy.data(), static_cast<ULONG>(copy.size()));
    }
    NTSTATUS Map(bool input, const Buffers& b)
    {
        // The table wants bytes, not frames: 64 frames of 4-byte samples give 256.
        return MapTable(input, Table(b, b.frames * 4, mProcess.Is32Bit()));
    }
    NTSTATUS SetEvents(HANDLE half0, HANDLE half1)
    {
        // All 16 bytes are sent for either bitness. From a 32-bit process the two handles fill the
        // first 8 and the rest stay 0.
        uint8_t pair[16] = {};
        if (mProcess.Is32Bit())
        {
            ULONG h[2] = {static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(half0)),
                          static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(half1))};
            std::memcpy(pair, h, 8);
        }
        else
        {
            std::memcpy(pair, &half0, 8);
            std::memcpy(pair + 8, &half1, 8);
        }
        return Property(control::PROPSETID_AsioTransport, control::asio_transport::kSetEvents, control::kSet,
                        pair, sizeof pair);
    }

private:
    platform::Process mProcess;
    HANDLE mHandle = INVALID_HANDLE_VALUE;
    std::vector<void*> mRegions;
};

// Counts the sets of an auto-reset event of the host: a thread of the host waits on it, and a
// count is read only while that thread waits again, so that two sets in a row are two.
class EventCounter
{
public:
    // The host has to outlive the counter, whose destructor still enters the host's process and
    // closes the event there.
    EventCounter(Host& host) : mHost(host), mEvent(host.CreateEvent(false))
    {
        mThread = std::thread(
            [this]
            {
                win32::ProcessScope in(mHost.Process());
                // mStop is tested after the wait returns and before the count is raised, so the
                // set made by the destructor ends the loop uncounted.
                while (WaitForSingleObject(mEvent, INFINITE) == WAIT_OBJECT_0 && !mStop.load())
                    ++mCount;
            });
        // Two sets made before the thread first waits would merge into one signal of the
        // auto-reset event.
        platform::Machine::WaitForBlockedWaits(1);
    }
    ~EventCounter()
    {
        // The flag goes up before the wake-up, or the thread would count it and wait again. The
        // event is closed only after the join, when nobody waits on it.
        mStop.store(true);
        {
            win32::ProcessScope in(mHost.Process());
            SetEvent(mEvent);
        }
        mThread.join();
        mHost.CloseEvent(mEvent);
    }
    HANDLE Event() const { return mEvent; }
    int Count()
    {
        platform::Machine::WaitForBlockedWaits(1);
        return mCount.load();
    }

private:
    Host& mHost;
    HANDLE mEvent;
    std::atomic<bool> mStop{false};
    std::atomic<int> mCount{0};
    std::thread mThread;
};

class ControlTest : public DriverTest
{
protected:
    // static_cast makes no run-time check, so this relies on the device under test having been
    // built with the stream manager double.
    sim::AudioStreamManagerDouble& Engine()
    {
        return *static_cast<sim::AudioStreamManagerDouble*>(Device()->GetAudioStreamManager());
    }
};
} // namespace driver::testing
