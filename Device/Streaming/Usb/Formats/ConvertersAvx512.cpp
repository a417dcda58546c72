/*
 * Fills the AVX-512 kernel table. It starts from the generic vector kernels over Avx512Lanes, then
 * overwrites copy, copyRun and mixRun for each pair of little-endian classes; the pairs' other
 * kernels stay as built.
 */
#include "Device/Streaming/Usb/Formats/ConvertersInternal.h"

// GCC 12 takes the deliberately undefined pass-through registers inside its AVX-512 intrinsics for
// uninitialised values once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <immintrin.h>

#define KERNEL_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#include "Device/Streaming/Usb/Formats/ConvertersAvx512Lanes.h"
#include "Device/Streaming/Usb/Formats/ConvertersVector.h"
#include "Device/Streaming/Usb/Formats/ConvertersAvx512Copies.h"
#include "Device/Streaming/Usb/Formats/ConvertersAvx512Runs.h"

namespace ConverterKernels
{
namespace
{
// Strided channels take the vector loops.
template <class S, class D> struct VectorStridedCopy
{
    KERNEL_TARGET static void Copy(const void* source, size_t sourceStride, void* destination,
                                   size_t destinationStride, size_t count)
    {
        VectorCopy<Avx512Lanes, S, D>(source, sourceStride, destination, destinationStride, count);
    }
};

template <size_t I> void PutPermutePair(KernelTable& table)
{
    using S = ClassAt<I % kLittleEndianClassCount>;
    using D = ClassAt<I / kLittleEndianClassCount>;
    Kernels& k = table[I / kLittleEndianClassCount][I % kLittleEndianClassCount];
    // The permute needs both strides equal to their sample sizes; if either differs, the whole
    // block goes to VectorStridedCopy.
    k.copy = &PermuteCopy<S, D, VectorStridedCopy<S, D>>;
    k.copyRun = &WindowRun<S, D, false, PlanBySamples>;
    k.mixRun = &WindowRun<S, D, true, PlanBySamples>;
}

template <size_t... I> void PutPermuteCopies(KernelTable& table, std::index_sequence<I...>)
{
    (PutPermutePair<I>(table), ...);
}
} // namespace

const KernelTable& Avx512Table()
{
    // Built on the first call, with concurrent first callers waiting; Avx512IclTable copies the
    // result as its base.
    static const KernelTable table = []
    {
        KernelTable t = BuildVectorTable<Avx512Lanes>();
        // Must follow the build, which would otherwise replace these entries.
        PutPermuteCopies(t, std::make_index_sequence<kLittleEndianClassCount * kLittleEndianClassCount>{});
        return t;
    }();
    return table;
}
} // namespace ConverterKernels
