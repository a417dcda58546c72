// Shared state of the kernel-streaming stand-in. Not for driver code.
#pragma once

#include "Platform/KernelStreaming/KsMachine.h"

#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ks::detail
{
struct Bag
{
    std::mutex lock;
    std::vector<std::pair<PVOID, PFNKSFREE>> items;
    void FreeAll();
};

struct DeviceImpl;
struct FactoryImpl;
struct FilterImpl;

struct Interface
{
    GUID category;
    std::u16string path;
};

struct FactoryImpl
{
    KSFILTERFACTORY pub{}; // first: the public pointer is this object's
    Bag bag;
    DeviceImpl* device = nullptr;
    bool isStatic = false;
    bool enabled = false;
    std::u16string reference;
    std::vector<Interface> interfaces;
    UNICODE_STRING link{};
    std::list<FilterImpl*> filters;
};

struct FilterImpl
{
    KSFILTER pub{};
    Bag bag;
    KMUTEX control;
    FactoryImpl* factory = nullptr;
    PFILE_OBJECT file = nullptr;
};

struct DeviceImpl
{
    KSDEVICE pub{};
    Bag bag;
    KMUTEX mutex;
    // The I/O manager's object: it outlives this record while work items or others hold it. Its
    // extension starts with the device header, as AVStream lays it out.
    PDEVICE_OBJECT fdo = nullptr;
    DEVICE_OBJECT pdo;
    std::u16string name;
    std::list<FactoryImpl*> factories;
    bool starting = false;
    bool removeRequested = false;
    bool lost = false;              // its bus reported it gone; under Lock()
    bool surpriseDelivered = false; // the driver had its surprise removal; under the PnP lock
};

// Guards every list above; never held while driver code runs.
std::recursive_mutex& Lock();
// Serialises the surprise removal with the freeing of a device, as the PnP manager handles one
// transition of a device at a time. Held while the driver's SurpriseRemoval runs; taken before Lock().
std::recursive_mutex& PnpLock();
struct PinImpl;

DeviceImpl* DeviceOf(PVOID object);
FactoryImpl* FactoryOf(PVOID object);
FilterImpl* FilterOf(PVOID object);
PinImpl* PinOf(PVOID object);
FilterImpl* ParentFilterOf(PinImpl* pin);
void DropEventsOf(PFILE_OBJECT file);

// The object a handle's requests go to: a filter, or a pin with its parent filter.
struct Target
{
    PVOID object;
    const KSAUTOMATION_TABLE* table;
    const KSFILTER_DESCRIPTOR* filterDescriptor; // whose nodes topology requests reach
    PFILE_OBJECT file;
    PDEVICE_OBJECT deviceObject;
};
bool TargetOf(PFILE_OBJECT file, Target* target);

NTSTATUS DispatchProperty(const Target& target, PIRP irp, const std::vector<uint8_t>& input,
                          std::vector<uint8_t>& data);
NTSTATUS DispatchEnableEvent(const Target& target, PIRP irp, const std::vector<uint8_t>& input,
                             std::vector<uint8_t>& data, const void* userKey);
NTSTATUS DispatchDisableEvent(const Target& target, PIRP irp, const void* userKey);
} // namespace platform::ks::detail
