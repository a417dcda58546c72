// The one object through which the skin model becomes controls: it holds the application
// descriptor with its current skin, loads and saves it through its storage backends, and creates
// controls by class name through the create functions registered for them. While it exists it is
// where the value registries find the skin-source records. User-interface thread only; no locks.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/SkinStorage.h"

#include <map>
#include <memory>

namespace QV
{
enum SkinStorageKind : LONG
{
    StorageNone = 0,
    StorageXml = 1,
    StorageJson = 2,
};

class LControlFactory : public virtual LRefCountedObject, public ISkinRecordSource
{
public:
    // skinSourceRoot is the editor's source tree, empty to use the program's resources.
    static RCPtr<LControlFactory> Create(const WideString& applicationName, std::unique_ptr<IXmlSkinStorage> xml,
                                         std::unique_ptr<IJsonSkinStorage> json, const WideString& skinSourceRoot);
    // Over the product's storages: the JSON descriptor, and the XML skins when it is missing.
    static RCPtr<LControlFactory> Create(const WideString& applicationName, const WideString& skinSourceRoot);

    // The JSON descriptor, else the XML documents; the current skin becomes the first.
    HRESULT LoadApplicationDescriptor(const WideString& source, LONG language);
    // 0; an existing name keeps its function.
    HRESULT RegisterControlClass(const WideString& className, ControlCreateFunction createFunction);
    // Every registered class name, in the registry's order.
    std::vector<WideString> GetControlClassNames() const;
    // 0 and the function; an unknown class raises a Runtime Error.
    HRESULT GetControlCreateFunction(const WideString& className, ControlCreateFunction& createFunction) const;

    RCPtr<LControl> CreateControl(const RCPtr<LControlDescriptor>& descriptor,
                                         const RCPtr<LControl>& parent);
    RCPtr<LControl> CreateTopLevelControl(const RCPtr<LControlDescriptor>& descriptor,
                                                 const RCPtr<IRootWindow>& rootWindow);
    RCPtr<LControl> CreateRootControl(const WideString& controlName, const RCPtr<IRootWindow>& rootWindow,
                                             const RCPtr<LAppSkin>& skin);
    // The first top-level descriptor of that control name in the skin, the current one for null.
    RCPtr<LControlDescriptor> FindControlDescriptor(const WideString& controlName, const RCPtr<LAppSkin>& skin) const;
    RCPtr<LControlDescriptor> CloneChildDescriptor(const RCPtr<LControlDescriptor>& source,
                                                   const RCPtr<LLayoutDescriptor>& layout,
                                                   const WideString& controlName);
    // The layout is set only when given.
    RCPtr<LControlDescriptor> CloneChildDescriptorWithCreateFunction(const RCPtr<LControlDescriptor>& source,
                                                                     const RCPtr<LLayoutDescriptor>& layout,
                                                                     const WideString& controlName,
                                                                     ControlCreateFunction createFunction);

    LONG GetSkinCount() const;
    // Stored as given; an index that names no skin selects none.
    HRESULT SetCurrentSkinIndex(LONG index);
    LONG GetCurrentSkinIndex() const { return mCurrentSkinIndex; }
    // E_FAIL without a current skin; 1 when its font sets nothing; else 0 and what it sets.
    HRESULT GetCurrentSkinFont(WideString& family, float& size, LONG& style) const;
    // Null without a current skin.
    RCPtr<LStringTable> GetCurrentStringTable() const;
    // The framework's built-in strings: one table for the process, built on the first call.
    static RCPtr<LStringTable> InitBuiltinStrings();
    HRESULT ReskinRootControl(const RCPtr<LControl>& control);

    const RCPtr<LApplicationDescriptor>& GetApplicationDescriptor() const { return mDescriptor; }
    HRESULT SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor);
    // E_FAIL, nothing written, without a skin-source root.
    HRESULT SaveApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor);
    // Where saving writes; empty when the program has none.
    const WideString& GetSkinSourceRoot() const { return mSkinSourceRoot; }
    // The first document the last JSON load could not take, and why.
    SkinReadProblem GetLoadProblem() const { return mJson->GetLoadProblem(); }
    LONG GetStorageKind() const { return mStorageKind; }
    LONG GetCurrentLanguage() const { return mCurrentLanguage; }

    std::vector<WideString> GetImageFileNames();
    WideString ResolveImagePath(const WideString& fileName);

    // The skin-source records, from the JSON storage whatever the kind.
    ConstRCPtr<LVisualPartDescriptor> LoadPart(const WideString& name) override;
    std::vector<WideString> GetPartNames() override;
    ConstRCPtr<LNonClientList> LoadNonClientList(const WideString& name) override;
    std::vector<WideString> GetNonClientListNames() override;
    ConstRCPtr<LLookDescriptorBase> LoadLook(const WideString& name) override;
    std::vector<WideString> GetLookNames() override;

protected:
    ~LControlFactory() override;

private:
    LControlFactory(const WideString& applicationName, std::unique_ptr<IXmlSkinStorage> xml,
                    std::unique_ptr<IJsonSkinStorage> json, const WideString& skinSourceRoot);

    HRESULT LoadXml(const WideString& source);
    ControlCreateFunction Resolve(LControlDescriptor& descriptor) const;
    const LAppSkin* CurrentSkin() const;

    WideString mApplicationName;
    LONG mCurrentLanguage = -1;
    RCPtr<LApplicationDescriptor> mDescriptor;
    LONG mCurrentSkinIndex = -1;
    std::map<WideString, ControlCreateFunction, WideStringLess> mClasses;
    LONG mStorageKind = StorageNone;
    std::unique_ptr<IXmlSkinStorage> mXml;
    std::unique_ptr<IJsonSkinStorage> mJson;
    WideString mSkinSourceRoot;
};
} // namespace QV
