#include "Device/Streaming/Usb/Formats/ConvertersInternal.h"

// GCC 12 takes the deliberately undefined pass-through registers inside its AVX-512 intrinsics for
// uninitialised values once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#define KERNEL_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512ifma,avx512vbmi2,bmi2")))
#include "Device/Streaming/Usb/Formats/ConvertersAvx512Copies.h"
#include "Device/Streaming/Usb/Formats/ConvertersAvx512Lanes.h"
#include "Device/Streaming/Usb/Formats/ConvertersAvx512Runs.h"
#include "Device/Streaming/Usb/Formats/ConvertersVector.h"

namespace ConverterKernels
{
namespace
{
using V = Avx512Lanes;

// The AVX-512 form with the Ice Lake additions. The 52-bit multiply-add gives gains below unity on
// packed blocks one multiply per eight samples with the rounding folded into its addend, where the
// 32-bit multiply needs a shift, a second multiply and two additions; the byte compress and expand
// build a run window's orders in a few steps. Everything else is the AVX-512 form's.

// Sixteen 32-bit results sit in the 64-bit lanes of two registers, from byte kResultByte of each
// lane on: samples 0-7 in the first and 8-15 in the second, or with kInterleaved the even samples
// in the first and the odd ones in the second.
struct Products
{
    __m512i first, second;
};

// The top `width` bytes of each result, in sample order: one byte permute gives a destination's
// packed samples, or with a width of 4 the results as 32-bit lanes.
template <class P, size_t kWidth> constexpr std::array<uint8_t, 64> PickOrder()
{
    std::array<uint8_t, 64> order{};
    for (size_t j = 0; j < 16 * kWidth; ++j)
    {
        const size_t k = j / kWidth, byte = j % kWidth;
        const size_t reg = P::kInterleaved ? k % 2 : k / 8, lane = P::kInterleaved ? k / 2 : k % 8;
        order[j] = static_cast<uint8_t>(64 * reg + 8 * lane + P::kResultByte + 4 - kWidth + byte);
    }
    return order;
}
template <class P, size_t kWidth> struct Pick
{
    alignas(64) static constexpr std::array<uint8_t, 64> kOrder = PickOrder<P, kWidth>();
    KERNEL_TARGET static __m512i Order() { return _mm512_load_si512(kOrder.data()); }
};

// A 16-bit sample times a 32-bit factor fits in 48 bits, so the low 52 bits of the product are
// all of it for any factor: (s x low + 2^15) >> 16 is v x low rounded by bit 31 and shifted down
// by 32, for v = s << 16. The sample goes in sign-extended; bits 16-47, the result, do not depend
// on the bits above 52 that the multiplier drops.
struct Products16
{
    static constexpr size_t kResultByte = 2;
    static constexpr bool kInterleaved = false;
    // One two-register byte permute takes the results straight to a destination's samples.
    static constexpr bool kPacksDirectly = true;
    __m512i factor, half;

    static bool Takes(uint32_t) { return true; }
    KERNEL_TARGET explicit Products16(uint32_t low)
        : factor(_mm512_set1_epi64(low)), half(_mm512_set1_epi64(0x8000))
    {
    }
    KERNEL_TARGET Products operator()(const uint8_t* p) const
    {
        const __m512i a = _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m512i b = _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        return {_mm512_madd52lo_epu64(half, a, factor), _mm512_madd52lo_epu64(half, b, factor)};
    }
    KERNEL_TARGET __m512i Results(const uint8_t* p) const
    {
        const Products r = (*this)(p);
        return _mm512_permutex2var_epi8(r.first, Pick<Products16, 4>::Order(), r.second);
    }
};

// Wider samples go in offset by 2^31 (u = v + 2^31, unsigned), each alone in its 64-bit lane; with
// the factor shifted up by 20 the high half of the product is u x low >> 32. Then
// v x low + 2^31 = u x low + 2^31 x (1 - low), and for an odd factor the second term is a whole
// multiple of 2^32: it joins the sum as the addend (1 - low) / 2 and nothing is lost to rounding.
// Even factors would need the rounding half inside the product and stay with the AVX-512 form.
template <class S> struct ProductsOddFactor
{
    static constexpr size_t kResultByte = 0;
    static constexpr bool kInterleaved = true;
    // The results join as 32-bit lanes in one single-register step, cheaper than a two-register
    // byte permute; the destination's own store packs them.
    static constexpr bool kPacksDirectly = false;
    __m512i factor, addend;

    static bool Takes(uint32_t low) { return (low & 1) != 0; }
    KERNEL_TARGET explicit ProductsOddFactor(uint32_t low)
        : factor(_mm512_set1_epi64(int64_t{low} << 20)), addend(_mm512_set1_epi64((1 - int64_t{low}) / 2))
    {
    }
    KERNEL_TARGET Products operator()(const uint8_t* p) const
    {
        const __m512i u = _mm512_xor_si512(Lanes<V, S>::Load(p), _mm512_set1_epi32(Signed(0x80000000u)));
        return {_mm512_madd52hi_epu64(addend, _mm512_and_si512(u, _mm512_set1_epi64(0xFFFFFFFFll)), factor),
                _mm512_madd52hi_epu64(addend, _mm512_srli_epi64(u, 32), factor)};
    }
    // The odd samples' results into the odd lanes, beside the even ones.
    KERNEL_TARGET __m512i Results(const uint8_t* p) const
    {
        const Products r = (*this)(p);
        return _mm512_mask_shuffle_epi32(r.first, 0xAAAA, r.second, _MM_PERM_CCAA);
    }
};

template <class S>
using ProductsOf = std::conditional_t<std::is_same_v<S, Int16Le>, Products16, ProductsOddFactor<S>>;

// Sixteen packed samples of D, exactly their bytes.
template <class D> KERNEL_TARGET inline void StorePacked(uint8_t* p, __m512i v)
{
    if constexpr (D::kSize == 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(v));
    else if constexpr (D::kSize == 3)
        _mm512_mask_storeu_epi8(p, (__mmask64{1} << 48) - 1, v);
    else
        _mm512_storeu_si512(p, v);
}

// Whole registers of samples, the last one included: every load and store covers exactly the
// samples' bytes. Returns how many samples it converted. A copy writes the destination's bytes
// straight from the products; a mix adds them as 32-bit lanes.
template <class S, class D, bool kMix>
KERNEL_TARGET size_t ProductWalk(const uint8_t* s, uint8_t* d, size_t count, const ProductsOf<S>& product)
{
    using P = ProductsOf<S>;
    constexpr size_t W = V::kLanes;
    size_t i = 0;
    if constexpr (kMix)
    {
        for (; i + 2 * W <= count; i += 2 * W)
        {
            const __m512i a = product.Results(s + i * S::kSize);
            const __m512i b = product.Results(s + (i + W) * S::kSize);
            uint8_t* to = d + i * D::kSize;
            // The low half of a 16-bit sample is zero: a saturating word add is the saturating sum.
            if constexpr (std::is_same_v<D, Int16Le>)
                V::MixPair16(to, a, b);
            else
                Lanes<V, D>::StorePair(to, SaturatingAdd<V>(a, Lanes<V, D>::Load(to)),
                                       SaturatingAdd<V>(b, Lanes<V, D>::Load(to + W * D::kSize)));
        }
        if (i + W <= count)
        {
            uint8_t* to = d + i * D::kSize;
            Lanes<V, D>::Store(to,
                               SaturatingAdd<V>(product.Results(s + i * S::kSize), Lanes<V, D>::Load(to)));
            i += W;
        }
    }
    else
    {
        if constexpr (P::kPacksDirectly)
        {
            const __m512i order = Pick<P, D::kSize>::Order();
            for (; i + W <= count; i += W)
            {
                const Products r = product(s + i * S::kSize);
                StorePacked<D>(d + i * D::kSize, _mm512_permutex2var_epi8(r.first, order, r.second));
            }
        }
        else
        {
            for (; i + W <= count; i += W)
                Lanes<V, D>::Store(d + i * D::kSize, product.Results(s + i * S::kSize));
        }
    }
    return i;
}

// Both sides' sample bytes, listed in order, pair up one to one: the source window's with the
// lanes' for loading, the destination window's with the lanes' for reading and storing. Compress
// lists the positions of one side's bytes, expand sets them at the other side's.
struct PlanByExpanding
{
    static constexpr size_t kShortestCopy = 16;
    static constexpr bool kTwoSourceRegisters = false;
    KERNEL_TARGET static bool Plan(RunWindow& w, size_t sourceSize, size_t sourceStride,
                                   size_t destinationSize, size_t destinationStride, size_t channels)
    {
        if (!PlanExtent(w, sourceSize, sourceStride, destinationSize, destinationStride, channels))
            return false;
        const __mmask64 sourceRun = LowBytes(channels * sourceSize);
        const __mmask64 destinationRun = LowBytes(channels * destinationSize);
        __mmask64 sourceBytes = 0, destinationBytes = 0;
        for (size_t f = 0; f < w.frames; ++f)
        {
            sourceBytes |= sourceRun << (f * sourceStride);
            destinationBytes |= destinationRun << (f * destinationStride);
        }
        const __m512i ramp = _mm512_load_si512(kByteRamp.data());
        const __m512i load =
            _mm512_maskz_expand_epi8(w.loadKeep, _mm512_maskz_compress_epi8(sourceBytes, ramp));
        const __m512i read =
            _mm512_maskz_expand_epi8(w.readKeep, _mm512_maskz_compress_epi8(destinationBytes, ramp));
        const __m512i store =
            _mm512_maskz_expand_epi8(destinationBytes, _mm512_maskz_compress_epi8(w.readKeep, ramp));
        _mm512_store_si512(w.loadOrder, load);
        _mm512_store_si512(w.readOrder, read);
        _mm512_store_si512(w.storeOrder, store);
        // A destination byte takes the source byte its lane byte loads; the bytes a widening fills
        // with zero are those whose lane byte loads nothing.
        _mm512_store_si512(w.copyOrder, _mm512_permutexvar_epi8(store, load));
        w.storeKeep = destinationBytes;
        w.copyKeep = _pdep_u64(_pext_u64(w.loadKeep, w.readKeep), destinationBytes);
        return true;
    }
};

// One channel of interleaved frames: lane k holds frame k, so every order is a little arithmetic
// on the byte's position, done for all 64 bytes at once in 16-bit lanes (two registers of 32).
// Far cheaper than listing the bytes, which let short blocks take the windows too.
struct PlanOneChannel
{
    static constexpr size_t kShortestCopy = 16;
    // Bytes 0-31 or 32-63 as words.
    KERNEL_TARGET static __m512i Positions(size_t half)
    {
        return _mm512_add_epi16(_mm512_set1_epi16(static_cast<int16_t>(32 * half)),
                                _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                                 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    }
    KERNEL_TARGET static __m512i Words(int64_t v) { return _mm512_set1_epi16(static_cast<int16_t>(v)); }
    KERNEL_TARGET static __m512i Bytes(__m512i low, __m512i high)
    {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(low)),
                                  _mm512_cvtepi16_epi8(high), 1);
    }
    // Lane byte i -> window byte: frame i / 4 at `stride`, its byte i % 4 less the lane's unused
    // low bytes. Bytes outside the samples are masked off by the window's keep masks.
    KERNEL_TARGET static __m512i LaneOrder(size_t size, size_t stride)
    {
        __m512i half[2];
        for (size_t h = 0; h < 2; ++h)
        {
            const __m512i i = Positions(h);
            half[h] = _mm512_add_epi16(
                _mm512_mullo_epi16(_mm512_srli_epi16(i, 2), Words(static_cast<int64_t>(stride))),
                _mm512_sub_epi16(_mm512_and_si512(i, Words(3)), Words(static_cast<int64_t>(4 - size))));
        }
        return Bytes(half[0], half[1]);
    }

    // Strides up to a register's width, looked up rather than divided by: a division costs a short
    // block more than its windows do.
    static constexpr size_t kLongestStride = 64;
    // Wide source frames take two registers to a window.
    static constexpr bool kTwoSourceRegisters = true;
    struct Stride
    {
        uint16_t reciprocal; // 2^16 / stride rounded up: j / stride = j x this >> 16, j < 64
        // Frames of a sample of 2, 3 or 4 bytes within one register's 64 bytes and within two.
        uint8_t framesBySize[2][5 - 2];
    };
    static constexpr std::array<Stride, kLongestStride + 1> kStrides = []
    {
        std::array<Stride, kLongestStride + 1> strides{};
        for (size_t stride = 1; stride <= kLongestStride; ++stride)
        {
            strides[stride].reciprocal = static_cast<uint16_t>(0xFFFF / stride + 1);
            for (size_t registers = 1; registers <= 2; ++registers)
                for (size_t size = 2; size <= 4; ++size)
                    strides[stride].framesBySize[registers - 1][size - 2] =
                        static_cast<uint8_t>(stride < size ? 0 : (64 * registers - size) / stride + 1);
        }
        return strides;
    }();

    // Frames to a window, 0 for strides beyond the table. The store takes one register; the load
    // takes two where wide source frames would otherwise leave it fewer frames than the store.
    static size_t Frames(size_t sourceSize, size_t sourceStride, size_t destinationSize,
                         size_t destinationStride)
    {
        if (sourceStride > kLongestStride || destinationStride > kLongestStride)
            return 0;
        return std::min<size_t>({16, kStrides[sourceStride].framesBySize[1][sourceSize - 2],
                                 kStrides[destinationStride].framesBySize[0][destinationSize - 2]});
    }

    __attribute__((always_inline)) KERNEL_TARGET static bool Plan(RunWindow& w, size_t sourceSize,
                                                                  size_t sourceStride, size_t destinationSize,
                                                                  size_t destinationStride, size_t channels)
    {
        w.frames = channels == 1 ? Frames(sourceSize, sourceStride, destinationSize, destinationStride) : 0;
        if (w.frames < 2)
            return false;
        w.sourceBytes = (w.frames - 1) * sourceStride + sourceSize;
        w.destinationBytes = (w.frames - 1) * destinationStride + destinationSize;
        w.loadKeep = LaneBytes(sourceSize) & LowBytes(4 * w.frames);
        w.readKeep = LaneBytes(destinationSize) & LowBytes(4 * w.frames);
        const int64_t reciprocal = kStrides[destinationStride].reciprocal;
        // Destination byte j is byte b of frame f = j / stride.
        const int64_t zeros =
            destinationSize > sourceSize ? static_cast<int64_t>(destinationSize - sourceSize) : 0;
        const int64_t dropped =
            sourceSize > destinationSize ? static_cast<int64_t>(sourceSize - destinationSize) : 0;
        __m512i store[2], copy[2];
        uint64_t storeKeep = 0, copyKeep = 0;
        for (size_t h = 0; h < 2; ++h)
        {
            const __m512i j = Positions(h);
            const __m512i f = _mm512_mulhi_epu16(j, Words(reciprocal));
            const __m512i b =
                _mm512_sub_epi16(j, _mm512_mullo_epi16(f, Words(static_cast<int64_t>(destinationStride))));
            const __mmask32 sample = _mm512_cmplt_epu16_mask(f, Words(static_cast<int64_t>(w.frames))) &
                                     _mm512_cmplt_epu16_mask(b, Words(static_cast<int64_t>(destinationSize)));
            const __mmask32 copied = sample & _mm512_cmpge_epu16_mask(b, Words(zeros));
            store[h] =
                _mm512_add_epi16(_mm512_slli_epi16(f, 2),
                                 _mm512_add_epi16(b, Words(static_cast<int64_t>(4 - destinationSize))));
            copy[h] = _mm512_add_epi16(_mm512_mullo_epi16(f, Words(static_cast<int64_t>(sourceStride))),
                                       _mm512_add_epi16(b, Words(dropped - zeros)));
            storeKeep |= uint64_t{sample} << (32 * h);
            copyKeep |= uint64_t{copied} << (32 * h);
        }
        _mm512_store_si512(w.loadOrder, LaneOrder(sourceSize, sourceStride));
        _mm512_store_si512(w.readOrder, LaneOrder(destinationSize, destinationStride));
        _mm512_store_si512(w.storeOrder, Bytes(store[0], store[1]));
        _mm512_store_si512(w.copyOrder, Bytes(copy[0], copy[1]));
        w.storeKeep = storeKeep;
        w.copyKeep = copyKeep;
        return true;
    }
};

// A channel of interleaved frames is a run of one, worth its windows where a window takes at
// least three of its frames, or two where the destination is packed 24-bit, whose samples the plain
// kernel writes in two stores each; in wider frames a sample at a time is faster. Copies of fewer
// than 16 frames do not repay the orders either.
template <class D> constexpr size_t kFewestChannelFrames = D::kSize == 3 ? 2 : 3;
constexpr size_t kShortestChannelCopy = 16;

// One channel of stereo frames, the commonest, has its window made once, at compile time: a short
// block's plan would cost about what its windows do.
constexpr RunWindow PlanStereo(size_t sourceSize, size_t destinationSize)
{
    RunWindow w{};
    const size_t sourceStride = 2 * sourceSize, destinationStride = 2 * destinationSize;
    w.frames = std::min<size_t>(
        {16, (64 - sourceSize) / sourceStride + 1, (64 - destinationSize) / destinationStride + 1});
    w.sourceBytes = (w.frames - 1) * sourceStride + sourceSize;
    w.destinationBytes = (w.frames - 1) * destinationStride + destinationSize;
    const size_t zeros = destinationSize > sourceSize ? destinationSize - sourceSize : 0;
    const size_t dropped = sourceSize > destinationSize ? sourceSize - destinationSize : 0;
    for (size_t f = 0; f < w.frames; ++f)
    {
        for (size_t t = 0; t < sourceSize; ++t)
        {
            const size_t lane = 4 * f + 4 - sourceSize + t;
            w.loadOrder[lane] = static_cast<uint8_t>(f * sourceStride + t);
            w.loadKeep |= __mmask64{1} << lane;
        }
        for (size_t t = 0; t < destinationSize; ++t)
        {
            const size_t lane = 4 * f + 4 - destinationSize + t, at = f * destinationStride + t;
            w.readOrder[lane] = static_cast<uint8_t>(at);
            w.readKeep |= __mmask64{1} << lane;
            w.storeOrder[at] = static_cast<uint8_t>(lane);
            w.storeKeep |= __mmask64{1} << at;
            if (t >= zeros)
            {
                w.copyOrder[at] = static_cast<uint8_t>(f * sourceStride + t - zeros + dropped);
                w.copyKeep |= __mmask64{1} << at;
            }
        }
    }
    return w;
}
template <class S, class D> constexpr RunWindow kStereoWindow = PlanStereo(S::kSize, D::kSize);

// Kept out of line: its window sits on a 64-byte aligned stack frame, which the packed blocks' and
// the stereo frames' paths of its callers would otherwise set up on every call.
template <class S, class D, bool kMix>
__attribute__((noinline)) KERNEL_TARGET size_t PlannedChannelWindows(const uint8_t* s, size_t sourceStride,
                                                                     uint8_t* d, size_t destinationStride,
                                                                     size_t count, uint64_t gain)
{
    return WindowFrames<S, D, kMix, PlanOneChannel>(s, sourceStride, d, destinationStride, count, 1, gain);
}

template <class S, class D, bool kMix>
KERNEL_TARGET inline size_t ChannelWindows(const uint8_t* s, size_t sourceStride, uint8_t* d,
                                           size_t destinationStride, size_t count, uint64_t gain)
{
    if ((!kMix && gain == kUnityGain && count < kShortestChannelCopy) || sourceStride < S::kSize ||
        destinationStride < D::kSize ||
        PlanOneChannel::Frames(S::kSize, sourceStride, D::kSize, destinationStride) < kFewestChannelFrames<D>)
        return 0;
    if (sourceStride == 2 * S::kSize && destinationStride == 2 * D::kSize && gain != 0)
        return WindowFramesBy<kMix>(kStereoWindow<S, D>, s, sourceStride, d, destinationStride, count, gain);
    return PlannedChannelWindows<S, D, kMix>(s, sourceStride, d, destinationStride, count, gain);
}

template <class S, class D, bool kMix>
KERNEL_TARGET void ProductGain(const void* source, size_t sourceStride, void* destination,
                               size_t destinationStride, size_t count, uint64_t gain)
{
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    const auto low = static_cast<uint32_t>(gain);
    size_t done = 0;
    if (sourceStride != S::kSize || destinationStride != D::kSize)
        done = ChannelWindows<S, D, kMix>(s, sourceStride, d, destinationStride, count, gain);
    else if (gain >> 32 == 0 && gain != 0 && ProductsOf<S>::Takes(low))
        done = ProductWalk<S, D, kMix>(s, d, count, ProductsOf<S>(low));
    if (done == count)
        return;
    if constexpr (kMix)
        VectorMixGain<V, S, D>(s + done * sourceStride, sourceStride, d + done * destinationStride,
                               destinationStride, count - done, gain);
    else
        VectorCopyGain<V, S, D>(s + done * sourceStride, sourceStride, d + done * destinationStride,
                                destinationStride, count - done, gain);
}

// A channel of interleaved frames is a run of one.
template <class S, class D> struct WindowStridedCopy
{
    // Out of line, like the windows, so that packed blocks set up no aligned frame for them.
    __attribute__((noinline)) KERNEL_TARGET static void
    Copy(const void* source, size_t sourceStride, void* destination, size_t destinationStride, size_t count)
    {
        auto* s = static_cast<const uint8_t*>(source);
        auto* d = static_cast<uint8_t*>(destination);
        const size_t done =
            count < kShortestChannelCopy
                ? 0
                : ChannelWindows<S, D, false>(s, sourceStride, d, destinationStride, count, kUnityGain);
        if (done != count)
            VectorCopy<V, S, D>(s + done * sourceStride, sourceStride, d + done * destinationStride,
                                destinationStride, count - done);
    }
};

template <class S, class D>
KERNEL_TARGET void ChannelMix(const void* source, size_t sourceStride, void* destination,
                              size_t destinationStride, size_t count)
{
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    size_t done = 0;
    if (sourceStride != S::kSize || destinationStride != D::kSize)
        done = ChannelWindows<S, D, true>(s, sourceStride, d, destinationStride, count, kUnityGain);
    if (done != count)
        VectorMix<V, S, D>(s + done * sourceStride, sourceStride, d + done * destinationStride,
                           destinationStride, count - done);
}

template <size_t I> void PutIclPair(KernelTable& table)
{
    using S = ClassAt<I % kLittleEndianClassCount>;
    using D = ClassAt<I / kLittleEndianClassCount>;
    Kernels& k = table[I / kLittleEndianClassCount][I % kLittleEndianClassCount];
    k.copy = &PermuteCopy<S, D, WindowStridedCopy<S, D>>;
    k.mix = &ChannelMix<S, D>;
    k.copyGain = &ProductGain<S, D, false>;
    k.mixGain = &ProductGain<S, D, true>;
    k.copyRun = &WindowRun<S, D, false, PlanByExpanding>;
    k.mixRun = &WindowRun<S, D, true, PlanByExpanding>;
}

template <size_t... I> void PutIclKernels(KernelTable& table, std::index_sequence<I...>)
{
    (PutIclPair<I>(table), ...);
}
} // namespace

const KernelTable& Avx512IclTable()
{
    static const KernelTable table = []
    {
        KernelTable t = Avx512Table();
        PutIclKernels(t, std::make_index_sequence<kLittleEndianClassCount * kLittleEndianClassCount>{});
        return t;
    }();
    return table;
}
} // namespace ConverterKernels
