// The conversion kernels beside memcpy of the same bytes (the wider side of the block) between the
// same buffers, both measured back to back in rounds inside each benchmark so that the ratio
// `vs_memcpy` comes from one moment of the machine. Sources and destinations lie apart, at offsets
// that keep them from aliasing at 4 KiB.
// "per-channel" calls the kernel once per channel with the interleaved stride, as the matrix mix
// does for a full matrix; "strided-run" gives the frame's channels to the run kernel with the same
// stride, as a run over part of each frame goes (here it covers them all, so the bytes are those
// of the other two); "whole-block" converts every channel of the frames in one call, as a run that
// covers its frames does. Each kernel runs in its plain form (the reference), in the best form of this
// processor and in AVX2 and AVX-512 where the best is wider; where libswresample is present it converts the
// pairs it has (16 <-> 32 bit) in the same way. The matrix mixes go through MixThroughMatrix as
// the render ring does.
#include "Device/Streaming/Usb/Formats/ChannelLayout.h"
#include "Device/Streaming/Usb/Formats/Converters.h"
#include "Device/Streaming/Usb/Formats/GainMatrix.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(VANTOR_HAVE_SWRESAMPLE)
extern "C"
{
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#endif

namespace
{
constexpr size_t kPage = 4096;

// Sources start on a page and destinations 1 KiB and a cache line into theirs: with both at the
// same offset in their pages, a load from the source would falsely depend on the store just made at
// the same address modulo 4 KiB, and the copy under test would stall where the engine's does not.
enum class Place : size_t
{
    Source = 0,
    Destination = 1024 + 64,
};

// Every buffer of one place is the same memory, the work's and the memcpy's it is measured against
// alike: a placement that slowed one of the two would otherwise flatter or wrong the ratio. The
// pages around the buffers are present, as they are around a block inside the engine's buffers: a
// masked access whose unused bytes reach into a page not yet touched costs this processor hundreds
// of cycles, which would be measured in place of the kernel.
class AlignedBuffer
{
public:
    static constexpr size_t kLargest = 64 * 1024;

    AlignedBuffer(size_t bytes, Place place) : bytes_(bytes), data_(Region(place))
    {
        if (bytes > kLargest)
            std::abort();
        uint32_t x = 0x12345678 ^ static_cast<uint32_t>(bytes);
        for (size_t i = 0; i < bytes; ++i)
        {
            x = x * 1664525u + 1013904223u;
            data_[i] = static_cast<uint8_t>(x >> 24);
        }
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    uint8_t* Data() const { return data_; }
    size_t Size() const { return bytes_; }

private:
    // Two regions a page apart past the largest buffer, kept for the whole run.
    static uint8_t* Region(Place place)
    {
        static constexpr size_t kRegion = kLargest + 2 * kPage;
        static uint8_t* const arena = []
        {
            auto* bytes = static_cast<uint8_t*>(std::aligned_alloc(kPage, 2 * kRegion));
            if (!bytes)
                std::abort();
            std::memset(bytes, 0, 2 * kRegion);
            return bytes;
        }();
        return arena + (place == Place::Source ? 0 : kRegion) + static_cast<size_t>(place);
    }

    size_t bytes_;
    uint8_t* data_;
};

using Clock = std::chrono::steady_clock;

double SecondsPerRun(const std::function<void()>& run, size_t repeats)
{
    const auto start = Clock::now();
    for (size_t i = 0; i < repeats; ++i)
    {
        run();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(repeats);
}

// Runs the work inside the benchmark loop, then times it and memcpy of `bytes` back to back in
// rounds. The ratio is the median of the rounds' own ratios, so that a change of the machine's
// speed between rounds moves both sides of each one; the rate is the work's best round.
void Measure(benchmark::State& state, size_t bytes, const std::function<void()>& work)
{
    for (auto _ : state)
    {
        work();
        benchmark::ClobberMemory();
    }
    AlignedBuffer from(bytes, Place::Source), to(bytes, Place::Destination);
    const auto copy = [&] { std::memcpy(to.Data(), from.Data(), bytes); };
    const size_t repeats = std::clamp<size_t>(static_cast<size_t>(state.iterations()) / 8, 200, 100000);
    constexpr int kRounds = 9;
    std::vector<double> ratios;
    double kernel = 1e30;
    for (int round = 0; round < kRounds; ++round)
    {
        const double seconds = SecondsPerRun(work, repeats);
        ratios.push_back(SecondsPerRun(copy, repeats) / seconds);
        kernel = std::min(kernel, seconds);
    }
    std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["vs_memcpy"] = ratios[kRounds / 2];
    state.counters["best_GBps"] = static_cast<double>(bytes) / kernel / 1e9;
}

struct Pair
{
    const char* name;
    SampleFormat source;
    SampleFormat destination;
};

constexpr SampleFormat L16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, L24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN,
                       L32 = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;

const Pair kPairs[] = {
    {"16LE->32LE", L16, L32}, {"32LE->16LE", L32, L16}, {"24LE->32LE", L24, L32},
    {"32LE->24LE", L32, L24}, {"16LE->24LE", L16, L24}, {"24LE->16LE", L24, L16},
};

struct Mode
{
    const char* name;
    bool mix;
    bool gain;
};
const Mode kModes[] = {
    {"copy", false, false}, {"mix", true, false}, {"copy-gain", false, true}, {"mix-gain", true, true}};

struct Shape
{
    size_t frames;
    uint32_t channels;
};
const Shape kShapes[] = {{48, 2}, {512, 2}, {512, 8}};

constexpr uint64_t kGain = 0xB3333333ull; // about 0.7

size_t WiderBytes(const Pair& pair, const Shape& shape)
{
    return shape.frames * shape.channels * std::max(SampleSize(pair.source), SampleSize(pair.destination));
}

enum class Walk
{
    WholeBlock,
    PerChannel,
    StridedRun,
};
const char* WalkName(Walk walk)
{
    return walk == Walk::WholeBlock ? "whole-block" : walk == Walk::PerChannel ? "per-channel" : "strided-run";
}

void Convert(benchmark::State& state, Pair pair, Mode mode, Shape shape, Walk walk, KernelForm form)
{
    const size_t ss = SampleSize(pair.source), ds = SampleSize(pair.destination);
    const size_t channels = shape.channels, frames = shape.frames;
    AlignedBuffer source(frames * channels * ss, Place::Source),
        destination(frames * channels * ds, Place::Destination);
    const ConvertKernel unity = SelectConverter(pair.source, pair.destination, mode.mix, form);
    const GainKernel scaled = SelectGainConverter(pair.source, pair.destination, mode.mix, form);
    const RunKernel run = SelectRunConverter(pair.source, pair.destination, mode.mix, form);
    uint8_t* s = source.Data();
    uint8_t* d = destination.Data();
    const auto work = [&]
    {
        if (walk == Walk::StridedRun)
        {
            run(s, ss * channels, d, ds * channels, frames, channels, mode.gain ? kGain : kUnityGain);
            return;
        }
        if (walk == Walk::WholeBlock)
        {
            if (mode.gain)
                scaled(s, ss, d, ds, frames * channels, kGain);
            else
                unity(s, ss, d, ds, frames * channels);
            return;
        }
        for (size_t c = 0; c < channels; ++c)
        {
            if (mode.gain)
                scaled(s + c * ss, ss * channels, d + c * ds, ds * channels, frames, kGain);
            else
                unity(s + c * ss, ss * channels, d + c * ds, ds * channels, frames);
        }
    };
    Measure(state, WiderBytes(pair, shape), work);
}

void Memcpy(benchmark::State& state, size_t bytes)
{
    AlignedBuffer source(bytes, Place::Source), destination(bytes, Place::Destination);
    Measure(state, bytes, [&] { std::memcpy(destination.Data(), source.Data(), bytes); });
}

// A 6-channel client block mixed into a 6-channel ring through a diagonal matrix, as a volume
// does: one gain on every channel (about 0.7, a master volume) or a gain per channel (from 0.5
// up), which takes one pass per channel.
void MatrixMix(benchmark::State& state, SampleFormat sourceFormat, SampleFormat destinationFormat,
               size_t frames, bool gainPerChannel)
{
    constexpr uint32_t kChannels = 6;
    GainMatrix matrix;
    if (!matrix.Resize(kChannels, kChannels))
    {
        state.SkipWithError("the gain matrix could not be allocated");
        return;
    }
    for (uint32_t c = 0; c < kChannels; ++c)
        matrix.SetEntry(c, c, static_cast<int64_t>(gainPerChannel ? kGain - c * 0x8000000ull : kGain));
    const ChannelRun sourceRun{sourceFormat, kChannels, 0, kChannels, 0};
    const ChannelRun destinationRun{destinationFormat, kChannels, 0, kChannels, 0};
    AlignedBuffer source(frames * kChannels * SampleSize(sourceFormat), Place::Source);
    AlignedBuffer destination(frames * kChannels * SampleSize(destinationFormat), Place::Destination);
    const size_t bytes =
        frames * kChannels * std::max(SampleSize(sourceFormat), SampleSize(destinationFormat));
    Measure(state, bytes,
            [&]
            {
                MixThroughMatrix(frames, true, sourceRun, source.Data(), 0, destinationRun,
                                 destination.Data(), 0, matrix);
            });
}

#if defined(VANTOR_HAVE_SWRESAMPLE)
AVSampleFormat SwrFormat(SampleFormat f)
{
    return f == L16 ? AV_SAMPLE_FMT_S16 : f == L32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_NONE;
}

void Swresample(benchmark::State& state, Pair pair, Shape shape)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, static_cast<int>(shape.channels));
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &layout, SwrFormat(pair.destination), 48000, &layout,
                            SwrFormat(pair.source), 48000, 0, nullptr) < 0 ||
        swr_init(swr) < 0)
    {
        swr_free(&swr);
        state.SkipWithError("libswresample refused the conversion");
        return;
    }
    AlignedBuffer source(shape.frames * shape.channels * SampleSize(pair.source), Place::Source);
    AlignedBuffer destination(shape.frames * shape.channels * SampleSize(pair.destination),
                              Place::Destination);
    const uint8_t* in[] = {source.Data()};
    uint8_t* out[] = {destination.Data()};
    const int frames = static_cast<int>(shape.frames);
    Measure(state, WiderBytes(pair, shape), [&] { swr_convert(swr, out, frames, in, frames); });
    swr_free(&swr);
    av_channel_layout_uninit(&layout);
}
#endif

// The reference, the best form of this processor and, where that is wider, AVX2 and AVX-512
// beside it, so that one run shows what each step adds.
std::vector<KernelForm> MeasuredForms()
{
    std::vector<KernelForm> forms{KernelForm::Plain};
    for (KernelForm form : {KernelForm::Avx2, KernelForm::Avx512})
        if (BestKernelForm() > form && IsKernelFormAvailable(form))
            forms.push_back(form);
    if (BestKernelForm() != KernelForm::Plain)
        forms.push_back(BestKernelForm());
    return forms;
}

std::string ShapeName(const Shape& shape)
{
    return std::to_string(shape.frames) + "x" + std::to_string(shape.channels);
}

const bool kRegistered = []
{
    constexpr double kMinTime = 0.05;
#if defined(VANTOR_HAVE_SWRESAMPLE)
    benchmark::AddCustomContext("libswresample", swresample_configuration());
#else
    benchmark::AddCustomContext("libswresample", "absent (install libswresample-dev: scripts/deps bench)");
#endif
    std::string forms;
    for (KernelForm form : MeasuredForms())
        forms += std::string(forms.empty() ? "" : ", ") + KernelFormName(form);
    benchmark::AddCustomContext("converter forms", forms);
    for (const Shape& shape : kShapes)
        for (const Pair& pair : kPairs)
        {
            const std::string tail = std::string(pair.name) + "/" + ShapeName(shape);
            benchmark::RegisterBenchmark(("Memcpy/" + tail).c_str(), Memcpy, WiderBytes(pair, shape))
                ->MinTime(kMinTime);
#if defined(VANTOR_HAVE_SWRESAMPLE)
            if (SwrFormat(pair.source) != AV_SAMPLE_FMT_NONE &&
                SwrFormat(pair.destination) != AV_SAMPLE_FMT_NONE)
                benchmark::RegisterBenchmark(("Swresample/" + tail + "/copy/whole-block").c_str(), Swresample,
                                             pair, shape)
                    ->MinTime(kMinTime);
#endif
            for (const Mode& mode : kModes)
                for (Walk walk : {Walk::WholeBlock, Walk::PerChannel, Walk::StridedRun})
                    for (KernelForm form : MeasuredForms())
                        benchmark::RegisterBenchmark((std::string("Convert/") + tail + "/" + mode.name + "/" +
                                                      WalkName(walk) + "/" + KernelFormName(form))
                                                         .c_str(),
                                                     Convert, pair, mode, shape, walk, form)
                            ->MinTime(kMinTime);
        }
    for (size_t frames : {size_t{48}, size_t{512}})
        for (bool perChannel : {false, true})
            for (const Pair& pair : {Pair{"32LE->24LE", L32, L24}, Pair{"24LE->32LE", L24, L32}})
                benchmark::RegisterBenchmark(("MatrixMix/" + std::string(pair.name) + "/" +
                                              std::to_string(frames) + "x6/" +
                                              (perChannel ? "gain-per-channel" : "one-gain"))
                                                 .c_str(),
                                             MatrixMix, pair.source, pair.destination, frames, perChannel)
                    ->MinTime(kMinTime);
    return true;
}();
} // namespace
