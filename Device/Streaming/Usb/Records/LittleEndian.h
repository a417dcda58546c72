// The driver's one reader and writer of little-endian fields: USB descriptors, class-request
// answers, property records and sample words all store their multi-byte values least
// significant byte first, whatever the machine's own order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace LittleEndian
{
inline uint16_t Read16(const void* at)
{
    const auto* p = static_cast<const uint8_t*>(at);
    if constexpr (std::endian::native == std::endian::little)
    {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    else
    {
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
}

// Three bytes, as the sample-rate fields of audio class 1 and packed 24-bit samples hold them.
inline uint32_t Read24(const void* at)
{
    const auto* p = static_cast<const uint8_t*>(at);
    return uint32_t{Read16(p)} | uint32_t{p[2]} << 16;
}

inline uint32_t Read32(const void* at)
{
    const auto* p = static_cast<const uint8_t*>(at);
    if constexpr (std::endian::native == std::endian::little)
    {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    else
    {
        return uint32_t{Read16(p)} | uint32_t{Read16(p + 2)} << 16;
    }
}

inline void Write16(void* at, uint16_t v)
{
    auto* p = static_cast<uint8_t*>(at);
    if constexpr (std::endian::native == std::endian::little)
    {
        std::memcpy(p, &v, sizeof v);
    }
    else
    {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

inline void Write32(void* at, uint32_t v)
{
    auto* p = static_cast<uint8_t*>(at);
    if constexpr (std::endian::native == std::endian::little)
    {
        std::memcpy(p, &v, sizeof v);
    }
    else
    {
        Write16(p, static_cast<uint16_t>(v));
        Write16(p + 2, static_cast<uint16_t>(v >> 16));
    }
}
} // namespace LittleEndian
