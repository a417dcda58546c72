// The unity copies of the AVX-512 forms on packed blocks. The including file defines KERNEL_TARGET
// first; each form brings its own way with strided channels.
#pragma once

#include "Device/Streaming/Usb/Formats/ConvertersAvx512Lanes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ConverterKernels
{
namespace
{
// A unity copy between little-endian widths only moves bytes: sixteen samples in, sixteen out,
// through one byte permute, without widening to 32 bits and back. The loads and stores cover
// exactly the samples' bytes, the last block's through byte masks, so the whole block is done here.
template <size_t kFrom, size_t kTo> constexpr std::array<uint8_t, 64> CopyOrder()
{
    std::array<uint8_t, 64> order{};
    for (size_t j = 0; j < 16 * kTo; ++j)
    {
        const size_t sample = j / kTo, byte = j % kTo;
        if (kTo > kFrom)
            order[j] = static_cast<uint8_t>(byte < kTo - kFrom ? 0 : sample * kFrom + byte - (kTo - kFrom));
        else
            order[j] = static_cast<uint8_t>(sample * kFrom + (kFrom - kTo) + byte);
    }
    return order;
}

// The bytes a widening fills with zero.
template <size_t kFrom, size_t kTo> constexpr __mmask64 CopyKeep()
{
    __mmask64 keep = 0;
    for (size_t j = 0; j < 64; ++j)
        if (kTo <= kFrom || j % kTo >= kTo - kFrom)
            keep |= __mmask64{1} << j;
    return keep;
}

template <size_t kSize> KERNEL_TARGET inline __m512i LoadSixteen(const uint8_t* p)
{
    if constexpr (kSize == 2)
        return _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    else if constexpr (kSize == 3)
        return _mm512_inserti32x4(
            _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 2);
    else
        return _mm512_loadu_si512(p);
}

template <size_t kSize> KERNEL_TARGET inline void StoreSixteen(uint8_t* p, __m512i v)
{
    if constexpr (kSize == 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(v));
    else if constexpr (kSize == 3)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(v, 2));
    }
    else
        _mm512_storeu_si512(p, v);
}

// Longer blocks go by whole 64-byte stores of the destination, each from a window of at most
// 128 source bytes; a period is the run of stores after which samples start a store again.
template <size_t kFrom, size_t kTo> struct StoreRun
{
    static constexpr size_t kPeriod = kTo == 3 ? 3 : 1;
    static constexpr size_t kSamples = 64 * kPeriod / kTo; // per period
    struct Phase
    {
        size_t base; // the window's first source byte, from the period's start
        std::array<uint8_t, 64> order;
        __mmask64 keep;
    };
    static constexpr std::array<Phase, kPeriod> Phases()
    {
        std::array<Phase, kPeriod> phases{};
        for (size_t p = 0; p < kPeriod; ++p)
        {
            Phase& phase = phases[p];
            phase.base = 64 * p / kTo * kFrom;
            for (size_t j = 0; j < 64; ++j)
            {
                const size_t out = 64 * p + j, sample = out / kTo, byte = out % kTo;
                if (kTo > kFrom && byte < kTo - kFrom)
                    continue;
                const size_t from =
                    sample * kFrom + (kTo > kFrom ? byte - (kTo - kFrom) : kFrom - kTo + byte);
                phase.order[j] = static_cast<uint8_t>(from - phase.base);
                phase.keep |= __mmask64{1} << j;
            }
        }
        return phases;
    }
    static constexpr std::array<Phase, kPeriod> kPhases = Phases();
    // Source bytes a window spans, over all phases.
    static constexpr size_t Window()
    {
        size_t most = 0;
        for (const Phase& phase : kPhases)
            for (size_t j = 0; j < 64; ++j)
                if (phase.keep >> j & 1)
                    most = std::max<size_t>(most, phase.order[j] + 1u);
        return most;
    }
    static constexpr bool kTwoLoads = Window() > 64;
    static_assert(Window() <= 128);
};

template <size_t kFrom, size_t kTo>
KERNEL_TARGET size_t CopyByStores(const uint8_t* s, uint8_t* d, size_t count)
{
    using Run = StoreRun<kFrom, kTo>;
    const size_t sourceBytes = count * kFrom;
    const size_t windowBytes = Run::kTwoLoads ? 128 : 64;
    size_t i = 0;
    // Whole periods whose every window lies inside the block.
    for (; (i + Run::kSamples) <= count &&
           i * kFrom + Run::kPhases[Run::kPeriod - 1].base + windowBytes <= sourceBytes;
         i += Run::kSamples)
    {
        const uint8_t* from = s + i * kFrom;
        uint8_t* to = d + i * kTo;
        for (size_t p = 0; p < Run::kPeriod; ++p)
        {
            const auto& phase = Run::kPhases[p];
            const __m512i order = _mm512_loadu_si512(phase.order.data());
            const __m512i a = _mm512_loadu_si512(from + phase.base);
            __m512i out;
            if constexpr (Run::kTwoLoads)
                out = _mm512_maskz_permutex2var_epi8(phase.keep, a, order,
                                                     _mm512_loadu_si512(from + phase.base + 64));
            else
                out = _mm512_maskz_permutexvar_epi8(phase.keep, order, a);
            _mm512_storeu_si512(to + 64 * p, out);
        }
    }
    return i;
}

template <class S, class D, class Strided>
KERNEL_TARGET void PermuteCopy(const void* source, size_t sourceStride, void* destination,
                               size_t destinationStride, size_t count)
{
    if (sourceStride != S::kSize || destinationStride != D::kSize)
    {
        Strided::Copy(source, sourceStride, destination, destinationStride, count);
        return;
    }
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    if constexpr (S::kSize == D::kSize)
    {
        std::memcpy(d, s, count * S::kSize);
    }
    else
    {
        alignas(64) static constexpr std::array<uint8_t, 64> kOrder = CopyOrder<S::kSize, D::kSize>();
        constexpr __mmask64 kKeep = CopyKeep<S::kSize, D::kSize>();
        const __m512i order = _mm512_load_si512(kOrder.data());
        // Whole stores pay where the destination is packed 24-bit, whose 48-byte blocks would
        // straddle cache lines, and one load feeds each store.
        size_t i = 0;
        if constexpr (D::kSize == 3 && !StoreRun<S::kSize, D::kSize>::kTwoLoads)
            i = CopyByStores<S::kSize, D::kSize>(s, d, count);
        // Packed 24-bit sources are read 64 bytes at a time while that ends inside the block: the
        // 16 bytes past a register's 48 belong to the samples after it.
        if constexpr (S::kSize == 3)
            for (; (i + 32) * 3 + 16 <= count * 3; i += 32)
            {
                const __m512i a = _mm512_loadu_si512(s + i * 3);
                const __m512i b = _mm512_loadu_si512(s + (i + 16) * 3);
                StoreSixteen<D::kSize>(d + i * D::kSize, _mm512_maskz_permutexvar_epi8(kKeep, order, a));
                StoreSixteen<D::kSize>(d + (i + 16) * D::kSize,
                                       _mm512_maskz_permutexvar_epi8(kKeep, order, b));
            }
        for (; i + 32 <= count; i += 32)
        {
            const __m512i a = LoadSixteen<S::kSize>(s + i * S::kSize);
            const __m512i b = LoadSixteen<S::kSize>(s + (i + 16) * S::kSize);
            StoreSixteen<D::kSize>(d + i * D::kSize, _mm512_maskz_permutexvar_epi8(kKeep, order, a));
            StoreSixteen<D::kSize>(d + (i + 16) * D::kSize, _mm512_maskz_permutexvar_epi8(kKeep, order, b));
        }
        if (i + 16 <= count)
        {
            const __m512i a = LoadSixteen<S::kSize>(s + i * S::kSize);
            StoreSixteen<D::kSize>(d + i * D::kSize, _mm512_maskz_permutexvar_epi8(kKeep, order, a));
            i += 16;
        }
        if (i < count)
        {
            const size_t rest = count - i;
            const __m512i a = _mm512_maskz_loadu_epi8(LowBytes(rest * S::kSize), s + i * S::kSize);
            _mm512_mask_storeu_epi8(d + i * D::kSize, LowBytes(rest * D::kSize),
                                    _mm512_maskz_permutexvar_epi8(kKeep, order, a));
        }
    }
}

} // namespace
} // namespace ConverterKernels
