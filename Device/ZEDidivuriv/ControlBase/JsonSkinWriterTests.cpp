/*
 * Tests of saving a skin model as JSON, run against real folders under the temporary directory.
 * Most tests put a source document on disk, load it with the reader, sometimes change the model in
 * memory, save it into a second tree and then check file text, file presence or the model read
 * back. The fixture holds the current model, and each load replaces it, so a test that compares
 * before and after keeps its own references or text. The later part compares drawn geometry for
 * look overrides and whole models for round trips, where a tree saved from one folder must save
 * identically from another.
 */
#include "Device/ZEDidivuriv/ControlBase/JsonSkinWriter.h"

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/Look.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>

namespace QV
{
namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Used for both axes wherever a layout is needed. It has to agree with PlacementText below, which
// spells out the same values as the writer lays them out. Whole numbers stand here without a
// decimal point (1, 324) and are expected back as 1.0 and 324.0, so the test also shows that
// offsets are written as reals whatever form they were read in.
const char CompactPlacement[] = R"({"position": {"anchor": 0.5, "docked": true, "reference": "client", "relOffset": 1, "absOffset": 324},
    "size": {"reference": "~HGT~slider", "relOffset": 0.0, "absOffset": 10},
    "minSize": {"reference": "children", "relOffset": 0.0, "absOffset": 0},
    "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}})";

// The extra text is spliced in straight after the closing brace of the "Main" skin and before the
// bracket that ends the skins array. It must therefore begin with a comma, as in ", {"name":
// "Blank"}"; an empty string leaves "Main" as the only skin.
std::string Document(const std::string& extraSkins = "")
{
    // The two control skins cover the list forms that are easy to lose: a list with a null in it
    // and a list with nothing in it. Both sub-controls name a class and skin that the controls
    // array holds, so no separate control skin file is needed to load the document.
    return std::string(R"({"version": 2, "name": "Panel", "locales": [9],
        "colorizers": [{"name": "Red", "type": "solid", "color": "#FF000080"}],
        "parts": [{"name": "Fill", "width": 4, "height": 4, "resize": "stretch", "colorizer": "Red",
                   "colorizerAlphaMod": 0.01}],
        "looks": [{"name": "Plain",
                   "clientPart": {"name": "Fill", "offsetLeft": 1, "offsetTop": 2, "offsetRight": 3, "offsetBottom": 4}}],
        "controls": [{"class": "Framework.Button", "skin": "Default", "lookList": [null, "Plain"]},
                     {"class": "Framework.Empty", "skin": "Default", "lookList": []}],
        "skins": [{"name": "Main", "subControls": [
            {"name": "ok", "class": "Framework.Button", "skin": "Default",
             "stringTable": [{"id": "LABEL", "strings": [{"lcid": 9, "text": "Ok"}]}],
             "font": {"inheritsFromParent": false, "size": 9.5},
             "layout": {"clip": true, "zOrder": 0, "lOrder": 0, "tabStop": 1, "visible": true,
                        "xPlacement": )") +
           CompactPlacement + R"(, "yPlacement": )" + CompactPlacement + R"(}},
            {"name": "none", "class": "Framework.Empty", "skin": "Default",
             "layout": {"clip": false, "zOrder": 1, "lOrder": 1, "tabStop": 0, "visible": false,
                        "xPlacement": )" +
           CompactPlacement + R"(, "yPlacement": )" + CompactPlacement + R"(}}]})" + extraSkins + "]}";
}

// The argument is the indentation of the line that holds the placement's key. The opening brace
// gets none because it follows the key on the same line, while the closing brace gets exactly that
// much. With six tabs, "position" stands at seven and "anchor" at eight.
std::string PlacementText(const std::string& tabs)
{
    const std::string t = tabs;
    return "{\n" + t + "\t\"position\": {\n" + t + "\t\t\"anchor\": 0.5,\n" + t + "\t\t\"docked\": true,\n" + t +
           "\t\t\"reference\": \"client\",\n" + t + "\t\t\"relOffset\": 1.0,\n" + t + "\t\t\"absOffset\": 324.0\n" + t +
           "\t},\n" + t + "\t\"size\": {\n" + t + "\t\t\"reference\": \"~HGT~slider\",\n" + t +
           "\t\t\"relOffset\": 0.0,\n" + t + "\t\t\"absOffset\": 10.0\n" + t + "\t},\n" + t + "\t\"minSize\": {\n" + t +
           "\t\t\"reference\": \"children\",\n" + t + "\t\t\"relOffset\": 0.0,\n" + t + "\t\t\"absOffset\": 0.0\n" + t +
           "\t},\n" + t + "\t\"maxSize\": {\n" + t + "\t\t\"reference\": \"self\",\n" + t + "\t\t\"relOffset\": 0.0,\n" +
           t + "\t\t\"absOffset\": 0.0\n" + t + "\t}\n" + t + "}";
}

// Each test works in a folder of its own with two trees below it: "source", which the test fills
// and the reader loads, and "tree", which belongs to the writer. Keeping them apart means that a
// file found in "tree" can only have come from a save.
class JsonSkinWriter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name together keep tests that run side by side in several
        // processes out of each other's folders.
        mRoot = fs::temp_directory_path() / ("json-writer-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again after a run that was cut short, so leftovers under the
        // same name are cleared first. Only "source" is made afterwards: the writer has to create
        // "tree" itself, and one test takes its absence as proof that nothing was written.
        fs::remove_all(mRoot);
        fs::create_directories(mRoot / "source");
    }
    void TearDown() override
    {
        // The fixture lets go of its model before the folder that the model was loaded from is
        // deleted.
        descriptor = nullptr;
        skins.clear();
        fs::remove_all(mRoot);
    }

    // Replaces the fixture's model with one loaded from the given text. The skin source root is
    // passed only where control skins have files of their own to be found. An ASSERT in a helper
    // returns from the helper alone, so after a failed load the test body still runs on.
    void Read(const std::string& text, const WideString& skinSourceRoot = WideString())
    {
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before the reader opens it. A named stream would need closing by
        // hand here.
        std::ofstream(mRoot / "source" / "Application.dsc", std::ios::binary) << text;
        ASSERT_EQ(LoadApplicationDescriptorJson(descriptor, skins, Wide(mRoot / "source"), u"Application.dsc",
                                                skinSourceRoot),
                  S_OK);
    }
    // Loads the tree as the only source, so anything the save left behind in "source" would show
    // as a failed or different load. The document lies directly in the folder for Read but under
    // AppSkins here, and the same call is expected to find both.
    void ReadSaved()
    {
        ASSERT_EQ(LoadApplicationDescriptorJson(descriptor, skins, Wide(mRoot / "tree"), u"Application.dsc",
                                                Wide(mRoot / "tree")),
                  S_OK);
    }
    // Returns the result instead of asserting it, because several tests expect E_FAIL. The target
    // is the same on each call, so a second save in one test writes over the files of the first.
    HRESULT Save() { return WriteApplicationDescriptor(descriptor, Wide(mRoot / "tree"), u"Application.dsc", true); }
    // A file that cannot be opened gives an empty string and no error, so two missing files would
    // compare equal. That is why the callers assert the save before they compare texts. Binary
    // mode keeps line ends as they were written.
    std::string Saved(const std::string& relative = "AppSkins/Application.dsc") const
    {
        std::ifstream in(mRoot / "tree" / relative, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static WideString Wide(const fs::path& path) { return WideString(path.string().c_str()); }

    fs::path mRoot;
    // Both are refilled by Read and by ReadSaved. Raw pointers or references into the old model
    // must not be used past such a call; what is needed later has to be held by a counted pointer
    // or copied as text.
    RCPtr<LApplicationDescriptor> descriptor;
    ControlSkinMap skins;
};

// Fixes the exact text, so a changed key order, indentation or number format fails here even when
// the reader would accept it. Anyone who changes the format on purpose has to change this text and
// PlacementText together.
TEST_F(JsonSkinWriter, WritesTheFormatByteForByte)
{
    Read(Document());
    ASSERT_EQ(Save(), S_OK);
    // The keys come in the writer's order, not the source's: "color" moves ahead of "type", and
    // "layout" ahead of "font". A string table entry read without "help" gets an empty one, while
    // font values that were not given stay out. The factor 0.01 comes back as 0.009999999776482582
    // because it is held as a float and printed as a double. An empty list stays on one line, and
    // no newline follows the last brace.
    const std::string expected =
        "{\n"
        "\t\"version\": 1,\n"
        "\t\"name\": \"Panel\",\n"
        "\t\"locales\": [\n\t\t9\n\t],\n"
        "\t\"colorizers\": [\n\t\t{\n\t\t\t\"name\": \"Red\",\n\t\t\t\"color\": \"#FF000080\",\n\t\t\t\"type\": \"solid\"\n\t\t}\n\t],\n"
        "\t\"parts\": [\n\t\t{\n\t\t\t\"name\": \"Fill\",\n\t\t\t\"width\": 4,\n\t\t\t\"height\": 4,\n"
        "\t\t\t\"resize\": \"stretch\",\n\t\t\t\"colorizer\": \"Red\",\n"
        "\t\t\t\"colorizerAlphaMod\": 0.009999999776482582\n\t\t}\n\t],\n"
        "\t\"looks\": [\n\t\t{\n\t\t\t\"name\": \"Plain\",\n\t\t\t\"clientPart\": {\n\t\t\t\t\"name\": \"Fill\",\n"
        "\t\t\t\t\"offsetLeft\": 1,\n\t\t\t\t\"offsetTop\": 2,\n\t\t\t\t\"offsetRight\": 3,\n"
        "\t\t\t\t\"offsetBottom\": 4\n\t\t\t}\n\t\t}\n\t],\n"
        "\t\"controls\": [\n"
        "\t\t{\n\t\t\t\"class\": \"Framework.Button\",\n\t\t\t\"skin\": \"Default\",\n"
        "\t\t\t\"lookList\": [\n\t\t\t\tnull,\n\t\t\t\t\"Plain\"\n\t\t\t]\n\t\t},\n"
        "\t\t{\n\t\t\t\"class\": \"Framework.Empty\",\n\t\t\t\"skin\": \"Default\",\n\t\t\t\"lookList\": []\n\t\t}\n"
        "\t],\n"
        "\t\"skins\": [\n\t\t{\n\t\t\t\"name\": \"Main\",\n\t\t\t\"subControls\": [\n"
        "\t\t\t\t{\n\t\t\t\t\t\"name\": \"ok\",\n\t\t\t\t\t\"class\": \"Framework.Button\",\n"
        "\t\t\t\t\t\"skin\": \"Default\",\n"
        "\t\t\t\t\t\"stringTable\": [\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"id\": \"LABEL\",\n\t\t\t\t\t\t\t\"help\": \"\",\n"
        "\t\t\t\t\t\t\t\"strings\": [\n\t\t\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\t\t\"lcid\": 9,\n"
        "\t\t\t\t\t\t\t\t\t\"text\": \"Ok\"\n\t\t\t\t\t\t\t\t}\n\t\t\t\t\t\t\t]\n\t\t\t\t\t\t}\n\t\t\t\t\t],\n"
        "\t\t\t\t\t\"layout\": {\n\t\t\t\t\t\t\"clip\": true,\n\t\t\t\t\t\t\"zOrder\": 0,\n\t\t\t\t\t\t\"lOrder\": 0,\n"
        "\t\t\t\t\t\t\"tabStop\": 1,\n\t\t\t\t\t\t\"visible\": true,\n"
        "\t\t\t\t\t\t\"xPlacement\": " +
        PlacementText("\t\t\t\t\t\t") + ",\n\t\t\t\t\t\t\"yPlacement\": " + PlacementText("\t\t\t\t\t\t") +
        "\n\t\t\t\t\t},\n"
        "\t\t\t\t\t\"font\": {\n\t\t\t\t\t\t\"inheritsFromParent\": false,\n\t\t\t\t\t\t\"size\": 9.5\n\t\t\t\t\t}\n"
        "\t\t\t\t},\n"
        "\t\t\t\t{\n\t\t\t\t\t\"name\": \"none\",\n\t\t\t\t\t\"class\": \"Framework.Empty\",\n"
        "\t\t\t\t\t\"skin\": \"Default\",\n"
        "\t\t\t\t\t\"layout\": {\n\t\t\t\t\t\t\"clip\": false,\n\t\t\t\t\t\t\"zOrder\": 1,\n\t\t\t\t\t\t\"lOrder\": 1,\n"
        "\t\t\t\t\t\t\"tabStop\": 0,\n\t\t\t\t\t\t\"visible\": false,\n"
        "\t\t\t\t\t\t\"xPlacement\": " +
        PlacementText("\t\t\t\t\t\t") + ",\n\t\t\t\t\t\t\"yPlacement\": " + PlacementText("\t\t\t\t\t\t") +
        "\n\t\t\t\t\t}\n\t\t\t\t}\n"
        "\t\t\t]\n\t\t}\n\t]\n"
        "}";
    EXPECT_EQ(Saved(), expected);
}

TEST_F(JsonSkinWriter, ASavedDocumentReadsBackAndSavesIdentically)
{
    // An empty skin and an empty look list are what an unmended writer made unreadable.
    Read(Document(R"(, {"name": "Blank", "suffixes": []})"));
    // The first save settles the form of the text, since the source was compact and in another key
    // order. Only from here on can two texts be compared byte for byte.
    ASSERT_EQ(Save(), S_OK);
    const std::string first = Saved();
    ReadSaved();
    // A fatal check, because the next line indexes the second skin and would read past the end of
    // a shorter list.
    ASSERT_EQ(descriptor->GetSkins().GetCount(), 2u);
    EXPECT_EQ(descriptor->GetSkins().GetData()[1]->GetName().name, u"Blank");
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(Saved(), first);
}

TEST_F(JsonSkinWriter, ExternalControlSkinsGetTheirOwnFileInsideTheTree)
{
    // Each row pairs the names in the document with the one path their file must have. A slash,
    // and a colon too, becomes "#", so "a:b/c" gives a#b#c.skn and "../Evil" gives the single
    // folder "..#Evil" that stays below AppSkins.
    const struct
    {
        const char* label;
        const char* className;
        const char* skinName;
        const char* file;
    } cases[] = {
        {"plain", "Framework.Button", "Default", "AppSkins/Framework.Button/Default.skn"},
        {"separators in the skin", "Framework.Button", "a:b/c", "AppSkins/Framework.Button/a#b#c.skn"},
        {"separators in the class", "../Evil", "Default", "AppSkins/..#Evil/Default.skn"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Files of the row before must go, in both trees. Otherwise the Default.skn or the
        // document saved for one row could satisfy a check or a load in the next.
        fs::remove_all(mRoot / "tree");
        fs::remove_all(mRoot / "source" / "AppSkins");
        nlohmann::json document = nlohmann::json::parse(Document());
        // A sub-control refers to its control skin by class and skin name together, so both are
        // changed in the controls array and in the sub-control. Changing one place alone would
        // leave the reference without its entry.
        document["controls"][0]["class"] = c.className;
        document["controls"][0]["skin"] = c.skinName;
        auto& control = document["skins"][0]["subControls"][0];
        control["class"] = c.className;
        control["skin"] = c.skinName;
        control["storage"] = "external";
        // The control skin's own file, where the source tree keeps it.
        const fs::path source = mRoot / "source" / fs::path(c.file);
        fs::create_directories(source.parent_path());
        std::ofstream(source, std::ios::binary) << R"({"lookList": [null]})";
        Read(document.dump(), Wide(mRoot / "source"));
        ASSERT_EQ(Save(), S_OK);
        EXPECT_TRUE(fs::exists(mRoot / "tree" / c.file));
        // This is where the file would land if the class were joined to the path as it is:
        // AppSkins/../Evil comes to the folder Evil at the top of the tree.
        EXPECT_FALSE(fs::exists(mRoot / "tree" / "Evil"));
        EXPECT_NE(Saved().find("\"storage\": \"external\""), std::string::npos);
        const std::string first = Saved();
        ReadSaved();
        ASSERT_EQ(Save(), S_OK);
        EXPECT_EQ(Saved(), first);
    }
}

// Unlike "../Evil", this class has no separator that could be replaced, and as a folder name it
// means the parent of AppSkins. With no usable name left, the save has to fail as a whole.
TEST_F(JsonSkinWriter, AnExternalControlSkinWhoseClassCannotBeAFolderRefusesTheSave)
{
    nlohmann::json document = nlohmann::json::parse(Document());
    document["controls"][0]["class"] = "..";
    document["skins"][0]["subControls"][0]["class"] = "..";
    // The load succeeds with this class because the control skin is still stored inside the
    // document, where its class is a mere string. It becomes a path only once the storage is
    // switched to external.
    Read(document.dump());
    // A class the reader finds no file for: only the editor's storage choice makes it external.
    descriptor->GetSkins().GetData()[0]->GetChildren().GetData()[0]->GetSkinDescriptor()->flag = true;
    EXPECT_EQ(Save(), E_FAIL);
}

TEST_F(JsonSkinWriter, TheFrameworkSkinGoesToItsOwnFileAndComesBackInItsPlace)
{
    // The framework skin is put between two others on purpose. Were it the last one, a writer that
    // dropped its place, or a reader that appended it at the end, would still pass.
    Read(Document(R"(, {"name": "Framework.Skinning", "stringTable": [{"id": "OK", "strings": [{"lcid": 9, "text": "Ok"}]}]},
                       {"name": "Later", "subControls": []})"));
    ASSERT_EQ(Save(), S_OK);
    const Json written = Json::parse(Saved());
    ASSERT_EQ(written["skins"].size(), 3u);
    EXPECT_EQ(written["skins"][1], Json({{"name", "Framework.Skinning"}})) << "a name alone stands for the file";
    EXPECT_NE(Saved("SharedComponents/Skins/Framework.Skinning.appskin").find("\"OK\""), std::string::npos);
    ReadSaved();
    // This local name hides the fixture's control skin map. It refers into the model that
    // ReadSaved has just loaded, so it must not be taken before that call.
    const auto& skins = descriptor->GetSkins();
    ASSERT_EQ(skins.GetCount(), 3u);
    EXPECT_EQ(skins.GetData()[0]->GetName().name, u"Main");
    EXPECT_EQ(skins.GetData()[1]->GetName().name, u"Framework.Skinning");
    EXPECT_EQ(skins.GetData()[2]->GetName().name, u"Later");
    // The table is dereferenced below, so its absence has to stop the test here. The entry can
    // only have come from the separate skin file, since the main document holds nothing but the
    // skin's name.
    ASSERT_TRUE(skins.GetData()[1]->stringTable);
    StringTableEntry ok;
    EXPECT_TRUE(skins.GetData()[1]->stringTable->GetEntry(u"OK", ok));
}

// Follows images from a look list through look and part to the file, for two owners. The button in
// "Main" leads to knob.png and mask.png, which belong in Images; the control in
// "Framework.Skinning" alone leads to editor.png, which belongs in SharedComponents.
TEST_F(JsonSkinWriter, TheImagesThePartsUseAreWrittenIntoTheTree)
{
    fs::create_directories(mRoot / "source" / "Images");
    // The contents are plain words, not image data, so loading and saving must get by without
    // decoding them. Each file has its own words, which shows up a mix-up of image, mask and
    // editor file that equal contents would hide.
    std::ofstream(mRoot / "source" / "Images" / "knob.png", std::ios::binary) << "knob bytes";
    std::ofstream(mRoot / "source" / "Images" / "mask.png", std::ios::binary) << "mask bytes";
    std::ofstream(mRoot / "source" / "Images" / "editor.png", std::ios::binary) << "editor bytes";
    nlohmann::json document = nlohmann::json::parse(Document(
        R"(, {"name": "Framework.Skinning", "subControls": [{"name": "apply", "class": "Framework.Editor", "skin": "Default",
              "layout": {"clip": true, "zOrder": 0, "lOrder": 0, "tabStop": 0, "visible": true,
                         "xPlacement": )" + std::string(CompactPlacement) + R"(, "yPlacement": )" + CompactPlacement + R"(}}]})"));
    // In nlohmann::json, a braced list whose elements are all pairs that start with a string
    // becomes an object; other lists become arrays. One element that is not such a pair would
    // silently turn the whole part into an array.
    document["parts"].push_back({{"name", "Knob"}, {"width", 4}, {"height", 4}, {"resize", "tile"},
                                 {"imageFile", "knob.png"}, {"imageLocX", 0}, {"imageLocY", 0},
                                 {"maskFile", "mask.png"}, {"maskLocX", 0}, {"maskLocY", 0}});
    document["parts"].push_back({{"name", "EditorFace"}, {"width", 4}, {"height", 4}, {"resize", "tile"},
                                 {"imageFile", "editor.png"}, {"imageLocX", 0}, {"imageLocY", 0}});
    document["looks"].push_back({{"name", "Knobbed"},
                                 {"clientPart", {{"name", "Knob"}, {"offsetLeft", 0}, {"offsetTop", 0},
                                                 {"offsetRight", 0}, {"offsetBottom", 0}}}});
    document["looks"].push_back({{"name", "EditorLook"},
                                 {"clientPart", {{"name", "EditorFace"}, {"offsetLeft", 0}, {"offsetTop", 0},
                                                 {"offsetRight", 0}, {"offsetBottom", 0}}}});
    // The part and the look count as used only because a control skin lists the look. This
    // one-element list replaces the null and "Plain" that the document came with.
    document["controls"][0]["lookList"] = {"Knobbed"};
    document["controls"].push_back({{"class", "Framework.Editor"}, {"skin", "Default"}, {"lookList", {"EditorLook"}}});
    Read(document.dump());
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(Saved("Images/knob.png"), "knob bytes");
    EXPECT_EQ(Saved("Images/mask.png"), "mask bytes");
    EXPECT_EQ(Saved("SharedComponents/Images/editor.png"), "editor bytes") << "used by the editor's skin alone";
    EXPECT_FALSE(fs::exists(mRoot / "tree" / "Images" / "editor.png"));
    // The tree reads back by itself, and saves the same again over its own images.
    const std::string first = Saved();
    ReadSaved();
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(Saved(), first);
    // The second save reads its images from the same tree that it writes to. A writer that emptied
    // the target before it had read the source would leave no bytes here.
    EXPECT_EQ(Saved("Images/knob.png"), "knob bytes");
}

TEST_F(JsonSkinWriter, AnImageThatCannotBeReadFailsTheSaveBeforeAFileIsWritten)
{
    fs::create_directories(mRoot / "source" / "Images");
    std::ofstream(mRoot / "source" / "Images" / "knob.png", std::ios::binary) << "knob bytes";
    nlohmann::json document = nlohmann::json::parse(Document());
    document["parts"].push_back({{"name", "Knob"}, {"width", 4}, {"height", 4}, {"resize", "tile"},
                                 {"imageFile", "knob.png"}, {"imageLocX", 0}, {"imageLocY", 0}});
    document["looks"].push_back({{"name", "Knobbed"},
                                 {"clientPart", {{"name", "Knob"}, {"offsetLeft", 0}, {"offsetTop", 0},
                                                 {"offsetRight", 0}, {"offsetBottom", 0}}}});
    document["controls"][0]["lookList"] = {"Knobbed"};
    Read(document.dump());
    // The image must exist while the document is loaded and be gone when it is saved. What fails
    // is therefore the save's own reading of the file, not the load.
    fs::remove(mRoot / "source" / "Images" / "knob.png");
    EXPECT_EQ(Save(), E_FAIL);
    // SetUp does not make this folder, so its absence shows that not even a directory was created
    // before the image was found missing.
    EXPECT_FALSE(fs::exists(mRoot / "tree")) << "nothing of the save is written";
}

TEST_F(JsonSkinWriter, AFailedSaveLeavesTheOldFilesWhole)
{
    Read(Document());
    ASSERT_EQ(Save(), S_OK);
    const std::string before = Saved();
    // The old file is read-only: the new text cannot take its place.
    fs::permissions(mRoot / "tree" / "AppSkins" / "Application.dsc",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The locales go from 9 to 7, so the text of a save that went through would differ from the
    // old one. With an unchanged model the last check would hold either way.
    descriptor->locales = {7};
    // On POSIX systems a rename over a file needs write permission on the folder, not on the file
    // itself. The refusal expected here thus depends on the writer respecting the mode of the
    // target, not on the rename failing.
    EXPECT_EQ(Save(), E_FAIL);
    EXPECT_EQ(Saved(), before);
}

TEST_F(JsonSkinWriter, ACodeTheReaderCannotTakeBackRefusesTheSave)
{
    Read(Document());
    // The first sub-control is used because the document gives it a font. Overflow modes are
    // written as words, such as "wrap" in a round trip below, and 7 is a value without a word, so
    // the writer has nothing to put down that the reader would take.
    descriptor->GetSkins().GetData()[0]->GetChildren().GetData()[0]->font->xOverflow = 7;
    EXPECT_EQ(Save(), E_FAIL);
    EXPECT_FALSE(fs::exists(mRoot / "tree" / "AppSkins" / "Application.dsc"));
}
// What a look-list entry comes to: its members as the look resolves them and the places it gives
// them in a look of one size.
struct DrawnLook
{
    RectL client;
    std::vector<RectL> parts;
    // When this is false, the text box keeps its default value. Two looks without text thus agree
    // on the box as well, and the comparison needs no special case.
    bool text = false;
    RectF textBox;
    // Stays at -1 when no font is found, which keeps "no font" apart from the style 1 that the
    // tests set.
    LONG textStyle = -1;

    // Builds a real look from the entry and sizes it before asking for any rectangle, because the
    // places of docked parts depend on the size. The text box is asked for the same 60 by 24, so
    // that all members describe one look.
    explicit DrawnLook(const RCPtr<LLookDescriptor>& entry)
    {
        const RCPtr<LLook> look = LLook::Create(entry, false);
        look->SetSize(60, 24);
        client = look->GetClientRect();
        parts = look->GetPartRects();
        text = bool(look->GetLabelText());
        if (text)
            textBox = look->GetTextRect(60, 24);
        // The entry's own text placement comes first and the base look's is used only when the
        // entry has none. Reading the base look alone would miss a font that was given as an
        // override.
        const ConstRCPtr<LLookTextDescriptor>& own = entry->textPlacement;
        const ConstRCPtr<LLookTextDescriptor>& shown = own ? own : entry->GetBaseLook()->GetTextPlacement();
        if (shown && shown->GetFont())
            textStyle = shown->GetFont()->style;
    }
    bool operator==(const DrawnLook& other) const
    {
        const auto same = [](const RectL& a, const RectL& b) {
            return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
        };
        // The part counts are compared before std::equal, which walks the second list for the
        // length of the first and would run past a shorter one. Floats are compared exactly, since
        // equal stored values must give equal results.
        return same(client, other.client) && parts.size() == other.parts.size() &&
               std::equal(parts.begin(), parts.end(), other.parts.begin(), same) && text == other.text &&
               textBox.x == other.textBox.x && textBox.y == other.textBox.y &&
               textBox.width == other.textBox.width && textBox.height == other.textBox.height &&
               textStyle == other.textStyle;
    }
};

// Neither the colour nor the part is given a name, so text that uses this ink can come back only
// if the writer also records parts that nothing in the document names.
ConstRCPtr<LVisualPartDescriptor> InkPart(const LColor& color)
{
    return LVisualPartDescriptor::CreateFromColorizer(
        LColorizer::CreateAnonymous(LColorizer::Solid, color, LColor(0, 0, 0, 0), 0, 0, 0, 0), {4, 4},
        LVisualPartDescriptor::Stretch, 1.0f, ImageRef());
}

// The font departs from the default in style and family, so a font that is dropped or replaced by
// the default on the way shows in the comparison. The tests look for style 1 again after the
// reload.
ConstRCPtr<LLookTextDescriptor> BoldText(const ConstRCPtr<LVisualPartDescriptor>& ink)
{
    LookTextPlacement placement;
    placement.leftAbsolute = 2;
    placement.rightRelative = 1;
    placement.rightAbsolute = -2;
    placement.bottomRelative = 1;
    placement.verticalAlignment = 0.5f;
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    font->style = 1;
    font->family = u"Nunito";
    return ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, ink, font));
}

// Entries of one look list given overrides as the control edit dialog gives them: a new entry over
// the look, its overrides set, put in the entry's place.
TEST_F(JsonSkinWriter, EveryEntrysOverridesAndATextsFontAreWrittenAndReadBackAsTheyDraw)
{
    Json document = Json::parse(Document());
    // Entry 0 stays null and entry 1 stays untouched as the yardstick. Entry 2 gets another client
    // part, entry 3 a frame list and a text, entry 4 an empty list and no text, and entry 5
    // becomes a different look altogether.
    document["controls"][0]["lookList"] = {nullptr, "Plain", "Plain", "Plain", "Plain", "Plain"};
    Read(document.dump());
    // Walks down from the fixture's descriptor on each call instead of keeping the list. After
    // ReadSaved the same expression therefore gives the list of the reloaded model and not that of
    // the old one.
    const auto entries = [this] {
        return descriptor->GetSkins().GetData()[0]->GetChildren().GetData()[0]->GetSkinDescriptor()->GetLookList();
    };
    // A counted pointer, so the entry outlives the model it came from and can still be compared
    // with the reloaded one at the end.
    const RCPtr<LLookDescriptor> plain = entries()->GetData()[1];
    const ConstRCPtr<LVisualPartDescriptor> fill = plain->GetBaseLook()->GetClientArea()->GetPart();
    // The new entry goes into the list first and is returned as well. List and caller share one
    // object, so overrides set on the result afterwards are part of the model that is saved.
    const auto overridden = [&](ULONG index) {
        RCPtr<LLookDescriptor> entry = plain->Create(true);
        entries()->GetData()[index] = entry;
        return entry;
    };
    DockedPartPlacement inset;
    inset.edgeFlags = 15;
    inset.left = 3;
    inset.right = -2;
    overridden(2)->clientPart = LDockedPart::Create(fill, inset);
    // A list and a text that only an entry uses, of parts and colours no look names.
    DockedPartPlacement corner;
    // Two edge bits (1 | 2 = 3) with a width of 5, where the entry above sets four (15) and no
    // width. The part itself is 2 by 2, so a width lost in the file would not come back by chance
    // from the part's own size.
    corner.edgeFlags = 1 | 2;
    corner.hasWidth = true;
    corner.width = 5;
    const ConstRCPtr<LVisualPartDescriptor> dot = LVisualPartDescriptor::CreateNamedFromColorizer(
        u"Dot", LColorizer::Create(u"Blue", LColorizer::Solid, LColor(0, 0, 1, 1), LColor(0, 0, 0, 0), 0, 0, 0, 0),
        {2, 2}, LVisualPartDescriptor::Stretch, 1.0f, ImageRef());
    const RCPtr<LLookDescriptor> framed = overridden(3);
    framed->nonClientList = CreateNonClientList(u"Corner", {LDockedPart::Create(dot, corner)});
    framed->textPlacement = BoldText(InkPart(LColor(0, 1, 0, 1)));
    const RCPtr<LLookDescriptor> bare = overridden(4);
    // An empty list and a "none" text are overrides in their own right. A null member would mean
    // that the entry overrides nothing and the look's own member applies, so the writer has to
    // keep the two apart.
    bare->nonClientList = LNonClientList::GetEmpty();
    bare->textPlacement = LLookTextDescriptor::GetNone();
    // A look of a text of its own font, as the base look page makes it.
    entries()->GetData()[5] = LLookDescriptor::CreateForLook(CreateLookDescriptorBase(
        plain->GetBaseLook()->GetClientArea(), nullptr, BoldText(InkPart(LColor(1, 1, 0, 1)))));
    // Holds the edited entries by counted pointer, because ReadSaved drops the model whose list
    // contained them.
    std::vector<RCPtr<LLookDescriptor>> edited;
    for (ULONG i = 0; i < entries()->GetCount(); ++i)
        edited.push_back(entries()->GetData()[i]);
    // Were the list not made, entry 3 would be saved and read back without one, and the comparison
    // would pass without having tested a frame override.
    ASSERT_TRUE(framed->nonClientList);
    ASSERT_EQ(Save(), S_OK);
    const std::string first = Saved();

    ReadSaved();
    ASSERT_EQ(entries()->GetCount(), edited.size());
    EXPECT_FALSE(entries()->GetData()[0]);
    // Starts at 1 because entry 0 is null and was checked just above; DrawnLook dereferences the
    // entry it is given.
    for (ULONG i = 1; i < edited.size(); ++i)
    {
        SCOPED_TRACE("entry " + std::to_string(i));
        const RCPtr<LLookDescriptor> read = entries()->GetData()[i];
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->IsEqual(*edited[i])) << "the same look with overrides of the same values";
        EXPECT_TRUE(DrawnLook(read) == DrawnLook(edited[i])) << "drawn the same";
    }
    // Equality alone would also hold if both sides had lost their font and showed -1. These checks
    // pin down that the bold style is really there after the reload.
    EXPECT_EQ(DrawnLook(entries()->GetData()[3]).textStyle, 1);
    EXPECT_EQ(DrawnLook(entries()->GetData()[5]).textStyle, 1);
    EXPECT_FALSE(DrawnLook(entries()->GetData()[4]).text);
    EXPECT_TRUE(DrawnLook(entries()->GetData()[4]).parts.empty());
    // The look itself keeps its own members: no entry's override reaches the look's record.
    EXPECT_EQ(entries()->GetData()[1]->GetBaseLook().Get(), plain->GetBaseLook().Get());
    EXPECT_TRUE(DrawnLook(entries()->GetData()[1]) == DrawnLook(plain));
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(Saved(), first) << "a skin read back saves as it was";
}

// ---- round trips ------------------------------------------------------------------------------

std::string RoundTripNarrow(const WideString& text) { return text.ToNarrow().GetBuffer(); }

// Compares two controls and then, by calling itself, the children held by their control skins. The
// path of control names goes along as a trace, so a failure deep in the tree says where it arose.
// A fatal failure ends only the current call, and its siblings are still compared.
void ExpectSameControls(const LControlDescriptor& a, const LControlDescriptor& b, const std::string& where, int depth)
{
    SCOPED_TRACE(where);
    // Control skins contain controls that have skins of their own, so a model that loops back on
    // itself would recurse without end. The limit turns that into a failed test.
    ASSERT_LT(depth, 16);
    EXPECT_EQ(RoundTripNarrow(a.GetName()), RoundTripNarrow(b.GetName()));
    EXPECT_EQ(RoundTripNarrow(a.GetControlName()), RoundTripNarrow(b.GetControlName()));
    EXPECT_EQ(RoundTripNarrow(a.GetClassName()), RoundTripNarrow(b.GetClassName()));
    EXPECT_EQ(RoundTripNarrow(a.GetSkinName()), RoundTripNarrow(b.GetSkinName()));
    ASSERT_TRUE(a.GetLayout() && b.GetLayout());
    EXPECT_TRUE(*a.GetLayout() == *b.GetLayout());
    // Presence is compared before content. With only the guarded comparison below, a member lost
    // on one side would be skipped without a failure.
    EXPECT_EQ(bool(a.createParams), bool(b.createParams));
    if (a.createParams && b.createParams)
    {
        EXPECT_EQ(a.createParams->Compare(b.createParams.Get()), 0);
    }
    EXPECT_EQ(bool(a.stringTable), bool(b.stringTable));
    if (a.stringTable && b.stringTable)
    {
        EXPECT_EQ(a.stringTable->Compare(b.stringTable.Get()), 0);
    }
    // A control must have a font in both models, even where its document gives none. This is
    // stricter than for application skins, where a font missing on both sides is accepted.
    EXPECT_TRUE(a.font && a.font->IsEqual(b.font.Get()));
    EXPECT_EQ(a.inheritsFromParent, b.inheritsFromParent);
    const LSkinDescriptor& skinA = *a.GetSkinDescriptor();
    const LSkinDescriptor& skinB = *b.GetSkinDescriptor();
    EXPECT_EQ(skinA.flag, skinB.flag) << "external storage";
    // A missing look list counts as zero entries and so equals an empty one.
    const ULONG looks = skinA.GetLookList() ? skinA.GetLookList()->GetCount() : 0;
    ASSERT_EQ(looks, skinB.GetLookList() ? skinB.GetLookList()->GetCount() : 0);
    for (ULONG i = 0; i < looks; ++i)
    {
        const RCPtr<LLookDescriptor>& lookA = skinA.GetLookList()->GetData()[i];
        const RCPtr<LLookDescriptor>& lookB = skinB.GetLookList()->GetData()[i];
        ASSERT_EQ(bool(lookA), bool(lookB));
        // Looks, and the parts and colours under them, are shared values of the process.
        if (lookA)
        {
            // Compares addresses, not values, which works because equal looks loaded by both reads
            // are the same object. Overrides on the entries are not looked at here; the test of
            // look list entries covers them.
            EXPECT_EQ(lookA->GetBaseLook().Get(), lookB->GetBaseLook().Get()) << "look " << i;
        }
    }
    const ControlDescriptorList& childrenA = *skinA.GetChildren();
    const ControlDescriptorList& childrenB = *skinB.GetChildren();
    // Children are then compared index by index, so a save that kept all the controls but changed
    // their order fails too.
    ASSERT_EQ(childrenA.GetCount(), childrenB.GetCount());
    for (ULONG i = 0; i < childrenA.GetCount(); ++i)
        ExpectSameControls(*childrenA.GetData()[i], *childrenB.GetData()[i],
                           where + "/" + RoundTripNarrow(childrenA.GetData()[i]->GetControlName()), depth + 1);
}

// Skins are matched by position and by full name, so their order counts as well. Both models must
// be alive at once, which is why the caller loads them into variables of its own.
void ExpectSameModels(const LApplicationDescriptor& a, const LApplicationDescriptor& b)
{
    EXPECT_EQ(RoundTripNarrow(a.GetName()), RoundTripNarrow(b.GetName()));
    EXPECT_EQ(a.locales, b.locales);
    ASSERT_EQ(a.GetSkins().GetCount(), b.GetSkins().GetCount());
    for (ULONG s = 0; s < a.GetSkins().GetCount(); ++s)
    {
        const LAppSkin& skinA = *a.GetSkins().GetData()[s];
        const LAppSkin& skinB = *b.GetSkins().GetData()[s];
        const std::string name = RoundTripNarrow(skinA.GetName().GetFullName());
        EXPECT_EQ(name, RoundTripNarrow(skinB.GetName().GetFullName()));
        // Passes when neither skin has a font or when both have equal ones. A font on one side
        // only fails.
        EXPECT_TRUE((!skinA.font && !skinB.font) || (skinA.font && skinA.font->IsEqual(skinB.font.Get()))) << name;
        EXPECT_EQ(bool(skinA.stringTable), bool(skinB.stringTable)) << name;
        if (skinA.stringTable && skinB.stringTable)
        {
            EXPECT_EQ(skinA.stringTable->Compare(skinB.stringTable.Get()), 0) << name;
        }
        ASSERT_EQ(skinA.GetChildren().GetCount(), skinB.GetChildren().GetCount()) << name;
        for (ULONG i = 0; i < skinA.GetChildren().GetCount(); ++i)
            ExpectSameControls(*skinA.GetChildren().GetData()[i], *skinB.GetChildren().GetData()[i], name, 0);
    }
}

// Every file of a saved tree but its images, by path below the tree.
std::map<std::string, std::string> SavedFiles(const fs::path& tree)
{
    std::map<std::string, std::string> files;
    // Images are left out because the round trip puts both of them into the first tree beforehand,
    // while the second tree gets only what the writer puts there. A case that uses no image would
    // otherwise differ in files that have nothing to do with the save. A missing tree makes the
    // iterator throw.
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file() && entry.path().extension() != ".png")
        {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            files[fs::relative(entry.path(), tree).generic_string()] = text.str();
        }
    return files;
}

// Only the logical order varies between controls; both axes share one placement. The caller can
// thus build lists whose order differs from the order number.
nlohmann::json LayoutOf(int lOrder)
{
    nlohmann::json layout = nlohmann::json::parse(R"({"clip": true, "zOrder": 0, "tabStop": 1, "visible": true})");
    layout["lOrder"] = lOrder;
    layout["xPlacement"] = nlohmann::json::parse(std::string(CompactPlacement));
    layout["yPlacement"] = layout["xPlacement"];
    return layout;
}

nlohmann::json Control(const char* name, const char* className, int lOrder = 0)
{
    return {{"name", name}, {"class", className}, {"skin", "Default"}, {"layout", LayoutOf(lOrder)}};
}

// A case is a function that edits a minimal document, in which the skin "Main" has only a name,
// and may add control skin files. It must supply the controls entries for the classes it uses,
// unless their skins are external.
struct RoundTripCase
{
    const char* label;
    // The document and the control skin files of the source tree, by path below it.
    std::function<void(nlohmann::json& document, std::map<std::string, nlohmann::json>& files)> build;
};

const RoundTripCase RoundTripCases[] = {
    {"image, mask and colour parts, gradients, frames and texts",
     [](nlohmann::json& d, std::map<std::string, nlohmann::json>&) {
         d["colorizers"] = nlohmann::json::parse(R"([
             {"name": "Red", "type": "solid", "color": "#FF000080"},
             {"name": "Fade", "type": "linearGradient", "color": "#00FF00FF", "gradientEndColor": "#0000FFFF",
              "gradientStartX": 0.0, "gradientStartY": 0.0, "gradientEndX": 1.0, "gradientEndY": 0.5},
             {"name": "Round", "type": "radialGradient", "color": "#123456FF", "gradientEndColor": "#654321FF"}])");
         // The parts go through the combinations of sources: image alone, image with colour,
         // colour through a mask, and colour alone. The last name starts with an asterisk and is
         // used by the frame list below, so it has to survive as a reference.
         d["parts"] = nlohmann::json::parse(R"([
             {"name": "Knob", "width": 8, "height": 6, "resize": "tile", "imageFile": "knob.png",
              "imageLocX": 2, "imageLocY": 1},
             {"name": "Tinted", "width": 8, "height": 6, "resize": "stretch", "imageFile": "knob.png",
              "imageLocX": 0, "imageLocY": 0, "colorizer": "Red", "colorizerAlphaMod": 0.5},
             {"name": "Masked", "width": 4, "height": 4, "resize": "center", "colorizer": "Fade",
              "maskFile": "mask.png", "maskLocX": 1, "maskLocY": 2},
             {"name": "Flat", "width": 2, "height": 2, "resize": "stretch", "colorizer": "Round"},
             {"name": "*unnamed", "width": 3, "height": 3, "resize": "stretch", "imageFile": "knob.png",
              "imageLocX": 3, "imageLocY": 3}])");
         d["nonClientLists"] = nlohmann::json::parse(R"([{"name": "Frame", "parts": [
             {"name": "Flat", "offsetLeft": 0, "offsetTop": 0, "width": 2},
             {"name": "*unnamed", "offsetLeft": 0, "offsetTop": 2, "offsetBottom": 2}]}])");
         d["looks"] = nlohmann::json::parse(R"([
             {"name": "Framed", "clientPart": {"name": "Knob", "offsetLeft": 1, "offsetTop": 1, "offsetRight": 1,
              "offsetBottom": 1}, "nonClientList": "Frame",
              "text": {"xAlignment": 0.5, "xRelOffset": [0.0, 1.0], "xAbsOffset": [2, 2], "yAlignment": 0.0,
                       "yRelOffset": [0.0, 1.0], "yAbsOffset": [0, 1], "part": "Tinted"}},
             {"name": "Plain", "clientPart": {"name": "Masked", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0,
              "offsetBottom": 0}}])");
         d["controls"] = nlohmann::json::parse(
             R"([{"class": "Framework.Button", "skin": "Default", "lookList": ["Framed", null, "Plain"]}])");
         // json::array is spelled out because a brace around a single value is easily taken for
         // that value itself; the skin needs a list even for one control.
         d["skins"][0]["subControls"] = nlohmann::json::array({Control("ok", "Framework.Button")});
     }},
    {"external control skins, nested controls, menus, string tables and create parameters",
     [](nlohmann::json& d, std::map<std::string, nlohmann::json>& files) {
         d["locales"] = nlohmann::json::array({9, 7, 1036});
         // The panel is stored externally, so its class has no entry in this document's controls
         // array; its looks and children are in the file added below. The parameter values are
         // strings whatever their type, and one contains quotes that must be escaped.
         nlohmann::json panel = Control("panel", "Framework.Panel");
         panel["storage"] = "external";
         panel["createParams"] = nlohmann::json::parse(R"([
             {"id": "FOCUSABLE", "type": "bool", "value": "true"},
             {"id": "STEPS", "type": "integer", "value": "12"},
             {"id": "GAIN", "type": "real", "value": "0.25"},
             {"id": "CAPTION", "type": "string", "value": "Gain \"A\""}])");
         // The entries mix numbered and named identifiers, a text with and without help, and
         // languages in differing order. The accented letter checks that text beyond ASCII
         // survives both passes.
         panel["stringTable"] = nlohmann::json::parse(R"([
             {"id": "CONTEXT_MENU.0.NID_COPY_REQ", "help": "copy", "strings": [{"lcid": 9, "text": "Copy|Ctrl+C"},
              {"lcid": 7, "text": "Kopieren|Strg+C"}, {"lcid": 1036, "text": "Copier"}]},
             {"id": "CONTEXT_MENU.1.EDIT.", "strings": [{"lcid": 9, "text": "Edit"}, {"lcid": 7, "text": "Bearbeiten"}]},
             {"id": "CONTEXT_MENU.EDIT.0.NID_PASTE_REQ", "strings": [{"lcid": 9, "text": "Paste"}]},
             {"id": "LABEL", "strings": [{"lcid": 1036, "text": "Étiquette"}, {"lcid": 9, "text": "Label"}]}])");
         panel["font"] = {{"inheritsFromParent", false}, {"family", "Tahoma"}, {"size", 11.0}, {"style", 1},
                          {"xOverflow", "wrap"}, {"yOverflow", "expand"}};
         d["skins"][0]["subControls"] = nlohmann::json::array({panel, Control("ok", "Framework.Button", 1)});
         d["skins"][0]["stringTable"] = nlohmann::json::parse(R"([{"id": "TITLE", "help": "the title",
             "strings": [{"lcid": 9, "text": "Panel"}, {"lcid": 7, "text": "Tafel"}]}])");
         d["controls"] = nlohmann::json::parse(
             R"([{"class": "Framework.Button", "skin": "Default", "lookList": []}])");
         // The panel's control skin lives in its own file and holds two buttons and an external knob.
         nlohmann::json knob = Control("knob", "Framework.Knob", 2);
         knob["storage"] = "external";
         // The children are listed with order numbers 1, 0 and 2, so a save that sorted them by
         // number would be noticed. The file has its own controls array for the button it uses,
         // just like the main document.
         files["AppSkins/Framework.Panel/Default.skn"] = {
             {"lookList", nlohmann::json::array()},
             {"subControls", {Control("b", "Framework.Button", 1), Control("a", "Framework.Button", 0), knob}},
             {"controls", nlohmann::json::parse(
                 R"([{"class": "Framework.Button", "skin": "Default", "lookList": []}])")}};
         // The knob is external inside an external skin. Its file still lies directly below
         // AppSkins under its own class, not in the panel's folder, so saving has to descend
         // through one external skin to reach the next.
         files["AppSkins/Framework.Knob/Default.skn"] = {{"lookList", nlohmann::json::array()}};
     }},
    {"suffixes, fonts and the editor's own skin file",
     [](nlohmann::json& d, std::map<std::string, nlohmann::json>&) {
         d["controls"] = nlohmann::json::parse(
             R"([{"class": "Framework.Button", "skin": "Default", "lookList": []}])");
         // The suffixes are part of the skin's full name, which is what ExpectSameModels compares,
         // so losing one shows up there as well as in the text.
         d["skins"][0]["suffixes"] = nlohmann::json::array({"Large", "Dark"});
         d["skins"][0]["font"] = {{"family", "Verdana"}, {"size", 9.5}, {"style", 2}};
         d["skins"][0]["subControls"] = nlohmann::json::array({Control("ok", "Framework.Button")});
         d["skins"].push_back({{"name", "Framework.Skinning"}, {"subControls", nlohmann::json::array({Control("apply", "Framework.Button")})}});
     }},
};

// For each case, source is loaded and saved as "first", and "first" is loaded and saved as
// "second". The two saved trees must have the same files and text, and the two models must be
// equal. The source text itself is not compared, because the writer sets its own key order and
// form.
TEST_F(JsonSkinWriter, ASavedSkinReadFromAnotherFolderSavesIdenticallyAndEqual)
{
    for (const RoundTripCase& c : RoundTripCases)
    {
        SCOPED_TRACE(c.label);
        // Clears the trees of the case before, "source" included, which is made anew below. The
        // models of that case were local to the loop and are gone by now.
        fs::remove_all(mRoot);
        nlohmann::json document = nlohmann::json::parse(R"({"version": 2, "name": "Panel", "locales": [9],
                                                             "skins": [{"name": "Main"}]})");
        std::map<std::string, nlohmann::json> files;
        c.build(document, files);
        // The source tree, with its images, and the first save's tree, given the same images.
        for (const char* tree : {"source", "first"})
        {
            fs::create_directories(mRoot / tree / "Images");
            for (const char* image : {"knob.png", "mask.png"})
                std::ofstream(mRoot / tree / "Images" / image, std::ios::binary) << "png";
        }
        for (const auto& [path, text] : files)
        {
            fs::create_directories((mRoot / "source" / path).parent_path());
            std::ofstream(mRoot / "source" / path, std::ios::binary) << text.dump();
        }
        // Written after the control skin files but before the load, and closed at once as a
        // temporary. The reader must find the whole source tree in place.
        std::ofstream(mRoot / "source" / "Application.dsc", std::ios::binary) << document.dump();

        RCPtr<LApplicationDescriptor> first;
        ControlSkinMap firstSkins;
        const WideString source = Wide(mRoot / "source");
        ASSERT_EQ(LoadApplicationDescriptorJson(first, firstSkins, source, u"Application.dsc", source), S_OK);
        ASSERT_EQ(WriteApplicationDescriptor(first, Wide(mRoot / "first"), u"Application.dsc", true), S_OK);

        RCPtr<LApplicationDescriptor> second;
        ControlSkinMap secondSkins;
        const WideString saved = Wide(mRoot / "first");
        ASSERT_EQ(LoadApplicationDescriptorJson(second, secondSkins, saved, u"Application.dsc", saved), S_OK);
        ASSERT_EQ(WriteApplicationDescriptor(second, Wide(mRoot / "second"), u"Application.dsc", true), S_OK);

        const auto firstFiles = SavedFiles(mRoot / "first");
        EXPECT_EQ(firstFiles, SavedFiles(mRoot / "second"));
        // The second tree was saved from a model loaded out of another folder. A path of either
        // folder that leaked into a document would tie the skin to this machine, so the text is
        // searched for the test folder's own name.
        for (const auto& [path, text] : firstFiles)
            EXPECT_EQ(text.find(mRoot.filename().string()), std::string::npos) << path << " names a folder:\n" << text;
        ExpectSameModels(*first, *second);
    }
}
} // namespace
} // namespace QV
