/*
 * Turns JSON skin documents into application, skin and control skin descriptors. An entry point
 * resolves a path, loads the bytes within a size bound and hands the parsed root to a
 * JsonSkinDocument; parsing and reading run inside Guarded, which turns exceptions into E_FAIL. A
 * document reads its shared records first and then what uses them, and may load skin files and
 * control skin files on the way. Control skin files share the LoadContext of the document that
 * names them, while a skin file gets its own and passes on only the problem report. A descriptor
 * is handed out only after its whole read succeeded.
 */
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinValues.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/NamedData.h"
#include "Device/ZEDidivuriv/Utilities/Storage/OutsideFile.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Platform/Win32/FileSystem.h"


#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>

namespace QV
{
using namespace JsonValues;

namespace
{

// Given to an application whose document lists no locales.
constexpr ULONG DefaultLocale = 9;

using namespace SkinVocabulary;
namespace Keys = SkinJsonKeys;

// Used as a folder, this stands for the program's resources. A name follows it directly, without a
// separator, and since a plain file name holds no colon, no name from a document can be taken for
// such a path.
constexpr WCHAR SkinResourceFolder[] = u"::";

// ---- files --------------------------------------------------------------------------------

WideString Join(const WideString& folder, const WideString& name) { return folder + WideString(u"\\") + name; }

bool IsResourceFolder(const WideString& folder) { return folder == SkinResourceFolder; }

// The first existing file of folder\sub\name over the sub-folders; "::" + name in the resources.
WideString ResolveInFolder(const WideString& folder, const WideString& name, std::initializer_list<const WCHAR*> subFolders)
{
    // The names come out of documents, so one with a separator, a colon or ".." is turned away
    // before it is joined to the folder and could lead out of it.
    if (!IsPlainFileName(name))
        return WideString();
    // The resource is not looked for here: the path comes back whether or not it exists, and
    // loading it finds out.
    if (IsResourceFolder(folder))
        return WideString(SkinResourceFolder) + name;
    if (folder.IsEmpty())
        return WideString();
    for (const WCHAR* sub : subFolders)
    {
        // An empty sub-folder means the folder itself. With the sub-folders "" and "S", the name
        // "a" is tried as folder\a first and then as folder\S\a.
        const WideString path = *sub == 0 ? Join(folder, name) : Join(Join(folder, WideString(sub)), name);
        if (FileExists(path))
            return path;
    }
    return WideString();
}

WideString ResolveDocumentPath(const WideString& folder, const WideString& name)
{
    return ResolveInFolder(folder, name, {u"", AppSkinsFolder});
}

WideString ResolveSkinFilePath(const WideString& folder, const WideString& name)
{
    return ResolveInFolder(folder, name, {u"", AppSkinsFolder, SharedSkinsFolder});
}

WideString ResolveImageFilePath(const WideString& folder, const WideString& name)
{
    const WideString path = ResolveInFolder(folder, name, {u"", ImagesFolder, SharedImagesFolder});
    // Ends here with the file found, or with an empty path when the fallback below cannot apply: a
    // resource or empty folder, a name that is not plain, or an image folder that exists.
    if (!path.IsEmpty() || IsResourceFolder(folder) || folder.IsEmpty() || !IsPlainFileName(name) ||
        DirectoryExists(Join(folder, WideString(ImagesFolder))) ||
        DirectoryExists(Join(folder, WideString(SharedImagesFolder))))
        return path;
    // A tree saved before the editor wrote the images has no image folder at all: its images are
    // the program's own, which it names. An image missing beside others is not found.
    const WideString resource = WideString(SkinResourceFolder) + name;
    // Only whether the resource can be loaded matters; its data and size are dropped.
    const void* data = nullptr;
    ULONG size = 0;
    return SUCCEEDED(LoadResourceData(ResourceNameOf(resource), WideString(u"GDIPLUS"), data, size)) ? resource
                                                                                                       : path;
}

enum class DocumentBytes
{
    Read,
    Missing,
    Refused, // there, but too large or unreadable
};

// problem: why a file there is refused.
DocumentBytes LoadDocumentBytesImpl(const WideString& path, std::string& bytes, std::string& problem)
{
    // The resolvers answer an empty path when they find nothing, so this is an absence and not a
    // refusal.
    if (path.IsEmpty())
        return DocumentBytes::Missing;
    if (IsResourceName(path))
    {
        const void* data = nullptr;
        ULONG size = 0;
        if (FAILED(LoadResourceData(ResourceNameOf(path), WideString(JsonSkinResourceType), data, size)))
            return DocumentBytes::Missing;
        // The problem text stays empty here; LoadAndReport puts its general wording in its place.
        if (size > MaxJsonSkinDocumentBytes)
            return DocumentBytes::Refused;
        bytes.assign(static_cast<const char*>(data), size);
        return DocumentBytes::Read;
    }
    const OutsideFileStatus status =
        ReadOutsideFile(path, MaxJsonSkinDocumentBytes, bytes, nullptr, &problem);
    // Every status other than Missing and Opened counts as a refusal, so a status added later is
    // reported rather than passed over as an absence.
    if (status == OutsideFileStatus::Missing)
        return DocumentBytes::Missing;
    return status == OutsideFileStatus::Opened ? DocumentBytes::Read : DocumentBytes::Refused;
}

// The stem of the standard path type: after the last separator, before the first colon, and
// before the last dot unless the dot begins the name.
WideString FileStem(const WideString& path)
{
    // For "dir\a.b.json" the name starts after the separator and loses only its last extension,
    // giving "a.b". A drive colon lies before the last separator and does not cut the name.
    const WCHAR* text = path.GetBuffer();
    int start = 0;
    const int length = path.GetLength();
    for (int i = 0; i < length; ++i)
        if (text[i] == u'\\' || text[i] == u'/')
            start = i + 1;
    int end = start;
    while (end < length && text[end] != u':')
        ++end;
    WideString name = path.Mid(start, end - start);
    if (name == u"." || name == u"..")
        return name;
    const WCHAR* n = name.GetBuffer();
    // Stopping above index 0 keeps a name that begins with its only dot: ".json" stays ".json".
    for (int i = name.GetLength() - 1; i > 0; --i)
        if (n[i] == u'.')
            return name.Mid(0, i);
    return name;
}

WideString MakeFileNameSafe(const WideString& name)
{
    WideString safe = name;
    // These characters cannot stand in a Windows file name; swapping them for '#' lets a class or
    // skin name that holds them still have a file.
    safe.ReplaceChars(u"<>:\"/\\|?*", u'#');
    return safe;
}

// ---- documents ----------------------------------------------------------------------------

// What hangs below a child list: how many levels of children (0 for an empty list), and how many
// controls creating its controls makes, theirs included.
struct TreeShape
{
    int height = 0;
    long controls = 0;
};

// What the documents of one load share: the control skins read from control skin files, and the
// identities being read right now, by which a cycle of control skins is caught.
struct LoadContext
{
    // When empty, FindControlSkinFilePath answers no path, so external control skins come from the
    // document's own records only.
    WideString skinSourceRoot;
    // Where the first refusal of the load is told, when someone asks.
    SkinReadProblem* problem = nullptr;
    // Holds control skins from files alone, each entered once it is completely read. Those of a
    // document's records are kept in that document.
    ControlSkinMap loaded;
    // Both the records of a document and control skin files enter their keys here, through the
    // InProgress guard.
    std::set<ControlSkinKey> inProgress;
    // subControls arrays being read inside each other, across the documents of the load.
    int nesting = 0;
    // The shape of each child list read so far; the lists are held so that no address is reused
    // while the load runs.
    std::map<const ControlDescriptorList*, std::pair<RCPtr<ControlDescriptorList>, TreeShape>> shapes;
};

// The first problem of a load is the one worth telling: the later ones follow from it.
void Tell(SkinReadProblem* problem, const WideString& path, const std::string& reason)
{
    if (problem != nullptr && !problem->IsSet())
        *problem = SkinReadProblem{path, reason};
}

// Where a document that is not there would be: where the editor writes it.
WideString PlaceToTell(const WideString& folder, const WCHAR* subFolder, const WideString& name)
{
    // Resources have no sub-folders, so the sub-folder counts only for a real folder.
    return IsResourceFolder(folder) ? WideString(SkinResourceFolder) + name
                                    : Join(Join(folder, WideString(subFolder)), name);
}

// A file not found at its place: what stands there instead (a folder, a loop of links) is the
// cause told, not an absence.
void TellNotFound(SkinReadProblem* problem, const WideString& place, const std::string& missing)
{
    // The place is opened only to learn what is wrong with it, so this is left out when nobody
    // asks, when a problem is already told and for resources, which are not files.
    if (problem != nullptr && !problem->IsSet() && !IsResourceName(place))
    {
        const OutsideFile there(place, MaxJsonSkinDocumentBytes);
        if (const std::string reason = there.Reason(); !reason.empty())
            Tell(problem, place, reason);
    }
    // Has no effect when a reason was told just above, since the first problem is kept.
    Tell(problem, place, missing);
}

// Counts one level of nested reading for the length of a scope. The destructor also runs when Fail
// raises, which matters because a refused control skin file is caught in Guarded and the outer
// document may read on with the same counter.
class NestingLevel
{
public:
    explicit NestingLevel(int& nesting) : mNesting(nesting) { ++mNesting; }
    ~NestingLevel() { --mNesting; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    int& mNesting;
};

// Keeps a key in the set for the length of a scope, an exception included. Callers must check that
// the key is absent first: inserting it twice would change nothing, but the inner guard would then
// erase the outer one's entry.
class InProgress
{
public:
    InProgress(std::set<ControlSkinKey>& set, const ControlSkinKey& key) : mSet(set), mKey(key) { mSet.insert(mKey); }
    ~InProgress() { mSet.erase(mKey); }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

private:
    std::set<ControlSkinKey>& mSet;
    ControlSkinKey mKey;
};

// Declared ahead because a document loads further documents while it is read, and these functions
// in turn create a JsonSkinDocument.
HRESULT LoadSkinFileIn(RCPtr<LAppSkin>& skin, const WideString& folder, const WideString& fileName,
                       const WideString& skinSourceRoot, SkinReadProblem* problem);
HRESULT LoadControlSkinFile(RCPtr<LSkinDescriptor>& skin, const WideString& folder, const ControlSkinKey& key,
                            LoadContext& context);

// What a skin file's root and an inline skin record have in common. The skin's name is not part of
// it, because the two take it from different places.
struct SkinBody
{
    std::vector<WideString> suffixes;
    RCPtr<LFontDescriptor> font;
    RCPtr<LStringTable> stringTable;
    std::vector<RCPtr<LControlDescriptor>> children;
};

// One document while it is being read. The root and the context are held by reference and must
// outlive it, and the index of control skin records points into the root as well.
class JsonSkinDocument
{
public:
    JsonSkinDocument(const WideString& folder, const Json& root, LoadContext& context)
        : mFolder(folder), mRoot(root), mContext(context)
    {
    }

    RCPtr<LApplicationDescriptor> ReadApplication()
    {
        // Must come before the skins, because the sub-controls of an inline skin look up the
        // control skins read here.
        ReadSharedRecords();
        // value() raises the library's error for a root that is not an object.
        const WideString name = JsonContains(mRoot, Keys::Name)
                                    ? ReadKeyString(mRoot, Keys::Name)
                                    : WideString(mRoot.value(Keys::Name, std::string("Application")).c_str());
        std::vector<ULONG> locales;
        for (const Json& locale : mRoot.value(Keys::Locales, Json::array()))
            locales.push_back(ReadLcid(locale));

        // A skin kept in a file that fails to load comes back null and is left out while the
        // application still loads. An error inside an inline skin raises and refuses the whole
        // document.
        std::vector<RCPtr<LAppSkin>> skins;
        if (JsonContains(mRoot, Keys::Skins))
            for (const Json& entry : RequireArray(mRoot.at(Keys::Skins)))
                if (RCPtr<LAppSkin> skin = ReadSkin(entry))
                    skins.push_back(skin);
        const bool hasFramework = std::any_of(skins.begin(), skins.end(), [](const RCPtr<LAppSkin>& skin) {
            return skin->GetName().name == FrameworkSkinName;
        });
        // A document that brings no framework skin gets the one from its folder. If that file is
        // simply absent, the application goes without it and no problem is told; a file that is
        // there but refused is told.
        if (!hasFramework)
        {
            RCPtr<LAppSkin> framework;
            if (SUCCEEDED(LoadSkinFileIn(framework, mFolder, WideString(FrameworkSkinName) + SkinFileExtension,
                                         mContext.skinSourceRoot, mContext.problem)))
                skins.push_back(framework);
        }
        RCPtr<LApplicationDescriptor> descriptor =
            LApplicationDescriptor::Create(name, skins);
        descriptor->locales = locales.empty() ? std::vector<ULONG>{DefaultLocale} : locales;
        return descriptor;
    }

    RCPtr<LAppSkin> ReadSkinFile(const WideString& skinName)
    {
        ReadSharedRecords();
        // The name is the file's stem, passed in by the caller; a name inside the root is not
        // read.
        SkinBody body = ReadSkinBody(mRoot, skinName);
        return LAppSkin::Create(AppSkinName(skinName, body.suffixes), body.font, body.stringTable, body.children);
    }

    RCPtr<LSkinDescriptor> ReadControlSkinFile(const WideString& skinName, const WideString& className)
    {
        ReadSharedRecords();
        // The list of looks is required: at() raises when the key is missing, and the file is
        // refused.
        RCPtr<LookList> looks = ReadLookList(mRoot.at(Keys::LookList));
        RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(skinName, className, WideString(), WideString(), WideString());
        skin->SetLookList(looks);
        if (JsonContains(mRoot, Keys::SubControls))
        {
            std::vector<RCPtr<LControlDescriptor>> children =
                ReadSubControls(mRoot.at(Keys::SubControls), className, skinName);
            for (const RCPtr<LControlDescriptor>& child : children)
            {
                // The class and skin are those of the control skin being read, not the child's
                // own; the child contributes only its name.
                const ConstRCPtr<LControlIdentifier> identifier =
                    LControlIdentifier::Get(className, skinName, child->GetControlName());
                child->SetIdentifier(identifier);
                if (child->GetSkinDescriptor())
                    child->GetSkinDescriptor()->SetControlIdentifier(identifier);
            }
            skin->SetChildren(children);
            // The shape itself is not needed. The call is there to raise when the tree is too deep
            // or holds too many controls, and to remember this list so that documents using it do
            // not count it again.
            ListShape(skin->GetChildren(), mRoot);
        }
        return skin;
    }

    // Handed out changeable so that ReadApplicationDescriptorJson can swap the map out once the
    // reading is done.
    ControlSkinMap& ControlSkins() { return mControlSkins; }

private:
    template <class T> using NameMap = std::map<WideString, ConstRCPtr<T>, WideStringLess>;

    // A missing array counts as empty. Of two records with the same name the first stays in the
    // map, but the second is read too, so an error in it still refuses the document.
    template <class Map, class Read> void ReadNamedArray(const char* key, Map& map, Read read)
    {
        if (!JsonContains(mRoot, key))
            return;
        for (const Json& record : RequireArray(mRoot.at(key)))
        {
            auto [name, object] = (this->*read)(record);
            map.emplace(name, object);
        }
    }

    void ReadSharedRecords()
    {
        mColorizers.clear();
        mParts.clear();
        mNonClientLists.clear();
        mLooks.clear();
        // The order matters: parts name colorizers, non-client lists name parts, looks name parts
        // and non-client lists, and controls name looks. A name is looked up only in the maps
        // filled so far.
        ReadNamedArray(Keys::Colorizers, mColorizers, &JsonSkinDocument::ReadColorizer);
        ReadNamedArray(Keys::Parts, mParts, &JsonSkinDocument::ReadPart);
        ReadNamedArray(Keys::NonClientLists, mNonClientLists, &JsonSkinDocument::ReadNonClientList);
        ReadNamedArray(Keys::Looks, mLooks, &JsonSkinDocument::ReadLook);
        if (JsonContains(mRoot, Keys::Controls))
            for (const Json& record : RequireArray(mRoot.at(Keys::Controls)))
            {
                const ControlSkinKey key{
                    ReadKeyString(record, Keys::Class), ReadKeyString(record, Keys::Skin), {}};
                // An earlier record that uses this one has already had it read through
                // FindControlSkin. The emplace below then changes nothing, and the object handed
                // out earlier stays the one in the map.
                RCPtr<LSkinDescriptor> skin = ReadControlSkinGuarded(record, key);
                mControlSkins.emplace(key, skin);
            }
    }

    std::pair<WideString, ConstRCPtr<LColorizer>> ReadColorizer(const Json& record)
    {
        const WideString name = ReadKeyString(record, Keys::Name);
        const LONG type =
            ReadValueText(record.at(Keys::Type), ColorizerTypes, "unexpected color type: ", true);
        const LColor color = ReadColor(record.at(Keys::Color));
        // Only gradients read the end colour and the two points; a solid keeps these zeros even if
        // its record gives them.
        LColor endColor(0, 0, 0, 0);
        float startX = 0, startY = 0, endX = 0, endY = 0;
        if (type != LColorizer::Solid)
        {
            GetOptional(record, Keys::GradientEndColor, endColor, ReadColor);
            GetOptional(record, Keys::GradientStartX, startX, ReadFloat);
            GetOptional(record, Keys::GradientStartY, startY, ReadFloat);
            GetOptional(record, Keys::GradientEndX, endX, ReadFloat);
            GetOptional(record, Keys::GradientEndY, endY, ReadFloat);
        }
        // Radial gradients are drawn as their start colour.
        const LONG made = type == LColorizer::RadialGradient ? LONG(LColorizer::Solid) : type;
        ConstRCPtr<LColorizer> colorizer;
        // A name with the anonymous mark is not asked for, and one that Create does not accept
        // falls through to an anonymous colorizer. Either way the pair carries the document's own
        // name, so the parts that refer to it still find it.
        if (!StartsWithAnonymousMark(name))
            colorizer = LColorizer::Create(name, made, color, endColor, startX, startY, endX, endY);
        if (!colorizer)
            colorizer = LColorizer::CreateAnonymous(made, color, endColor, startX, startY, endX, endY);
        return {name, colorizer};
    }

    // The size comes from the part, so an image and its mask cover the same extent; only the file
    // and the location have keys of their own.
    ImageRef ReadImage(const Json& record, const char* fileKey, const char* xKey, const char* yKey, LONG width,
                       LONG height, const std::string& what)
    {
        const WideString file = ReadKeyString(record, fileKey);
        if (file.IsEmpty())
            Fail(std::string("'") + fileKey + "' is defined but empty", record);
        const WideString path = ResolveImageFilePath(mFolder, file);
        if (path.IsEmpty())
        {
            // The file missed is the image, where the editor writes it.
            TellNotFound(mContext.problem, PlaceToTell(mFolder, ImagesFolder, file),
                         "the " + what + " file could not be found");
            // Told just above and raised here: because the first problem is kept, the caller
            // learns the image's place rather than the path of the document, which Guarded would
            // tell.
            Fail(what + " file could not be found", record);
        }
        ImageRef image;
        image.fileName = path;
        image.x = ReadInt(record.at(xKey));
        image.y = ReadInt(record.at(yKey));
        image.width = width;
        image.height = height;
        return image;
    }

    std::pair<WideString, ConstRCPtr<LVisualPartDescriptor>> ReadPart(const Json& record)
    {
        const WideString name = ReadKeyString(record, Keys::Name);
        const LONG width = ReadPartExtent(record.at(Keys::Width));
        const LONG height = ReadPartExtent(record.at(Keys::Height));
        const LONG resize =
            ReadValueText(record.at(Keys::Resize), ResizeTypes, "unexpected resize type: ", true);
        // An image, a colorizer or both may be given. With an image the part is made from it and
        // the colorizer is passed along; without one the colorizer is required.
        const bool hasImage = JsonContains(record, Keys::ImageFile);
        ImageRef image;
        if (hasImage)
            image =
                ReadImage(record, Keys::ImageFile, Keys::ImageLocX, Keys::ImageLocY, width, height, "image");
        ConstRCPtr<LColorizer> colorizer;
        if (JsonContains(record, Keys::Colorizer))
            colorizer = Find(mColorizers, record.at(Keys::Colorizer), "colorizer not found");
        if (!colorizer && !hasImage)
            Fail("neither 'colorizer' nor 'imageFile' is defined", record);
        float alpha = 1.0f;
        GetOptional(record, Keys::ColorizerAlphaMod, alpha, ReadFloat);
        ImageRef mask;
        if (JsonContains(record, Keys::MaskFile))
            mask = ReadImage(record, Keys::MaskFile, Keys::MaskLocX, Keys::MaskLocY, width, height, "mask");

        // The same two steps as for colorizers: a named part first, then an anonymous one if the
        // name is marked or refused.
        const bool named = !StartsWithAnonymousMark(name);
        ConstRCPtr<LVisualPartDescriptor> part;
        if (hasImage)
        {
            if (named)
                part = LVisualPartDescriptor::CreateNamedFromImage(name, image, resize, colorizer, alpha, mask);
            if (!part)
                part = LVisualPartDescriptor::CreateFromImage(image, resize, colorizer, alpha, mask);
        }
        else
        {
            // There is no image here to carry the extent, so it is passed on its own.
            const SizeT<LONG> size{width, height};
            if (named)
                part = LVisualPartDescriptor::CreateNamedFromColorizer(name, colorizer, size, resize, alpha, mask);
            if (!part)
                part = LVisualPartDescriptor::CreateFromColorizer(colorizer, size, resize, alpha, mask);
        }
        return {name, part};
    }

    // A name that is not in the map raises instead of giving null, which refuses the document, or
    // the control skin file, that used it.
    template <class Map> typename Map::mapped_type Find(const Map& map, const Json& nameValue, const char* error)
    {
        const auto found = map.find(ReadJsonString(nameValue));
        if (found == map.end())
            Fail(error, nameValue);
        return found->second;
    }

    ConstRCPtr<LDockedPart> ReadDockedPart(const Json& record)
    {
        const ConstRCPtr<LVisualPartDescriptor> part = Find(mParts, record.at(Keys::Name), "part not found");
        DockedPartPlacement placement;
        const struct
        {
            const char* key;
            LONG DockedPartPlacement::*offset;
            LONG flag;
        } edges[] = {{Keys::OffsetLeft, &DockedPartPlacement::left, DockedPartPlacement::EdgeLeft},
                     {Keys::OffsetTop, &DockedPartPlacement::top, DockedPartPlacement::EdgeTop},
                     {Keys::OffsetRight, &DockedPartPlacement::right, DockedPartPlacement::EdgeRight},
                     {Keys::OffsetBottom, &DockedPartPlacement::bottom, DockedPartPlacement::EdgeBottom}};
        // The flag follows the presence of the key, not its value, so an offset of 0 still fixes
        // that edge. A left offset of 3 and a bottom offset of 0 give flags 1 + 8 = 9 and the text
        // "name:9:3:0:0:0".
        for (const auto& edge : edges)
            if (GetOptional(record, edge.key, placement.*edge.offset, ReadInt))
                placement.edgeFlags |= edge.flag;
        LONG size = 0;
        // A size of 0 or below counts as not given: the flag stays off and the part's placement
        // then ignores the width.
        if (GetOptional(record, Keys::Width, size, ReadInt) && size > 0)
        {
            placement.hasWidth = true;
            placement.width = size;
        }
        size = 0;
        if (GetOptional(record, Keys::Height, size, ReadInt) && size > 0)
        {
            placement.hasHeight = true;
            placement.height = size;
        }
        return LDockedPart::Create(part, placement);
    }

    // Unlike a docked part of a list, a client part needs all four offsets, and a missing one
    // raises. Its flags are therefore always 1 + 2 + 4 + 8 = 15, and a width or height in the
    // record is not read.
    ConstRCPtr<LDockedPart> ReadClientPart(const Json& record)
    {
        const ConstRCPtr<LVisualPartDescriptor> part = Find(mParts, record.at(Keys::Name), "part not found");
        DockedPartPlacement placement;
        placement.left = ReadInt(record.at(Keys::OffsetLeft));
        placement.top = ReadInt(record.at(Keys::OffsetTop));
        placement.right = ReadInt(record.at(Keys::OffsetRight));
        placement.bottom = ReadInt(record.at(Keys::OffsetBottom));
        placement.edgeFlags = DockedPartPlacement::EdgeLeft | DockedPartPlacement::EdgeTop |
                              DockedPartPlacement::EdgeRight | DockedPartPlacement::EdgeBottom;
        return LDockedPart::Create(part, placement);
    }

    std::pair<WideString, ConstRCPtr<LNonClientList>> ReadNonClientList(const Json& record)
    {
        const WideString name = ReadKeyString(record, Keys::Name);
        std::vector<ConstRCPtr<LDockedPart>> docked;
        for (const Json& entry : RequireArray(record.at(Keys::Parts)))
            docked.push_back(ReadDockedPart(entry));
        // CreateNonClientList answers null when the name already belongs to other docked parts, as
        // when two documents each have their own "frame". The list is then interned under its
        // generated name, while this document goes on finding it under "frame".
        ConstRCPtr<LNonClientList> list;
        if (!StartsWithAnonymousMark(name))
            list = CreateNonClientList(name, docked);
        if (!list)
            list = InternNonClientList(docked);
        return {name, list};
    }

    ConstRCPtr<LLookTextDescriptor> ReadLookText(const Json& record)
    {
        const LookTextPlacement placement = ReadLookTextPlacement(record);
        // The part is required, and it has to be among the parts of this same document.
        const Json& partName = record.at(Keys::Part);
        const ConstRCPtr<LVisualPartDescriptor> part =
            Find(mParts, partName, "text foreground client part not found");
        return ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, part, ReadLookTextFont(record)));
    }

    std::pair<WideString, RCPtr<LLookDescriptor>> ReadLook(const Json& record)
    {
        const WideString name = ReadKeyString(record, Keys::Name);
        // The client part is required; the non-client list and the text may be missing and are
        // then passed on as null.
        const ConstRCPtr<LDockedPart> client = ReadClientPart(record.at(Keys::ClientPart));
        ConstRCPtr<LNonClientList> nonClient;
        if (JsonContains(record, Keys::NonClientList))
            nonClient = Find(mNonClientLists, record.at(Keys::NonClientList), "non-client list not found");
        ConstRCPtr<LLookTextDescriptor> text;
        if (JsonContains(record, Keys::Text))
            text = ReadLookText(record.at(Keys::Text));
        ConstRCPtr<LLookDescriptorBase> base;
        if (!StartsWithAnonymousMark(name))
            base = CreateNamedLookDescriptorBase(name, client, nonClient, text);
        if (!base)
            base = CreateLookDescriptorBase(client, nonClient, text);
        // The base may be shared with an equal look, but every look record gets a descriptor of
        // its own around it.
        return {name, LLookDescriptor::CreateForLook(base)};
    }

    RCPtr<LookList> ReadLookList(const Json& value)
    {
        RequireArray(value);
        // Checked before the list is made, because its array is sized from this count.
        if (value.size() > static_cast<std::size_t>(MaxLookListEntries))
            Fail("look list too long", value);
        // Sized once: the list's array takes no spare room, so each addition would move it.
        RCPtr<LookList> list(new LookList(ULONG(value.size()), ULONG(value.size())));
        // Counts null entries as well, so a look keeps the position it has in the document: ["a",
        // null, "b"] fills slots 0 and 2 and stores nothing in slot 1.
        ULONG slot = 0;
        for (const Json& entry : value)
        {
            // An object is a look with overrides and null leaves the slot alone; whatever else
            // stands here is taken as the name of a look and raises if there is none.
            if (entry.is_object())
                list->GetData()[slot] = ReadLookListEntry(entry);
            else if (!entry.is_null())
                list->GetData()[slot] = Find(mLooks, entry, "look not found");
            ++slot;
        }
        return list;
    }

    // A look named with the overrides of this entry alone: a member it leaves out is the look's,
    // and null stands for none (no non-client parts, no label text).
    RCPtr<LLookDescriptor> ReadLookListEntry(const Json& record)
    {
        const RCPtr<LLookDescriptor> look = Find(mLooks, record.at(Keys::Name), "look not found");
        // Left null when the entry has no such key, which is how the new descriptor tells "the
        // look's own" from an override.
        ConstRCPtr<LDockedPart> client;
        if (JsonContains(record, Keys::ClientPart))
            client = ReadClientPart(record.at(Keys::ClientPart));
        ConstRCPtr<LNonClientList> nonClient;
        if (JsonContains(record, Keys::NonClientList))
        {
            const Json& value = record.at(Keys::NonClientList);
            nonClient = value.is_null() ? LNonClientList::GetEmpty()
                                        : Find(mNonClientLists, value, "non-client list not found");
        }
        ConstRCPtr<LLookTextDescriptor> text;
        if (JsonContains(record, Keys::Text))
        {
            const Json& value = record.at(Keys::Text);
            text = value.is_null() ? LLookTextDescriptor::GetNone() : ReadLookText(value);
        }
        // The look's entry is shared by every list that names it.
        RCPtr<LLookDescriptor> entry = look ? look->Create(true) : nullptr;
        if (entry)
        {
            entry->clientPart = client;
            entry->nonClientList = nonClient;
            entry->textPlacement = text;
        }
        return entry;
    }

    RCPtr<LSkinDescriptor> ReadControlSkinGuarded(const Json& record, const ControlSkinKey& key)
    {
        // If A uses B and B uses A, reading B reaches A while A's key is still in the set. Raising
        // here ends what would otherwise be an endless recursion.
        if (mContext.inProgress.count(key) != 0)
            Fail("failed to load control skin", record);
        InProgress guard(mContext.inProgress, key);
        return ReadControlSkin(record);
    }

    RCPtr<LSkinDescriptor> ReadControlSkin(const Json& record)
    {
        const WideString className = ReadKeyString(record, Keys::Class);
        const WideString skinName = ReadKeyString(record, Keys::Skin);
        RCPtr<LookList> looks = ReadLookList(record.at(Keys::LookList));
        RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(skinName, className, WideString(), WideString(), WideString());
        skin->SetLookList(looks);
        if (JsonContains(record, Keys::SubControls))
        {
            std::vector<RCPtr<LControlDescriptor>> children =
                ReadSubControls(record.at(Keys::SubControls), className, skinName);
            // Children are kept by ascending lOrder, and being stable the sort leaves equal ones
            // in document order: orders 2, 1, 1 put the second record first and the third next.
            std::stable_sort(children.begin(), children.end(),
                             [](const RCPtr<LControlDescriptor>& a, const RCPtr<LControlDescriptor>& b) {
                                 return a->GetLayout()->lOrder < b->GetLayout()->lOrder;
                             });
            skin->SetChildren(children);
            ListShape(skin->GetChildren(), record);
        }
        return skin;
    }

    std::vector<RCPtr<LControlDescriptor>> ReadSubControls(const Json& value, const WideString& enclosingClass,
                                                           const WideString& enclosingSkin)
    {
        // Counted before the test, so exactly MaxControlSkinDepth arrays may lie inside each
        // other. This bounds the recursion of the reader itself, which ListShape cannot do because
        // it sees finished trees only.
        const NestingLevel level(mContext.nesting);
        if (mContext.nesting > MaxControlSkinDepth)
            Fail("control skins nested too deeply", value);
        std::vector<RCPtr<LControlDescriptor>> children;
        // RequireArray raises for a value that is not an array, so the loop below runs over array
        // elements only.
        children.reserve(RequireArray(value).size());
        for (const Json& record : value)
            children.push_back(ReadSubControl(record, enclosingClass, enclosingSkin));
        return children;
    }

    // The shape of the trees below a child list. A tree read in an order that never nests the
    // reading (each control skin after those it uses) is as deep as any other, so the depth is
    // also counted on the trees themselves; every list the reader made is known, so this seldom
    // descends, and never beyond the bound. Control skins that each hold two controls of the next
    // make trees that double with every level: their controls are counted, not created.
    TreeShape ListShape(const RCPtr<ControlDescriptorList>& list, const Json& context, int level = 0)
    {
        // This bounds the descent. The test after the loop bounds the height, which can grow
        // through known lists without any descent.
        if (level > MaxControlSkinDepth)
            Fail("control skins nested too deeply", context);
        const auto known = mContext.shapes.find(list.Get());
        if (known != mContext.shapes.end())
            return known->second.second;
        TreeShape shape;
        for (ULONG i = 0; i < list->GetCount(); ++i)
            if (const RCPtr<LControlDescriptor>& child = list->GetData()[i])
                CountControl(shape, child, context, level);
        if (shape.height > MaxControlSkinDepth)
            Fail("control skins nested too deeply", context);
        // Entered only when both limits held, so a known list never needs checking again.
        mContext.shapes.emplace(list.Get(), std::make_pair(list, shape));
        return shape;
    }

    // Adds a control and the tree below it to shape.
    void CountControl(TreeShape& shape, const RCPtr<LControlDescriptor>& control, const Json& context, int level)
    {
        // With control skins that each hold two controls of the next, the lists count 2 controls,
        // then 2 * (1 + 2) = 6, then 2 * (1 + 6) = 14, at heights 1, 2 and 3. A control whose skin
        // has no children adds one control and a height of 1.
        TreeShape below;
        if (control->GetSkinDescriptor())
        {
            below = ListShape(control->GetSkinDescriptor()->GetChildren(), context, level + 1);
            shape.height = std::max(shape.height, 1 + below.height);
        }
        shape.controls += 1 + below.controls;
        // Tested after every control and not once at the end. Neither the sum so far nor the tree
        // just added is above the limit, so the total never gets past about twice the limit.
        if (shape.controls > MaxControlsPerSkin)
            Fail("too many controls", context);
    }

    // Looks among the control skins already read, then reads ahead in "controls" for a record that
    // comes later. Null means the document has no such record, and the caller decides whether that
    // is an error.
    RCPtr<LSkinDescriptor> FindControlSkin(const ControlSkinKey& key)
    {
        const auto found = mControlSkins.find(key);
        if (found != mControlSkins.end())
            return found->second;
        const auto record = ControlSkinRecords().find(key);
        if (record == ControlSkinRecords().end())
            return nullptr;
        // Goes through the guard, so that a cycle among the records is caught on this way too.
        RCPtr<LSkinDescriptor> skin = ReadControlSkinGuarded(*record->second, key);
        mControlSkins.emplace(key, skin);
        return skin;
    }

    // The first record of each class and skin in "controls", gathered on the first look, so that
    // the control skins a document names before their records are not each looked for from the
    // first record.
    const std::map<ControlSkinKey, const Json*>& ControlSkinRecords()
    {
        if (mControlSkinRecords)
            return *mControlSkinRecords;
        // Made before it is filled, so that a document without usable records keeps an empty index
        // and is not searched again.
        mControlSkinRecords.emplace();
        if (!JsonContains(mRoot, Keys::Controls) || !mRoot.at(Keys::Controls).is_array())
            return *mControlSkinRecords;
        for (const Json& record : mRoot.at(Keys::Controls))
        {
            // A malformed record is passed over rather than refused, since this is only an index;
            // errors are left to the reading of the records themselves.
            if (!record.is_object() || !record.contains(Keys::Class) || !record.contains(Keys::Skin) ||
                !record.at(Keys::Class).is_string() || !record.at(Keys::Skin).is_string())
                continue;
            mControlSkinRecords->emplace(
                ControlSkinKey{ReadKeyString(record, Keys::Class), ReadKeyString(record, Keys::Skin), {}},
                &record);
        }
        return *mControlSkinRecords;
    }

    RCPtr<LControlDescriptor> ReadSubControl(const Json& record, const WideString& enclosingClass,
                                             const WideString& enclosingSkin)
    {
        const WideString name = ReadKeyString(record, Keys::Name);
        const WideString className = ReadKeyString(record, Keys::Class);
        const WideString skinName = ReadKeyString(record, Keys::Skin);
        // Used when the record does not say where its control skin is kept: the document's own
        // records are then the only place looked in.
        LONG storage = StorageInternal;
        if (JsonContains(record, Keys::Storage))
            storage = ReadValueText(record.at(Keys::Storage), StorageTypes,
                                    "unexpected component storage type: ", true);
        const ControlSkinKey key{className, skinName, {}};

        RCPtr<LSkinDescriptor> skin;
        // A control skin kept in a file of its own is tried there first. If the file is missing,
        // refused or already being read, the document's record of the same class and skin serves
        // instead, and only when both fail is the sub-control an error.
        if (storage == StorageExternal)
        {
            const ControlSkinKey external{className, skinName, mSuffixes};
            if (FAILED(LoadControlSkinFile(skin, mFolder, external, mContext)))
                skin = nullptr;
        }
        if (!skin)
            skin = FindControlSkin(key);
        if (!skin)
            Fail("failed to load control skin", record);

        RCPtr<LControlDescriptor> control = LControlDescriptor::Create(className, name, enclosingClass, enclosingSkin);
        control->AttachSkinDescriptor(skin);

        control->stringTable =
            JsonContains(record, Keys::StringTable) ? ReadStringTable(record.at(Keys::StringTable)) : nullptr;
        control->createParams = JsonContains(record, Keys::CreateParams)
                                    ? ReadCreateParams(record.at(Keys::CreateParams))
                                    : nullptr;

        // Starts with every value unset, so a key the record leaves out means "take the base
        // font's". Without a font record the control inherits from its parent.
        RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
        bool inherits = true;
        if (JsonContains(record, Keys::Font))
        {
            const Json& f = record.at(Keys::Font);
            GetOptional(f, Keys::InheritsFromParent, inherits, ReadBool);
            ReadFontKeys(f, *font);
        }
        control->font = font->Clone();
        control->inheritsFromParent = inherits;

        RCPtr<LLayoutDescriptor> layout = ReadLayout(record.at(Keys::Layout));
        // A control that already has a layout of equal value keeps that object; SetLayout is
        // called only for a real difference.
        if (!control->GetLayout() || !(*control->GetLayout() == *layout))
            control->SetLayout(layout);
        return control;
    }

    static void ReadPosition(const Json& record, LayoutReference& position, bool& docked)
    {
        position.anchor = ReadFloat(record.at(Keys::Anchor));
        docked = ReadBool(record.at(Keys::Docked));
        position.relOffset = ReadFloat(record.at(Keys::RelOffset));
        // The offset is a whole number in the document and a double in the layout.
        position.absOffset = double(ReadInt(record.at(Keys::AbsOffset)));
        const WideString reference = ReadKeyString(record, Keys::Reference);
        position.referenceName = WideString();
        // "parent" and "client" are reserved words; any other text is kept as a name, and the name
        // stays empty for the two words.
        if (reference == u"parent")
            position.referenceKind = PositionParent;
        else if (reference == u"client")
            position.referenceKind = PositionClient;
        else
        {
            position.referenceKind = PositionNamed;
            position.referenceName = reference;
        }
    }

    static void ReadSize(const Json& record, LayoutReference& size)
    {
        size.relOffset = ReadFloat(record.at(Keys::RelOffset));
        size.absOffset = double(ReadInt(record.at(Keys::AbsOffset)));
        const WideString reference = ReadKeyString(record, Keys::Reference);
        size.referenceName = WideString();
        if (reference == u"parent")
            size.referenceKind = SizeParent;
        else if (reference == u"client")
            size.referenceKind = SizeClient;
        else if (reference == u"self")
            size.referenceKind = SizeSelf;
        else
        {
            size.referenceKind = SizeNamed;
            size.referenceName = reference;
            // A mark of five characters in front of a name picks what is meant: "~WID~label" gives
            // SizeNamedWidth and the name "label". "~POS~" gives the same kind as no mark at all,
            // but is cut off, whereas an unmarked text is kept whole.
            const struct
            {
                const WCHAR* prefix;
                LONG kind;
            } prefixes[] = {{u"~HGT~", SizeNamedHeight}, {u"~WID~", SizeNamedWidth}, {u"~POS~", SizeNamed}};
            for (const auto& p : prefixes)
                if (reference.GetLength() >= 5 && reference.Mid(0, 5) == p.prefix)
                {
                    size.referenceKind = p.kind;
                    size.referenceName = reference.Mid(5);
                    break;
                }
        }
    }

    static void ReadLimit(const Json& record, LayoutLimit& limit)
    {
        limit.relOffset = ReadFloat(record.at(Keys::RelOffset));
        limit.absOffset = double(ReadInt(record.at(Keys::AbsOffset)));
        const WideString reference = ReadKeyString(record, Keys::Reference);
        // Only "self" makes a limit that is not relative. "children" is translated to its reserved
        // name, and every other text, "parent" included, is passed on unchanged.
        limit.relative = !(reference == u"self");
        limit.referenceName = reference == u"self"       ? WideString()
                              : reference == u"children" ? WideString(ChildrenReferenceName)
                                                         : reference;
    }

    static void ReadPlacement(const Json& record, LayoutReference& position, bool& docked, LayoutReference& size,
                              LayoutLimit& minimum, LayoutLimit& maximum)
    {
        // All four members are required for each axis; a missing one raises, so no half-filled
        // placement gets through.
        ReadPosition(record.at(Keys::Position), position, docked);
        ReadSize(record.at(Keys::Size), size);
        ReadLimit(record.at(Keys::MinSize), minimum);
        ReadLimit(record.at(Keys::MaxSize), maximum);
    }

    static RCPtr<LLayoutDescriptor> ReadLayout(const Json& record)
    {
        // Every key of a layout is required, so the defaults set by the constructor do not survive
        // a successful read.
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->clip = ReadBool(record.at(Keys::Clip));
        layout->zOrder = ReadInt(record.at(Keys::ZOrder));
        layout->tabStop = ReadInt(record.at(Keys::TabStop));
        layout->visible = ReadBool(record.at(Keys::Visible));
        layout->lOrder = ReadInt(record.at(Keys::LOrder));
        ReadPlacement(record.at(Keys::XPlacement), layout->xPosition, layout->xDocked, layout->xSize,
                      layout->xMinimum, layout->xMaximum);
        ReadPlacement(record.at(Keys::YPlacement), layout->yPosition, layout->yDocked, layout->ySize,
                      layout->yMinimum, layout->yMaximum);
        return layout;
    }

    static RCPtr<LStringTable> ReadStringTable(const Json& value)
    {
        StringTableEntries entries;
        for (const Json& record : RequireArray(value))
        {
            const WideString id = ReadKeyString(record, Keys::Id);
            StringTableEntry entry;
            GetOptional(record, Keys::Help, entry.help, ReadJsonString);
            for (const Json& text : RequireArray(record.at(Keys::Strings)))
            {
                const ULONG lcid = ReadLcid(text.at(Keys::Lcid));
                // The first text for a locale wins, and below the first entry for an id; later
                // duplicates are read but dropped.
                entry.texts.emplace(lcid, ReadKeyString(text, Keys::Text));
            }
            entries.emplace(id, entry);
        }
        return LStringTable::BuildFromEntries(entries);
    }

    static RCPtr<LCreateParamTable> ReadCreateParams(const Json& value)
    {
        // Starts as an empty table and is filled entry by entry; a record with no parameters thus
        // gives an empty table, while a control without the key gets none.
        RCPtr<LCreateParamTable> table = LCreateParamTable::Create(CreateParamMap());
        for (const Json& record : RequireArray(value))
        {
            const WideString id = ReadKeyString(record, Keys::Id);
            // The writer gives a parameter of no or an unknown type (the XML skins allow both) a
            // null type, read back as no type.
            const Json& typeText = record.at(Keys::Type);
            const LONG type = typeText.is_null() ? LONG(-1)
                                                 : ReadValueText(typeText, CreateParamTypes,
                                                                 "unexpected create param type value", false);
            table->Set(id, ReadKeyString(record, Keys::Value), type);
        }
        return table;
    }

    RCPtr<LAppSkin> ReadSkin(const Json& record)
    {
        const WideString name = ReadKeyString(record, Keys::Name);
        mSuffixes.clear();
        // A record that has none of these keys is only a reference: {"name": "x"} loads the file
        // "x" plus the skin file extension. A single one of them is enough to make the skin
        // inline, and its file is then not looked for.
        const bool inlineSkin = JsonContains(record, Keys::Suffixes) || JsonContains(record, Keys::Font) ||
                                JsonContains(record, Keys::StringTable) ||
                                JsonContains(record, Keys::SubControls);
        if (!inlineSkin)
        {
            RCPtr<LAppSkin> skin;
            const WideString fileName = name + SkinFileExtension;
            if (FAILED(LoadSkinFileIn(skin, mFolder, fileName, mContext.skinSourceRoot, mContext.problem)))
            {
                // A skin the document names is missed even when its file is simply not there:
                // told where the editor writes it.
                TellNotFound(mContext.problem, PlaceToTell(mFolder, SharedSkinsFolder, fileName),
                             "the skin file could not be found");
                // Null instead of an error, so that one missing skin does not refuse the
                // application that names it.
                return nullptr;
            }
            return skin;
        }
        SkinBody body = ReadSkinBody(record, name);
        return LAppSkin::Create(AppSkinName(name, body.suffixes), body.font, body.stringTable, body.children);
    }

    SkinBody ReadSkinBody(const Json& record, const WideString& skinName)
    {
        SkinBody body;
        if (JsonContains(record, Keys::Suffixes))
            body.suffixes = ReadStringList(record.at(Keys::Suffixes));
        // The font is made even without a font record; all its values then stay unset.
        body.font = LFontDescriptor::CreateDefault();
        if (JsonContains(record, Keys::Font))
        {
            const Json& f = record.at(Keys::Font);
            GetOptional(f, Keys::Family, body.font->family, ReadJsonString);
            GetOptional(f, Keys::Size, body.font->size, ReadFloat);
            GetOptional(f, Keys::Style, body.font->style, ReadInt);
        }
        if (JsonContains(record, Keys::StringTable))
            body.stringTable = ReadStringTable(record.at(Keys::StringTable));
        if (JsonContains(record, Keys::SubControls))
        {
            // The class is empty because these controls hang directly below the skin and not
            // inside another control.
            body.children = ReadSubControls(record.at(Keys::SubControls), WideString(), skinName);
            // Counts across all children together for the limits alone; the sum is dropped. These
            // children are in a plain vector and not in a shared list, so they are counted
            // directly and not remembered.
            TreeShape shape;
            for (const RCPtr<LControlDescriptor>& child : body.children)
                CountControl(shape, child, record, 0);
        }
        mSuffixes = body.suffixes;
        return body;
    }

    // The maps below are keyed by the names this document uses. Such a name counts inside the
    // document only, and the object behind it may be registered under another name or none.
    NameMap<LColorizer> mColorizers;
    NameMap<LVisualPartDescriptor> mParts;
    NameMap<LNonClientList> mNonClientLists;
    std::map<WideString, RCPtr<LLookDescriptor>, WideStringLess> mLooks;
    WideString mFolder;
    std::vector<WideString> mSuffixes;
    const Json& mRoot;
    LoadContext& mContext;
    // Collects the control skins from "controls", including those read ahead of their turn.
    ControlSkinMap mControlSkins;
    std::optional<std::map<ControlSkinKey, const Json*>> mControlSkinRecords;
};

// The one place a document's error is caught: reported on the debug stream and to the caller who
// asked, answered with E_FAIL.
HRESULT Guarded(const WideString& path, const std::function<void()>& read, SkinReadProblem* problem)
{
    try
    {
        // The callers let this fill their own locals and copy them out after S_OK, so that an
        // exception half way leaves the outputs as they were.
        read();
        return S_OK;
    }
    catch (const std::exception& error)
    {
        DebugOut() << "skin document " << path.ToNarrow().GetBuffer() << " refused: " << error.what() << std::endl;
        // Takes effect only if nothing more exact, such as a missing image, was told before the
        // exception was raised.
        Tell(problem, path, error.what());
    }
    catch (...)
    {
        DebugOut() << "skin document " << path.ToNarrow().GetBuffer() << " refused" << std::endl;
        Tell(problem, path, "it could not be read");
    }
    return E_FAIL;
}

// A missing document is an ordinary absence (no skin file beside the descriptor); one that is
// there but cannot be taken is worth a line.
bool LoadAndReport(const WideString& path, std::string& bytes, SkinReadProblem* told)
{
    std::string problem;
    const DocumentBytes outcome = LoadDocumentBytesImpl(path, bytes, problem);
    if (outcome == DocumentBytes::Refused)
    {
        const std::string named = path.ToNarrow().GetBuffer();
        DebugOut() << "skin document " << named << " could not be read"
                   << (problem.empty() ? std::string() : ": " + named + ": " + problem) << std::endl;
        // Some refusals come without a text, a resource that is too large for one, and get this
        // general wording.
        Tell(told, path, problem.empty() ? std::string("it could not be read") : problem);
    }
    // The answer is the same for a missing and a refused document; only the told problem sets them
    // apart.
    return outcome == DocumentBytes::Read;
}

HRESULT LoadSkinFileIn(RCPtr<LAppSkin>& skin, const WideString& folder, const WideString& fileName,
                       const WideString& skinSourceRoot, SkinReadProblem* problem)
{
    const WideString path = ResolveSkinFilePath(folder, fileName);
    std::string bytes;
    if (!LoadAndReport(path, bytes, problem))
        return E_FAIL;
    RCPtr<LAppSkin> result;
    const HRESULT status = Guarded(path, [&] {
        const Json root = ParseSkinJson(bytes);
        // The cache, the cycle guard and the nesting count start afresh for each skin file. That
        // is enough because ReadSkinFile loads control skin files but no further skin files, so
        // this function does not come back to itself.
        LoadContext context{skinSourceRoot, problem, {}, {}};
        JsonSkinDocument document(folder, root, context);
        // A resource path has no stem of its own; its name is the resource's file name.
        result = document.ReadSkinFile(FileStem(IsResourceFolder(folder) ? fileName : path));
    }, problem);
    if (SUCCEEDED(status))
        skin = result;
    return status;
}

HRESULT LoadControlSkinFile(RCPtr<LSkinDescriptor>& skin, const WideString& folder, const ControlSkinKey& key,
                            LoadContext& context)
{
    const WideString path = FindControlSkinFilePath(context.skinSourceRoot, key.className, key.skinName);
    // The path found may be the shared place, which is returned without a look at whether the file
    // is there.
    if (path.IsEmpty() || !FileExists(path))
        return E_FAIL;
    const auto loaded = context.loaded.find(key);
    if (loaded != context.loaded.end())
    {
        // The first use of a file gets the object that was read, and later uses get clones of it.
        // The flag is carried over to the clone by hand.
        skin = loaded->second->CloneForSkin(WideString(), false);
        skin->flag = loaded->second->flag;
        return S_OK;
    }
    // A control skin file reached again while it is read is a cycle.
    if (context.inProgress.count(key) != 0)
        return E_FAIL;
    std::string bytes;
    if (!LoadAndReport(path, bytes, context.problem))
        return E_FAIL;
    RCPtr<LSkinDescriptor> result;
    const HRESULT status = Guarded(path, [&] {
        const Json root = ParseSkinJson(bytes);
        // Lives inside the lambda, so the key is gone again before Guarded handles an exception.
        InProgress guard(context.inProgress, key);
        JsonSkinDocument document(folder, root, context);
        result = document.ReadControlSkinFile(key.skinName, key.className);
        result->flag = true;
        // Entered only after the whole file was read, so the cache never holds part of a control
        // skin; a refused file is tried again at its next use.
        context.loaded.emplace(key, result);
    }, context.problem);
    if (SUCCEEDED(status))
        skin = result;
    return status;
}
} // namespace

bool ReadSkinDocumentBytes(const WideString& path, std::string& bytes)
{
    // Only needed for the call: the reason of a refusal is dropped, and the caller learns no more
    // than that there are no bytes.
    std::string problem;
    return LoadDocumentBytesImpl(path, bytes, problem) == DocumentBytes::Read;
}

bool ControlSkinKey::operator<(const ControlSkinKey& other) const
{
    // Class first, then skin, then the suffixes one by one. A key without suffixes orders before
    // the same class and skin with some.
    if (!(className == other.className))
        return className < other.className;
    if (!(skinName == other.skinName))
        return skinName < other.skinName;
    return std::lexicographical_compare(suffixes.begin(), suffixes.end(), other.suffixes.begin(), other.suffixes.end(),
                                        WideStringLess());
}

bool IsPlainFileName(const WideString& name)
{
    if (name.IsEmpty() || name == u"." || name == u"..")
        return false;
    const WCHAR* text = name.GetBuffer();
    // Besides separators and colons, a zero inside the name is refused, because functions that
    // take zero-terminated paths would see a shorter name than the one checked here.
    for (int i = 0; i < name.GetLength(); ++i)
        if (text[i] == u'\\' || text[i] == u'/' || text[i] == u':' || text[i] == 0)
            return false;
    return true;
}

WideString FindControlSkinFilePath(const WideString& skinSourceRoot, const WideString& className,
                                   const WideString& skinName)
{
    if (skinSourceRoot.IsEmpty() || className.IsEmpty() || skinName.IsEmpty())
        return WideString();
    const WideString classFolder = MakeFileNameSafe(className);
    const WideString fileName = MakeFileNameSafe(skinName) + SourceSkinFileExtension;
    // Checked after the replacement, which leaves dots alone: a class called ".." comes through it
    // unchanged and is stopped here.
    if (!IsPlainFileName(classFolder) || !IsPlainFileName(fileName))
        return WideString();
    const WideString inClass = Join(Join(Join(skinSourceRoot, WideString(AppSkinsFolder)), classFolder), fileName);
    // A file in the class's own folder wins over one in the shared folder. The shared path is
    // answered without being looked for, so the caller has to check that it exists.
    if (FileExists(inClass))
        return inClass;
    return Join(Join(skinSourceRoot, WideString(SharedSkinsFolder)), fileName);
}

LColor ParseColorString(const std::string& text)
{
    const Json context = text;
    if (text.empty() || text[0] != '#')
        Fail("color must start with '#'", context);
    // The accepted forms are '#' followed by 2, 6 or 8 characters.
    if (text.size() != 3 && text.size() != 7 && text.size() != 9)
        Fail("unexpected color length", context, ColorLengthErrorId);
    unsigned long number = 0;
    // Digits that cannot be read count as 0 and do not refuse the colour, so "#zz" is taken like
    // "#00".
    if (std::sscanf(text.c_str() + 1, "%08lx", &number) != 1)
        number = 0;
    const auto byte = [number](int shift) { return float((number >> shift) & 0xFF) * LColor::ByteScale; };
    // Two digits set only the fourth value: "#80" gives 0, 0, 0 and 128 times ByteScale. Six
    // digits set the first three and leave the fourth 0, so "#FF8000" gives 255, 128 and 0 times
    // the scale. Eight digits set all four in the order they are written.
    switch (text.size())
    {
    case 3:
        return LColor(0, 0, 0, byte(0));
    case 7:
        return LColor(byte(16), byte(8), byte(0), 0);
    default:
        return LColor(byte(24), byte(16), byte(8), byte(0));
    }
}

HRESULT LoadApplicationDescriptorJson(RCPtr<LApplicationDescriptor>& descriptor, ControlSkinMap& controlSkins,
                                      const WideString& folder, const WideString& documentName,
                                      const WideString& skinSourceRoot, SkinReadProblem* problem)
{
    const WideString path = ResolveDocumentPath(folder, documentName);
    std::string bytes;
    if (!LoadAndReport(path, bytes, problem))
    {
        // Speaks only for a document that is absent; for one that was refused, LoadAndReport has
        // told the reason and that one is kept.
        TellNotFound(problem, PlaceToTell(folder, AppSkinsFolder, documentName),
                     "the file could not be found");
        return E_FAIL;
    }
    return ReadApplicationDescriptorJson(descriptor, controlSkins, bytes, path, folder, skinSourceRoot, problem);
}

HRESULT ReadApplicationDescriptorJson(RCPtr<LApplicationDescriptor>& descriptor, ControlSkinMap& controlSkins,
                                      const std::string& text, const WideString& path, const WideString& folder,
                                      const WideString& skinSourceRoot, SkinReadProblem* problem)
{
    // The text may be handed in directly and not loaded from a file, so the size bound is checked
    // here as well.
    if (text.size() > MaxJsonSkinDocumentBytes)
    {
        Tell(problem, path, "the file is too large");
        return E_FAIL;
    }
    RCPtr<LApplicationDescriptor> result;
    ControlSkinMap skins;
    const HRESULT status = Guarded(path, [&] {
        const Json root = ParseSkinJson(text);
        LoadContext context{skinSourceRoot, problem, {}, {}};
        JsonSkinDocument document(folder, root, context);
        result = document.ReadApplication();
        // Taken out inside the lambda, because the document that owns the map ends with it.
        skins.swap(document.ControlSkins());
    }, problem);
    if (FAILED(status))
        return status;
    // Both outputs change together and only on success; a refused document leaves the caller's
    // descriptor and control skins untouched.
    descriptor = result;
    controlSkins.swap(skins);
    return S_OK;
}

HRESULT LoadSkinFile(RCPtr<LAppSkin>& skin, const WideString& folder, const WideString& fileName,
                     const WideString& skinSourceRoot)
{
    // With no problem to fill in, the reason for a failure goes to the debug stream only.
    return LoadSkinFileIn(skin, folder, fileName, skinSourceRoot, nullptr);
}
} // namespace QV
