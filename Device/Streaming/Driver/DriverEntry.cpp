#include "Device/Streaming/Driver/DriverEntry.h"

#include "Device/Streaming/Driver/StreamingEngine.h"
#include "Device/Streaming/Ks/AudioFilter.h"
#include "Device/Streaming/Ks/Driver.h"

#include <new>

namespace
{
// Descriptors live in each factory's context: the code itself holds no state.
audio::AudioFilterFactories gAudioFilters;

void DestroyEngine(core::StreamingCoreFactory* core)
{
    delete static_cast<engine::StreamingEngine*>(core);
}
} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    // The image's devices publish their audio filters beside the control filter.
    return engine::StartDriverOnEngine(driverObject, registryPath, &gAudioFilters);
}

namespace engine
{
NTSTATUS StartDriverOnEngine(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath,
                             core::FilterFactories* filters)
{
    auto* engine = new (std::nothrow) StreamingEngine(filters);
    if (!engine)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = StartDriver(driverObject, registryPath, engine, DestroyEngine);
    if (!NT_SUCCESS(status))
        delete engine;
    return status;
}
} // namespace engine
