// What the control factory asks of its two storage backends: the JSON storage of the application
// descriptor and the skin-source records, and the older XML storage of string tables and skins.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/SkinRecordSource.h"

#include <map>
#include <utility>
#include <vector>

namespace QV
{
class IJsonSkinStorage : public ISkinRecordSource
{
public:
    virtual ~IJsonSkinStorage() = default;

    // "::" is the program's resources.
    virtual void SetFolder(const WideString& folder) = 0;
    // Replaces descriptor only on success.
    virtual HRESULT Load(RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName) = 0;
    // The first document the last load could not take, and why; empty when none was refused.
    virtual SkinReadProblem GetLoadProblem() const { return {}; }
    virtual HRESULT Save(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName) = 0;
    virtual std::vector<WideString> GetImageFileNames() = 0;
    virtual WideString ResolveImagePath(const WideString& fileName) = 0;
};

// String tables of the XML documents, by (application or class name, skin name).
using XmlStringTableMap = std::map<std::pair<WideString, WideString>, RCPtr<LStringTable>>;

class IXmlSkinStorage
{
public:
    virtual ~IXmlSkinStorage() = default;

    virtual void SetSource(const WideString& source) = 0;
    virtual HRESULT LoadStringTables(const WideString& applicationStrings, const WideString& frameworkStrings) = 0;
    virtual const XmlStringTableMap& GetStringTables() const = 0;
    virtual HRESULT LoadSkins(const WideString& skins) = 0;
    // One root per top-level skin, in document order.
    virtual std::vector<RCPtr<LControlDescriptor>> GetSkinRoots() const = 0;
    // The application name the storage was made with, under which the application's own
    // string table is found.
    virtual const WideString& GetInitialApplicationName() const = 0;
    // Hands the application string tables of the map on to the root's descriptors.
    virtual void ApplyApplicationStrings(const RCPtr<LControlDescriptor>& root, LONG language,
                                         const XmlStringTableMap& tables) = 0;
    virtual std::vector<WideString> GetImageFileNames() = 0;
    virtual WideString ResolveImagePath(const WideString& fileName) = 0;
};
} // namespace QV
