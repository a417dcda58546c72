// The vector loops of the little-endian kernels, shared by the SSE2, SSE4.1 and AVX2 forms. A
// form's file defines KERNEL_TARGET (its instruction set as a function attribute) and a lane type
// before including this, so every function here is compiled for that set and no other: the
// library is built without -m flags, and each form runs only where the processor has it.
//
// A lane type V provides, all KERNEL_TARGET:
//   T, Wide, kLanes              the integer register, what WideGain gives, samples per T
//   Set1 Add Sub And AndNot Or Xor ShiftSign(x >> 31) ShiftLeft
//   Load16/24/32, Store16/24/32  kLanes contiguous samples, left-justified, exactly their bytes
//   Store16Pair                  2 x kLanes 16-bit samples in one store
//   Store24Pair                  optional: 2 x kLanes 24-bit samples, exactly their bytes
//   MixPair16(p, a, b)           optional: the top halves of a and b added to the 2 x kLanes 16-bit
//                                samples at p, saturating
//   Words(p, stride)             lane k = the 32-bit word at p + k x stride
//   kStereoStride<C>, LoadStrided<C, stride>(p), StoreStrided<C>(p, stride, v)
//                                optional, together: one channel of stereo frames of class C has
//                                walks of its own, copies too; StoreStrided serves other strides
//   ToArray                      the lanes as int32_t[kLanes]
//   RoundedProductHigh(v, low)   (v x low + 2^31) >> 32, low an unsigned 32-bit factor
//   WideGain(high), SaturatedSum(v, t, old, high)   clamp(v x high + t + old) to 32 bits
//   RoundedProductHighEach, SaturatedSumEach         the same with a factor per lane
//   SaturatingAdd(a, b)          optional: a shorter form of the saturating sum below
//   Load16/24/32Part(p, n), Store16/24/32Part(p, v, n)   optional: the first n lanes only, exactly
//                                their bytes; the contiguous walk then ends without the plain kernel
//   PatternSet, PatternSets(gains, n, sets), RoundedProductHighEachIn(v, set)
//                                optional, together: the factors of a pattern over n <= kLanes
//                                channels held in registers for its first three registers
#pragma once

#ifndef KERNEL_TARGET
#error "define KERNEL_TARGET and the lane type before including ConvertersVector.h"
#endif

#include "Device/Streaming/Usb/Formats/ConvertersInternal.h"

namespace ConverterKernels
{
namespace
{
template <class V> KERNEL_TARGET inline typename V::T SaturatingAdd(typename V::T a, typename V::T b)
{
    if constexpr (requires { V::SaturatingAdd(a, b); })
        return V::SaturatingAdd(a, b);
    // The overflow is taken from the signs: where both addends differ in sign from the sum.
    else
    {
        const auto sum = V::Add(a, b);
        const auto overflow = V::ShiftSign(V::And(V::Xor(a, sum), V::Xor(b, sum)));
        const auto limit = V::Xor(V::ShiftSign(a), V::Set1(0x7FFFFFFF));
        return V::Or(V::AndNot(overflow, sum), V::And(overflow, limit));
    }
}

template <class V, class C> struct Lanes;

template <class V> struct Lanes<V, Int16Le>
{
    using T = typename V::T;
    KERNEL_TARGET static T Load(const uint8_t* p) { return V::Load16(p); }
    KERNEL_TARGET static void Store(uint8_t* p, T v) { V::Store16(p, v); }
    KERNEL_TARGET static T LoadPart(const uint8_t* p, size_t n) { return V::Load16Part(p, n); }
    KERNEL_TARGET static void StorePart(uint8_t* p, T v, size_t n) { V::Store16Part(p, v, n); }
    // Two registers narrow into one store.
    KERNEL_TARGET static void StorePair(uint8_t* p, T a, T b) { V::Store16Pair(p, a, b); }
};

template <class V> struct Lanes<V, Int24Le>
{
    using T = typename V::T;
    KERNEL_TARGET static T Load(const uint8_t* p) { return V::Load24(p); }
    KERNEL_TARGET static void Store(uint8_t* p, T v) { V::Store24(p, v); }
    KERNEL_TARGET static T LoadPart(const uint8_t* p, size_t n) { return V::Load24Part(p, n); }
    KERNEL_TARGET static void StorePart(uint8_t* p, T v, size_t n) { V::Store24Part(p, v, n); }
    KERNEL_TARGET static void StorePair(uint8_t* p, T a, T b)
    {
        if constexpr (requires { V::Store24Pair(p, a, b); })
            V::Store24Pair(p, a, b);
        else
        {
            V::Store24(p, a);
            V::Store24(p + 3 * V::kLanes, b);
        }
    }
};

template <class V> struct Lanes<V, Int32Le>
{
    using T = typename V::T;
    KERNEL_TARGET static T Load(const uint8_t* p) { return V::Load32(p); }
    KERNEL_TARGET static void Store(uint8_t* p, T v) { V::Store32(p, v); }
    KERNEL_TARGET static T LoadPart(const uint8_t* p, size_t n) { return V::Load32Part(p, n); }
    KERNEL_TARGET static void StorePart(uint8_t* p, T v, size_t n) { V::Store32Part(p, v, n); }
    KERNEL_TARGET static void StorePair(uint8_t* p, T a, T b)
    {
        V::Store32(p, a);
        V::Store32(p + 4 * V::kLanes, b);
    }
};

// One sample per frame. A strided channel is read as whole words, one per frame: with a stride
// of 4 bytes or more, the word of any frame but the last ends inside the block. kStride is the
// stride where the walk knows it, else 0; a lane type's loads for a known stride may read more, up
// to the word of the frame after the register's last.
template <class V, class C, size_t kStride>
KERNEL_TARGET inline typename V::T Gather(const uint8_t* p, size_t stride)
{
    if constexpr (kStride == C::kSize)
        return Lanes<V, C>::Load(p);
    else if constexpr (kStride != 0)
        return V::template LoadStrided<C, kStride>(p);
    else
    {
        if (stride == C::kSize)
            return Lanes<V, C>::Load(p);
        return V::ShiftLeft(V::Words(p, stride), static_cast<int>(32 - 8 * C::kSize));
    }
}

// Strided samples are written one by one, at their own width: the bytes between them belong to
// other channels.
template <class V, class C, size_t kStride>
KERNEL_TARGET inline void Scatter(uint8_t* p, size_t stride, typename V::T v)
{
    if constexpr (kStride == C::kSize)
        Lanes<V, C>::Store(p, v);
    else if constexpr (kStride != 0)
        V::template StoreStrided<C>(p, kStride, v);
    else if (stride == C::kSize)
        Lanes<V, C>::Store(p, v);
    else if constexpr (requires { V::template StoreStrided<C>(p, stride, v); })
        V::template StoreStrided<C>(p, stride, v);
    else
    {
        alignas(32) int32_t lanes[V::kLanes];
        V::ToArray(lanes, v);
        for (size_t k = 0; k < V::kLanes; ++k)
            C::Write(p + k * stride, lanes[k]);
    }
}

template <class V> constexpr bool HasPartialLanes()
{
    return requires(const uint8_t* p) { V::Load32Part(p, size_t{1}); };
}

// `count` samples: a whole register, or with exact partial loads and stores the fewer left at the
// end of a block.
template <class V, class C> KERNEL_TARGET inline typename V::T LoadSome(const uint8_t* p, size_t count)
{
    if constexpr (HasPartialLanes<V>())
        if (count != V::kLanes)
            return Lanes<V, C>::LoadPart(p, count);
    return Lanes<V, C>::Load(p);
}

template <class V, class C> KERNEL_TARGET inline void StoreSome(uint8_t* p, typename V::T v, size_t count)
{
    if constexpr (HasPartialLanes<V>())
        if (count != V::kLanes)
        {
            Lanes<V, C>::StorePart(p, v, count);
            return;
        }
    Lanes<V, C>::Store(p, v);
}

// One register of a channel whose source or destination is strided.
template <class V, class S, class D, bool kMix, size_t kSourceStride, size_t kDestinationStride, class Op>
KERNEL_TARGET inline void StridedStep(const uint8_t* s, size_t sourceStride, uint8_t* d,
                                      size_t destinationStride, Op op)
{
    const auto v = Gather<V, S, kSourceStride>(s, sourceStride);
    if constexpr (kMix)
        Scatter<V, D, kDestinationStride>(d, destinationStride,
                                          op(v, Gather<V, D, kDestinationStride>(d, destinationStride)));
    else
        Scatter<V, D, kDestinationStride>(d, destinationStride, op(v));
}

// Whole registers of such a channel; the last frame is left to the plain kernel.
template <class V, class S, class D, bool kMix, size_t kSourceStride, size_t kDestinationStride, class Op>
KERNEL_TARGET size_t StridedLoop(const uint8_t* s, size_t sourceStride, uint8_t* d, size_t destinationStride,
                                 size_t count, Op op)
{
    constexpr size_t W = V::kLanes;
    size_t i = 0;
    for (; i + W <= count - 1; i += W)
        StridedStep<V, S, D, kMix, kSourceStride, kDestinationStride>(
            s + i * sourceStride, sourceStride, d + i * destinationStride, destinationStride, op);
    // A copy that does not overlap its source takes the frames left before the last in one more
    // register ending with them, rewriting what the one before wrote.
    if constexpr (!kMix)
        if (const auto from = reinterpret_cast<uintptr_t>(s), to = reinterpret_cast<uintptr_t>(d);
            i < count - 1 && count - 1 >= W &&
            (from + count * sourceStride <= to || to + count * destinationStride <= from))
        {
            const size_t last = count - 1 - W;
            StridedStep<V, S, D, kMix, kSourceStride, kDestinationStride>(
                s + last * sourceStride, sourceStride, d + last * destinationStride, destinationStride, op);
            i = count - 1;
        }
    return i;
}

// The loop is made for each stride a lane type has loads or stores of its own for, one channel of
// stereo frames, so that no step asks which.
template <class V, class S, class D, bool kMix, class Op>
KERNEL_TARGET size_t StridedWalk(const uint8_t* s, size_t sourceStride, uint8_t* d, size_t destinationStride,
                                 size_t count, Op op)
{
    if constexpr (requires { V::template kStereoStride<S>; })
    {
        // The other side, when packed, has a constant stride too.
        constexpr size_t kS = V::template kStereoStride<S>, kD = V::template kStereoStride<D>;
        const bool stereoSource = kS != 0 && sourceStride == kS;
        const bool stereoDestination = kD != 0 && destinationStride == kD;
        if (stereoSource || stereoDestination)
        {
            constexpr size_t kPackedS = S::kSize, kPackedD = D::kSize;
            if (stereoSource && stereoDestination)
                return StridedLoop<V, S, D, kMix, kS, kD>(s, sourceStride, d, destinationStride, count, op);
            if (stereoSource && destinationStride == kPackedD)
                return StridedLoop<V, S, D, kMix, kS, kPackedD>(s, sourceStride, d, destinationStride, count,
                                                                op);
            if (stereoDestination && sourceStride == kPackedS)
                return StridedLoop<V, S, D, kMix, kPackedS, kD>(s, sourceStride, d, destinationStride, count,
                                                                op);
            if (stereoSource)
                return StridedLoop<V, S, D, kMix, kS, 0>(s, sourceStride, d, destinationStride, count, op);
            return StridedLoop<V, S, D, kMix, 0, kD>(s, sourceStride, d, destinationStride, count, op);
        }
    }
    // Without arithmetic to share, a copy between other strides gains nothing from gathering into
    // registers.
    if constexpr (!Op::kStridedLanes)
        return 0;
    else
        return StridedLoop<V, S, D, kMix, 0, 0>(s, sourceStride, d, destinationStride, count, op);
}

// Runs op over whole registers of frames and returns how many frames it converted. Packed
// registers read and write exactly their samples' bytes, so a packed block's registers run on to
// its end; with exact partial loads and stores the frames left go too, and a copy that does not
// overlap its source converts them in a last whole register that ends with the block, again
// writing the bytes its predecessor wrote. A strided walk never takes the last frame, which the
// plain kernel reads exactly with the rest.
template <class V, class S, class D, bool kMix, class Op>
KERNEL_TARGET size_t VectorWalk(const void* source, size_t sourceStride, void* destination,
                                size_t destinationStride, size_t count, Op op)
{
    constexpr size_t W = V::kLanes;
    const bool packedSource = sourceStride == S::kSize, packedDestination = destinationStride == D::kSize;
    if (count == 0 || !(packedSource || sourceStride >= 4) || !(packedDestination || destinationStride >= 4))
        return 0;
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    size_t i = 0;
    if (packedSource && packedDestination)
    {
        for (; i + 2 * W <= count; i += 2 * W)
        {
            const auto a = Lanes<V, S>::Load(s + i * S::kSize);
            const auto b = Lanes<V, S>::Load(s + (i + W) * S::kSize);
            uint8_t* to = d + i * D::kSize;
            // A 16-bit sample's bottom half is zero, so saturating the 32-bit sum and keeping its top
            // half is saturating the sum of the top halves: a word add does it.
            if constexpr (kMix && std::is_same_v<D, Int16Le> && requires { V::MixPair16(to, a, b); op.Term(a); })
                V::MixPair16(to, op.Term(a), op.Term(b));
            else if constexpr (kMix)
                Lanes<V, D>::StorePair(to, op(a, Lanes<V, D>::Load(to)),
                                       op(b, Lanes<V, D>::Load(to + W * D::kSize)));
            else
                Lanes<V, D>::StorePair(to, op(a), op(b));
        }
        if constexpr (HasPartialLanes<V>())
        {
            // The frames left, the last one with them: the partial loads and stores touch exactly
            // the samples' bytes. A whole register goes unmasked, so that the masked load after it
            // does not wait for its store, whose register-wide span it would overlap.
            for (; i < count; i += W)
            {
                const size_t n = std::min(W, count - i);
                const auto v = LoadSome<V, S>(s + i * S::kSize, n);
                uint8_t* to = d + i * D::kSize;
                if constexpr (kMix)
                    StoreSome<V, D>(to, op(v, LoadSome<V, D>(to, n)), n);
                else
                    StoreSome<V, D>(to, op(v), n);
            }
            return count;
        }
        for (; i + W <= count; i += W)
        {
            const auto v = Lanes<V, S>::Load(s + i * S::kSize);
            uint8_t* to = d + i * D::kSize;
            if constexpr (kMix)
                Lanes<V, D>::Store(to, op(v, Lanes<V, D>::Load(to)));
            else
                Lanes<V, D>::Store(to, op(v));
        }
        // A copy's sample depends on its source sample alone, unless the destination has already
        // overwritten that source.
        if constexpr (!kMix)
            if (const auto from = reinterpret_cast<uintptr_t>(s), to = reinterpret_cast<uintptr_t>(d);
                i < count && count >= W && (from + count * S::kSize <= to || to + count * D::kSize <= from))
            {
                const size_t last = count - W;
                Lanes<V, D>::Store(d + last * D::kSize, op(Lanes<V, S>::Load(s + last * S::kSize)));
                i = count;
            }
        return i;
    }
    return StridedWalk<V, S, D, kMix>(s, sourceStride, d, destinationStride, count, op);
}

template <class V> struct CopyOp
{
    static constexpr bool kStridedLanes = false;
    KERNEL_TARGET typename V::T operator()(typename V::T v) const { return v; }
};

template <class V> struct MixOp
{
    static constexpr bool kStridedLanes = true;
    KERNEL_TARGET typename V::T operator()(typename V::T v, typename V::T old) const
    {
        return SaturatingAdd<V>(v, old);
    }
    // What is added to the old sample.
    KERNEL_TARGET typename V::T Term(typename V::T v) const { return v; }
};

// Gains below unity: the rounded product always fits, nothing to saturate.
template <class V> struct ScaleDownOp
{
    static constexpr bool kStridedLanes = true;
    typename V::T low;
    KERNEL_TARGET typename V::T operator()(typename V::T v) const { return V::RoundedProductHigh(v, low); }
    KERNEL_TARGET typename V::T operator()(typename V::T v, typename V::T old) const
    {
        return SaturatingAdd<V>(V::RoundedProductHigh(v, low), old);
    }
    KERNEL_TARGET typename V::T Term(typename V::T v) const { return V::RoundedProductHigh(v, low); }
};

// Gains from unity up to 2: v plus the fraction's product, saturated once.
template <class V> struct ScaleUpOp
{
    static constexpr bool kStridedLanes = true;
    typename V::T low;
    KERNEL_TARGET typename V::T operator()(typename V::T v) const
    {
        return SaturatingAdd<V>(v, V::RoundedProductHigh(v, low));
    }
};

// Any other gain: the sum is formed in doubles, which hold it exactly wherever it is near the
// 32-bit range, and saturated once, as the plain kernel saturates the 64-bit sum.
template <class V> struct ScaleWideOp
{
    static constexpr bool kStridedLanes = true;
    typename V::T low;
    typename V::Wide high;
    KERNEL_TARGET typename V::T operator()(typename V::T v) const
    {
        return V::SaturatedSum(v, V::RoundedProductHigh(v, low), V::Set1(0), high);
    }
    KERNEL_TARGET typename V::T operator()(typename V::T v, typename V::T old) const
    {
        return V::SaturatedSum(v, V::RoundedProductHigh(v, low), old, high);
    }
};

template <class V, class S, class D>
KERNEL_TARGET void VectorCopy(const void* source, size_t sourceStride, void* destination,
                              size_t destinationStride, size_t count)
{
    const size_t done =
        VectorWalk<V, S, D, false>(source, sourceStride, destination, destinationStride, count, CopyOp<V>{});
    PlainCopy<S, D>(static_cast<const uint8_t*>(source) + done * sourceStride, sourceStride,
                    static_cast<uint8_t*>(destination) + done * destinationStride, destinationStride,
                    count - done);
}

template <class V, class S, class D>
KERNEL_TARGET void VectorMix(const void* source, size_t sourceStride, void* destination,
                             size_t destinationStride, size_t count)
{
    const size_t done =
        VectorWalk<V, S, D, true>(source, sourceStride, destination, destinationStride, count, MixOp<V>{});
    PlainMix<S, D>(static_cast<const uint8_t*>(source) + done * sourceStride, sourceStride,
                   static_cast<uint8_t*>(destination) + done * destinationStride, destinationStride,
                   count - done);
}

template <class V, class S, class D>
KERNEL_TARGET void VectorCopyGain(const void* source, size_t sourceStride, void* destination,
                                  size_t destinationStride, size_t count, uint64_t gain)
{
    if (gain == 0)
    {
        ZeroFill(destination, destinationStride, count, D::kSize);
        return;
    }
    const SplitGain g(gain);
    const auto low = V::Set1(Signed(g.low));
    size_t done;
    if (g.high == 0)
        done = VectorWalk<V, S, D, false>(source, sourceStride, destination, destinationStride, count,
                                          ScaleDownOp<V>{low});
    else if (g.high == 1)
        done = VectorWalk<V, S, D, false>(source, sourceStride, destination, destinationStride, count,
                                          ScaleUpOp<V>{low});
    else
        done = VectorWalk<V, S, D, false>(source, sourceStride, destination, destinationStride, count,
                                          ScaleWideOp<V>{low, V::WideGain(g.high)});
    PlainCopyGain<S, D>(static_cast<const uint8_t*>(source) + done * sourceStride, sourceStride,
                        static_cast<uint8_t*>(destination) + done * destinationStride, destinationStride,
                        count - done, gain);
}

template <class V, class S, class D>
KERNEL_TARGET void VectorMixGain(const void* source, size_t sourceStride, void* destination,
                                 size_t destinationStride, size_t count, uint64_t gain)
{
    if (gain == 0)
        return;
    const SplitGain g(gain);
    const auto low = V::Set1(Signed(g.low));
    size_t done;
    if (g.high == 0)
        done = VectorWalk<V, S, D, true>(source, sourceStride, destination, destinationStride, count,
                                         ScaleDownOp<V>{low});
    else
        done = VectorWalk<V, S, D, true>(source, sourceStride, destination, destinationStride, count,
                                         ScaleWideOp<V>{low, V::WideGain(g.high)});
    PlainMixGain<S, D>(static_cast<const uint8_t*>(source) + done * sourceStride, sourceStride,
                       static_cast<uint8_t*>(destination) + done * destinationStride, destinationStride,
                       count - done, gain);
}

// One register of a pattern, its factors from `low` and `high` on. Where every gain is unity or
// below, a lane adds either its sample (unity, whose product is 0) or its product (below unity,
// which never overflows) to the old value: one saturating add gives the sum exactly.
template <class V, class S, class D, bool kMix, bool kUnityOrBelow>
KERNEL_TARGET inline void PatternStep(const uint8_t* s, uint8_t* d, size_t count, const int32_t* low,
                                      const int32_t* high)
{
    const auto highs = V::Load32(reinterpret_cast<const uint8_t*>(high));
    const auto v = LoadSome<V, S>(s, count);
    const auto t = V::RoundedProductHighEach(v, V::Load32(reinterpret_cast<const uint8_t*>(low)));
    typename V::T out;
    if constexpr (kUnityOrBelow)
    {
        const auto part = V::Or(V::And(v, highs), t);
        out = kMix ? SaturatingAdd<V>(part, LoadSome<V, D>(d, count)) : part;
    }
    else
    {
        const auto old = kMix ? LoadSome<V, D>(d, count) : V::Set1(0);
        out = V::SaturatedSumEach(v, t, old, highs);
    }
    StoreSome<V, D>(d, out, count);
}

// Patterns over more channels than a matrix has rows go channel by channel.
constexpr size_t kMaxPatternChannels = 64;

// Lane k of low and high for sample k of a pattern, k < channels + W; true when every gain is unity
// or below, the high words then negated.
template <size_t W>
inline bool PatternFactorsOneByOne(const uint64_t* gains, size_t channels, int32_t* low, int32_t* high)
{
    bool unityOrBelow = true;
    for (size_t c = 0; c < channels; ++c)
    {
        low[c] = Signed(static_cast<uint32_t>(gains[c]));
        high[c] = Signed(static_cast<uint32_t>(gains[c] >> 32));
        unityOrBelow = unityOrBelow && (high[c] == 0 || gains[c] == kUnityGain);
    }
    if (unityOrBelow)
        for (size_t c = 0; c < channels; ++c)
            high[c] = -high[c];
    // The repeats are copies of the entries a frame before: filled by index, a short block would
    // spend more on the division than on its samples.
    for (size_t k = channels; k < channels + W; ++k)
    {
        low[k] = low[k - channels];
        high[k] = high[k - channels];
    }
    return unityOrBelow;
}

// The registers of a pattern whose factors are laid out.
template <class V, class S, class D, bool kMix, bool kUnityOrBelow>
KERNEL_TARGET void PatternWalk(const uint8_t* s, uint8_t* d, size_t frames, size_t channels,
                               const uint64_t* gains, const int32_t* low, const int32_t* high)
{
    constexpr size_t W = V::kLanes;
    // Exact loads may run on into the last frame; the others leave it to the channel kernels, which
    // read it exactly.
    const size_t total = frames * channels;
    // W mod channels without a division, whose latency every register's factors would wait on.
    size_t step = W;
    while (step >= channels)
        step -= channels;
    constexpr bool kPartial = HasPartialLanes<V>();
    const size_t end = kPartial ? total : (frames - 1) * channels;
    size_t n = 0, at = 0;
    for (; n + W <= end; n += W)
    {
        PatternStep<V, S, D, kMix, kUnityOrBelow>(s + n * S::kSize, d + n * D::kSize, W, low + at, high + at);
        at += step;
        if (at >= channels)
            at -= channels;
    }
    if constexpr (kPartial)
    {
        if (n < total)
            PatternStep<V, S, D, kMix, kUnityOrBelow>(s + n * S::kSize, d + n * D::kSize, total - n, low + at,
                                                      high + at);
    }
    else
    {
        // The rest of the frame the registers stopped in, then the frames after it.
        const size_t frame = n / channels, first = n % channels;
        if (first != 0)
            PlainPatternFrom<S, D, kMix>(s + frame * channels * S::kSize, d + frame * channels * D::kSize, 1,
                                         channels, gains, first);
        const size_t next = first != 0 ? frame + 1 : frame;
        PlainPatternFrom<S, D, kMix>(s + next * channels * S::kSize, d + next * channels * D::kSize,
                                     frames - next, channels, gains, 0);
    }
}

// One register of a pattern whose factors are held in registers.
template <class V, class S, class D, bool kMix, bool kUnityOrBelow>
KERNEL_TARGET inline void PatternSetStep(const uint8_t* s, uint8_t* d, size_t count,
                                         const typename V::PatternSet& f)
{
    const auto v = LoadSome<V, S>(s, count);
    const auto t = V::RoundedProductHighEachIn(v, f);
    typename V::T out;
    if constexpr (kUnityOrBelow)
        out = kMix ? SaturatingAdd<V>(t, LoadSome<V, D>(d, count)) : t;
    else
        out = V::SaturatedSumEach(v, t, kMix ? LoadSome<V, D>(d, count) : V::Set1(0), f.high);
    StoreSome<V, D>(d, out, count);
}

// A pattern whose factors repeat every three registers, each register's in registers; three
// registers a turn, so that no factor moves between registers.
template <class V, class S, class D, bool kMix, bool kUnityOrBelow>
KERNEL_TARGET void PatternRotation(const uint8_t* s, uint8_t* d, size_t total,
                                   const typename V::PatternSet* sets)
{
    static_assert(HasPartialLanes<V>());
    constexpr size_t W = V::kLanes;
    const typename V::PatternSet a = sets[0], b = sets[1], c = sets[2];
    size_t n = 0;
    for (; n + 3 * W <= total; n += 3 * W)
    {
        PatternSetStep<V, S, D, kMix, kUnityOrBelow>(s + n * S::kSize, d + n * D::kSize, W, a);
        PatternSetStep<V, S, D, kMix, kUnityOrBelow>(s + (n + W) * S::kSize, d + (n + W) * D::kSize, W, b);
        PatternSetStep<V, S, D, kMix, kUnityOrBelow>(s + (n + 2 * W) * S::kSize, d + (n + 2 * W) * D::kSize,
                                                     W, c);
    }
    if (n < total)
        PatternSetStep<V, S, D, kMix, kUnityOrBelow>(s + n * S::kSize, d + n * D::kSize,
                                                     std::min(W, total - n), a);
    if (n + W < total)
        PatternSetStep<V, S, D, kMix, kUnityOrBelow>(s + (n + W) * S::kSize, d + (n + W) * D::kSize,
                                                     std::min(W, total - n - W), b);
    if (n + 2 * W < total)
        PatternSetStep<V, S, D, kMix, kUnityOrBelow>(s + (n + 2 * W) * S::kSize, d + (n + 2 * W) * D::kSize,
                                                     total - n - 2 * W, c);
}

template <class V, class S, class D, bool kMix>
KERNEL_TARGET void VectorPattern(const void* source, void* destination, size_t frames, size_t channels,
                                 const uint64_t* gains)
{
    constexpr size_t W = V::kLanes;
    if (frames == 0)
        return;
    if (channels > kMaxPatternChannels)
    {
        PlainPattern<S, D, kMix>(source, destination, frames, channels, gains);
        return;
    }
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    if constexpr (requires(typename V::PatternSet* sets) { V::PatternSets(gains, channels, sets); })
    {
        static_assert(W == 16);
        if (channels <= W && 3 * W % channels == 0)
        {
            typename V::PatternSet sets[3];
            const size_t total = frames * channels;
            if (V::PatternSets(gains, channels, sets))
                PatternRotation<V, S, D, kMix, true>(s, d, total, sets);
            else
                PatternRotation<V, S, D, kMix, false>(s, d, total, sets);
            return;
        }
    }
    // The factors of sample k of the block sit at position k mod channels, repeated so that
    // every register's lanes read one run of them.
    alignas(64) int32_t low[kMaxPatternChannels + W], high[kMaxPatternChannels + W];
    if (PatternFactorsOneByOne<W>(gains, channels, low, high))
        PatternWalk<V, S, D, kMix, true>(s, d, frames, channels, gains, low, high);
    else
        PatternWalk<V, S, D, kMix, false>(s, d, frames, channels, gains, low, high);
}

// A frame's run as one register, whole or partial: exactly its samples' bytes are read and written,
// so every frame, the last one too, takes one load and one store.
template <class V, class S, class D, bool kMix, class Op>
KERNEL_TARGET void VectorRunWalk(const uint8_t* s, size_t sourceStride, uint8_t* d, size_t destinationStride,
                                 size_t frames, size_t channels, Op op)
{
#pragma GCC unroll 4
    for (size_t f = 0; f < frames; ++f)
    {
        const auto v = LoadSome<V, S>(s + f * sourceStride, channels);
        uint8_t* to = d + f * destinationStride;
        if constexpr (kMix)
            StoreSome<V, D>(to, op(v, LoadSome<V, D>(to, channels)), channels);
        else
            StoreSome<V, D>(to, op(v), channels);
    }
}

template <class V, class S, class D, bool kMix>
KERNEL_TARGET void VectorRun(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
                             size_t frames, size_t channels, uint64_t gain)
{
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    // Runs wider than a register, or whose frames overlap, go channel by channel; so do narrower
    // ones where the lanes have no exact partial loads and stores.
    if (channels > V::kLanes || (!HasPartialLanes<V>() && channels != V::kLanes) ||
        sourceStride < channels * S::kSize || destinationStride < channels * D::kSize)
    {
        for (size_t c = 0; c < channels; ++c)
        {
            const uint8_t* from = s + c * S::kSize;
            uint8_t* to = d + c * D::kSize;
            if constexpr (kMix)
            {
                if (gain == kUnityGain)
                    VectorMix<V, S, D>(from, sourceStride, to, destinationStride, frames);
                else
                    VectorMixGain<V, S, D>(from, sourceStride, to, destinationStride, frames, gain);
            }
            else
            {
                if (gain == kUnityGain)
                    VectorCopy<V, S, D>(from, sourceStride, to, destinationStride, frames);
                else
                    VectorCopyGain<V, S, D>(from, sourceStride, to, destinationStride, frames, gain);
            }
        }
        return;
    }
    if (gain == 0)
    {
        if (!kMix)
            ZeroFill(d, destinationStride, frames, channels * D::kSize);
        return;
    }
    if (gain == kUnityGain)
    {
        if constexpr (kMix)
            VectorRunWalk<V, S, D, true>(s, sourceStride, d, destinationStride, frames, channels, MixOp<V>{});
        else
            VectorRunWalk<V, S, D, false>(s, sourceStride, d, destinationStride, frames, channels,
                                          CopyOp<V>{});
        return;
    }
    const SplitGain g(gain);
    const auto low = V::Set1(Signed(g.low));
    if (g.high == 0)
    {
        VectorRunWalk<V, S, D, kMix>(s, sourceStride, d, destinationStride, frames, channels,
                                     ScaleDownOp<V>{low});
        return;
    }
    if constexpr (!kMix)
    {
        if (g.high == 1)
        {
            VectorRunWalk<V, S, D, false>(s, sourceStride, d, destinationStride, frames, channels,
                                          ScaleUpOp<V>{low});
            return;
        }
    }
    VectorRunWalk<V, S, D, kMix>(s, sourceStride, d, destinationStride, frames, channels,
                                 ScaleWideOp<V>{low, V::WideGain(g.high)});
}

template <class V, size_t D, size_t S> void PutVectorKernels(KernelTable& table)
{
    using Source = ClassAt<S>;
    using Destination = ClassAt<D>;
    table[D][S] =
        Kernels{&VectorCopy<V, Source, Destination>,           &VectorMix<V, Source, Destination>,
                &VectorCopyGain<V, Source, Destination>,       &VectorMixGain<V, Source, Destination>,
                &VectorPattern<V, Source, Destination, false>, &VectorPattern<V, Source, Destination, true>,
                &VectorRun<V, Source, Destination, false>,     &VectorRun<V, Source, Destination, true>};
}

template <class V, size_t... I> void PutLittleEndianKernels(KernelTable& table, std::index_sequence<I...>)
{
    (PutVectorKernels<V, I / kLittleEndianClassCount, I % kLittleEndianClassCount>(table), ...);
}

// The plain table with every little-endian pair replaced by its vector form.
template <class V> KernelTable BuildVectorTable()
{
    KernelTable table = PlainTable();
    PutLittleEndianKernels<V>(table,
                              std::make_index_sequence<kLittleEndianClassCount * kLittleEndianClassCount>{});
    return table;
}
} // namespace
} // namespace ConverterKernels
