// Device objects as the I/O manager keeps them: objects with a reference count, linked on their
// driver while they exist, and freed only when the last reference has gone.
#include "Platform/Kernel/KernelInternal.h"
#include "Platform/Kernel/ObjectManager.h"

#include <new>

using namespace platform;
using namespace platform::detail;

namespace
{
constexpr size_t kExtensionAlignment = 16;

std::mutex gLock; // guards every driver's device list

// Rounds the header size up so that the extension starts on a 16-byte step: a size of 100 would
// give (100 + 15) / 16 * 16 = 112.
size_t ExtensionOffset()
{
    return (sizeof(DEVICE_OBJECT) + kExtensionAlignment - 1) / kExtensionAlignment * kExtensionAlignment;
}

// Ends only the lifetime begun by the placement new in IoCreateDevice; it does not release the
// memory.
void DestroyDevice(PVOID body)
{
    static_cast<PDEVICE_OBJECT>(body)->~DEVICE_OBJECT();
}

void Unlink(PDEVICE_OBJECT device)
{
    std::lock_guard g(gLock);
    PDRIVER_OBJECT driver = device->DriverObject;
    if (!driver)
        return;
    // Walks the links rather than the devices, so removing the head needs no special case: the
    // link found is then the driver's own DeviceObject field.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice)
    {
        if (*link == device)
        {
            *link = device->NextDevice;
            break;
        }
    }
    device->NextDevice = nullptr;
}
} // namespace

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG extensionSize, PUNICODE_STRING, ULONG, ULONG, BOOLEAN,
                        DEVICE_OBJECT** deviceObject)
{
    CheckCeiling(Call::IoCreateDevice);
    *deviceObject = nullptr;
    PVOID body = CreateObject(*IoDeviceObjectType, ExtensionOffset() + extensionSize, DestroyDevice);
    auto* device = new (body) DEVICE_OBJECT{};
    device->Type = 3;
    // Counts the extension but not the padding in front of it, so this is not the offset of the
    // extension's end.
    device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + extensionSize);
    device->DriverObject = driverObject;
    device->StackSize = 1;
    device->DeviceExtension = extensionSize ? static_cast<char*>(body) + ExtensionOffset() : nullptr;
    if (driverObject)
    {
        std::lock_guard g(gLock);
        device->NextDevice = driverObject->DeviceObject;
        driverObject->DeviceObject = device;
    }
    *deviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* deviceObject)
{
    CheckCeiling(Call::IoDeleteDevice);
    if (ObjectTypeOf(deviceObject) != *IoDeviceObjectType)
    {
        Violate(Violation::PoolBadFree, "IoDeleteDevice of a device object IoCreateDevice did not make");
        return;
    }
    if (deviceObject->DeletePending)
    {
        Violate(Violation::PoolBadFree, "IoDeleteDevice twice on one device object");
        return;
    }
    deviceObject->DeletePending = true;
    // Unlinking needs the device's fields, and the dereference may destroy the device, so the
    // dereference has to come last. Other references keep the object alive, marked DeletePending
    // and off the driver's list.
    Unlink(deviceObject);
    ObDereferenceObject(deviceObject);
}
