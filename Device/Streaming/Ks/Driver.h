// The driver's start and the small utilities the whole driver shares.
#pragma once

#include "Platform/KernelStreaming/Ks.h"

namespace core
{
class StreamingCoreFactory;
}

// Called by the driver image's DriverEntry with the real streaming engine, and by unit tests with
// doubles: every device of the driver runs on `core` until the driver unloads, when `release` (if
// given) gets it back. On failure nothing is kept and the caller still owns the core.
NTSTATUS StartDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath, core::StreamingCoreFactory* core,
                     void (*release)(core::StreamingCoreFactory* core));

// The registry path the system passed to the driver entry; empty when it did not fit.
PCWSTR GetDriverRegistryPath();

// Bounded copies and formatting: at most destBytes/2 - 1 characters (destBytes - 1 for 8-bit
// text), always terminated. STATUS_INVALID_PARAMETER for a destination of no characters or
// above 0x7FFFFFFF, STATUS_BUFFER_OVERFLOW when the text was cut.
NTSTATUS SafeCopyWideString(PWSTR dest, size_t destBytes, PCWSTR src);
NTSTATUS SafeAppendWideString(PWSTR dest, size_t destBytes, PCWSTR src);
NTSTATUS SafeFormatWideString(PWSTR dest, size_t destBytes, PCWSTR format, ...);
NTSTATUS SafeFormatString(PSTR dest, size_t destBytes, PCSTR format, ...);

// ticks x 10^7 / frequency and ticks x 10^9 / frequency without 64-bit overflow.
ULONGLONG TicksToHundredNs(ULONGLONG ticks, ULONGLONG frequency);
ULONGLONG TicksToNanoseconds(ULONGLONG ticks, ULONGLONG frequency);

// Sleeps at PASSIVE_LEVEL; above it returns at once.
void SleepMs(ULONG ms);
