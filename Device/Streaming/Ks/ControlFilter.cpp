#include "ControlFilter.h"

#include "AVStreamDevice.h"
#include "DeviceProfile.h"
#include "ObjectManager.h"

#include <new>

namespace control
{
namespace
{
constexpr ULONG kContextTag = PoolTag("PcNw");

void FreeContext(PVOID p)
{
    auto* context = static_cast<ControlFilterContext*>(p);
    // A handle closed without unregistering its event still lets go of it.
    if (context->notificationEvent)
        ObDereferenceObject(context->notificationEvent);
    ExFreePoolWithTag(context, kContextTag);
}

NTSTATUS Create(PKSFILTER filter, PIRP)
{
    auto* context = static_cast<ControlFilterContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(ControlFilterContext), kContextTag));
    if (!context)
        return STATUS_INSUFFICIENT_RESOURCES;
    *context = {filter, nullptr, false};
    KsAcquireControl(filter);
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, context, FreeContext);
    KsReleaseControl(filter);
    if (!NT_SUCCESS(status))
    {
        ExFreePoolWithTag(context, kContextTag);
        return status;
    }
    filter->Context = context;
    PKSDEVICE device = KsGetDevice(filter);
    AVStreamDevice* owner = device ? AVStreamDevice::FromKsDevice(device) : nullptr;
    if (!owner)
        return STATUS_INSUFFICIENT_RESOURCES;
    owner->FilterOpened();
    owner->RegisterControlFilter(filter);
    return STATUS_SUCCESS;
}

NTSTATUS Close(PKSFILTER filter, PIRP)
{
    PKSDEVICE device = KsGetDevice(filter);
    if (AVStreamDevice* owner = device ? AVStreamDevice::FromKsDevice(device) : nullptr)
    {
        owner->UnregisterControlFilter(filter);
        owner->FilterClosed();
    }
    return STATUS_SUCCESS;
}

const KSFILTER_DISPATCH kDispatch{Create, Close, nullptr, nullptr};

const KSPROPERTY_SET kPropertySets[] = {
    {&PROPSETID_DeviceControl, 0, nullptr, 0, nullptr},
    {&PROPSETID_AsioTransport, 0, nullptr, 0, nullptr},
    {&PROPSETID_AuxControl, 0, nullptr, 0, nullptr},
    {&PROPSETID_MidiClient, 0, nullptr, 0, nullptr},
};
const KSEVENT_ITEM kEventItem[] = {{0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr}};
const KSEVENT_SET kEventSets[] = {
    {&PROPSETID_DeviceControl, 1, kEventItem},
    {&PROPSETID_AuxControl, 1, kEventItem},
    {&PROPSETID_MidiClient, 1, kEventItem},
};
const KSAUTOMATION_TABLE kAutomation{4, sizeof(KSPROPERTY_ITEM), kPropertySets, 0,      0, nullptr,
                                     3, sizeof(KSEVENT_ITEM),    kEventSets,    nullptr};

const KSPIN_INTERFACE kInterface{ksguid::KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
const KSPIN_MEDIUM kMedium{ksguid::KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
KSDATARANGE kAnalogRange{sizeof(KSDATARANGE),
                         0,
                         0,
                         0,
                         ksguid::KSDATAFORMAT_TYPE_AUDIO,
                         ksguid::KSDATAFORMAT_SUBTYPE_ANALOG,
                         ksguid::KSDATAFORMAT_SPECIFIER_NONE};
const PKSDATARANGE kRanges[] = {&kAnalogRange};
const KSPIN_DESCRIPTOR_EX kPins[] = {{nullptr,
                                      nullptr,
                                      {1,
                                       &kInterface,
                                       1,
                                       &kMedium,
                                       1,
                                       kRanges,
                                       KSPIN_DATAFLOW_OUT,
                                       KSPIN_COMMUNICATION_NONE,
                                       &ksguid::KSCATEGORY_AUDIO,
                                       nullptr,
                                       {0}},
                                      0,
                                      0,
                                      0,
                                      nullptr,
                                      nullptr}};
const GUID kCategories[] = {ksguid::KSCATEGORY_TOPOLOGY};
const KSCOMPONENTID kComponentId{
    {0xD5A48096, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    product::kPackageGuid,
    {},
    {},
    0x00070000,
    3504};
} // namespace

const KSFILTER_DESCRIPTOR kControlFilterDescriptor{&kDispatch,
                                                   &kAutomation,
                                                   KSFILTER_DESCRIPTOR_VERSION,
                                                   0,
                                                   &product::kPackageGuid,
                                                   1,
                                                   sizeof(KSPIN_DESCRIPTOR_EX),
                                                   kPins,
                                                   1,
                                                   kCategories,
                                                   0,
                                                   sizeof(KSNODE_DESCRIPTOR),
                                                   nullptr,
                                                   0,
                                                   nullptr,
                                                   &kComponentId};

ControlFilterContext* ContextOf(PKSFILTER filter)
{
    return filter ? static_cast<ControlFilterContext*>(filter->Context) : nullptr;
}

void SetNotificationEvent(PKSFILTER filter, PKEVENT event)
{
    if (ControlFilterContext* context = ContextOf(filter))
    {
        if (context->notificationEvent)
            ObDereferenceObject(context->notificationEvent);
        context->notificationEvent = event;
    }
}

ULONG GetAsioSampleRate()
{
    return 44100;
}
} // namespace control
