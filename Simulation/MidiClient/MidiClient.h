// A Windows-style MIDI client on the simulated machine: it finds a device's MIDI filter by its
// reference string, opens a render or capture pin in the MIDI or DirectMusic format, walks its
// state, queues frames and asks the filter's synthesizer properties. Used by the tests.
#pragma once

#include "Platform/KernelStreaming/KsMachine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim
{
// One event of a DirectMusic frame.
struct DirectMusicEvent
{
    std::vector<uint8_t> bytes;
    LONGLONG delta = 0;
    ULONG claimedBytes = ~0u; // cbEvent as written; the byte count unless set
};

// A MIDI-format frame of one message: KSMUSICFORMAT, then the bytes. `claimedBytes` is the
// ByteCount written, the byte count unless set.
std::vector<uint8_t> MidiFrame(const std::vector<uint8_t>& bytes, ULONG deltaMs = 0, ULONG claimedBytes = ~0u);
// A DirectMusic frame: each event's header and bytes, padded to 8 bytes.
std::vector<uint8_t> DirectMusicFrame(const std::vector<DirectMusicEvent>& events);

class MidiClient
{
public:
    // Opens the filter of `device` published under `reference` (e.g. "VANTOR8").
    MidiClient(platform::Process& process, PKSDEVICE device, const std::u16string& reference);
    ~MidiClient();
    MidiClient(const MidiClient&) = delete;
    MidiClient& operator=(const MidiClient&) = delete;

    bool IsOpen() const { return mFilter != nullptr; }
    HANDLE Filter() const { return mFilter; }
    HANDLE Pin() const { return mPin; }

    // Opens pin type `pinId` in the MIDI or the DirectMusic format.
    NTSTATUS OpenPin(ULONG pinId, bool directMusic);
    // The frames the pin had not handed back once its handle closed: none, for a sound driver.
    size_t ClosePin();
    NTSTATUS SetState(KSSTATE state);

    // A property of a synthesizer node: the request is a KSNODEPROPERTY followed by `extra`.
    NTSTATUS NodeProperty(ULONG node, ULONG id, ULONG flags, const void* extra, ULONG extraBytes, void* data,
                          ULONG dataBytes);
    NTSTATUS MasterClock(LONGLONG* time);

    // Queues a frame holding `bytes` (render) or of `bytes.size()` bytes to fill (capture). The
    // client keeps the buffer until the pin closes.
    platform::ks::Frame& Queue(std::vector<uint8_t> bytes);
    const std::vector<uint8_t>& DataOf(size_t i) const { return *mBuffers.at(i); }
    platform::ks::Frame& FrameAt(size_t i) { return *mFrames.at(i); }
    size_t DoneFrames() const;
    size_t Frames() const { return mFrames.size(); }

private:
    platform::Process& mProcess;
    HANDLE mFilter = nullptr;
    HANDLE mPin = nullptr;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> mBuffers;
    std::vector<std::unique_ptr<platform::ks::Frame>> mFrames;
};
} // namespace sim
