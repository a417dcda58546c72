#include "Device/Streaming/Usb/Formats/ConvertersInternal.h"

#include <immintrin.h>

#define KERNEL_TARGET __attribute__((target("avx2")))
#include "Device/Streaming/Usb/Formats/ConvertersVector.h"

namespace ConverterKernels
{
namespace
{
// The 16 bytes at `low` and at `high`, in the register's halves.
KERNEL_TARGET inline __m256i Halves(const uint8_t* low, const uint8_t* high)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Each half's four samples, their top three bytes, in its low 12 bytes (dwords 0-2 and 4-6).
KERNEL_TARGET inline __m256i PackTo24(__m256i v)
{
    const __m256i order = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1, //
                                           1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(v, order);
}

// Eight samples to a register. AVX2 shuffles bytes within each 128-bit half, so the packed
// 24-bit loads and stores work on two halves of 12 bytes each.
struct Avx2Lanes
{
    using T = __m256i;
    using Wide = __m256d;
    static constexpr size_t kLanes = 8;

    KERNEL_TARGET static T Set1(int32_t x) { return _mm256_set1_epi32(x); }
    KERNEL_TARGET static T Add(T a, T b) { return _mm256_add_epi32(a, b); }
    KERNEL_TARGET static T Sub(T a, T b) { return _mm256_sub_epi32(a, b); }
    KERNEL_TARGET static T And(T a, T b) { return _mm256_and_si256(a, b); }
    KERNEL_TARGET static T AndNot(T a, T b) { return _mm256_andnot_si256(a, b); }
    KERNEL_TARGET static T Or(T a, T b) { return _mm256_or_si256(a, b); }
    KERNEL_TARGET static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
    KERNEL_TARGET static T ShiftSign(T a) { return _mm256_srai_epi32(a, 31); }
    KERNEL_TARGET static T ShiftLeft(T a, int n) { return _mm256_sll_epi32(a, _mm_cvtsi32_si128(n)); }
    // The blend takes the overflow from the sign bit alone.
    KERNEL_TARGET static T SaturatingAdd(T a, T b)
    {
        const __m256i sum = _mm256_add_epi32(a, b);
        const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(a, sum), _mm256_xor_si256(b, sum));
        const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(0x7FFFFFFF));
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(sum), _mm256_castsi256_ps(limit),
                                                    _mm256_castsi256_ps(overflow)));
    }

    // Both halves hold the 16 bytes; one byte shuffle puts each half's four samples at the top of
    // its lanes, where widening and shifting would take a shuffle and a shift.
    KERNEL_TARGET static T Load16(const uint8_t* p)
    {
        const __m256i order = _mm256_setr_epi8(-1, -1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7, //
                                               -1, -1, 8, 9, -1, -1, 10, 11, -1, -1, 12, 13, -1, -1, 14, 15);
        return _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), order);
    }
    // The pack works within halves; the permute puts the four 64-bit results back in order.
    KERNEL_TARGET static void Store16(uint8_t* p, T v)
    {
        const __m256i top = _mm256_srai_epi32(v, 16);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(top, top), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    }
    KERNEL_TARGET static void Store16Pair(uint8_t* p, T a, T b)
    {
        const __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    KERNEL_TARGET static void MixPair16(uint8_t* p, T a, T b)
    {
        const __m256i packed = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm256_adds_epi16(packed, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
    }

    // Bytes 0-11 in the low half and 8-23 in the high one, whose samples start at byte 4 of it:
    // exactly the 24 bytes of the eight samples are read.
    KERNEL_TARGET static T Load24(const uint8_t* p)
    {
        const __m256i bytes = Halves(p, p + 8);
        const __m256i order = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                               -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
        return _mm256_shuffle_epi8(bytes, order);
    }
    KERNEL_TARGET static void Store24(uint8_t* p, T v)
    {
        const __m256i bytes = PackTo24(v);
        const __m128i low = _mm256_castsi256_si128(bytes);
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(low, _mm_slli_si128(high, 12)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_srli_si128(high, 4));
    }

    // Two registers' 48 bytes as a whole store and a half one, after two byte shuffles and three
    // permutes where two single stores take eight shuffles: the gain products' shifts need the
    // same ports.
    KERNEL_TARGET static void Store24Pair(uint8_t* p, T a, T b)
    {
        const __m256i first =
            _mm256_permutevar8x32_epi32(PackTo24(a), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0));
        const __m256i second = PackTo24(b);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(p),
            _mm256_blend_epi32(
                first, _mm256_permutevar8x32_epi32(second, _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1)), 0xC0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32),
                         _mm256_castsi256_si128(
                             _mm256_permutevar8x32_epi32(second, _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 0))));
    }

    KERNEL_TARGET static T Load32(const uint8_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    KERNEL_TARGET static void Store32(uint8_t* p, T v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }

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
        return _mm256_inserti128_si256(_mm256_castsi128_si256(Words4(p, stride)),
                                       Words4(p + 4 * stride, stride), 1);
    }
    KERNEL_TARGET static void ToArray(int32_t* out, T v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }

    // One channel of stereo frames goes by walks of its own; its samples come in whole registers
    // (24-bit ones from four half loads), which reach at most to the start of the frame after the
    // eighth, inside the block wherever the walk loads.
    template <class C> static constexpr size_t kStereoStride = 2 * C::kSize;
    template <class C, size_t kStride> KERNEL_TARGET static T LoadStrided(const uint8_t* p)
    {
        if constexpr (C::kSize == 2 && kStride == 4)
            return _mm256_slli_epi32(Load32(p), 16);
        else if constexpr (C::kSize == 4 && kStride == 8)
        {
            // Frames 0, 1, 4, 5 | 2, 3, 6, 7, put in order by their pairs.
            const __m256 even =
                _mm256_shuffle_ps(_mm256_castsi256_ps(Load32(p)), _mm256_castsi256_ps(Load32(p + 32)), 0x88);
            return _mm256_permute4x64_epi64(_mm256_castps_si256(even), 0xD8);
        }
        else if constexpr (C::kSize == 3 && kStride == 6)
        {
            // Frames 0, 1 from bytes 0-15 and 2, 3 from bytes 8-23 in the low half, 4-7 likewise
            // from byte 24 on, so that one byte order serves both halves.
            const __m256i first = Halves(p, p + 24), second = Halves(p + 8, p + 32);
            const __m256i firstOrder =
                _mm256_setr_epi8(-1, 0, 1, 2, -1, 6, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, //
                                 -1, 0, 1, 2, -1, 6, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1);
            const __m256i secondOrder =
                _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 6, -1, 10, 11, 12, //
                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 6, -1, 10, 11, 12);
            return _mm256_or_si256(_mm256_shuffle_epi8(first, firstOrder),
                                   _mm256_shuffle_epi8(second, secondOrder));
        }
        else
            return _mm256_slli_epi32(Words(p, kStride), static_cast<int>(32 - 8 * C::kSize));
    }

    // Without byte-masked stores, a strided sample is written at its width from a general
    // register, except 32-bit samples of stereo frames: a dword-masked store takes four of them.
    template <class C> KERNEL_TARGET static void StoreStrided(uint8_t* p, size_t stride, T v)
    {
        if constexpr (C::kSize == 4)
        {
            if (stride == 8)
            {
                const __m256i even = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
                _mm256_maskstore_epi32(
                    reinterpret_cast<int*>(p), even,
                    _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)));
                _mm256_maskstore_epi32(
                    reinterpret_cast<int*>(p + 32), even,
                    _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)));
                return;
            }
        }
        // Two samples to a general register, each written at its width.
        __m256i words = v;
        if constexpr (C::kSize == 2)
            words = _mm256_srli_epi32(v, 16);
        else if constexpr (C::kSize == 3)
            words = _mm256_srli_epi32(v, 8);
        const __m128i halves[] = {_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)};
        for (size_t h = 0; h < 2; ++h)
        {
            const uint64_t pairs[] = {static_cast<uint64_t>(_mm_cvtsi128_si64(halves[h])),
                                      static_cast<uint64_t>(_mm_extract_epi64(halves[h], 1))};
            for (size_t k = 0; k < 4; ++k)
            {
                const auto sample = static_cast<uint32_t>(pairs[k / 2] >> (k % 2 * 32));
                uint8_t* to = p + (4 * h + k) * stride;
                if constexpr (C::kSize == 2)
                    LittleEndian::Write16(to, static_cast<uint16_t>(sample));
                else if constexpr (C::kSize == 3)
                {
                    LittleEndian::Write16(to, static_cast<uint16_t>(sample));
                    to[2] = static_cast<uint8_t>(sample >> 16);
                }
                else
                    LittleEndian::Write32(to, sample);
            }
        }
    }

    // Both factors unsigned: v + 2^31 times low is v x low + 2^31 x low, so adding
    // 2^31 x (1 - low) leaves v x low plus the rounding half. The constant depends on the gain
    // alone and is made once per call, outside the loop.
    KERNEL_TARGET static T RoundedProductHigh(T v, T low)
    {
        const __m256i bias = _mm256_slli_epi64(
            _mm256_sub_epi64(_mm256_set1_epi64x(1), _mm256_and_si256(low, _mm256_set1_epi64x(0xFFFFFFFFll))),
            31);
        const __m256i u = _mm256_xor_si256(v, _mm256_set1_epi32(Signed(0x80000000u)));
        const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(u, low), bias);
        const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(u, 32), low), bias);
        return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    }

    KERNEL_TARGET static T RoundedProductHighEach(T v, T low)
    {
        const __m256i round = _mm256_set1_epi64x(0x80000000ll);
        const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(v, low), round);
        const __m256i odd =
            _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(low, 32)), round);
        return _mm256_sub_epi32(_mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA),
                                _mm256_and_si256(_mm256_srai_epi32(v, 31), low));
    }

    KERNEL_TARGET static Wide WideGain(int32_t high) { return _mm256_set1_pd(high); }
    KERNEL_TARGET static __m128i ClampHalf(__m128i v, __m128i t, __m128i old, Wide high)
    {
        const __m256d sum =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(v), high), _mm256_cvtepi32_pd(t)),
                          _mm256_cvtepi32_pd(old));
        return _mm256_cvttpd_epi32(
            _mm256_min_pd(_mm256_max_pd(sum, _mm256_set1_pd(-2147483648.0)), _mm256_set1_pd(2147483647.0)));
    }
    KERNEL_TARGET static T SaturatedSum(T v, T t, T old, Wide high)
    {
        const __m128i low = ClampHalf(_mm256_castsi256_si128(v), _mm256_castsi256_si128(t),
                                      _mm256_castsi256_si128(old), high);
        const __m128i top = ClampHalf(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(t, 1),
                                      _mm256_extracti128_si256(old, 1), high);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), top, 1);
    }
    KERNEL_TARGET static T SaturatedSumEach(T v, T t, T old, T high)
    {
        const __m128i low =
            ClampHalf(_mm256_castsi256_si128(v), _mm256_castsi256_si128(t), _mm256_castsi256_si128(old),
                      _mm256_cvtepi32_pd(_mm256_castsi256_si128(high)));
        const __m128i top = ClampHalf(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(t, 1),
                                      _mm256_extracti128_si256(old, 1),
                                      _mm256_cvtepi32_pd(_mm256_extracti128_si256(high, 1)));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), top, 1);
    }
};

// Unity copies into packed 24-bit samples take each sample's top three bytes straight from the
// source with one byte shuffle per eight samples, where the lanes' path widens, shifts and packs
// again. Byte j of a 24-bit sample is byte j + size - 3 of the source sample, or zero below it.
template <size_t kSourceSize> constexpr int8_t SourceByteOf24(size_t outputByte)
{
    const size_t sample = outputByte / 3, byte = outputByte % 3;
    return byte + kSourceSize < 3 ? int8_t{-1}
                                  : static_cast<int8_t>(kSourceSize * sample + byte + kSourceSize - 3);
}

// 16-bit: both lanes hold the same 16 source bytes; lane 0 makes output bytes 0-15 and lane 1
// bytes 8-23, stored so that they overlap on bytes 8-15, which both write alike.
alignas(32) constexpr std::array<int8_t, 32> kOrder16To24 = []
{
    std::array<int8_t, 32> order{};
    for (size_t j = 0; j < 16; ++j)
    {
        order[j] = SourceByteOf24<2>(j);
        order[16 + j] = SourceByteOf24<2>(8 + j);
    }
    return order;
}();

// 16-bit, 32 samples to three whole stores: each half of an output register shuffles the 16 source
// bytes from kWindow16To24 on, which hold all its samples and stay within the 64 source bytes.
constexpr size_t kWindow16To24[6] = {0, 10, 20, 32, 42, 48};
alignas(32) constexpr std::array<std::array<int8_t, 32>, 3> kOrder16To24Wide = []
{
    std::array<std::array<int8_t, 32>, 3> order{};
    for (size_t half = 0; half < 6; ++half)
        for (size_t j = 0; j < 16; ++j)
        {
            const int8_t from = SourceByteOf24<2>(16 * half + j);
            const int window = static_cast<int>(kWindow16To24[half]);
            if (from >= 0 && (from < window || from >= window + 16))
                throw "a sample's bytes lie outside its window";
            order[half / 2][half % 2 * 16 + j] = from < 0 ? int8_t{-1} : static_cast<int8_t>(from - window);
        }
    return order;
}();

template <class S>
KERNEL_TARGET void ShuffleCopyTo24(const void* source, size_t sourceStride, void* destination,
                                   size_t destinationStride, size_t count)
{
    if (sourceStride != S::kSize || destinationStride != 3)
    {
        VectorCopy<Avx2Lanes, S, Int24Le>(source, sourceStride, destination, destinationStride, count);
        return;
    }
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    size_t i = 0;
    if constexpr (S::kSize == 2)
    {
        for (; i + 32 <= count; i += 32)
            for (size_t r = 0; r < 3; ++r)
            {
                const uint8_t* from = s + 2 * i;
                const __m256i bytes = Halves(from + kWindow16To24[2 * r], from + kWindow16To24[2 * r + 1]);
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i*>(d + 3 * i + 32 * r),
                    _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                   kOrder16To24Wide[r].data()))));
            }
        const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(kOrder16To24.data()));
        for (; i + 8 <= count; i += 8)
        {
            const __m256i v = _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i))),
                order);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i), _mm256_castsi256_si128(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i + 8), _mm256_extracti128_si256(v, 1));
        }
    }
    else
    {
        // Four registers of 24 packed bytes make three whole stores: each output takes its dwords
        // from two of them by a permute each and a blend. The lanes' walk takes the samples left.
        for (; i + 32 <= count; i += 32)
        {
            const auto* from = reinterpret_cast<const __m256i*>(s + 4 * i);
            const __m256i a = PackTo24(_mm256_loadu_si256(from)), b = PackTo24(_mm256_loadu_si256(from + 1)),
                          c = PackTo24(_mm256_loadu_si256(from + 2)),
                          e = PackTo24(_mm256_loadu_si256(from + 3));
            uint8_t* to = d + 3 * i;
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(to),
                _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0)),
                                   _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1)),
                                   0xC0));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(to + 32),
                _mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 0)),
                                   _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 4)),
                                   0xF0));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(to + 64),
                _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(5, 6, 0, 0, 0, 0, 0, 0)),
                                   _mm256_permutevar8x32_epi32(e, _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6)),
                                   0xFC));
        }
    }
    if (i != count)
        VectorCopy<Avx2Lanes, S, Int24Le>(s + i * S::kSize, S::kSize, d + 3 * i, 3, count - i);
}

// Unity copies from packed 24-bit into 16-bit samples keep each sample's top two bytes: 16 samples
// to a store, each half taking samples 0-4 of its eight from its first 16 bytes and 5-7 from 16
// bytes 8 on.
alignas(32) constexpr std::array<std::array<int8_t, 32>, 2> kOrder24To16 = []
{
    std::array<std::array<int8_t, 32>, 2> order{};
    for (size_t j = 0; j < 32; ++j)
    {
        const size_t sample = j % 16 / 2, from = 3 * sample + 1 + j % 2;
        order[0][j] = sample < 5 ? static_cast<int8_t>(from) : int8_t{-1};
        order[1][j] = sample < 5 ? int8_t{-1} : static_cast<int8_t>(from - 8);
    }
    return order;
}();

KERNEL_TARGET void ShuffleCopy24To16(const void* source, size_t sourceStride, void* destination,
                                     size_t destinationStride, size_t count)
{
    if (sourceStride != 3 || destinationStride != 2)
    {
        VectorCopy<Avx2Lanes, Int24Le, Int16Le>(source, sourceStride, destination, destinationStride, count);
        return;
    }
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(kOrder24To16[0].data()));
    const __m256i second = _mm256_load_si256(reinterpret_cast<const __m256i*>(kOrder24To16[1].data()));
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const uint8_t* from = s + 3 * i;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i),
                            _mm256_or_si256(_mm256_shuffle_epi8(Halves(from, from + 24), first),
                                            _mm256_shuffle_epi8(Halves(from + 8, from + 32), second)));
    }
    if (i != count)
        VectorCopy<Avx2Lanes, Int24Le, Int16Le>(s + 3 * i, 3, d + 2 * i, 2, count - i);
}
} // namespace

const KernelTable& Avx2Table()
{
    static const KernelTable table = []
    {
        KernelTable t = BuildVectorTable<Avx2Lanes>();
        constexpr size_t k16 = 0, k24 = 1, k32 = 2; // the classes' order
        static_assert(std::is_same_v<ClassAt<k16>, Int16Le> && std::is_same_v<ClassAt<k24>, Int24Le> &&
                      std::is_same_v<ClassAt<k32>, Int32Le>);
        t[k24][k16].copy = &ShuffleCopyTo24<Int16Le>;
        t[k24][k32].copy = &ShuffleCopyTo24<Int32Le>;
        t[k16][k24].copy = &ShuffleCopy24To16;
        return t;
    }();
    return table;
}
} // namespace ConverterKernels

#undef KERNEL_TARGET
