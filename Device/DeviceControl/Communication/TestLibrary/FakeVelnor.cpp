// A client library that records each call and answers a set result, so that tests can see
// exactly what reaches the library and what comes back.
#include "Device/DeviceControl/Communication/TestLibrary/FakeVelnor.h"

#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
using fake_velnor::State;

State gState = [] {
    State s{};
    for (int i = 0; i < fake_velnor::kExports; ++i)
        s.results[i] = 100 + i;
    return s;
}();

// Runs when the library is unloaded.
struct UnloadProbe
{
    ~UnloadProbe()
    {
        if (gState.onUnload)
            gState.onUnload(gState.hookContext);
    }
} gUnloadProbe;

int32_t Record(int index, const void* device = nullptr, const void* argument = nullptr)
{
    ++gState.calls[index];
    gState.lastDevice = device;
    gState.lastArgument = argument;
    return gState.results[index];
}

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

EXPORT int32_t KORU_FindDevices(const void* filter, uint32_t count, void* out)
{
    Values(reinterpret_cast<intptr_t>(filter), count);
    return Record(0, nullptr, out);
}
EXPORT int32_t KORU_FindRemoteDevices(const void* filter, uint32_t count, void* out, int32_t mode, int32_t a,
                                      int32_t b, int32_t c, int32_t d, int32_t e)
{
    Values(reinterpret_cast<intptr_t>(filter), count, mode, a, b, c, d, e);
    return Record(1, nullptr, out);
}
EXPORT int32_t KORU_ConnectDevice(const void* device, fake_velnor::Callback callback, void* context)
{
    gState.callback = callback;
    gState.callbackContext = context;
    return Record(2, device);
}
EXPORT int32_t KORU_GetLocalIPAddresses(int32_t a, int32_t b, uint32_t* first, uint32_t* second)
{
    Values(a, b, first ? *first : -1, second ? *second : -1);
    return Record(3);
}
EXPORT int32_t KORU_GetLocalNetworkDevices(const void* filter, uint32_t count, void* out)
{
    Values(reinterpret_cast<intptr_t>(filter), count);
    return Record(4, nullptr, out);
}
EXPORT int32_t KORU_RequestParamRanges(const void* device, const void* ranges)
{
    return Record(5, device, ranges);
}
EXPORT int32_t KORU_RequestParamValues(const void* device, const void* descriptors)
{
    return Record(6, device, descriptors);
}
EXPORT int32_t KORU_GetParamRanges(const void* device, intptr_t a, intptr_t b)
{
    Values(a, b);
    return Record(7, device);
}
EXPORT int32_t KORU_GetParamValues(const void* device, intptr_t a, intptr_t b)
{
    Values(a, b);
    return Record(8, device);
}
EXPORT int32_t KORU_GetParamValue(const void* device, const void* descriptor, void* out)
{
    Values(reinterpret_cast<intptr_t>(out));
    return Record(9, device, descriptor);
}
EXPORT int32_t KORU_SetParamValue(const void* device, const void* descriptor, const void* value)
{
    Values(reinterpret_cast<intptr_t>(value));
    return Record(10, device, descriptor);
}
EXPORT int32_t KORU_SetParamValues(const void* device, const void* values)
{
    return Record(11, device, values);
}
EXPORT int32_t KORU_DisconnectDevice(const void* device)
{
    gState.callback = nullptr;
    return Record(12, device);
}
EXPORT int32_t KORU_IsDeviceConnected(const void* device, int32_t a, int32_t b)
{
    Values(a, b);
    return Record(13, device);
}
EXPORT int32_t KORU_GetDeviceInfo(const void* device, void* record, intptr_t flag)
{
    Values(flag);
    return Record(14, device, record);
}
#ifndef FAKE_VELNOR_WITHOUT_NETWORK_INFO
EXPORT int32_t KORU_GetLocalNetworkDeviceInfo(intptr_t a, intptr_t b, intptr_t c)
{
    Values(a, b, c);
    return Record(15);
}
#endif
EXPORT int32_t KORU_ReleaseAll()
{
    gState.callback = nullptr;
    if (gState.onReleaseAll)
        gState.onReleaseAll(gState.hookContext);
    return Record(16);
}
