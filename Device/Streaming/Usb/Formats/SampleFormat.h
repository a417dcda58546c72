// Sample-format codes. Bit 31 marks a valid format, bit 30 big-endian byte order, bit 25 floating
// point, bit 24 AM824; bits 0-1 hold the sample size in bytes minus 1.
#pragma once

#include <cstdint>

using SampleFormat = uint32_t;

constexpr SampleFormat SAMPLE_FORMAT_INVALID = 0;
constexpr SampleFormat SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN = 0x80000001u;
constexpr SampleFormat SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN = 0x80000002u;
constexpr SampleFormat SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN = 0x80000003u;
constexpr SampleFormat SAMPLE_FORMAT_FLOAT = 0x82000003u;
constexpr SampleFormat SAMPLE_FORMAT_16BIT_BIG_ENDIAN = 0xC0000001u;
constexpr SampleFormat SAMPLE_FORMAT_24BIT_BIG_ENDIAN = 0xC0000002u;
constexpr SampleFormat SAMPLE_FORMAT_32BIT_BIG_ENDIAN = 0xC0000003u;
constexpr SampleFormat SAMPLE_FORMAT_AM824 = 0xC1000003u;

constexpr uint32_t SampleSize(SampleFormat f)
{
    return (f & 3u) + 1u;
}
constexpr bool IsValidSampleFormat(SampleFormat f)
{
    return (f & 0x80000000u) != 0;
}

// "SAMPLE_FORMAT_..." for the codes above, "UNKNOWN_SAMPLE_FORMAT" for any other.
const char* SampleFormatName(SampleFormat f);

// The byte layouts the conversion kernels know. Float has a code but no class.
enum class FormatClass : uint8_t
{
    Int16LittleEndian,
    Int24LittleEndian,
    Int32LittleEndian,
    Int16BigEndian,
    Int24BigEndian,
    Am824, // SAMPLE_FORMAT_AM824 and SAMPLE_FORMAT_32BIT_BIG_ENDIAN
    None,
};
constexpr unsigned kFormatClassCount = static_cast<unsigned>(FormatClass::None);

FormatClass FormatClassOf(SampleFormat f);
