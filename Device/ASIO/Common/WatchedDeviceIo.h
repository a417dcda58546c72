// The system's control filters as a host on the machine reaches them, with the half events the
// master is given, and the half reports and status bits seen on the way.
#pragma once

#include "Device/ASIO/Common/AsiolinkPlatform.h"
#include "Device/ASIO/Common/SystemEnvironment.h"
#include "Device/Streaming/Ks/PrivateProperties.h"

#include <atomic>
#include <cstdint>
#include <cstring>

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
        const bool answered = mSystem.Property(device, request, requestBytes, data, dataBytes);
        if (transport && property.Id == control::asio_transport::kHalfDone)
            ++reports;
        if (transport && property.Id == control::asio_transport::kStatusBits && answered &&
            dataBytes >= sizeof(ULONG))
        {
            ULONG bits = 0;
            std::memcpy(&bits, data, sizeof bits);
            statusBits |= bits;
        }
        return answered;
    }

    std::atomic<HANDLE> events[2] = {};
    std::atomic<std::uint64_t> reports{0};
    std::atomic<ULONG> statusBits{0}; // every bit the host's side has read

private:
    SystemDeviceIo mSystem;
};
} // namespace asiolink::test
