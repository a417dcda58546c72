/*
 * Reads short skin documents with an XmlSkinReader and checks the result code, the kept error and
 * the controls, parts and looks that come out. The helpers wrap a body in one root element, place
 * controls inside skins, and walk from the first skin root down to the control under test. Control
 * trees, image names and errors are taken from the reader itself. Parts and looks are fetched by
 * FindPartDescriptor and FindLookDescriptorBase, which are given a name and no reader, so a new
 * test should pick part and look names that no other test defines differently. The table tests
 * make a new reader for each case.
 */
#include "Device/ZEDidivuriv/ControlBase/XmlSkinReader.h"

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace QV
{
namespace
{
using Testing::Text;

// The std::string is built inside the return expression and copies the characters, so the caller
// does not depend on the lifetime of the narrow string whose buffer is read here.
std::string ErrorText(const WideString& text) { return text.ToNarrow().GetBuffer(); }

// Resolves a name to "images\" + name, so that a test sees what was resolved.
XmlSkinReader MakeReader(bool lowerCase = true)
{
    // The resolver is handed the name after any lower-casing: Knob.PNG arrives as knob.png and the
    // part ends with images\knob.png, while the reader's own list keeps the bare knob.png.
    return XmlSkinReader([](const WideString& name) { return WideString(u"images\\") + name; }, lowerCase);
}

HRESULT Read(XmlSkinReader& reader, const std::string& body, LONG language = -1)
{
    const std::string document = "<Document>" + body + "</Document>";
    return reader.Read(document.c_str(), document.size(), language);
}

// A skin "S" whose root holds the given controls.
std::string InSkin(const std::string& controls) { return "<Skin Name=\"S\">" + controls + "</Skin>"; }

// Null both for a control that has no child list and for an index past the list's end, so a test
// can assert the result instead of reading out of bounds. The parent must not be null, since it is
// dereferenced before anything is checked.
RCPtr<LControlDescriptor> ChildAt(const RCPtr<LControlDescriptor>& parent, ULONG index)
{
    const ControlDescriptorList* children = parent->GetChildren();
    if (children == nullptr || index >= children->GetCount())
        return nullptr;
    return children->GetData()[index];
}

// A root descriptor stands for the top-level Skin element, so the first SubControl of the document
// is its child 0 and not the root itself. Null when the document left no root or the first skin is
// empty.
RCPtr<LControlDescriptor> FirstControl(const XmlSkinReader& reader)
{
    if (reader.GetSkinRoots().empty())
        return nullptr;
    return ChildAt(reader.GetSkinRoots()[0], 0);
}

// The first control of skin S, inside a control of class "Panel" so that it has a class.
std::string InPanel(const std::string& attributes)
{
    // The panel's own Skin comes before the knob because the reader fails a document whose nested
    // SubControl precedes its parent's Skin. The attributes are pasted in as XML text and must
    // bring their own quotes.
    return InSkin("<SubControl Class=\"Panel\" Name=\"P\"><Skin Name=\"S\"/><SubControl Class=\"Knob\" Name=\"K\" " +
                  attributes + "/></SubControl>");
}

// Goes down two levels, from root to panel to knob, to match what InPanel builds. The panel is
// tested first because ChildAt dereferences its parent.
RCPtr<LControlDescriptor> PanelChild(const XmlSkinReader& reader)
{
    const RCPtr<LControlDescriptor> panel = FirstControl(reader);
    return panel ? ChildAt(panel, 0) : nullptr;
}

TEST(XmlSkinReader, ColorizerColoursTakeTwoSixOrEightDigits)
{
    // The expected colours are computed with the same byte scale the colours are measured in,
    // which is why they can be compared exactly and not within a tolerance.
    const float s = LColor::ByteScale;
    // With eight digits the first pair is the fourth LColor component and red, green and blue
    // follow. Six digits leave that component at 0, not at full. Two digits set it alone over
    // black, so 0x80 gives (0, 0, 0, 0x80 * s).
    const struct
    {
        const char* color;
        LColor expected;
    } cases[] = {
        {"0x102030", LColor(0x10 * s, 0x20 * s, 0x30 * s, 0)},
        {"0xFF102030", LColor(0x10 * s, 0x20 * s, 0x30 * s, 1.0f * 0xFF * s)},
        {"0x80", LColor(0, 0, 0, 0x80 * s)},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        XmlSkinReader reader = MakeReader();
        // The part is looked up below by name alone, without this case's reader, so the counter
        // keeps a case from finding the part of an earlier one.
        const std::string name = "Colour" + std::to_string(n++);
        ASSERT_EQ(Read(reader, "<Colorizers><Colorizer Name=\"" + name + "\" ColorType=\"Solid\" Color=\"" +
                                   c.color + "\"/></Colorizers><Parts><Part Name=\"" + name +
                                   "Part\" Width=\"4\" Height=\"2\" ResizeType=\"Tile\" ColorizerName=\"" + name +
                                   "\"/></Parts>"),
                  S_OK);
        const ConstRCPtr<LVisualPartDescriptor> part = FindPartDescriptor(WideString((name + "Part").c_str()), false);
        ASSERT_TRUE(part) << c.color;
        ASSERT_TRUE(part->GetColorizer()) << c.color;
        EXPECT_EQ(part->GetColorizer()->GetColor(), c.expected) << c.color;
        EXPECT_EQ(part->GetResizeMode(), LVisualPartDescriptor::Tile);
    }
}

TEST(XmlSkinReader, LayoutAttributesReadByTheirTypes)
{
    // LayoutOrder is read as hexadecimal and keeps the first four digits: 0x1F is 31, and 0x12345
    // is cut to 0x1234. Z_Order is decimal, so 12 is 12 but 0x1F gives 0. The flags are compared
    // with their case: true is not True and turns visibility off, while a flag that is left out
    // stays on.
    const struct
    {
        const char* attributes;
        LONG lOrder;
        LONG zOrder;
        bool visible;
        bool clip;
    } cases[] = {
        {"LayoutOrder=\"0x1F\"", 31, 0, true, true},
        {"LayoutOrder=\"0x12345\"", 0x1234, 0, true, true},
        {"Z_Order=\"0x1F\"", 0, 0, true, true},
        {"Z_Order=\"12\"", 0, 12, true, true},
        {"IsVisible=\"true\"", 0, 0, false, true},
        {"IsVisible=\"True\" ClipToParent=\"False\"", 0, 0, true, false},
    };
    for (const auto& c : cases)
    {
        XmlSkinReader reader = MakeReader();
        // Visibility counts only for a control whose parent gives it a class, so the attributes go
        // on a knob within a panel. Directly under the top-level skin the IsVisible cases would
        // not take effect.
        ASSERT_EQ(Read(reader, InPanel(c.attributes)), S_OK) << c.attributes;
        const RCPtr<LControlDescriptor> knob = PanelChild(reader);
        ASSERT_TRUE(knob && knob->GetLayout()) << c.attributes;
        EXPECT_EQ(knob->GetLayout()->lOrder, c.lOrder) << c.attributes;
        EXPECT_EQ(knob->GetLayout()->zOrder, c.zOrder) << c.attributes;
        EXPECT_EQ(knob->GetLayout()->visible, c.visible) << c.attributes;
        EXPECT_EQ(knob->GetLayout()->clip, c.clip) << c.attributes;
    }
}

TEST(XmlSkinReader, SizeAndPositionReferencesNameTheirKinds)
{
    XmlSkinReader reader = MakeReader();
    // Self and Screen are words with a meaning of their own in these attributes, and another value
    // is kept as a control's name. The name is not checked while reading: Knob2, Label and Other
    // are defined nowhere in this document, and the read still returns S_OK.
    ASSERT_EQ(Read(reader, InPanel("XSizeToControl=\"Self\" XSizeAbs=\"120\" YSizeToControl=\"Knob2\" "
                                   "XPositionToControl=\"Screen\" YPositionToControl=\"Label\" YPositionRel=\"0.5\" "
                                   "XMinSizeToControl=\"Self\" XMinSizeAbs=\"7\" YMaxSizeToControl=\"Other\"")),
              S_OK);
    const RCPtr<LControlDescriptor> knob = PanelChild(reader);
    ASSERT_TRUE(knob);
    const LLayoutDescriptor& layout = *knob->GetLayout();
    EXPECT_EQ(layout.xSize.referenceKind, SizeSelf);
    EXPECT_EQ(layout.xSize.absOffset, 120);
    EXPECT_EQ(layout.ySize.referenceKind, SizeNamed);
    EXPECT_EQ(Text(layout.ySize.referenceName), u"Knob2");
    // The attribute says Screen, but the kind it yields is the parent.
    EXPECT_EQ(layout.xPosition.referenceKind, PositionParent);
    EXPECT_EQ(layout.yPosition.referenceKind, PositionNamed);
    EXPECT_EQ(Text(layout.yPosition.referenceName), u"Label");
    EXPECT_EQ(layout.yPosition.relOffset, 0.5f);
    // A minimum or maximum tells its reference by a flag: Self makes it absolute, here 7, and a
    // control's name makes it relative to that control.
    EXPECT_FALSE(layout.xMinimum.relative);
    EXPECT_EQ(layout.xMinimum.absOffset, 7);
    EXPECT_TRUE(layout.yMaximum.relative);
    EXPECT_EQ(Text(layout.yMaximum.referenceName), u"Other");
}

TEST(XmlSkinReader, TabStopAndVisibilityCountOnlyInAClassSkin)
{
    XmlSkinReader reader = MakeReader();
    // This knob stands directly under the top-level skin, where no parent control gives it a
    // class. TabStop and IsVisible are then dropped without an error, so the tab stop stays 0 and
    // the knob visible, but Z_Order is still read as 4.
    ASSERT_EQ(Read(reader, InSkin("<SubControl Class=\"Knob\" Name=\"K\" TabStop=\"3\" IsVisible=\"False\" "
                                  "Z_Order=\"4\"/>")),
              S_OK);
    const RCPtr<LControlDescriptor> knob = FirstControl(reader);
    ASSERT_TRUE(knob);
    EXPECT_EQ(knob->GetLayout()->tabStop, 0);
    EXPECT_TRUE(knob->GetLayout()->visible);
    EXPECT_EQ(knob->GetLayout()->zOrder, 4);
}

TEST(XmlSkinReader, ASubControlWithoutClassOrNameFailsTheDocument)
{
    for (const char* control : {"<SubControl Class=\"Knob\"/>", "<SubControl Name=\"K\"/>"})
    {
        XmlSkinReader reader = MakeReader();
        EXPECT_EQ(Read(reader, "\n" + InSkin(std::string("\n") + control)), E_FAIL) << control;
        EXPECT_NE(ErrorText(reader.GetLastError().text).find("Bad Subcontrol Element"), std::string::npos)
            << ErrorText(reader.GetLastError().text);
        EXPECT_EQ(reader.GetLastError().line, 3u);
    }
}

TEST(XmlSkinReader, ASkinOfTooManyControlsFailsTheDocument)
{
    // Panels of knobs, each panel counted with its knobs, one control past the bound in all; the
    // skin before counts on its own.
    constexpr long Panels = 100;
    // The loop below divides the bound by the number of panels. A remainder would be lost in that
    // division, and the total could then stay within the bound instead of passing it.
    static_assert(MaxControlsPerSkin % Panels == 0);
    std::string controls;
    for (long panel = 0; panel < Panels; ++panel)
    {
        // The panel's Skin is written at once, because a knob placed before it would fail the
        // document for its nesting and not for the count.
        controls += "<SubControl Class=\"Panel\" Name=\"P" + std::to_string(panel) + "\"><Skin Name=\"S\"/>";
        // The panel itself counts as one control, hence the minus one, and the last panel gets one
        // knob more. Were the bound 1000, 99 panels would hold 9 knobs and the last one 10: 901
        // knobs and 100 panels make 1001 controls.
        const long knobs = MaxControlsPerSkin / Panels - 1 + (panel + 1 == Panels ? 1 : 0);
        for (long knob = 0; knob < knobs; ++knob)
            controls += "<SubControl Class=\"Knob\" Name=\"K" + std::to_string(knob) + "\"/>";
        controls += "</SubControl>";
    }
    XmlSkinReader reader = MakeReader();
    EXPECT_EQ(Read(reader, InSkin("<SubControl Class=\"Knob\" Name=\"K\"/>") + InSkin(controls)), E_FAIL);
    // E_FAIL is also the result of a nesting error, so it is the text that ties this failure to
    // the number of controls.
    EXPECT_NE(ErrorText(reader.GetLastError().text).find("too many controls"), std::string::npos)
        << ErrorText(reader.GetLastError().text);
}

TEST(XmlSkinReader, MalformedXmlKeepsTheParsersTextAndLine)
{
    XmlSkinReader reader = MakeReader();
    const std::string document = "<Skins>\n<Skin Name=\"S\">\n<SubControl Class=\"A\" Name=\"B\">\n</Skin></Skins>";
    EXPECT_EQ(reader.Read(document.c_str(), document.size(), -1), E_FAIL);
    EXPECT_EQ(Text(reader.GetLastError().text), u"mismatched tag");
    EXPECT_EQ(reader.GetLastError().line, 4u);
}

// The order matters, since a name is resolved as its element is read: the part needs the colorizer
// RLC before it, and both looks need the part RLPart. Tests put their look lists after this text
// for the same reason.
const char LooksDocument[] =
    "<Colorizers><Colorizer Name=\"RLC\" ColorType=\"Solid\" Color=\"0xFF00FF00\"/></Colorizers>"
    "<Parts><Part Name=\"RLPart\" Width=\"2\" Height=\"2\" ResizeType=\"Stretch\" ColorizerName=\"RLC\"/></Parts>"
    "<Looks><Look Name=\"RLookA\"><ClientPart Name=\"RLPart\" OffsetLeft=\"0\" OffsetTop=\"0\" OffsetRight=\"0\" "
    "OffsetBottom=\"0\"/></Look>"
    "<Look Name=\"RLookB\"><ClientPart Name=\"RLPart\" OffsetLeft=\"1\" OffsetTop=\"1\" OffsetRight=\"1\" "
    "OffsetBottom=\"1\"/></Look></Looks>";

TEST(XmlSkinReader, ALookListReusedInAControlKeepsItsEntries)
{
    XmlSkinReader reader = MakeReader();
    // When the control's LookList is read, the name RL is already known, so the control takes the
    // list made earlier. The NumLooks of 5 has no effect and the count stays 2; slot 0 keeps
    // RLookA, and slot 1, which the first definition left empty, does not receive RLookB.
    ASSERT_EQ(Read(reader, std::string(LooksDocument) +
                               "<LookLists><LookList Name=\"RL\" NumLooks=\"2\"><Look Name=\"RLookA\" Index=\"0\"/>"
                               "</LookList></LookLists>" +
                               InSkin("<SubControl Class=\"Knob\" Name=\"K\"><Skin Name=\"S\"/>"
                                      "<LookList Name=\"RL\" NumLooks=\"5\"><Look Name=\"RLookB\" Index=\"0\"/>"
                                      "<Look Name=\"RLookB\" Index=\"1\"/></LookList></SubControl>")),
              S_OK);
    const RCPtr<LControlDescriptor> knob = FirstControl(reader);
    ASSERT_TRUE(knob && knob->GetSkinDescriptor());
    const RCPtr<LookList>& list = knob->GetSkinDescriptor()->GetLookList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 2u);
    ASSERT_TRUE(list->GetData()[0]);
    EXPECT_EQ(Text(list->GetData()[0]->GetBaseLook()->GetName()), u"RLookA");
    EXPECT_FALSE(list->GetData()[1]) << "the reused list's entries are not read";
}

TEST(XmlSkinReader, LookListEntriesOutsideTheListAreIgnored)
{
    // NumLooks is held between 0 and the maximum: -5 gives an empty list and 999999999 gives the
    // maximum. An index counts from 0 and must lie below that count, so of three slots index 2
    // fills the last one and index 3 fills none. A bad index does not fail the document. The last
    // case needs 5000 to lie outside the largest list, so it must change if the maximum is ever
    // raised above 5000.
    const struct
    {
        const char* numLooks;
        const char* index;
        ULONG count;
        LONG filled; // -1: none
    } cases[] = {
        {"3", "2", 3, 2},
        {"3", "3", 3, -1},
        {"3", "-1", 3, -1},
        {"3", "99999", 3, -1},
        {"0", "0", 0, -1},
        {"-5", "0", 0, -1},
        {"999999999", "1", ULONG(MaxXmlLookListEntries), 1},
        {"999999999", "5000", ULONG(MaxXmlLookListEntries), -1},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        XmlSkinReader reader = MakeReader();
        const std::string list = "Bounds" + std::to_string(n++);
        // Here the list is made at the top level and reached through the LookList attribute of the
        // control's Skin, not through a LookList element nested in the control.
        ASSERT_EQ(Read(reader, std::string(LooksDocument) + "<LookLists><LookList Name=\"" + list + "\" NumLooks=\"" +
                                   c.numLooks + "\"><Look Name=\"RLookA\" Index=\"" + c.index +
                                   "\"/></LookList></LookLists>" +
                                   InSkin("<SubControl Class=\"Knob\" Name=\"K\"><Skin Name=\"S\" LookList=\"" + list +
                                          "\"/></SubControl>")),
                  S_OK)
            << c.numLooks << " " << c.index;
        const RCPtr<LControlDescriptor> knob = FirstControl(reader);
        ASSERT_TRUE(knob && knob->GetSkinDescriptor()->GetLookList()) << c.numLooks;
        const LookList& looks = *knob->GetSkinDescriptor()->GetLookList();
        ASSERT_EQ(looks.GetCount(), c.count) << c.numLooks << " " << c.index;
        // Every slot is compared, so an entry stored in the wrong place is noticed as well as one
        // that is lacking. A filled value of -1 equals no index, which demands that each slot be
        // empty.
        for (ULONG i = 0; i < looks.GetCount(); ++i)
            EXPECT_EQ(bool(looks.GetData()[i]), LONG(i) == c.filled) << c.numLooks << " " << c.index << " at " << i;
    }
}

TEST(XmlSkinReader, DocumentsThatBreakTheNestingFail)
{
    // These bodies are all well-formed XML, so what fails them is the reader's rules on order. A
    // self-closed element starts and ends at once: the Skin that closes itself is already over
    // when the SubControl after it begins. The undefined part name P is not the cause, since an
    // unknown name merely leaves its element without effect.
    const struct
    {
        const char* what;
        std::string body;
    } cases[] = {
        {"a nested SubControl before its parent's Skin",
         InSkin("<SubControl Class=\"A\" Name=\"A\"><SubControl Class=\"B\" Name=\"B\"/><Skin Name=\"S\"/>"
                "</SubControl>")},
        {"a SubControl outside every Skin", "<SubControl Class=\"A\" Name=\"A\"/>"},
        {"a SubControl after its Skin ended", "<Skin Name=\"S\"/><SubControl Class=\"A\" Name=\"A\"/>"},
        {"a LookList in a control before its Skin",
         InSkin("<SubControl Class=\"A\" Name=\"A\"><LookList Name=\"NL\" NumLooks=\"1\"/></SubControl>")},
        {"a ClientPart outside a Look",
         "<Looks><ClientPart Name=\"P\" OffsetLeft=\"0\" OffsetTop=\"0\" OffsetRight=\"0\" OffsetBottom=\"0\"/></Looks>"},
        {"a ClientPart after its Look ended",
         "<Looks><Look Name=\"NestLook\"/><ClientPart Name=\"P\" OffsetLeft=\"0\" OffsetTop=\"0\" OffsetRight=\"0\" "
         "OffsetBottom=\"0\"/></Looks>"},
        {"TextProperties outside a Look", "<TextProperties/>"},
        {"NonClientParts outside a Look", "<NonClientParts Name=\"N\"/>"},
        {"a Look inside a Look", "<Looks><Look Name=\"Outer\"><Look Name=\"Inner\"/></Look></Looks>"},
    };
    for (const auto& c : cases)
    {
        XmlSkinReader reader = MakeReader();
        EXPECT_EQ(Read(reader, c.body), E_FAIL) << c.what;
        EXPECT_FALSE(reader.GetLastError().text.IsEmpty()) << c.what;
    }
}

TEST(XmlSkinReader, ASkinWithoutANameIsRefused)
{
    // An empty name counts as none, and the rule holds for a control's own Skin as well as for a
    // top-level one. In the third body the outer skin and the control are complete, so the inner
    // Skin is what fails it.
    for (const char* skin : {"<Skin/>", "<Skin Name=\"\"/>", "<Skin Name=\"S\"><SubControl Class=\"A\" Name=\"A\">"
                                                             "<Skin/></SubControl></Skin>"})
    {
        XmlSkinReader reader = MakeReader();
        EXPECT_EQ(Read(reader, skin), E_FAIL) << skin;
    }
}

TEST(XmlSkinReader, ImageNamesArePlainFileNames)
{
    // A slash or backslash, a drive prefix and the bare name .. each fail the whole document,
    // while Knob.PNG is a plain file name and is listed in lower case.
    const struct
    {
        const char* file;
        HRESULT result;
        const char16_t* listed;
    } cases[] = {
        {"Knob.PNG", S_OK, u"knob.png"},
        {"..\\Secret.png", E_FAIL, nullptr},
        {"../secret.png", E_FAIL, nullptr},
        {"/etc/passwd", E_FAIL, nullptr},
        {"C:x.png", E_FAIL, nullptr},
        {"..", E_FAIL, nullptr},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        XmlSkinReader reader = MakeReader();
        const std::string name = "ImagePart" + std::to_string(n++);
        // The Part stands directly under the root element, which the reader accepts: a surrounding
        // Parts element is not required.
        EXPECT_EQ(Read(reader, "<Part Name=\"" + name + "\" Width=\"4\" Height=\"2\" ResizeType=\"Center\" ImageFile=\"" +
                                   c.file + "\" ImageLocX=\"1\" ImageLocY=\"2\"/>"),
                  c.result)
            << c.file;
        if (c.listed == nullptr)
        {
            // What was built before a failure stays in the reader, so an empty list shows that the
            // name was refused before it was recorded.
            EXPECT_TRUE(reader.GetImageFileNames().empty()) << c.file;
            continue;
        }
        ASSERT_EQ(reader.GetImageFileNames().size(), 1u);
        EXPECT_EQ(Text(*reader.GetImageFileNames().begin()), c.listed);
        const ConstRCPtr<LVisualPartDescriptor> part = FindPartDescriptor(WideString(name.c_str()), false);
        ASSERT_TRUE(part);
        EXPECT_EQ(Text(part->GetImage().fileName), std::u16string(u"images\\") + c.listed);
        EXPECT_EQ(part->GetImage().x, 1);
        EXPECT_EQ(part->GetImage().y, 2);
        // The image has a position but no size attributes of its own; its width is the part's
        // Width.
        EXPECT_EQ(part->GetImage().width, 4);
        EXPECT_EQ(part->GetResizeMode(), LVisualPartDescriptor::Center);
    }
}

TEST(XmlSkinReader, ImageNamesKeepTheirCaseUnderASkinSource)
{
    // With lower-casing off, capitals count: the list is ordered by code units, so Knob.PNG and
    // knob.png would be two entries in it.
    XmlSkinReader reader = MakeReader(false);
    ASSERT_EQ(Read(reader, "<Part Name=\"CasePart\" Width=\"4\" Height=\"2\" ResizeType=\"Odd\" ImageFile=\"Knob.PNG\" "
                           "ImageLocX=\"0\" ImageLocY=\"0\"/>"),
              S_OK);
    ASSERT_EQ(reader.GetImageFileNames().size(), 1u);
    EXPECT_EQ(Text(*reader.GetImageFileNames().begin()), u"Knob.PNG");
    const ConstRCPtr<LVisualPartDescriptor> part = FindPartDescriptor(WideString(u"CasePart"), false);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetResizeMode(), LVisualPartDescriptor::Stretch) << "an unknown resize type stretches";
}

TEST(XmlSkinReader, APartWithoutImagePlaceOrColorizerMakesNothing)
{
    XmlSkinReader reader = MakeReader();
    // ImageLocY is left out and no colorizer is named, so the part has neither an image nor a
    // colour. The element is then skipped and the document still succeeds, unlike one with a path
    // in an image name.
    ASSERT_EQ(Read(reader, "<Part Name=\"NoPart\" Width=\"4\" Height=\"2\" ResizeType=\"Tile\" ImageFile=\"a.png\" "
                           "ImageLocX=\"0\"/>"),
              S_OK);
    EXPECT_FALSE(FindPartDescriptor(WideString(u"NoPart"), false));
    // The file name itself is plain, but it must not be listed while the image reference is
    // incomplete.
    EXPECT_TRUE(reader.GetImageFileNames().empty());
}

TEST(XmlSkinReader, APartLargerThanABitmapHoldsFailsTheDocument)
{
    // The first size is too large through its width alone, at 2 to the power of 30. The second has
    // far smaller sides, but their product is 10,000,000,000 pixels, more than 32 bits can count.
    for (const char* size : {"Width=\"1073741824\" Height=\"1\"", "Width=\"100000\" Height=\"100000\""})
    {
        XmlSkinReader reader = MakeReader();
        EXPECT_EQ(Read(reader, "<Colorizer Name=\"Big\" Color=\"#FF0000\"/><Part Name=\"BigPart\" " +
                                   std::string(size) + " ResizeType=\"Tile\" ColorizerName=\"Big\"/>"),
                  E_FAIL)
            << size;
        // The size has to be refused before the part is made, or the name would be found here
        // although the document failed.
        EXPECT_FALSE(FindPartDescriptor(WideString(u"BigPart"), false)) << size;
    }
}

TEST(XmlSkinReader, TheFirstColorizerOfANameStays)
{
    XmlSkinReader reader = MakeReader();
    // A repeated name is no error; the later definition is dropped. The part comes after both, so
    // it would get the red one if the second replaced the first. In 0xFF0000FF the last pair is
    // blue, which is why blue is full and red is 0.
    ASSERT_EQ(Read(reader, "<Colorizer Name=\"Twice\" ColorType=\"Solid\" Color=\"0xFF0000FF\"/>"
                           "<Colorizer Name=\"Twice\" ColorType=\"Solid\" Color=\"0xFFFF0000\"/>"
                           "<Part Name=\"TwicePart\" Width=\"1\" Height=\"1\" ResizeType=\"Tile\" ColorizerName=\"Twice\"/>"),
              S_OK);
    const ConstRCPtr<LVisualPartDescriptor> part = FindPartDescriptor(WideString(u"TwicePart"), false);
    ASSERT_TRUE(part && part->GetColorizer());
    EXPECT_EQ(part->GetColorizer()->GetColor().blue, 0xFF * LColor::ByteScale);
    EXPECT_EQ(part->GetColorizer()->GetColor().red, 0.0f);
}

TEST(XmlSkinReader, AGradientNeedsAllItsAttributes)
{
    // The second case lacks GradientEndY. The colorizer is still made and the part still finds it,
    // but its type falls back to Solid, and the document does not fail.
    const struct
    {
        const char* extra;
        LONG type;
    } cases[] = {
        {" GradientEndColor=\"0xFF000000\" GradientStartX=\"0\" GradientStartY=\"0\" GradientEndX=\"1\" GradientEndY=\"1\"",
         LColorizer::LinearGradient},
        {" GradientEndColor=\"0xFF000000\" GradientStartX=\"0\" GradientStartY=\"0\" GradientEndX=\"1\"",
         LColorizer::Solid},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        XmlSkinReader reader = MakeReader();
        const std::string name = "Gradient" + std::to_string(n++);
        ASSERT_EQ(Read(reader, "<Colorizer Name=\"" + name + "\" ColorType=\"LinearGradient\" Color=\"0xFFFFFFFF\"" +
                                   c.extra + "/><Part Name=\"" + name +
                                   "P\" Width=\"1\" Height=\"1\" ResizeType=\"Tile\" ColorizerName=\"" + name + "\"/>"),
                  S_OK);
        const ConstRCPtr<LVisualPartDescriptor> part = FindPartDescriptor(WideString((name + "P").c_str()), false);
        ASSERT_TRUE(part && part->GetColorizer());
        EXPECT_EQ(part->GetColorizer()->GetType(), c.type) << c.extra;
    }
}

TEST(XmlSkinReader, FontTranslationsApplyOnlyInTheStringTablesLanguage)
{
    // A translation applies when a FontLocale was read and its LCID equals the language passed to
    // Read. Without that element nothing matches, not even a language of -1, so the unset state
    // must stay distinct from -1. LCID is taken in decimal or hexadecimal: 0x411 is 4 * 256 + 16 +
    // 1 = 1041.
    const struct
    {
        const char* what;
        const char* locale;
        LONG language;
        const char16_t* family;
    } cases[] = {
        {"no FontLocale, no language", "", -1, u"Arial"},
        {"no FontLocale, a language", "", 1033, u"Arial"},
        {"the language", "<FontLocale LCID=\"1041\"/>", 1041, u"MS Gothic"},
        {"the language in hexadecimal", "<FontLocale LCID=\"0x411\"/>", 1041, u"MS Gothic"},
        {"another language", "<FontLocale LCID=\"1041\"/>", 1033, u"Arial"},
    };
    for (const auto& c : cases)
    {
        XmlSkinReader reader = MakeReader();
        // FontLocale and FontXLat come before the control because a definition serves only what
        // follows it. The Skin inside the control is the point where the control's font attributes
        // are turned into its font.
        ASSERT_EQ(Read(reader,
                       std::string("<Skin Name=\"S\">") + c.locale +
                           "<FontXLat Name=\"Arial\" XLat=\"MS Gothic\"/>"
                           "<SubControl Class=\"Knob\" Name=\"K\" FontName=\"Arial\" FontSize=\"9\"><Skin Name=\"S\"/>"
                           "</SubControl></Skin>",
                       c.language),
                  S_OK)
            << c.what;
        const RCPtr<LControlDescriptor> knob = FirstControl(reader);
        ASSERT_TRUE(knob && knob->font) << c.what;
        EXPECT_EQ(Text(knob->font->family), c.family) << c.what;
        EXPECT_EQ(knob->font->size, 9.0f);
    }
}

TEST(XmlSkinReader, AControlsSkinTakesItsPendingFontAndTheRootItsOwn)
{
    XmlSkinReader reader = MakeReader();
    // Font attributes on a SubControl wait until its own Skin element is read, while a top-level
    // Skin carries its font itself. FontStyle is read in either notation: 0x2 gives 2 and 1 gives
    // 1.
    ASSERT_EQ(Read(reader, "<Skin Name=\"S\" FontName=\"Tahoma\" FontSize=\"11.5\" FontStyle=\"0x2\">"
                           "<SubControl Class=\"Knob\" Name=\"K\" FontInheritsFromParent=\"True\" FontStyle=\"1\" "
                           "FontSizeIsRelative=\"True\" FontSize=\"1.5\" TextDecoration=\"U\" "
                           "TextOverflowXType=\"Wrap\" TextOverflowYType=\"Wrap\"><Skin Name=\"S\"/></SubControl>"
                           "</Skin>"),
              S_OK);
    // Bounds-checked access: with no root it throws and ends the test, where plain indexing would
    // be undefined.
    const RCPtr<LControlDescriptor>& root = reader.GetSkinRoots().at(0);
    EXPECT_EQ(Text(root->font->family), u"Tahoma");
    EXPECT_EQ(root->font->size, 11.5f);
    EXPECT_EQ(root->font->style, 2);
    const RCPtr<LControlDescriptor> knob = FirstControl(reader);
    ASSERT_TRUE(knob);
    EXPECT_TRUE(knob->inheritsFromParent);
    // The knob names no font, and its family stays empty although the root has Tahoma. Reading
    // only sets the inheritance flag and does not copy the parent's values.
    EXPECT_EQ(Text(knob->font->family), u"");
    EXPECT_EQ(knob->font->style, 1);
    EXPECT_EQ(knob->font->size, 1.5f);
    EXPECT_TRUE(knob->font->sizeIsRelative);
    // The TextDecoration attribute is kept in the font's altFamily field.
    EXPECT_EQ(Text(knob->font->altFamily), u"U");
    EXPECT_EQ(knob->font->xOverflow, LFontDescriptor::OverflowWrap);
    EXPECT_EQ(knob->font->yOverflow, LFontDescriptor::OverflowClip) << "Wrap is no vertical overflow";
}

TEST(XmlSkinReader, CreateParametersKeepTheirTypeAndWholeText)
{
    XmlSkinReader reader = MakeReader();
    // An event parser may deliver one text in several pieces, for instance around an entity or a
    // line break, so the reader has to gather them until the end tag. TITLE has both and must come
    // out whole. Its type Fancy is not one the reader knows: the type name is left empty and the
    // value is kept.
    ASSERT_EQ(Read(reader, InSkin("<SubControl Class=\"Knob\" Name=\"K\"><Skin Name=\"S\"/><CreateParamList>"
                                  "<CreateParam ID=\"STEP\" Type=\"Integer\">5</CreateParam>"
                                  "<CreateParam ID=\"TITLE\" Type=\"Fancy\">A &amp; B\nC</CreateParam>"
                                  "</CreateParamList></SubControl>")),
              S_OK);
    const RCPtr<LControlDescriptor> knob = FirstControl(reader);
    ASSERT_TRUE(knob && knob->createParams);
    const CreateParamMap& entries = knob->createParams->GetEntries();
    ASSERT_EQ(entries.count(WideString(u"STEP")), 1u);
    EXPECT_EQ(Text(entries.at(WideString(u"STEP")).value), u"5");
    EXPECT_EQ(Text(entries.at(WideString(u"STEP")).typeName), u"Integer");
    ASSERT_EQ(entries.count(WideString(u"TITLE")), 1u);
    EXPECT_EQ(Text(entries.at(WideString(u"TITLE")).value), u"A & B\nC");
    EXPECT_EQ(Text(entries.at(WideString(u"TITLE")).typeName), u"");
}

TEST(XmlSkinReader, ChildrenEndInLayoutOrderAndAreIdentifiedInTheirParentsSkin)
{
    XmlSkinReader reader = MakeReader();
    // Children are sorted by LayoutOrder, and equal orders keep their place in the document. C, B
    // and A with 2, 1 and 2 therefore end as B, C, A; a sort that is not stable could swap C and
    // A.
    ASSERT_EQ(Read(reader, InSkin("<SubControl Class=\"Panel\" Name=\"P\"><Skin Name=\"S\"/>"
                                  "<SubControl Class=\"Knob\" Name=\"C\" LayoutOrder=\"2\"/>"
                                  "<SubControl Class=\"Knob\" Name=\"B\" LayoutOrder=\"1\"/>"
                                  "<SubControl Class=\"Knob\" Name=\"A\" LayoutOrder=\"2\"/></SubControl>")),
              S_OK);
    const RCPtr<LControlDescriptor> panel = FirstControl(reader);
    ASSERT_TRUE(panel);
    std::u16string order;
    for (ULONG i = 0; i < panel->GetChildren()->GetCount(); ++i)
        order += Text(panel->GetChildren()->GetData()[i]->GetControlName());
    EXPECT_EQ(order, u"BAC");
    const RCPtr<LControlDescriptor> knob = ChildAt(panel, 0);
    // The class and skin name of a child are those of its parent, Panel and S. Its own class,
    // Knob, is what GetName returns, and its own name comes from GetControlName, as used in the
    // loop above.
    EXPECT_EQ(Text(knob->GetClassName()), u"Panel");
    EXPECT_EQ(Text(knob->GetSkinName()), u"S");
    EXPECT_EQ(Text(knob->GetName()), u"Knob");
}

TEST(XmlSkinReader, EachTopLevelSkinIsARootAndAReadReplacesThem)
{
    XmlSkinReader reader = MakeReader();
    // A skin without controls still makes a root, and the roots keep the order of the document.
    ASSERT_EQ(Read(reader, "<Skin Name=\"One\"/><Skin Name=\"Two\"/>"), S_OK);
    ASSERT_EQ(reader.GetSkinRoots().size(), 2u);
    EXPECT_EQ(Text(reader.GetSkinRoots()[0]->GetSkinDescriptor()->GetSkinName()), u"One");
    EXPECT_EQ(Text(reader.GetSkinRoots()[1]->GetSkinDescriptor()->GetSkinName()), u"Two");
    ASSERT_EQ(Read(reader, "<Skin Name=\"Three\"/>"), S_OK);
    ASSERT_EQ(reader.GetSkinRoots().size(), 1u) << "a second load does not repeat the first one's skins";
}

TEST(XmlSkinReader, LooksCarryTheirClientPartTextAndFrame)
{
    XmlSkinReader reader = MakeReader();
    // The same part serves three times here: as client area, as text foreground and as frame. It
    // has to be defined before the look, and the look can be found once its end tag has been read.
    ASSERT_EQ(Read(reader,
                   "<Colorizer Name=\"LkC\" ColorType=\"Solid\" Color=\"0xFF123456\"/>"
                   "<Part Name=\"LkPart\" Width=\"3\" Height=\"3\" ResizeType=\"Tile\" ColorizerName=\"LkC\"/>"
                   "<Looks><Look Name=\"LkLook\"><ClientPart Name=\"LkPart\" OffsetLeft=\"1\" OffsetTop=\"2\" "
                   "OffsetRight=\"3\" OffsetBottom=\"4\"/>"
                   "<TextProperties TextLeftRel=\"0\" TextRightRel=\"1\" TextHAlign=\"0.5\" TextTopRel=\"0\" "
                   "TextBottomRel=\"1\" TextVAlign=\"0.5\" TextLeftAbs=\"2\" TextRightAbs=\"-2\" TextTopAbs=\"1\" "
                   "TextBottomAbs=\"-1\" TextForegroundPart=\"LkPart\"/>"
                   "<NonClientParts Name=\"LkFrame\"><NonClientPart Name=\"LkPart\" OffsetLeft=\"0\" Width=\"3\" "
                   "Height=\"0\"/></NonClientParts></Look></Looks>"),
              S_OK);
    const ConstRCPtr<LLookDescriptorBase> look = FindLookDescriptorBase(WideString(u"LkLook"), false);
    ASSERT_TRUE(look);
    ASSERT_TRUE(look->GetClientArea());
    // Each offset that is given sets one bit, so all four edges make 1 + 2 + 4 + 8 = 15.
    EXPECT_EQ(look->GetClientArea()->GetPlacement().edgeFlags, 15);
    EXPECT_EQ(look->GetClientArea()->GetPlacement().bottom, 4);
    ASSERT_TRUE(look->GetTextPlacement());
    EXPECT_EQ(look->GetTextPlacement()->GetPlacement().horizontalAlignment, 0.5f);
    EXPECT_EQ(look->GetTextPlacement()->GetPlacement().rightAbsolute, -2);
    ASSERT_TRUE(look->GetNonClientList());
    EXPECT_EQ(Text(look->GetNonClientList()->GetName()), u"LkFrame");
    ASSERT_EQ(look->GetNonClientList()->GetDockedParts().GetCount(), 1u);
    const DockedPartPlacement& frame = look->GetNonClientList()->GetDockedParts().GetData()[0]->GetPlacement();
    // OffsetLeft is the one offset this frame part has, so its flags hold the left edge alone, in
    // contrast to the client part's 15.
    EXPECT_EQ(frame.edgeFlags, DockedPartPlacement::EdgeLeft);
    EXPECT_TRUE(frame.hasWidth);
    EXPECT_FALSE(frame.hasHeight) << "a height below 1 is none";
}

TEST(XmlSkinReader, TheApplicationElementRenamesTheApplication)
{
    XmlSkinReader reader = MakeReader();
    // A name is set beforehand to show that the element replaces an existing name and does not
    // merely fill an empty one.
    reader.SetApplicationName(u"Before");
    ASSERT_EQ(Read(reader, "<Application Name=\"After\"/>"), S_OK);
    EXPECT_EQ(Text(reader.GetApplicationName()), u"After");
}
} // namespace
} // namespace QV
