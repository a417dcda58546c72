// AVStream as the minidriver sees it: driver and device initialisation, the device dispatch,
// object bags, filter factories made and enabled at run time with their device interfaces,
// filters, property and event dispatch, cancelable IRP queues and the descriptors that describe
// filters and pins. Our own declarations with the platform's names and record sizes.
//
// Pins carry frames through stream pointers: the leading edge walks the queue, clones hold a
// frame, and a frame completes once the leading edge has left it and no clone refers to it.
// Pins are made through the stand-in's own door (KsMachine.h).
#pragma once

#include "Platform/Kernel/IoRequest.h"
#include "Platform/Kernel/Wdm.h"

// ---- Power and capabilities ---------------------------------------------------------------------
enum DEVICE_POWER_STATE
{
    // Zero means unspecified, so a zeroed KSDEVICE claims no power state at all. The working
    // states follow from 1: D0 is 1 and D3 is 4, and a larger number means less power.
    // PowerDeviceMaximum, 5, is a bound for range checks and array sizes and is not a state.
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3,
    PowerDeviceMaximum
};
enum SYSTEM_POWER_STATE
{
    // Counted like the device states: working is 1, the three sleeps are 2 to 4, hibernate is 5
    // and shutdown 6. The order runs from lightest to deepest, so states can be compared with
    // less-than.
    PowerSystemUnspecified = 0,
    PowerSystemWorking,
    PowerSystemSleeping1,
    PowerSystemSleeping2,
    PowerSystemSleeping3,
    PowerSystemHibernate,
    PowerSystemShutdown,
    PowerSystemMaximum
};
enum POWER_ACTION
{
    PowerActionNone = 0,
    // Set by hand because the platform keeps 1 out of use here; hibernate then becomes 3 and
    // shutdown 4. Dropping the explicit value would shift all three.
    PowerActionSleep = 2,
    PowerActionHibernate,
    PowerActionShutdown
};

struct DEVICE_CAPABILITIES
{
    USHORT Size;
    USHORT Version;
    // Ten one-bit flags and the 22 reserved bits fill one 32-bit ULONG exactly. A new flag must
    // take its bit from Reserved, or Address and UINumber move and the record no longer has the
    // platform's layout.
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG Reserved : 22;
    ULONG Address;
    ULONG UINumber;
};
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;

// The resources a start hands over; a USB function has none.
struct CM_RESOURCE_LIST
{
    ULONG Count;
};
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;

using PSECURITY_DESCRIPTOR = PVOID;

// ---- Identifiers and requests -------------------------------------------------------------------
struct KSIDENTIFIER
{
    // One 24-byte record serves properties, events, methods, interfaces and mediums. Id has a
    // meaning only together with Set, and Flags is read according to the use: a verb in a property
    // request, enable bits in an event request.
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using PKSIDENTIFIER = KSIDENTIFIER*;
using KSPROPERTY = KSIDENTIFIER;
using PKSPROPERTY = KSIDENTIFIER*;
using KSEVENT = KSIDENTIFIER;
using PKSEVENT = KSIDENTIFIER*;
using KSMETHOD = KSIDENTIFIER;
using KSPIN_INTERFACE = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;
// 16 bytes of GUID and two ULONGs. The dispatcher lays this record straight over the bytes a
// caller sent, so a change of size would misread each request.
static_assert(sizeof(KSPROPERTY) == 24);

// These three are verbs, one per request. DispatchProperty switches on the exact value once the
// topology bit is masked off, so get and set together (3) match no case and are refused.
constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
// Modifies a verb and does not replace it: a get on a node carries 0x10000001. The request is then
// a KSNODEPROPERTY, and the node's own automation table answers it.
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// Enabling needs at least one of the first two bits. Disabling has no flag here since it goes
// through an I/O control of its own.
constexpr ULONG KSEVENT_TYPE_ENABLE = 0x00000001;
constexpr ULONG KSEVENT_TYPE_ONESHOT = 0x00000002;
constexpr ULONG KSEVENT_TYPE_TOPOLOGY = 0x10000000;

// A property request followed by the node it addresses. NodeId lies at byte 24, right behind the
// KSPROPERTY, and the dispatcher reads it from there before it has chosen a table.
struct KSNODEPROPERTY
{
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
// The same shape as KSNODEPROPERTY with a pin id where the node id would be. The bytes cannot tell
// the two apart; only the property set and the topology flag do.
struct KSP_PIN
{
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
using PKSP_PIN = KSP_PIN*;
static_assert(sizeof(KSNODEPROPERTY) == 32 && sizeof(KSP_PIN) == 32);

constexpr ULONG FILE_DEVICE_KS = 0x2F;
// METHOD_NEITHER means that the platform hands over the caller's own pointers without buffering
// them. Code on the receiving side has to copy or check the memory itself, which Request does by
// copying both buffers.
constexpr ULONG IOCTL_KS_PROPERTY = CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_KS_ENABLE_EVENT = CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_KS_DISABLE_EVENT = CTL_CODE(FILE_DEVICE_KS, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS);
// CTL_CODE puts the device type in the upper 16 bits, the function number above bit 2 and the
// method in the lowest two bits. Function 1 gives 0x2F0000 + 1 * 4 + 3 = 0x2F0007, and function 2
// gives 0x2F000B.
static_assert(IOCTL_KS_PROPERTY == 0x2F0003 && IOCTL_KS_ENABLE_EVENT == 0x2F0007 &&
              IOCTL_KS_DISABLE_EVENT == 0x2F000B);

// How a client is told of an event. 32 bytes from a 64-bit caller; a 32-bit caller's 16-byte
// record is widened by the stand-in before any driver code sees it.
constexpr ULONG KSEVENTF_EVENT_HANDLE = 0x00000001;
// Declared for the layout's sake: DispatchEnableEvent takes KSEVENTF_EVENT_HANDLE alone and
// answers STATUS_NOT_IMPLEMENTED to any other notification type.
constexpr ULONG KSEVENTF_SEMAPHORE_HANDLE = 0x00000002;
struct KSEVENTDATA
{
    ULONG NotificationType;
    // NotificationType says which member is valid. The handles make the union 8-byte aligned, so
    // it starts at byte 8 with 4 bytes of padding before it; its widest members take 24 bytes,
    // which gives the 32 asserted below.
    union
    {
        struct
        {
            HANDLE Event;
            ULONG_PTR Reserved[2];
        } EventHandle;
        struct
        {
            HANDLE Semaphore;
            ULONG Reserved;
            LONG Adjustment;
        } SemaphoreHandle;
        struct
        {
            PVOID Unused;
            LONG_PTR Alignment[2];
        } Alignment;
    };
};
using PKSEVENTDATA = KSEVENTDATA*;
static_assert(sizeof(KSEVENTDATA) == 32);
// What the same record takes with 32-bit fields: 4 bytes of type, a 4-byte handle at offset 4 and
// two reserved words of 4 bytes each. The handle's offset differs from the 64-bit record, so a
// plain copy would not do.
constexpr ULONG kKsEventData32Size = 16;

// ---- Automation tables --------------------------------------------------------------------------
using PFNKSHANDLER = NTSTATUS (*)(PIRP irp, PKSIDENTIFIER request, PVOID data);

// One row of a property set, with a handler per verb. A null handler means that the verb is not
// supported, and the dispatcher then answers STATUS_NOT_FOUND without looking at the sizes.
struct KSPROPERTY_ITEM
{
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    // Least length of the whole input in bytes, the 24 bytes of KSPROPERTY included. A property
    // that takes a KSNODEPROPERTY would put 32 here, and its handler may then read NodeId without
    // a check of its own.
    ULONG MinProperty;
    // Least length of the data buffer. It also serves as the answer to a caller that asks for the
    // size with an empty buffer, and as the byte count a get reports unless its handler sets
    // another.
    ULONG MinData;
    PFNKSHANDLER SetPropertyHandler;
    const void* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
};
// 64-bit layout: the ULONGs that stand alone before a pointer are padded to 8 bytes, the pair
// MinProperty and MinData shares 8, and the trailing SerializedSize is padded as well, which makes
// nine slots of 8.
static_assert(sizeof(KSPROPERTY_ITEM) == 72);

// Groups the items that share one set GUID. Set is a pointer, and the lookup passes over a set
// where it is null.
struct KSPROPERTY_SET
{
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};

// Left incomplete: drivers handle entries by pointer only, so the layout can change without
// touching them.
struct KSEVENT_ENTRY;
using PKSEVENT_ENTRY = KSEVENT_ENTRY*;
using PFNKSADDEVENT = NTSTATUS (*)(PIRP irp, PKSEVENTDATA data, PKSEVENT_ENTRY entry);
using PFNKSREMOVEEVENT = void (*)(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry);

struct KSEVENT_ITEM
{
    ULONG EventId;
    // Bytes of event data the item wants from the caller. DispatchEnableEvent refuses an item that
    // asks for more than the 32 bytes of a KSEVENTDATA, since it carries no more than that.
    ULONG DataInput;
    ULONG ExtraEntryData;
    PFNKSADDEVENT AddHandler;
    PFNKSREMOVEEVENT RemoveHandler;
    PFNKSHANDLER SupportHandler;
};

struct KSEVENT_SET
{
    const GUID* Set;
    ULONG EventsCount;
    const KSEVENT_ITEM* EventItem;
};

// What an object or a node can be asked. The lookup goes from the table to the set with the
// request's GUID and from there to the item with its id; the first match wins, and a request
// without a match ends in STATUS_NOT_FOUND.
struct KSAUTOMATION_TABLE
{
    ULONG PropertySetsCount;
    // Distance in bytes from one item to the next, which lets a driver append fields of its own to
    // its items. Zero stands for the plain sizeof(KSPROPERTY_ITEM), 72. Indexing PropertyItem as a
    // C array is right only in that case.
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const void* MethodSets;
    ULONG EventSetsCount;
    // The stride of the event items, with the same rule: zero stands for sizeof(KSEVENT_ITEM).
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
    PVOID Alignment;
};
using PKSAUTOMATION_TABLE = KSAUTOMATION_TABLE*;

// ---- Formats and pin descriptors ----------------------------------------------------------------
struct KSDATAFORMAT
{
    // Length of the whole format, this 64-byte header and whatever follows it. A PCM format with a
    // WAVEFORMATEX behind the header gives 64 + 18 = 82. Code must check it before it reads past
    // the header.
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATAFORMAT*;
static_assert(sizeof(KSDATAFORMAT) == 64);

enum KSPIN_DATAFLOW
{
    // Starts at 1, so a descriptor whose direction was left zeroed matches neither IN nor OUT.
    KSPIN_DATAFLOW_IN = 1,
    KSPIN_DATAFLOW_OUT
};
enum KSPIN_COMMUNICATION
{
    KSPIN_COMMUNICATION_NONE,
    KSPIN_COMMUNICATION_SINK,
    KSPIN_COMMUNICATION_SOURCE,
    KSPIN_COMMUNICATION_BOTH,
    KSPIN_COMMUNICATION_BRIDGE
};
enum KSSTATE
{
    // The order is the order of use: a stream climbs from stop through acquire and pause to run
    // and comes down the same way. A larger value means further along, so states can be compared.
    KSSTATE_STOP,
    KSSTATE_ACQUIRE,
    KSSTATE_PAUSE,
    KSSTATE_RUN
};

struct KSPIN_DESCRIPTOR
{
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    // An array of pointers and not of records, because ranges differ in length: an audio range
    // takes 88 bytes, a music range 96 and a bare KSDATARANGE 64. Each range's FormatSize tells
    // which length applies.
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    // The count and pointer overlay Reserved, and the union takes 16 bytes. Initialising the
    // descriptor with a single zero in this place sets Reserved and leaves the constrained ranges
    // empty.
    union
    {
        LONGLONG Reserved;
        struct
        {
            ULONG ConstrainedDataRangesCount;
            PKSDATARANGE* ConstrainedDataRanges;
        };
    };
};

// Audio data ranges and formats.
// 8-byte aligned as the platform's record is, whose header is a union with a LONGLONG.
struct alignas(8) KSDATARANGE_AUDIO
{
    // Must stay first: descriptors hold pointers to the plain header, and code casts them to this
    // type once the format GUIDs say that the range is an audio one.
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
};
// The header's 64 bytes and five ULONGs make 84; the 8-byte alignment rounds this up to 88.
// FormatSize has to agree with the rounded figure where it is filled from sizeof.
static_assert(sizeof(KSDATARANGE_AUDIO) == 88);

#pragma pack(push, 1)
// Byte packing keeps this at 18 bytes; natural alignment would round it up to 20 and move
// everything that follows it in a format block.
struct WAVEFORMATEX
{
    USHORT wFormatTag;
    USHORT nChannels;
    ULONG nSamplesPerSec;
    ULONG nAvgBytesPerSec;
    // Bytes of one sample frame across all channels, and nAvgBytesPerSec follows from it for PCM.
    // Stereo at 16 bits gives 2 * 16 / 8 = 4, and at 48000 frames a second 192000 bytes a second.
    USHORT nBlockAlign;
    USHORT wBitsPerSample;
    // Bytes that follow the 18 of this record. A WAVEFORMATEXTENSIBLE has 40 - 18 = 22 here; plain
    // PCM has none.
    USHORT cbSize;
};
struct WAVEFORMATEXTENSIBLE
{
    WAVEFORMATEX Format;
    // Bits that carry signal, which may be fewer than the container holds: 24-bit samples in
    // 32-bit slots have 24 here and 32 in wBitsPerSample. Buffer arithmetic must use the container
    // size.
    USHORT wValidBitsPerSample;
    ULONG dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40);
constexpr USHORT WAVE_FORMAT_PCM = 1;
// Says that the real encoding is in SubFormat. Code that tests wFormatTag for PCM alone would turn
// away PCM streams described in the extensible form.
constexpr USHORT WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// A channel mask, not a channel count: front left is bit 0 and front right bit 1, so both together
// are 3.
constexpr ULONG KSAUDIO_SPEAKER_STEREO = 3;

// The compiler pads this struct to 84 bytes, since its header is 4-byte aligned, while the format
// on the wire has 82. Use the sum of the two parts as the length, not sizeof of this type.
struct KSDATAFORMAT_WAVEFORMATEX
{
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
};
struct KSDSOUND_BUFFERDESC
{
    ULONG Flags;
    ULONG Control;
    WAVEFORMATEX WaveFormatEx;
};
static_assert(sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) == 82);

struct KSAUDIO_POSITION
{
    ULONGLONG PlayOffset;
    ULONGLONG WriteOffset;
};
static_assert(sizeof(KSAUDIO_POSITION) == 16);

// How a pin's frames are allocated.
struct KS_FRAMING_RANGE
{
    // Sizes in bytes. A frame size fits when it lies between the two limits and on a multiple of
    // Stepping.
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
};
struct KS_FRAMING_RANGE_WEIGHTED
{
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
};
struct KS_COMPRESSION
{
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
};
struct KS_FRAMING_ITEM
{
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
};
struct KSALLOCATOR_FRAMING_EX
{
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    // Declared with one element, but CountItems tells how many really follow. With more than one
    // item the block is longer than sizeof of this type, so it must not be copied by sizeof.
    KS_FRAMING_ITEM FramingItem[1];
};

struct KSPIN;
using PKSPIN = KSPIN*;
struct KSPIN_DISPATCH;
using PFNKSINTERSECTHANDLEREX = NTSTATUS (*)(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                             PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data,
                                             PULONG dataSize);

// A pin as a filter describes it: what the driver does for it (Dispatch, AutomationTable,
// IntersectHandler) around the plain KSPIN_DESCRIPTOR that says what it connects to. The
// descriptor is reached through const pointers and can be shared by several pins.
struct KSPIN_DESCRIPTOR_EX
{
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};
// Two pointers (16), the 88-byte PinDescriptor, three ULONGs padded to 16 and two more pointers
// (16) make 136. Filters store these in an array, so the size is also the usual stride.
static_assert(sizeof(KSPIN_DESCRIPTOR_EX) == 136);

// Nodes have no id field. A node's id is its position in the filter's NodeDescriptors, so
// reordering that array changes what topology requests and connections refer to.
struct KSNODE_DESCRIPTOR
{
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
};
static_assert(sizeof(KSNODE_DESCRIPTOR) == 24);

// One edge of the filter's graph, running with the data from one node's pin to another's. Either
// end may be the filter itself.
struct KSTOPOLOGY_CONNECTION
{
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};
// In place of a node index this means the filter, and the pin number beside it is then a pin of
// the filter. It is not an index: test for it before looking into NodeDescriptors.
constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

struct KSCOMPONENTID
{
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
};

// ---- Objects ------------------------------------------------------------------------------------
using KSOBJECT_BAG = PVOID;
using PFNKSFREE = void (*)(PVOID data);
using KSDEVICE_HEADER = PVOID;

struct KSDEVICE;
struct KSFILTERFACTORY;
struct KSFILTER;
using PKSDEVICE = KSDEVICE*;
using PKSFILTERFACTORY = KSFILTERFACTORY*;
using PKSFILTER = KSFILTER*;
struct KSPROCESSPIN_INDEXENTRY;

struct KSFILTER_DISPATCH
{
    NTSTATUS (*Create)(PKSFILTER filter, PIRP irp);
    NTSTATUS (*Close)(PKSFILTER filter, PIRP irp);
    NTSTATUS (*Process)(PKSFILTER filter, KSPROCESSPIN_INDEXENTRY* index);
    NTSTATUS (*Reset)(PKSFILTER filter);
};

constexpr ULONG KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;
struct KSFILTER_DESCRIPTOR
{
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    // Strides for the descriptor arrays, as in the automation tables. For nodes the dispatcher
    // takes zero to mean sizeof(KSNODE_DESCRIPTOR), 24.
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};
using PKSFILTER_DESCRIPTOR = KSFILTER_DESCRIPTOR*;

// The driver's callbacks for the life of a device. Stop and remove come in steps: a query may
// refuse by returning a failure, and is followed by either the action or its cancel call. The void
// members have no way to refuse.
struct KSDEVICE_DISPATCH
{
    NTSTATUS (*Add)(PKSDEVICE device);
    NTSTATUS(*Start)
    (PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST untranslated);
    NTSTATUS (*PostStart)(PKSDEVICE device);
    NTSTATUS (*QueryStop)(PKSDEVICE device, PIRP irp);
    void (*CancelStop)(PKSDEVICE device, PIRP irp);
    void (*Stop)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryRemove)(PKSDEVICE device, PIRP irp);
    void (*CancelRemove)(PKSDEVICE device, PIRP irp);
    void (*Remove)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryCapabilities)(PKSDEVICE device, PIRP irp, PDEVICE_CAPABILITIES capabilities);
    void (*SurpriseRemoval)(PKSDEVICE device, PIRP irp);
    // The target state comes before the current one, for the device and the system alike, and in
    // SetPower too. Both have the same type, so arguments given the wrong way round compile
    // without a word.
    NTSTATUS(*QueryPower)
    (PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo, DEVICE_POWER_STATE deviceFrom,
     SYSTEM_POWER_STATE systemTo, SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
    void (*SetPower)(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
    NTSTATUS (*QueryInterface)(PKSDEVICE device, PIRP irp);
};

constexpr ULONG KSDEVICE_DESCRIPTOR_VERSION = 0x100;
struct KSDEVICE_DESCRIPTOR
{
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    // An array of pointers to descriptors, FilterDescriptorsCount long, so that each filter can be
    // defined on its own. Factories for descriptors outside this list are made later with
    // KsCreateFilterFactory.
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
};

struct KSDEVICE
{
    const KSDEVICE_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    // For the driver's own state; the driver casts it back in its callbacks. Memory it points to
    // can be put in Bag, so that it goes when the device goes.
    PVOID Context;
    // Three different objects: the driver's own functional device, the physical device its bus
    // made, and the next lower device, where requests are sent down. The last two differ when a
    // filter driver sits between them.
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

struct KSFILTERFACTORY
{
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KSFILTER
{
    const KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KSPIN
{
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    // Points at a format of variable length whose FormatSize gives its extent. Check the specifier
    // and the size before casting it to one of the audio formats.
    PKSDATAFORMAT ConnectionFormat;
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
};

struct KSTIME
{
    // Counted in units of Numerator / Denominator times 100 ns. With 1 and 1 a value of 10000000
    // is one second. A zeroed fraction is no valid scale, so both must be set before the time is
    // used.
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};

struct KSSTREAM_HEADER
{
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    // FrameExtent is the room in the buffer and DataUsed the part that holds data, so DataUsed
    // must not exceed it. A capture pin fills up to the first, a render pin reads up to the
    // second.
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
};
using PKSSTREAM_HEADER = KSSTREAM_HEADER*;
static_assert(sizeof(KSSTREAM_HEADER) == 56);
// PresentationTime and Duration count only when their bits are set in OptionsFlags. A zero time
// without its bit means unknown, not the start of the stream.
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;

struct KSSTREAM_POINTER_OFFSET
{
    // Data is the current byte and Remaining what is left from there to the end, out of Count.
    // After using 64 of 256 bytes Data is 64 further on and Remaining is 192.
    PUCHAR Data;
    ULONG Count;
    ULONG Remaining;
};
using PKSSTREAM_POINTER_OFFSET = KSSTREAM_POINTER_OFFSET*;

struct KSSTREAM_POINTER
{
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    PKSSTREAM_POINTER_OFFSET Offset;
    // Input and output progress are kept apart, which is why KsStreamPointerAdvanceOffsets takes
    // two byte counts. Pins that go one way use the count of their own direction.
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};
using PKSSTREAM_POINTER = KSSTREAM_POINTER*;
using PFNKSSTREAMPOINTER = void (*)(PKSSTREAM_POINTER streamPointer);

enum KSSTREAM_POINTER_STATE
{
    KSSTREAM_POINTER_STATE_UNLOCKED = 0,
    KSSTREAM_POINTER_STATE_LOCKED
};

struct KSMULTIPLE_ITEM
{
    // Size covers this header and the items behind it, so the items alone take Size - 8 bytes.
    ULONG Size;
    ULONG Count;
};
using PKSMULTIPLE_ITEM = KSMULTIPLE_ITEM*;
struct KSATTRIBUTE_LIST;

struct KSPIN_DISPATCH
{
    NTSTATUS (*Create)(PKSPIN pin, PIRP irp);
    NTSTATUS (*Close)(PKSPIN pin, PIRP irp);
    NTSTATUS (*Process)(PKSPIN pin);
    void (*Reset)(PKSPIN pin);
    NTSTATUS (*SetDataFormat)
    (PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList, const KSDATARANGE* dataRange,
     const KSATTRIBUTE_LIST* attributeRange);
    // The target state comes first. The types are the same, so a swapped pair would compile and
    // run a start as a stop.
    NTSTATUS (*SetDeviceState)(PKSPIN pin, KSSTATE toState, KSSTATE fromState);
    NTSTATUS (*Connect)(PKSPIN pin);
    void (*Disconnect)(PKSPIN pin);
    const void* Clock;
    const void* Allocator;
};

// Bits for KSPIN_DESCRIPTOR_EX::Flags, combined with a bitwise or. The first lets Process run at
// DISPATCH_LEVEL, where it must not wait or touch pageable memory.
constexpr ULONG KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
constexpr ULONG KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING = 0x00000010;
constexpr ULONG KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00010000;

// The pin's reference clock: time in 100-ns units.
struct IKsReferenceClock
{
    virtual LONGLONG GetTime() = 0;
    // Counted by reference: whoever obtains the interface holds one reference and gives it back
    // with Release.
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual, so that deleting a clock through this interface does not compile.
    // Its lifetime is left to the reference count.
    ~IKsReferenceClock() = default;
};
using PIKSREFERENCECLOCK = IKsReferenceClock*;

// ---- Calls --------------------------------------------------------------------------------------
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driverObject);

// Records the device descriptor for every device this driver adds and installs an unload
// routine in the driver object; the driver may chain it.
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                            const KSDEVICE_DESCRIPTOR* descriptor);
// The driver's unload routine as the driver object holds it: what KsInitializeDriver
// installed, or what the driver put in its place.
PDRIVER_UNLOAD* KsDriverUnloadSlot(PDRIVER_OBJECT driverObject);

NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG bag, PVOID item, PFNKSFREE free);
// With `free` true the item's free routine runs; with false the caller takes the item back and
// must dispose of it. Freeing an item by hand while it is still in the bag would free it twice.
ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG bag, PVOID item, BOOLEAN free);
// Pair each acquire with a release on all paths out, early returns included. Hold the device while
// walking its factories and filters, since they can come and go.
void KsAcquireDevice(PKSDEVICE device);
void KsReleaseDevice(PKSDEVICE device);
void KsAcquireControl(PVOID object);
void KsReleaseControl(PVOID object);

// PASSIVE_LEVEL. One device interface per category of the descriptor; enabled at once when the
// device is started or starting.
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                               PCWSTR refString, PSECURITY_DESCRIPTOR securityDescriptor,
                               ULONG createItemFlags,
                               void (*sleepCallback)(PKSFILTERFACTORY, DEVICE_POWER_STATE),
                               void (*wakeCallback)(PKSFILTERFACTORY, DEVICE_POWER_STATE),
                               PKSFILTERFACTORY* filterFactory);
constexpr ULONG KSCREATE_ITEM_FREEONSTOP = 0x00000002;
// PASSIVE_LEVEL. A disabled factory cannot be opened; handles already open keep working.
NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY factory, BOOLEAN newState);
PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY factory);
// Frees the factory whose context is given (the factory itself), with its bag. PASSIVE_LEVEL.
NTSTATUS KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER header, PVOID context);

// Start of the walk: the first child, then next siblings until null. Take the next sibling before
// freeing the current factory, whose link is gone afterwards.
PKSFILTERFACTORY KsDeviceGetFirstChildFilterFactory(PKSDEVICE device);
PKSFILTERFACTORY KsFilterFactoryGetNextSiblingFilterFactory(PKSFILTERFACTORY factory);
PKSFILTER KsFilterFactoryGetFirstChildFilter(PKSFILTERFACTORY factory);
PKSFILTER KsFilterGetNextSiblingFilter(PKSFILTER filter);
PKSDEVICE KsGetDevice(PVOID object);
PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT functionalDeviceObject);
// A filter's factory, a factory's device; null for a device.
PVOID KsGetParent(PVOID object);
PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER filter);
PKSFILTER KsGetFilterFromIrp(PIRP irp);

// Sets every event of the object enabled for the set and id. At or below DISPATCH_LEVEL.
void KsGenerateEvents(PVOID object, const GUID* eventSet, ULONG eventId, ULONG dataSize, PVOID data,
                      NTSTATUS (*callback)(PVOID context, PKSEVENT_ENTRY entry), PVOID callbackContext);

PKSFILTER KsPinGetParentFilter(PKSPIN pin);
PKSPIN KsGetPinFromIrp(PIRP irp);

// Stream pointers. All at or below DISPATCH_LEVEL.
// Null when no frame is waiting at the leading edge.
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state);
// A pointer of its own to the same place, with `contextSize` zeroed bytes at Context; the
// callback runs when the frame's request is cancelled while the clone holds it.
NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER streamPointer, PFNKSSTREAMPOINTER cancelCallback,
                              ULONG contextSize, PKSSTREAM_POINTER* cloneStreamPointer);
// Moves the pointer on by the bytes used; at the end of a frame (or with eject) it moves to the
// next frame, and STATUS_DEVICE_NOT_READY when there is none.
NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed,
                                       BOOLEAN eject);
// Advances and gives up the lock in one call. The pointer's Data must not be used afterwards until
// it has been locked again.
NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed,
                                                BOOLEAN eject);
NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER streamPointer);
NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER streamPointer);
void KsStreamPointerUnlock(PKSSTREAM_POINTER streamPointer, BOOLEAN eject);
void KsStreamPointerDelete(PKSSTREAM_POINTER streamPointer);
NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER streamPointer, NTSTATUS status);
// The clones of a pin form a list that ends with null. When deleting while walking, fetch the next
// clone first.
PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin);
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER streamPointer);
// Calls the pin's Process now, or later from the DPC or a work item when asynchronous; never
// twice at once for one pin.
void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous);
// On success the caller owns a reference and must Release it. Check the status before using the
// pointer: a pin may have no clock.
NTSTATUS KsPinGetReferenceClockInterface(PKSPIN pin, PIKSREFERENCECLOCK* interfacePointer);

enum KSLIST_ENTRY_LOCATION
{
    KsListEntryTail,
    KsListEntryHead
};
enum KSIRP_REMOVAL_OPERATION
{
    // The plain forms leave the request on the queue and only take its cancel routine away; the
    // AndRemove forms unlink it too. A request acquired without removal is passed over by later
    // calls until it has a cancel routine again.
    KsAcquireOnly,
    KsAcquireAndRemove,
    KsAcquireOnlySingleItem,
    KsAcquireAndRemoveOnlySingleItem
};
// The default cancel routine completes a cancelled request with STATUS_CANCELLED and nothing
// else.
void KsCancelRoutine(PDEVICE_OBJECT deviceObject, PIRP irp);
// A request cancelled before it is queued goes to its cancel routine at once.
void KsAddIrpToCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock, PIRP irp,
                               KSLIST_ENTRY_LOCATION listLocation, PDRIVER_CANCEL driverCancel);
// Null when the queue is empty or when each request on it has already lost its cancel routine. The
// request returned is no longer cancelable, so the caller has to complete it or queue it again.
PIRP KsRemoveIrpFromCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock,
                                    KSLIST_ENTRY_LOCATION listLocation,
                                    KSIRP_REMOVAL_OPERATION removalOperation);

// ---- Well-known identifiers ---------------------------------------------------------------------
namespace ksguid
{
constexpr GUID KSCATEGORY_AUDIO{0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// Render and capture differ in a single digit, the last of the first field (E and D). Compare
// whole GUIDs and copy them with care.
constexpr GUID KSCATEGORY_RENDER{
    0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSCATEGORY_CAPTURE{
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSCATEGORY_TOPOLOGY{
    0xDDA54A40, 0x1E4C, 0x11D1, {0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00}};
// Names a set, not one interface: it is paired with an Id such as KSINTERFACE_STANDARD_STREAMING
// or KSINTERFACE_STANDARD_LOOPED_STREAMING.
constexpr GUID KSINTERFACESETID_Standard{
    0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSMEDIUMSETID_Standard{
    0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSDATAFORMAT_TYPE_AUDIO{
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SUBTYPE_ANALOG{
    0x6DBA3190, 0x67BD, 0x11CF, {0xA0, 0xF7, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
constexpr GUID KSDATAFORMAT_SPECIFIER_NONE{
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// Paired with KSEVENT_CONTROL_CHANGE. A driver raises it through KsGenerateEvents to make clients
// read a control again.
constexpr GUID KSEVENTSETID_AudioControlChange{
    0xE85E9698, 0xFA2F, 0x11D1, {0x95, 0xBD, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
constexpr GUID KSPROPSETID_General{
    0x1464EDA5, 0x6A8F, 0x11D1, {0x9A, 0xA7, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSPROPSETID_Pin{0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
constexpr GUID KSPROPSETID_Audio{
    0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// The first field is the wave format tag and the rest is common to this family, so 1 here is
// WAVE_FORMAT_PCM. The two S/PDIF subtypes below follow the same pattern with their own tags.
constexpr GUID KSDATAFORMAT_SUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SUBTYPE_AC3_SPDIF{
    0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SUBTYPE_WMA_SPDIF{
    0x00000164, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SPECIFIER_WAVEFORMATEX{
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID KSDATAFORMAT_SPECIFIER_DSOUND{
    0x518590A2, 0xA184, 0x11D0, {0x85, 0x22, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3}};
constexpr GUID KSNODETYPE_ADC{0x4D837FE0, 0xC555, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_DAC{0x507AE360, 0xC554, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_SPDIF_INTERFACE{
    0xDFF21FE5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_DIGITAL_AUDIO_INTERFACE{
    0xDFF21FE4, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_LINE_CONNECTOR{
    0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_SPEAKER{
    0xDFF21CE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSMEMORY_TYPE_KERNEL_NONPAGED{
    0x4A6D5FC4, 0x7895, 0x11D1, {0xB0, 0x69, 0x00, 0xA0, 0xC9, 0x06, 0x28, 0x02}};
constexpr GUID KSDATAFORMAT_TYPE_MUSIC{
    0xE725D360, 0x62CC, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI{
    0x1D262760, 0xE957, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI_BUS{
    0x2CA15FA0, 0x6CFE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSDATAFORMAT_SUBTYPE_DIRECTMUSIC{
    0x1A82F8BC, 0x3F8B, 0x11D2, {0xB7, 0x74, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
constexpr GUID KSMUSIC_TECHNOLOGY_PORT{
    0x86C92E60, 0x62E8, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSNODETYPE_SYNTHESIZER{
    0xDFF220F3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSPROPSETID_Synth{0xFEDFAE25, 0xE46E, 0x11D1, {0xAA, 0xCE, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};
constexpr GUID KSPROPSETID_SynthClock{
    0xFEDFAE26, 0xE46E, 0x11D1, {0xAA, 0xCE, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};
} // namespace ksguid

// ---- Music formats ------------------------------------------------------------------------------
// Eight-byte aligned, as KSDATARANGE is on the platform: 96 bytes.
struct alignas(8) KSDATARANGE_MUSIC
{
    // First for the same reason as in the audio range: a pointer to the header is cast to this
    // type after the GUIDs have been checked. The fields add up to 92 bytes, which alignment
    // rounds up to 96.
    KSDATARANGE DataRange;
    GUID Technology;
    ULONG Channels;
    ULONG Notes;
    ULONG ChannelMask;
};
static_assert(sizeof(KSDATARANGE_MUSIC) == 96);

// Leads each message of a MIDI-format frame.
struct KSMUSICFORMAT
{
    ULONG TimeDeltaMs;
    // Bytes of MIDI data behind this header, the header itself not counted.
    ULONG ByteCount;
};
static_assert(sizeof(KSMUSICFORMAT) == 8);

// Leads each event of a DirectMusic frame; events are padded to 8 bytes.
#pragma pack(push, 4)
struct DMUS_EVENTHEADER
{
    // Bytes of event data behind the 20-byte header, without the padding. A three-byte MIDI
    // message has 3 here and takes 20 + 3 = 23 bytes, rounded up to 24, so the next event starts
    // at 24.
    ULONG cbEvent;
    ULONG dwChannelGroup;
    LONGLONG rtDelta;
    ULONG dwFlags;
};
#pragma pack(pop)
// Holds only under the 4-byte packing. Natural alignment of rtDelta would pad the record to 24,
// and the event data would be looked for 4 bytes too late.
static_assert(sizeof(DMUS_EVENTHEADER) == 20);
constexpr ULONG DMUS_EVENT_STRUCTURED = 0x00000001;

struct SYNTHCAPS
{
    GUID Guid;
    ULONG Flags;
    ULONG MemorySize;
    ULONG MaxChannelGroups;
    ULONG MaxVoices;
    ULONG MaxAudioChannels;
    ULONG EffectFlags;
    WCHAR Description[128];
};
// A GUID, six ULONGs and 128 two-byte characters: 16 + 24 + 256. Description has a fixed length,
// so a name put there has to fit with its terminator.
static_assert(sizeof(SYNTHCAPS) == 296);
constexpr ULONG SYNTH_PC_EXTERNAL = 0x00000002;

struct SYNTH_PORTPARAMS
{
    // A mask of the fields that the sender has filled in. With only SYNTH_PORTPARAMS_CHANNELGROUPS
    // set, ChannelGroups is to be read and the others ignored, whatever they hold.
    ULONG ValidParams;
    ULONG Voices;
    ULONG ChannelGroups;
    ULONG AudioChannels;
    ULONG SampleRate;
    ULONG EffectsFlags;
    ULONG Share;
};
static_assert(sizeof(SYNTH_PORTPARAMS) == 28);
constexpr ULONG SYNTH_PORTPARAMS_CHANNELGROUPS = 0x00000002;

// These ids are unique only within their set: 6 is the latency clock in the synth set and data
// intersection in the pin set. Always compare the set GUID along with the id.
constexpr ULONG KSPROPERTY_SYNTH_CAPS = 2;
constexpr ULONG KSPROPERTY_SYNTH_PORTPARAMETERS = 3;
constexpr ULONG KSPROPERTY_SYNTH_CHANNELGROUPS = 4;
constexpr ULONG KSPROPERTY_SYNTH_LATENCYCLOCK = 6;
constexpr ULONG KSPROPERTY_SYNTHCLOCK_MASTERCLOCK = 1;
constexpr ULONG KSEVENT_CONTROL_CHANGE = 0;
constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
constexpr ULONG KSMEDIUM_TYPE_ANYINSTANCE = 0;
constexpr ULONG KSPROPERTY_GENERAL_COMPONENTID = 0;
constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 6;
constexpr ULONG KSPROPERTY_PIN_PROPOSEDATAFORMAT = 19;
constexpr ULONG KSPROPERTY_AUDIO_POSITION = 11;
constexpr ULONG KSINTERFACE_STANDARD_LOOPED_STREAMING = 1;
// Belongs to OptionsFlags with the two validity bits above and may be combined with them; the
// three use separate bits.
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;
