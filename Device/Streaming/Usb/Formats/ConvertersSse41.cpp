/*
 * Builds a kernel table from the shared vector template, with SSE4.1 steps in place of some SSE2
 * ones. The lane methods are static and hide the base's by name, so the template gets them only
 * through the type it is given.
 */
#include "Device/Streaming/Usb/Formats/ConvertersSse2Lanes.h"

#include <smmintrin.h>

#define KERNEL_TARGET __attribute__((target("sse4.1")))
#include "Device/Streaming/Usb/Formats/ConvertersVector.h"

namespace ConverterKernels
{
namespace
{
// Byte shuffles place packed 24-bit samples in one step each way, and blends join the products'
// high words.
struct Sse41Lanes : Sse2Lanes
{
    // The blend takes the overflow from the sign bit alone.
    KERNEL_TARGET static T SaturatingAdd(T a, T b)
    {
        const __m128i sum = _mm_add_epi32(a, b);
        // The sign bit is set only where a and b share a sign and the sum does not: 0x7FFFFFFF + 1
        // wraps to 0x80000000 and gets the limit 0x7FFFFFFF.
        const __m128i overflow = _mm_and_si128(_mm_xor_si128(a, sum), _mm_xor_si128(b, sum));
        const __m128i limit = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7FFFFFFF));
        return _mm_castps_si128(
            _mm_blendv_ps(_mm_castsi128_ps(sum), _mm_castsi128_ps(limit), _mm_castsi128_ps(overflow)));
    }
    KERNEL_TARGET static T Load24(const uint8_t* p)
    {
        // Eight bytes and then four, so nothing past the fourth packed sample is read.
        const __m128i bytes = _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                               Signed(LittleEndian::Read32(p + 8)), 2);
        // Index -1 puts a zero in each lane's lowest byte: bytes 01 02 03 become 0x03020100.
        return _mm_shuffle_epi8(bytes, _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
    }
    KERNEL_TARGET static void Store24(uint8_t* p, T v)
    {
        // Each lane's lowest byte is dropped, so the sample is truncated, not rounded.
        const __m128i bytes =
            _mm_shuffle_epi8(v, _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
        LittleEndian::Write32(p + 8, static_cast<uint32_t>(_mm_extract_epi32(bytes, 2)));
    }
    KERNEL_TARGET static T Words(const uint8_t* p, size_t stride)
    {
        using LittleEndian::Read32;
        __m128i v = _mm_cvtsi32_si128(Signed(Read32(p)));
        v = _mm_insert_epi32(v, Signed(Read32(p + stride)), 1);
        v = _mm_insert_epi32(v, Signed(Read32(p + 2 * stride)), 2);
        return _mm_insert_epi32(v, Signed(Read32(p + 3 * stride)), 3);
    }
    KERNEL_TARGET static T RoundedProductHigh(T v, T low)
    {
        const __m128i u = _mm_xor_si128(v, _mm_set1_epi32(Signed(0x80000000u)));
        const __m128i even = _mm_add_epi64(_mm_mul_epu32(u, low), RoundingBias(low));
        const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(u, 32), low), RoundingBias(low));
        // Mask 0xCC takes words 2, 3, 6 and 7 from odd, where its high halves already lie, so only
        // even needs the shift.
        return _mm_blend_epi16(_mm_srli_epi64(even, 32), odd, 0xCC);
    }
};
} // namespace

const KernelTable& Sse41Table()
{
    static const KernelTable table = BuildVectorTable<Sse41Lanes>();
    return table;
}
} // namespace ConverterKernels
