/*
 * Drives one audio filter of a device through kernel streaming requests, on behalf of a simulated
 * process. The constructor opens the filter; Intersect then turns a range into a concrete format,
 * which OpenPin takes to make the pin that state, position and queued frames go through. One pin
 * is held at a time, and its frames last no longer than it does.
 */
#include "Simulation/AudioClient/AudioClient.h"

#include <cstring>

namespace sim
{
namespace ks = platform::ks;

KSDATARANGE_AUDIO MakeRange(const AudioRange& r)
{
    KSDATARANGE_AUDIO range{};
    // The size covers the whole audio range, not just the KSDATARANGE at its head, since Intersect
    // passes a pointer to that head.
    range.DataRange = {sizeof(KSDATARANGE_AUDIO),
                       0,
                       0,
                       0,
                       ksguid::KSDATAFORMAT_TYPE_AUDIO,
                       ksguid::KSDATAFORMAT_SUBTYPE_PCM,
                       r.dsound ? ksguid::KSDATAFORMAT_SPECIFIER_DSOUND : ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    range.MaximumChannels = r.maxChannels;
    range.MinimumBitsPerSample = r.minBits;
    range.MaximumBitsPerSample = r.maxBits;
    range.MinimumSampleFrequency = r.minRate;
    range.MaximumSampleFrequency = r.maxRate;
    return range;
}

AudioClient::AudioClient(platform::Process& process, PKSDEVICE device, const std::u16string& reference)
    : mProcess(process)
{
    for (const ks::InterfaceInfo& i : ks::Interfaces(device))
        if (i.enabled && i.reference == reference &&
            (i.category == ksguid::KSCATEGORY_RENDER || i.category == ksguid::KSCATEGORY_CAPTURE))
        {
            // The first enabled match settles the search: if it won't open, mFilter is null and no
            // later interface is tried.
            if (!NT_SUCCESS(ks::OpenFilter(mProcess, i.path, &mFilter)))
                mFilter = nullptr;
            return;
        }
}

AudioClient::~AudioClient()
{
    ClosePin();
    if (mFilter)
        mProcess.CloseHandle(mFilter);
}

NTSTATUS AudioClient::Intersect(const AudioRange& r, std::vector<uint8_t>* format, ULONG pinId)
{
    const KSDATARANGE_AUDIO range = MakeRange(r);
    ULONG size = 0;
    // The first call has no buffer and only asks for the size. STATUS_BUFFER_OVERFLOW is the
    // answer that carries it; on any other status the caller's format stays untouched.
    NTSTATUS status = ks::DataIntersection(mProcess, mFilter, pinId, &range.DataRange, sizeof range, nullptr, 0, &size);
    if (status != STATUS_BUFFER_OVERFLOW)
        return status;
    format->assign(size, 0);
    return ks::DataIntersection(mProcess, mFilter, pinId, &range.DataRange, sizeof range, format->data(), size,
                                &size);
}

NTSTATUS AudioClient::OpenPin(const std::vector<uint8_t>& format, ULONG pinId)
{
    // The earlier pin and its frames go even if the new format is then refused.
    ClosePin();
    if (format.size() < sizeof(KSDATAFORMAT))
        return STATUS_INVALID_PARAMETER;
    const auto* header = reinterpret_cast<const KSDATAFORMAT*>(format.data());
    const NTSTATUS status =
        ks::OpenPin(mProcess, mFilter, pinId, header, static_cast<ULONG>(format.size()), &mPin);
    if (!NT_SUCCESS(status))
        return status;
    // The DirectSound specifier puts two ULONGs before the WAVEFORMATEX, so it starts at 64 + 8 =
    // 72 rather than 64. A format too short to hold it leaves mBlockAlign 0.
    const ULONG at = header->Specifier == ksguid::KSDATAFORMAT_SPECIFIER_DSOUND ? sizeof(KSDATAFORMAT) + 8
                                                                               : sizeof(KSDATAFORMAT);
    WAVEFORMATEX wave{};
    if (format.size() >= at + sizeof wave)
        std::memcpy(&wave, format.data() + at, sizeof wave);
    mBlockAlign = wave.nBlockAlign;
    return status;
}

void AudioClient::ClosePin()
{
    if (!mPin)
        return;
    mProcess.CloseHandle(mPin);
    mPin = nullptr;
    mFrames.clear();
}

NTSTATUS AudioClient::SetState(KSSTATE state)
{
    return ks::SetPinState(mProcess, mPin, state);
}

NTSTATUS AudioClient::Position(KSAUDIO_POSITION* position)
{
    KSPROPERTY request{ksguid::KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
    return ks::DeviceIoControl(mProcess, mPin, IOCTL_KS_PROPERTY, &request, sizeof request, position,
                               sizeof *position);
}

NTSTATUS AudioClient::SetPosition(const KSAUDIO_POSITION& position)
{
    KSPROPERTY request{ksguid::KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_SET};
    KSAUDIO_POSITION value = position;
    return ks::DeviceIoControl(mProcess, mPin, IOCTL_KS_PROPERTY, &request, sizeof request, &value, sizeof value);
}

ks::Frame& AudioClient::Queue(void* data, ULONG bytes)
{
    // Frames are held by pointer, so the returned reference survives later calls, until DropDone
    // or ClosePin destroys the frame.
    mFrames.push_back(std::make_unique<ks::Frame>(mProcess, mPin, data, bytes));
    return *mFrames.back();
}

size_t AudioClient::DoneFrames() const
{
    size_t n = 0;
    for (const auto& f : mFrames)
        n += f->IsDone();
    return n;
}

void AudioClient::DropDone()
{
    // Stops at the first pending frame: with done, pending, done, DoneFrames counts 2 but only one
    // is dropped here.
    while (!mFrames.empty() && mFrames.front()->IsDone())
        mFrames.erase(mFrames.begin());
}
} // namespace sim
