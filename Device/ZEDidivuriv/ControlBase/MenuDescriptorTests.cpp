/*
 * Checks menu trees by building them from numbered names or by hand and comparing them with a
 * compact text. Describe turns a whole tree into one string, so a table row can state its expected
 * shape in a few characters, while ExpectOwnedBy walks the same tree to check the back links. What
 * the string leaves out, such as flags, tags, hot keys and object identity, is asserted
 * separately. Further tests watch reference counts to see the tree freed, and count items to see
 * the expansion bounded.
 */
#include "Device/ZEDidivuriv/ControlBase/MenuDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Entries = std::vector<std::pair<const char16_t*, const char16_t*>>;

RCPtr<LMenuDescriptor> ExpandMenu(const Entries& entries)
{
    Array<Pair<WideString, WideString>> list;
    for (const auto& [name, text] : entries)
        list.Add(Pair<WideString, WideString>{WideString(name), WideString(text)});
    RCPtr<LMenuDescriptor> menu;
    ExpandNumberedNames(menu, list);
    return menu;
}

std::string MenuNarrow(const WideString& text)
{
    // The string copies the characters before the temporary narrow text is destroyed at the end of
    // the statement.
    return std::string(text.ToNarrow().GetBuffer());
}

// The tree as text: label, "=notification", "/status", "-" for a separator, sub-items in brackets.
std::string Describe(const LMenuDescriptor& menu)
{
    // Enabled and checked flags, hot keys and tags do not appear, so equal texts alone do not
    // prove equal items.
    std::string text;
    for (ULONG i = 0; i < menu.GetItemCount(); ++i)
    {
        const RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
        if (!text.empty())
            text += ", ";
        if (item->separator)
            text += "-";
        else
            text += MenuNarrow(item->label);
        if (!item->notification.IsEmpty())
            text += "=" + MenuNarrow(item->notification);
        if (!item->statusText.IsEmpty())
            text += "/" + MenuNarrow(item->statusText);
        // A sub-menu without items prints no brackets and so looks like a plain item.
        if (item->GetItemCount() != 0)
            text += " [" + Describe(*item) + "]";
    }
    return text;
}

// Every item's owner is the menu that holds it, all the way down.
void ExpectOwnedBy(const LMenuDescriptor& menu)
{
    for (ULONG i = 0; i < menu.GetItemCount(); ++i)
    {
        const RCPtr<LMenuItemDescriptor> item = menu.GetItem(i);
        EXPECT_EQ(item->GetOwner().Get(), &menu);
        ExpectOwnedBy(*item);
    }
}

TEST(MenuDescriptors, NumberedEntriesBuildTheExampleMenu)
{
    // The EDIT entry comes after the one that opens it, which works because all entries are sorted
    // into lists before any item is built.
    const RCPtr<LMenuDescriptor> menu = ExpandMenu({{u"0.NID_EDIT_COPY_REQ", u"Copy|Ctrl+C"},
                                                {u"1.-", u""},
                                                {u"2.EDIT.", u"Edit"},
                                                {u"EDIT.0.NID_EDIT_PASTE_REQ", u"Paste"}});
    ASSERT_TRUE(menu);
    EXPECT_EQ(Describe(*menu), "Copy=NID_EDIT_COPY_REQ/Ctrl+C, -, Edit [Paste=NID_EDIT_PASTE_REQ]");
    ExpectOwnedBy(*menu);
    // The top menu is the root, so nothing has set an owner on it.
    EXPECT_FALSE(menu->GetOwner());
    const RCPtr<LMenuItemDescriptor> separator = menu->GetItem(1);
    EXPECT_TRUE(separator->enabled);
    EXPECT_FALSE(separator->checked);
    // An entry that opens a sub-list has its key used up as the list's name, so the item carries
    // no notification.
    EXPECT_TRUE(menu->GetItem(2)->notification.IsEmpty());
    EXPECT_TRUE(menu->GetItem(0)->enabled);
}

TEST(MenuDescriptors, NumberingTextsAndSubListsFollowTheNumberedNameRule)
{
    // In the case where sub-lists number on their own, the first "S.1.Y" meets an empty list and
    // is dropped, "S.0.X" is accepted, and the repeated "S.1.Y" then fits because the list holds
    // one entry.
    const struct
    {
        const char* what;
        Entries entries;
        std::string expected;
    } cases[] = {
        {"a gap drops the later entry", {{u"0.A", u"a"}, {u"2.C", u"c"}}, "a=A"},
        {"1 before 0 keeps only 0", {{u"1.B", u"b"}, {u"0.A", u"a"}}, "a=A"},
        {"a name that is only a number", {{u"0", u"x"}, {u"0.", u"y"}, {u"0.A", u"a"}}, "a=A"},
        {"an empty first token", {{u".0.A", u"x"}, {u"0.A", u"a"}}, "a=A"},
        {"no key gives an empty notification", {{u"0..x", u"a"}}, "a"},
        {"the number is read from its leading digits", {{u"0x.A", u"a"}, {u"1junk.B", u"b"}}, "a=A, b=B"},
        {"a text splits at its first bar", {{u"0.A", u"a|b|c"}, {u"1.B", u"plain"}}, "a=A/b|c, plain=B"},
        {"a sub-list no entry opens is never shown", {{u"0.A", u"a"}, {u"HIDDEN.0.X", u"x"}}, "a=A"},
        {"an entry opening a missing sub-list adds nothing", {{u"0.NONE.", u"n"}, {u"1.A", u"a"}}, "a=A"},
        {"sub-lists number on their own",
         {{u"0.S.", u"s"}, {u"S.1.Y", u"y"}, {u"S.0.X", u"x"}, {u"S.1.Y", u"y"}},
         "s [x=X, y=Y]"},
        {"a sub-menu keeps its status text and nests",
         {{u"0.S.", u"s|tip"}, {u"S.0.T.", u"t"}, {u"T.0.Z", u"z"}},
         "s/tip [t [z=Z]]"},
        {"a sub-list that opens itself ends there",
         {{u"0.S.", u"s"}, {u"S.0.S.", u"again"}, {u"S.1.X", u"x"}},
         "s [x=X]"},
        {"two sub-lists that open each other end there",
         {{u"0.P.", u"p"}, {u"P.0.Q.", u"q"}, {u"Q.0.P.", u"back"}, {u"Q.1.X", u"x"}},
         "p [q [x=X]]"},
        {"nothing gives an empty menu", {}, ""},
    };
    for (const auto& c : cases)
    {
        // Even the case without entries must give a menu object, not null.
        const RCPtr<LMenuDescriptor> menu = ExpandMenu(c.entries);
        ASSERT_TRUE(menu) << c.what;
        EXPECT_EQ(Describe(*menu), c.expected) << c.what;
        ExpectOwnedBy(*menu);
    }
}

TEST(MenuDescriptors, AClonedTreeIsIndependentOfItsSource)
{
    const RCPtr<LMenuDescriptor> source =
        ExpandMenu({{u"0.A", u"a|tip"}, {u"1.S.", u"s"}, {u"S.0.X", u"x"}, {u"S.1.-", u""}});
    // One tag object is put on the menu and on its first item, since the copy is expected to share
    // tags while its items are new objects.
    const ConstRCPtr<LRefCountedObject> tag(new LTaggableObject);
    source->SetTag(tag);
    source->GetItem(0)->SetTag(tag);
    source->GetItem(0)->hotKeyText = WideString(u"Ctrl+A");
    source->GetItem(0)->checked = true;
    RCPtr<LMenuDescriptor> copy;
    ASSERT_EQ(source->Clone(copy), S_OK);
    ASSERT_TRUE(copy);
    // The equal text covers labels, notifications, status texts and nesting; the checks below
    // cover what it omits.
    EXPECT_EQ(Describe(*copy), Describe(*source));
    ExpectOwnedBy(*copy);
    EXPECT_FALSE(copy->GetOwner());
    EXPECT_EQ(copy->GetTag().Get(), tag.Get());
    EXPECT_EQ(copy->GetItem(0)->GetTag().Get(), tag.Get());
    EXPECT_EQ(MenuNarrow(copy->GetItem(0)->hotKeyText), "Ctrl+A");
    EXPECT_TRUE(copy->GetItem(0)->checked);
    // Identity is compared at two depths, because a copy that shared only the inner items would
    // still print the same text.
    EXPECT_NE(copy->GetItem(1).Get(), source->GetItem(1).Get());
    EXPECT_NE(copy->GetItem(1)->GetItem(0).Get(), source->GetItem(1)->GetItem(0).Get());

    // A label deep in the copy is changed and then the copy is emptied; if any item were shared,
    // the source would show the new label or lose its owner link.
    copy->GetItem(1)->GetItem(0)->label = WideString(u"changed");
    copy->RemoveAllItems();
    EXPECT_EQ(copy->GetItemCount(), 0u);
    EXPECT_EQ(Describe(*source), "a=A/tip, s [x=X, -]");
    ExpectOwnedBy(*source);
}

TEST(MenuDescriptors, TheLastOutsideReferenceReleasesTheWholeTree)
{
    // The tag serves as a witness: an item deep in the tree holds a reference to it, so its count
    // tells whether that item still exists.
    const ConstRCPtr<LRefCountedObject> tag(new LTaggableObject);
    {
        RCPtr<LMenuDescriptor> menu = ExpandMenu({{u"0.S.", u"s"}, {u"S.0.X", u"x"}});
        menu->GetItem(0)->GetItem(0)->SetTag(tag);
        // One for each direct item: the menu is counted by "s", and "s" is counted by "x".
        EXPECT_EQ(menu->GetInternalRefCount(), 1);
        EXPECT_EQ(menu->GetItem(0)->GetInternalRefCount(), 1);
        // One reference is the test's own and one belongs to the innermost item; after the scope
        // ends only the first may remain.
        EXPECT_EQ(tag->GetRefCount(), 2);
    }
    EXPECT_EQ(tag->GetRefCount(), 1) << "the menu and its items were not freed";
}

TEST(MenuDescriptors, InsertionAndItemStateCheckTheirIndex)
{
    const RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    EXPECT_EQ(menu->InsertNewItem(0, u"b", u"NID_B", false, true), 0);
    // Inserting at 0 again pushes "b" to index 1, so the order is the reverse of the calls.
    EXPECT_EQ(menu->InsertNewItem(0, u"a", u"NID_A", true, false), 0);
    // An index equal to the count appends.
    EXPECT_EQ(menu->InsertSeparator(2), 2);
    const RCPtr<LMenuItemDescriptor> stray(new LMenuItemDescriptor(u"s", u"", true, false, false));
    // With three items the last valid index is 3, so 4 is refused. The stray item must then have
    // no owner, and the menu's count stays at its three accepted items.
    EXPECT_LT(menu->InsertItem(4, stray), 0);
    EXPECT_FALSE(stray->GetOwner());
    EXPECT_EQ(menu->GetInternalRefCount(), 3);
    EXPECT_EQ(Describe(*menu), "a=NID_A, b=NID_B, -");

    const struct
    {
        ULONG index;
        HRESULT result;
        bool enabled, checked;
        const char* label;
    } cases[] = {{0, S_OK, true, false, "a"},
                 {1, S_OK, false, true, "b"},
                 {2, S_OK, true, false, ""},
                 {3, E_INVALIDARG, false, false, ""}};
    for (const auto& c : cases)
    {
        // Starting from set flags and a stale label makes the out-of-range row prove that the
        // state is cleared, not just left alone.
        MenuItemState state{true, true, WideString(u"stale")};
        EXPECT_EQ(menu->GetItemState(c.index, state), c.result) << c.index;
        EXPECT_EQ(state.enabled, c.enabled) << c.index;
        EXPECT_EQ(state.checked, c.checked) << c.index;
        EXPECT_EQ(MenuNarrow(state.label), c.label) << c.index;
    }
    EXPECT_EQ(MenuNarrow(menu->GetItem(0)->ToString()), "a");
}

ULONG CountItems(const LMenuDescriptor& menu)
{
    // Counts the items at all depths but not the menu itself, which matches what the budget
    // limits.
    ULONG count = menu.GetItemCount();
    for (ULONG i = 0; i < menu.GetItemCount(); ++i)
        count += CountItems(*menu.GetItem(i));
    return count;
}

// Unbounded, fourteen doubling levels would need 1 + 32766 + 16384 = 49151 items and twenty over
// three million. The chain has one opener per level and needs 5002, so it tests depth where the
// others test width.
TEST(MenuDescriptors, SharedSubListsAndLongChainsBuildABoundedTree)
{
    const struct
    {
        const char* label;
        int levels;
        int openers; // entries of each level that open the next
    } cases[] = {
        {"each sub-list opened twice by the one before", 14, 2},
        {"twenty levels opened twice", 20, 2},
        {"a chain longer than the bound", 5000, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Array<Pair<WideString, WideString>> list;
        const auto add = [&list](const std::string& name) {
            list.Add(Pair<WideString, WideString>{WideString(name.c_str()), WideString(u"x")});
        };
        // One top entry opens L0. Each level then opens the next by names such as "L0.1.L1.",
        // where the final dot marks an opener, and the last list holds a single leaf.
        add("0.L0.");
        for (int level = 0; level < c.levels; ++level)
            for (int opener = 0; opener < c.openers; ++opener)
                add("L" + std::to_string(level) + "." + std::to_string(opener) + ".L" + std::to_string(level + 1) + ".");
        add("L" + std::to_string(c.levels) + ".0.NID_LEAF");
        RCPtr<LMenuDescriptor> menu;
        ExpandNumberedNames(menu, list);
        ASSERT_TRUE(menu);
        EXPECT_LE(CountItems(*menu), MaxExpandedMenuItems);
        // Without this, an expansion that gave up and built nothing would also pass the upper
        // bound.
        EXPECT_GT(CountItems(*menu), 0u);
    }
}
} // namespace
} // namespace QV
