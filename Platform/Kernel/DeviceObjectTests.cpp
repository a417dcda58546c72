/*
 * Checks how long a device object lives after IoDeleteDevice. The tests delete devices while a
 * queued work item or an explicit reference still holds them, then compare the driver's list and
 * the live object counts before and after that hold ends. Wrong deletions are counted as violation
 * reports.
 */
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/ObjectManager.h"

#include <cstring>

using namespace platform;

namespace
{
class DeviceObjects : public platform::testing::KernelTest
{
};

struct Seen
{
    PDEVICE_OBJECT device = nullptr;
    bool deletePending = false;
    UCHAR extensionByte = 0;
    PIO_WORKITEM item = nullptr;
};

void ReadDevice(PDEVICE_OBJECT device, PVOID context)
{
    auto* seen = static_cast<Seen*>(context);
    seen->device = device;
    seen->deletePending = device->DeletePending;
    seen->extensionByte = *static_cast<UCHAR*>(device->DeviceExtension);
    // The item is freed inside its own routine, after the last read of the device.
    IoFreeWorkItem(seen->item);
}

TEST_F(DeviceObjects, ADeletedDeviceObjectLivesUntilItsQueuedWorkItemHasRun)
{
    DRIVER_OBJECT driver{};
    PDEVICE_OBJECT device;
    ASSERT_EQ(IoCreateDevice(&driver, 16, nullptr, 0, 0, FALSE, &device), STATUS_SUCCESS);
    std::memset(device->DeviceExtension, 0x5A, 16);
    Seen seen;
    seen.item = IoAllocateWorkItem(device);
    // Holding the queue makes sure the device is deleted before the routine runs; otherwise the
    // order would depend on scheduling.
    Machine::HoldWorkItems(true);
    IoQueueWorkItem(seen.item, ReadDevice, DelayedWorkQueue, &seen);
    IoDeleteDevice(device);
    EXPECT_EQ(driver.DeviceObject, nullptr);
    EXPECT_EQ(LiveObjects(*IoDeviceObjectType), 1u);
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_EQ(seen.device, device);
    EXPECT_TRUE(seen.deletePending);
    EXPECT_EQ(seen.extensionByte, 0x5A);
    EXPECT_EQ(LiveObjects(*IoDeviceObjectType), 0u);
}

TEST_F(DeviceObjects, ADeletedDeviceObjectGoesWithItsLastReference)
{
    DRIVER_OBJECT driver{};
    PDEVICE_OBJECT first, second;
    IoCreateDevice(&driver, 0, nullptr, 0, 0, FALSE, &first);
    IoCreateDevice(&driver, 8, nullptr, 0, 0, FALSE, &second);
    EXPECT_EQ(driver.DeviceObject, second);
    EXPECT_EQ(second->NextDevice, first);
    ObReferenceObject(second);
    IoDeleteDevice(second);
    EXPECT_EQ(driver.DeviceObject, first);
    // One is the creation reference of first, the other the extra reference on second.
    EXPECT_EQ(Machine::Live().referencedObjects, 2u);
    ObDereferenceObject(second);
    EXPECT_EQ(LiveObjects(*IoDeviceObjectType), 1u);
    IoDeleteDevice(first);
    EXPECT_EQ(Machine::Live().referencedObjects, 0u);
}

TEST_F(DeviceObjects, DeletingOneTwiceOrOneNotCreatedIsReported)
{
    ExpectViolation(Violation::PoolBadFree);
    DEVICE_OBJECT embedded{};
    // Gives the first report, since this object was never made by IoCreateDevice.
    IoDeleteDevice(&embedded);
    PDEVICE_OBJECT device;
    IoCreateDevice(nullptr, 0, nullptr, 0, 0, FALSE, &device);
    // Keeps the object alive past the first deletion, so the second still has an object to inspect
    // and gives the second report.
    ObReferenceObject(device);
    IoDeleteDevice(device);
    IoDeleteDevice(device);
    ObDereferenceObject(device);
    EXPECT_EQ(Reports(Violation::PoolBadFree), 2u);
}
} // namespace
