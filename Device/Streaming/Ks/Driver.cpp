#include "Device/Streaming/Ks/Driver.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/AsioClient.h"
#include "Device/Streaming/Ks/ControlFilter.h"

#include <cstdarg>

namespace
{
WCHAR gRegistryPath[256];
PDRIVER_UNLOAD gSavedUnload;

const KSFILTER_DESCRIPTOR* const kFilterDescriptors[] = {&control::kControlFilterDescriptor};
const KSDEVICE_DESCRIPTOR kDeviceDescriptor{&AVStreamDevice::kDispatch, 1, kFilterDescriptors,
                                            KSDEVICE_DESCRIPTOR_VERSION, 0};

void DriverUnload(PDRIVER_OBJECT driverObject)
{
    PDRIVER_UNLOAD saved = gSavedUnload;
    gSavedUnload = nullptr;
    if (saved)
        saved(driverObject);
}

constexpr size_t kMaxCharacters = 0x7FFFFFFF;

bool BadDestination(size_t characters)
{
    return characters == 0 || characters > kMaxCharacters;
}
} // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    gRegistryPath[0] = 0;
    if (registryPath && registryPath->Buffer && registryPath->Length <= 255)
    {
        size_t n = registryPath->Length / sizeof(WCHAR);
        for (size_t i = 0; i < n; ++i)
            gRegistryPath[i] = registryPath->Buffer[i];
        gRegistryPath[n] = 0;
    }
    AsioClient::ResetDriverValues();
    NTSTATUS status = KsInitializeDriver(driverObject, registryPath, &kDeviceDescriptor);
    if (NT_SUCCESS(status))
    {
        PDRIVER_UNLOAD* slot = KsDriverUnloadSlot(driverObject);
        gSavedUnload = *slot;
        *slot = DriverUnload;
    }
    return status;
}

PCWSTR GetDriverRegistryPath()
{
    return gRegistryPath;
}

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
    interval.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    KeDelayExecutionThread(KernelMode, TRUE, &interval);
}
