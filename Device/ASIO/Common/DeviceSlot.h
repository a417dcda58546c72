// One device of the driver object: the handle of its control filter, the count of its users and
// what discovery learnt about it. Every property request goes through Call, which keeps the
// handle open while the request is with the driver.
#pragma once

#include "Device/ASIO/Common/AsiolinkPlatform.h"
#include "Device/Streaming/Ks/PrivateProperties.h"

#include <atomic>
#include <memory>

namespace asiolink
{
constexpr DWORD kPathBytes = 260;

class DeviceSlot
{
public:
    DeviceSlot() = default;
    ~DeviceSlot();
    DeviceSlot(const DeviceSlot&) = delete;
    DeviceSlot& operator=(const DeviceSlot&) = delete;

    void Attach(DeviceIo* io) { mIo = io; }

    // Closes a handle left from before, opens `path` and counts the open as the first use.
    bool Open(const char* path);
    // GET or SET of one item; index: the item's index, or null for an item without one. False
    // when the slot is closed, the driver refuses, or this call's release closed the handle.
    bool Call(const GUID& set, ULONG id, ULONG flags, void* data, ULONG bytes, const ULONG* index = nullptr);
    // Drops the use the open counted; the handle closes with the last use.
    void DropOpenReference();

    bool IsOpen() const { return mUses.load(std::memory_order_acquire) > 0; }

    std::atomic<LONG> inUse{0};
    control::DeviceDescriptionRecord description{};
    char path[kPathBytes] = {};
    DeviceId deviceId;
    std::unique_ptr<ClientLibrary> library;
    // Whether the library was asked to report this device's changes.
    bool connected = false;

private:
    // True when this release was the last use and closed the handle.
    bool Release();

    DeviceIo* mIo = nullptr;
    // Valid exactly while mUses is above 0: set before the first use is counted, taken back only
    // by the release that brings the count to 0.
    std::atomic<HANDLE> mHandle{INVALID_HANDLE_VALUE};
    std::atomic<LONG> mUses{0};
    // Whether the use counted by Open is still counted.
    std::atomic<bool> mOpenHeld{false};
};
} // namespace asiolink
