// The generated device model is a tree of parameterized modules: each owns a run of parameter
// IDs, knows their defaults and passes reads and writes up to the root, which keeps the values.
// A tree is wired once (SetFirstParamID from the root) before it is shared between threads;
// after that parent, first ID and count are only read, so they need no lock.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

namespace QV
{
class LParameterizedModule;
using LParameterizedModuleRCPtr = RCPtr<LParameterizedModule>;
using ParamDescriptor = ParamDescriptorT<VariantFast>;

// IDs that belong to no module's run: they travel to the device as they are.
inline constexpr LONG FirstSpecialModuleParamID = -256;
inline constexpr LONG LastSpecialModuleParamID = -129;

inline bool IsSpecialModuleParamID(LONG id)
{
    return id >= FirstSpecialModuleParamID && id <= LastSpecialModuleParamID;
}

class LParameterizedModule : public virtual LRefCountedObject
{
public:
    virtual void SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved);
    virtual LParameterizedModuleRCPtr GetParamModule(LONG id);
    virtual LParameterizedModuleRCPtr FindParamModule(LONG id);
    virtual LONG SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value, bool fromDevice);
    virtual VariantFast GetParamValueLocal(const ParamDescriptor& descriptor);
    virtual LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool localOnly);
    virtual VariantFast GetParamValue(const ParamDescriptor& descriptor);
    virtual VariantFast GetParamValueDefault(LONG id);
    // Broadcasts down the tree; the first runs when the device reports itself available.
    virtual void OnDeviceAvailable();
    virtual void OnDeviceBroadcast();
    virtual LONG IsModuleEnabled();
    // Passed up to the root unchanged.
    virtual void ForwardUp(LONG_PTR a, LONG_PTR b, LONG_PTR c, LONG_PTR d);
    virtual void ForwardFromChild(LONG_PTR a, LONG_PTR b, LONG_PTR c, LONG_PTR d);
    virtual LONG StoreParamValue(const ParamDescriptor& descriptor, const VariantFast& value);
    virtual VariantFast FetchParamValue(const ParamDescriptor& descriptor);

    LParameterizedModule* GetParent() const { return mParent; }
    LONG GetParamCount() const { return mParamCount; }
    LONG GetFirstParamID() const { return mFirstParamID; }
    LONG GetReserved() const { return mReserved; }
    // The root of the tree: the module itself when it has no parent.
    LParameterizedModule* GetTop();

protected:
    explicit LParameterizedModule(LONG paramCount) : mParamCount(paramCount) {}

    bool OwnsParamID(LONG id) const;

private:
    LParameterizedModule* mParent = nullptr; // not owned: the parent owns this module
    const LONG mParamCount;
    LONG mFirstParamID = 0;
    LONG mReserved = 0;
};

// The message-free Logic Error of a generated module's check, at the place the check names.
[[noreturn]] void ThrowModuleLogicError(const char* message, const char* function, const char* source, int line);

class IVersions : public LParameterizedModule
{
protected:
    using LParameterizedModule::LParameterizedModule;
};

class IDriverStandardProperties : public LParameterizedModule
{
protected:
    using LParameterizedModule::LParameterizedModule;
};

class IAudioStatus : public LParameterizedModule
{
protected:
    using LParameterizedModule::LParameterizedModule;
};

class IHardwareConfig : public LParameterizedModule
{
protected:
    using LParameterizedModule::LParameterizedModule;
};

class LVersions;
class LDriverStandardProperties;
class LAudioStatus;
class LHardwareConfig;

class IDevice : public LParameterizedModule
{
public:
    virtual RCPtr<IVersions> GetVersions();
    virtual RCPtr<LVersions> GetVersionsModule() = 0;
    virtual RCPtr<IDriverStandardProperties> GetDriverStandardProperties();
    virtual RCPtr<LDriverStandardProperties> GetDriverStandardPropertiesModule() = 0;
    virtual RCPtr<IAudioStatus> GetAudioStatus();
    virtual RCPtr<LAudioStatus> GetAudioStatusModule() = 0;
    virtual RCPtr<IHardwareConfig> GetHardwareConfig();
    virtual RCPtr<LHardwareConfig> GetHardwareConfigModule() = 0;

protected:
    using LParameterizedModule::LParameterizedModule;
};

class LDevice;

class IRootModule : public LParameterizedModule
{
public:
    virtual LONG NotifyParamChanged(const ParamDescriptor& descriptor, const VariantFast& value, LONG reason) = 0;
    virtual LParameterizedModuleRCPtr GetSpecialParamModule(LONG id);
    // No module owns the special IDs.
    virtual LParameterizedModuleRCPtr FindSpecialParamModule(LONG id);
    virtual LONG SetLocalParamValue(const ParamDescriptor& descriptor, const VariantFast& value);
    virtual LONG GetLocalParamValue(const ParamDescriptor& descriptor, VariantFast& out);
    virtual RCPtr<IDevice> GetDeviceModule();
    virtual RCPtr<LDevice> GetDevice() = 0;

protected:
    using LParameterizedModule::LParameterizedModule;

    // The module that answers for an ID: an own ID's module, none for special IDs.
    LParameterizedModuleRCPtr ModuleForID(LONG id);
};
} // namespace QV
