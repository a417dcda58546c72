/*
 * Exercises the XML skin storage both directly and through LControlFactory, with small documents
 * written to a temporary folder. The fixture makes a fresh folder for each test and removes it
 * afterwards; the tests fill it with the shared documents or variants of them. Tests on the
 * storage check paths, stored tables, error text and error lines, while tests on the factory check
 * which storage it settled on and what reached the descriptors. Strings are loaded before skins,
 * since the language they end in decides whether the skins' fonts are translated.
 */
#include "Device/ZEDidivuriv/ControlBase/XmlSkinStorage.h"

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"
#include "Device/ZEDidivuriv/System/XmlEntityTestSupport.h"
#include "Platform/Win32/Debug.h"
#include "Platform/Win32/FifoTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace QV
{
namespace
{
namespace fs = std::filesystem;
using Testing::Text;

// The part of an ID before the bar is the parent's name and the part after it the control's,
// giving the keys (empty, Panel), (empty, Main) and (Framework.Panel, Gain). Language numbers
// appear in decimal and in hexadecimal, where 0x407 is 1031.
const char AppStrings[] = "<Strings><Application Name=\"Panel\"/>"
                          "<StringTable ID=\"|Panel\"><String ID=\"TITLE\"><Locale LCID=\"1033\">Panel</Locale>"
                          "<Locale LCID=\"0x407\">Tafel</Locale></String></StringTable>"
                          "<StringTable ID=\"|Main\"><String ID=\"LABEL\"><Locale LCID=\"9\">Main</Locale></String>"
                          "</StringTable>"
                          "<StringTable ID=\"Framework.Panel|Gain\"><String ID=\"LABEL\"><Locale LCID=\"9\">Gain</Locale>"
                          "</String></StringTable></Strings>";
// Its single table has nothing after the bar, so the control half of the key is empty. The last
// language in it is 1041, which equals the FontLocale in Skins below, and the factory's font check
// relies on that.
const char FrameworkStrings[] = "<Strings><StringTable ID=\"Framework|\"><String ID=\"OK\">"
                                "<Locale LCID=\"1041\">OK</Locale></String></StringTable></Strings>";
// Knob.PNG is in mixed case, so lower-casing shows in the results. The translation from Tahoma to
// Meiryo belongs to Dark alone.
const char Skins[] = "<Skins><FontLocale LCID=\"1041\"/>"
                     "<Part Name=\"StoragePart\" Width=\"2\" Height=\"2\" ResizeType=\"Tile\" ImageFile=\"Knob.PNG\" "
                     "ImageLocX=\"0\" ImageLocY=\"0\"/>"
                     "<Skin Name=\"Dark\" FontName=\"Tahoma\"><FontXLat Name=\"Tahoma\" XLat=\"Meiryo\"/>"
                     "<SubControl Class=\"Framework.Panel\" Name=\"Main\"><Skin Name=\"Dark\"/>"
                     "<SubControl Class=\"Framework.Knob\" Name=\"Gain\"/></SubControl></Skin>"
                     "<Skin Name=\"Light\"/></Skins>";

class XmlSkinStorages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process number and test name keep tests running at the same time out of each other's
        // folders.
        mFolder =
            fs::temp_directory_path() / ("xml-storage-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
    }
    void TearDown() override { fs::remove_all(mFolder); }

    void Write(const std::string& name, const std::string& text) const
    {
        // The temporary stream closes at the end of the statement, so the text is complete in the
        // file before a test loads it.
        std::ofstream(mFolder / name, std::ios::binary) << text;
    }
    WideString Folder() const { return WideString(mFolder.string().c_str()); }
    WideString Path(const char* name) const { return WideString((mFolder / name).string().c_str()); }

    fs::path mFolder;
};

TEST_F(XmlSkinStorages, TheSourceEndsInASeparatorUnlessItIsTheResources)
{
    // The second and third cases differ only in the trailing separator and must store the same
    // source, so one is added when absent and none is doubled. No knob.png exists here: the path
    // is composed without looking for the file.
    const struct
    {
        const char16_t* source;
        const char16_t* stored;
        const char16_t* image;
    } cases[] = {
        {u"::", u"::", u"::knob.png"},
        {u"C:\\Skins", u"C:\\Skins\\", u"C:\\Skins\\knob.png"},
        {u"C:\\Skins\\", u"C:\\Skins\\", u"C:\\Skins\\knob.png"},
    };
    for (const auto& c : cases)
    {
        XmlSkinStorage storage(u"Panel", WideString());
        storage.SetSource(c.source);
        EXPECT_EQ(Text(storage.GetSource()), c.stored);
        EXPECT_EQ(Text(storage.ResolveImagePath(u"knob.png")), c.image);
        // A parent step, a subfolder, a forward slash, the parent folder itself and the empty name
        // are refused under each source.
        for (const char16_t* path : {u"..\\knob.png", u"sub\\knob.png", u"/knob.png", u"..", u""})
            EXPECT_TRUE(storage.ResolveImagePath(path).IsEmpty()) << Text(WideString(path)).size();
    }
}

TEST_F(XmlSkinStorages, UnderASkinSourceImagesAreFoundInItsImageFolders)
{
    fs::create_directories(mFolder / "Images");
    Write("Images/Knob.PNG", "png");
    XmlSkinStorage storage(u"Panel", Folder());
    // The source is the resources here, yet the constructor's folder decides, because
    // ResolveImagePath tests mSkinSourceRoot before mSource.
    storage.SetSource(u"::");
    EXPECT_EQ(Text(storage.ResolveImagePath(u"Knob.PNG")), Text(Folder() + WideString(u"\\Images\\Knob.PNG")));
    // Under a source tree the file has to exist, so a plain name without a file gives an empty
    // path.
    EXPECT_TRUE(storage.ResolveImagePath(u"Missing.png").IsEmpty());
}

TEST_F(XmlSkinStorages, StringTablesBecomeTablesOfEveryLanguage)
{
    Write("StringTables.xml", AppStrings);
    Write("FrameworkStrings.xml", FrameworkStrings);
    XmlSkinStorage storage(u"Panel", WideString());
    storage.SetSource(Folder());
    ASSERT_EQ(storage.LoadStringTables(Path("StringTables.xml"), Path("FrameworkStrings.xml")), S_OK);
    const XmlStringTableMap& tables = storage.GetStringTables();
    ASSERT_EQ(tables.size(), 4u);
    const auto app = tables.find({WideString(), WideString(u"Panel")});
    ASSERT_NE(app, tables.end());
    const StringTableEntries& entries = app->second->GetEntryMap();
    ASSERT_EQ(entries.count(WideString(u"TITLE")), 1u);
    const StringTableEntry& title = entries.at(WideString(u"TITLE"));
    ASSERT_EQ(title.texts.size(), 2u);
    EXPECT_EQ(Text(title.texts.at(1033)), u"Panel");
    // The document gives this language as 0x407, so the hexadecimal form was parsed as a number.
    EXPECT_EQ(Text(title.texts.at(0x407)), u"Tafel");
    EXPECT_EQ(tables.count({WideString(u"Framework"), WideString()}), 1u);
}

TEST_F(XmlSkinStorages, AMissingDocumentFailsAndTheFrameworkStringsWaitForTheApplications)
{
    // The framework document renames the application, so reading it would show: the name would
    // become Renamed.
    Write("FrameworkStrings.xml", "<S><Application Name=\"Renamed\"/></S>");
    XmlSkinStorage storage(u"Panel", WideString());
    storage.SetSource(Folder());
    EXPECT_LT(storage.LoadStringTables(Path("StringTables.xml"), Path("FrameworkStrings.xml")), 0);
    EXPECT_EQ(Text(storage.GetApplicationName()), u"Panel") << "the second document is not read";
    EXPECT_FALSE(storage.GetLastError().text.IsEmpty());

    Write("StringTables.xml", AppStrings);
    // Now the first document succeeds and the second is absent. The call still fails, but the
    // first document's three tables are built into the map.
    EXPECT_LT(storage.LoadStringTables(Path("StringTables.xml"), Path("Nothing.xml")), 0);
    EXPECT_EQ(storage.GetStringTables().size(), 3u) << "the first document's tables stand";
}

TEST_F(XmlSkinStorages, AFactoryWithoutItsJsonDescriptorLoadsTheXmlSkins)
{
    Write("StringTables.xml", AppStrings);
    Write("FrameworkStrings.xml", FrameworkStrings);
    Write("Skins.xml", Skins);
    const RCPtr<LControlFactory> factory = LControlFactory::Create(u"Panel", WideString());
    // The folder holds no Application.dsc, so the factory falls back to the three XML documents.
    ASSERT_EQ(factory->LoadApplicationDescriptor(Folder(), 1033), S_OK);
    EXPECT_EQ(factory->GetStorageKind(), StorageXml);
    ASSERT_EQ(factory->GetSkinCount(), 2);
    const std::vector<WideString> images = factory->GetImageFileNames();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(Text(images[0]), u"knob.png");
    EXPECT_EQ(Text(factory->ResolveImagePath(images[0])), Text(Folder() + WideString(u"\\knob.png")));

    const RCPtr<LControlDescriptor> main = factory->FindControlDescriptor(u"Main", nullptr);
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->stringTable) << "the table under (no class, Main)";
    EXPECT_EQ(main->stringTable->GetEntryMap().count(WideString(u"LABEL")), 1u);
    EXPECT_EQ(main->stringTable->secondLanguage, LanguageEnglish);
    ASSERT_EQ(main->GetChildren()->GetCount(), 1u);
    const RCPtr<LControlDescriptor>& gain = main->GetChildren()->GetData()[0];
    ASSERT_TRUE(gain->stringTable) << "the table under (Framework.Panel, Gain)";
    WideString label;
    // Gain's text is stored under language 9 alone, while the load asked for 1033; the lookup has
    // to find it all the same.
    EXPECT_TRUE(gain->stringTable->Lookup(u"LABEL", label));
    EXPECT_EQ(Text(label), u"Gain");

    EXPECT_TRUE(factory->GetCurrentStringTable()) << "the application's table under (no class, Panel)";
    WideString family;
    float size = 0;
    LONG style = 0;
    // Dark asks for Tahoma. The framework strings end in 1041 and the FontLocale is 1041, so the
    // translation applies and the font comes out as Meiryo.
    EXPECT_EQ(factory->GetCurrentSkinFont(family, size, style), S_OK);
    EXPECT_EQ(Text(family), u"Meiryo") << "the framework strings end in the font's language";
}

TEST_F(XmlSkinStorages, AnXmlModelSavesAsJsonWithNullForAParameterOfNoKnownTypeAndReadsBack)
{
    Write("StringTables.xml", AppStrings);
    Write("FrameworkStrings.xml", FrameworkStrings);
    // STEPS has no type, MODE a type name that is not known, and VALUE a known one; the first two
    // must both save as null.
    Write("Skins.xml", "<Skins><Skin Name=\"Dark\"><SubControl Class=\"Framework.Panel\" Name=\"Main\">"
                       "<Skin Name=\"Dark\"/><CreateParamList><CreateParam ID=\"STEPS\">4</CreateParam>"
                       "<CreateParam ID=\"MODE\" Type=\"Colour\">red</CreateParam>"
                       "<CreateParam ID=\"VALUE\" Type=\"Integer\">3</CreateParam></CreateParamList>"
                       "</SubControl></Skin></Skins>");
    const fs::path tree = mFolder / "tree";
    // The tree becomes the factory's skin source root, which is where the save writes. The test
    // does not create that folder itself.
    const RCPtr<LControlFactory> factory = LControlFactory::Create(u"Panel", WideString(tree.string().c_str()));
    ASSERT_EQ(factory->LoadApplicationDescriptor(Folder(), 1033), S_OK);
    ASSERT_EQ(factory->GetStorageKind(), StorageXml);
    EXPECT_GE(factory->SaveApplicationDescriptor(factory->GetApplicationDescriptor()), 0);
    std::ifstream in(tree / "AppSkins" / "Application.dsc", std::ios::binary);
    const nlohmann::json saved = nlohmann::json::parse(in);
    const nlohmann::json& params = saved["skins"][0]["subControls"][0]["createParams"];
    ASSERT_EQ(params.size(), 3u);
    // The order is by ID, not the document's: STEPS stands first in the XML but second here.
    const struct
    {
        const char* id;
        nlohmann::json type;
    } expected[] = {{"MODE", nullptr}, {"STEPS", nullptr}, {"VALUE", "integer"}};
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        EXPECT_EQ(params[i]["id"], expected[i].id);
        EXPECT_EQ(params[i]["type"], expected[i].type);
    }
    in.close();

    // What the writer wrote reads back, a null type as no type, and saves again unchanged.
    const auto contents = [&tree] {
        std::ifstream file(tree / "AppSkins" / "Application.dsc", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    // Taken before the second factory saves over the same file, so the last check compares two
    // separate writes.
    const std::string first = contents();
    const RCPtr<LControlFactory> reread = LControlFactory::Create(u"Panel", WideString(tree.string().c_str()));
    // The source is the resources, yet the saved Application.dsc in the tree is found and decides
    // the storage, which is JSON this time.
    ASSERT_EQ(reread->LoadApplicationDescriptor(u"::", 1033), S_OK);
    ASSERT_EQ(reread->GetStorageKind(), StorageJson);
    const RCPtr<LControlDescriptor> main = reread->FindControlDescriptor(u"Main", nullptr);
    ASSERT_TRUE(main && main->createParams);
    // The unknown name Colour is gone after the round trip, leaving an empty type name as for
    // STEPS, and integer in the file comes back as Integer.
    const struct
    {
        const char16_t* id;
        const char16_t* value;
        const char16_t* typeName;
    } entries[] = {{u"MODE", u"red", u""}, {u"STEPS", u"4", u""}, {u"VALUE", u"3", u"Integer"}};
    ASSERT_EQ(main->createParams->GetEntries().size(), 3u);
    for (const auto& entry : entries)
    {
        const auto found = main->createParams->GetEntries().find(WideString(entry.id));
        ASSERT_NE(found, main->createParams->GetEntries().end());
        EXPECT_EQ(Text(found->second.value), entry.value);
        EXPECT_EQ(Text(found->second.typeName), entry.typeName);
    }
    EXPECT_GE(reread->SaveApplicationDescriptor(reread->GetApplicationDescriptor()), 0);
    EXPECT_EQ(contents(), first);
}

TEST_F(XmlSkinStorages, FontTranslationsFollowTheLanguageTheStringsEndedIn)
{
    Write("StringTables.xml", AppStrings);
    // 1033 comes after 1041, so the strings end in 1033. The FontLocale in the skins is 1041, the
    // two differ, and Tahoma stays untranslated.
    Write("FrameworkStrings.xml", "<Strings><StringTable ID=\"Framework|\"><String ID=\"OK\">"
                                  "<Locale LCID=\"1041\">OK</Locale><Locale LCID=\"1033\">OK</Locale></String>"
                                  "</StringTable></Strings>");
    Write("Skins.xml", "<Skins><FontLocale LCID=\"1041\"/><Skin Name=\"Dark\"><FontXLat Name=\"Tahoma\" "
                       "XLat=\"Meiryo\"/><SubControl Class=\"Framework.Panel\" Name=\"Main\" FontName=\"Tahoma\">"
                       "<Skin Name=\"Dark\"/></SubControl></Skin></Skins>");
    XmlSkinStorage storage(u"Panel", WideString());
    storage.SetSource(Folder());
    ASSERT_EQ(storage.LoadStringTables(Path("StringTables.xml"), Path("FrameworkStrings.xml")), S_OK);
    ASSERT_EQ(storage.LoadSkins(Path("Skins.xml")), S_OK);
    ASSERT_EQ(storage.GetSkinRoots().size(), 1u);
    const RCPtr<LControlDescriptor> main = storage.GetSkinRoots()[0]->GetChildren()->GetData()[0];
    EXPECT_EQ(Text(main->font->family), u"Tahoma") << "the strings ended in another language";
}

TEST_F(XmlSkinStorages, ABrokenSkinsDocumentFailsWithItsLine)
{
    Write("Skins.xml", "<Skins>\n<Skin Name=\"S\">\n<SubControl Class=\"A\"/></Skin></Skins>");
    XmlSkinStorage storage(u"Panel", WideString());
    storage.SetSource(Folder());
    EXPECT_EQ(storage.LoadSkins(Path("Skins.xml")), E_FAIL);
    EXPECT_EQ(storage.GetLastError().line, 3u);
    // This failure comes from the check for zero bytes, not from the parser, and its text has to
    // replace the error left by the broken document.
    Write("Empty.xml", "");
    EXPECT_EQ(storage.LoadSkins(Path("Empty.xml")), E_FAIL);
    EXPECT_NE(storage.GetLastError().text.Find(WideString(u"empty")), -1) << "not the last document's error";
}

// Nested entities once turned a few megabytes of string table into hundreds of megabytes of text.
TEST_F(XmlSkinStorages, DocumentsThatDeclareEntitiesAreRefusedWithTheirReason)
{
    const Testing::NestedEntities nested = Testing::MakeNestedEntities(4, "Gain");
    const std::string strings = "<?xml version=\"1.0\"?>\n<!DOCTYPE Strings " + nested.declarations +
                                ">\n<Strings><StringTable ID=\"|Panel\"><String ID=\"TITLE\"><Locale LCID=\"1033\">" +
                                nested.reference + "</Locale></String></StringTable></Strings>";
    struct Case
    {
        const char* file;
        std::string document;
    };
    // The skins case declares one short entity that expands to a single word, so it is the
    // declaration that is refused and not the size of its expansion.
    const Case cases[] = {
        {"StringTables.xml", strings},
        {"FrameworkStrings.xml", strings},
        {"Skins.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE Skins [<!ENTITY n \"Dark\">]>\n"
                      "<Skins><Skin Name=\"&n;\"/></Skins>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // All three documents are written intact and then one is overwritten, so each case has a
        // single bad document.
        Write("StringTables.xml", AppStrings);
        Write("FrameworkStrings.xml", FrameworkStrings);
        Write("Skins.xml", Skins);
        Write(c.file, c.document);

        const RCPtr<LControlFactory> factory = LControlFactory::Create(u"Panel", WideString());
        EXPECT_EQ(factory->LoadApplicationDescriptor(Folder(), 1033), E_FAIL);
        EXPECT_EQ(factory->GetStorageKind(), StorageNone);

        XmlSkinStorage storage(u"Panel", WideString());
        storage.SetSource(Folder());
        HRESULT result = storage.LoadStringTables(Path("StringTables.xml"), Path("FrameworkStrings.xml"));
        // Skins are read only after successful strings, so result holds the first failure; the two
        // string cases stop here.
        if (SUCCEEDED(result))
            result = storage.LoadSkins(Path("Skins.xml"));
        EXPECT_EQ(result, E_FAIL);
        EXPECT_NE(storage.GetLastError().text.Find(WideString(u"the document declares the entity ")), -1);
        EXPECT_EQ(storage.GetLastError().line, 2u);
    }
}
// A skin folder's documents are read only when they are files within their bound: a pipe in a
// document's place is not waited on, a document beyond the bound (sparse here) is not read, and
// each refusal names the file. Without a JSON descriptor the factory takes the XML documents.
TEST_F(XmlSkinStorages, ADocumentThatIsNoFileOrBeyondItsBoundIsRefusedUnreadAndNamed)
{
    struct Case
    {
        const char* file;
        bool pipe;
        HRESULT loaded;
        std::string said; // on the debug output
    };
    // A pipe in place of Application.dsc is reported and passed over, and the XML load succeeds; a
    // pipe or an oversized file in place of an XML document fails the load. The last size is 16 *
    // 1024 * 1024 + 1 = 16777217 bytes, one more than the bound.
    const Case cases[] = {
        {"Application.dsc", true, S_OK, "Application.dsc: not a regular file (a pipe or a device)"},
        {"StringTables.xml", true, E_FAIL, "StringTables.xml: not a regular file (a pipe or a device)"},
        {"Skins.xml", true, E_FAIL, "Skins.xml: not a regular file (a pipe or a device)"},
        {"StringTables.xml", false, E_FAIL, "StringTables.xml: 16777217 bytes, more than the 16777216 it may hold"},
    };
    std::string debug;
    win32::SetDebugOutputSink([&](const std::string& line) { debug += line; });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        debug.clear();
        // Removes what the last case left. Application.dsc is not written again below, and one
        // left over would be tried before the XML documents.
        for (const char* file : {"Application.dsc", "StringTables.xml", "Skins.xml"})
            fs::remove(mFolder / file);
        Write("StringTables.xml", AppStrings);
        Write("FrameworkStrings.xml", FrameworkStrings);
        Write("Skins.xml", Skins);
        fs::remove(mFolder / c.file);
        std::unique_ptr<win32::test::StrayFifo> pipe;
        if (c.pipe)
        {
            pipe = std::make_unique<win32::test::StrayFifo>(mFolder / c.file);
            ASSERT_TRUE(pipe->Made());
        }
        else
        {
            Write(c.file, "<Strings/>");
            // The file is lengthened without writing its 16 MB, and one byte past the bound is
            // enough for it to be refused.
            fs::resize_file(mFolder / c.file, MaxXmlSkinDocumentBytes + 1);
        }

        const RCPtr<LControlFactory> factory = LControlFactory::Create(u"Panel", WideString());
        EXPECT_EQ(factory->LoadApplicationDescriptor(Folder(), 1033), c.loaded);
        EXPECT_NE(debug.find(c.said), std::string::npos) << debug;
        // In the oversized case there is no pipe, so the pointer is null and the expectation holds
        // without asking it.
        EXPECT_FALSE(pipe && pipe->ReaderWaited());
    }
    win32::SetDebugOutputSink(nullptr);
}
} // namespace
} // namespace QV
