// The four leaf modules and the device that holds them. Every leaf shares one behaviour and
// differs only by its row of the module table: its run of IDs, its defaults and where its
// checks report from.
#pragma once

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"

namespace QV
{
// The model's parameters, counted from the root's first ID.
inline constexpr LONG ModelParamCount = 12;

struct LeafModuleRow
{
    const char* className;
    LONG paramCount;
    LONG offset; // first ID minus the root's
    const char* source;
    int firstParamIDLine;
    int getLocalLine;
    int defaultLine;
};

// The default of the model parameter at the offset; empty outside the model.
VariantFast ModelParamDefault(LONG offset);

template <class Interface> class LLeafModuleT : public Interface
{
public:
    void SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved) override;
    LONG SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value, bool fromDevice) override;
    VariantFast GetParamValueLocal(const ParamDescriptor& descriptor) override;
    VariantFast GetParamValueDefault(LONG id) override;
    // Called by Create once the module exists.
    virtual void OnCreated() {}

protected:
    explicit LLeafModuleT(const LeafModuleRow& row) : Interface(row.paramCount), mRow(row) {}

private:
    [[noreturn]] void Fail(const char* operation, int line, const char* message = nullptr) const;

    const LeafModuleRow& mRow;
};

// Checks that the first ID stands at the module's offset from the top of the tree.
void CheckFirstParamID(LParameterizedModule& module, LONG offset, const char* function, const char* source,
                       int line);

class LVersions : public LLeafModuleT<IVersions>
{
public:
    static RCPtr<LVersions> Create();

private:
    LVersions();
};

class LDriverStandardProperties : public LLeafModuleT<IDriverStandardProperties>
{
public:
    static RCPtr<LDriverStandardProperties> Create();

private:
    LDriverStandardProperties();
};

class LAudioStatus : public LLeafModuleT<IAudioStatus>
{
public:
    static RCPtr<LAudioStatus> Create();

private:
    LAudioStatus();
};

class LHardwareConfig : public LLeafModuleT<IHardwareConfig>
{
public:
    static RCPtr<LHardwareConfig> Create();

private:
    LHardwareConfig();
};

class LDevice : public IDevice
{
public:
    static RCPtr<LDevice> Create();

    void SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved) override;
    LParameterizedModuleRCPtr FindParamModule(LONG id) override;
    void OnDeviceAvailable() override;
    void OnDeviceBroadcast() override;
    RCPtr<LVersions> GetVersionsModule() override { return mVersions; }
    RCPtr<LDriverStandardProperties> GetDriverStandardPropertiesModule() override { return mDriverStandardProperties; }
    RCPtr<LAudioStatus> GetAudioStatusModule() override { return mAudioStatus; }
    RCPtr<LHardwareConfig> GetHardwareConfigModule() override { return mHardwareConfig; }
    virtual void CreateModules();

private:
    LDevice() : IDevice(0) {}

    // Children in broadcast order; fixed once created.
    LParameterizedModule* Child(size_t index) const;

    RCPtr<LVersions> mVersions;
    RCPtr<LDriverStandardProperties> mDriverStandardProperties;
    RCPtr<LAudioStatus> mAudioStatus;
    RCPtr<LHardwareConfig> mHardwareConfig;
};
} // namespace QV
