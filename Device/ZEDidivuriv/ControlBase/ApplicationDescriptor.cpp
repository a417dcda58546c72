/*
 * Builds, searches and compares the application's skins and spreads the chosen languages over
 * their string tables. An application descriptor holds skins, and a skin holds its name, font,
 * string table and top-level control descriptors. A skin hands its own name to its children when
 * it is created and again when it is renamed, so renaming has to go through SetName. Lookup
 * ignores case, while the comparison for edits does not. Searches by name run backwards, so the
 * last match wins.
 */
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"

#include <algorithm>

namespace QV
{
namespace
{
// Language ids keep their primary language in the low byte.
constexpr ULONG PrimaryLanguageMask = 0xFF;

bool Listed(const std::vector<ULONG>& locales, ULONG language)
{
    return std::find(locales.begin(), locales.end(), language) != locales.end();
}

// Prefers the exact language, else its primary language. With the locales 7 and 9, 0x0407 gives 7
// and 0x0411 gives 0x11, which is not listed: the caller has to check the result.
ULONG Candidate(const std::vector<ULONG>& locales, ULONG language)
{
    return Listed(locales, language) ? language : language & PrimaryLanguageMask;
}

// Two strings that share one buffer are equal without comparing them.
bool SameIgnoringCase(const WideString& a, const WideString& b)
{
    return a.GetBuffer() == b.GetBuffer() || EqualIgnoringCase(a, b);
}
} // namespace

WideString AppSkinName::GetFullName() const
{
    // A skin without suffixes has no separator either: "Default", not "Default--".
    if (suffixes.empty())
        return name;
    WideString full = name + WideString(SkinVocabulary::SkinNameSeparator);
    // The separator goes before every suffix but the first, so A and B after "Default" give
    // "Default--A_B".
    for (size_t i = 0; i < suffixes.size(); ++i)
        full += (i == 0 ? WideString() : WideString(SkinVocabulary::SuffixSeparator)) + suffixes[i];
    return full;
}

bool AppSkinName::Matches(const AppSkinName& other) const
{
    // Comparing the counts first keeps the index below valid for both lists. Suffixes are compared
    // by position, so A, B does not match B, A.
    if (suffixes.size() != other.suffixes.size() || !SameIgnoringCase(name, other.name))
        return false;
    for (size_t i = 0; i < suffixes.size(); ++i)
        if (!SameIgnoringCase(suffixes[i], other.suffixes[i]))
            return false;
    return true;
}

RCPtr<LAppSkin> LAppSkin::Create(const AppSkinName& skinName, const RCPtr<LFontDescriptor>& font,
                                 const RCPtr<LStringTable>& stringTable,
                                 const std::vector<RCPtr<LControlDescriptor>>& children)
{
    RCPtr<LAppSkin> skin(new LAppSkin(skinName));
    skin->font = font;
    skin->stringTable = stringTable;
    for (const RCPtr<LControlDescriptor>& child : children)
    {
        // A null child is kept, so the indexes stay those of the list passed in.
        skin->mChildren.Add(child);
        // Passes the address of the skin's own copy; the skinName parameter may be gone after this
        // call.
        if (child)
            child->SetSkinName(&skin->mName);
    }
    return skin;
}

void LAppSkin::SetName(const AppSkinName& skinName)
{
    // Must come before the loop, so that the children are given the new name and not the old one.
    mName = skinName;
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
        if (const RCPtr<LControlDescriptor>& child = mChildren.GetData()[i])
            child->SetSkinName(&mName);
}

ConstRCPtr<LControlIdentifier> LAppSkin::GetRootIdentifier() const
{
    return LControlIdentifier::Get(u"-App-", mName.GetFullName(), u"-Root-");
}

// The current language starts out as one of the locales; SetLanguages falls back to the same
// value.
LApplicationDescriptor::LApplicationDescriptor(const WideString& name)
    : locales{LanguageEnglish}, currentLanguage(LanguageEnglish), mName(name)
{
}

RCPtr<LApplicationDescriptor> LApplicationDescriptor::Create(const WideString& name,
                                                             const std::vector<RCPtr<LAppSkin>>& skins)
{
    RCPtr<LApplicationDescriptor> descriptor(new LApplicationDescriptor(name));
    for (const RCPtr<LAppSkin>& skin : skins)
        descriptor->mSkins.Add(skin);
    return descriptor;
}

RCPtr<LAppSkin> LApplicationDescriptor::FindAppSkin(const AppSkinName& skinName) const
{
    // The test comes before the decrement, so i runs from the count minus one down to 0, and an
    // empty list never enters the loop.
    for (ULONG i = mSkins.GetCount(); i-- > 0;)
        if (mSkins.GetData()[i] && mSkins.GetData()[i]->GetName().Matches(skinName))
            return mSkins.GetData()[i];
    return nullptr;
}

namespace
{
// Two missing fonts are the same, one missing font is a difference, and two separate objects are
// compared by content.
bool SameFont(const LFontDescriptor* a, const LFontDescriptor* b)
{
    return a == b || (a != nullptr && b != nullptr && a->IsEqual(b));
}

bool SameTable(const LStringTable* a, const LStringTable* b)
{
    return a == b || (a != nullptr && b != nullptr && a->HasEqualEntries(*b));
}

// Stricter than AppSkinName::Matches, which ignores case. The name, font and string table are
// compared before the children, whose comparison may take the longest.
bool SameSkin(const LAppSkin* a, const LAppSkin* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    // A change of case is an edit too: the skin files take the name as it is written.
    if (!(a->GetName().name == b->GetName().name) || a->GetName().suffixes != b->GetName().suffixes)
        return false;
    if (!SameFont(a->font.Get(), b->font.Get()) || !SameTable(a->stringTable.Get(), b->stringTable.Get()))
        return false;
    const auto& left = a->GetChildren();
    const auto& right = b->GetChildren();
    // Equal counts let one index serve both lists below. Position matters: the same children in
    // another order make a different skin.
    if (left.GetCount() != right.GetCount())
        return false;
    for (ULONG i = 0; i < left.GetCount(); ++i)
    {
        const LControlDescriptor* x = left.GetData()[i].Get();
        const LControlDescriptor* y = right.GetData()[i].Get();
        if (x != y && (x == nullptr || y == nullptr || !x->IsEqual(y)))
            return false;
    }
    return true;
}
} // namespace

// The current language counts as well, so two otherwise equal descriptors differ once SetLanguages
// has picked different languages for them.
bool LApplicationDescriptor::IsSameAs(const LApplicationDescriptor* other) const
{
    if (other == nullptr)
        return false;
    if (other == this)
        return true;
    if (!(mName == other->mName) || locales != other->locales || currentLanguage != other->currentLanguage)
        return false;
    if (mSkins.GetCount() != other->mSkins.GetCount())
        return false;
    for (ULONG i = 0; i < mSkins.GetCount(); ++i)
        if (!SameSkin(mSkins.GetData()[i].Get(), other->mSkins.GetData()[i].Get()))
            return false;
    return true;
}

// A language that is not available is reported but still takes effect as English. With the locales
// 7 and 9, 0x0407 sets 7 and returns 0; 0x0411 sets English and returns E_FAIL, and the tables are
// updated in both cases.
HRESULT LApplicationDescriptor::SetLanguages(ULONG language, ULONG secondLanguage)
{
    const ULONG candidate = Candidate(locales, language);
    // Not checked against the locales: the tables receive this pick as Candidate gives it.
    const ULONG second = Candidate(locales, secondLanguage);
    const bool listed = Listed(locales, candidate);
    currentLanguage = listed ? candidate : LanguageEnglish;
    for (ULONG s = 0; s < mSkins.GetCount(); ++s)
    {
        LAppSkin& skin = *mSkins.GetData()[s];
        for (ULONG i = 0; i < skin.GetChildren().GetCount(); ++i)
            skin.GetChildren().GetData()[i]->SetStringTableLanguages(currentLanguage, second);
        // The skin's own table belongs to no child, so the loop above does not reach it; a skin
        // may have none.
        if (skin.stringTable)
        {
            skin.stringTable->currentLanguage = currentLanguage;
            skin.stringTable->secondLanguage = second;
        }
    }
    return listed ? 0 : E_FAIL;
}

LONG FindDescriptorIndexByName(const LAppSkin& skin, const WideString& controlName)
{
    const RCPtrArray<LControlDescriptor, 1, 0>& children = skin.GetChildren();
    // Runs backwards so that the last of several equal names is found, and passes over null
    // entries.
    for (ULONG i = children.GetCount(); i-- > 0;)
        if (children.GetData()[i] && children.GetData()[i]->GetControlName() == controlName)
            return static_cast<LONG>(i);
    return -1;
}
void GetSkinBaseFont(const LAppSkin* skin, WideString& family, float& size, LONG& style)
{
    IApplicationShell* shell = GetApplicationShell();
    if (shell == nullptr)
        return;
    // Compares the name without its suffixes, so every variant of the framework skin takes the
    // system font. A null skin takes the default font.
    if (skin != nullptr && skin->GetName().name == SkinVocabulary::FrameworkSkinName)
        shell->GetSystemFont(family, size, style);
    else
        shell->GetDefaultFont(family, size, style);
}
} // namespace QV
