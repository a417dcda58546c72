/*
 * Chooses sample conversion kernels for the processor at hand, and runs the level and silence
 * loops itself. Each row of a static table ties a kernel form to a processor test and to the
 * function that returns the form's kernel table. The selectors map the two formats to a cell of
 * such a table, and the mix flag picks the function pointer from it. Without a form they use the
 * table of the best form, found once and kept; with one they test the processor on each call.
 * Level kernels are instantiated here, one per format class, whatever the form.
 */
#include "Device/Streaming/Usb/Formats/Converters.h"

#include "Device/Streaming/Usb/Formats/ConvertersInternal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
using namespace ConverterKernels;

bool Always()
{
    return true;
}
bool HasSse41()
{
    // Fills in the data that __builtin_cpu_supports reads, needed if this runs before the
    // program's constructors; repeating it does no harm.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
// The processor reports AVX-512 subsets one by one, so avx512f alone isn't enough for this form.
bool HasAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}
bool HasAvx512Icl()
{
    return HasAvx512() && __builtin_cpu_supports("avx512ifma") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2");
}

struct FormRow
{
    KernelForm form;
    const char* name;
    bool (*available)();
    const KernelTable& (*table)();
};

// In the order of KernelForm, narrowest first.
constexpr FormRow kForms[] = {
    {KernelForm::Plain, "plain", &Always, &PlainTable},
    {KernelForm::Sse2, "sse2", &Always, &Sse2Table},
    {KernelForm::Sse41, "sse4.1", &HasSse41, &Sse41Table},
    {KernelForm::Avx2, "avx2", &HasAvx2, &Avx2Table},
    {KernelForm::Avx512, "avx512", &HasAvx512, &Avx512Table},
    {KernelForm::Avx512Icl, "avx512-icl", &HasAvx512Icl, &Avx512IclTable},
};
// Compares the counts only. Row indexes by enum value, so a new form must take the same place in
// both lists.
static_assert(std::size(kForms) == std::size(kKernelForms));

const FormRow* Row(KernelForm form)
{
    const auto i = static_cast<size_t>(form);
    return i < std::size(kForms) ? &kForms[i] : nullptr;
}

KernelForm DetectBestForm()
{
    KernelForm best = KernelForm::Plain;
    // The last available row wins, hence the narrowest-first order. With AVX2 but no AVX-512 the
    // loop still visits all rows and ends with Avx2.
    for (const FormRow& row : kForms)
        if (row.available())
            best = row.form;
    return best;
}

// Read-only once built; the kernels it points to take no locks.
const KernelTable& BestTable()
{
    // Row can't return null here, since the best form is itself taken from kForms.
    static const KernelTable& table = Row(BestKernelForm())->table();
    return table;
}

const Kernels* Lookup(const KernelTable& table, SampleFormat source, SampleFormat destination)
{
    const FormatClass s = FormatClassOf(source);
    const FormatClass d = FormatClassOf(destination);
    if (s == FormatClass::None || d == FormatClass::None)
        return nullptr;
    // The destination comes first: 24-bit to 16-bit is row 16-bit, column 24-bit.
    return &table[static_cast<size_t>(d)][static_cast<size_t>(s)];
}

const KernelTable* TableOf(KernelForm form)
{
    const FormRow* row = Row(form);
    // The processor test comes before the table is fetched, so a form it lacks gives null instead
    // of kernels it can't run.
    return row && row->available() ? &row->table() : nullptr;
}

template <class S> void Level(const void* source, size_t stride, uint32_t* peak, size_t count)
{
    // Without this, count - 1 would wrap to a huge value; the peak stays as it was.
    if (count == 0)
        return;
    auto* s = static_cast<const uint8_t*>(source);
    // Starting from the caller's value lets peaks build up over several blocks until the caller
    // resets them.
    uint32_t top = *peak;
    const size_t body = count - 1;
    for (size_t i = 0; i < body; ++i)
    {
        const int32_t v = S::Read(s + i * stride);
        // ~v is -1 - v, so -5 counts as 4 and -2^31 as 2^31 - 1, where negating would overflow.
        top = std::max(top, Bits(v < 0 ? ~v : v));
    }
    // Only the last sample uses ReadExact; those read with Read have another sample of the channel
    // after them.
    const int32_t last = S::ReadExact(s + body * stride);
    *peak = std::max(top, Bits(last < 0 ? ~last : last));
}

template <size_t... C>
constexpr std::array<LevelKernel, kFormatClassCount> LevelTable(std::index_sequence<C...>)
{
    return {{&Level<ClassAt<C>>...}};
}
constexpr auto kLevels = LevelTable(std::make_index_sequence<kFormatClassCount>{});
} // namespace

const char* KernelFormName(KernelForm form)
{
    const FormRow* row = Row(form);
    return row ? row->name : "unknown";
}

bool IsKernelFormAvailable(KernelForm form)
{
    const FormRow* row = Row(form);
    return row && row->available();
}

KernelForm BestKernelForm()
{
    static const KernelForm best = DetectBestForm();
    return best;
}

ConvertKernel SelectConverter(SampleFormat source, SampleFormat destination, bool mix)
{
    const Kernels* k = Lookup(BestTable(), source, destination);
    return k ? (mix ? k->mix : k->copy) : nullptr;
}

GainKernel SelectGainConverter(SampleFormat source, SampleFormat destination, bool mix)
{
    const Kernels* k = Lookup(BestTable(), source, destination);
    return k ? (mix ? k->mixGain : k->copyGain) : nullptr;
}

ConvertKernel SelectConverter(SampleFormat source, SampleFormat destination, bool mix, KernelForm form)
{
    const KernelTable* table = TableOf(form);
    const Kernels* k = table ? Lookup(*table, source, destination) : nullptr;
    return k ? (mix ? k->mix : k->copy) : nullptr;
}

GainKernel SelectGainConverter(SampleFormat source, SampleFormat destination, bool mix, KernelForm form)
{
    const KernelTable* table = TableOf(form);
    const Kernels* k = table ? Lookup(*table, source, destination) : nullptr;
    return k ? (mix ? k->mixGain : k->copyGain) : nullptr;
}

GainPatternKernel SelectGainPatternConverter(SampleFormat source, SampleFormat destination, bool mix)
{
    const Kernels* k = Lookup(BestTable(), source, destination);
    return k ? (mix ? k->mixPattern : k->copyPattern) : nullptr;
}

GainPatternKernel SelectGainPatternConverter(SampleFormat source, SampleFormat destination, bool mix,
                                             KernelForm form)
{
    const KernelTable* table = TableOf(form);
    const Kernels* k = table ? Lookup(*table, source, destination) : nullptr;
    return k ? (mix ? k->mixPattern : k->copyPattern) : nullptr;
}

RunKernel SelectRunConverter(SampleFormat source, SampleFormat destination, bool mix)
{
    const Kernels* k = Lookup(BestTable(), source, destination);
    return k ? (mix ? k->mixRun : k->copyRun) : nullptr;
}

RunKernel SelectRunConverter(SampleFormat source, SampleFormat destination, bool mix, KernelForm form)
{
    const KernelTable* table = TableOf(form);
    const Kernels* k = table ? Lookup(*table, source, destination) : nullptr;
    return k ? (mix ? k->mixRun : k->copyRun) : nullptr;
}

LevelKernel SelectLevelKernel(SampleFormat format)
{
    const FormatClass c = FormatClassOf(format);
    // None is turned away before the cast, so it never serves as an index.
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
    // Writes only this channel's bytes: with stride 8 and size 2, bytes 0-1 and 8-9 are cleared
    // and 2-7 kept.
    for (size_t i = 0; i < count; ++i)
        std::memset(d + i * stride, 0, sampleSize);
}

HRESULT MeasureLevels(size_t count, const ChannelRun& run, const void* buffer, uint32_t* peaks)
{
    if (!buffer || !peaks || !IsValidRun(run))
        return E_INVALIDARG;
    // Checked before the count, so an unsupported format gives S_FALSE even for an empty block.
    const LevelKernel level = SelectLevelKernel(run.format);
    if (!level)
        return S_FALSE;
    if (count == 0)
        return S_OK;
    const size_t size = SampleSize(run.format);
    const size_t stride = size * run.channelsPerFrame;
    auto* base = static_cast<const uint8_t*>(buffer);
    // Peaks are indexed from the run's start. For 24-bit frames of 4 channels and firstChannel 2,
    // the stride is 12, and peaks[0] and peaks[1] come from offsets 6 and 9.
    for (uint32_t i = 0; i < run.channelCount; ++i)
        level(base + (run.firstChannel + i) * size, stride, &peaks[i], count);
    return S_OK;
}
