// The system's control filters as a host on the machine reaches them, with the half events the
// master is given, and the half reports and status bits seen on the way. A test may also move the
// machine's clock between the starts of joined devices.
#pragma once

#include "Device/ASIO/Common/AsiolinkPlatform.h"
#include "Device/ASIO/Common/SystemEnvironment.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Kernel/KernelMachine.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace asiolink::test
{
class WatchedIo final : public DeviceIo
{
public:
    HANDLE Open(const char* path) override { return mSystem.Open(path); }
    void Close(HANDLE device) override { mSystem.Close(device); }
    bool Property(HANDLE device, void* request, DWORD requestBytes, void* data, DWORD dataBytes) override
    {
        control::PropertyRequest property{};
        std::memcpy(&property, request, sizeof property);
        const bool transport = property.Set == control::PROPSETID_AsioTransport;
        if (transport && property.Id == control::asio_transport::kSetEvents && dataBytes >= 16)
            for (int h = 0; h < 2; ++h)
            {
                std::uint64_t handle = 0;
                std::memcpy(&handle, static_cast<std::uint8_t*>(data) + 8 * h, 8);
                events[h] = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
            }
        if (transport && property.Id == control::asio_transport::kStart && mStartApart != 0 && mStarts++ == 0)
            return StartFirst(device, request, requestBytes, data, dataBytes);
        const bool answered = mSystem.Property(device, request, requestBytes, data, dataBytes);
        if (transport && property.Id == control::asio_transport::kStart && mHeldStart.device)
            StartHeld();
        if (transport && property.Id == control::asio_transport::kHalfDone)
            ++reports;
        if (transport && property.Id == control::asio_transport::kStatusBits && answered &&
            dataBytes >= sizeof(ULONG))
        {
            ULONG bits = 0;
            std::memcpy(&bits, data, sizeof bits);
            statusBits |= bits;
            if (bits & (control::asio_transport::kStatusRenderRefused | control::asio_transport::kStatusCaptureLost))
                lossReported = reports.load();
        }
        return answered;
    }

    // The object starts the other devices first and the master last. From now on, the first start
    // request of a start goes on `ticks` (100 ns) of machine time before the next one; negative,
    // it is held back to go on that long after the next one.
    void StartApart(LONGLONG ticks)
    {
        mStartApart = ticks;
        mStarts = 0;
    }

    std::atomic<HANDLE> events[2] = {};
    std::atomic<std::uint64_t> reports{0};
    std::atomic<ULONG> statusBits{0}; // every bit the host's side has read
    // The half reports made when a status read last told of audio lost.
    std::atomic<std::uint64_t> lossReported{0};

private:
    struct HeldStart
    {
        HANDLE device = nullptr;
        std::vector<std::uint8_t> request;
        std::vector<std::uint8_t> data;
    };

    bool StartFirst(HANDLE device, void* request, DWORD requestBytes, void* data, DWORD dataBytes)
    {
        if (mStartApart > 0)
        {
            const bool answered = mSystem.Property(device, request, requestBytes, data, dataBytes);
            platform::Machine::Advance(mStartApart);
            return answered;
        }
        auto* r = static_cast<std::uint8_t*>(request);
        auto* d = static_cast<std::uint8_t*>(data);
        mHeldStart = {device, {r, r + requestBytes}, {d, d + dataBytes}};
        return true;
    }

    void StartHeld()
    {
        HeldStart held = std::exchange(mHeldStart, {});
        platform::Machine::Advance(-mStartApart);
        mSystem.Property(held.device, held.request.data(), static_cast<DWORD>(held.request.size()),
                         held.data.data(), static_cast<DWORD>(held.data.size()));
    }

    LONGLONG mStartApart = 0;
    int mStarts = 0;
    HeldStart mHeldStart;
    SystemDeviceIo mSystem;
};
} // namespace asiolink::test
