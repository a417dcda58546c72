// The binding of the device-control client library: finds the library file, loads it, resolves
// its exports by name and offers each as a method that fails softly with -1 when the library or
// that export is missing. Library results are passed through unchanged.
//
// The library's process-wide state goes with the last instance of the process that holds it:
// that one calls KORU_ReleaseAll before it lets the library go.
#pragma once

#include "Device/DeviceControl/Communication/VelnorExports.h"
#include "Platform/Win32/UserHandles.h"

#include <atomic>
#include <optional>
#include <string>

namespace QV
{
// The values under the package key that name the library's folder and file.
struct LibraryLocation
{
    std::optional<std::u16string> softwarePath;
    std::optional<std::u16string> libraryName;
};

// The package key's values as the 32-bit program sees them; a missing key or value stays empty.
LibraryLocation ReadLibraryLocation();

// softwarePath + "\" + libraryName when both are there and not empty; else the empty path, which
// means the library beside the program.
std::u16string ResolveLibraryPath(const LibraryLocation& location);

// The library beside the running program; empty when that path does not fit MAX_PATH.
std::u16string LibraryPathBesideProgram();

class VelnorInterface
{
public:
    // The library at `path`, or beside the program for a null or empty path. Never fails: a
    // library that does not load leaves every method answering -1.
    explicit VelnorInterface(const WCHAR* path = nullptr);
    virtual ~VelnorInterface();

    VelnorInterface(const VelnorInterface&) = delete;
    VelnorInterface& operator=(const VelnorInterface&) = delete;

    virtual LONG FindDevices(const void* filter, ULONG filterCount, VariantFast* devices);
    virtual LONG FindRemoteDevices(const void* filter, ULONG filterCount, VariantFast* devices, LONG mode, LONG a,
                                   LONG b, LONG c, LONG d, LONG e);
    virtual LONG GetLocalIPAddresses(LONG a, LONG b, ULONG* first, ULONG* second);
    virtual LONG GetLocalNetworkDevices(const void* filter, ULONG filterCount, VariantFast* devices);
    virtual LONG ConnectDevice(const VariantBase* device, velnor::ParamValuesCallback callback, void* context);
    virtual LONG RequestParamRanges(const VariantBase* device, const ParamRangesT<VariantFast>* ranges);
    virtual LONG RequestParamValues(const VariantBase* device, const ParamDescriptorsT<VariantFast>* descriptors);
    // One descriptor, sent as a list of one through KORU_RequestParamValues.
    virtual LONG RequestParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>& descriptor);
    virtual LONG GetParamRanges(const VariantBase* device, LONG_PTR a, LONG_PTR b);
    virtual LONG GetParamValues(const VariantBase* device, LONG_PTR a, LONG_PTR b);
    virtual LONG GetParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                               VariantFast* value);
    virtual LONG SetParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                               const VariantFast* value);
    virtual LONG SetParamValues(const VariantBase* device, const ParamValuesT<VariantFast>* values);
    // True only when the export answered 0.
    virtual bool IsDeviceConnected(const VariantBase* device, LONG a, LONG b);
    virtual LONG DisconnectDevice(const VariantBase* device);
    virtual LONG GetDeviceInfo(const VariantBase* device, void* record, LONG_PTR flag);
    virtual LONG GetLocalNetworkDeviceInfo(LONG_PTR a, LONG_PTR b, LONG_PTR c);

    bool IsLoaded() const { return mModule != nullptr; }
    // Instances alive in the process, loaded or not.
    static LONG GetInstanceCount() { return sInstances.load(); }

private:
    template <class Fn> Fn Entry(velnor::Export which) const
    {
        return reinterpret_cast<Fn>(mEntries[static_cast<ULONG>(which)]);
    }

    HMODULE mModule = nullptr;
    void (*mEntries[static_cast<ULONG>(velnor::Export::Count)])() = {};

    // Instances may be made and dropped on different threads (the panel's and a host's).
    static std::atomic<LONG> sInstances;
    // Those of them that hold the library: the last of these releases its state.
    static std::atomic<LONG> sLoadedInstances;
};
} // namespace QV
