/*
 * Instantiates the plain kernels for every class pair and lays them out as a constant table, so
 * PlainTable hands out a reference without any set-up at run time.
 */
#include "Device/Streaming/Usb/Formats/ConvertersInternal.h"

namespace ConverterKernels
{
namespace
{
// One destination's row: D stays fixed while S expands, so the entry's position is the source
// class, matching [destination][source].
template <size_t D, size_t... S>
constexpr std::array<Kernels, kFormatClassCount> PlainRow(std::index_sequence<S...>)
{
    return {{Kernels{&PlainCopy<ClassAt<S>, ClassAt<D>>, &PlainMix<ClassAt<S>, ClassAt<D>>,
                     &PlainCopyGain<ClassAt<S>, ClassAt<D>>, &PlainMixGain<ClassAt<S>, ClassAt<D>>,
                     &PlainPattern<ClassAt<S>, ClassAt<D>, false>,
                     &PlainPattern<ClassAt<S>, ClassAt<D>, true>, &PlainRun<ClassAt<S>, ClassAt<D>, false>,
                     &PlainRun<ClassAt<S>, ClassAt<D>, true>}...}};
}

template <size_t... D> constexpr KernelTable BuildPlainTable(std::index_sequence<D...>)
{
    return {{PlainRow<D>(std::make_index_sequence<kFormatClassCount>{})...}};
}

constexpr KernelTable kPlain = BuildPlainTable(std::make_index_sequence<kFormatClassCount>{});
} // namespace

const KernelTable& PlainTable()
{
    return kPlain;
}
} // namespace ConverterKernels
