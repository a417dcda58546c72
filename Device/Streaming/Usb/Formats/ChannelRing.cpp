/*
 * Keeps frames of several channel groups in parallel buffers that advance together under one read
 * and one write position. Configure sizes the buffers through Allocate, sets the silence pattern
 * and lists the runs of carried channels that MixWrite walks. The writing methods split their
 * frames at the ring's end, fill both parts, then finish in SetWritePosition, which moves the
 * position and refreshes the mirrored frames. Read copies out in the same two parts and finishes
 * in AdvanceRead. A length of 0 is the empty state, in which reads and writes fail and the counts
 * are 0.
 */
#include "Device/Streaming/Usb/Formats/ChannelRing.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// First byte of each 4-byte slot of a carried channel; the other three bytes stay 0 in silence.
constexpr uint8_t kAm824AudioLabel = 0x40;
constexpr uint8_t kAm824NoDataLabel = 0x80;
} // namespace

ChannelRing::ChannelRing(PoolAllocator* allocator, uint32_t granularity)
    : allocator(allocator), granularity(granularity)
{
    // Frame sizes never drop to 0, even in unused slots, because Locate divides by them.
    frameBytes.fill(1);
    SetSilence();
}

// The buffers go back through the allocator, so it must outlive the ring.
ChannelRing::~ChannelRing()
{
    FreeRuns();
    FreeBuffers();
}

// Configure calls this before it sets any labels, so that those of the former layout don't linger.
void ChannelRing::SetSilence()
{
    pattern.fill(0);
    patternMode = PatternWord;
}

// Leaves length, overhang and positions alone, so callers must reset them or allocate again.
void ChannelRing::FreeBuffers()
{
    // Covers all slots rather than bufferCount: when Allocate fails halfway, the count is still 0
    // although some buffers exist.
    for (uint32_t i = 0; i < kMaxBuffers; ++i)
    {
        if (buffers[i])
            allocator->Free(buffers[i], handles[i]);
        buffers[i] = nullptr;
        handles[i] = nullptr;
        allocatedBytes[i] = 0;
        frameBytes[i] = 1;
    }
    bufferCount = 0;
}

void ChannelRing::FreeRuns()
{
    // The runs come straight from the pool, not from the allocator, so the tag has to match the
    // one in Configure.
    if (runs)
        ExFreePoolWithTag(runs, kGeneralPoolTag);
    runs = nullptr;
    runCount = 0;
}

// The state after a failed Configure. The pattern may stay, since FillFrames does nothing at
// length 0 and the next Configure resets it.
void ChannelRing::Empty()
{
    FreeRuns();
    FreeBuffers();
    length = overhang = 0;
    readPosition = writePosition = 0;
    layoutCount = 0;
}

HRESULT ChannelRing::Allocate(uint64_t newLength, uint32_t count, const uint32_t* frameSizes, uint64_t lead)
{
    // With one frame always free, a ring of one frame could hold nothing.
    if (newLength <= 1)
    {
        FreeBuffers();
        length = overhang = 0;
        readPosition = writePosition = 0;
        return S_OK;
    }
    if (count > kMaxBuffers || !frameSizes)
        return E_FAIL;

    // A lead of 0 counts as 1, and a lead above the length is cut to it, which keeps the overhang
    // shorter than the ring. Length 8 and lead 4 give 4 copies, 11 frames per buffer and an
    // overhang of 3.
    const uint64_t copies = std::min(newLength, std::max<uint64_t>(lead, 1));
    const uint64_t frames = newLength + copies - 1;
    std::array<uint64_t, kMaxBuffers> need{};
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t size = std::max<uint32_t>(frameSizes[i], 1);
        // Tested by division, as the product itself could wrap and pass for a small size.
        if (frames > std::numeric_limits<uint64_t>::max() / size)
        {
            Empty();
            return E_OUTOFMEMORY;
        }
        need[i] = frames * size;
        // Rounds up to a multiple of the granularity: 107 frames of 4 bytes are 428, 44 past a
        // multiple of 64, so 20 more make 448.
        if (granularity > 1)
        {
            const uint64_t rest = need[i] % granularity;
            if (rest != 0 && need[i] > std::numeric_limits<uint64_t>::max() - (granularity - rest))
            {
                Empty();
                return E_OUTOFMEMORY;
            }
            need[i] += rest ? granularity - rest : 0;
        }
    }

    // Surplus buffers go even when the others are kept. bufferCount still holds the old count,
    // which the next test needs.
    for (uint32_t i = count; i < kMaxBuffers; ++i)
    {
        if (buffers[i])
            allocator->Free(buffers[i], handles[i]);
        buffers[i] = nullptr;
        handles[i] = nullptr;
        allocatedBytes[i] = 0;
    }
    // All or nothing: one more group, or one buffer that is too small, replaces every buffer.
    bool fresh = count > bufferCount;
    for (uint32_t i = 0; i < count && !fresh; ++i)
        fresh = allocatedBytes[i] < need[i];
    if (fresh)
    {
        // The old buffers are freed before the new ones are requested, so a failure below can't
        // bring the former ring back.
        FreeBuffers();
        for (uint32_t i = 0; i < count; ++i)
        {
            buffers[i] = static_cast<uint8_t*>(allocator->Allocate(need[i], &handles[i]));
            if (!buffers[i])
            {
                Empty();
                return E_OUTOFMEMORY;
            }
            allocatedBytes[i] = need[i];
        }
    }

    // Set only once every buffer exists. FreeBuffers may have reset the count and frame sizes, so
    // both are written again.
    length = newLength;
    bufferCount = count;
    overhang = copies - 1;
    for (uint32_t i = 0; i < kMaxBuffers; ++i)
        frameBytes[i] = i < count ? std::max<uint32_t>(frameSizes[i], 1) : 1;
    // Covers the overhang too, so ring and mirror agree without a call to Mirror. These are plain
    // zeros; AM824 labels appear once Reset or FillFrames runs.
    for (uint32_t i = 0; i < count; ++i)
        std::memset(buffers[i], 0, allocatedBytes[i]);
    // Positions past a shorter ring would break every span computed from them.
    if (readPosition >= length || writePosition >= length)
        readPosition = writePosition = 0;
    return S_OK;
}

HRESULT ChannelRing::Configure(uint64_t newLength, uint32_t groupCount, const ChannelGroup* groups,
                               uint64_t lead)
{
    std::array<uint32_t, kMaxBuffers> sizes{};
    // A null group list is accepted only with a count of 0.
    bool valid = groupCount <= kMaxBuffers && (groupCount == 0 || groups);
    for (uint32_t i = 0; valid && i < groupCount; ++i)
    {
        sizes[i] = GroupFrameBytes(groups[i]);
        valid = sizes[i] != 0;
    }
    if (!valid)
    {
        Empty();
        return E_INVALIDARG;
    }

    // The runs describe the old layout and must not outlive it.
    FreeRuns();
    std::copy(groups, groups + groupCount, layout.begin());
    SetSilence();
    const HRESULT hr = Allocate(newLength, groupCount, sizes.data(), lead);
    if (FAILED(hr))
    {
        Empty();
        return hr;
    }
    // Taken from bufferCount, not groupCount: a length of 1 or less leaves no buffers, so the
    // layout must be empty as well and no runs are built.
    layoutCount = static_cast<uint32_t>(bufferCount);

    // AM824 silence still needs its labels: audio for carried channels, no-data for the others.
    for (uint32_t i = 0; i < layoutCount; ++i)
    {
        if (layout[i].format != SAMPLE_FORMAT_AM824)
            continue;
        // One AM824 group switches the whole ring to per-buffer patterns. The other groups'
        // patterns are still zero from SetSilence, so their silence doesn't change.
        patternMode = PatternPerBuffer;
        // A pattern of 128 bytes has room for 32 slots; the limit keeps the labels out of the next
        // buffer's pattern. Group 1, channel 2 lands at 1 * 128 + 2 * 4 = 136.
        const uint64_t labelled = std::min<uint64_t>(layout[i].channelCount, kFramePatternBytes / 4);
        for (uint64_t c = 0; c < labelled; ++c)
            pattern[i * kFramePatternBytes + c * 4] =
                IsChannelSkipped(layout[i], c) ? kAm824NoDataLabel : kAm824AudioLabel;
    }

    // Sizes the array that the loop below fills without a bounds check, so CountRuns and NextRun
    // must agree on what a run is.
    const uint64_t count = CountRuns(Layout());
    if (count == 0)
        return S_OK;
    // Nonpaged, because MixWrite reads the runs at up to DISPATCH_LEVEL.
    runs = static_cast<ChannelRun*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(ChannelRun), kGeneralPoolTag));
    if (!runs)
    {
        Empty();
        return E_OUTOFMEMORY;
    }
    runCount = count;
    uint64_t n = 0;
    for (uint32_t g = 0; g < layoutCount; ++g)
    {
        uint64_t start = 0, runLength = 0;
        // Each search resumes behind the last run. Four channels with mask 0b0100 give channels 0
        // to 1, then channel 3.
        for (uint64_t from = 0; NextRun(layout[g], from, &start, &runLength); from = start + runLength)
            runs[n++] = ChannelRun{layout[g].format, static_cast<uint32_t>(layout[g].channelCount),
                                   static_cast<uint32_t>(start), static_cast<uint32_t>(runLength), g};
    }
    return S_OK;
}

// Needed after Configure for a fresh start, since Allocate keeps positions that still fit the new
// length.
void ChannelRing::Reset()
{
    readPosition = writePosition = 0;
    FillFrames(0, length);
}

uint64_t ChannelRing::Used() const
{
    // Adding the length first keeps the unsigned difference from wrapping: length 8, write 1 and
    // read 3 give (1 + 8 - 3) % 8 = 6.
    return length ? (writePosition + length - readPosition) % length : 0;
}

uint64_t ChannelRing::Room(uint64_t from) const
{
    if (length == 0)
        return 0;
    // The default argument lies beyond any length and so ends up here.
    if (from >= length)
        return length - Used() - 1;
    // With length 8 and read position 3, position 6 has (3 + 8 - 6 - 1) % 8 = 4 frames and
    // position 0 has 2. At the read position itself the result is length - 1.
    return (readPosition + length - from - 1) % length;
}

uint64_t ChannelRing::WritableSpans(uint64_t* first, uint64_t* second) const
{
    const uint64_t room = Room();
    const uint64_t contiguous = std::min(room, length - writePosition);
    if (first)
        *first = contiguous;
    if (second)
        *second = room - contiguous;
    return writePosition;
}

HRESULT ChannelRing::GroupSpan(uint32_t group, uint64_t position, uint8_t** address, uint64_t* bytesToEnd,
                               uint8_t** start, uint64_t* bytesBefore) const
{
    // Positions in the overhang are refused, and the byte counts below leave it out.
    if (group >= bufferCount || position >= length)
        return E_FAIL;
    if (address)
        *address = FrameAt(group, position);
    if (bytesToEnd)
        *bytesToEnd = (length - position) * frameBytes[group];
    if (start)
        *start = buffers[group];
    if (bytesBefore)
        *bytesBefore = position * frameBytes[group];
    return S_OK;
}

void ChannelRing::ReadableSpans(uint64_t position, uint64_t* first, uint64_t* second, bool noOverhang,
                                bool wholeRing) const
{
    uint64_t contiguous = 0, rest = 0;
    if (position < length)
    {
        // Counts from the caller's position and never looks at readPosition.
        const uint64_t available = wholeRing ? length - 1 : (writePosition + length - position) % length;
        contiguous = std::min(available, length - position);
        rest = available - contiguous;
        if (!noOverhang)
        {
            // Moves wrapped frames into the first span as far as the mirror reaches. Length 8,
            // overhang 3, position 7 and write position 1 give 1 + 1 frames, reported as 2 and 0.
            const uint64_t mirrored = std::min(rest, overhang);
            contiguous += mirrored;
            rest -= mirrored;
        }
    }
    if (first)
        *first = contiguous;
    if (second)
        *second = rest;
}

HRESULT ChannelRing::GroupReadSpan(uint32_t group, uint64_t position, uint8_t** address, uint64_t* first,
                                   uint64_t* second, bool noOverhang, bool wholeRing) const
{
    if (group >= bufferCount || position >= length)
        return E_FAIL;
    if (address)
        *address = FrameAt(group, position);
    ReadableSpans(position, first, second, noOverhang, wholeRing);
    return S_OK;
}

// `from` must lie below length. The overhang is shorter than the ring, so source and target never
// overlap.
void ChannelRing::Mirror(uint64_t from, uint64_t frames)
{
    if (overhang == 0 || frames == 0)
        return;
    auto copy = [this](uint64_t begin, uint64_t end)
    {
        for (uint32_t i = 0; i < bufferCount; ++i)
            std::memcpy(FrameAt(i, length + begin), FrameAt(i, begin), (end - begin) * frameBytes[i]);
    };
    if (frames >= length)
    {
        copy(0, overhang);
        return;
    }
    // Two parts can touch the mirrored frames: the start of the range, and what wrapped past the
    // end. Length 8, from 3, 6 frames: end is 9, so one frame wrapped and frame 0 is copied to
    // frame 8.
    const uint64_t end = from + frames;
    if (from < overhang)
        copy(from, std::min(overhang, end));
    if (end > length)
        copy(0, std::min(end - length, overhang));
}

// Frames placed straight into the buffers must be complete before this call, because Mirror copies
// them here. With 0 frames it only moves the position.
HRESULT ChannelRing::SetWritePosition(uint64_t position, uint64_t frames, bool force, uint64_t* newPosition)
{
    if (length == 0)
        return E_FAIL;
    const uint64_t start = position % length;
    // start is below length, so Room measures from there and not from the write position.
    if (!force && Room(start) < frames)
        return E_INVALIDARG;
    writePosition = (start + frames) % length;
    Mirror(start, frames);
    if (newPosition)
        *newPosition = writePosition;
    return S_OK;
}

HRESULT ChannelRing::AdvanceRead(uint64_t frames, bool clear, bool force, uint64_t* newPosition)
{
    if (length == 0)
        return E_FAIL;
    // A forced advance may pass the write position, and Used then wraps: 3 frames from an empty
    // ring of 8 at position 0 leave 5 used.
    if (!force && Used() < frames)
        return E_INVALIDARG;
    // Must come before the move, as the frames to clear start at the old read position.
    if (clear)
        FillFrames(readPosition, frames);
    readPosition = (readPosition + frames) % length;
    if (newPosition)
        *newPosition = readPosition;
    return S_OK;
}

// The span must not cross the ring's end; FillFrames does the splitting.
void ChannelRing::FillSpan(uint32_t buffer, uint64_t frame, uint64_t frames)
{
    uint8_t* d = FrameAt(buffer, frame);
    const uint32_t size = frameBytes[buffer];
    if (patternMode == PatternPerBuffer)
    {
        const uint8_t* slot = &pattern[buffer * kFramePatternBytes];
        // Only the first 128 bytes of a frame follow the pattern; a longer frame ends in zeros.
        const uint32_t patterned = std::min<uint32_t>(size, kFramePatternBytes);
        for (uint64_t f = 0; f < frames; ++f, d += size)
        {
            std::memcpy(d, slot, patterned);
            std::memset(d + patterned, 0, size - patterned);
        }
        return;
    }
    const uint64_t bytes = frames * size;
    if (pattern[0] == pattern[1])
    {
        std::memset(d, pattern[0], bytes);
        return;
    }
    for (uint64_t b = 0; b < bytes; ++b)
        d[b] = pattern[b & 1];
}

void ChannelRing::FillFrames(uint64_t position, uint64_t frames)
{
    if (length == 0)
        return;
    position %= length;
    // More than a full turn would only fill the same frames again and overrun the second span.
    frames = std::min(frames, length);
    const uint64_t first = std::min(frames, length - position);
    for (uint32_t i = 0; i < bufferCount; ++i)
    {
        FillSpan(i, position, first);
        FillSpan(i, 0, frames - first);
    }
    Mirror(position, frames);
}

HRESULT ChannelRing::WriteDirect(const void* const* sources, uint64_t sourceFrame, uint64_t frames)
{
    if (length == 0)
        return E_FAIL;
    if (!sources || frames > Room())
        return E_INVALIDARG;
    if (frames == 0)
        return S_OK;
    const uint64_t first = std::min(frames, length - writePosition);
    for (uint32_t i = 0; i < bufferCount; ++i)
    {
        // A group without a source keeps its old bytes, yet the shared position moves past them.
        if (!sources[i])
            continue;
        const uint8_t* s = static_cast<const uint8_t*>(sources[i]) + sourceFrame * frameBytes[i];
        std::memcpy(FrameAt(i, writePosition), s, first * frameBytes[i]);
        std::memcpy(FrameAt(i, 0), s + first * frameBytes[i], (frames - first) * frameBytes[i]);
    }
    // The room was checked above, so this unforced call passes.
    return SetWritePosition(writePosition, frames, false);
}

HRESULT ChannelRing::Write(uint64_t frames, bool mix, uint64_t ringChannel, ChannelLayout sourceLayout,
                           const void* const* sources, uint64_t sourceChannel, uint64_t channels,
                           uint64_t sourceFrame)
{
    if (length == 0)
        return E_FAIL;
    // Writing past the room would overwrite frames the reader has not taken yet.
    if (!sources || frames > Room())
        return E_INVALIDARG;
    if (frames == 0)
        return S_OK;

    uint64_t total = 0;
    bool skipped = false;
    for (const ChannelGroup& g : sourceLayout)
    {
        total += g.channelCount;
        skipped = skipped || HasSkippedChannels(g);
    }
    // Block copies need equal frames on both sides. They would also overwrite skipped channels and
    // can't mix, so those cases take the conversion path.
    if (SameLayout(sourceLayout, Layout()) && ringChannel == 0 && sourceChannel == 0 && channels == total &&
        !skipped && !mix)
        return WriteDirect(sources, sourceFrame, frames);

    const uint64_t first = std::min(frames, length - writePosition);
    // For each pair of matching runs, converts the part before the ring's end, then the part from
    // frame 0.
    const HRESULT hr = PairChannels(
        sourceLayout, sourceChannel, Layout(), ringChannel, channels, true,
        [&](const ChannelRun& s, const ChannelRun& d)
        {
            // Success rather than an error, so that the remaining groups are still converted.
            if (!sources[s.group])
                return S_OK;
            // The stride is the whole source frame, including channels outside this run.
            const uint64_t sourceBytes = uint64_t{s.channelsPerFrame} * SampleSize(s.format);
            const uint8_t* from = static_cast<const uint8_t*>(sources[s.group]) + sourceFrame * sourceBytes;
            HRESULT result = ConvertRun(first, mix, s, from, d, FrameAt(d.group, writePosition), nullptr);
            if (SUCCEEDED(result))
                result = ConvertRun(frames - first, mix, s, from + first * sourceBytes, d,
                                    FrameAt(d.group, 0), nullptr);
            return result;
        });
    // The write position hasn't moved, so frames already converted don't count as used.
    if (FAILED(hr))
        return hr;
    return SetWritePosition(writePosition, frames, false);
}

HRESULT ChannelRing::MixWrite(uint64_t frames, uint64_t sourceFrame, ChannelLayout sourceLayout,
                              const void* const* sources, uint64_t sourceChannel, uint64_t channels,
                              const GainMatrix& matrix, uint64_t firstRow)
{
    if (length == 0)
        return E_FAIL;
    if (!sources || frames > Room())
        return E_INVALIDARG;
    if (frames == 0)
        return S_OK;

    const uint64_t first = std::min(frames, length - writePosition);
    ChannelWalker walker(sourceLayout, true);
    if (!walker.Seek(sourceChannel))
        return E_INVALIDARG;
    uint64_t row = firstRow;
    while (channels > 0)
    {
        ChannelRun s;
        if (!walker.Current(&s))
            return E_INVALIDARG;
        // The last run may reach past the requested channels.
        s.channelCount = static_cast<uint32_t>(std::min<uint64_t>(channels, s.channelCount));
        if (sources[s.group])
        {
            const uint64_t sourceBytes = uint64_t{s.channelsPerFrame} * SampleSize(s.format);
            const uint8_t* from = static_cast<const uint8_t*>(sources[s.group]) + sourceFrame * sourceBytes;
            // Columns restart for each source run and count carried channels only: a ring of three
            // channels that skips channel 1 uses column 0 for channel 0 and column 1 for channel
            // 2.
            uint64_t column = 0;
            for (uint64_t r = 0; r < runCount; ++r)
            {
                const ChannelRun& d = runs[r];
                HRESULT hr = MixThroughMatrix(first, true, s, from, row, d, FrameAt(d.group, writePosition),
                                              column, matrix);
                if (SUCCEEDED(hr))
                    hr = MixThroughMatrix(frames - first, true, s, from + first * sourceBytes, row, d,
                                          FrameAt(d.group, 0), column, matrix);
                if (FAILED(hr))
                    return hr;
                column += d.channelCount;
            }
        }
        // Outside the null test, so a missing source still uses up its rows and later sources keep
        // theirs.
        row += s.channelCount;
        channels -= s.channelCount;
        walker.Advance(s.channelCount);
    }
    return SetWritePosition(writePosition, frames, false);
}

HRESULT ChannelRing::Read(void* const* destinations, uint64_t destinationFrame, uint64_t frames, bool force,
                          bool clear, uint64_t* newPosition)
{
    if (length == 0)
        return E_FAIL;
    // Force doesn't lift the length limit: the second copy below would run past the ring.
    if (frames >= length || (!force && Used() < frames))
        return E_INVALIDARG;
    const uint64_t first = std::min(frames, length - readPosition);
    // Without destinations the frames are dropped and only the position moves.
    for (uint32_t i = 0; destinations && i < bufferCount; ++i)
    {
        if (!destinations[i])
            continue;
        uint8_t* d = static_cast<uint8_t*>(destinations[i]) + destinationFrame * frameBytes[i];
        std::memcpy(d, FrameAt(i, readPosition), first * frameBytes[i]);
        std::memcpy(d + first * frameBytes[i], FrameAt(i, 0), (frames - first) * frameBytes[i]);
    }
    return AdvanceRead(frames, clear, force, newPosition);
}

HRESULT ChannelRing::Locate(const void* pointer, uint32_t* group, uint64_t* frame, uint64_t* offset) const
{
    const auto p = reinterpret_cast<uintptr_t>(pointer);
    for (uint32_t i = 0; i < bufferCount; ++i)
    {
        const auto base = reinterpret_cast<uintptr_t>(buffers[i]);
        // Integers, because pointers into different buffers have no defined order. The first test
        // keeps p - base from wrapping.
        if (p < base || p - base >= (length + overhang) * frameBytes[i])
            continue;
        const uint64_t bytes = p - base;
        if (group)
            *group = i;
        // A pointer into the overhang yields the frame it mirrors: with 8 frames of 2 bytes, byte
        // 20 is frame 10, reported as 2.
        if (frame)
            *frame = bytes / frameBytes[i] % length;
        if (offset)
            *offset = bytes % frameBytes[i];
        return S_OK;
    }
    return E_FAIL;
}
