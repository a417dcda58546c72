/*
 * Builds Kernel Streaming filter factories for MIDI ports at run time and serves the filters
 * opened from them. CreateMidiFilterFactory allocates a MidiFilterFactory, whose constructor
 * assembles pins, nodes and connections for one kind, registers its descriptor and hands the
 * object to the factory's bag. When a client opens a filter, FilterCreate finds that object
 * through ContextOf and makes a MidiFilter, which takes over the port indexes and keeps the open
 * pins in two lists under a spin lock. The property handlers and format rules keep no state of
 * their own; the static tables and pin descriptors point at them.
 */
#include "Device/Streaming/Ks/MidiFilter.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/AudioFilter.h"
#include "Device/Streaming/Ks/BagContext.h"
#include "Device/Streaming/Ks/Driver.h"
#include "Device/Streaming/Ks/MidiPin.h"

#include <cstring>
#include <iterator>
#include <new>

namespace midi
{
namespace
{
constexpr ULONG kMaxReferenceSource = 26;
constexpr ULONG kRangeBytes = sizeof(KSDATARANGE); // what an intersection answers
constexpr ULONG kGuidPrefixBytes = 8;              // the part of a GUID the intersection compares
constexpr LONGLONG kLatencyHundredNs = 40000;      // 4 ms ahead of now
// With dispatch-level processing the pins' process code can run at DISPATCH_LEVEL, so it must
// neither wait nor touch paged memory.
constexpr ULONG kStreamPinFlags = KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING;
constexpr ULONG kStreamPinInstances = 4;

const GUID kRenderMidiName{0x185FEDF8, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
const GUID kRenderDirectMusicName{0xA4DF0EB5, 0xBAC9, 0x11D2, {0xB7, 0xA8, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
const GUID kCaptureName{0xB2EC0A7D, 0xBAC9, 0x11D2, {0xB7, 0xA8, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
const GUID kOutCapsGuid{0xD3F0CE1C, 0xFFFC, 0x11D1, {0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
const GUID kInCapsGuid{0xD3F0CE1D, 0xFFFC, 0x11D1, {0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
const GUID kManufacturer{0xD5A48096, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID kNull{};
const KSCOMPONENTID kComponentId{kManufacturer, product::kPackageGuid, kNull, kNull, 0x00070000, 3504};

const KSPIN_INTERFACE kStreamInterface{ksguid::KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
const KSPIN_MEDIUM kMedium{ksguid::KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};

// The ranges are not const because PKSDATARANGE points to non-const data; the code here never
// writes to them.
KSDATARANGE kBridgeRange{sizeof(KSDATARANGE),          0, 0, 0, ksguid::KSDATAFORMAT_TYPE_MUSIC,
                         ksguid::KSDATAFORMAT_SUBTYPE_MIDI_BUS, ksguid::KSDATAFORMAT_SPECIFIER_NONE};
KSDATARANGE_MUSIC kMidiRange{{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, ksguid::KSDATAFORMAT_TYPE_MUSIC,
                              ksguid::KSDATAFORMAT_SUBTYPE_MIDI, ksguid::KSDATAFORMAT_SPECIFIER_NONE},
                             ksguid::KSMUSIC_TECHNOLOGY_PORT,
                             0,
                             0,
                             0xFFFF};
KSDATARANGE_MUSIC kDirectMusicRange{{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, ksguid::KSDATAFORMAT_TYPE_MUSIC,
                                     ksguid::KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, ksguid::KSDATAFORMAT_SPECIFIER_NONE},
                                    ksguid::KSMUSIC_TECHNOLOGY_PORT,
                                    0,
                                    0,
                                    0xFFFF};
const PKSDATARANGE kBridgeRanges[] = {&kBridgeRange};
const PKSDATARANGE kMidiRanges[] = {&kMidiRange.DataRange};
const PKSDATARANGE kDirectMusicRanges[] = {&kDirectMusicRange.DataRange};
const PKSDATARANGE kCaptureRanges[] = {&kMidiRange.DataRange, &kDirectMusicRange.DataRange};

// Minimum and maximum frame size are both frameBytes, so a pin offers exactly one frame size.
constexpr KSALLOCATOR_FRAMING_EX Framing(ULONG frames, ULONG frameBytes)
{
    return {1,
            0,
            {1, 1, 0},
            0,
            {{ksguid::KSMEMORY_TYPE_KERNEL_NONPAGED,
              kNull,
              0,
              0,
              0x80000003,
              frames,
              0,
              0,
              {0, 0xFFFFFFFF, 1},
              {{frameBytes, frameBytes, 1}, 0, 0}}}};
}
const KSALLOCATOR_FRAMING_EX kRenderFraming = Framing(2, 8192);
const KSALLOCATOR_FRAMING_EX kCaptureFraming = Framing(0, 4096);

// The framework checks an entry's two sizes, the smallest request and the smallest data buffer,
// before it calls the handler, which is why the handlers copy without a length test. Port
// parameters need the longer request because the caller's SYNTH_PORTPARAMS follows the node
// property.
const KSPROPERTY_ITEM kSynthItems[] = {
    {KSPROPERTY_SYNTH_CAPS, SynthCaps, sizeof(KSNODEPROPERTY), sizeof(SYNTHCAPS), nullptr, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_SYNTH_PORTPARAMETERS, SynthPortParameters, sizeof(KSNODEPROPERTY) + sizeof(SYNTH_PORTPARAMS),
     sizeof(SYNTH_PORTPARAMS), nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_SYNTH_CHANNELGROUPS, SynthChannelGroups, sizeof(KSNODEPROPERTY), sizeof(ULONG), SynthChannelGroups,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_SYNTH_LATENCYCLOCK, SynthLatencyClock, sizeof(KSNODEPROPERTY), sizeof(LONGLONG), nullptr, nullptr, 0,
     nullptr, nullptr, 0}};
// The 4 is the number of entries in kSynthItems and has to change with it; too large a count would
// send the framework past the end of the table.
const KSPROPERTY_SET kSynthSets[] = {{&ksguid::KSPROPSETID_Synth, 4, kSynthItems, 0, nullptr}};
const KSAUTOMATION_TABLE kNodeAutomation{1, sizeof(KSPROPERTY_ITEM), kSynthSets, 0,      0, nullptr,
                                         0, sizeof(KSEVENT_ITEM),    nullptr,    nullptr};

const KSPROPERTY_ITEM kClockItems[] = {{KSPROPERTY_SYNTHCLOCK_MASTERCLOCK, SynthMasterClock, sizeof(KSNODEPROPERTY),
                                        sizeof(LONGLONG), SynthMasterClock, nullptr, 0, nullptr, nullptr, 0}};
const KSPROPERTY_SET kClockSets[] = {{&ksguid::KSPROPSETID_SynthClock, 1, kClockItems, 0, nullptr}};
const KSAUTOMATION_TABLE kFilterAutomation{1, sizeof(KSPROPERTY_ITEM), kClockSets, 0,      0, nullptr,
                                           0, sizeof(KSEVENT_ITEM),    nullptr,    nullptr};

const GUID kCaptureCategories[] = {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_CAPTURE};
const GUID kRenderCategories[] = {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_RENDER};
const GUID kBothCategories[] = {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_CAPTURE, ksguid::KSCATEGORY_RENDER};

// Starts from a zeroed descriptor, so whatever the callers leave alone stays null or 0. The
// descriptor keeps the range pointer, not a copy, so the ranges must outlive it.
KSPIN_DESCRIPTOR_EX BasePin(const PKSDATARANGE* ranges, ULONG rangeCount, KSPIN_DATAFLOW flow)
{
    KSPIN_DESCRIPTOR_EX p{};
    p.PinDescriptor.InterfacesCount = 1;
    p.PinDescriptor.Interfaces = &kStreamInterface;
    p.PinDescriptor.MediumsCount = 1;
    p.PinDescriptor.Mediums = &kMedium;
    p.PinDescriptor.DataRangesCount = rangeCount;
    p.PinDescriptor.DataRanges = ranges;
    p.PinDescriptor.DataFlow = flow;
    p.PinDescriptor.Category = &ksguid::KSCATEGORY_AUDIO;
    return p;
}

// Dispatch stays null and InstancesPossible stays 0, so clients see this pin in the topology but
// cannot open it.
KSPIN_DESCRIPTOR_EX BridgePin(KSPIN_DATAFLOW flow)
{
    KSPIN_DESCRIPTOR_EX p = BasePin(kBridgeRanges, 1, flow);
    p.PinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    return p;
}

// Direction is seen from the filter: capture data flows out to the client, render data flows in.
// Name and framing are kept by address and must therefore be static.
KSPIN_DESCRIPTOR_EX StreamPin(bool capture, const PKSDATARANGE* ranges, ULONG rangeCount, const GUID* name)
{
    KSPIN_DESCRIPTOR_EX p = BasePin(ranges, rangeCount, capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN);
    p.Dispatch = capture ? &MidiPin::kCaptureDispatch : &MidiPin::kRenderDispatch;
    p.PinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    p.PinDescriptor.Name = name;
    p.Flags = kStreamPinFlags;
    p.InstancesPossible = kStreamPinInstances;
    p.AllocatorFraming = capture ? &kCaptureFraming : &kRenderFraming;
    p.IntersectHandler = IntersectMidi;
    return p;
}

AVStreamDevice* DeviceOf(PVOID object)
{
    PKSDEVICE device = object ? KsGetDevice(object) : nullptr;
    return device ? AVStreamDevice::FromKsDevice(device) : nullptr;
}

bool HasFilterContext(PIRP irp)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter && filter->Context;
}
} // namespace

// ---- The factory context ------------------------------------------------------------------------

MidiFilterFactory::MidiFilterFactory(ULONG kind, LONG capturePort, LONG renderPort)
    : mKind(kind), mCapturePort(capturePort), mRenderPort(renderPort)
{
    Build();
}

// Fills the member arrays for mKind and then points mFilter at them. Anything but kCaptureOnly
// takes the render branch, which kCaptureAndRender extends; CreateMidiFilterFactory refuses larger
// kinds beforehand.
void MidiFilterFactory::Build()
{
    const KSPIN_DESCRIPTOR_EX capture = StreamPin(true, kCaptureRanges, 2, &kCaptureName);
    ULONG nodes = 1;
    const GUID* categories = kBothCategories;
    ULONG categoryCount = 3;
    if (mKind == kCaptureOnly)
    {
        mPins[0] = BridgePin(KSPIN_DATAFLOW_IN);
        mPins[1] = capture;
        mPinCount = 2;
        // The four numbers are from-node, from-pin, to-node and to-pin, with KSFILTER_NODE
        // standing for the filter itself. Here filter pin 0 feeds pin 1 of node 0, and pin 0 of
        // node 0 feeds filter pin 1. Throughout this method, node pin 1 is the input and node pin
        // 0 the output.
        mConnections[0] = {KSFILTER_NODE, 0, 0, 1};
        mConnections[1] = {0, 0, KSFILTER_NODE, 1};
        mConnectionCount = 2;
        categories = kCaptureCategories;
        categoryCount = 2;
    }
    else
    {
        // The index of a pin is its id for clients, so this order has to agree with the pin id
        // constants in the header.
        mPins[0] = StreamPin(false, kMidiRanges, 1, &kRenderMidiName);
        mPins[1] = StreamPin(false, kDirectMusicRanges, 1, &kRenderDirectMusicName);
        mPins[2] = BridgePin(KSPIN_DATAFLOW_OUT);
        mPinCount = 3;
        // The MIDI pin is wired straight to the bridge pin, while the DirectMusic pin reaches it
        // through synthesizer node 0.
        mConnections[0] = {KSFILTER_NODE, 0, KSFILTER_NODE, 2};
        mConnections[1] = {KSFILTER_NODE, 1, 0, 1};
        mConnections[2] = {0, 0, KSFILTER_NODE, 2};
        mConnectionCount = 3;
        if (mKind == kCaptureAndRender)
        {
            // The capture half is appended as pins 3 and 4 with node 1, so the render pins, node 0
            // and their connections keep the same numbers in both render kinds.
            mPins[3] = BridgePin(KSPIN_DATAFLOW_IN);
            mPins[4] = capture;
            mPinCount = 5;
            mConnections[3] = {KSFILTER_NODE, 3, 1, 1};
            mConnections[4] = {1, 0, KSFILTER_NODE, 4};
            mConnectionCount = 5;
            nodes = 2;
        }
        else
        {
            categories = kRenderCategories;
            categoryCount = 2;
        }
    }
    for (ULONG n = 0; n < nodes; ++n)
        mNodes[n] = {&kNodeAutomation, &ksguid::KSNODETYPE_SYNTHESIZER, nullptr};
    // Must come last, since it copies the counts by value. The descriptor also holds addresses of
    // this object's own arrays, so the object may not move or be freed while a factory uses it.
    mFilter = {&MidiFilter::kDispatch,
               &kFilterAutomation,
               KSFILTER_DESCRIPTOR_VERSION,
               0,
               &kMidiFilterReference,
               mPinCount,
               sizeof(KSPIN_DESCRIPTOR_EX),
               mPins,
               categoryCount,
               categories,
               nodes,
               sizeof(KSNODE_DESCRIPTOR),
               mNodes,
               mConnectionCount,
               mConnections,
               &kComponentId};
}

namespace
{
// The dispatch table serves as a type check: only a factory whose descriptor carries
// MidiFilter::kDispatch has a MidiFilterFactory as its context. A factory whose Context is not set
// yet also gives null, and FilterCreate then refuses the open.
MidiFilterFactory* ContextOf(PKSFILTERFACTORY factory)
{
    if (!factory || !factory->Context || !factory->FilterDescriptor ||
        factory->FilterDescriptor->Dispatch != &MidiFilter::kDispatch)
        return nullptr;
    return static_cast<MidiFilterFactory*>(factory->Context);
}

// The object was built with placement new in pool memory, so the destructor is called by hand
// before the pool is released. The bag uses this as its free callback, and the failure paths of
// CreateMidiFilterFactory call it directly.
void FreeFactoryContext(PVOID item)
{
    auto* context = static_cast<MidiFilterFactory*>(item);
    context->~MidiFilterFactory();
    ExFreePoolWithTag(context, kFactoryTag);
}

// The port's name of the configuration; empty when the configuration has none.
PCWSTR PortName(const core::MidiConfiguration& midi, bool capture, LONG port)
{
    // A negative port is ruled out before the cast to ULONG, which would otherwise turn -1 into a
    // huge index. A missing name array or a null entry also gives the empty string, so callers
    // never get null.
    const ULONG count = capture ? midi.captureCount : midi.renderCount;
    PCWSTR const* names = capture ? midi.captureNames : midi.renderNames;
    return port >= 0 && static_cast<ULONG>(port) < count && names && names[port] ? names[port] : u"";
}
} // namespace

// Characters outside the accepted set are dropped but still count toward the 26 that are read.
// "VANTOR 8" loses its space and becomes "VANTOR8I" for a capture-only filter. With outCharacters
// of 0 nothing is written, not even a terminator.
void MakeMidiReferenceString(PCWSTR name, ULONG kind, PWSTR out, size_t outCharacters)
{
    if (!outCharacters)
        return;
    size_t n = 0;
    const size_t suffix = kind == kCaptureAndRender ? 0 : 1;
    // The condition reserves room for the terminator and, where the kind has one, the suffix, so a
    // long name is cut before its "I" or "O" is lost.
    for (size_t i = 0; name && name[i] && i < kMaxReferenceSource && n + 1 + suffix < outCharacters; ++i)
    {
        WCHAR c = name[i];
        if (c >= u'a' && c <= u'z')
            c = static_cast<WCHAR>(c - u'a' + u'A');
        else if (c == 0x00A0)
            c = u'_';
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')
            out[n++] = c;
    }
    if (kind == kCaptureOnly && n + 1 < outCharacters)
        out[n++] = u'I';
    else if (kind == kRenderOnly && n + 1 < outCharacters)
        out[n++] = u'O';
    out[n] = 0;
}

// Ownership of the context changes hands once: until KsAddItemToObjectBag succeeds, this function
// frees it on failure; afterwards the factory's bag does.
NTSTATUS CreateMidiFilterFactory(PKSDEVICE device, ULONG kind, LONG capturePort, LONG renderPort)
{
    AVStreamDevice* avs = device ? AVStreamDevice::FromKsDevice(device) : nullptr;
    if (!avs || kind > kCaptureAndRender || (capturePort < 0 && renderPort < 0))
        return STATUS_INVALID_PARAMETER;
    // Nonpaged memory, because the framework keeps using the descriptors inside the object for as
    // long as the factory exists.
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(MidiFilterFactory), kFactoryTag);
    if (!memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* context = new (memory) MidiFilterFactory(kind, capturePort, renderPort);

    // Without a stream manager the configuration stays zeroed, the port name comes out empty and
    // the reference string is just the suffix, if the kind has one.
    core::MidiConfiguration midi{};
    if (core::MidiStreamManager* manager = avs->GetMidiStreamManager())
        manager->GetConfiguration(&midi);
    // A filter with both directions is named after its render port; only the capture-only kind
    // uses the capture port's name.
    const bool captureName = kind == kCaptureOnly;
    PCWSTR portName = PortName(midi, captureName, captureName ? capturePort : renderPort);
    // Room for 26 name characters, one suffix character and the terminator.
    WCHAR reference[kMaxReferenceSource + 2];
    MakeMidiReferenceString(portName, kind, reference, std::size(reference));

    PKSFILTERFACTORY factory = nullptr;
    if (!NT_SUCCESS(KsCreateFilterFactory(device->FunctionalDeviceObject, &context->mFilter, reference, nullptr,
                                          KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory)))
    {
        FreeFactoryContext(context);
        return E_FAIL;
    }
    audio::WriteInterfaceValues(factory, portName);
    KsFilterFactorySetDeviceClassesState(factory, TRUE);
    // The bag entry and the Context pointer are set under the device mutex, so another holder of
    // it sees both or neither.
    KsAcquireDevice(device);
    const bool kept = NT_SUCCESS(KsAddItemToObjectBag(factory->Bag, context, FreeFactoryContext));
    if (kept)
        factory->Context = context;
    else
    {
        // the factory's descriptor lives in the context: the factory goes with it
        KsFreeObjectCreateItemsByContext(
            *static_cast<KSDEVICE_HEADER*>(device->FunctionalDeviceObject->DeviceExtension), factory);
        FreeFactoryContext(context);
    }
    KsReleaseDevice(device);
    return kept ? STATUS_SUCCESS : E_FAIL;
}

// ---- Filters ------------------------------------------------------------------------------------

namespace
{
// The factory context is checked first because the MidiFilter constructor would otherwise silently
// leave both ports at -1. The device learns of the filter only after its context has been made, so
// a failed create leaves nothing to undo there.
NTSTATUS FilterCreate(PKSFILTER filter, PIRP)
{
    AVStreamDevice* device = DeviceOf(filter);
    if (!device || !ContextOf(KsFilterGetParentFilterFactory(filter)))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = STATUS_SUCCESS;
    if (!NewBagContext<MidiFilter, kFactoryTag, MidiFilter>(filter, status, filter))
        return status;
    device->FilterOpened();
    device->RegisterMidiFilter(filter);
    return STATUS_SUCCESS;
}

// Undoes the two device calls of FilterCreate in reverse order. Close succeeds even when the
// device can no longer be found.
NTSTATUS FilterClose(PKSFILTER filter, PIRP)
{
    if (AVStreamDevice* device = DeviceOf(filter))
    {
        device->UnregisterMidiFilter(filter);
        device->FilterClosed();
    }
    return STATUS_SUCCESS;
}
} // namespace

// The table has no process routine, so data is processed by the pins and not by the filter. Its
// address also identifies MIDI filters in ContextOf and MidiFilter::Of, so it must not be shared
// with another filter type.
const KSFILTER_DISPATCH MidiFilter::kDispatch{FilterCreate, FilterClose, nullptr, nullptr};

MidiFilter::MidiFilter(PKSFILTER filter)
{
    KeInitializeSpinLock(&mLock);
    if (MidiFilterFactory* factory = ContextOf(KsFilterGetParentFilterFactory(filter)))
    {
        mCapturePort = factory->mCapturePort;
        mRenderPort = factory->mRenderPort;
    }
}

// Frees leftover list nodes but not the pins they name, which the filter does not own. No lock is
// taken, so nothing else may still be using the filter.
MidiFilter::~MidiFilter()
{
    for (PinNode** list : {&mCapturePins, &mRenderPins})
        while (PinNode* n = *list)
        {
            *list = n->next;
            ExFreePoolWithTag(n, kFactoryTag);
        }
}

// The node is allocated before the lock is taken, which keeps the hold time short, and comes from
// nonpaged pool because the lists are walked at DISPATCH_LEVEL. Duplicates are not detected: a pin
// added twice needs two RemovePin calls. On false the lists are unchanged.
bool MidiFilter::AddPin(MidiPin* pin, bool capture)
{
    auto* node = static_cast<PinNode*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PinNode), kFactoryTag));
    if (!node)
        return false;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    PinNode** list = capture ? &mCapturePins : &mRenderPins;
    *node = {*list, pin};
    *list = node;
    KeReleaseInStackQueuedSpinLock(&h);
    return true;
}

// Looks in both lists, so the caller need not know the direction, and does nothing for an unknown
// pin. The node is unlinked under the lock and freed after its release.
void MidiFilter::RemovePin(MidiPin* pin)
{
    PinNode* found = nullptr;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    // Here p addresses the link that leads to a node, so removing the head and removing a later
    // node are the same assignment. Once found is set, the second list is not walked.
    for (PinNode** list : {&mCapturePins, &mRenderPins})
        for (PinNode** p = list; *p && !found; p = &(*p)->next)
            if ((*p)->pin == pin)
            {
                found = *p;
                *p = found->next;
                break;
            }
    KeReleaseInStackQueuedSpinLock(&h);
    if (found)
        ExFreePoolWithTag(found, kFactoryTag);
}

// The argument is only compared with the listed pins until one matches, so this function does not
// dereference it. The callback runs at DISPATCH_LEVEL with mLock held: it must not wait, and
// calling AddPin, RemovePin or HasCapturePin on the same filter would deadlock.
bool MidiFilter::HasCapturePin(PKSPIN pin, void (*visit)(PKSPIN pin))
{
    bool found = false;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    for (PinNode* n = mCapturePins; n && !found; n = n->next)
        found = n->pin->KsPin() == pin;
    if (found && visit)
        visit(pin);
    KeReleaseInStackQueuedSpinLock(&h);
    return found;
}

// ---- Format rules -------------------------------------------------------------------------------

NTSTATUS IntersectMidi(PVOID, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE, ULONG bufferSize, PVOID data,
                       PULONG dataSize)
{
    // A range is refused only when both its specifier and its major format differ; one match is
    // enough to go on.
    if (std::memcmp(&callerRange->Specifier, &ksguid::KSDATAFORMAT_SPECIFIER_NONE, kGuidPrefixBytes) != 0 &&
        std::memcmp(&callerRange->MajorFormat, &ksguid::KSDATAFORMAT_TYPE_MUSIC, kGuidPrefixBytes) != 0)
        return STATUS_INVALID_PARAMETER;
    // A zero-length buffer is a size query: the caller gets 64 in dataSize and calls again. A
    // buffer of 1 to 63 bytes fails without touching dataSize.
    if (bufferSize == 0)
    {
        *dataSize = kRangeBytes;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < kRangeBytes)
        return STATUS_BUFFER_TOO_SMALL;
    // The answer is the caller's own range, cut to the plain KSDATARANGE part; any music-specific
    // tail is left out.
    std::memcpy(data, callerRange, kRangeBytes);
    *dataSize = kRangeBytes;
    return STATUS_SUCCESS;
}

// Only the subformat is examined, and it is not compared with the ranges of the particular pin. A
// null pin or a missing connection format counts as no match.
NTSTATUS CheckMidiFormat(PKSPIN pin)
{
    const KSDATAFORMAT* format = pin ? pin->ConnectionFormat : nullptr;
    return format && (format->SubFormat == ksguid::KSDATAFORMAT_SUBTYPE_MIDI ||
                      format->SubFormat == ksguid::KSDATAFORMAT_SUBTYPE_DIRECTMUSIC)
               ? STATUS_SUCCESS
               : STATUS_NO_MATCH;
}

// ---- Synthesizer properties ----------------------------------------------------------------------

LONGLONG Now()
{
    LARGE_INTEGER frequency;
    // One call returns both the count and its frequency, which the conversion needs. At 10 MHz,
    // for example, one tick is exactly one 100-ns unit.
    const LARGE_INTEGER ticks = KeQueryPerformanceCounter(&frequency);
    return static_cast<LONGLONG>(TicksToHundredNs(static_cast<ULONGLONG>(ticks.QuadPart),
                                                  static_cast<ULONGLONG>(frequency.QuadPart)));
}

NTSTATUS SynthCaps(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    if (!HasFilterContext(irp))
        return STATUS_INVALID_PARAMETER_1;
    const ULONG node = reinterpret_cast<const KSNODEPROPERTY*>(request)->NodeId;
    SYNTHCAPS caps{};
    caps.Guid = node == 0 ? kOutCapsGuid : kInCapsGuid;
    caps.Flags = SYNTH_PC_EXTERNAL;
    caps.MaxChannelGroups = 1;
    caps.MaxVoices = 0xFFFFFFFF;
    caps.MaxAudioChannels = 0xFFFFFFFF;
    const char16_t* description = node == 0 ? u"MIDI Out " : u"MIDI In ";
    // The loop stops before the terminator; the zeroed structure supplies it.
    for (size_t i = 0; description[i]; ++i)
        caps.Description[i] = description[i];
    std::memcpy(data, &caps, sizeof caps);
    return STATUS_SUCCESS;
}

NTSTATUS SynthPortParameters(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    if (!HasFilterContext(irp))
        return STATUS_INVALID_PARAMETER_1;
    SYNTH_PORTPARAMS params;
    // The caller's parameters sit directly behind the node property, and the table's minimum
    // request size guarantees they are present.
    std::memcpy(&params, reinterpret_cast<const UCHAR*>(request) + sizeof(KSNODEPROPERTY), sizeof params);
    // Must be worked out before ChannelGroups is overwritten. A caller that marks the field valid
    // and asks for 16 gets 1 back with STATUS_NOT_ALL_ASSIGNED, a success code, so the data is
    // still returned; asking for 1, or leaving the flag clear, gives STATUS_SUCCESS.
    const bool other = (params.ValidParams & SYNTH_PORTPARAMS_CHANNELGROUPS) && params.ChannelGroups != 1;
    params.ValidParams &= SYNTH_PORTPARAMS_CHANNELGROUPS;
    params.ChannelGroups = 1;
    std::memcpy(data, &params, sizeof params);
    return other ? STATUS_NOT_ALL_ASSIGNED : STATUS_SUCCESS;
}

// Serves both get and set. No count is stored, so a set has no effect on later reads, which give
// 1.
NTSTATUS SynthChannelGroups(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    if (!HasFilterContext(irp))
        return STATUS_INVALID_PARAMETER_1;
    *static_cast<ULONG*>(data) = 1;
    return STATUS_SUCCESS;
}

NTSTATUS SynthLatencyClock(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    if (!HasFilterContext(irp))
        return STATUS_INVALID_PARAMETER_1;
    const LONGLONG at = Now() + kLatencyHundredNs;
    std::memcpy(data, &at, sizeof at);
    return STATUS_SUCCESS;
}

// Also registered as the set handler: a set is accepted and ignored, and the clock keeps following
// the performance counter.
NTSTATUS SynthMasterClock(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    if (!HasFilterContext(irp))
        return STATUS_INVALID_PARAMETER_1;
    if (request->Flags & KSPROPERTY_TYPE_GET)
    {
        const LONGLONG now = Now();
        std::memcpy(data, &now, sizeof now);
    }
    return STATUS_SUCCESS;
}
} // namespace midi
