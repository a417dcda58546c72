/*
 * Builds small control trees from declarative specs through a shared factory fixture and checks
 * what comes out. Creation is followed from construction through applying the descriptor, making
 * children and initializing. Later tests apply a second descriptor to a living control and check
 * what survives: children, text, look and layout. The rest cover key handling, text changes,
 * attaching children and release of the tree. Probe controls supply the evidence, through a shared
 * log, a count of living instances and a list of repainted areas.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::ControlSpec;
using Testing::LProbeControl;
using Log = std::vector<std::string>;

class ControlCreation : public testing::Test
{
protected:
    // Runs after the test body's local references are gone but before kit is destroyed, since a
    // destructor's body precedes the destruction of its members. A probe still held by kit at this
    // point would therefore be counted as outliving its test.
    ~ControlCreation() override { EXPECT_EQ(LProbeControl::LiveCount(), 0) << "a probe outlived its test"; }

    Testing::ControlFactoryFixture kit;
};

// Lists children in stored order, because GetAt is called without a sort order. Tests on sorting
// and on re-applying rely on this to see the real sequence. Each name is copied into a std::string
// within the same statement, so no pointer into a temporary is kept.
std::vector<std::string> ChildNames(LControl& parent)
{
    std::vector<std::string> names;
    for (ULONG i = 0; i < parent.GetChildren().GetCount(); ++i)
        names.push_back(parent.GetChildren().GetAt(i)->GetName().ToNarrow().GetBuffer());
    return names;
}

TEST_F(ControlCreation, TheCreatorRunsItsStepsInOrderParentBeforeChildren)
{
    // Only top has strings, so the log must show a table for top and none for a.
    ControlRCPtr top =
        kit.Create({.name = u"top", .strings = {{u"LABEL", u"Top"}}, .children = {{.name = u"a"}}});
    // The nesting matters: the child runs through its whole sequence between its parent's
    // CreateChildren and Initialize, so a parent can count on finished children when it
    // initializes. PostInitialize still sees the control as not initialized; the flag is true only
    // by the time Create has returned.
    EXPECT_EQ(kit.mLog, (Log{"top construct top", "top ApplyDescriptor with table", "top CreateChildren",
                             "a construct under parent", "a ApplyDescriptor without table",
                             "a CreateChildren", "a Initialize", "a PostInitialize not initialized",
                             "top Initialize", "top PostInitialize not initialized"}));
    EXPECT_TRUE(top->IsInitialized());
    EXPECT_TRUE(top->GetChild(u"a")->IsInitialized());
    EXPECT_EQ(top->GetText(), WideString(u"Top")) << "the LABEL entry is the first text";
}

TEST_F(ControlCreation, AParentIsSortedOnlyForAChildOfSmallerLayoutOrder)
{
    struct Case
    {
        const char* what;
        LONG first;
        LONG second;
        std::vector<std::string> stored;
    };
    // The children are created in the order first, second. With orders 5 and 3 the second one
    // arrives with the smaller value and ends up in front; with 3 and 5 the creation order already
    // fits and stays.
    const Case cases[] = {
        {"smaller order sorts the new child first", 5, 3, {"second", "first"}},
        {"greater order stays appended", 3, 5, {"first", "second"}},
    };
    for (const Case& c : cases)
    {
        ControlRCPtr top = kit.Create(
            {.name = u"top",
             .children = {{.name = u"first", .lOrder = c.first}, {.name = u"second", .lOrder = c.second}}});
        EXPECT_EQ(ChildNames(*top), c.stored) << c.what;
    }
}

TEST_F(ControlCreation, AControlWhoseNameIsTakenIsBuiltWithoutParent)
{
    ControlRCPtr top = kit.Create({.name = u"top", .children = {{.name = u"a"}}});
    // The requested parent already has a child named a. The call still yields a complete,
    // initialized control, but one without a parent, so a caller can't take a non-null result as
    // proof that the control was attached.
    ControlRCPtr second = kit.Create({.name = u"a"}, top);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->GetParent());
    EXPECT_TRUE(second->IsInitialized());
    EXPECT_EQ(top->GetChildren().GetCount(), 1u);
}

// A deferred child is absent from the child list until someone asks for it by name. The first
// request creates, attaches and initializes it, and a second returns the same object. A name that
// the descriptor doesn't know gives null.
TEST_F(ControlCreation, ADeferredChildIsMadeOnDemandWithTheWholeSequence)
{
    ControlRCPtr top = kit.Create(
        {.name = u"top",
         .children = {{.name = u"later", .params = {{u"DEFER_CREATE", u" True "}}}, {.name = u"now"}}});
    EXPECT_EQ(ChildNames(*top), (std::vector<std::string>{"now"}));
    ControlRCPtr later = top->GetOrCreateChild(u"later");
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->IsInitialized());
    EXPECT_EQ(later->GetParent().Get(), top.Get());
    EXPECT_EQ(top->GetOrCreateChild(u"later").Get(), later.Get()) << "made once";
    EXPECT_FALSE(top->GetOrCreateChild(u"unknown"));
}

// Whitespace is cut at both ends, including tabs and line breaks, and case is ignored, but what
// remains must be exactly the word true. So a space inside the word, an empty text, 1 and yes
// count as false.
TEST_F(ControlCreation, FlagParametersAreTrueOnlyForTrimmedTrueInAnyCase)
{
    struct Case
    {
        const char16_t* text;
        bool notFocusable;
    };
    const Case cases[] = {
        {u" TRUE\r\n", true}, {u"\ttrue", true}, {u"yes", false},
        {u"1", false},        {u"", false},      {u"tru e", false},
    };
    for (const Case& c : cases)
    {
        ControlRCPtr control = kit.Create({.name = u"c", .params = {{u"NOT_FOCUSABLE", c.text}}});
        EXPECT_EQ(control->IsNotFocusable(), c.notFocusable)
            << Testing::ApplicationShellDouble::Narrow(c.text);
        // Checks the parser directly on the same raw text, so a failure here as well points to the
        // parsing and not to how the parameter reaches the control.
        EXPECT_EQ(LControl::IsTrueFlag(c.text), c.notFocusable);
    }
}

// Two directions are covered. Without NOT_FOCUSABLE the tab stop decides: a negative one makes the
// control not focusable and is itself left alone. With the parameter the flag decides and the tab
// stop is adjusted to agree: false turns -3 into 3, true turns 0 into -1.
TEST_F(ControlCreation, WithoutTheParameterFocusFollowsTheTabStopAndTheTabStopFollowsTheFlag)
{
    struct Case
    {
        const char* what;
        LONG tabStop;
        std::vector<std::pair<std::u16string, std::u16string>> params;
        bool notFocusable;
        LONG tabStopAfter;
    };
    // The last case differs from the first in having a parameter map that lacks this key. It must
    // behave as if there were no parameter, so -2 stays -2 and still means not focusable.
    const Case cases[] = {
        {"negative tab stop, no parameter", -1, {}, true, -1},
        {"tab stop 2, no parameter", 2, {}, false, 2},
        {"no parameter map at all, tab stop 0", 0, {}, false, 0},
        {"parameter false over a negative tab stop", -3, {{u"NOT_FOCUSABLE", u"false"}}, false, 3},
        {"parameter true over tab stop 0", 0, {{u"NOT_FOCUSABLE", u"true"}}, true, -1},
        {"another parameter only", -2, {{u"WANTS_TAB", u"true"}}, true, -2},
    };
    for (const Case& c : cases)
    {
        ControlRCPtr control = kit.Create({.name = u"c", .tabStop = c.tabStop, .params = c.params});
        EXPECT_EQ(control->IsNotFocusable(), c.notFocusable) << c.what;
        EXPECT_EQ(control->GetLayout()->tabStop, c.tabStopAfter) << c.what;
    }
}

TEST_F(ControlCreation, CreateParametersAndStringsReachTheirMembers)
{
    // The value text has a leading space and a trailing letter: parsing skips the one and stops at
    // the other, giving 0.25. The string key LHK.NID_GO becomes a key binding for the command
    // NID_GO, without the prefix.
    ControlRCPtr control = kit.Create(
        {.name = u"c",
         .params = {{u"INITIAL_VALUE", u" 0.25x"}, {u"USE_PARENT_TOOLTIP", u"TRUE"}, {u"WANTS_TAB", u"true"}},
         .strings = {{u"TOOLTIP", u"Tip"}, {u"LHK.NID_GO", u"Ctrl+G"}}});
    // An exact comparison works because 0.25 has an exact binary representation.
    EXPECT_EQ(control->GetValue(), 0.25);
    EXPECT_TRUE(control->UsesParentToolTip());
    EXPECT_TRUE(control->WantsTab());
    EXPECT_EQ(control->GetToolTipText(), WideString(u"Tip"));
    EXPECT_TRUE(control->GetKeyBindings().HasCommand(u"NID_GO"));

    // Text with no leading number yields 0.0 and no failure.
    ControlRCPtr plain = kit.Create({.name = u"p", .params = {{u"INITIAL_VALUE", u"abc"}}});
    EXPECT_EQ(plain->GetValue(), 0.0);
    EXPECT_FALSE(plain->WantsTab());
    EXPECT_TRUE(plain->GetToolTipText().IsEmpty()) << "no table, no tooltip";
}

TEST_F(ControlCreation, TheControlsStringTableIsItsOwnCopyWithEnglishSecond)
{
    // Built separately and passed to the factory directly, because the test needs the descriptor
    // afterwards to compare its table with the control's.
    const RCPtr<LControlDescriptor> descriptor =
        Testing::BuildDescriptor({.name = u"c", .strings = {{u"LABEL", u"Go"}}});
    ControlRCPtr control = kit.mFactory->CreateControl(descriptor, nullptr);
    const RCPtr<LStringTable> table = control->GetStringTable();
    ASSERT_TRUE(table);
    EXPECT_NE(table.Get(), descriptor->stringTable.Get());
    EXPECT_EQ(table->secondLanguage, ULONG(LanguageEnglish));
    EXPECT_EQ(control->GetTableString(u"LABEL"), WideString(u"Go"));
    // A missing entry reads as an empty string, so callers can't tell it from an entry that is
    // present but empty.
    EXPECT_TRUE(control->GetTableString(u"MISSING").IsEmpty());
}

// Children are matched by name when a descriptor is applied again. A match keeps the existing
// object, an old name missing from the new descriptor loses its child, and a new name gets one
// that is fully initialized.
TEST_F(ControlCreation, ReApplyingKeepsNamedChildrenDropsTheRestAndAddsNewOnes)
{
    ControlRCPtr top = kit.Create({.name = u"top", .children = {{.name = u"keep"}, {.name = u"drop"}}});
    // Holding this reference keeps the old object alive, so its address can't be reused and the
    // later pointer comparison really proves identity. The child named drop is deliberately not
    // held, or the living count could not fall.
    const ControlRCPtr kept = top->GetChild(u"keep");
    const int livingBefore = LProbeControl::LiveCount();

    top->ApplyDescriptor(
        Testing::BuildDescriptor({.name = u"top", .children = {{.name = u"keep"}, {.name = u"new"}}}));

    EXPECT_EQ(ChildNames(*top), (std::vector<std::string>{"keep", "new"}));
    EXPECT_EQ(top->GetChild(u"keep").Get(), kept.Get()) << "the kept child keeps its identity";
    EXPECT_EQ(kept->GetParent().Get(), top.Get());
    // Before the call top, keep and drop make 3; afterwards top, keep and new make 3 again.
    EXPECT_EQ(LProbeControl::LiveCount(), livingBefore) << "one dropped, one made";
    EXPECT_TRUE(top->GetChild(u"new")->IsInitialized());
}

// Applying a descriptor again must repaint the whole control even though the text ends up the
// same, and this must hold for either sample text.
TEST_F(ControlCreation, ReApplyingCarriesTheTextOutAsAChangeWhateverItIs)
{
    for (const char16_t* text : {u"abc", u"~"})
    {
        ControlRCPtr control = kit.Create({.name = u"c"});
        auto* probe = dynamic_cast<LProbeControl*>(control.Get());
        control->SetText(text);
        // The size makes a whole-area repaint recognizable as one reaching right 30 and bottom 20.
        // Clearing the list afterwards discards repaints caused by SetText and Resize, so only
        // those from the re-apply are judged.
        probe->Resize(30, 20);
        probe->invalidated.clear();

        control->ApplyDescriptor(Testing::BuildDescriptor({.name = u"c"}));

        EXPECT_EQ(control->GetText(), WideString(text));
        // Any one matching area is enough; further, smaller repaints don't matter.
        bool wholeAreaRepainted = false;
        for (const ControlArea& area : probe->invalidated)
            wholeAreaRepainted |= area.right == 30 && area.bottom == 20;
        EXPECT_TRUE(wholeAreaRepainted)
            << Testing::ApplicationShellDouble::Narrow(text) << ": the text change was not carried out";
    }
}

// An edited LABEL replaces the text only while the control still shows the old label. With Old on
// show the new descriptor gives New; after SetText the control keeps Mine. The string table itself
// is replaced in both cases, as the tooltip shows.
TEST_F(ControlCreation, ReApplyingAnEditedLabelShowsItUnlessTheTextChangedSince)
{
    for (const bool changedSince : {false, true})
    {
        SCOPED_TRACE(changedSince);
        ControlRCPtr control = kit.Create({.name = u"c", .strings = {{u"LABEL", u"Old"}, {u"TOOLTIP", u"Tip"}}});
        if (changedSince)
            control->SetText(u"Mine");

        control->ApplyDescriptor(
            Testing::BuildDescriptor({.name = u"c", .strings = {{u"LABEL", u"New"}, {u"TOOLTIP", u"Tip 2"}}}));

        EXPECT_EQ(control->GetText(), WideString(changedSince ? u"Mine" : u"New"));
        EXPECT_EQ(control->GetTableString(u"TOOLTIP"), WideString(u"Tip 2"));
    }
    ControlRCPtr control = kit.Create({.name = u"c", .strings = {{u"LABEL", u"Old"}}});
    control->ApplyDescriptor(Testing::BuildDescriptor({.name = u"c"}));
    EXPECT_EQ(control->GetText(), WideString(u"Old")) << "no table in the new descriptor keeps the old";
}

TEST_F(ControlCreation, ReApplyingKeepsTheLookShownOrShowsTheFirst)
{
    // The entries are null looks, which is enough here because the test is about how many looks
    // there are and which one has the weight.
    auto withLooks = [](size_t count) {
        const RCPtr<LControlDescriptor> descriptor = Testing::BuildDescriptor({.name = u"c"});
        const RCPtr<LookList> looks(new LookList);
        for (size_t i = 0; i < count; ++i)
            looks->Add(RCPtr<LLookDescriptor>());
        descriptor->GetSkinDescriptor()->SetLookList(looks);
        return descriptor;
    };
    ControlRCPtr control = kit.mFactory->CreateControl(withLooks(3), nullptr);
    ASSERT_EQ(control->GetLookWeight(0), 1.0);
    // Moves the display to the last look, so the next step can tell keeping it apart from falling
    // back to the first.
    control->SetLookWeight(2, 1.0, true);

    control->ApplyDescriptor(withLooks(3));
    EXPECT_EQ(control->GetLookWeight(2), 1.0);
    EXPECT_EQ(control->GetLookWeight(0), 0.0);

    // With two looks left, index 2 no longer exists, so weight returns to look 0.
    control->ApplyDescriptor(withLooks(2));
    EXPECT_EQ(control->GetLookWeight(0), 1.0) << "the look shown went with the edit";
    EXPECT_EQ(control->GetLookWeight(1), 0.0);
}

// A control attached to a root window ignores the placement in a new descriptor: position becomes
// client-relative with zero offsets, and size becomes 1.0 times the client area with nothing
// added.
TEST_F(ControlCreation, ATopControlReAppliedFillsItsWindowAndStaysShown)
{
    RCPtr<Testing::LRootWindowDouble> window = kit.mShell.AddRootWindow("main");
    ControlRCPtr top = kit.Create({.name = u"top"});
    top->SetRootWindow(window);
    const RCPtr<LControlDescriptor> next = Testing::BuildDescriptor({.name = u"top"});
    // These two values conflict with filling the window, so they show whether the control
    // overrides them. The override must land in the control's own layout, as the descriptor is
    // checked to be unchanged.
    next->GetLayout()->visible = false;
    next->GetLayout()->xSize.absOffset = 300;

    top->ApplyDescriptor(next);

    const LLayoutDescriptor& layout = *top->GetLayout();
    for (const LayoutReference* position : {&layout.xPosition, &layout.yPosition})
    {
        EXPECT_EQ(position->referenceKind, PositionClient);
        EXPECT_EQ(position->absOffset, 0.0);
        EXPECT_EQ(position->relOffset, 0.0f);
    }
    for (const LayoutReference* size : {&layout.xSize, &layout.ySize})
    {
        EXPECT_EQ(size->referenceKind, SizeClient);
        EXPECT_EQ(size->relOffset, 1.0f);
        EXPECT_EQ(size->absOffset, 0.0);
    }
    EXPECT_TRUE(layout.visible) << "a top control is always shown";
    EXPECT_FALSE(next->GetLayout()->xSize.referenceKind == SizeClient)
        << "the descriptor's layout is not touched";
    top->SetRootWindow(nullptr);
}

TEST_F(ControlCreation, ASiblingKeyBoundLocallyIsHandledByTheBoundSiblingOnly)
{
    ControlRCPtr top = kit.Create({.name = u"top",
                                   .children = {{.name = u"bound", .strings = {{u"LHK.NID_GO", u"Ctrl+G"}}},
                                                {.name = u"plain", .strings = {{u"TOOLTIP", u"tip"}}}}});
    // Only a control that shows takes keys.
    for (const char16_t* name : {u"top", u"bound", u"plain"})
    {
        // Top isn't among its own children and needs its own branch. Wrapping the literal in a
        // u16string makes this compare characters and not pointers.
        const ControlRCPtr control = name == std::u16string(u"top") ? top : top->GetChild(name);
        dynamic_cast<LProbeControl&>(*control).Resize(10, 10);
    }
    struct Case
    {
        const char16_t* key;
        LONG result;
    };
    // A result of 0 means a control took the key, and -1 that none did. Ctrl+H is bound nowhere in
    // this tree.
    const Case cases[] = {{u"Ctrl+G", 0}, {u"Ctrl+H", -1}};
    for (const Case& c : cases)
    {
        // A new parameter object for each key keeps one result from leaking into the next check.
        const RCPtr<LSiblingKeyParam> key(new LSiblingKeyParam(KeyCode::Parse(c.key), nullptr));
        top->Distribute(LNotification::Create(NID_SIBLING_KEY, key));
        EXPECT_EQ(key->mResult, c.result) << Testing::ApplicationShellDouble::Narrow(c.key);
    }
    top->GetChild(u"bound")->SetShown(false);
    const RCPtr<LSiblingKeyParam> key(new LSiblingKeyParam(KeyCode::Parse(u"Ctrl+G"), nullptr));
    top->Distribute(LNotification::Create(NID_SIBLING_KEY, key));
    EXPECT_EQ(key->mResult, -1) << "a hidden control takes no keys";
}

// S_FALSE is a success code, so a caller that wants to know whether the text changed must compare
// with S_OK; SUCCEEDED accepts both answers.
TEST_F(ControlCreation, SetTextAnswersWhetherTheTextChanged)
{
    ControlRCPtr control = kit.Create({.name = u"c"});
    auto& probe = dynamic_cast<Testing::LProbeControl&>(*control);
    probe.invalidated.clear();
    EXPECT_EQ(control->SetText(u"one"), S_OK);
    EXPECT_EQ(probe.invalidated.size(), 1u);
    EXPECT_EQ(control->SetText(u"one"), S_FALSE);
    EXPECT_EQ(probe.invalidated.size(), 1u) << "the same text repaints nothing";
    EXPECT_EQ(control->GetText(), WideString(u"one"));
}

// The outcome depends on which arguments are given: nothing at all fails, a control that already
// belongs to this parent gives S_FALSE with or without a descriptor, and a descriptor alone
// creates the child and gives S_OK.
TEST_F(ControlCreation, ChildAttachmentAnswersForWhatItWasGiven)
{
    ControlRCPtr top = kit.Create({.name = u"top", .children = {{.name = u"a"}}});
    const ControlRCPtr a = top->GetChild(u"a");
    EXPECT_EQ(top->OnChildAttached(nullptr, nullptr), E_FAIL);
    EXPECT_EQ(top->OnChildAttached(a, nullptr), S_FALSE);
    EXPECT_EQ(top->OnChildAttached(a, Testing::BuildDescriptor({.name = u"a"})), S_FALSE)
        << "already its parent";
    EXPECT_EQ(top->OnChildAttached(nullptr, Testing::BuildDescriptor({.name = u"b"})), S_OK);
    EXPECT_TRUE(top->GetChild(u"b"));
}

// Guards against reference cycles: neither the links between parent and child nor the updaters may
// keep the tree alive once the last outside reference to top is dropped.
TEST_F(ControlCreation, ATreeHeldOnlyByItsChildrenAndUpdatersIsFreed)
{
    ControlRCPtr top =
        kit.Create({.name = u"top", .children = {{.name = u"a", .children = {{.name = u"b"}}}}});
    // This updater is held past the end of its control, so it must be left with a null control and
    // not a dangling pointer. The one requested for a is not kept here.
    const RCPtr<LMenuItemUpdater> updater = top->GetMenuItemUpdater();
    top->GetChild(u"a")->GetMenuItemUpdater();
    EXPECT_EQ(LProbeControl::LiveCount(), 3);
    top = nullptr;
    EXPECT_EQ(LProbeControl::LiveCount(), 0);
    EXPECT_EQ(updater->GetControl(), nullptr) << "the updater let go of its control first";
}

// A class the factory can't create costs only that one child; creation goes on with the next
// sibling, and the parent is still returned.
TEST_F(ControlCreation, AChildOfAnUnknownClassIsLeftOutAndItsSiblingsAreMade)
{
    ControlRCPtr top = kit.Create(
        {.name = u"top", .children = {{.name = u"odd", .className = u"Test.Unknown"}, {.name = u"fine"}}});
    EXPECT_EQ(ChildNames(*top), (std::vector<std::string>{"fine"}));
}
} // namespace
} // namespace QV
