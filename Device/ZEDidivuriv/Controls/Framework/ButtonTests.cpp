/*
 * Checks the buttons through a simulated window, shell clock and pointer. MakeButton builds a
 * button and has the listener record its clicks, value changes and repeats as text, so a test can
 * compare which notifications came and in what order. Taking the record also empties it, which is
 * why several tests take it once after their set-up. Flashes and repeats advance only when a test
 * ticks the idle pass at a chosen time, so the limits can be tested to the millisecond.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;
using Heard = std::vector<std::string>;

constexpr ULONG Enter = 13;
constexpr ULONG Space = 32;
// The button of most tests lies here, 40 by 20.
const PointL Inside{60, 60};
// Far enough from the 40 by 20 button at (50, 50) to be off it, yet within the 200 by 200 window,
// so moving here ends the hover.
const PointL Outside{150, 150};

class Buttons : public testing::Test, public FrameworkWindow
{
protected:
    RCPtr<LButton> MakeButton(const std::u16string& name = u"ok",
                              std::vector<std::pair<std::u16string, std::u16string>> params = {},
                              LONG tabStop = 1, const ControlRCPtr& parent = nullptr,
                              const Build& build = {50, 50})
    {
        RCPtr<LButton> button = Make<LButton>(
            {.name = name, .className = u"Framework.Button", .tabStop = tabStop, .params = std::move(params)},
            build, parent);
        // Three kinds of notification are recorded, each as the button's name followed by the
        // notification's name. An expected list that is empty therefore means none of these three
        // was sent.
        listener->Watch(ControlRCPtr(button.Get()),
                        {NID_LEFT_CLICK, NID_VALUE_CHANGE, NID_BUTTON_AUTOREPEAT});
        return button;
    }
    // The colour the button at (50, 50) was painted in.
    std::string PaintedColour()
    {
        RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
        RCPtr<LRenderContextInfo> context;
        renderer->InitRenderContextInfo(RectL{0, 0, 200, 200}, nullptr, false, context);
        renderer->RenderStart(context);
        renderer->SetClipRect(RectD(0, 0, 200, 200));
        RectList dirty;
        // The button's own rectangle as left, top, right and bottom: 50 + 40 and 50 + 20.
        dirty.AddRect(50, 50, 90, 70);
        PaintTree(*top, RCPtr<LRenderer>(renderer.Get()), dirty);
        renderer->RenderFinish(context);
        // Fills are matched in the button's own coordinates, where it starts at (0, 0). The last
        // match is the one left visible, and nine characters from the # take in the sign and the
        // colour's eight digits.
        const std::vector<std::string> fills = renderer->Calls("FillRect (0,0,40,20) ");
        return fills.empty() ? std::string("none") : fills.back().substr(fills.back().find('#'), 9);
    }
};

TEST_F(Buttons, EveryClassIsCreatedUnderItsNameFromADescriptor)
{
    const ControlRCPtr plain = Make({.name = u"b", .className = u"Framework.Button"});
    const ControlRCPtr multi = Make({.name = u"m", .className = u"Framework.MultiStateButton"});
    EXPECT_NE(dynamic_cast<LButton*>(plain.Get()), nullptr);
    // The multi-state class derives from the plain one, so the cast to LButton succeeds for both;
    // this negative check is what shows that the two names give different classes.
    EXPECT_EQ(dynamic_cast<LMultiStateButton*>(plain.Get()), nullptr);
    EXPECT_NE(dynamic_cast<LMultiStateButton*>(multi.Get()), nullptr);
    EXPECT_EQ(plain->GetRect(), (RectD{0, 0, 40, 20}));
    EXPECT_EQ(plain->GetLookCount(), 14u);
}

TEST_F(Buttons, LooksAreNamedOffAndOnInSevenStatesThenByIndex)
{
    RCPtr<LButton> button = MakeButton();
    const char16_t* expected[] = {u"BUTTON_OFF",
                                  u"BUTTON_OFF_HOVER",
                                  u"BUTTON_OFF_PRESSED",
                                  u"BUTTON_OFF_FOCUSED",
                                  u"BUTTON_OFF_FOCUSED_HOVER",
                                  u"BUTTON_OFF_FOCUSED_PRESSED",
                                  u"BUTTON_OFF_DISABLED",
                                  u"BUTTON_ON",
                                  u"BUTTON_ON_HOVER",
                                  u"BUTTON_ON_PRESSED",
                                  u"BUTTON_ON_FOCUSED",
                                  u"BUTTON_ON_FOCUSED_HOVER",
                                  u"BUTTON_ON_FOCUSED_PRESSED",
                                  u"BUTTON_ON_DISABLED"};
    for (ULONG i = 0; i < 14; ++i)
        EXPECT_EQ(button->GetLookName(i), WideString(expected[i])) << i;
    // The first index past the names table goes to the base class, whose text includes the index.
    EXPECT_EQ(button->GetLookName(14), WideString(u"Undefined Look Index 14:"));
}

// How the pointer, keyboard and skin leave the button before its look is read.
enum class Scene
{
    Idle,
    Hovered,
    PressedInside,
    DraggedOutside,
    Disabled,
    ParentDisabled,
};

TEST_F(Buttons, TheLookFollowsValueFocusPointerAndEnabledState)
{
    struct Case
    {
        Scene scene;
        bool on;
        bool focused;
        bool keepPressed;
        LONG look;
    };
    // The last four rows cover a press dragged off the button. It falls back to hover (1, or 4
    // with focus), but with keepPressed it stays pressed: 7 + 2 = 9 when on, 3 + 2 = 5 when
    // focused.
    const Case cases[] = {
        {Scene::Idle, false, false, false, 0},
        {Scene::Hovered, false, false, false, 1},
        {Scene::PressedInside, false, false, false, 2},
        {Scene::Idle, false, true, false, 3},
        {Scene::Hovered, false, true, false, 4},
        {Scene::PressedInside, false, true, false, 5},
        {Scene::Disabled, false, false, false, 6},
        {Scene::Idle, true, false, false, 7},
        {Scene::Hovered, true, false, false, 8},
        {Scene::PressedInside, true, false, false, 9},
        {Scene::Idle, true, true, false, 10},
        {Scene::Hovered, true, true, false, 11},
        {Scene::PressedInside, true, true, false, 12},
        {Scene::Disabled, true, false, false, 13},
        {Scene::ParentDisabled, true, false, false, 13},
        {Scene::DraggedOutside, false, false, false, 1},
        {Scene::DraggedOutside, false, true, false, 4},
        {Scene::DraggedOutside, true, false, true, 9},
        {Scene::DraggedOutside, false, true, true, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "look " << c.look);
        const RCPtr<LControl> holder =
            Make({.name = u"holder"}, {.x = 0, .y = 0, .width = 200, .height = 200, .looks = 1});
        // Without a tab stop the press does not give the button the focus. That is how the pressed
        // cases can expect 2 and 9 rather than the focused 5 and 12.
        RCPtr<LButton> button = MakeButton(u"b", {}, c.focused ? 1 : -1, ControlRCPtr(holder.Get()));
        button->SetKeepPressedWhileCaptured(c.keepPressed);
        button->SetChecked(c.on);
        if (c.focused)
            button->SetFocus(true);
        switch (c.scene)
        {
        case Scene::Idle:
            break;
        case Scene::Hovered:
            MoveTo(Inside);
            break;
        case Scene::PressedInside:
            MoveTo(Inside);
            Press(Inside);
            break;
        case Scene::DraggedOutside:
            MoveTo(Inside);
            Press(Inside);
            MoveTo(Outside);
            break;
        case Scene::Disabled:
            button->SetEnabled(false);
            break;
        case Scene::ParentDisabled:
            // The button itself stays enabled here; its look must follow because ChooseInteraction
            // asks for the enabled state with its ancestors included.
            holder->SetEnabled(false);
            break;
        }
        EXPECT_EQ(button->GetActiveLookIndex(), c.look);
        EXPECT_EQ(PaintedColour(), LRecordingRenderer::Color(LookColor(c.look))) << "drawn by that look";
        // Ends the press and the hover before the holder closes, so the next case starts with the
        // pointer outside and no button down.
        Release(Outside);
        MoveTo(Outside);
        holder->Close();
    }
}

TEST_F(Buttons, AReadOnlyButtonShowsOnlyItsPlainLooksAndIsNotHit)
{
    for (const bool on : {false, true})
    {
        RCPtr<LButton> button = MakeButton(on ? u"on" : u"off");
        button->SetReadOnly(true);
        button->SetChecked(on);
        MoveTo(Inside);
        EXPECT_EQ(window->GetHoverControl().Get(), top.Get()) << "the pointer passes through it";
        Press(Inside);
        Release(Inside);
        // Read only stops input, not the program: SetChecked(true) still changes the value and
        // notifies. For the off button the value was already 0, so nothing is heard.
        EXPECT_EQ(listener->Take(), on ? Heard{"on NID_VALUE_CHANGE"} : Heard{}) << "no click";
        button->SetEnabled(false);
        // Disabled would be look 6 or 13 on an ordinary button; read only takes precedence and
        // keeps the plain look of the state.
        EXPECT_EQ(button->GetActiveLookIndex(), on ? 7 : 0);
        button->Close();
        MoveTo(Outside);
    }
}

// A read-only button only shows a state: Tab passes it by, and made read only while it holds the
// focus it gives the focus on.
TEST_F(Buttons, AReadOnlyButtonIsNoTabStop)
{
    const ControlRCPtr holder = Make({.name = u"holder", .className = u"Framework.Panel"}, {0, 0, 200, 200});
    const RCPtr<LButton> first = MakeButton(u"first", {}, 1, holder, {10, 10});
    const RCPtr<LButton> shown = MakeButton(u"shown", {}, 2, holder, {60, 10});
    const RCPtr<LButton> last = MakeButton(u"last", {}, 3, holder, {110, 10});
    shown->SetReadOnly(true);
    ASSERT_EQ(first->SetFocus(true), S_OK);
    // Key 9 is Tab. The three buttons have tab stops 1, 2 and 3, so without the read-only flag the
    // focus would land on the middle one.
    Key(9);
    EXPECT_TRUE(last->HasFocus()) << "Tab passes the read-only button by";
    Key(9, KeyModifier::Shift);
    EXPECT_TRUE(first->HasFocus()) << "and so does Shift+Tab";
    // This does not pull the focus over by itself, as the button takes it only when its parent
    // holds it, and here the first button does. The next Tab has to bring it.
    shown->SetReadOnly(false);
    Key(9);
    ASSERT_TRUE(shown->HasFocus()) << "a button that clicks again is a stop again";
    // Made read only while focused, the button hands the focus to its parent. The check asks
    // whether the holder contains the focus, so it also passes if a child of the holder ends up
    // with it.
    shown->SetReadOnly(true);
    EXPECT_FALSE(shown->HasFocus());
    EXPECT_TRUE(holder->ContainsFocus()) << "the focus stays among its siblings";
    holder->Close();
}

TEST_F(Buttons, AClickTogglesOnlyWithAutoValueSet)
{
    struct Case
    {
        const char16_t* autoValue;
        Heard heard;
        double value;
    };
    // The flag is read without regard to case, so TRUE switches it on, while yes counts as off.
    // With it on, the value changes before the click is heard, so a click receiver already sees
    // the new state.
    const Case cases[] = {
        {u"", {"b NID_LEFT_CLICK"}, 0.0},
        {u"TRUE", {"b NID_VALUE_CHANGE", "b NID_LEFT_CLICK"}, 1.0},
        {u"yes", {"b NID_LEFT_CLICK"}, 0.0},
    };
    for (const Case& c : cases)
    {
        std::vector<std::pair<std::u16string, std::u16string>> params;
        if (*c.autoValue != 0)
            params.push_back({u"AUTO_VALUE_SET", c.autoValue});
        RCPtr<LButton> button = MakeButton(u"b", params);
        Click(Inside);
        EXPECT_EQ(listener->Take(), c.heard);
        EXPECT_EQ(button->GetValue(), c.value);
        button->Close();
    }
    RCPtr<LButton> toggle = MakeButton(u"t", {{u"AUTO_VALUE_SET", u"true"}});
    Click(Inside);
    Click(Inside);
    EXPECT_EQ(toggle->GetValue(), 0.0) << "a second click toggles back";
}

TEST_F(Buttons, ARadioGroupIsTheRadioButtonsOfOneParent)
{
    const RCPtr<LControl> groupA =
        Make({.name = u"a"}, {.x = 0, .y = 0, .width = 200, .height = 100, .looks = 1});
    const RCPtr<LControl> groupB =
        Make({.name = u"bgroup"}, {.x = 0, .y = 100, .width = 200, .height = 100, .looks = 1});
    const std::vector<std::pair<std::u16string, std::u16string>> radio = {{u"AUTO_VALUE_SET", u"true"},
                                                                          {u"IS_RADIO", u"true"}};
    RCPtr<LButton> r1 = MakeButton(u"r1", radio, 1, ControlRCPtr(groupA.Get()), {0, 0});
    // The one radio button under the Inside point, so the clicks below fall on it; the others are
    // switched by code.
    RCPtr<LButton> r2 = MakeButton(u"r2", radio, 1, ControlRCPtr(groupA.Get()), {50, 50});
    RCPtr<LButton> r3 = MakeButton(u"r3", radio, 1, ControlRCPtr(groupA.Get()), {100, 0});
    RCPtr<LButton> plain =
        MakeButton(u"plain", {{u"AUTO_VALUE_SET", u"true"}}, 1, ControlRCPtr(groupA.Get()), {150, 0});
    RCPtr<LButton> other = MakeButton(u"other", radio, 1, ControlRCPtr(groupB.Get()), {0, 0});
    for (const RCPtr<LButton>& button : {r1, plain, other})
        button->SetChecked(true);
    EXPECT_EQ(listener->Take(),
              (Heard{"r1 NID_VALUE_CHANGE", "plain NID_VALUE_CHANGE", "other NID_VALUE_CHANGE"}));
    // r1 is heard before r3 because OnValueChanged switches the siblings off before r3's own
    // change is sent. The plain button in the same parent and the radio button in the other group
    // stay silent.
    r3->SetChecked(true);
    EXPECT_EQ(listener->Take(), (Heard{"r1 NID_VALUE_CHANGE", "r3 NID_VALUE_CHANGE"}));
    // Two on at once, as only a skin's initial values can leave them.
    r1->SetRadio(false);
    // With its radio flag off, r1 can go on without switching r3 off. Setting the flag back does
    // not settle the group, so both are on when r2 is clicked.
    r1->SetChecked(true);
    r1->SetRadio(true);
    listener->Take();

    Click(Inside);
    EXPECT_EQ(listener->Take(), (Heard{"r3 NID_VALUE_CHANGE", "r1 NID_VALUE_CHANGE", "r2 NID_VALUE_CHANGE",
                                       "r2 NID_LEFT_CLICK"}))
        << "the others go off first, last child first";
    EXPECT_TRUE(r2->IsOn());
    EXPECT_FALSE(r1->IsOn());
    EXPECT_FALSE(r3->IsOn());
    EXPECT_TRUE(plain->IsOn()) << "not a radio button";
    EXPECT_TRUE(other->IsOn()) << "another parent's group";

    // OnBeforeLeftClick asks for 1 again, which is no change, so no value notification comes and
    // the siblings are not walked.
    Click(Inside);
    EXPECT_EQ(listener->Take(), Heard{"r2 NID_LEFT_CLICK"}) << "an on radio button stays on and still clicks";
    EXPECT_TRUE(r2->IsOn());
}

TEST_F(Buttons, EnterShowsThePressedLookForAFlashThenClicks)
{
    for (const bool on : {false, true})
    {
        kit.mShell.mAppTime = 10;
        RCPtr<LButton> button = MakeButton(u"b");
        button->SetChecked(on);
        button->SetFocus(true);
        // Drops the value change that SetChecked(true) sent, so what is taken later comes from the
        // key alone.
        listener->Take();
        Key(Enter);
        EXPECT_EQ(button->GetActiveLookIndex(), on ? 9 : 2) << "pressed, not its focused form";
        EXPECT_TRUE(button->HoldsIdleUpdate());
        // The flash began at 10 and lasts 0.15 seconds: one millisecond early nothing may happen,
        // and at 10.15 the limit itself counts as reached.
        TickAt(*button, 10.149);
        EXPECT_EQ(listener->Take(), Heard{});
        EXPECT_EQ(button->GetActiveLookIndex(), on ? 9 : 2);
        TickAt(*button, 10.15);
        EXPECT_EQ(listener->Take(), Heard{"b NID_LEFT_CLICK"});
        EXPECT_EQ(button->GetActiveLookIndex(), on ? 10 : 3) << "back to focused";
        EXPECT_FALSE(button->HoldsIdleUpdate());
        // The flash asked for idle updates once and gave them back once; a count above 0 would
        // mean a registration left behind.
        EXPECT_EQ(button->GetIdleUpdateCount(), 0);
        button->Close();
    }
}

TEST_F(Buttons, ASecondEnterDuringTheFlashRunsTheFirstClickAtOnce)
{
    kit.mShell.mAppTime = 1;
    RCPtr<LButton> button = MakeButton();
    button->SetFocus(true);
    Key(Enter);
    // Still within the first flash, which would end at 1.15. PerformClick therefore runs the
    // waiting click before it starts again.
    kit.mShell.mAppTime = 1.125;
    Key(Enter);
    EXPECT_EQ(listener->Take(), Heard{"ok NID_LEFT_CLICK"}) << "the first click";
    EXPECT_EQ(button->GetActiveLookIndex(), 2) << "the second flash";
    // 0.25 seconds after the first Enter but 0.125 after the second, so a flash that kept its old
    // start time would click here. The second one is due at 1.275, and the tick at 1.3 finds it.
    TickAt(*button, 1.25);
    EXPECT_EQ(listener->Take(), Heard{}) << "the second flash began at 1.125";
    TickAt(*button, 1.3);
    EXPECT_EQ(listener->Take(), Heard{"ok NID_LEFT_CLICK"});
    EXPECT_EQ(button->GetIdleUpdateCount(), 0) << "one request, given back once";
}

TEST_F(Buttons, OnlyEnterWithoutModifiersClicks)
{
    struct Case
    {
        ULONG key;
        ULONG modifiers;
        bool clicks;
    };
    const Case cases[] = {
        {Enter, 0, true},
        {Enter, KeyModifier::Ctrl | KeyModifier::LeftCtrl, false},
        {Enter, KeyModifier::Shift | KeyModifier::LeftShift, false},
        {Enter, KeyModifier::Alt | KeyModifier::LeftAlt, false},
        {Space, 0, false},
    };
    RCPtr<LButton> button = MakeButton();
    button->SetFocus(true);
    for (const Case& c : cases)
    {
        // The key goes straight to the button, so the result itself can be checked: 0 when the
        // button used the key, 1 when it left it to others.
        const RCPtr<LKeyParam> key(new LKeyParam(KeyCode::FromKeyEvent(c.key, true, false, c.modifiers), 0));
        EXPECT_EQ(button->OnKeyPress(key), c.clicks ? 0 : 1) << c.key << " " << c.modifiers;
        EXPECT_EQ(button->IsFlashing(), c.clicks);
        // A full second outlasts the flash, so a case that clicks is finished before the next
        // begins. For the other cases it shows that no click was waiting.
        TickAt(*button, kit.mShell.mAppTime + 1);
        EXPECT_EQ(listener->Take(), c.clicks ? Heard{"ok NID_LEFT_CLICK"} : Heard{});
    }
}

TEST_F(Buttons, ASimulatedClickRunsOnlyUnderEnabledAncestors)
{
    const RCPtr<LControl> holder =
        Make({.name = u"holder"}, {.x = 0, .y = 0, .width = 200, .height = 200, .looks = 1});
    RCPtr<LButton> button = MakeButton(u"b", {}, 1, ControlRCPtr(holder.Get()));
    for (const bool enabled : {false, true})
    {
        // The holder is switched, not the button. While it is disabled the command starts no
        // flash, and the later tick, past the 0.15 seconds, must bring no click either.
        holder->SetEnabled(enabled);
        LControl::PostCommand(button.Get(), NID_SIMULATE_CLICK, nullptr);
        EXPECT_EQ(button->IsFlashing(), enabled);
        TickAt(*button, kit.mShell.mAppTime + 0.2);
        EXPECT_EQ(listener->Take(), enabled ? Heard{"b NID_LEFT_CLICK"} : Heard{});
    }
}

TEST_F(Buttons, AHeldAutoRepeatButtonRepeatsPausesOutsideAndStopsAtRelease)
{
    kit.mShell.mAppTime = 100;
    RCPtr<LButton> button = MakeButton(u"up");
    button->SetAutoRepeat(true);
    MoveTo(Inside);
    Press(Inside);
    EXPECT_EQ(listener->Take(), Heard{"up NID_BUTTON_AUTOREPEAT"}) << "at once on the press";
    struct Step
    {
        double time;
        bool inside;
        size_t repeats;
    };
    // Delay 0.3 s, then every 0.1 s; 0.053 s were left when the pointer went out at 0.56, and the
    // 0.24 s spent outside do not count.
    const Step steps[] = {
        {100.1, true, 0}, {100.299, true, 0}, {100.301, true, 1}, {100.4, true, 0},   {100.402, true, 1},
        {100.5, true, 0}, {100.503, true, 1}, {100.55, true, 0},  {100.56, false, 0}, {100.7, false, 0},
        {100.8, true, 0}, {100.852, true, 0}, {100.854, true, 1}, {100.953, true, 0}, {100.955, true, 1},
    };
    for (const Step& step : steps)
    {
        // The clock is set before the pointer moves because the button reads it on being entered
        // again. Moving before the tick matters too: the tick at 100.56 must already find the
        // pointer outside.
        kit.mShell.mAppTime = step.time;
        const bool over = window->GetHoverControl().Get() == button.Get();
        if (step.inside != over)
            MoveTo(step.inside ? Inside : Outside);
        TickAt(*button, step.time);
        EXPECT_EQ(listener->Take().size(), step.repeats) << step.time;
    }
    Release(Inside);
    EXPECT_FALSE(button->IsRepeating());
    EXPECT_EQ(button->GetIdleUpdateCount(), 0);
    // Long past another interval, so a repeat still running would be heard here beside the click
    // of the release.
    TickAt(*button, 101);
    EXPECT_EQ(listener->Take(), Heard{"up NID_LEFT_CLICK"}) << "the release clicked; no more repeats";
}

TEST_F(Buttons, AMultiStateButtonCyclesItsStatesWithSevenLooksEach)
{
    // Three states of seven looks need 21 look entries. Without a tab stop the presses leave the
    // focus alone, so the expected looks are the unfocused ones.
    RCPtr<LMultiStateButton> button =
        Make<LMultiStateButton>({.name = u"mode",
                                 .className = u"Framework.MultiStateButton",
                                 .tabStop = -1,
                                 .params = {{u"NUMBER_OF_STATES", u"3"}, {u"AUTO_VALUE_SET", u"true"}}},
                                {.x = 50, .y = 50, .looks = 21});
    ASSERT_TRUE(button);
    EXPECT_EQ(button->GetRangeMin(), 0.0);
    EXPECT_EQ(button->GetRangeMax(), 2.0);
    EXPECT_EQ(button->GetActiveLookIndex(), 0);
    // The states expected after each click, starting from 0. Before the click the button is in
    // (state + 2) % 3, the state one earlier: for 0 that is 2, so the third click also tests the
    // wrap.
    for (const LONG state : {1, 2, 0, 1})
    {
        MoveTo(Inside);
        Press(Inside);
        EXPECT_EQ(button->GetActiveLookIndex(), 7 * ((state + 2) % 3)) << "held only by a drag";
        // One pixel of movement turns the press into a drag, and the look goes from the state's
        // normal one to pressed, two further on.
        MoveTo(PointL{61, 60});
        EXPECT_EQ(button->GetActiveLookIndex(), 7 * ((state + 2) % 3) + 2) << "pressed while dragged";
        Release(Inside);
        EXPECT_EQ(button->GetState(), state);
        EXPECT_EQ(button->GetActiveLookIndex(), 7 * state + 1) << "hovered in state " << state;
        MoveTo(Outside);
        EXPECT_EQ(button->GetActiveLookIndex(), 7 * state) << "normal in state " << state;
        button->SetEnabled(false);
        EXPECT_EQ(button->GetActiveLookIndex(), 7 * state + 6) << "disabled in state " << state;
        button->SetEnabled(true);
    }
}

TEST_F(Buttons, AMultiStateButtonsFlashShowsThePressedLookOfItsState)
{
    RCPtr<LMultiStateButton> button =
        Make<LMultiStateButton>({.name = u"mode",
                                 .className = u"Framework.MultiStateButton",
                                 .tabStop = 1,
                                 .params = {{u"NUMBER_OF_STATES", u"3"}, {u"AUTO_VALUE_SET", u"true"}}},
                                {.x = 50, .y = 50, .looks = 21});
    // Set in user units, so 2 is the last of the three states and the click that ends the flash
    // has to wrap to 0.
    button->SetUserValue(2);
    button->PerformClick();
    // The flash takes the focus first, so the pressed look comes in its focused form: 2 * 7 + 5 =
    // 19. The two-state button shows the unfocused pressed look here.
    EXPECT_EQ(button->GetActiveLookIndex(), 14 + 5) << "focused pressed of state 2";
    TickAt(*button, kit.mShell.mAppTime + 0.15);
    EXPECT_EQ(button->GetState(), 0);
    EXPECT_EQ(button->GetActiveLookIndex(), 3) << "focused normal of state 0";
    // Refusing true while accepting false lets a caller clear the flag without an error, and
    // IsRadio stays false in both cases.
    EXPECT_EQ(button->SetRadio(true), E_FAIL);
    EXPECT_EQ(button->SetRadio(false), S_OK);
    EXPECT_FALSE(button->IsRadio());
}

TEST_F(Buttons, AStateCountBelowOneOrBeyondTheCapIsIgnored)
{
    struct Case
    {
        const char16_t* count;
        // The range's top afterwards; 0 as it was made for an ignored count.
        double maximum;
    };
    // The top is the count less one. Leading blanks and a plus sign are passed over and the text
    // after the digits is ignored, so the third entry reads as 4. 65536 is the last count
    // accepted, and the twenty-digit one must not overflow into a valid number.
    const Case cases[] = {
        {u"3", 2},      {u"1", 0},     {u" +4 states", 3},           {u"65536", 65535}, {u"0", 0}, {u"-2", 0},
        {u"states", 0}, {u"65537", 0}, {u"99999999999999999999", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << WideString(c.count).ToNarrow().GetBuffer());
        RCPtr<LMultiStateButton> button = Make<LMultiStateButton>(
            {.name = u"m",
             .className = u"Framework.MultiStateButton",
             .params = {{u"NUMBER_OF_STATES", c.count}, {u"AUTO_VALUE_SET", u"true"}}},
            {.x = 50, .y = 50, .looks = 21});
        EXPECT_EQ(button->GetRangeMin(), 0.0);
        EXPECT_EQ(button->GetRangeMax(), c.maximum);
        Click(Inside);
        // One click goes to state 1 where there is one. With a top of 0 it stays at 0, and the
        // value is then expected to be 0 outright, as 1 / maximum would divide by zero.
        EXPECT_EQ(button->GetState(), c.maximum >= 1 ? 1 : 0);
        EXPECT_EQ(button->GetValue(), c.maximum >= 1 ? 1 / c.maximum : 0.0);
        button->Close();
    }
}

TEST_F(Buttons, SetCheckedAnswersTheStateAndSendsOnlyOnAChange)
{
    RCPtr<LButton> button = MakeButton();
    EXPECT_TRUE(button->SetChecked(true));
    EXPECT_TRUE(button->SetChecked(true));
    EXPECT_FALSE(button->SetChecked(false));
    // Three calls but two notifications: the second call repeats the value already held, yet still
    // answers true.
    EXPECT_EQ(listener->Take(), (Heard{"ok NID_VALUE_CHANGE", "ok NID_VALUE_CHANGE"}));
}

TEST_F(Buttons, TheTipIsTheCaptionWhenItsLookCutsItOff)
{
    RCPtr<LRecordingRenderer> measure(new LRecordingRenderer);
    // Whether the caption is cut off depends on its measured width, so the shell needs a renderer.
    // The shell gets a plain pointer, which the end of the test clears while the renderer still
    // exists.
    kit.mShell.mMainRenderer = measure.Get();
    struct Case
    {
        double width;
        const char* tip;
    };
    // Ten pixels a character: "Record" is 60 wide.
    const Case cases[] = {{59, "Record"}, {60, "Starts recording"}, {100, "Starts recording"}};
    for (const Case& c : cases)
    {
        RCPtr<LButton> button =
            Make<LButton>({.name = u"rec",
                           .className = u"Framework.Button",
                           .strings = {{u"LABEL", u"Record"}, {u"TOOLTIP", u"Starts recording"}}},
                          {.width = c.width, .textArea = true});
        EXPECT_EQ(Narrow(button->GetToolTipText()), c.tip) << c.width;
        button->Close();
    }
    // Ten pixels would cut the caption off if the look had a text area; it has none, so the tip is
    // used whatever the width.
    RCPtr<LButton> plain = Make<LButton>({.name = u"plain",
                                          .className = u"Framework.Button",
                                          .strings = {{u"LABEL", u"Record"}, {u"TOOLTIP", u"tip"}}},
                                         {.width = 10});
    EXPECT_EQ(Narrow(plain->GetToolTipText()), "tip") << "a look without a text area clips nothing";
    kit.mShell.mMainRenderer = nullptr;
}
} // namespace
} // namespace QV
