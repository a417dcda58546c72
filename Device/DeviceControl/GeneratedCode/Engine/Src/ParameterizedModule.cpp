/*
 * Gives modules in a parameter tree their default behaviour, which is mostly to hand a request to
 * the parent until an override answers it. A module without a parent ends the chain with a
 * negative result or an empty value. SetFirstParamID has to come first, since it sets both the
 * parent and the start of the ID range. The local calls check that the ID belongs to the module
 * and then join the same way up.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"

#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"

#include <string>

namespace QV
{
namespace
{
constexpr const char* InterfaceSource = "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface";
constexpr int BaseSetLocalLine = 109;
constexpr int BaseGetLocalLine = 123;
} // namespace

void ThrowModuleLogicError(const char* message, const char* function, const char* source, int line)
{
    std::string text(ErrorKind::LogicError);
    if (message != nullptr)
        text.append(" : ").append(message);
    text.append(" : ").append(function).append(" : ").append(source);
    text.append(" : Line ").append(std::to_string(line));
    ThrowLogicErrorString(text);
}

void LParameterizedModule::SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved)
{
    mParent = parent;
    mFirstParamID = firstParamID;
    mReserved = reserved;
}

LParameterizedModuleRCPtr LParameterizedModule::GetParamModule(LONG id)
{
    return FindParamModule(id);
}

// Answers with this module for whatever ID it gets, without a range check.
LParameterizedModuleRCPtr LParameterizedModule::FindParamModule(LONG)
{
    return LParameterizedModuleRCPtr(this);
}

bool LParameterizedModule::OwnsParamID(LONG id) const
{
    // The unsigned difference tests both ends at once: with first ID 100 and 5 parameters, 104
    // gives 4 and is owned, while 99 wraps to a huge number and is not.
    const auto k = static_cast<ULONG>(id) - static_cast<ULONG>(mFirstParamID);
    return k < static_cast<ULONG>(mParamCount);
}

LParameterizedModule* LParameterizedModule::GetTop()
{
    LParameterizedModule* top = this;
    while (top->mParent != nullptr)
        top = top->mParent;
    return top;
}

// Special IDs lie outside the module's range and are let through by their own test; any other
// foreign ID throws. The parent receives fromDevice as its localOnly, so a value that came from
// the device is stored but not sent back to it.
LONG LParameterizedModule::SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value,
                                              bool fromDevice)
{
    if (!OwnsParamID(descriptor.ParamID) && !IsSpecialModuleParamID(descriptor.ParamID))
        ThrowModuleLogicError(nullptr, "LParameterizedModule::SetParamValueLocal", InterfaceSource,
                              BaseSetLocalLine);
    return mParent != nullptr ? LParameterizedModuleRCPtr(mParent)->SetParamValue(descriptor, value, fromDevice)
                              : -1;
}

VariantFast LParameterizedModule::GetParamValueLocal(const ParamDescriptor& descriptor)
{
    if (!OwnsParamID(descriptor.ParamID) && !IsSpecialModuleParamID(descriptor.ParamID))
        ThrowModuleLogicError(nullptr, "LParameterizedModule::GetParamValueLocal", InterfaceSource,
                              BaseGetLocalLine);
    return mParent != nullptr ? LParameterizedModuleRCPtr(mParent)->GetParamValue(descriptor) : VariantFast();
}

LONG LParameterizedModule::SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool localOnly)
{
    if (mParent == nullptr)
        return -1;
    // The counted pointer holds a reference to the parent for the length of the call.
    const LParameterizedModuleRCPtr parent(mParent);
    return parent->SetParamValue(descriptor, value, localOnly);
}

VariantFast LParameterizedModule::GetParamValue(const ParamDescriptor& descriptor)
{
    if (mParent == nullptr)
        return VariantFast();
    const LParameterizedModuleRCPtr parent(mParent);
    return parent->GetParamValue(descriptor);
}

// The root seeds its cache with this, so a parameter without a default of its own starts out
// empty.
VariantFast LParameterizedModule::GetParamValueDefault(LONG)
{
    return VariantFast();
}

void LParameterizedModule::OnDeviceAvailable()
{
}

void LParameterizedModule::OnDeviceBroadcast()
{
}

LONG LParameterizedModule::IsModuleEnabled()
{
    return 1;
}

void LParameterizedModule::ForwardUp(LONG_PTR a, LONG_PTR b, LONG_PTR c, LONG_PTR d)
{
    if (mParent != nullptr)
        mParent->ForwardFromChild(a, b, c, d);
}

// Takes turns with ForwardUp, climbing one parent at a time. At the top the message ends without a
// result.
void LParameterizedModule::ForwardFromChild(LONG_PTR a, LONG_PTR b, LONG_PTR c, LONG_PTR d)
{
    ForwardUp(a, b, c, d);
}

LONG LParameterizedModule::StoreParamValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    return mParent != nullptr ? mParent->StoreParamValue(descriptor, value) : E_FAIL;
}

VariantFast LParameterizedModule::FetchParamValue(const ParamDescriptor& descriptor)
{
    return mParent != nullptr ? mParent->FetchParamValue(descriptor) : VariantFast();
}

} // namespace QV
