/*
 * Builds the names shown for MIDI ports from the texts a device gives. CompositeMidiPortName
 * cleans product, manufacturer and jack text, picks a device name from them, then compares
 * normalised copies to see whether the port's text already starts with that name. The normalised
 * copies serve the comparison alone; the result is made from the cleaned texts. Each step
 * allocates a pool block of its own, and all but the result are freed before returning.
 * NumberedMidiPortName just formats into one fixed block.
 */
#include "Device/Streaming/Usb/Descriptors/MidiPortNames.h"

#include "Device/Streaming/Usb/Descriptors/PoolMemory.h"
#include "Platform/Kernel/Wdm.h"

namespace descriptors
{
namespace
{
bool IsSpace(WCHAR c, bool normalise)
{
    return c == u' ' || (c >= 9 && c <= 13) || (normalise && c == u'_');
}

// Whether `text` begins with `prefix` followed by its end or one of the delimiters.
bool BeginsWithName(PCWSTR text, PCWSTR prefix)
{
    size_t n = 0;
    for (; prefix[n]; ++n)
        if (text[n] != prefix[n])
            return false;
    // The loop matched n units that are not 0, so text[n] is at worst the terminator. Without the
    // delimiter test the device "vantor 8" would match the port "vantor 88".
    const WCHAR next = text[n];
    return next == 0 || next == u' ' || next == u'(' || next == u'-' || next == u'/' || next == u':' ||
           next == u'[';
}

// The block comes zeroed, so the 2 extra units are the space and a terminator that needs no write.
PWSTR Join(PCWSTR a, PCWSTR b)
{
    const size_t la = TextLength(a);
    const size_t lb = TextLength(b);
    PWSTR text = AllocateArray<WCHAR>(la + lb + 2);
    if (!text)
        return nullptr;
    std::memcpy(text, a, la * sizeof(WCHAR));
    text[la] = u' ';
    std::memcpy(text + la + 1, b, lb * sizeof(WCHAR));
    return text;
}
} // namespace

PWSTR CleanText(PCWSTR text, bool normalise)
{
    const size_t length = TextLength(text);
    PWSTR out = AllocateArray<WCHAR>(length + 1);
    if (!out)
        return nullptr;
    size_t n = 0;
    bool pendingSpace = false;
    for (size_t i = 0; i < length; ++i)
    {
        WCHAR c = text[i];
        if (IsSpace(c, normalise))
        {
            // A space is written just before the next character, so runs at the start or end leave
            // nothing and the output never outgrows length + 1.
            pendingSpace = n != 0;
            continue;
        }
        if (pendingSpace)
            out[n++] = u' ';
        pendingSpace = false;
        if (normalise && c >= u'A' && c <= u'Z')
            c = static_cast<WCHAR>(c - u'A' + u'a');
        out[n++] = c;
    }
    out[n] = 0;
    return out;
}

PWSTR CompositeMidiPortName(PCWSTR product, PCWSTR manufacturer, PCWSTR jack, ULONG port)
{
    PWSTR cleanProduct = CleanText(product, false);
    PWSTR cleanMaker = CleanText(manufacturer, false);
    PWSTR portName = CleanText(jack, false);
    PWSTR result = nullptr;
    if (cleanProduct && cleanMaker && portName)
    {
        PCWSTR device = *cleanProduct ? cleanProduct : *cleanMaker ? cleanMaker : u"USB MIDI Device";
        if (!*portName)
        {
            FreePool(portName);
            portName = AllocateArray<WCHAR>(24);
            if (portName)
                RtlStringCchPrintfW(portName, 24, u"Port %u", port + 1);
        }
        PWSTR normalPort = portName ? CleanText(portName, true) : nullptr;
        PWSTR normalDevice = CleanText(device, true);
        PWSTR makerAndProduct = *cleanMaker && *cleanProduct ? Join(cleanMaker, cleanProduct) : nullptr;
        PWSTR normalBoth = makerAndProduct ? CleanText(makerAndProduct, true) : nullptr;
        // If makerAndProduct or normalBoth is null, the second comparison is skipped; a missing
        // port or device text leaves the result null.
        if (normalPort && normalDevice)
        {
            if (BeginsWithName(normalPort, normalDevice) ||
                (normalBoth && BeginsWithName(normalPort, normalBoth)))
                result = DuplicateText(portName);
            else
                result = Join(device, portName);
        }
        FreePool(normalPort);
        FreePool(normalDevice);
        FreePool(makerAndProduct);
        FreePool(normalBoth);
    }
    FreePool(cleanProduct);
    FreePool(cleanMaker);
    FreePool(portName);
    return result;
}

PWSTR NumberedMidiPortName(ULONG direction, ULONG port, PCWSTR product)
{
    constexpr size_t kUnits = 64;
    // RtlStringCchPrintfW cuts a long product name to fit and still terminates it, and the cut
    // text is returned.
    PWSTR text = AllocateArray<WCHAR>(kUnits);
    if (text)
        RtlStringCchPrintfW(text, kUnits, direction == 0 ? u"MIDIOUT%d (%ws)" : u"MIDIIN%d (%ws)",
                            static_cast<LONG>(port + 1), product ? product : u"");
    return text;
}
} // namespace descriptors
