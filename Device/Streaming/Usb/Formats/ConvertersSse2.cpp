/*
 * Fills one kernel table from the vector template, with Sse2Lanes supplying the four-sample steps.
 */
#include "Device/Streaming/Usb/Formats/ConvertersSse2Lanes.h"

#define KERNEL_TARGET SSE2_TARGET
#include "Device/Streaming/Usb/Formats/ConvertersVector.h"

namespace ConverterKernels
{
const KernelTable& Sse2Table()
{
    static const KernelTable table = BuildVectorTable<Sse2Lanes>();
    return table;
}
} // namespace ConverterKernels
