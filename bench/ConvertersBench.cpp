// The common conversion kernels beside memcpy of the same bytes (the larger side of the block).
// "per channel" calls the kernel once per channel with the interleaved stride, as a partial run
// is converted; "whole block" converts every channel of the frames in one call, as a run that
// covers its frames is.
#include "Device/Streaming/Usb/Formats/ChannelLayout.h"
#include "Device/Streaming/Usb/Formats/Converters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Pair
{
    const char* name;
    SampleFormat source;
    SampleFormat destination;
};

const Pair kPairs[] = {
    {"16LE->32LE", SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN},
    {"32LE->16LE", SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN},
    {"24LE->32LE", SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN},
    {"32LE->24LE", SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN},
};

struct Mode
{
    const char* name;
    bool mix;
    bool gain;
};
const Mode kModes[] = {
    {"copy", false, false}, {"mix", true, false}, {"copy-gain", false, true}, {"mix-gain", true, true}};

constexpr uint64_t kGain = 0xB3333333ull; // about 0.7

std::vector<uint8_t> Noise(size_t bytes)
{
    std::vector<uint8_t> v(bytes);
    uint32_t x = 0x12345678;
    for (auto& b : v)
    {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

void Convert(benchmark::State& state, Pair pair, Mode mode, uint32_t channels, size_t frames, bool wholeBlock)
{
    const size_t ss = SampleSize(pair.source), ds = SampleSize(pair.destination);
    const auto source = Noise(frames * channels * ss);
    auto destination = Noise(frames * channels * ds);
    const ConvertKernel unity = SelectConverter(pair.source, pair.destination, mode.mix);
    const GainKernel scaled = SelectGainConverter(pair.source, pair.destination, mode.mix);
    for (auto _ : state)
    {
        if (wholeBlock)
        {
            if (mode.gain)
                scaled(source.data(), ss, destination.data(), ds, frames * channels, kGain);
            else
                unity(source.data(), ss, destination.data(), ds, frames * channels);
        }
        else
        {
            for (uint32_t c = 0; c < channels; ++c)
            {
                if (mode.gain)
                    scaled(&source[c * ss], ss * channels, &destination[c * ds], ds * channels, frames,
                           kGain);
                else
                    unity(&source[c * ss], ss * channels, &destination[c * ds], ds * channels, frames);
            }
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * channels * std::max(ss, ds)));
}

void Memcpy(benchmark::State& state, size_t bytes)
{
    const auto source = Noise(bytes);
    std::vector<uint8_t> destination(bytes);
    for (auto _ : state)
    {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The layout conversion as the ring and the stream clients call it: an 8-channel 24-bit device
// group from a 32-bit client group, all channels.
void LayoutToDevice(benchmark::State& state, bool mix)
{
    const size_t frames = static_cast<size_t>(state.range(0));
    const ChannelGroup client[] = {{SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 8, 0, 0}};
    const ChannelGroup device[] = {{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 8, 0, 0}};
    const auto source = Noise(frames * 8 * 4);
    auto destination = Noise(frames * 8 * 3);
    const void* sources[] = {source.data()};
    void* destinations[] = {destination.data()};
    for (auto _ : state)
    {
        ConvertLayout(frames, 8, mix, true, client, sources, 0, 0, device, destinations, 0, 0, nullptr);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * 8 * 4));
}
BENCHMARK_CAPTURE(LayoutToDevice, copy, false)->Arg(48)->Arg(512);
BENCHMARK_CAPTURE(LayoutToDevice, mix, true)->Arg(48)->Arg(512);

const bool kRegistered = []
{
    for (const Pair& pair : kPairs)
        for (uint32_t channels : {2u, 8u})
            for (size_t frames : {size_t{48}, size_t{512}})
            {
                const std::string shape =
                    std::string(pair.name) + "/" + std::to_string(channels) + "ch/" + std::to_string(frames);
                const size_t bytes =
                    frames * channels * std::max(SampleSize(pair.source), SampleSize(pair.destination));
                benchmark::RegisterBenchmark(("Memcpy/" + shape).c_str(), Memcpy, bytes);
                for (const Mode& mode : kModes)
                    for (bool whole : {false, true})
                        benchmark::RegisterBenchmark((std::string("Convert/") + shape + "/" + mode.name +
                                                      (whole ? "/whole-block" : "/per-channel"))
                                                         .c_str(),
                                                     Convert, pair, mode, channels, frames, whole);
            }
    return true;
}();
} // namespace
