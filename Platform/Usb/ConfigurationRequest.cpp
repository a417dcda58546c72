// The configuration helpers of the USB driver interface: finding an interface descriptor in a
// configuration and building the select-configuration request for a list of interfaces. The
// configuration comes from the device, so every walk stays inside wTotalLength and stops at a
// descriptor too short to step over.
#include "Platform/Usb/Usb.h"

#include <cstring>

namespace
{
constexpr ULONG kConfigurationRequestTag = PoolTag("USBD");

// -1 accepts any value. It cannot collide with a real one, because a UCHAR widens to 0 through
// 255: a wanted 255 matches only the byte 0xFF.
bool Matches(LONG wanted, UCHAR value)
{
    return wanted == -1 || wanted == value;
}
} // namespace

// Returns the first match at or after startPosition, as a pointer into the caller's configuration
// and not a copy. Passing a returned descriptor back finds it again, so a continued search must
// start beyond it. startPosition must lie on a descriptor boundary, because its first two bytes
// are read as length and type.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol)
{
    if (!configuration)
        return nullptr;
    auto* base = reinterpret_cast<UCHAR*>(configuration);
    const size_t total = configuration->wTotalLength;
    auto* start = static_cast<UCHAR*>(startPosition);
    if (!start || start < base || start >= base + total)
        return nullptr;
    // Both the length and the type byte must lie inside the total: with a total of 18, position 16
    // is still read and 17 ends the walk.
    for (size_t pos = static_cast<size_t>(start - base); pos + 2 <= total;)
    {
        const UCHAR length = base[pos];
        // A length of 0 would keep the walk in place for ever. With a total of 32, a descriptor at
        // 18 claiming 20 bytes would end at 38, so the search gives up.
        if (length < 2 || pos + length > total)
            return nullptr;
        // An interface descriptor too short for the structure is stepped over, not returned, so
        // its fields are never read past its own end.
        if (base[pos + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR))
        {
            auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(base + pos);
            if (Matches(interfaceNumber, d->bInterfaceNumber) &&
                Matches(alternateSetting, d->bAlternateSetting) &&
                Matches(interfaceClass, d->bInterfaceClass) &&
                Matches(interfaceSubClass, d->bInterfaceSubClass) &&
                Matches(interfaceProtocol, d->bInterfaceProtocol))
                return d;
        }
        pos += length;
    }
    return nullptr;
}

// The list ends at the first entry without a descriptor; a null list gives a request with no
// interfaces. On success each entry's Interface points into the returned block, so those pointers
// last only as long as the request. On failure the list is left untouched.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList)
{
    // Both offsets count only the fixed part before the trailing records, so an interface without
    // endpoints takes just infoHeader bytes.
    constexpr size_t header = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    constexpr size_t infoHeader = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    size_t size = header;
    for (auto* e = interfaceList; e && e->InterfaceDescriptor; ++e)
        size += infoHeader + e->InterfaceDescriptor->bNumEndpoints * sizeof(USBD_PIPE_INFORMATION);
    // The header's Length is a USHORT. This limit also covers each interface's Length below, since
    // each is a part of the total.
    if (size > 0xFFFF)
        return nullptr;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kConfigurationRequestTag));
    if (!urb)
        return nullptr;
    std::memset(urb, 0, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configuration;

    auto* at = reinterpret_cast<UCHAR*>(urb) + header;
    // Must visit the same entries and add the same sizes as the counting loop above, or the
    // records would run past the block. After an interface with 2 endpoints, the next record
    // begins infoHeader plus two pipe records further on.
    for (auto* e = interfaceList; e && e->InterfaceDescriptor; ++e)
    {
        const USB_INTERFACE_DESCRIPTOR& d = *e->InterfaceDescriptor;
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        info->Length = static_cast<USHORT>(infoHeader + d.bNumEndpoints * sizeof(USBD_PIPE_INFORMATION));
        info->InterfaceNumber = d.bInterfaceNumber;
        info->AlternateSetting = d.bAlternateSetting;
        info->NumberOfPipes = d.bNumEndpoints;
        for (ULONG i = 0; i < d.bNumEndpoints; ++i)
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        e->Interface = info;
        at += info->Length;
    }
    return urb;
}
