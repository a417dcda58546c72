// The kernel-streaming side of the simulated machine: loading a driver, the Plug and Play and
// power sequencer that a test or the machine drives, device interfaces, and the user-mode door
// (opening a filter by its interface path in a process, device-control requests on the handle).
// Tests and the simulated world use this; driver code never does.
#pragma once

#include "Platform/KernelStreaming/Ks.h"
#include "Platform/Kernel/Process.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ks
{
using DriverEntryRoutine = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// One driver at a time. Unload calls the driver's unload routine; every device must be gone.
NTSTATUS LoadDriver(DriverEntryRoutine entry, const std::u16string& registryPath);
void UnloadDriver();
bool IsDriverLoaded();

// ---- Plug and Play, in the order AVStream follows --------------------------------------------
// Creates the functional device object and the KSDEVICE with the static filter factories, then
// Add. `physicalDevice` is the bus's device object, the one the driver sends its requests to; a
// device object of the stand-in's own when null.
NTSTATUS AddDevice(const std::u16string& instanceName, PKSDEVICE* device,
                   PDEVICE_OBJECT physicalDevice = nullptr);
// Start (with the static factories created again when a stop had freed them); on success
// KSDEVICE.Started is set, the static factories' interfaces are enabled and PostStart runs.
NTSTATUS StartDevice(PKSDEVICE device);
NTSTATUS QueryStopDevice(PKSDEVICE device);
void CancelStopDevice(PKSDEVICE device);
void StopDevice(PKSDEVICE device); // Started is cleared after the driver's Stop
NTSTATUS QueryRemoveDevice(PKSDEVICE device);
void CancelRemoveDevice(PKSDEVICE device);
// At `irql`, as the bus may signal it.
void SurpriseRemoveDevice(PKSDEVICE device, KIRQL irql = PASSIVE_LEVEL);
// Stops the device when started; then Remove runs and the device goes once the last filter
// handle has closed (at once when none is open). The KSDEVICE must not be used afterwards.
void RemoveDevice(PKSDEVICE device);
NTSTATUS QueryCapabilities(PKSDEVICE device, DEVICE_CAPABILITIES* capabilities);
void SetDevicePower(PKSDEVICE device, DEVICE_POWER_STATE to, KIRQL irql = PASSIVE_LEVEL);
// A device whose removal waits for its handles.
bool IsDevicePresent(PKSDEVICE device);
std::u16string InstanceName(PKSDEVICE device);

// ---- Interfaces, factories, filters ------------------------------------------------------------
struct InterfaceInfo
{
    std::u16string path;
    GUID category;
    std::u16string reference;
    bool enabled;
};
std::vector<InterfaceInfo> Interfaces(PKSDEVICE device = nullptr); // all devices when null
std::u16string GuidText(const GUID& guid);                         // "{xxxxxxxx-...}", lower case
size_t FactoryCount(PKSDEVICE device);
size_t FilterCount(PKSFILTERFACTORY factory);
size_t OpenFilters(PKSDEVICE device);
size_t LiveDevices();
// Fails the next n-th KsAddItemToObjectBag (1 = the next).
void FailNthBagAddition(unsigned n);

// ---- The user-mode door ------------------------------------------------------------------------
// Opens a filter on an enabled interface; STATUS_OBJECT_NAME_NOT_FOUND for an unknown or
// disabled path. The handle lives in the process's table; closing it closes the filter.
NTSTATUS OpenFilter(Process& process, const std::u16string& path, HANDLE* handle);

// A device-control request sent on a handle. The request and the data are copied into kernel
// buffers of the caller's lengths; the data goes back only on success or a warning.
class Request
{
public:
    Request(Process& process, HANDLE handle, ULONG ioControlCode, const void* input, ULONG inputLength,
            void* output, ULONG outputLength);
    ~Request(); // waits for a pending request
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    bool IsPending() const;
    // Blocks until the driver completes the request.
    NTSTATUS Wait();
    NTSTATUS Status() const;
    ULONG_PTR Information() const;
    // IoCancelIrp on a pending request.
    void Cancel();

    struct State;

private:
    std::shared_ptr<State> mState;
};

// ---- Pins --------------------------------------------------------------------------------------
// Makes a pin of the filter's pin type `pinId` with the format: checks the instance count and
// that a data range of the pin matches the format's major, sub and specifier GUIDs, then the
// pin's SetDataFormat and Create. The pin starts in KSSTATE_STOP.
NTSTATUS OpenPin(Process& process, HANDLE filter, ULONG pinId, const KSDATAFORMAT* format, ULONG formatSize,
                 HANDLE* pin);
// The pin-type data intersection (KSPROPERTY_PIN_DATAINTERSECTION with one range): the caller's
// range, copied into a kernel buffer of its size, goes to the pin type's intersect handler with
// each of the pin type's ranges in turn until one answers other than STATUS_NO_MATCH. The handler
// writes the format into a kernel buffer of `bufferSize` bytes, copied back on success; `dataSize`
// gets the size it reports (the size needed when bufferSize is 0).
NTSTATUS DataIntersection(Process& process, HANDLE filter, ULONG pinId, const KSDATARANGE* callerRange,
                          ULONG callerRangeSize, void* data, ULONG bufferSize, ULONG* dataSize);
// Walks the pin's state one step at a time to `state`, calling SetDeviceState for each step;
// stops at the first refusal. Closing a pin walks it down to KSSTATE_STOP first.
NTSTATUS SetPinState(Process& process, HANDLE pin, KSSTATE state);
KSSTATE PinState(Process& process, HANDLE pin);
PKSPIN PinOf(Process& process, HANDLE pin);
// Whether pins get a reference clock (they do unless told otherwise).
void SetReferenceClockAvailable(bool available);
// Runs `step` once, on the thread of the next KsPinGetFirstCloneStreamPointer, before it looks:
// what another processor might do at that moment.
void BeforeNextCloneLook(std::function<void()> step);

// One frame of a stream, queued on a pin: the data is the caller's buffer. Completes when the
// pin is done with it, with the header's DataUsed, flags and time.
class Frame
{
public:
    Frame(Process& process, HANDLE pin, void* data, ULONG bytes);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    bool IsDone() const;
    NTSTATUS Status() const;
    const KSSTREAM_HEADER& Header() const;
    void Cancel();

    struct State;

private:
    std::shared_ptr<State> mState;
};

// A synchronous request: Request, then Wait.
NTSTATUS DeviceIoControl(Process& process, HANDLE handle, ULONG ioControlCode, const void* input,
                         ULONG inputLength, void* output, ULONG outputLength, ULONG* returned = nullptr);
} // namespace platform::ks
