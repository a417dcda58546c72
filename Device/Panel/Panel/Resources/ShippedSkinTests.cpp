/*
 * Checks the skin document carried in the program's resources on four levels: as raw JSON, as the
 * descriptor model read from it, as text saved and read back, and through the control factory.
 * ModelCounts walks the loaded control skins down to looks, parts and colorizers, and the tests
 * hold the result against fixed totals, so a deliberate change to the skin means changing those
 * numbers too, some of them in several tests. The fixture owns the loaded model and a temporary
 * folder for the save test. ExpectSameTree compares two models that are alive at the same time.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/BitmapPartService.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinWriter.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/NamedData.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace QV
{
namespace
{
namespace fs = std::filesystem;

// A leading "::" marks a name in the resources; the image test below checks part images for the
// same prefix.
const WideString Resources(u"::");
const WideString DocumentName(u"Application.dsc");

std::string Narrow(const WideString& text)
{
    // The returned string copies the characters before the statement ends, so a temporary made by
    // ToNarrow lives long enough.
    return text.ToNarrow().GetBuffer();
}

// Gives the raw bytes of a resource without converting them. A failed load gives an empty string,
// which PrepareTree asserts against and which makes the JSON parser throw.
std::string ResourceText(const WideString& name, const WCHAR* type)
{
    Array<UCHAR> bytes;
    if (FAILED(LoadDataFromResourceOrFile(name, WideString(type), bytes, MaxJsonSkinDocumentBytes)))
        return std::string();
    // The length is passed explicitly because images hold zero bytes, at which a plain C string
    // would end.
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetCount());
}

// What the model holds, gathered from the control skins down to the colorizers.
struct ModelCounts
{
    // Names go into sets, so a look, list or colorizer shared by several skins counts once.
    std::set<std::string> looks;
    std::set<std::string> textLooks;
    std::set<std::string> framedLooks;
    std::set<std::string> nonClientLists;
    // Borrowed pointers: they stay good only while the control skins that were walked are alive. A
    // part met again under the same name replaces the pointer and leaves the count as it is.
    std::map<std::string, const LVisualPartDescriptor*> parts;
    std::set<std::string> colorizers;
    // Counts each docked part of a list, even if two of them share a visual part, but takes each
    // named list once. The total of 10 expected below is the popup frame's eight pieces plus two
    // in the other two lists.
    size_t dockedParts = 0;
    size_t skinsWithChildren = 0;
    size_t children = 0;

    // ASSERT_TRUE needs a function that returns void and leaves only that function. After a null
    // part the caller goes on with its next step, and the test still ends as failed.
    void AddPart(const ConstRCPtr<LVisualPartDescriptor>& part)
    {
        ASSERT_TRUE(part);
        parts[Narrow(part->GetName())] = part.Get();
        // A colorizer is optional, so a part without one still counts as a part.
        if (part->GetColorizer())
            colorizers.insert(Narrow(part->GetColorizer()->GetName()));
    }

    void AddLook(const LLookDescriptorBase& look)
    {
        const std::string name = Narrow(look.GetName());
        // A look reached a second time ends here, before its parts and its frame list are walked
        // again.
        if (!looks.insert(name).second)
            return;
        ASSERT_TRUE(look.GetClientArea());
        AddPart(look.GetClientArea()->GetPart());
        // Text placement is optional. Its foreground part goes into the same map as the client
        // area's part, so a part used for both counts once.
        if (look.GetTextPlacement())
        {
            textLooks.insert(name);
            AddPart(look.GetTextPlacement()->GetForegroundPart());
        }
        // framedLooks counts looks and nonClientLists counts lists: two looks with the same list
        // would add two to the first and one to the second.
        if (const ConstRCPtr<LNonClientList>& list = look.GetNonClientList())
        {
            framedLooks.insert(name);
            if (nonClientLists.insert(Narrow(list->GetName())).second)
            {
                dockedParts += list->GetDockedParts().GetCount();
                for (ULONG i = 0; i < list->GetDockedParts().GetCount(); ++i)
                    AddPart(list->GetDockedParts().GetData()[i]->GetPart());
            }
        }
    }

    void AddControlSkin(const LSkinDescriptor& skin)
    {
        // Empty slots and looks without a base look are passed over, so they don't show up in the
        // totals.
        if (const RCPtr<LookList>& list = skin.GetLookList())
            for (ULONG i = 0; i < list->GetCount(); ++i)
                if (list->GetData()[i] && list->GetData()[i]->GetBaseLook())
                    AddLook(*list->GetData()[i]->GetBaseLook());
        // An empty child list is treated like a missing one. Children are only counted here; their
        // own looks are not gathered.
        if (skin.GetChildren() && skin.GetChildren()->GetCount() > 0)
        {
            ++skinsWithChildren;
            children += skin.GetChildren()->GetCount();
        }
    }
};

// Returns the number of entries in one table and adds to the caller's language set and help
// counter, so several tables can be summed with the same two variables. A null table gives 0 and
// leaves both untouched.
size_t StringEntries(const RCPtr<LStringTable>& table, std::set<ULONG>& languages, size_t& withoutHelp)
{
    if (!table)
        return 0;
    for (const auto& [key, entry] : table->GetEntryMap())
    {
        // Help is counted per entry, not per language.
        withoutHelp += entry.help.IsEmpty() ? 1 : 0;
        for (const auto& [language, text] : entry.texts)
            languages.insert(language);
    }
    return table->GetEntryMap().size();
}

// IsEqual takes a descriptor's children as the same objects, as an editor's copy shares them; two
// reads share none, so the trees are walked down to the leaves, where IsEqual decides alone.
void ExpectSameTree(const LControlDescriptor& a, const LControlDescriptor& b, const std::string& path)
{
    // The traces of the outer calls stay active during recursion, so a failure deep in the tree
    // prints the path of each level above it.
    SCOPED_TRACE(path);
    const ControlDescriptorList* children = a.GetChildren();
    const ControlDescriptorList* otherChildren = b.GetChildren();
    // A missing child list and an empty one are equal here; either makes the control a leaf.
    const ULONG count = children ? children->GetCount() : 0;
    // Stops before the loop at the end, which uses one count to index both lists.
    ASSERT_EQ(count, otherChildren ? otherChildren->GetCount() : 0);
    if (count == 0)
    {
        EXPECT_TRUE(a.IsEqual(&b));
        return;
    }
    EXPECT_EQ(a.GetControlIdentifier().Get(), b.GetControlIdentifier().Get());
    EXPECT_EQ(a.GetSkinDescriptor()->GetSkinIdentifier().Get(), b.GetSkinDescriptor()->GetSkinIdentifier().Get());
    // Both controls must have a layout or both must lack one; this has to hold before both are
    // dereferenced.
    ASSERT_EQ(!a.GetLayout(), !b.GetLayout());
    if (a.GetLayout())
    {
        EXPECT_TRUE(*a.GetLayout() == *b.GetLayout());
    }
    // When a has no table, the result is 0 only if b has none either, and -1 otherwise. The line
    // for createParams works the same way.
    EXPECT_EQ(a.stringTable ? a.stringTable->Compare(b.stringTable.Get()) : (b.stringTable ? -1 : 0), 0);
    EXPECT_EQ(a.createParams ? a.createParams->Compare(b.createParams.Get()) : (b.createParams ? -1 : 0), 0);
    EXPECT_TRUE(a.font ? a.font->IsEqual(b.font.Get()) : !b.font);
    EXPECT_EQ(a.inheritsFromParent, b.inheritsFromParent);
    const LookList* looks = a.GetSkinDescriptor()->GetLookList().Get();
    const LookList* otherLooks = b.GetSkinDescriptor()->GetLookList().Get();
    // As with the children, equal counts are needed before both lists are indexed together.
    ASSERT_EQ(looks ? looks->GetCount() : 0, otherLooks ? otherLooks->GetCount() : 0);
    // Base looks are compared as objects, not by content. This passes only when the second read
    // took up the very looks that the first model still holds, so both models must be alive during
    // the comparison.
    for (ULONG i = 0; looks != nullptr && i < looks->GetCount(); ++i)
        EXPECT_EQ(looks->GetData()[i]->GetBaseLook().Get(), otherLooks->GetData()[i]->GetBaseLook().Get()) << i;
    for (ULONG i = 0; i < count; ++i)
        ExpectSameTree(*children->GetData()[i], *otherChildren->GetData()[i],
                       path + "/" + Narrow(children->GetData()[i]->GetControlName()));
}

class ShippedSkin : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name keep test programs running side by side out of each
        // other's folders.
        mRoot = fs::temp_directory_path() / ("shipped-skin-" + std::to_string(getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left. The folder itself is
        // not made here; PrepareTree creates it.
        fs::remove_all(mRoot);
    }
    void TearDown() override
    {
        // The model is let go before the folder is removed and while mShell still exists.
        mDescriptor = nullptr;
        mControlSkins.clear();
        fs::remove_all(mRoot);
    }

    static WideString Wide(const fs::path& path) { return WideString(path.string().c_str()); }
    // A file that can't be opened reads as an empty string, so callers have to check for that.
    // Binary mode keeps the bytes as they were written.
    static std::string FileText(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A skin-source tree whose images are the shipped ones, for the descriptor saved into it.
    void PrepareTree(const fs::path& tree, const std::set<std::string>& images)
    {
        // Creates the missing parents as well, mRoot among them.
        fs::create_directories(tree / "Images");
        for (const std::string& image : images)
        {
            const std::string bytes = ResourceText(WideString(u"::") + WideString(image.c_str()), u"GDIPLUS");
            // Leaves only this helper: the test that called it runs on without the remaining
            // images, already marked as failed.
            ASSERT_FALSE(bytes.empty()) << image;
            // The stream is a temporary, so the file is flushed and closed at the end of the
            // statement, before anything reads it.
            std::ofstream(tree / "Images" / image, std::ios::binary) << bytes;
        }
    }

    // Declared first, so it is built before the descriptor and the control skins and destroyed
    // after them.
    Testing::ApplicationShellDouble mShell;
    fs::path mRoot;
    RCPtr<LApplicationDescriptor> mDescriptor;
    ControlSkinMap mControlSkins;
};

TEST_F(ShippedSkin, TheDocumentHoldsTheRecordsOfItsFormatAndNothingItDoesNotUse)
{
    // Looks at the JSON text itself, without the reader, so it also sees keys that the reader
    // might pass over. A failed load gives an empty text, on which parse throws and the test
    // fails.
    const nlohmann::json document = nlohmann::json::parse(ResourceText(u"::Application.dsc", u"QVJSON"));
    EXPECT_EQ(document.at("version"), 2);
    EXPECT_EQ(document.at("locales"), nlohmann::json::array({9}));
    // Here and below, at() throws for a missing key, so a record without the expected key fails
    // the test as well.
    for (const nlohmann::json& colorizer : document.at("colorizers"))
        EXPECT_EQ(colorizer.at("type"), "solid") << colorizer;
    size_t imageParts = 0;
    for (const nlohmann::json& part : document.at("parts"))
    {
        imageParts += part.contains("imageFile") ? 1 : 0;
        EXPECT_FALSE(part.contains("maskFile")) << part;
    }
    // The two model tests below expect the same 23, so an added or removed image part changes all
    // three.
    EXPECT_EQ(imageParts, 23u);
    size_t withChildren = 0;
    size_t children = 0;
    for (const nlohmann::json& control : document.at("controls"))
        if (control.contains("subControls"))
        {
            ++withChildren;
            children += control.at("subControls").size();
            for (const nlohmann::json& child : control.at("subControls"))
            {
                EXPECT_FALSE(child.contains("storage") || child.contains("createParams")) << child;
                // Nothing measures a level for the panel to show.
                EXPECT_NE(child.at("class"), "Framework.LevelMeter") << child.at("name");
            }
        }
    // The same 13 and 48 are expected from the loaded model in the next test, which shows that
    // reading drops no child.
    EXPECT_EQ(withChildren, 13u);
    EXPECT_EQ(children, 48u);
    // Must hold before the index on the next line, because a const JSON array doesn't check its
    // bounds there.
    ASSERT_EQ(document.at("skins").size(), 1u);
    const nlohmann::json& skin = document.at("skins")[0];
    EXPECT_FALSE(skin.contains("suffixes") || skin.contains("font"));
    // The popup-menu frame: corners name two edges, the pieces between them three.
    ASSERT_EQ(document.at("nonClientLists").size(), 3u);
    // A multiset keeps repeated counts and ignores the order of the pieces. A corner with
    // offsetLeft and offsetTop adds a 2; a piece with offsetLeft, offsetTop and offsetRight adds a
    // 3.
    std::multiset<int> edges;
    for (const nlohmann::json& docked : document.at("nonClientLists")[0].at("parts"))
    {
        int count = 0;
        for (const char* key : {"offsetLeft", "offsetTop", "offsetRight", "offsetBottom"})
            count += docked.contains(key) ? 1 : 0;
        edges.insert(count);
    }
    EXPECT_EQ(edges, (std::multiset<int>{2, 2, 2, 2, 3, 3, 3, 3}));
}

TEST_F(ShippedSkin, LoadsFromTheResourcesWithItsCounts)
{
    // Compared with S_OK itself, so another success code such as S_FALSE fails too.
    ASSERT_EQ(LoadApplicationDescriptorJson(mDescriptor, mControlSkins, Resources, DocumentName, WideString()), S_OK);
    ASSERT_TRUE(mDescriptor);
    EXPECT_EQ(Narrow(mDescriptor->GetName()), "Application");
    EXPECT_EQ(mDescriptor->locales, (std::vector<ULONG>{9}));

    EXPECT_EQ(mControlSkins.size(), 25u);
    ModelCounts counts;
    for (const auto& [key, skin] : mControlSkins)
        counts.AddControlSkin(*skin);
    EXPECT_EQ(counts.skinsWithChildren, 13u);
    EXPECT_EQ(counts.children, 48u);
    EXPECT_EQ(counts.looks.size(), 23u);
    EXPECT_EQ(counts.textLooks.size(), 15u);
    EXPECT_EQ(counts.framedLooks.size(), 3u);
    EXPECT_EQ(counts.nonClientLists.size(), 3u);
    EXPECT_EQ(counts.dockedParts, 10u);
    // With 23 image parts among these 31, eight parts have no image file.
    EXPECT_EQ(counts.parts.size(), 31u);
    size_t imageParts = 0;
    for (const auto& [name, part] : counts.parts)
        imageParts += part->GetImage().fileName.IsEmpty() ? 0 : 1;
    EXPECT_EQ(imageParts, 23u);
    EXPECT_EQ(counts.colorizers.size(), 5u);

    const RCPtrArray<LAppSkin, 1, 0>& skins = mDescriptor->GetSkins();
    ASSERT_EQ(skins.GetCount(), 1u);
    const LAppSkin& skin = *skins.GetData()[0];
    // The two indexed reads below rely on this count, and the order is part of the check: the main
    // control first, then the menu.
    ASSERT_EQ(skin.GetChildren().GetCount(), 2u);
    const LControlDescriptor& main = *skin.GetChildren().GetData()[0];
    const LControlDescriptor& menu = *skin.GetChildren().GetData()[1];
    EXPECT_EQ(Narrow(main.GetControlName()), "mainControl");
    EXPECT_EQ(Narrow(main.GetName()), "ControlPanel.MainControl");
    EXPECT_EQ(Narrow(menu.GetControlName()), "contextMenu");
    EXPECT_EQ(Narrow(menu.GetName()), "Framework.PopupMenu");

    // String tables: the skin's own, and on 22 controls their "LABEL" and the keys their classes
    // read from their own tables; all English, all helped.
    const std::map<std::string, std::set<std::string>> ownKeys = {
        {"mainControl", {"LABEL", "HARDWARE_CONFIG_ERROR_TITLE", "HARDWARE_CONFIG_ERROR_MESSAGE"}},
        {"panelDriverStandardProperties",
         {"CLOCK_SOURCE_INTERNAL", "CLOCK_SOURCE_SPDIF", "CLOCK_SOURCE_WORDCLOCK", "CLOCK_SOURCE_ADAT",
          "CLOCK_SOURCE_AES"}},
        {"panelSampleRate",
         {"SAMPLE_RATE_NOT_SUPPORTED_TITLE", "SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1",
          "SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2"}},
    };
    // Shared by the StringEntries calls below, so the skin's own table and the controls' tables
    // end up in one sum.
    std::set<ULONG> languages;
    size_t withoutHelp = 0;
    size_t entries = StringEntries(skin.stringTable, languages, withoutHelp);
    size_t controlsWithTable = 0;
    // Holds the skin's two controls and the direct children of the control skins, 2 + 48 = 50 in
    // all, of which 22 have a string table. The pointers are borrowed from the loaded model.
    std::vector<const LControlDescriptor*> pending{&main, &menu};
    for (const auto& [key, control] : mControlSkins)
        if (control->GetChildren())
            for (ULONG i = 0; i < control->GetChildren()->GetCount(); ++i)
                pending.push_back(control->GetChildren()->GetData()[i].Get());
    for (const LControlDescriptor* control : pending)
        if (control->stringTable)
        {
            ++controlsWithTable;
            std::set<std::string> keys;
            for (const auto& [key, entry] : control->stringTable->GetEntryMap())
                keys.insert(Narrow(key));
            const auto own = ownKeys.find(Narrow(control->GetControlName()));
            // Whole sets are compared, so an extra key fails just like a missing one. A control
            // not named in ownKeys must hold "LABEL" and nothing else.
            EXPECT_EQ(keys, own != ownKeys.end() ? own->second : std::set<std::string>{"LABEL"})
                << Narrow(control->GetControlName());
            entries += StringEntries(control->stringTable, languages, withoutHelp);
        }
    EXPECT_EQ(controlsWithTable, 22u);
    // With each of the three named controls present once, they give 3 + 5 + 3 = 11 entries and the
    // other 19 controls one each. That makes 30 and leaves 11 for the skin's own table.
    EXPECT_EQ(entries, 41u);
    EXPECT_EQ(languages, (std::set<ULONG>{9}));
    EXPECT_EQ(withoutHelp, 0u);
}

TEST_F(ShippedSkin, EveryImagePartLiesInsideAnImageOfTheResources)
{
    ASSERT_EQ(LoadApplicationDescriptorJson(mDescriptor, mControlSkins, Resources, DocumentName, WideString()), S_OK);
    ModelCounts counts;
    for (const auto& [key, skin] : mControlSkins)
        counts.AddControlSkin(*skin);
    LBitmapPartService images;
    size_t checked = 0;
    for (const auto& [name, part] : counts.parts)
    {
        const ImageRef& image = part->GetImage();
        // Parts drawn without an image have no rectangle to check.
        if (image.fileName.IsEmpty())
            continue;
        SCOPED_TRACE(name);
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(Narrow(image.fileName).rfind("::", 0), 0u) << "read from the resources";
        // An empty rectangle asks for the whole image, whose size bounds the part's rectangle.
        const ConstRCPtr<IPartBitmap> whole = images.Load(image.fileName, RectL{});
        ASSERT_TRUE(whole) << Narrow(image.fileName);
        // A part at x 10 with width 20 needs an image at least 30 wide.
        EXPECT_GE(whole->GetSize().width, image.x + image.width);
        EXPECT_GE(whole->GetSize().height, image.y + image.height);
        // Loads the cut-out itself too, as the size check alone doesn't show that the service
        // delivers it.
        EXPECT_TRUE(images.Load(image.fileName, RectL{image.x, image.y, image.width, image.height}));
        ++checked;
    }
    // Without this count the test would also pass if the loop had found no image parts at all.
    EXPECT_EQ(checked, 23u);
}

TEST_F(ShippedSkin, ReadWriteReadGivesAnEqualModelAndTheSameSecondSave)
{
    const fs::path tree = mRoot / "tree";
    // The saved document is read from this folder later on, so the images are put there before the
    // first save.
    PrepareTree(tree, {"backgroundLarge.png", "panelTexture.png", "buttons.png", "combo.png", "sliderThumb.png",
                       "sliderTrack.png", "menuFrame.png"});
    ASSERT_EQ(LoadApplicationDescriptorJson(mDescriptor, mControlSkins, Resources, DocumentName, WideString()), S_OK);
    ASSERT_EQ(WriteApplicationDescriptor(mDescriptor, Wide(tree), DocumentName, true), S_OK);
    // The writer puts the document in "AppSkins" below the tree. The text is kept in memory
    // because the second save overwrites the same file.
    const std::string first = FileText(tree / "AppSkins" / "Application.dsc");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(nlohmann::json::parse(first).at("controls").size(), 25u) << "every control skin is written";
    // Names are process-wide: the resources' records go before the same names are read from files.
    mDescriptor = nullptr;
    mControlSkins.clear();

    RCPtr<LApplicationDescriptor> read;
    ControlSkinMap readSkins;
    ASSERT_EQ(LoadApplicationDescriptorJson(read, readSkins, Wide(tree), DocumentName, Wide(tree)), S_OK);
    EXPECT_EQ(readSkins.size(), 25u);
    ASSERT_EQ(WriteApplicationDescriptor(read, Wide(tree), DocumentName, true), S_OK);
    // Compares the complete text, so the order of records and the formatting must also be stable
    // from one save to the next.
    EXPECT_EQ(FileText(tree / "AppSkins" / "Application.dsc"), first);

    // Reads the second save while the model of the first is still held; ExpectSameTree needs both
    // alive to find shared base looks.
    RCPtr<LApplicationDescriptor> again;
    ControlSkinMap againSkins;
    ASSERT_EQ(LoadApplicationDescriptorJson(again, againSkins, Wide(tree), DocumentName, Wide(tree)), S_OK);
    ASSERT_EQ(read->GetSkins().GetCount(), 1u);
    ASSERT_EQ(again->GetSkins().GetCount(), 1u);
    const LAppSkin& skin = *read->GetSkins().GetData()[0];
    const LAppSkin& otherSkin = *again->GetSkins().GetData()[0];
    EXPECT_EQ(Narrow(skin.GetName().name), Narrow(otherSkin.GetName().name));
    // Both tables are required, since the next line dereferences them.
    ASSERT_TRUE(skin.stringTable && otherSkin.stringTable);
    EXPECT_EQ(skin.stringTable->Compare(otherSkin.stringTable.Get()), 0);
    ASSERT_EQ(skin.GetChildren().GetCount(), otherSkin.GetChildren().GetCount());
    for (ULONG i = 0; i < skin.GetChildren().GetCount(); ++i)
        ExpectSameTree(*skin.GetChildren().GetData()[i], *otherSkin.GetChildren().GetData()[i],
                       Narrow(skin.GetChildren().GetData()[i]->GetControlName()));
    // A model is equal to itself after a save: saving changes nothing of it.
    EXPECT_TRUE(IsEqual(*read, *read));
}

TEST_F(ShippedSkin, TheControlFactoryTakesItFromTheResources)
{
    // The factory is given an XML storage and a JSON storage; the storage kind checked below shows
    // that the JSON one delivered the skin.
    RCPtr<LControlFactory> factory = LControlFactory::Create(
        u"Panel", std::make_unique<Testing::EmptyXmlSkinStorage>(), std::make_unique<JsonSkinStorageBackend>(WideString()), WideString());
    // 0x0409 is the Windows identifier for US English. Its low ten bits, the primary language, are
    // 9, the value expected as the current language and the one locale of the document.
    ASSERT_EQ(factory->LoadApplicationDescriptor(Resources, 0x0409), 0);
    EXPECT_EQ(factory->GetStorageKind(), StorageJson);
    EXPECT_EQ(factory->GetCurrentLanguage(), 9);
    EXPECT_EQ(factory->GetSkinCount(), 1);
    const RCPtr<LControlDescriptor> main = factory->FindControlDescriptor(u"mainControl", nullptr);
    ASSERT_TRUE(main);
    // A control found through the factory must still bring its own string table, apart from the
    // skin's table read further down.
    ASSERT_TRUE(main->stringTable);
    WideString title;
    EXPECT_TRUE(main->stringTable->Lookup(u"LABEL", title));
    EXPECT_EQ(Narrow(title), "VANTOR 8 Control Panel");
    const RCPtr<LStringTable> strings = factory->GetCurrentStringTable();
    ASSERT_TRUE(strings);
    WideString text;
    // Texts looked up in the factory's current table, not in a control's.
    const struct
    {
        const char16_t* key;
        const char* text;
    } skinTexts[] = {
        {u"STREAMING_STATUS_NOT_STREAMING", "Not Streaming"},
        {u"ATTACHED_STATE_ATTACHED", "Hardware Connected"},
        {u"SAMPLE_RATE_LABEL_STREAMING", "Sample Rate (streaming)"},
        {u"SAMPLE_RATE_LABEL_NOT_STREAMING", "Sample Rate"},
        // The program's own error text (Version's failures) comes from the skin's table.
        {u"EXCEPTION_ID", "The application has encountered Error ID %d.  Please contact Brevik Technical Support."},
    };
    for (const auto& entry : skinTexts)
    {
        EXPECT_TRUE(strings->Lookup(entry.key, text)) << Narrow(WideString(entry.key));
        EXPECT_EQ(Narrow(text), entry.text);
    }
    // Only the start of this text is checked, so the rest of it may change without touching the
    // test.
    ASSERT_TRUE(strings->Lookup(u"URL_SUPPORT", text));
    EXPECT_EQ(Narrow(text).rfind("https://", 0), 0u) << Narrow(text);
}
} // namespace
} // namespace QV
