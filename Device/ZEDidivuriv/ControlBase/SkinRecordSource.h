// Where the skin model finds the records it does not hold yet: the part descriptions, non-client
// lists and look descriptions of the skin-source folder, loaded by name on first use and listed
// for the editor. The control factory installs its storage backend here; without one nothing is
// loaded and nothing listed.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <vector>

namespace QV
{
class LVisualPartDescriptor;
class LNonClientList;
class LLookDescriptorBase;

class ISkinRecordSource
{
public:
    virtual ConstRCPtr<LVisualPartDescriptor> LoadPart(const WideString& name) = 0;
    virtual std::vector<WideString> GetPartNames() = 0;
    virtual ConstRCPtr<LNonClientList> LoadNonClientList(const WideString& name) = 0;
    virtual std::vector<WideString> GetNonClientListNames() = 0;
    virtual ConstRCPtr<LLookDescriptorBase> LoadLook(const WideString& name) = 0;
    virtual std::vector<WideString> GetLookNames() = 0;

protected:
    ~ISkinRecordSource() = default;
};

// The installed source, or null. The caller keeps the source alive while it is installed.
ISkinRecordSource* GetSkinRecordSource();
void SetSkinRecordSource(ISkinRecordSource* source);
} // namespace QV
