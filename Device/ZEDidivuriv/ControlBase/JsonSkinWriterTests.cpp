#include "Device/ZEDidivuriv/ControlBase/JsonSkinWriter.h"

#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace QV
{
namespace
{
namespace fs = std::filesystem;

const char CompactPlacement[] = R"({"position": {"anchor": 0.5, "docked": true, "reference": "client", "relOffset": 1, "absOffset": 324},
    "size": {"reference": "~HGT~slider", "relOffset": 0.0, "absOffset": 10},
    "minSize": {"reference": "children", "relOffset": 0.0, "absOffset": 0},
    "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}})";

std::string Document(const std::string& extraSkins = "")
{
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

class JsonSkinWriter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mRoot = fs::temp_directory_path() /
                (std::string("json-writer-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot / "source");
    }
    void TearDown() override
    {
        descriptor = nullptr;
        skins.clear();
        fs::remove_all(mRoot);
    }

    void Read(const std::string& text)
    {
        std::ofstream(mRoot / "source" / "Application.dsc", std::ios::binary) << text;
        ASSERT_EQ(LoadApplicationDescriptorJson(descriptor, skins, Wide(mRoot / "source"), u"Application.dsc",
                                                WideString()),
                  S_OK);
    }
    void ReadSaved()
    {
        ASSERT_EQ(LoadApplicationDescriptorJson(descriptor, skins, Wide(mRoot / "tree"), u"Application.dsc",
                                                Wide(mRoot / "tree")),
                  S_OK);
    }
    HRESULT Save() { return WriteApplicationDescriptor(descriptor, Wide(mRoot / "tree"), u"Application.dsc", true); }
    std::string Saved(const std::string& relative = "AppSkins/Application.dsc") const
    {
        std::ifstream in(mRoot / "tree" / relative, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static WideString Wide(const fs::path& path) { return WideString(path.string().c_str()); }

    fs::path mRoot;
    RCPtr<LApplicationDescriptor> descriptor;
    ControlSkinMap skins;
};

TEST_F(JsonSkinWriter, WritesTheFormatByteForByte)
{
    Read(Document());
    ASSERT_EQ(Save(), S_OK);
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
    ASSERT_EQ(Save(), S_OK);
    const std::string first = Saved();
    ReadSaved();
    ASSERT_EQ(descriptor->GetSkins().GetCount(), 2u);
    EXPECT_EQ(descriptor->GetSkins().GetData()[1]->GetName().name, u"Blank");
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(Saved(), first);
}

TEST_F(JsonSkinWriter, ExternalControlSkinsGetTheirOwnFileInsideTheTree)
{
    const struct
    {
        const char* label;
        const char* className;
        const char* skinName;
        const char* file; // empty: the save fails
    } cases[] = {
        {"plain", "Framework.Button", "Default", "AppSkins/Framework.Button/Default.skn"},
        {"separators in the skin", "Framework.Button", "a:b/c", "AppSkins/Framework.Button/a#b#c.skn"},
        {"separators in the class", "../Evil", "Default", "AppSkins/..#Evil/Default.skn"},
        {"a class of dots", "..", "Default", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove_all(mRoot / "tree");
        nlohmann::json document = nlohmann::json::parse(Document());
        document["controls"][0]["class"] = c.className;
        document["controls"][0]["skin"] = c.skinName;
        document["skins"][0]["subControls"][0]["class"] = c.className;
        document["skins"][0]["subControls"][0]["skin"] = c.skinName;
        const std::string text = document.dump();
        Read(text);
        // External storage is what a control skin read from its own file carries.
        descriptor->GetSkins().GetData()[0]->GetChildren().GetData()[0]->GetSkinDescriptor()->flag = true;
        if (*c.file == 0)
        {
            EXPECT_EQ(Save(), E_FAIL);
            continue;
        }
        ASSERT_EQ(Save(), S_OK);
        EXPECT_TRUE(fs::exists(mRoot / "tree" / c.file));
        EXPECT_FALSE(fs::exists(mRoot / "tree" / "Evil"));
        ReadSaved();
    }
}

TEST_F(JsonSkinWriter, TheFrameworkSkinGoesToItsOwnFile)
{
    Read(Document(R"(, {"name": "Framework.Skinning", "stringTable": [{"id": "OK", "strings": [{"lcid": 9, "text": "Ok"}]}]})"));
    ASSERT_EQ(Save(), S_OK);
    EXPECT_EQ(Saved().find("Framework.Skinning"), std::string::npos);
    EXPECT_NE(Saved("SharedComponents/Skins/Framework.Skinning.appskin").find("\"OK\""), std::string::npos);
}

TEST_F(JsonSkinWriter, AFailedSaveLeavesTheOldFilesWhole)
{
    Read(Document());
    ASSERT_EQ(Save(), S_OK);
    const std::string before = Saved();
    // The new text cannot be put down beside the old file.
    fs::create_directories(mRoot / "tree" / "AppSkins" / "Application.dsc.saving" / "x");
    descriptor->locales = {7};
    EXPECT_EQ(Save(), E_FAIL);
    EXPECT_EQ(Saved(), before);
}

TEST_F(JsonSkinWriter, ACodeTheReaderCannotTakeBackRefusesTheSave)
{
    Read(Document());
    descriptor->GetSkins().GetData()[0]->GetChildren().GetData()[0]->font->xOverflow = 7;
    EXPECT_EQ(Save(), E_FAIL);
    EXPECT_FALSE(fs::exists(mRoot / "tree" / "AppSkins" / "Application.dsc"));
}
} // namespace
} // namespace QV
