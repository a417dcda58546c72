// Descriptors and strings: the device descriptor, up to four configurations and the
// manufacturer and product strings, each read with retries.
#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
constexpr USHORT kLanguageEnglishUs = 0x0409;
// A string descriptor's head: bLength, bDescriptorType and its first character.
constexpr ULONG kStringHeadBytes = 4;
} // namespace

// Returns a buffer of exactly length bytes that the caller frees with kDescriptorTag, or null with
// the reason in status. One URB and one buffer serve all attempts. The count in returned is
// meaningful only on success.
PVOID UsbTransport::GetDescriptor(ULONG recipient, UCHAR type, UCHAR index, USHORT language, ULONG retries,
                                  ULONG length, NTSTATUS* status, ULONG* returned)
{
    // Indexed by recipient: 0 is the device, 1 an interface, 2 an endpoint.
    static constexpr USHORT kFunctions[] = {URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE,
                                            URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE,
                                            URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT};
    if (recipient >= 3)
    {
        *status = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, length, kDescriptorTag));
    auto* urb = static_cast<PURB>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), kUrbTag));
    if (!buffer || !urb)
    {
        if (buffer)
            ExFreePoolWithTag(buffer, kDescriptorTag);
        if (urb)
            ExFreePoolWithTag(urb, kUrbTag);
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    // The first try is not counted as a retry, so retries of 3 allow up to four requests. The URB
    // is set up again each time because the previous attempt has written its status and length
    // into it.
    for (ULONG attempt = 0; attempt <= retries; ++attempt)
    {
        InitialiseUrb(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), kFunctions[recipient]);
        auto& r = urb->UrbControlDescriptorRequest;
        r.TransferBuffer = buffer;
        r.TransferBufferLength = length;
        r.DescriptorType = type;
        r.Index = index;
        r.LanguageId = language;
        // A short answer must not leave pool bytes behind it.
        std::memset(buffer, 0, length);
        result = SubmitUrbSync(urb);
        if (!NT_SUCCESS(result))
            continue;
        *returned = r.TransferBufferLength;
        // Strings may come back shorter than asked, since their real length is not known
        // beforehand. Other types must fill the whole buffer and carry the requested type byte;
        // otherwise the answer counts as a data error and is tried again.
        if (type == USB_STRING_DESCRIPTOR_TYPE || (r.TransferBufferLength == length && buffer[1] == type))
            break;
        result = STATUS_DEVICE_DATA_ERROR;
    }
    ExFreePoolWithTag(urb, kUrbTag);
    *status = result;
    if (!NT_SUCCESS(result))
    {
        ExFreePoolWithTag(buffer, kDescriptorTag);
        return nullptr;
    }
    return buffer;
}

// Reads the string twice: first its head for the length, then the whole of it with two spare bytes
// for a terminator. The result keeps the two header bytes in front of the text, and the caller
// frees it with kDescriptorTag.
PUCHAR UsbTransport::ReadStringInternal(UCHAR index, ULONG* bytes)
{
    // Index 0 is how USB descriptors say that there is no such string.
    if (index == 0)
        return nullptr;
    NTSTATUS status;
    ULONG returned = 0;
    auto* head = static_cast<PUCHAR>(GetDescriptor(0, USB_STRING_DESCRIPTOR_TYPE, index, kLanguageEnglishUs,
                                                   kDescriptorRetries, kStringHeadBytes, &status, &returned));
    if (!head)
        return nullptr;
    const ULONG length = returned >= 1 ? head[0] : 0;
    ExFreePoolWithTag(head, kDescriptorTag);
    if (length < 2)
        return nullptr;
    auto* text = static_cast<PUCHAR>(GetDescriptor(0, USB_STRING_DESCRIPTOR_TYPE, index, kLanguageEnglishUs,
                                                   kDescriptorRetries, length + 2, &status, &returned));
    if (!text)
        return nullptr;
    // The text ends where the device's bytes end, whatever bLength claims.
    const ULONG valid = (returned < length ? returned : length) & ~1u;
    // Rounding down to an even count drops half a character. With bLength 8 and 7 bytes returned,
    // valid is 6 and bytes 6 to 9 are cleared, leaving two characters and a terminator; the
    // reported size is then 8.
    std::memset(text + valid, 0, length + 2 - valid);
    if (bytes)
        *bytes = valid + 2;
    return text;
}

// Builds a bare two-byte header followed by a terminator, so the string getters can skip the
// header as they do for a real string. The block is paged, so it must not be touched at
// DISPATCH_LEVEL.
PUCHAR UsbTransport::EmptyString()
{
    auto* s = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, 4, kPipeTag));
    if (s)
    {
        s[0] = 2;
        s[1] = USB_STRING_DESCRIPTOR_TYPE;
        s[2] = s[3] = 0;
    }
    return s;
}

// The copy holds header, text and terminator, and size counts all three. bytes is written only
// when a copy is returned.
PVOID UsbTransport::ReadStringDescriptor(UCHAR index, ULONG* bytes)
{
    ULONG size = 0;
    PUCHAR text = ReadStringInternal(index, &size);
    if (!text)
        return nullptr;
    // The caller frees with ExFreePool; hand it a block of its own.
    auto* copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kDescriptorTag));
    if (copy)
        std::memcpy(copy, text, size);
    ExFreePoolWithTag(text, kDescriptorTag);
    if (copy && bytes)
        *bytes = size;
    return copy;
}

PWSTR UsbTransport::ReadString(UCHAR index)
{
    return static_cast<PWSTR>(ReadStringDescriptor(index, nullptr));
}

// Skips the two header bytes. The text stays owned by the transport and is valid until
// FreeDescriptors.
PCWSTR UsbTransport::GetManufacturerString() const
{
    static const WCHAR kEmpty[] = u"";
    return mManufacturerString ? reinterpret_cast<PCWSTR>(mManufacturerString + 2) : kEmpty;
}

PCWSTR UsbTransport::GetProductString() const
{
    static const WCHAR kEmpty[] = u"";
    return mProductString ? reinterpret_cast<PCWSTR>(mProductString + 2) : kEmpty;
}

NTSTATUS UsbTransport::ReadDescriptors()
{
    // The device descriptor marks the whole set as read, so later calls do no bus traffic until
    // FreeDescriptors clears it.
    if (mDeviceDescriptor)
        return STATUS_SUCCESS;
    NTSTATUS status;
    ULONG returned = 0;
    auto* device = static_cast<PUSB_DEVICE_DESCRIPTOR>(
        GetDescriptor(0, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, kDescriptorRetries, sizeof(USB_DEVICE_DESCRIPTOR),
                      &status, &returned));
    if (!device)
        return status;
    mDeviceDescriptor = device;

    auto readString = [this](UCHAR index) -> PUCHAR
    {
        PUCHAR s = ReadStringInternal(index, nullptr);
        // A string that is absent or unreadable becomes an empty one and does not fail the read.
        return s ? s : EmptyString();
    };
    mManufacturerString = readString(device->iManufacturer);
    mProductString = readString(device->iProduct);

    const ULONG count =
        device->bNumConfigurations < kMaxConfigurations ? device->bNumConfigurations : kMaxConfigurations;
    for (ULONG i = 0; i < count; ++i)
    {
        auto* head = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
            GetDescriptor(0, USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(i), 0, kDescriptorRetries,
                          sizeof(USB_CONFIGURATION_DESCRIPTOR), &status, &returned));
        // A configuration that cannot be read ends the loop but not the call: its entry and the
        // later ones are not filled, which is why users of the table check for null.
        if (!head)
            break;
        const ULONG total = head->wTotalLength;
        // A total of 8 or less leaves nothing further to fetch, so the head itself is kept.
        if (total <= sizeof(USB_CONFIGURATION_DESCRIPTOR) - 1)
        {
            mConfigurationDescriptors[i] = head;
            continue;
        }
        ExFreePoolWithTag(head, kDescriptorTag);
        auto* full = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
            GetDescriptor(0, USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(i), 0, kDescriptorRetries,
                          total, &status, &returned));
        if (!full)
            break;
        // The second answer may claim a larger total than the first. With 200 bytes allocated and
        // 260 now claimed, a walk bounded by wTotalLength would read 60 bytes past the block, so
        // such a descriptor is dropped.
        if (full->wTotalLength > total)
        {
            ExFreePoolWithTag(full, kDescriptorTag);
            break;
        }
        mConfigurationDescriptors[i] = full;
    }
    return STATUS_SUCCESS;
}

// Reads the descriptors on first use. The result belongs to the transport and must not be freed by
// the caller.
PUSB_CONFIGURATION_DESCRIPTOR UsbTransport::ReadConfigurationDescriptor(ULONG index)
{
    if (!NT_SUCCESS(ReadDescriptors()) || index >= kMaxConfigurations)
        return nullptr;
    return mConfigurationDescriptors[index];
}

void UsbTransport::FreeDescriptors()
{
    auto freeString = [](PUCHAR& s)
    {
        // Freed without a tag because the string may come from ReadStringInternal or from
        // EmptyString, which allocate under different tags.
        if (s)
            ExFreePool(s);
        s = nullptr;
    };
    freeString(mManufacturerString);
    freeString(mProductString);
    for (auto& c : mConfigurationDescriptors)
    {
        if (c)
            ExFreePoolWithTag(c, kDescriptorTag);
        c = nullptr;
    }
    if (mDeviceDescriptor)
        ExFreePoolWithTag(mDeviceDescriptor, kDescriptorTag);
    // Clearing this pointer lets the next ReadDescriptors fetch everything again.
    mDeviceDescriptor = nullptr;
}
