// The control factory's JSON storage: the application descriptor, and the skin-source tree of
// single-record files (one part, non-client list or look per file) and images, whose records
// are read on first use and kept. With an empty skin-source root there is no tree: nothing is
// listed and no record is read. Record names are plain file names of their folder.
// User-interface thread only; nothing here is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/SkinStorage.h"

#include <map>

namespace QV
{
class JsonSkinStorageBackend : public IJsonSkinStorage
{
public:
    explicit JsonSkinStorageBackend(const WideString& skinSourceRoot) : mRoot(skinSourceRoot) {}

    void SetFolder(const WideString& folder) override { mFolder = folder; }
    HRESULT Load(RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName) override;
    SkinReadProblem GetLoadProblem() const override { return mLoadProblem; }
    // The descriptor's documents, then "StringTables.h" in GeneratedCode: the writer's failure, else
    // the header's result (0 written, 1 up to date). E_FAIL without a skin-source root.
    HRESULT Save(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName) override;
    std::vector<WideString> GetImageFileNames() override;
    WideString ResolveImagePath(const WideString& fileName) override;

    // A record whose file is missing is null and not kept; one that cannot be read or parsed is
    // null and read again next time; one whose references cannot be loaded is kept as null.
    ConstRCPtr<LVisualPartDescriptor> LoadPart(const WideString& name) override;
    std::vector<WideString> GetPartNames() override;
    ConstRCPtr<LNonClientList> LoadNonClientList(const WideString& name) override;
    std::vector<WideString> GetNonClientListNames() override;
    ConstRCPtr<LLookDescriptorBase> LoadLook(const WideString& name) override;
    std::vector<WideString> GetLookNames() override;

    const ControlSkinMap& GetControlSkins() const { return mControlSkins; }

private:
    template <class T> using Cache = std::map<WideString, ConstRCPtr<T>, WideStringLess>;

    WideString Folder(const WCHAR* subPath) const;
    WideString RecordPath(const WCHAR* subPath, const WideString& name, const WCHAR* extension) const;

    WideString mRoot;
    WideString mFolder;
    ControlSkinMap mControlSkins;
    SkinReadProblem mLoadProblem;
    Cache<LVisualPartDescriptor> mParts;
    Cache<LNonClientList> mNonClientLists;
    Cache<LLookDescriptorBase> mLooks;
};
} // namespace QV
