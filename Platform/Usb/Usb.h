// The USB driver stack as a function driver sees it: standard descriptors, URBs and their
// statuses, pipe information, the configuration-request helpers, the internal IOCTLs of the hub
// and the bus interface. Records that the driver allocates by size keep the 64-bit platform's
// sizes; the rest is ours.
#pragma once

#include "Platform/Kernel/Wdm.h"

// ---- Standard descriptors -------------------------------------------------------------------------
#pragma pack(push, 1)
struct USB_COMMON_DESCRIPTOR
{
    // Size of the whole descriptor, header included. Walkers add it to their position to reach the
    // next record, so a value below 2 cannot be stepped over and ends the walk in UsbBus.cpp.
    UCHAR bLength;
    UCHAR bDescriptorType;
};
using PUSB_COMMON_DESCRIPTOR = USB_COMMON_DESCRIPTOR*;

struct USB_DEVICE_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;

// One-byte packing keeps this at 9 bytes. With natural alignment the USHORT would round the size
// up to 10, and checks against sizeof would be off by one.
struct USB_CONFIGURATION_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Size of this descriptor plus the interface and endpoint descriptors behind it. The bus
    // copies this many bytes from the pointer in a select-configuration URB, so the memory there
    // must be at least that long.
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
};
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;

struct USB_INTERFACE_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    // Sits at byte 4 of the descriptor, where EndpointsOf in UsbBus.cpp reads it by index rather
    // than by name.
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;

struct USB_ENDPOINT_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Bit 7 gives the direction and the low four bits the endpoint number: 0x81 is IN endpoint 1,
    // 0x01 is OUT endpoint 1.
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    // Bits 0 to 10 hold the packet size and bits 11 and 12 the additional transactions per
    // microframe, so the raw value is not a byte count for a high-bandwidth endpoint.
    USHORT wMaxPacketSize;
    // For a high-speed isochronous endpoint this is an exponent: the period is 2^(bInterval - 1)
    // microframes, so 1 means every microframe and 4 means once per 1 ms frame.
    UCHAR bInterval;
};
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;

struct USB_STRING_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Declared with one element but as long as bLength says, with no terminating null: a bLength
    // of 10 leaves (10 - 2) / 2 = 4 characters.
    WCHAR bString[1];
};
using PUSB_STRING_DESCRIPTOR = USB_STRING_DESCRIPTOR*;
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18 && sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9 && sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;

constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;
constexpr bool USB_ENDPOINT_DIRECTION_IN(UCHAR address)
{
    return (address & USB_ENDPOINT_DIRECTION_MASK) != 0;
}

// ---- Statuses -------------------------------------------------------------------------------------
using USBD_STATUS = LONG;
// Tests the sign bit alone. Codes starting with 0x8 or 0xC turn negative as a LONG and count as
// failures, while USBD_STATUS_PENDING (0x40000000) stays positive and passes, so this does not
// prove that a transfer has finished.
constexpr bool USBD_SUCCESS(USBD_STATUS s)
{
    return s >= 0;
}
// The pasted u suffix makes the literal unsigned, and the cast then gives the negative LONG that
// USBD_SUCCESS relies on.
#define VANTOR_USBD_STATUS(name, value) constexpr USBD_STATUS name = static_cast<USBD_STATUS>(value##u)
VANTOR_USBD_STATUS(USBD_STATUS_SUCCESS, 0x00000000);
VANTOR_USBD_STATUS(USBD_STATUS_PENDING, 0x40000000);
VANTOR_USBD_STATUS(USBD_STATUS_CRC, 0xC0000001);
VANTOR_USBD_STATUS(USBD_STATUS_STALL_PID, 0xC0000004);
VANTOR_USBD_STATUS(USBD_STATUS_DEV_NOT_RESPONDING, 0xC0000005);
// Set on an IN packet when the function reports more bytes than the packet had room for.
VANTOR_USBD_STATUS(USBD_STATUS_DATA_OVERRUN, 0xC0000008);
VANTOR_USBD_STATUS(USBD_STATUS_BUFFER_OVERRUN, 0xC000000C);
VANTOR_USBD_STATUS(USBD_STATUS_ERROR_SHORT_TRANSFER, 0xC0000012);
// Given to new bulk and interrupt transfers on a halted pipe without asking the function, until
// the pipe is reset.
VANTOR_USBD_STATUS(USBD_STATUS_ENDPOINT_HALTED, 0xC0000030);
VANTOR_USBD_STATUS(USBD_STATUS_BAD_START_FRAME, 0xC0000A00);
// Status of the whole URB when each of its packets failed; with at least one good packet the URB
// succeeds and ErrorCount tells the rest.
VANTOR_USBD_STATUS(USBD_STATUS_ISOCH_REQUEST_FAILED, 0xC0000B00);
VANTOR_USBD_STATUS(USBD_STATUS_DEVICE_GONE, 0xC0007000);
VANTOR_USBD_STATUS(USBD_STATUS_CANCELED, 0xC0010000);
VANTOR_USBD_STATUS(USBD_STATUS_ISO_NOT_ACCESSED_BY_HW, 0xC0020000);
VANTOR_USBD_STATUS(USBD_STATUS_ISO_TD_ERROR, 0xC0030000);
VANTOR_USBD_STATUS(USBD_STATUS_ISO_NOT_ACCESSED_LATE, 0xC0050000);
VANTOR_USBD_STATUS(USBD_STATUS_INVALID_URB_FUNCTION, 0x80000200);
VANTOR_USBD_STATUS(USBD_STATUS_INVALID_PARAMETER, 0x80000300);
VANTOR_USBD_STATUS(USBD_STATUS_INVALID_PIPE_HANDLE, 0x80000600);
#undef VANTOR_USBD_STATUS

// ---- Pipes and interfaces -------------------------------------------------------------------------
enum USBD_PIPE_TYPE : int32_t
{
    // The order matches the two type bits of an endpoint's bmAttributes, which lets OpenPipes cast
    // one to the other.
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt,
};

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;
constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 0xFFFFFFFFu;

struct USBD_PIPE_INFORMATION
{
    USHORT MaximumPacketSize; // with the additional transactions of a high-bandwidth endpoint
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    // Written by the bus when the pipe opens. It stops being valid once the configuration or the
    // interface's alternate setting is selected again.
    USBD_PIPE_HANDLE PipeHandle;
    // Left as the caller set it; OpenPipes fills in the other fields.
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);

struct USBD_INTERFACE_INFORMATION
{
    // Set by the caller and used twice by the bus: to step to the next record and to check the
    // room for pipes. Two pipes need 24 + 48 = 72.
    USHORT Length; // 24 + 24 x NumberOfPipes
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    // An output: the bus writes the number of endpoints found, after checking Length for the room.
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;
// The fields before the array end at byte 20; four bytes of padding align the handles inside the
// pipe records.
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == 24);

struct USBD_INTERFACE_LIST_ENTRY
{
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

// ---- URBs -----------------------------------------------------------------------------------------
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
// Cancels what waits on the pipe but leaves a halt in place.
constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
// Clears the halt but leaves waiting transfers queued.
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT = 0x0024;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE = 0x0028;

// Zero, so there is no bit to test for OUT: code checks whether the IN bit is missing.
constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;
constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 4;

struct _URB_HEADER
{
    // Bytes of the whole URB including its trailing array. The bus bounds its walk over interfaces
    // and packets by this, so it must cover the real count, not just the one declared element.
    USHORT Length;
    // Selects the union member of URB that is valid.
    USHORT Function;
    // Written just before the IRP completes; until then it says nothing about the outcome.
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Host controller scratch space inside transfer URBs.
struct _URB_HCD_AREA
{
    PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION
{
    _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor; // null deconfigures the device
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface; // as many as Hdr.Length holds
};

struct _URB_SELECT_INTERFACE
{
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST
{
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_GET_CURRENT_FRAME_NUMBER
{
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST
{
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    // The room on submission; for an IN request the bus replaces it with the bytes received, so it
    // has to be set again before the URB is reused.
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    PVOID UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId; // the interface number for a request to an interface
    USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST
{
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    PVOID UrbLink;
    _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER
{
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    // Not read by the bus: a transfer with a length but a null TransferBuffer is refused even when
    // an MDL is given.
    PVOID TransferBufferMDL;
    PVOID UrbLink;
    _URB_HCD_AREA hca;
};

struct USBD_ISO_PACKET_DESCRIPTOR
{
    // Offsets must not decrease or exceed the buffer length, because a packet's room runs to the
    // next packet's offset. Offsets 0, 192 and 384 in a buffer of 576 bytes give three packets of
    // 192.
    ULONG Offset;
    ULONG Length; // filled in for IN packets
    USBD_STATUS Status;
};
using PUSBD_ISO_PACKET_DESCRIPTOR = USBD_ISO_PACKET_DESCRIPTOR*;

struct _URB_ISOCH_TRANSFER
{
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    PVOID UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame; // written back for a transfer sent as soon as possible
    // The bus accepts 1 to 1024 packets and requires Hdr.Length to cover them.
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// A plain URB has room for one interface or one packet; larger requests need an allocation sized
// by their count.
struct URB
{
    union
    {
        _URB_HEADER UrbHeader;
        _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        _URB_SELECT_INTERFACE UrbSelectInterface;
        _URB_PIPE_REQUEST UrbPipeRequest;
        _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
        _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    };
};
using PURB = URB*;

// Drivers compute allocation sizes from these layouts, so a changed field has to fail the build
// rather than corrupt a request.
static_assert(sizeof(_URB_HEADER) == 24);
static_assert(offsetof(_URB_SELECT_CONFIGURATION, Interface) == 40);
static_assert(offsetof(_URB_SELECT_INTERFACE, Interface) == 32);
static_assert(sizeof(_URB_PIPE_REQUEST) == 40);
static_assert(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST) == 136);
static_assert(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136);
static_assert(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) == 128);
static_assert(sizeof(_URB_ISOCH_TRANSFER) == 152);

// The array starts at byte 140 and a packet takes 12, so 8 packets need 140 + 96 = 236 bytes; one
// packet gives 152, the size of the struct itself.
constexpr ULONG GET_ISO_URB_SIZE(ULONG packets)
{
    return static_cast<ULONG>(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                              packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
}

// ---- Configuration helpers ------------------------------------------------------------------------
// The first interface descriptor at or after `startPosition` that matches; -1 matches anything.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol);
// A select-configuration URB for the interfaces of the list (ended by a null descriptor), from
// pool that the caller frees with ExFreePool; each entry's Interface points into it.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList);

// ---- Internal IOCTLs of the hub -------------------------------------------------------------------
constexpr ULONG FILE_DEVICE_USB = 0x22;
// The URB pointer travels in Parameters.Others.Argument1 of the stack location, not in a system
// buffer.
constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
// Takes no argument. The bus drops the device at once and brings it back after the configured
// delay, unconfigured.
constexpr ULONG IOCTL_INTERNAL_USB_CYCLE_PORT = CTL_CODE(FILE_DEVICE_USB, 7, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS =
    CTL_CODE(FILE_DEVICE_USB, 15, METHOD_NEITHER, FILE_ANY_ACCESS);

struct USB_TOPOLOGY_ADDRESS
{
    ULONG PciBusNumber;
    ULONG PciDeviceNumber;
    ULONG PciFunctionNumber;
    ULONG Reserved;
    USHORT RootHubPortNumber;
    USHORT HubPortNumber[5];
    USHORT Reserved2;
};
using PUSB_TOPOLOGY_ADDRESS = USB_TOPOLOGY_ADDRESS*;

// ---- Bus interface --------------------------------------------------------------------------------
inline constexpr GUID USB_BUS_INTERFACE_USBDI_GUID = {
    0xb1a96a13, 0x3de0, 0x4574, {0x9b, 0x01, 0xc0, 0x8f, 0xea, 0xb3, 0x18, 0xd6}};
constexpr USHORT USB_BUSIF_USBDI_VERSION_1 = 1;

using PUSB_BUSIFFN_GETUSBDI_VERSION = void (*)(PVOID busContext, PULONG usbdiVersion, PULONG hcdCapabilities);
using PUSB_BUSIFFN_QUERY_BUS_TIME = NTSTATUS (*)(PVOID busContext, PULONG currentFrame);
using PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB = NTSTATUS (*)(PVOID busContext, PURB urb);
using PUSB_BUSIFFN_QUERY_BUS_INFORMATION = NTSTATUS (*)(PVOID busContext, ULONG level, PVOID buffer,
                                                        PULONG bufferLength, PULONG actualLength);
using PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED = BOOLEAN (*)(PVOID busContext);

// The caller supplies the record and the bus fills it in answer to IRP_MN_QUERY_INTERFACE. It
// comes back with one reference already taken, which the caller gives back through
// InterfaceDereference. BusContext is the first argument of each call.
struct USB_BUS_INTERFACE_USBDI_V1
{
    USHORT Size;
    USHORT Version;
    PVOID BusContext;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PUSB_BUSIFFN_GETUSBDI_VERSION GetUSBDIVersion;
    PUSB_BUSIFFN_QUERY_BUS_TIME QueryBusTime; // callable at DISPATCH_LEVEL
    // This bus answers it, and QueryBusInformation, with STATUS_NOT_SUPPORTED.
    PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB SubmitIsoOutUrb;
    PUSB_BUSIFFN_QUERY_BUS_INFORMATION QueryBusInformation;
    PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED IsDeviceHighSpeed;
};
using PUSB_BUS_INTERFACE_USBDI_V1 = USB_BUS_INTERFACE_USBDI_V1*;
static_assert(sizeof(USB_BUS_INTERFACE_USBDI_V1) == 72);
