// The application's skin model: its skins, each with its top-level control descriptors, font and
// string table, and the languages its string tables have texts for. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"

#include <set>
#include <vector>

namespace QV
{
// A skin's name and its suffixes, "Default--A_B" in full.
class AppSkinName
{
public:
    AppSkinName() = default;
    AppSkinName(const WideString& skinName, const std::vector<WideString>& skinSuffixes)
        : name(skinName), suffixes(skinSuffixes)
    {
    }
    virtual ~AppSkinName() = default;
    AppSkinName(const AppSkinName&) = default;
    AppSkinName& operator=(const AppSkinName&) = default;

    WideString GetFullName() const;
    // The same suffix count, and name and suffixes equal ignoring case.
    bool Matches(const AppSkinName& other) const;

    WideString name;
    std::vector<WideString> suffixes;
};

class LAppSkin : public LTaggableObject
{
public:
    // Re-identifies every child under this skin.
    static RCPtr<LAppSkin> Create(const AppSkinName& skinName, const RCPtr<LFontDescriptor>& font,
                                  const RCPtr<LStringTable>& stringTable,
                                  const std::vector<RCPtr<LControlDescriptor>>& children);

    // The name without its suffixes.
    WideString ToString() const override { return mName.name; }
    const AppSkinName& GetName() const { return mName; }
    // ("-App-", the full name, "-Root-"): the key of the skin's own string table.
    ConstRCPtr<LControlIdentifier> GetRootIdentifier() const;
    const RCPtrArray<LControlDescriptor, 1, 0>& GetChildren() const { return mChildren; }
    // Editors add and remove top-level descriptors in place.
    RCPtrArray<LControlDescriptor, 1, 0>& GetChildren() { return mChildren; }
    // Copies the name and re-identifies every child under the new full name.
    void SetName(const AppSkinName& skinName);

    // The skin's own table, then its top-level descriptors in order.
    void CollectStringTables(StringTableMap& tables, LONG& conflicts, bool mergeEqual);

    // May be null.
    RCPtr<LFontDescriptor> font;
    RCPtr<LStringTable> stringTable;

protected:
    ~LAppSkin() override = default;

private:
    explicit LAppSkin(const AppSkinName& skinName) : mName(skinName) {}

    AppSkinName mName;
    RCPtrArray<LControlDescriptor, 1, 0> mChildren;
};

// The font a control of the skin starts from before its own settings: the application's default
// font, which follows the font of the skin in use; for the skin editor's own skin the system's,
// so that the editor draws alike whatever font the application's skin is given. The outputs stay
// as they are without an application.
void GetSkinBaseFont(const LAppSkin* skin, WideString& family, float& size, LONG& style);

class LApplicationDescriptor : public virtual LRefCountedObject
{
public:
    // Locales [English], current language English.
    static RCPtr<LApplicationDescriptor> Create(const WideString& name, const std::vector<RCPtr<LAppSkin>>& skins);

    const WideString& GetName() const { return mName; }
    void SetName(const WideString& name) { mName = name; }
    const RCPtrArray<LAppSkin, 1, 0>& GetSkins() const { return mSkins; }
    // Editors add and remove skins in place.
    RCPtrArray<LAppSkin, 1, 0>& GetSkins() { return mSkins; }
    // Searched from the last skin, so the later of two matching skins wins; null for none.
    RCPtr<LAppSkin> FindAppSkin(const AppSkinName& skinName) const;
    // Whether both describe the same application: name, languages and every skin with its name,
    // font, string table and top-level descriptors, in order. False for null.
    bool IsSameAs(const LApplicationDescriptor* other) const;

    // Picks language, else its primary language, when the locales have it, else English, and
    // sets it with secondLanguage's pick on every table. 0 when language's pick was listed, else E_FAIL.
    HRESULT SetLanguages(ULONG language, ULONG secondLanguage);

    // Every skin but "Framework.Skinning"; answers the number of conflicts.
    LONG CollectStringTables(StringTableMap& tables, bool mergeEqual);
    // Every key of every table of every skin.
    void CollectStringTableKeys(std::set<WideString, WideStringLess>& keys);
    // The table slot that belongs to the identifier and holds a table, else a shared empty slot.
    RCPtr<LStringTable>& FindStringTableSlot(const ConstRCPtr<LControlIdentifier>& identifier);

    std::vector<ULONG> locales;
    ULONG currentLanguage;

protected:
    ~LApplicationDescriptor() override = default;

private:
    explicit LApplicationDescriptor(const WideString& name);

    WideString mName;
    RCPtrArray<LAppSkin, 1, 0> mSkins;
};

// The last top-level descriptor of the skin with that control name; -1 for none.
LONG FindDescriptorIndexByName(const LAppSkin& skin, const WideString& controlName);

// The application descriptor of the application's control factory; null without either.
RCPtr<LApplicationDescriptor> GetCurrentApplicationDescriptor();
} // namespace QV
