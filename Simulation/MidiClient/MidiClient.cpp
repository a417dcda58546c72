/*
 * Plays the part of a user process that sends music data to a kernel streaming filter. Two free
 * functions lay out the bytes of a frame; the client opens the filter, then one pin at a time, and
 * queues such frames on it. A queued frame and its bytes are kept until the pin is closed, which
 * allows completed frames to be counted at any time.
 */
#include "Simulation/MidiClient/MidiClient.h"

#include <algorithm>
#include <cstring>

namespace sim
{
namespace ks = platform::ks;

// A claimed size of ~0u stands for the real one. Any other value goes into the header as it is, so
// a frame can claim more or less than it carries.
std::vector<uint8_t> MidiFrame(const std::vector<uint8_t>& bytes, ULONG deltaMs, ULONG claimedBytes)
{
    KSMUSICFORMAT header{deltaMs, claimedBytes == ~0u ? static_cast<ULONG>(bytes.size()) : claimedBytes};
    std::vector<uint8_t> frame(sizeof header + bytes.size());
    std::memcpy(frame.data(), &header, sizeof header);
    std::copy(bytes.begin(), bytes.end(), frame.begin() + sizeof header);
    return frame;
}

std::vector<uint8_t> DirectMusicFrame(const std::vector<DirectMusicEvent>& events)
{
    std::vector<uint8_t> frame;
    for (const DirectMusicEvent& e : events)
    {
        const ULONG count = static_cast<ULONG>(e.bytes.size());
        DMUS_EVENTHEADER header{e.claimedBytes == ~0u ? count : e.claimedBytes, 0, e.delta, 0};
        const size_t at = frame.size();
        // Each event is padded with zeros to a multiple of 8, by its real size and not the claimed
        // one: 27 bytes take 32, and 32 stay 32.
        frame.resize(at + ((sizeof header + count + 7) & ~size_t{7}), 0);
        std::memcpy(frame.data() + at, &header, sizeof header);
        std::memcpy(frame.data() + at + sizeof header, e.bytes.data(), count);
    }
    return frame;
}

MidiClient::MidiClient(platform::Process& process, PKSDEVICE device, const std::u16string& reference)
    : mProcess(process)
{
    for (const ks::InterfaceInfo& i : ks::Interfaces(device))
        if (i.enabled && i.reference == reference &&
            (i.category == ksguid::KSCATEGORY_RENDER || i.category == ksguid::KSCATEGORY_CAPTURE))
        {
            if (!NT_SUCCESS(ks::OpenFilter(mProcess, i.path, &mFilter)))
                mFilter = nullptr;
            // The first match settles it, even when opening fails; the filter is then null.
            return;
        }
}

MidiClient::~MidiClient()
{
    // The pin was opened through the filter, so it is closed first.
    ClosePin();
    if (mFilter)
        mProcess.CloseHandle(mFilter);
}

NTSTATUS MidiClient::OpenPin(ULONG pinId, bool directMusic)
{
    ClosePin();
    const KSDATAFORMAT format{sizeof(KSDATAFORMAT),
                              0,
                              0,
                              0,
                              ksguid::KSDATAFORMAT_TYPE_MUSIC,
                              directMusic ? ksguid::KSDATAFORMAT_SUBTYPE_DIRECTMUSIC : ksguid::KSDATAFORMAT_SUBTYPE_MIDI,
                              ksguid::KSDATAFORMAT_SPECIFIER_NONE};
    return ks::OpenPin(mProcess, mFilter, pinId, &format, sizeof format, &mPin);
}

// Returns how many frames were still not done after the handle was closed: 5 queued with 3 done
// gives 2.
size_t MidiClient::ClosePin()
{
    if (!mPin)
        return 0;
    mProcess.CloseHandle(mPin);
    mPin = nullptr;
    const size_t left = mFrames.size() - DoneFrames();
    // Frames point into the buffers, so they go first.
    mFrames.clear();
    mBuffers.clear();
    return left;
}

NTSTATUS MidiClient::SetState(KSSTATE state)
{
    return ks::SetPinState(mProcess, mPin, state);
}

NTSTATUS MidiClient::NodeProperty(ULONG node, ULONG id, ULONG flags, const void* extra, ULONG extraBytes,
                                  void* data, ULONG dataBytes)
{
    KSNODEPROPERTY request{{ksguid::KSPROPSETID_Synth, id, flags | KSPROPERTY_TYPE_TOPOLOGY}, node, 0};
    // The extra bytes follow the request directly in a single input buffer.
    std::vector<uint8_t> input(sizeof request + extraBytes);
    std::memcpy(input.data(), &request, sizeof request);
    if (extraBytes)
        std::memcpy(input.data() + sizeof request, extra, extraBytes);
    return ks::DeviceIoControl(mProcess, mFilter, IOCTL_KS_PROPERTY, input.data(), static_cast<ULONG>(input.size()),
                               data, dataBytes);
}

NTSTATUS MidiClient::MasterClock(LONGLONG* time)
{
    KSNODEPROPERTY request{{ksguid::KSPROPSETID_SynthClock, KSPROPERTY_SYNTHCLOCK_MASTERCLOCK, KSPROPERTY_TYPE_GET},
                           0, 0};
    return ks::DeviceIoControl(mProcess, mFilter, IOCTL_KS_PROPERTY, &request, sizeof request, time, sizeof *time);
}

// Both lists hold pointers, so growing them moves neither bytes nor frames. The returned reference
// is valid until ClosePin, which OpenPin also calls.
ks::Frame& MidiClient::Queue(std::vector<uint8_t> bytes)
{
    mBuffers.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
    std::vector<uint8_t>& data = *mBuffers.back();
    mFrames.push_back(std::make_unique<ks::Frame>(mProcess, mPin, data.data(), static_cast<ULONG>(data.size())));
    return *mFrames.back();
}

size_t MidiClient::DoneFrames() const
{
    size_t n = 0;
    for (const auto& f : mFrames)
        n += f->IsDone();
    return n;
}
} // namespace sim
