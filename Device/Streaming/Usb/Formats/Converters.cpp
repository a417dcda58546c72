#include "Device/Streaming/Usb/Formats/Converters.h"

#include "Device/Streaming/Usb/Records/LittleEndian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

static_assert(std::endian::native == std::endian::little, "the SSE2 lanes below assume a little-endian machine");

namespace
{
using LittleEndian::Read16;
using LittleEndian::Read32;
using LittleEndian::Write16;
using LittleEndian::Write32;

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
    static int32_t Read(const uint8_t* p) { return Signed(uint32_t{Read16(p)} << 16); }
    static int32_t ReadExact(const uint8_t* p) { return Read(p); }
    static void Write(uint8_t* p, int32_t v) { Write16(p, static_cast<uint16_t>(Bits(v) >> 16)); }
    // Interleaving zero words below the samples left-justifies them without a shift.
    static __m128i Read4(const uint8_t* p)
    {
        return _mm_unpacklo_epi16(_mm_setzero_si128(), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // After the shift every lane fits 16 bits, so the saturating pack only narrows: one
    // instruction where GCC's own narrowing takes five shuffles.
    static void Write4(uint8_t* p, __m128i v)
    {
        const __m128i top = _mm_srai_epi32(v, 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(top, top));
    }
};

struct Int24Le
{
    static constexpr size_t kSize = 3;
    static int32_t Read(const uint8_t* p) { return Signed(Read32(p) << 8); }
    static int32_t ReadExact(const uint8_t* p)
    {
        return Signed(LittleEndian::Read24(p) << 8);
    }
    static void Write(uint8_t* p, int32_t v)
    {
        const uint32_t u = Bits(v) >> 8;
        Write16(p, static_cast<uint16_t>(u));
        p[2] = static_cast<uint8_t>(u >> 16);
    }
    // Four samples as three words. The vectoriser cannot split 3-byte lanes with SSE2 alone (no
    // byte shuffle), so the lanes are cut out with 64-bit shifts and masks; exactly 12 bytes are
    // read or written.
    static __m128i Read4(const uint8_t* p)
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
    static void Write4(uint8_t* p, __m128i v)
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
        Write32(p + 8, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8))));
    }
};

struct Int32Le
{
    static constexpr size_t kSize = 4;
    static int32_t Read(const uint8_t* p) { return Signed(Read32(p)); }
    static int32_t ReadExact(const uint8_t* p) { return Read(p); }
    static void Write(uint8_t* p, int32_t v) { Write32(p, Bits(v)); }
    static __m128i Read4(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Write4(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

struct Int16Be
{
    static constexpr size_t kSize = 2;
    static int32_t Read(const uint8_t* p) { return Signed(uint32_t{Swap16(Read16(p))} << 16); }
    static int32_t ReadExact(const uint8_t* p) { return Read(p); }
    static void Write(uint8_t* p, int32_t v) { Write16(p, Swap16(static_cast<uint16_t>(Bits(v) >> 16))); }
};

struct Int24Be
{
    static constexpr size_t kSize = 3;
    static int32_t Read(const uint8_t* p) { return Signed(Swap32(Read32(p)) & 0xFFFFFF00u); }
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
    static int32_t Read(const uint8_t* p) { return Signed(Swap32(Read32(p)) << 8); }
    static int32_t ReadExact(const uint8_t* p) { return Read(p); }
    static void Write(uint8_t* p, int32_t v) { Write32(p, Swap32(kAudioLabel << 24 | Bits(v) >> 8)); }
};

// In the order of FormatClass.
using Classes = std::tuple<Int16Le, Int24Le, Int32Le, Int16Be, Int24Be, Am824>;
static_assert(std::tuple_size_v<Classes> == kFormatClassCount);
template <size_t I> using ClassAt = std::tuple_element_t<I, Classes>;

// a + b clamped to full scale. Kept in 32 bits, with the overflow taken from the signs, so the
// loops that call it vectorise: SSE2 has no 64-bit compare for a clamp through int64.
inline int32_t SaturatingAdd(int32_t a, int32_t b)
{
    const uint32_t sum = Bits(a) + Bits(b);
    const uint32_t overflow = Bits(Signed((Bits(a) ^ sum) & (Bits(b) ^ sum)) >> 31);
    const uint32_t limit = (Bits(a) >> 31) + 0x7FFFFFFFu;
    return Signed((sum & ~overflow) | (limit & overflow));
}

inline __m128i SaturatingAdd(__m128i a, __m128i b)
{
    const __m128i sum = _mm_add_epi32(a, b);
    const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, sum), _mm_xor_si128(b, sum)), 31);
    const __m128i limit = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7FFFFFFF));
    return _mm_or_si128(_mm_andnot_si128(overflow, sum), _mm_and_si128(overflow, limit));
}

inline int32_t Saturate(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// v × gain / 2^32, rounded half up, without a 128-bit product: the gain's top half is taken as
// signed, so neither partial product can overflow.
struct SplitGain
{
    int64_t high;
    int64_t low;
    explicit SplitGain(uint64_t gain)
        : high(static_cast<int32_t>(static_cast<uint32_t>(gain >> 32))),
          low(static_cast<int64_t>(gain & 0xFFFFFFFFu))
    {
    }
    int64_t Apply(int32_t v) const { return v * high + ((v * low + 0x80000000ll) >> 32); }
};

// The classes with SSE2 rules, and the ops with a form for four lanes at once.
template <class C> constexpr bool kHasVectorRule = requires(const uint8_t* p)
{
    C::Read4(p);
};
template <class Op> constexpr bool kVectorOp = requires(Op op, __m128i v)
{
    op(v);
}
|| requires(Op op, __m128i v)
{
    op(v, v);
};

// One pass over a channel: op(v) gives the sample to write, or op(v, old) when mixing. A whole
// interleaved block (the sample sizes as strides) goes four samples to a register when both
// classes have SSE2 rules and the op a vector form (unity copy and mix; SSE2 has no signed 32-bit
// multiply for the gains). Other blocks take a plain loop that the compiler vectorises where it
// can; a block with a stride goes frame by frame. The last frame is read exactly.
template <class S, class D, bool kMix, class Op>
inline void Walk(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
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
    size_t i = 0;
    if (sourceStride == S::kSize && destinationStride == D::kSize)
    {
        if constexpr (kHasVectorRule<S> && kHasVectorRule<D> && kVectorOp<Op>)
        {
            // Four samples are little work per step; unrolled, the loop's own counting costs less.
#pragma GCC unroll 4
            for (; i + 4 <= body; i += 4)
            {
                const __m128i v = S::Read4(s + i * S::kSize);
                uint8_t* to = d + i * D::kSize;
                if constexpr (kMix)
                    D::Write4(to, op(v, D::Read4(to)));
                else
                    D::Write4(to, op(v));
            }
        }
        for (; i < body; ++i)
            one(S::Read(s + i * S::kSize), d + i * D::kSize);
    }
    else
    {
        for (; i < body; ++i)
            one(S::Read(s + i * sourceStride), d + i * destinationStride);
    }
    one(S::ReadExact(s + body * sourceStride), d + body * destinationStride);
}

template <class S, class D>
void Copy(const void* source, size_t sourceStride, void* destination, size_t destinationStride, size_t count)
{
    const auto same = [](auto v) { return v; };
    if constexpr (std::is_same_v<S, Am824> && std::is_same_v<D, Am824>)
    {
        // A unity copy between AM824 buffers keeps each quadlet, label included.
        Walk<Int32Le, Int32Le, false>(source, sourceStride, destination, destinationStride, count, same);
    }
    else
    {
        Walk<S, D, false>(source, sourceStride, destination, destinationStride, count, same);
    }
}

template <class S, class D>
void Mix(const void* source, size_t sourceStride, void* destination, size_t destinationStride, size_t count)
{
    Walk<S, D, true>(source, sourceStride, destination, destinationStride, count,
                     [](auto v, auto old) { return SaturatingAdd(v, old); });
}

template <class S, class D>
void CopyGain(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
              size_t count, uint64_t gain)
{
    if (gain == 0)
    {
        ZeroFill(destination, destinationStride, count, D::kSize);
        return;
    }
    const SplitGain g(gain);
    Walk<S, D, false>(source, sourceStride, destination, destinationStride, count,
                      [g](int32_t v) { return Saturate(g.Apply(v)); });
}

template <class S, class D>
void MixGain(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
             size_t count, uint64_t gain)
{
    if (gain == 0)
        return;
    const SplitGain g(gain);
    Walk<S, D, true>(source, sourceStride, destination, destinationStride, count,
                     [g](int32_t v, int32_t old) { return Saturate(g.Apply(v) + old); });
}

template <class S> void Level(const void* source, size_t stride, uint32_t* peak, size_t count)
{
    if (count == 0)
        return;
    auto* s = static_cast<const uint8_t*>(source);
    uint32_t top = *peak;
    const size_t body = count - 1;
    for (size_t i = 0; i < body; ++i)
    {
        const int32_t v = S::Read(s + i * stride);
        top = std::max(top, Bits(v < 0 ? ~v : v));
    }
    const int32_t last = S::ReadExact(s + body * stride);
    *peak = std::max(top, Bits(last < 0 ? ~last : last));
}

struct Kernels
{
    ConvertKernel copy;
    ConvertKernel mix;
    GainKernel copyGain;
    GainKernel mixGain;
};

template <size_t D, size_t... S>
constexpr std::array<Kernels, kFormatClassCount> DestinationRow(std::index_sequence<S...>)
{
    return {{Kernels{&Copy<ClassAt<S>, ClassAt<D>>, &Mix<ClassAt<S>, ClassAt<D>>,
                     &CopyGain<ClassAt<S>, ClassAt<D>>, &MixGain<ClassAt<S>, ClassAt<D>>}...}};
}

template <size_t... D>
constexpr std::array<std::array<Kernels, kFormatClassCount>, kFormatClassCount>
KernelTable(std::index_sequence<D...>)
{
    return {{DestinationRow<D>(std::make_index_sequence<kFormatClassCount>{})...}};
}

template <size_t... C>
constexpr std::array<LevelKernel, kFormatClassCount> LevelTable(std::index_sequence<C...>)
{
    return {{&Level<ClassAt<C>>...}};
}

// [destination class][source class]
constexpr auto kKernels = KernelTable(std::make_index_sequence<kFormatClassCount>{});
constexpr auto kLevels = LevelTable(std::make_index_sequence<kFormatClassCount>{});

const Kernels* Lookup(SampleFormat source, SampleFormat destination)
{
    const FormatClass s = FormatClassOf(source);
    const FormatClass d = FormatClassOf(destination);
    if (s == FormatClass::None || d == FormatClass::None)
        return nullptr;
    return &kKernels[static_cast<size_t>(d)][static_cast<size_t>(s)];
}
} // namespace

ConvertKernel SelectConverter(SampleFormat source, SampleFormat destination, bool mix)
{
    const Kernels* k = Lookup(source, destination);
    return k ? (mix ? k->mix : k->copy) : nullptr;
}

GainKernel SelectGainConverter(SampleFormat source, SampleFormat destination, bool mix)
{
    const Kernels* k = Lookup(source, destination);
    return k ? (mix ? k->mixGain : k->copyGain) : nullptr;
}

LevelKernel SelectLevelKernel(SampleFormat format)
{
    const FormatClass c = FormatClassOf(format);
    return c == FormatClass::None ? nullptr : kLevels[static_cast<size_t>(c)];
}

void ZeroFill(void* destination, size_t stride, size_t count, size_t sampleSize)
{
    auto* d = static_cast<uint8_t*>(destination);
    if (stride == sampleSize)
    {
        std::memset(d, 0, count * sampleSize);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        std::memset(d + i * stride, 0, sampleSize);
}

HRESULT MeasureLevels(size_t count, const ChannelRun& run, const void* buffer, uint32_t* peaks)
{
    if (!buffer || !peaks || !IsValidRun(run))
        return E_INVALIDARG;
    const LevelKernel level = SelectLevelKernel(run.format);
    if (!level)
        return S_FALSE;
    if (count == 0)
        return S_OK;
    const size_t size = SampleSize(run.format);
    const size_t stride = size * run.channelsPerFrame;
    auto* base = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < run.channelCount; ++i)
        level(base + (run.firstChannel + i) * size, stride, &peaks[i], count);
    return S_OK;
}
