/*
 * Runs the sample conversion, mixing, gain and level kernels over generated blocks and compares
 * their output, byte for byte, with a slow reference. Samples makes random blocks, RefSample works
 * out from them what the destination must become, and a kernel chosen by format pair, operation
 * and sometimes processor form then converts the same input. Expected blocks start as copies of
 * the destination, so a kernel that disturbs neighbouring channels fails as surely as one that
 * computes a wrong value. Blocks are also laid against poisoned bytes or guard pages to expose
 * access outside them. Hand-written cases pin down the rounding, saturation and label rules
 * without going through the reference.
 */
#include "Device/Streaming/Usb/Formats/Converters.h"

#include "Platform/Base/GuardedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__, so
// both are folded into one test below. The two conditions stay nested because a compiler without
// __has_feature could not parse the call if it stood on the same line as the defined check.
#define VANTOR_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VANTOR_UNDER_ASAN)
#include <sanitizer/asan_interface.h>
#else
// Without the sanitizer these only evaluate their arguments, so GuardedBlock compiles unchanged
// and relies on its guard contents alone.
#define ASAN_POISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#endif

namespace
{
struct ClassCase
{
    // The code passed to the selectors; the name beside it only labels failure messages.
    SampleFormat format;
    const char* name;
};

// One code per class, in class order.
const ClassCase kClasses[] = {
    {SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, "16LE"}, {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, "24LE"},
    {SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, "32LE"}, {SAMPLE_FORMAT_16BIT_BIG_ENDIAN, "16BE"},
    {SAMPLE_FORMAT_24BIT_BIG_ENDIAN, "24BE"},    {SAMPLE_FORMAT_AM824, "AM824"},
};

// The codes of the AM824 class: each converts exactly as the other.
bool IsAm824Class(SampleFormat f)
{
    // The 32-bit big-endian code is left out of kClasses; a separate test shows that it selects
    // the very same kernels as AM824, so the class loops cover it too.
    return f == SAMPLE_FORMAT_AM824 || f == SAMPLE_FORMAT_32BIT_BIG_ENDIAN;
}

// ---- The rules, written out slowly, byte by byte ----------------------------------------------
int32_t RefRead(SampleFormat f, const uint8_t* p)
{
    // Widening to uint32_t before shifting matters: a plain uint8_t would be promoted to signed
    // int, and a byte of 0x80 or more shifted by 24 would not fit in it.
    auto b = [p](int i) { return uint32_t{p[i]}; };
    // A format the switch does not list reads as 0.
    uint32_t u = 0;
    switch (f)
    {
    case SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN:
        // Samples of every width are aligned to the top of 32 bits, so that all formats share one
        // scale and can be mixed directly. The bytes 34 12 become 0x12340000, and the 24-bit bytes
        // 56 34 12 become 0x12345600.
        u = b(0) << 16 | b(1) << 24;
        break;
    case SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN:
        u = b(0) << 8 | b(1) << 16 | b(2) << 24;
        break;
    case SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN:
        u = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
        break;
    case SAMPLE_FORMAT_16BIT_BIG_ENDIAN:
        u = b(0) << 24 | b(1) << 16;
        break;
    case SAMPLE_FORMAT_24BIT_BIG_ENDIAN:
        u = b(0) << 24 | b(1) << 16 | b(2) << 8;
        break;
    case SAMPLE_FORMAT_32BIT_BIG_ENDIAN:
    case SAMPLE_FORMAT_AM824:
        // The bytes 40 12 34 56 give 0x12345600: the three sample bytes follow the label in
        // big-endian order, and the label has no influence on the value.
        u = b(1) << 24 | b(2) << 16 | b(3) << 8;
        break; // byte 0 is the label
    }
    return static_cast<int32_t>(u);
}

// The inverse of RefRead. Narrowing keeps the top bytes and drops the rest without rounding, so
// 0x12345600 written as 16 bits is 0x1234. On negative values this rounds towards minus infinity,
// which shows in the fixed case where -3 at half gain becomes -2. A format not listed writes
// nothing.
void RefWrite(SampleFormat f, int32_t v, uint8_t* p)
{
    const uint32_t u = static_cast<uint32_t>(v);
    auto byte = [u](int shift) { return static_cast<uint8_t>(u >> shift); };
    switch (f)
    {
    case SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN:
        p[0] = byte(16), p[1] = byte(24);
        break;
    case SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN:
        p[0] = byte(8), p[1] = byte(16), p[2] = byte(24);
        break;
    case SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN:
        p[0] = byte(0), p[1] = byte(8), p[2] = byte(16), p[3] = byte(24);
        break;
    case SAMPLE_FORMAT_16BIT_BIG_ENDIAN:
        p[0] = byte(24), p[1] = byte(16);
        break;
    case SAMPLE_FORMAT_24BIT_BIG_ENDIAN:
        p[0] = byte(24), p[1] = byte(16), p[2] = byte(8);
        break;
    case SAMPLE_FORMAT_32BIT_BIG_ENDIAN:
    case SAMPLE_FORMAT_AM824:
        // The label is written as 0x40 whatever the destination held before, so a mix into a
        // quadlet with label 0 changes that byte too.
        p[0] = 0x40, p[1] = byte(24), p[2] = byte(16), p[3] = byte(8);
        break;
    }
}

// Clamps to the 32-bit range. The argument is 128 bits wide so that a sum or a scaled sample
// arrives here unwrapped: 0x7FFF0000 + 0x00010000 is 0x80000000, which becomes 0x7FFFFFFF instead
// of turning negative.
int32_t Sat(__int128 v)
{
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

// Rounded half up at 32 fraction bits; the gain is a two's-complement 32.32 value.
__int128 RefGain(int32_t v, uint64_t gain)
{
    // The gain is reinterpreted as signed before it is widened, so 0xFFFFFFFF00000000 counts as -1
    // and not as a huge factor. A 64-bit gain times a 32-bit sample can need about 95 bits, hence
    // the 128-bit product.
    const __int128 p = static_cast<__int128>(static_cast<int64_t>(gain)) * v;
    // Adding half and then shifting arithmetically rounds ties upwards: at gain 0.5 a value of 1
    // gives 1 and a value of -1 gives 0. This rounding happens at 32-bit scale, before RefWrite
    // truncates to the destination's width. A 16-bit 3 is 0x00030000, becomes 0x00018000 at half
    // gain, and is stored as 1.
    return (p + 0x80000000ll) >> 32;
}

// ModeName indexes its table with these values, so the order here and the order of its strings
// must stay the same.
enum class Mode
{
    Copy,
    Mix,
    CopyGain,
    MixGain
};
const char* ModeName(Mode m)
{
    static const char* const names[] = {"copy", "mix", "copy with gain", "mix with gain"};
    return names[static_cast<int>(m)];
}

// Applies one operation to one sample and touches only that sample's bytes in `dst`. For the
// mixing modes `dst` is an input as well, so it must hold the old destination on entry. The two
// modes without gain ignore `gain`.
void RefSample(Mode mode, SampleFormat s, const uint8_t* src, SampleFormat d, uint8_t* dst, uint64_t gain)
{
    const int32_t v = RefRead(s, src);
    const size_t size = SampleSize(d);
    switch (mode)
    {
    case Mode::Copy:
        // Between two AM824 codes a copy at unity moves the whole quadlet, label included. Going
        // through RefRead and RefWrite would replace the label with 0x40, so 00 12 34 56 would
        // come out as 40 12 34 56.
        if (IsAm824Class(s) && IsAm824Class(d))
            std::memcpy(dst, src, 4);
        else
            RefWrite(d, v, dst);
        break;
    case Mode::Mix:
        // One operand is widened first so that the addition cannot overflow before Sat sees it.
        // The sum is clamped at 32-bit scale and only then cut down to the destination's width.
        RefWrite(d, Sat(__int128{v} + RefRead(d, dst)), dst);
        break;
    case Mode::CopyGain:
        // Gain 0 clears all the bytes of the sample, an AM824 label included: the result is 00 00
        // 00 00, where the general path would write 40 00 00 00.
        if (gain == 0)
            std::memset(dst, 0, size);
        else
            RefWrite(d, Sat(RefGain(v, gain)), dst);
        break;
    case Mode::MixGain:
        // A mix at gain 0 must leave the destination exactly as it was. Adding zero through
        // RefWrite would give the same sample value, but would overwrite an AM824 label with 0x40.
        if (gain != 0)
            RefWrite(d, Sat(RefGain(v, gain) + RefRead(d, dst)), dst);
        break;
    }
}

// Random bytes with both full scales and silence planted among them.
std::vector<uint8_t> Samples(std::mt19937& rng, SampleFormat f, size_t frames, size_t stride, size_t offset)
{
    // The whole interleaved block is random, not just the channel under test, so a kernel that
    // reads or writes the wrong channel gives visibly different bytes. `offset` plus the sample
    // size must fit within `stride`.
    std::vector<uint8_t> b(frames * stride);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    // Full scale drives the saturation paths and -1, 0 and 1 the rounding around zero, values that
    // random bytes would rarely produce.
    const int32_t planted[] = {INT32_MAX, INT32_MIN, 0, -1, 1};
    // Each of the first five frames draws its value at random, so a block may hold one value twice
    // and lack another. A block of a single frame can receive any of the five, which spreads the
    // extremes over many short blocks.
    for (size_t i = 0; i < frames && i < std::size(planted); ++i)
        RefWrite(f, planted[(i + rng()) % std::size(planted)], &b[i * stride + offset]);
    return b;
}

struct Layout
{
    size_t channels; // interleaved channels per frame; the kernel converts channel 1 (or 0 of 1)
    size_t frames;
};

TEST(Converters, EveryClassPairAndModeFollowsTheReferenceRules)
{
    // A constant seed makes each run use the same bytes, so a failure can be repeated. Adding or
    // reordering calls that draw from `rng` changes the data of everything after them.
    std::mt19937 rng(1234);
    // As 32.32 values these include 0, unity, one half, just under 2, -1, -0.5, the largest
    // positive gain and the smallest steps on either side of zero (1 and ~0). The large ones
    // saturate nearly every sample, while the smallest round nearly everything to 0 or a neighbour
    // of it.
    const uint64_t gains[] = {0,
                              kUnityGain,
                              kUnityGain / 2,
                              3 * kUnityGain + 0x12345678,
                              0x1FFFFFFFF,
                              kUnityGain / 3 + 1,
                              0xFFFFFFFF00000000ull,
                              0xFFFFFFFF80000000ull,
                              ~0ull,
                              0x7FFFFFFFFFFFFFFFull,
                              1};
    const Layout layouts[] = {{1, 37}, {3, 29}, {1, 1}};
    for (Mode mode : {Mode::Copy, Mode::Mix, Mode::CopyGain, Mode::MixGain})
        for (const ClassCase& s : kClasses)
            for (const ClassCase& d : kClasses)
                for (const Layout& layout : layouts)
                    for (uint64_t gain : gains)
                    {
                        const bool withGain = mode == Mode::CopyGain || mode == Mode::MixGain;
                        // The kernels without gain take no gain argument, so repeating them for
                        // each entry would test nothing new.
                        if (!withGain && gain != gains[0])
                            continue;
                        SCOPED_TRACE(std::string(ModeName(mode)) + " " + s.name + " -> " + d.name +
                                     " channels " + std::to_string(layout.channels) + " gain " +
                                     std::to_string(gain));
                        const size_t ss = SampleSize(s.format), ds = SampleSize(d.format);
                        // With several channels the middle one is converted, so there are foreign
                        // bytes both before and after it in each frame.
                        const size_t channel = layout.channels > 1 ? 1 : 0;
                        const size_t sstride = ss * layout.channels, dstride = ds * layout.channels;
                        const auto src = Samples(rng, s.format, layout.frames, sstride, channel * ss);
                        auto dst = Samples(rng, d.format, layout.frames, dstride, channel * ds);
                        // The reference works on a copy of the destination. Bytes of the other
                        // channels therefore keep their random values in `expected`, and the final
                        // comparison of whole blocks fails if the kernel changes them.
                        auto expected = dst;
                        for (size_t i = 0; i < layout.frames; ++i)
                            RefSample(mode, s.format, &src[i * sstride + channel * ss], d.format,
                                      &expected[i * dstride + channel * ds], gain);

                        const uint8_t* from = &src[channel * ss];
                        uint8_t* to = &dst[channel * ds];
                        if (withGain)
                        {
                            GainKernel k = SelectGainConverter(s.format, d.format, mode == Mode::MixGain);
                            // A fatal assertion, because the next line calls through the pointer.
                            ASSERT_NE(k, nullptr);
                            k(from, sstride, to, dstride, layout.frames, gain);
                        }
                        else
                        {
                            ConvertKernel k = SelectConverter(s.format, d.format, mode == Mode::Mix);
                            ASSERT_NE(k, nullptr);
                            k(from, sstride, to, dstride, layout.frames);
                        }
                        ASSERT_EQ(dst, expected);
                    }
}

// Whole blocks of lengths around the kernels' inner runs of 4 and 64 samples, in exact-size heap
// blocks so that AddressSanitizer also sees any byte touched past the last frame.
TEST(Converters, ContiguousBlocksOfEveryLengthFollowTheReferenceRules)
{
    std::mt19937 rng(4321);
    // The lengths sit just below, at and just above multiples of the inner runs, so that each kind
    // of remainder occurs. For example 69 splits into 64 + 4 + 1 and 131 into 2 * 64 + 3.
    const size_t lengths[] = {2, 3, 4, 5, 6, 7, 8, 9, 63, 64, 65, 66, 67, 68, 69, 128, 129, 130, 131, 200};
    for (Mode mode : {Mode::Copy, Mode::Mix, Mode::CopyGain, Mode::MixGain})
        for (const ClassCase& s : kClasses)
            for (const ClassCase& d : kClasses)
                for (size_t frames : lengths)
                {
                    SCOPED_TRACE(std::string(ModeName(mode)) + " " + s.name + " -> " + d.name + " frames " +
                                 std::to_string(frames));
                    // Slightly more than a third of unity: the product has fraction bits to round,
                    // and a copy cannot saturate.
                    const uint64_t gain = kUnityGain / 3 + 1;
                    const size_t ss = SampleSize(s.format), ds = SampleSize(d.format);
                    const auto srcBytes = Samples(rng, s.format, frames, ss, 0);
                    const auto dstBytes = Samples(rng, d.format, frames, ds, 0);
                    auto expected = dstBytes;
                    for (size_t i = 0; i < frames; ++i)
                        RefSample(mode, s.format, &srcBytes[i * ss], d.format, &expected[i * ds], gain);

                    // A vector may own more memory than it holds elements, so the data is moved
                    // into arrays allocated at exactly the block's size.
                    auto src = std::make_unique<uint8_t[]>(frames * ss);
                    auto dst = std::make_unique<uint8_t[]>(frames * ds);
                    std::memcpy(src.get(), srcBytes.data(), frames * ss);
                    std::memcpy(dst.get(), dstBytes.data(), frames * ds);
                    if (mode == Mode::CopyGain || mode == Mode::MixGain)
                        SelectGainConverter(s.format, d.format, mode == Mode::MixGain)(
                            src.get(), ss, dst.get(), ds, frames, gain);
                    else
                        SelectConverter(s.format, d.format, mode == Mode::Mix)(src.get(), ss, dst.get(), ds,
                                                                               frames);
                    ASSERT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + frames * ds), expected);
                }
}

// ---- Fixed cases -----------------------------------------------------------------------------
struct FixedCase
{
    // Shown as the trace of a failing case. The bytes of each case are written out by hand, so
    // they also hold the kernels to the rules in places where RefSample and a kernel could be
    // wrong in the same way.
    const char* what;
    Mode mode;
    SampleFormat source;
    std::vector<uint8_t> sourceBytes;
    SampleFormat destination;
    std::vector<uint8_t> destinationBefore;
    // Used only by the two modes with gain; the other cases carry 0 here.
    uint64_t gain;
    std::vector<uint8_t> destinationAfter;
};

TEST(Converters, FixedCases)
{
    constexpr auto L16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, L24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN,
                   L32 = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, B16 = SAMPLE_FORMAT_16BIT_BIG_ENDIAN,
                   B24 = SAMPLE_FORMAT_24BIT_BIG_ENDIAN, B32 = SAMPLE_FORMAT_32BIT_BIG_ENDIAN,
                   AM = SAMPLE_FORMAT_AM824;
    // Half and double gain in 32.32 form. Doubling the 16-bit 0x4000 takes 0x40000000 to
    // 0x80000000, one past the largest value, so it is clamped to 0x7FFFFFFF and stored as FF 7F.
    const uint64_t half = 0x80000000ull, twice = 2 * kUnityGain;
    // Destinations that a copy must overwrite are often filled with 9s so that a byte left
    // unwritten shows. In the big-endian reading case 12 34 56 78 loses its first byte as the
    // label, giving 0x34567800, which is 00 78 56 34 in little-endian order.
    const FixedCase cases[] = {
        {"24-bit 0x123456 narrows to 0x1234",
         Mode::Copy,
         L24,
         {0x56, 0x34, 0x12},
         L16,
         {0, 0},
         0,
         {0x34, 0x12}},
        {"24-bit widens with a zero low byte",
         Mode::Copy,
         L24,
         {0x56, 0x34, 0x12},
         L32,
         {9, 9, 9, 9},
         0,
         {0x00, 0x56, 0x34, 0x12}},
        {"24-bit to AM824 gets the audio label",
         Mode::Copy,
         L24,
         {0x56, 0x34, 0x12},
         AM,
         {0, 0, 0, 0},
         0,
         {0x40, 0x12, 0x34, 0x56}},
        {"16-bit mix saturates at the top", Mode::Mix, L16, {0xFF, 0x7F}, L16, {0x01, 0x00}, 0, {0xFF, 0x7F}},
        {"16-bit mix saturates at the bottom",
         Mode::Mix,
         L16,
         {0x00, 0x80},
         L16,
         {0xFF, 0xFF},
         0,
         {0x00, 0x80}},
        {"24-bit mix saturates",
         Mode::Mix,
         L24,
         {0xFF, 0xFF, 0x7F},
         L24,
         {0x01, 0x00, 0x00},
         0,
         {0xFF, 0xFF, 0x7F}},
        {"big-endian 16-bit mix saturates", Mode::Mix, L16, {0x00, 0x80}, B16, {0xFF, 0xFF}, 0, {0x80, 0x00}},
        {"big-endian 24-bit mix saturates",
         Mode::Mix,
         L24,
         {0xFF, 0xFF, 0x7F},
         B24,
         {0x00, 0x00, 0x01},
         0,
         {0x7F, 0xFF, 0xFF}},
        {"gain one half on 3 rounds to 1", Mode::CopyGain, L16, {3, 0}, L16, {0, 0}, half, {1, 0}},
        {"gain one half on -3 rounds to -2",
         Mode::CopyGain,
         L16,
         {0xFD, 0xFF},
         L16,
         {0, 0},
         half,
         {0xFE, 0xFF}},
        {"copy with gain saturates instead of wrapping",
         Mode::CopyGain,
         L16,
         {0x00, 0x40},
         L16,
         {0, 0},
         twice,
         {0xFF, 0x7F}},
        {"copy with gain saturates negative",
         Mode::CopyGain,
         L16,
         {0x00, 0x80},
         L16,
         {0, 0},
         twice,
         {0x00, 0x80}},
        {"gain 0 in a mix leaves the destination",
         Mode::MixGain,
         L16,
         {0x34, 0x12},
         L16,
         {0x78, 0x56},
         0,
         {0x78, 0x56}},
        {"AM824 label 0 reads as label 0x40",
         Mode::Copy,
         AM,
         {0x00, 0x12, 0x34, 0x56},
         L24,
         {0, 0, 0},
         0,
         {0x56, 0x34, 0x12}},
        {"unity AM824 copy keeps label 0",
         Mode::Copy,
         AM,
         {0x00, 0x12, 0x34, 0x56},
         AM,
         {9, 9, 9, 9},
         0,
         {0x00, 0x12, 0x34, 0x56}},
        {"AM824 mix writes label 0x40",
         Mode::Mix,
         AM,
         {0x00, 0x12, 0x34, 0x56},
         AM,
         {0x00, 0, 0, 0},
         0,
         {0x40, 0x12, 0x34, 0x56}},
        {"AM824 copy with gain writes label 0x40",
         Mode::CopyGain,
         AM,
         {0x00, 0x12, 0x34, 0x56},
         AM,
         {0, 0, 0, 0},
         kUnityGain,
         {0x40, 0x12, 0x34, 0x56}},
        {"the 32-bit big-endian code reads as AM824",
         Mode::Copy,
         B32,
         {0x12, 0x34, 0x56, 0x78},
         L32,
         {9, 9, 9, 9},
         0,
         {0x00, 0x78, 0x56, 0x34}},
        {"the 32-bit big-endian code is written as AM824",
         Mode::Copy,
         L32,
         {0x78, 0x56, 0x34, 0x12},
         B32,
         {0, 0, 0, 0},
         0,
         {0x40, 0x12, 0x34, 0x56}},
        {"a unity copy between the AM824 codes keeps the quadlet",
         Mode::Copy,
         B32,
         {0x12, 0x34, 0x56, 0x78},
         AM,
         {0, 0, 0, 0},
         0,
         {0x12, 0x34, 0x56, 0x78}},
        {"a negative gain inverts the phase",
         Mode::CopyGain,
         L16,
         {0x00, 0x10},
         L16,
         {0, 0},
         0xFFFFFFFF00000000ull,
         {0x00, 0xF0}},
    };
    for (const FixedCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> dst = c.destinationBefore;
        const size_t ss = SampleSize(c.source), ds = SampleSize(c.destination);
        // Each case is a single packed frame, so both strides are the bare sample sizes.
        if (c.mode == Mode::CopyGain || c.mode == Mode::MixGain)
            SelectGainConverter(c.source, c.destination, c.mode == Mode::MixGain)(c.sourceBytes.data(), ss,
                                                                                  dst.data(), ds, 1, c.gain);
        else
            SelectConverter(c.source, c.destination, c.mode == Mode::Mix)(c.sourceBytes.data(), ss,
                                                                          dst.data(), ds, 1);
        // A non-fatal check, so that one wrong case does not hide the others.
        EXPECT_EQ(dst, c.destinationAfter);
    }
}

// Compares function pointers rather than converted bytes. Equal pointers mean the results of the
// AM824 loops elsewhere in these tests hold for this code as well, without running each of them
// twice.
TEST(Converters, TheThirtyTwoBitBigEndianCodeSelectsTheAm824Kernels)
{
    const SampleFormat codes[] = {SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN,
                                  SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_16BIT_BIG_ENDIAN,
                                  SAMPLE_FORMAT_24BIT_BIG_ENDIAN,    SAMPLE_FORMAT_AM824,
                                  SAMPLE_FORMAT_32BIT_BIG_ENDIAN};
    constexpr SampleFormat B32 = SAMPLE_FORMAT_32BIT_BIG_ENDIAN, AM = SAMPLE_FORMAT_AM824;
    EXPECT_EQ(FormatClassOf(B32), FormatClass::Am824);
    EXPECT_EQ(SelectLevelKernel(B32), SelectLevelKernel(AM));
    for (SampleFormat other : codes)
        for (bool mix : {false, true})
        {
            SCOPED_TRACE(std::string(SampleFormatName(other)) + (mix ? " mix" : " copy"));
            // The code is tried on the source side and then on the destination side. Since `other`
            // also runs over both AM824 codes, pairs in which both sides belong to the class are
            // included.
            EXPECT_EQ(SelectConverter(B32, other, mix), SelectConverter(AM, other, mix));
            EXPECT_EQ(SelectConverter(other, B32, mix), SelectConverter(other, AM, mix));
            EXPECT_EQ(SelectGainConverter(B32, other, mix), SelectGainConverter(AM, other, mix));
            EXPECT_EQ(SelectGainConverter(other, B32, mix), SelectGainConverter(other, AM, mix));
        }
}

TEST(Converters, CopyWithGainZeroClearsEverySampleOfAWideStride)
{
    // Channel 1 of 3-channel 16-bit frames: only its two bytes per frame may change.
    std::vector<uint8_t> src(5 * 6, 0x11), dst(5 * 6, 0xAB);
    // The arguments after the pointers are a stride of 6 bytes (3 channels of 2 bytes) for both
    // sides, then 5 frames and gain 0. Channel 1 starts at byte 2, so bytes 2 and 3, 8 and 9 and
    // so on up to 26 and 27 must be cleared.
    SelectGainConverter(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN,
                        false)(&src[2], 6, &dst[2], 6, 5, 0);
    for (size_t i = 0; i < dst.size(); ++i)
        EXPECT_EQ(dst[i], (i % 6 == 2 || i % 6 == 3) ? 0 : 0xAB) << "byte " << i;
}

// A null pointer is how the selectors report an unsupported format, on either side of a
// conversion, so a caller has to check before calling. The value 0x80000000 differs from the
// 16-bit little-endian code only in its lowest bit, which catches a lookup that ignores part of
// the code.
TEST(Converters, FormatsWithoutKernelsSelectNothing)
{
    for (SampleFormat f : {SAMPLE_FORMAT_FLOAT, SAMPLE_FORMAT_INVALID, 0x80000000u, 0x12345678u})
    {
        SCOPED_TRACE(f);
        EXPECT_EQ(SelectConverter(f, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, false), nullptr);
        EXPECT_EQ(SelectConverter(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, f, true), nullptr);
        EXPECT_EQ(SelectGainConverter(f, SAMPLE_FORMAT_AM824, false), nullptr);
        EXPECT_EQ(SelectLevelKernel(f), nullptr);
    }
}

// A block followed by guard bytes. The guard is poisoned for AddressSanitizer, which then reports
// any kernel access to it; in every build the guard's contents are checked after a write, and
// filled two ways before a read so that a result depending on them shows.
class GuardedBlock
{
public:
    // The guard lies in the same allocation as the block, so without the sanitizer a kernel that
    // strays into it does not crash and is found by its effect on the bytes instead.
    static constexpr size_t kGuardBytes = 16;

    GuardedBlock(const std::vector<uint8_t>& contents, uint8_t guard)
        : size_(contents.size()), bytes_(size_ + kGuardBytes, guard)
    {
        // The vector was filled with the guard value throughout, so copying the contents over its
        // front leaves just the guard bytes at the end.
        std::copy(contents.begin(), contents.end(), bytes_.begin());
        ASAN_POISON_MEMORY_REGION(bytes_.data() + size_, kGuardBytes);
    }
    // The poison is lifted before the vector releases its memory, since whoever receives that
    // memory next would otherwise be reported for using it.
    ~GuardedBlock() { ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + size_, kGuardBytes); }
    // A copied vector would read the poisoned guard, and the copy's own guard would carry no
    // poison.
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    uint8_t* Data() { return bytes_.data(); }
    std::vector<uint8_t> Contents() const
    {
        // Stops at the block's end, because reading the guard here would itself trigger a report.
        return {bytes_.begin(), bytes_.begin() + static_cast<long>(size_)};
    }
    bool GuardHolds(uint8_t guard)
    {
        // The check has to read the guard, so the poison is lifted for the comparison and put back
        // before returning, which leaves the block guarded for later calls.
        ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + size_, kGuardBytes);
        const bool holds = std::all_of(bytes_.begin() + static_cast<long>(size_), bytes_.end(),
                                       [guard](uint8_t b) { return b == guard; });
        ASAN_POISON_MEMORY_REGION(bytes_.data() + size_, kGuardBytes);
        return holds;
    }

private:
    // Must be declared before bytes_: members are initialised in declaration order, and the
    // initialiser of bytes_ reads this size.
    size_t size_;
    std::vector<uint8_t> bytes_;
};

TEST(Converters, PackedBlocksAreNotReadOrWrittenBeyondTheirLastFrame)
{
    std::mt19937 rng(99);
    // A gain of 1.5, which drives loud samples into saturation while quieter ones keep their
    // fraction.
    const uint64_t gain = 3 * kUnityGain / 2;
    for (Mode mode : {Mode::Copy, Mode::Mix, Mode::CopyGain, Mode::MixGain})
        for (const ClassCase& s : kClasses)
            for (const ClassCase& d : kClasses)
                for (size_t frames : {size_t{1}, size_t{5}})
                {
                    SCOPED_TRACE(std::string(ModeName(mode)) + " " + s.name + " -> " + d.name + " frames " +
                                 std::to_string(frames));
                    const size_t ss = SampleSize(s.format), ds = SampleSize(d.format);
                    const auto srcBytes = Samples(rng, s.format, frames, ss, 0);
                    const auto dstBytes = Samples(rng, d.format, frames, ds, 0);
                    auto expected = dstBytes;
                    for (size_t i = 0; i < frames; ++i)
                        RefSample(mode, s.format, &srcBytes[i * ss], d.format, &expected[i * ds], gain);
                    // The expected bytes do not depend on the guard. A kernel that lets bytes past
                    // the end leak into its result would have to give the same answer for zeros
                    // and for 0xFF to pass.
                    for (uint8_t guard : {uint8_t{0x00}, uint8_t{0xFF}})
                    {
                        // Fresh blocks for each guard value, because the previous round has
                        // already converted into its destination.
                        GuardedBlock src(srcBytes, guard), dst(dstBytes, guard);
                        const bool mix = mode == Mode::Mix || mode == Mode::MixGain;
                        if (mode == Mode::CopyGain || mode == Mode::MixGain)
                            SelectGainConverter(s.format, d.format, mix)(src.Data(), ss, dst.Data(), ds,
                                                                         frames, gain);
                        else
                            SelectConverter(s.format, d.format, mix)(src.Data(), ss, dst.Data(), ds, frames);
                        EXPECT_EQ(dst.Contents(), expected) << "guard " << int{guard};
                        EXPECT_TRUE(dst.GuardHolds(guard)) << "written past the block";
                        EXPECT_TRUE(src.GuardHolds(guard)) << "source changed past the block";
                    }
                }
    // The level kernels read the same way.
    for (const ClassCase& s : kClasses)
    {
        SCOPED_TRACE(s.name);
        const size_t ss = SampleSize(s.format);
        std::vector<uint8_t> quiet(ss, 0);
        // The value 1 << 16 is the smallest positive 16-bit sample, and each of the classes can
        // hold it exactly. The true peak is thus tiny, and a guard byte mistaken for sample data,
        // above all 0x7F, would raise it far beyond that.
        RefWrite(s.format, 1 << 16, quiet.data());
        for (uint8_t guard : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}})
        {
            GuardedBlock src(quiet, guard);
            uint32_t peak = 0;
            SelectLevelKernel(s.format)(src.Data(), ss, &peak, 1);
            EXPECT_EQ(peak, 1u << 16) << "guard " << int{guard};
        }
    }
}

// ---- Kernel forms ----------------------------------------------------------------------------
struct StrideCase
{
    const char* what;
    // Channels are counted in samples, not bytes, and the channel index starts at 0 and must be
    // below its count. MakeChannelBlock multiplies both by the sample size to get stride and
    // offset.
    size_t sourceChannels, sourceChannel;
    size_t destinationChannels, destinationChannel;
};

// The channel sits last in its frame wherever it is strided, so its last sample ends at the block's
// end, at the guard page.
const StrideCase kStrideCases[] = {
    {"contiguous", 1, 0, 1, 0},
    {"strided both", 3, 2, 3, 2},
    {"stereo both", 2, 1, 2, 1},
    {"strided source", 2, 1, 1, 0},
    {"strided destination", 1, 0, 8, 7},
    {"stereo destination", 1, 0, 2, 1},
    {"stereo source, three-channel destination", 2, 1, 3, 2},
    // Wide source frames, which windows read two registers at a time.
    {"eight channels both", 8, 7, 8, 7},
    {"eight-channel source", 8, 7, 1, 0},
};

// The order matters. The tests use the first entry to run kernels without gain just once, and the
// pattern test takes the first four entries as its set of gains at or below unity, so new gains
// belong after those.
const uint64_t kFormGains[] = {0,
                               kUnityGain,
                               0xB3333333ull,      // about 0.7
                               kUnityGain / 3 + 1, // below unity, odd fraction
                               0x180000000ull,     // 1.5
                               3 * kUnityGain + 0x12345678,
                               0x7FFFFFFFFFFFFFFFull, // the largest factor
                               0x8000000000000000ull, // the most negative
                               0xFFFFFFFF00000000ull, // -1
                               0xFFFFFFFF80000000ull, // -0.5
                               ~0ull,
                               0x12345679,  // below unity, odd fraction
                               0xFFFFFFFF}; // the largest below unity

// The bytes just before a block, which no kernel may write: regions hold this many more.
constexpr size_t kMarkedBytes = 64;
constexpr uint8_t kMark = 0x5A;

// Copies `bytes` to `at` and marks the bytes before them.
uint8_t* PlaceAt(uint8_t* at, const uint8_t* bytes, size_t size)
{
    std::memcpy(at, bytes, size);
    // Needs kMarkedBytes of writable memory before `at`. The marks are renewed with each placement
    // because blocks of different lengths start at different addresses, and an earlier, longer
    // block may have left its samples here.
    std::memset(at - kMarkedBytes, kMark, kMarkedBytes);
    return at;
}

uint8_t* PlaceAt(uint8_t* at, const std::vector<uint8_t>& bytes)
{
    return PlaceAt(at, bytes.data(), bytes.size());
}

// The same at the end of a guarded region, so that the last byte borders the guard page.
uint8_t* PlaceAtEnd(const GuardedPages& region, const uint8_t* bytes, size_t size)
{
    // `size` plus kMarkedBytes must not exceed the region. A shorter block starts later, but its
    // last byte stays next to the guard page, so an access past the end faults at once, whatever
    // the length.
    return PlaceAt(region.Data() + region.Size() - size, bytes, size);
}

uint8_t* PlaceAtEnd(const GuardedPages& region, const std::vector<uint8_t>& bytes)
{
    return PlaceAtEnd(region, bytes.data(), bytes.size());
}

// Only meaningful for a pointer returned by one of the placing functions. The guard page catches
// accesses after the block, and this catches writes before it.
bool MarkBefore(const uint8_t* block)
{
    return std::all_of(block - kMarkedBytes, block, [](uint8_t b) { return b == kMark; });
}

// Every length from 1 to `upTo`, then the longer ones given.
std::vector<size_t> FrameCounts(size_t upTo, std::initializer_list<size_t> longer)
{
    // Callers take the last entry as the longest length and size their memory by it, so the longer
    // lengths must be given in rising order and exceed `upTo`. With 70 and {128, 191, 259} the
    // result has 73 entries ending in 259.
    std::vector<size_t> counts;
    for (size_t frames = 1; frames <= upTo; ++frames)
        counts.push_back(frames);
    counts.insert(counts.end(), longer);
    return counts;
}

// One channel of `layout` over `frames`: random source and destination bytes, and the destination
// as the reference leaves it.
struct ChannelBlock
{
    // Both strides are in bytes.
    size_t sourceStride, destinationStride;
    std::vector<uint8_t> source, destination, expected;
};

ChannelBlock MakeChannelBlock(std::mt19937& rng, Mode mode, const ClassCase& s, const ClassCase& d,
                              const StrideCase& layout, size_t frames, uint64_t gain)
{
    const size_t ss = SampleSize(s.format), ds = SampleSize(d.format);
    ChannelBlock b{ss * layout.sourceChannels, ds * layout.destinationChannels, {}, {}, {}};
    b.source = Samples(rng, s.format, frames, b.sourceStride, layout.sourceChannel * ss);
    b.destination = Samples(rng, d.format, frames, b.destinationStride, layout.destinationChannel * ds);
    // Channels other than the converted one keep their destination bytes in `expected`, so
    // comparing the full block also proves that the kernel left them alone.
    b.expected = b.destination;
    for (size_t i = 0; i < frames; ++i)
        RefSample(mode, s.format, &b.source[i * b.sourceStride + layout.sourceChannel * ss], d.format,
                  &b.expected[i * b.destinationStride + layout.destinationChannel * ds], gain);
    return b;
}

TEST(ConverterForms, EveryFormGivesTheReferenceBytesOnBlocksEndingAtAGuardPage)
{
    // Every length up to 70, and a few long enough for the loops that take several registers at once.
    const std::vector<size_t> frameCounts = FrameCounts(70, {128, 191, 259});
    const size_t kMaxFrames = frameCounts.back();
    // Room for the longest block in the widest layout: 259 frames of 8 channels at 4 bytes are
    // 8288 bytes, plus the marks before it. A layout with more than 8 channels needs these sizes
    // raised.
    GuardedPages sourceRegion(kMaxFrames * 8 * 4 + kMarkedBytes),
        destinationRegion(kMaxFrames * 8 * 4 + kMarkedBytes);
    ASSERT_NE(sourceRegion.Data(), nullptr);
    ASSERT_NE(destinationRegion.Data(), nullptr);
    std::mt19937 rng(2024);
    // Counts the kernel calls, so that the test cannot pass by skipping every form and every pair.
    size_t checked = 0;
    for (KernelForm form : kKernelForms)
    {
        // A form the processor lacks must not be called, since its instructions would fault.
        if (!IsKernelFormAvailable(form))
            continue;
        for (Mode mode : {Mode::Copy, Mode::Mix, Mode::CopyGain, Mode::MixGain})
            for (const ClassCase& s : kClasses)
                for (const ClassCase& d : kClasses)
                    for (const StrideCase& layout : kStrideCases)
                        for (uint64_t gain : kFormGains)
                        {
                            const bool withGain = mode == Mode::CopyGain || mode == Mode::MixGain;
                            const bool mix = mode == Mode::Mix || mode == Mode::MixGain;
                            if (!withGain && gain != kFormGains[0])
                                continue;
                            // Both kernels are requested even though one is called, which checks
                            // that each form offers a kernel for each format pair in both
                            // families.
                            const ConvertKernel unity = SelectConverter(s.format, d.format, mix, form);
                            const GainKernel scaled = SelectGainConverter(s.format, d.format, mix, form);
                            ASSERT_NE(unity, nullptr);
                            ASSERT_NE(scaled, nullptr);
                            // Pairs a vector form leaves to the plain kernel are checked with the plain form.
                            if (form != KernelForm::Plain &&
                                (withGain
                                     ? scaled ==
                                           SelectGainConverter(s.format, d.format, mix, KernelForm::Plain)
                                     : unity == SelectConverter(s.format, d.format, mix, KernelForm::Plain)))
                                continue;
                            const size_t ss = SampleSize(s.format), ds = SampleSize(d.format);
                            // Each frame converts on its own: every length takes the start of one
                            // block made for the longest.
                            const ChannelBlock block = MakeChannelBlock(rng, mode, s, d, layout, kMaxFrames, gain);
                            const size_t sstride = block.sourceStride, dstride = block.destinationStride;
                            for (size_t frames : frameCounts)
                            {
                                const std::span<const uint8_t> srcBytes(block.source.data(), frames * sstride);
                                const std::span<const uint8_t> expected(block.expected.data(), frames * dstride);
                                // Both blocks are laid out again for each length: the end stays
                                // fixed while the start moves, and the last call has overwritten
                                // the destination.
                                const uint8_t* src = PlaceAtEnd(sourceRegion, srcBytes.data(), srcBytes.size());
                                uint8_t* dst = PlaceAtEnd(destinationRegion, block.destination.data(), expected.size());
                                if (withGain)
                                    scaled(src + layout.sourceChannel * ss, sstride,
                                           dst + layout.destinationChannel * ds, dstride, frames, gain);
                                else
                                    unity(src + layout.sourceChannel * ss, sstride,
                                          dst + layout.destinationChannel * ds, dstride, frames);
                                ++checked;
                                // Besides the destination, the source must be unchanged and the
                                // marks intact. An access past the end never reaches this
                                // comparison, because it faults on the guard page.
                                const bool same = std::equal(expected.begin(), expected.end(), dst) &&
                                                  std::equal(srcBytes.begin(), srcBytes.end(), src) &&
                                                  MarkBefore(dst);
                                if (!same)
                                {
                                    // The message is built only on failure, which keeps a trace
                                    // string out of this very hot loop. The test stops at the
                                    // first mismatch, as one broken kernel would otherwise report
                                    // thousands of times.
                                    ADD_FAILURE() << KernelFormName(form) << " " << ModeName(mode) << " "
                                                  << s.name << " -> " << d.name << " " << layout.what
                                                  << " frames " << frames << " gain 0x" << std::hex << gain;
                                    return;
                                }
                            }
                        }
    }
    EXPECT_GT(checked, 0u);
}

// A mix stores each window with a span that may begin before it; near the start of a block's first
// page it must begin at its window instead, and it never writes before the block.
TEST(ConverterForms, MixesIntoBlocksStartingNearAPageGiveTheReferenceBytes)
{
    constexpr size_t kPage = 4096;
    GuardedPages region(3 * kPage);
    ASSERT_NE(region.Data(), nullptr);
    // The destination starts in the second page so that the page before it is mapped and holds the
    // marks. A write before the block is thus found by MarkBefore rather than by a fault.
    uint8_t* const page = region.Data() + kPage;
    std::mt19937 rng(31);
    // Windows narrower than a register: their spans reach before them.
    const StrideCase layouts[] = {
        {"strided both", 3, 2, 3, 2},
        {"stereo both", 2, 1, 2, 1},
        {"strided source", 2, 1, 1, 0},
        {"eight-channel source", 8, 7, 1, 0},
    };
    size_t checked = 0;
    for (KernelForm form : kKernelForms)
    {
        if (!IsKernelFormAvailable(form))
            continue;
        for (const ClassCase& s : kClasses)
            for (const ClassCase& d : kClasses)
                for (const StrideCase& layout : layouts)
                    for (uint64_t gain : {kUnityGain, uint64_t{0xB3333333}})
                        for (size_t offset : {size_t{0}, size_t{6}, size_t{40}, size_t{64}})
                        {
                            const GainKernel scaled = SelectGainConverter(s.format, d.format, true, form);
                            ASSERT_NE(scaled, nullptr);
                            const size_t ss = SampleSize(s.format), ds = SampleSize(d.format);
                            // Between 40 and 63 frames. At most 63 frames of 8 channels at 4 bytes
                            // are 2016 bytes of source at the region's end, so source, destination
                            // and marks fit into the three pages without meeting.
                            const size_t frames = 40 + rng() % 24;
                            const ChannelBlock block =
                                MakeChannelBlock(rng, Mode::MixGain, s, d, layout, frames, gain);
                            const std::vector<uint8_t>& expected = block.expected;
                            const uint8_t* src = PlaceAtEnd(region, block.source);
                            uint8_t* dst = PlaceAt(page + offset, block.destination);
                            scaled(src + layout.sourceChannel * ss, block.sourceStride,
                                   dst + layout.destinationChannel * ds, block.destinationStride, frames,
                                   gain);
                            ++checked;
                            if (!std::equal(expected.begin(), expected.end(), dst) || !MarkBefore(dst))
                            {
                                ADD_FAILURE() << KernelFormName(form) << " " << s.name << " -> " << d.name
                                              << " " << layout.what << " frames " << frames << " at "
                                              << offset << " past a page, gain 0x" << std::hex << gain;
                                return;
                            }
                        }
    }
    EXPECT_GT(checked, 0u);
}

// A gain applied to a buffer in place: a copy's last register that ends with the block would read
// samples the registers before it had already converted.
TEST(ConverterForms, GainCopiesInPlaceGiveTheReferenceBytes)
{
    // Source and destination describe the same channel in each entry, as a conversion in place
    // requires.
    const StrideCase layouts[] = {{"contiguous", 1, 0, 1, 0}, {"stereo", 2, 1, 2, 1}};
    std::mt19937 rng(5);
    size_t checked = 0;
    for (KernelForm form : kKernelForms)
    {
        if (!IsKernelFormAvailable(form))
            continue;
        for (const ClassCase& c : kClasses)
        {
            const GainKernel scaled = SelectGainConverter(c.format, c.format, false, form);
            ASSERT_NE(scaled, nullptr);
            const size_t size = SampleSize(c.format);
            for (const StrideCase& layout : layouts)
                for (uint64_t gain : {uint64_t{0xB3333333}, uint64_t{0x180000000}, kUnityGain / 3 + 1})
                    for (size_t frames = 1; frames <= 40; ++frames)
                    {
                        const ChannelBlock block =
                            MakeChannelBlock(rng, Mode::CopyGain, c, c, layout, frames, gain);
                        // The other channel keeps the source's bytes.
                        std::vector<uint8_t> expected = block.source;
                        // Only the converted channel is taken from the reference. The block's
                        // separate destination was random, so its other channel is of no use here,
                        // while the converted samples do not depend on it because a copy with gain
                        // never reads the destination.
                        for (size_t i = 0; i < frames; ++i)
                        {
                            const size_t at = i * block.destinationStride + layout.destinationChannel * size;
                            std::memcpy(&expected[at], &block.expected[at], size);
                        }
                        std::vector<uint8_t> buffer = block.source;
                        uint8_t* channel = buffer.data() + layout.sourceChannel * size;
                        // The same pointer serves as source and destination, so a kernel that goes
                        // back over samples it has already written applies the gain to them twice.
                        scaled(channel, block.sourceStride, channel, block.destinationStride, frames, gain);
                        ++checked;
                        if (buffer != expected)
                        {
                            ADD_FAILURE() << KernelFormName(form) << " " << c.name << " " << layout.what
                                          << " in place, frames " << frames << " gain 0x" << std::hex << gain;
                            return;
                        }
                    }
        }
    }
    EXPECT_GT(checked, 0u);
}

// A pattern kernel takes whole interleaved frames and one gain for each channel, repeated in each
// frame. The reference gives the result that separate calls per channel would.
TEST(ConverterForms, PatternKernelsGiveTheBytesOfOneCallPerChannelOnBlocksEndingAtAGuardPage)
{
    constexpr size_t kMaxFrames = 40;
    // The counts lie below, at and just above 8 and 16, and include ones such as 3, 6 and 9 for
    // which the pattern of gains does not line up with a power of two.
    constexpr size_t kChannelCounts[] = {1, 2, 3, 6, 8, 9, 16, 17};
    // Sized for 17 channels of 4 bytes, the widest block below; a larger channel count needs
    // larger regions.
    GuardedPages sourceRegion(kMaxFrames * 17 * 4 + kMarkedBytes),
        destinationRegion(kMaxFrames * 17 * 4 + kMarkedBytes);
    ASSERT_NE(sourceRegion.Data(), nullptr);
    ASSERT_NE(destinationRegion.Data(), nullptr);
    std::mt19937 rng(99);
    size_t checked = 0;
    for (KernelForm form : kKernelForms)
    {
        if (!IsKernelFormAvailable(form))
            continue;
        for (bool mix : {false, true})
            for (const ClassCase& s : kClasses)
                for (const ClassCase& d : kClasses)
                    for (size_t channels : kChannelCounts)
                    {
                        const GainPatternKernel pattern =
                            SelectGainPatternConverter(s.format, d.format, mix, form);
                        ASSERT_NE(pattern, nullptr);
                        const size_t ss = SampleSize(s.format), ds = SampleSize(d.format);
                        for (size_t frames = 1; frames <= kMaxFrames; ++frames)
                        {
                            // Every kind of gain among the channels, unity and 0 included; every
                            // other block only unity and below, as volumes mostly are.
                            constexpr size_t kUnityAndBelow = 4; // the first gains of kFormGains
                            // Even lengths draw from 0, unity, about 0.7 and about one third; odd
                            // lengths draw from all thirteen gains. Gains above unity or below
                            // zero might send a kernel down a more general path, so without the
                            // even lengths the path for ordinary volumes would seldom run for
                            // whole blocks.
                            const size_t kinds = frames % 2 == 0 ? kUnityAndBelow : std::size(kFormGains);
                            std::vector<uint64_t> gains(channels);
                            for (uint64_t& g : gains)
                                g = kFormGains[rng() % kinds];
                            // The block is generated as if it were one packed channel of frames *
                            // channels samples, so each channel holds random data and the planted
                            // extremes fall on the first five samples.
                            const auto srcBytes = Samples(rng, s.format, frames * channels, ss, 0);
                            const auto dstBytes = Samples(rng, d.format, frames * channels, ds, 0);
                            auto expected = dstBytes;
                            for (size_t k = 0; k < frames * channels; ++k)
                            {
                                // Samples are interleaved, so the channel is the remainder: with 3
                                // channels, sample 4 is channel 1 of frame 1 and takes gains[1].
                                const uint64_t g = gains[k % channels];
                                // In a pattern kernel unity means a true copy, and the choice is
                                // visible: a copy between AM824 codes keeps the label, whereas the
                                // single-channel gain kernels at unity write 0x40. For the other
                                // formats both modes give the same bytes.
                                const Mode mode = g == kUnityGain ? (mix ? Mode::Mix : Mode::Copy)
                                                                  : (mix ? Mode::MixGain : Mode::CopyGain);
                                RefSample(mode, s.format, &srcBytes[k * ss], d.format, &expected[k * ds], g);
                            }
                            const uint8_t* src = PlaceAtEnd(sourceRegion, srcBytes);
                            uint8_t* dst = PlaceAtEnd(destinationRegion, dstBytes);
                            pattern(src, dst, frames, channels, gains.data());
                            ++checked;
                            if (!std::equal(expected.begin(), expected.end(), dst) ||
                                !std::equal(srcBytes.begin(), srcBytes.end(), src) || !MarkBefore(dst))
                            {
                                ADD_FAILURE()
                                    << KernelFormName(form) << (mix ? " mix " : " copy ") << s.name << " -> "
                                    << d.name << " channels " << channels << " frames " << frames;
                                return;
                            }
                        }
                    }
    }
    EXPECT_GT(checked, 0u);
}

// A run is a group of adjacent channels converted with one gain, which may start at different
// positions in source and destination frames. The entry {6, 3, 3, 0, 3} moves channels 3 to 5 of a
// six-channel frame into all of a three-channel one.
struct RunKernelCase
{
    // On each side the first channel plus the run's length must not exceed the channel count, or
    // the run would spill into the next frame.
    size_t sourceChannels, sourceFirst;
    size_t destinationChannels, destinationFirst;
    size_t channels;
};

// Each run ends its frames on both sides, so its last sample borders the guard page.
const RunKernelCase kRunCases[] = {
    {1, 0, 1, 0, 1},
    {2, 1, 2, 1, 1},
    {8, 1, 8, 1, 7},
    {6, 3, 3, 0, 3},
    {5, 3, 4, 2, 2},
    {16, 0, 16, 0, 16},
    {18, 1, 17, 0, 17},
    // Runs of exactly a register of the narrower lanes, whole frames and inside wider ones.
    {8, 0, 8, 0, 8},
    {10, 2, 9, 1, 8},
    {5, 1, 6, 2, 4},
};

TEST(ConverterForms, RunKernelsGiveTheBytesOfOneCallPerChannelOnBlocksEndingAtAGuardPage)
{
    const std::vector<size_t> frameCounts = FrameCounts(24, {37, 64, 129});
    const size_t kMaxFrames = frameCounts.back();
    // 18 is the largest channel count in kRunCases on either side; a wider case needs larger
    // regions.
    GuardedPages sourceRegion(kMaxFrames * 18 * 4 + kMarkedBytes),
        destinationRegion(kMaxFrames * 18 * 4 + kMarkedBytes);
    ASSERT_NE(sourceRegion.Data(), nullptr);
    ASSERT_NE(destinationRegion.Data(), nullptr);
    std::mt19937 rng(7);
    size_t checked = 0;
    for (KernelForm form : kKernelForms)
    {
        if (!IsKernelFormAvailable(form))
            continue;
        for (bool mix : {false, true})
            for (const ClassCase& s : kClasses)
                for (const ClassCase& d : kClasses)
                {
                    const RunKernel run = SelectRunConverter(s.format, d.format, mix, form);
                    ASSERT_NE(run, nullptr);
                    // This form has no kernel of its own for the pair, and the plain one is
                    // checked in the plain round.
                    if (form != KernelForm::Plain && run == SelectRunConverter(s.format, d.format, mix, KernelForm::Plain))
                        continue;
                    const size_t ss = SampleSize(s.format), ds = SampleSize(d.format);
                    for (const RunKernelCase& c : kRunCases)
                        for (uint64_t gain : kFormGains)
                        {
                            // Each frame converts on its own: every length takes the start of one
                            // block made for the longest.
                            const size_t sstride = ss * c.sourceChannels, dstride = ds * c.destinationChannels;
                            const auto sourceBlock = Samples(rng, s.format, kMaxFrames, sstride, c.sourceFirst * ss);
                            const auto destinationBlock =
                                Samples(rng, d.format, kMaxFrames, dstride, c.destinationFirst * ds);
                            auto expectedBlock = destinationBlock;
                            // As in the pattern kernels, unity stands for a plain copy or mix, so
                            // AM824 labels survive a copy at unity.
                            const Mode mode = gain == kUnityGain ? (mix ? Mode::Mix : Mode::Copy)
                                                                 : (mix ? Mode::MixGain : Mode::CopyGain);
                            // The channels outside the run are never visited, so `expectedBlock`
                            // keeps their original destination bytes and the comparison covers
                            // them.
                            for (size_t i = 0; i < kMaxFrames; ++i)
                                for (size_t k = 0; k < c.channels; ++k)
                                    RefSample(mode, s.format, &sourceBlock[i * sstride + (c.sourceFirst + k) * ss],
                                              d.format, &expectedBlock[i * dstride + (c.destinationFirst + k) * ds],
                                              gain);
                            for (size_t frames : frameCounts)
                            {
                                const std::span<const uint8_t> srcBytes(sourceBlock.data(), frames * sstride);
                                const std::span<const uint8_t> expected(expectedBlock.data(), frames * dstride);
                                const uint8_t* src = PlaceAtEnd(sourceRegion, srcBytes.data(), srcBytes.size());
                                uint8_t* dst = PlaceAtEnd(destinationRegion, destinationBlock.data(), expected.size());
                                // The pointers address the first channel of the run and not the
                                // start of the frame, while the strides still span whole frames.
                                run(src + c.sourceFirst * ss, sstride, dst + c.destinationFirst * ds, dstride, frames,
                                    c.channels, gain);
                                ++checked;
                                if (!std::equal(expected.begin(), expected.end(), dst) ||
                                    !std::equal(srcBytes.begin(), srcBytes.end(), src) || !MarkBefore(dst))
                                {
                                    ADD_FAILURE() << KernelFormName(form) << (mix ? " mix " : " copy ") << s.name
                                                  << " -> " << d.name << " run of " << c.channels << " from "
                                                  << c.sourceFirst << "/" << c.sourceChannels << " to "
                                                  << c.destinationFirst << "/" << c.destinationChannels
                                                  << " frames " << frames << " gain 0x" << std::hex << gain;
                                    return;
                                }
                            }
                        }
                }
    }
    EXPECT_GT(checked, 0u);
}

// The comparison tests skip a vector form where its kernel equals the plain one. That would let
// them pass without testing anything if a table entry fell back by mistake, so the little-endian
// pairs are required to differ from plain in all four kernel families. Other pairs are free to
// fall back.
TEST(ConverterForms, TheVectorFormsHaveTheirOwnLittleEndianKernels)
{
    // Otherwise the comparison above would only check the plain kernel against itself.
    constexpr SampleFormat L16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, L24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN,
                           L32 = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
    for (KernelForm form : {KernelForm::Sse2, KernelForm::Sse41, KernelForm::Avx2, KernelForm::Avx512,
                            KernelForm::Avx512Icl})
    {
        if (!IsKernelFormAvailable(form))
            continue;
        SCOPED_TRACE(KernelFormName(form));
        for (SampleFormat s : {L16, L24, L32})
            for (SampleFormat d : {L16, L24, L32})
                for (bool mix : {false, true})
                {
                    EXPECT_NE(SelectConverter(s, d, mix, form),
                              SelectConverter(s, d, mix, KernelForm::Plain));
                    EXPECT_NE(SelectGainConverter(s, d, mix, form),
                              SelectGainConverter(s, d, mix, KernelForm::Plain));
                    EXPECT_NE(SelectGainPatternConverter(s, d, mix, form),
                              SelectGainPatternConverter(s, d, mix, KernelForm::Plain));
                    EXPECT_NE(SelectRunConverter(s, d, mix, form), SelectRunConverter(s, d, mix, KernelForm::Plain));
                }
    }
}

TEST(ConverterForms, TheDefaultSelectionIsTheBestFormOfThisProcessor)
{
    const KernelForm best = BestKernelForm();
    ASSERT_TRUE(IsKernelFormAvailable(best));
    EXPECT_TRUE(IsKernelFormAvailable(KernelForm::Plain));
    // SSE2 belongs to the base instruction set of 64-bit x86, so this form is expected wherever
    // the tests run.
    EXPECT_TRUE(IsKernelFormAvailable(KernelForm::Sse2));
    for (const ClassCase& s : kClasses)
        for (const ClassCase& d : kClasses)
            for (bool mix : {false, true})
            {
                // Leaving out the form must give the same function as naming the best one.
                // Pointers are compared, so the test does not depend on which form this processor
                // ends up with.
                EXPECT_EQ(SelectConverter(s.format, d.format, mix),
                          SelectConverter(s.format, d.format, mix, best));
                EXPECT_EQ(SelectGainConverter(s.format, d.format, mix),
                          SelectGainConverter(s.format, d.format, mix, best));
            }
    // Naming a form explicitly does not turn an unsupported format into a supported one.
    EXPECT_EQ(
        SelectConverter(SAMPLE_FORMAT_FLOAT, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, false, KernelForm::Plain),
        nullptr);
}

// ---- Levels ----------------------------------------------------------------------------------
struct LevelCase
{
    // Passed to the kernel as raw 16-bit little-endian bytes, which relies on the host storing
    // int16_t that way.
    std::vector<int16_t> samples;
    // Expressed at the 32-bit scale, with the sample in the upper bits.
    uint32_t peak;
};

TEST(Converters, LevelIsTheLargestMagnitude)
{
    // Negative samples count by their bitwise complement: -1 is 0xFFFF0000 at 32-bit scale and
    // gives 0x0000FFFF, and -32768 is 0x80000000 and gives 0x7FFFFFFF. The most negative sample
    // therefore has a magnitude that fits, where negating it would overflow. Positive samples
    // count as they are, so 32767 gives 0x7FFF0000.
    const LevelCase cases[] = {
        {{0, -1, -32768}, 0x7FFFFFFF},
        {{32767}, 0x7FFF0000},
        {{-1}, 0x0000FFFF},
        {{0, 0}, 0},
    };
    for (const LevelCase& c : cases)
    {
        // The kernel only raises the value it finds here, so each measurement has to start from 0.
        uint32_t peak = 0;
        SelectLevelKernel(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN)(c.samples.data(), 2, &peak, c.samples.size());
        EXPECT_EQ(peak, c.peak);
    }
    // Starts at the highest level there is; the sample 5, or 0x00050000, must not lower it. This
    // is what lets a caller gather one peak over several blocks.
    uint32_t kept = 0x7FFFFFFF;
    const int16_t quiet = 5;
    SelectLevelKernel(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN)(&quiet, 2, &kept, 1);
    EXPECT_EQ(kept, 0x7FFFFFFFu) << "a level only rises";
}

TEST(Converters, MeasureLevelsFillsOnePeakPerChannelOfTheRun)
{
    // 3 channels of 24-bit big-endian; the run is channels 1 and 2.
    const uint8_t frames[] = {0x7F, 0xFF, 0xFF, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0xFF,
                              0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x80, 0x00, 0x00};
    uint32_t peaks[2] = {0, 0};
    // Channel 0 holds 0x7FFFFF in the first frame. If it were counted, the first peak would be
    // 0x7FFFFF00 instead of the 0x00200000 that channel 1 reaches in the second frame.
    const ChannelRun run{SAMPLE_FORMAT_24BIT_BIG_ENDIAN, 3, 1, 2, 0};
    EXPECT_EQ(MeasureLevels(2, run, frames, peaks), S_OK);
    EXPECT_EQ(peaks[0], 0x00200000u);
    EXPECT_EQ(peaks[1], 0x7FFFFFFFu) << "-0x800000 is the largest magnitude";

    EXPECT_EQ(MeasureLevels(2, run, nullptr, peaks), E_INVALIDARG);
    // The run starts at channel 2 and is two channels long, so it would end past the three
    // channels of the frame.
    EXPECT_EQ(MeasureLevels(2, ChannelRun{SAMPLE_FORMAT_24BIT_BIG_ENDIAN, 3, 2, 2, 0}, frames, peaks),
              E_INVALIDARG);
    // A format without a level kernel is not treated as an error. S_FALSE is a success code, so a
    // caller that only tests for failure will not notice that nothing was measured.
    EXPECT_EQ(MeasureLevels(2, ChannelRun{SAMPLE_FORMAT_FLOAT, 3, 0, 1, 0}, frames, peaks), S_FALSE);
}

TEST(Converters, ZeroFillTouchesOnlyTheSamples)
{
    // Three samples of 3 bytes, each 4 bytes after the last. The fourth byte of each step belongs
    // to something else and must keep its 0xEE.
    std::vector<uint8_t> b(4 * 3, 0xEE);
    ZeroFill(b.data(), 4, 3, 3);
    EXPECT_EQ(b, (std::vector<uint8_t>{0, 0, 0, 0xEE, 0, 0, 0, 0xEE, 0, 0, 0, 0xEE}));
}

// ---- Names -----------------------------------------------------------------------------------
TEST(SampleFormatNames, EveryCodeHasItsName)
{
    // The codes are written as numbers rather than through their constants, so that changing a
    // constant's value fails here. A code that is not known gets a fixed text rather than a null
    // pointer, which lets callers print the result directly.
    const std::pair<SampleFormat, const char*> cases[] = {
        {0x80000001, "SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN"},
        {0x80000002, "SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN"},
        {0x80000003, "SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN"},
        {0x82000003, "SAMPLE_FORMAT_FLOAT"},
        {0xC0000001, "SAMPLE_FORMAT_16BIT_BIG_ENDIAN"},
        {0xC0000002, "SAMPLE_FORMAT_24BIT_BIG_ENDIAN"},
        {0xC0000003, "SAMPLE_FORMAT_32BIT_BIG_ENDIAN"},
        {0xC1000003, "SAMPLE_FORMAT_AM824"},
        {0, "SAMPLE_FORMAT_INVALID"},
        {0x12345678, "UNKNOWN_SAMPLE_FORMAT"},
    };
    // Compares the text, since equal names need not share an address.
    for (auto& [code, name] : cases)
        EXPECT_STREQ(SampleFormatName(code), name) << std::hex << code;
}
} // namespace
