// The driver image's entry points. The system loads the image and calls DriverEntry, which runs
// the driver on the real streaming engine.
#pragma once

#include "Platform/KernelStreaming/Ks.h"

namespace core
{
class FilterFactories;
}

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace engine
{
// DriverEntry with the audio and MIDI filter factory code given, for tests that bring their own.
// The engine is made here and destroyed when the driver unloads.
NTSTATUS StartDriverOnEngine(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath,
                             core::FilterFactories* filters);
} // namespace engine
