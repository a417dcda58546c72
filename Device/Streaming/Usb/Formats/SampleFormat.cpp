/*
 * Looks up the printable name and the conversion class of a sample-format code in one constant
 * table. Both lookups go through the same linear search, and a code that is not listed yields a
 * fallback value, not an error.
 */
#include "Device/Streaming/Usb/Formats/SampleFormat.h"

namespace
{
struct FormatEntry
{
    SampleFormat code;
    const char* name;
    FormatClass formatClass;
};

constexpr FormatEntry kFormats[] = {
    {SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, "SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN", FormatClass::Int16LittleEndian},
    {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, "SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN", FormatClass::Int24LittleEndian},
    {SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, "SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN", FormatClass::Int32LittleEndian},
    {SAMPLE_FORMAT_FLOAT, "SAMPLE_FORMAT_FLOAT", FormatClass::None},
    {SAMPLE_FORMAT_16BIT_BIG_ENDIAN, "SAMPLE_FORMAT_16BIT_BIG_ENDIAN", FormatClass::Int16BigEndian},
    {SAMPLE_FORMAT_24BIT_BIG_ENDIAN, "SAMPLE_FORMAT_24BIT_BIG_ENDIAN", FormatClass::Int24BigEndian},
    // Converted exactly as AM824: the code shares the AM824 class and its kernels.
    {SAMPLE_FORMAT_32BIT_BIG_ENDIAN, "SAMPLE_FORMAT_32BIT_BIG_ENDIAN", FormatClass::Am824},
    {SAMPLE_FORMAT_AM824, "SAMPLE_FORMAT_AM824", FormatClass::Am824},
    {SAMPLE_FORMAT_INVALID, "SAMPLE_FORMAT_INVALID", FormatClass::None},
};

// Compares the whole code, so a value with the right size and byte-order bits but one extra bit
// set is not found.
const FormatEntry* Find(SampleFormat f)
{
    for (const FormatEntry& e : kFormats)
        if (e.code == f)
            return &e;
    return nullptr;
}
} // namespace

const char* SampleFormatName(SampleFormat f)
{
    const FormatEntry* e = Find(f);
    return e ? e->name : "UNKNOWN_SAMPLE_FORMAT";
}

// None covers float, the invalid code and unlisted codes alike, so a caller cannot tell them apart
// by class.
FormatClass FormatClassOf(SampleFormat f)
{
    const FormatEntry* e = Find(f);
    return e ? e->formatClass : FormatClass::None;
}
