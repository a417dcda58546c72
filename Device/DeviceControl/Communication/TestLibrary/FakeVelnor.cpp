// A client library that records each call and answers a set result, so that tests can see
// exactly what reaches the library and what comes back.
#include "Device/DeviceControl/Communication/TestLibrary/FakeVelnor.h"

#include "Device/DeviceControl/Communication/VelnorExports.h"

#include <cstdint>

// C linkage keeps each name unmangled, so a lookup by the plain text "KORU_..." finds it, and
// default visibility exports it even from a build that hides its symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Each export keeps the exact type the binding calls it by: a call through a pointer of another
// function type is undefined, even where the arguments would pass alike.
namespace
{
using fake_velnor::State;
using namespace QV;
using namespace QV::velnor;

// Each result starts as 100 plus its export's index, so an answer tells which export served the
// call: index 6 answers 106. Everything else starts as zero or null.
State gState = [] {
    State s{};
    for (int i = 0; i < fake_velnor::kExports; ++i)
        s.results[i] = 100 + i;
    return s;
}();

// Runs when the library is unloaded.
struct UnloadProbe
{
    // The hook context must outlive the library, since it is still used here, after the last
    // holder has let go.
    ~UnloadProbe()
    {
        if (gState.onUnload)
            gState.onUnload(gState.hookContext);
    }
} gUnloadProbe;

// The index is the export's position in the resolution order. Device and argument are overwritten
// on each call, with null where an export passes none, so a test has to look at them before the
// next call.
int32_t Record(int index, const void* device = nullptr, const void* argument = nullptr)
{
    ++gState.calls[index];
    gState.lastDevice = device;
    gState.lastArgument = argument;
    return gState.results[index];
}

// All nine slots are rewritten, and those the export does not use become 0, so nothing from an
// earlier call shows through.
void Values(intptr_t a = 0, intptr_t b = 0, intptr_t c = 0, intptr_t d = 0, intptr_t e = 0, intptr_t f = 0,
            intptr_t g = 0, intptr_t h = 0, intptr_t i = 0)
{
    const intptr_t v[9] = {a, b, c, d, e, f, g, h, i};
    for (int k = 0; k < 9; ++k)
        gState.lastValues[k] = v[k];
}
} // namespace

EXPORT State* FakeVelnor_State()
{
    return &gState;
}

EXPORT LONG KORU_FindDevices(const void* filter, ULONG count, VariantFast* out)
{
    Values(reinterpret_cast<intptr_t>(filter), count);
    return Record(0, nullptr, out);
}
EXPORT LONG KORU_FindRemoteDevices(const void* filter, ULONG count, VariantFast* out, LONG mode, LONG a, LONG b,
                                   LONG c, LONG d, LONG e)
{
    // Slots 0 to 7 take the filter address, the count, the mode and a to e, in that order; the
    // output pointer goes to lastArgument instead.
    Values(reinterpret_cast<intptr_t>(filter), count, mode, a, b, c, d, e);
    return Record(1, nullptr, out);
}
EXPORT LONG KORU_ConnectDevice(const VariantBase* device, ParamValuesCallback callback, void* context)
{
    // The callback is stored and not called. Disconnecting or releasing clears it but leaves the
    // context as it was.
    gState.callback = callback;
    gState.callbackContext = context;
    return Record(2, device);
}
EXPORT LONG KORU_GetLocalIPAddresses(LONG a, LONG b, ULONG* first, ULONG* second)
{
    // These two pointers are recorded by the numbers they point at, not by address, so the caller
    // has to initialise both.
    Values(a, b, first ? *first : -1, second ? *second : -1);
    return Record(3);
}
EXPORT LONG KORU_GetLocalNetworkDevices(const void* filter, ULONG count, VariantFast* out)
{
    Values(reinterpret_cast<intptr_t>(filter), count);
    return Record(4, nullptr, out);
}
EXPORT LONG KORU_RequestParamRanges(const VariantBase* device, const ParamRangesT<VariantFast>* ranges)
{
    return Record(5, device, ranges);
}
EXPORT LONG KORU_RequestParamValues(const VariantBase* device, const ParamDescriptorsT<VariantFast>* descriptors)
{
    return Record(6, device, descriptors);
}
EXPORT LONG KORU_GetParamRanges(const VariantBase* device, LONG_PTR a, LONG_PTR b)
{
    Values(a, b);
    return Record(7, device);
}
EXPORT LONG KORU_GetParamValues(const VariantBase* device, LONG_PTR a, LONG_PTR b)
{
    Values(a, b);
    return Record(8, device);
}
EXPORT LONG KORU_GetParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                              VariantFast* out)
{
    // Record has room for one argument besides the device, so the second pointer goes into value
    // slot 0.
    Values(reinterpret_cast<intptr_t>(out));
    return Record(9, device, descriptor);
}
EXPORT LONG KORU_SetParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                              const VariantFast* value)
{
    Values(reinterpret_cast<intptr_t>(value));
    return Record(10, device, descriptor);
}
EXPORT LONG KORU_SetParamValues(const VariantBase* device, const ParamValuesT<VariantFast>* values)
{
    return Record(11, device, values);
}
EXPORT LONG KORU_DisconnectDevice(const VariantBase* device)
{
    gState.callback = nullptr;
    return Record(12, device);
}
EXPORT LONG KORU_IsDeviceConnected(const VariantBase* device, LONG a, LONG b)
{
    Values(a, b);
    return Record(13, device);
}
EXPORT LONG KORU_GetDeviceInfo(const VariantBase* device, void* record, LONG_PTR flag)
{
    Values(flag);
    return Record(14, device, record);
}
#ifndef FAKE_VELNOR_WITHOUT_NETWORK_INFO
// In the build that leaves this out, the name lookup finds nothing. ReleaseAll keeps index 16 all
// the same, because the indices are written out by hand.
EXPORT LONG KORU_GetLocalNetworkDeviceInfo(LONG_PTR a, LONG_PTR b, LONG_PTR c)
{
    Values(a, b, c);
    return Record(15);
}
#endif
EXPORT LONG KORU_ReleaseAll()
{
    // The hook runs with the callback already cleared and before Record raises this export's
    // count.
    gState.callback = nullptr;
    if (gState.onReleaseAll)
        gState.onReleaseAll(gState.hookContext);
    return Record(16);
}
