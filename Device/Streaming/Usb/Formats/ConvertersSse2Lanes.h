// Four samples to a register with SSE2 alone, which every x86-64 processor has. The SSE4.1 form
// builds on these and replaces the steps that byte shuffles and blends make shorter.
#pragma once

#include "Device/Streaming/Usb/Formats/ConvertersInternal.h"

#include <bit>
#include <emmintrin.h>

static_assert(std::endian::native == std::endian::little, "the lanes below assume a little-endian machine");

#define SSE2_TARGET __attribute__((target("sse2")))

namespace ConverterKernels
{
struct Sse2Lanes
{
    using T = __m128i;
    using Wide = __m128d;
    static constexpr size_t kLanes = 4;

    SSE2_TARGET static T Set1(int32_t x) { return _mm_set1_epi32(x); }
    SSE2_TARGET static T Add(T a, T b) { return _mm_add_epi32(a, b); }
    SSE2_TARGET static T Sub(T a, T b) { return _mm_sub_epi32(a, b); }
    SSE2_TARGET static T And(T a, T b) { return _mm_and_si128(a, b); }
    SSE2_TARGET static T AndNot(T a, T b) { return _mm_andnot_si128(a, b); }
    SSE2_TARGET static T Or(T a, T b) { return _mm_or_si128(a, b); }
    SSE2_TARGET static T Xor(T a, T b) { return _mm_xor_si128(a, b); }
    SSE2_TARGET static T ShiftSign(T a) { return _mm_srai_epi32(a, 31); }
    SSE2_TARGET static T ShiftLeft(T a, int n) { return _mm_sll_epi32(a, _mm_cvtsi32_si128(n)); }

    // Interleaving zero words below the samples left-justifies them without a shift.
    SSE2_TARGET static T Load16(const uint8_t* p)
    {
        return _mm_unpacklo_epi16(_mm_setzero_si128(), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // After the shift every lane fits 16 bits, so the saturating pack only narrows.
    SSE2_TARGET static void Store16(uint8_t* p, T v)
    {
        const __m128i top = _mm_srai_epi32(v, 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(top, top));
    }
    SSE2_TARGET static void Store16Pair(uint8_t* p, T a, T b)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)));
    }
    SSE2_TARGET static void MixPair16(uint8_t* p, T a, T b)
    {
        const __m128i top = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_adds_epi16(top, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }

    // Without a byte shuffle the 3-byte lanes are cut out with 64-bit shifts and masks; exactly 12
    // bytes are read or written.
    SSE2_TARGET static T Load24(const uint8_t* p)
    {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));      // bytes 0-7
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4)); // bytes 4-11
        // Samples 0 and 2 end up in the even words, 1 and 3 in the odd ones.
        const __m128i even = _mm_unpacklo_epi64(_mm_slli_epi64(low, 8), _mm_srli_epi64(high, 8));
        const __m128i odd = _mm_unpacklo_epi64(_mm_slli_epi64(low, 16), high);
        const __m128i evenMask = _mm_set_epi32(0, Signed(0xFFFFFF00u), 0, -1);
        const __m128i oddMask = _mm_set_epi32(Signed(0xFFFFFF00u), 0, Signed(0xFFFFFF00u), 0);
        return _mm_or_si128(_mm_and_si128(even, evenMask), _mm_and_si128(odd, oddMask));
    }
    SSE2_TARGET static void Store24(uint8_t* p, T v)
    {
        const __m128i words = _mm_srli_epi32(v, 8);
        // Each 64-bit lane packs its two samples into six bytes, then the lanes are joined.
        const __m128i lanes =
            _mm_or_si128(_mm_and_si128(words, _mm_set_epi32(0, -1, 0, -1)),
                         _mm_and_si128(_mm_srli_epi64(words, 8), _mm_set_epi32(0xFFFF, Signed(0xFF000000u),
                                                                               0xFFFF, Signed(0xFF000000u))));
        const __m128i bytes =
            _mm_or_si128(_mm_move_epi64(lanes), _mm_slli_si128(_mm_srli_si128(lanes, 8), 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
        LittleEndian::Write32(p + 8, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8))));
    }

    SSE2_TARGET static T Load32(const uint8_t* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    SSE2_TARGET static void Store32(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    SSE2_TARGET static T Words(const uint8_t* p, size_t stride)
    {
        using LittleEndian::Read32;
        return _mm_set_epi32(Signed(Read32(p + 3 * stride)), Signed(Read32(p + 2 * stride)),
                             Signed(Read32(p + stride)), Signed(Read32(p)));
    }
    SSE2_TARGET static void ToArray(int32_t* out, T v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }

    // The unsigned product of the sample's bits is v x low plus low x 2^32 for a negative v;
    // the high words are corrected by that, which cannot carry into anything kept.
    // Both factors unsigned: v + 2^31 times low is v x low + 2^31 x low, so adding
    // 2^31 x (1 - low) leaves v x low plus the rounding half. The constant depends on the gain
    // alone and is made once per call, outside the loop.
    SSE2_TARGET static __m128i RoundingBias(T low)
    {
        return _mm_slli_epi64(
            _mm_sub_epi64(_mm_set1_epi64x(1), _mm_and_si128(low, _mm_set1_epi64x(0xFFFFFFFFll))), 31);
    }
    SSE2_TARGET static T RoundedProductHigh(T v, T low)
    {
        const __m128i u = _mm_xor_si128(v, _mm_set1_epi32(Signed(0x80000000u)));
        const __m128i even = _mm_add_epi64(_mm_mul_epu32(u, low), RoundingBias(low));
        const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(u, 32), low), RoundingBias(low));
        return _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    }

    // The same with a factor per lane.
    SSE2_TARGET static T RoundedProductHighEach(T v, T low)
    {
        const __m128i round = _mm_set1_epi64x(0x80000000ll);
        const __m128i even = _mm_add_epi64(_mm_mul_epu32(v, low), round);
        const __m128i odd =
            _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(low, 32)), round);
        const __m128i high =
            _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
        return _mm_sub_epi32(high, _mm_and_si128(_mm_srai_epi32(v, 31), low));
    }

    SSE2_TARGET static Wide WideGain(int32_t high) { return _mm_set1_pd(high); }
    SSE2_TARGET static __m128i ClampHalf(__m128i v, __m128i t, __m128i old, Wide high)
    {
        const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(v), high), _mm_cvtepi32_pd(t)),
                                       _mm_cvtepi32_pd(old));
        return _mm_cvttpd_epi32(
            _mm_min_pd(_mm_max_pd(sum, _mm_set1_pd(-2147483648.0)), _mm_set1_pd(2147483647.0)));
    }
    SSE2_TARGET static T SaturatedSum(T v, T t, T old, Wide high)
    {
        const __m128i low = ClampHalf(v, t, old, high);
        const __m128i top =
            ClampHalf(_mm_srli_si128(v, 8), _mm_srli_si128(t, 8), _mm_srli_si128(old, 8), high);
        return _mm_unpacklo_epi64(low, top);
    }
    SSE2_TARGET static T SaturatedSumEach(T v, T t, T old, T high)
    {
        const __m128i low = ClampHalf(v, t, old, _mm_cvtepi32_pd(high));
        const __m128i top = ClampHalf(_mm_srli_si128(v, 8), _mm_srli_si128(t, 8), _mm_srli_si128(old, 8),
                                      _mm_cvtepi32_pd(_mm_srli_si128(high, 8)));
        return _mm_unpacklo_epi64(low, top);
    }
};
} // namespace ConverterKernels
