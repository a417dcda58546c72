// The client library as the COM object reaches it: the package's binding of the library's exports,
// with device ids carried as their serialised records and the attached state picked out of the
// parameter lists the library calls back with.
#include "Device/ASIO/Common/SystemEnvironment.h"

#include "Device/DeviceControl/Communication/VelnorInterface.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"
#include "Platform/Win32/CodePages.h"
#include "Platform/Win32/Synchronization.h"

#include <atomic>
#include <cstring>
#include <string>

namespace asiolink
{
namespace
{
// The library's parameter that tells whether a device is attached.
constexpr LONG kAttachedParameter = -2;

std::u16string Widen(const char* path)
{
    const int units = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (units <= 0)
        return {};
    std::u16string wide(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), units);
    wide.resize(static_cast<size_t>(units - 1));
    return wide;
}

bool ToVariant(const DeviceId& device, QV::VariantBase* value)
{
    return !device.empty() && SUCCEEDED(value->Deserialize(device.data(), static_cast<ULONG>(device.size())));
}

class VelnorLibrary final : public ClientLibrary
{
public:
    // Without a path nothing is loaded: the binding's own rule would look beside the host program.
    explicit VelnorLibrary(const char* path)
        : mBinding(path ? std::make_unique<QV::VelnorInterface>(Widen(path).c_str()) : nullptr)
    {
    }

    LONG FindDevices(std::vector<std::uint8_t>* payload, ULONG* valueType) override
    {
        if (!mBinding)
            return -1;
        QV::VariantFast list;
        const LONG result = mBinding->FindDevices(nullptr, 0, &list);
        if (result < 0)
            return result;
        *valueType = static_cast<ULONG>(list.GetType());
        // The list's payload in its serialised form: one record per element, in order.
        payload->clear();
        const ULONG count = list.IsArray() ? list.GetCount() : 0;
        for (ULONG i = 0; i < count; ++i)
        {
            const QV::VariantFast element = list.GetAt(i);
            const ULONG size = element.GetSerializedSize();
            const size_t offset = payload->size();
            payload->resize(offset + size);
            if (element.Serialize(payload->data() + offset, size) != static_cast<LONG>(size))
                return -1;
        }
        return result;
    }

    LONG GetDeviceInfo(const DeviceId& device, std::uint8_t* info) override
    {
        QV::VariantBase id;
        return mBinding && ToVariant(device, &id) ? mBinding->GetDeviceInfo(&id, info, 0) : -1;
    }

    LONG ConnectDevice(const DeviceId& device, AttachedCallback callback, void* context) override
    {
        QV::VariantBase id;
        if (!mBinding || !ToVariant(device, &id))
            return -1;
        mDevice = device;
        mContext = context;
        mCallback.store(callback);
        return mBinding->ConnectDevice(&id, &VelnorLibrary::OnParamValues, this);
    }

    LONG DisconnectDevice(const DeviceId& device) override
    {
        mCallback.store(nullptr);
        QV::VariantBase id;
        const LONG result = mBinding && ToVariant(device, &id) ? mBinding->DisconnectDevice(&id) : -1;
        // A report the library had begun before it let go must have left the driver object
        // before the object can go; a report that starts later finds no callback.
        while (mReporting.load() > 0)
            Sleep(1);
        return result;
    }

    LONG SetBoolParam(const DeviceId& device, LONG parameter, bool value) override
    {
        QV::VariantFast flag;
        flag.SetBool(value);
        return SetParam(device, parameter, flag);
    }

    LONG SetLevelsParam(const DeviceId& device, LONG parameter, const MonitorLevels& levels) override
    {
        // Shared values own their bytes and cannot refer to the caller's block: the block goes
        // as a copy of its 24 bytes.
        QV::VariantFast block;
        block.SetBuffer(&levels, sizeof levels);
        return SetParam(device, parameter, block);
    }

private:
    LONG SetParam(const DeviceId& device, LONG parameter, const QV::VariantFast& value)
    {
        QV::VariantBase id;
        if (!mBinding || !ToVariant(device, &id))
            return -1;
        QV::ParamDescriptorT<QV::VariantFast> descriptor;
        descriptor.ParamID = parameter;
        return mBinding->SetParamValue(&id, &descriptor, &value);
    }

    static void OnParamValues(void* context, const void*, const QV::VariantFast* values)
    {
        auto* self = static_cast<VelnorLibrary*>(context);
        if (!self || !values)
            return;
        const QV::ParamValuesEx list(*values);
        const ULONG count = list.GetCount();
        for (ULONG i = 0; i < count; ++i)
        {
            QV::Pair<QV::ParamDescriptorEx, QV::VariantFast> entry;
            if (list.GetEntry(i, entry) < 0 || entry.key.GetAt(0).GetInt32() != kAttachedParameter)
                continue;
            self->mReporting.fetch_add(1);
            if (AttachedCallback callback = self->mCallback.load())
                callback(self->mContext, self->mDevice, entry.value.GetBool());
            self->mReporting.fetch_sub(1);
        }
    }

    std::unique_ptr<QV::VelnorInterface> mBinding;
    DeviceId mDevice;
    void* mContext = nullptr;
    std::atomic<AttachedCallback> mCallback{nullptr};
    // Reports now passing through to the driver object.
    std::atomic<int> mReporting{0};
};

class VelnorLibraries final : public ClientLibraries
{
public:
    std::unique_ptr<ClientLibrary> Make(const char* path) override
    {
        return std::make_unique<VelnorLibrary>(path);
    }
};
} // namespace

Environment SystemEnvironment()
{
    static SystemDeviceIo io;
    static SystemPackageRegistry registry;
    static VelnorLibraries libraries;
    static SystemDesktop desktop;
    return {&io, &registry, &libraries, &desktop};
}
} // namespace asiolink
