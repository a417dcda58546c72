// A ring of up to 32 interleaved group buffers sharing one length and one pair of positions.
// Each buffer carries `overhang` frames after its end that mirror its first frames, so that a
// reader may take up to lead frames from any position as one contiguous block. One frame always
// stays free: equal positions mean empty.
//
// No locking inside: the owner serialises every call. Configure and the destructor allocate and
// free (PASSIVE_LEVEL); everything else runs at up to DISPATCH_LEVEL.
#pragma once

#include "Device/Streaming/Usb/Formats/ChannelLayout.h"
#include "Device/Streaming/Usb/Formats/GainMatrix.h"
#include "Device/Streaming/Usb/Formats/PoolAllocator.h"

#include <array>
#include <cstdint>

class ChannelRing
{
public:
    static constexpr uint32_t kMaxBuffers = 32;
    static constexpr size_t kPatternBytes = 4096;
    static constexpr size_t kFramePatternBytes = 128;

    enum PatternMode : uint32_t
    {
        PatternPerBuffer = 0, // buffer i repeats its own 128-byte frame pattern
        PatternWord = 2,      // one 16-bit value everywhere
    };

    ChannelRing(PoolAllocator* allocator, uint32_t granularity);
    ~ChannelRing();
    ChannelRing(const ChannelRing&) = delete;
    ChannelRing& operator=(const ChannelRing&) = delete;

    // One buffer per group. E_INVALIDARG for more than 32 groups or a group without a frame size;
    // any failure leaves the ring empty.
    HRESULT Configure(uint64_t length, uint32_t groupCount, const ChannelGroup* groups, uint64_t lead);
    // The buffer part of Configure: length <= 1 empties the ring; E_FAIL for more than 32 buffers
    // or no frame sizes (nothing changes); E_OUTOFMEMORY empties the ring. Buffers large enough
    // are kept; all are zeroed.
    HRESULT Allocate(uint64_t length, uint32_t count, const uint32_t* frameSizes, uint64_t lead);
    // Both positions to 0, every frame silence.
    void Reset();

    static constexpr uint64_t kWritePosition = ~uint64_t{0};
    // Frames writable from `from` up to the frame before the read position; from the write
    // position by default.
    uint64_t Room(uint64_t from = kWritePosition) const;
    uint64_t Used() const;
    // The write position; *first the frames writable from it without wrapping, *second those
    // after wrapping.
    uint64_t WritableSpans(uint64_t* first, uint64_t* second) const;
    // Address of the group's frame at the position, the bytes from there to the ring's end, the
    // buffer's start and the bytes before the position. E_FAIL out of range.
    HRESULT GroupSpan(uint32_t group, uint64_t position, uint8_t** address, uint64_t* bytesToEnd,
                      uint8_t** start, uint64_t* bytesBefore) const;
    // Frames readable from the position up to the write position (wholeRing: up to the frame
    // before the position), split at the end; unless noOverhang, the mirrored frames count as
    // contiguous.
    void ReadableSpans(uint64_t position, uint64_t* first, uint64_t* second, bool noOverhang,
                       bool wholeRing) const;
    HRESULT GroupReadSpan(uint32_t group, uint64_t position, uint8_t** address, uint64_t* first,
                          uint64_t* second, bool noOverhang, bool wholeRing) const;

    // Moves the write position to `position` and on by `frames`; unless forced, E_INVALIDARG
    // (and no change) when the room from there is smaller.
    HRESULT SetWritePosition(uint64_t position, uint64_t frames, bool force, uint64_t* newPosition = nullptr);
    // Unless forced, E_INVALIDARG when fewer frames are used; clear fills them with silence.
    HRESULT AdvanceRead(uint64_t frames, bool clear, bool force, uint64_t* newPosition = nullptr);
    void FillFrames(uint64_t position, uint64_t frames);

    // The following write at the write position and advance it. Each refuses with E_INVALIDARG,
    // writing nothing, when the room is smaller than `frames`.
    HRESULT WriteDirect(const void* const* sources, uint64_t sourceFrame, uint64_t frames);
    // Converts `channels` carried channels of the source layout from sourceChannel on into the
    // ring's carried channels from ringChannel on. A null source buffer skips its channels.
    HRESULT Write(uint64_t frames, bool mix, uint64_t ringChannel, ChannelLayout sourceLayout,
                  const void* const* sources, uint64_t sourceChannel, uint64_t channels,
                  uint64_t sourceFrame);
    // Mixes `channels` carried source channels into every carried ring channel through the
    // matrix: source channel k uses row firstRow + k, ring channel c (counted over carried
    // channels) column c.
    HRESULT MixWrite(uint64_t frames, uint64_t sourceFrame, ChannelLayout sourceLayout,
                     const void* const* sources, uint64_t sourceChannel, uint64_t channels,
                     const GainMatrix& matrix, uint64_t firstRow);
    // E_INVALIDARG when frames >= length or (unless forced) fewer frames are used.
    HRESULT Read(void* const* destinations, uint64_t destinationFrame, uint64_t frames, bool force,
                 bool clear, uint64_t* newPosition = nullptr);
    // The group, frame and byte offset within the frame of a pointer into a buffer; E_FAIL when
    // no buffer holds it.
    HRESULT Locate(const void* pointer, uint32_t* group, uint64_t* frame, uint64_t* offset) const;

    uint64_t GetLength() const { return length; }
    uint32_t GetBufferCount() const { return static_cast<uint32_t>(bufferCount); }
    uint64_t GetOverhang() const { return overhang; }
    uint64_t GetReadPosition() const { return readPosition; }
    uint64_t GetWritePosition() const { return writePosition; }
    uint8_t* Buffer(uint32_t i) const { return buffers[i]; }
    uint32_t FrameBytes(uint32_t i) const { return frameBytes[i]; }
    ChannelLayout Layout() const { return ChannelLayout(layout.data(), layoutCount); }
    const ChannelRun* Runs() const { return runs; }
    uint64_t RunCount() const { return runCount; }

private:
    void FreeBuffers();
    void FreeRuns();
    void Empty();
    void SetSilence();
    void FillSpan(uint32_t buffer, uint64_t frame, uint64_t frames);
    // Refreshes the mirrored frames after `frames` frames were changed from position `from` on.
    void Mirror(uint64_t from, uint64_t frames);
    uint8_t* FrameAt(uint32_t buffer, uint64_t position) const
    {
        return buffers[buffer] + position * frameBytes[buffer];
    }

    uint64_t bufferCount = 0;
    std::array<uint8_t*, kMaxBuffers> buffers{};
    std::array<void*, kMaxBuffers> handles{};
    std::array<uint32_t, kMaxBuffers> frameBytes{};
    uint64_t length = 0;
    std::array<uint64_t, kMaxBuffers> allocatedBytes{};
    uint64_t overhang = 0;
    PoolAllocator* allocator;
    uint32_t granularity;
    uint64_t writePosition = 0;
    uint64_t readPosition = 0;
    std::array<uint8_t, kPatternBytes> pattern{};
    uint32_t patternMode = PatternWord;
    std::array<ChannelGroup, kMaxBuffers> layout{};
    uint32_t layoutCount = 0;
    ChannelRun* runs = nullptr;
    uint64_t runCount = 0;
};
