/*
 * Turns one root folder into the paths of a skin source tree, and picks the source file that best
 * fits a skin name and a list of wanted suffixes. The free functions for folders and files build a
 * SkinSourceTree over one process-wide root. That root must be set before any of them is called,
 * because the first read fixes it for good, even while it is still empty. CollectSourceSkins
 * gathers the class folders and hands them to FindSourceSkinFiles, which takes each file name
 * apart with ParseSkinFileName and scores its suffixes. GetControlDescriptor works on the loaded
 * skin registry instead and needs no root.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinSourceTree.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/SkinIdentifier.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"

#include <atomic>
#include <cstdint>
#include <set>

namespace QV::SkinUtils
{
namespace
{
using namespace SkinVocabulary;

const WCHAR SkeletonTemplatesFolder[] = u"SharedComponents\\SkeletonTemplates";

WideString Join(const WideString& folder, const WCHAR* name) { return folder + WideString(FolderSeparator) + WideString(name); }

// An empty answer covers three cases alike: no root, a name that is refused, and a file that does
// not exist. The name is tested together with its extension and before it is joined to the folder,
// so a refused name never reaches the file system.
WideString SharedFile(const SkinSourceTree& tree, const WideString& folder, const WideString& name,
                      const WCHAR* extension)
{
    if (!tree.IsSet() || !IsSafePathPart(name + WideString(extension)))
        return WideString();
    const WideString path = folder + WideString(FolderSeparator) + name + WideString(extension);
    return FileExists(path) ? path : WideString();
}

bool EqualIgnoringCase(const WideString& a, const WideString& b) { return a.ToUpper() == b.ToUpper(); }

// The root is settled by its first read; a later setting would differ from the factory's copy.
struct RootSetting
{
    WideString root;
    std::atomic<bool> settled{false};
};

RootSetting& Setting()
{
    static RootSetting setting; // first use is safe against concurrent callers
    return setting;
}

// Marks the root as settled before handing it out, so asking is enough to lock it: a mere
// IsSkinSourceFolderSet makes a later SetSkinSourceRootFolder answer E_FAIL. The reference stays
// valid because the setting is static and its root no longer changes.
const WideString& SettledRoot()
{
    RootSetting& setting = Setting();
    setting.settled.store(true);
    return setting.root;
}
} // namespace

// Accepts a name that can be one component of a path. Beyond the plain-name test it refuses
// control characters and the characters Windows forbids in file names, among them the wildcards.
bool IsSafePathPart(const WideString& name)
{
    if (!IsPlainFileName(name))
        return false;
    const WCHAR* text = name.GetBuffer();
    for (int i = 0; i < name.GetLength(); ++i)
    {
        const WCHAR unit = text[i];
        if (unit < 0x20 || unit == 0x7F || unit == u'*' || unit == u'?' || unit == u'"' || unit == u'<' ||
            unit == u'>' || unit == u'|')
            return false;
    }
    // Windows drops a trailing dot or space, so two different names could reach the same file. The
    // index needs at least one character, so an empty name has to be turned away by the first
    // test.
    const WCHAR last = text[name.GetLength() - 1];
    return last != u'.' && last != u' ';
}

// These getters do not look at whether a root is set; with an empty one the result starts with the
// separator. The lookups below therefore ask IsSet before they use a folder.
WideString SkinSourceTree::GetAppSkinsFolder() const { return Join(mRoot, AppSkinsFolder); }
WideString SkinSourceTree::GetSkinSourceImagesFolder() const { return Join(mRoot, ImagesFolder); }
WideString SkinSourceTree::GetGeneratedCodeFolder() const { return Join(mRoot, GeneratedCodeFolder); }
WideString SkinSourceTree::GetSharedImagesFolder() const { return Join(mRoot, SharedImagesFolder); }
WideString SkinSourceTree::GetSharedLooksFolder() const { return Join(mRoot, SharedLooksFolder); }
WideString SkinSourceTree::GetSharedNonClientListsFolder() const { return Join(mRoot, SharedNonClientListsFolder); }
WideString SkinSourceTree::GetSharedPartsFolder() const { return Join(mRoot, SharedPartsFolder); }
WideString SkinSourceTree::GetSharedSkinsFolder() const { return Join(mRoot, SharedSkinsFolder); }
WideString SkinSourceTree::GetSkeletonTemplatesFolder() const { return Join(mRoot, SkeletonTemplatesFolder); }

WideString SkinSourceTree::GetSharedLookFilePath(const WideString& name) const
{
    return SharedFile(*this, GetSharedLooksFolder(), name, LookExtension);
}
WideString SkinSourceTree::GetSharedNonClientListFilePath(const WideString& name) const
{
    return SharedFile(*this, GetSharedNonClientListsFolder(), name, NonClientListExtension);
}
WideString SkinSourceTree::GetSharedPartFilePath(const WideString& name) const
{
    return SharedFile(*this, GetSharedPartsFolder(), name, PartExtension);
}

// The application's folder goes before the shared one, and that order decides ties: with equal
// scores the application's file wins, while a shared file with a better score still beats it. A
// class folder that does not exist is left out. When the root or class name is refused, wanted
// stays as it was; otherwise its empty entries are removed by the search.
WideString SkinSourceTree::CollectSourceSkins(const WideString& className, const WideString& skinName,
                                              NameList& wanted) const
{
    if (!IsSet() || !IsSafePathPart(className))
        return WideString();
    NameList folders;
    for (const WideString& base : {GetAppSkinsFolder(), GetSharedSkinsFolder()})
    {
        const WideString folder = base + WideString(FolderSeparator) + className;
        if (DirectoryExists(folder))
            folders.push_back(folder);
    }
    return FindSourceSkinFiles(skinName, wanted, folders);
}

HRESULT SetSkinSourceRootFolder(const WideString& root)
{
    const WCHAR* text = root.GetBuffer();
    for (int i = 0; i < root.GetLength(); ++i)
        if (text[i] < 0x20)
            return E_INVALIDARG;
    // Join adds its own separator, so a root ending in one would give doubled separators. An empty
    // root is accepted and means that none is set.
    if (!root.IsEmpty() && (text[root.GetLength() - 1] == u'\\' || text[root.GetLength() - 1] == u'/'))
        return E_INVALIDARG;
    // Arguments are judged first, so a bad root answers E_INVALIDARG even after the root is
    // settled. Until the first read, the root may be set again and the last value counts.
    RootSetting& setting = Setting();
    if (setting.settled.load())
        return E_FAIL;
    setting.root = root;
    return S_OK;
}

WideString GetSkinSourceRootFolder() { return SettledRoot(); }
bool IsSkinSourceFolderSet() { return !SettledRoot().IsEmpty(); }
SkinSourceTree GetSkinSourceTree() { return SkinSourceTree(SettledRoot()); }

WideString GetAppSkinsFolder() { return GetSkinSourceTree().GetAppSkinsFolder(); }
WideString GetSkinSourceImagesFolder() { return GetSkinSourceTree().GetSkinSourceImagesFolder(); }
WideString GetGeneratedCodeFolder() { return GetSkinSourceTree().GetGeneratedCodeFolder(); }
WideString GetSharedImagesFolder() { return GetSkinSourceTree().GetSharedImagesFolder(); }
WideString GetSharedLooksFolder() { return GetSkinSourceTree().GetSharedLooksFolder(); }
WideString GetSharedNonClientListsFolder() { return GetSkinSourceTree().GetSharedNonClientListsFolder(); }
WideString GetSharedPartsFolder() { return GetSkinSourceTree().GetSharedPartsFolder(); }
WideString GetSharedSkinsFolder() { return GetSkinSourceTree().GetSharedSkinsFolder(); }
WideString GetSharedLookFilePath(const WideString& name) { return GetSkinSourceTree().GetSharedLookFilePath(name); }
WideString GetSharedNonClientListFilePath(const WideString& name)
{
    return GetSkinSourceTree().GetSharedNonClientListFilePath(name);
}
WideString GetSharedPartFilePath(const WideString& name) { return GetSkinSourceTree().GetSharedPartFilePath(name); }
WideString CollectSourceSkins(const WideString& className, const WideString& skinName, NameList& wanted)
{
    return GetSkinSourceTree().CollectSourceSkins(className, skinName, wanted);
}

// Splits a file name into the skin name and its suffixes: Main.skn gives Main and no suffixes.
// Both outputs are emptied first, so a caller that gets E_INVALIDARG finds nothing left from an
// earlier call. A name with nothing before the extension or before the first name separator is
// refused.
HRESULT ParseSkinFileName(const WideString& path, WideString& skinName, NameList& suffixes)
{
    skinName = WideString();
    suffixes.clear();
    const WideString fileName = GetFileNamePart(path);
    const WideString extension(SourceSkinFileExtension);
    if (fileName.GetLength() < extension.GetLength() ||
        !(fileName.Mid(fileName.GetLength() - extension.GetLength()) == extension))
        return E_INVALIDARG;
    const WideString base = fileName.Mid(0, fileName.GetLength() - extension.GetLength());
    if (base.IsEmpty())
        return E_INVALIDARG;
    const WideString separator(SkinNameSeparator);
    const int at = base.Find(separator);
    if (at < 0)
    {
        skinName = base;
        return S_OK;
    }
    if (at == 0)
        return E_INVALIDARG;
    WideString rest = base.Mid(at + int(SkinNameSeparatorLength));
    const WideString suffixSeparator(SuffixSeparator);
    // Cuts one suffix per turn and leaves the last for the push below, so three suffixes take two
    // turns. The loop also stops at a separator in first place, and the remainder then stays whole
    // as one suffix. If nothing follows the name separator, the list gets one empty suffix, which
    // the search can never match because it drops empty wanted entries.
    for (int cut = rest.Find(suffixSeparator); cut > 0; cut = rest.Find(suffixSeparator))
    {
        suffixes.push_back(rest.Mid(0, cut));
        rest = rest.Mid(cut + int(SuffixSeparatorLength));
    }
    suffixes.push_back(rest);
    skinName = base.Mid(0, at);
    return S_OK;
}

// Picks the file whose suffixes are all wanted and rank highest, with earlier wanted entries
// counting more. Each wanted suffix has one bit, the first the highest: with A, B and C wanted, a
// file with A scores 4 and beats one with B and C, which scores 2 + 1 = 3. A file without suffixes
// scores 0 and serves as the fallback.
WideString FindSourceSkinFiles(const WideString& skinName, NameList& wanted, const NameList& folders)
{
    if (skinName.IsEmpty() || skinName.Find(WideString(SkinNameSeparator)) >= 0)
        return WideString();
    // Runs from the back so that an erase does not shift entries still to be visited. The caller's
    // own list is changed.
    for (std::size_t i = wanted.size(); i-- > 0;)
        if (wanted[i].IsEmpty())
            wanted.erase(wanted.begin() + std::ptrdiff_t(i));
    const std::size_t n = wanted.size();
    if (n > MaxWantedSuffixes)
        return WideString();
    // The shift has to fit a signed 64-bit value, so MaxWantedSuffixes must not go above 62. With
    // nothing wanted this is 0, and the first file without suffixes ends the search.
    const std::int64_t fullScore = (std::int64_t(1) << n) - 1;
    // Starts below the score of a plain file, so that 0 can win, and level with a rejected file,
    // so that -1 cannot.
    std::int64_t bestScore = -1;
    WideString bestPath;
    const WideString extension(SourceSkinFileExtension);
    const WideString separator(SkinNameSeparator);
    for (const WideString& folder : folders)
    {
        StringArray files;
        if (ListDirectory(folder, WideString(u"*") + extension, files) < 0)
            continue;
        for (ULONG f = 0; f < files.GetCount(); ++f)
        {
            const WideString& path = *files.GetAt(f);
            const WideString fileName = GetFileNamePart(path);
            if (fileName.GetLength() < skinName.GetLength() ||
                !EqualIgnoringCase(fileName.Mid(0, skinName.GetLength()), skinName))
                continue;
            const WideString rest = fileName.Mid(skinName.GetLength());
            if (!(rest == extension) && rest.Find(separator) != 0)
                continue; // Mainframe.skn is no file of Main
            WideString parsedName;
            NameList suffixes;
            // A file with more suffixes than are wanted is dropped before scoring; with nothing
            // wanted, that leaves only files without suffixes.
            if (ParseSkinFileName(path, parsedName, suffixes) != S_OK || suffixes.size() > n)
                continue;
            std::int64_t score = 0;
            for (const WideString& suffix : suffixes)
            {
                std::size_t k = 0;
                while (k < n && !EqualIgnoringCase(wanted[k], suffix))
                    ++k;
                if (k == n)
                {
                    score = -1;
                    break;
                }
                // Combining bits with an or counts a suffix repeated in the file name once. If
                // wanted itself holds a duplicate, only its first place is ever matched, so the
                // full score is out of reach and the search runs through all the files.
                score |= std::int64_t(1) << (n - 1 - k);
            }
            // Strictly greater, so among equal scores the first file found stays, by folder order
            // and then by listing order.
            if (score > bestScore)
            {
                bestScore = score;
                bestPath = path;
                if (score == fullScore)
                    return bestPath;
            }
        }
    }
    return bestPath;
}

RCPtr<LSkinDescriptor> GetControlDescriptor(const WideString& className, const WideString& skinName)
{
    // Where the editor's own skin has a class skin of that name too, the application's is meant.
    std::set<const LSkinDescriptor*> editors;
    for (const LControlDescriptor* descriptor : EditorOwnDescriptors())
        editors.insert(descriptor->GetSkinDescriptor().Get());
    // The loop compares identifiers by address, not by name, so it depends on Get giving the same
    // object that the registered skins hold.
    const ConstRCPtr<LSkinIdentifier> identifier = LSkinIdentifier::Get(className, skinName);
    const SkinDescriptorRegistry& registry = LSkinDescriptor::GetRegistry();
    // The first match in registry order wins and the caller gets a clone, not the registered
    // descriptor. Empty registry slots are passed over, and null means that no skin outside the
    // editor's own bears the name.
    for (ULONG i = 0; i < registry.GetCount(); ++i)
        if (const LSkinDescriptor* skin = registry[i].Get();
            skin != nullptr && skin->GetSkinIdentifier().Get() == identifier.Get() && !editors.count(skin))
            return skin->CloneForSkin(WideString(), false);
    return nullptr;
}

LONG GetSkinClassNames(const WideString& className, NameList& names)
{
    return GetSkinNamesOfClass(className, names);
}
} // namespace QV::SkinUtils
