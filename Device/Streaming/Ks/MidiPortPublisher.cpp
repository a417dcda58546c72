/*
 * Writes the number and names of the MIDI render ports to a registry key for the device. Setting
 * the ids starts a timer, and its callback tries to publish until one attempt succeeds, then
 * cancels the timer.
 */
#include "Device/Streaming/Ks/MidiPortPublisher.h"

#include "Device/Streaming/Ks/DeviceProfile.h"

namespace
{
// The longest key: the machine root, the package key, its GUID and the device id text.
constexpr size_t kKeyCharacters = 256;
// Enough for RenderPort, ten digits and the terminator.
constexpr size_t kPortValueCharacters = 32;
} // namespace

MidiPortPublisher::MidiPortPublisher(TimerOwner* device, core::ConfigurationInterface* configuration)
    : mTimer(device, kPeriodMs, TimerCallback, this), mConfiguration(configuration)
{
}

MidiPortPublisher::~MidiPortPublisher()
{
    mTimer.Cancel();
}

bool MidiPortPublisher::HasMidi()
{
    return mConfiguration && mConfiguration->HasMidi();
}

void MidiPortPublisher::TimerCallback(PVOID self)
{
    static_cast<MidiPortPublisher*>(self)->OnTimer();
}

void MidiPortPublisher::SetIds(ULONG vendorId, ULONG productId)
{
    // The ids go in before the timer starts, since Publish builds the key path from them.
    mVendorId = vendorId;
    mProductId = productId;
    if (HasMidi())
        mTimer.Start(kPeriodMs);
}

void MidiPortPublisher::OnTimer()
{
    if (!mDone)
        Publish();
    // After a failure mDone stays false and the timer keeps running, so the next tick tries again.
    if (mDone)
        mTimer.Cancel();
}

void MidiPortPublisher::Stop()
{
    if (HasMidi())
        mTimer.Cancel();
}

NTSTATUS MidiPortPublisher::Publish()
{
    WCHAR id[kDeviceIdTextCharacters];
    FormatDeviceIdText(id, std::size(id), mVendorId, mProductId);
    WCHAR key[kKeyCharacters] = {};
    RtlStringCchCopyW(key, std::size(key), u"\\Registry\\Machine\\");
    RtlStringCchCatW(key, std::size(key), product::kPackageKeyBelowSoftware);
    RtlStringCchCatW(key, std::size(key), u"\\");
    RtlStringCchCatW(key, std::size(key), product::kPackageGuidText);
    RtlStringCchCatW(key, std::size(key), u"\\");
    RtlStringCchCatW(key, std::size(key), id);

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, key);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status =
        ZwCreateKey(&handle, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (!NT_SUCCESS(status))
        return status;

    const core::MidiConfiguration* midi = mConfiguration ? mConfiguration->GetMidiConfiguration() : nullptr;
    // Without a configuration a count of 0 is still written.
    ULONG count = midi ? midi->renderCount : 0;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"MidiRenderPortCount");
    status = ZwSetValueKey(handle, &valueName, 0, REG_DWORD, &count, sizeof count);
    // Two ports give RenderPort0 and RenderPort1 beside a count of 2. The first failed write ends
    // the loop.
    for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i)
    {
        WCHAR portValue[kPortValueCharacters];
        RtlStringCchPrintfW(portValue, std::size(portValue), u"%s%d", u"RenderPort", static_cast<int>(i));
        RtlInitUnicodeString(&valueName, portValue);
        // A port without a name gets an empty string, so the values still match the count.
        PCWSTR portName = midi->renderNames[i] ? midi->renderNames[i] : u"";
        // The size is in bytes and includes the terminator: a name of 5 characters takes 12.
        status = ZwSetValueKey(handle, &valueName, 0, REG_SZ, const_cast<PWSTR>(portName),
                               static_cast<ULONG>((WcsLen(portName) + 1) * sizeof(WCHAR)));
    }
    ZwClose(handle);
    // Set only if all the values were written; a retry writes them again from the start.
    mDone = NT_SUCCESS(status);
    return status;
}
