#include "Device/ZEDidivuriv/Controls/SkinEditor/AppSkinsPanel.h"

#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LocalisationSheet.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PropertyPanelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// The skin in use is whatever the test says; switches and moves are recorded.
class RecordingSkinHost : public IAppSkinHost
{
public:
    LONG GetCurrentSkinIndex() override { return current; }
    // The index is taken over as well as logged, because the panel asks the host again which skin
    // is in use when it marks rows and enables buttons after a load.
    HRESULT LoadSkin(LONG index) override
    {
        log.push_back("load " + std::to_string(index));
        current = index;
        return S_OK;
    }
    // Logged apart from a load, so that a test can tell a shifted index from a real switch of
    // skins. After removing row 0 with skin 2 in use, the log must hold just "move 1".
    void MoveCurrentSkin(LONG index) override
    {
        log.push_back("move " + std::to_string(index));
        current = index;
    }

    LONG current = 0;
    std::vector<std::string> log;
};

// Every notification the panel sends, with its parameter.
class PanelSpy : public LNotificationClient
{
public:
    // The parameter is kept by counted reference, so the object stays alive and a later comparison
    // by address cannot meet a new object in the same place.
    void ReceiveNotification(const NotificationDistributorRCPtr&,
                             const ConstNotificationRCPtr& notification) override
    {
        heard.emplace_back(Utf8(GetIDText(notification->GetID())), notification->GetParameter());
    }
    size_t Count(const char* id) const
    {
        size_t count = 0;
        for (const auto& [name, parameter] : heard)
            count += name == id ? 1 : 0;
        return count;
    }

    std::vector<std::pair<std::string, ConstRCPtr<LRefCountedObject>>> heard;
};

AppSkinName Name(const char16_t* name, std::vector<WideString> suffixes = {})
{
    return AppSkinName(WideString(name), suffixes);
}

// The children are called "child0", "child1" and so on, and carry the skin's name; renaming or
// copying the skin therefore has to rewrite each of them. Font and string table stay null until a
// test sets them.
RCPtr<LAppSkin> SkinWithChildren(const AppSkinName& name, int children)
{
    std::vector<RCPtr<LControlDescriptor>> list;
    for (int i = 0; i < children; ++i)
        list.push_back(
            LControlDescriptor::CreateForAppSkin(u"Test.Control", WideString::Format(u"child%d", i), name));
    return LAppSkin::Create(name, nullptr, nullptr, list);
}

class SkinsPanel : public ::testing::Test
{
protected:
    // The runner and the host have to be in place before a test shows a descriptor or clicks,
    // since the panel otherwise turns to the running application. The add and edit dialog is
    // looked up in the same skin the panel came from, so both are tested as the editor really lays
    // them out.
    void SetUp() override
    {
        panel = window.MakeFromSkin<LAppSkinsPanel>(u"panelSkins");
        ASSERT_TRUE(panel) << "the editor's skin holds the skins panel";
        runner = RCPtr<ScriptedDialogRunner>(new ScriptedDialogRunner(*window.kit.mFactory));
        runner->skins[u"dialogAddEditSkin"] = FindTopLevel(*window.skin, u"dialogAddEditSkin");
        ASSERT_TRUE(runner->skins[u"dialogAddEditSkin"]);
        panel->SetEntryDialogRunner(RCPtr<IEntryDialogRunner>(runner.Get()));
        panel->SetSkinHost(RCPtr<IAppSkinHost>(host.Get()));
        spy->RegisterWithDistributor(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE, 0);
        spy->RegisterWithDistributor(NotificationDistributorRCPtr(panel.Get()), NID_SELECTION_CHANGE, 0);
    }
    // Lets go of the panel and the runner while the window still exists; the runner was built on
    // the factory in the window's kit.
    void TearDown() override
    {
        panel = nullptr;
        runner = nullptr;
    }

    // Three skins "A", "B", "C" with two children each; current is the skin in use.
    void ShowThree(LONG current)
    {
        // Set before the descriptor is shown, because the panel marks and selects the skin in use
        // while it takes the descriptor.
        host->current = current;
        descriptor = LApplicationDescriptor::Create(u"App", {SkinWithChildren(Name(u"A"), 2),
                                                             SkinWithChildren(Name(u"B"), 2),
                                                             SkinWithChildren(Name(u"C"), 2)});
        ASSERT_EQ(panel->SetApplicationDescriptor(descriptor), S_OK);
        // Drops whatever was heard while the list was filled, so that the counts in a test start
        // at zero.
        spy->heard.clear();
    }
    void Show(std::vector<RCPtr<LAppSkin>> skins, LONG current)
    {
        host->current = current;
        descriptor = LApplicationDescriptor::Create(u"App", skins);
        ASSERT_EQ(panel->SetApplicationDescriptor(descriptor), S_OK);
        spy->heard.clear();
    }
    LMultiColumnListBox& List() { return *panel->GetList(); }
    std::vector<bool> Alternates()
    {
        // The alternate flag of the first column's items is how the list shows the skin in use;
        // one flag per row, in row order.
        std::vector<bool> marks;
        for (ULONG i = 0; i < List().GetRowCount(); ++i)
            marks.push_back(List().GetColumn(0)->IsItemAlternate(i));
        return marks;
    }
    bool Enabled(const char16_t* button) { return panel->GetChild(button)->IsEnabled(false); }
    void Click(const char16_t* button)
    {
        // Sends the click from the button itself, without a mouse. The tests read the result on
        // the next line, so the whole action, dialog included, runs inside this call.
        panel->GetChild(button)->Distribute(LNotification::Create(NID_LEFT_CLICK, nullptr));
    }
    std::vector<std::string> SkinNames()
    {
        std::vector<std::string> names;
        for (ULONG i = 0; i < descriptor->GetSkins().GetCount(); ++i)
            names.push_back(Utf8(descriptor->GetSkins().GetData()[i]->GetName().GetFullName()));
        return names;
    }
    // The dialog answers OK with the texts typed.
    void Type(const char16_t* name, const char16_t* suffixes)
    {
        // The pointers are captured by value and outlive this function because the tests pass
        // string literals. The script stays set until it is replaced, so one call serves several
        // clicks.
        runner->script = [name, suffixes](LDialog& dialog)
        {
            dialog.GetChild(u"textBoxSkinName")->SetText(WideString(name));
            dialog.GetChild(u"textBoxSkinSuffixes")->SetText(WideString(suffixes));
            return LONG{LDialog::ResultOK};
        };
    }

    // Declared first and so destroyed last, after the panel and everything else that was built on
    // it.
    EditorPanelWindow window;
    AppSkinsPanelRCPtr panel;
    RCPtr<ScriptedDialogRunner> runner;
    RCPtr<RecordingSkinHost> host{new RecordingSkinHost()};
    RCPtr<PanelSpy> spy{new PanelSpy()};
    // The same object the panel holds. As the panel changes it in place, reading the skins from
    // here shows what a click did, independently of the rows in the list.
    RCPtr<LApplicationDescriptor> descriptor;
};

TEST_F(SkinsPanel, ListsEverySkinAndMarksAndSelectsTheOneInUse)
{
    ShowThree(1);
    ASSERT_EQ(List().GetRowCount(), 3u);
    EXPECT_EQ(Alternates(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(panel->GetSelectedSkinIndex(), 1);
    EXPECT_EQ(Utf8(panel->GetSelectedSkinName().name), "B");
    // Row 1 is in use, which rules out editing and removing it but not loading it again.
    EXPECT_FALSE(Enabled(u"buttonEditSkin"));
    EXPECT_FALSE(Enabled(u"buttonRemoveSkin"));
    EXPECT_TRUE(Enabled(u"buttonLoadSelectedSkin"));
    List().SetSelectedIndex(2, -1, true);
    EXPECT_TRUE(Enabled(u"buttonEditSkin"));
    EXPECT_TRUE(Enabled(u"buttonRemoveSkin"));
    // Showing the descriptor selected row 1 too, but only the selection of row 2 made above may be
    // counted.
    EXPECT_EQ(spy->Count("NID_SELECTION_CHANGE"), 1u) << "only the user's selection is passed on";
}

TEST_F(SkinsPanel, ShowsTheSuffixesEachAfterAFullStop)
{
    Show({SkinWithChildren(Name(u"Main", {u"en", u"large"}), 0), SkinWithChildren(Name(u"Plain"), 0)}, 0);
    // The column comes first and the row second: (1, 0) is the suffix cell of the first skin, (1,
    // 1) that of the second. The cell begins with a full stop, unlike the text in the edit dialog,
    // where a leading one would mean an empty suffix.
    EXPECT_EQ(Utf8(List().GetItemText(0, 0)), "Main");
    EXPECT_EQ(Utf8(List().GetItemText(1, 0)), ".en.large");
    EXPECT_EQ(Utf8(List().GetItemText(1, 1)), "");
}

TEST_F(SkinsPanel, TheEditorsOwnSkinIsLockedInAnySpelling)
{
    for (const char16_t* spelling : {u"Framework.Skinning", u"framework.skinning", u"FRAMEWORK.SKINNING"})
    {
        // Skin 0 is the one in use, so the row selected next is locked by its name alone. Loading
        // is off as well, which sets it apart from the skin in use.
        Show({SkinWithChildren(Name(u"Main"), 0), SkinWithChildren(Name(spelling), 0)}, 0);
        List().SetSelectedIndex(1, -1, true);
        EXPECT_FALSE(Enabled(u"buttonEditSkin")) << Utf8(WideString(spelling));
        EXPECT_FALSE(Enabled(u"buttonRemoveSkin")) << Utf8(WideString(spelling));
        EXPECT_FALSE(Enabled(u"buttonLoadSelectedSkin")) << Utf8(WideString(spelling));
    }
}

TEST_F(SkinsPanel, RemovingASkinBeforeTheOneInUseMovesTheIndexWithIt)
{
    ShowThree(2);
    EXPECT_EQ(panel->RemoveSkin(0), S_OK);
    EXPECT_EQ(SkinNames(), (std::vector<std::string>{"B", "C"}));
    // Skin "C" was in use at 2 and stands at 1 once "A" is gone. The host is told to move and not
    // to load, as the application still runs with the same skin.
    EXPECT_EQ(host->log, (std::vector<std::string>{"move 1"}));
    EXPECT_EQ(List().GetRowCount(), 2u);
    // There is no row before row 0, so the choice falls on "B", which has taken its place.
    EXPECT_EQ(panel->GetSelectedSkinIndex(), 0);
    EXPECT_EQ(spy->Count("NID_VALUE_CHANGE"), 1u);
}

TEST_F(SkinsPanel, RemovingAfterTheOneInUseLeavesTheIndexAndSelectsTheRowBefore)
{
    ShowThree(0);
    EXPECT_EQ(panel->RemoveSkin(2), S_OK);
    // Skin 0 lies before the removed row 2, so its index still holds and the host hears nothing.
    EXPECT_TRUE(host->log.empty());
    EXPECT_EQ(panel->GetSelectedSkinIndex(), 1);
}

// The editor shows the skin chosen after a removal: it is the row before the removed one, or the
// nearest other, that is an application skin, never the editor's own.
TEST_F(SkinsPanel, RemovingASkinChoosesAnApplicationSkinNeverTheEditorsOwn)
{
    // In the second case row 2 goes, the row before it is the editor's own, and the search
    // continues to "A". In the fourth, removing row 1 leaves just the editor's own skin before it,
    // so "C", moved up from 2 to 1, is chosen. The fifth repeats this in lower case, since the
    // name is compared without regard to case.
    const struct
    {
        std::vector<const char16_t*> names;
        LONG current;
        LONG removed;
        const char* chosen;
        // The chosen skin is the one in use: it is neither renamed nor removed.
        bool inUse;
    } cases[] = {
        {{u"A", u"B", u"C"}, 0, 2, "B", false},
        {{u"A", u"Framework.Skinning", u"C"}, 0, 2, "A", true},
        {{u"A", u"B", u"Framework.Skinning", u"D"}, 1, 3, "B", true},
        {{u"Framework.Skinning", u"B", u"C"}, 2, 1, "C", true},
        {{u"framework.skinning", u"B", u"C"}, 2, 1, "C", true},
        {{u"A", u"B"}, 1, 0, "B", true},
        {{u"A", u"B", u"C"}, 2, 1, "A", false},
    };
    for (const auto& c : cases)
    {
        const std::string where = Utf8(WideString(c.names[static_cast<size_t>(c.removed)])) + " of " +
                                  std::to_string(c.names.size());
        std::vector<RCPtr<LAppSkin>> skins;
        for (const char16_t* name : c.names)
            skins.push_back(SkinWithChildren(Name(name), 1));
        Show(skins, c.current);
        // The button removes the selected row, so the row is selected first; the spy is emptied
        // after that, and the single selection change counted below is the one that follows the
        // removal.
        List().SetSelectedIndex(c.removed, -1, true);
        spy->heard.clear();
        // The answer that confirms the question; 7 would keep the skin.
        runner->answers = {6};
        Click(u"buttonRemoveSkin");
        ASSERT_EQ(SkinNames().size(), c.names.size() - 1) << where;
        EXPECT_EQ(Utf8(panel->GetSelectedSkinName().name), c.chosen) << where;
        EXPECT_EQ(spy->Count("NID_SELECTION_CHANGE"), 1u) << "the editor is told, " << where;
        // Buttons follow the newly chosen row: the skin in use can be neither renamed nor removed,
        // even when a removal led to it.
        EXPECT_EQ(Enabled(u"buttonEditSkin"), !c.inUse) << where;
        EXPECT_EQ(Enabled(u"buttonRemoveSkin"), !c.inUse) << where;
    }
}

TEST_F(SkinsPanel, TheLastSkinAndIndicesOutOfRangeAreNotRemoved)
{
    Show({SkinWithChildren(Name(u"Only"), 1)}, 0);
    EXPECT_EQ(panel->RemoveSkin(0), E_FAIL);
    ShowThree(0);
    // With three skins the valid indices are 0 to 2, so 3 is the first one too large.
    EXPECT_EQ(panel->RemoveSkin(3), E_FAIL);
    EXPECT_EQ(panel->RemoveSkin(-1), E_FAIL);
    EXPECT_EQ(SkinNames(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(spy->Count("NID_VALUE_CHANGE"), 0u);
}

TEST_F(SkinsPanel, TheRemoveButtonAsksFirstAndNoKeepsTheSkin)
{
    ShowThree(0);
    List().SetSelectedIndex(2, -1, true);
    // Answers are used up in order: the first click is refused and leaves three skins, the second
    // is confirmed and removes "C". The question belongs to the button; RemoveSkin itself does not
    // ask.
    runner->answers = {7, 6};
    Click(u"buttonRemoveSkin");
    EXPECT_EQ(SkinNames().size(), 3u);
    Click(u"buttonRemoveSkin");
    EXPECT_EQ(SkinNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(runner->asked,
              (std::vector<std::string>(2, "Remove Skin: Are you sure you want to remove Skin: C (4)")));
}

TEST_F(SkinsPanel, LoadSwitchesTheApplicationAndMovesTheMark)
{
    ShowThree(0);
    List().SetSelectedIndex(2, -1, true);
    spy->heard.clear();
    // Checked before the load, so that the disabled button further down is proved to be an effect
    // of loading. The selected row stays the same, which means the panel has to work out the
    // button states again without a selection change.
    ASSERT_TRUE(Enabled(u"buttonRemoveSkin"));
    Click(u"buttonLoadSelectedSkin");
    EXPECT_EQ(host->log, (std::vector<std::string>{"load 2"}));
    EXPECT_EQ(Alternates(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(spy->Count("NID_VALUE_CHANGE"), 1u);
    EXPECT_FALSE(Enabled(u"buttonEditSkin")) << "the skin in use now";
    EXPECT_FALSE(Enabled(u"buttonRemoveSkin")) << "the skin in use now";
    EXPECT_TRUE(Enabled(u"buttonLoadSelectedSkin"));
}

TEST_F(SkinsPanel, RenamingWithSuffixesRebindsTheChildren)
{
    ShowThree(0);
    List().SetSelectedIndex(1, -1, true);
    Type(u"Big", u"en.large");
    Click(u"buttonEditSkin");
    // Fetched after the click, so the checks look at whatever skin now stands in row 1.
    const RCPtr<LAppSkin> renamed = descriptor->GetSkins().GetData()[1];
    // The typed "en.large" becomes the suffixes en and large. The full name puts "--" after the
    // name and "_" between suffixes, while the list and the dialog use full stops.
    EXPECT_EQ(Utf8(renamed->GetName().GetFullName()), "Big--en_large");
    EXPECT_EQ(Utf8(List().GetItemText(1, 1)), ".en.large");
    for (ULONG i = 0; i < renamed->GetChildren().GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = renamed->GetChildren().GetData()[i];
        // Each child stores the full name of its skin and would still point to "B" if only the
        // skin were renamed. The child's own name must survive the change.
        EXPECT_EQ(Utf8(child->GetSkinName()), "Big--en_large");
        EXPECT_EQ(Utf8(child->GetControlName()), "child" + std::to_string(i));
    }
    ASSERT_FALSE(spy->heard.empty());
    EXPECT_EQ(spy->heard.back().first, "NID_VALUE_CHANGE");
    // The parameter has to be the renamed skin itself, not an equal one; the cast brings both
    // sides to the same base type before the addresses are compared.
    EXPECT_EQ(spy->heard.back().second.Get(), static_cast<const LRefCountedObject*>(renamed.Get()));
    EXPECT_EQ(panel->GetSelectedSkinIndex(), 1) << "the renamed skin stays selected";
}

// The skin just added or renamed is the one the list shows selected, as if the user had chosen
// its row: the editor hears of the choice before the change, so that it shows the skin that the
// edits which follow go to; its buttons are those of a skin not in use.
TEST_F(SkinsPanel, TheSkinJustAddedOrRenamedIsSelectedAndTheEditorIsTold)
{
    // A new skin goes to the end, so it lands in row 3 whichever of the three was copied, while an
    // edited one keeps its row. The second case copies the skin in use, and the copy must still
    // count as not in use.
    const struct
    {
        const char16_t* button;
        LONG selectedBefore;
        LONG row;
    } cases[] = {
        {u"buttonAddSkin", 1, 3},
        {u"buttonAddSkin", 0, 3},
        {u"buttonEditSkin", 2, 2},
    };
    for (const auto& c : cases)
    {
        const std::string where =
            Utf8(WideString(c.button)) + " from row " + std::to_string(c.selectedBefore);
        ShowThree(0);
        List().SetSelectedIndex(c.selectedBefore, -1, true);
        spy->heard.clear();
        Type(u"New", u"en");
        Click(c.button);
        // Row 3 exists only after an addition, so it also tells the cases apart: four rows then,
        // three after a rename.
        ASSERT_EQ(List().GetRowCount(), static_cast<ULONG>(c.row == 3 ? 4 : 3)) << where;
        EXPECT_EQ(panel->GetSelectedSkinIndex(), c.row) << where;
        EXPECT_EQ(Utf8(panel->GetSelectedSkinName().GetFullName()), "New--en") << where;
        std::vector<std::string> heard;
        for (const auto& [name, parameter] : spy->heard)
            heard.push_back(name);
        // The whole sequence is compared, so a second selection change or the reverse order fails
        // too.
        EXPECT_EQ(heard, (std::vector<std::string>{"NID_SELECTION_CHANGE", "NID_VALUE_CHANGE"})) << where;
        EXPECT_TRUE(Enabled(u"buttonEditSkin")) << where;
        EXPECT_TRUE(Enabled(u"buttonRemoveSkin")) << where;
        EXPECT_TRUE(Enabled(u"buttonLoadSelectedSkin")) << where;
        std::vector<bool> marks(List().GetRowCount(), false);
        marks[0] = true;
        EXPECT_EQ(Alternates(), marks) << "the skin in use stays marked, " << where;
    }
}

TEST_F(SkinsPanel, TheEditDialogShowsTheSkinAndItsEditTitle)
{
    ShowThree(0);
    List().SetSelectedIndex(1, -1, true);
    // Renamed directly in the descriptor after the rows were filled. The dialog can only show
    // "en.large" if the names are read from the descriptor when it opens, not from the list.
    descriptor->GetSkins().GetData()[1]->SetName(Name(u"B", {u"en", u"large"}));
    std::string title, name, suffixes;
    // Captures the local strings by reference, which holds because the script runs within the
    // click below. The texts are copied out while the dialog is open, and cancelling must leave
    // the skin unannounced.
    runner->script = [&](LDialog& dialog)
    {
        title = Utf8(dialog.GetText());
        name = Utf8(dialog.GetChild(u"textBoxSkinName")->GetText());
        suffixes = Utf8(dialog.GetChild(u"textBoxSkinSuffixes")->GetText());
        return LONG{LDialog::ResultCancel};
    };
    Click(u"buttonEditSkin");
    EXPECT_EQ(title, "Edit Skin");
    EXPECT_EQ(name, "B");
    EXPECT_EQ(suffixes, "en.large");
    EXPECT_EQ(spy->Count("NID_VALUE_CHANGE"), 0u);
}

TEST_F(SkinsPanel, NamesThatWouldHideASkinOrNotReadBackAreRefused)
{
    ShowThree(0);
    descriptor->GetSkins().GetData()[2]->SetName(Name(u"C", {u"en"}));
    List().SetSelectedIndex(1, -1, true);
    // The names in play are "A", "B" and "C--en", with "B" selected. "a" clashes with "A", and "c"
    // with "EN" clashes with "C--en", as case does not count. "en..large" holds an empty suffix
    // between its full stops. "B--x" would read back as the name B with the suffix x, and "x_y" as
    // two suffixes.
    const struct
    {
        const char16_t* name;
        const char16_t* suffixes;
    } refused[] = {
        {u"a", u""},
        {u"c", u"EN"},
        {u"Framework.Skinning", u""},
        {u"framework.SKINNING", u""},
        {u"B", u".en"},
        {u"B", u"en..large"},
        {u"B_x", u""},
        {u"B", u"x_y"},
        {u"B--x", u""},
        {u"B", u"x--y"},
        {u"B/x", u""},
        {u"B", u"a:b"},
        {u"B.", u""},
        {u"..", u""},
        {u"", u"en"},
    };
    for (const auto& typed : refused)
    {
        Type(typed.name, typed.suffixes);
        Click(u"buttonEditSkin");
        EXPECT_EQ(SkinNames(), (std::vector<std::string>{"A", "B", "C--en"}))
            << Utf8(WideString(typed.name)) << " / " << Utf8(WideString(typed.suffixes));
        // The same text is tried through the other button, where no skin is exempt from the
        // comparison. A refusal must leave the list at three here too.
        Click(u"buttonAddSkin");
        EXPECT_EQ(SkinNames().size(), 3u) << Utf8(WideString(typed.name));
    }
    EXPECT_EQ(spy->Count("NID_VALUE_CHANGE"), 0u);
    // The skin's own name, in another case, is no clash with itself.
    Type(u"b", u"");
    Click(u"buttonEditSkin");
    EXPECT_EQ(SkinNames(), (std::vector<std::string>{"A", "b", "C--en"}));
}

TEST_F(SkinsPanel, AddingCopiesTheSelectedSkinWithATableOfItsOwn)
{
    const RCPtr<LAppSkin> source = SkinWithChildren(Name(u"Main"), 5);
    source->font = LFontDescriptor::CreateDefault();
    source->font->family = WideString(u"Editor Sans");
    StringTableEntries entries;
    // Filled so that the comparison of tables below has a real entry to match; two empty tables
    // would be equal without anything having been copied.
    entries[WideString(u"LABEL")].texts[9] = WideString(u"Hello");
    source->stringTable = RCPtr<LStringTable>(new LStringTable(entries));
    Show({source, SkinWithChildren(Name(u"Other"), 0)}, 1);
    List().SetSelectedIndex(0, -1, true);
    Type(u"Copy", u"en");
    Click(u"buttonAddSkin");
    ASSERT_EQ(SkinNames(), (std::vector<std::string>{"Main", "Other", "Copy--en"}));
    const RCPtr<LAppSkin> copy = descriptor->GetSkins().GetData()[2];
    ASSERT_TRUE(copy->font);
    EXPECT_NE(copy->font.Get(), source->font.Get());
    EXPECT_EQ(Utf8(copy->font->family), "Editor Sans");
    ASSERT_EQ(copy->GetChildren().GetCount(), 5u);
    for (ULONG i = 0; i < 5; ++i)
    {
        const RCPtr<LControlDescriptor>& child = copy->GetChildren().GetData()[i];
        // Children must be new objects. If they were shared, giving them the copy's name would
        // also rebind those of the source, which is why both names are checked.
        EXPECT_NE(child.Get(), source->GetChildren().GetData()[i].Get());
        EXPECT_EQ(Utf8(child->GetSkinName()), "Copy--en");
        EXPECT_EQ(Utf8(source->GetChildren().GetData()[i]->GetSkinName()), "Main");
    }
    ASSERT_TRUE(copy->stringTable);
    EXPECT_TRUE(copy->stringTable->HasEqualEntries(*source->stringTable));
    // Writes to the copy's table, then reads the source's entry into the same variable. It holds
    // "Changed" until then, so "Hello" can only have come from the source.
    StringTableEntry changed;
    changed.texts[9] = WideString(u"Changed");
    copy->stringTable->SetEntry(WideString(u"LABEL"), changed);
    WideString text;
    source->stringTable->Lookup(WideString(u"LABEL"), text);
    source->stringTable->GetEntry(WideString(u"LABEL"), changed);
    EXPECT_EQ(Utf8(changed.texts[9]), "Hello") << "the source's table is not the copy's";
    EXPECT_EQ(panel->GetSelectedSkinIndex(), 2) << "the copy is selected";
    ASSERT_FALSE(spy->heard.empty());
    EXPECT_EQ(spy->heard.back().second.Get(), static_cast<const LRefCountedObject*>(copy.Get()));
}

TEST_F(SkinsPanel, TranslatingTheCopyOfASkinLeavesTheOriginalsTexts)
{
    const RCPtr<LAppSkin> source = SkinWithChildren(Name(u"Main"), 1);
    StringTableEntry hello;
    hello.texts[LanguageEnglish] = WideString(u"Hello");
    // The table hangs on the child and not on the skin, so this covers the copying of tables below
    // the top level.
    source->GetChildren().GetData()[0]->stringTable =
        RCPtr<LStringTable>(new LStringTable(StringTableEntries{{WideString(u"LABEL"), hello}}));
    Show({source}, 0);
    List().SetSelectedIndex(0, -1, true);
    Type(u"Copy", u"");
    Click(u"buttonAddSkin");
    ASSERT_EQ(SkinNames(), (std::vector<std::string>{"Main", "Copy"}));

    // The sheet as exported, the copy's row translated, read back as UTF-16LE.
    std::string sheet;
    WideString message;
    ASSERT_EQ(SkinUtils::ExportStringTables(*descriptor, sheet, message), S_OK);
    // The search for the text starts at the copy's row; from the beginning of the sheet it could
    // hit the original's text instead. The seven characters replaced are the word and its two
    // quotation marks.
    const std::size_t row = sheet.find("\tCopy\t");
    ASSERT_NE(row, std::string::npos) << sheet;
    const std::size_t text = sheet.find("\"Hello\"", row);
    ASSERT_NE(text, std::string::npos);
    sheet.replace(text, 7, "\"Hallo\"");
    std::string wide;
    // Leaves out the first three bytes and follows each remaining one with a zero byte: "H", 0x48,
    // becomes 48 00. This is correct UTF-16LE for ASCII alone, so the names and texts used here
    // have to stay within it.
    for (const char c : sheet.substr(3))
        wide += {c, '\0'};
    LONG count = 0;
    ASSERT_EQ(SkinUtils::ImportStringTables(*descriptor, wide.data(), wide.size(), count, message), S_OK);
    EXPECT_EQ(count, 1);

    const auto textOf = [](const LAppSkin& skin)
    {
        WideString label;
        skin.GetChildren().GetData()[0]->stringTable->Lookup(WideString(u"LABEL"), label);
        return Utf8(label);
    };
    // With a shared table both skins would now read "Hallo".
    EXPECT_EQ(textOf(*descriptor->GetSkins().GetData()[1]), "Hallo");
    EXPECT_EQ(textOf(*source), "Hello") << "the copy's table is its own";
}

TEST_F(SkinsPanel, WithoutASkinEditAndRemoveAreOff)
{
    // The host names skin 0 although there is none, so the index in use may lie outside the list
    // and must not be relied on to find a row.
    Show({}, 0);
    EXPECT_EQ(List().GetRowCount(), 0u);
    EXPECT_FALSE(Enabled(u"buttonEditSkin"));
    EXPECT_FALSE(Enabled(u"buttonRemoveSkin"));
    EXPECT_TRUE(Enabled(u"buttonAddSkin"));
}

// Gives the shared application fixture a suite name of its own.
class ApplicationSkinHost : public EditorApplicationFixture
{
};

TEST_F(ApplicationSkinHost, FollowsAndMovesTheApplicationsSkinInUse)
{
    MakeEditorApplication();
    const RCPtr<IAppSkinHost> host = CreateApplicationSkinHost();
    EXPECT_EQ(host->GetCurrentSkinIndex(), 0);
    // Runs against the real factory. Moving must change the factory's index, and the host must
    // report the new value afterwards instead of one remembered from the start.
    host->MoveCurrentSkin(1);
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 1);
    EXPECT_EQ(host->GetCurrentSkinIndex(), 1);
    EXPECT_EQ(host->LoadSkin(0), S_OK);
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 0);
}

TEST(SkinSuffixes, EveryFullStopEndsASuffix)
{
    const struct
    {
        const char16_t* text;
        std::vector<std::string> suffixes;
    } cases[] = {
        {u"", {}},        {u"en.large", {"en", "large"}}, {u".en", {"", "en"}},
        {u"en.", {"en"}}, {u"a..b", {"a", "", "b"}},
    };
    for (const auto& entry : cases)
    {
        // Starts with an old entry to show that parsing replaces the contents of the vector and
        // does not append to them. "en." and "en" give the same single suffix, whereas ".en" gives
        // an empty one before it.
        std::vector<WideString> parsed{WideString(u"stale")};
        ParseSkinSuffixes(WideString(entry.text), parsed);
        std::vector<std::string> texts;
        for (const WideString& suffix : parsed)
            texts.push_back(Utf8(suffix));
        EXPECT_EQ(texts, entry.suffixes) << Utf8(WideString(entry.text));
    }
    EXPECT_EQ(Utf8(JoinSkinSuffixes({WideString(u"en"), WideString(u"large")})), "en.large");
    EXPECT_EQ(Utf8(JoinSkinSuffixes({})), "");
}

TEST(ApplicationDescriptorCopy, SharesNothingTheEditorChanges)
{
    EXPECT_FALSE(CopyApplicationDescriptor(nullptr));
    const RCPtr<LAppSkin> main = SkinWithChildren(Name(u"Main", {u"en"}), 2);
    main->font = LFontDescriptor::CreateDefault();
    main->stringTable = RCPtr<LStringTable>(new LStringTable(StringTableEntries{}));
    const RCPtr<LApplicationDescriptor> source =
        LApplicationDescriptor::Create(u"Panel", {main, SkinWithChildren(Name(u"Other"), 1)});
    source->locales = {9, 7};
    source->currentLanguage = 7;
    const RCPtr<LApplicationDescriptor> copy = CopyApplicationDescriptor(source);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Utf8(copy->GetName()), "Panel");
    EXPECT_EQ(copy->locales, (std::vector<ULONG>{9, 7}));
    EXPECT_EQ(copy->currentLanguage, 7u);
    ASSERT_EQ(copy->GetSkins().GetCount(), 2u);
    const RCPtr<LAppSkin>& copied = copy->GetSkins().GetData()[0];
    EXPECT_NE(copied.Get(), main.Get());
    EXPECT_EQ(Utf8(copied->GetName().GetFullName()), "Main--en");
    EXPECT_NE(copied->font.Get(), main->font.Get());
    ASSERT_TRUE(copied->stringTable);
    EXPECT_NE(copied->stringTable.Get(), main->stringTable.Get());
    ASSERT_EQ(copied->GetChildren().GetCount(), 2u);
    EXPECT_NE(copied->GetChildren().GetData()[0].Get(), main->GetChildren().GetData()[0].Get());
    // Adding to the copy shows that the list of children is separate too, not just the children in
    // it: the source must still have two.
    copied->GetChildren().Add(
        LControlDescriptor::CreateForAppSkin(u"Test.Control", u"extra", copied->GetName()));
    EXPECT_EQ(main->GetChildren().GetCount(), 2u);
}

TEST(SkinNameCheck, TellsWhyANameIsRefused)
{
    // What has to be unique is the full name, so "Main" with de is free although "Main" is there
    // twice. "MAIN" with EN equals the entry at index 1 when case is ignored: it is taken for a
    // new skin (-1) but allowed when skin 1 is itself being renamed.
    const std::vector<AppSkinName> names{Name(u"Main"), Name(u"Main", {u"en"})};
    EXPECT_EQ(CheckSkinName(Name(u"Main", {u"de"}), names, -1), SkinNameProblem::None);
    EXPECT_EQ(CheckSkinName(Name(u""), names, -1), SkinNameProblem::EmptyName);
    EXPECT_EQ(CheckSkinName(Name(u"X", {u""}), names, -1), SkinNameProblem::AmbiguousPart);
    EXPECT_EQ(CheckSkinName(Name(u"X", {u"a_b"}), names, -1), SkinNameProblem::AmbiguousPart);
    EXPECT_EQ(CheckSkinName(Name(u"X?"), names, -1), SkinNameProblem::NotAFileName);
    EXPECT_EQ(CheckSkinName(Name(u"X "), names, -1), SkinNameProblem::NotAFileName);
    EXPECT_EQ(CheckSkinName(Name(u"MAIN", {u"EN"}), names, -1), SkinNameProblem::Taken);
    EXPECT_EQ(CheckSkinName(Name(u"MAIN", {u"EN"}), names, 1), SkinNameProblem::None);
    // Refused although it does not occur in the list, so the editor's name is reserved even where
    // its skin is absent.
    EXPECT_EQ(CheckSkinName(Name(u"Framework.skinning"), names, -1), SkinNameProblem::Reserved);
}
} // namespace
} // namespace QV
