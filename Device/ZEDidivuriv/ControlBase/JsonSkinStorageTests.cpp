/*
 * Checks the JSON skin storage against real files. The fixture gives each test an empty temporary
 * root and a new storage, so no cache entry passes from one test to another. Tests write small
 * records, load them by name, then often change the files and load again to see what was
 * remembered. The files are written through std::filesystem with forward slashes while the storage
 * builds backslash paths, so both forms must reach the same file.
 */
#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"

#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace QV
{
namespace
{
namespace fs = std::filesystem;

std::string StorageNarrow(const WideString& text) { return text.ToNarrow().GetBuffer(); }

// Joins a listing with commas, so one comparison checks content, order and count; an empty list
// gives "".
std::string Names(const std::vector<WideString>& names)
{
    std::string joined;
    for (const WideString& name : names)
        joined += (joined.empty() ? "" : ",") + StorageNarrow(name);
    return joined;
}

// A complete part without an image, so no image file has to exist for it to load.
const char ColourPart[] = R"({"width": 4, "height": 2, "resize": "tile",
                              "colorizer": {"type": "solid", "color": "#00FF00FF"}})";
// "Corner" is placed by two edges and a width, "Edge" by left, top and bottom without a size. Both
// parts must have files before this list loads.
const char Frame[] = R"({"parts": [{"name": "Corner", "offsetLeft": 0, "offsetTop": 0, "width": 3},
                                   {"name": "Edge", "offsetLeft": 0, "offsetTop": 3, "offsetBottom": 3}]})";
// Loading this look needs the part "Edge" and the list "Frame", which in turn needs "Corner" and
// "Edge".
const char Look[] = R"({"clientPart": {"name": "Edge", "offsetLeft": 1, "offsetTop": 1, "offsetRight": 1, "offsetBottom": 1},
                        "nonClientList": "Frame"})";

class JsonSkinStorages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name keep parallel runs and tests apart.
        mRoot = fs::temp_directory_path() / ("json-storage-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left behind.
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        storage = std::make_unique<JsonSkinStorageBackend>(WideString(mRoot.string().c_str()));
    }
    void TearDown() override
    {
        storage.reset();
        fs::remove_all(mRoot);
    }

    // Creates the parent folders and replaces an existing file. The stream is a temporary, so the
    // file is closed before the statement ends and the storage can read it at once.
    void Write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories((mRoot / relative).parent_path());
        std::ofstream(mRoot / relative, std::ios::binary) << text;
    }
    // Without a text it writes the valid ColourPart, which is how the tests below mend a broken
    // part.
    void Part(const std::string& name, const std::string& text = ColourPart) const
    {
        Write("SharedComponents/Parts/" + name + ".vpt", text);
    }

    fs::path mRoot;
    std::unique_ptr<JsonSkinStorageBackend> storage;
};

// The "name" key says "Other" and the type is a radial gradient, yet the part is named after its
// file and gets a solid colorizer. The second load must return the same object although the file
// no longer parses, which proves that it came from the cache.
TEST_F(JsonSkinStorages, ARecordFileIsReadOnceAndNamesItsRecord)
{
    Part("Edge", R"({"name": "Other", "width": 4, "height": 2, "resize": "tile",
                     "colorizer": {"type": "radialGradient", "color": "#00FF00FF"}})");
    const ConstRCPtr<LVisualPartDescriptor> first = storage->LoadPart(u"Edge");
    ASSERT_TRUE(first);
    EXPECT_EQ(StorageNarrow(first->GetName()), "Edge");
    EXPECT_EQ(first->GetColorizer()->GetType(), LColorizer::Solid);
    Part("Edge", "not JSON any more");
    EXPECT_EQ(storage->LoadPart(u"Edge").Get(), first.Get());
}

// Holds LoadRecord to looking for the file before the cache.
TEST_F(JsonSkinStorages, ADeletedFileGivesNothingThoughItWasCached)
{
    Part("Edge");
    ASSERT_TRUE(storage->LoadPart(u"Edge"));
    fs::remove(mRoot / "SharedComponents/Parts/Edge.vpt");
    EXPECT_FALSE(storage->LoadPart(u"Edge"));
}

// The first load fails because "Frame" has no file, and that null is kept for the look. Once the
// files exist the look still gives null, but the list loads, since a record without a file is not
// remembered.
TEST_F(JsonSkinStorages, ALookWhoseListCannotLoadIsRememberedAsNothing)
{
    Part("Edge");
    Write("SharedComponents/Looks/Plain.lkd", Look);
    EXPECT_FALSE(storage->LoadLook(u"Plain"));
    Part("Corner");
    Write("SharedComponents/NonClientLists/Frame.ncl", Frame);
    EXPECT_FALSE(storage->LoadLook(u"Plain"));
    EXPECT_TRUE(storage->LoadNonClientList(u"Frame"));
}

// In the second half the client part loads and the look names no list, so the missing text part is
// the only cause of the null.
TEST_F(JsonSkinStorages, AFrameOrLookWithAPartThatCannotLoadIsNothing)
{
    Part("Edge");
    Write("SharedComponents/NonClientLists/Frame.ncl", Frame); // "Corner" has no file
    EXPECT_FALSE(storage->LoadNonClientList(u"Frame"));
    Write("SharedComponents/Looks/Text.lkd",
          R"({"clientPart": {"name": "Edge", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0},
              "text": {"xAlignment": 0, "xRelOffset": [0, 1], "xAbsOffset": [0, 0], "yAlignment": 0.5,
                       "yRelOffset": [0, 1], "yAbsOffset": [0, 0], "part": "Missing"}})");
    EXPECT_FALSE(storage->LoadLook(u"Text"));
}

// Comparing pointers shows that the look holds the very part object that LoadPart returns, not a
// second copy read from the file.
TEST_F(JsonSkinStorages, AWholeLookLoadsThroughItsReferences)
{
    Part("Edge");
    Part("Corner");
    Write("SharedComponents/NonClientLists/Frame.ncl", Frame);
    Write("SharedComponents/Looks/Plain.lkd", Look);
    const ConstRCPtr<LLookDescriptorBase> look = storage->LoadLook(u"Plain");
    ASSERT_TRUE(look);
    EXPECT_EQ(StorageNarrow(look->GetName()), "Plain");
    EXPECT_EQ(look->GetClientArea()->GetPart().Get(), storage->LoadPart(u"Edge").Get());
    const DockedPartList& docked = look->GetNonClientList()->GetDockedParts();
    ASSERT_EQ(docked.GetCount(), 2u);
}

TEST_F(JsonSkinStorages, ALooksTextKeepsItsFont)
{
    Part("Edge");
    Write("SharedComponents/Looks/Bold.lkd",
          R"({"clientPart": {"name": "Edge", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0},
              "text": {"xAlignment": 0, "xRelOffset": [0, 1], "xAbsOffset": [0, 0], "yAlignment": 0.5,
                       "yRelOffset": [0, 1], "yAbsOffset": [0, 0], "part": "Edge", "font": {"style": 1}}})");
    const ConstRCPtr<LLookDescriptorBase> look = storage->LoadLook(u"Bold");
    // Checks each step of the chain before the next line follows it, so a missing font fails the
    // test instead of crashing it.
    ASSERT_TRUE(look && look->GetTextPlacement() && look->GetTextPlacement()->GetFont());
    EXPECT_EQ(look->GetTextPlacement()->GetFont()->style, 1);
}

// Each case loads a broken file, expects null, then writes a valid file under the same name and
// expects a record. A remembered failure would make the second load null as well.
TEST_F(JsonSkinStorages, AFileThatCannotBeReadIsNotRememberedAndLoadsOnceMended)
{
    const struct
    {
        const char* label;
        const char* text;
    } broken[] = {
        {"syntax", "{\"width\": 4,"},
        {"missing key", R"({"height": 2, "resize": "tile", "colorizer": {"type": "solid", "color": "#FF"}})"},
        {"neither image nor colour", R"({"width": 4, "height": 2, "resize": "tile"})"},
        {"list not an array", nullptr},
    };
    // c must be a reference to the array element: the part names come from its distance to the
    // array's start, which gives P0, P1 and P2.
    for (const auto& c : broken)
    {
        SCOPED_TRACE(c.label);
        // A null text marks the list case, which needs a different folder and loader.
        if (c.text == nullptr)
        {
            Write("SharedComponents/NonClientLists/Frame.ncl", R"({"parts": 3})");
            EXPECT_FALSE(storage->LoadNonClientList(u"Frame"));
            // The parts are written only now, but the first load had already failed on "parts" not
            // being an array, before a part was asked for. That failure was thrown, so the list
            // may load on the second try.
            Part("Corner");
            Part("Edge");
            Write("SharedComponents/NonClientLists/Frame.ncl", Frame);
            EXPECT_TRUE(storage->LoadNonClientList(u"Frame"));
            continue;
        }
        const std::string name = std::string("P") + std::to_string(&c - broken);
        Part(name, c.text);
        EXPECT_FALSE(storage->LoadPart(WideString(name.c_str())));
        Part(name);
        EXPECT_TRUE(storage->LoadPart(WideString(name.c_str())));
    }
}

// Valid parts are planted in the Looks folder and in the root, where the climbing names point. A
// name that got out of the Parts folder would find one and load it, so null means that the name
// was refused.
TEST_F(JsonSkinStorages, RecordNamesAreFileNamesOfTheirFolder)
{
    Write("SharedComponents/Looks/Edge.vpt", ColourPart);
    Write("Edge.vpt", ColourPart);
    // The other keys are valid, so only the image's file name can make this part fail.
    Write("SharedComponents/Parts/Edge.vpt", R"({"width": 1, "height": 1, "resize": "tile",
                                                "imageFile": "../../secret.png", "imageLocX": 0, "imageLocY": 0})");
    const char16_t* names[] = {u"../Looks/Edge", u"..\\Looks\\Edge", u"../../Edge", u"..", u""};
    for (const char16_t* name : names)
    {
        SCOPED_TRACE(StorageNarrow(name));
        EXPECT_FALSE(storage->LoadPart(name));
    }
    // An image name in a part file is a file name too.
    EXPECT_FALSE(storage->LoadPart(u"Edge"));
    EXPECT_TRUE(storage->ResolveImagePath(u"../Edge.vpt").IsEmpty());
}

// "c.PNG" is left out for its case and "folder.png" for being a directory, while "b.png" from two
// folders appears once.
TEST_F(JsonSkinStorages, ImagesAreListedOnceSortedAndOnlyWithTheExactExtension)
{
    for (const char* file : {"Images/b.png", "Images/A.png", "Images/c.PNG", "SharedComponents/Images/b.png",
                             "SharedComponents/Images/a.png"})
        Write(file, "x");
    fs::create_directories(mRoot / "Images/folder.png");
    EXPECT_EQ(Names(storage->GetImageFileNames()), "A.png,a.png,b.png");
    // This path depends on file lookup telling "a.png" from "A.png"; otherwise the file in Images
    // would be found first.
    EXPECT_EQ(StorageNarrow(storage->ResolveImagePath(u"a.png")), mRoot.string() + "\\SharedComponents\\Images\\a.png");
    EXPECT_EQ(StorageNarrow(storage->ResolveImagePath(u"b.png")), mRoot.string() + "\\Images\\b.png");
}

// "notes.txt" lies among the parts but has another extension. The NonClientLists folder was not
// created, and listing it gives an empty result.
TEST_F(JsonSkinStorages, RecordNamesAreListedWithoutTheirExtension)
{
    Part("Edge");
    Part("Corner");
    Write("SharedComponents/Parts/notes.txt", "x");
    Write("SharedComponents/Looks/Plain.lkd", Look);
    EXPECT_EQ(Names(storage->GetPartNames()), "Corner,Edge");
    EXPECT_EQ(Names(storage->GetLookNames()), "Plain");
    EXPECT_EQ(Names(storage->GetNonClientListNames()), "");
}

// Uses no fixture, since with an empty root there is no folder to prepare.
TEST(JsonSkinStorageWithoutRoot, FindsAndListsNothing)
{
    JsonSkinStorageBackend storage{WideString()};
    EXPECT_TRUE(storage.GetImageFileNames().empty());
    EXPECT_TRUE(storage.GetPartNames().empty());
    EXPECT_FALSE(storage.LoadPart(u"Edge"));
    EXPECT_TRUE(storage.ResolveImagePath(u"a.png").IsEmpty());
}

// The root serves as the load folder too, with the document in its AppSkins subfolder. The root is
// new, so the header does not exist yet and Save returns S_OK for a written one, not 1 for one
// that is up to date.
TEST_F(JsonSkinStorages, TheDescriptorLoadsFromTheFolderWithItsControlSkins)
{
    Write("AppSkins/Application.dsc", R"({"controls": [{"class": "Framework.Button", "skin": "Default", "lookList": []}],
                                          "skins": [{"name": "Main", "subControls": []}]})");
    storage->SetFolder(WideString(mRoot.string().c_str()));
    RCPtr<LApplicationDescriptor> descriptor;
    ASSERT_EQ(storage->Load(descriptor, u"Application.dsc"), S_OK);
    EXPECT_EQ(descriptor->GetSkins().GetCount(), 1u);
    EXPECT_EQ(storage->GetControlSkins().size(), 1u);
    EXPECT_EQ(storage->Save(descriptor, u"Application.dsc"), S_OK);
    EXPECT_TRUE(fs::exists(mRoot / "GeneratedCode" / "StringTables.h"));
    JsonSkinStorageBackend withoutRoot{WideString()};
    EXPECT_EQ(withoutRoot.Save(descriptor, u"Application.dsc"), E_FAIL);
}

// Loading accepts the key "TWO WORDS"; only Save refuses it. The document lies in "source",
// outside the folders Save writes to, so an AppSkins or GeneratedCode folder could come only from
// the refused save.
TEST_F(JsonSkinStorages, AKeyTheHeaderCannotNameRefusesTheSaveBeforeAnythingIsWritten)
{
    Write("source/Application.dsc",
          R"({"skins": [{"name": "Main", "stringTable": [{"id": "TWO WORDS", "strings": [{"lcid": 9, "text": "x"}]}]}]})");
    storage->SetFolder(WideString((mRoot / "source").string().c_str()));
    RCPtr<LApplicationDescriptor> descriptor;
    ASSERT_EQ(storage->Load(descriptor, u"Application.dsc"), S_OK);
    EXPECT_EQ(storage->Save(descriptor, u"Application.dsc"), E_INVALIDARG);
    EXPECT_FALSE(fs::exists(mRoot / "AppSkins"));
    EXPECT_FALSE(fs::exists(mRoot / "GeneratedCode"));
}
} // namespace
} // namespace QV
