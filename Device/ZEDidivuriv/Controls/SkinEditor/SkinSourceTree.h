// The skin-source tree: the folders under the skin-source root, the names of its files, the
// grammar of skin file names and the choice of the skin file that best fits a skin name and a
// list of wanted suffixes. Paths are built with "\" as the platform writes them.
//
// The process's root is settled once, before the control factory copies it: the program's entry
// hands it over from its switch, and the first read settles it (empty when nobody set it). With
// no root nothing here touches the file system; look-ups answer "not found".
#pragma once

#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <vector>

namespace QV::SkinUtils
{
using NameList = std::vector<WideString>;

// Wanted suffixes beyond this many find no file: a score keeps one bit per wanted suffix.
inline constexpr std::size_t MaxWantedSuffixes = 62;

// Whether a name may become one part of a path: a plain file name, none of *?"<>| or control
// characters, and no trailing dot or blank. Class, skin and file names from skins, the class list
// and the user pass through here before they name a file.
bool IsSafePathPart(const WideString& name);

// One tree under one root. An empty root is a tree without files.
class SkinSourceTree
{
public:
    explicit SkinSourceTree(const WideString& root) : mRoot(root) {}

    const WideString& GetRoot() const { return mRoot; }
    bool IsSet() const { return !mRoot.IsEmpty(); }

    // root + "\" + the folder's relative path; the text is built also for an empty root.
    WideString GetAppSkinsFolder() const;
    WideString GetSkinSourceImagesFolder() const;
    WideString GetGeneratedCodeFolder() const;
    WideString GetSharedImagesFolder() const;
    WideString GetSharedLooksFolder() const;
    WideString GetSharedNonClientListsFolder() const;
    WideString GetSharedPartsFolder() const;
    WideString GetSharedSkinsFolder() const;
    WideString GetSkeletonTemplatesFolder() const;

    // The shared file of that name when it exists as a file; else, and for a name that is no
    // safe path part or without a root, the empty text.
    WideString GetSharedLookFilePath(const WideString& name) const;
    WideString GetSharedNonClientListFilePath(const WideString& name) const;
    WideString GetSharedPartFilePath(const WideString& name) const;

    // The best skin file in AppSkins\<class>, then SharedComponents\Skins\<class>; the empty
    // text without a root, for a class that is no safe path part, or when none fits.
    WideString CollectSourceSkins(const WideString& className, const WideString& skinName, NameList& wanted) const;

private:
    WideString mRoot;
};

// 0, or E_INVALIDARG for a root ending in a separator or holding a control character, or E_FAIL
// once the root has been read (the control factory may hold a copy already).
HRESULT SetSkinSourceRootFolder(const WideString& root);
WideString GetSkinSourceRootFolder();
bool IsSkinSourceFolderSet();
// The tree under the process's root.
SkinSourceTree GetSkinSourceTree();

WideString GetAppSkinsFolder();
WideString GetSkinSourceImagesFolder();
WideString GetGeneratedCodeFolder();
WideString GetSharedImagesFolder();
WideString GetSharedLooksFolder();
WideString GetSharedNonClientListsFolder();
WideString GetSharedPartsFolder();
WideString GetSharedSkinsFolder();
WideString GetSharedLookFilePath(const WideString& name);
WideString GetSharedNonClientListFilePath(const WideString& name);
WideString GetSharedPartFilePath(const WideString& name);
WideString CollectSourceSkins(const WideString& className, const WideString& skinName, NameList& wanted);

// <skin>[--<suffix>[_<suffix>...]].skn. Empties both outputs first; 0, or E_INVALIDARG for
// another extension (case counts), an empty base name or one beginning with "--".
HRESULT ParseSkinFileName(const WideString& path, WideString& skinName, NameList& suffixes);

// The best-scoring file among the folders' *.skn files: each wanted suffix outweighs all later
// ones together, a file with an unwanted suffix never fits, a plain file scores 0. Empty wanted
// entries are removed from the caller's list. The empty text when none fits, for a skin name that
// is empty or holds "--", or for more than MaxWantedSuffixes wanted suffixes.
WideString FindSourceSkinFiles(const WideString& skinName, NameList& wanted, const NameList& folders);

// A new copy of the class descriptor registered for (class, skin); null for none.
RCPtr<LSkinDescriptor> GetControlDescriptor(const WideString& className, const WideString& skinName);
// The skin names of the class's descriptors, sorted by code units; the count.
LONG GetSkinClassNames(const WideString& className, NameList& names);
} // namespace QV::SkinUtils
