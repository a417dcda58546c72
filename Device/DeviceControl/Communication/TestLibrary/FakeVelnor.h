// What the recording client library shares with its tests: a count and the arguments of every
// call, the result each export answers, and hooks run when the library releases its state and
// when it is unloaded. Arguments are kept as addresses only; the library never reads them.
#pragma once

#include "Device/DeviceControl/Communication/VelnorExports.h"

#include <cstdint>

namespace fake_velnor
{
inline constexpr int kExports = 17;

using Hook = void (*)(void* context);
using Callback = QV::velnor::ParamValuesCallback;

struct State
{
    int calls[kExports];
    int32_t results[kExports];
    const void* lastDevice;
    const void* lastArgument;
    intptr_t lastValues[9];
    Callback callback;
    void* callbackContext;
    Hook onReleaseAll;
    Hook onUnload;
    void* hookContext;
};

// Exported as "FakeVelnor_State".
using StateFn = State* (*)();
} // namespace fake_velnor
