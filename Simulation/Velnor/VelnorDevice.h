// The VANTOR 8 as the panel sees it through the client library: twelve parameters and a few
// special IDs, read from and written to the driver's control filter with device-control
// properties, and the filter's change event that tells when to read them again.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Win32/Win32Types.h"

#include <map>
#include <string>
#include <vector>

namespace velnor_sim
{
inline constexpr LONG kParameterCount = 12;
inline constexpr LONG kInterfaceVersionID = -11;
inline constexpr LONG kProductNameID = -10;
inline constexpr LONG kBrandID = -9;
inline constexpr LONG kStatusTextID = -8;
inline constexpr LONG kStatusKeyID = -3;
inline constexpr LONG kAttachedID = -2;
inline constexpr LONG kLatenciesID = -244;

// Library results.
inline constexpr LONG kOk = 0;
inline constexpr LONG kNotConnected = -1;
inline constexpr LONG kUnknownParameter = -2;
inline constexpr LONG kRefused = -3;
inline constexpr LONG kBadArgument = -4;

using Values = std::map<LONG, QV::VariantFast>;

// One open handle on a control filter, in the process of the library's caller. Not thread-safe:
// its owner serialises the calls.
class ControlFilterLink
{
public:
    ControlFilterLink(platform::Process* process, const std::u16string& path);
    ~ControlFilterLink();
    ControlFilterLink(const ControlFilterLink&) = delete;
    ControlFilterLink& operator=(const ControlFilterLink&) = delete;

    bool IsOpen() const { return mFilter != INVALID_HANDLE_VALUE; }
    // Set by the driver whenever a device-control value may have changed; null when the
    // filter refused the event.
    HANDLE ChangeEvent() const { return mChangeEvent; }
    void Wake();
    // False when the time passed first. A finite wait: the machine's clock can always end it,
    // where a wait for a change that never comes would look like a hang.
    bool Wait(DWORD milliseconds);

    // Every parameter and special ID the device can answer, read now.
    Values ReadAll();
    // Empty when the ID is not one the device has.
    QV::VariantFast Read(LONG id);
    LONG Write(LONG id, const QV::VariantFast& value);

    // One property of the filter; false when the driver refused it.
    bool Get(const GUID& set, ULONG id, void* data, ULONG size);
    bool GetIndexed(const GUID& set, ULONG id, ULONG index, void* data, ULONG size);
    bool Set(const GUID& set, ULONG id, const void* data, ULONG size);

private:
    bool Send(const void* request, ULONG requestSize, void* data, ULONG size);

    platform::Process* mProcess;
    HANDLE mFilter;
    HANDLE mChangeEvent = nullptr;
    std::vector<unsigned char> mEventData; // the enable record, which also disables it
};
} // namespace velnor_sim
