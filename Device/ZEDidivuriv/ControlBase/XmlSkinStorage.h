// The control factory's XML storage: the older skins as three XML documents, two of string tables
// and one of skins, read from the program's resources ("::") or from a folder. The string tables
// are complete before the skins are read, and the skins' font translations follow the language
// the string tables were left in. Named colorizers, parts, looks and look lists stay from one
// load to the next. User-interface thread only; nothing here is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/SkinStorage.h"
#include "Device/ZEDidivuriv/ControlBase/XmlSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/XmlStringTables.h"

namespace QV
{
constexpr WCHAR XmlSkinResourceType[] = u"QVXML";
// The largest XML skin document read from a file, as for the JSON ones.
constexpr std::uint64_t MaxXmlSkinDocumentBytes = 16u * 1024u * 1024u;

class XmlSkinStorage : public IXmlSkinStorage
{
public:
    // skinSourceRoot: the editor's source tree, where images are found; empty for none, and then
    // image names are lower-cased and found in the source.
    XmlSkinStorage(const WideString& applicationName, const WideString& skinSourceRoot);

    // "::" for the resources, else a folder.
    void SetSource(const WideString& source) override;
    // The second document is read only when the first was; 0 or the first failure.
    HRESULT LoadStringTables(const WideString& applicationStrings, const WideString& frameworkStrings) override;
    const XmlStringTableMap& GetStringTables() const override { return mTables; }
    // Replaces the skin roots; 0 or the failure.
    HRESULT LoadSkins(const WideString& skins) override;
    std::vector<RCPtr<LControlDescriptor>> GetSkinRoots() const override { return mSkins.GetSkinRoots(); }
    const WideString& GetInitialApplicationName() const override { return mInitialApplicationName; }
    // Every child below root gets its own copy of the table under (its parent's name, its control
    // name), with language current and English second.
    void ApplyApplicationStrings(const RCPtr<LControlDescriptor>& root, LONG language,
                                 const XmlStringTableMap& tables) override;
    // The image file names of the last skins document, sorted.
    std::vector<WideString> GetImageFileNames() override;
    // Empty for a name that is not a plain file name.
    WideString ResolveImagePath(const WideString& fileName) override;

    // The application name as the documents left it.
    const WideString& GetApplicationName() const { return mApplicationName; }
    const WideString& GetSource() const { return mSource; }
    // Of the last document that failed to parse.
    const XmlParseError& GetLastError() const { return mError; }

private:
    HRESULT ReadStringTableDocument(const WideString& name);

    WideString mInitialApplicationName;
    WideString mApplicationName;
    WideString mSkinSourceRoot;
    WideString mSource;
    XmlStringTableReader mStrings;
    XmlStringTableMap mTables;
    XmlSkinReader mSkins;
    XmlParseError mError;
};
} // namespace QV
