/*
 * Turns an application descriptor into JSON skin documents and puts the images they name into the
 * tree under a root folder. WriteApplicationDescriptor makes one SaveBatch, lets a WriterDocument
 * fill it, and calls SaveBatch::Write once the documents are built and serialised. A
 * WriterDocument stands for one document: building its sub control records registers the skins and
 * looks they use, CollectReferencedRecords and CollectImages follow those references, and
 * WriteSharedRecords writes the gathered maps, so that order has to be kept. A skin with a file of
 * its own gets a further WriterDocument, which shares the batch. A failure on the way is thrown
 * and becomes E_FAIL.
 */
#include "Device/ZEDidivuriv/ControlBase/JsonSkinWriter.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/NamedData.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Device/ZEDidivuriv/System/WholeFile.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using Json = nlohmann::ordered_json;

using namespace SkinVocabulary;
namespace Keys = SkinJsonKeys;
namespace Values = SkinJsonValues;

// Stamped into the application document, the skin file and the control skin files alike, so a
// change here reaches the three kinds together.
constexpr int DocumentVersion = 1;

// The std::string copies the characters before the temporary from ToNarrow is destroyed, so no
// caller is left with a pointer into it.
std::string Utf8(const WideString& text) { return text.ToNarrow().GetBuffer(); }
// Puts in one separator without looking for one already there, so folder is expected to come
// without a trailing backslash.
WideString JoinWriterPath(const WideString& folder, const WideString& name) { return folder + WideString(u"\\") + name; }

// The exception is caught in WriteApplicationDescriptor, which logs the text and returns E_FAIL.
// The code after a call can therefore rely on the condition that was tested.
[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

// The reader takes back only these texts: a code outside its table would make a document that
// does not load, so it fails the save instead.
template <std::size_t N> const char* TextOf(LONG code, const char* const (&texts)[N], const char* what)
{
    // N comes from the array itself, so the range follows the table: with three resize texts,
    // codes 0 to 2 pass, and 3 or -1 fails the save.
    if (code < 0 || code >= LONG(N))
        Fail(std::string("no text for the ") + what + " " + std::to_string(code));
    // The code is the index, so the order of each table below has to match the numbering of its
    // codes. A text put in the middle would silently rename the codes after it.
    return texts[code];
}
const char* const ColorizerTypeTexts[] = {Values::Solid, Values::LinearGradient, Values::RadialGradient};
const char* const ResizeTexts[] = {Values::Stretch, Values::Tile, Values::Center};
const char* const OverflowTexts[] = {Values::Clip, Values::Expand, Values::Wrap};
// Indexed by the type code that LCreateParamTable::NameToType gives back, not by a code stored in
// the descriptor.
const char* const CreateParamTypeTexts[] = {Values::Bool, Values::Integer, Values::Real, Values::String};
// A named reference has no text here: PositionRecord handles PositionNamed before it looks into
// this table.
const char* const PositionTexts[] = {Values::Parent, Values::Client};
// The three named kinds of size reference are handled in the switch of SizeRecord and do not reach
// this table.
const char* const SizeTexts[] = {Values::Parent, Values::Client, Values::Self};

// Writes the colour as "#RRGGBBAA". Alpha moves from the top byte of the packed value to the end
// of the text: packed 0x80FF4000 becomes "#FF400080".
std::string ColorText(const LColor& color)
{
    const ULONG packed = color.ToPacked(); // alpha, red, green, blue
    // One '#', eight hex digits and the terminating null fill the ten bytes exactly.
    char text[10];
    // Each byte is masked to 0xFF, so every %02X gives exactly two digits and the text cannot
    // outgrow the buffer.
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", unsigned((packed >> 16) & 0xFF),
                  unsigned((packed >> 8) & 0xFF), unsigned(packed & 0xFF), unsigned((packed >> 24) & 0xFF));
    return text;
}

// A resource name without its "::", a path as its last component: folders never reach a file.
WideString ImageFileName(const WideString& name)
{
    const WCHAR* text = name.GetBuffer();
    // What follows the "::" is returned whole, without a search for separators. CollectImages
    // still puts the result through IsPlainFileName.
    if (name.GetLength() >= 2 && text[0] == u':' && text[1] == u':')
        return name.Mid(2);
    // Stays 0 when the name has no separator, so a bare file name comes back whole.
    int start = 0;
    // Runs to the end, so the last separator of either kind wins: "art\icons/ok.png" gives
    // "ok.png".
    for (int i = 0; i < name.GetLength(); ++i)
        if (text[i] == u'\\' || text[i] == u'/')
            start = i + 1;
    return name.Mid(start);
}
// PartRecord takes the name from here, and CollectImages keys the batch by the same ImageFileName
// result, so the name in a document matches the file that is written.
std::string ImageFileNameForWriting(const WideString& name) { return Utf8(ImageFileName(name)); }

// Makes one path component out of a class or skin name. Separators are replaced too, so the name
// "a/b" gives "a#b" and not a folder "a" with "b" in it.
WideString MakeWriterFileNameSafe(const WideString& name)
{
    WideString safe = name;
    safe.ReplaceChars(u"<>:\"/\\|?*", u'#');
    return safe;
}

// Also writes the image bytes, which travel in a std::string. Any result other than S_OK counts as
// a failure, other success codes included.
void WriteTextFile(const WideString& path, const std::string& text)
{
    if (ReplaceFileContents(path, text) != S_OK)
        Fail("failed to write file");
}

std::string Serialise(const Json& document)
{
    return document.dump(1, '\t', false, Json::error_handler_t::strict);
}

// The identity of a control skin within a save: descriptors that agree in class name, skin name
// and strings count as one, and the first to be registered is the one written.
ControlSkinKey KeyOf(const LSkinDescriptor& skin)
{
    return ControlSkinKey{skin.GetClassName(), skin.GetSkinName(), skin.strings};
}

// An image the written documents name, and where its bytes come from: a resource or a file.
struct ImageToWrite
{
    // Each place a part names for it; the parts of one file name must agree on its bytes.
    std::vector<WideString> sources;
    // The application's documents take theirs from Images; the editor's own skin file alone
    // from SharedComponents\Images, which the reader also searches.
    bool shared = true;
};

// One save, gathered before a file is touched: a document that cannot be built, or an image that
// cannot be read, then leaves the tree as it was. The images go first, so that no document is
// written that names an image the tree lacks.
struct SaveBatch
{
    // The writers of one save share this map, so an image used by several documents has a single
    // entry and is written once.
    std::map<WideString, ImageToWrite, WideStringLess> images; // by file name
    struct Document
    {
        // Already the full folder path, root included; Write joins it with the file name alone.
        WideString folder;
        WideString fileName;
        std::string text;
    };
    // Skin files are added while the application document is still being built, and that document
    // is added last. It is therefore written after the files it refers to.
    std::vector<Document> documents; // in writing order

    // Throws at the first failure, so a caller that gets control back knows that each image and
    // document is in place.
    void Write(const WideString& root) const
    {
        for (const auto& [name, image] : images)
        {
            // Holds the bytes of the source read last. As differing sources fail the save, it does
            // not matter which of them that was.
            std::string data;
            for (const WideString& source : image.sources)
            {
                Array<UCHAR> bytes;
                if (FAILED(LoadDataFromResourceOrFile(source, WideString(u"GDIPLUS"), bytes, MaxImageFileBytes)))
                    Fail("image " + Utf8(source) + " could not be read");
                // Built with an explicit length, so zero bytes inside an image do not cut it
                // short.
                std::string read(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetCount());
                // The first source has nothing to be compared with. After that, "::ok.png" and
                // "C:\art\ok.png" may share the name ok.png only if their bytes are identical,
                // since the folder has room for one file of that name.
                if (&source != &image.sources.front() && read != data)
                    Fail("two different images are named " + Utf8(name));
                data = std::move(read);
            }
            // The flag is final by now: it was settled while the documents were built, by the
            // writers that named the image.
            const WideString folder = JoinWriterPath(root, WideString(image.shared ? SharedImagesFolder : ImagesFolder));
            if (!CreateFolderPath(folder))
                Fail("create_directories");
            const WideString path = JoinWriterPath(folder, name);
            // The tree's own image is read from where it is written.
            std::string present;
            // Skips the write when the tree already has these very bytes. A missing or unreadable
            // file, or a different one, falls through to the write.
            if (SUCCEEDED(ReadWholeFile(path, present, data.size())) && present == data)
                continue;
            WriteTextFile(path, data);
        }
        for (const Document& document : documents)
        {
            // Done per document, because a control skin file goes into a folder named after its
            // class, which may not exist yet.
            if (!CreateFolderPath(document.folder))
                Fail("create_directories");
            WriteTextFile(JoinWriterPath(document.folder, document.fileName), document.text);
        }
    }
};

// Builds one JSON document, with its own maps of the records that document needs. The batch and
// the set of written control skins are held by reference, shared with the nested writers that
// produce further files, and have to outlive the writer. An instance is meant for one document,
// since the maps are never emptied.
class WriterDocument
{
public:
    // descendIntoExternal decides whether external control skins are registered along with the
    // rest. sharedImages says which image folder this document's parts ask for.
    WriterDocument(const WideString& root, bool descendIntoExternal, std::set<ControlSkinKey>& filesWritten,
                   SaveBatch& batch, bool sharedImages)
        : mRoot(root), mDescend(descendIntoExternal), mFilesWritten(filesWritten), mBatch(batch),
          mSharedImages(sharedImages)
    {
    }

    // Builds the application document and returns it to be serialised by the caller. The documents
    // of skins with a file of their own go straight into the batch on the way.
    Json WriteApplication(const RCPtr<LApplicationDescriptor>& descriptor)
    {
        if (!descriptor)
            Fail("application descriptor is nullptr");
        // Filled before the document object exists: making the skin records is what registers the
        // controls that the shared records are written from.
        Json skins = Json::array();
        const auto& list = descriptor->GetSkins();
        for (ULONG i = 0; i < list.GetCount(); ++i)
        {
            const RCPtr<LAppSkin>& skin = list.GetData()[i];
            if (!skin)
                Fail("application skin is nullptr");
            // The framework skin is the one skin that gets a file of its own. Its controls are
            // registered in the nested writer and so do not appear among this document's shared
            // records.
            if (skin->GetName().name == FrameworkSkinName)
            {
                std::set<ControlSkinKey> ownSet;
                // Descending is switched on here whatever the caller asked for, so external
                // control skins are recorded inside the skin file too.
                WriterDocument file(mRoot, true, ownSet, mBatch, true);
                file.WriteSkinFile(*skin);
                // The entry of a name alone stands for the skin file, and keeps the skin's place
                // among the others: the reader would add a skin it has not met at the end.
                skins.push_back(Json{{Keys::Name, Utf8(skin->GetName().name)}});
                continue;
            }
            skins.push_back(SkinRecord(*skin));
        }
        // External skins enter mControlSkins only when mDescend is set; without it this loop finds
        // nothing to write. The flag is tested first, so the set holds just the skins that get a
        // file.
        for (const auto& [key, control] : mControlSkins)
            if (control->GetSkinDescriptor()->flag && mFilesWritten.insert(key).second)
            {
                std::set<ControlSkinKey>& written = mFilesWritten;
                // Built without descending: an external skin below this one is named in the file
                // but not recorded in it. It has been registered by this outer writer and gets its
                // own file from the same loop.
                WriterDocument file(mRoot, false, written, mBatch, false);
                file.WriteControlSkinFile(*control);
            }
        // Needs the looks of every skin above to be registered, and has to come before
        // CollectImages, which walks the parts it finds.
        CollectReferencedRecords();
        CollectImages();
        // ordered_json keeps keys in the order of assignment, so the statements below also set the
        // layout of the file: version first, and shared records before the skins that use them.
        Json document = Json::object();
        document[Keys::Version] = DocumentVersion;
        document[Keys::Name] = Utf8(descriptor->GetName());
        document[Keys::Locales] = descriptor->locales;
        WriteSharedRecords(document);
        document[Keys::Skins] = skins;
        return document;
    }

private:
    // Unlike an inline skin, the body goes to the top level of the document, next to the shared
    // records. The result is added to the batch, not written.
    void WriteSkinFile(const LAppSkin& skin)
    {
        // Comes first because it registers the controls; collected earlier, the shared records
        // would be empty.
        Json children = SubControls(skin.GetChildren());
        CollectReferencedRecords();
        CollectImages();
        Json document = Json::object();
        document[Keys::Version] = DocumentVersion;
        WriteSharedRecords(document);
        SkinBody(document, skin, children);
        mBatch.documents.push_back({JoinWriterPath(mRoot, WideString(SharedSkinsFolder)),
                                    skin.GetName().name + WideString(SkinFileExtension), Serialise(document)});
    }

    // Writes one external control skin to its own document, in a folder named after the class and
    // a file named after the skin. The look list and sub controls stand at the top level, while
    // the skins of the children go into the shared records.
    void WriteControlSkinFile(const LControlDescriptor& control)
    {
        const RCPtr<LSkinDescriptor>& skin = control.GetSkinDescriptor();
        if (!skin)
            Fail("skin descriptor is nullptr");
        const WideString classFolder = MakeWriterFileNameSafe(control.GetName());
        const WideString fileName = MakeWriterFileNameSafe(skin->GetSkinName()) + WideString(SourceSkinFileExtension);
        // A name such as ".." has none of the replaced characters, so the result still has to pass
        // IsPlainFileName before it becomes part of a path.
        if (!IsPlainFileName(classFolder) || !IsPlainFileName(fileName))
            Fail("control skin has no file name");
        Json children = SubControls(*skin->GetChildren());
        // SubControls registers the children but not this control itself. Without this call the
        // look list below would name looks that the document does not hold.
        RegisterLooks(*skin);
        CollectReferencedRecords();
        CollectImages();
        Json document = Json::object();
        document[Keys::Version] = DocumentVersion;
        WriteSharedRecords(document);
        document[Keys::LookList] = LookListRecord(*skin);
        document[Keys::SubControls] = children;
        const WideString folder = JoinWriterPath(JoinWriterPath(mRoot, WideString(AppSkinsFolder)), classFolder);
        mBatch.documents.push_back({folder, fileName, Serialise(document)});
    }

    // ---- registration ---------------------------------------------------------------------

    // Depth first in child order, without recursion: the editor may have made any depth.
    void RegisterControlTree(const RCPtr<LControlDescriptor>& top)
    {
        // Used as a stack: the back is the control to visit next.
        std::vector<RCPtr<LControlDescriptor>> pending{top};
        while (!pending.empty())
        {
            // A copy, not a reference, because pop_back destroys the element. It also keeps the
            // control, and the skin reference taken from it below, alive for this round.
            const RCPtr<LControlDescriptor> control = pending.back();
            pending.pop_back();
            const RCPtr<LSkinDescriptor>& skin = control->GetSkinDescriptor();
            // Skipping here drops the whole subtree, so what an external skin uses does not enter
            // a document that merely refers to it.
            if (!skin || (skin->flag && !mDescend))
                continue;
            if (!mControlSkins.emplace(KeyOf(*skin), control).second)
                continue; // descended into once, which also ends cycles
            RegisterLooks(*skin);
            const ControlDescriptorList& children = *skin->GetChildren();
            // Pushed last to first so that the first child ends on top: for three children the
            // indices go in as 2, 1, 0 and come out as 0, 1, 2. The test before the decrement
            // keeps the unsigned index from wrapping when there are no children.
            for (ULONG i = children.GetCount(); i-- > 0;)
                if (children.GetData()[i])
                    pending.push_back(children.GetData()[i]);
        }
    }

    // Each entry's overrides are written with the entry: what they use goes into the document
    // here, as no look record names it.
    void RegisterLooks(const LSkinDescriptor& skin)
    {
        if (!skin.GetLookList())
            return;
        const LookList& looks = *skin.GetLookList();
        for (ULONG i = 0; i < looks.GetCount(); ++i)
        {
            const RCPtr<LLookDescriptor>& look = looks.GetData()[i];
            // Such an entry uses nothing, yet LookListRecord still writes a null for it to keep
            // its place.
            if (!look || !look->GetBaseLook())
                continue;
            // The base look is registered here and what it refers to later, in
            // CollectReferencedRecords. A second look of the same name is ignored.
            mLooks.emplace(look->GetBaseLook()->GetName(), look->GetBaseLook());
            AddMembers(look->clientPart, look->nonClientList, look->textPlacement);
        }
    }

    // Serves both the overrides of a look list entry and the members of a base look. Each of the
    // three may be null, which for an entry means no override.
    void AddMembers(const ConstRCPtr<LDockedPart>& client, const ConstRCPtr<LNonClientList>& nonClient,
                    const ConstRCPtr<LLookTextDescriptor>& text)
    {
        if (client && client->GetPart())
            AddPart(client->GetPart());
        // The shared empty list stands for "none" and gets no record of its own.
        if (nonClient && !IsNone(nonClient))
            mNonClientLists.emplace(nonClient->GetName(), nonClient);
        // A text is written inside its look and not as a shared record, so its foreground part is
        // what has to be registered.
        if (text && !IsNone(text) && text->GetForegroundPart())
            AddPart(text->GetForegroundPart());
    }

    // Follows references in one pass, from looks to lists to parts to colorizers. Each loop adds
    // only to maps that are walked later, so nothing is missed and no map grows while it is being
    // iterated; another order would lose records.
    void CollectReferencedRecords()
    {
        for (const auto& [name, base] : mLooks)
            AddMembers(base->GetClientArea(), base->GetNonClientList(), base->GetTextPlacement());
        for (const auto& [name, list] : mNonClientLists)
        {
            const DockedPartList& docked = list->GetDockedParts();
            for (ULONG i = 0; i < docked.GetCount(); ++i)
                if (docked.GetData()[i] && docked.GetData()[i]->GetPart())
                    AddPart(docked.GetData()[i]->GetPart());
        }
        // Runs last, when the parts of client areas, texts and docked lists are in the map. A part
        // without a colorizer is valid and is passed over.
        for (const auto& [name, part] : mParts)
            if (part->GetColorizer())
                mColorizers.emplace(part->GetColorizer()->GetName(), part->GetColorizer());
    }

    // The part must not be null, as the callers check. The first part of a name is kept, since
    // records refer to parts by name alone.
    void AddPart(const ConstRCPtr<LVisualPartDescriptor>& part) { mParts.emplace(part->GetName(), part); }

    // The images of the document's parts, which the tree must hold for it to be read back.
    void CollectImages()
    {
        // Image and mask of a part are treated alike. An empty file name means the part has none,
        // and leaves no entry in the batch.
        for (const auto& [name, part] : mParts)
            for (const ImageRef* image : {&part->GetImage(), &part->GetMask()})
            {
                if (image->fileName.IsEmpty())
                    continue;
                const WideString file = ImageFileName(image->fileName);
                if (!IsPlainFileName(file))
                    Fail("image " + Utf8(image->fileName) + " has no file name");
                // Creates the entry on first use, with shared set to true, so that the first
                // writer decides the flag below.
                ImageToWrite& entry = mBatch.images[file];
                // The same source named by many parts is listed once and so read once. Different
                // spellings of a path count as different sources and are compared when written.
                if (std::find(entry.sources.begin(), entry.sources.end(), image->fileName) == entry.sources.end())
                    entry.sources.push_back(image->fileName);
                // Once false, it stays false: an image named by the framework skin file (true) and
                // then by the application document (false) goes to the application's folder, and
                // the reverse order gives the same result.
                entry.shared = entry.shared && mSharedImages;
            }
    }

    static bool IsNone(const ConstRCPtr<LNonClientList>& list)
    {
        // Compares identity, not content: a list that merely has no docked parts is still a list
        // with a name, not "none".
        return list.Get() == LNonClientList::GetEmpty().Get();
    }
    static bool IsNone(const ConstRCPtr<LLookTextDescriptor>& text)
    {
        return text.Get() == LLookTextDescriptor::GetNone().Get();
    }

    // ---- records --------------------------------------------------------------------------

    void WriteSharedRecords(Json& document)
    {
        // The maps are sorted by key, so the same set of records comes out in the same order
        // whatever order the controls were visited in.
        Json colorizers = Json::array(), parts = Json::array(), lists = Json::array(), looks = Json::array(),
             controls = Json::array();
        for (const auto& [name, colorizer] : mColorizers)
            colorizers.push_back(ColorizerRecord(*colorizer));
        for (const auto& [name, part] : mParts)
            parts.push_back(PartRecord(*part));
        for (const auto& [name, list] : mNonClientLists)
            lists.push_back(NonClientListRecord(*list));
        for (const auto& [name, base] : mLooks)
            looks.push_back(LookRecord(*base));
        for (const auto& [key, control] : mControlSkins)
            controls.push_back(ControlSkinRecord(*control));
        // Fixes the order in the file so that a record follows the ones it names: colorizers
        // before parts, parts before lists, lists before looks, looks before controls.
        const std::pair<const char*, Json*> arrays[] = {{Keys::Colorizers, &colorizers},
                                                        {Keys::Parts, &parts},
                                                        {Keys::NonClientLists, &lists},
                                                        {Keys::Looks, &looks},
                                                        {Keys::Controls, &controls}};
        // Empty arrays are left out of the document altogether.
        for (const auto& [key, array] : arrays)
            if (!array->empty())
                document[key] = std::move(*array);
    }

    static Json ColorizerRecord(const LColorizer& colorizer)
    {
        Json record = Json::object();
        record[Keys::Name] = Utf8(colorizer.GetName());
        record[Keys::Color] = ColorText(colorizer.GetColor());
        record[Keys::Type] = TextOf(colorizer.GetType(), ColorizerTypeTexts, "colorizer type");
        // A solid colorizer is complete with its colour; the end colour and the two gradient
        // points are written for the gradient types alone.
        if (colorizer.GetType() != LColorizer::Solid)
        {
            record[Keys::GradientEndColor] = ColorText(colorizer.GetEndColor());
            record[Keys::GradientStartX] = double(colorizer.GetStartX());
            record[Keys::GradientStartY] = double(colorizer.GetStartY());
            record[Keys::GradientEndX] = double(colorizer.GetEndX());
            record[Keys::GradientEndY] = double(colorizer.GetEndY());
        }
        return record;
    }

    static Json PartRecord(const LVisualPartDescriptor& part)
    {
        Json record = Json::object();
        record[Keys::Name] = Utf8(part.GetName());
        record[Keys::Width] = part.GetWidth();
        record[Keys::Height] = part.GetHeight();
        record[Keys::Resize] = TextOf(part.GetResizeMode(), ResizeTexts, "resize mode");
        // The alpha modifier is written together with the colorizer, so a part without one leaves
        // out both keys.
        if (part.GetColorizer())
        {
            record[Keys::Colorizer] = Utf8(part.GetColorizer()->GetName());
            record[Keys::ColorizerAlphaMod] = double(part.GetAlphaModifier());
        }
        // Pairs image and mask with their keys so that one loop writes both. The image member is a
        // reference into part, which outlives the table.
        const struct
        {
            const ImageRef& image;
            const char *file, *x, *y;
        } images[] = {{part.GetImage(), Keys::ImageFile, Keys::ImageLocX, Keys::ImageLocY},
                      {part.GetMask(), Keys::MaskFile, Keys::MaskLocX, Keys::MaskLocY}};
        // File name and both coordinates come as a group: without a file name, none of the three
        // is written.
        for (const auto& image : images)
            if (!image.image.fileName.IsEmpty())
            {
                record[image.file] = ImageFileNameForWriting(image.image.fileName);
                record[image.x] = image.image.x;
                record[image.y] = image.image.y;
            }
        return record;
    }

    static Json NonClientListRecord(const LNonClientList& list)
    {
        Json parts = Json::array();
        const DockedPartList& docked = list.GetDockedParts();
        for (ULONG i = 0; i < docked.GetCount(); ++i)
        {
            const LDockedPart& entry = *docked.GetData()[i];
            // CollectReferencedRecords passes over an entry without a part, but here the part's
            // name is the record's only link to it, so the save fails.
            if (!entry.GetPart())
                Fail("docked part without a part");
            const DockedPartPlacement& placement = entry.GetPlacement();
            Json record = Json::object();
            record[Keys::Name] = Utf8(entry.GetPart()->GetName());
            // An edge is written when its flag is set, whatever its value. With left and top
            // flagged and offsets 0 and 4, the record has left 0 and top 4 and no key for right or
            // bottom, so an offset of 0 stays distinct from an edge not used.
            const struct
            {
                const char* key;
                LONG flag;
                LONG value;
            } edges[] = {{Keys::OffsetLeft, DockedPartPlacement::EdgeLeft, placement.left},
                         {Keys::OffsetTop, DockedPartPlacement::EdgeTop, placement.top},
                         {Keys::OffsetRight, DockedPartPlacement::EdgeRight, placement.right},
                         {Keys::OffsetBottom, DockedPartPlacement::EdgeBottom, placement.bottom}};
            for (const auto& edge : edges)
                if ((placement.edgeFlags & edge.flag) != 0)
                    record[edge.key] = edge.value;
            // Width and height follow the same rule with flags of their own, so an absent key
            // differs from a size of 0.
            if (placement.hasWidth)
                record[Keys::Width] = placement.width;
            if (placement.hasHeight)
                record[Keys::Height] = placement.height;
            parts.push_back(record);
        }
        Json record = Json::object();
        record[Keys::Name] = Utf8(list.GetName());
        record[Keys::Parts] = parts;
        return record;
    }

    // The four offsets are written in any case; the edge flags and the sizes of the placement are
    // not consulted, unlike for a docked part in a list.
    static Json ClientPartRecord(const LDockedPart& client)
    {
        if (!client.GetPart())
            Fail("look without a client part");
        const DockedPartPlacement& placement = client.GetPlacement();
        return Json{{Keys::Name, Utf8(client.GetPart()->GetName())},
                    {Keys::OffsetLeft, placement.left},
                    {Keys::OffsetTop, placement.top},
                    {Keys::OffsetRight, placement.right},
                    {Keys::OffsetBottom, placement.bottom}};
    }

    // Offsets are written as pairs, left before right and top before bottom. The part is named
    // here, while its record stands among the shared parts.
    static Json LookTextRecord(const LLookTextDescriptor& text)
    {
        if (!text.GetForegroundPart())
            Fail("look text without a part");
        const LookTextPlacement& p = text.GetPlacement();
        Json record = Json{{Keys::XAlignment, double(p.horizontalAlignment)},
                           {Keys::XRelOffset, {double(p.leftRelative), double(p.rightRelative)}},
                           {Keys::XAbsOffset, {p.leftAbsolute, p.rightAbsolute}},
                           {Keys::YAlignment, double(p.verticalAlignment)},
                           {Keys::YRelOffset, {double(p.topRelative), double(p.bottomRelative)}},
                           {Keys::YAbsOffset, {p.topAbsolute, p.bottomAbsolute}},
                           {Keys::Part, Utf8(text.GetForegroundPart()->GetName())}};
        // Only a font of its own: a text read without one gets the default font.
        if (text.GetFont())
            if (Json font = FontRecord(*text.GetFont(), true); !font.empty())
                record[Keys::Font] = font;
        return record;
    }

    // The description alone: an entry's overrides go with the entry.
    static Json LookRecord(const LLookDescriptorBase& base)
    {
        // The client part is required for a base look, whereas an entry's override of it is
        // optional.
        if (!base.GetClientArea())
            Fail("look without a client part");
        Json record = Json::object();
        record[Keys::Name] = Utf8(base.GetName());
        record[Keys::ClientPart] = ClientPartRecord(*base.GetClientArea());
        if (base.GetNonClientList())
            record[Keys::NonClientList] = Utf8(base.GetNonClientList()->GetName());
        // A text without a foreground part is left out here, just as AddMembers registers nothing
        // for it.
        if (const ConstRCPtr<LLookTextDescriptor>& text = base.GetTextPlacement();
            text && !IsNone(text) && text->GetForegroundPart())
            record[Keys::Text] = LookTextRecord(*text);
        return record;
    }

    // A look's name, or, for an entry with overrides, the name and each override it has: a list
    // or a text of none is written null.
    static Json LookListEntryRecord(const LLookDescriptor& look)
    {
        // Needs a base look; LookListRecord checks for one before it calls.
        const std::string name = Utf8(look.GetBaseLook()->GetName());
        // Without overrides the entry is a plain string, not an object with a name.
        if (!look.clientPart && !look.nonClientList && !look.textPlacement)
            return name;
        Json record = Json::object();
        record[Keys::Name] = name;
        if (look.clientPart)
            record[Keys::ClientPart] = ClientPartRecord(*look.clientPart);
        if (look.nonClientList)
            record[Keys::NonClientList] =
                IsNone(look.nonClientList) ? Json(nullptr) : Json(Utf8(look.nonClientList->GetName()));
        // Three cases have to stay apart: no key means the entry does not override the text, null
        // means it overrides it with none, and an object is a text of its own.
        if (look.textPlacement)
            record[Keys::Text] = IsNone(look.textPlacement) ? Json(nullptr) : LookTextRecord(*look.textPlacement);
        return record;
    }

    // Keeps one element per look, so positions in the list survive. Looks A, an empty entry and B
    // give ["A", null, "B"].
    static Json LookListRecord(const LSkinDescriptor& skin)
    {
        Json list = Json::array();
        if (!skin.GetLookList())
            return list;
        const LookList& looks = *skin.GetLookList();
        for (ULONG i = 0; i < looks.GetCount(); ++i)
        {
            const RCPtr<LLookDescriptor>& look = looks.GetData()[i];
            if (look && look->GetBaseLook())
                list.push_back(LookListEntryRecord(*look));
            else
                list.push_back(nullptr);
        }
        return list;
    }

    // Records one registered control skin. Its children are listed one level deep, by class and
    // skin; their own children stand in the records of those skins, so a cycle of skins does not
    // lead to endless nesting.
    Json ControlSkinRecord(const LControlDescriptor& control)
    {
        const LSkinDescriptor& skin = *control.GetSkinDescriptor();
        Json record = Json::object();
        record[Keys::Class] = Utf8(control.GetName());
        record[Keys::Skin] = Utf8(skin.GetSkinName());
        // Always written: the reader requires it, also when the list is empty.
        record[Keys::LookList] = LookListRecord(skin);
        const ControlDescriptorList& children = *skin.GetChildren();
        if (children.GetCount() > 0)
        {
            Json records = Json::array();
            for (ULONG i = 0; i < children.GetCount(); ++i)
                records.push_back(SubControlRecord(*children.GetData()[i]));
            record[Keys::SubControls] = records;
        }
        return record;
    }

    // Returns the records of the direct children and, as a side effect, registers the trees below
    // them. A template because the child lists are handed in from both application skins and
    // control skins.
    template <class List> Json SubControls(const List& children)
    {
        Json records = Json::array();
        for (ULONG i = 0; i < children.GetCount(); ++i)
        {
            const RCPtr<LControlDescriptor>& child = children.GetData()[i];
            // The record comes first: it fails the save for a child without a skin, which
            // RegisterControlTree would quietly pass over.
            records.push_back(SubControlRecord(*child));
            RegisterControlTree(child);
        }
        return records;
    }

    // Describes how a control is placed and set up within its parent. The looks and children of
    // its skin are not repeated here, just the class and skin names that lead to them.
    static Json SubControlRecord(const LControlDescriptor& control)
    {
        const RCPtr<LSkinDescriptor>& skin = control.GetSkinDescriptor();
        if (!skin)
            Fail("skin descriptor is nullptr");
        if (!control.GetLayout())
            Fail("control without a layout");
        Json record = Json::object();
        // The name key is present even for a control without an identifier, with an empty text.
        record[Keys::Name] = control.GetControlIdentifier() ? Utf8(control.GetControlName()) : std::string();
        record[Keys::Class] = Utf8(control.GetName());
        record[Keys::Skin] = Utf8(skin->GetSkinName());
        // Marks a skin that has its own file. The record is otherwise the same, whether or not the
        // writer descends into that skin.
        if (skin->flag)
            record[Keys::Storage] = Values::External;
        if (control.createParams && !control.createParams->GetEntries().empty())
        {
            Json params = Json::array();
            for (const auto& [name, entry] : control.createParams->GetEntries())
            {
                // A parameter of no or an unknown type (the XML skins allow both) has no type text.
                LONG type = -1;
                // Stays null when NameToType does not know the name, so the parameter keeps its id
                // and value and the save goes on. A known type with no text in the table does fail
                // it.
                Json typeText = nullptr;
                if (SUCCEEDED(LCreateParamTable::NameToType(entry.typeName, type)))
                    typeText = TextOf(type, CreateParamTypeTexts, "create parameter type");
                params.push_back(Json{{Keys::Id, Utf8(name)}, {Keys::Type, typeText}, {Keys::Value, Utf8(entry.value)}});
            }
            record[Keys::CreateParams] = params;
        }
        if (control.stringTable && !control.stringTable->GetEntryMap().empty())
            record[Keys::StringTable] = StringTableRecord(*control.stringTable);
        record[Keys::Layout] = LayoutRecord(*control.GetLayout());
        // Gathers the inheritance setting and the control's own font under one key. Inheriting
        // counts as the default, so just false is written, and a control with nothing to say gets
        // no font key.
        Json font = Json::object();
        if (!control.inheritsFromParent)
            font[Keys::InheritsFromParent] = false;
        // update merges the keys into the object, so an InheritsFromParent set above is kept.
        if (control.font)
            font.update(FontRecord(*control.font, true));
        if (!font.empty())
            record[Keys::Font] = font;
        return record;
    }

    // Writes only what is set: an empty family, a size of 0, a style of -1 and an unset overflow
    // are left out. A font with just a size of 9 gives one key, and one with nothing set gives an
    // empty object, which callers drop. With controlFont false, for the font of an application
    // skin, relative size and overflow are left out even if set.
    static Json FontRecord(const LFontDescriptor& font, bool controlFont)
    {
        Json record = Json::object();
        if (controlFont && font.sizeIsRelative)
            record[Keys::SizeIsRelative] = true;
        if (!font.family.IsEmpty())
            record[Keys::Family] = Utf8(font.family);
        if (font.size != 0)
            record[Keys::Size] = double(font.size);
        if (font.style != -1)
            record[Keys::Style] = font.style;
        if (controlFont && font.xOverflow != LFontDescriptor::OverflowUnset)
            record[Keys::XOverflow] = TextOf(font.xOverflow, OverflowTexts, "text overflow");
        if (controlFont && font.yOverflow != LFontDescriptor::OverflowUnset)
            record[Keys::YOverflow] = TextOf(font.yOverflow, OverflowTexts, "text overflow");
        return record;
    }

    // One object per id, each with its help text and an array of texts, one for each locale id.
    static Json StringTableRecord(const LStringTable& table)
    {
        Json entries = Json::array();
        for (const auto& [id, entry] : table.GetEntryMap())
        {
            Json strings = Json::array();
            for (const auto& [lcid, text] : entry.texts)
                strings.push_back(Json{{Keys::Lcid, lcid}, {Keys::Text, Utf8(text)}});
            entries.push_back(
                Json{{Keys::Id, Utf8(id)}, {Keys::Help, Utf8(entry.help)}, {Keys::Strings, strings}});
        }
        return entries;
    }

    // docked is passed separately because the layout keeps it beside the reference, once for each
    // axis.
    static Json PositionRecord(const LayoutReference& position, bool docked)
    {
        Json record = Json::object();
        record[Keys::Anchor] = double(position.anchor);
        record[Keys::Docked] = docked;
        // A named reference is written as the bare name and the other kinds as fixed texts from
        // the table. A kind outside both fails the save.
        record[Keys::Reference] =
            position.referenceKind == PositionNamed
                ? Utf8(position.referenceName)
                : std::string(TextOf(position.referenceKind, PositionTexts, "position reference"));
        record[Keys::RelOffset] = double(position.relOffset);
        record[Keys::AbsOffset] = position.absOffset;
        return record;
    }

    // A size can refer to a control by name in three ways, told apart by a prefix in the text, so
    // no extra key is needed.
    static Json SizeRecord(const LayoutReference& size)
    {
        Json record = Json::object();
        switch (size.referenceKind)
        {
        case SizeNamed:
            record[Keys::Reference] = Utf8(size.referenceName);
            break;
        // The prefix names the dimension to take: a reference to "List" is written "~WID~List"
        // here and "~HGT~List" in the next case.
        case SizeNamedWidth:
            record[Keys::Reference] = "~WID~" + Utf8(size.referenceName);
            break;
        case SizeNamedHeight:
            record[Keys::Reference] = "~HGT~" + Utf8(size.referenceName);
            break;
        // The remaining kinds are looked up in SizeTexts, which also refuses unknown ones.
        default:
            record[Keys::Reference] = TextOf(size.referenceKind, SizeTexts, "size reference");
        }
        record[Keys::RelOffset] = double(size.relOffset);
        record[Keys::AbsOffset] = size.absOffset;
        return record;
    }

    static Json LimitRecord(const LayoutLimit& limit)
    {
        Json record = Json::object();
        // A limit that is not relative is written as Self and its referenceName is not looked at.
        // A relative one is written as Children or as the name it refers to.
        record[Keys::Reference] = !limit.relative ? std::string(Values::Self)
                                  : limit.referenceName == ChildrenReferenceName
                                      ? std::string(Values::Children)
                                      : Utf8(limit.referenceName);
        record[Keys::RelOffset] = double(limit.relOffset);
        record[Keys::AbsOffset] = limit.absOffset;
        return record;
    }

    static Json LayoutRecord(const LLayoutDescriptor& layout)
    {
        // One shape for both axes, so the horizontal and vertical placements cannot drift apart in
        // their keys.
        const auto placement = [](const LayoutReference& position, bool docked, const LayoutReference& size,
                                  const LayoutLimit& minimum, const LayoutLimit& maximum)
        {
            return Json{{Keys::Position, PositionRecord(position, docked)},
                        {Keys::Size, SizeRecord(size)},
                        {Keys::MinSize, LimitRecord(minimum)},
                        {Keys::MaxSize, LimitRecord(maximum)}};
        };
        // Unlike the font, the layout is written in full: no value is left out for being a
        // default.
        Json record = Json::object();
        record[Keys::Clip] = layout.clip;
        record[Keys::ZOrder] = layout.zOrder;
        record[Keys::LOrder] = layout.lOrder;
        record[Keys::TabStop] = layout.tabStop;
        record[Keys::Visible] = layout.visible;
        record[Keys::XPlacement] =
            placement(layout.xPosition, layout.xDocked, layout.xSize, layout.xMinimum, layout.xMaximum);
        record[Keys::YPlacement] =
            placement(layout.yPosition, layout.yDocked, layout.ySize, layout.yMinimum, layout.yMaximum);
        return record;
    }

    // Adds to a record the caller has begun, either the document of a skin file or an inline skin
    // record. Empty parts are left out, which SkinRecord relies on to recognise an empty skin.
    void SkinBody(Json& record, const LAppSkin& skin, const Json& children)
    {
        if (!skin.GetName().suffixes.empty())
        {
            Json suffixes = Json::array();
            for (const WideString& suffix : skin.GetName().suffixes)
                suffixes.push_back(Utf8(suffix));
            record[Keys::Suffixes] = suffixes;
        }
        if (skin.font)
            if (Json font = FontRecord(*skin.font, false); !font.empty())
                record[Keys::Font] = font;
        if (skin.stringTable && !skin.stringTable->GetEntryMap().empty())
            record[Keys::StringTable] = StringTableRecord(*skin.stringTable);
        if (!children.empty())
            record[Keys::SubControls] = children;
    }

    // Registers the skin's controls through SubControls, so it has to run before the shared
    // records are collected.
    Json SkinRecord(const LAppSkin& skin)
    {
        Json children = SubControls(skin.GetChildren());
        Json record = Json::object();
        record[Keys::Name] = Utf8(skin.GetName().name);
        SkinBody(record, skin, children);
        // A skin entry of a name alone stands for a skin file: an empty skin stays inline.
        if (record.size() == 1)
            record[Keys::SubControls] = Json::array();
        return record;
    }

    WideString mRoot;
    bool mDescend;
    // The caller's set, passed on to nested control skin writers, so that a control skin gets at
    // most one file per save.
    std::set<ControlSkinKey>& mFilesWritten;
    SaveBatch& mBatch;
    // Combined with what other writers say about an image: one writer with false is enough to move
    // it out of the shared folder.
    bool mSharedImages;
    // This map and the three below are keyed by name, which is also how the JSON records refer to
    // each other, so a name can stand for one record only.
    std::map<WideString, ConstRCPtr<LColorizer>, WideStringLess> mColorizers;
    std::map<WideString, ConstRCPtr<LVisualPartDescriptor>, WideStringLess> mParts;
    std::map<WideString, ConstRCPtr<LNonClientList>, WideStringLess> mNonClientLists;
    std::map<WideString, ConstRCPtr<LLookDescriptorBase>, WideStringLess> mLooks;
    // Holds controls, not skins, because ControlSkinRecord takes the class text from the control.
    // It also serves as the visited set of RegisterControlTree.
    std::map<ControlSkinKey, RCPtr<LControlDescriptor>> mControlSkins;
};
} // namespace

// Creates the folder together with its missing parents, and returns true at once if it already
// exists.
bool CreateFolderPath(const WideString& path)
{
    // An existing path ends the recursion. If it is a file and not a folder the result is false,
    // as nothing can be created below it.
    const DWORD attributes = GetFileAttributesW(path.GetBuffer());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const WCHAR* text = path.GetBuffer();
    // Looks for the last separator and makes sure of the part before it first, since
    // CreateDirectoryW creates a single level. For "root\a\b" with just "root" present, the call
    // for "root\a" succeeds before "b" is created.
    for (int i = path.GetLength() - 1; i > 0; --i)
        if (text[i] == u'\\' || text[i] == u'/')
        {
            if (!CreateFolderPath(path.Mid(0, i)))
                return false;
            break;
        }
    // The folder may have appeared between the check above and this call, so "already exists"
    // counts as success.
    return CreateDirectoryW(path.GetBuffer(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Saves the application and the files that belong to it under root; fileName names the application
// document itself. Returns S_OK or E_FAIL and lets no exception out, with the reason going to the
// debug stream.
HRESULT WriteApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& root,
                                   const WideString& fileName, bool descendIntoExternal)
{
    try
    {
        if (root.IsEmpty() || !IsPlainFileName(fileName))
            Fail("no file to write");
        // The set and the batch are declared before the document that refers to them, so they are
        // destroyed after it.
        std::set<ControlSkinKey> filesWritten;
        SaveBatch batch;
        WriterDocument document(root, descendIntoExternal, filesWritten, batch, false);
        // Has to finish before the next line, because building the document adds the other files
        // to the batch.
        const std::string text = Serialise(document.WriteApplication(descriptor));
        batch.documents.push_back({JoinWriterPath(root, WideString(AppSkinsFolder)), fileName, text});
        // The first step that touches the disk; until here the save has been built in memory.
        batch.Write(root);
        return S_OK;
    }
    catch (const std::exception& error)
    {
        // Also receives what the JSON library throws, for instance for a text that is not valid
        // UTF-8.
        DebugOut() << "skin save refused: " << error.what() << std::endl;
    }
    catch (...)
    {
        DebugOut() << "skin save refused" << std::endl;
    }
    // Reached from both handlers; success has already returned inside the try block.
    return E_FAIL;
}
} // namespace QV
