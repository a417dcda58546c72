/*
 * Tests how a control shows and hides its tool tip, which control in a chain of parents owns the
 * tip, and when a caption counts as clipped. The ToolTips fixture puts a logging tool-tip class
 * into the skin, builds controls from specs and reads the log back after the calls. The clipping
 * tests need no skin: they build a control by hand, with or without a text area in its look, and
 * compare IsTextClipped with widths known beforehand. The log is static and outlives a test, so
 * the fixture empties it before its tests start.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlDrawingTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::ControlFactoryFixture;
using Testing::ControlSpec;
using Testing::ProbeClassName;

constexpr const WCHAR* ToolTipClassName = u"Test.ToolTip";

// A tool tip that logs its text when started, and when stopped.
class ToolTipDouble : public LControl, public IToolTipRole
{
public:
    ToolTipDouble(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}
    void Start() override { Log().push_back("Start " + std::string(GetText().ToNarrow().GetBuffer())); }
    void Stop() override { Log().push_back("Stop"); }
    // The log belongs to the class and not to an instance, so a test can read it without holding
    // the tool tip that ShowToolTip made.
    static std::vector<std::string>& Log()
    {
        static std::vector<std::string> log;
        return log;
    }
};

class ToolTips : public ::testing::Test
{
protected:
    ToolTips()
    {
        ToolTipDouble::Log().clear();
        // The class must be registered under the same name that the skin's "toolTip" entry gives,
        // because ShowToolTip gets its control from the factory by that entry alone.
        factory.mFactory->RegisterControlClass(ToolTipClassName, &LControl::Create<ToolTipDouble>);
        factory.SetSkinControls({ControlSpec{u"toolTip", ToolTipClassName}});
    }

    // A top control with the tool-tip text given; none for an empty one.
    ControlRCPtr Owner(const char16_t* text)
    {
        ControlSpec spec{u"owner"};
        if (*text != 0)
            spec.strings = {{u"TOOLTIP", text}};
        return factory.Create(spec);
    }

    ControlFactoryFixture factory;
};

TEST_F(ToolTips, ShowingMakesAToolTipChildWithTheTextAndStopsItWhenHidden)
{
    const ControlRCPtr owner = Owner(u"Hint");
    EXPECT_EQ(owner->ShowToolTip(true), S_OK);
    // The tip is created with the owner as its parent, so it is found by name among the owner's
    // children. The hiding call below finds it the same way.
    const ControlRCPtr tip = owner->GetChild(u"toolTip");
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->GetText(), WideString(u"Hint"));
    EXPECT_EQ(owner->ShowToolTip(false), S_OK);
    // "Start Hint" also fixes an order inside ShowToolTip: the text is set before Start is called,
    // or the log would show whatever text the tip had until then.
    EXPECT_EQ(ToolTipDouble::Log(), (std::vector<std::string>{"Start Hint", "Stop"}));
}

TEST_F(ToolTips, NothingIsShownWithoutTextOrWithoutAToolTipFromTheSkin)
{
    struct Case
    {
        const char* what;
        const char16_t* text;
        const char16_t* skinClass; // null: the skin has no "toolTip"
    };
    const Case cases[] = {
        {"no text", u"", ToolTipClassName},
        {"no tool tip in the skin", u"Hint", nullptr},
        {"the skin's tool tip is of another class", u"Hint", ProbeClassName},
    };
    for (const Case& c : cases)
    {
        // Takes the place of the list set by the fixture's constructor, so that a case sees its
        // own skin. A null class gives an empty list, and the factory then has no descriptor to
        // offer.
        factory.SetSkinControls(c.skinClass != nullptr ? std::vector<ControlSpec>{ControlSpec{u"toolTip", c.skinClass}}
                                                       : std::vector<ControlSpec>{});
        const ControlRCPtr owner = Owner(c.text);
        EXPECT_EQ(owner->ShowToolTip(true), S_OK) << c.what;
        // In the third case ShowToolTip has already created a control and must close it again. In
        // the first two it returns before creating one.
        EXPECT_FALSE(owner->GetChild(u"toolTip")) << c.what << ": no child is left behind";
        // Hiding with no tip present is no error: the child looked up is null, the cast gives
        // null, and S_OK is returned without a Stop.
        EXPECT_EQ(owner->ShowToolTip(false), S_OK) << c.what;
        EXPECT_TRUE(ToolTipDouble::Log().empty()) << c.what;
    }
}

TEST_F(ToolTips, AControlWithoutTextOfItsOwnMayDeferToItsParentsOwner)
{
    struct Case
    {
        const char* what;
        const char16_t* childText;
        bool childUsesParent;
        bool grandchildUsesParent;
        const char16_t* owner;
    };
    // The search starts at the grandchild and climbs while a control has its flag set and no text.
    // "Own" ends it at the child although the child's flag is set; in the third case the cleared
    // flag ends it there although the child has no text.
    const Case cases[] = {
        {"both defer", u"", true, true, u"top"},
        {"the child has text of its own", u"Own", true, true, u"child"},
        {"the child does not defer", u"", false, true, u"child"},
        {"the grandchild does not defer", u"", true, false, u"grandchild"},
    };
    for (const Case& c : cases)
    {
        const auto defers = [](bool flag) {
            // The flag is passed as text. The blanks and capitals in " TRUE " check that neither
            // keeps it from being read as true.
            return std::vector<std::pair<std::u16string, std::u16string>>{
                {u"USE_PARENT_TOOLTIP", flag ? u" TRUE " : u"false"}};
        };
        ControlSpec grandchild{u"grandchild"};
        grandchild.params = defers(c.grandchildUsesParent);
        ControlSpec child{u"child"};
        child.params = defers(c.childUsesParent);
        if (*c.childText != 0)
            child.strings = {{u"TOOLTIP", c.childText}};
        // The lists take copies of the specs, so the tree is filled in from the leaf upwards; a
        // later change to grandchild would not reach it.
        child.children = {grandchild};
        ControlSpec top{u"top"};
        top.strings = {{u"TOOLTIP", u"Top"}};
        top.children = {child};
        const ControlRCPtr tree = factory.Create(top);
        const ControlRCPtr leaf = tree->GetChild(u"child")->GetChild(u"grandchild");
        EXPECT_EQ(leaf->FindToolTipOwner()->GetName(), WideString(c.owner)) << c.what;
    }
    const ControlRCPtr alone = factory.Create([] {
        ControlSpec spec{u"alone"};
        spec.params = {{u"USE_PARENT_TOOLTIP", u"true"}};
        return spec;
    }());
    EXPECT_EQ(alone->FindToolTipOwner().Get(), alone.Get()) << "a top control has no parent to defer to";
}

class Captioned : public LControl
{
public:
    Captioned() : LControl(nullptr, u"captioned") {}
};

TEST(TextClipping, ATextIsClippedWhenItIsWiderThanTheLooksTextArea)
{
    Testing::ApplicationShellDouble shell;
    const RCPtr<Testing::LRecordingRenderer> renderer(new Testing::LRecordingRenderer);
    shell.mMainRenderer = renderer.Get();
    LookTextPlacement placement;
    // The area runs from 5 to the full width less 5. For the control of width 60 below that is 5
    // to 55, which leaves 50 pixels.
    placement.leftAbsolute = 5;
    placement.rightRelative = 1;
    placement.rightAbsolute = -5;
    placement.bottomRelative = 1;
    const ConstRCPtr<LLookTextDescriptor> area(
        new LLookTextDescriptor(placement, Testing::SolidPart(LColor(0, 0, 0, 1)), nullptr));
    struct Case
    {
        const char16_t* text;
        bool clipped;
    };
    // The recording renderer advances 10 pixels a character; the area is 50 of the 60 pixels.
    const Case cases[] = {{u"abcd", false}, {u"abcde", false}, {u"abcdef", true}};
    // The texts are 40, 50 and 60 pixels wide against 50 available. The middle one fixes the
    // boundary: a text exactly as wide as the area is not clipped.
    for (const Case& c : cases)
    {
        const RCPtr<LLook> look = LLook::Create(
            LLookDescriptor::CreateForLook(
                CreateLookDescriptorBase(LDockedPart::Create(Testing::SolidPart(LColor(1, 1, 1, 1)), {}), nullptr, area)),
            false);
        look->SetLabelFont(LFont::GetFont(u"DejaVu Sans", 9, 0));
        const RCPtr<Captioned> control(new Captioned);
        control->AddLook(look);
        control->SetLookWeight(0, 1.0, false);
        control->SetBounds({0, 0}, {60, 20});
        control->SetText(c.text);
        EXPECT_EQ(control->IsTextClipped(), c.clipped) << WideString(c.text).ToNarrow().GetBuffer();
    }
}

TEST(TextClipping, WithoutALookOrATextAreaNothingIsClipped)
{
    const RCPtr<Captioned> bare(new Captioned);
    // At 1 by 1 the caption could not fit, so a false result comes from the missing look, or below
    // from the missing text area, and not from the width.
    bare->SetBounds({0, 0}, {1, 1});
    bare->SetText(u"a long caption");
    EXPECT_FALSE(bare->IsTextClipped()) << "no look";

    const RCPtr<Captioned> plain(new Captioned);
    plain->AddLook(Testing::SolidLook(LColor(1, 1, 1, 1)));
    plain->SetLookWeight(0, 1.0, false);
    plain->SetBounds({0, 0}, {1, 1});
    plain->SetText(u"a long caption");
    EXPECT_FALSE(plain->IsTextClipped()) << "a look without a text area";
}
} // namespace
} // namespace QV
