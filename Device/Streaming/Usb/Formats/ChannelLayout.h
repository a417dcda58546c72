// Layouts: lists of interleaved group buffers, and the conversion of a block of frames from
// channels of one layout to channels of another.
//
// The channels of a layout are numbered across its groups in order. A channel is carried unless
// its bit in the group's channel mask is set; channels from 32 up have no mask bit and are
// always carried. The runs of a group are its maximal sequences of consecutive carried channels.
#pragma once

#include "Device/Streaming/Usb/Formats/Converters.h"
#include "Device/Streaming/Usb/Formats/GainMatrix.h"
#include "Platform/Kernel/NtTypes.h"
#include "Device/Streaming/Usb/Formats/SampleFormat.h"

#include <algorithm>
#include <cstdint>
#include <span>

// One interleaved buffer of a stream: its format and channels, as the configurations describe it.
struct ChannelGroup
{
    SampleFormat format;
    uint64_t channelCount;
    uint64_t skippedChannels; // channels without audio; usable = channelCount - skippedChannels
    uint32_t channelMask;     // bit i set: channel i is not carried
};

using ChannelLayout = std::span<const ChannelGroup>;

bool IsChannelSkipped(const ChannelGroup& group, uint64_t channel);
bool HasSkippedChannels(const ChannelGroup& group);
bool SameLayout(ChannelLayout a, ChannelLayout b);
// Bytes of one frame of the group; 0 when the format has no size or the frame would not fit
// 32 bits.
uint32_t GroupFrameBytes(const ChannelGroup& group);

uint64_t CountRuns(ChannelLayout layout);
// The first carried channel of the group at or after `from` and the number of consecutive
// carried channels from there; false when none is left.
bool NextRun(const ChannelGroup& group, uint64_t from, uint64_t* start, uint64_t* length);
// As NextRun from channel `from` of group *group, moving on to the following groups (from
// their channel 0); false at the end of the layout.
bool NextLayoutRun(ChannelLayout layout, uint32_t* group, uint64_t from, uint64_t* start, uint64_t* length);
// The first group with usable channels and its first carried channel; E_FAIL when none.
HRESULT FirstUsableChannel(ChannelLayout layout, uint32_t* group, uint64_t* channel);
bool IsChannelCarried(ChannelLayout layout, uint64_t channel);
uint64_t UsableChannels(ChannelLayout layout);

// Converts `frames` frames of the source run's channels into the destination run's channels, one
// per one. The pointers address frame 0 of the groups' buffers. gains (one per channel, may be
// null for unity) are 32.32 values. E_INVALIDARG for an invalid run or a destination run with
// fewer channels; E_NOTIMPL when the formats have no converter.
HRESULT ConvertRun(uint64_t frames, bool mix, const ChannelRun& sourceRun, const void* source,
                   const ChannelRun& destinationRun, void* destination, const uint64_t* gains);

// Converts `channels` channels from layout channel sourceChannel on into the destination from
// destinationChannel on, starting at the given frames of the group buffers. With runsOnly only
// carried channels take part on either side. A null group buffer skips its channels. Equal
// layouts copied whole take one block copy per group. E_INVALIDARG when a layout ends before
// all channels are paired; otherwise the first failure of a run.
HRESULT ConvertLayout(uint64_t frames, uint64_t channels, bool mix, bool runsOnly, ChannelLayout sourceLayout,
                      const void* const* sourceBuffers, uint64_t sourceChannel, uint64_t sourceFrame,
                      ChannelLayout destinationLayout, void* const* destinationBuffers,
                      uint64_t destinationChannel, uint64_t destinationFrame, const uint64_t* gains);

// Every source channel i into every destination channel j with the gain of row rowBase + i,
// column columnBase + j. E_INVALIDARG when a row or column lies outside the matrix.
HRESULT MixThroughMatrix(uint64_t frames, bool mix, const ChannelRun& sourceRun, const void* source,
                         uint64_t rowBase, const ChannelRun& destinationRun, void* destination,
                         uint64_t columnBase, const GainMatrix& matrix);

// Pairs the channels of two layouts: step(sourceRun, destinationRun) is called with runs of equal
// channel counts until `channels` channels are paired. Used by the layout conversion and the ring.
class ChannelWalker
{
public:
    ChannelWalker(ChannelLayout layout, bool runsOnly) : layout(layout), runsOnly(runsOnly) {}
    // Places the walker on layout channel `channel`; false when there is none.
    bool Seek(uint64_t channel);
    // The run from the current channel on: false at the end of the layout.
    bool Current(ChannelRun* run);
    void Advance(uint64_t channels) { channel += channels; }

private:
    ChannelLayout layout;
    bool runsOnly;
    uint32_t group = 0;
    uint64_t channel = 0;
};

template <class Step>
HRESULT PairChannels(ChannelLayout source, uint64_t sourceChannel, ChannelLayout destination,
                     uint64_t destinationChannel, uint64_t channels, bool runsOnly, Step step)
{
    ChannelWalker from(source, runsOnly), to(destination, runsOnly);
    if (!from.Seek(sourceChannel) || !to.Seek(destinationChannel))
        return E_INVALIDARG;
    while (channels > 0)
    {
        ChannelRun s, d;
        if (!from.Current(&s) || !to.Current(&d))
            return E_INVALIDARG;
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>(channels, std::min(s.channelCount, d.channelCount)));
        s.channelCount = d.channelCount = n;
        const HRESULT hr = step(s, d);
        if (FAILED(hr))
            return hr;
        from.Advance(n);
        to.Advance(n);
        channels -= n;
    }
    return S_OK;
}
