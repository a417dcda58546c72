/*
 * Drives the JSON skin reader from outside: builds documents as JSON values or raw text, writes
 * them to a temporary folder and checks the returned code, the model and the debug text. Most
 * tests start from one small valid document, change a single place in it and load it through the
 * fixture, so a failure can be traced to that change. The fixture keeps the descriptor and the
 * control skins between loads, which lets a test see whether a refused document left them alone.
 * Tests that look at debug text hold a capture object alive around the load. Limits on nesting,
 * size and number are tried on both sides, with generated text where building values would be slow
 * or too deep.
 */
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinValues.h"

#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Platform/Win32/Debug.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace QV
{
namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::json;

WideString Wide(const std::string& text) { return WideString(text.c_str()); }
// The std::string copies the characters before the temporary from ToNarrow goes away at the end of
// the statement, so the result may outlive it.
std::string Narrow(const WideString& text) { return text.ToNarrow().GetBuffer(); }

// The record for one axis: a size of 10 and nothing relative. SubControl uses it for both axes,
// and it holds every key that the layout tests later overwrite.
Json PlacementJson()
{
    return Json::parse(R"({
        "position": {"anchor": 0.0, "docked": false, "reference": "parent", "relOffset": 0.0, "absOffset": 0},
        "size": {"reference": "self", "relOffset": 0.0, "absOffset": 10},
        "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
        "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}})");
}

// The control's skin is found by class and skin name together, so both must match an entry of
// "controls" unless a test wants the load to fail. Controls with the default lOrder of 0 tie and
// stay in document order.
Json SubControl(const std::string& name, const std::string& className, const std::string& skin, int lOrder = 0)
{
    Json layout = {{"clip", true},     {"zOrder", 0},           {"tabStop", 0},          {"visible", true},
                   {"lOrder", lOrder}, {"xPlacement", PlacementJson()}, {"yPlacement", PlacementJson()}};
    return {{"name", name}, {"class", className}, {"skin", skin}, {"layout", layout}};
}

// One of every record kind, each referring to the one before it.
Json MinimalDocument()
{
    // Tests reach into this document by position, such as controls[0] or lookList[1], so new
    // records belong at the end of their arrays. The four client offsets 1 to 4 differ so that
    // swapped edges would show, and the null in the look list checks that an empty entry keeps its
    // index.
    Json document = Json::parse(R"({
        "version": 2,
        "name": "Panel",
        "locales": [9],
        "colorizers": [{"name": "Red", "type": "solid", "color": "#FF0000FF"}],
        "parts": [{"name": "Fill", "width": 4, "height": 4, "resize": "stretch", "colorizer": "Red"}],
        "nonClientLists": [{"name": "Frame", "parts": [{"name": "Fill", "offsetLeft": 0, "offsetTop": 0}]}],
        "looks": [{"name": "Plain",
                   "clientPart": {"name": "Fill", "offsetLeft": 1, "offsetTop": 2, "offsetRight": 3, "offsetBottom": 4},
                   "nonClientList": "Frame",
                   "text": {"xAlignment": 0.5, "xRelOffset": [0.0, 1.0], "xAbsOffset": [2, 2],
                            "yAlignment": 0.5, "yRelOffset": [0.0, 1.0], "yAbsOffset": [0, 0], "part": "Fill"}}],
        "controls": [{"class": "Framework.Button", "skin": "Default", "lookList": [null, "Plain"]}],
        "skins": [{"name": "Main", "subControls": []}]})");
    // Index 0 of the first skin is this control, "ok"; a control that a test pushes afterwards
    // with the same layout order becomes index 1.
    document["skins"][0]["subControls"].push_back(SubControl("ok", "Framework.Button", "Default"));
    return document;
}

// Collects the debug stream for as long as the object lives. The destructor sets the sink to none
// and does not bring back an earlier one, so two captures must not overlap. Lines are joined in
// the order they arrive, which lets a test search the whole output at once.
class DebugCapture
{
public:
    DebugCapture()
    {
        // The sink keeps a pointer to this object, so a capture has to stay where it was made
        // until its destructor has cleared the sink.
        win32::SetDebugOutputSink([this](const std::string& line) { text += line; });
    }
    ~DebugCapture() { win32::SetDebugOutputSink(nullptr); }
    std::string text;
};

// Gives each test its own folder and the two values a load fills. Documents go into the subfolder
// "docs", which leaves the folder above it free for files that a document must not reach and for
// the skin-source tree.
class JsonSkinReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name together keep test processes that run side by side out of each
        // other's files.
        mFolder =
            fs::temp_directory_path() / ("json-skin-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended early may have left a folder under the same process id, and its files
        // would change what a load finds.
        fs::remove_all(mFolder);
        fs::create_directories(mFolder / "docs");
    }
    void TearDown() override
    {
        // The model is released while its folder still exists, and the folder is removed last.
        descriptor = nullptr;
        controlSkins.clear();
        fs::remove_all(mFolder);
    }

    // The path is relative to the test's folder, not to "docs". Missing folders are made on the
    // way, and an existing file is replaced as a whole. The stream is a temporary, so the text is
    // flushed and the file closed before the next statement loads it.
    void Write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories((mFolder / relative).parent_path());
        std::ofstream(mFolder / relative, std::ios::binary) << text;
    }

    // Folder is where the descriptor and the files beside it lie; Root, one level up, is the
    // skin-source tree with "AppSkins". With the two apart, a test can tell which of them a file
    // was taken from.
    WideString Folder() const { return Wide((mFolder / "docs").string()); }
    WideString Root() const { return Wide(mFolder.string()); }

    // Without a second argument no control skin files are looked for. The results land in the
    // fixture's members, so a second load in the same test starts from what the first one left
    // there; tests that check for an untouched or empty descriptor set it beforehand.
    HRESULT Load(const Json& document, const WideString& skinSourceRoot = WideString())
    {
        Write("docs/Application.dsc", document.dump());
        return LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", skinSourceRoot);
    }

    // The reference points into the current descriptor, so it must not be used after another load
    // has replaced that descriptor. The index is not checked; tests assert the count first where
    // it could differ.
    const LAppSkin& Skin(ULONG index) const { return *descriptor->GetSkins().GetData()[index]; }
    const LControlDescriptor& TopControl(ULONG skin, ULONG index) const
    {
        return *Skin(skin).GetChildren().GetData()[index];
    }

    fs::path mFolder;
    RCPtr<LApplicationDescriptor> descriptor;
    ControlSkinMap controlSkins;
};

// The last case shows the order of the bytes. "#00FF00ZZ" has eight places and is taken as
// RRGGBBAA, but the number read is 0x00FF00, that is 0x0000FF00 in eight digits. Red and green are
// then 00, blue is FF and alpha is 00, although the text looks like green.
TEST(JsonColorText, ReadsTheThreeLengthsWithTheirOwnAlphaRules)
{
    const struct
    {
        const char* text;
        float red, green, blue, alpha;
    } cases[] = {
        {"#FF0000", 1, 0, 0, 0},         // six digits leave alpha at 0
        {"#FF0000FF", 1, 0, 0, 1},       //
        {"#FF000080", 1, 0, 0, 128 / 255.0f},
        {"#80", 0, 0, 0, 128 / 255.0f},  // two digits are alpha only
        {"#00FF00ZZ", 0, 0, 1, 0},       // conversion stops at the first non-digit: 0x00FF00
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Components are fractions of 255, so "80" gives 128 / 255, about 0.502. The comparison
        // allows for rounding in the division.
        const LColor color = ParseColorString(c.text);
        EXPECT_NEAR(color.red, c.red, 1e-6);
        EXPECT_NEAR(color.green, c.green, 1e-6);
        EXPECT_NEAR(color.blue, c.blue, 1e-6);
        EXPECT_NEAR(color.alpha, c.alpha, 1e-6);
    }
}

// The missing '#' is found before the length is looked at: the empty text and "FF0000" both have a
// wrong length too, yet they raise id 1000 and not 399.
TEST(JsonColorText, MalformedTextsRaiseTheirOwnIds)
{
    const struct
    {
        const char* text;
        int id;
        const char* what;
    } cases[] = {
        {"#12345", 399, "unexpected color length"},
        {"#1234567890", 399, "unexpected color length"},
        {"", 1000, "color must start with '#'"},
        {"FF0000", 1000, "color must start with '#'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        try
        {
            ParseColorString(c.text);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test by leaving it.
            ADD_FAILURE() << "no error";
        }
        catch (const nlohmann::json::type_error& error)
        {
            EXPECT_EQ(error.id, c.id);
            EXPECT_NE(std::string(error.what()).find(c.what), std::string::npos) << error.what();
        }
    }
}

TEST_F(JsonSkinReader, TheMinimalDocumentBuildsTheWholeModel)
{
    ASSERT_EQ(Load(MinimalDocument()), S_OK);
    EXPECT_EQ(Narrow(descriptor->GetName()), "Panel");
    EXPECT_EQ(descriptor->locales, std::vector<ULONG>{9});
    ASSERT_EQ(descriptor->GetSkins().GetCount(), 1u);
    const LControlDescriptor& ok = TopControl(0, 0);
    EXPECT_EQ(Narrow(ok.GetControlName()), "ok");
    EXPECT_EQ(Narrow(ok.GetName()), "Framework.Button");
    const LookList& looks = *ok.GetSkinDescriptor()->GetLookList();
    ASSERT_EQ(looks.GetCount(), 2u);
    // A null entry stays in the list as an empty pointer, so the entries after it keep their
    // positions.
    EXPECT_FALSE(looks.GetData()[0]);
    const LLookDescriptorBase& look = *looks.GetData()[1]->GetBaseLook();
    EXPECT_EQ(Narrow(look.GetName()), "Plain");
    const DockedPartPlacement& client = look.GetClientArea()->GetPlacement();
    // The flags hold one bit for each offset the document gives: 15 is all four edges. The docked
    // part below gives left and top alone and has 1 | 2, so an offset of 0 still counts as given.
    EXPECT_EQ(client.edgeFlags, 15);
    EXPECT_EQ(client.right, 3);
    ASSERT_EQ(look.GetNonClientList()->GetDockedParts().GetCount(), 1u);
    EXPECT_EQ(look.GetNonClientList()->GetDockedParts().GetData()[0]->GetPlacement().edgeFlags, 1 | 2);
    // The second number of a pair belongs to the far edge: xRelOffset [0.0, 1.0] puts the text's
    // right side at the full width.
    EXPECT_EQ(look.GetTextPlacement()->GetPlacement().rightRelative, 1.0f);
    // One record in "controls" makes one entry in the map, however many controls use it.
    EXPECT_EQ(controlSkins.size(), 1u);
}

// An entry names its look and gives what it overrides of it: a member it leaves out is the look's
// own, a null one is none.
TEST_F(JsonSkinReader, ALookListEntryTakesTheOverridesItGives)
{
    Json document = MinimalDocument();
    // "Ink" and "Edge" are new records that the base look does not use, so finding them in an
    // entry proves that they came from the override.
    document["parts"].push_back(
        {{"name", "Ink"}, {"width", 2}, {"height", 2}, {"resize", "stretch"}, {"colorizer", "Red"}});
    // The additional pair of braces makes "parts" an array that holds one object; without it the
    // value would be the object itself.
    document["nonClientLists"].push_back({{"name", "Edge"}, {"parts", {{{"name", "Ink"}, {"offsetRight", 0}}}}});
    // This is a copy, so the changes below reach the override and not the look. The other two
    // offsets are kept because an override has to be complete: one without an offset is refused.
    Json client = document["looks"][0]["clientPart"];
    client["offsetLeft"] = 3;
    client["offsetRight"] = -2;
    Json text = document["looks"][0]["text"];
    text["part"] = "Ink";
    text["font"] = {{"family", "Nunito"}, {"size", 11.0}, {"style", 1}, {"xOverflow", "wrap"}};
    // Entry 0 and entry 4 are bare names, entry 1 overrides the client area, entry 2 sets two
    // members to none, and entry 3 replaces the same two. The second bare name at the end shows
    // that overrides do not carry over to later entries.
    document["controls"][0]["lookList"] = {"Plain",
                                           {{"name", "Plain"}, {"clientPart", client}},
                                           {{"name", "Plain"}, {"nonClientList", nullptr}, {"text", nullptr}},
                                           {{"name", "Plain"}, {"nonClientList", "Edge"}, {"text", text}},
                                           "Plain"};
    ASSERT_EQ(Load(document), S_OK);
    const LookList& looks = *TopControl(0, 0).GetSkinDescriptor()->GetLookList();
    ASSERT_EQ(looks.GetCount(), 5u);
    const LLookDescriptor& plain = *looks.GetData()[0];
    for (ULONG i = 1; i < looks.GetCount(); ++i)
    {
        ASSERT_TRUE(looks.GetData()[i]);
        // Comparing pointers shows that the entries share one base look instead of holding copies
        // of it, so an override must be stored in the entry and never written into the look.
        EXPECT_EQ(looks.GetData()[i]->GetBaseLook().Get(), plain.GetBaseLook().Get()) << "entry " << i;
    }
    for (const ULONG plainEntry : {0u, 4u})
    {
        const LLookDescriptor& entry = *looks.GetData()[plainEntry];
        EXPECT_TRUE(!entry.clientPart && !entry.nonClientList && !entry.textPlacement)
            << "a name alone overrides nothing";
    }
    EXPECT_EQ(plain.GetBaseLook()->GetClientArea()->GetPlacement().left, 1) << "the look keeps its own";

    const LLookDescriptor& inset = *looks.GetData()[1];
    ASSERT_TRUE(inset.clientPart);
    EXPECT_EQ(inset.clientPart->GetPlacement().edgeFlags, 15);
    EXPECT_EQ(inset.clientPart->GetPlacement().left, 3);
    EXPECT_EQ(inset.clientPart->GetPlacement().right, -2);
    EXPECT_TRUE(!inset.nonClientList && !inset.textPlacement);

    // The two kinds of absence differ. A member left out is a null pointer and the look's own
    // applies; a member given as null becomes the shared empty list or the shared "none" text,
    // which replaces the look's own. Code that tests only for a null pointer would draw the look's
    // frame where the document asked for none.
    const LLookDescriptor& bare = *looks.GetData()[2];
    EXPECT_FALSE(bare.clientPart);
    EXPECT_EQ(bare.nonClientList.Get(), LNonClientList::GetEmpty().Get());
    EXPECT_EQ(bare.textPlacement.Get(), LLookTextDescriptor::GetNone().Get());

    const LLookDescriptor& framed = *looks.GetData()[3];
    ASSERT_TRUE(framed.nonClientList && framed.textPlacement);
    EXPECT_EQ(Narrow(framed.nonClientList->GetName()), "Edge");
    EXPECT_EQ(Narrow(framed.textPlacement->GetForegroundPart()->GetName()), "Ink");
    const LFontDescriptor& font = *framed.textPlacement->GetFont();
    EXPECT_EQ(Narrow(font.family), "Nunito");
    EXPECT_EQ(font.size, 11.0f);
    EXPECT_EQ(font.style, 1);
    EXPECT_EQ(font.xOverflow, LFontDescriptor::OverflowWrap);
    // A font key that is left out is marked as unset, which can be told apart from any overflow
    // mode the document could have named.
    EXPECT_EQ(font.yOverflow, LFontDescriptor::OverflowUnset);
    const RCPtr<LFontDescriptor> plainFont = LFontDescriptor::CreateDefault();
    EXPECT_TRUE(plain.GetBaseLook()->GetTextPlacement()->GetFont()->IsEqual(plainFont.Get()))
        << "a text without \"font\" has the default font";
}

// The name is missing as a key while the locales are present but empty. The first gives
// "Application" and the second gives the single locale 9, so a loaded descriptor has a locale in
// either case.
TEST_F(JsonSkinReader, DefaultsApplyForAMissingNameAndEmptyLocales)
{
    Json document = MinimalDocument();
    document.erase("name");
    document["locales"] = Json::array();
    ASSERT_EQ(Load(document), S_OK);
    EXPECT_EQ(Narrow(descriptor->GetName()), "Application");
    EXPECT_EQ(descriptor->locales, std::vector<ULONG>{9});
}

// One way to spoil the minimal document, and the error it must give. The change gets a fresh
// document each time, so it may assume the original contents and positions.
struct ErrorCase
{
    const char* label;
    std::function<void(Json&)> change;
    const char* what; // the library's whole message, id included
};

// The messages are compared as whole texts, with the JSON library's own ids and wording for errors
// raised inside it. Rewording an error in the reader, or reading through a different library call,
// therefore shows up here. Each change should leave the rest of the document valid, since reading
// stops at the first error and another one could hide the one meant.
const ErrorCase ErrorCases[] = {
    {"records not an array", [](Json& d) { d["colorizers"] = 5; }, "[json.exception.type_error.1000] array expected"},
    {"look list not an array", [](Json& d) { d["controls"][0]["lookList"] = "Plain"; },
     "[json.exception.type_error.1000] array expected"},
    {"colour without #", [](Json& d) { d["colorizers"][0]["color"] = "FF0000"; },
     "[json.exception.type_error.1000] color must start with '#'"},
    {"colour length", [](Json& d) { d["colorizers"][0]["color"] = "#12345"; },
     "[json.exception.type_error.399] unexpected color length"},
    {"colour type", [](Json& d) { d["colorizers"][0]["type"] = "conic"; },
     "[json.exception.type_error.1000] unexpected color type: conic"},
    {"resize type", [](Json& d) { d["parts"][0]["resize"] = "fill"; },
     "[json.exception.type_error.1000] unexpected resize type: fill"},
    {"unknown colorizer", [](Json& d) { d["parts"][0]["colorizer"] = "Blue"; },
     "[json.exception.type_error.1000] colorizer not found"},
    {"part without colour or image", [](Json& d) { d["parts"][0].erase("colorizer"); },
     "[json.exception.type_error.1000] neither 'colorizer' nor 'imageFile' is defined"},
    {"empty image name", [](Json& d) { d["parts"][0]["imageFile"] = ""; },
     "[json.exception.type_error.1000] 'imageFile' is defined but empty"},
    {"missing image",
     [](Json& d) {
         // The two location keys are given so that the missing file is the one thing wrong with
         // the part.
         d["parts"][0]["imageFile"] = "missing.png";
         d["parts"][0]["imageLocX"] = 0;
         d["parts"][0]["imageLocY"] = 0;
     },
     "[json.exception.type_error.1000] image file could not be found"},
    {"empty mask name", [](Json& d) { d["parts"][0]["maskFile"] = ""; },
     "[json.exception.type_error.1000] 'maskFile' is defined but empty"},
    {"missing mask", [](Json& d) { d["parts"][0]["maskFile"] = "missing.png"; },
     "[json.exception.type_error.1000] mask file could not be found"},
    {"unknown client part", [](Json& d) { d["looks"][0]["clientPart"]["name"] = "Nope"; },
     "[json.exception.type_error.1000] part not found"},
    {"unknown docked part", [](Json& d) { d["nonClientLists"][0]["parts"][0]["name"] = "Nope"; },
     "[json.exception.type_error.1000] part not found"},
    {"unknown non-client list", [](Json& d) { d["looks"][0]["nonClientList"] = "Nope"; },
     "[json.exception.type_error.1000] non-client list not found"},
    {"unknown text part", [](Json& d) { d["looks"][0]["text"]["part"] = "Nope"; },
     "[json.exception.type_error.1000] text foreground client part not found"},
    {"unknown look", [](Json& d) { d["controls"][0]["lookList"][1] = "Nope"; },
     "[json.exception.type_error.1000] look not found"},
    {"look-list entry without its look", [](Json& d) { d["controls"][0]["lookList"][1] = {{"text", nullptr}}; },
     "[json.exception.out_of_range.403] key 'name' not found"},
    {"look-list entry of an unknown look", [](Json& d) { d["controls"][0]["lookList"][1] = {{"name", "Nope"}}; },
     "[json.exception.type_error.1000] look not found"},
    // A look has a client area whatever its entry overrides.
    {"client area overridden with none",
     [](Json& d) { d["controls"][0]["lookList"][1] = {{"name", "Plain"}, {"clientPart", nullptr}}; },
     "[json.exception.type_error.304] cannot use at() with null"},
    {"client area override without an offset",
     [](Json& d) {
         // Three of the four offsets remain. The entry must still fail, because a client area
         // override does not fill its gaps from the look it overrides.
         Json client = d["looks"][0]["clientPart"];
         client.erase("offsetRight");
         d["controls"][0]["lookList"][1] = {{"name", "Plain"}, {"clientPart", client}};
     },
     "[json.exception.out_of_range.403] key 'offsetRight' not found"},
    {"unknown non-client list override",
     [](Json& d) { d["controls"][0]["lookList"][1] = {{"name", "Plain"}, {"nonClientList", "Nope"}}; },
     "[json.exception.type_error.1000] non-client list not found"},
    {"non-client list override not a name",
     [](Json& d) { d["controls"][0]["lookList"][1] = {{"name", "Plain"}, {"nonClientList", 5}}; },
     "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is number"},
    {"text override not a record",
     [](Json& d) { d["controls"][0]["lookList"][1] = {{"name", "Plain"}, {"text", true}}; },
     "[json.exception.type_error.304] cannot use at() with boolean"},
    {"unknown text override part",
     [](Json& d) {
         // Taken from the look's own text so that its other keys are valid and the unknown part
         // name is what fails.
         Json text = d["looks"][0]["text"];
         text["part"] = "Nope";
         d["controls"][0]["lookList"][1] = {{"name", "Plain"}, {"text", text}};
     },
     "[json.exception.type_error.1000] text foreground client part not found"},
    {"text font not a record", [](Json& d) { d["looks"][0]["text"]["font"] = "bold"; },
     "[json.exception.type_error.1000] object expected"},
    {"text font style not a number", [](Json& d) { d["looks"][0]["text"]["font"] = {{"style", "bold"}}; },
     "[json.exception.type_error.302] type must be number, but is string"},
    {"text font overflow",
     [](Json& d) {
         Json text = d["looks"][0]["text"];
         text["font"] = {{"yOverflow", "scroll"}};
         d["controls"][0]["lookList"][1] = {{"name", "Plain"}, {"text", text}};
     },
     "[json.exception.type_error.1000] unexpected text overflow type value"},
    {"storage", [](Json& d) { d["skins"][0]["subControls"][0]["storage"] = "cloud"; },
     "[json.exception.type_error.1000] unexpected component storage type: cloud"},
    {"no control skin", [](Json& d) { d["skins"][0]["subControls"][0]["skin"] = "Other"; },
     "[json.exception.type_error.1000] failed to load control skin"},
    {"overflow", [](Json& d) { d["skins"][0]["subControls"][0]["font"] = {{"xOverflow", "scroll"}}; },
     "[json.exception.type_error.1000] unexpected text overflow type value"},
    {"create parameter type",
     [](Json& d) {
         d["skins"][0]["subControls"][0]["createParams"] = {{{"id", "MODE"}, {"type", "blob"}, {"value", "1"}}};
     },
     "[json.exception.type_error.1000] unexpected create param type value"},
    // A model text ends at a zero: the two names would be one.
    {"control name with a zero",
     [](Json& d) {
         // The length is given because a constructor taking the bare literal would stop at the
         // zero: "dup", the zero and "one" make 7 characters. Cut at the zero, both controls would
         // be called "dup".
         d["skins"][0]["subControls"][0]["name"] = std::string("dup\0one", 7);
         d["skins"][0]["subControls"].push_back(d["skins"][0]["subControls"][0]);
         d["skins"][0]["subControls"][1]["name"] = std::string("dup\0two", 7);
     },
     "[json.exception.type_error.1000] text holds a zero character"},
    {"colorizer name with a zero", [](Json& d) { d["colorizers"][0]["name"] = std::string("Red\0", 4); },
     "[json.exception.type_error.1000] text holds a zero character"},
    {"missing key", [](Json& d) { d["parts"][0].erase("width"); }, "[json.exception.out_of_range.403] key 'width' not found"},
    {"application name not text", [](Json& d) { d["name"] = 7; },
     "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is number"},
    {"name not text", [](Json& d) { d["parts"][0]["name"] = 7; },
     "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is number"},
    {"number not a number", [](Json& d) { d["parts"][0]["width"] = "4"; },
     "[json.exception.type_error.302] type must be number, but is string"},
    {"flag not a flag", [](Json& d) { d["skins"][0]["subControls"][0]["layout"]["clip"] = 1; },
     "[json.exception.type_error.302] type must be boolean, but is number"},
    {"short pair", [](Json& d) { d["looks"][0]["text"]["xRelOffset"] = {0.0}; },
     "[json.exception.out_of_range.401] array index 1 is out of range"},
    {"pair not an array", [](Json& d) { d["looks"][0]["text"]["xAbsOffset"] = 2; },
     "[json.exception.type_error.302] type must be array, but is number"},
    {"root not an object", [](Json& d) { d = Json::array(); },
     "[json.exception.type_error.306] cannot use value() with array"},
    // The library's conversion is undefined for these.
    {"int above its range", [](Json& d) { d["parts"][0]["width"] = 3e9; },
     "[json.exception.type_error.1000] number out of range: 3000000000.0"},
    {"int below its range", [](Json& d) { d["parts"][0]["height"] = -2147483649LL; },
     "[json.exception.type_error.1000] number out of range: -2147483649"},
    {"huge unsigned int", [](Json& d) { d["parts"][0]["height"] = 18446744073709551615ULL; },
     "[json.exception.type_error.1000] number out of range: 18446744073709551615"},
    // A part is drawn through a bitmap of its size.
    {"part wider than a bitmap holds", [](Json& d) { d["parts"][0]["width"] = 1073741824; },
     "[json.exception.type_error.1000] part size out of range: 1073741824"},
    {"part taller than a bitmap holds", [](Json& d) { d["parts"][0]["height"] = 100000; },
     "[json.exception.type_error.1000] part size out of range: 100000"},
    {"negative locale", [](Json& d) { d["locales"] = {-1}; }, "[json.exception.type_error.1000] number out of range: -1"},
    {"float above its range", [](Json& d) { d["parts"][0]["colorizerAlphaMod"] = 1e300; },
     "[json.exception.type_error.1000] number out of range: 1e+300"},
    {"a later duplicate is still checked",
     [](Json& d) { d["colorizers"].push_back({{"name", "Red"}, {"type", "solid"}, {"color", "#1234"}}); },
     "[json.exception.type_error.399] unexpected color length"},
};

// A refused document must leave no trace in the caller's values, and its reason must reach the
// debug stream. Both are checked for every row of the table.
TEST_F(JsonSkinReader, EveryErrorFailsTheDocumentKeepsTheOutValuesAndIsReported)
{
    for (const ErrorCase& c : ErrorCases)
    {
        SCOPED_TRACE(c.label);
        // A known descriptor and a map with one marked key stand in the out values before the
        // load. A reader that cleared them, or added to the map before it was sure of the
        // document, would change the pointer, the count or the key.
        RCPtr<LApplicationDescriptor> before = LApplicationDescriptor::Create(u"before", {});
        descriptor = before;
        controlSkins.clear();
        controlSkins[ControlSkinKey{u"Kept", u"Default", {}}] = nullptr;
        Json document = MinimalDocument();
        c.change(document);
        // Made anew for each case, so the text searched below holds nothing from the case before.
        DebugCapture capture;
        EXPECT_EQ(Load(document), E_FAIL);
        EXPECT_EQ(descriptor.Get(), before.Get());
        EXPECT_EQ(controlSkins.size(), 1u);
        EXPECT_EQ(controlSkins.count(ControlSkinKey{u"Kept", u"Default", {}}), 1u);
        EXPECT_NE(capture.text.find(c.what), std::string::npos) << capture.text;
        // std::string::find would pass a longer id; the id must end where the text says.
        EXPECT_NE(capture.text.find(std::string(c.what) + "\n"), std::string::npos) << capture.text;
    }
}

// The document's text with levels nested arrays in place of the string "DEEP".
std::string WithDeepValue(const Json& document, int levels)
{
    // The nesting is put in as text because a JSON value that deep would itself have to be built,
    // copied and destroyed. With 2 levels, {"name":"DEEP"} becomes {"name":[[]]}. The document
    // must hold the string "DEEP" once as a value, since the first match is the one replaced.
    const std::string text = document.dump();
    const std::string mark = "\"DEEP\"";
    const std::size_t at = text.find(mark);
    return text.substr(0, at) + std::string(levels, '[') + std::string(levels, ']') + text.substr(at + mark.size());
}

// The places cover lists, single values, nested records and keys the reader does not know. The
// last kind matters because an ignored value is parsed all the same, so the depth has to be
// refused before anything asks what the key means.
TEST_F(JsonSkinReader, ADocumentNestedTooDeeplyIsRefusedWhereverTheDepthIs)
{
    // 150,000 levels overflowed the stack where the reader copied the value.
    const std::function<void(Json&)> places[] = {
        [](Json& d) { d["locales"] = "DEEP"; },
        [](Json& d) { d["name"] = "DEEP"; },
        [](Json& d) { d["colorizers"] = "DEEP"; },
        [](Json& d) { d["parts"][0]["width"] = "DEEP"; },
        [](Json& d) { d["looks"] = "DEEP"; },
        [](Json& d) { d["controls"][0]["lookList"] = "DEEP"; },
        [](Json& d) { d["skins"] = "DEEP"; },
        [](Json& d) { d["skins"][0]["subControls"][0]["createParams"] = "DEEP"; },
        [](Json& d) { d["skins"][0]["subControls"][0]["layout"]["unknown"] = "DEEP"; },
        [](Json& d) { d["unknown"] = "DEEP"; },
    };
    for (const auto& place : places)
    {
        Json document = MinimalDocument();
        place(document);
        SCOPED_TRACE(document.dump());
        // Emptied for each place, so that a descriptor found after the load could only have come
        // from the refused document.
        descriptor = nullptr;
        Write("docs/Application.dsc", WithDeepValue(document, 150000));
        DebugCapture capture;
        EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString()),
                  E_FAIL);
        EXPECT_FALSE(descriptor);
        EXPECT_NE(capture.text.find("document nested too deeply"), std::string::npos) << capture.text;
    }
}

// Checks the exact edge. One object plus MaxJsonNesting - 1 arrays is just allowed; one more array
// is refused. The deep value sits under an unknown key, so the depth alone decides the result.
TEST_F(JsonSkinReader, ADocumentNestedToTheBoundLoads)
{
    Json document = MinimalDocument();
    document["unknown"] = "DEEP";
    // The document itself is the first level.
    Write("docs/Application.dsc", WithDeepValue(document, JsonValues::MaxJsonNesting - 1));
    EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString()), S_OK);
    descriptor = nullptr;
    Write("docs/Application.dsc", WithDeepValue(document, JsonValues::MaxJsonNesting));
    EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString()),
              E_FAIL);
}

TEST_F(JsonSkinReader, ASyntaxErrorIsReportedAndFails)
{
    // The array is closed by a brace, which makes the text invalid JSON and not merely a document
    // with wrong contents.
    Write("docs/Application.dsc", "{\"parts\": [}");
    DebugCapture capture;
    EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString()), E_FAIL);
    EXPECT_FALSE(descriptor);
    EXPECT_NE(capture.text.find("parse_error"), std::string::npos) << capture.text;
}

// A later record with a name already taken is read but not used. The second "Red" is blue, so a
// blue component of 0 and a red one of 1 show that the first was kept; likewise the second
// Framework.Button skin has an empty look list, and the count of 2 belongs to the first.
TEST_F(JsonSkinReader, TheFirstRecordOfANameWins)
{
    Json document = MinimalDocument();
    document["colorizers"].push_back({{"name", "Red"}, {"type", "solid"}, {"color", "#0000FFFF"}});
    document["colorizers"].push_back({{"name", "*any"}, {"type", "solid"}, {"color", "#00FF00FF"}});
    document["parts"].push_back({{"name", "*anon"}, {"width", 1}, {"height", 1}, {"resize", "tile"}, {"colorizer", "*any"}});
    document["controls"].push_back({{"class", "Framework.Button"}, {"skin", "Default"}, {"lookList", Json::array()}});
    ASSERT_EQ(Load(document), S_OK);
    const LControlDescriptor& ok = TopControl(0, 0);
    EXPECT_EQ(ok.GetSkinDescriptor()->GetLookList()->GetCount(), 2u); // the first control skin
    const LVisualPartDescriptor& fill =
        *ok.GetSkinDescriptor()->GetLookList()->GetData()[1]->GetBaseLook()->GetClientArea()->GetPart();
    EXPECT_EQ(fill.GetColorizer()->GetColor().blue, 0.0f);
    EXPECT_EQ(fill.GetColorizer()->GetColor().red, 1.0f);
}

// A name that begins with '*' still links records within the document, so the colorizer, the part
// and all the places that refer to them are renamed together here. In the model the names are
// replaced by ones made from the content.
TEST_F(JsonSkinReader, StarNamesGoToTheAnonymousFactories)
{
    Json document = MinimalDocument();
    document["colorizers"][0]["name"] = "*Red";
    document["parts"][0]["colorizer"] = "*Red";
    document["parts"][0]["name"] = "*Fill";
    document["nonClientLists"][0]["parts"][0]["name"] = "*Fill";
    document["looks"][0]["clientPart"]["name"] = "*Fill";
    document["looks"][0]["text"]["part"] = "*Fill";
    ASSERT_EQ(Load(document), S_OK);
    const LVisualPartDescriptor& fill =
        *TopControl(0, 0).GetSkinDescriptor()->GetLookList()->GetData()[1]->GetBaseLook()->GetClientArea()->GetPart();
    // The anonymous factories name by content; the document's names are not kept.
    EXPECT_EQ(Narrow(fill.GetName()).rfind("*", 0), 0u);
    EXPECT_NE(Narrow(fill.GetName()), "*Fill");
    EXPECT_EQ(Narrow(fill.GetColorizer()->GetName()).rfind("*", 0), 0u);
    EXPECT_NE(Narrow(fill.GetColorizer()->GetName()), "*Red");
}

TEST_F(JsonSkinReader, UnknownKeysAreIgnoredAtEveryLevel)
{
    Json document = MinimalDocument();
    // One pointer for each kind of record, the document itself included as the empty pointer, so
    // that a reader made strict at one level would be noticed.
    const std::vector<Json::json_pointer> records = {
        ""_json_pointer,
        "/colorizers/0"_json_pointer,
        "/parts/0"_json_pointer,
        "/nonClientLists/0"_json_pointer,
        "/nonClientLists/0/parts/0"_json_pointer,
        "/looks/0"_json_pointer,
        "/looks/0/clientPart"_json_pointer,
        "/looks/0/text"_json_pointer,
        "/controls/0"_json_pointer,
        "/skins/0"_json_pointer,
        "/skins/0/subControls/0"_json_pointer,
        "/skins/0/subControls/0/layout"_json_pointer,
        "/skins/0/subControls/0/layout/xPlacement/position"_json_pointer,
    };
    for (const auto& pointer : records)
        document[pointer]["bogus"] = {{"deep", {1, 2}}};
    ASSERT_EQ(Load(document), S_OK);
}

// The orders 2, 0, 2, 1 belong to a, b, c, d. Sorted they give b (0), d (1), then a and c, which
// tie at 2 and keep their document order: "bdac". An unstable sort could swap the last two.
TEST_F(JsonSkinReader, SubControlsAreStableSortedByLayoutOrder)
{
    Json document = MinimalDocument();
    Json children = Json::array();
    const int orders[] = {2, 0, 2, 1};
    const char* names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i)
        children.push_back(SubControl(names[i], "Framework.Button", "Default", orders[i]));
    document["controls"].push_back(
        {{"class", "Framework.Group"}, {"skin", "Default"}, {"lookList", Json::array()}, {"subControls", children}});
    // Added after "ok" with the same order of 0, so the group is the control at index 1.
    document["skins"][0]["subControls"].push_back(SubControl("group", "Framework.Group", "Default"));
    ASSERT_EQ(Load(document), S_OK);
    const ControlDescriptorList& sorted = *TopControl(0, 1).GetSkinDescriptor()->GetChildren();
    ASSERT_EQ(sorted.GetCount(), 4u);
    std::string order;
    for (ULONG i = 0; i < sorted.GetCount(); ++i)
        order += Narrow(sorted.GetData()[i]->GetControlName());
    EXPECT_EQ(order, "bdac");
}

// The outer control skin stands first and uses one that has not been read yet, so the reader must
// be able to fetch a control skin ahead of its turn.
TEST_F(JsonSkinReader, AControlSkinLaterInTheArrayIsFound)
{
    Json document = MinimalDocument();
    Json outer = {{"class", "Framework.Group"}, {"skin", "Default"}, {"lookList", Json::array()}};
    outer["subControls"] = Json::array({SubControl("inner", "Framework.Inner", "Default")});
    document["controls"] = {outer, {{"class", "Framework.Inner"}, {"skin", "Default"}, {"lookList", {"Plain"}}}};
    document["skins"][0]["subControls"] = Json::array({SubControl("group", "Framework.Group", "Default")});
    ASSERT_EQ(Load(document), S_OK);
    const LControlDescriptor& inner = *TopControl(0, 0).GetSkinDescriptor()->GetChildren()->GetData()[0];
    EXPECT_EQ(inner.GetSkinDescriptor()->GetLookList()->GetCount(), 1u);
}

// Fetching ahead could run in circles, so a control skin that is still being read counts as one
// that cannot be loaded. The skin's own control uses neither A nor B, which shows that control
// skins in the document are read even when nothing uses them.
TEST_F(JsonSkinReader, ACycleOfControlSkinsFailsTheDocument)
{
    const struct
    {
        const char* label;
        std::vector<std::pair<std::string, std::string>> edges; // control skin class -> child class
    } cases[] = {
        {"itself", {{"Framework.A", "Framework.A"}}},
        {"through another", {{"Framework.A", "Framework.B"}, {"Framework.B", "Framework.A"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Json document = MinimalDocument();
        for (const auto& [parent, child] : c.edges)
            document["controls"].push_back({{"class", parent},
                                            {"skin", "Default"},
                                            {"lookList", Json::array()},
                                            {"subControls", {SubControl("child", child, "Default")}}});
        DebugCapture capture;
        EXPECT_EQ(Load(document), E_FAIL);
        EXPECT_NE(capture.text.find("failed to load control skin"), std::string::npos) << capture.text;
    }
}

// The length of the look list tells the source: 2 entries come from the document, 3 from the file.
// The file is tried first when there is a root, and the document's control skin is the fallback
// when there is no root or the file is damaged.
TEST_F(JsonSkinReader, ExternalStorageReadsTheControlSkinFileOrFallsBackToTheDocument)
{
    Json document = MinimalDocument();
    document["skins"][0]["subControls"][0]["storage"] = "external";
    // Without a skin-source root the document's own control skin serves.
    ASSERT_EQ(Load(document), S_OK);
    EXPECT_EQ(TopControl(0, 0).GetSkinDescriptor()->GetLookList()->GetCount(), 2u);

    Json file = Json::parse(R"({"version": 1, "lookList": [null, null, null]})");
    Write("AppSkins/Framework.Button/Default.skn", file.dump());
    ASSERT_EQ(Load(document, Root()), S_OK);
    EXPECT_EQ(TopControl(0, 0).GetSkinDescriptor()->GetLookList()->GetCount(), 3u);

    // A broken file is as good as none.
    Write("AppSkins/Framework.Button/Default.skn", "{");
    ASSERT_EQ(Load(document, Root()), S_OK);
    EXPECT_EQ(TopControl(0, 0).GetSkinDescriptor()->GetLookList()->GetCount(), 2u);
}

// The result is joined with backslashes whatever the host's separator is. The last check asks for
// names that have no file under "AppSkins": the answer is then the shared folder and the skin name
// without the class, and the path is returned although this test never wrote such a file.
TEST_F(JsonSkinReader, ControlSkinFilePathsStayInsideTheRoot)
{
    Write("AppSkins/Framework.Button/Default.skn", "{}");
    EXPECT_TRUE(FindControlSkinFilePath(WideString(), u"Framework.Button", u"Default").IsEmpty());
    EXPECT_EQ(Narrow(FindControlSkinFilePath(Root(), u"Framework.Button", u"Default")),
              mFolder.string() + "\\AppSkins\\Framework.Button\\Default.skn");
    // A class of dots would step out of the tree or stay at its top, and an empty skin name would
    // leave nothing but the extension; all three give the empty text.
    const struct
    {
        const char16_t* className;
        const char16_t* skinName;
    } refused[] = {{u"..", u"Default"}, {u".", u"Default"}, {u"Framework.Button", u""}};
    for (const auto& c : refused)
        EXPECT_TRUE(FindControlSkinFilePath(Root(), c.className, c.skinName).IsEmpty());
    // Separators become '#', so no name leaves its folder.
    EXPECT_EQ(Narrow(FindControlSkinFilePath(Root(), u"../x", u"a/b")),
              mFolder.string() + "\\SharedComponents\\Skins\\a#b.skn");
}

TEST_F(JsonSkinReader, NamesFromTheDocumentAreFileNamesInsideItsFolder)
{
    // The file outside does exist, so a load that followed one of these names would find it. The
    // refusal thus comes from the name and not from a missing file.
    Write("outside.png", "x");
    Write("docs/Images/inside.png", "x");
    const std::string names[] = {"../outside.png", "..\\outside.png", (mFolder / "outside.png").string(),
                                 "Images/../../outside.png"};
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        Json document = MinimalDocument();
        document["parts"][0].update({{"imageFile", name}, {"imageLocX", 0}, {"imageLocY", 0}});
        DebugCapture capture;
        EXPECT_EQ(Load(document), E_FAIL);
        EXPECT_NE(capture.text.find("image file could not be found"), std::string::npos) << capture.text;
    }
    Json document = MinimalDocument();
    // The file holds a single letter and no picture, yet the document loads: reading checks that
    // the image is there and does not decode it.
    document["parts"][0].update({{"imageFile", "inside.png"}, {"imageLocX", 0}, {"imageLocY", 0}});
    ASSERT_EQ(Load(document), S_OK);

    // The document's own name follows the same rule. Joined as a path it would lead to the very
    // file that was just loaded.
    EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"../docs/Application.dsc", WideString()),
              E_FAIL);
}

// Three entries give nothing but a name: one has a file, one has none, and one is a path to the
// file that exists. The last two are dropped without failing the document, so "Main" and "Large"
// are what remains.
TEST_F(JsonSkinReader, ANameOnlySkinEntryReadsItsFileOrIsLeftOut)
{
    Json document = MinimalDocument();
    document["skins"].push_back({{"name", "Large"}});
    document["skins"].push_back({{"name", "Missing"}});
    document["skins"].push_back({{"name", "../docs/Large"}});
    Json skinFile = Json::parse(R"({"version": 1, "suffixes": ["Large"], "subControls": []})");
    // The skin file brings its own control skin "Big", which the descriptor does not define, so
    // the control below can be built from that file alone.
    skinFile["controls"] = {{{"class", "Framework.Button"}, {"skin", "Big"}, {"lookList", Json::array()}}};
    skinFile["subControls"].push_back(SubControl("big", "Framework.Button", "Big"));
    Write("docs/Large.appskin", skinFile.dump());
    ASSERT_EQ(Load(document), S_OK);
    ASSERT_EQ(descriptor->GetSkins().GetCount(), 2u);
    EXPECT_EQ(Narrow(Skin(1).GetName().name), "Large");
    ASSERT_EQ(Skin(1).GetName().suffixes.size(), 1u);
    EXPECT_EQ(Narrow(Skin(1).GetName().suffixes[0]), "Large");
    EXPECT_EQ(Narrow(TopControl(1, 0).GetControlName()), "big");
}

// The problem is told apart from the result: a skin file that cannot be taken is reported while
// the load still succeeds. In the image case another picture is written to "docs/Images" on
// purpose, because without that folder the reader would turn to the program's own images.
TEST_F(JsonSkinReader, TheFirstDocumentALoadCouldNotTakeIsToldWithWhy)
{
    const struct
    {
        const char* label;
        // Empty in the rows that supply the descriptor as text, where no document needs editing.
        std::function<void(Json&)> edit;
        // Written as the descriptor in place of the edited document; "-" writes none.
        const char* descriptor;
        // A further file beside the descriptor, and its text.
        const char* file;
        const char* text;
        HRESULT result;
        const char* told;
        const char* reason;
    } cases[] = {
        {"the descriptor missing", nullptr, "-", nullptr, nullptr, E_FAIL, "Application.dsc", "could not be found"},
        {"the descriptor cut short", nullptr, "{\"skins\": [", nullptr, nullptr, E_FAIL, "Application.dsc",
         "parse error"},
        {"an image missing",
         [](Json& d) { d["parts"][0].update({{"imageFile", "gone.png"}, {"imageLocX", 0}, {"imageLocY", 0}}); },
         nullptr, "docs/Images/other.png", "png", E_FAIL, "Images\\gone.png", "image file could not be found"},
        {"a named skin file missing", [](Json& d) { d["skins"].push_back({{"name", "Gone"}}); }, nullptr, nullptr,
         nullptr, S_OK, "Gone.appskin", "could not be found"},
        {"a named skin file damaged", [](Json& d) { d["skins"].push_back({{"name", "Broken"}}); }, nullptr,
         "docs/Broken.appskin", "{\"subControls\": [", S_OK, "Broken.appskin", "parse error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Files from the case before, such as a damaged skin file, would otherwise still be there.
        fs::remove_all(mFolder / "docs");
        fs::create_directories(mFolder / "docs");
        Json document = MinimalDocument();
        if (c.edit)
            c.edit(document);
        if (c.descriptor == nullptr)
            Write("docs/Application.dsc", document.dump());
        else if (std::string(c.descriptor) != "-")
            Write("docs/Application.dsc", c.descriptor);
        if (c.file != nullptr)
            Write(c.file, c.text);
        // A new one for each case, because a problem that is already set keeps its first entry and
        // ignores later ones.
        SkinReadProblem problem;
        EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString(),
                                                &problem),
                  c.result);
        EXPECT_NE(Narrow(problem.path).find(c.told), std::string::npos) << Narrow(problem.path);
        EXPECT_NE(problem.reason.find(c.reason), std::string::npos) << problem.reason;
    }
    // A file the load may do without and that is simply not there is no problem.
    fs::remove_all(mFolder / "docs");
    Write("docs/Application.dsc", MinimalDocument().dump());
    // The framework's skin file is not in this folder either, and that too must not be entered as
    // a problem.
    SkinReadProblem none;
    EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString(), &none),
              S_OK);
    EXPECT_FALSE(none.IsSet()) << none.reason;
}

// The name is first resolved to a program resource, which the "::" in the stored file name shows.
// This holds only while the tree has no image folder: once "Images" exists, even empty, the same
// document fails. Without the folder, a name the program does not have fails as well.
TEST_F(JsonSkinReader, ATreeWithoutImageFoldersTakesTheProgramsOwnImagesOfThoseNames)
{
    Json document = MinimalDocument();
    document["parts"][0].update({{"imageFile", "Swatch.png"}, {"imageLocX", 0}, {"imageLocY", 0}});
    ASSERT_EQ(Load(document), S_OK) << "saved before the images were written with the skin";
    const LControlDescriptor& ok = TopControl(0, 0);
    ASSERT_TRUE(ok.GetSkinDescriptor() && ok.GetSkinDescriptor()->GetLookList());
    const LLookDescriptor& plain = *ok.GetSkinDescriptor()->GetLookList()->GetData()[1];
    EXPECT_EQ(Narrow(plain.GetBaseLook()->GetClientArea()->GetPart()->GetImage().fileName), "::Swatch.png");

    // A tree with its own images lacks one removed from it: that is told, not made up.
    fs::create_directories(mFolder / "docs" / "Images");
    EXPECT_EQ(Load(document), E_FAIL);
    fs::remove_all(mFolder / "docs" / "Images");
    document["parts"][0]["imageFile"] = "NotTheProgramsOwn.png";
    EXPECT_EQ(Load(document), E_FAIL);
}

// The load fails, but silently: the debug stream stays empty both for the absent optional skin
// file and for the absent descriptor. A caller who wants to be told passes a SkinReadProblem,
// which does record the missing descriptor.
TEST_F(JsonSkinReader, AMissingDocumentIsNoErrorToReport)
{
    DebugCapture capture;
    ASSERT_EQ(Load(MinimalDocument()), S_OK); // without Framework.Skinning.appskin beside it
    EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Missing.dsc", WideString()), E_FAIL);
    EXPECT_EQ(capture.text, "");
}

// The appended skin is named after its file. When the document has an entry of that name, the
// count stays at 2 although the file is still there, so the document's entry takes the file's
// place.
TEST_F(JsonSkinReader, TheFrameworkSkinFileIsAppendedUnlessTheDocumentHasOne)
{
    Json frameworkFile = Json::parse(R"({"version": 1, "stringTable": []})");
    Write("docs/Framework.Skinning.appskin", frameworkFile.dump());
    ASSERT_EQ(Load(MinimalDocument()), S_OK);
    ASSERT_EQ(descriptor->GetSkins().GetCount(), 2u);
    EXPECT_EQ(Narrow(Skin(1).GetName().name), "Framework.Skinning");

    Json document = MinimalDocument();
    document["skins"].push_back({{"name", "Framework.Skinning"}, {"subControls", Json::array()}});
    ASSERT_EQ(Load(document), S_OK);
    EXPECT_EQ(descriptor->GetSkins().GetCount(), 2u);
}

// Spaces after the document are valid JSON, so the size is the one difference between the two
// loads. The first file is one byte above the limit and the second is exactly at it.
TEST_F(JsonSkinReader, AnOversizedDocumentIsRefusedUnread)
{
    const std::string valid = MinimalDocument().dump();
    Write("docs/Application.dsc", valid + std::string(MaxJsonSkinDocumentBytes + 1 - valid.size(), ' '));
    DebugCapture capture;
    EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString()), E_FAIL);
    EXPECT_NE(capture.text.find("could not be read"), std::string::npos) << capture.text;

    Write("docs/Application.dsc", valid + std::string(MaxJsonSkinDocumentBytes - valid.size(), ' '));
    EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString()), S_OK);
}

TEST_F(JsonSkinReader, LayoutReferencesAndStringTablesFollowTheirTexts)
{
    Json document = MinimalDocument();
    Json& ok = document["skins"][0]["subControls"][0];
    // The prefix picks the kind of reference and the rest is the control's name: "~HGT~slider"
    // means the height of "slider", here used for a width.
    ok["layout"]["xPlacement"]["size"]["reference"] = "~HGT~slider";
    ok["layout"]["yPlacement"]["size"]["reference"] = "~POS~labelVersion";
    ok["layout"]["xPlacement"]["position"]["reference"] = "self";
    ok["layout"]["xPlacement"]["minSize"]["reference"] = "children";
    ok["layout"]["xPlacement"]["position"]["absOffset"] = 12.75;
    // Repeats on both levels: two texts for locale 9 in one entry, and a second entry with the
    // same id. The first text of the first entry must win.
    ok["stringTable"] = Json::parse(R"([
        {"id": "LABEL", "help": "h", "strings": [{"lcid": 9, "text": "first"}, {"lcid": 9, "text": "second"}]},
        {"id": "LABEL", "strings": [{"lcid": 9, "text": "other entry"}]}])");
    ASSERT_EQ(Load(document), S_OK);
    const LLayoutDescriptor& layout = *TopControl(0, 0).GetLayout();
    EXPECT_EQ(layout.xSize.referenceKind, SizeNamedHeight);
    EXPECT_EQ(Narrow(layout.xSize.referenceName), "slider");
    EXPECT_EQ(layout.ySize.referenceKind, SizeNamed);
    EXPECT_EQ(Narrow(layout.ySize.referenceName), "labelVersion");
    // "self" depends on where it stands: in a position it is taken as the name of a control, while
    // as the reference of a minimum or maximum it means that nothing is relative.
    EXPECT_EQ(layout.xPosition.referenceKind, PositionNamed);
    EXPECT_EQ(Narrow(layout.xPosition.referenceName), "self");
    // Offsets are whole numbers, so 12.75 loses its fraction and is not rounded up to 13.
    EXPECT_EQ(layout.xPosition.absOffset, 12.0);
    EXPECT_TRUE(layout.xMinimum.relative);
    EXPECT_EQ(Narrow(layout.xMinimum.referenceName), "Children");
    EXPECT_FALSE(layout.xMaximum.relative);
    WideString text;
    ASSERT_TRUE(TopControl(0, 0).stringTable->Lookup(u"LABEL", text));
    EXPECT_EQ(Narrow(text), "first");
}
// Written as text: documents of thousands of records are slow to build as values.
std::string SubControlText(const std::string& name, const std::string& className, bool external = false)
{
    // Made once, since documents of thousands of controls repeat the same placement. Names are put
    // into the text as they are, so they must not contain quotes or backslashes.
    static const std::string placement = PlacementJson().dump();
    return R"({"name": ")" + name + R"(", "class": ")" + className + R"(", "skin": "Default", )" +
           (external ? R"("storage": "external", )" : "") +
           R"("layout": {"clip": true, "zOrder": 0, "tabStop": 0, "visible": true, "lOrder": 0, "xPlacement": )" +
           placement + R"(, "yPlacement": )" + placement + "}}";
}

// A chain of control skins C0, C1 ... whose each holds one control of the next; the skin's one
// control is of C0. descending: each control skin comes before the one it uses, so reading
// descends through the chain; else after, so that reading never nests.
std::string ChainDocument(int levels, bool descending)
{
    std::string controls;
    for (int k = 0; k < levels; ++k)
    {
        // With 3 levels the order is C0, C1, C2 when descending and C2, C1, C0 otherwise. The
        // commas follow k and not the level, because they depend on the position in the array.
        const int level = descending ? k : levels - 1 - k;
        controls += std::string(k == 0 ? "" : ",\n") + R"({"class": "C)" + std::to_string(level) +
                    R"(", "skin": "Default", "lookList": [])";
        // The last control skin uses no other, which ends the chain.
        if (level + 1 < levels)
            controls += R"(, "subControls": [)" + SubControlText("c", "C" + std::to_string(level + 1)) + "]";
        controls += "}";
    }
    return R"({"skins": [{"name": "Main", "subControls": [)" + SubControlText("top", "C0") +
           R"(]}], "controls": [)" + controls + "]}";
}

// The depth must be counted over the finished tree and not just over nested reading. In the order
// that never nests, each control skin is already complete when the next one uses it, and the chain
// is still refused.
TEST_F(JsonSkinReader, ControlSkinsNestedBeyondTheBoundFailTheDocument)
{
    const struct
    {
        const char* label;
        int levels;
        bool descending;
        HRESULT result;
    } cases[] = {
        {"at the bound", MaxControlSkinDepth, true, S_OK},
        {"past the bound, read descending", MaxControlSkinDepth + 10, true, E_FAIL},
        {"past the bound, read in order", MaxControlSkinDepth + 10, false, E_FAIL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        descriptor = nullptr;
        Write("docs/Application.dsc", ChainDocument(c.levels, c.descending));
        DebugCapture capture;
        EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString()),
                  c.result);
        EXPECT_EQ(static_cast<bool>(descriptor), c.result == S_OK);
        if (c.result != S_OK)
        {
            EXPECT_NE(capture.text.find("control skins nested too deeply"), std::string::npos) << capture.text;
        }
    }
}

// Control skins C0, C1 ... whose each holds two controls of the next, so that the tree of the
// skin's one control of C0 doubles with every level: 2^levels - 1 controls.
std::string DoublingDocument(int levels)
{
    // The text grows by one record per level while the tree doubles: 3 levels give 1 + 2 + 4 = 7
    // controls. The depth stays far below its own bound, so the number of controls is what gets
    // tested.
    std::string controls;
    for (int level = 0; level < levels; ++level)
    {
        controls += std::string(level == 0 ? "" : ",\n") + R"({"class": "C)" + std::to_string(level) +
                    R"(", "skin": "Default", "lookList": [])";
        if (level + 1 < levels)
        {
            const std::string next = "C" + std::to_string(level + 1);
            controls += R"(, "subControls": [)" + SubControlText("a", next) + ", " + SubControlText("b", next) + "]";
        }
        controls += "}";
    }
    return R"({"skins": [{"name": "Main", "subControls": [)" + SubControlText("top", "C0") +
           R"(]}], "controls": [)" + controls + "]}";
}

// 13 levels make 8191 controls and pass; 14 make 16383 and fail. With 40 levels there would be
// about 10^12, so that case can finish only if the count is refused before the controls are
// created.
TEST_F(JsonSkinReader, ASkinOfTooManyControlsFailsTheDocument)
{
    // Ties the levels to the limit: if the limit moves so far that 13 and 14 no longer lie on
    // either side of it, the build stops instead of the test losing its meaning.
    static_assert((1 << 13) - 1 <= MaxControlsPerSkin && (1 << 14) - 1 > MaxControlsPerSkin);
    const struct
    {
        int levels;
        HRESULT result;
    } cases[] = {{13, S_OK}, {14, E_FAIL}, {40, E_FAIL}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.levels);
        descriptor = nullptr;
        Write("docs/Application.dsc", DoublingDocument(c.levels));
        DebugCapture capture;
        EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", WideString()),
                  c.result);
        EXPECT_EQ(static_cast<bool>(descriptor), c.result == S_OK);
        if (c.result != S_OK)
        {
            EXPECT_NE(capture.text.find("too many controls"), std::string::npos) << capture.text;
        }
    }
}

TEST_F(JsonSkinReader, ALookListLongerThanTheBoundFailsTheDocument)
{
    for (const LONG entries : {MaxLookListEntries, MaxLookListEntries + 1})
    {
        SCOPED_TRACE(entries);
        descriptor = nullptr;
        Json document = MinimalDocument();
        Json list = Json::array();
        // Names and nulls alternate, so null entries count towards the length like any other.
        for (LONG i = 0; i < entries; ++i)
            list.push_back(i % 2 == 0 ? Json("Plain") : Json());
        document["controls"][0]["lookList"] = list;
        DebugCapture capture;
        if (entries <= MaxLookListEntries)
        {
            ASSERT_EQ(Load(document), S_OK);
            const LookList& looks = *TopControl(0, 0).GetSkinDescriptor()->GetLookList();
            ASSERT_EQ(looks.GetCount(), ULONG(entries));
            // Holds for an even bound: the last index is then odd and empty, and the one before it
            // names the look. An odd bound would turn the two around.
            EXPECT_TRUE(looks.GetData()[entries - 2] && !looks.GetData()[entries - 1]);
        }
        else
        {
            EXPECT_EQ(Load(document), E_FAIL);
            EXPECT_FALSE(descriptor);
            EXPECT_NE(capture.text.find("look list too long"), std::string::npos) << capture.text;
        }
    }
}

// Control skins read from files are bound by the same depth as those inside the document. The
// document has no "controls" to fall back on, so it would fail in any case; the message checked at
// the end shows that the depth was the reason.
TEST_F(JsonSkinReader, ControlSkinFilesNestedBeyondTheBoundFailTheDocument)
{
    // Each external control skin's file holds a control of the next one, also external.
    const int levels = MaxControlSkinDepth + 10;
    // Every file but the last refers to the next by an external control, so each level opens
    // another file. "external" has to be repeated at each level, or the search would turn to the
    // document.
    for (int level = 0; level < levels; ++level)
        Write("AppSkins/C" + std::to_string(level) + "/Default.skn",
              level + 1 < levels ? R"({"lookList": [], "subControls": [)" +
                                       SubControlText("c", "C" + std::to_string(level + 1), true) + "]}"
                                 : std::string(R"({"lookList": []})"));
    Write("docs/Application.dsc",
          R"({"skins": [{"name": "Main", "subControls": [)" + SubControlText("top", "C0", true) + "]}]}");
    DebugCapture capture;
    EXPECT_EQ(LoadApplicationDescriptorJson(descriptor, controlSkins, Folder(), u"Application.dsc", Root()), E_FAIL);
    EXPECT_FALSE(descriptor);
    EXPECT_NE(capture.text.find("control skins nested too deeply"), std::string::npos) << capture.text;
}
} // namespace
} // namespace QV
