/*
 * Builds the device's part of the parameter tree: one device module holding four leaves, each
 * owning a consecutive run of IDs counted from the top's first ID. The static rows drive both
 * wiring and lookup: SetFirstParamID hands each leaf its start, and FindParamModule later uses the
 * same runs to find an ID's owner. Leaves pass reads and writes of their own IDs to the base
 * class, answer defaults from one table, and send special negative IDs to the device's
 * communication object. The children must exist before any ID is assigned, and the top must have
 * its first ID before the device is wired below it.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/GeneratedModules.h"

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"

#include <array>
#include <string>

namespace QV
{
namespace
{
// A number printed in the wiring error's text, not a position in this source. The tests compare
// the whole message, so changing it changes their expectations.
constexpr int FirstParamIDLine = 79;

// The two numbers after the class name are the parameter count and the offset from the top's first
// ID. The runs must join without gaps: 0-1, 2-8, 9-10 and 11. The last three numbers go into the
// error texts for wiring, local reads and defaults.
const LeafModuleRow VersionsRow{"QV::LVersions", 2, 0, "Device/DeviceControl/GeneratedCode/Engine/Src/Versions",
                                FirstParamIDLine, 103, 233};
const LeafModuleRow DriverStandardPropertiesRow{
    "QV::LDriverStandardProperties", 7, 2, "Device/DeviceControl/GeneratedCode/Engine/Src/DriverStandardProperties",
    FirstParamIDLine, 128, 329};
const LeafModuleRow AudioStatusRow{"QV::LAudioStatus", 2, 9, "Device/DeviceControl/GeneratedCode/Engine/Src/AudioStatus",
                                   FirstParamIDLine, 103, 233};
const LeafModuleRow HardwareConfigRow{"QV::LHardwareConfig", 1, 11,
                                      "Device/DeviceControl/GeneratedCode/Engine/Src/HardwareConfig",
                                      FirstParamIDLine, 98, 218};
// The device's children in the order it holds, wires and broadcasts to them.
const std::array<const LeafModuleRow*, 4> ChildRows{&VersionsRow, &DriverStandardPropertiesRow, &AudioStatusRow,
                                                    &HardwareConfigRow};
constexpr const char* DeviceSource = "Device/DeviceControl/GeneratedCode/Engine/Src/Device";

// The characters s, p, d, f from the most significant byte down.
constexpr LONG SpdifTag = ('s' << 24) | ('p' << 16) | ('d' << 8) | 'f';

VariantFast Int(LONG n)
{
    return VariantFast(n);
}

VariantFast Double(double d)
{
    VariantFast v;
    v.SetDouble(d);
    return v;
}

VariantFast Bool(bool b)
{
    VariantFast v;
    v.SetBool(b);
    return v;
}

template <size_t N> VariantFast List(const std::array<VariantFast, N>& items)
{
    return VariantFast(items.data(), static_cast<ULONG>(N));
}

using DefaultMaker = VariantFast (*)();

// By offset from the root's first ID.
const std::array<DefaultMaker, ModelParamCount> DefaultTable{
    [] { return VariantFast(); },
    [] { return VariantFast(); },
    [] { return Int(256); },                                                     // buffer size
    [] { return List(std::array{Int(64), Int(4096), Int(32)}); },                // buffer size min, max, step
    [] { return Double(44100.0); },                                              // sample rate in Hz
    [] { return List(std::array{Int(0), Bool(false), Double(44100.0)}); },
    [] { return Int(0); },
    [] { return List(std::array{List(std::array{Int(0), Int(SpdifTag)})}); },
    [] { return Bool(true); },
    [] { return Bool(false); },
    [] { return Bool(false); },
    [] { return Int(0); },
};
} // namespace

// Makes a new value on each call; an offset outside the table gives an empty value instead of an
// error. With a first ID of 1000, parameter 1004 has offset 4 and defaults to 44100.0.
VariantFast ModelParamDefault(LONG offset)
{
    if (offset < 0 || offset >= ModelParamCount)
        return VariantFast();
    return DefaultTable[static_cast<size_t>(offset)]();
}

// Works only on a module already attached, since the distance is measured from its top. The
// subtraction is unsigned so that it wraps instead of overflowing. With the top at 1000, audio
// status at 1009 gives 9 and passes, while 1008 gives 8 and throws.
void CheckFirstParamID(LParameterizedModule& module, LONG offset, const char* function, const char* source, int line)
{
    const LONG fromTop = static_cast<LONG>(static_cast<ULONG>(module.GetFirstParamID()) -
                                           static_cast<ULONG>(module.GetTop()->GetFirstParamID()));
    if (fromTop != offset)
        ThrowModuleLogicError("Invalid FirstParamID", function, source, line);
}

// Throws, naming the row's class and the operation. Callers use the ID straight after calling
// this, so it must not return.
template <class Interface>
void LLeafModuleT<Interface>::Fail(const char* operation, int line, const char* message) const
{
    const std::string function = std::string(mRow.className) + "::" + operation;
    ThrowModuleLogicError(message, function.c_str(), mRow.source, line);
}

template <class Interface>
void LLeafModuleT<Interface>::SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved)
{
    // The base call comes first because the check below reads the first ID and the top that it
    // sets.
    LParameterizedModule::SetFirstParamID(parent, firstParamID, reserved);
    const std::string function = std::string(mRow.className) + "::SetFirstParamID";
    CheckFirstParamID(*this, mRow.offset, function.c_str(), mRow.source, mRow.firstParamIDLine);
}

// An own ID goes to the base class; an ordinary foreign ID is answered with -1 and nothing is
// sent. A foreign ID is an error code here, whereas the read and default methods throw for it.
template <class Interface>
LONG LLeafModuleT<Interface>::SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value,
                                                 bool fromDevice)
{
    if (this->OwnsParamID(descriptor.ParamID))
        return LParameterizedModule::SetParamValue(descriptor, value, fromDevice);
    if (!IsSpecialModuleParamID(descriptor.ParamID))
        return -1;
    // A special value that came from the device is answered with 1 and goes no further, so it is
    // not sent back to the device.
    if (fromDevice)
        return 1;
    // The device's answer is passed on: a refused special write must not read as accepted.
    auto* root = dynamic_cast<LRootModule*>(this->GetTop());
    // The pointer is empty when the top of the tree is not an LRootModule or when the root has no
    // communication object; both end in E_FAIL.
    const RCPtr<DeviceCommunication> communication = root != nullptr ? root->GetCommunication() : nullptr;
    if (!communication)
        return E_FAIL;
    return communication->SetParamValue(descriptor, value);
}

template <class Interface> VariantFast LLeafModuleT<Interface>::GetParamValueLocal(const ParamDescriptor& descriptor)
{
    if (!this->OwnsParamID(descriptor.ParamID))
        Fail("GetParamValueLocal", mRow.getLocalLine);
    return LParameterizedModule::GetParamValue(descriptor);
}

// Turns the ID into a model-wide offset: for audio status starting at 1009, ID 1010 gives 9 + 1 =
// 10, whose default is false.
template <class Interface> VariantFast LLeafModuleT<Interface>::GetParamValueDefault(LONG id)
{
    if (!this->OwnsParamID(id))
        Fail("GetParamValueDefault", mRow.defaultLine);
    return ModelParamDefault(mRow.offset + (id - this->GetFirstParamID()));
}

// The template's member bodies are in this source file, so other units can link only to the
// instantiations listed here. A leaf with a new interface needs its own line.
template class LLeafModuleT<IVersions>;
template class LLeafModuleT<IDriverStandardProperties>;
template class LLeafModuleT<IAudioStatus>;
template class LLeafModuleT<IHardwareConfig>;

LVersions::LVersions() : LLeafModuleT(VersionsRow) {}
LDriverStandardProperties::LDriverStandardProperties() : LLeafModuleT(DriverStandardPropertiesRow) {}
LAudioStatus::LAudioStatus() : LLeafModuleT(AudioStatusRow) {}
LHardwareConfig::LHardwareConfig() : LLeafModuleT(HardwareConfigRow) {}

namespace
{
template <class Module> RCPtr<Module> CreateLeaf(Module* created)
{
    // The pointer takes ownership before OnCreated runs, so a reference taken and dropped inside
    // that call cannot destroy the module, and an exception still releases it.
    RCPtr<Module> module(created);
    module->OnCreated();
    return module;
}
} // namespace

RCPtr<LVersions> LVersions::Create()
{
    return CreateLeaf(new LVersions());
}

RCPtr<LDriverStandardProperties> LDriverStandardProperties::Create()
{
    return CreateLeaf(new LDriverStandardProperties());
}

RCPtr<LAudioStatus> LAudioStatus::Create()
{
    return CreateLeaf(new LAudioStatus());
}

RCPtr<LHardwareConfig> LHardwareConfig::Create()
{
    return CreateLeaf(new LHardwareConfig());
}

RCPtr<LDevice> LDevice::Create()
{
    RCPtr<LDevice> device(new LDevice());
    device->CreateModules();
    return device;
}

// Must run before wiring, lookup or broadcasts, which all use the child pointers without a null
// check.
void LDevice::CreateModules()
{
    mVersions = LVersions::Create();
    mDriverStandardProperties = LDriverStandardProperties::Create();
    mAudioStatus = LAudioStatus::Create();
    mHardwareConfig = LHardwareConfig::Create();
}

// The order must match ChildRows, because callers use one index for both. The index is not
// checked, and the returned pointer is borrowed from the member that owns the child.
LParameterizedModule* LDevice::Child(size_t index) const
{
    const std::array<LParameterizedModule*, 4> children{mVersions.Get(), mDriverStandardProperties.Get(),
                                                        mAudioStatus.Get(), mHardwareConfig.Get()};
    return children[index];
}

void LDevice::SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved)
{
    // The device is attached before its children, since each child's check climbs through it to
    // the top. The device's own check at the end requires it to start at the same ID as the top.
    LParameterizedModule::SetFirstParamID(parent, firstParamID, reserved);
    for (size_t index = 0; index < ChildRows.size(); ++index)
        Child(index)->SetFirstParamID(this, firstParamID + ChildRows[index]->offset, 0);
    CheckFirstParamID(*this, 0, "QV::LDevice::SetFirstParamID", DeviceSource, FirstParamIDLine);
}

// An ID below the first one wraps to a huge unsigned number and matches no child: 999 - 1000
// becomes 4294967295. Testing only each run's end is enough because the rows ascend: offset 8
// fails 8 < 2, then passes 8 < 9 and goes to the driver properties. Offset 12 finds nothing.
LParameterizedModuleRCPtr LDevice::FindParamModule(LONG id)
{
    const ULONG k = static_cast<ULONG>(id) - static_cast<ULONG>(GetFirstParamID());
    for (size_t index = 0; index < ChildRows.size(); ++index)
        if (k < static_cast<ULONG>(ChildRows[index]->offset + ChildRows[index]->paramCount))
            return Child(index)->FindParamModule(id);
    return nullptr;
}

void LDevice::OnDeviceAvailable()
{
    for (size_t index = 0; index < ChildRows.size(); ++index)
        Child(index)->OnDeviceAvailable();
}

void LDevice::OnDeviceBroadcast()
{
    for (size_t index = 0; index < ChildRows.size(); ++index)
        Child(index)->OnDeviceBroadcast();
}

RCPtr<IVersions> IDevice::GetVersions()
{
    return GetVersionsModule();
}

RCPtr<IDriverStandardProperties> IDevice::GetDriverStandardProperties()
{
    return GetDriverStandardPropertiesModule();
}

RCPtr<IAudioStatus> IDevice::GetAudioStatus()
{
    return GetAudioStatusModule();
}

RCPtr<IHardwareConfig> IDevice::GetHardwareConfig()
{
    return GetHardwareConfigModule();
}

LParameterizedModuleRCPtr IRootModule::GetSpecialParamModule(LONG id)
{
    return FindSpecialParamModule(id);
}

// This version knows no special module; with its answer, SetLocalParamValue returns E_FAIL for a
// special ID.
LParameterizedModuleRCPtr IRootModule::FindSpecialParamModule(LONG)
{
    return nullptr;
}

// Negative IDs never reach the tree lookup: special ones go to the special module, and the others
// have no module.
LParameterizedModuleRCPtr IRootModule::ModuleForID(LONG id)
{
    if (id >= 0)
        return FindParamModule(id);
    if (IsSpecialModuleParamID(id))
        return FindSpecialParamModule(id);
    return nullptr;
}

// Passes false for fromDevice, so a leaf treats the write as the model's own and may send a
// special ID to the device. The module's result is returned unchanged.
LONG IRootModule::SetLocalParamValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    const LParameterizedModuleRCPtr module = ModuleForID(descriptor.ParamID);
    return module ? module->SetParamValueLocal(descriptor, value, false) : E_FAIL;
}

LONG IRootModule::GetLocalParamValue(const ParamDescriptor& descriptor, VariantFast& out)
{
    const LParameterizedModuleRCPtr module = GetParamModule(descriptor.ParamID);
    if (!module)
    {
        // Cleared so that a caller who ignores the result does not go on with an old value.
        out.Clear();
        return E_FAIL;
    }
    out = module->GetParamValueLocal(descriptor);
    return 0;
}

RCPtr<IDevice> IRootModule::GetDeviceModule()
{
    return GetDevice();
}
} // namespace QV
