/*
 * Starts the driver on KS, holds the streaming core its devices run on, and supplies bounded
 * string, tick and sleep helpers. StartDriver fills gDriver, registers with KS and then puts
 * DriverUnload in front of the unload routine KS installed. GetStreamingCoreFactory answers from
 * gDriver until DriverUnload has let KS finish and handed the core back. The string helpers share
 * one size check, and both tick conversions go through ScaleTicks.
 */
#include "Device/Streaming/Ks/Driver.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/AsioClient.h"
#include "Device/Streaming/Ks/ControlFilter.h"
#include "Device/Streaming/Ks/StreamingCore.h"

#include <cstdarg>

namespace
{
// What the driver keeps from its start to its unload. The system starts and unloads a driver
// once at a time, and no device exists outside that span, so nothing here needs a lock.
struct DriverState
{
    WCHAR registryPath[256];
    PDRIVER_UNLOAD ksUnload; // the one KsInitializeDriver installed, run before ours finishes
    core::StreamingCoreFactory* core;
    void (*release)(core::StreamingCoreFactory*);
};
DriverState gDriver;

const KSFILTER_DESCRIPTOR* const kFilterDescriptors[] = {&control::kControlFilterDescriptor};
const KSDEVICE_DESCRIPTOR kDeviceDescriptor{&AVStreamDevice::kDispatch, 1, kFilterDescriptors,
                                            KSDEVICE_DESCRIPTOR_VERSION, 0};

void DriverUnload(PDRIVER_OBJECT driverObject)
{
    // The core stays in gDriver while the KS unload runs, so GetStreamingCoreFactory still finds
    // it during that call.
    PDRIVER_UNLOAD ksUnload = gDriver.ksUnload;
    gDriver.ksUnload = nullptr;
    if (ksUnload)
        ksUnload(driverObject);
    // Every device is gone by now: nothing reaches the core any more.
    core::StreamingCoreFactory* core = gDriver.core;
    auto* release = gDriver.release;
    gDriver.core = nullptr;
    gDriver.release = nullptr;
    if (release)
        release(core);
}

constexpr size_t kMaxCharacters = 0x7FFFFFFF;

// Counts characters, terminator included. Callers clear dest[0] only for a nonzero count, since
// with zero there is no element to write.
bool BadDestination(size_t characters)
{
    return characters == 0 || characters > kMaxCharacters;
}
} // namespace

NTSTATUS StartDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath, core::StreamingCoreFactory* core,
                     void (*release)(core::StreamingCoreFactory*))
{
    // Cleared first, so a path that is missing or too long leaves an empty string and not one from
    // an earlier start.
    gDriver.registryPath[0] = 0;
    if (registryPath && registryPath->Buffer && registryPath->Length <= 255)
    {
        // Length is in bytes and excludes any terminator: 254 bytes give n = 127, and the
        // terminator goes to index 127.
        size_t n = registryPath->Length / sizeof(WCHAR);
        for (size_t i = 0; i < n; ++i)
            gDriver.registryPath[i] = registryPath->Buffer[i];
        gDriver.registryPath[n] = 0;
    }
    AsioClient::ResetDriverValues();
    // Devices may arrive as soon as KS knows the driver: the core must be in place first.
    gDriver.core = core;
    gDriver.release = release;
    NTSTATUS status = KsInitializeDriver(driverObject, registryPath, &kDeviceDescriptor);
    if (!NT_SUCCESS(status))
    {
        // Forgets the core without calling release, because ownership stays with the caller on
        // failure.
        gDriver.core = nullptr;
        gDriver.release = nullptr;
        return status;
    }
    // Read only after KsInitializeDriver has succeeded, as that call installs the routine saved
    // here; DriverUnload chains to it.
    PDRIVER_UNLOAD* slot = KsDriverUnloadSlot(driverObject);
    gDriver.ksUnload = *slot;
    *slot = DriverUnload;
    return status;
}

// Points into gDriver, so it is never null and the caller must not free it.
PCWSTR GetDriverRegistryPath()
{
    return gDriver.registryPath;
}

namespace core
{
// With no started core, falls back to the one lent through StreamingCoreLoan.
StreamingCoreFactory* GetStreamingCoreFactory()
{
    return gDriver.core ? gDriver.core : StreamingCoreLoan::Lent();
}
} // namespace core

NTSTATUS SafeCopyWideString(PWSTR dest, size_t destBytes, PCWSTR src)
{
    size_t characters = destBytes / sizeof(WCHAR);
    if (BadDestination(characters))
    {
        if (characters)
            dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    size_t i = 0;
    // Stops one short to keep room for the terminator. With destBytes = 8, "abc" fits whole, while
    // "abcd" becomes "abc" and src[3] is still nonzero, which reports the overflow.
    for (; i + 1 < characters && src[i]; ++i)
        dest[i] = src[i];
    dest[i] = 0;
    return src[i] ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS SafeAppendWideString(PWSTR dest, size_t destBytes, PCWSTR src)
{
    size_t characters = destBytes / sizeof(WCHAR);
    if (BadDestination(characters))
    {
        if (characters)
            dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    size_t length = 0;
    while (length < characters && dest[length])
        ++length;
    // No terminator within the bounds: dest is left as it was.
    if (length == characters)
        return STATUS_INVALID_PARAMETER;
    return SafeCopyWideString(dest + length, (characters - length) * sizeof(WCHAR), src);
}

NTSTATUS SafeFormatWideString(PWSTR dest, size_t destBytes, PCWSTR format, ...)
{
    size_t characters = destBytes / sizeof(WCHAR);
    if (BadDestination(characters))
    {
        if (characters)
            dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    va_list args;
    va_start(args, format);
    NTSTATUS status = RtlStringCchVPrintfW(dest, characters, format, args);
    va_end(args);
    return status;
}

NTSTATUS SafeFormatString(PSTR dest, size_t destBytes, PCSTR format, ...)
{
    if (BadDestination(destBytes))
    {
        if (destBytes)
            dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    va_list args;
    va_start(args, format);
    NTSTATUS status = RtlStringCchVPrintfA(dest, destBytes, format, args);
    va_end(args);
    return status;
}

namespace
{
// Long division in two 32-bit steps, rounding down; a zero frequency gives 0. With ticks = 2^32 +
// 6, frequency 3 and scale 10, the high part gives 10 / 3 = 3 remainder 1, the low part (2^32 +
// 60) / 3 = 1431655785, and the sum is 14316557673.
ULONGLONG ScaleTicks(ULONGLONG ticks, ULONGLONG frequency, ULONGLONG scale)
{
    if (frequency == 0)
        return 0;
    const ULONGLONG high = ticks >> 32, low = ticks & 0xFFFFFFFFu;
    const ULONGLONG scaledHigh = high * scale;
    const ULONGLONG highQuotient = scaledHigh / frequency;
    const ULONGLONG remainder = scaledHigh % frequency;
    const ULONGLONG lowQuotient = ((remainder << 32) + low * scale) / frequency;
    // The low quotient can exceed 32 bits, so it is added, not placed beside the high one.
    return (highQuotient << 32) + lowQuotient;
}
} // namespace

ULONGLONG TicksToHundredNs(ULONGLONG ticks, ULONGLONG frequency)
{
    return ScaleTicks(ticks, frequency, 10000000ull);
}

ULONGLONG TicksToNanoseconds(ULONGLONG ticks, ULONGLONG frequency)
{
    return ScaleTicks(ticks, frequency, 1000000000ull);
}

void SleepMs(ULONG ms)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return;
    LARGE_INTEGER interval;
    // Negative means relative to now, in 100 ns units: 5 ms becomes -50000. Widening before the
    // multiplication keeps large ms values from wrapping at 32 bits.
    interval.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    // The wait is alertable, so it can end before the interval is over.
    KeDelayExecutionThread(KernelMode, TRUE, &interval);
}
