// The AVX-512 lanes, shared by the AVX-512 forms. The including file defines KERNEL_TARGET with
// at least avx512f, avx512bw and avx512vbmi.
#pragma once

#ifndef KERNEL_TARGET
#error "define KERNEL_TARGET before including ConvertersAvx512Lanes.h"
#endif

#include "Device/Streaming/Usb/Formats/ConvertersInternal.h"

#include <array>
#include <immintrin.h>

namespace ConverterKernels
{
namespace
{
constexpr __mmask64 LowBytes(size_t n)
{
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// Sixteen samples to a register. Packed 24-bit samples move as 32 + 16 bytes, exactly their 48,
// through one byte permute each way: masked loads and stores would keep the store just made from
// reaching the next load, so only a block's last, partial register takes masks. 64-bit lanes with
// a saturating narrow give the wide gains' sums exactly, without doubles.
struct Avx512Lanes
{
    using T = __m512i;
    using Wide = __m512i;
    static constexpr size_t kLanes = 16;

    KERNEL_TARGET static T Set1(int32_t x) { return _mm512_set1_epi32(x); }
    KERNEL_TARGET static T Add(T a, T b) { return _mm512_add_epi32(a, b); }
    KERNEL_TARGET static T Sub(T a, T b) { return _mm512_sub_epi32(a, b); }
    KERNEL_TARGET static T And(T a, T b) { return _mm512_and_si512(a, b); }
    KERNEL_TARGET static T AndNot(T a, T b) { return _mm512_andnot_si512(a, b); }
    KERNEL_TARGET static T Or(T a, T b) { return _mm512_or_si512(a, b); }
    KERNEL_TARGET static T Xor(T a, T b) { return _mm512_xor_si512(a, b); }
    KERNEL_TARGET static T ShiftSign(T a) { return _mm512_srai_epi32(a, 31); }
    KERNEL_TARGET static T ShiftLeft(T a, int n) { return _mm512_sll_epi32(a, _mm_cvtsi32_si128(n)); }

    // The overflow test of the generic form in one ternary-logic step: (a ^ sum) & (b ^ sum).
    KERNEL_TARGET static T SaturatingAdd(T a, T b)
    {
        const __m512i sum = _mm512_add_epi32(a, b);
        const __mmask16 overflow =
            _mm512_cmplt_epi32_mask(_mm512_ternarylogic_epi32(a, b, sum, 0x42), _mm512_setzero_si512());
        return _mm512_mask_xor_epi32(sum, overflow, _mm512_srai_epi32(a, 31), _mm512_set1_epi32(0x7FFFFFFF));
    }

    // Each word into the top of its lane, the bottom zeroed, in one word permute.
    KERNEL_TARGET static T Load16(const uint8_t* p)
    {
        return _mm512_maskz_permutexvar_epi16(0xAAAAAAAAu, _mm512_srli_epi16(Ramp16(), 1),
                                              _mm512_castsi256_si512(_mm256_loadu_si256(
                                                  reinterpret_cast<const __m256i*>(p))));
    }
    // The top word of each lane, picked by one word permute.
    KERNEL_TARGET static __m512i TopWords()
    {
        return _mm512_add_epi16(_mm512_set1_epi16(1), _mm512_slli_epi16(Ramp16(), 1));
    }
    KERNEL_TARGET static __m512i Ramp16()
    {
        return _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    }
    KERNEL_TARGET static void Store16(uint8_t* p, T v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm512_castsi512_si256(_mm512_permutexvar_epi16(TopWords(), v)));
    }
    KERNEL_TARGET static void Store16Pair(uint8_t* p, T a, T b)
    {
        _mm512_storeu_si512(p, _mm512_permutex2var_epi16(a, TopWords(), b));
    }
    KERNEL_TARGET static void MixPair16(uint8_t* p, T a, T b)
    {
        _mm512_storeu_si512(p, _mm512_adds_epi16(_mm512_permutex2var_epi16(a, TopWords(), b), _mm512_loadu_si512(p)));
    }

    // Byte 4k of lane k stays zero; bytes 1-3 take the sample's three bytes.
    alignas(64) static constexpr uint8_t kLoad24Order[64] = {
        0,  0,  1,  2,  0,  3,  4,  5,  0,  6,  7,  8,  0,  9,  10, 11, 0,  12, 13, 14, 0,  15,
        16, 17, 0,  18, 19, 20, 0,  21, 22, 23, 0,  24, 25, 26, 0,  27, 28, 29, 0,  30, 31, 32,
        0,  33, 34, 35, 0,  36, 37, 38, 0,  39, 40, 41, 0,  42, 43, 44, 0,  45, 46, 47};
    // The three top bytes of each lane, packed.
    alignas(64) static constexpr uint8_t kStore24Order[64] = {
        1,  2,  3,  5,  6,  7,  9,  10, 11, 13, 14, 15, 17, 18, 19, 21, 22, 23, 25, 26, 27, 29,
        30, 31, 33, 34, 35, 37, 38, 39, 41, 42, 43, 45, 46, 47, 49, 50, 51, 53, 54, 55, 57, 58,
        59, 61, 62, 63, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    KERNEL_TARGET static T Load24(const uint8_t* p)
    {
        const __m512i bytes = _mm512_inserti32x4(
            _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 2);
        return _mm512_maskz_permutexvar_epi8(0xEEEEEEEEEEEEEEEEull, _mm512_load_si512(kLoad24Order), bytes);
    }
    KERNEL_TARGET static void Store24(uint8_t* p, T v)
    {
        const __m512i bytes = _mm512_permutexvar_epi8(_mm512_load_si512(kStore24Order), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(bytes, 2));
    }

    // The first n lanes (n <= 16), through masks that cover exactly their bytes.
    KERNEL_TARGET static T Load16Part(const uint8_t* p, size_t n)
    {
        const __m512i words = _mm512_maskz_loadu_epi16((__mmask32{1} << n) - 1, p);
        return _mm512_slli_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(words)), 16);
    }
    KERNEL_TARGET static void Store16Part(uint8_t* p, T v, size_t n)
    {
        _mm512_mask_storeu_epi16(p, (__mmask32{1} << n) - 1, _mm512_permutexvar_epi16(TopWords(), v));
    }
    KERNEL_TARGET static T Load24Part(const uint8_t* p, size_t n)
    {
        const __m512i bytes = _mm512_maskz_loadu_epi8((__mmask64{1} << (3 * n)) - 1, p);
        return _mm512_maskz_permutexvar_epi8(0xEEEEEEEEEEEEEEEEull, _mm512_load_si512(kLoad24Order), bytes);
    }
    KERNEL_TARGET static void Store24Part(uint8_t* p, T v, size_t n)
    {
        _mm512_mask_storeu_epi8(p, (__mmask64{1} << (3 * n)) - 1,
                                _mm512_permutexvar_epi8(_mm512_load_si512(kStore24Order), v));
    }
    KERNEL_TARGET static T Load32Part(const uint8_t* p, size_t n)
    {
        return _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << n) - 1), p);
    }
    KERNEL_TARGET static void Store32Part(uint8_t* p, T v, size_t n)
    {
        _mm512_mask_storeu_epi32(p, static_cast<__mmask16>((1u << n) - 1), v);
    }

    KERNEL_TARGET static T Load32(const uint8_t* p) { return _mm512_loadu_si512(p); }
    KERNEL_TARGET static void Store32(uint8_t* p, T v) { _mm512_storeu_si512(p, v); }

    // Word by word: the gather instruction is slower than the loads it replaces on processors
    // that carry the microcode guarding its data.
    KERNEL_TARGET static __m128i Words4(const uint8_t* p, size_t stride)
    {
        using LittleEndian::Read32;
        __m128i v = _mm_cvtsi32_si128(Signed(Read32(p)));
        v = _mm_insert_epi32(v, Signed(Read32(p + stride)), 1);
        v = _mm_insert_epi32(v, Signed(Read32(p + 2 * stride)), 2);
        return _mm_insert_epi32(v, Signed(Read32(p + 3 * stride)), 3);
    }
    KERNEL_TARGET static T Words(const uint8_t* p, size_t stride)
    {
        const __m512i low =
            _mm512_inserti32x4(_mm512_castsi128_si512(Words4(p, stride)), Words4(p + 4 * stride, stride), 1);
        const __m512i high = _mm512_inserti32x4(low, Words4(p + 8 * stride, stride), 2);
        return _mm512_inserti32x4(high, Words4(p + 12 * stride, stride), 3);
    }
    KERNEL_TARGET static void ToArray(int32_t* out, T v) { _mm512_storeu_si512(out, v); }

    // Lane k of the result takes the high word of product k / 2, from the even products for even
    // k and from the odd ones for odd k.
    KERNEL_TARGET static __m512i HighWords()
    {
        return _mm512_set_epi32(31, 15, 29, 13, 27, 11, 25, 9, 23, 7, 21, 5, 19, 3, 17, 1);
    }

    // Both factors unsigned: v + 2^31 times low is v x low + 2^31 x low, so adding
    // 2^31 x (1 - low) leaves v x low plus the rounding half. The constant depends on the gain
    // alone and is made once per call, outside the loop.
    KERNEL_TARGET static T RoundedProductHigh(T v, T low)
    {
        const __m512i bias = _mm512_slli_epi64(
            _mm512_sub_epi64(_mm512_set1_epi64(1), _mm512_and_si512(low, _mm512_set1_epi64(0xFFFFFFFFll))), 31);
        const __m512i u = _mm512_xor_si512(v, _mm512_set1_epi32(Signed(0x80000000u)));
        const __m512i even = _mm512_add_epi64(_mm512_mul_epu32(u, low), bias);
        const __m512i odd = _mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(u, 32), low), bias);
        return _mm512_permutex2var_epi32(even, HighWords(), odd);
    }

    KERNEL_TARGET static T RoundedProductHighEach(T v, T low)
    {
        return ProductHigh(v, low, _mm512_srli_epi64(low, 32), _mm512_srai_epi32(low, 31));
    }
    // The product with the odd lanes' factors moved down (`lowOdd`) and the lanes whose product
    // needs v added (`addV`: a factor of 2^31 or more, read as signed) given apart, so that factors
    // held for a whole block need not be taken apart again at every register.
    KERNEL_TARGET static T ProductHigh(T v, T low, T lowOdd, T addV)
    {
        const __m512i round = _mm512_set1_epi64(0x80000000ll);
        const __m512i even = _mm512_add_epi64(_mm512_mul_epi32(v, low), round);
        const __m512i odd = _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(v, 32), lowOdd), round);
        const __m512i high = _mm512_permutex2var_epi32(even, HighWords(), odd);
        return _mm512_add_epi32(high, _mm512_and_si512(v, addV));
    }

    KERNEL_TARGET static Wide WideGain(int32_t high) { return _mm512_set1_epi64(high); }
    // Eight lanes as 64-bit sums, narrowed with saturation.
    KERNEL_TARGET static __m256i SumHalf(__m256i v, __m256i t, __m256i old, Wide high)
    {
        const __m512i product = _mm512_mul_epi32(_mm512_cvtepi32_epi64(v), high);
        return _mm512_cvtsepi64_epi32(_mm512_add_epi64(
            product, _mm512_add_epi64(_mm512_cvtepi32_epi64(t), _mm512_cvtepi32_epi64(old))));
    }
    KERNEL_TARGET static T SaturatedSum(T v, T t, T old, Wide high)
    {
        const __m256i low =
            SumHalf(_mm512_castsi512_si256(v), _mm512_castsi512_si256(t), _mm512_castsi512_si256(old), high);
        const __m256i top = SumHalf(_mm512_extracti64x4_epi64(v, 1), _mm512_extracti64x4_epi64(t, 1),
                                    _mm512_extracti64x4_epi64(old, 1), high);
        return _mm512_inserti64x4(_mm512_castsi256_si512(low), top, 1);
    }
    KERNEL_TARGET static T SaturatedSumEach(T v, T t, T old, T high)
    {
        const __m256i low =
            SumHalf(_mm512_castsi512_si256(v), _mm512_castsi512_si256(t), _mm512_castsi512_si256(old),
                    _mm512_cvtepi32_epi64(_mm512_castsi512_si256(high)));
        const __m256i top = SumHalf(_mm512_extracti64x4_epi64(v, 1), _mm512_extracti64x4_epi64(t, 1),
                                    _mm512_extracti64x4_epi64(old, 1),
                                    _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(high, 1)));
        return _mm512_inserti64x4(_mm512_castsi256_si512(low), top, 1);
    }

    // The low words of the eight 64-bit lanes of a, then of b.
    KERNEL_TARGET static T LowWords(__m512i a, __m512i b)
    {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(a)), _mm512_cvtepi64_epi32(b),
                                  1);
    }
    // Lane k = (from + k) mod n for n <= 16, from + k < 64, read from a table: a division would
    // hold up every factor behind its latency.
    KERNEL_TARGET static T Modulo(int from, size_t n)
    {
        static constexpr auto kTable = []
        {
            std::array<std::array<uint8_t, 64>, 17> t{};
            for (size_t m = 1; m < t.size(); ++m)
                for (size_t k = 0; k < 64; ++k)
                    t[m][k] = static_cast<uint8_t>(k % m);
            return t;
        }();
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&kTable[n][from])));
    }

    // The factors of one register of a pattern, as ProductHigh takes them, and the high words.
    struct PatternSet
    {
        T low, lowOdd, addV, high;
    };
    KERNEL_TARGET static T RoundedProductHighEachIn(T v, const PatternSet& f)
    {
        return ProductHigh(v, f.low, f.lowOdd, f.addV);
    }

    // The factors of registers 0, 1 and 2 of a pattern over up to 16 channels, made in registers:
    // where 48 samples are whole frames, register i + 3 takes those of register i. True when every
    // gain is unity or below; unity lanes are then marked in addV, so that the product alone is the
    // scaled sample, and the high words are left out.
    KERNEL_TARGET static bool PatternSets(const uint64_t* gains, size_t channels, PatternSet* sets)
    {
        const auto in = static_cast<__mmask16>((1u << channels) - 1);
        const __m512i first = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(in), gains);
        const __m512i second = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(in >> 8), gains + 8);
        const __m512i lows = LowWords(first, second);
        const __m512i highs = LowWords(_mm512_srli_epi64(first, 32), _mm512_srli_epi64(second, 32));
        const __m512i zero = _mm512_setzero_si512();
        const __mmask16 unity =
            _mm512_cmpeq_epi32_mask(lows, zero) & _mm512_cmpeq_epi32_mask(highs, _mm512_set1_epi32(1));
        const __mmask16 below = _mm512_cmpeq_epi32_mask(highs, zero) | unity;
        const bool unityOrBelow = (below & in) == in;
        __m512i mask = _mm512_srai_epi32(lows, 31);
        if (unityOrBelow)
            mask = _mm512_mask_mov_epi32(mask, unity, _mm512_set1_epi32(-1));
        // Whole frames to a register repeat the first register's factors.
        const int registers = 16 % channels == 0 ? 1 : 3;
        for (int r = 0; r < registers; ++r)
        {
            const T at = Modulo(16 * r, channels), next = Modulo(16 * r + 1, channels);
            sets[r] = {_mm512_permutexvar_epi32(at, lows), _mm512_permutexvar_epi32(next, lows),
                       _mm512_permutexvar_epi32(at, mask),
                       unityOrBelow ? zero : _mm512_permutexvar_epi32(at, highs)};
        }
        if (registers == 1)
            sets[1] = sets[2] = sets[0];
        return unityOrBelow;
    }
};
} // namespace
} // namespace ConverterKernels
