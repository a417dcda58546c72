// The record that hands one device the host's buffers of one direction: a pointer per channel
// and half {channel 0 half 0, channel 0 half 1, channel 1 half 0, ...} for the device's channels
// 0-31, then the half size in bytes. Its layout follows the caller's pointer size.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <cstddef>
#include <cstdint>

namespace asiolink
{
// The record's size for a caller with pointers of `pointerBytes` (4 or 8): 260 or 520 bytes.
constexpr std::size_t BufferTableBytes(unsigned pointerBytes)
{
    return pointerBytes == 4 ? 260 : 520;
}

// Writes the record for `channels` device channels (at most 32; the rest stay null) into `out`,
// which holds BufferTableBytes(pointerBytes) bytes; halves[c] is channel c's pair, nulls for a
// channel without buffers. Returns the bytes written.
std::size_t WriteBufferTable(void* const (*halves)[2], ULONG channels, ULONG halfBytes, unsigned pointerBytes,
                             std::uint8_t* out);
} // namespace asiolink
