// The plain kernels, written sample by sample: the reference every vector form is checked
// against, and the form that serves the pairs and tails the vector forms leave. Each kernel
// table holds all 6 x 6 class pairs; a vector form starts from the plain table and replaces the
// little-endian pairs it has its own loops for.
#pragma once

#include "Device/Streaming/Usb/Formats/Converters.h"
#include "Device/Streaming/Usb/Records/LittleEndian.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ConverterKernels
{
inline uint16_t Swap16(uint16_t v)
{
    return static_cast<uint16_t>(v << 8 | v >> 8);
}
inline uint32_t Swap32(uint32_t v)
{
    return v << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24;
}
inline int32_t Signed(uint32_t v)
{
    return static_cast<int32_t>(v);
}
inline uint32_t Bits(int32_t v)
{
    return static_cast<uint32_t>(v);
}

// Each class reads a sample as a left-justified 32-bit value and writes one back at its width.
// Read may touch the byte after a packed 24-bit sample, which belongs to the next frame and is
// only used for frames before the last; ReadExact stays within the sample.
struct Int16Le
{
    static constexpr size_t kSize = 2;
    static int32_t Read(const uint8_t* p) { return Signed(uint32_t{LittleEndian::Read16(p)} << 16); }
    static int32_t ReadExact(const uint8_t* p) { return Read(p); }
    static void Write(uint8_t* p, int32_t v)
    {
        LittleEndian::Write16(p, static_cast<uint16_t>(Bits(v) >> 16));
    }
};

struct Int24Le
{
    static constexpr size_t kSize = 3;
    static int32_t Read(const uint8_t* p) { return Signed(LittleEndian::Read32(p) << 8); }
    static int32_t ReadExact(const uint8_t* p) { return Signed(LittleEndian::Read24(p) << 8); }
    static void Write(uint8_t* p, int32_t v)
    {
        const uint32_t u = Bits(v) >> 8;
        LittleEndian::Write16(p, static_cast<uint16_t>(u));
        p[2] = static_cast<uint8_t>(u >> 16);
    }
};

struct Int32Le
{
    static constexpr size_t kSize = 4;
    static int32_t Read(const uint8_t* p) { return Signed(LittleEndian::Read32(p)); }
    static int32_t ReadExact(const uint8_t* p) { return Read(p); }
    static void Write(uint8_t* p, int32_t v) { LittleEndian::Write32(p, Bits(v)); }
};

struct Int16Be
{
    static constexpr size_t kSize = 2;
    static int32_t Read(const uint8_t* p) { return Signed(uint32_t{Swap16(LittleEndian::Read16(p))} << 16); }
    static int32_t ReadExact(const uint8_t* p) { return Read(p); }
    static void Write(uint8_t* p, int32_t v)
    {
        LittleEndian::Write16(p, Swap16(static_cast<uint16_t>(Bits(v) >> 16)));
    }
};

struct Int24Be
{
    static constexpr size_t kSize = 3;
    static int32_t Read(const uint8_t* p) { return Signed(Swap32(LittleEndian::Read32(p)) & 0xFFFFFF00u); }
    static int32_t ReadExact(const uint8_t* p)
    {
        return Signed(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8);
    }
    static void Write(uint8_t* p, int32_t v)
    {
        const uint32_t u = Bits(v);
        p[0] = static_cast<uint8_t>(u >> 24);
        p[1] = static_cast<uint8_t>(u >> 16);
        p[2] = static_cast<uint8_t>(u >> 8);
    }
};

// Byte 0 is the label, bytes 1-3 the sample, most significant first.
struct Am824
{
    static constexpr size_t kSize = 4;
    static constexpr uint32_t kAudioLabel = 0x40; // multi-bit linear audio
    static int32_t Read(const uint8_t* p) { return Signed(Swap32(LittleEndian::Read32(p)) << 8); }
    static int32_t ReadExact(const uint8_t* p) { return Read(p); }
    static void Write(uint8_t* p, int32_t v)
    {
        LittleEndian::Write32(p, Swap32(kAudioLabel << 24 | Bits(v) >> 8));
    }
};

// In the order of FormatClass.
using Classes = std::tuple<Int16Le, Int24Le, Int32Le, Int16Be, Int24Be, Am824>;
static_assert(std::tuple_size_v<Classes> == kFormatClassCount);
template <size_t I> using ClassAt = std::tuple_element_t<I, Classes>;

// The classes whose vector forms exist: the whole little-endian family.
constexpr size_t kLittleEndianClassCount = 3;

inline int32_t Saturate(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// v x gain / 2^32, rounded by bit 31 of the product, without a 128-bit product: the gain's top
// half is taken as signed and its bottom half as unsigned, so neither partial product overflows.
struct SplitGain
{
    int32_t high;
    uint32_t low;
    explicit SplitGain(uint64_t gain)
        : high(Signed(static_cast<uint32_t>(gain >> 32))), low(static_cast<uint32_t>(gain))
    {
    }
    int64_t Apply(int32_t v) const { return int64_t{v} * high + ((int64_t{v} * low + 0x80000000ll) >> 32); }
};

// One pass over a channel, frame by frame; op(v) gives the sample to write, or op(v, old) when
// mixing. The last frame is read exactly.
template <class S, class D, bool kMix, class Op>
inline void PlainWalk(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
                      size_t count, Op op)
{
    if (count == 0)
        return;
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    const auto one = [op](int32_t v, uint8_t* p)
    {
        if constexpr (kMix)
            D::Write(p, op(v, D::ReadExact(p)));
        else
            D::Write(p, op(v));
    };
    const size_t body = count - 1;
    // Unrolled, the loop's own steps no longer outnumber the sample's.
#pragma GCC unroll 4
    for (size_t i = 0; i < body; ++i)
        one(S::Read(s + i * sourceStride), d + i * destinationStride);
    one(S::ReadExact(s + body * sourceStride), d + body * destinationStride);
}

template <class S, class D>
void PlainCopy(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
               size_t count)
{
    if constexpr (std::is_same_v<S, Am824> && std::is_same_v<D, Am824>)
    {
        // A unity copy between AM824 buffers keeps each quadlet, label included.
        PlainWalk<Int32Le, Int32Le, false>(source, sourceStride, destination, destinationStride, count,
                                           [](int32_t v) { return v; });
    }
    else
    {
        PlainWalk<S, D, false>(source, sourceStride, destination, destinationStride, count,
                               [](int32_t v) { return v; });
    }
}

template <class S, class D>
void PlainMix(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
              size_t count)
{
    PlainWalk<S, D, true>(source, sourceStride, destination, destinationStride, count,
                          [](int32_t v, int32_t old) { return Saturate(int64_t{v} + old); });
}

template <class S, class D>
void PlainCopyGain(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
                   size_t count, uint64_t gain)
{
    if (gain == 0)
    {
        ZeroFill(destination, destinationStride, count, D::kSize);
        return;
    }
    const SplitGain g(gain);
    PlainWalk<S, D, false>(source, sourceStride, destination, destinationStride, count,
                           [g](int32_t v) { return Saturate(g.Apply(v)); });
}

template <class S, class D>
void PlainMixGain(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
                  size_t count, uint64_t gain)
{
    if (gain == 0)
        return;
    const SplitGain g(gain);
    PlainWalk<S, D, true>(source, sourceStride, destination, destinationStride, count,
                          [g](int32_t v, int32_t old) { return Saturate(g.Apply(v) + old); });
}

// Channel by channel, each with the kernel a per-channel call would take: the reference for the
// pattern kernels. Starts at channel `first` of frame 0 and goes on for `frames` frames.
template <class S, class D, bool kMix>
void PlainPatternFrom(const uint8_t* source, uint8_t* destination, size_t frames, size_t channels,
                      const uint64_t* gains, size_t first)
{
    for (size_t c = first; c < channels; ++c)
    {
        const uint8_t* s = source + c * S::kSize;
        uint8_t* d = destination + c * D::kSize;
        const size_t sourceStride = channels * S::kSize, destinationStride = channels * D::kSize;
        if constexpr (kMix)
        {
            if (gains[c] == kUnityGain)
                PlainMix<S, D>(s, sourceStride, d, destinationStride, frames);
            else
                PlainMixGain<S, D>(s, sourceStride, d, destinationStride, frames, gains[c]);
        }
        else
        {
            if (gains[c] == kUnityGain)
                PlainCopy<S, D>(s, sourceStride, d, destinationStride, frames);
            else
                PlainCopyGain<S, D>(s, sourceStride, d, destinationStride, frames, gains[c]);
        }
    }
}

template <class S, class D, bool kMix>
void PlainPattern(const void* source, void* destination, size_t frames, size_t channels,
                  const uint64_t* gains)
{
    if (frames == 0)
        return;
    PlainPatternFrom<S, D, kMix>(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination),
                                 frames, channels, gains, 0);
}

// Channel by channel, each with the kernel a per-channel call would take: the reference for the
// run kernels.
template <class S, class D, bool kMix>
void PlainRun(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
              size_t frames, size_t channels, uint64_t gain)
{
    for (size_t c = 0; c < channels; ++c)
    {
        const auto* s = static_cast<const uint8_t*>(source) + c * S::kSize;
        auto* d = static_cast<uint8_t*>(destination) + c * D::kSize;
        if constexpr (kMix)
        {
            if (gain == kUnityGain)
                PlainMix<S, D>(s, sourceStride, d, destinationStride, frames);
            else
                PlainMixGain<S, D>(s, sourceStride, d, destinationStride, frames, gain);
        }
        else
        {
            if (gain == kUnityGain)
                PlainCopy<S, D>(s, sourceStride, d, destinationStride, frames);
            else
                PlainCopyGain<S, D>(s, sourceStride, d, destinationStride, frames, gain);
        }
    }
}

struct Kernels
{
    ConvertKernel copy;
    ConvertKernel mix;
    GainKernel copyGain;
    GainKernel mixGain;
    GainPatternKernel copyPattern;
    GainPatternKernel mixPattern;
    RunKernel copyRun;
    RunKernel mixRun;
};

// [destination class][source class]
using KernelTable = std::array<std::array<Kernels, kFormatClassCount>, kFormatClassCount>;

const KernelTable& PlainTable();
// Each built once, on first use; call only when the processor has the instructions.
const KernelTable& Sse2Table();
const KernelTable& Sse41Table();
const KernelTable& Avx2Table();
const KernelTable& Avx512Table();
const KernelTable& Avx512IclTable();
} // namespace ConverterKernels
