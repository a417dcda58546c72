// The exports of the device-control client library as the panel calls them: their names in the
// order they are resolved, and the signature of each. Framework objects cross by pointer, so the
// library must use the process's one shared build of the storage library.
//
// Results: negative is a failure; IsDeviceConnected answers 0 for connected. A device ID is the
// caller's copy of the connected device's ID. Filters are the element storage and count of a
// caller's array, passed through.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

namespace QV::velnor
{
// The device-information record a caller hands GetDeviceInfo, and the byte in it that tells
// whether the device is present.
inline constexpr ULONG kDeviceInfoBytes = 256;
inline constexpr ULONG kDeviceInfoAvailableOffset = 252;

// Called on the library's thread with a list in ParamValuesT layout; must return quickly. The
// second argument is reserved.
using ParamValuesCallback = void (*)(void* context, const void* reserved, const VariantFast* values);

using FindDevicesFn = LONG (*)(const void* filter, ULONG filterCount, VariantFast* devices);
using FindRemoteDevicesFn = LONG (*)(const void* filter, ULONG filterCount, VariantFast* devices, LONG mode,
                                     LONG a, LONG b, LONG c, LONG d, LONG e);
using ConnectDeviceFn = LONG (*)(const VariantBase* device, ParamValuesCallback callback, void* context);
using GetLocalIPAddressesFn = LONG (*)(LONG a, LONG b, ULONG* first, ULONG* second);
using GetLocalNetworkDevicesFn = LONG (*)(const void* filter, ULONG filterCount, VariantFast* devices);
using RequestParamRangesFn = LONG (*)(const VariantBase* device, const ParamRangesT<VariantFast>* ranges);
using RequestParamValuesFn = LONG (*)(const VariantBase* device, const ParamDescriptorsT<VariantFast>* descriptors);
using GetParamRangesFn = LONG (*)(const VariantBase* device, LONG_PTR a, LONG_PTR b);
using GetParamValuesFn = LONG (*)(const VariantBase* device, LONG_PTR a, LONG_PTR b);
using GetParamValueFn = LONG (*)(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                                 VariantFast* value);
using SetParamValueFn = LONG (*)(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                                 const VariantFast* value);
using SetParamValuesFn = LONG (*)(const VariantBase* device, const ParamValuesT<VariantFast>* values);
using DisconnectDeviceFn = LONG (*)(const VariantBase* device);
using IsDeviceConnectedFn = LONG (*)(const VariantBase* device, LONG a, LONG b);
using GetDeviceInfoFn = LONG (*)(const VariantBase* device, void* record, LONG_PTR flag);
using GetLocalNetworkDeviceInfoFn = LONG (*)(LONG_PTR a, LONG_PTR b, LONG_PTR c);
using ReleaseAllFn = LONG (*)();

// Resolution order; the binding keeps one address per row.
enum class Export : ULONG
{
    FindDevices,
    FindRemoteDevices,
    ConnectDevice,
    GetLocalIPAddresses,
    GetLocalNetworkDevices,
    RequestParamRanges,
    RequestParamValues,
    GetParamRanges,
    GetParamValues,
    GetParamValue,
    SetParamValue,
    SetParamValues,
    DisconnectDevice,
    IsDeviceConnected,
    GetDeviceInfo,
    GetLocalNetworkDeviceInfo,
    ReleaseAll,
    Count
};

inline constexpr const char* kExportNames[] = {
    "KORU_FindDevices",         "KORU_FindRemoteDevices",  "KORU_ConnectDevice",
    "KORU_GetLocalIPAddresses", "KORU_GetLocalNetworkDevices", "KORU_RequestParamRanges",
    "KORU_RequestParamValues",  "KORU_GetParamRanges",     "KORU_GetParamValues",
    "KORU_GetParamValue",       "KORU_SetParamValue",      "KORU_SetParamValues",
    "KORU_DisconnectDevice",    "KORU_IsDeviceConnected",  "KORU_GetDeviceInfo",
    "KORU_GetLocalNetworkDeviceInfo", "KORU_ReleaseAll",
};
static_assert(std::size(kExportNames) == static_cast<size_t>(Export::Count));
} // namespace QV::velnor
