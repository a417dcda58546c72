/*
 * Finds the client library on disk, loads it and forwards calls to its exports. The registry
 * functions yield a folder and file name, which a caller joins into a path for the constructor; an
 * empty path makes the constructor look beside the program. It then fills a table of export
 * addresses, and each forwarding method takes its address from there, answering -1, or false for
 * the connection check, when it is null. Two process-wide counters follow the instances and those
 * that hold the library, and the destructor uses the second to decide who releases the library's
 * state.
 */
#include "Device/DeviceControl/Communication/VelnorInterface.h"

#include "Platform/Loader/Loader.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Registry.h"

#include <algorithm>

namespace QV
{
namespace
{
// The package key is opened relative to this one, under the local machine root.
constexpr char16_t kDriversKey[] = u"Software\\Quenmark\\Audio\\Drivers";
constexpr char16_t kPackageSubKey[] = u"{cbd765d0-3e45-4fce-807f-207e980055d5}";
// Used only for the path beside the program; a path built from the registry takes its file name
// from there.
constexpr char16_t kLibraryFileName[] = u"Velnor.dll";
// The program's path and the file name beside it both live in a buffer of this many characters.
constexpr DWORD kPathCharacters = MAX_PATH + 1;
} // namespace

// The two counts part when a load fails: such an instance is in the first and not in the second.
std::atomic<LONG> VelnorInterface::sInstances{0};
std::atomic<LONG> VelnorInterface::sLoadedInstances{0};

namespace
{
// A key opened for reading, closed with the scope.
class OpenKey
{
public:
    // A failed open leaves the handle null, which is how callers see the failure and why the
    // destructor then closes nothing.
    OpenKey(HKEY parent, const WCHAR* subKey, REGSAM view)
    {
        if (RegOpenKeyExW(parent, subKey, 0, KEY_READ | view, &mKey) != ERROR_SUCCESS)
            mKey = nullptr;
    }
    ~OpenKey()
    {
        if (mKey != nullptr)
            RegCloseKey(mKey);
    }
    // A copy would close the same handle a second time.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    HKEY Get() const { return mKey; }

private:
    HKEY mKey = nullptr;
};

// A string value of the key, up to its terminator; empty when it is missing or not a string.
std::optional<std::u16string> ReadString(HKEY key, const WCHAR* name)
{
    // The value may grow between asking its size and reading it: ask again then.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        // With no buffer given, the call only reports the size, in bytes rather than characters.
        // The type filter makes a value that is not a string fail here.
        DWORD bytes = 0;
        if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        // One character more than reported, so there is room for a terminator: 22 bytes give 11 +
        // 1 = 12 characters, a buffer of 24 bytes.
        std::u16string text(bytes / sizeof(WCHAR) + 1, u'\0');
        DWORD got = static_cast<DWORD>(text.size() * sizeof(WCHAR));
        const LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &got);
        // The value outgrew the buffer between the two calls. After four such rounds the value
        // counts as missing.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        // Cuts at the first terminator, or at the length read if there is none. For "Velnor.dll",
        // 22 bytes read make 11 characters and the terminator sits at 10, so 10 remain.
        text.resize(std::min<size_t>(text.find(u'\0'), got / sizeof(WCHAR)));
        return text;
    }
    return std::nullopt;
}
} // namespace

LibraryLocation ReadLibraryLocation()
{
    LibraryLocation location;
    // The view flag selects the 32-bit registry whatever the bitness of this process; the subkey
    // is opened with the same flag so that both opens stay in one view.
    const OpenKey drivers(HKEY_LOCAL_MACHINE, kDriversKey, KEY_WOW64_32KEY);
    if (drivers.Get() == nullptr)
        return location;
    const OpenKey package(drivers.Get(), kPackageSubKey, KEY_WOW64_32KEY);
    if (package.Get() == nullptr)
        return location;
    // Each value is read on its own, so one can be present while the other is missing;
    // ResolveLibraryPath turns such a half location into the empty path.
    location.softwarePath = ReadString(package.Get(), u"SoftwarePath");
    location.libraryName = ReadString(package.Get(), u"DeviceInterfaceLib");
    return location;
}

std::u16string ResolveLibraryPath(const LibraryLocation& location)
{
    // An empty value names no folder or file: the program's own folder is the safer guess.
    if (!location.softwarePath || !location.libraryName || location.softwarePath->empty() ||
        location.libraryName->empty())
        return {};
    return *location.softwarePath + u"\\" + *location.libraryName;
}

std::u16string LibraryPathBesideProgram()
{
    WCHAR buffer[kPathCharacters] = {};
    // When the path does not fit, the call fills the buffer and returns its full size, so a length
    // equal to kPathCharacters means a cut path.
    const DWORD length = GetModuleFileNameW(nullptr, buffer, kPathCharacters);
    // A cut program path would name another folder.
    if (length == 0 || length >= kPathCharacters)
        return {};
    std::u16string path(buffer, length);
    const size_t separator = path.rfind(u'\\');
    // Keeps the text through the last backslash: in "C:\App\panel.exe" it is at 6, so 7
    // characters, "C:\App\", remain. Without a backslash nothing is kept and the result is the
    // bare file name.
    path.resize(separator == std::u16string::npos ? 0 : separator + 1);
    path += kLibraryFileName;
    // A cut file name would name another file.
    if (path.size() >= kPathCharacters)
        return {};
    return path;
}

VelnorInterface::VelnorInterface(const WCHAR* path)
{
    // Counted before the early returns below, because the destructor subtracts one even when
    // nothing was loaded.
    sInstances.fetch_add(1);
    // The null test has to come first, since path[0] is read right after it. The result is still
    // empty if the fallback finds no usable path.
    const std::u16string file = path != nullptr && path[0] != 0 ? std::u16string(path) : LibraryPathBesideProgram();
    if (file.empty())
        return;
    mModule = LoadLibraryW(file.c_str());
    if (mModule == nullptr)
        return;
    // Raised only after a successful load, to match the destructor, which lowers it only when
    // mModule is set.
    sLoadedInstances.fetch_add(1);
    // Name and table slot share the index, so the names must stay in the order of the Export
    // values. A name that is not found leaves null in its slot and the instance still counts as
    // loaded.
    for (ULONG i = 0; i < static_cast<ULONG>(velnor::Export::Count); ++i)
        mEntries[i] = GetProcAddress(mModule, velnor::kExportNames[i]);
}

VelnorInterface::~VelnorInterface()
{
    sInstances.fetch_sub(1);
    // fetch_sub returns the count from before the subtraction, so 1 means this was the last
    // holder. The release call must come before FreeLibrary, while the export's code is certain to
    // be mapped.
    if (mModule != nullptr)
    {
        // An instance whose library never loaded holds no state to release: waiting for it
        // would leave the library's state with nobody to release it.
        if (sLoadedInstances.fetch_sub(1) == 1)
            if (auto release = Entry<velnor::ReleaseAllFn>(velnor::Export::ReleaseAll))
                release();
        // Every instance gives back its own load; the library goes with the last.
        FreeLibrary(mModule);
    }
    mModule = nullptr;
}

// The -1 for a missing export looks the same as a -1 from the library; IsLoaded tells only whether
// the library itself is there.
LONG VelnorInterface::FindDevices(const void* filter, ULONG filterCount, VariantFast* devices)
{
    auto fn = Entry<velnor::FindDevicesFn>(velnor::Export::FindDevices);
    return fn ? fn(filter, filterCount, devices) : -1;
}

LONG VelnorInterface::FindRemoteDevices(const void* filter, ULONG filterCount, VariantFast* devices, LONG mode,
                                        LONG a, LONG b, LONG c, LONG d, LONG e)
{
    auto fn = Entry<velnor::FindRemoteDevicesFn>(velnor::Export::FindRemoteDevices);
    return fn ? fn(filter, filterCount, devices, mode, a, b, c, d, e) : -1;
}

LONG VelnorInterface::GetLocalIPAddresses(LONG a, LONG b, ULONG* first, ULONG* second)
{
    auto fn = Entry<velnor::GetLocalIPAddressesFn>(velnor::Export::GetLocalIPAddresses);
    return fn ? fn(a, b, first, second) : -1;
}

LONG VelnorInterface::GetLocalNetworkDevices(const void* filter, ULONG filterCount, VariantFast* devices)
{
    auto fn = Entry<velnor::GetLocalNetworkDevicesFn>(velnor::Export::GetLocalNetworkDevices);
    return fn ? fn(filter, filterCount, devices) : -1;
}

// The binding keeps neither callback nor context. Both go straight to the library, so the caller
// has to keep the context alive for as long as the callback may come.
LONG VelnorInterface::ConnectDevice(const VariantBase* device, velnor::ParamValuesCallback callback, void* context)
{
    auto fn = Entry<velnor::ConnectDeviceFn>(velnor::Export::ConnectDevice);
    return fn ? fn(device, callback, context) : -1;
}

LONG VelnorInterface::RequestParamRanges(const VariantBase* device, const ParamRangesT<VariantFast>* ranges)
{
    auto fn = Entry<velnor::RequestParamRangesFn>(velnor::Export::RequestParamRanges);
    return fn ? fn(device, ranges) : -1;
}

LONG VelnorInterface::RequestParamValues(const VariantBase* device,
                                         const ParamDescriptorsT<VariantFast>* descriptors)
{
    auto fn = Entry<velnor::RequestParamValuesFn>(velnor::Export::RequestParamValues);
    return fn ? fn(device, descriptors) : -1;
}

LONG VelnorInterface::RequestParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>& descriptor)
{
    auto fn = Entry<velnor::RequestParamValuesFn>(velnor::Export::RequestParamValues);
    // Checked before the list is built, so a missing export costs no copy of the descriptor.
    if (!fn)
        return -1;
    // The list is a local, so the pointer handed over is good only until the call returns.
    ParamDescriptorsT<VariantFast> one;
    one.Set(&descriptor, 1);
    return fn(device, &one);
}

LONG VelnorInterface::GetParamRanges(const VariantBase* device, LONG_PTR a, LONG_PTR b)
{
    auto fn = Entry<velnor::GetParamRangesFn>(velnor::Export::GetParamRanges);
    return fn ? fn(device, a, b) : -1;
}

LONG VelnorInterface::GetParamValues(const VariantBase* device, LONG_PTR a, LONG_PTR b)
{
    auto fn = Entry<velnor::GetParamValuesFn>(velnor::Export::GetParamValues);
    return fn ? fn(device, a, b) : -1;
}

LONG VelnorInterface::GetParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                                    VariantFast* value)
{
    auto fn = Entry<velnor::GetParamValueFn>(velnor::Export::GetParamValue);
    return fn ? fn(device, descriptor, value) : -1;
}

LONG VelnorInterface::SetParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                                    const VariantFast* value)
{
    auto fn = Entry<velnor::SetParamValueFn>(velnor::Export::SetParamValue);
    return fn ? fn(device, descriptor, value) : -1;
}

LONG VelnorInterface::SetParamValues(const VariantBase* device, const ParamValuesT<VariantFast>* values)
{
    auto fn = Entry<velnor::SetParamValuesFn>(velnor::Export::SetParamValues);
    return fn ? fn(device, values) : -1;
}

// Zero means connected here, so the answer is turned into a bool: any other result, failures
// included, reads as not connected, and so does a missing export.
bool VelnorInterface::IsDeviceConnected(const VariantBase* device, LONG a, LONG b)
{
    auto fn = Entry<velnor::IsDeviceConnectedFn>(velnor::Export::IsDeviceConnected);
    return fn ? fn(device, a, b) == 0 : false;
}

LONG VelnorInterface::DisconnectDevice(const VariantBase* device)
{
    auto fn = Entry<velnor::DisconnectDeviceFn>(velnor::Export::DisconnectDevice);
    return fn ? fn(device) : -1;
}

// The record goes through unchecked; its size, kDeviceInfoBytes, is the caller's duty.
LONG VelnorInterface::GetDeviceInfo(const VariantBase* device, void* record, LONG_PTR flag)
{
    auto fn = Entry<velnor::GetDeviceInfoFn>(velnor::Export::GetDeviceInfo);
    return fn ? fn(device, record, flag) : -1;
}

LONG VelnorInterface::GetLocalNetworkDeviceInfo(LONG_PTR a, LONG_PTR b, LONG_PTR c)
{
    auto fn = Entry<velnor::GetLocalNetworkDeviceInfoFn>(velnor::Export::GetLocalNetworkDeviceInfo);
    return fn ? fn(a, b, c) : -1;
}
} // namespace QV
