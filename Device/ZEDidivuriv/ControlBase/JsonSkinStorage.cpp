/*
 * Reads skin-source records and image paths from a folder tree under one root, and hands the
 * application descriptor to the JSON reader and writer. Parts, non-client lists and looks take one
 * route: RecordPath turns a name into a path, LoadRecord checks the file and then the cache, and a
 * converter builds the object from the parsed JSON. Converters call downwards, a look loading its
 * list and parts and a list its parts, so looks and lists share part objects through the part
 * cache. Listings read the directory on each call and bypass the caches.
 */
#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinValues.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinWriter.h"
#include "Device/ZEDidivuriv/ControlBase/StringTablesHeader.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/NamedData.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"

#include <optional>
#include <set>

namespace QV
{
using namespace JsonValues;

namespace
{
using namespace SkinVocabulary;

constexpr WCHAR ImageExtension[] = u".png";

// The separator is a backslash, so the paths that ResolveImagePath returns and that parts store
// carry it too.
WideString JoinStoragePath(const WideString& folder, const WideString& name) { return folder + WideString(u"\\") + name; }

// The strict length test leaves out a file named just ".png", whose name without the extension
// would be empty.
bool HasExtension(const WideString& text, const WideString& end)
{
    return text.GetLength() > end.GetLength() && text.Mid(text.GetLength() - end.GetLength()) == end;
}

// The files of folder whose extension is exactly extension (case counts), in directory order.
std::vector<WideString> ListFilesWithExtension(const WideString& folder, const WideString& extension,
                                               bool withExtension)
{
    std::vector<WideString> names;
    // An empty folder stands for a storage without a root. Without this stop the pattern would
    // become "\*.vpt" and search the top of the current drive.
    if (folder.IsEmpty())
        return names;
    WIN32_FIND_DATAW found{};
    const WideString pattern = JoinStoragePath(folder, WideString(u"*") + extension);
    HANDLE search = FindFirstFileW(pattern.GetBuffer(), &found);
    // A missing folder or one without a match also ends here, so both give an empty list and not
    // an error.
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        const WideString name(found.cFileName);
        // Win32 matches patterns without regard to case and may match short names as well, so a
        // hit is tested again for the exact extension. A directory named like a file, such as
        // "folder.png", is dropped too.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !HasExtension(name, extension))
            continue;
        // "Edge.vpt" without its extension keeps 8 - 4 = 4 characters, "Edge", which is the form
        // LoadPart takes.
        names.push_back(withExtension ? name : name.Mid(0, name.GetLength() - extension.GetLength()));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A record read from its file, or an error thrown; null when a reference cannot be loaded.
template <class T, class Convert>
ConstRCPtr<T> LoadRecord(std::map<WideString, ConstRCPtr<T>, WideStringLess>& cache, const WideString& path,
                         const WideString& name, Convert convert)
{
    // The file is looked for before the cache, so a deleted file gives null even if its record was
    // cached. The cache entry stays, and is returned again without a new read once a file of that
    // name is back.
    if (path.IsEmpty() || !FileExists(path))
        return nullptr;
    const auto cached = cache.find(name);
    if (cached != cache.end())
        return cached->second;
    std::string bytes;
    if (!ReadSkinDocumentBytes(path, bytes))
        return nullptr;
    ConstRCPtr<T> result;
    // Syntax errors, missing keys, wrong types and numbers out of range arrive as exceptions, so a
    // converter may simply throw. The caller sees only null, without the reason.
    try
    {
        const Json record = ParseSkinJson(bytes);
        result = convert(record);
    }
    catch (...)
    {
        // Read again next time: the file may be mended while the editor runs.
        return nullptr;
    }
    // A null returned by convert is stored like a record, so a look or list with a missing
    // reference stays null in this storage even after the reference appears. Converters therefore
    // throw for a bad record and return null for a reference that did not load.
    cache.emplace(name, result);
    return result;
}

// Builds the colorizer of a part record. "type" and "color" are required, and an unknown type text
// throws, which fails the whole part.
ConstRCPtr<LColorizer> ReadSourceColorizer(const Json& record)
{
    const LONG type = ReadValueText(record.at("type"), ColorizerTypes, "unexpected color type: ", true);
    const LColor color = ReadColor(record.at("color"));
    LColor endColor(0, 0, 0, 0);
    float startX = 0, startY = 0, endX = 0, endY = 0;
    // A solid record's gradient keys are not looked at. For the two gradient types each key is
    // optional, but one that is present must be valid or the record fails.
    if (type != LColorizer::Solid)
    {
        GetOptional(record, "gradientEndColor", endColor, ReadColor);
        GetOptional(record, "gradientStartX", startX, ReadFloat);
        GetOptional(record, "gradientStartY", startY, ReadFloat);
        GetOptional(record, "gradientEndX", endX, ReadFloat);
        GetOptional(record, "gradientEndY", endY, ReadFloat);
    }
    // A radial gradient is created as a solid colorizer with the record's "color". Its gradient
    // values were still read above and are passed along.
    const LONG made = type == LColorizer::RadialGradient ? LONG(LColorizer::Solid) : type;
    return LColorizer::CreateAnonymous(made, color, endColor, startX, startY, endX, endY);
}

// Returns value itself, so it can stand in a range-for. Without the check a loop over null would
// run zero times and a broken list would pass as an empty one, while a loop over an object would
// walk its values.
const Json& RequireLibraryArray(const Json& value)
{
    if (!value.is_array())
        throw Json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
    return value;
}
} // namespace

// Gives an empty string without a root, which ListFilesWithExtension takes as nothing to list.
WideString JsonSkinStorageBackend::Folder(const WCHAR* subPath) const
{
    return mRoot.IsEmpty() ? WideString() : JoinStoragePath(mRoot, WideString(subPath));
}

// Gives an empty path for a refused name, which LoadRecord turns into null. The bare name is
// tested as well as the full one, because an empty name plus ".vpt" would still look like a file
// name.
WideString JsonSkinStorageBackend::RecordPath(const WCHAR* subPath, const WideString& name, const WCHAR* extension) const
{
    if (mRoot.IsEmpty() || !IsPlainFileName(name + extension) || !IsPlainFileName(name))
        return WideString();
    return JoinStoragePath(Folder(subPath), name + extension);
}

// Reads from mFolder, while the records and Save use mRoot; the two may differ. The control skins
// go into mControlSkins, and the record caches are left as they are.
HRESULT JsonSkinStorageBackend::Load(RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName)
{
    // Cleared first, so that GetLoadProblem does not report the problem of an earlier load after
    // this one.
    mLoadProblem = SkinReadProblem();
    return LoadApplicationDescriptorJson(descriptor, mControlSkins, mFolder, fileName, mRoot, &mLoadProblem);
}

HRESULT JsonSkinStorageBackend::Save(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName)
{
    // A key the header cannot name fails the save before a file is written, so that a refused
    // save leaves nothing half done.
    if (descriptor)
    {
        std::set<WideString, WideStringLess> keys;
        descriptor->CollectStringTableKeys(keys);
        std::string header;
        // Only the result counts here; the built text is dropped, and GenerateStringTablesHeader
        // produces the file after the documents are written.
        if (const HRESULT built = BuildStringTablesHeader(keys, header); FAILED(built))
            return built;
    }
    const HRESULT written = WriteApplicationDescriptor(descriptor, mRoot, fileName, true);
    if (FAILED(written))
        return written;
    // Runs only once the documents are written, so a failure here leaves the new documents in
    // place without a matching header.
    return GenerateStringTablesHeader(*descriptor, Folder(GeneratedCodeFolder));
}

// The set sorts the names and merges duplicates: "b.png" in both image folders is listed once,
// while "A.png" and "a.png" stay two names.
std::vector<WideString> JsonSkinStorageBackend::GetImageFileNames()
{
    std::set<WideString, WideStringLess> names;
    for (const WCHAR* folder : {ImagesFolder, SharedImagesFolder})
        for (const WideString& name : ListFilesWithExtension(Folder(folder), ImageExtension, true))
            names.insert(name);
    return std::vector<WideString>(names.begin(), names.end());
}

// The Images folder is searched before the shared one, so its file wins when both hold the same
// name. An empty result means a refused name or no such file.
WideString JsonSkinStorageBackend::ResolveImagePath(const WideString& fileName)
{
    if (mRoot.IsEmpty() || !IsPlainFileName(fileName))
        return WideString();
    for (const WCHAR* folder : {ImagesFolder, SharedImagesFolder})
    {
        const WideString path = JoinStoragePath(Folder(folder), fileName);
        if (FileExists(path))
            return path;
    }
    return WideString();
}

// The part takes its name from the file; a "name" key inside the record is not read. A part refers
// to no other record, so a bad one throws and is read again next time.
ConstRCPtr<LVisualPartDescriptor> JsonSkinStorageBackend::LoadPart(const WideString& name)
{
    return LoadRecord(mParts, RecordPath(SharedPartsFolder, name, PartExtension), name, [&](const Json& record) {
        const LONG width = ReadPartExtent(record.at("width"));
        const LONG height = ReadPartExtent(record.at("height"));
        const LONG resize = ReadValueText(record.at("resize"), ResizeTypes, "unexpected resize type: ", true);
        // Reads one image reference, used for both the picture and the mask. The two share the
        // part's width and height and differ only in file and position.
        const auto imageOf = [&](const char* fileKey, const char* xKey, const char* yKey) {
            ImageRef image;
            const WideString file = ReadKeyString(record, fileKey);
            // Image names are file names of the images folder, never paths.
            if (!file.IsEmpty() && !IsPlainFileName(file))
                Fail(std::string("'") + fileKey + "' is not a file name", record);
            // The path points into the Images folder, without ResolveImagePath's step to the
            // shared folder, and the file is not checked here. An empty file name stays empty, but
            // its position keys are still required.
            if (!file.IsEmpty())
                image.fileName = JoinStoragePath(Folder(ImagesFolder), file);
            image.x = ReadInt(record.at(xKey));
            image.y = ReadInt(record.at(yKey));
            image.width = width;
            image.height = height;
            return image;
        };
        const bool hasImage = JsonContains(record, "imageFile");
        ImageRef image;
        if (hasImage)
            image = imageOf("imageFile", "imageLocX", "imageLocY");
        ConstRCPtr<LColorizer> colorizer;
        if (JsonContains(record, "colorizer"))
            colorizer = ReadSourceColorizer(record.at("colorizer"));
        // A part needs something to draw. With an image the colorizer is optional; without one it
        // is the part's only content.
        if (!hasImage && !colorizer)
            Fail("neither colorizer nor imageFile is defined", record);
        float alpha = 1.0f;
        GetOptional(record, "colorizerAlphaMod", alpha, ReadFloat);
        ImageRef mask;
        if (JsonContains(record, "maskFile"))
            mask = imageOf("maskFile", "maskLocX", "maskLocY");
        // An image carries the part's size in its ImageRef, while the colorizer form below has to
        // be given the size separately.
        if (hasImage)
            return LVisualPartDescriptor::CreateNamedFromImage(name, image, resize, colorizer, alpha, mask);
        return LVisualPartDescriptor::CreateNamedFromColorizer(name, colorizer, SizeT<LONG>{width, height}, resize,
                                                               alpha, mask);
    });
}

// Entries are converted in file order and their parts loaded on the way, so the docked parts keep
// the order of the "parts" array. The first part that fails to load ends the list before later
// entries are read.
ConstRCPtr<LNonClientList> JsonSkinStorageBackend::LoadNonClientList(const WideString& name)
{
    return LoadRecord(mNonClientLists, RecordPath(SharedNonClientListsFolder, name, NonClientListExtension), name,
                      [&](const Json& record) -> ConstRCPtr<LNonClientList> {
                          std::vector<ConstRCPtr<LDockedPart>> docked;
                          for (const Json& entry : RequireLibraryArray(record.at("parts")))
                          {
                              const WideString partName = ReadKeyString(entry, "name");
                              DockedPartPlacement placement;
                              // Pairs each key with its field and its flag, so one loop can fill
                              // all four edges.
                              const struct
                              {
                                  const char* key;
                                  LONG DockedPartPlacement::*offset;
                                  LONG flag;
                              } edges[] = {{"offsetLeft", &DockedPartPlacement::left, DockedPartPlacement::EdgeLeft},
                                           {"offsetTop", &DockedPartPlacement::top, DockedPartPlacement::EdgeTop},
                                           {"offsetRight", &DockedPartPlacement::right, DockedPartPlacement::EdgeRight},
                                           {"offsetBottom", &DockedPartPlacement::bottom,
                                            DockedPartPlacement::EdgeBottom}};
                              // The flag records that the key is present, not that its value is
                              // nonzero. An entry with "offsetLeft": 0 and "offsetTop": 0 gets
                              // EdgeLeft and EdgeTop and stays unattached on the other two edges.
                              for (const auto& edge : edges)
                                  if (GetOptional(entry, edge.key, placement.*edge.offset, ReadInt))
                                      placement.edgeFlags |= edge.flag;
                              LONG size = 0;
                              // A width of zero or less counts as no width, so hasWidth stays as
                              // it was; the height below follows the same rule.
                              if (GetOptional(entry, "width", size, ReadInt) && size > 0)
                                  placement.hasWidth = true, placement.width = size;
                              size = 0;
                              if (GetOptional(entry, "height", size, ReadInt) && size > 0)
                                  placement.hasHeight = true, placement.height = size;
                              // A frame piece without its part would leave a hole in every window.
                              const ConstRCPtr<LVisualPartDescriptor> part = LoadPart(partName);
                              // Returned and not thrown, so LoadRecord remembers the list as null.
                              if (!part)
                                  return nullptr;
                              docked.push_back(LDockedPart::Create(part, placement));
                          }
                          return CreateNonClientList(name, docked);
                      });
}

// Reads the look's own JSON completely before it loads a reference. A malformed look therefore
// throws and can be mended, even when one of its references is missing too.
ConstRCPtr<LLookDescriptorBase> JsonSkinStorageBackend::LoadLook(const WideString& name)
{
    return LoadRecord(mLooks, RecordPath(SharedLooksFolder, name, LookExtension), name,
                      [&](const Json& record) -> ConstRCPtr<LLookDescriptorBase> {
                          const Json& clientRecord = record.at("clientPart");
                          const WideString clientName = ReadKeyString(clientRecord, "name");
                          DockedPartPlacement placement;
                          placement.left = ReadInt(clientRecord.at("offsetLeft"));
                          placement.top = ReadInt(clientRecord.at("offsetTop"));
                          placement.right = ReadInt(clientRecord.at("offsetRight"));
                          placement.bottom = ReadInt(clientRecord.at("offsetBottom"));
                          // The client part must give all four offsets, unlike a frame piece, so
                          // it is attached on every edge.
                          placement.edgeFlags = DockedPartPlacement::EdgeLeft | DockedPartPlacement::EdgeTop |
                                                DockedPartPlacement::EdgeRight | DockedPartPlacement::EdgeBottom;
                          // Kept optional to tell a look without a list from one whose list is
                          // named: the first loads without a frame, the second fails if the list
                          // does not load.
                          std::optional<WideString> listName;
                          if (JsonContains(record, "nonClientList"))
                              listName = ReadKeyString(record, "nonClientList");
                          std::optional<LookTextPlacement> textPlacement;
                          WideString textPart;
                          RCPtr<LFontDescriptor> textFont;
                          if (JsonContains(record, "text"))
                          {
                              textPlacement = ReadLookTextPlacement(record.at("text"));
                              textPart = ReadKeyString(record.at("text"), "part");
                              textFont = ReadLookTextFont(record.at("text"));
                          }

                          const ConstRCPtr<LVisualPartDescriptor> clientPart = LoadPart(clientName);
                          if (!clientPart)
                              return nullptr;
                          ConstRCPtr<LNonClientList> list;
                          if (listName && !(list = LoadNonClientList(*listName)))
                              return nullptr;
                          ConstRCPtr<LLookTextDescriptor> text;
                          if (textPlacement)
                          {
                              const ConstRCPtr<LVisualPartDescriptor> part = LoadPart(textPart);
                              if (!part)
                                  return nullptr;
                              // textFont is null when the record has no "font"; the text
                              // descriptor is created all the same.
                              text = ConstRCPtr<LLookTextDescriptor>(
                                  new LLookTextDescriptor(*textPlacement, part, textFont));
                          }
                          return CreateNamedLookDescriptorBase(name, LDockedPart::Create(clientPart, placement), list,
                                                               text);
                      });
}

// Returns names in the form LoadPart takes, without checking that the records can be parsed; the
// two listings below work alike.
std::vector<WideString> JsonSkinStorageBackend::GetPartNames()
{
    return ListFilesWithExtension(Folder(SharedPartsFolder), PartExtension, false);
}

std::vector<WideString> JsonSkinStorageBackend::GetNonClientListNames()
{
    return ListFilesWithExtension(Folder(SharedNonClientListsFolder), NonClientListExtension, false);
}

std::vector<WideString> JsonSkinStorageBackend::GetLookNames()
{
    return ListFilesWithExtension(Folder(SharedLooksFolder), LookExtension, false);
}
} // namespace QV
