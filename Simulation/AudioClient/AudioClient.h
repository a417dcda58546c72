// A Windows-style audio client on the simulated machine: it finds a device's render or capture
// filter by its reference string, asks the filter for a format its pin can take (the data
// intersection), opens the pin with it, walks its state, queues frames and reads back what they
// carried. Used by the tests and the demo.
#pragma once

#include "Platform/KernelStreaming/KsMachine.h"

#include <memory>
#include <string>
#include <vector>

namespace sim
{
// What a client asks the intersection for: an audio range with a WAVEFORMATEX or DSOUND specifier.
struct AudioRange
{
    ULONG maxChannels = 2;
    ULONG minBits = 16;
    ULONG maxBits = 32;
    ULONG minRate = 8000;
    ULONG maxRate = 192000;
    bool dsound = false;
};
KSDATARANGE_AUDIO MakeRange(const AudioRange& range);

class AudioClient
{
public:
    // Opens the filter of `device` published under `reference` (e.g. "LINE12O").
    AudioClient(platform::Process& process, PKSDEVICE device, const std::u16string& reference);
    ~AudioClient();
    AudioClient(const AudioClient&) = delete;
    AudioClient& operator=(const AudioClient&) = delete;

    bool IsOpen() const { return mFilter != nullptr; }
    platform::Process& Process() { return mProcess; }
    HANDLE Filter() const { return mFilter; }
    HANDLE Pin() const { return mPin; }

    // The format the filter's pin 0 offers for the range; the status of the intersection.
    NTSTATUS Intersect(const AudioRange& range, std::vector<uint8_t>* format, ULONG pinId = 0);
    // Opens the streaming pin with a format: one the intersection gave, or any bytes at all.
    NTSTATUS OpenPin(const std::vector<uint8_t>& format, ULONG pinId = 0);
    void ClosePin();
    NTSTATUS SetState(KSSTATE state);
    NTSTATUS Position(KSAUDIO_POSITION* position);
    NTSTATUS SetPosition(const KSAUDIO_POSITION& position);
    // The open pin's frame size in bytes (nBlockAlign).
    ULONG BlockAlign() const { return mBlockAlign; }

    // Queues a frame of `bytes` bytes: a render frame carries `data`, a capture frame is filled.
    // The data stays the client's until the frame is done.
    platform::ks::Frame& Queue(void* data, ULONG bytes);
    // Frames done, oldest first, and those not yet done.
    size_t DoneFrames() const;
    size_t Queued() const { return mFrames.size(); }
    // Forgets the frames that are done, oldest first, up to the first one not done.
    void DropDone();
    platform::ks::Frame& FrameAt(size_t i) { return *mFrames.at(i); }

private:
    platform::Process& mProcess;
    HANDLE mFilter = nullptr;
    HANDLE mPin = nullptr;
    ULONG mBlockAlign = 0;
    std::vector<std::unique_ptr<platform::ks::Frame>> mFrames;
};
} // namespace sim
