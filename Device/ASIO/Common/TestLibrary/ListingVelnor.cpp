/*
 * Stands in for a device client library: a test sets the device list and the KORU_ functions
 * answer from it. A connection stores a device's position in that list, and a report picks its
 * callbacks by the same position. The two lists are shared by all the exports and guarded by one
 * spin lock, which is released before callbacks run.
 */
#include "Device/ASIO/Common/TestLibrary/ListingVelnor.h"

#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include <cstring>
#include <atomic>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
using Callback = void (*)(void* context, const void* reserved, const QV::VariantFast* values);

struct Connection
{
    int device;
    Callback callback;
    void* context;
};

// Calls come from the driver's threads and the test's; they are short, so a spin lock will do.
std::atomic_flag gLock = ATOMIC_FLAG_INIT;

struct Locked
{
    Locked()
    {
        while (gLock.test_and_set(std::memory_order_acquire))
        {
        }
    }
    ~Locked() { gLock.clear(std::memory_order_release); }
};
std::vector<listing_velnor::Device> gDevices;
std::vector<Connection> gConnections;

// Call with the lock held. Gives -1 for a null device, data that is not 16 bytes long, or an id
// not listed; with duplicate ids the first wins.
int IndexOf(const QV::VariantBase* device)
{
    ULONG size = 0;
    const void* bytes = device ? device->GetData(size) : nullptr;
    for (size_t i = 0; i < gDevices.size(); ++i)
        if (bytes && size == 16 && std::memcmp(bytes, gDevices[i].id, 16) == 0)
            return static_cast<int>(i);
    return -1;
}
} // namespace

EXPORT void ListingVelnor_List(const listing_velnor::Device* devices, int count)
{
    Locked g;
    gDevices.assign(devices, devices + count);
}

EXPORT void ListingVelnor_Report(int index, bool attached)
{
    // The matches are copied so the callbacks run unlocked: the lock is not recursive, and a
    // callback that called, say, KORU_DisconnectDevice would otherwise spin forever.
    std::vector<Connection> connections;
    {
        Locked g;
        for (auto& c : gConnections)
            if (c.device == index)
                connections.push_back(c);
    }
    QV::VariantFast state;
    state.SetBool(attached);
    QV::ParamValuesT<QV::VariantFast> values(QV::ParamDescriptorT<QV::VariantFast>{-2, QV::VariantFast()}, state);
    for (auto& c : connections)
        c.callback(c.context, nullptr, &values);
}

EXPORT int ListingVelnor_Connections()
{
    Locked g;
    return static_cast<int>(gConnections.size());
}

EXPORT int32_t KORU_FindDevices(const void*, uint32_t, QV::VariantFast* out)
{
    Locked g;
    // Sized once up front, because items keeps pointers into it that a reallocation would leave
    // dangling.
    std::vector<QV::VariantFast> ids(gDevices.size());
    std::vector<const QV::IVariant*> items;
    for (size_t i = 0; i < gDevices.size(); ++i)
    {
        ids[i].SetBuffer(gDevices[i].id, 16);
        items.push_back(&ids[i]);
    }
    out->SetArrayOf(items.data(), static_cast<ULONG>(items.size()));
    return static_cast<int32_t>(items.size());
}

EXPORT int32_t KORU_GetDeviceInfo(const QV::VariantBase* device, void* record, intptr_t)
{
    Locked g;
    const int i = IndexOf(device);
    if (i < 0)
        return -1;
    // The record needs room for 256 bytes: the id fills bytes 0 to 15, the instance 152 to 167,
    // and the rest stays zero except byte 252.
    auto* info = static_cast<std::uint8_t*>(record);
    std::memset(info, 0, 256);
    std::memcpy(info, gDevices[i].id, 16);
    std::memcpy(info + 152, gDevices[i].instance, 16);
    info[252] = 1;
    return 0;
}

EXPORT int32_t KORU_ConnectDevice(const QV::VariantBase* device, Callback callback, void* context)
{
    Locked g;
    const int i = IndexOf(device);
    if (i < 0 || !callback)
        return -1;
    gConnections.push_back({i, callback, context});
    return 0;
}

EXPORT int32_t KORU_DisconnectDevice(const QV::VariantBase* device)
{
    Locked g;
    // An unknown device gives -1, which matches no connection since only indexes from 0 up are
    // stored. One call removes the oldest match, so a device connected twice needs two calls.
    const int i = IndexOf(device);
    for (auto it = gConnections.begin(); it != gConnections.end(); ++it)
        if (it->device == i)
        {
            gConnections.erase(it);
            return 0;
        }
    return -1;
}

EXPORT int32_t KORU_ReleaseAll()
{
    Locked g;
    // Drops the connections only; the listed devices stay.
    gConnections.clear();
    return 0;
}
