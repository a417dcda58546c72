// The run kernels of the AVX-512 forms: runs in small frames go several frames to a register. The
// including file defines KERNEL_TARGET first; each form brings its own way of building a window's
// orders.
#pragma once

#include "Device/Streaming/Usb/Formats/ConvertersAvx512Lanes.h"
#include "Device/Streaming/Usb/Formats/ConvertersVector.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace ConverterKernels
{
namespace
{
// Runs in small frames take several frames to a register: one byte permute gathers the runs of a
// window of frames into lanes, another scatters the lanes back into the destination's frames, whose
// other channels the store's mask leaves alone. The orders depend on the strides, so each call
// builds its own.
struct RunWindow
{
    size_t frames; // per register
    // Each window's extent, ending at its last run's last byte. A source window of wide frames may
    // span two registers, whose bytes the orders number on from 64.
    size_t sourceBytes, destinationBytes;
    // Four bytes to spare past each order: a sample's bytes are written as one word.
    alignas(64) uint8_t loadOrder[68];  // source window -> lanes, left-justified
    alignas(64) uint8_t readOrder[68];  // destination window -> lanes, for mixing
    alignas(64) uint8_t storeOrder[68]; // lanes -> destination window
    alignas(64) uint8_t copyOrder[68];  // source window -> destination window
    __mmask64 loadKeep, readKeep, storeKeep, copyKeep;
};

// The word whose bytes are first, first + 1, ... first + 3: byte values stay below 64, so no byte
// carries into the next.
constexpr uint32_t ByteRamp(size_t first)
{
    return static_cast<uint32_t>(first) * 0x01010101u + 0x03020100u;
}

// 0, 1, ... 63: the identity order.
alignas(64) constexpr std::array<uint8_t, 64> kByteRamp = []
{
    std::array<uint8_t, 64> ramp{};
    for (size_t j = 0; j < 64; ++j)
        ramp[j] = static_cast<uint8_t>(j);
    return ramp;
}();

// The lane bytes a sample of `size` bytes fills, left-justified, in every lane.
constexpr __mmask64 LaneBytes(size_t size)
{
    __mmask64 keep = 0;
    for (size_t lane = 0; lane < 16; ++lane)
        keep |= __mmask64{(1u << size) - 1} << (4 * lane + 4 - size);
    return keep;
}

// How many frames a register takes, the windows' extents and which lane bytes hold samples; false
// where fewer than two frames fit a register.
constexpr size_t FramesPerWindow(size_t sourceSize, size_t sourceStride, size_t destinationSize,
                                 size_t destinationStride, size_t channels)
{
    const size_t byLanes = 16 / channels;
    const size_t bySource = (64 - channels * sourceSize) / sourceStride + 1;
    const size_t byDestination = (64 - channels * destinationSize) / destinationStride + 1;
    return std::min({byLanes, bySource, byDestination});
}

inline bool PlanExtent(RunWindow& w, size_t sourceSize, size_t sourceStride, size_t destinationSize,
                       size_t destinationStride, size_t channels)
{
    w.frames = FramesPerWindow(sourceSize, sourceStride, destinationSize, destinationStride, channels);
    if (w.frames < 2)
        return false;
    w.sourceBytes = (w.frames - 1) * sourceStride + channels * sourceSize;
    w.destinationBytes = (w.frames - 1) * destinationStride + channels * destinationSize;
    const size_t lanes = w.frames * channels;
    w.loadKeep = LaneBytes(sourceSize) & LowBytes(4 * lanes);
    w.readKeep = LaneBytes(destinationSize) & LowBytes(4 * lanes);
    return true;
}

// The orders built sample by sample, a word at a time. Short copies do not repay the building.
struct PlanBySamples
{
    static constexpr size_t kShortestCopy = 64;
    static constexpr bool kTwoSourceRegisters = false;
    static bool Plan(RunWindow& w, size_t sourceSize, size_t sourceStride, size_t destinationSize,
                     size_t destinationStride, size_t channels);
};

inline bool PlanBySamples::Plan(RunWindow& w, size_t sourceSize, size_t sourceStride, size_t destinationSize,
                                size_t destinationStride, size_t channels)
{
    if (!PlanExtent(w, sourceSize, sourceStride, destinationSize, destinationStride, channels))
        return false;
    w.storeKeep = w.copyKeep = 0;
    std::memset(w.loadOrder, 0, sizeof w.loadOrder);
    std::memset(w.readOrder, 0, sizeof w.readOrder);
    std::memset(w.storeOrder, 0, sizeof w.storeOrder);
    std::memset(w.copyOrder, 0, sizeof w.copyOrder);
    // A widening fills the destination's low bytes with zero; a narrowing drops the source's.
    const size_t zeros = destinationSize > sourceSize ? destinationSize - sourceSize : 0;
    const size_t dropped = sourceSize > destinationSize ? sourceSize - destinationSize : 0;
    const __mmask64 sampleBytes = (__mmask64{1} << destinationSize) - 1;
    const __mmask64 copiedBytes = sampleBytes & ~((__mmask64{1} << zeros) - 1);
    size_t lane = 0;
    for (size_t f = 0; f < w.frames; ++f)
        for (size_t k = 0; k < channels; ++k, ++lane)
        {
            const size_t from = f * sourceStride + k * sourceSize;
            const size_t to = f * destinationStride + k * destinationSize;
            const uint32_t load = ByteRamp(from) << (8 * (4 - sourceSize));
            const uint32_t read = ByteRamp(to) << (8 * (4 - destinationSize));
            const uint32_t store = ByteRamp(4 * lane + 4 - destinationSize);
            const uint32_t copy = ByteRamp(from + dropped) << (8 * zeros);
            std::memcpy(w.loadOrder + 4 * lane, &load, 4);
            std::memcpy(w.readOrder + 4 * lane, &read, 4);
            std::memcpy(w.storeOrder + to, &store, 4);
            std::memcpy(w.copyOrder + to, &copy, 4);
            w.storeKeep |= sampleBytes << to;
            w.copyKeep |= copiedBytes << to;
        }
    return true;
}

// The bytes of `order` from one source window: with kTwoRegisters the window's first 64 bytes are
// read whole and the rest under `window`, else all of it under `window`.
template <bool kTwoRegisters>
KERNEL_TARGET inline __m512i SourceBytes(const uint8_t* p, __mmask64 window, __mmask64 keep, __m512i order)
{
    if constexpr (kTwoRegisters)
        return _mm512_maskz_permutex2var_epi8(keep, _mm512_loadu_si512(p), order,
                                              _mm512_maskz_loadu_epi8(window, p + 64));
    else
        return _mm512_maskz_permutexvar_epi8(keep, order, _mm512_maskz_loadu_epi8(window, p));
}

template <bool kTwoRegisters> constexpr __mmask64 SourceWindow(const RunWindow& w)
{
    return LowBytes(kTwoRegisters ? w.sourceBytes - 64 : w.sourceBytes);
}

template <bool kMix, bool kTwoRegisters, class Op>
KERNEL_TARGET size_t WindowWalk(const RunWindow& w, const uint8_t* s, size_t sourceStride, uint8_t* d,
                                size_t destinationStride, size_t frames, Op op)
{
    const __m512i loadOrder = _mm512_load_si512(w.loadOrder);
    const __m512i readOrder = _mm512_load_si512(w.readOrder);
    const __m512i storeOrder = _mm512_load_si512(w.storeOrder);
    const __mmask64 sourceWindow = SourceWindow<kTwoRegisters>(w),
                    destinationWindow = LowBytes(w.destinationBytes);
    // Taken out of the window first: the stores could alias it for all the compiler knows, and it
    // would read them again after each one.
    const size_t step = w.frames;
    const __mmask64 loadKeep = w.loadKeep, readKeep = w.readKeep, storeKeep = w.storeKeep;
    if (frames < step)
        return 0;
    // A load waits for an earlier store whose register-wide span it overlaps. A mix reads each
    // window's old samples before the store into the window ahead of it, and stores each window
    // with a span that ends where the window ends, so that no later window's read meets it. The
    // span's bytes before the window are masked off; a span that would begin in the page before the
    // block's first, which may not be mapped (a masked access reaching into such a page costs
    // hundreds of cycles), begins at its window as a copy's does.
    __m512i old = kMix ? _mm512_maskz_loadu_epi8(destinationWindow, d) : _mm512_setzero_si512();
    const size_t shift = 64 - w.destinationBytes;
    const uintptr_t firstPage = reinterpret_cast<uintptr_t>(d) & ~uintptr_t{4095};
    const __mmask64 endKeep = storeKeep << shift;
    const __m512i endOrder = _mm512_permutexvar_epi8(
        _mm512_sub_epi8(_mm512_load_si512(kByteRamp.data()), _mm512_set1_epi8(static_cast<char>(shift))),
        storeOrder);
    size_t f = 0;
    for (; f + step <= frames; f += step)
    {
        const __m512i v = SourceBytes<kTwoRegisters>(s + f * sourceStride, sourceWindow, loadKeep, loadOrder);
        uint8_t* to = d + f * destinationStride;
        if constexpr (kMix)
        {
            const __m512i out = op(v, _mm512_maskz_permutexvar_epi8(readKeep, readOrder, old));
            if (f + 2 * step <= frames)
                old = _mm512_maskz_loadu_epi8(destinationWindow, to + step * destinationStride);
            const uintptr_t spanStart = reinterpret_cast<uintptr_t>(to) - shift;
            if (spanStart >= firstPage)
                _mm512_mask_storeu_epi8(reinterpret_cast<void*>(spanStart), endKeep,
                                        _mm512_permutexvar_epi8(endOrder, out));
            else
                _mm512_mask_storeu_epi8(to, storeKeep, _mm512_permutexvar_epi8(storeOrder, out));
        }
        else
            _mm512_mask_storeu_epi8(to, storeKeep, _mm512_permutexvar_epi8(storeOrder, op(v)));
    }
    return f;
}

template <bool kTwoRegisters>
KERNEL_TARGET inline size_t WindowCopy(const RunWindow& w, const uint8_t* s, size_t sourceStride, uint8_t* d,
                                       size_t destinationStride, size_t frames)
{
    const __m512i order = _mm512_load_si512(w.copyOrder);
    const __mmask64 sourceWindow = SourceWindow<kTwoRegisters>(w);
    const size_t step = w.frames;
    const __mmask64 storeKeep = w.storeKeep, copyKeep = w.copyKeep;
    size_t f = 0;
    for (; f + step <= frames; f += step)
        _mm512_mask_storeu_epi8(
            d + f * destinationStride, storeKeep,
            SourceBytes<kTwoRegisters>(s + f * sourceStride, sourceWindow, copyKeep, order));
    return f;
}

// The frames a planned window converts, from the first on. Gain 0 is left to the caller.
template <bool kMix, bool kTwoRegisters = false>
__attribute__((always_inline)) KERNEL_TARGET inline size_t
WindowFramesBy(const RunWindow& w, const uint8_t* s, size_t sourceStride, uint8_t* d,
               size_t destinationStride, size_t frames, uint64_t gain)
{
    using V = Avx512Lanes;
    constexpr bool k2 = kTwoRegisters;
    if (gain == kUnityGain)
    {
        if constexpr (kMix)
            return WindowWalk<true, k2>(w, s, sourceStride, d, destinationStride, frames, MixOp<V>{});
        else
            return WindowCopy<k2>(w, s, sourceStride, d, destinationStride, frames);
    }
    const SplitGain g(gain);
    const auto low = V::Set1(Signed(g.low));
    if (g.high == 0)
        return WindowWalk<kMix, k2>(w, s, sourceStride, d, destinationStride, frames, ScaleDownOp<V>{low});
    if constexpr (!kMix)
        if (g.high == 1)
            return WindowWalk<false, k2>(w, s, sourceStride, d, destinationStride, frames, ScaleUpOp<V>{low});
    return WindowWalk<kMix, k2>(w, s, sourceStride, d, destinationStride, frames,
                                ScaleWideOp<V>{low, V::WideGain(g.high)});
}

// The frames the windows convert, from the first on: none where they do not pay or the frames
// do not fit a register twice. Gain 0 is left to the caller.
template <class S, class D, bool kMix, class Planner>
KERNEL_TARGET size_t WindowFrames(const uint8_t* s, size_t sourceStride, uint8_t* d, size_t destinationStride,
                                  size_t frames, size_t channels, uint64_t gain)
{
    RunWindow w;
    // Mixes always repay the orders' building, as a frame by frame mix reads each frame's old samples
    // right after the store into the frame before.
    if ((!kMix && frames < Planner::kShortestCopy) || channels == 0 || gain == 0 || channels > 8 ||
        sourceStride < channels * S::kSize || destinationStride < channels * D::kSize ||
        !Planner::Plan(w, S::kSize, sourceStride, D::kSize, destinationStride, channels))
        return 0;
    if constexpr (Planner::kTwoSourceRegisters)
        if (w.sourceBytes > 64)
            return WindowFramesBy<kMix, true>(w, s, sourceStride, d, destinationStride, frames, gain);
    return WindowFramesBy<kMix>(w, s, sourceStride, d, destinationStride, frames, gain);
}

template <class S, class D, bool kMix, class Planner>
KERNEL_TARGET void WindowRun(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
                             size_t frames, size_t channels, uint64_t gain)
{
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    const size_t done =
        WindowFrames<S, D, kMix, Planner>(s, sourceStride, d, destinationStride, frames, channels, gain);
    VectorRun<Avx512Lanes, S, D, kMix>(s + done * sourceStride, sourceStride, d + done * destinationStride,
                                       destinationStride, frames - done, channels, gain);
}

} // namespace
} // namespace ConverterKernels
