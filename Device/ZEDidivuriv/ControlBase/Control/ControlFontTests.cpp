/*
 * Checks how a font request combines with the parent's or the application's font, and how a change
 * of the parent's font reaches its descendants. Controls come from the factory fixture, with
 * requests whose empty family, non-positive size and style -1 mean that the part is taken from the
 * base.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
using Testing::ControlSpec;
using Testing::FontRequest;

class ControlFonts : public testing::Test
{
protected:
    Testing::ControlFactoryFixture kit;
};

TEST_F(ControlFonts, AnUnsetRequestGivesExactlyTheBaseFont)
{
    struct Case
    {
        const char* what;
        float size;
    };
    const Case cases[] = {{"size 0", 0.0f}, {"size -1", -1.0f}};
    for (const Case& c : cases)
    {
        ControlRCPtr parent = kit.Create({.name = u"parent", .font = FontRequest(u"Serif", 10, 1)});
        ControlRCPtr inheriting = kit.Create({.name = u"in", .font = FontRequest(u"", c.size, -1)}, parent);
        ControlRCPtr own = kit.Create(
            {.name = u"own", .font = FontRequest(u"", c.size, -1), .inheritsFromParent = false}, parent);
        // The pointers are compared, so the inherited font has to be the very same object. The own
        // font is checked likewise, which relies on LFont::GetFont giving one object for equal
        // requests.
        EXPECT_EQ(inheriting->GetFont().Get(), parent->GetFont().Get()) << c.what << ": the parent's font";
        EXPECT_EQ(own->GetFont().Get(), LFont::GetFont(u"Nunito", 9.0f, 0).Get())
            << c.what << ": the application's";
    }
}

TEST_F(ControlFonts, SetPartsOfARequestOverrideTheBase)
{
    ControlRCPtr parent = kit.Create({.name = u"parent", .font = FontRequest(u"Serif", 10, 1)});
    // Names just the family; size 0 and style -1 leave 10 and 1 to come from the parent.
    ControlRCPtr child = kit.Create({.name = u"c", .font = FontRequest(u"Mono", 0, -1)}, parent);
    EXPECT_EQ(child->GetFont()->GetFamily(), WideString(u"Mono"));
    EXPECT_EQ(child->GetFont()->GetSize(), 10.0f);
    EXPECT_EQ(child->GetFont()->GetStyle(), 1);
}

TEST_F(ControlFonts, ARelativeSizeScalesTheParentsAndFollowsItsChanges)
{
    ControlRCPtr parent = kit.Create({.name = u"parent", .font = FontRequest(u"", 10, -1)});
    // The factor 1.5 is kept and applied again when the parent changes: 10 gives 15, and 20 gives
    // 30.
    ControlRCPtr child = kit.Create({.name = u"c", .font = FontRequest(u"", 1.5f, -1, true)}, parent);
    ControlRCPtr grandchild = kit.Create({.name = u"g"}, child);
    EXPECT_EQ(child->GetFont()->GetSize(), 15.0f);
    EXPECT_EQ(child->GetFontSizeFactor(), 1.5f);
    EXPECT_EQ(grandchild->GetFont().Get(), child->GetFont().Get());

    EXPECT_EQ(parent->SetFontSpec({WideString(), 20.0f, -1, false}), S_OK);
    EXPECT_EQ(child->GetFont()->GetSize(), 30.0f);
    EXPECT_EQ(grandchild->GetFont()->GetSize(), 30.0f) << "passed on down the tree";
}

TEST_F(ControlFonts, AnAbsoluteSizeIsScaledByTheRootWindow)
{
    RCPtr<Testing::LRootWindowDouble> window = kit.mShell.AddRootWindow("main");
    // Set before the request, because the scale is multiplied in when the font is resolved: 10
    // times 2 gives 20.
    window->mScale = 2.0f;
    ControlRCPtr top = kit.Create({.name = u"top"});
    top->SetRootWindow(window);
    top->SetFontSpec({WideString(), 10.0f, -1, false});
    EXPECT_EQ(top->GetFont()->GetSize(), 20.0f);
    top->SetRootWindow(nullptr);
}

TEST_F(ControlFonts, SetFontAnswersForTheFontItIsGiven)
{
    ControlRCPtr control = kit.Create({.name = u"c"});
    const ConstRCPtr<LFont> current = control->GetFont();
    EXPECT_EQ(control->SetFont(nullptr), E_INVALIDARG);
    EXPECT_EQ(control->GetFont().Get(), current.Get());
    // The font is valid but equal to the current one, so the control keeps what it has.
    EXPECT_EQ(control->SetFont(current), S_FALSE);
    EXPECT_EQ(control->SetFont(LFont::GetFont(u"Other", 11.0f, 0)), S_OK);
    EXPECT_EQ(control->GetFont()->GetFamily(), WideString(u"Other"));
}

TEST_F(ControlFonts, AnOwnFontStopsInheritingUntilARequestDerivesAgain)
{
    ControlRCPtr parent = kit.Create({.name = u"parent", .font = FontRequest(u"", 10, -1)});
    ControlRCPtr child = kit.Create({.name = u"c"}, parent);
    // Clears the inherited marks, so the parent's later change passes this control by and it stays
    // at Fixed 12.
    child->SetFont(LFont::GetFont(u"Fixed", 12.0f, 0));
    parent->SetFontSpec({WideString(), 14.0f, -1, false});
    EXPECT_EQ(child->GetFont()->GetFamily(), WideString(u"Fixed"))
        << "a font set directly is the control's own";
    EXPECT_EQ(child->GetFont()->GetSize(), 12.0f);
}
} // namespace
} // namespace QV
