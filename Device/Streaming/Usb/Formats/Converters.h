// Per-channel sample conversion, level and silence kernels. Each kernel moves one channel of a
// block: `count` samples (at least 1), one every `stride` bytes; the pointers address the
// channel's first sample. Samples travel as signed 32-bit values with the sample's bits at the
// top; narrowing keeps the top bits, mixing saturates at full scale.
//
// Kernels are plain functions: no locks, no allocation, callable at DISPATCH_LEVEL.
#pragma once

#include "Device/Streaming/Usb/Formats/SampleFormat.h"
#include "Platform/Kernel/NtTypes.h"

#include <cstddef>
#include <cstdint>

// 32.32 fixed point. Values of 2^63 and up act as negative gains (a phase inversion), as the
// gain matrix's signed entries do.
constexpr uint64_t kUnityGain = 0x100000000ull;

using ConvertKernel = void (*)(const void* source, size_t sourceStride, void* destination,
                               size_t destinationStride, size_t count);
using GainKernel = void (*)(const void* source, size_t sourceStride, void* destination,
                            size_t destinationStride, size_t count, uint64_t gain);
// Whole interleaved frames with a gain per channel: `frames` frames of `channels` samples each,
// packed, sample k of a frame scaled by gains[k]. The bytes are those of one gain kernel call per
// channel (the unity kernel where the gain is unity), and the same reading rules hold.
using GainPatternKernel = void (*)(const void* source, void* destination, size_t frames, size_t channels,
                                   const uint64_t* gains);
// Runs of adjacent channels: `channels` samples side by side in each of `frames` frames, the
// frames `stride` bytes apart, every sample scaled by one gain (unity gives the unity kernels'
// bytes). The bytes are those of one kernel call per channel, and the same reading rules hold.
using RunKernel = void (*)(const void* source, size_t sourceStride, void* destination,
                           size_t destinationStride, size_t frames, size_t channels, uint64_t gain);
// Raises *peak to the largest magnitude among the samples (-1 - v for a negative v).
using LevelKernel = void (*)(const void* source, size_t stride, uint32_t* peak, size_t count);

// The forms of the kernels: the plain one, sample by sample, is the reference; the vector forms
// give the same bytes for every input. Avx512Icl is AVX-512 with the 52-bit multiply-add and the
// byte compress and expand (Ice Lake and later). Where a form has no loop of its own for a pair (the
// big-endian and AM824 classes), it serves the plain kernel.
enum class KernelForm : uint8_t
{
    Plain,
    Sse2,
    Sse41,
    Avx2,
    Avx512,
    Avx512Icl,
};
constexpr KernelForm kKernelForms[] = {KernelForm::Plain, KernelForm::Sse2,   KernelForm::Sse41,
                                       KernelForm::Avx2,  KernelForm::Avx512, KernelForm::Avx512Icl};
const char* KernelFormName(KernelForm form);
bool IsKernelFormAvailable(KernelForm form);
// The widest form this processor offers, chosen once; the selectors without a form use it.
KernelForm BestKernelForm();

// Null when either format has no kernels (float, unknown codes).
ConvertKernel SelectConverter(SampleFormat source, SampleFormat destination, bool mix);
// Gain 0 zero-fills the destination when copying and leaves it alone when mixing; products
// beyond full scale saturate.
GainKernel SelectGainConverter(SampleFormat source, SampleFormat destination, bool mix);
// The same for one form, for tests and measurements; null also when the processor lacks the form.
ConvertKernel SelectConverter(SampleFormat source, SampleFormat destination, bool mix, KernelForm form);
GainKernel SelectGainConverter(SampleFormat source, SampleFormat destination, bool mix, KernelForm form);
GainPatternKernel SelectGainPatternConverter(SampleFormat source, SampleFormat destination, bool mix);
GainPatternKernel SelectGainPatternConverter(SampleFormat source, SampleFormat destination, bool mix,
                                             KernelForm form);
RunKernel SelectRunConverter(SampleFormat source, SampleFormat destination, bool mix);
RunKernel SelectRunConverter(SampleFormat source, SampleFormat destination, bool mix, KernelForm form);
LevelKernel SelectLevelKernel(SampleFormat format);

void ZeroFill(void* destination, size_t stride, size_t count, size_t sampleSize);

// Channels firstChannel .. firstChannel + channelCount - 1 of one interleaved group buffer whose
// frames hold channelsPerFrame samples of `format`.
struct ChannelRun
{
    SampleFormat format;
    uint32_t channelsPerFrame;
    uint32_t firstChannel;
    uint32_t channelCount;
    uint32_t group;
};

constexpr bool IsValidRun(const ChannelRun& run)
{
    return static_cast<uint64_t>(run.firstChannel) + run.channelCount <= run.channelsPerFrame;
}

// Raises peaks[i] with channel i of the run over `count` frames. E_INVALIDARG for a null
// buffer or peaks or an invalid run; S_FALSE when the format has no level kernel.
HRESULT MeasureLevels(size_t count, const ChannelRun& run, const void* buffer, uint32_t* peaks);
