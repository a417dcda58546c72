/*
 * Exercises label texts, integer reading, and the timing and placement of tool tips against a
 * simulated window. Tests set the shell's millisecond clock by hand and call idle ticks
 * themselves, so no real time passes. A stopped tip is only queued for closing; an idle tick of
 * its owner removes it, which is why loops that make several tips tick the owner between them. The
 * last-hidden time is static and outlives a test, so the tip fixture resets it.
 */
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;
using Strings = std::vector<std::pair<std::u16string, std::u16string>>;

class Labels : public testing::Test, public FrameworkWindow
{
protected:
    // The looks argument overwrites the count inside build, so a caller sets it through the
    // argument only.
    RCPtr<LLabel> MakeLabel(Strings strings, int looks = 3, const Build& build = {10, 10, 100, 20})
    {
        Build placed = build;
        placed.looks = looks;
        return Make<LLabel>(
            {.name = u"label", .className = u"Framework.Label", .strings = std::move(strings)}, placed);
    }
};

TEST_F(Labels, ALabelIsNeverFocusable)
{
    RCPtr<LLabel> label = MakeLabel({});
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->IsNotFocusable());
    EXPECT_FALSE(label->CanFocus());
}

TEST_F(Labels, TheTextFollowsTheLookThroughItsLookKeys)
{
    // Look 2 deliberately has no key, and the plain caption is replaced as soon as look 0 is
    // selected during creation.
    RCPtr<LLabel> label =
        MakeLabel({{u"LABEL", u"Caption"}, {u"LABEL.LOOK.0", u"Stopped"}, {u"LABEL.LOOK.1", u"Running"}});
    EXPECT_EQ(Narrow(label->GetText()), "Stopped") << "look 0 is selected when the label is made";
    EXPECT_EQ(label->SelectLook(1), S_OK);
    EXPECT_EQ(Narrow(label->GetText()), "Running");
    EXPECT_EQ(label->GetActiveLookIndex(), 1);
    EXPECT_EQ(label->SelectLook(2), S_OK);
    EXPECT_EQ(Narrow(label->GetText()), "Running") << "a look without a key keeps the text";
    EXPECT_EQ(label->SelectLook(0), S_OK);
    EXPECT_EQ(Narrow(label->GetText()), "Stopped");
}

TEST_F(Labels, WithoutLookKeysTheTextStays)
{
    // "LABEL.LOOKS" lacks the dot that ends the prefix, so it must not be taken for a key of look
    // 0.
    RCPtr<LLabel> label = MakeLabel({{u"LABEL", u"Caption"}, {u"LABEL.LOOKS", u"not a look key"}});
    for (const LONG look : {1, 2, 0})
    {
        EXPECT_EQ(label->SelectLook(look), S_OK);
        EXPECT_EQ(Narrow(label->GetText()), "Caption");
    }
}

TEST_F(Labels, TheNumberOfAKeyIsItsLeadingInteger)
{
    struct Case
    {
        const char16_t* key;
        LONG look;
    };
    // Keys without digits read as 0, and so does "-0". Blanks, a plus sign, leading zeros and
    // trailing letters do not disturb the number.
    const Case cases[] = {
        {u"LABEL.LOOK.x", 0},  {u"LABEL.LOOK.", 0},    {u"LABEL.LOOK. +1", 1},
        {u"LABEL.LOOK.02", 2}, {u"LABEL.LOOK.1st", 1}, {u"LABEL.LOOK.-0", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(WideString(c.key)));
        RCPtr<LLabel> label = MakeLabel({{u"LABEL", u"Caption"}, {c.key, u"Keyed"}});
        // Creation already selects look 0, which may have set "Keyed". Restoring the caption here
        // and after each round makes every check depend on that one selection.
        label->SetText(u"Caption");
        for (LONG look = 0; look < 3; ++look)
        {
            label->SelectLook(look);
            EXPECT_EQ(Narrow(label->GetText()), look == c.look ? "Keyed" : "Caption") << look;
            label->SetText(u"Caption");
        }
        label->Close();
    }
}

TEST_F(Labels, OfSeveralKeysForOneLookTheLastInTheTableWins)
{
    // All three keys read as 1. The winner is "1b" and not the "01" listed last here, so it is the
    // table's order that decides, not the order of this list.
    RCPtr<LLabel> label =
        MakeLabel({{u"LABEL.LOOK.1", u"first"}, {u"LABEL.LOOK.1b", u"second"}, {u"LABEL.LOOK.01", u"zero"}});
    label->SelectLook(1);
    EXPECT_EQ(Narrow(label->GetText()), "second");
}

TEST_F(Labels, ALookThatCannotBeSelectedChangesNoText)
{
    // Both refused indexes have a matching key, so the caption survives only because SelectLook
    // returns before it searches the table.
    RCPtr<LLabel> label =
        MakeLabel({{u"LABEL", u"Caption"}, {u"LABEL.LOOK.3", u"Three"}, {u"LABEL.LOOK.-1", u"Minus"}});
    EXPECT_EQ(label->SelectLook(3), E_INVALIDARG);
    EXPECT_EQ(label->SelectLook(-1), E_INVALIDARG);
    EXPECT_EQ(Narrow(label->GetText()), "Caption");
}

TEST_F(Labels, TheTipIsTheCaptionWhenItsLookCutsItOff)
{
    RCPtr<LRecordingRenderer> measure(new LRecordingRenderer);
    kit.mShell.mMainRenderer = measure.Get();
    // The two widths sit on either side of the limit: at 49 the caption is cut off and becomes the
    // tip, at 50 it fits and the tool-tip text is used.
    for (const auto& [width, tip] :
         std::vector<std::pair<double, std::string>>{{49, "Level"}, {50, "Input level"}})
    {
        Build build{10, 10, width, 20, 1, true};
        RCPtr<LLabel> label = Make<LLabel>({.name = u"level",
                                            .className = u"Framework.Label",
                                            .strings = {{u"LABEL", u"Level"}, {u"TOOLTIP", u"Input level"}}},
                                           build);
        EXPECT_EQ(Narrow(label->GetToolTipText()), tip) << width;
        label->Close();
    }
    // The shell must not go on using the renderer that belongs to this test.
    kit.mShell.mMainRenderer = nullptr;
}

TEST(LeadingIntegers, AreReadAsTheRuntimeReadsThem)
{
    struct Case
    {
        const char16_t* text;
        long long value;
        bool digits;
    };
    // The last case has far more digits than fit and must stop at the cap instead of wrapping. A
    // sign alone, or one parted from its digit by a blank, yields no number.
    const Case cases[] = {
        {u"12", 12, true},  {u"  \t-7x", -7, true},
        {u"+3", 3, true},   {u"x3", 0, false},
        {u"", 0, false},    {u"-", 0, false},
        {u"- 3", 0, false}, {u"99999999999999999999999", 1LL << 62, true},
    };
    for (const Case& c : cases)
    {
        // Starts as the opposite of the expected answer, so the check passes only if the function
        // writes the flag itself.
        bool digits = !c.digits;
        EXPECT_EQ(ReadLeadingInteger(WideString(c.text), digits), c.value) << Narrow(WideString(c.text));
        EXPECT_EQ(digits, c.digits);
    }
}

// Tool tips: a 60 by 20 tip of a button inside a panel scrolled by (0, 10), the button's look
// inset by 3, in a 200 by 200 window.
class ToolTips : public testing::Test, public FrameworkWindow
{
protected:
    ToolTips()
    {
        panel = Make({.name = u"panel"}, {.x = 20, .y = 20, .width = 160, .height = 160, .looks = 1});
        panel->SetScrollOffset({0, 10});
        owner = Make({.name = u"owner", .className = u"Framework.Button"},
                     {.x = 10, .y = 30, .width = 80, .height = 30, .inset = 3}, panel);
        // A tip hidden in an earlier test could otherwise make the first tip here show without
        // waiting.
        LToolTip::SetLastHiddenTime(0);
    }

    RCPtr<LToolTip> MakeTip()
    {
        return Make<LToolTip>({.name = u"toolTip", .className = u"Framework.ToolTip", .lOrder = 2147483647},
                              {.width = 60, .height = 20, .looks = 1}, owner);
    }
    void At(DWORD milliseconds) { kit.mShell.mMilliseconds = milliseconds; }
    // Sets the clock before the tick, because the tip reads the time inside its idle update.
    void TickAt(LControl& control, DWORD milliseconds)
    {
        At(milliseconds);
        control.OnIdleTick();
    }

    RCPtr<LControl> panel;
    RCPtr<LControl> owner;
};

TEST_F(ToolTips, ATipIsMadeHiddenAndNeverTakesTheFocusOrLetsThePointerThrough)
{
    RCPtr<LToolTip> tip = MakeTip();
    ASSERT_TRUE(tip);
    EXPECT_FALSE(tip->IsShown(false));
    EXPECT_TRUE(tip->IsNotFocusable());
    EXPECT_EQ(tip->GetState(), LToolTip::Hidden);
    EXPECT_FALSE(tip->IsTransparentAt(PointL{100, 100}));
    EXPECT_NE(dynamic_cast<IToolTipRole*>(tip.Get()), nullptr) << "the control base starts and stops it";
}

TEST_F(ToolTips, ATipShowsAfterHalfASecondAndHidesFiveSecondsLaterAlsoAcrossTheTickWrap)
{
    // The second start lies 256 ms before the tick count wraps, so start + 500 is already 244 and
    // the elapsed time must come from unsigned subtraction.
    for (const DWORD start : {1000u, 0xFFFFFF00u})
    {
        SCOPED_TRACE(start);
        RCPtr<LToolTip> tip = MakeTip();
        At(start);
        tip->Start();
        EXPECT_EQ(tip->GetState(), LToolTip::Waiting);
        EXPECT_EQ(tip->GetIdleUpdateCount(), 1);
        // Exactly 500 ms is not enough, as the delay must be exceeded; the tick one millisecond
        // later shows the tip.
        TickAt(*tip, start + 500);
        EXPECT_FALSE(tip->IsShown(false));
        TickAt(*tip, start + 501);
        EXPECT_EQ(tip->GetState(), LToolTip::Shown);
        EXPECT_TRUE(tip->IsShown(false));
        // The five seconds run from the showing at start + 501, and again the exact limit still
        // leaves the tip visible.
        TickAt(*tip, start + 501 + 5000);
        EXPECT_TRUE(tip->IsShown(false));
        TickAt(*tip, start + 501 + 5001);
        EXPECT_EQ(tip->GetState(), LToolTip::Hidden);
        EXPECT_FALSE(tip->IsShown(false));
        EXPECT_EQ(tip->GetIdleUpdateCount(), 0);
        EXPECT_EQ(LToolTip::GetLastHiddenTime(), start + 501 + 5001);
        EXPECT_EQ(owner->GetQueuedCloseCount(), 1u);
        // The close waits in the owner's queue until this tick, which also clears the way for the
        // next round's tip of the same name.
        owner->OnIdleTick();
        EXPECT_FALSE(owner->GetChild(u"toolTip")) << "closed at the owner's next idle pass";
    }
}

TEST_F(ToolTips, TheNextTipShowsAtOnceWithinFiftyMillisecondsOfTheLastHiding)
{
    struct Case
    {
        DWORD hidden;
        DWORD started;
        bool atOnce;
    };
    // The gaps are 49, 50, 32 and 50 ms, the last two across the wrap. Only a gap below 50 shows
    // the tip at once.
    const Case cases[] = {
        {10000, 10049, true},
        {10000, 10050, false},
        {0xFFFFFFF0u, 0x00000010u, true},
        {0xFFFFFFF0u, 0x00000022u, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hidden << " " << c.started);
        // Set for each case, since stopping a visible tip in the previous round overwrote it.
        LToolTip::SetLastHiddenTime(c.hidden);
        RCPtr<LToolTip> tip = MakeTip();
        At(c.started);
        tip->Start();
        EXPECT_EQ(tip->GetState(), c.atOnce ? LToolTip::Shown : LToolTip::Waiting);
        EXPECT_EQ(tip->IsShown(false), c.atOnce);
        tip->Stop();
        owner->OnIdleTick();
    }
}

TEST_F(ToolTips, StoppingATipThatNeverShowedLeavesTheLastHidingAsItWas)
{
    LToolTip::SetLastHiddenTime(500);
    RCPtr<LToolTip> tip = MakeTip();
    At(20000);
    tip->Start();
    At(20100);
    tip->Stop();
    EXPECT_EQ(tip->GetState(), LToolTip::Hidden);
    EXPECT_EQ(tip->GetIdleUpdateCount(), 0);
    EXPECT_EQ(LToolTip::GetLastHiddenTime(), 500u);
    owner->OnIdleTick();
    RCPtr<LToolTip> next = MakeTip();
    // Only 10 ms after the stop: had stopping a waiting tip recorded the time, this one would show
    // at once.
    At(20110);
    next->Start();
    EXPECT_EQ(next->GetState(), LToolTip::Waiting) << "the next tip waits the full half second";
}

TEST_F(ToolTips, ATipIsPlacedBelowThePointerInsideTheWindow)
{
    struct Case
    {
        PointL pointer;
        PointD placed;
    };
    // In the last case the pointer is outside: y becomes -30 + 20 = -10, and both coordinates are
    // then raised to 0. For {195, 195} both edges apply, giving 200 - 60 and 200 - 20.
    const Case cases[] = {
        {{10, 10}, {10, 30}},   // below the pointer
        {{180, 50}, {140, 70}}, // moved left to the right edge
        {{50, 190}, {50, 180}}, // moved up to the bottom, over the pointer
        {{195, 195}, {140, 180}}, {{-5, -30}, {0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pointer.x << "," << c.pointer.y);
        LToolTip::SetLastHiddenTime(0);
        RCPtr<LToolTip> tip = MakeTip();
        services.cursor = c.pointer;
        At(1000);
        tip->Start();
        TickAt(*tip, 1501);
        ASSERT_TRUE(tip->IsShown(false));
        // Compared in window coordinates, so the owner's position, its inset and the panel's
        // scrolling must all have been taken out of the stored offset.
        EXPECT_EQ(tip->GetRootPosition().x, c.placed.x);
        EXPECT_EQ(tip->GetRootPosition().y, c.placed.y);
        EXPECT_EQ(tip->GetRect().width, 60);
        tip->Stop();
        owner->OnIdleTick();
    }
}

TEST_F(ToolTips, ATipIsNoWiderThanTheWindowLessAMargin)
{
    RCPtr<LToolTip> tip = MakeTip();
    tip->Start();
    LayoutLimit minimum, maximum;
    ASSERT_EQ(tip->GetSizeParams(0, minimum, maximum), S_OK);
    EXPECT_FALSE(maximum.relative);
    // The 200 wide window less the margin of 8.
    EXPECT_EQ(maximum.absOffset, 192);

    // This parent is made outside the fixture's window, so Start finds no client area and must
    // leave the size limit untouched.
    const ControlRCPtr loose = kit.Create({.name = u"loose"});
    const RCPtr<LToolTip> unhosted(dynamic_cast<LToolTip*>(
        kit.mFactory
            ->CreateControl(Describe({.name = u"toolTip", .className = u"Framework.ToolTip"}, {.looks = 1}),
                            loose)
            .Get()));
    ASSERT_TRUE(unhosted);
    unhosted->Start();
    ASSERT_EQ(unhosted->GetSizeParams(0, minimum, maximum), S_OK);
    EXPECT_EQ(maximum.absOffset, 0) << "no window, no limit";
    loose->Close();
}
} // namespace
} // namespace QV
