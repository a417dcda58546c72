/*
 * Loads a skin set from XML in two steps, string tables first and then skins, and keeps the
 * results for its callers. Each document's bytes go to a reader member; the application name is
 * handed to that reader and taken back afterwards, so a rename in one document reaches the next.
 * The language the string reader ends in is passed on to the skin reader. Both steps share mError,
 * which each document overwrites. Image names are resolved separately, against a skin source tree
 * if there is one, else against the source.
 */
#include "Device/ZEDidivuriv/ControlBase/XmlSkinStorage.h"

#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"
#include "Device/ZEDidivuriv/ControlBase/NamedData.h"

#include <unordered_set>

namespace QV
{
namespace
{
const WideString ResourceSource(u"::");
constexpr WCHAR PathSeparator = u'\\';

bool EndsWithSeparator(const WideString& text)
{
    // The emptiness test comes first because the index would otherwise be -1.
    return !text.IsEmpty() && text.GetBuffer()[text.GetLength() - 1] == PathSeparator;
}

// The named data of a document, a file bounded by its size; its depth is the parser's to bound.
HRESULT ReadDocument(const WideString& name, Array<UCHAR>& bytes, XmlParseError& error)
{
    const HRESULT result =
        LoadDataFromResourceOrFile(name, WideString(XmlSkinResourceType), bytes, MaxXmlSkinDocumentBytes);
    if (FAILED(result))
    {
        error = XmlParseError{WideString(u"The document cannot be read: ") + name, 0};
        return result;
    }
    // The parser reads a length of 0 as zero-terminated data; an empty document is no document.
    if (bytes.GetCount() == 0)
    {
        error = XmlParseError{WideString(u"The document is empty: ") + name, 0};
        return E_FAIL;
    }
    return S_OK;
}

const char* DataOf(const Array<UCHAR>& bytes) { return reinterpret_cast<const char*>(bytes.GetData()); }

// Converts the reader's entries for BuildFromEntries, with the language numbers turned into ULONG
// keys. A string without texts still gets an entry, because entries[key] creates it before the
// inner loop runs.
StringTableEntries EntriesOf(const XmlStringEntries& strings)
{
    StringTableEntries entries;
    for (const auto& [key, texts] : strings)
    {
        StringTableEntry& entry = entries[key];
        for (const auto& [language, text] : texts)
            entry.texts.emplace(static_cast<ULONG>(language), text);
    }
    return entries;
}

void AssignDescriptorStringTables(LControlDescriptor& parent, LONG language, const XmlStringTableMap& tables,
                  std::unordered_set<const LControlDescriptor*>& visited)
{
    // A parent is marked before its children are walked, so a descriptor reached twice is handled
    // once and a cycle ends instead of recursing without limit.
    if (!visited.insert(&parent).second)
        return;
    const ControlDescriptorList* children = parent.GetChildren();
    if (children == nullptr)
        return;
    for (ULONG i = 0; i < children->GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = children->GetData()[i];
        if (!child)
            continue;
        const auto found = tables.find({parent.GetName(), child->GetControlName()});
        if (found != tables.end() && found->second)
        {
            // The two language fields below are written to a copy; writing them to the found table
            // would change the caller's map.
            child->stringTable = LStringTable::CopyOf(*found->second);
            child->stringTable->currentLanguage = static_cast<ULONG>(language);
            child->stringTable->secondLanguage = LanguageEnglish;
        }
        AssignDescriptorStringTables(*child, language, tables, visited);
    }
}
} // namespace

// The path callback holds this, so the object must stay where it was constructed for as long as
// mSkins can call it.
XmlSkinStorage::XmlSkinStorage(const WideString& applicationName, const WideString& skinSourceRoot)
    : mInitialApplicationName(applicationName), mApplicationName(applicationName), mSkinSourceRoot(skinSourceRoot),
      mStrings(applicationName),
      mSkins([this](const WideString& fileName) { return ResolveImagePath(fileName); }, skinSourceRoot.IsEmpty())
{
}

void XmlSkinStorage::SetSource(const WideString& source)
{
    mSource = source;
    if (!(source == ResourceSource) && !EndsWithSeparator(source))
        mSource += WideString(PathSeparator);
}

HRESULT XmlSkinStorage::ReadStringTableDocument(const WideString& name)
{
    Array<UCHAR> bytes;
    HRESULT result = ReadDocument(name, bytes, mError);
    if (FAILED(result))
        return result;
    mStrings.SetApplicationName(mApplicationName);
    result = mStrings.Read(DataOf(bytes), bytes.GetCount());
    mError = mStrings.GetLastError();
    mApplicationName = mStrings.GetApplicationName();
    return result;
}

HRESULT XmlSkinStorage::LoadStringTables(const WideString& applicationStrings, const WideString& frameworkStrings)
{
    HRESULT result = ReadStringTableDocument(applicationStrings);
    // Both reads go into the same mStrings, so the framework tables join the application's instead
    // of replacing them.
    if (SUCCEEDED(result))
        result = ReadStringTableDocument(frameworkStrings);
    // The tables read so far stand, whatever failed: what was built stays.
    mTables.clear();
    for (const auto& [key, strings] : mStrings.GetTables())
        mTables.emplace(key, LStringTable::BuildFromEntries(EntriesOf(strings)));
    return result;
}

HRESULT XmlSkinStorage::LoadSkins(const WideString& skins)
{
    Array<UCHAR> bytes;
    HRESULT result = ReadDocument(skins, bytes, mError);
    if (FAILED(result))
        return result;
    mSkins.SetApplicationName(mApplicationName);
    // The language is taken at this moment, so LoadStringTables has to run first for the font
    // translations to match the strings.
    result = mSkins.Read(DataOf(bytes), bytes.GetCount(), mStrings.GetCurrentLanguage());
    mError = mSkins.GetLastError();
    mApplicationName = mSkins.GetApplicationName();
    return result;
}

void XmlSkinStorage::ApplyApplicationStrings(const RCPtr<LControlDescriptor>& root, LONG language,
                                             const XmlStringTableMap& tables)
{
    if (!root)
        return;
    std::unordered_set<const LControlDescriptor*> visited;
    AssignDescriptorStringTables(*root, language, tables, visited);
}

std::vector<WideString> XmlSkinStorage::GetImageFileNames()
{
    const auto& names = mSkins.GetImageFileNames();
    return std::vector<WideString>(names.begin(), names.end());
}

WideString XmlSkinStorage::ResolveImagePath(const WideString& fileName)
{
    // This test precedes the choice of location, so a name such as ..\knob.png yields an empty
    // string and is joined to no folder.
    if (!IsPlainFileName(fileName))
        return WideString();
    if (!mSkinSourceRoot.IsEmpty())
        return JsonSkinStorageBackend(mSkinSourceRoot).ResolveImagePath(fileName);
    if (IsResourceName(mSource))
        return mSource + fileName;
    // Until SetSource is called mSource is empty, and the bare name is the answer.
    if (mSource.IsEmpty())
        return fileName;
    return EndsWithSeparator(mSource) ? mSource + fileName : mSource + WideString(PathSeparator) + fileName;
}
} // namespace QV
